/*
 * Tests parse_double and scan_integer in two ways: fixed tables of edge cases, and seeded random
 * corpora whose expected answers are computed by short Python programs. Doubles are mostly
 * compared as 64-bit patterns, so an error in the last bit or a lost sign on zero shows up. Each
 * oracle test builds its texts, sends them one per line through run_oracle and reads the answers
 * back in the same order, so input and output must stay in step line for line. The hardest
 * rounding inputs come from exact_midpoint, which works in big-integer arithmetic and so does not
 * depend on the floating-point code under test.
 */
#include "hal/number_text.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "support/oracle.h"

using ovex::hal::parse_double;
using ovex::hal::scan_integer;

namespace {

const char* kPython = "/usr/bin/python3";

// Comparing these bits is stricter than ==, which treats 0.0 and -0.0 as equal. Copying with
// memcpy avoids the undefined behaviour of reading a double through an integer pointer.
std::uint64_t bits_of(double d) {
    std::uint64_t b;
    std::memcpy(&b, &d, sizeof b);
    return b;
}

double from_bits(std::uint64_t b) {
    double d;
    std::memcpy(&d, &b, sizeof d);
    return d;
}

struct Parsed {
    double value;
    std::size_t used;  // bytes consumed
    int err;           // errno afterwards (cleared before)
};

// Runs parse_double and captures all it reports. errno is cleared first because an ERANGE left by
// an earlier text would otherwise be charged to this one, and it is read straight after the call.
Parsed parse(const std::string& s) {
    char* end = nullptr;
    errno = 0;
    double v = parse_double(s.c_str(), &end);
    Parsed p{v, static_cast<std::size_t>(end - s.c_str()), errno};
    return p;
}

// Exact decimal text of a non-negative big integer held as base-1e9 limbs
// (least significant first).
std::string big_to_decimal(std::vector<std::uint32_t> limbs) {
    while (limbs.size() > 1 && limbs.back() == 0) limbs.pop_back();
    // Needs at least one limb, since back() on an empty vector is undefined. The top limb is
    // printed without padding, which is why zero limbs above it are dropped first.
    std::string out = std::to_string(limbs.back());
    for (std::size_t i = limbs.size() - 1; i-- > 0;) {
        std::string part = std::to_string(limbs[i]);
        // Each lower limb stands for exactly nine digits, so its leading zeros must be restored:
        // limbs {5, 1} give "1000000005", not "15".
        out += std::string(9 - part.size(), '0') + part;
    }
    return out;
}

// Multiplies in place, keeping each limb below 1e9. Limb times m plus carry stays within 64 bits
// for any 32-bit m. For example {999999999} times 5 is 4999999995, which leaves 999999995 in the
// limb and appends the carry 4 as a new top limb.
void big_mul(std::vector<std::uint32_t>& limbs, std::uint32_t m) {
    std::uint64_t carry = 0;
    for (auto& l : limbs) {
        std::uint64_t t = static_cast<std::uint64_t>(l) * m + carry;
        l = static_cast<std::uint32_t>(t % 1000000000u);
        carry = t / 1000000000u;
    }
    while (carry) {
        limbs.push_back(static_cast<std::uint32_t>(carry % 1000000000u));
        carry /= 1000000000u;
    }
}

// The exact decimal text of the midpoint between the positive double with
// bit pattern k and the next one up: (2m + 1) x 2^(q - 1).
std::string exact_midpoint(std::uint64_t k) {
    // Expects the sign bit to be clear, because everything above bit 51 is taken as the exponent
    // field.
    std::uint64_t frac = k & ((1ull << 52) - 1);
    int biased = static_cast<int>(k >> 52);
    // Subnormals (exponent field 0) have no implicit leading bit and use the fixed scale 2^-1074.
    // The extra -1 in q below pays for doubling m. For 1.0 the field is 1023 and m is 2^52, so q
    // is -53 and odd is 2^53 + 1, giving 1 + 2^-53.
    std::uint64_t m = biased ? (frac | (1ull << 52)) : frac;
    int q = (biased ? biased - 1075 : -1074) - 1;
    std::uint64_t odd = 2 * m + 1;
    // odd is below 2^54, about 1.8e16, so two limbs hold it and the third starts at zero;
    // big_to_decimal strips it if it stays zero.
    std::vector<std::uint32_t> limbs{static_cast<std::uint32_t>(odd % 1000000000u),
                                     static_cast<std::uint32_t>((odd / 1000000000u) % 1000000000u),
                                     static_cast<std::uint32_t>(odd / 1000000000000000000ull)};
    if (q >= 0) {
        for (int i = 0; i < q; ++i) big_mul(limbs, 2);
        return big_to_decimal(limbs);
    }
    // odd x 2^q = odd x 5^-q x 10^q
    for (int i = 0; i < -q; ++i) big_mul(limbs, 5);
    // The digits are an integer scaled by a power of ten: odd = 3 with q = -1 gives "15e-1", which
    // is 1.5. Callers split the text at this 'e'; results with q >= 0 have none.
    return big_to_decimal(limbs) + "e" + std::to_string(q);
}

// A leading zero is replaced by 1 rather than dropped, so the length is n either way.
std::string random_digits(std::mt19937_64& rng, int n, bool leading_nonzero) {
    std::string s;
    for (int i = 0; i < n; ++i) {
        int d = static_cast<int>(rng() % 10);
        if (i == 0 && leading_nonzero && d == 0) d = 1;
        s += static_cast<char>('0' + d);
    }
    return s;
}

// A varied corpus of decimal texts that python's float() also accepts.
std::vector<std::string> double_corpus() {
    // The fixed seed makes failures repeatable. Adding, removing or reordering a draw changes all
    // the random texts after it.
    std::mt19937_64 rng(20261221);
    std::vector<std::string> out;
    // Both bounds are inclusive: pick(0, 3) yields 0, 1, 2 or 3.
    auto pick = [&](int lo, int hi) { return lo + static_cast<int>(rng() % static_cast<unsigned>(hi - lo + 1)); };
    auto sign = [&]() -> std::string {
        switch (rng() % 4) {
            case 0: return "-";
            case 1: return "+";
            default: return "";
        }
    };
    // Short and medium mantissas over the whole exponent range.
    for (int i = 0; i < 6000; ++i) {
        int n = pick(1, 25);
        std::string d = random_digits(rng, n, false);
        // The point may fall before the first digit or after the last, giving texts such as ".57"
        // and "57.". Since n is at least 1, a bare "." cannot arise.
        int point = pick(0, n);
        std::string s = sign();
        s += d.substr(0, static_cast<std::size_t>(point));
        s += ".";
        s += d.substr(static_cast<std::size_t>(point));
        if (rng() % 3) {
            s += rng() % 2 ? "e" : "E";
            // The range runs past both ends of what a double can hold, so results that underflow
            // to zero or overflow to infinity are covered as well.
            s += std::to_string(pick(-345, 330));
        }
        out.push_back(s);
    }
    // Typical printed doubles: 17 significant digits round-trip texts.
    for (int i = 0; i < 3000; ++i) {
        // The mask clears the sign and the lowest exponent bit. The exponent field therefore
        // cannot be 2047, which keeps infinities and NaNs out.
        double d = from_bits(rng() & 0x7FEFFFFFFFFFFFFFull);
        char buf[64];
        std::snprintf(buf, sizeof buf, "%.17g", d);
        out.push_back(buf);
        std::snprintf(buf, sizeof buf, "%.16e", d);
        out.push_back(buf);
    }
    // Doubles printed to every precision, and tiny fractions written out
    // with their leading zeros.
    for (int i = 0; i < 3000; ++i) {
        double d = from_bits(rng() & 0x7FEFFFFFFFFFFFFFull);
        char buf[96];
        std::snprintf(buf, sizeof buf, "%.*e", pick(0, 40), d);
        out.push_back(buf);
        std::string frac = "0.";
        // With more than about 323 zeros the value drops below half the smallest subnormal, so
        // some of these texts must round to zero.
        frac.append(static_cast<std::size_t>(pick(0, 330)), '0');
        frac += random_digits(rng, pick(1, 30), true);
        out.push_back(frac);
    }
    // Long mantissas (past the 800 kept digits too).
    for (int i = 0; i < 300; ++i) {
        int n = pick(30, 1100);
        std::string d = random_digits(rng, n, true);
        // Shifting the exponent by the digit count keeps the magnitude below 1e300 however long
        // the mantissa is: 1100 digits get an exponent between -1430 and -800.
        int e = pick(-330 - n, 300 - n);
        out.push_back(sign() + d + "e" + std::to_string(e));
        std::string tail = "0.000";
        tail += d.substr(0, 5);
        // Five digits, 790 to 820 zeros and a final 1 put the last nonzero digit at significant
        // position 796 to 826, on either side of the 800 mark.
        tail.append(static_cast<std::size_t>(pick(790, 820)), '0');
        tail += "1";
        out.push_back(tail);
    }
    // Exact midpoints between neighbouring doubles, and texts just beside
    // them, over normals and subnormals.
    for (int i = 0; i < 1500; ++i) {
        std::uint64_t k;
        switch (i % 4) {
            case 0: k = rng() & 0x7FEFFFFFFFFFFFFFull; break;               // anywhere
            case 1: k = rng() & 0x000FFFFFFFFFFFFFull; break;               // subnormal
            // Exponent fields 0 to 3 with small fractions straddle the change from subnormal to
            // normal. With k = 0 the midpoint is half the smallest subnormal.
            case 2: k = (rng() % 64) | (static_cast<std::uint64_t>(pick(0, 3)) << 52); break;  // tiny
            // The highest pattern here is the largest finite double; its midpoint with 2^1024 is
            // the point at which rounding goes over to infinity.
            default: k = 0x7FEFFFFFFFFFFFFFull - (rng() % 64); break;       // near the top
        }
        std::string mid = exact_midpoint(k);
        out.push_back(mid);
        std::size_t epos = mid.find('e');
        std::string mant = mid.substr(0, epos);
        std::string exp = epos == std::string::npos ? "" : mid.substr(epos);
        // mant is a whole number, so a point, some zeros and a 1 raise it by a tiny amount:
        // "15e-1" may become "15.001e-1". However far out that 1 lies, it breaks the tie upwards.
        out.push_back(mant + "." + std::string(static_cast<std::size_t>(pick(1, 900)), '0') + "1" + exp);
        // Just below: lower the last digit (it is 5 for q < 0, even or 5 otherwise).
        std::string below = mant;
        std::size_t j = below.size();
        while (j > 0 && below[j - 1] == '0') below[--j] = '9';
        if (j > 0) {
            --below[j - 1];
            out.push_back(below + "9999" + exp);
        }
    }
    // Around the limits.
    for (const char* s : {"1.7976931348623157e308", "1.7976931348623158e308", "1.7976931348623159e308",
                          "179769313486231580793728971405301e276", "2.2250738585072011e-308",
                          "2.2250738585072014e-308", "2.2250738585072012e-308", "4.9406564584124654e-324",
                          "2.4703282292062327e-324", "2.4703282292062328e-324", "1e-400", "1e400", "0e-400",
                          "inf", "-Infinity", " \t\v\f12.5", "00000000000000000000001.5", "0.1", "1e23",
                          "9007199254740993", "-0", "-0.0e-9999", "123456789012345678901234567890"})
        out.push_back(s);
    return out;
}

}  // namespace

TEST(ParseDoubleOracle, BitIdenticalToPythonFloat) {
    VELTH_REQUIRE_ORACLE(std::string(kPython) + " -c pass");
    std::vector<std::string> corpus = double_corpus();
    std::string input;
    for (const auto& s : corpus) input += s + "\n";
    // Each answer is the double's bit pattern printed as an unsigned decimal integer. A text that
    // float() rejects prints "refused" instead of nothing, so later answers stay lined up and the
    // failing text can be named.
    auto out = velth_test::run_oracle(
        std::string(kPython) +
            " -c \"import sys,struct\nfor l in sys.stdin:\n try: print(struct.unpack('<Q',struct.pack('<d',float(l)))[0])\n"
            " except ValueError: print('refused')\"",
        input);
    ASSERT_TRUE(out.has_value());
    std::istringstream lines(*out);
    int mismatches = 0;
    for (const auto& s : corpus) {
        std::string word;
        ASSERT_TRUE(lines >> word) << "oracle gave too few lines";
        ASSERT_NE(word, "refused") << "python refused " << s;
        std::uint64_t want = std::stoull(word);
        Parsed got = parse(s);
        EXPECT_EQ(got.used, s.size()) << s;
        // All mismatches are counted but the first 20 alone are described, so a broad failure
        // stays readable; the total is checked after the loop.
        if (bits_of(got.value) != want && ++mismatches <= 20)
            ADD_FAILURE() << "text " << (s.size() > 120 ? s.substr(0, 120) + "..." : s) << " gave bits " << std::hex
                          << bits_of(got.value) << ", python " << want;
    }
    EXPECT_EQ(mismatches, 0);
}

TEST(ParseDouble, RangeErrorsAndEdgeValues) {
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        const char* text;
        double value;
        std::size_t used;
        // Set for overflow, and for tiny results that had to be rounded. Landing on zero or a
        // subnormal is not enough: "0e-400" and "0x1p-1074" are exact and expect no error, while
        // "1e-400" does. An incomplete tail is left unread, so "1e+" and "0x" each consume one
        // character.
        bool erange;
    } cases[] = {
        {"0.1", 0.1, 3, false},
        {"1e23", 1e23, 4, false},
        {"2.2250738585072011e-308", 2.2250738585072009e-308, 23, true},  // subnormal
        {"4.9e-324", 4.9406564584124654e-324, 8, true},
        {"1e-400", 0.0, 6, true},
        {"0e-400", 0.0, 6, false},
        {"2.2250738585072014e-308", 2.2250738585072014e-308, 23, false},  // smallest normal
        {"1e400", inf, 5, true},
        {"1.8e308", inf, 7, true},
        {"-1e400", -inf, 6, true},
        {"1.7976931348623157e308", 1.7976931348623157e308, 22, false},
        {"inf", inf, 3, false},
        {"-INF", -inf, 4, false},
        {"infinit", inf, 3, false},
        {"Infinity!", inf, 8, false},
        {"1e", 1.0, 1, false},
        {"1e+", 1.0, 1, false},
        {"1.5E-2x", 0.015, 6, false},
        {"  -12", -12.0, 5, false},
        {"+.5", 0.5, 3, false},
        {"5.", 5.0, 2, false},
        {"1e99999999999", inf, 13, true},
        {"1e-99999999999", 0.0, 14, true},
        {"0x1p-2", 0.25, 6, false},
        {"-0X1.8p1", -3.0, 8, false},
        {"0x", 0.0, 1, false},
        {"0xg", 0.0, 1, false},
        {"0x1p2000", inf, 8, true},
        {"0x1p-1074", 4.9406564584124654e-324, 9, false},  // exact: no range error
        {"0x1.8p-1074", 9.8813129168249309e-324, 11, true},  // tie to even, inexact
        {"0x1p-1080", 0.0, 9, true},
        {"0x0p-5000", 0.0, 9, false},
    };
    for (const auto& c : cases) {
        Parsed p = parse(c.text);
        // Compared by bits so that infinities and signs must match exactly.
        EXPECT_EQ(bits_of(p.value), bits_of(c.value)) << c.text;
        EXPECT_EQ(p.used, c.used) << c.text;
        EXPECT_EQ(p.err == ERANGE, c.erange) << c.text;
    }
}

// Lack of a number is signalled by the end pointer alone, with errno left at 0. Leading blanks and
// signs must be given back too: " .e1" reports 0 bytes used, not 1.
TEST(ParseDouble, NoNumberLeavesEndAtStart) {
    for (const char* s : {"", ".", "-", "+.", "e5", " .e1", "x", "na", "in"}) {
        Parsed p = parse(s);
        EXPECT_EQ(p.value, 0.0) << s;
        EXPECT_EQ(p.used, 0u) << s;
        EXPECT_EQ(p.err, 0) << s;
    }
    // A null end pointer is allowed.
    EXPECT_EQ(parse_double("2.5", nullptr), 2.5);
}

// signbit is needed because -0.0 == 0.0 holds. The sign must survive underflow, as in "-1e-500",
// yet it is dropped for NaN: "-nan" comes back with the sign bit clear.
TEST(ParseDouble, SignsOfZeroAndNan) {
    EXPECT_TRUE(std::signbit(parse("-0").value));
    EXPECT_TRUE(std::signbit(parse("-0e-500").value));
    EXPECT_TRUE(std::signbit(parse("-1e-500").value));
    EXPECT_FALSE(std::signbit(parse("0.000").value));
    Parsed n = parse("-nan(123)");
    EXPECT_TRUE(std::isnan(n.value));
    EXPECT_FALSE(std::signbit(n.value));
    EXPECT_EQ(n.used, 4u);  // no payload is read
    EXPECT_EQ(n.err, 0);
}

TEST(ParseDouble, HalfwayTiesGoToEven) {
    // 2^53 + 1 lies halfway between 2^53 and 2^53 + 2: even mantissa wins.
    EXPECT_EQ(parse("9007199254740993").value, 9007199254740992.0);
    // 2^53 + 3 lies between 2^53 + 2 and 2^53 + 4. Doubles are 2 apart here, so their mantissas
    // are 2^52 + 1 and 2^52 + 2, and the even one is the upper.
    EXPECT_EQ(parse("9007199254740995").value, 9007199254740996.0);
    // One digit past the tie, far down, decides for the upper neighbour.
    EXPECT_EQ(parse("9007199254740993.00000000000000000000000000001").value, 9007199254740994.0);
    // Half of the smallest subnormal rounds to zero; anything more to it.
    EXPECT_EQ(parse("2.4703282292062327208828439643411068618252990130716238221279284125033775363510437593264991818081799618989828234772285886546332835517796989819938739800539093906315035659515570226392290858392449105184435931802849936536152500319370457678249219365623669863658480757001585769269903706311928279558551332927834338409351978015531246597263579574622766465272827220056374006485499977096599470454020828166226237857393450736339007967761930577506740176324673600968951340535537458516661134223766678604162159680461914467291840300530057530849048765391711386591646239524912623653881879636239373280423891018672348497668235089863388587925628302755995657524455507255189313690836254779186948667994968324049705821028513185451396213837722826145437693412532098591327667236328125e-324").value, 0.0);
    EXPECT_EQ(bits_of(parse("2.4703282292062328e-324").value), 1u);
}

TEST(ParseDouble, DigitsPastTheKeptOnesStillCount) {
    // 1,000 digits: the tail beyond the 800th decides between neighbours.
    std::string base = exact_midpoint(bits_of(1.0));  // 1 + 2^-53, exactly
    std::string digits = base;                          // digits of (2^53+1) x 5^53, point after the first
    // The suffix must be the four characters "e-53". The 54 digits before it then have 53
    // decimals, so putting the point after the first digit gives back the value without an
    // exponent.
    ASSERT_EQ(digits.find('e'), digits.size() - 4);
    std::string mant = digits.substr(0, digits.find('e'));
    std::string exact = mant.substr(0, 1) + "." + mant.substr(1);
    std::string pad(1000 - exact.size(), '0');
    EXPECT_EQ(parse(exact + pad).value, 1.0);                          // tie: even (1.0)
    // Dropping one pad zero for the final 1 keeps the text at 1,000 characters. That last digit is
    // all that separates this input from the tie above.
    EXPECT_EQ(parse(exact + pad.substr(1) + "1").value, 1.0000000000000002);  // just above the tie
}

TEST(ScanInteger, Table) {
    // On overflow the value keeps the longest prefix that fits while the scan still consumes the
    // remaining digits: 2^64 in decimal yields 1844674407370955161 with all 20 characters used.
    // Base 0 picks the base from the prefix, so "019" is octal and stops before the 9 with value
    // 1.
    struct Case {
        const char* text;
        int base;
        std::uint64_t value;
        bool negative;
        bool overflow;
        std::size_t used;
    } cases[] = {
        {"0x1F", 0, 31, false, false, 4},
        {"0x", 16, 0, false, false, 1},
        {"0xg", 0, 0, false, false, 1},
        {"017", 0, 15, false, false, 3},
        {"019", 0, 1, false, false, 2},
        {"  -42z", 10, 42, true, false, 5},
        {"+7", 10, 7, false, false, 2},
        {"0X10", 16, 16, false, false, 4},
        {"zZ", 36, 35 * 36 + 35, false, false, 2},
        {"102", 2, 2, false, false, 2},
        {"18446744073709551615", 10, 18446744073709551615ull, false, false, 20},
        {"18446744073709551616", 10, 1844674407370955161ull, false, true, 20},
        {"99999999999999999999999x", 10, 9999999999999999999ull, false, true, 23},
        {"ffffffffffffffff", 16, 0xffffffffffffffffull, false, false, 16},
        {"10000000000000000", 16, 0x1000000000000000ull, false, true, 17},
    };
    for (const auto& c : cases) {
        // The outputs start with values the table mostly does not expect, so a scan that leaves
        // one unwritten is caught.
        std::uint64_t v = 123;
        bool neg = true, ovf = true;
        const char* end = scan_integer(c.text, c.base, v, neg, ovf);
        EXPECT_EQ(v, c.value) << c.text;
        EXPECT_EQ(neg, c.negative) << c.text;
        EXPECT_EQ(ovf, c.overflow) << c.text;
        EXPECT_EQ(static_cast<std::size_t>(end - c.text), c.used) << c.text;
    }
}

// Covers empty input, a sign or blanks with no digit after them, a digit too large for the base,
// and the bases 1, 37 and -1, which lie outside 2 to 36.
TEST(ScanInteger, NothingReadReturnsStartAndClearsOutputs) {
    for (auto [text, base] : std::vector<std::pair<const char*, int>>{
             {"", 10}, {"-", 10}, {"  x", 10}, {"9", 8}, {"12", 1}, {"12", 37}, {"12", -1}}) {
        std::uint64_t v = 5;
        bool neg = true, ovf = true;
        // Both sides are const char*, so this compares addresses: the result must be the original
        // start, before any skipped blanks or sign.
        EXPECT_EQ(scan_integer(text, base, v, neg, ovf), text) << text << " base " << base;
        EXPECT_EQ(v, 0u);
        EXPECT_FALSE(neg);
        EXPECT_FALSE(ovf);
    }
}

TEST(ScanIntegerOracle, AgreesWithPythonInt) {
    VELTH_REQUIRE_ORACLE(std::string(kPython) + " -c pass");
    std::mt19937_64 rng(77);
    // A digit's value is its index. Capitals sit 26 places after their lower-case letters, so 10
    // is 'a' at index 10 and 'A' at index 36.
    const char* alphabet = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
    struct Item {
        std::string text;
        int base;
        std::string digits;
        bool negative;
    };
    std::vector<Item> items;
    for (int i = 0; i < 4000; ++i) {
        int base = 2 + static_cast<int>(rng() % 35);
        // Every third item may reach 90 digits, enough to pass 2^64 even in base 2, where that
        // takes 65 digits.
        int len = 1 + static_cast<int>(rng() % (i % 3 == 0 ? 90 : 24));
        std::string digits;
        for (int j = 0; j < len; ++j) {
            int d = static_cast<int>(rng() % static_cast<unsigned>(base));
            char c = alphabet[d];
            if (d >= 10 && rng() % 2) c = alphabet[d + 26];
            digits += c;
        }
        bool negative = rng() % 4 == 0;
        std::string text;
        if (rng() % 3 == 0) text += " \t";
        text += negative ? "-" : (rng() % 5 == 0 ? "+" : "");
        if (base == 16 && rng() % 2) text += "0x";
        text += digits;
        items.push_back({text, base, digits, negative});
    }
    std::string input;
    // Python gets the bare digits, without blanks, sign or "0x". The sign is checked separately
    // because scan_integer returns the magnitude and a flag.
    for (const auto& it : items) input += std::to_string(it.base) + " " + it.digits + "\n";
    // The value, and for texts past 2^64 - 1 the value of the longest prefix
    // that still fits.
    auto out = velth_test::run_oracle(std::string(kPython) +
                                          " -c \"import sys\nfor l in sys.stdin:\n b,d=l.split()\n b=int(b)\n v=int(d,b)\n"
                                          " if v<2**64: print(v,0)\n else:\n  j=len(d)\n  while int(d[:j],b)>=2**64: j-=1\n"
                                          "  print(int(d[:j],b),1)\"",
                                      input);
    ASSERT_TRUE(out.has_value());
    std::istringstream lines(*out);
    for (const auto& it : items) {
        std::uint64_t want = 0;
        int want_ovf = 0;
        ASSERT_TRUE(lines >> want >> want_ovf);
        std::uint64_t v;
        bool neg, ovf;
        const char* end = scan_integer(it.text.c_str(), it.base, v, neg, ovf);
        EXPECT_EQ(v, want) << it.text << " base " << it.base;
        EXPECT_EQ(ovf, want_ovf == 1) << it.text;
        EXPECT_EQ(neg, it.negative) << it.text;
        // The whole text must be consumed on overflow too, although the value stops at the prefix
        // that fits.
        EXPECT_EQ(static_cast<std::size_t>(end - it.text.c_str()), it.text.size()) << it.text;
    }
}

TEST(ParseDoubleOracle, HexadecimalMatchesPythonFromhex) {
    VELTH_REQUIRE_ORACLE(std::string(kPython) + " -c pass");
    std::mt19937_64 rng(99);
    const char* hex = "0123456789abcdefABCDEF";
    std::vector<std::string> corpus;
    for (int i = 0; i < 3000; ++i) {
        std::string s = rng() % 3 == 0 ? "-" : "";
        s += rng() % 2 ? "0x" : "0X";
        int before = static_cast<int>(rng() % 20), after = static_cast<int>(rng() % 20);
        // At least one digit on either side of the point is needed for a valid number; "0x.8p1"
        // and "0x8.p1" are both possible forms.
        if (before + after == 0) before = 1;
        for (int j = 0; j < before; ++j) s += hex[rng() % 22];
        if (after || rng() % 2) s += ".";
        for (int j = 0; j < after; ++j) s += hex[rng() % 22];
        // Exponents that keep python's fromhex away from overflow but reach
        // deep into the subnormals.
        s += 'p';
        // Each digit before the point adds four bits, so subtracting 4 * before keeps the value
        // below 2^949 whatever the digit count. This matters because fromhex raises an error on
        // overflow, and the Python program below does not catch it, so the remaining answers would
        // be lost.
        s += std::to_string(static_cast<int>(rng() % 2100) - 1150 - 4 * before);
        corpus.push_back(s);
    }
    std::string input;
    for (const auto& s : corpus) input += s + "\n";
    auto out = velth_test::run_oracle(
        std::string(kPython) +
            " -c \"import sys,struct\nfor l in sys.stdin:\n print(struct.unpack('<Q',struct.pack('<d',float.fromhex(l)))[0])\"",
        input);
    ASSERT_TRUE(out.has_value());
    std::istringstream lines(*out);
    for (const auto& s : corpus) {
        std::uint64_t want = 0;
        ASSERT_TRUE(lines >> want);
        Parsed got = parse(s);
        EXPECT_EQ(bits_of(got.value), want) << s;
        EXPECT_EQ(got.used, s.size()) << s;
    }
}
