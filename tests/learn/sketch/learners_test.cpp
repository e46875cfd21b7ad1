// The ART clusterer, the Tsetlin machine and WiSARD: their rules, their
// messages, their bytes and hostile bytes.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>

#include "learn/sketch/tsetlin.h"
#include "learn/sketch/wisard.h"
#include "sketch_fixtures.h"

using namespace sketch_test;

namespace {

// Drives three learners through their built-in functions and checks answers, error texts and saved
// bytes. Each model is a handle in a Value that later calls change in place, so the order of
// learn, match, fit and save calls within a test matters. Expected bytes and hostile headers are
// put together by hand from le, text, f64 and cat, which ties these tests to the exact field order
// of each format. Loading is tested from both sides: saved bytes must give a model with the same
// answers, and damaged ones must give the right one of two messages, a malformed header or missing
// data.
std::vector<uint8_t> le(uint64_t v, int n) {
    std::vector<uint8_t> out;
    // Shifting a 64-bit value by 64 or more is undefined, so bytes from the ninth on are written
    // as 0. That also lets le(0, 64) make a run of 64 zero bytes, while le(258, 4) gives 2, 1, 0,
    // 0.
    for (int i = 0; i < n; ++i) out.push_back(i < 8 ? uint8_t(v >> (8 * i)) : 0);
    return out;
}
std::vector<uint8_t> cat(std::initializer_list<std::vector<uint8_t>> parts) {
    std::vector<uint8_t> out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}
std::vector<uint8_t> text(const char* s) { return std::vector<uint8_t>(s, s + std::strlen(s)); }
// The bit pattern is copied with memcpy rather than converted, so a header field holds the exact
// double that the loader reads back.
std::vector<uint8_t> f64(double d) {
    uint64_t u;
    std::memcpy(&u, &d, 8);
    return le(u, 8);
}

// Every cut of saved bytes after the magic ends in "cut short".
void expect_cuts_short(NativeFn load, const std::vector<uint8_t>& bytes, const std::string& name) {
    // Starts at 4 because fewer bytes than the magic give a different message. The step is 1 up to
    // n = 15 and then grows with n, so short headers are cut at nearly every byte while long
    // bodies take only a few dozen loads or so.
    for (size_t n = 4; n < bytes.size(); n += 1 + n / 16) {
        std::vector<uint8_t> cut(bytes.begin(), bytes.begin() + ptrdiff_t(n));
        EXPECT_EQ(call(load, {B(cut)}).err, name + "(): cut short") << n;
    }
}

}  // namespace

TEST(Art, CodingChoiceAndLearning) {
    Value m = ok(bi_art_new, {I(2), R(0.9)});
    // A model without categories has nothing to match and answers -1.
    EXPECT_EQ(ok(bi_art_match, {m, ints({0, 1})}).as_int(), -1);
    // Values outside 0..1 are clamped: -3 and 7 are learned as 0 and 1, which is why the next
    // match with {0, 1} finds category 0.
    EXPECT_EQ(ok(bi_art_learn, {m, ints({-3, 7})}).as_int(), 0);
    EXPECT_EQ(ok(bi_art_match, {m, ints({0, 1})}).as_int(), 0);
    // NAN is read as 0, so this is the same input as {0, 1}.
    EXPECT_EQ(ok(bi_art_match, {m, reals({NAN, 1.0})}).as_int(), 0);
    // Each input x is coded as x and 1 - x. Category 0 holds (0, 1, 1, 0) and this input is (1, 0,
    // 0, 1): the elementwise minimum sums to 0, far below 0.9 of the 2 dims, so a new category
    // opens.
    EXPECT_EQ(ok(bi_art_learn, {m, reals({1.0, 0.0})}).as_int(), 1);
    EXPECT_EQ(ok(bi_art_size, {m}).as_int(), 2);
    // Vigilance 0: the best choice value always wins. Vigilance 1: only a
    // category that loses nothing of the input.
    Value loose = ok(bi_art_new, {I(1), I(0)});
    ok(bi_art_learn, {loose, reals({0.2})});
    // The category holds (0.2, 0.8) and the input is (0.9, 0.1). The minimum sums to 0.2 + 0.1 =
    // 0.3, which passes vigilance 0.
    EXPECT_EQ(ok(bi_art_learn, {loose, reals({0.9})}).as_int(), 0);
    Value strict = ok(bi_art_new, {I(1), I(1)});
    ok(bi_art_learn, {strict, reals({0.2})});
    // The same overlap of 0.3 fails vigilance 1, so the input gets a category of its own.
    EXPECT_EQ(ok(bi_art_learn, {strict, reals({0.9})}).as_int(), 1);
    EXPECT_EQ(ok(bi_art_match, {strict, reals({0.2})}).as_int(), 0);
    // Equal choice values try the lower number first.
    Value tie = ok(bi_art_new, {I(1), R(0.5)});
    ok(bi_art_learn, {tie, reals({0.0})});
    ok(bi_art_learn, {tie, reals({1.0})});
    // Against (0, 1) and (1, 0) the input (0.5, 0.5) overlaps by 0.5 both times, so the choice
    // values are equal and both pass vigilance 0.5.
    EXPECT_EQ(ok(bi_art_match, {tie, reals({0.5})}).as_int(), 0);
    // A slow rate moves the weights part way: 0.5 of the way to min(I, w).
    Value slow = ok(bi_art_new, {I(1), I(0), Value{}, R(0.5)});
    // The first input of a category is copied whole whatever the rate, giving (1, 0). The second
    // has a minimum of (0, 0) with it, and half way there is (0.5, 0), the pair checked below.
    // Vigilance 0 keeps both inputs in one category.
    ok(bi_art_learn, {slow, reals({1.0})});
    ok(bi_art_learn, {slow, reals({0.0})});
    auto saved = ok(bi_art_save, {slow}).as_bytes();
    // The header is 4 bytes of magic and five 8-byte fields: dims, vigilance, choice, rate and
    // count. One category of one dim then adds two doubles.
    ASSERT_EQ(saved.size(), 44u + 16u);
    double w0, w1;
    std::memcpy(&w0, saved.data() + 44, 8);
    std::memcpy(&w1, saved.data() + 52, 8);
    EXPECT_EQ(w0, 0.5);
    EXPECT_EQ(w1, 0.0);
    double choice;
    // The choice field starts at 4 + 8 + 8 = 20. The empty Value passed to art_new above left it
    // at its default, 0.001.
    std::memcpy(&choice, saved.data() + 20, 8);
    EXPECT_EQ(choice, 0.001);
}

TEST(Art, Messages) {
    const std::string usage = "art_new(dims >= 1, vigilance 0..1, [choice > 0], [rate 0..1])";
    EXPECT_EQ(call(bi_art_new, {I(2), R(1.5)}).err, usage);
    EXPECT_EQ(call(bi_art_new, {I(0), R(0.5)}).err, usage);
    // Every ordered comparison with NAN is false, so a range check that only looks for values
    // below 0 or above 1 would let it through.
    EXPECT_EQ(call(bi_art_new, {I(2), R(NAN)}).err, usage);
    EXPECT_EQ(call(bi_art_new, {I(2), R(0.5), R(0)}).err, usage);
    EXPECT_EQ(call(bi_art_new, {I(2), R(0.5), R(1), R(1.5)}).err, usage);
    EXPECT_EQ(call(bi_art_new, {I(2), S("x")}).err, "art_new() wants a number, got a string");
    Value m = ok(bi_art_new, {I(3), R(0.5)});
    EXPECT_EQ(call(bi_art_learn, {m, ints({1, 2})}).err, "art_learn(): the input has 2 numbers, the model takes 3");
    // The Tsetlin and WiSARD calls take bytes as bits, but an ART input has to be a list.
    EXPECT_EQ(call(bi_art_match, {m, B({1, 2, 3})}).err, "art_match() wants a list of numbers");
}

TEST(Art, BytesRoundTripAndHostileHeaders) {
    // Choice and rate differ from the values used elsewhere, so a loader that dropped them for
    // defaults would not save the same bytes again.
    Value m = ok(bi_art_new, {I(3), R(0.7), R(0.01), R(0.8)});
    std::mt19937_64 rng(3);
    std::uniform_real_distribution<double> u(0, 1);
    for (int i = 0; i < 60; ++i) ok(bi_art_learn, {m, reals({u(rng), u(rng), u(rng)})});
    auto bytes = ok(bi_art_save, {m}).as_bytes();
    Value back = ok(bi_art_load, {B(bytes)});
    EXPECT_EQ(ok(bi_art_size, {back}).as_int(), ok(bi_art_size, {m}).as_int());
    for (int i = 0; i < 100; ++i) {
        Value x = reals({u(rng), u(rng), u(rng)});
        EXPECT_EQ(ok(bi_art_match, {back, x}).as_int(), ok(bi_art_match, {m, x}).as_int());
    }
    EXPECT_EQ(ok(bi_art_save, {back}).as_bytes(), bytes);
    expect_cuts_short(bi_art_load, bytes, "art_load");
    // A string with the right characters is refused by its kind, before its content counts.
    EXPECT_EQ(call(bi_art_load, {S("AR01")}).err, "art_load() wants the bytes of art_save");
    EXPECT_EQ(call(bi_art_load, {B(text("AR0"))}).err, "art_load(): not the bytes of art_save");
    EXPECT_EQ(call(bi_art_load, {B(text("AR02"))}).err, "art_load(): not the bytes of art_save");
    auto header = [](uint64_t dims, uint64_t count) {
        return cat({text("AR01"), le(dims, 8), f64(0.5), f64(0.001), f64(1.0), le(count, 8)});
    };
    // C * 2 * dims that wraps to a small number, and sizes far past the bytes.
    EXPECT_EQ(call(bi_art_load, {B(cat({header(uint64_t(1) << 62, 4), le(0, 64)}))}).err, "art_load(): cut short");
    // 2^60 categories of 2 weights of 8 bytes are 2^64 bytes, which is 0 in 64 bits. A plain
    // product compared with the bytes left would accept this.
    EXPECT_EQ(call(bi_art_load, {B(header(1, uint64_t(1) << 60))}).err, "art_load(): cut short");
    // With 0 dims a category takes no bytes, so any count would seem to fit. The dims are refused
    // as malformed before sizes matter.
    EXPECT_EQ(call(bi_art_load, {B(header(0, uint64_t(1) << 60))}).err, "art_load(): not the bytes of art_save");
    // A wide model with no categories is 44 bytes and loads.
    Value wide = ok(bi_art_load, {B(header(uint64_t(1) << 40, 0))});
    EXPECT_EQ(ok(bi_art_size, {wide}).as_int(), 0);
}

TEST(Tsetlin, MakerMatchesAReferenceGeneratorAndChecksItsLimits) {
    const std::string usage = "tm_new(classes >= 2, clauses even >= 2, features >= 1, threshold >= 1, s > 1)";
    // Each row breaks one rule, among them an odd clause count, s of exactly 1 and a class count
    // of 2^32 + 1. The row of three 1000s obeys every bound in the usage text and is refused for
    // its size.
    const std::vector<std::vector<double>> bad = {
        {2, 3, 4, 5, 3.0}, {1, 2, 4, 5, 3.0}, {2, 2, 0, 5, 3.0}, {2, 2, 4, 0, 3.0}, {2, 2, 4, 5, 1.0}, {1000, 1000, 1000, 5, 3.0},
        {2, 0, 4, 5, 3.0}, {4294967297.0, 2, 4, 5, 3.0},
    };
    for (const auto& b : bad) EXPECT_EQ(call(bi_tm_new, {R(b[0]), R(b[1]), R(b[2]), R(b[3]), R(b[4])}).err, usage) << b[0];
    EXPECT_EQ(call(bi_tm_new, {I(2), I(2), I(4), S("5"), I(3)}).err, "tm_new() wants a number, got a string");

    for (uint64_t seed : {uint64_t(1), uint64_t(77), uint64_t(20261228)}) {
        // Seed 1 is passed by leaving the argument out, which pins the default seed.
        Value m = seed == 1 ? ok(bi_tm_new, {I(3), I(4), I(5), I(7), R(3.5)})
                            : ok(bi_tm_new, {I(3), I(4), I(5), I(7), R(3.5), I(int64_t(seed))});
        std::mt19937_64 ref(seed);
        auto want = cat({text("TM01"), le(3, 4), le(4, 4), le(5, 4), le(7, 4), le(100, 4), f64(3.5)});
        // One state for each class, clause and feature, times 2, makes 120 here. Each takes
        // exactly one draw, whose low bit picks 100 or 101, so an extra draw or another fill order
        // changes the bytes.
        for (int i = 0; i < 3 * 4 * 5 * 2; ++i) {
            auto st = le(100 + (ref() & 1), 2);
            want.insert(want.end(), st.begin(), st.end());
        }
        EXPECT_EQ(ok(bi_tm_save, {m}).as_bytes(), want) << seed;
    }
}

TEST(Tsetlin, TrainingIsFixedBySeedAndLeavesNothingOnBadInput) {
    auto make = [](int64_t seed) { return ok(bi_tm_new, {I(2), I(6), I(4), I(3), R(3.0), I(seed)}); };
    // Inputs may mix bytes and lists of numbers within one call.
    std::vector<Value> xs = {B({1, 0, 1, 0}), ints({0, 1, 0, 5}), B({1, 1, 0, 0}), B({0, 0, 1, 1})};
    Value ys = B({0, 1, 0, 1});
    Value a = make(9), b = make(9), c = make(10);
    EXPECT_NE(ok(bi_tm_save, {a}).as_bytes(), ok(bi_tm_save, {c}).as_bytes());
    ok(bi_tm_fit, {a, L(xs), ys, I(20)});
    ok(bi_tm_fit, {b, L(xs), ys, I(20)});
    auto trained = ok(bi_tm_save, {a}).as_bytes();
    EXPECT_EQ(trained, ok(bi_tm_save, {b}).as_bytes());
    const struct {
        std::vector<Value> args;
        const char* message;
    } rows[] = {
        {{a, B({}), ys}, "tm_fit() wants a list, got a bytes"},
        {{a, L(xs), S("0101")}, "tm_fit() wants a list of whole numbers"},
        {{a, L(xs), B({0, 1})}, "tm_fit(): as many labels as inputs"},
        {{a, L({xs[0], ints({1, 0})}), B({0, 1})}, "tm_fit(): an input has 2 bits, the model takes 4"},
        {{a, L(xs), B({0, 1, 2, 0})}, "tm_fit(): a label is 0 to classes - 1"},
    };
    // The row with label 2 has two good examples before it, yet the model must stay as it was, so
    // every label has to be checked before training starts.
    for (const auto& r : rows) EXPECT_EQ(call(bi_tm_fit, r.args).err, r.message);
    ok(bi_tm_fit, {a, L(xs), ys, I(0)});
    ok(bi_tm_fit, {a, L({}), L({})});
    // Also covers the two calls above: zero rounds and empty lists are accepted and change no
    // state. The saved bytes hold no generator position, so this compares only the header and the
    // states.
    EXPECT_EQ(ok(bi_tm_save, {a}).as_bytes(), trained);
    // Votes stay within the threshold; predict takes the lowest best class.
    for (const Value& x : xs)
        for (int64_t v : int_items(ok(bi_tm_scores, {a, x}))) EXPECT_LE(std::abs(v), 3);
    for (int64_t seed = 1; seed < 40; ++seed) {
        Value fresh = make(seed);
        for (const Value& x : xs) {
            auto v = int_items(ok(bi_tm_scores, {fresh, x}));
            // Class 1 wins only with a strictly higher score, so a tie goes to class 0. Untrained
            // models from 39 seeds supply the varied scores.
            int64_t best = v[1] > v[0] ? 1 : 0;
            EXPECT_EQ(ok(bi_tm_predict, {fresh, x}).as_int(), best);
        }
    }
    EXPECT_EQ(call(bi_tm_predict, {a, ints({1})}).err, "tm_scores(): an input has 1 bits, the model takes 4");
}

TEST(Tsetlin, BytesRoundTripRestartTheGeneratorAndHostileHeadersAreRefused) {
    Value m = ok(bi_tm_new, {I(2), I(4), I(3), I(2), R(2.5), I(5)});
    std::vector<Value> xs = {B({1, 0, 1}), B({0, 1, 0})};
    ok(bi_tm_fit, {m, L(xs), B({0, 1}), I(5)});
    auto bytes = ok(bi_tm_save, {m}).as_bytes();
    // The 32-byte header is followed by 2 bytes for each of 2 * 4 * 3 * 2 = 48 states.
    ASSERT_EQ(bytes.size(), 32u + 4u * 2 * 4 * 3);
    Value back = ok(bi_tm_load, {B(bytes)});
    for (const Value& x : xs) EXPECT_EQ(int_items(ok(bi_tm_scores, {back, x})), int_items(ok(bi_tm_scores, {m, x})));
    // The loaded model draws from a generator seeded with 1.
    std::string why;
    auto loaded = tm_from_bytes(bytes.data(), bytes.size(), why);
    ASSERT_TRUE(loaded);
    // The comparison is with a second load and not with m, whose generator has already moved on
    // through five rounds. Both loaded copies start from the same point and get the same data.
    ok(bi_tm_fit, {back, L(xs), B({0, 1}), I(3)});
    tm_train(*loaded, {{1, 0, 1}, {0, 1, 0}}, {0, 1}, 3);
    EXPECT_EQ(ok(bi_tm_save, {back}).as_bytes(), tm_save_bytes(*loaded));

    expect_cuts_short(bi_tm_load, bytes, "tm_load");
    EXPECT_EQ(call(bi_tm_load, {S("TM01")}).err, "tm_load() wants the bytes of tm_save");
    EXPECT_EQ(call(bi_tm_load, {B(text("TM0"))}).err, "tm_load(): not the bytes of tm_save");
    auto header = [](int32_t classes, int32_t clauses, int32_t features, double s) {
        return cat({text("TM01"), le(uint32_t(classes), 4), le(uint32_t(clauses), 4), le(uint32_t(features), 4),
                    le(5, 4), le(100, 4), f64(s)});
    };
    const std::string not_tm = "tm_load(): not the bytes of tm_save";
    EXPECT_EQ(call(bi_tm_load, {B(header(1, 2, 3, 2.0))}).err, not_tm);
    EXPECT_EQ(call(bi_tm_load, {B(header(2, 3, 3, 2.0))}).err, not_tm);
    EXPECT_EQ(call(bi_tm_load, {B(header(2, 2, 3, 0.5))}).err, not_tm);
    // Two negative counts multiply to a positive size, (-2) * (-2) * 3 = 12, so each field needs
    // its own check.
    EXPECT_EQ(call(bi_tm_load, {B(header(-2, -2, 3, 2.0))}).err, not_tm);
    // 2000^3 is 8 * 10^9, too large for 32 bits and over the size limit, so the header itself is
    // refused. The next header, with a product of 2 * 10^8, is within the limit and fails only for
    // its missing states.
    EXPECT_EQ(call(bi_tm_load, {B(header(2000, 2000, 2000, 2.0))}).err, not_tm);
    EXPECT_EQ(call(bi_tm_load, {B(header(100, 1000, 2000, 2.0))}).err, "tm_load(): cut short");
}

TEST(Wisard, RamsScoresBleachingAndMessages) {
    const std::string usage = "wisard_new(features >= 1, tuple 1 to 62, classes >= 2)";
    for (auto args : std::vector<std::vector<int64_t>>{{8, 0, 2}, {8, 63, 2}, {0, 3, 2}, {8, 3, 1}})
        EXPECT_EQ(call(bi_wisard_new, {I(args[0]), I(args[1]), I(args[2])}).err, usage);
    Value m = ok(bi_wisard_new, {I(8), I(3), I(3)});
    Value x = B({1, 1, 1, 1, 1, 1, 1, 1});
    EXPECT_EQ(int_items(ok(bi_wisard_scores, {m, x})), (std::vector<int64_t>{0, 0, 0}));
    ok(bi_wisard_fit, {m, L({x}), ints({0})});
    // 8 features in tuples of 3 need 3 RAMs per class, and each one that has seen its address adds
    // 1.
    EXPECT_EQ(int_items(ok(bi_wisard_scores, {m, x})), (std::vector<int64_t>{3, 0, 0}));
    // Seen once by class 1 and twice by class 0: they tie at level 0, so
    // level 1 decides.
    ok(bi_wisard_fit, {m, L({x, x}), ints({1, 0})});
    // A RAM counts at a level when its count is above that level. Level 0 gives 3, 3, 0, and level
    // 1 drops class 1, whose counts are 1.
    EXPECT_EQ(int_items(ok(bi_wisard_scores, {m, x})), (std::vector<int64_t>{3, 0, 0}));
    // A tie that survives every level gives the level-63 scores.
    Value t = ok(bi_wisard_new, {I(4), I(2), I(2)});
    Value y = ints({1, 0, 1, 0});
    // 70 rounds lift the counts of both classes above 63. With 63 or fewer the last level would
    // score 0, 0 instead of 2, 2.
    for (int i = 0; i < 70; ++i) ok(bi_wisard_fit, {t, L({y, y}), ints({0, 1})});
    EXPECT_EQ(int_items(ok(bi_wisard_scores, {t, y})), (std::vector<int64_t>{2, 2}));
    // The third RAM of 8 features in tuples of 3 pads its lowest bit with 0.
    auto saved = ok(bi_wisard_save, {m}).as_bytes();
    std::string why;
    auto w = wisard_from_bytes(saved.data(), saved.size(), why);
    ASSERT_TRUE(w);
    EXPECT_EQ(w->rams_per_class(), 3u);
    // Its two real features are 1 and the pad is 0, so the address is binary 110. An input of all
    // ones makes this hold for any feature order.
    EXPECT_EQ(ram_address(*w, 2, std::vector<uint8_t>(8, 1)), 6u);
    // Learning stops at the first bad example, keeping those before it.
    Value n = ok(bi_wisard_new, {I(2), I(1), I(3)});
    EXPECT_EQ(call(bi_wisard_fit, {n, L({ints({1, 0}), ints({0, 1}), ints({1, 1})}), ints({0, 1, 3})}).err,
              "wisard_fit(): a label is 0 to classes - 1");
    // Class 1 learned this very input, so both of its one-feature RAMs answer. Class 0 learned the
    // opposite bits and matches in neither.
    EXPECT_EQ(int_items(ok(bi_wisard_scores, {n, ints({0, 1})})), (std::vector<int64_t>{0, 2, 0}));
    EXPECT_EQ(call(bi_wisard_fit, {n, L({ints({1})}), ints({0})}).err, "wisard_fit(): an input has 1 bits, the model takes 2");
    EXPECT_EQ(call(bi_wisard_fit, {n, L({}), ints({0})}).err, "wisard_fit(): as many labels as inputs");
    EXPECT_EQ(call(bi_wisard_scores, {n, S("ab")}).err, "wisard_scores() wants a list of whole numbers");
}

TEST(Wisard, SameSeedSameOrderAndBytesRoundTrip) {
    auto train = [](Value m) {
        // The generator is local and has a fixed seed, so both models get the same 50 examples.
        std::mt19937_64 rng(8);
        std::vector<Value> xs;
        std::vector<int64_t> ys;
        for (int i = 0; i < 50; ++i) {
            std::vector<uint8_t> bits(20);
            for (auto& b : bits) b = uint8_t(rng() & 1);
            xs.push_back(B(bits));
            ys.push_back(int64_t(rng() % 4));
        }
        ok(bi_wisard_fit, {m, L(xs), ints(ys)});
        return xs;
    };
    Value a = ok(bi_wisard_new, {I(20), I(6), I(4), I(33)}), b = ok(bi_wisard_new, {I(20), I(6), I(4), I(33)});
    auto xs = train(a);
    train(b);
    auto ba = ok(bi_wisard_save, {a}).as_bytes(), bb = ok(bi_wisard_save, {b}).as_bytes();
    EXPECT_EQ(ba.size(), bb.size());
    // Compares the 16-byte header and the feature order, 20 entries of 4 bytes. For the RAM
    // contents after them only the total size is compared.
    EXPECT_TRUE(std::equal(ba.begin(), ba.begin() + 16 + 80, bb.begin()));
    Value back = ok(bi_wisard_load, {B(ba)});
    for (const Value& x : xs) EXPECT_EQ(int_items(ok(bi_wisard_scores, {back, x})), int_items(ok(bi_wisard_scores, {a, x})));
    expect_cuts_short(bi_wisard_load, ba, "wisard_load");
    EXPECT_EQ(call(bi_wisard_load, {S("WS01")}).err, "wisard_load() wants the bytes of wisard_save");

    const std::string not_ws = "wisard_load(): not the bytes of wisard_save";
    auto header = [](int32_t features, int32_t tuple, int32_t classes) {
        return cat({text("WS01"), le(uint32_t(features), 4), le(uint32_t(tuple), 4), le(uint32_t(classes), 4)});
    };
    EXPECT_EQ(call(bi_wisard_load, {B(cat({header(2, 0, 2), le(0, 4), le(1, 4)}))}).err, not_ws);
    EXPECT_EQ(call(bi_wisard_load, {B(cat({header(2, 63, 2), le(0, 4), le(1, 4)}))}).err, not_ws);
    EXPECT_EQ(call(bi_wisard_load, {B(cat({header(2, 1, 1), le(0, 4), le(1, 4)}))}).err, not_ws);
    // The stored order must be a permutation of the features. With 2 features the entry 2 is out
    // of range, and the next two cases repeat an entry and use a negative one.
    EXPECT_EQ(call(bi_wisard_load, {B(cat({header(2, 1, 2), le(0, 4), le(2, 4)}))}).err, not_ws);
    EXPECT_EQ(call(bi_wisard_load, {B(cat({header(2, 1, 2), le(1, 4), le(1, 4)}))}).err, not_ws);
    EXPECT_EQ(call(bi_wisard_load, {B(cat({header(2, 1, 2), le(uint32_t(-1), 4), le(1, 4)}))}).err, not_ws);
    // The order alone would take 8 * 10^9 bytes, and 4 are there.
    EXPECT_EQ(call(bi_wisard_load, {B(cat({header(2000000000, 1, 2), le(0, 4)}))}).err, "wisard_load(): cut short");
    // The 64 zero bytes read as eight empty RAMs with 8-byte counts, so the loader runs out of
    // bytes long before the claimed number of classes.
    EXPECT_EQ(call(bi_wisard_load, {B(cat({header(1, 1, 2147483647), le(0, 4), le(0, 64)}))}).err,
              "wisard_load(): cut short");
    // The first RAM claims 2^62 entries, so its count has to be held against the bytes left
    // without a product that can wrap.
    EXPECT_EQ(call(bi_wisard_load, {B(cat({header(1, 1, 2), le(0, 4), le(uint64_t(1) << 62, 8)}))}).err,
              "wisard_load(): cut short");
}
