// Math builtins: kinds of results, domain errors, exact clamp of ints,
// easing tables, and the process-wide generator against std::mt19937_64.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "sys2.h"

using namespace ovex::userland::velth;
using sys2_test::call;
using sys2_test::Case;
using sys2_test::expect_cases;
using sys2_test::outcome;

// Each row pairs a script expression with the text its result, or its error, must print as. 2^63
// is one past the largest int, so abs() of the smallest int widens to decimal. A NaN passes
// through sqrt-like functions as NaN instead of raising a domain error. pow() of two ints stays
// exact, even with a negative exponent, but gives a real once the exponent reaches 1001. The
// haversine rows share one radius r = 7917.6 * 1609.344 / 2: one degree is r * pi / 180, about
// 111196.17, and half a turn is r * pi.
TEST(MathBuiltins, KindsAndDomainErrors) {
    const Case cases[] = {
        {"abs(-9223372036854775807 - 1)", "9223372036854775808"},
        {"type(abs(-9223372036854775807 - 1))", R"("decimal")"},
        {"abs(-5)", "5"},
        {R"(str(abs(real("-0.0"))))", R"("0.0")"},
        {R"(abs(decimal("-1.50")))", "1.50"},
        {R"(type(abs(decimal("-1.5"))))", R"("decimal")"},
        {"abs(true)", "error: abs() wants a number, got a bool"},
        {"sqrt(-1)", "error: sqrt() of a negative number"},
        {R"(str(sqrt(real("-0.0"))))", R"("-0.0")"},
        {"sqrt(16)", "4.0"},
        {"log(0)", "error: log() domain error: argument must be > 0"},
        {"log2(-1)", "error: log2() domain error: argument must be > 0"},
        {"log10(0.0)", "error: log10() domain error: argument must be > 0"},
        {R"(str(log(real("nan"))))", R"("nan")"},
        {"acos(1.0000001)", "error: acos() domain error: argument must be between -1.0 and 1.0"},
        {"asin(-2)", "error: asin() domain error: argument must be between -1.0 and 1.0"},
        {R"(str(asin(real("nan"))))", R"("nan")"},
        {R"(cos("x"))", "error: cos() wants a number, got a string"},
        {"log2(8)", "3.0"},
        {"log10(1000)", "3.0"},
        {"pow(2, 10)", "1024"},
        {"type(pow(2, 64))", R"("decimal")"},
        {"pow(2, 64)", "18446744073709551616"},
        {"pow(2, -2) == 0.25", "true"},
        {"type(pow(2, -2))", R"("decimal")"},
        {"pow(2e0, 2)", "4.0"},
        {"type(pow(2.0, 2))", R"("decimal")"},  // a literal with a point is exact
        {"type(pow(2, 0.5))", R"("real")"},
        {"pow(0, -1)", "error: pow(): division by zero"},
        {"type(pow(2, 1001))", R"("real")"},
        {R"(pow(decimal("1.5"), 0))", "1"},
        {"pow(2, \"x\")", "error: pow() wants a number, got a string"},
        {"hypot(3, 4)", "5.0"},
        {"str(hypot(1e300, 1e300)) != \"inf\"", "true"},
        {"atan2(1, 1) == pi() / 4", "true"},
        {"PI == pi() and E == e()", "true"},
        {"deg(pi())", "180.0"},
        {"rad(180) == pi()", "true"},
        {"haversine(10, 20, 10, 20)", "0.0"},
        {"abs(haversine(0, 0, 1, 0) - 111196.17) < 0.01", "true"},
        {"abs(haversine(0, 0, 0, 180) - 7917.6e0 * 1609.344e0 * pi() / 2) < 1e-6", "true"},
        {R"(sign(real("-0.0")))", "0"},
        {R"(sign(real("nan")))", "0"},
        {R"(sign(decimal("-0.001")))", "-1"},
        {"sign(7)", "1"},
        {"sign(-2.5)", "-1"},
        {"lerp(10, 20, 1.5)", "25.0"},
    };
    expect_cases(cases);
}

// The bounds may come in either order, and one non-int argument turns the result into a real, as
// clamp(5, 0, 10.0) shows. A NaN value lands on the lower bound. In the row with reversed bounds
// ending in 807 and 805, all three ints would round to the same double, 2^63, so only an int
// comparison can return 806.
TEST(MathBuiltins, ClampComparesIntsExactly) {
    const Case cases[] = {
        {"clamp(5, 10, 0)", "5"},
        {"clamp(12, 0, 10)", "10"},
        {"clamp(-3, 0, 10)", "0"},
        {"clamp(12.5, 0, 10)", "10.0"},
        {"clamp(5, 0, 10.0)", "5.0"},
        {R"(clamp(real("nan"), 0, 1))", "0.0"},
        // Beyond 2^53 a double would lose the low bits of each of these.
        {"clamp(9007199254740993, 0, 9223372036854775807)", "9007199254740993"},
        {"clamp(9223372036854775807, 0, 9007199254740993)", "9007199254740993"},
        {"clamp(-9223372036854775807, -9007199254740993, 0)", "-9007199254740993"},
        {"clamp(9223372036854775806, 9223372036854775807, 9223372036854775805)", "9223372036854775806"},
        {"clamp(\"1\", 0, 2)", "error: clamp() wants a number, got a string"},
    };
    expect_cases(cases);
}

// Easing input is clamped to 0..1. Without a curve name, or with a non-string one, the curve is
// cubic: 0.5^3 = 0.125. An unmatched string such as "Quad" acts as linear, so names are
// case-sensitive. spring() updates velocity first and moves with the new one: for (2, 0, 1, 3,
// 0.5, 0.1) the acceleration is 3 * (0 - 2) - 0.5 * 1 = -6.5, velocity 1 - 0.65 = 0.35, position 2
// + 0.035 = 2.035. A string position counts as 0 there, whereas ease_in() reports an error.
TEST(MathBuiltins, SmoothstepEasingAndSpring) {
    const Case cases[] = {
        {"smoothstep(0, 1, 0.5)", "0.5"},
        {"smoothstep(2, 2, 2.5)", "0.5"},   // equal edges divide by 1
        {"smoothstep(1, 0, 0.5)", "0.0"},   // reversed edges too: (0.5 - 1) / 1, clamped
        {"smoothstep(0, 1, 3)", "1.0"},
        {"ease_in(0.5)", "0.125"},
        {R"(ease_in(0.5, "linear"))", "0.5"},
        {R"(ease_in(0.5, "Quad"))", "0.5"},
        {"ease_in(0.5, 7)", "0.125"},
        {"ease_in(1.5)", "1.0"},
        {"ease_in(-1)", "0.0"},
        {R"(ease_out(0.5, "quad"))", "0.75"},
        {"ease_in_out(0.5)", "0.5"},
        {"ease_in_out(0.25)", "0.0625"},
        {R"(ease_in(0.5, "quart"))", "0.0625"},
        {R"(ease_in(0, "expo"))", "0.0"},
        {R"(ease_in(1, "expo"))", "1.0"},
        {R"(ease_in(1, "elastic"))", "1.0"},
        {R"(ease_in(0, "bounce"))", "0.0"},
        {R"(ease_in(1, "bounce"))", "1.0"},
        {R"(abs(ease_in(1, "back") - 1) < 1e-15)", "true"},
        {R"(ease_in(1, "circ"))", "1.0"},
        {R"(abs(ease_in(1, "sine") - 1) < 1e-15)", "true"},
        {R"(ease_in("x"))", "error: ease_in() wants a number, got a string"},
        {"spring(0, 10, 0, 2, 0, 0.5)", "{pos: 5.0, vel: 10.0}"},
        {R"(spring("a", 10, 0, 2, 0, 0.5))", "{pos: 5.0, vel: 10.0}"},
        {"spring(1, 1, 4, 0, 1, 1)", "{pos: 1.0, vel: 0.0}"},
        {"spring(2, 0, 1, 3, 0.5, 0.1)", "{pos: 2.035, vel: 0.35}"},
    };
    expect_cases(cases);
}

// No seed is set here, so the checks must hold for any state of the generator: fixed results come
// from degenerate ranges, the rest are bounds. random() shares its code path with rand(), as its
// error text names rand().
TEST(MathBuiltins, RandomBoundsAndArguments) {
    velth_test::ScriptVm s;
    const Case cases[] = {
        {"rand(0)", "0"},
        {"rand(-5)", "0"},
        {"rand(1, 1.0)", "1.0"},
        {R"(random("x"))", "error: rand() wants a number, got a string"},
        {"seed(nil)", "error: seed() wants a number, got a nil"},
        {R"(str(rand(real("nan"), 1)))", R"("nan")"},
    };
    expect_cases(s, cases);
    // One int bound is exclusive, so rand(1) can only be 0, while two int bounds are both
    // inclusive and may be swapped. Real ranges are half-open: the start can occur, the end
    // cannot. For rand(-2.0) the start is 0, which is why the test allows 0 but not -2.0.
    auto r = s.run(R"(
        let ok = true
        for i in range(2000) {
            if rand(1) != 0 { ok = false }
            let d = rand(6, 1)
            if type(d) != "int" or d < 1 or d > 6 { ok = false }
            let x = rand(2.5)
            if type(x) != "real" or x < 0 or x >= 2.5 { ok = false }
            let y = rand(-2.0)
            if y > 0 or y <= -2.0 { ok = false }
            let w = random(-1.5, 3)
            if w < -1.5 or w >= 3 { ok = false }
            let u = rand()
            if u < 0 or u >= 1 { ok = false }
        }
        print(ok)
    )");
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.out(), "true\n");
    // Every face of a die turns up.
    r = s.run("let seen = {}\nfor i in range(600) { seen[str(rand(1, 6))] = true }\nprint(len(keys(seen)))");
    // A fair die misses some face in 600 rolls with a chance of about 6 * (5/6)^600, below 1e-46,
    // so this check does not fail by bad luck.
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.out(), "6\n");
}

namespace {

// Reference of the bounded draw: the high half of u * n, with the draws
// whose low half falls below 2^64 mod n thrown away.
uint64_t reference_below(std::mt19937_64& g, uint64_t n) {
    // Unsigned wraparound makes 0 - n equal 2^64 - n, which has the same remainder as 2^64 without
    // needing a 65-bit value. For n = 6 the threshold is 4. n must not be zero.
    const uint64_t reject_below = (0 - n) % n;
    for (;;) {
        // The 128-bit product keeps all bits, so its high half always lies in 0..n-1. Dropping the
        // low halves under the threshold leaves every result the same number of accepted draws.
        unsigned __int128 m = static_cast<unsigned __int128>(g()) * n;
        if (static_cast<uint64_t>(m) >= reject_below) return static_cast<uint64_t>(m >> 64);
    }
}

}  // namespace

// The builtins and the local generator are compared draw by draw, so both must consume the same
// number of raw values in the same order. One extra or missing draw shifts all later comparisons
// until the next seed.
TEST(MathBuiltins, SeedReproducesTheReferenceGenerator) {
    // 5489 is the default seed of std::mt19937_64, and the C++ standard fixes its 10000th output,
    // so this check does not depend on the library's own generator.
    process_rng_seed(5489);
    uint64_t u = 0;
    for (int i = 0; i < 10000; ++i) u = process_rng_draw();
    EXPECT_EQ(u, 9981545732273789042ULL);

    velth_test::ScriptVm s;
    std::string err;
    // The negative seed checks conversion modulo 2^64, and 2^40 would become 0 if the seed were
    // cut to 32 bits.
    for (int64_t seed_value : {int64_t{1}, int64_t{1337}, int64_t{-7}, int64_t{1} << 40}) {
        call(s, "seed", {make_int(seed_value)}, err);
        ASSERT_EQ(err, "");
        std::mt19937_64 g(static_cast<uint64_t>(seed_value));
        for (int i = 0; i < 50; ++i) {
            // The top 53 bits scaled by 2^-53 fit a double exactly and stay below 1, so exact
            // equality is a fair test.
            double want = static_cast<double>(g() >> 11) * 0x1.0p-53;
            EXPECT_EQ(call(s, "rand", {}, err).as_real(), want) << seed_value;
        }
        // Bounds where rejection is rare and where it is frequent.
        for (uint64_t n : {uint64_t{6}, uint64_t{1000003}, (uint64_t{1} << 62) + 1, uint64_t{9223372036854775807}}) {
            // For n = 2^62 + 1 the threshold is 2^62 - 3, so about a quarter of the draws are
            // rejected; for 2^63 - 1 it is just 2.
            for (int i = 0; i < 20; ++i) {
                uint64_t want = reference_below(g, n);
                EXPECT_EQ(static_cast<uint64_t>(call(s, "rand", {make_int(static_cast<int64_t>(n))}, err).as_int()),
                          want);
            }
        }
        // The full int range takes the raw draw.
        int64_t lo = INT64_MIN, hi = INT64_MAX;
        // The span here is 2^64 values, which wraps to 0 in 64 bits and cannot serve as n.
        uint64_t raw = g();
        // The unsigned sum wraps to cover the whole range: raw 0 gives INT64_MIN and raw 2^64 - 1
        // gives INT64_MAX. The bounds are passed high first to cover the swap as well.
        EXPECT_EQ(call(s, "rand", {make_int(hi), make_int(lo)}, err).as_int(),
                  static_cast<int64_t>(static_cast<uint64_t>(lo) + raw));
        // Two ints: lo plus a draw below span + 1.
        uint64_t step = reference_below(g, 11);
        // -5 to 5 holds 11 ints, so steps 0 and 10 reach the two ends.
        EXPECT_EQ(call(s, "rand", {make_int(5), make_int(-5)}, err).as_int(), -5 + static_cast<int64_t>(step));
    }
    // A real seed is truncated; a decimal goes through its int.
    call(s, "seed", {make_real(2.9)}, err);
    // Seeding restarts the sequence, so equal first draws show that 2.9 and 2 gave the same seed.
    double a = call(s, "rand", {}, err).as_real();
    call(s, "seed", {make_int(2)}, err);
    EXPECT_EQ(call(s, "rand", {}, err).as_real(), a);
    auto r = s.run(R"(seed(decimal("3.99"))
let x = rand()
seed(3)
print(x == rand()))");
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.out(), "true\n");
}

TEST(MathBuiltins, ConcurrentDrawsStepTheGeneratorOncePerDraw) {
    // Seeding happens before any thread starts, so all 40000 draws come from one known sequence.
    process_rng_seed(99);
    constexpr int kThreads = 8, kDraws = 5000;
    std::vector<std::vector<uint64_t>> got(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&got, t] {
            // Each thread appends to its own inner vector, and the outer one is never resized
            // while they run, so the generator is the only state they share. t is captured by
            // value because the loop goes on changing it.
            for (int i = 0; i < kDraws; ++i) got[t].push_back(process_rng_draw());
        });
    for (auto& th : threads) th.join();
    std::vector<uint64_t> all, want;
    for (auto& v : got) all.insert(all.end(), v.begin(), v.end());
    std::mt19937_64 g(99);
    for (int i = 0; i < kThreads * kDraws; ++i) want.push_back(g());
    // Which thread gets which draw depends on scheduling, so both lists are sorted and compared as
    // multisets. A draw handed out twice or a skipped step would still show up as a difference.
    std::sort(all.begin(), all.end());
    std::sort(want.begin(), want.end());
    EXPECT_EQ(all, want);
}
