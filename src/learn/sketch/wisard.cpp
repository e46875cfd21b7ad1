/*
 * Trains and scores a classifier that counts bit patterns, and offers it to scripts through the
 * bi_wisard_ functions. A model made by bi_wisard_new or rebuilt by bi_wisard_load is kept in one
 * process-wide table, and scripts name it by the integer from registration. Learning and scoring
 * both turn an input into addresses through ram_address, so they agree as long as the shape and
 * order of a model stay unchanged once it is registered. Fitting, scoring and saving hold the
 * model's lock while they touch the counts.
 */
#include "learn/sketch/wisard.h"

#include <algorithm>
#include <cstring>
#include <random>

#include "core/lang/builtin_args.h"
#include "learn/sketch/sketch_builtins.h"
#include "learn/sketch/sketch_common.h"
#include "learn/sketch/tsetlin.h"

namespace ovex::userland::velth {

namespace {

ModelTable<Wisard>& wisard_table() {
    static ModelTable<Wisard> t;
    return t;
}

// The returned shared_ptr keeps the model alive for the whole builtin call, whatever happens to
// the table meanwhile.
std::shared_ptr<Wisard> wisard_arg(const Value& v, std::string& err, const char* name) {
    auto m = find_model(wisard_table(), v);
    if (!m) err = std::string(name) + "(): not a model from wisard_new";
    return m;
}

// A tuple of at most 62 bits keeps an address inside 64 bits, and scoring needs at least two
// classes to have a runner-up.
bool sizes_valid(int32_t features, int32_t tuple, int32_t classes) {
    return features >= 1 && tuple >= 1 && tuple <= 62 && classes >= 2;
}

}  // namespace

// Builds the address bit by bit, first position highest. The last group may run past the inputs,
// and its spare positions read as 0: with 5 features and a tuple of 2, group 2 covers k = 4 and k
// = 5, so its address is x[order[4]] << 1. x must hold at least features entries of 0 or 1.
uint64_t ram_address(const Wisard& m, size_t j, const std::vector<uint8_t>& x) {
    uint64_t a = 0;
    for (size_t t = 0; t < size_t(m.tuple); ++t) {
        size_t k = j * size_t(m.tuple) + t;
        a = (a << 1) | (k < size_t(m.features) ? x[size_t(m.order[k])] : 0u);
    }
    return a;
}

// Rows are class-major, so with 3 RAMs per class, label 2 owns rams[6] to rams[8]. The label must
// already be in range, as it indexes the row directly.
void wisard_learn(Wisard& m, const std::vector<uint8_t>& x, int32_t label) {
    const size_t r = m.rams_per_class();
    for (size_t j = 0; j < r; ++j) {
        // An address seen for the first time is inserted with a count of 0 and then raised to 1.
        uint32_t& c = m.rams[size_t(label) * r + j][ram_address(m, j, x)];
        // Saturates, since wrapping to 0 would make the most frequent pattern look unseen.
        if (c < UINT32_MAX) ++c;
    }
}

// A class scores one point for each of its RAMs whose count at the input's address exceeds the
// threshold b. While the top two classes tie, b rises and the scores are computed afresh. If two
// classes hit with counts {5, 1} and {1, 1}, b = 0 gives 2 to 2, and b = 1 gives 1 to 0 and stops.
// A tie that lasts until no count passes ends with all scores 0.
std::vector<int64_t> wisard_class_scores(const Wisard& m, const std::vector<uint8_t>& x) {
    const size_t r = m.rams_per_class();
    std::vector<uint64_t> addr(r);
    // Addresses depend on the input and not on the class, so one set serves every class and
    // threshold.
    for (size_t j = 0; j < r; ++j) addr[j] = ram_address(m, j, x);
    std::vector<int64_t> scores(size_t(m.classes));
    for (uint32_t b = 0; b < 64; ++b) {
        for (size_t c = 0; c < scores.size(); ++c) {
            int64_t s = 0;
            for (size_t j = 0; j < r; ++j) {
                const auto& ram = m.rams[c * r + j];
                // Uses find, as operator[] would insert an entry for every unseen pattern and
                // cannot be called on a const model.
                auto it = ram.find(addr[j]);
                if (it != ram.end() && it->second > b) ++s;
            }
            scores[c] = s;
        }
        if (scores.size() < 2) break;
        // Starting at -1 lets a score of 0 take part. A second class equal to the leader lands in
        // second, which is how a tie shows up as first == second.
        int64_t first = -1, second = -1;
        for (int64_t s : scores) {
            if (s > first) {
                second = first;
                first = s;
            } else if (s > second) {
                second = s;
            }
        }
        // Once the best score is 0, a higher threshold cannot change anything.
        if (first != second || first == 0) break;
    }
    return scores;
}

// Layout: the tag, three sizes, the order, then for each RAM its entry count and its address and
// count pairs. Entries follow the hash map's iteration order, so equal models need not give
// identical bytes.
std::vector<uint8_t> wisard_save_bytes(const Wisard& m) {
    std::vector<uint8_t> out = {'W', 'S', '0', '1'};
    append_i32(out, m.features);
    append_i32(out, m.tuple);
    append_i32(out, m.classes);
    for (int32_t o : m.order) append_i32(out, o);
    for (const auto& ram : m.rams) {
        append_u64(out, ram.size());
        for (const auto& [a, c] : ram) {
            append_u64(out, a);
            append_u32(out, c);
        }
    }
    return out;
}

std::shared_ptr<Wisard> wisard_from_bytes(const uint8_t* data, size_t size, std::string& why) {
    if (size < 4 || std::memcmp(data, "WS01", 4) != 0) {
        why = "not the bytes of wisard_save";
        return nullptr;
    }
    ByteReader r{data, size, 4};
    auto m = std::make_shared<Wisard>();
    if (!r.i32(m->features) || !r.i32(m->tuple) || !r.i32(m->classes)) {
        why = "cut short";
        return nullptr;
    }
    // wisard_save writes only what wisard_new allows: a tuple of 0 would
    // divide by zero, an order outside the inputs would read past them.
    if (!sizes_valid(m->features, m->tuple, m->classes)) {
        why = "not the bytes of wisard_save";
        return nullptr;
    }
    if (!fits(r, uint64_t(m->features), 4)) {
        why = "cut short";
        return nullptr;
    }
    m->order.resize(size_t(m->features));
    // With features entries, each in range and none repeated, the order must be a permutation of
    // the inputs.
    std::vector<uint8_t> seen(size_t(m->features), 0);
    for (int32_t& o : m->order) {
        r.i32(o);
        if (o < 0 || o >= m->features || seen[size_t(o)]) {
            why = "not the bytes of wisard_save";
            return nullptr;
        }
        seen[size_t(o)] = 1;
    }
    // Every RAM block holds at least its 8-byte count.
    const uint64_t ram_count = uint64_t(m->classes) * uint64_t(m->rams_per_class());
    if (!fits(r, ram_count, 8)) {
        why = "cut short";
        return nullptr;
    }
    m->rams.resize(size_t(ram_count));
    for (auto& ram : m->rams) {
        uint64_t entries = 0;
        // An entry is an 8-byte address and a 4-byte count. Checking the total first keeps a false
        // count from driving the reserve below.
        if (!r.u64(entries) || !fits(r, entries, 12)) {
            why = "cut short";
            return nullptr;
        }
        ram.reserve(size_t(entries));
        for (uint64_t e = 0; e < entries; ++e) {
            uint64_t a = 0;
            uint32_t c = 0;
            r.u64(a);
            r.u32(c);
            ram[a] = c;
        }
    }
    return m;
}

Value bi_wisard_new(Vm&, std::vector<Value>& args, std::string& err) {
    for (int i = 0; i < 3; ++i)
        if (!want_number_arg(args[size_t(i)], err, "wisard_new")) return make_nil();
    auto low32 = [](const Value& v) { return int32_t(uint32_t(uint64_t(whole_number(v)))); };
    auto m = std::make_shared<Wisard>();
    m->features = low32(args[0]);
    m->tuple = low32(args[1]);
    m->classes = low32(args[2]);
    if (!sizes_valid(m->features, m->tuple, m->classes)) {
        err = "wisard_new(features >= 1, tuple 1 to 62, classes >= 2)";
        return make_nil();
    }
    // The seed stays 1 when the fourth argument is absent or not a number.
    uint64_t seed = 1;
    if (args.size() > 3 && args[3].is_number()) seed = uint64_t(whole_number(args[3]));
    m->order.resize(size_t(m->features));
    // Shuffling the identity keeps order a permutation, so each input bit belongs to exactly one
    // group.
    for (size_t i = 0; i < m->order.size(); ++i) m->order[i] = int32_t(i);
    std::mt19937_64 rng(seed);
    shuffle_positions(rng, m->order);
    m->rams.resize(size_t(m->classes) * m->rams_per_class());
    return make_int(register_model(wisard_table(), std::move(m)));
}

Value bi_wisard_fit(Vm&, std::vector<Value>& args, std::string& err) {
    auto m = wisard_arg(args[0], err, "wisard_fit");
    if (!m || !want_list_arg(args[1], err, "wisard_fit")) return make_nil();
    std::vector<int64_t> labels;
    if (!want_int_list(args[2], labels, err, "wisard_fit")) return make_nil();
    const auto& items = args[1].as_list();
    if (items.size() != labels.size()) {
        err = "wisard_fit(): as many labels as inputs";
        return make_nil();
    }
    // Held for the whole batch, so scoring or saving sees the model before or after a fit, not
    // midway.
    std::lock_guard<std::mutex> g(m->lock);
    std::vector<uint8_t> x;
    for (size_t i = 0; i < items.size(); ++i) {
        if (!want_bit_input(items[i], x, err, m->features, "wisard_fit")) return make_nil();
        // Checked before learning, because the label picks the row. Items are learned one by one,
        // so those ahead of a rejected item stay learned.
        if (labels[i] < 0 || labels[i] >= m->classes) {
            err = "wisard_fit(): a label is 0 to classes - 1";
            return make_nil();
        }
        wisard_learn(*m, x, int32_t(labels[i]));
    }
    return make_nil();
}

Value bi_wisard_scores(Vm&, std::vector<Value>& args, std::string& err) {
    auto m = wisard_arg(args[0], err, "wisard_scores");
    std::vector<uint8_t> x;
    // features can be read before taking the lock because nothing here changes it after
    // registration.
    if (!m || !want_bit_input(args[1], x, err, m->features, "wisard_scores")) return make_nil();
    std::lock_guard<std::mutex> g(m->lock);
    return int_list_value(wisard_class_scores(*m, x));
}

Value bi_wisard_save(Vm&, std::vector<Value>& args, std::string& err) {
    auto m = wisard_arg(args[0], err, "wisard_save");
    if (!m) return make_nil();
    std::lock_guard<std::mutex> g(m->lock);
    return make_bytes(wisard_save_bytes(*m));
}

Value bi_wisard_load(Vm&, std::vector<Value>& args, std::string& err) {
    if (args[0].tag != ValueTag::Bytes) {
        err = "wisard_load() wants the bytes of wisard_save";
        return make_nil();
    }
    const auto& b = args[0].as_bytes();
    std::string why;
    auto m = wisard_from_bytes(b.data(), b.size(), why);
    if (!m) {
        err = "wisard_load(): " + why;
        return make_nil();
    }
    return make_int(register_model(wisard_table(), std::move(m)));
}

}  // namespace ovex::userland::velth
