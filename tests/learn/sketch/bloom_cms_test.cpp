// The Bloom filter and the count-min sketch: sizes, answers, messages, and
// their error rates beside the theory.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <random>

#include "sketch_fixtures.h"

using namespace sketch_test;

namespace {

// A key of a prefix and a number (appended: GCC 12 misreads "a" + string).
Value named(const char* prefix, int64_t i) {
    std::string s = prefix;
    s += std::to_string(i);
    return S(s);
}

}  // namespace

TEST(Bloom, SizesAndMessages) {
    const std::string msg = "bloom_new(): 64 bits to 2^36, 1 to 32 hashes";
    // Each pair breaks a single limit by one: too few bits, no hash, one hash too many, one bit
    // too many.
    for (auto [bits, hashes] : std::vector<std::pair<int64_t, int64_t>>{{63, 1}, {64, 0}, {64, 33}, {(int64_t(1) << 36) + 1, 1}})
        EXPECT_EQ(call(bi_bloom_new, {I(bits), I(hashes)}).err, msg) << bits << " " << hashes;
    EXPECT_EQ(call(bi_bloom_new, {S("64"), I(1)}).err, "bloom_new() wants a number, got a string");
    // A fractional size is accepted and cut to 100 bits.
    Value f = ok(bi_bloom_new, {R(100.7), I(4)});
    EXPECT_EQ(call(bi_bloom_add, {f, I(3)}).err, "bloom_add() wants a string, got a int");
    EXPECT_EQ(call(bi_bloom_has, {f, L({})}).err, "bloom_has() wants a string, got a list");
    EXPECT_FALSE(ok(bi_bloom_has, {f, S("abc")}).as_bool());
    // `bloom_add` answers whether the key seemed to be present before the call: false the first
    // time, true the second.
    EXPECT_FALSE(ok(bi_bloom_add, {f, S("abc")}).as_bool());
    EXPECT_TRUE(ok(bi_bloom_add, {f, S("abc")}).as_bool());
    EXPECT_TRUE(ok(bi_bloom_has, {f, S("abc")}).as_bool());
    // 100 bits in two words: every key's positions stay below 100.
    for (int i = 0; i < 500; ++i) ok(bi_bloom_add, {f, named("k", i)});
    // 500 keys with 4 hashes each make about 2000 settings over 100 bits, so practically every bit
    // is on and a key that was never added is reported as present.
    EXPECT_TRUE(ok(bi_bloom_has, {f, S("anything at all")}).as_bool());
}

TEST(Bloom, FalsePositivesMatchTheTheory) {
    // Here kn/m is 700000 / 1048576, about 0.668, and (1 - e^-0.668)^7 is about 0.0065. Some 650
    // of the 100000 foreign keys should therefore be reported as present.
    const int64_t bits = int64_t(1) << 20, k = 7, n = 100000;
    Value f = ok(bi_bloom_new, {I(bits), I(k)});
    for (int64_t i = 0; i < n; ++i) ok(bi_bloom_add, {f, named("member:", i)});
    int64_t positives = 0;
    // No key with this prefix was ever added, so each yes is a false positive.
    for (int64_t i = 0; i < n; ++i) positives += ok(bi_bloom_has, {f, named("other:", i)}).as_bool();
    // The opposite error is not a matter of rate: an added key must be found, and a sample of
    // every 97th is checked.
    for (int64_t i = 0; i < n; i += 97) ASSERT_TRUE(ok(bi_bloom_has, {f, named("member:", i)}).as_bool());
    const double theory = std::pow(1 - std::exp(-double(k) * double(n) / double(bits)), double(k));
    const double rate = double(positives) / double(n);
    std::printf("bloom: false-positive rate %.5f, theory %.5f, ratio %.3f\n", rate, theory, rate / theory);
    // There is a floor as well as a ceiling, about 390 and 975 hits, because far fewer hits than
    // the theory predicts would also mean that the filter does not work as described.
    EXPECT_GE(rate, 0.6 * theory);
    EXPECT_LE(rate, 1.5 * theory);
}

TEST(CountMin, SizesAmountsAndMessages) {
    const std::string msg = "cms_new(): width 1 to 2^30, depth 1 to 16";
    EXPECT_EQ(call(bi_cms_new, {I(0), I(1)}).err, msg);
    EXPECT_EQ(call(bi_cms_new, {I(1), I(17)}).err, msg);
    EXPECT_EQ(call(bi_cms_new, {I((int64_t(1) << 30) + 1), I(1)}).err, msg);
    Value s = ok(bi_cms_new, {I(10), I(3)});
    // `cms_add` returns the estimate after adding, and the amount is 1 when left out.
    EXPECT_EQ(ok(bi_cms_add, {s, S("a")}).as_int(), 1);
    EXPECT_EQ(ok(bi_cms_add, {s, S("a"), I(5)}).as_int(), 6);
    // A negative amount changes nothing, so counters never go down. An amount that is no number,
    // as in the next line, counts as 1.
    EXPECT_EQ(ok(bi_cms_add, {s, S("a"), I(-3)}).as_int(), 6);
    EXPECT_EQ(ok(bi_cms_add, {s, S("a"), S("x")}).as_int(), 7);
    EXPECT_EQ(ok(bi_cms_count, {s, S("a")}).as_int(), 7);
    EXPECT_EQ(call(bi_cms_count, {s, B({})}).err, "cms_count() wants a string, got a bytes");
    // One column per row: every key reads the whole total.
    Value one = ok(bi_cms_new, {I(1), I(2)});
    ok(bi_cms_add, {one, S("x"), I(4)});
    ok(bi_cms_add, {one, S("y"), I(3)});
    EXPECT_EQ(ok(bi_cms_count, {one, S("never")}).as_int(), 7);
}

TEST(CountMin, ZipfStreamNeverUndercountsAndStaysWithinTheBound) {
    // The width is e / 0.001 rounded up, so the error bound e * N / width comes to about 300, a
    // thousandth of the 300000 draws.
    const int64_t width = 2719, depth = 8, keys = 20000, draws = 300000;
    std::vector<double> cdf(keys);
    double sum = 0;
    // Running sums of 1/(i + 1), not scaled to 1; the draws range up to the final `sum` instead.
    for (int64_t i = 0; i < keys; ++i) cdf[size_t(i)] = sum += 1.0 / double(i + 1);
    std::mt19937_64 rng(99);
    std::uniform_real_distribution<double> u(0, sum);
    Value s = ok(bi_cms_new, {I(width), I(depth)});
    std::map<int64_t, int64_t> truth;
    for (int64_t d = 0; d < draws; ++d) {
        // The first running sum not below the draw names the key. A draw of 1.2 lies between 1 and
        // 1.5, so it gives key 1, and low keys come up most often.
        int64_t key = int64_t(std::lower_bound(cdf.begin(), cdf.end(), u(rng)) - cdf.begin());
        ++truth[key];
        ok(bi_cms_add, {s, named("z", key)});
    }
    const double bound = std::exp(1.0) * double(draws) / double(width);
    int64_t within = 0, under = 0;
    for (const auto& [key, count] : truth) {
        int64_t est = ok(bi_cms_count, {s, named("z", key)}).as_int();
        // Collisions can only add to a counter, so an estimate below the true count is an error
        // even once, while overshooting is allowed within the bound.
        under += est < count;
        within += double(est - count) <= bound;
    }
    std::printf("count-min: %lld keys, %.4f within e*N/width, %lld under\n", (long long)truth.size(),
                double(within) / double(truth.size()), (long long)under);
    EXPECT_EQ(under, 0);
    // The bound holds with high probability for each key, not with certainty, so one key in a
    // hundred may exceed it.
    EXPECT_GE(double(within), 0.99 * double(truth.size()));
}
