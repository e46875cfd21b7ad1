// Rounding and number conversion: the kinds each builtin returns, its
// range and text rules, and round in all seven modes against python3's
// decimal module on random numbers of every kind.
#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "support/oracle.h"
#include "sys2.h"
#include "core/decimal/decimal.h"

using namespace ovex::userland::velth;
using sys2_test::call;
using sys2_test::Case;
using sys2_test::expect_cases;

// The second argument is either a number of places or a mode, so round(2.5, "floor") works without
// places. The result kind follows the places: none gives an int, zero or more gives a decimal that
// keeps its trailing zeros (round(3, 2) is 3.00), and a negative count on an int stays an int.
TEST(Rounding, RoundModesPlacesAndKinds) {
    // The double nearest 2.675 lies slightly below it, so rounding its exact value would give
    // 2.67; the expected 2.68 comes from its shortest text. 1.005e0 gives 1.01 for the same
    // reason. A fractional count of places is cut, not rounded: 1.9 acts as 1, since 2 would show
    // 2.90. The two size limits differ: without places the result must fit 64 bits, with places it
    // must fit a decimal's 38 digits.
    const Case cases[] = {
        {"[round(2.5), round(-2.5)]", "[3, -3]"},
        {R"([round(2.5, "half_even"), round(-2.5, "half_even")])", "[2, -2]"},
        {R"([round(2.5, "half_down"), round(-2.5, "half_down")])", "[2, -2]"},
        {R"([round(2.5, "floor"), round(-2.5, "floor")])", "[2, -3]"},
        {R"([round(2.5, "ceil"), round(-2.5, "ceil")])", "[3, -2]"},
        {R"([round(2.5, "up"), round(-2.5, "up")])", "[3, -3]"},
        {R"([round(2.5, "down"), round(-2.5, "down")])", "[2, -2]"},
        {R"(round(2.5, "half_even", "ignored"))", "2"},
        {"round(2.675, 2)", "2.68"},
        {"round(2.675e0, 2)", "2.68"},  // the real, at its shortest digits
        {"type(round(2.675, 2))", R"("decimal")"},
        {"round(2.5, 0)", "3"},
        {"type(round(2.5, 0))", R"("decimal")"},
        {"type(round(2.5))", R"("int")"},
        {"round(1234, -2)", "1200"},
        {"type(round(1234, -2))", R"("int")"},
        {"round(1250, -2)", "1300"},
        {R"(round(1250, -2, "half_even"))", "1200"},
        {"round(3, 2)", "3.00"},
        {"round(0.1e0 + 0.2e0, 15)", "0.300000000000000"},
        {"round(1.005e0, 2)", "1.01"},
        {"round(2.9, 1.9)", "2.9"},
        {R"(round(decimal("1.25"), 1, "half_even"))", "1.2"},
        {R"(round(decimal("1") / decimal("3"), 4))", "0.3333"},
        {R"(round(real("nan")))", "error: round(): a real that is not a finite number"},
        {R"(round(real("inf"), 2))", "error: round(): a real that is not a finite number"},
        {"round(1, 31)", "error: round(): rounds to at most 30 places"},
        {"round(1, 9223372036854775807)", "error: round(): rounds to at most 30 places"},
        {"round(1, -39)", "error: round(): rounds to at most 38 places left of the point"},
        {"round(1e20)", "error: round(): 100000000000000000000 does not fit in 64 bits"},
        {"round(1e40, 0)", "error: round(): too large for a decimal (38 digits)"},
        {R"(round(2.5, "nearest"))",
         R"(error: round(): the mode is "half_up", "half_even", "half_down", "up", "down", "floor" or "ceil")"},
        {"round(2.5, 0, 1)",
         R"(error: round(): the mode is "half_up", "half_even", "half_down", "up", "down", "floor" or "ceil")"},
        {R"(round("2.5"))", "error: round() wants a number, got a string"},
        {"round(2.5, true)", "error: round() wants a number, got a bool"},
    };
    expect_cases(cases);
}

// Reals and decimals fail with different messages, so the cases cover both sides of the 64-bit
// range for each kind. Literals with an exponent are reals here.
TEST(Rounding, FloorCeilTruncToInts) {
    // 9.223372036854775807e18 has no exact double; the nearest is 2^63, one past the largest int,
    // so ceil must refuse it. -2^63 is exact and fits. For decimals it is the rounded value that
    // has to fit: floor takes -9223372036854775808.5 to ...809, which is out of range, although
    // cutting the fraction would have fitted.
    const Case cases[] = {
        {"[floor(-2.5), ceil(-2.5), trunc(-2.5)]", "[-3, -2, -2]"},
        {"[floor(7), ceil(7), trunc(7)]", "[7, 7, 7]"},
        {"trunc(9223372036854775807)", "9223372036854775807"},
        {"floor(1e19)", "error: floor(): the number is outside the 64-bit integer range"},
        {R"(floor(real("nan")))", "error: floor(): the number is outside the 64-bit integer range"},
        {"ceil(9.223372036854775807e18)", "error: ceil(): the number is outside the 64-bit integer range"},
        {"[floor(-2.5e0), ceil(-2.5e0), trunc(-2.5e0)]", "[-3, -2, -2]"},
        {"floor(-9.223372036854775808e18)", "-9223372036854775808"},
        {R"(floor(decimal("-0.5")))", "-1"},
        {R"(ceil(decimal("0.5")))", "1"},
        {R"(floor(decimal("2")))", "2"},
        {R"(trunc(decimal("-7.9")))", "-7"},
        {R"(floor(decimal("12345678901234567890")))", "error: floor(): the decimal does not fit in 64 bits"},
        {R"(trunc(decimal("12345678901234567890")))", "error: trunc(): the decimal does not fit in 64 bits"},
        {R"(floor(decimal("-9223372036854775808.5")))", "error: floor(): the decimal does not fit in 64 bits"},
        {R"(ceil(decimal("9223372036854775807.5")))", "error: ceil(): the decimal does not fit in 64 bits"},
        {R"(floor("1"))", "error: floor() wants a number, got a string"},
    };
    expect_cases(cases);
}

// Both text conversions skip blanks and tabs around the number, and int refuses a newline. real
// reads hexadecimal floats and "inf", but rejects 1e999 and 1e-400, which a double can hold only
// as infinity or zero.
TEST(Rounding, IntRealAndIdivConversions) {
    // idiv cuts toward zero, so -7 by 2 is -3 where a floor would give -4. The smallest int
    // divided by -1 is 9223372036854775808, one more than an int holds, so the result becomes a
    // decimal instead of wrapping. A plain 7.0 is a decimal and 7e0 a real, and idiv takes
    // neither.
    const Case cases[] = {
        {"int(true)", "1"},
        {"int(false)", "0"},
        {R"(int(" 42 "))", "42"},
        {R"(int("\t-17\t "))", "-17"},
        {R"(int("+5"))", "5"},
        {R"(int("42\n"))", R"(error: int(): '42
' is not a whole number)"},
        {R"(int("9223372036854775807"))", "9223372036854775807"},
        {R"(int("-9223372036854775808"))", "-9223372036854775808"},
        {R"(int("9223372036854775808"))", "error: int(): '9223372036854775808' is not a whole number"},
        {R"(int("0x10"))", "error: int(): '0x10' is not a whole number"},
        {R"(int("1e3"))", "error: int(): '1e3' is not a whole number"},
        {R"(int("1.5"))", "error: int(): '1.5' is not a whole number"},
        {R"(int(""))", "error: int(): '' is not a whole number"},
        {R"(int("-"))", "error: int(): '-' is not a whole number"},
        {"int(2.9)", "2"},
        {"int(2.9e0)", "2"},
        {"int(-2.9e0)", "-2"},
        {"int(-2.9)", "-2"},
        {"int(1e19)", "error: int(): the number is outside the 64-bit integer range"},
        {R"(int(decimal("-3.7")))", "-3"},
        {R"(int(decimal("99999999999999999999")))", "error: int(): the decimal does not fit in 64 bits"},
        {"int(nil)", "error: int() cannot convert a nil"},
        {"int([])", "error: int() cannot convert a list"},
        {R"(real("1e999"))", "error: real(): '1e999' is not a number"},
        {R"(real("1e-400"))", "error: real(): '1e-400' is not a number"},
        {R"(str(real("inf")))", R"("inf")"},
        {R"(real(" 2.5\t"))", "2.5"},
        {R"(real("0x1p4"))", "16.0"},
        {R"(real("2.5x"))", "error: real(): '2.5x' is not a number"},
        {R"(real(""))", "error: real(): '' is not a number"},
        {R"(real("  "))", "error: real(): '  ' is not a number"},
        {"real(true)", "error: real() cannot convert a bool"},
        {R"(real(decimal("0.1")) == 1e-1)", "true"},
        {"real(3)", "3.0"},
        {"idiv(-7, 2)", "-3"},
        {"idiv(7, -2)", "-3"},
        {"idiv(-9223372036854775807 - 1, -1)", "9223372036854775808"},
        {"type(idiv(-9223372036854775807 - 1, -1))", R"("decimal")"},
        {"idiv(5, -1)", "-5"},
        {"idiv(7, 0)", "error: idiv(): division by zero"},
        {"idiv(7e0, 2)", "error: idiv() takes integers, got real and int"},
        {"idiv(7.0, 2)", "error: idiv() takes integers, got decimal and int"},
    };
    expect_cases(cases);
    // A NUL inside the text is a byte after the number, not its end.
    velth_test::ScriptVm s;
    std::string err;
    // The literal is split because "\02" would be read as a single octal escape. The length 3
    // keeps the bytes '1', NUL, '2'; without it the string would end at the NUL. These calls
    // bypass Case, whose const char* texts would be cut in the same way.
    const std::string with_nul("1\0" "2", 3);
    call(s, "real", {make_string(with_nul)}, err);
    EXPECT_EQ(err, "real(): '" + with_nul + "' is not a number");
    call(s, "int", {make_string(with_nul)}, err);
    EXPECT_EQ(err, "int(): '" + with_nul + "' is not a whole number");
}

namespace {

// RoundCase::mode indexes this table. The names also go to the python script, where each has to be
// a key of M, and the draw of rng() % 7 relies on there being seven.
const char* kModes[] = {"half_up", "half_even", "half_down", "up", "down", "floor", "ceil"};

// One generated call of round. The same text goes to python and to the builtin, so both start from
// the same digits.
struct RoundCase {
    char kind;          // 'i' int, 'd' decimal, 'r' real
    std::string text;   // the number as text
    int digits;
    bool with_digits;
    int mode;
};

// Numbers with many ties: a few digits, then often a final 5.
std::string random_number_text(std::mt19937_64& rng, bool whole) {
    // The first digit is 1 to 9, so there is no leading zero and the number is never zero.
    std::string s = (rng() % 2) ? "-" : "";
    const int int_digits = 1 + static_cast<int>(rng() % 7);
    for (int i = 0; i < int_digits; ++i) s.push_back(static_cast<char>('0' + (i == 0 ? 1 + rng() % 9 : rng() % 10)));
    if (whole) {
        // A final 5 makes ties left of the point: 1235 at -1 places lies halfway between 1230 and
        // 1240.
        if (rng() % 2) s.back() = '5';
        return s;
    }
    const int places = static_cast<int>(rng() % 6);
    if (places == 0) return s;
    s.push_back('.');
    for (int i = 0; i < places; ++i) s.push_back(static_cast<char>('0' + rng() % 10));
    // 12.345 at 2 places is such a tie, and there the half modes part ways.
    if (rng() % 2) s.back() = '5';
    return s;
}

}  // namespace

TEST(RoundingOracle, RoundMatchesPythonDecimalInEveryMode) {
    VELTH_REQUIRE_ORACLE("/usr/bin/python3 -c pass");
    // The standard fixes the output of this engine, and the draws use only the remainder operator,
    // so the seed gives the same cases with every standard library.
    std::mt19937_64 rng(314159);
    std::vector<RoundCase> cases;
    std::string feed;
    for (int i = 0; i < 3000; ++i) {
        RoundCase c;
        c.kind = "idr"[rng() % 3];
        // Ints get text without a point, because stoll below would silently stop at one.
        c.text = random_number_text(rng, c.kind == 'i');
        c.with_digits = rng() % 4 != 0;
        // Places run from -4 to 5, which reaches past both ends of many numbers. Without places
        // the field is 0, and the separate flag tells python to print an int rather than a
        // decimal.
        c.digits = c.with_digits ? static_cast<int>(rng() % 10) - 4 : 0;
        c.mode = static_cast<int>(rng() % 7);
        cases.push_back(c);
        // A line reads "d -12.35 1 1 half_even": kind, text, places, whether places are given,
        // mode. The script splits on blanks, so no field may be empty or contain one.
        feed += std::string(1, c.kind) + " " + c.text + " " + std::to_string(c.digits) + " " +
                (c.with_digits ? "1" : "0") + " " + kModes[c.mode] + "\n";
    }
    // A real is taken at its shortest text cut to 15 significant digits.
    const char* script =
        "import sys\n"
        "from decimal import *\n"
        "M = {'half_up': ROUND_HALF_UP, 'half_even': ROUND_HALF_EVEN, 'half_down': ROUND_HALF_DOWN,\n"
        "     'up': ROUND_UP, 'down': ROUND_DOWN, 'floor': ROUND_FLOOR, 'ceil': ROUND_CEILING}\n"
        "getcontext().prec = 80\n"
        "for line in sys.stdin.read().split('\\n')[:-1]:\n"
        "    kind, text, digits, given, mode = line.split()\n"
        "    digits = int(digits)\n"
        "    x = Decimal(repr(float(text))) if kind == 'r' else Decimal(text)\n"
        "    if kind == 'r':\n"
        "        x = Context(prec=15, rounding=ROUND_HALF_UP).plus(x)\n"
        "    r = x.quantize(Decimal(1).scaleb(-digits), rounding=M[mode])\n"
        "    if r == 0: r = abs(r)\n"
        "    print(format(r, 'f') if given == '1' and digits >= 0 else int(r))\n";
    // The script sits inside double quotes on a command line, so it uses single quotes throughout;
    // a double quote in it would end the argument early.
    auto out = velth_test::run_oracle(std::string("/usr/bin/python3 -c \"") + script + "\"", feed);
    ASSERT_TRUE(out.has_value());
    std::istringstream lines(*out);
    velth_test::ScriptVm s;
    for (const RoundCase& c : cases) {
        std::string want;
        // Answers come back one per line in the order of cases, so the two are paired by position.
        ASSERT_TRUE(static_cast<bool>(std::getline(lines, want)));
        Value x;
        std::string err;
        if (c.kind == 'i') {
            x = make_int(std::stoll(c.text));
        } else if (c.kind == 'r') {
            x = make_real(std::strtod(c.text.c_str(), nullptr));
        } else {
            ASSERT_TRUE(parse_decimal(c.text, x, err)) << c.text;
        }
        std::vector<Value> args{x};
        // Without places the mode moves up to second position, so both call forms are exercised.
        if (c.with_digits) args.push_back(make_int(c.digits));
        args.push_back(make_string(kModes[c.mode]));
        Value got = call(s, "round", args, err);
        ASSERT_EQ(err, "") << c.text;
        // Comparing text also checks the number of places: 3 and 3.00 are equal in value but not
        // here.
        EXPECT_EQ(got.to_text(), want) << c.kind << " " << c.text << " digits " << c.digits << " "
                                       << kModes[c.mode];
    }
}
