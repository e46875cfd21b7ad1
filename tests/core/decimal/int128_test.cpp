// The 128-bit kernel: overflow tests at the range edges, rounded division in
// every mode, division to places and gcd.
#include <gtest/gtest.h>

#include "decimal_support.h"

using namespace dectest;

namespace {

const i128 kOne = 1;

TEST(Int128, OverflowTestsAtTheRangeEdges) {
    i128 out;
    EXPECT_FALSE(add_overflows_i128(kI128Max - 1, 1, out));
    EXPECT_EQ(out, kI128Max);
    EXPECT_TRUE(add_overflows_i128(kI128Max, 1, out));
    EXPECT_EQ(out, kI128Min);  // wrapped
    EXPECT_TRUE(add_overflows_i128(kI128Min, -1, out));
    EXPECT_FALSE(mul_overflows_i128(kOne << 63, kOne << 63, out));
    EXPECT_EQ(out, kOne << 126);
    EXPECT_TRUE(mul_overflows_i128(kOne << 64, kOne << 63, out));
    // -2^127 is exactly representable, +2^127 is not.
    EXPECT_FALSE(mul_overflows_i128(-(kOne << 64), kOne << 63, out));
    EXPECT_EQ(out, kI128Min);
    EXPECT_TRUE(mul_overflows_i128(P10(38), 2, out));
    EXPECT_FALSE(mul_overflows_i128(P10(19), P10(19), out));
    EXPECT_EQ(out, P10(38));
    EXPECT_EQ(i128_to_string(kI128Max), "170141183460469231731687303715884105727");
    EXPECT_EQ(i128_to_string(kI128Min), "-170141183460469231731687303715884105728");
    EXPECT_EQ(i128_to_string(P10(38)), cat("1", std::string(38, '0')));
}

TEST(Int128, DigitCounts) {
    struct Case { i128 v; int digits; } cases[] = {
        {0, 1}, {9, 1}, {10, 2}, {-10, 2}, {P10(19) - 1, 19}, {P10(19), 20},
        {static_cast<i128>(UINT64_MAX), 20}, {P10(38) - 1, 38}, {P10(38), 39},
        {kI128Max, 39}, {kI128Min, 39},
    };
    for (const auto& c : cases) EXPECT_EQ(digit_count_i128(c.v), c.digits) << i128_to_string(c.v);
}

TEST(Int128, DivRoundInEveryMode) {
    // a, b, then the result for half_up, half_even, half_down, up, down, floor, ceil.
    struct Case { i128 a, b; i128 r[7]; } cases[] = {
        {25, 10, {3, 2, 2, 3, 2, 2, 3}},
        {-25, 10, {-3, -2, -2, -3, -2, -3, -2}},
        {25, -10, {-3, -2, -2, -3, -2, -3, -2}},
        {-25, -10, {3, 2, 2, 3, 2, 2, 3}},
        {35, 10, {4, 4, 3, 4, 3, 3, 4}},
        {26, 10, {3, 3, 3, 3, 2, 2, 3}},
        {24, 10, {2, 2, 2, 3, 2, 2, 3}},
        {-26, 10, {-3, -3, -3, -3, -2, -3, -2}},
        {20, 10, {2, 2, 2, 2, 2, 2, 2}},
        {0, 7, {0, 0, 0, 0, 0, 0, 0}},
        {1, 3, {0, 0, 0, 1, 0, 0, 1}},
        {-2, 3, {-1, -1, -1, -1, 0, -1, 0}},
    };
    for (const auto& c : cases) {
        for (int mode = 0; mode < 7; ++mode) {
            EXPECT_EQ(i128_to_string(div_round(c.a, c.b, mode)), i128_to_string(c.r[mode]))
                << i128_to_string(c.a) << "/" << i128_to_string(c.b) << " mode " << mode;
        }
    }
    // The smallest value divides without trapping.
    EXPECT_EQ(i128_to_string(div_round_half_away(kI128Min, 10)),
              "-17014118346046923173168730371588410573");
    // Any other mode number truncates.
    EXPECT_EQ(div_round(29, 10, 9), 2);
    EXPECT_EQ(div_round(-29, 10, -1), -2);
}

TEST(Int128, DivRoundWithKnownZeroQuotient) {
    // The dropped part counts as below half but not zero.
    struct Case { i128 a; int mode; i128 r; } cases[] = {
        {7, ROUND_HALF_UP, 0}, {7, ROUND_UP, 1},     {-7, ROUND_UP, -1},
        {7, ROUND_CEIL, 1},    {-7, ROUND_CEIL, 0},  {-7, ROUND_FLOOR, -1},
        {7, ROUND_FLOOR, 0},   {0, ROUND_UP, 0},     {kI128Max, ROUND_HALF_EVEN, 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(div_round(c.a, 1, c.mode, true), c.r) << i128_to_string(c.a) << " " << c.mode;
}

TEST(Int128, DivToPlaces) {
    struct Case { i128 num, den; int p, mode; bool ok; const char* out; } cases[] = {
        {1, 3, 30, ROUND_HALF_UP, true, "333333333333333333333333333333"},
        {2, 3, 12, ROUND_HALF_UP, true, "666666666667"},
        {2, 3, 12, ROUND_DOWN, true, "666666666666"},
        {-2, 3, 12, ROUND_HALF_UP, true, "-666666666667"},
        {1, 8, 2, ROUND_HALF_UP, true, "13"},
        {1, 8, 2, ROUND_HALF_EVEN, true, "12"},
        {3, 8, 2, ROUND_HALF_EVEN, true, "38"},
        {1, 8, 2, ROUND_HALF_DOWN, true, "12"},
        {-1, 8, 2, ROUND_FLOOR, true, "-13"},
        {-1, 8, 2, ROUND_CEIL, true, "-12"},
        {-1, 1000, 2, ROUND_CEIL, true, "0"},
        {1, 1000, 2, ROUND_UP, true, "1"},
        {7, 1, 0, ROUND_HALF_UP, true, "7"},
        {kI128Max, 1, 0, ROUND_UP, true, "170141183460469231731687303715884105727"},
        {kI128Max, 1, 1, ROUND_HALF_UP, false, ""},
        {P10(37), 3, 12, ROUND_HALF_UP, false, ""},
        {kI128Max, 20, 1, ROUND_HALF_UP, true, "85070591730234615865843651857942052864"},
        {kI128Max, 2, 1, ROUND_HALF_UP, false, ""},
        // Denominators too large for 10 * remainder to fit in 128 bits.
        {kI128Max - 1, kI128Max, 30, ROUND_HALF_UP, true, "1000000000000000000000000000000"},
        {kI128Max - 1, kI128Max, 30, ROUND_DOWN, true, "999999999999999999999999999999"},
        {kI128Max / 2, kI128Max, 2, ROUND_HALF_UP, true, "50"},
        {kI128Max / 2, kI128Max, 30, ROUND_DOWN, true, "499999999999999999999999999999"},
        {kI128Min, kI128Max, 3, ROUND_HALF_UP, true, "-1000"},
    };
    for (const auto& c : cases) {
        i128 out = 12345;
        bool ok = div_to_places(c.num, c.den, c.p, c.mode, out);
        EXPECT_EQ(ok, c.ok) << i128_to_string(c.num) << "/" << i128_to_string(c.den) << " p=" << c.p;
        if (ok && c.ok) {
            EXPECT_EQ(i128_to_string(out), c.out) << i128_to_string(c.num) << "/" << i128_to_string(c.den);
        }
    }
}

TEST(Int128, Gcd) {
    EXPECT_EQ(gcd_i128(12, 18), 6);
    EXPECT_EQ(gcd_i128(0, 5), 5);
    EXPECT_EQ(gcd_i128(-4, 6), 2);
    EXPECT_EQ(gcd_i128(0, 0), 0);
    EXPECT_EQ(gcd_i128((kOne << 100) * 3, (kOne << 90) * 9), (kOne << 90) * 3);
    EXPECT_EQ(gcd_i128(kI128Max, P10(38)), 1);
}

}  // namespace

// The digit writer's 19-digit chunks keep their inner zeros, and pairs of
// digits come out in order at every length.
TEST(Int128, DigitsAtChunkEdges) {
    EXPECT_EQ(i128_to_string(pow10_i128(19)), "10000000000000000000");
    EXPECT_EQ(i128_to_string(pow10_i128(19) + 7), "10000000000000000007");
    EXPECT_EQ(i128_to_string(-pow10_i128(38)), "-100000000000000000000000000000000000000");
    EXPECT_EQ(i128_to_string(kI128Max), "170141183460469231731687303715884105727");
    EXPECT_EQ(i128_to_string(kI128Min), "-170141183460469231731687303715884105728");
    std::string nines, power = "1";
    for (int n = 1; n <= 38; ++n) {
        nines.push_back('9');
        power.push_back('0');
        EXPECT_EQ(i128_to_string(pow10_i128(n) - 1), nines);
        EXPECT_EQ(i128_to_string(pow10_i128(n)), power);
    }
    EXPECT_EQ(i128_to_string(0), "0");
    EXPECT_EQ(i128_to_string(1234567), "1234567");
}
