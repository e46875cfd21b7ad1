// The format builtin: template scanning, the spec grammar, and the
// renderings of text, integers, exact fixed point and printf notation.
#include "format_support.h"
#include "support/script.h"

using namespace fmttest;

namespace {

// Formats templates through fmt and compares the whole returned text with a literal, so a failure
// is simply a row whose expected text starts with "error: ". Most tests hand such rows to
// run_table, and fmt reuses a single Vm for all of them. The order follows the work of a call:
// scanning the template, parsing the spec, then rendering text, integers, fixed point and
// exponents. Parts that fmt cannot reach or show, such as parsed spec fields and digit helpers,
// are called directly, and the last test runs whole scripts.
struct Case {
    const char* tmpl;
    std::vector<Value> values;
    std::string want;
};

// head, n zeros, tail (built by appending, which keeps GCC's string-copy
// warnings quiet).
std::string zeros(const char* head, size_t n, const char* tail = "") {
    std::string s(head);
    s.append(n, '0');
    s.append(tail);
    return s;
}

// EXPECT_EQ lets the remaining rows run after a mismatch, and the template in the message tells
// which row failed.
void run_table(const std::vector<Case>& cases) {
    for (const auto& c : cases) EXPECT_EQ(fmt(c.tmpl, c.values), c.want) << "template " << c.tmpl;
}

// Explicit indexes do not advance the counter behind "{}": in "{1}{0}{}" the last field still
// takes value 0, which gives "baa".
TEST(FormatTemplate, FieldsBracesAndLookups) {
    // The key "0" is there to show that a name made of digits is always a position: "{0}" prints
    // the whole map and does not look up "zero-key".
    Value person = M({{"name", S("x")}, {"n", I(7)}, {"0", S("zero-key")}});
    run_table({
        {"{} and {}", {I(1), I(2)}, "1 and 2"},
        {"{1}{0}{}", {S("a"), S("b")}, "baa"},
        {"{00}{01}", {S("a"), S("b")}, "ab"},
        {"{{}}", {}, "{}"},
        {"a{{b}}c", {}, "a{b}c"},
        {"plain text", {}, "plain text"},
        {"", {}, ""},
        {"{name}", {person}, "x"},
        {"{n:>3}", {person}, "  7"},
        {"{0}", {person}, "{name: \"x\", n: 7, 0: \"zero-key\"}"},
        // A '{' inside a field is a byte of the name.
        {"{a{b}", {M({{"a{b", I(1)}})}, "1"},
        // Non-ASCII text passes through untouched, byte for byte.
        {"\xc3\xa9{}\xe2\x82\xac", {S("\xc3\xbc")}, "\xc3\xa9\xc3\xbc\xe2\x82\xac"},
    });
}

// In "{}}" the first '}' closes the field, so the second is the lone one. The index of 23 digits
// must be reported as out of range and not wrap to a small valid one, and " name" shows that
// spaces in a name are kept.
TEST(FormatTemplate, Failures) {
    Value person = M({{"name", S("x")}});
    run_table({
        {"}", {}, "error: format(): a lone '}' (write }} for a brace)"},
        {"a}b", {}, "error: format(): a lone '}' (write }} for a brace)"},
        {"{}}", {I(1)}, "error: format(): a lone '}' (write }} for a brace)"},
        {"{", {}, "error: format(): a '{' with no '}'"},
        {"x{y", {}, "error: format(): a '{' with no '}'"},
        {"{}", {}, "error: format(): more {} than values (0)"},
        {"{}{}{}", {I(1), I(2)}, "error: format(): more {} than values (2)"},
        {"{2}", {I(1)}, "error: format(): {2} but only 1 value(s)"},
        {"{99999999999999999999999}", {I(1)}, "error: format(): {99999999999999999999999} but only 1 value(s)"},
        {"{0}", {}, "error: format(): {0} but only 0 value(s)"},
        {"{name}", {person, I(2)}, "error: format(): {name} names a field, so pass one map of values"},
        {"{name}", {S("x")}, "error: format(): {name} names a field, so pass one map of values"},
        {"{nick}", {person}, "error: format(): the map has no \"nick\""},
        {"{ name}", {person}, "error: format(): the map has no \" name\""},
    });
    // fmt always passes a string as the first argument, so a template of another type needs a
    // direct call. The message then comes without the "error: " that fmt puts in front.
    std::vector<Value> args{I(5)};
    std::string err;
    static Vm vm;
    EXPECT_EQ(bi_format(vm, args, err).tag, ValueTag::Nil);
    EXPECT_EQ(err, "format() wants a string, got a int");
}

TEST(FormatSpecGrammar, ParsedFields) {
    // In align and type 0 means not given, and so does -1 in width and precision; a precision of 0
    // is a real request, as in ".0%". A first byte is the fill only when an alignment follows it:
    // "0<5" fills with '0', "<<" fills with '<', but in " 5" the space is the sign. In "007" the
    // first 0 is the flag and the rest reads as width 7.
    struct SpecCase {
        const char* spec;
        char fill, align, sign, type;
        bool zero, group;
        // The parser takes widths up to 2147483647, the largest int32_t. The lower bound of
        // 10000000 comes from a check outside it, as "{:999999999}" parses but fails in format.
        int32_t width, precision;
    } cases[] = {
        {"", ' ', 0, '-', 0, false, false, -1, -1},
        {"*^+010,.3f", '*', '^', '+', 'f', true, true, 10, 3},
        {"<", ' ', '<', '-', 0, false, false, -1, -1},
        {"0<5", '0', '<', '-', 0, false, false, 5, -1},
        {"{>3", '{', '>', '-', 0, false, false, 3, -1},
        {"<<", '<', '<', '-', 0, false, false, -1, -1},
        {" 5", ' ', 0, ' ', 0, false, false, 5, -1},
        {"007", ' ', 0, '-', 0, true, false, 7, -1},
        {".0%", ' ', 0, '-', '%', false, false, -1, 0},
        {"2147483647", ' ', 0, '-', 0, false, false, 2147483647, -1},
    };
    for (const auto& c : cases) {
        // A new spec for each case, so no field can carry over from the one before.
        FormatSpec s;
        std::string err;
        ASSERT_TRUE(parse_format_spec(c.spec, s, err)) << c.spec << ": " << err;
        EXPECT_EQ(s.fill, c.fill) << c.spec;
        EXPECT_EQ(s.align, c.align) << c.spec;
        EXPECT_EQ(s.sign, c.sign) << c.spec;
        EXPECT_EQ(s.type, c.type) << c.spec;
        EXPECT_EQ(s.zero, c.zero) << c.spec;
        EXPECT_EQ(s.group, c.group) << c.spec;
        EXPECT_EQ(s.width, c.width) << c.spec;
        EXPECT_EQ(s.precision, c.precision) << c.spec;
    }
}

// Several rows pass no value at all and still expect the spec's message, not "more {} than
// values"; this pins the order of the two checks. The fill is one byte, so "ab<5" is refused. The
// bound itself is allowed: width 10000000 must build the full string.
TEST(FormatSpecGrammar, BadSpecsFailBeforeTheValueIsChosen) {
    run_table({
        {"{:z}", {}, "error: format(): \"z\" is not a format spec"},
        {"{:dd}", {I(1)}, "error: format(): \"dd\" is not a format spec"},
        {"{:5.2fx}", {}, "error: format(): \"5.2fx\" is not a format spec"},
        {"{:,,}", {}, "error: format(): \",,\" is not a format spec"},
        {"{:ab<5}", {I(1)}, "error: format(): \"ab<5\" is not a format spec"},
        {"{:=5}", {I(1)}, "error: format(): \"=5\" is not a format spec"},
        {"{:#x}", {I(1)}, "error: format(): \"#x\" is not a format spec"},
        {"{:.}", {}, "error: format(): a precision needs digits after the '.'"},
        {"{:.f}", {I(1)}, "error: format(): a precision needs digits after the '.'"},
        // Counts beyond 32 bits are refused rather than wrapped.
        {"{:2147483648}", {I(1)}, "error: format(): \"2147483648\" is not a format spec"},
        {"{:.99999999999f}", {I(1)}, "error: format(): \".99999999999f\" is not a format spec"},
        // Counts that fit but would build gigabytes are held to the bound
        // other string builders keep.
        {"{:999999999}", {I(1)}, "error: format(): a width or precision above 10000000 is too large"},
        {"{:.10000001f}", {I(1)}, "error: format(): a width or precision above 10000000 is too large"},
        {"{:>10000000}", {S("")}, std::string(10000000, ' ')},
        {"{:}", {I(42)}, "42"},
        {"{0:}", {S("s")}, "s"},
    });
}

// Without an alignment, numbers go right and other values left, and the type s makes a number
// count as text. Centring puts the odd byte on the right: "ab" in 7 leaves 5 spare, 2 before and 3
// after. A precision cuts text before padding, so "abcdef" under ">5.2" becomes "ab" and then gets
// three spaces.
TEST(FormatText, FillAlignWidthAndCut) {
    run_table({
        {"{:>6}", {S("ab")}, "    ab"},
        {"{:*^7}", {S("ab")}, "**ab***"},
        {"{:6}", {S("ab")}, "ab    "},
        {"{:6}", {I(42)}, "    42"},
        {"{:<6}|", {I(42)}, "42    |"},
        {"{:^6}", {I(-3)}, "  -3  "},
        {"{:^7}", {I(-3)}, "  -3   "},
        {"{:1}", {S("abc")}, "abc"},
        {"{:.3}", {S("abcdef")}, "abc"},
        {"{:.0}", {S("abc")}, ""},
        {"{:>5.2}", {S("abcdef")}, "   ab"},
        {"{:s}", {I(-7)}, "-7"},
        {"{:5s}", {I(42)}, "42   "},
        {"{:5}", {make_nil()}, "nil  "},
        {"{:>6}", {make_bool(true)}, "  true"},
        {"{}", {make_list({I(1), S("a")})}, "[1, \"a\"]"},
        // Widths count bytes: a two-byte letter takes two places.
        {"{:>4}", {S("\xc3\xa9")}, "  \xc3\xa9"},
        {"{:.1}", {S("\xc3\xa9")}, "\xc3"},
    });
}

// The zeros go between the sign and the digits: -42 in width 5 is "-0042". An alignment switches
// them off, so "*>05" fills with '*'. Under s the number is plain text and the zeros land before
// its minus, giving "00-42". When -0.0 loses its minus under f, the place is free for the
// requested plus or space.
TEST(FormatText, SignAndZeroPadding) {
    run_table({
        {"{:+}", {I(5)}, "+5"},
        {"{: }", {I(5)}, " 5"},
        {"{:-}", {I(5)}, "5"},
        {"{:+}", {I(-5)}, "-5"},
        {"{:05}", {I(-42)}, "-0042"},
        {"{:+05}", {I(42)}, "+0042"},
        {"{:<05}", {I(-42)}, "-42  "},
        {"{:*>05}", {I(-42)}, "**-42"},
        {"{:05s}", {I(-42)}, "00-42"},
        {"{:05}", {S("ab")}, "ab   "},
        {"{:+5}", {S("ab")}, "ab   "},
        {"{:08.2f}", {R(-3.14159)}, "-0003.14"},
        {"{:+.1f}", {R(0.0)}, "+0.0"},
        {"{: .1f}", {R(-0.0)}, " 0.0"},
    });
}

// Other bases print a minus and the magnitude, not two's complement. The magnitude of INT64_MIN is
// 2^63, which no int64_t can hold. Whole reals may pass 64 bits: 2^64 is a 1 and 16 zeros in hex,
// and 2^65 a 1 and 65 zeros in binary. Under d a real -0.0 keeps its minus, unlike under f. A
// precision with d and a comma with x have no effect.
TEST(FormatIntegers, BasesSignsAndGrouping) {
    run_table({
        {"{:,}", {I(1234567)}, "1,234,567"},
        {"{:,d}", {I(-1234567)}, "-1,234,567"},
        {"{:,}", {I(123)}, "123"},
        {"{:,x}", {I(1234567)}, "12d687"},
        {"{:x}", {I(255)}, "ff"},
        {"{:X}", {I(255)}, "FF"},
        {"{:o}", {I(255)}, "377"},
        {"{:b}", {I(5)}, "101"},
        {"{:b}", {I(0)}, "0"},
        {"{:x}", {I(-255)}, "-ff"},
        {"{:d}", {I(INT64_MIN)}, "-9223372036854775808"},
        {"{:x}", {I(INT64_MIN)}, "-8000000000000000"},
        {"{:.3d}", {I(7)}, "7"},
        {"{:d}", {R(3.0)}, "3"},
        {"{:d}", {R(-0.0)}, "-0"},
        {"{:x}", {D("255.00")}, "ff"},
        {"{:d}", {R(1e20)}, "100000000000000000000"},
        {"{:x}", {R(18446744073709551616.0)}, "10000000000000000"},
        {"{:b}", {R(36893488147419103232.0)}, zeros("1", 65)},
        {"{:o}", {R(18446744073709551616.0)}, "2000000000000000000000"},
        {"{:d}", {R(kInf)}, "inf"},
        {"{:d}", {R(2.5)}, "error: format(): {:d} wants a whole number, got 2.5"},
        {"{:x}", {D("1.5")}, "error: format(): {:x} wants a whole number, got 1.5"},
        {"{:b}", {R(kNaN)}, "error: format(): {:b} wants a whole number, got nan"},
        {"{:d}", {S("7")}, "error: format(): {:d} wants a number, got a string"},
        {"{:f}", {make_nil()}, "error: format(): {:f} wants a number, got a nil"},
        {"{:%}", {make_list({})}, "error: format(): {:%} wants a number, got a list"},
        {"{:e}", {make_bool(true)}, "error: format(): {:e} wants a number, got a bool"},
    });
    // UINT64_MAX cannot come in through a Value made by I, so the helper is called directly; 64
    // digits is the longest result it can give for a 64-bit number.
    EXPECT_EQ(digits_in_base(UINT64_MAX, 2, false), std::string(64, '1'));
    EXPECT_EQ(digits_in_base(UINT64_MAX, 16, true), "FFFFFFFFFFFFFFFF");
    EXPECT_EQ(group_thousands("1234"), "1,234");
    // A length that is a multiple of three must not start with a comma.
    EXPECT_EQ(group_thousands("123456"), "123,456");
    EXPECT_EQ(group_thousands(""), "");
}

// Ties go away from zero on both sides: 2.5 gives 3 and -2.5 gives -3. Percentages are scaled
// first, so 0.125 becomes 12.5 and then 13%. The 38 digits cover both sides of the point: 1 to 30
// places needs 31 and passes, while INT64_MAX needs 19 + 30 = 49 and fails.
TEST(FormatFixedPoint, ExactDecimalRounding) {
    run_table({
        {"{:.2f}", {R(2.675)}, "2.68"},
        {"{:.2f}", {R(-0.001)}, "0.00"},
        {"{:.0f}", {R(-0.4)}, "0"},
        {"{:f}", {I(1)}, "1.000000"},
        {"{:.0f}", {R(2.5)}, "3"},
        {"{:.0f}", {R(-2.5)}, "-3"},
        {"{:.1f}", {R(0.05)}, "0.1"},
        {"{:.2f}", {R(1.005)}, "1.01"},
        {"{:.1%}", {R(0.25)}, "25.0%"},
        {"{:%}", {I(1)}, "100.000000%"},
        {"{:.0%}", {R(0.125)}, "13%"},
        {"{:.2}", {I(5)}, "5.00"},
        {"{:.2}", {R(3.14159)}, "3.14"},
        {"{:.0}", {R(7.5)}, "8"},
        {"{:.3f}", {D("1.2345")}, "1.235"},
        {"{:.3f}", {D("-1.2345")}, "-1.235"},
        {"{:.4}", {D("2.5")}, "2.5000"},
        {"{:.2f}", {D("-0.004")}, "0.00"},
        {"{:,.2f}", {D("1234567.891")}, "1,234,567.89"},
        {"{:,.0f}", {R(-1234567.5)}, "-1,234,568"},
        {"{:.30f}", {I(1)}, zeros("1.", 30)},
        {"{:.30f}", {R(0.1)}, zeros("0.1", 29)},
        {"{:.2f}", {R(5e-324)}, "0.00"},
        {"{:.31f}", {I(1)}, "error: format(): rounds to at most 30 places"},
        {"{:.31f}", {R(1.5)}, "error: format(): rounds to at most 30 places"},
        {"{:f}", {R(1e300)}, "error: format(): too large for a decimal (38 digits)"},
        {"{:.30f}", {I(INT64_MAX)}, "error: format(): decimal overflow (more than 38 digits)"},
    });
    // A fraction (one third) is rounded from its exact value.
    Value third;
    // One third has no finite decimal text, so D cannot make it and the value comes from a
    // division.
    std::string err;
    ASSERT_TRUE(decimal_binop('/', decimal_from_int(1), decimal_from_int(3), third, err)) << err;
    EXPECT_EQ(fmt("{:.3f}", {third}), "0.333");
    // Rounding to one place before the scaling would give 30.0% here.
    EXPECT_EQ(fmt("{:.1%}", {third}), "33.3%");
}

// The e notation keeps the minus of -0.0, which f drops, and sends the tie 15 to the even digit,
// 2e+01. A comma changes nothing in it, as only one digit stands before the point. Infinities and
// NaN skip precision and grouping but still take a sign or a '%'. A comma on a real without a
// precision brings six places, while a bare "{}" keeps the short text.
TEST(FormatPrintfNotation, ScientificInfinitiesAndGroupedReals) {
    run_table({
        {"{:e}", {R(1234.5)}, "1.234500e+03"},
        {"{:.2e}", {R(-0.0)}, "-0.00e+00"},
        {"{:.0e}", {I(15)}, "2e+01"},
        {"{:e}", {R(1e-300)}, "1.000000e-300"},
        {"{:,e}", {I(1234567)}, "1.234567e+06"},
        {"{:.3e}", {D("-0.00012346")}, "-1.235e-04"},
        {"{:f}", {R(kInf)}, "inf"},
        {"{:f}", {R(-kInf)}, "-inf"},
        {"{:.2}", {R(kNaN)}, "nan"},
        {"{:%}", {R(kInf)}, "inf%"},
        {"{:+f}", {R(kInf)}, "+inf"},
        {"{:,}", {R(1234.5)}, "1,234.500000"},
        {"{:,}", {D("-1234.5")}, "-1,234.500000"},
        {"{:,}", {R(kInf)}, "inf"},
        {"{}", {R(1234.5)}, "1234.5"},
        {"{}", {R(-0.5)}, "-0.5"},
        {"{:+}", {D("1.50")}, "+1.50"},
        {"{:08}", {R(-1.5)}, "-00001.5"},
    });
}

// Places where plain printf-style rendering would give a wrong or cut
// result, and the exact rendering used instead.
TEST(FormatFixedPoint, IntsAndLongBodiesStayExact) {
    // 9007199254740993 is 2^53 + 1, so passing through a double would end in 2. A precision
    // without a type on an int is not held to the 30 places of f, hence the 600 zeros. They also
    // check that no fixed-size buffer cuts the text. The grouped real is 2^70, printed in full.
    run_table({
        {"{:.0}", {I(9007199254740993)}, "9007199254740993"},
        {"{:.2}", {I(INT64_MAX)}, "9223372036854775807.00"},
        {"{:,.1}", {I(-1234567)}, "-1,234,567.0"},
        {"{:.2}", {I(INT64_MIN)}, "-9223372036854775808.00"},
        {"{:.600}", {I(5)}, zeros("5.", 600)},
        {"{:.600e}", {I(5)}, zeros("5.", 600, "e+00")},
        {"{:,}", {R(1180591620717411303424.0)}, "1,180,591,620,717,411,303,424.000000"},
        // A large real as a percentage: only its fraction digits are rounded
        // before the scaling, so the scaling stays within 38 digits.
        {"{:.1%}", {R(1e9)}, "100000000000.0%"},
        {"{:.2%}", {R(1.23456e-40)}, "0.00%"},
    });
}

}  // namespace

namespace {

// Whole programs: formatted strings compile to format calls, and a failing
// call stops the run with its message.
TEST(FormatScripts, FormattedStringsRunEndToEnd) {
    // The last print joins both uses of braces: the outer pairs are literal, the inner field
    // prints 2, and the quoted "x" is centred by its own spec. In the second item 0.125 shows a
    // tie at two places, 0.13, but none as a percentage, 12.5%.
    velth_test::ScriptRun r = velth_test::run_script(
        "let items = [[\"tea\", 2, 3.5], [\"cake\", 12, 0.125]]\n"
        "for it in items { print(f\"{it[0]:<6}|{it[1]:>3}|{it[2]:8.2f}|{it[2]:.1%}\") }\n"
        "print(f\"{{{len(items)}}} {\"x\":*^5}\")\n");
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.out(),
              "tea   |  2|    3.50|350.0%\n"
              "cake  | 12|    0.13|12.5%\n"
              "{2} **x**\n");

    // The field ends at the first '}', so its spec is "{<", a valid fill and alignment, and the
    // next '}' stands alone. The output must hold "before" but not "after": earlier prints survive
    // the failure and later ones never run.
    r = velth_test::run_script("let x = 1\nprint(\"before\")\nprint(f\"{x:{<}}\")\nprint(\"after\")\n");
    EXPECT_FALSE(r.ok);
    EXPECT_NE(r.error.find("format(): a lone '}' (write }} for a brace)"), std::string::npos) << r.error;
    EXPECT_EQ(r.out(), "before\n");

    // Here the template reaches format as an ordinary string, so the scan for a closing '}'
    // happens in the call itself.
    r = velth_test::run_script("print(format(\"x{y\"))\n");
    EXPECT_FALSE(r.ok);
    EXPECT_NE(r.error.find("format(): a '{' with no '}'"), std::string::npos) << r.error;
}

}  // namespace
