// Reading and writing decimal text, and the conversions to real and int.
#include <gtest/gtest.h>

#include <cmath>

#include "decimal_support.h"

using namespace dectest;

namespace {

const std::string kOverflow = "decimal overflow (more than 38 digits)";
// 2^127 - 1, the largest coefficient. It is a std::string so that tests can put a sign before it
// or change its last digit.
const std::string kMax = "170141183460469231731687303715884105727";

TEST(DecimalParse, ReadsCoefficientAndPlaces) {
    // The exponent shifts the places: 1.5E-3 has 1 + 3 = 4, and 1.2345e2 has 4 - 2 = 2. When the
    // shift goes past the point, zeros join the coefficient, so 1e3 is 1000/0. Written zeros are
    // kept (0.000 has 3 places) and a zero has no sign. The text field is a std::string because
    // one row is built by cat, and a pointer into that temporary would dangle.
    struct Case { std::string text; const char* shape; } cases[] = {
        {"1.50", "150/2"},
        {" \t-3 \t", "-3/0"},
        {"5.", "5/0"},
        {".5", "5/1"},
        {"+0.10", "10/2"},
        {"1e3", "1000/0"},
        {"1.5E-3", "15/4"},
        {"-0", "0/0"},
        {"0.000", "0/3"},
        {"00012.3400", "123400/4"},
        {"1e+2", "100/0"},
        {"12.5e1", "125/0"},
        {"12.5e-1000", "0/30"},
        {"1.2345e2", "12345/2"},
        {kMax, "170141183460469231731687303715884105727/0"},
        {cat("-", kMax), "-170141183460469231731687303715884105727/0"},
        {"1e38", "100000000000000000000000000000000000000/0"},
        {"1e-40", "0/30"},
        // 31 fraction digits: the last place rounds half away from zero.
        {"0.0000000000000000000000000000001", "0/30"},
        {"0.0000000000000000000000000000005", "1/30"},
        {"-0.0000000000000000000000000000005", "-1/30"},
        // All dropped digits round once: ...149 at 32 places is 1 at 30, not 2.
        {"0.00000000000000000000000000000149", "1/30"},
        {"0.00000000000000000000000000000150", "2/30"},
        {"1e-9999", "0/30"},
        // Plain text of up to 38 digits is read 19 digits to a word: across
        // the word's edge, at 38 digits and at 30 places.
        {"12345678901234567890", "12345678901234567890/0"},
        {"-9999999999999999999.9999999999999999999", "-99999999999999999999999999999999999999/19"},
        {"12345678.901234567890123456789012345678", "12345678901234567890123456789012345678/30"},
        {"0.0000000000000000001", "1/19"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(shape(D(c.text)), c.shape) << c.text;
    }
}

// Two kinds of failure are kept apart: text that does not have the form of a number is quoted
// back, while well-formed text that is too large reports an overflow.
TEST(DecimalParse, Errors) {
    // The invalid-text message quotes the text exactly as it was passed in.
    const char* invalid[] = {"1e", "1e+", "1.2.3", "abc", "", " ", "1 2", "- 5", "+", "-.",
                             ".", "1e5.0", "1e2e3", "1x", "0x10", "1,5", "inf", "nan",
                             "++1", "1e100000", "\n1", "1_000", "٣"};
    for (const char* t : invalid) {
        // Starts as an int so that the tag check below can tell whether a failed parse wrote to
        // the output.
        Value v = make_int(7);
        std::string err;
        EXPECT_FALSE(parse_decimal(t, v, err)) << t;
        EXPECT_EQ(err, std::string("'") + t + "' is not a decimal number");
        EXPECT_EQ(v.tag, ValueTag::Int) << "output touched for " << t;
    }
    std::string big = kMax;
    big.back() = '8';  // 2^127
    // These are well formed but out of range. 0e39 fails although its value is zero, and the last
    // entry fails although it is far smaller than 10^-30, so neither the value alone nor its size
    // decides. The negative entry shows that -2^127 is refused too, even though a subtraction can
    // produce it.
    const std::string overflowing[] = {big, "1e39", cat("1", std::string(39, '0')), "0e39", "1.8e38",
                                       cat("-", big), cat(cat("9", std::string(38, '9')), ".5"),
                                       cat("0.0000000000000000000000000000000", std::string(39, '9'))};
    for (const auto& t : overflowing) {
        Value v;
        std::string err;
        EXPECT_FALSE(parse_decimal(t, v, err)) << t;
        EXPECT_EQ(err, kOverflow) << t;
    }
    // Exponents up to 1000 and down to -9999 are read; a longer one is not.
    Value v;
    std::string err;
    EXPECT_TRUE(parse_decimal("1e-1000", v, err));
    EXPECT_TRUE(parse_decimal("0.1e1", v, err));
    // Three exponent digits are accepted as form, so this fails for its size, whereas the longer
    // exponent below fails as text and is quoted.
    EXPECT_FALSE(parse_decimal("1e1000", v, err));
    EXPECT_EQ(err, kOverflow);
    EXPECT_FALSE(parse_decimal("1e-100000", v, err));
    EXPECT_EQ(err, "'1e-100000' is not a decimal number");
}

TEST(DecimalText, WritesItsOwnPlaces) {
    // The writer pads to the stored places and drops nothing, so 0 at 3 places is "0.000". A
    // fraction is rounded to its own places: 2/3 at 12 ends in 7, and 2/(3 * 10^12) is 0.67 of the
    // last place and becomes 1. In the kI128Min row the magnitude is 2^127, which an i128 cannot
    // hold as a positive number. Kinds other than int and decimal, reals included, give "?".
    struct Case { Value v; const char* text; } cases[] = {
        {make_decimal(150, 2), "1.50"},
        {make_decimal(-5, 3), "-0.005"},
        {make_decimal(0, 3), "0.000"},
        {make_decimal(0, 0), "0"},
        {make_decimal(123, 0), "123"},
        {make_decimal(kI128Min, 30), "-170141183.460469231731687303715884105728"},
        {make_decimal(kI128Max, 38), "1.70141183460469231731687303715884105727"},
        {make_int(42), "42"},
        {make_int(INT64_MIN), "-9223372036854775808"},
        {frac(1, 3, 12), "0.333333333333"},
        {frac(2, 3, 12), "0.666666666667"},
        {frac(-2, 3, 12), "-0.666666666667"},
        {frac(1, 3, 20), "0.33333333333333333333"},
        {frac(-1, 3 * P10(20), 12), "0.000000000000"},  // no sign on a zero
        {frac(2, 3 * P10(12), 12), "0.000000000001"},
        {frac(P10(37), 3, 12), "3333333333333333333333333333333333333.333333333333"},
        {make_string("1.5"), "?"},
        {make_real(1.5), "?"},
        {Value{}, "?"},
    };
    for (const auto& c : cases) EXPECT_EQ(decimal_to_text(c.v), c.text) << shape(c.v);
}

// A digit at a time, independent of the writer's blocks of digits.
std::string digits_one_by_one(i128 c) {
    std::string s;
    // The test comes after the body so that zero gives "0" and not an empty string. c must not be
    // negative, since c % 10 would then be negative and give characters below '0'.
    do {
        s.insert(s.begin(), static_cast<char>('0' + static_cast<int>(c % 10)));
        c /= 10;
    } while (c != 0);
    return s;
}

// Every coefficient size (below and above 64 bits) at every count of places
// the writer treats apart, against the digits with the point put in by hand.
// Zeros on either side of each eight-digit block catch a block written short
// or in the wrong place.
TEST(DecimalText, PlacesAtEveryCoefficientSize) {
    // Values lie on both sides of 10^8 and 10^16, where a new block of eight digits begins, and
    // around 10^19 and UINT64_MAX, where the coefficient outgrows 64 bits. 1020304050607080901 has
    // zeros spread through its blocks.
    const i128 coefficients[] = {0, 7, 99, 100, 1234567, P10(8) - 1, P10(8), P10(8) + 1, 123456789,
                                 P10(16) - 1, P10(16) + 1, 1020304050607080901LL, P10(18), P10(19) - 1,
                                 P10(19), P10(19) + 7, static_cast<i128>(UINT64_MAX),
                                 static_cast<i128>(UINT64_MAX) + 1, P10(20) + 5, P10(27) + P10(8),
                                 P10(37) * 3 + 41, kI128Max};
    for (i128 c : coefficients)
        for (int32_t places : {0, 1, 2, 7, 8, 9, 16, 17, 18, 19, 20, 30})
            for (int sign : {1, -1}) {
                // The digits are taken from c and not from v, so the expected text stays free of
                // the sign until the end.
                const i128 v = sign * c;
                std::string digits = digits_one_by_one(c);
                EXPECT_EQ(i128_to_string(v), (v < 0 ? "-" : "") + digits);
                if (places > 0) {
                    // Pads until one digit stands before the point. For 7 at 2 places, two zeros
                    // make "007", and the point then goes in at 3 - 2 = 1, giving "0.07".
                    if (digits.size() <= static_cast<size_t>(places))
                        digits.insert(0, static_cast<size_t>(places) + 1 - digits.size(), '0');
                    digits.insert(digits.size() - static_cast<size_t>(places), 1, '.');
                }
                // The sign goes in last, because an earlier minus would be counted as a digit by
                // the padding. Testing v and not sign leaves zero without a minus.
                if (v < 0) digits.insert(0, 1, '-');
                EXPECT_EQ(decimal_to_text(make_decimal(v, places)), digits) << places;
            }
}

TEST(DecimalText, RoundTripsWhatItReads) {
    // Only texts in the writer's own form can come back unchanged: no plus sign, no exponent, a
    // digit before the point. The last one uses the digits of the largest coefficient with 22
    // places.
    const char* texts[] = {"1.50", "-0.005", "0.000", "123456789012345678901234567890.12345678",
                           "0.000000000000000000000000000001", "-17014118346046923.1731687303715884105727"};
    for (const char* t : texts) {
        Value v = D(t);
        EXPECT_EQ(decimal_to_text(v), t);
        EXPECT_EQ(shape(D(decimal_to_text(v))), shape(v));
    }
}

// These comparisons are exact, so the conversion has to reach the very double that the compiler
// makes of the literal. The coefficient of 123456789.123456789123456789 has 27 digits, more than a
// double holds, so a result that is merely close would fail.
TEST(DecimalConvert, ToReal) {
    EXPECT_EQ(decimal_to_real(D("0.1")), 0.1);
    EXPECT_EQ(decimal_to_real(D("2.675")), 2.675);
    EXPECT_EQ(decimal_to_real(D("-1e-30")), -1e-30);
    EXPECT_EQ(decimal_to_real(D(kMax)), 1.7014118346046923e38);
    EXPECT_EQ(decimal_to_real(D("9007199254740993")), 9007199254740992.0);  // ties to even
    EXPECT_EQ(decimal_to_real(D("0.30000000000000004")), 0.1 + 0.2);
    EXPECT_EQ(decimal_to_real(D("123456789.123456789123456789")), 123456789.12345679);
    EXPECT_EQ(decimal_to_real(make_int(-7)), -7.0);
    // A value that is not a number converts to 0.0 without an error.
    EXPECT_EQ(decimal_to_real(make_string("1")), 0.0);
    EXPECT_EQ(decimal_to_real(frac(1, 3)), 1.0 / 3.0);
    EXPECT_EQ(decimal_to_real(frac(-2, 3)), -2.0 / 3.0);
    // A small fraction keeps all its digits (a 30-place detour would keep five).
    EXPECT_EQ(decimal_to_real(frac(1, 3 * P10(25))), 1.0 / 3e25);
    EXPECT_EQ(decimal_to_real(frac(P10(36) + 1, 3)), 3.333333333333333e35);
}

TEST(DecimalConvert, ToInt) {
    // The fraction part is cut toward zero before the range is checked, so 9223372036854775807.9
    // still fits while 9223372036854775808 does not. Out of range, the unchecked call stops at the
    // nearer end of int64 and the checked call returns false.
    struct Case { Value v; int64_t saturated; bool fits; } cases[] = {
        {D("1.99"), 1, true},
        {D("-1.99"), -1, true},
        {D("-2.5"), -2, true},
        {D("1e30"), INT64_MAX, false},
        {D("-1e30"), INT64_MIN, false},
        {D("9223372036854775807.9"), INT64_MAX, true},
        {D("-9223372036854775808.9"), INT64_MIN, true},
        {D("9223372036854775808"), INT64_MAX, false},
        {frac(-7, 3), -2, true},
        {frac(P10(36) + 1, 3), INT64_MAX, false},
        {make_int(-5), -5, true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(decimal_to_int(c.v), c.saturated) << shape(c.v);
        int64_t out = 99;
        EXPECT_EQ(decimal_to_int_checked(c.v, out), c.fits) << shape(c.v);
        // The output is checked only when the value fits; nothing is asked of it after a failure.
        if (c.fits) {
            EXPECT_EQ(out, c.saturated);
        }
    }
    int64_t out = 0;
    // Reals are not converted here: the unchecked call gives 0, not 3, and the checked one
    // refuses.
    EXPECT_EQ(decimal_to_int(make_real(3.9)), 0);
    EXPECT_FALSE(decimal_to_int_checked(make_real(3.9), out));
    EXPECT_FALSE(decimal_to_int_checked(make_string("3"), out));
}

TEST(DecimalConvert, Parts) {
    i128 c = 5;
    int32_t p = 5;
    // A fraction is accepted too, but as its value rounded to 30 places, so the parts of 1/3 are
    // thirty threes.
    EXPECT_TRUE(exact_parts(frac(1, 3), c, p));
    EXPECT_EQ(i128_to_string(c), "333333333333333333333333333333");
    EXPECT_EQ(p, 30);
    EXPECT_TRUE(exact_parts(make_int(-4), c, p));
    EXPECT_EQ(c, -4);
    EXPECT_EQ(p, 0);
    // Set again because the calls above changed it; the check after the failed call can then show
    // that c was left alone.
    c = 5;
    EXPECT_FALSE(exact_parts(make_real(1.0), c, p));
    EXPECT_EQ(c, 5);

    i128 n, d;
    // The pair is not reduced: 1.25 gives 125 over 100, not 5 over 4.
    EXPECT_TRUE(fraction_parts(D("1.25"), n, d));
    EXPECT_EQ(n, 125);
    EXPECT_EQ(d, 100);
    EXPECT_TRUE(fraction_parts(make_int(3), n, d));
    EXPECT_EQ(d, 1);

    std::string err;
    EXPECT_FALSE(number_parts(make_string("x"), c, p, err));
    EXPECT_EQ(err, "wants a number, got a string");
    // Unlike exact_parts, number_parts takes reals. -1.5e-7 is -15 at 1 + 7 = 8 places.
    EXPECT_TRUE(number_parts(make_real(-1.5e-7), c, p, err));
    EXPECT_EQ(c, -15);
    EXPECT_EQ(p, 8);
}

TEST(DecimalConvert, RealToParts) {
    // The limit of 30 places does not apply at this step, so 5e-324 comes back with 324 places.
    // Places do not go below zero either: 100.0 is 100 at 0, not 1 at -2. Both zeros give a plain
    // 0.
    struct Case { double x; const char* coefficient; int places; } cases[] = {
        {0.1, "1", 1},
        {100.0, "100", 0},
        {1.5e-7, "15", 8},
        {0.3, "3", 1},
        {0.1 + 0.2, "30000000000000004", 17},
        {1e38, "100000000000000000000000000000000000000", 0},
        {0.0, "0", 0},
        {-0.0, "0", 0},
        {-2.5, "-25", 1},
        {5e-324, "5", 324},
    };
    for (const auto& c : cases) {
        i128 coef;
        int32_t places;
        std::string err;
        ASSERT_TRUE(real_to_parts(c.x, coef, places, err)) << c.x;
        EXPECT_EQ(i128_to_string(coef), c.coefficient) << c.x;
        EXPECT_EQ(places, c.places) << c.x;
    }
    i128 coef;
    int32_t places;
    std::string err;
    EXPECT_FALSE(real_to_parts(NAN, coef, places, err));
    EXPECT_EQ(err, "a real that is not a finite number");
    EXPECT_FALSE(real_to_parts(-INFINITY, coef, places, err));
    EXPECT_EQ(err, "a real that is not a finite number");
    // The limit is the largest coefficient and not the count of digits: 1e38 passes above and 2e38
    // does not.
    EXPECT_FALSE(real_to_parts(2e38, coef, places, err));
    EXPECT_EQ(err, "too large for a decimal (38 digits)");
    EXPECT_FALSE(real_to_parts(1e300, coef, places, err));
    EXPECT_EQ(err, "too large for a decimal (38 digits)");
}

TEST(DecimalConvert, FractionToFixed) {
    EXPECT_EQ(shape(fraction_to_fixed(1, 3)), "333333333333333333333333333333/30");
    EXPECT_EQ(shape(fraction_to_fixed(1, 2)), "5/1");
    EXPECT_EQ(shape(fraction_to_fixed(-2, -4)), "5/1");
    // The sign may stand on either part. Rounding is by magnitude, so the last digit of -2/3
    // becomes 7.
    EXPECT_EQ(shape(fraction_to_fixed(2, -3)), "-666666666666666666666666666667/30");
    EXPECT_EQ(shape(fraction_to_fixed(6, 3)), "2/0");
    // A denominator above 10^37 is cut by tens first.
    EXPECT_EQ(shape(fraction_to_fixed(P10(38), 3 * P10(37) + 7)), "3333333333333333333333333333333/30");
    // A quotient too large for 30 places keeps the places that fit.
    EXPECT_EQ(shape(fraction_to_fixed(P10(37), 3)),
              "33333333333333333333333333333333333333/1");
}

}  // namespace
