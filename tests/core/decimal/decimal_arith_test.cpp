// Decimal arithmetic, fractions, comparison, negation, number arithmetic,
// powers and the conversion of reals.
#include <gtest/gtest.h>

#include <cmath>

#include "core/decimal/decimal_kernel.h"
#include "decimal_support.h"

using namespace dectest;

namespace {

// Full text of the overflow error. The negation and power tests build their expectations from it,
// while the tables spell it out because their result field is a const char*.
const std::string kOverflow = "decimal overflow (more than 38 digits)";

// "ok:<shape>" or "err:<message>".
std::string binop(char op, const Value& a, const Value& b) {
    Value out;
    std::string err;
    // Success and failure come back as one string, so a table row can expect either a value or a
    // message. On failure only err is read and out is ignored.
    if (!decimal_binop(op, a, b, out, err)) return "err:" + err;
    return "ok:" + shape(out);
}

// Same contract as binop, but through number_binop, which also takes pairs of ints and pairs of
// reals. The shape prefix matters here: "ok:int:5" and "ok:5/0" are the same number in different
// kinds, and a test that mixed them up would fail.
std::string numop(char op, const Value& a, const Value& b) {
    Value out;
    std::string err;
    if (!number_binop(op, a, b, out, err)) return "err:" + err;
    return "ok:" + shape(out);
}

TEST(DecimalArith, FixedPoint) {
    // Results pin the places as well as the value. A sum takes the larger count (1.10 + 2.205 is
    // 1100 + 2205 = 3305 at 3 places), a product adds the counts (2.50 * 2 is 500 at 2), and a
    // quotient drops trailing zeros (1.00 / 4 is 25 at 2). A remainder takes the sign of the left
    // operand. In the rounding rows, 149 at 18 places times 1 at 14 places is 149 at 32; dropping
    // both digits at once gives 1, whereas one digit at a time would go 149, 15, 2.
    struct Case { const char* a; char op; const char* b; const char* result; } cases[] = {
        {"1.5", '+', "2.25", "ok:375/2"},
        {"0.1", '+', "0.2", "ok:3/1"},
        {"1.10", '+', "2.205", "ok:3305/3"},
        {"1.50", '-', "0.5", "ok:100/2"},
        {"1.5", '*', "1.5", "ok:225/2"},
        {"2.50", '*', "2", "ok:500/2"},
        {"7", '/', "2", "ok:35/1"},
        {"1.00", '/', "4", "ok:25/2"},
        {"6", '/', "3", "ok:2/0"},
        {"1", '/', "3", "ok:1/3@12"},
        {"1.5", '/', "0.5", "ok:30/1"},
        {"7.5", '%', "2", "ok:15/1"},
        {"-7.5", '%', "2", "ok:-15/1"},
        {"-7", '%', "3", "ok:-1/0"},
        {"7", '%', "-3", "ok:1/0"},
        {"5", '%', "-1", "ok:0/0"},
        {"-9223372036854775808", '%', "-1", "ok:0/0"},
        {"-0.000000000009223372036854775808", '/', "-1", "ok:9223372036854775808/30"},
        {"-9223372036854775808", '/', "-1", "ok:9223372036854775808/0"},
        {"1", '/', "0.00", "err:division by zero"},
        {"1", '%', "0", "err:modulo by zero"},
        {"1", '^', "2", "err:unknown decimal operator"},
        // Carries across the 64-bit and 128-bit boundaries.
        {"18446744073709551615", '+', "1", "ok:18446744073709551616/0"},
        {"170141183460469231731687303715884105726", '+', "1",
         "ok:170141183460469231731687303715884105727/0"},
        {"170141183460469231731687303715884105727", '+', "1", "err:decimal overflow (more than 38 digits)"},
        {"-170141183460469231731687303715884105727", '-', "1",
         "ok:-170141183460469231731687303715884105728/0"},
        {"-170141183460469231731687303715884105727", '-', "2", "err:decimal overflow (more than 38 digits)"},
        {"13043817825332782212", '*', "13043817825332782212",
         "ok:170141183460469231722567801800623612944/0"},
        {"13043817825332782213", '*', "13043817825332782213", "err:decimal overflow (more than 38 digits)"},
        // Scaling an operand to the common places overflows.
        {"1e37", '+', "0.1", "ok:100000000000000000000000000000000000001/1"},
        {"1e38", '+', "0.1", "err:decimal overflow (more than 38 digits)"},
        // More than 30 places: one rounding of all dropped places.
        {"0.000000000000000149", '*', "0.00000000000001", "ok:1/30"},
        {"0.000000000000000150", '*', "0.00000000000001", "ok:2/30"},
        {"-0.000000000000000149", '*', "0.00000000000001", "ok:-1/30"},
        {"0.000000000000000001", '*', "0.000000000000000001", "ok:0/30"},
        {"0.000000000000000005", '*', "0.0000000000001", "ok:1/30"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(binop(c.op, D(c.a), D(c.b)), c.result) << c.a << " " << c.op << " " << c.b;
}

// One real operand is enough to turn the whole operation into double arithmetic, on whichever side
// it stands.
TEST(DecimalArith, RealOperandsGiveReals) {
    EXPECT_EQ(binop('+', D("0.1"), make_real(0.2)), "ok:" + shape(make_real(0.1 + 0.2)));
    Value out;
    std::string err;
    // Compares the payload itself, because shape prints a real through std::to_string with six
    // decimals and would hide a difference in the last bits.
    ASSERT_TRUE(decimal_binop('+', make_real(0.2), D("0.1"), out, err));
    EXPECT_EQ(out.payload.r, 0.2 + 0.1);
    ASSERT_TRUE(decimal_binop('%', D("-7.5"), make_real(2.0), out, err));
    EXPECT_EQ(out.payload.r, -1.5);
    EXPECT_EQ(binop('/', D("1"), make_real(0.0)), "err:division by zero");
    // Negative zero compares equal to zero, so it is refused as a divisor too instead of giving an
    // infinity.
    EXPECT_EQ(binop('/', D("1"), make_real(-0.0)), "err:division by zero");
    EXPECT_EQ(binop('%', make_real(1.0), D("0.0")), "err:modulo by zero");
    ASSERT_TRUE(decimal_binop('/', D("1"), make_real(NAN), out, err));  // NaN is not zero
    EXPECT_TRUE(std::isnan(out.payload.r));
    // In exact arithmetic 1/3 * 3 would be the decimal 1/0. The tag check shows that the real
    // operand wins over the fraction, and the double product of 1.0/3.0 and 3.0 rounds to exactly
    // 1.0.
    ASSERT_TRUE(decimal_binop('*', frac(1, 3), make_real(3.0), out, err));
    EXPECT_EQ(out.tag, ValueTag::Real);
    EXPECT_EQ(out.payload.r, 1.0);
}

// The message names the operand that is not a decimal, whichever side it is on.
TEST(DecimalArith, MixingWithNonNumbers) {
    EXPECT_EQ(binop('+', D("1"), make_string("x")),
              "err:cannot mix a decimal with a string (use decimal(x) to make it exact)");
    EXPECT_EQ(binop('-', make_list({}), D("1")),
              "err:cannot mix a decimal with a list (use decimal(x) to make it exact)");
    // An operator unknown to reals gets the mixing message as well. Two decimals with the same
    // operator get "unknown decimal operator" instead, as the FixedPoint table shows.
    EXPECT_EQ(binop('^', D("1"), make_real(1.0)),
              "err:cannot mix a decimal with a real (use decimal(x) to make it exact)");
    // A fraction counts as a decimal here, and nil has a shorter message with no kind and no hint.
    EXPECT_EQ(binop('+', frac(1, 3), make_nil()), "err:cannot mix a decimal with that");
}

TEST(DecimalArith, Fractions) {
    // binop returns only text, so the fraction is rebuilt with frac once the division has shown
    // the expected shape. If it has not, third stays a default Value and the rows that use it fail
    // as well.
    Value third = binop('/', D("1"), D("3")) == "ok:1/3@12" ? frac(1, 3, 12) : Value{};
    // A result whose decimal expansion ends returns to fixed point: 1/3 + 1/6 is 1/2, written 5/1.
    // Otherwise it stays a reduced fraction and keeps the larger count of places, so 2/3@20 + 0.5
    // is 7/6@20. In the second fallback row the common denominator would be near 2.1 * 10^61, so
    // both operands are first rounded to 30 places: 3333333333 + 14285714286 = 17619047619.
    struct Case { Value a; char op; Value b; const char* result; } cases[] = {
        {third, '*', D("3"), "ok:1/0"},
        {third, '+', frac(1, 6), "ok:5/1"},
        {third, '-', third, "ok:0/0"},
        {third, '+', third, "ok:2/3@12"},
        {third, '/', frac(2, 3), "ok:5/1"},
        {frac(2, 3, 20), '+', D("0.5"), "ok:7/6@20"},
        {D("1.000"), '/', D("7"), "ok:1/7@12"},
        {third, '%', D("0.25"), "ok:1/12@12"},
        {frac(-7, 3), '%', D("2"), "ok:-1/3@12"},
        {third, '/', D("0"), "err:division by zero"},
        {third, '%', D("0.0"), "err:modulo by zero"},
        {third, '&', third, "err:unknown decimal operator"},
        // Exact fraction arithmetic beyond 128 bits falls back to 30 places.
        {frac(1, 3 * P10(30) + 1), '+', frac(1, 7 * P10(30) + 3), "ok:0/0"},
        {frac(P10(10), 3 * P10(30) + 1), '+', frac(P10(11), 7 * P10(30) + 3), "ok:17619047619/30"},
        {frac(P10(35), 3), '*', frac(P10(35), 7), "err:decimal overflow (more than 38 digits)"},
        {frac(2 * P10(20), 3), '/', frac(7, 11 * P10(20)), "err:decimal overflow (more than 38 digits)"},
        {frac(1, 3), '/', frac(7, 11 * P10(30)), "ok:11000000000000000000000000000000/21@12"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(binop(c.op, c.a, c.b), c.result) << shape(c.a) << " " << c.op << " " << shape(c.b);
}

TEST(DecimalArith, MakeFraction) {
    // Reduction comes first and the sign moves to the numerator, so 2/6 becomes 1/3 and -1/-3 is
    // positive. A denominator with only the factors 2 and 5 then gives fixed point, as 3/4 gives
    // 75/2; any other keeps the fraction, with 12 places when fewer are asked for. 1/2^40 would
    // need 40 places and is therefore rounded.
    struct Case { i128 num, den; int32_t places; const char* shape; } cases[] = {
        {1, 2, 0, "5/1"},      {3, 4, 0, "75/2"},    {2, 6, 0, "1/3@12"},   {10, 5, 0, "2/0"},
        {1, 3, 20, "1/3@20"},  {-1, -3, 0, "1/3@12"}, {1, -3, 0, "-1/3@12"}, {0, 7, 0, "0/0"},
        {1, 1024, 0, "9765625/10"},
        // Terminating, but with more than 30 places: rounded to 30.
        {1, static_cast<i128>(1) << 40, 0, "909494701772928238/30"},
        // A denominator above 10^36 gives fixed point.
        {1, P10(36) * 3, 0, "0/0"},
        {P10(20), P10(36) * 3 + 1, 0, "33333333333333/30"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(shape(make_fraction(c.num, c.den, c.places)), c.shape)
            << i128_to_string(c.num) << "/" << i128_to_string(c.den);
}

TEST(DecimalCompare, ExactOrder) {
    // Order depends on the exact value, not on the form: 1.50 equals 1.5, and 1/3 equals itself
    // whatever its places. 1/3 is still greater than thirty threes, so it must not be rounded
    // before comparing. Bringing 1e37 to 30 places would need 10^67, which no i128 holds. A string
    // or nil counts as zero. In the first cross-product row the two products are near 3 * 10^70
    // and differ by only 2.
    struct Case { Value a, b; int r; } cases[] = {
        {D("1.50"), D("1.5"), 0},
        {D("1.5"), D("1.51"), -1},
        {D("-1.5"), D("-1.51"), 1},
        {D("1e37"), D("1.000000000000000000000000000001"), 1},
        {D("1.000000000000000000000000000001"), D("1e37"), -1},
        {D("-1e37"), D("1.000000000000000000000000000001"), -1},
        {D("1.000000000000000000000000000001"), D("-1e37"), 1},
        {make_int(3), D("3.000"), 0},
        {frac(1, 3), D("0.333333333333333333333333333333"), 1},
        {frac(-1, 3), D("-0.333333333333333333333333333334"), 1},
        {frac(1, 3), frac(1, 3, 20), 0},
        {frac(2, 3), frac(1, 3), 1},
        {frac(-2, 3), make_int(0), -1},
        {make_string("x"), D("0.00"), 0},
        {frac(1, 3), make_nil(), 1},
        // Cross products beyond 128 bits.
        {frac(P10(35) + 1, 3 * P10(35) + 1), frac(P10(35) + 2, 3 * P10(35) + 4), 1},
        {frac(kI128Max, 3), frac(kI128Max - 1, 3), 1},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(decimal_compare(c.a, c.b), c.r) << shape(c.a) << " vs " << shape(c.b);
        // Swapping the operands must flip the sign exactly, so each row also covers the mirrored
        // case. This relies on results being just -1, 0 or 1.
        EXPECT_EQ(decimal_compare(c.b, c.a), -c.r) << shape(c.b) << " vs " << shape(c.a);
    }
    // Takes bare numerators and denominators. Zeros over different denominators must still be
    // equal.
    EXPECT_EQ(fraction_compare(-1, 2, 1, 3), -1);
    EXPECT_EQ(fraction_compare(0, 2, 0, 3), 0);
}

TEST(DecimalNegate, KeepsForm) {
    Value out;
    std::string err;
    ASSERT_TRUE(decimal_negate(D("1.50"), out, err));
    EXPECT_EQ(shape(out), "-150/2");
    ASSERT_TRUE(decimal_negate(frac(1, 3, 14), out, err));
    EXPECT_EQ(shape(out), "-1/3@14");
    // 2^63 does not fit an int64, so negating the smallest int has to give a decimal.
    ASSERT_TRUE(decimal_negate(make_int(INT64_MIN), out, err));
    EXPECT_EQ(shape(out), "9223372036854775808/0");
    ASSERT_TRUE(decimal_negate(decimal_from_int(INT64_MIN), out, err));
    EXPECT_EQ(shape(out), "9223372036854775808/0");
    // A value that is not a number negates to zero and reports success, not an error.
    ASSERT_TRUE(decimal_negate(make_string("x"), out, err));
    EXPECT_EQ(shape(out), "0/0");
    // The smallest coefficient has no positive counterpart.
    Value smallest;
    // Reached by subtraction because parse_decimal refuses this magnitude as text, even with a
    // minus sign.
    ASSERT_TRUE(decimal_binop('-', D("-170141183460469231731687303715884105727"), D("1"), smallest, err));
    EXPECT_FALSE(decimal_negate(smallest, out, err));
    EXPECT_EQ(err, kOverflow);
}

TEST(NumberBinop, IntsStayIntsWhileTheyFit) {
    // Twice 2^62 is 2^63, one more than INT64_MAX, so the sum is the smallest one of its kind that
    // must leave the int range.
    const Value two62 = make_int(int64_t{1} << 62);
    // Sums, differences, products and remainders of ints stay ints while they fit and become
    // decimals beyond that. Division gives a decimal even when it comes out even, so 6 / 3 is 2/0
    // and not int:2. INT64_MIN % -1 needs care because the plain C++ expression is undefined.
    // Reals divided by zero report an error instead of an infinity. The result field is a
    // std::string because some rows build it from shape.
    struct Case { Value a; char op; Value b; std::string result; } cases[] = {
        {make_int(2), '+', make_int(3), "ok:int:5"},
        {two62, '+', two62, "ok:9223372036854775808/0"},
        {make_int(INT64_MIN), '-', make_int(1), "ok:-9223372036854775809/0"},
        {make_int(INT64_MAX), '*', make_int(2), "ok:18446744073709551614/0"},
        {make_int(6), '/', make_int(3), "ok:2/0"},
        {make_int(7), '/', make_int(2), "ok:35/1"},
        {make_int(-7), '%', make_int(3), "ok:int:-1"},
        {make_int(INT64_MIN), '%', make_int(-1), "ok:int:0"},
        {make_int(1), '%', make_int(0), "err:modulo by zero"},
        {make_int(1), '/', make_int(0), "err:division by zero"},
        {make_int(1), '^', make_int(0), "err:unknown operator"},
        {make_real(1.0), '/', make_real(0.0), "err:division by zero"},
        {make_real(1.0), '%', make_real(0.0), "err:modulo by zero"},
        {make_real(7.5), '%', make_real(2.0), "ok:" + shape(make_real(1.5))},
        {make_int(1), '+', make_real(0.5), "ok:" + shape(make_real(1.5))},
        {make_int(1), '+', D("0.5"), "ok:15/1"},
        {make_string("a"), '+', make_int(1), "err:wants numbers, got a string"},
        {make_int(1), '+', make_list({}), "err:wants numbers, got a list"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(numop(c.op, c.a, c.b), c.result) << shape(c.a) << " " << c.op << " " << shape(c.b);
}

TEST(DecimalPow, ExactPowers) {
    auto pw = [](const Value& b, const Value& e) {
        Value out;
        std::string err;
        if (!decimal_pow(b, e, out, err)) return "err:" + err;
        return "ok:" + shape(out);
    };
    // An int base keeps an int result while it fits 64 bits; 2^64 is already a decimal. 2^126 is
    // the last power of two in range, since the largest coefficient is 2^127 - 1.
    EXPECT_EQ(pw(make_int(2), make_int(62)), "ok:int:4611686018427387904");
    EXPECT_EQ(pw(make_int(2), make_int(64)), "ok:18446744073709551616/0");
    EXPECT_EQ(pw(make_int(2), make_int(126)), "ok:85070591730234615865843651857942052864/0");
    EXPECT_EQ(pw(make_int(2), make_int(127)), "err:" + kOverflow);
    EXPECT_EQ(pw(D("1.5"), make_int(2)), "ok:225/2");
    // A negative exponent divides 1 by the power, so the result follows the division rules: 1/2
    // ends and is fixed point, 1/3 stays a fraction.
    EXPECT_EQ(pw(make_int(2), make_int(-1)), "ok:5/1");
    EXPECT_EQ(pw(make_int(3), make_int(-1)), "ok:1/3@12");
    EXPECT_EQ(pw(make_int(10), make_int(39)), "err:" + kOverflow);
    EXPECT_EQ(pw(make_int(10), make_int(38)), "ok:100000000000000000000000000000000000000/0");
    EXPECT_EQ(pw(make_int(0), make_int(-1)), "err:division by zero");
    // A decimal zero with places must be recognised as zero just like the int.
    EXPECT_EQ(pw(D("0.0"), make_int(-2)), "err:division by zero");
    EXPECT_EQ(pw(make_int(2), make_int(0)), "ok:int:1");
    // Exponent zero gives the int 1 even when the base is a decimal.
    EXPECT_EQ(pw(D("2.5"), make_int(0)), "ok:int:1");
    EXPECT_EQ(pw(make_int(1), make_int(1000)), "ok:int:1");
    // Past an exponent of 1000 the power is computed as a real. That is why 2^1001 succeeds here
    // although 2^127 reports an overflow.
    EXPECT_EQ(pw(make_int(2), make_int(1001)), "ok:" + shape(make_real(std::pow(2.0, 1001.0))));
    EXPECT_EQ(pw(make_int(4), make_real(0.5)), "ok:" + shape(make_real(2.0)));
    // An exponent that is not whole gives a real even when both operands are decimals.
    EXPECT_EQ(pw(D("4"), D("0.5")), "ok:" + shape(make_real(2.0)));
    // The last squaring is never computed: 10^32 needs q = 10^32 only after
    // the final multiplication, not 10^64.
    EXPECT_EQ(pw(make_int(10), make_int(32)), "ok:100000000000000000000000000000000/0");
}

TEST(ToDecimal, FromRealsIntsAndDecimals) {
    auto td = [](const Value& v) {
        Value out;
        std::string err;
        if (!to_decimal(v, out, err)) return "err:" + err;
        return "ok:" + shape(out);
    };
    // The conversion takes the shortest digits that read back as the same double, not its binary
    // expansion, so 0.1 is 1 at one place. A sum such as 0.1 + 0.2 really is another double and
    // keeps its 17 digits.
    EXPECT_EQ(td(make_real(0.1)), "ok:1/1");
    EXPECT_EQ(td(make_real(2.5)), "ok:25/1");
    EXPECT_EQ(td(make_real(1e20)), "ok:100000000000000000000/0");
    EXPECT_EQ(td(make_real(0.1 + 0.2)), "ok:30000000000000004/17");
    EXPECT_EQ(td(make_real(1e-20)), "ok:1/20");
    // The digits would need 36 places. Rounding to 30 leaves 12345678901 and drops 234567.
    EXPECT_EQ(td(make_real(1.2345678901234567e-20)), "ok:12345678901/30");
    EXPECT_EQ(td(make_real(1e-40)), "ok:0/0");
    EXPECT_EQ(td(make_int(-3)), "ok:-3/0");
    EXPECT_EQ(td(frac(1, 3, 15)), "ok:1/3@15");
    EXPECT_EQ(td(make_real(NAN)), "err:a real that is not a finite number");
    // 2e38 has 39 digits, as the largest coefficient does, but lies above it (about 1.7e38).
    EXPECT_EQ(td(make_real(2e38)), "err:too large for a decimal (38 digits)");
    EXPECT_EQ(td(make_string("1")), "err:wants a number, got a string");
}

}  // namespace

// Sums, differences, products and quotients of plain operands take a quick
// path; over the edges it guards (64-bit coefficients, places 19 apart, 30
// places in a product, division by zero, ints beside decimals) it gives what
// the general path gives.
TEST(DecimalArith, QuickPathsAgreeWithTheGeneralOnes) {
    // Coefficients sit at and just past both ends of int64. 1 beside the value with 19 places
    // needs a factor of 10^19, which is more than an int64 holds, and 0.000000000000001 times
    // itself lands on exactly 30 places.
    const char* texts[] = {"0", "-0.00", "1", "9223372036854775807", "-9223372036854775808", "9223372036854775808",
                           "0.0000000000000000001", "-922337203685477580.7", "12345.67", "0.000000000000001",
                           "1.000000000000000000000", "99999999999999999999.99"};
    std::vector<Value> values;
    for (const char* t : texts) values.push_back(D(t));
    // Ints go in untouched by D, so they reach the operation as Int values and not as decimals.
    values.push_back(make_int(INT64_MAX));
    values.push_back(make_int(-7));
    // Runs ordered pairs, each value with itself included: 14 * 14 pairs and 4 operators. Order
    // matters for '-' and '/', and the zeros also serve as divisors.
    for (const Value& a : values)
        for (const Value& b : values)
            for (char op : {'+', '-', '*', '/'}) {
                Value quick, general;
                std::string e1, e2;
                // Separate outputs and error strings keep one call from covering for the other.
                const bool ok1 = decimal_binop(op, a, b, quick, e1), ok2 = decimal_binop_general(op, a, b, general, e2);
                EXPECT_EQ(ok1, ok2);
                EXPECT_EQ(e1, e2);
                // The outputs are compared only after two successes. shape includes the places, so
                // 1.0 against 1 would count as a difference.
                if (ok1 && ok2) {
                    EXPECT_EQ(shape(quick), shape(general)) << decimal_to_text(a) << op << decimal_to_text(b);
                }
            }
}
