/*
 * Trains, queries, saves and loads multi-class Tsetlin machines held in a process-wide table and
 * named by int handles. Each class owns a run of clauses, each clause a run of literal states, and
 * a state above states_per_action puts its literal into the clause. The builtins check their
 * arguments, take the model's lock, then call helpers that do no locking themselves. Training and
 * scoring share class_vote, which sums clause outputs; tm_feedback turns that sum into an update
 * chance and moves the states. Initial states, shuffles and updates draw from the model's one
 * generator, so the order of draws shapes the result.
 */
#include "learn/sketch/tsetlin.h"

#include <algorithm>
#include <cstring>

#include "core/lang/builtin_args.h"
#include "learn/sketch/sketch_builtins.h"
#include "learn/sketch/sketch_common.h"

namespace ovex::userland::velth {

namespace {

ModelTable<Tsetlin>& tm_table() {
    // Built on the first call, which C++ makes thread-safe, and shared by every tm_ builtin.
    static ModelTable<Tsetlin> t;
    return t;
}

std::shared_ptr<Tsetlin> tm_arg(const Value& v, std::string& err, const char* name) {
    auto m = find_model(tm_table(), v);
    if (!m) err = std::string(name) + "(): not a model from tm_new";
    return m;
}

// The top 53 bits fill a double's precision exactly, giving values from 0 up to but not including
// 1.
double draw_real(std::mt19937_64& rng) { return double(rng() >> 11) * 0x1.0p-53; }

// One clause's output for x: 1 when no included literal is 0. `prediction`
// also asks for at least one included literal.
int clause_output(const Tsetlin& m, const int16_t* st, const std::vector<uint8_t>& x, bool prediction) {
    const int32_t f = m.features, n = m.states_per_action;
    bool any = false;
    for (int32_t k = 0; k < f; ++k) {
        // State k stands for bit k being 1 and state f + k for the same bit being 0. With n = 100,
        // state 100 leaves a literal out and 101 includes it.
        bool inc_pos = st[k] > n, inc_neg = st[f + k] > n;
        if (inc_pos || inc_neg) any = true;
        if ((inc_pos && !x[size_t(k)]) || (inc_neg && x[size_t(k)])) return 0;
    }
    // An empty clause counts as 1 in training, so feedback can still build it up, but as 0 in
    // prediction, where it would vote for any input.
    return prediction && !any ? 0 : 1;
}

int64_t class_vote(const Tsetlin& m, int32_t c, const std::vector<uint8_t>& x, bool prediction) {
    const size_t lits = size_t(2) * size_t(m.features);
    int64_t v = 0;
    for (int32_t j = 0; j < m.clauses; ++j) {
        // States lie flat by class, clause and literal: with 4 clauses and 3 features, class 1
        // clause 2 starts at (1 * 4 + 2) * 6 = 36.
        const int16_t* st = m.states.data() + (size_t(c) * size_t(m.clauses) + size_t(j)) * lits;
        int o = clause_output(m, st, x, prediction);
        // Even clauses vote for the class and odd ones against it.
        v += (j % 2 == 0) ? o : -o;
    }
    // The clamp also keeps the update chance in tm_feedback between 0 and 1.
    return std::clamp<int64_t>(v, -int64_t(m.threshold), int64_t(m.threshold));
}

void tm_feedback(Tsetlin& m, int32_t c, const std::vector<uint8_t>& x, int target) {
    const double t = double(m.threshold);
    const double v = double(class_vote(m, c, x, false));
    // The further the vote is from its target, the likelier an update. With threshold 10 and vote
    // 4, target 1 gives (10 - 4) / 20 = 0.3 and target 0 gives 0.7.
    const double p = target == 1 ? (t - v) / (2 * t) : (t + v) / (2 * t);
    const int32_t f = m.features, n = m.states_per_action;
    const size_t lits = size_t(2) * size_t(f);
    // With s = 4 a matching literal rises with chance 0.75 and others fall with chance 0.25, so a
    // larger s keeps more literals in a clause.
    const double rise = (m.s - 1) / m.s, fall = 1 / m.s;
    // A loaded N may be anything: the top state is 2N, held within 16 bits.
    const int64_t top = std::min<int64_t>(2 * int64_t(n), INT16_MAX);
    for (int32_t j = 0; j < m.clauses; ++j) {
        if (draw_real(m.rng) > p) continue;
        int16_t* st = m.states.data() + (size_t(c) * size_t(m.clauses) + size_t(j)) * lits;
        // Taken once before the states move, so all literals of the clause are judged by the same
        // output.
        const int o = clause_output(m, st, x, false);
        // Even clauses learn to match the input when the target is 1, odd ones when it is 0; the
        // rest get the other kind of feedback.
        const bool type_one = (j % 2 == 0) == (target == 1);
        for (size_t k = 0; k < lits; ++k) {
            const int l = k < size_t(f) ? x[k] : 1 - x[k - size_t(f)];
            if (type_one) {
                // Drawn for each literal whether or not its state can move. Skipping a draw would
                // shift all later ones and change the model a seed gives.
                const double u = draw_real(m.rng);
                if (o == 1 && l == 1) {
                    // Reached when the clause is 0 or the literal is 0. States stop falling at 1.
                    if (u <= rise && st[k] < top) ++st[k];
                } else if (u <= fall && st[k] > 1) {
                    --st[k];
                }
            } else if (o == 1 && l == 0 && st[k] <= n && st[k] < INT16_MAX) {
                // Including a literal that is 0 makes a clause that wrongly fired give 0 on this
                // input. The state climbs no higher than n + 1, just past the boundary; the
                // INT16_MAX test prevents wrapping when a loaded n is very large.
                ++st[k];
            }
        }
    }
}

}  // namespace

bool want_bit_input(const Value& v, std::vector<uint8_t>& out, std::string& err, int64_t bits, const char* name) {
    std::vector<int64_t> raw;
    if (!want_int_list(v, raw, err, name)) return false;
    if (int64_t(raw.size()) != bits) {
        err = std::string(name) + "(): an input has " + std::to_string(raw.size()) + " bits, the model takes " +
              std::to_string(bits);
        return false;
    }
    out.resize(raw.size());
    // Any nonzero entry becomes exactly 1, because tm_feedback computes a negated literal as 1 -
    // x.
    for (size_t i = 0; i < raw.size(); ++i) out[i] = raw[i] != 0 ? 1 : 0;
    return true;
}

uint64_t uniform_below(std::mt19937_64& rng, uint64_t bound) {
    for (;;) {
        uint64_t r = rng();
        // Rejects draws from an incomplete last block, which would favour small remainders. For
        // bound 3 only UINT64_MAX is redrawn; for bound 2 the last block is whole and every draw
        // is kept. The bound must be at least 1.
        if (r / bound < UINT64_MAX / bound || UINT64_MAX % bound == bound - 1) return r % bound;
    }
}

void shuffle_positions(std::mt19937_64& rng, std::vector<int32_t>& a) {
    for (size_t t = 1; t < a.size(); ++t) {
        // Position t swaps with one from 0 to t, itself included, which makes all orders equally
        // likely. Lists of length 0 or 1 draw nothing.
        size_t j = size_t(uniform_below(rng, uint64_t(t) + 1));
        if (j != t) std::swap(a[t], a[j]);
    }
}

bool tm_sizes_valid(int32_t classes, int32_t clauses, int32_t features, int32_t threshold, double s) {
    // Even clauses give equal numbers for and against. The product is taken in doubles so it can't
    // overflow, and a NaN s fails s > 1.
    return classes >= 2 && clauses >= 2 && clauses % 2 == 0 && features >= 1 && threshold >= 1 && s > 1 &&
           double(classes) * double(clauses) * double(features) <= 2e8;
}

// The caller holds the lock and has checked that labels are in range, since a label directly picks
// the states to change.
void tm_train(Tsetlin& m, const std::vector<std::vector<uint8_t>>& inputs, const std::vector<int64_t>& labels,
              int64_t epochs) {
    std::vector<int32_t> order(inputs.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = int32_t(i);
    for (int64_t e = 0; e < epochs; ++e) {
        // Each epoch shuffles the order left by the one before, not a fresh 0, 1, 2.
        shuffle_positions(m.rng, order);
        for (int32_t i : order) {
            const auto& x = inputs[size_t(i)];
            const int32_t y = int32_t(labels[size_t(i)]);
            tm_feedback(m, y, x, 1);
            const int32_t other = int32_t(m.rng() % uint64_t(m.classes - 1));
            // Steps over the true class: with 4 classes and y = 1, draws 0, 1, 2 become classes 0,
            // 2, 3. This needs at least two classes, or the modulo above divides by zero.
            tm_feedback(m, other < y ? other : other + 1, x, 0);
        }
    }
}

std::vector<int64_t> tm_class_scores(const Tsetlin& m, const std::vector<uint8_t>& x) {
    std::vector<int64_t> out(size_t(m.classes));
    for (int32_t c = 0; c < m.classes; ++c) out[size_t(c)] = class_vote(m, c, x, true);
    return out;
}

std::vector<uint8_t> tm_save_bytes(const Tsetlin& m) {
    std::vector<uint8_t> out = {'T', 'M', '0', '1'};
    // The header takes 32 bytes: the tag 4, five integers 20 and s 8. The generator isn't saved,
    // so a loaded model doesn't resume its sequence of draws.
    out.reserve(32 + 2 * m.states.size());
    append_i32(out, m.classes);
    append_i32(out, m.clauses);
    append_i32(out, m.features);
    append_i32(out, m.threshold);
    append_i32(out, m.states_per_action);
    append_f64(out, m.s);
    for (int16_t st : m.states) {
        out.push_back(uint8_t(uint16_t(st)));
        out.push_back(uint8_t(uint16_t(st) >> 8));
    }
    return out;
}

std::shared_ptr<Tsetlin> tm_from_bytes(const uint8_t* data, size_t size, std::string& why) {
    if (size < 4 || std::memcmp(data, "TM01", 4) != 0) {
        why = "not the bytes of tm_save";
        return nullptr;
    }
    ByteReader r{data, size, 4};
    auto m = std::make_shared<Tsetlin>();
    if (!r.i32(m->classes) || !r.i32(m->clauses) || !r.i32(m->features) || !r.i32(m->threshold) ||
        !r.i32(m->states_per_action) || !r.f64(m->s)) {
        why = "cut short";
        return nullptr;
    }
    // tm_save writes only what tm_new allows; anything else (one class
    // leaves training no other class to draw) is not a saved model.
    if (!tm_sizes_valid(m->classes, m->clauses, m->features, m->threshold, m->s)) {
        why = "not the bytes of tm_save";
        return nullptr;
    }
    // The size check above must come first: it makes the factors positive and bounds them, so this
    // product can't wrap.
    const uint64_t count = uint64_t(m->classes) * uint64_t(m->clauses) * uint64_t(m->features) * 2;
    if (!fits(r, count, 2)) {
        why = "cut short";
        return nullptr;
    }
    m->states.resize(size_t(count));
    // The results of i16 can be ignored because fits has shown that all the states are present.
    // Bytes after them are not looked at.
    for (int16_t& st : m->states) r.i16(st);
    m->rng.seed(1);
    return m;
}

Value bi_tm_new(Vm&, std::vector<Value>& args, std::string& err) {
    for (int i = 0; i < 5; ++i)
        if (!want_number_arg(args[size_t(i)], err, "tm_new")) return make_nil();
    auto low32 = [](const Value& v) { return int32_t(uint32_t(uint64_t(whole_number(v)))); };
    auto m = std::make_shared<Tsetlin>();
    m->classes = low32(args[0]);
    m->clauses = low32(args[1]);
    m->features = low32(args[2]);
    m->threshold = low32(args[3]);
    m->s = real_number(args[4]);
    if (!tm_sizes_valid(m->classes, m->clauses, m->features, m->threshold, m->s)) {
        err = "tm_new(classes >= 2, clauses even >= 2, features >= 1, threshold >= 1, s > 1)";
        return make_nil();
    }
    uint64_t seed = 1;
    if (args.size() > 5 && args[5].is_number()) seed = uint64_t(whole_number(args[5]));
    m->rng.seed(seed);
    m->states.resize(size_t(m->classes) * size_t(m->clauses) * size_t(m->features) * 2);
    // Each literal starts at 100 or 101, on either side of the include boundary, so a single step
    // can flip it. Seeding has to come before these draws.
    for (int16_t& st : m->states) st = int16_t(m->states_per_action + int(m->rng() & 1));
    return make_int(register_model(tm_table(), std::move(m)));
}

Value bi_tm_fit(Vm&, std::vector<Value>& args, std::string& err) {
    auto m = tm_arg(args[0], err, "tm_fit");
    if (!m || !want_list_arg(args[1], err, "tm_fit")) return make_nil();
    std::vector<int64_t> labels;
    if (!want_int_list(args[2], labels, err, "tm_fit")) return make_nil();
    const auto& items = args[1].as_list();
    if (items.size() != labels.size()) {
        err = "tm_fit(): as many labels as inputs";
        return make_nil();
    }
    std::vector<std::vector<uint8_t>> inputs(items.size());
    // All inputs and labels are checked before training starts, so a bad one leaves the model
    // unchanged.
    for (size_t i = 0; i < items.size(); ++i)
        if (!want_bit_input(items[i], inputs[i], err, m->features, "tm_fit")) return make_nil();
    for (int64_t y : labels)
        if (y < 0 || y >= m->classes) {
            err = "tm_fit(): a label is 0 to classes - 1";
            return make_nil();
        }
    int64_t epochs = 1;
    if (args.size() > 3 && args[3].is_number()) epochs = whole_number(args[3]);
    // Nothing to train on is not an error: err stays unset.
    if (epochs <= 0 || inputs.empty()) return make_nil();
    std::lock_guard<std::mutex> g(m->lock);
    tm_train(*m, inputs, labels, epochs);
    return make_nil();
}

Value bi_tm_scores(Vm&, std::vector<Value>& args, std::string& err) {
    auto m = tm_arg(args[0], err, "tm_scores");
    std::vector<uint8_t> x;
    if (!m || !want_bit_input(args[1], x, err, m->features, "tm_scores")) return make_nil();
    std::lock_guard<std::mutex> g(m->lock);
    return int_list_value(tm_class_scores(*m, x));
}

Value bi_tm_predict(Vm& vm, std::vector<Value>& args, std::string& err) {
    // bi_tm_scores checks the arguments, sets err and takes the lock. Holding that lock here as
    // well would deadlock, as std::mutex is not recursive.
    Value scores = bi_tm_scores(vm, args, err);
    if (scores.tag != ValueTag::List) return make_nil();
    const auto& v = scores.as_list();
    size_t best = 0;
    for (size_t c = 1; c < v.size(); ++c)
        if (v[c].as_int() > v[best].as_int()) best = c;
    return make_int(int64_t(best));
}

Value bi_tm_save(Vm&, std::vector<Value>& args, std::string& err) {
    auto m = tm_arg(args[0], err, "tm_save");
    if (!m) return make_nil();
    std::lock_guard<std::mutex> g(m->lock);
    return make_bytes(tm_save_bytes(*m));
}

Value bi_tm_load(Vm&, std::vector<Value>& args, std::string& err) {
    if (args[0].tag != ValueTag::Bytes) {
        err = "tm_load() wants the bytes of tm_save";
        return make_nil();
    }
    const auto& b = args[0].as_bytes();
    std::string why;
    auto m = tm_from_bytes(b.data(), b.size(), why);
    if (!m) {
        err = "tm_load(): " + why;
        return make_nil();
    }
    // Each load adds a new entry, so loading the same bytes twice gives two models that train
    // separately.
    return make_int(register_model(tm_table(), std::move(m)));
}

}  // namespace ovex::userland::velth
