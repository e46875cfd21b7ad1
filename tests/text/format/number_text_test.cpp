// decimal_prefix, is_numeric, to_number and number_format, called through
// the globals that the decimal registrar installs.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "core/vm/vm.h"
#include "core/decimal/decimal.h"
#include "text/decimal_builtins.h"

using namespace ovex::userland::velth;

namespace {

// The one-letter builders keep each table row on one line; S takes a std::string, so a char
// literal passed to it ends at its first NUL.
Value S(const std::string& s) { return make_string(s); }
Value I(int64_t i) { return make_int(i); }
Value R(double r) { return make_real(r); }
// A text that fails to parse is reported as a non-fatal failure and v is still returned, so the
// rest of the calling test runs on.
Value D(const std::string& text) {
    Value v;
    std::string err;
    EXPECT_TRUE(parse_decimal(text, v, err)) << text << ": " << err;
    return v;
}

// "int 42", "dec 12.50" (the text shows the places), "real 1.5", "nil",
// "true", a quoted string, "{d: dec 7, whole: true}" or "error: <message>".
std::string show(const Value& v) {
    // The tag comes first in the text, so results of equal value but different type compare
    // unequal: "int 42" is not "dec 42".
    switch (v.tag) {
        case ValueTag::Int: return "int " + v.to_text();
        case ValueTag::Real: return "real " + v.to_text();
        case ValueTag::Decimal: return "dec " + decimal_to_text(v);
        case ValueTag::String: return "\"" + v.as_string() + "\"";
        case ValueTag::Map: {
            std::string out = "{";
            // Entries print in the order the map holds them, so an expected "{d: ..., whole: ...}"
            // also pins the order of the two keys.
            for (const auto& e : v.map_obj()->entries) {
                // The opening brace makes the size 1, so a comma goes in only once an entry has
                // been written.
                if (out.size() > 1) out += ", ";
                out += e.key + ": " + show(e.value);
            }
            return out + "}";
        }
        default: return v.to_text();
    }
}

class NumberText : public ::testing::Test {
protected:
    // GoogleTest builds a new fixture for each test and runs this before its body, so no test sees
    // globals that another one changed. Without it, call() would find none of the builtins
    // registered here.
    void SetUp() override { register_decimal_builtins(vm); }

    // Runs the native function behind a global directly and turns the outcome into one comparable
    // string. The argument limits stored beside the function are not consulted here; the
    // Registration test checks those.
    std::string call(const std::string& name, std::vector<Value> args) {
        Value* g = vm.get_global(name);
        // A global that is absent or not native becomes a text that matches no expected result, so
        // the case fails instead of dereferencing null.
        if (!g || !g->native_obj()) return "missing " + name;
        std::string err;
        Value r = g->native_obj()->fn(vm, args, err);
        // A non-empty err is what marks a failure. The returned value must then be nil as well,
        // which every error row checks on its way through here.
        if (!err.empty()) {
            EXPECT_EQ(r.tag, ValueTag::Nil) << name;
            return "error: " + err;
        }
        return show(r);
    }

    struct Case {
        std::vector<Value> args;
        std::string want;
    };
    // Cases are compared as text and go on after a mismatch; the index in the message counts from
    // 0.
    void table(const std::string& name, const std::vector<Case>& cases) {
        for (size_t k = 0; k < cases.size(); ++k)
            EXPECT_EQ(call(name, cases[k].args), cases[k].want) << name << " case " << k;
    }

    Vm vm;
};

TEST_F(NumberText, Registration) {
    struct Arity {
        const char* name;
        int32_t min, max;
    } arities[] = {{"decimal_prefix", 1, 1}, {"number_format", 1, 4}, {"is_numeric", 1, 1}, {"to_number", 1, 2}};
    for (const auto& a : arities) {
        Value* g = vm.get_global(a.name);
        // The assertion ends the test on a missing builtin, because the next two lines dereference
        // the pointer.
        ASSERT_TRUE(g && g->native_obj()) << a.name;
        EXPECT_EQ(g->native_obj()->min_args, a.min) << a.name;
        EXPECT_EQ(g->native_obj()->max_args, a.max) << a.name;
    }
}

TEST_F(NumberText, DecimalPrefix) {
    // Whitespace before the number is skipped and does not affect whole, but anything after it
    // does: "\t 7" is whole, "7\t" is not. An exponent counts only if it has digits, so "1e-"
    // yields 1 with the "e-" left over. Text with no digits gives nil, whereas a number that is
    // there but does not fit, such as the 40-digit one, is an error.
    table("decimal_prefix", {
        {{S("12.50")}, "{d: dec 12.50, whole: true}"},
        {{S("  -3kg")}, "{d: dec -3, whole: false}"},
        {{S("1e3")}, "{d: dec 1000, whole: true}"},
        {{S("1E+2x")}, "{d: dec 100, whole: false}"},
        {{S("1e")}, "{d: dec 1, whole: false}"},
        {{S("1e-")}, "{d: dec 1, whole: false}"},
        {{S("12 ")}, "{d: dec 12, whole: false}"},
        {{S("\t 7")}, "{d: dec 7, whole: true}"},
        {{S("7\t")}, "{d: dec 7, whole: false}"},
        {{S("\n\r\v\f+7")}, "{d: dec 7, whole: true}"},
        {{S("5.x")}, "{d: dec 5, whole: false}"},
        {{S("5.")}, "{d: dec 5, whole: true}"},
        {{S(".5")}, "{d: dec 0.5, whole: true}"},
        {{S("-.5e1")}, "{d: dec -5, whole: true}"},
        {{S("1.2.3")}, "{d: dec 1.2, whole: false}"},
        {{S("abc")}, "nil"},
        {{S("")}, "nil"},
        {{S(".")}, "nil"},
        {{S("-")}, "nil"},
        {{S("-.e5")}, "nil"},
        {{S(" ")}, "nil"},
        {{S("1e99999")}, "error: decimal_prefix(): '1e99999' is not a decimal number"},
        {{S("1234567890123456789012345678901234567890")},
         "error: decimal_prefix(): decimal overflow (more than 38 digits)"},
        {{I(5)}, "error: decimal_prefix() wants a string, got a int"},
        {{make_nil()}, "error: decimal_prefix() wants a string, got a nil"},
    });
}

TEST_F(NumberText, IsNumeric) {
    const double inf = std::numeric_limits<double>::infinity();
    // A string is numeric when it is a number to its very end, so "12 " fails and " 12" passes. A
    // number out of range, such as "1e99999", is simply false here, where decimal_prefix reports
    // an error. Reals must also be finite.
    table("is_numeric", {
        {{S("1e5")}, "true"},
        {{S(" 12")}, "true"},
        {{S("-0.5")}, "true"},
        {{S("1e")}, "false"},
        {{S("")}, "false"},
        {{S("12 ")}, "false"},
        {{S("12abc")}, "false"},
        {{S("1e99999")}, "false"},
        {{I(3)}, "true"},
        {{D("1.5")}, "true"},
        {{R(2.5)}, "true"},
        {{R(inf)}, "false"},
        {{R(std::nan(""))}, "false"},
        {{make_nil()}, "false"},
        {{make_list({})}, "false"},
    });
}

TEST_F(NumberText, ToNumber) {
    // A point or an exponent keeps the result a decimal even when its value is integral: "42.0"
    // and "1e3". Both ends of the int64 range stay ints, and one past the top,
    // 9223372036854775808, becomes a decimal. The second argument replaces the nil given for input
    // without a number, such as "abc" or a list, but it does not hide the error for a number that
    // is out of range.
    table("to_number", {
        {{S("42")}, "int 42"},
        {{S("  +42")}, "int 42"},
        {{S("-42")}, "int -42"},
        {{S("42.0")}, "dec 42.0"},
        {{S("1e3")}, "dec 1000"},
        {{S("12abc")}, "int 12"},
        {{S("12 apples")}, "dec 12"},
        {{S("9223372036854775807")}, "int 9223372036854775807"},
        {{S("-9223372036854775808")}, "int -9223372036854775808"},
        {{S("9223372036854775808")}, "dec 9223372036854775808"},
        {{S("99999999999999999999")}, "dec 99999999999999999999"},
        {{S("abc")}, "nil"},
        {{S("abc"), I(0)}, "int 0"},
        {{make_list({}), I(0)}, "int 0"},
        {{make_nil()}, "nil"},
        {{I(7)}, "int 7"},
        {{R(1.5)}, "real 1.5"},
        {{D("2.50")}, "dec 2.50"},
        {{S("1e99999"), I(0)}, "error: to_number(): '1e99999' is not a decimal number"},
        {{S("1234567890123456789012345678901234567890")},
         "error: to_number(): decimal overflow (more than 38 digits)"},
    });
}

TEST_F(NumberText, NumberFormat) {
    // The arguments are value, places, point and separator. Halves round away from zero, so 1234.5
    // gives 1,235, and a result that rounds to zero loses its sign, as -0.004 does. Places given
    // as a real or decimal are truncated (2.9 means 2), and a negative count acts as 0. Point and
    // separator may be empty or several characters long: with an empty point, 12.5 to one place
    // reads "125". A text value goes through decimal_prefix, so its error arrives with both names
    // in front.
    table("number_format", {
        {{R(1234567.891), I(2)}, "\"1,234,567.89\""},
        {{R(1234.5)}, "\"1,235\""},
        {{R(-0.004), I(2)}, "\"0.00\""},
        {{R(1234.5), I(1), S(","), S(".")}, "\"1.234,5\""},
        {{I(999)}, "\"999\""},
        {{I(-1000)}, "\"-1,000\""},
        {{I(INT64_MIN)}, "\"-9,223,372,036,854,775,808\""},
        {{S("12abc")}, "\"12\""},
        {{S("x12")}, "nil"},
        {{make_bool(true)}, "\"1\""},
        {{make_bool(false), I(2)}, "\"0.00\""},
        {{make_nil()}, "\"0\""},
        {{D("1234567.125"), I(2)}, "\"1,234,567.13\""},
        {{I(5), I(-3)}, "\"5\""},
        {{I(5), R(2.9)}, "\"5.00\""},
        {{I(5), D("1.9")}, "\"5.0\""},
        {{I(1), I(30)}, "\"1.000000000000000000000000000000\""},
        {{I(1234567), I(0), S("."), S("")}, "\"1234567\""},
        {{R(12.5), I(1), S(""), S(" ")}, "\"125\""},
        {{I(1234567), I(1), S(" dot "), S("--")}, "\"1--234--567 dot 0\""},
        {{I(5), I(31)}, "error: number_format(): places from 0 to 30"},
        {{I(5), R(1e300)}, "error: number_format(): places from 0 to 30"},
        {{I(5), S("2")}, "error: number_format() wants a number, got a string"},
        {{I(5), I(2), I(0)}, "error: number_format(): the point and the separator are strings"},
        {{I(5), I(2), S("."), make_nil()}, "error: number_format(): the point and the separator are strings"},
        {{make_list({})}, "error: number_format() cannot format a list"},
        {{R(std::numeric_limits<double>::infinity())},
         "error: number_format(): a real that is not a finite number"},
        {{S("1e99999")}, "error: number_format(): decimal_prefix(): '1e99999' is not a decimal number"},
    });
}

}  // namespace
