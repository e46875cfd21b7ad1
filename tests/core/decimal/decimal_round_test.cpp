// round_decimal on ints, reals, decimals and fractions, and the mode names.
#include <gtest/gtest.h>

#include "decimal_support.h"

using namespace dectest;

namespace {

// Gives the text and then the stored places. Both are needed because rounding left of the point
// gives places 0, not a negative count: 1234.5 at -2 is "1200/0". Reading the places relies on a
// successful result being a decimal, also for int and real input.
std::string rd(const Value& v, int32_t places, int mode = ROUND_HALF_UP) {
    Value out;
    std::string err;
    if (!round_decimal(v, places, mode, out, err)) return "err:" + err;
    return decimal_to_text(out) + "/" + std::to_string(decimal_obj(out)->places);
}

TEST(RoundDecimal, Examples) {
    // Ties tell the half modes apart: 1250 at -2 lies between 12 and 13 hundreds, so half_up gives
    // 1300, half_even 1200 and half_down 1200. On negative values half_up moves away from zero,
    // while floor and ceil follow the number line. The double 2.675 lies slightly below its
    // decimal text, yet gives 2.68 because its decimal digits are rounded. 5e-324 shows that "up"
    // still notices a tiny nonzero rest.
    struct Case { Value v; int32_t places; int mode; const char* result; } cases[] = {
        {make_real(2.675), 2, ROUND_HALF_UP, "2.68/2"},
        {make_real(0.1 + 0.2), 2, ROUND_HALF_UP, "0.30/2"},
        {D("1.5"), 3, ROUND_HALF_UP, "1.500/3"},
        {D("1234.5"), -2, ROUND_HALF_UP, "1200/0"},
        {make_int(1250), -2, ROUND_HALF_UP, "1300/0"},
        {make_int(1250), -2, ROUND_HALF_EVEN, "1200/0"},
        {make_int(1350), -2, ROUND_HALF_EVEN, "1400/0"},
        {make_int(1250), -2, ROUND_HALF_DOWN, "1200/0"},
        {D("-2.5"), 0, ROUND_HALF_UP, "-3/0"},
        {D("-2.5"), 0, ROUND_HALF_EVEN, "-2/0"},
        {D("-2.5"), 0, ROUND_FLOOR, "-3/0"},
        {D("-2.5"), 0, ROUND_CEIL, "-2/0"},
        {D("-2.5"), 0, ROUND_DOWN, "-2/0"},
        {D("-2.5"), 0, ROUND_UP, "-3/0"},
        {D("0.001"), 2, ROUND_UP, "0.01/2"},
        {D("0.001"), 2, ROUND_CEIL, "0.01/2"},
        {D("0.001"), 2, ROUND_FLOOR, "0.00/2"},
        {D("-0.001"), 2, ROUND_FLOOR, "-0.01/2"},
        {frac(1, 3), 2, ROUND_HALF_UP, "0.33/2"},
        {frac(2, 3), 2, ROUND_HALF_UP, "0.67/2"},
        {frac(2, 3), 2, ROUND_DOWN, "0.66/2"},
        {frac(-2, 3), 2, ROUND_CEIL, "-0.66/2"},
        {make_int(7), -38, ROUND_HALF_UP, "0/0"},
        {make_int(7), -38, ROUND_UP, "100000000000000000000000000000000000000/0"},
        {D("2e37"), 1, ROUND_HALF_UP, "err:decimal overflow (more than 38 digits)"},
        {D("1.25"), 1, ROUND_HALF_UP, "1.3/1"},
        {D("-1.25"), 1, ROUND_HALF_UP, "-1.3/1"},
        {D("0.5"), 30, ROUND_HALF_UP, "0.500000000000000000000000000000/30"},
        {make_real(5e-324), 2, ROUND_HALF_UP, "0.00/2"},
        {make_real(5e-324), 2, ROUND_UP, "0.01/2"},
        {make_real(-5e-324), 2, ROUND_FLOOR, "-0.01/2"},
        {make_real(1e300), 2, ROUND_HALF_UP, "err:too large for a decimal (38 digits)"},
        {make_string("1"), 2, ROUND_HALF_UP, "err:wants a number, got a string"},
        // A mode number outside 0..6 truncates.
        {D("2.99"), 0, 17, "2/0"},
        {D("-2.99"), 0, -1, "-2/0"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(rd(c.v, c.places, c.mode), c.result) << shape(c.v) << " " << c.places << " mode " << c.mode;
}

// Both limits are tested on each side: 30 and -38 work, 31 and -39 are errors. 10^38 is the
// largest power of ten that fits an i128.
TEST(RoundDecimal, PlacesBounds) {
    EXPECT_EQ(rd(D("1"), 31), "err:rounds to at most 30 places");
    EXPECT_EQ(rd(D("1"), -39), "err:rounds to at most 38 places left of the point");
    EXPECT_EQ(rd(frac(1, 3), 31), "err:rounds to at most 30 places");
    EXPECT_EQ(rd(D("1"), 30), "1.000000000000000000000000000000/30");
    EXPECT_EQ(rd(D("1"), -38), "0/0");
}

TEST(RoundDecimal, RealsAreCutToFifteenDigitsFirst) {
    // 1.0000000000000002 has 17 digits; at 15 it is 1, so "up" keeps 1.
    EXPECT_EQ(rd(make_real(1.0000000000000002), 3, ROUND_UP), "1.000/3");
    // The decimal of the same digits is not cut.
    EXPECT_EQ(rd(D("1.0000000000000002"), 3, ROUND_UP), "1.001/3");
    // 0.125 as a real is exact (3 digits) and rounds as a tie.
    EXPECT_EQ(rd(make_real(0.125), 2, ROUND_HALF_EVEN), "0.12/2");
    // 123456789012345678 has 18 digits and is cut to 15 then padded back.
    EXPECT_EQ(rd(make_real(123456789012345678.0), 0), "123456789012346000/0");
    // At 15 digits the nines carry over to 1e23, which is ten steps of 10^22, so nothing is left
    // to round.
    EXPECT_EQ(rd(make_real(9.99999999999999999e22), -22), "100000000000000000000000/0");
}

TEST(RoundDecimal, FractionsLeftOfThePoint) {
    // Results are multiples of 10^c rounded by the mode, whatever the size
    // of den * 10^c.
    Value big = frac(P10(37), 3);  // 3333...3.33 (37 digits before the point)
    // The value is 3.33... steps of 10^36, hence 3 steps by half_up and 4 by up.
    EXPECT_EQ(rd(big, -36), "3000000000000000000000000000000000000/0");
    EXPECT_EQ(rd(big, -36, ROUND_UP), "4000000000000000000000000000000000000/0");
    // The fraction is about 166666.67. In steps of 10^4 that is 16.67, which gives 17; the next
    // two lines use steps of 10^5, where -1.67 gives -2, or -1 when truncated.
    EXPECT_EQ(rd(frac(5 * P10(35), 3 * P10(30) + 1), -4, ROUND_HALF_UP), "170000/0");
    EXPECT_EQ(rd(frac(-5 * P10(35), 3 * P10(30) + 1), -5, ROUND_HALF_UP), "-200000/0");
    EXPECT_EQ(rd(frac(-5 * P10(35), 3 * P10(30) + 1), -5, ROUND_DOWN), "-100000/0");
    EXPECT_EQ(rd(frac(5, 3), -1, ROUND_UP), "10/0");
    EXPECT_EQ(rd(frac(5, 3), -1, ROUND_HALF_UP), "0/0");
    // Here den * 10^c would be 3 * 10^38, more than an i128 holds, and ceil must still see that
    // 1/3 is above zero.
    EXPECT_EQ(rd(frac(1, 3), -38, ROUND_CEIL), "100000000000000000000000000000000000000/0");
    // A remainder of exactly half the scale, with more behind it, is above half.
    EXPECT_EQ(rd(frac(151, 3), -2, ROUND_HALF_DOWN), "100/0");  // 50.33 -> 100
    EXPECT_EQ(rd(frac(149, 3), -2, ROUND_HALF_UP), "0/0");      // 49.67 -> 0
}

TEST(RoundingMode, Names) {
    const char* names[] = {"half_up", "half_even", "half_down", "up", "down", "floor", "ceil"};
    // The order of names is the numbering of the modes, 0 to 6, so moving an entry breaks the
    // test. mode starts at -1 each time so that a value left unset cannot pass.
    for (int i = 0; i < 7; ++i) {
        int mode = -1;
        EXPECT_TRUE(parse_rounding_mode(names[i], mode));
        EXPECT_EQ(mode, i);
    }
    int mode = 42;
    // Matching is exact: other case, a trailing space, a longer word or a mere prefix such as "u"
    // are all refused.
    for (const char* bad : {"HALF_UP", "half_up ", "halfup", "", "ceiling", "u"}) {
        EXPECT_FALSE(parse_rounding_mode(bad, mode)) << bad;
    }
    // Still the starting value after all the failed calls, so a refused name leaves the output
    // alone.
    EXPECT_EQ(mode, 42);
}

}  // namespace
