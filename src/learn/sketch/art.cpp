/*
 * Groups inputs into categories that are created on demand, and exposes this to scripts as
 * builtins over a table of models. An input is clipped to 0..1 and doubled with its complement,
 * then scored against the stored weight vectors; the best-scoring one that also passes the
 * vigilance test wins. Learning pulls the winner toward the input or adds the input as a new
 * category, while matching only reports the index. The builtins hold the model's lock while they
 * use its categories, and art_find_category leaves that to its caller. Saving and loading share
 * one byte layout.
 */
#include "learn/sketch/art.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/lang/builtin_args.h"
#include "learn/sketch/sketch_builtins.h"
#include "learn/sketch/sketch_common.h"

namespace ovex::userland::velth {

namespace {

// The table is built on first use, and the language makes that initialisation thread-safe.
ModelTable<Art>& art_table() {
    static ModelTable<Art> t;
    return t;
}

std::shared_ptr<Art> art_arg(const Value& v, std::string& err, const char* name) {
    auto m = find_model(art_table(), v);
    if (!m) err = std::string(name) + "(): not a model from art_new";
    return m;
}

// Two numbers 0.2, 0.7 become 0.2, 0.7, 0.8, 0.3. The complements make every coded input sum to
// dims, up to rounding, so a large input has no advantage over a small one. On failure err is set
// and false returned.
bool art_code_input(const Value& v, const Art& m, std::vector<double>& coded, std::string& err, const char* name) {
    std::vector<double> x;
    if (!want_real_list(v, x, err, name)) return false;
    if (x.size() != m.dims) {
        err = std::string(name) + "(): the input has " + std::to_string(x.size()) + " numbers, the model takes " +
              std::to_string(m.dims);
        return false;
    }
    coded.assign(2 * x.size(), 0.0);
    for (size_t k = 0; k < x.size(); ++k) {
        double c = x[k] > 0 ? x[k] : 0.0;  // NaN fails the test and becomes 0
        c = std::min(c, 1.0);
        coded[k] = c;
        coded[x.size() + k] = 1.0 - c;
    }
    return true;
}

}  // namespace

// Ranks by overlap / (size + choice), then returns the first category whose overlap covers enough
// of the input, or -1. For input 0.2, 0.8 and vigilance 0.6, weights 0.1, 0.3 rank first with a
// small choice but cover only 0.4; weights 0.5, 0.5 cover 0.7 and win.
int64_t art_find_category(const Art& m, const std::vector<double>& in) {
    double in_size = 0;
    for (double v : in) in_size += v;
    struct Scored {
        double choice_value, overlap;
        int64_t j;
    };
    std::vector<Scored> scored;
    scored.reserve(m.categories.size());
    for (size_t j = 0; j < m.categories.size(); ++j) {
        const auto& w = m.categories[j];
        double overlap = 0, size = 0;
        for (size_t k = 0; k < in.size(); ++k) overlap += std::min(in[k], w[k]);
        for (double v : w) size += v;
        double t = overlap / (size + m.choice);
        // Loaded weights may be NaN; such a category sorts last, so the
        // order stays a strict one.
        scored.push_back({std::isnan(t) ? -INFINITY : t, overlap, int64_t(j)});
    }
    // Stability makes the older category win a tie.
    std::stable_sort(scored.begin(), scored.end(),
                     [](const Scored& a, const Scored& b) { return a.choice_value > b.choice_value; });
    for (const Scored& s : scored)
        if (s.overlap / in_size >= m.vigilance) return s.j;
    return -1;
}

// The field order must match art_from_bytes. After the 4-byte tag come five 8-byte fields, then 2
// * dims weights per category; one category of 2 dims takes 32 bytes.
std::vector<uint8_t> art_save_bytes(const Art& m) {
    std::vector<uint8_t> out = {'A', 'R', '0', '1'};
    append_u64(out, m.dims);
    append_f64(out, m.vigilance);
    append_f64(out, m.choice);
    append_f64(out, m.rate);
    append_u64(out, m.categories.size());
    for (const auto& w : m.categories)
        for (double d : w) append_f64(out, d);
    return out;
}

// Returns null with the reason in why; the caller adds its own prefix.
std::shared_ptr<Art> art_from_bytes(const uint8_t* data, size_t size, std::string& why) {
    if (size < 4 || std::memcmp(data, "AR01", 4) != 0) {
        why = "not the bytes of art_save";
        return nullptr;
    }
    ByteReader r{data, size, 4};
    auto m = std::make_shared<Art>();
    uint64_t count = 0;
    if (!r.u64(m->dims) || !r.f64(m->vigilance) || !r.f64(m->choice) || !r.f64(m->rate) || !r.u64(count)) {
        why = "cut short";
        return nullptr;
    }
    // No saver writes dims 0, and it would let a count of any size pass.
    if (m->dims == 0) {
        why = "not the bytes of art_save";
        return nullptr;
    }
    // Each category is 16 * dims bytes; compare with what is left before
    // anything is allocated, in steps that cannot wrap.
    const uint64_t weights_left = r.left() / 8;
    // Dividing avoids a product that could overflow. With dims 2 and 64 bytes left there are 8
    // weights, so at most 8 / 4 = 2 categories pass.
    if (count > 0 && (m->dims > weights_left / 2 || count > weights_left / (2 * m->dims))) {
        why = "cut short";
        return nullptr;
    }
    m->categories.resize(size_t(count));
    for (auto& w : m->categories) {
        w.resize(size_t(2 * m->dims));
        // The results need no test, since the size check above has already covered these reads.
        for (double& d : w) r.f64(d);
    }
    return m;
}

Value bi_art_new(Vm&, std::vector<Value>& args, std::string& err) {
    if (!want_number_arg(args[0], err, "art_new") || !want_number_arg(args[1], err, "art_new")) return make_nil();
    auto m = std::make_shared<Art>();
    // A negative count becomes 0 before the unsigned cast and is then refused by the range test
    // below.
    int64_t dims = std::max<int64_t>(whole_number(args[0]), 0);
    m->dims = uint64_t(dims);
    m->vigilance = real_number(args[1]);
    // An absent or non-numeric option leaves the default of Art in place.
    if (args.size() > 2 && args[2].is_number()) m->choice = args[2].to_real();
    if (args.size() > 3 && args[3].is_number()) m->rate = args[3].to_real();
    // Written so that a NaN fails every test.
    if (!(dims >= 1 && m->vigilance >= 0 && m->vigilance <= 1 && m->choice > 0 && m->rate > 0 && m->rate <= 1)) {
        err = "art_new(dims >= 1, vigilance 0..1, [choice > 0], [rate 0..1])";
        return make_nil();
    }
    return make_int(register_model(art_table(), std::move(m)));
}

Value bi_art_learn(Vm&, std::vector<Value>& args, std::string& err) {
    auto m = art_arg(args[0], err, "art_learn");
    std::vector<double> in;
    if (!m || !art_code_input(args[1], *m, in, err, "art_learn")) return make_nil();
    // One lock spans search and update, so the index found still refers to the same weights when
    // they change.
    std::lock_guard<std::mutex> g(m->lock);
    int64_t j = art_find_category(*m, in);
    if (j < 0) {
        // The coded input itself becomes the new weights, so the same input then matches it fully.
        m->categories.push_back(std::move(in));
        return make_int(int64_t(m->categories.size()) - 1);
    }
    auto& w = m->categories[size_t(j)];
    // Weights move toward the smaller of input and weight, so with a rate in 0..1 they do not
    // grow. At rate 0.5, weight 0.8 and input 0.4 give 0.6; rate 1 takes the minimum at once.
    for (size_t k = 0; k < w.size(); ++k) w[k] = m->rate * std::min(in[k], w[k]) + (1.0 - m->rate) * w[k];
    return make_int(j);
}

// Runs the same search as learning but leaves the model unchanged; -1 means that art_learn would
// open a new category.
Value bi_art_match(Vm&, std::vector<Value>& args, std::string& err) {
    auto m = art_arg(args[0], err, "art_match");
    std::vector<double> in;
    if (!m || !art_code_input(args[1], *m, in, err, "art_match")) return make_nil();
    std::lock_guard<std::mutex> g(m->lock);
    return make_int(art_find_category(*m, in));
}

Value bi_art_size(Vm&, std::vector<Value>& args, std::string& err) {
    auto m = art_arg(args[0], err, "art_size");
    if (!m) return make_nil();
    std::lock_guard<std::mutex> g(m->lock);
    return make_int(int64_t(m->categories.size()));
}

Value bi_art_save(Vm&, std::vector<Value>& args, std::string& err) {
    auto m = art_arg(args[0], err, "art_save");
    if (!m) return make_nil();
    // Held through the whole copy, so the count written agrees with the weights that follow.
    std::lock_guard<std::mutex> g(m->lock);
    return make_bytes(art_save_bytes(*m));
}

Value bi_art_load(Vm&, std::vector<Value>& args, std::string& err) {
    if (args[0].tag != ValueTag::Bytes) {
        err = "art_load() wants the bytes of art_save";
        return make_nil();
    }
    const auto& b = args[0].as_bytes();
    std::string why;
    auto m = art_from_bytes(b.data(), b.size(), why);
    if (!m) {
        err = "art_load(): " + why;
        return make_nil();
    }
    // The loaded model is registered as a new entry, separate from the one that was saved.
    return make_int(register_model(art_table(), std::move(m)));
}

}  // namespace ovex::userland::velth
