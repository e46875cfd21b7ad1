// Differential tests against Python's exact integers, fractions and decimal
// module on large random corpora (tests/data/decimal/oracle.py gives the
// expected result of each case).
#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <cstring>
#include <random>
#include <sstream>
#include <vector>

#include "core/decimal/decimal_support.h"
#include "support/oracle.h"
#include "oracle.h"

using namespace dectest;

namespace {

// Compares the decimal code with a Python oracle on seeded random cases. A Gen draws the values,
// each test runs one of our functions on them, and a Corpus keeps the request line beside the text
// of our result. Its check sends all requests in one run and matches replies by position, so a
// case must take exactly one line each way. The line formats are shared with oracle.py and must
// change on both sides together.
const std::string kPython = "/usr/bin/python3";

std::string oracle_cmd() { return kPython + " " + VELTH_TEST_DATA + "/decimal/oracle.py"; }

// The oracle must really compute: a shell that cannot find python3 (a
// Windows build under Wine) may still report success.
bool python_works() {
    // The output itself must begin with 42, so a success status alone is not enough. Matching just
    // the start leaves the line ending out of it.
    auto out = velth_test::run_oracle(kPython + " -c \"print(6*7)\"");
    return out && out->rfind("42", 0) == 0;
}

#define REQUIRE_PYTHON() \
    do { if (!python_works()) VELTH_PEER_MISSING("python3") << "needs " << kPython; } while (0)

std::string encode(const Value& v) {
    if (v.tag == ValueTag::Int) return "I " + std::to_string(v.payload.i);
    if (v.tag == ValueTag::Real) {
        char buf[64];
        // Without a format argument to_chars writes the shortest text that reads back as the same
        // double, so the oracle gets the exact value.
        auto r = std::to_chars(buf, buf + sizeof buf, v.payload.r);
        return cat("R ", std::string(buf, r.ptr));
    }
    const DecimalObj* d = decimal_obj(v);
    if (!d) return "?";
    // A denominator of zero marks a plain decimal; otherwise the value is coefficient /
    // denominator.
    if (d->denominator != 0)
        return "F " + i128_to_string(d->coefficient) + " " + i128_to_string(d->denominator) + " " +
               std::to_string(d->places);
    return "D " + i128_to_string(d->coefficient) + " " + std::to_string(d->places);
}

// A refusal is encoded with its message, so the oracle must agree on the wording and not just on
// the failure.
std::string outcome(bool ok, const Value& v, const std::string& err) { return ok ? encode(v) : "E " + err; }

// lines[i] and ours[i] belong to the same case, so new cases should go through add, which grows
// both.
struct Corpus {
    std::vector<std::string> lines;
    std::vector<std::string> ours;
    void add(std::string line, std::string result) {
        lines.push_back(std::move(line));
        ours.push_back(std::move(result));
    }
    // Runs the oracle over every case and reports the first disagreements.
    void check() {
        std::string input;
        for (const auto& l : lines) input += l + "\n";
        auto out = velth_test::run_oracle(oracle_cmd(), input);
        ASSERT_TRUE(out.has_value()) << "the oracle failed";
        std::istringstream in(*out);
        std::string line;
        size_t i = 0, bad = 0;
        // Surplus lines from the oracle are ignored, while missing ones leave i short and fail the
        // count below.
        while (std::getline(in, line) && i < lines.size()) {
            // ++bad is reached on a mismatch only, so it counts every disagreement while just the
            // first 25 are printed.
            if (line != ours[i] && ++bad <= 25)
                ADD_FAILURE() << "case " << lines[i] << "\n  python: " << line << "\n  ours:   " << ours[i];
            ++i;
        }
        EXPECT_EQ(i, lines.size()) << "the oracle answered too few cases";
        EXPECT_EQ(bad, 0u) << bad << " of " << lines.size() << " cases disagree";
    }
};

// One engine feeds every draw, so adding, removing or reordering a draw changes all the cases
// after it. The standard leaves the distribution's algorithm open, so the same seed may give other
// cases with another library.
class Gen {
public:
    explicit Gen(uint64_t seed) : rng_(seed) {}

    uint64_t next() { return rng_(); }
    int uniform(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng_); }
    bool chance(int percent) { return uniform(0, 99) < percent; }

    // A coefficient with exactly `digits` digits (1..38), or near a boundary.
    i128 coefficient(int digits) {
        // This branch ignores digits, so a caller asking for a short coefficient can still get one
        // at the edge of the range.
        if (chance(8)) {
            static const i128 edges[] = {kI128Max, static_cast<i128>(UINT64_MAX), P10(38),
                                         static_cast<i128>(INT64_MAX), P10(19), P10(37)};
            i128 base = edges[uniform(0, 5)];
            // Going down is possible from each edge. Going up by as much as 3 is skipped for
            // kI128Max, where it would overflow.
            i128 v = base - uniform(0, 3);
            if (chance(50) && base != kI128Max) v = base + uniform(0, 3);
            return chance(50) ? -v : v;
        }
        // The first digit is not zero, so the digit count is exact. Even 38 nines stay below
        // 2^127, about 1.7e38, so the loop cannot overflow for up to 38 digits.
        i128 v = uniform(1, 9);
        for (int i = 1; i < digits; ++i) v = v * 10 + uniform(0, 9);
        return chance(50) ? -v : v;
    }

    Value fixed(int max_digits = 38) {
        int digits = chance(40) ? uniform(1, 6) : uniform(1, max_digits);
        i128 c = chance(3) ? 0 : coefficient(digits);
        int places = chance(30) ? uniform(0, 4) : uniform(0, 30);
        return make_decimal(c, places);
    }

    Value fraction() {
        static const int factors[] = {3, 7, 9, 11, 13, 21, 37, 101};
        i128 num = coefficient(uniform(1, 24));
        i128 den = coefficient(uniform(1, 16));
        if (den < 0) den = -den;
        i128 scaled;
        // None of the factors contains 2 or 5, so many of these fractions have no finite decimal
        // form. If the product would overflow, the denominator stays as drawn.
        if (!mul_overflows_i128(den, factors[uniform(0, 7)], scaled)) den = scaled;
        return make_fraction(num, den, uniform(0, 30));
    }

    Value number(int max_digits = 38) {
        int k = uniform(0, 99);
        // The random shift spreads the ints over all magnitudes, where raw 64-bit draws would
        // nearly all be huge.
        if (k < 10) return make_int(static_cast<int64_t>(next()) >> uniform(0, 62));
        if (k < 30) return fraction();
        return fixed(max_digits);
    }

    double real() {
        // Four kinds of doubles: numbers with three places, full 53-bit significands scaled by a
        // power of two, short digits scaled by a power of ten, and raw bit patterns. The last may
        // be NaN or infinite, and 1.5 then takes its place.
        switch (uniform(0, 3)) {
            case 0: return static_cast<double>(uniform(-999999, 999999)) / 1000.0;
            case 1: return std::ldexp(static_cast<double>(next() >> 11), uniform(-120, 60)) * (chance(50) ? -1 : 1);
            case 2: return static_cast<double>(uniform(-99999, 99999)) * std::pow(10.0, uniform(-30, 30));
            default: {
                double x;
                uint64_t bits = next();
                std::memcpy(&x, &bits, sizeof x);
                return std::isfinite(x) ? x : 1.5;
            }
        }
    }

private:
    std::mt19937_64 rng_;
};

TEST(DecimalOracle, ArithmeticAgreesWithPython) {
    REQUIRE_PYTHON();
    Gen g(0x5eed0001);
    Corpus corpus;
    const char ops[] = {'+', '-', '*', '/', '%'};
    for (int i = 0; i < 30000; ++i) {
        // Cycling gives each of the five operators exactly 6000 cases.
        char op = ops[i % 5];
        // Products of small operands succeed; large ones test the overflow rule.
        int limit = op == '*' && g.chance(60) ? 19 : 38;
        Value a = g.number(limit), b = g.number(limit);
        // Equal operands are unlikely by chance; they reach a zero difference, a quotient of one
        // and a zero remainder.
        if (g.chance(3)) b = a;
        Value out;
        std::string err;
        bool ok = decimal_binop(op, a, b, out, err);
        corpus.add(std::string("bin|") + op + "|" + encode(a) + "|" + encode(b), outcome(ok, out, err));
    }
    corpus.check();
}

TEST(DecimalOracle, ComparisonAndNegationAgreeWithPython) {
    REQUIRE_PYTHON();
    Gen g(0x5eed0002);
    Corpus corpus;
    for (int i = 0; i < 8000; ++i) {
        Value a = g.number(), b = g.number();
        if (g.chance(15)) {
            // The same value with more places, or a near neighbour.
            const DecimalObj* d = decimal_obj(a);
            // Fractions are left out, and fewer than 25 places leaves room for three more. 1.5,
            // held as 15 with one place, becomes 15000 with four, shifted by -1, 0 or 1 in the
            // last place.
            if (d && d->denominator == 0 && d->places < 25) {
                i128 c;
                if (!mul_overflows_i128(d->coefficient, 1000, c)) b = make_decimal(c + g.uniform(-1, 1), d->places + 3);
            }
        }
        corpus.add("cmp|" + encode(a) + "|" + encode(b), std::to_string(decimal_compare(a, b)));
    }
    for (int i = 0; i < 3000; ++i) {
        Value a = g.number(), out;
        std::string err;
        bool ok = decimal_negate(a, out, err);
        corpus.add("neg|" + encode(a), outcome(ok, out, err));
    }
    corpus.check();
}

TEST(DecimalOracle, RoundingInEveryModeMatchesQuantize) {
    REQUIRE_PYTHON();
    Gen g(0x5eed0003);
    Corpus corpus;
    for (int i = 0; i < 30000; ++i) {
        Value v = g.chance(15) ? make_real(g.real()) : g.number();
        // Two percent of the cases ask for 31 or -39 places, one step outside the accepted range,
        // so the refusals are compared too.
        int places = g.chance(2) ? (g.chance(50) ? 31 : -39) : g.uniform(-38, 30);
        int mode = i % 7;
        Value out;
        std::string err;
        bool ok = round_decimal(v, places, mode, out, err);
        corpus.add("round|" + encode(v) + "|" + std::to_string(places) + "|" + std::to_string(mode),
                   outcome(ok, out, err));
    }
    // Exact ties at every place, where the modes differ most.
    for (int p = -38; p <= 30; ++p) {
        for (int mode = 0; mode < 7; ++mode) {
            for (int sign : {1, -1}) {
                // 25 with one place more than the target lies halfway: for p = 1 it is 0.25,
                // between 0.2 and 0.3. When places would be negative, zeros take over: p = -3
                // gives 2500, halfway between 2000 and 3000.
                i128 c = 25;
                int places = p + 1;
                if (places < 0) {
                    // The power stops at 36 because 25 * 10^37 is 2.5e38, more than 128 bits can
                    // hold. The cap applies at p = -38 alone.
                    c = 25 * P10(-places < 37 ? -places : 36);
                    places = 0;
                }
                // Only p = 30 gets here, as its tie would need 31 places.
                if (places > 30) continue;
                Value v = make_decimal(sign * c, places);
                Value out;
                std::string err;
                bool ok = round_decimal(v, p, mode, out, err);
                corpus.add("round|" + encode(v) + "|" + std::to_string(p) + "|" + std::to_string(mode),
                           outcome(ok, out, err));
            }
        }
    }
    corpus.check();
}

// Gives the 64-bit pattern as a number, so a difference in the last bit or in the sign of zero
// counts as a mismatch.
std::string bits(double x) {
    uint64_t u;
    std::memcpy(&u, &x, sizeof u);
    return std::to_string(u);
}

TEST(DecimalOracle, ConversionToRealIsTheNearestDouble) {
    REQUIRE_PYTHON();
    Gen g(0x5eed0005);
    Corpus corpus;
    for (int i = 0; i < 20000; ++i) {
        Value v = g.number();
        corpus.add("real|" + encode(v), bits(decimal_to_real(v)));
    }
    // Fractions far below one, whose 30-place form would keep few digits.
    for (int i = 0; i < 2000; ++i) {
        i128 den = g.coefficient(g.uniform(20, 36));
        den = (den < 0 ? -den : den) % P10(37) + 1;  // edges of the range stay in it
        // den is between 1 and 10^37 here, so three times it is at most 3 * 10^37 and keeps within
        // 38 digits.
        Value v = make_fraction(g.coefficient(g.uniform(1, 5)), den * 3, 0);
        corpus.add("real|" + encode(v), bits(decimal_to_real(v)));
    }
    corpus.check();
}

// In hex, a text with spaces or tabs travels as a single plain field. The loop takes unsigned char
// so that bytes above 127 still index d from 0 to 15.
std::string hex(const std::string& s) {
    static const char* d = "0123456789abcdef";
    std::string h;
    for (unsigned char c : s) {
        h.push_back(d[c >> 4]);
        h.push_back(d[c & 15]);
    }
    return h;
}

std::string random_text(Gen& g) {
    std::string s;
    // 7, 8 and 9 put whitespace in front, and 8 and 9 also add a tab at the end.
    int pad = g.uniform(0, 9);
    if (pad > 6) s += pad == 7 ? " " : (pad == 8 ? "\t " : "  ");
    int sign = g.uniform(0, 5);
    if (sign == 0) s += '-';
    if (sign == 1) s += '+';
    int int_digits = g.chance(20) ? 0 : (g.chance(60) ? g.uniform(1, 6) : g.uniform(1, 40));
    int frac_digits = g.chance(30) ? 0 : (g.chance(50) ? g.uniform(1, 6) : g.uniform(1, 40));
    // At least one digit is needed for the text to be a number before any noise is added.
    if (int_digits == 0 && frac_digits == 0) int_digits = 1;
    // zeros gives up to three leading zeros in the whole part, and small below puts up to 25 zeros
    // straight after the point.
    bool zeros = g.chance(20);
    for (int i = 0; i < int_digits; ++i) s += static_cast<char>('0' + (zeros && i < 3 ? 0 : g.uniform(0, 9)));
    if (frac_digits > 0 || g.chance(10)) s += '.';
    bool small = g.chance(30);
    for (int i = 0; i < frac_digits; ++i)
        s += static_cast<char>('0' + (small && i < 25 ? 0 : g.uniform(0, 9)));
    if (g.chance(25)) {
        s += g.chance(50) ? 'e' : 'E';
        int es = g.uniform(0, 2);
        if (es == 1) s += '-';
        if (es == 2) s += '+';
        // Most exponents stay near the 38-digit range; the rest run up to 12000, far outside it.
        s += std::to_string(g.chance(70) ? g.uniform(0, 45) : g.uniform(0, 12000));
    }
    if (pad > 7) s += "\t";
    return s;
}

TEST(DecimalOracle, TextAgreesWithPython) {
    REQUIRE_PYTHON();
    Gen g(0x5eed0004);
    Corpus corpus;
    const std::string noise = "x.e+- ,_E9";
    int round_trips = 0;
    for (int i = 0; i < 20000; ++i) {
        std::string t = random_text(g);
        if (g.chance(20)) {
            // A malformed neighbour: one byte inserted or replaced.
            size_t at = static_cast<size_t>(g.uniform(0, static_cast<int>(t.size())));
            char c = noise[static_cast<size_t>(g.uniform(0, static_cast<int>(noise.size()) - 1))];
            if (g.chance(50) && at < t.size())
                t[at] = c;
            else
                t.insert(t.begin() + static_cast<std::ptrdiff_t>(at), c);
        }
        Value v;
        std::string err;
        bool ok = parse_decimal(t, v, err);
        corpus.add("parse|" + hex(t), outcome(ok, v, err));
        if (ok) {
            // Every value read writes back to text that reads as the same value.
            Value again;
            std::string text = decimal_to_text(v);
            ASSERT_TRUE(parse_decimal(text, again, err)) << t << " -> " << text;
            // shape includes the places, so 1.50 coming back as 1.5 would fail although the two
            // are equal in value.
            ASSERT_EQ(shape(again), shape(v)) << t << " -> " << text;
            ++round_trips;
        }
    }
    for (int i = 0; i < 5000; ++i) {
        Value v = g.fixed();
        const DecimalObj* d = decimal_obj(v);
        corpus.add("text|" + i128_to_string(d->coefficient) + "|" + std::to_string(d->places), decimal_to_text(v));
    }
    // Makes sure that more than half of the 20000 texts were readable, so a change to the
    // generator cannot quietly empty the round-trip check.
    EXPECT_GT(round_trips, 10000);
    corpus.check();
}

}  // namespace
