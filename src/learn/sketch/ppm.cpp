/*
 * Learns which piece tends to follow each recent run of pieces, and predicts the next one by
 * blending contexts from the longest down to the empty one. Contexts are found by a hash of their
 * pieces, whose top four bits choose one of the model's tables; counting, lookup and loading all
 * rely on that same split. It also lets several threads count without locks, as each table has a
 * single writer. The builtins resolve a handle and check arguments, then hold the model's lock for
 * the whole call into the counting, blending, pruning or saving function.
 */
#include "learn/sketch/ppm.h"

#include <algorithm>
#include <exception>
#include <thread>

#include "core/lang/builtin_args.h"
#include "hal/thread.h"
#include "learn/sketch/sketch_builtins.h"
#include "learn/sketch/sketch_common.h"

namespace ovex::userland::velth {

namespace {

// Counts stop at the top of their 32 bits rather than wrap to small ones.
uint32_t add_saturating(uint32_t a, uint32_t b) { return b > UINT32_MAX - a ? UINT32_MAX : a + b; }

// A function-local static is built on first use, and the language makes that safe when threads
// race to it.
ModelTable<Ppm>& ppm_table() {
    static ModelTable<Ppm> t;
    return t;
}

// Counts piece s[i] in the context of length j before it, when the
// context's table passes `take`.
template <class Take>
void count_sequence(Ppm& m, const std::vector<int32_t>& seq, Take take) {
    const auto* p = reinterpret_cast<const uint32_t*>(seq.data());
    for (size_t i = 0; i < seq.size(); ++i) {
        // Near the start there are fewer than `order` pieces to look back on. With order 2 and the
        // sequence 7, 8, 9, the 9 is counted after the empty context, after 8 and after 7, 8,
        // while the 7 is counted only after the empty one.
        size_t top = std::min<size_t>(size_t(std::max(m.order, 0)), i);
        for (size_t j = 0; j <= top; ++j) {
            uint64_t key = ppm_context_key(p + (i - j), j);
            unsigned table = unsigned(key >> 60);
            // The filter must come before the table is touched: even looking up a key with [] can
            // insert, and the table may belong to another worker.
            if (!take(table)) continue;
            PpmContext& c = m.tables[table][key];
            c.add(seq[i], 1);
            c.total = add_saturating(c.total, 1);
            c.length = uint8_t(j);
        }
    }
}

}  // namespace

// Counts live in `pairs` while there are at most 16 distinct pieces and in `map` from the 17th on,
// never in both. The context's total is not changed here; callers add to it themselves.
void PpmContext::add(int32_t piece, uint32_t count) {
    if (map) {
        uint32_t& c = (*map)[piece];
        c = add_saturating(c, count);
        return;
    }
    for (auto& pr : pairs)
        if (pr.first == piece) {
            pr.second = add_saturating(pr.second, count);
            return;
        }
    if (pairs.size() < 16) {
        pairs.emplace_back(piece, count);
        return;
    }
    map = std::make_unique<std::unordered_map<int32_t, uint32_t>>();
    for (const auto& pr : pairs) (*map)[pr.first] = pr.second;
    // Swapping with an empty vector gives the memory back, which clear() would not do.
    std::vector<std::pair<int32_t, uint32_t>>().swap(pairs);
    uint32_t& c = (*map)[piece];
    c = add_saturating(c, count);
}

size_t Ppm::size() const {
    size_t n = 0;
    for (const auto& t : tables) n += t.size();
    return n;
}

// Starting from the length and mixing after each piece makes the key depend on length, values and
// order. Saved models store these keys and not the pieces, so any change to the hash would leave
// their contexts impossible to find.
uint64_t ppm_context_key(const uint32_t* pieces, size_t j) {
    uint64_t h = mix64(uint64_t(j) * 5369127u);
    for (size_t k = 0; k < j; ++k) h = mix64(h ^ uint64_t(pieces[k]));
    return h;
}

void ppm_count(Ppm& m, const std::vector<int32_t>& seq) {
    count_sequence(m, seq, [](unsigned) { return true; });
}

// Every worker walks all sequences but changes only the tables whose number modulo `threads` is
// its own. Each table therefore sees its updates in the same order for any thread count, and the
// counts match those of ppm_count run on one sequence after another.
void ppm_count_many(Ppm& m, const std::vector<std::vector<int32_t>>& seqs, unsigned threads) {
    uint64_t sum = 0;
    for (const auto& s : seqs) sum += (uint64_t(std::max(m.order, 0)) + 1) * s.size();
    // `sum` bounds the updates from above, and the room made is a guess at how many are new
    // contexts. With order 2 and 1600 pieces there are 4800 updates, so each table reserves for
    // 101 more.
    for (auto& t : m.tables) t.reserve(t.size() + size_t(sum / 48) + 1);
    if (threads < 2) threads = 1;
    // The key's top four bits tell only 16 tables apart, so further workers would have nothing to
    // do.
    if (threads > 16) threads = 16;
    // Sized before any thread starts and indexed by worker, so the slots need no lock.
    std::vector<std::exception_ptr> failed(threads);
    auto work = [&](unsigned w) {
        try {
            // An exception leaving a std::thread ends the program, so it is carried back to the
            // caller instead.
            for (const auto& s : seqs) count_sequence(m, s, [&](unsigned table) { return table % threads == w; });
        } catch (...) {
            failed[w] = std::current_exception();
        }
    };
    std::vector<std::thread> started;
    std::vector<unsigned> left_over;
    for (unsigned w = 1; w < threads; ++w) {
        try {
            started.emplace_back(work, w);
        } catch (...) {
            // A worker that cannot start does its share on this thread; each
            // table still changes in the same order.
            left_over.push_back(w);
        }
    }
    work(0);
    for (unsigned w : left_over) work(w);
    // All threads are joined before anything is rethrown, since destroying a joinable std::thread
    // also ends the program. Counts made before a failure stay in the model.
    for (auto& t : started) t.join();
    for (auto& f : failed)
        if (f) std::rethrow_exception(f);
}

// Each context gives out part of the remaining probability mass and passes the rest to the next
// shorter one. A piece known to several contexts collects a share from each; pieces are not
// excluded after a longer context has covered them. Without any matching context, `probs` is empty
// and `rest` stays 1.
PpmBlend ppm_blend(const Ppm& m, const std::vector<uint32_t>& history) {
    PpmBlend out;
    std::unordered_map<uint32_t, size_t> where;
    double mass = 1.0;
    size_t n = history.size();
    size_t top = std::min<size_t>(n, size_t(std::max(m.order, 0)));
    // Runs from top down to 0 inclusive; testing before the decrement keeps the unsigned index
    // from wrapping at the end.
    for (size_t l = top + 1; l-- > 0;) {
        uint64_t key = ppm_context_key(history.data() + (n - l), l);
        const auto& table = m.tables[key >> 60];
        auto it = table.find(key);
        if (it == table.end() || it->second.total == 0) continue;
        const PpmContext& c = it->second;
        double total = double(c.total), t = double(c.distinct());
        // For counts 3 and 1, total is 4 and t is 2. Method C divides by 6: shares 3/6 and 1/6,
        // with 2/6 passed on. Method D divides by 8: shares 5/8 and 1/8, with 2/8 passed on.
        // Either way the parts add up to the whole mass.
        double w = m.escape == 'D' ? 2.0 * total : total + t;
        auto give = [&](int32_t piece, uint32_t count) {
            double share = m.escape == 'D' ? ((2.0 * double(count) - 1.0) * mass) / w : (double(count) * mass) / w;
            // `where` remembers a piece's place in `probs`, so a later context adds to the same
            // entry.
            auto [slot, fresh] = where.try_emplace(uint32_t(piece), out.probs.size());
            if (fresh) out.probs.emplace_back(uint32_t(piece), 0.0);
            out.probs[slot->second].second += share;
        };
        if (c.map)
            for (const auto& [piece, count] : *c.map) give(piece, count);
        else
            for (const auto& [piece, count] : c.pairs) give(piece, count);
        mass = (t / w) * mass;
    }
    // What the empty context passes on is left for pieces the model has not seen in the contexts
    // used.
    out.rest = mass;
    return out;
}

// Removes rare pieces from contexts of at least `min_length`, then drops contexts left empty. A
// context that has moved to a map stays one, even when few pieces remain.
PpmPruned ppm_prune(Ppm& m, int64_t min_length, uint32_t min_count) {
    PpmPruned r;
    for (auto& table : m.tables) {
        for (auto it = table.begin(); it != table.end();) {
            PpmContext& c = it->second;
            // A length of 255 means unknown, as in models loaded from the older format; such
            // contexts are not thinned.
            if (c.length != 255 && int64_t(c.length) >= min_length) {
                auto drop = [&](uint32_t count) {
                    if (count >= min_count) return false;
                    // The total may have stopped at its 32-bit limit and be smaller than the sum
                    // of the counts, so the subtraction is capped to keep it from wrapping.
                    c.total -= std::min(c.total, count);
                    ++r.removed;
                    return true;
                };
                if (c.map) {
                    for (auto p = c.map->begin(); p != c.map->end();) p = drop(p->second) ? c.map->erase(p) : std::next(p);
                } else {
                    c.pairs.erase(std::remove_if(c.pairs.begin(), c.pairs.end(),
                                                 [&](const auto& pr) { return drop(pr.second); }),
                                  c.pairs.end());
                }
            }
            // erase returns the following iterator; advancing an erased one would be invalid.
            it = c.distinct() == 0 ? table.erase(it) : std::next(it);
        }
    }
    r.contexts = m.size();
    return r;
}

// Writes a header, then for each context its key, length and number of pairs (13 bytes), followed
// by 8 bytes per pair. Totals are left out because loading rebuilds them. Map entries come in the
// map's own order, so equal models need not give equal bytes.
std::vector<uint8_t> ppm_save_bytes(const Ppm& m) {
    std::vector<uint8_t> out = {'P', 'P', 'M', '2'};
    append_u32(out, uint32_t(m.order));
    append_u8(out, uint8_t(m.escape));
    append_u64(out, m.size());
    for (const auto& table : m.tables)
        for (const auto& [key, c] : table) {
            append_u64(out, key);
            append_u8(out, c.length);
            append_u32(out, uint32_t(c.distinct()));
            auto put = [&](int32_t piece, uint32_t count) {
                append_i32(out, piece);
                append_u32(out, count);
            };
            if (c.map)
                for (const auto& [piece, count] : *c.map) put(piece, count);
            else
                for (const auto& [piece, count] : c.pairs) put(piece, count);
        }
    return out;
}

std::shared_ptr<Ppm> ppm_from_bytes(const uint8_t* data, size_t size, std::string& why) {
    // 16 bytes is the whole PPM1 header: 4 of magic, 4 of order, 8 of count. That covers the
    // unchecked read of the order below; PPM2 has one byte more, which the checked reads catch.
    if (size < 16 || (std::memcmp(data, "PPM2", 4) != 0 && std::memcmp(data, "PPM1", 4) != 0)) {
        why = "not the bytes of ppm_save";
        return nullptr;
    }
    bool v2 = data[3] == '2';
    ByteReader r{data, size, 4};
    auto m = std::make_shared<Ppm>();
    uint32_t order = 0;
    uint64_t n = 0;
    // PPM1 carries no escape byte, so this default stands for it, just as length 255 does for its
    // contexts.
    uint8_t esc = 'C';
    r.u32(order);
    if ((v2 && !r.u8(esc)) || !r.u64(n)) {
        why = "cut short";
        return nullptr;
    }
    m->order = int32_t(order);
    m->escape = esc == 'D' ? 'D' : 'C';
    // Grow only for the records the bytes can hold, not for what N claims.
    const uint64_t least_record = v2 ? 13 : 12;
    // With 130 bytes left, a PPM2 header claiming a billion contexts reserves for only 10.
    uint64_t can_hold = std::min<uint64_t>(n, r.left() / least_record);
    for (auto& t : m->tables) t.reserve(size_t(can_hold / 16 + 1));
    for (uint64_t i = 0; i < n; ++i) {
        uint64_t key = 0;
        uint8_t length = 255;
        uint32_t pairs = 0;
        // The room for all pairs is checked here, which is why the reads in the loop below ignore
        // their results.
        if (!r.u64(key) || (v2 && !r.u8(length)) || !r.u32(pairs) || !fits(r, pairs, 8)) {
            why = "cut short";
            return nullptr;
        }
        // A key that occurs twice merges into one context: counts add up and the later length
        // wins.
        PpmContext& c = m->tables[key >> 60][key];
        c.length = length;
        for (uint32_t k = 0; k < pairs; ++k) {
            int32_t piece = 0;
            uint32_t count = 0;
            r.i32(piece);
            r.u32(count);
            c.add(piece, count);
            c.total = add_saturating(c.total, count);
        }
    }
    return m;
}

// ---- builtins ----

namespace {

std::shared_ptr<Ppm> ppm_arg(const Value& v, std::string& err, const char* name) {
    auto m = find_model(ppm_table(), v);
    if (!m) err = std::string(name) + "(): not a model from ppm_new";
    return m;
}

// Counting hashes 32-bit pieces by their unsigned bits, so histories must be cut down the same
// way: -1 becomes 4294967295 on both sides.
std::vector<uint32_t> low_bits(const std::vector<int64_t>& v) {
    std::vector<uint32_t> out(v.size());
    for (size_t i = 0; i < v.size(); ++i) out[i] = uint32_t(uint64_t(v[i]));
    return out;
}

}  // namespace

Value bi_ppm_new(Vm&, std::vector<Value>& args, std::string& err) {
    if (!want_number_arg(args[0], err, "ppm_new")) return make_nil();
    int64_t order = whole_number(args[0]);
    if (order < 0 || order > 16) {
        err = "ppm_new(): the order is 0 to 16";
        return make_nil();
    }
    char escape = 'C';
    // A second argument that is not a string is ignored and leaves method C.
    if (args.size() > 1 && args[1].tag == ValueTag::String) {
        const std::string& s = args[1].as_string();
        if (s != "C" && s != "D") {
            err = "ppm_new(): the escape method is \"C\" or \"D\"";
            return make_nil();
        }
        escape = s[0];
    }
    auto m = std::make_shared<Ppm>();
    m->order = int32_t(order);
    m->escape = escape;
    return make_int(register_model(ppm_table(), std::move(m)));
}

Value bi_ppm_add(Vm&, std::vector<Value>& args, std::string& err) {
    auto m = ppm_arg(args[0], err, "ppm_add");
    if (!m) return make_nil();
    std::vector<int64_t> raw;
    std::vector<int32_t> seq;
    // The input is converted before the lock is taken, so bad input leaves the model unchanged.
    if (!want_int_list(args[1], raw, err, "ppm_add") || !to_pieces(raw, seq, err, "ppm_add")) return make_nil();
    std::lock_guard<std::mutex> g(m->lock);
    ppm_count(*m, seq);
    return make_int(int64_t(m->size()));
}

Value bi_ppm_add_many(Vm&, std::vector<Value>& args, std::string& err) {
    auto m = ppm_arg(args[0], err, "ppm_add_many");
    if (!m) return make_nil();
    if (args[1].tag != ValueTag::List) {
        err = "ppm_add_many() wants a list of lists of pieces";
        return make_nil();
    }
    std::vector<std::vector<int32_t>> seqs;
    std::vector<int64_t> raw;
    // All sequences are checked before the first is counted, so one bad list means that none is
    // added.
    for (const Value& e : args[1].as_list()) {
        seqs.emplace_back();
        if (!want_int_list(e, raw, err, "ppm_add_many") || !to_pieces(raw, seqs.back(), err, "ppm_add_many"))
            return make_nil();
    }
    std::lock_guard<std::mutex> g(m->lock);
    ppm_count_many(*m, seqs, hal::processor_count());
    return make_int(int64_t(m->size()));
}

Value bi_ppm_probs(Vm&, std::vector<Value>& args, std::string& err) {
    auto m = ppm_arg(args[0], err, "ppm_probs");
    if (!m) return make_nil();
    std::vector<int64_t> hist, cands;
    if (!want_int_list(args[1], hist, err, "ppm_probs") || !want_int_list(args[2], cands, err, "ppm_probs"))
        return make_nil();
    PpmBlend b;
    {
        std::lock_guard<std::mutex> g(m->lock);
        b = ppm_blend(*m, low_bits(hist));
    }
    std::unordered_map<uint32_t, double> p(b.probs.begin(), b.probs.end());
    std::vector<double> out;
    out.reserve(cands.size());
    for (int64_t c : cands) {
        auto it = p.find(uint32_t(uint64_t(c)));
        // A candidate that no used context knows gets 0; the leftover mass is not spread over such
        // candidates here.
        out.push_back(it == p.end() ? 0.0 : it->second);
    }
    return real_list_value(out);
}

Value bi_ppm_top(Vm&, std::vector<Value>& args, std::string& err) {
    auto m = ppm_arg(args[0], err, "ppm_top");
    if (!m) return make_nil();
    std::vector<int64_t> hist;
    if (!want_int_list(args[1], hist, err, "ppm_top") || !want_number_arg(args[2], err, "ppm_top")) return make_nil();
    int64_t k = std::max<int64_t>(whole_number(args[2]), 0);
    PpmBlend b;
    {
        std::lock_guard<std::mutex> g(m->lock);
        b = ppm_blend(*m, low_bits(hist));
    }
    auto better = [](const std::pair<uint32_t, double>& a, const std::pair<uint32_t, double>& c) {
        if (a.second != c.second) return a.second > c.second;
        // Ties are ordered by the signed value, so piece -1 comes before 3 although its unsigned
        // form is larger.
        return int32_t(a.first) < int32_t(c.first);
    };
    size_t keep = size_t(std::min<uint64_t>(uint64_t(k), b.probs.size()));
    std::partial_sort(b.probs.begin(), b.probs.begin() + ptrdiff_t(keep), b.probs.end(), better);
    std::vector<int64_t> pieces;
    std::vector<double> probs;
    for (size_t i = 0; i < keep; ++i) {
        pieces.push_back(int32_t(b.probs[i].first));
        probs.push_back(b.probs[i].second);
    }
    auto map = new_map();
    map->set("pieces", int_list_value(pieces));
    map->set("probs", real_list_value(probs));
    map->set("rest", make_real(b.rest));
    return make_object_value(ValueTag::Map, std::move(map));
}

Value bi_ppm_prune(Vm&, std::vector<Value>& args, std::string& err) {
    auto m = ppm_arg(args[0], err, "ppm_prune");
    if (!m) return make_nil();
    if (!want_number_arg(args[1], err, "ppm_prune")) return make_nil();
    int64_t min_length = whole_number(args[1]);
    // By default a piece seen only once in a context is dropped.
    int64_t min_count = 2;
    if (args.size() > 2 && args[2].is_number()) min_count = std::max<int64_t>(whole_number(args[2]), 1);
    PpmPruned r;
    {
        std::lock_guard<std::mutex> g(m->lock);
        r = ppm_prune(*m, min_length, uint32_t(uint64_t(min_count)));
    }
    auto map = new_map();
    map->set("contexts", make_int(int64_t(r.contexts)));
    map->set("removed", make_int(int64_t(r.removed)));
    return make_object_value(ValueTag::Map, std::move(map));
}

Value bi_ppm_size(Vm&, std::vector<Value>& args, std::string& err) {
    auto m = ppm_arg(args[0], err, "ppm_size");
    if (!m) return make_nil();
    std::lock_guard<std::mutex> g(m->lock);
    return make_int(int64_t(m->size()));
}

Value bi_ppm_save(Vm&, std::vector<Value>& args, std::string& err) {
    auto m = ppm_arg(args[0], err, "ppm_save");
    if (!m) return make_nil();
    std::lock_guard<std::mutex> g(m->lock);
    return make_bytes(ppm_save_bytes(*m));
}

Value bi_ppm_load(Vm&, std::vector<Value>& args, std::string& err) {
    if (args[0].tag != ValueTag::Bytes) {
        err = "ppm_load() wants the bytes of ppm_save";
        return make_nil();
    }
    const auto& b = args[0].as_bytes();
    std::string why;
    auto m = ppm_from_bytes(b.data(), b.size(), why);
    if (!m) {
        err = "ppm_load(): " + why;
        return make_nil();
    }
    // Loading registers a separate model, so a model already registered is not replaced.
    return make_int(register_model(ppm_table(), std::move(m)));
}

}  // namespace ovex::userland::velth
