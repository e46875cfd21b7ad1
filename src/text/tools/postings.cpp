// The postings index: builders that collect (word, text, weight) rows and
// hand them out as stored "PST1" blobs, and the readers that rank texts
// with BM25 straight from those blobs.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "core/vm/vm.h"
#include "hal/startup_code.h"
#include "hal/thread_exit.h"
#include "text/text_tools.h"

namespace ovex::userland::velth {

namespace {

// Rows collected under one handle, filled by postings_add and drained by postings_take. A row is
// an index shared by words, row_texts and row_weights, and word_rows finds it from the word, so
// the four must grow together. Once taking is set no more texts are accepted; own_rows and buckets
// then hold the split of the rows, and next_own and next_bucket remember how far earlier takes
// got.
struct PostBuilder {
    double mean_length = 1;
    double k1 = 1.2;
    double b = 0.75;
    std::unordered_map<std::string, uint32_t> word_rows;
    std::vector<std::string> words;
    std::vector<std::vector<uint32_t>> row_texts;
    std::vector<std::vector<uint8_t>> row_weights;
    uint64_t postings = 0;
    // Starts at -1 so that 0 is a valid first text number.
    int64_t last_text = -1;
    bool taking = false;
    std::vector<uint32_t> own_rows;
    std::vector<std::vector<uint32_t>> buckets;
    uint64_t next_own = 0;
    uint64_t next_bucket = 0;
};

// Guards the map and next_handle, not what a builder holds.
std::mutex registry_lock;
std::unordered_map<int64_t, std::shared_ptr<PostBuilder>> builder_registry;
// Only counts up, so the handle of a finished builder is not given out again.
int64_t next_handle = 1;

Value fail(std::string& err, std::string msg) {
    err = std::move(msg);
    return make_nil();
}

// Counts, lengths and weights are ints or reals; a decimal is not one here.
bool is_num(const Value& v) { return v.tag == ValueTag::Int || v.tag == ValueTag::Real; }

// A word's bucket is this hash modulo the bucket count, both in postings_take and in
// postings_keys. Changing it would send the readers of stored blobs to the wrong bucket.
uint32_t fnv1a(std::string_view s) {
    uint32_t h = 2166136261u;
    for (unsigned char c : s) {
        h ^= c;
        h *= 16777619u;
    }
    return h;
}

// The shared pointer keeps the builder alive after the lock is dropped, even if another call
// erases the handle meanwhile. On null, err is already set and the caller only has to return nil.
std::shared_ptr<PostBuilder> find_builder(const Value& v, const char* name, std::string& err) {
    if (v.tag != ValueTag::Int) {
        err = std::string(name) + "() wants the builder postings_new() gave";
        return nullptr;
    }
    std::lock_guard<std::mutex> hold(registry_lock);
    auto it = builder_registry.find(v.as_int());
    if (it == builder_registry.end()) {
        err = std::string(name) + "(): no such builder (it is gone once postings_take() has given its last rows)";
        return nullptr;
    }
    return it->second;
}

// Assembled lowest byte first, so it depends on neither alignment nor the machine's byte order. It
// mirrors the u32 writer in pack_postings.
uint32_t read_u32(const unsigned char* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

Value bi_postings_new(Vm&, std::vector<Value>& args, std::string& err) {
    // Written as !(x > 0) so that NaN is refused too: the mean length is a divisor in
    // postings_add.
    if (!is_num(args[0]) || !(args[0].to_real() > 0))
        return fail(err, "postings_new() wants the mean length of a text in words, above 0");
    auto pb = std::make_shared<PostBuilder>();
    pb->mean_length = args[0].to_real();
    // An optional argument that is not an int or a real leaves the default standing and is no
    // error.
    if (args.size() > 1 && is_num(args[1])) pb->k1 = args[1].to_real();
    if (args.size() > 2 && is_num(args[2])) pb->b = args[2].to_real();
    std::lock_guard<std::mutex> hold(registry_lock);
    const int64_t h = next_handle++;
    builder_registry.emplace(h, std::move(pb));
    return make_int(h);
}

// Turns each count into a one-byte BM25 weight at once, so the readers need neither text lengths
// nor k1 and b. The checks come before the first change: a refused call leaves the builder as it
// was.
Value bi_postings_add(Vm&, std::vector<Value>& args, std::string& err) {
    auto pb = find_builder(args[0], "postings_add", err);
    if (!pb) return make_nil();
    if (pb->taking) return fail(err, "postings_add(): this builder's rows are being taken");
    const Value& tv = args[1];
    // Strict ascent keeps every row's texts sorted without a sort. After text 7 another 7 is
    // refused.
    if (tv.tag != ValueTag::Int || tv.as_int() <= pb->last_text || tv.as_int() > 4294967295LL)
        return fail(err, "postings_add() wants text numbers that ascend (and fit 32 bits)");
    const MapObj* words = args[2].map_obj();
    if (!words) return fail(err, "postings_add() wants the text's words as {word: times}");
    pb->last_text = tv.as_int();
    const double dl = is_num(args[3]) ? args[3].to_real() : 0.0;
    // The length part of BM25, the same for all words of the text. With a mean of 100, 200 words
    // and the default k1 and b: (200 * 0.75 / 100 + 0.25) * 1.2 = 2.1.
    const double K = ((dl * pb->b) / pb->mean_length + (1 - pb->b)) * pb->k1;
    const uint32_t text = static_cast<uint32_t>(tv.as_int());
    for (const auto& e : words->entries) {
        const double tf = is_num(e.value) ? e.value.to_real() : 0.0;
        // A blob stores a word's length in two bytes, hence the limit of 65535. Longer words,
        // empty ones and counts that are zero, negative or NaN are passed over without an error.
        if (!(tf > 0) || e.key.empty() || e.key.size() > 65535) continue;
        // A new word's row number is the size of words before the push, so the three pushes below
        // belong together.
        auto [it, fresh] = pb->word_rows.try_emplace(e.key, static_cast<uint32_t>(pb->words.size()));
        if (fresh) {
            pb->words.push_back(e.key);
            pb->row_texts.emplace_back();
            pb->row_weights.emplace_back();
        }
        // Scales the share to a byte and rounds it. A word met 3 times with K = 2.1 gives 3 / 5.1
        // * 255 = 150. The clamp below keeps at least 1, so a word that occurs never weighs
        // nothing.
        const double raw = std::floor(tf / (tf + K) * 255 + 0.5);
        // A K that makes no sense (NaN) weighs the word fully.
        const int weight = std::isnan(raw) ? 255 : static_cast<int>(std::clamp(raw, 1.0, 255.0));
        pb->row_texts[it->second].push_back(text);
        pb->row_weights[it->second].push_back(static_cast<uint8_t>(weight));
        ++pb->postings;
    }
    return make_nil();
}

Value bi_postings_count(Vm&, std::vector<Value>& args, std::string& err) {
    auto pb = find_builder(args[0], "postings_count", err);
    if (!pb) return make_nil();
    return make_int(static_cast<int64_t>(pb->postings));
}

// The blob of `rows` in their order; the rows' lists are released.
std::vector<uint8_t> pack_postings(PostBuilder& pb, const uint32_t* rows, size_t count) {
    // The exact size, since the writes below do not check bounds: 8 for the header, then per word
    // its bytes, 6 for the two length fields, and 5 per text (4 for the number, 1 for the weight).
    // The word "cat" in 2 texts alone makes 8 + 3 + 6 + 10 = 27.
    size_t size = 8;
    for (size_t r = 0; r < count; ++r) size += pb.words[rows[r]].size() + 6 + 5 * pb.row_texts[rows[r]].size();
    std::vector<uint8_t> out(size);
    uint8_t* p = out.data();
    auto u32 = [&p](uint32_t v) {
        for (int i = 0; i < 4; ++i) *p++ = static_cast<uint8_t>(v >> (8 * i));
    };
    std::memcpy(p, "PST1", 4);
    p += 4;
    u32(static_cast<uint32_t>(count));
    // The directory comes first and holds no offsets: find_postings adds up the counts of the
    // words before to find a word's data. The data below must therefore follow the same order.
    for (size_t r = 0; r < count; ++r) {
        const std::string& w = pb.words[rows[r]];
        *p++ = static_cast<uint8_t>(w.size());
        *p++ = static_cast<uint8_t>(w.size() >> 8);
        std::memcpy(p, w.data(), w.size());
        p += w.size();
        u32(static_cast<uint32_t>(pb.row_texts[rows[r]].size()));
    }
    for (size_t r = 0; r < count; ++r) {
        auto& texts = pb.row_texts[rows[r]];
        auto& weights = pb.row_weights[rows[r]];
        for (uint32_t t : texts) u32(t);
        if (!weights.empty()) std::memcpy(p, weights.data(), weights.size());
        p += weights.size();
        // Swapping with an empty vector frees the memory, which clear() would not. A row can thus
        // be packed only once.
        std::vector<uint32_t>().swap(texts);
        std::vector<uint8_t>().swap(weights);
    }
    return out;
}

// Hands out the rows in portions: the caller repeats the call until it gets an empty list, which
// also ends the handle. Words in many texts become "w:" blobs of their own, the others share "b:"
// blobs by hash.
Value bi_postings_take(Vm&, std::vector<Value>& args, std::string& err) {
    auto pb = find_builder(args[0], "postings_take", err);
    if (!pb) return make_nil();
    const Value &bv = args[1], &ov = args[2], &yv = args[3];
    if (bv.tag != ValueTag::Int || ov.tag != ValueTag::Int || yv.tag != ValueTag::Int || bv.as_int() < 1 ||
        bv.as_int() > 1000000 || ov.as_int() < 1 || yv.as_int() < 1)
        return fail(err, "postings_take(h, buckets, own, bytes) wants buckets 1..1000000, own and bytes above 0");
    // Only the first take splits the rows. Later calls must still pass valid buckets and own, but
    // their values no longer change anything.
    if (!pb->taking) {
        pb->taking = true;
        // Only postings_add looks words up, and it is refused from here on, so the memory can go
        // early.
        decltype(pb->word_rows)().swap(pb->word_rows);
        const uint64_t nb = static_cast<uint64_t>(bv.as_int());
        const uint64_t own = static_cast<uint64_t>(ov.as_int());
        pb->buckets.assign(nb, {});
        for (uint32_t r = 0; r < pb->words.size(); ++r) {
            // With own = 100, a word in 99 texts goes to a bucket and one in 100 gets its own
            // blob.
            if (pb->row_texts[r].size() < own) pb->buckets[fnv1a(pb->words[r]) % nb].push_back(r);
            else pb->own_rows.push_back(r);
        }
        // Row numbers follow the order in which words were first met; sorting by word makes a
        // bucket's order independent of it.
        for (auto& bucket : pb->buckets)
            std::sort(bucket.begin(), bucket.end(),
                      [&](uint32_t x, uint32_t y) { return pb->words[x] < pb->words[y]; });
    }
    // The budget is checked before a blob is packed, not after, so the last one may overshoot it.
    // With a budget of 100 and blobs of 60 bytes a call gives two, 120 bytes in all. As total
    // starts at 0, a call gives at least one blob while any is left.
    const uint64_t budget = static_cast<uint64_t>(yv.as_int());
    uint64_t total = 0;
    std::vector<Value> out;
    auto emit = [&](std::string key, std::vector<uint8_t> blob) {
        total += blob.size();
        out.push_back(make_list({make_string(std::move(key)), make_bytes(std::move(blob))}));
    };
    while (pb->next_own < pb->own_rows.size() && total < budget) {
        const uint32_t r = pb->own_rows[pb->next_own++];
        std::vector<uint8_t> blob = pack_postings(*pb, &r, 1);
        emit("w:" + pb->words[r], std::move(blob));
    }
    // Buckets start only once every own row is out. Empty buckets are skipped and yield no key, so
    // a reader may ask for a "b:" key that was never handed out.
    while (pb->next_own >= pb->own_rows.size() && total < budget && pb->next_bucket < pb->buckets.size()) {
        const uint64_t index = pb->next_bucket++;
        auto& bucket = pb->buckets[index];
        if (bucket.empty()) continue;
        std::vector<uint8_t> blob = pack_postings(*pb, bucket.data(), bucket.size());
        std::vector<uint32_t>().swap(bucket);
        emit("b:" + std::to_string(index), std::move(blob));
    }
    // Since the budget is at least 1, an empty list can only mean that nothing is left.
    if (out.empty()) {
        std::lock_guard<std::mutex> hold(registry_lock);
        builder_registry.erase(args[0].as_int());
    }
    return make_list(std::move(out));
}

// Gives both keys a word may be stored under, because the words alone do not tell whether
// postings_take gave one its own blob. The bucket count must be the one used in the take, or the
// "b:" keys name other buckets.
Value bi_postings_keys(Vm&, std::vector<Value>& args, std::string& err) {
    const ListObj* words = args[0].list_obj();
    const Value& bv = args[1];
    // Bucket counts past 32 bits could never have been written: refused.
    if (!words || bv.tag != ValueTag::Int || bv.as_int() < 1 || bv.as_int() > 4294967295LL)
        return fail(err, "postings_keys(words, buckets) wants a list of words and the bucket count");
    const uint32_t nb = static_cast<uint32_t>(bv.as_int());
    for (const Value& w : words->items)
        if (w.tag != ValueTag::String) return fail(err, "postings_keys() wants words that are strings");
    // Two words in one bucket ask for the same "b:" key; it is listed once, at its first place.
    std::unordered_set<std::string> seen;
    std::vector<Value> out;
    for (const Value& w : words->items) {
        const std::string& s = w.as_string();
        for (std::string key : {"w:" + s, "b:" + std::to_string(fnv1a(s) % nb)})
            if (seen.insert(key).second) out.push_back(make_string(std::move(key)));
    }
    return make_list(std::move(out));
}

// One blob and the number added to its text numbers to get ids. It borrows the bytes from the
// argument value, so it must not outlive the call's arguments.
struct Part {
    int64_t base;
    const unsigned char* blob;
    size_t size;
};

// Takes blobs as strings or bytes without copying them. Their content is not checked here;
// find_postings does that on each lookup.
bool read_parts(const Value& v, const char* name, std::vector<Part>& parts, std::string& err) {
    const ListObj* list = v.list_obj();
    if (!list) {
        err = std::string(name) + "() wants parts as a list of [base, blob]";
        return false;
    }
    for (const Value& item : list->items) {
        const ListObj* pair = item.list_obj();
        if (!pair || pair->items.size() != 2 || pair->items[0].tag != ValueTag::Int) {
            err = std::string(name) + "() wants each part as [base, blob]";
            return false;
        }
        const Value& blob = pair->items[1];
        if (blob.tag == ValueTag::String) {
            const std::string& s = blob.as_string();
            parts.push_back({pair->items[0].as_int(), reinterpret_cast<const unsigned char*>(s.data()), s.size()});
        } else if (blob.tag == ValueTag::Bytes) {
            const auto& d = blob.as_bytes();
            parts.push_back({pair->items[0].as_int(), d.data(), d.size()});
        } else {
            err = std::string(name) + "() wants each blob as a string or bytes";
            return false;
        }
    }
    return true;
}

// Sums each word's number of texts over the parts. A word found nowhere gets 0, and so does one
// whose blobs find_postings rejects.
Value bi_postings_df(Vm&, std::vector<Value>& args, std::string& err) {
    std::vector<Part> parts;
    if (!read_parts(args[0], "postings_df", parts, err)) return make_nil();
    const ListObj* words = args[1].list_obj();
    if (!words) return fail(err, "postings_df() wants a list of words");
    for (const Value& w : words->items)
        if (w.tag != ValueTag::String) return fail(err, "postings_df() wants words that are strings");
    auto out = new_map();
    for (const Value& w : words->items) {
        int64_t sum = 0;
        FoundPostings found;
        for (const Part& p : parts)
            if (find_postings(p.blob, p.size, w.as_string(), found)) sum += found.df;
        out->set(w.as_string(), make_int(sum));
    }
    return make_object_value(ValueTag::Map, out);
}

// Per-thread scratch of the ranking: all zero between calls. It grows only
// as far as the ids a call touches, and a call that grew it past the
// threshold gives the memory back, so one large n costs nothing lasting.
constexpr size_t kKeepScratch = 4194304;
// scores is indexed by text id and touched lists the ids scored, so a reset costs as much as the
// hits and not as much as n.
struct RankScratch {
    std::vector<float> scores;
    std::vector<uint32_t> touched;
};

// Restores the zeros on every way out, exceptions included. The scores must be zeroed before
// touched is cleared, as touched is the only record of which ones were set.
struct ScratchReset {
    RankScratch& s;
    ~ScratchReset() {
        for (uint32_t id : s.touched) s.scores[id] = 0;
        s.touched.clear();
        if (s.scores.capacity() > kKeepScratch) std::vector<float>().swap(s.scores);
        if (s.touched.capacity() > kKeepScratch) std::vector<uint32_t>().swap(s.touched);
    }
};

// Adds up scores word by word over all parts, zeroes the texts to leave out, then sorts just the
// best k. Only texts with a score above 0 are given, so the list may be shorter than k.
Value bi_postings_top(Vm&, std::vector<Value>& args, std::string& err) {
    std::vector<Part> parts;
    if (!read_parts(args[0], "postings_top", parts, err)) return make_nil();
    const MapObj* query = args[1].map_obj();
    if (!query) return fail(err, "postings_top() wants the words as {word: weight}");
    const Value &nv = args[2], &kv = args[3];
    if (nv.tag != ValueTag::Int || nv.as_int() < 1 || nv.as_int() > 4294967295LL || kv.tag != ValueTag::Int ||
        kv.as_int() < 0)
        return fail(err, "postings_top(parts, words, n, k) wants how many texts there are and how many to give");
    const Value* leave_out = args.size() > 4 && !args[4].is_nil() ? &args[4] : nullptr;
    if (leave_out && leave_out->tag != ValueTag::String && leave_out->tag != ValueTag::Bytes)
        return fail(err, "postings_top() wants the texts to leave out as bytes (u32 each)");
    const uint64_t n = static_cast<uint64_t>(nv.as_int());
    const uint64_t k = static_cast<uint64_t>(kv.as_int());

    RankScratch& scratch = hal::thread_owned<RankScratch>();
    std::vector<float>& scores = scratch.scores;
    std::vector<uint32_t>& touched = scratch.touched;
    ScratchReset reset{scratch};
    touched.clear();
    struct Held {
        int64_t base;
        FoundPostings rows;
    };
    std::vector<Held> held;
    for (const auto& e : query->entries) {
        // A weight may be a decimal too, as json_parse gives 0.5.
        const double weight = e.value.is_number() ? e.value.to_real() : 1.0;
        // The parts are searched before any scoring because the word's rarity needs its total over
        // all of them; otherwise one word would weigh differently from part to part.
        held.clear();
        uint64_t S = 0;
        for (const Part& p : parts) {
            FoundPostings found;
            if (find_postings(p.blob, p.size, e.key, found) && found.df > 0) {
                held.push_back({p.base, found});
                S += found.df;
            }
        }
        if (S == 0) continue;
        const double Sd = static_cast<double>(S);
        // The rarer the word, the larger the log: with n = 10 texts and S = 2 it is log(8.5 / 2.5
        // + 1) = log(4.4), about 1.48. Dividing by 255 undoes the byte scale of the stored
        // weights.
        const float w = static_cast<float>(std::log((static_cast<double>(n) - Sd + 0.5) / (Sd + 0.5) + 1) *
                                           weight * 2.2 / 255);
        // Also drops NaN. Scores are thus only ever raised, which lets 0 stand for an id not yet
        // touched.
        if (!(w > 0)) continue;
        for (const Held& h : held) {
            // A first pass finds the highest id below n, so that scores grows once per part and
            // before it is indexed.
            uint64_t top = 0;
            for (uint32_t i = 0; i < h.rows.df; ++i) {
                // The sum is unsigned: a negative base wraps round, and a result below zero
                // becomes a huge id that the test against n drops. Base -5 with text 7 gives id 2,
                // with text 3 it is dropped.
                const uint64_t id = static_cast<uint64_t>(h.base) + read_u32(h.rows.texts + 4 * i);
                if (id < n) top = std::max(top, id + 1);
            }
            if (scores.size() < top) scores.resize(top, 0.0f);
            for (uint32_t i = 0; i < h.rows.df; ++i) {
                const uint64_t id = static_cast<uint64_t>(h.base) + read_u32(h.rows.texts + 4 * i);
                if (id >= n) continue;
                if (scores[id] == 0) touched.push_back(static_cast<uint32_t>(id));
                scores[id] += static_cast<float>(h.rows.weights[i]) * w;
            }
        }
    }
    // Left-out texts stay in touched with a score of 0. They sort behind all others and are
    // skipped when the rows are built, so they take no place from a text that counts.
    if (leave_out) {
        const unsigned char* p;
        size_t size;
        if (leave_out->tag == ValueTag::String) {
            p = reinterpret_cast<const unsigned char*>(leave_out->as_string().data());
            size = leave_out->as_string().size();
        } else {
            p = leave_out->as_bytes().data();
            size = leave_out->as_bytes().size();
        }
        // One to three bytes left over at the end are ignored.
        for (size_t i = 0; i + 4 <= size; i += 4) {
            const uint32_t id = read_u32(p + i);
            // Ids past the scratch were touched by no posting.
            if (id < n && id < scores.size()) scores[id] = 0;
        }
    }
    // Equal scores are ordered by the lower id, so the result does not hang on the order in which
    // texts were touched.
    auto better = [&scores](uint32_t x, uint32_t y) { return scores[x] > scores[y] || (scores[x] == scores[y] && x < y); };
    std::vector<uint32_t> ids(touched);
    const size_t m = static_cast<size_t>(std::min<uint64_t>(k, ids.size()));
    std::partial_sort(ids.begin(), ids.begin() + static_cast<std::ptrdiff_t>(m), ids.end(), better);
    std::vector<Value> out;
    for (size_t i = 0; i < m; ++i) {
        const float s = scores[ids[i]];
        if (!(s > 0)) continue;
        auto row = new_map();
        row->set("pid", make_int(ids[i]));
        row->set("score", make_real(static_cast<double>(s)));
        out.push_back(make_object_value(ValueTag::Map, row));
    }
    return make_list(std::move(out));
}

}  // namespace

// Walks the whole directory even after a hit, because the data starts only where the directory
// ends. Use out only when this returns true: df may already be set when a later check fails.
bool find_postings(const unsigned char* blob, size_t size, std::string_view word, FoundPostings& out) {
    if (size < 8 || std::memcmp(blob, "PST1", 4) != 0) return false;
    const uint32_t count = read_u32(blob + 4);
    if (count == 0) return false;
    size_t pos = 8;
    uint64_t data_before = 0, data_total = 0;
    bool found = false;
    for (uint32_t e = 0; e < count; ++e) {
        // pos never exceeds size, so the subtraction cannot wrap; comparing what is left also
        // avoids an overflow in pos + len.
        if (size - pos < 2) return false;
        const size_t len = size_t(blob[pos]) | size_t(blob[pos + 1]) << 8;
        if (size - pos - 2 < len + 4) return false;
        const unsigned char* name = blob + pos + 2;
        const uint32_t df = read_u32(name + len);
        pos += len + 6;
        if (!found && len == word.size() && std::memcmp(name, word.data(), len) == 0) {
            found = true;
            // The data of the words before this one is what must be skipped later.
            data_before = data_total;
            out.df = df;
        }
        data_total += 5 * uint64_t{df};
        // Past the blob already: no need to add up the rest.
        if (data_total > size) return false;
    }
    // The lists of all words must fit behind the directory, not just those of the word found.
    if (data_total > size - pos || !found) return false;
    // The pointers lead into the blob itself, so they hold only as long as it does. For df = 3 the
    // weights start 12 bytes after the texts.
    out.texts = blob + pos + data_before;
    out.weights = out.texts + 4 * uint64_t{out.df};
    return true;
}

VELTH_STARTUP_CODE void register_postings_builtins(Vm& vm) {
    // The numbers are the least and most arguments; a function tests args.size() only before it
    // reads an optional one.
    vm.register_native("postings_new", 1, 3, bi_postings_new);
    vm.register_native("postings_add", 4, 4, bi_postings_add);
    vm.register_native("postings_count", 1, 1, bi_postings_count);
    vm.register_native("postings_take", 4, 4, bi_postings_take);
    vm.register_native("postings_keys", 2, 2, bi_postings_keys);
    vm.register_native("postings_df", 2, 2, bi_postings_df);
    vm.register_native("postings_top", 4, 5, bi_postings_top);
}

}  // namespace ovex::userland::velth
