// Face values: truth, equality, texts and numbers, grouped amounts, the
// JSON writer and the lenient reader (checked against python3's json), and
// the calendar date texts.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <sstream>

#include "face_test_util.h"
#include "oracle.h"

namespace {

namespace face = ovex::userland::face;
using face::Value;
using face_test::show;

// Put unquoted at the front of each command, so the path must hold no spaces. The oracle tests try
// it with an empty script before they build any input.
const char* kPython = "/usr/bin/python3";

// Writes two lower-case digits a byte, high half first, the form Python's bytes.hex() prints and
// bytes.fromhex reads. Texts with line feeds or NUL bytes can so travel as one line of oracle
// input.
std::string hex_of(const std::string& bytes) {
    static const char* d = "0123456789abcdef";
    std::string out;
    // The unsigned type matters: as a signed char, byte 0xE9 would be negative and index in front
    // of the table. As it is, 0xE9 gives 14 and 9, so "e9".
    for (unsigned char c : bytes) {
        out += d[c >> 4];
        out += d[c & 15];
    }
    return out;
}

// Gives the sixteen digits that struct.pack('>d', x).hex() gives in Python: 1.0 is
// 3ff0000000000000. Comparing bits keeps -0 and 0 apart, which == would not.
std::string bits_of(double x) {
    std::uint64_t b;
    std::memcpy(&b, &x, 8);
    char buf[20];
    // The zero padding is needed because Python unpacks exactly eight bytes: 0.0 must arrive as
    // sixteen zeros. Twenty chars hold the digits and the final NUL.
    std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(b));
    return buf;
}

// The canonical form both sides print: every number by its bits, every
// text by its bytes.
std::string canon(const Value& v) {
    // Must agree letter for letter with canon in kCanonPy, so change both together. The list [1,
    // "a"] becomes [n3ff0000000000000,s61;] on either side.
    switch (v.tag) {
        case Value::kNil: return "z";
        case Value::kBool: return v.flag ? "T" : "F";
        case Value::kNumber: return std::string("n").append(bits_of(v.number));
        case Value::kText: return std::string("s").append(hex_of(v.text)).append(";");
        case Value::kList: {
            std::string out = "[";
            for (std::size_t i = 0; i < v.items().size(); ++i) {
                if (i) out += ',';
                out += canon(v.items()[i]);
            }
            out += ']';
            return out;
        }
        // Any tag not named above is taken for a record and its pointer is followed, so a new kind
        // of value needs a case of its own before this one.
        default: {
            std::string out = "{";
            bool first = true;
            // Walks the fields in stored order. A Python dict keeps a repeated key at its first
            // place with its last value, so the two sides match only while records do the same.
            for (const auto& [k, item] : *v.record) {
                if (!first) out += ',';
                first = false;
                out += 's';
                out += hex_of(k);
                out += ";:";
                out += canon(item);
            }
            out += '}';
            return out;
        }
    }
}

// Decoded strings are written as the reader of the face writes them: each
// UTF-16 unit on its own, so a surrogate pair is two three-byte runs.
const char* kCanonPy = R"PY(
import json, struct, sys
def units(s):
    out = b''
    for c in s:
        o = ord(c)
        if o > 0xFFFF:
            o -= 0x10000
            for u in (0xD800 + (o >> 10), 0xDC00 + (o & 0x3FF)):
                out += chr(u).encode('utf-8', 'surrogatepass')
        else:
            out += c.encode('utf-8', 'surrogatepass')
    return out
def canon(v):
    if v is None: return 'z'
    if v is True: return 'T'
    if v is False: return 'F'
    if isinstance(v, float): return 'n' + struct.pack('>d', v).hex()
    if isinstance(v, str): return 's' + units(v).hex() + ';'
    if isinstance(v, list): return '[' + ','.join(canon(x) for x in v) + ']'
    return '{' + ','.join('s' + units(k).hex() + ';:' + canon(x) for k, x in v.items()) + '}'
for line in sys.stdin:
    text = bytes.fromhex(line.strip()).decode('utf-8')
    print(canon(json.loads(text, parse_int=float, parse_float=float)))
)PY";

// Wraps the script in single quotes for the shell, which then leaves dollar signs, backslashes and
// line feeds inside it alone.
std::string python_cmd(const char* script) {
    std::string quoted;
    for (const char* p = script; *p; ++p) {
        // A single quote cannot be escaped inside single quotes, so the string is closed, an
        // escaped quote added and the string opened again: 'z' inside a script becomes '\''z'\''.
        if (*p == '\'') quoted += "'\\''";
        else quoted += *p;
    }
    return std::string(kPython) + " -c '" + quoted + "'";
}

TEST(FaceValue, TruthEqualityTextAndNumber) {
    Value list_a = Value::make_list();
    list_a.push(Value::make_text("a"));
    Value nested = Value::make_list();
    nested.push(Value::make_number(1));
    nested.push(Value::make_text("x"));
    Value inner = Value::make_list();
    inner.push(Value::make_number(2));
    inner.push(Value::make_number(3));
    nested.push(inner);

    // The inner list adds its items without brackets, so three items, the last of them a list of
    // two, read as four parts.
    EXPECT_EQ(nested.to_text(), "1, x, 2, 3");
    // Nil equals the number 0 but not the empty text, so equality with nil is not the same as
    // being falsy or having an empty text.
    EXPECT_TRUE(Value::make_number(0).equals(Value()));
    EXPECT_FALSE(Value().equals(Value::make_text("")));
    EXPECT_TRUE(Value::make_text("a").equals(list_a));
    // As texts "1" and "1.0" differ, so this pair can match only when the text is read as a
    // number.
    EXPECT_TRUE(Value::make_number(1).equals(Value::make_text("1.0")));
    EXPECT_TRUE(Value::make_number(1).equals(Value::make_bool(true)));
    // A text that looks false is still true, and an empty record is true while an empty list is
    // false. Code that tests for emptiness through truthy must know the difference.
    EXPECT_TRUE(Value::make_text("0").truthy());
    EXPECT_TRUE(Value::make_text("false").truthy());
    EXPECT_FALSE(Value::make_number(std::nan("")).truthy());
    EXPECT_TRUE(Value::make_record().truthy());
    EXPECT_FALSE(Value::make_list().truthy());
    // The longest number at the start counts and the rest is ignored. In "  -2.5e1x" the blanks
    // are skipped, -2.5e1 is read as -25 and the x dropped; with no number at the start the result
    // is 0.
    EXPECT_EQ(Value::make_text("12abc").to_number(), 12);
    EXPECT_EQ(Value::make_text("  -2.5e1x").to_number(), -25);
    EXPECT_EQ(Value::make_text("abc").to_number(), 0);
    EXPECT_EQ(Value::make_record().to_number(), 0);
    // Three is the count of top-level items: 1, x and the inner list. Reading the list's text as a
    // number would give 1, and counting the leaves would give 4.
    EXPECT_EQ(nested.to_number(), 3);
}

TEST(FaceValue, RecordsKeepFirstPlaceAndShareWithCopies) {
    Value r = Value::make_record();
    r.set_field("a", Value::make_number(1));
    r.set_field("b", Value::make_number(2));
    // Setting a key that is already there replaces the value where it stands, so "a" stays ahead
    // of "b" instead of moving to the end.
    r.set_field("a", Value::make_number(3));
    EXPECT_EQ(r.to_json(), R"({"a":3,"b":2})");

    Value n = Value::make_number(7);
    // Setting a field on something that is not a record turns it into one, and the number 7 is
    // lost.
    n.set_field("x", Value::make_bool(true));
    EXPECT_EQ(n.tag, Value::kRecord);
    EXPECT_EQ(n.to_json(), R"({"x":true})");

    Value list = Value::make_list();
    // The copy shares the storage of the original, so the item pushed through it is seen through
    // list as well.
    Value copy = list;
    copy.push(Value::make_number(5));
    EXPECT_EQ(list.size(), 1u);
    Value moved = std::move(copy);
    // Read after the move on purpose: the source must have given up its share of the list, while
    // moved holds the one item.
    EXPECT_EQ(copy.list, nullptr);
    EXPECT_EQ(moved.size(), 1u);
}

// The rows show rounding to two decimals before grouping: 999.999 becomes 1000 and only then gets
// its comma. An amount that rounds to zero loses its sign, as -0.004 does, while -0.005 rounds to
// -0.01 and keeps it. NaN gives an empty text.
TEST(FaceValue, GroupedNumbersKeepTheSignOfNonZeroAmounts) {
    struct Row {
        double x;
        const char* want;
    } rows[] = {
        {1234567, "1,234,567"}, {1234.5, "1,234.5"}, {0.1, "0.1"},     {-1000, "-1,000"},
        {-0.25, "-0.25"},       {-0.001, "0"},       {-0.004, "0"},    {-0.005, "-0.01"},
        {999.999, "1,000"},     {-1234.56, "-1,234.56"}, {0, "0"},     {-0.0, "0"},
        {100, "100"},           {123456.7891, "123,456.79"},
        {std::numeric_limits<double>::infinity(), "Infinity"},
        {-std::numeric_limits<double>::infinity(), "-Infinity"}, {std::nan(""), ""},
    };
    for (const Row& r : rows) EXPECT_EQ(face::format_number_grouped(r.x), r.want) << r.x;
}

TEST(FaceValueOracle, NumberTextMatchesPythonPercentFormatting) {
    VELTH_REQUIRE_ORACLE(std::string(kPython) + " -c pass");
    // The fixed seed gives the same numbers in each run with the same standard library, so a
    // mismatch can be repeated.
    std::mt19937_64 rng(7);
    // 9.1e18 and 9.2e18 lie on either side of the script's limit: the first is printed with all
    // its digits, the second as 9.2e+18. Negative zero takes the whole-number path and prints as
    // 0.
    std::vector<double> xs = {0.0, -0.0, 3.0, 0.1, 1e20, 9.2e18, 9.1e18, -9.1e18, 1e-300, 123456789.123,
                              -2.5, 1.0 / 3, 4294967296.0, 1e15 + 0.5};
    std::uniform_real_distribution<double> unit(-1, 1);
    std::uniform_int_distribution<int> exp10(-30, 25);
    for (int i = 0; i < 2000; ++i) {
        double x = unit(rng) * std::pow(10.0, exp10(rng));
        // A random double of small size is hardly ever whole, so every third one is rounded to
        // feed the whole-number path too.
        if (i % 3 == 0) x = std::round(x);
        xs.push_back(x);
    }
    std::string input;
    // Passed as bits, not decimals, so that Python formats exactly the same double and no rounding
    // on the way can hide or cause a difference.
    for (double x : xs) input += bits_of(x) + "\n";
    const char* py = R"PY(
import struct, sys
for line in sys.stdin:
    x = struct.unpack('>d', bytes.fromhex(line.strip()))[0]
    print('%d' % int(x) if x == int(x) and abs(x) < 9.2e18 else '%.10g' % x)
)PY";
    auto out = velth_test::run_oracle(python_cmd(py), input);
    ASSERT_TRUE(out);
    std::istringstream lines(*out);
    std::string want;
    for (double x : xs) {
        // The script prints one line for each input, in the same order. Stopping at the first
        // missing line avoids a false mismatch for every value after it.
        ASSERT_TRUE(std::getline(lines, want));
        EXPECT_EQ(face::number_text(x), want) << bits_of(x);
    }
    // NaN and infinity are checked by hand because int(x) in the script raises an error on them.
    EXPECT_EQ(face::number_text(std::nan("")), "NaN");
    EXPECT_EQ(face::number_text(-std::numeric_limits<double>::infinity()), "-Infinity");
}

TEST(FaceJsonOracle, ReaderAgreesWithPythonOnWellFormedJson) {
    VELTH_REQUIRE_ORACLE(std::string(kPython) + " -c pass");
    // Each entry must be JSON that Python accepts, since one error would end the script and lose
    // the later lines. With parse_int=float, "-0" keeps its sign and 1e400 becomes infinity, so
    // the reader has to do both. The last two entries nest 65 levels deep, the most the reader
    // takes.
    std::vector<std::string> corpus = {
        R"("plain")",
        R"("esc \" \\ \/ \b \f \n \r \t")",
        R"("\u0041\u00e9\u20ac\u0000z")",
        R"("\ud83d\ude00 pair, \ud800 lone high, \udc00 lone low")",
        R"("raw utf-8: h\u00e9llo wörld €")",
        R"([0, -0, 1, -1, 0.5, 1e3, 1E-3, -2.5e+10, 123456789012345678901234567890])",
        R"([1e400, -1e400, 5e-324, 2.2250738585072014e-308, 0.1, 1.7976931348623157e308])",
        R"({"a": 1, "b": [true, false, null], "a": {"x": "y"}})",
        R"({"": "empty key", "k": {}, "l": []})",
        "  \t\r\n [ 1 ,\n 2 ] ",
        R"({"nested": {"deeper": {"deepest": [[], [[]], {"z": null}]}}})",
        std::string(65, '[') + std::string(65, ']'),
        "{\"d\":" + std::string(64, '[') + std::string(64, ']') + "}",
    };
    std::string input;
    // Some entries contain raw line feeds; in hex they cannot break the rule of one text a line.
    for (const std::string& t : corpus) input += hex_of(t) + "\n";
    auto out = velth_test::run_oracle(python_cmd(kCanonPy), input);
    ASSERT_TRUE(out);
    std::istringstream lines(*out);
    std::string want;
    for (const std::string& t : corpus) {
        ASSERT_TRUE(std::getline(lines, want));
        EXPECT_EQ(canon(face::parse_value(t)), want) << t;
    }
}

TEST(FaceJson, SixtySixLevelsReadTheInnermostAsNil) {
    std::string deep = std::string(66, '[') + std::string(66, ']') + "[1]";
    face::ValueReader reader(deep);
    Value v = reader.read(0);
    const Value* p = &v;
    // Each pass checks a list of one item and steps into it. After 64 steps p stands on the 65th
    // list, whose only item is the nil put in place of the 66th.
    for (int level = 1; level < 65; ++level) {
        ASSERT_EQ(p->tag, Value::kList) << level;
        ASSERT_EQ(p->size(), 1u) << level;
        p = &p->items()[0];
    }
    ASSERT_EQ(p->tag, Value::kList);
    ASSERT_EQ(p->size(), 1u);
    EXPECT_EQ(p->items()[0].tag, Value::kNil);
    // The reader gave up at the 66th "[" and read nothing after it.
    EXPECT_EQ(reader.pos, 65u);
}

TEST(FaceJson, LenientRows) {
    // The texts are std::string because one row expects a NUL byte inside its value, which a plain
    // C string would cut short.
    struct Row {
        std::string text;
        std::string value;  // show() of the value read
        std::uint64_t pos;  // where the reader stopped
    } rows[] = {
        {"", "nil", 0},
        {"  \n ", "nil", 4},
        {"[1, 2, ]", "[1, 2, nil]", 8},
        {R"({"a":1,"b":2,"a":3})", R"({"a":3,"b":2})", 19},
        {R"({"a" 1})", R"({"a":1})", 7},
        {"hello", "nil", 1},
        {"true", "true", 4},
        {"trueish", "true", 4},
        {"true1", "true", 4},
        {"nullx", "nil", 4},
        {"-0", "0", 2},
        {"0x1A", "26", 4},
        {"[1 2]", "[1]", 3},
        {R"({"a":1)", R"({"a":1})", 6},
        {"{1:2}", R"({"1":2})", 5},
        {"{x:1}", R"({"":1})", 5},
        {R"("abc)", "'abc'", 4},
        {R"("\u12")", "'u12'", 6},
        {R"("\uzzzz")", std::string("'") + '\0' + "'", 8},
        {R"("\q\/\")", "'q/\"'", 7},
        {"[", "[]", 1},
        {"{", "{}", 1},
        {"[1,", "[1]", 3},
        {"\"a\\", "'a\\'", 3},
        {R"({[1, 2]: 3})", R"({"1, 2":3})", 11},
        {R"({{{"a":1}:2}:3})", R"({"{\"\":2}":3})", 15},
    };
    for (const Row& r : rows) {
        face::ValueReader reader(r.text);
        Value v = reader.read(0);
        EXPECT_EQ(show(v), r.value) << r.text;
        EXPECT_EQ(reader.pos, r.pos) << r.text;
    }
    // Keys of keys do not compound: a deep run of them reads at once.
    std::string keys(60, '{');
    // Every second brace becomes a bracket, giving "{[{[..." where each record's key is a list
    // that starts with another record. If each level wrote its key's text twice, thirty levels
    // would pass the size limit by far.
    for (int i = 0; i < 30; ++i) keys[static_cast<std::size_t>(i) * 2 + 1] = '[';
    Value deep = face::parse_value(keys);
    EXPECT_LT(deep.to_json().size(), 10000u);

    Value z = face::parse_value("-0");
    // Needs signbit, as -0 == 0 is true and the shown text of both is "0".
    EXPECT_TRUE(std::signbit(z.number));
}

TEST(FaceJson, WriterEscapesRepairsAndReadsBack) {
    EXPECT_EQ(Value::make_text("a\tb\x01").to_json(), R"("a\tb\u0001")");
    // The single byte E9 is not valid UTF-8. It is taken as the code point U+00E9 and written as
    // the two bytes C3 A9, so the output stays valid.
    EXPECT_EQ(Value::make_text("caf\xE9").to_json(), "\"caf\xC3\xA9\"");
    // JSON has no way to write NaN or infinity, so these numbers do not read back as themselves.
    EXPECT_EQ(Value::make_number(std::nan("")).to_json(), "null");
    EXPECT_EQ(Value::make_number(-std::numeric_limits<double>::infinity()).to_json(), "null");
    EXPECT_EQ(Value::make_number(-0.0).to_json(), "0");
    EXPECT_EQ(face::parse_value(Value::make_text("\b").to_json()).text, "\b");

    // Every written value reads back equal.
    Value rec = Value::make_record();
    rec.set_field("t", Value::make_text("q\"\\/\n\r\f\b\t\x1f \xE2\x82\xAC"));
    rec.set_field("n", Value::make_number(-1234.5));
    rec.set_field("big", Value::make_number(1e300));
    Value list = Value::make_list();
    list.push(Value());
    list.push(Value::make_bool(false));
    list.push(Value::make_record());
    list.push(Value::make_list());
    rec.set_field("l", list);
    std::string json = rec.to_json();
    EXPECT_EQ(face::parse_value(json).to_json(), json);
    // Comparing the two JSON texts alone would miss a loss that happens in both writings, such as
    // dropped digits. This compares the bits and bytes with the source value.
    EXPECT_EQ(canon(face::parse_value(json)), canon(rec));

    // A list that holds itself is written to a bounded depth.
    Value self = Value::make_list();
    // The pushed copy shares the storage of self, so the list becomes its own item. The writer
    // must stop by depth, and the null in the output marks where it did.
    self.push(self);
    std::string loop = self.to_json();
    EXPECT_NE(loop.find("null"), std::string::npos);
    EXPECT_LT(loop.size(), 1000u);
    self.list->clear();  // break the cycle so the test does not leak
}

// The day is not checked against its month, so Feb 31 passes, and text after the ten date
// characters is ignored. A refused text comes back unchanged as its own label. The year needs four
// digits when read but is shown as a plain number, so 0007 reads "7".
TEST(FaceDates, ParseLabelAndText) {
    struct Row {
        const char* text;
        bool ok;
        const char* label;
    } rows[] = {
        {"2024-03-05", true, "Mar 5, 2024"},   {"2024-12-25", true, "Dec 25, 2024"},
        {"2024-13-01", false, "2024-13-01"},   {"2024-02-31", true, "Feb 31, 2024"},
        {"24-01-01", false, "24-01-01"},       {"2024-05-01T10:00", true, "May 1, 2024"},
        {"0007-01-09", true, "Jan 9, 7"},      {"2024-00-10", false, "2024-00-10"},
        {"2024/01/01", false, "2024/01/01"},   {"soon", false, "soon"},
    };
    for (const Row& r : rows) {
        int y = 0, m = 0, d = 0;
        EXPECT_EQ(face::parse_date(r.text, y, m, d), r.ok) << r.text;
        EXPECT_EQ(face::date_label(r.text), r.label) << r.text;
    }
    EXPECT_EQ(face::date_text(2024, 3, 5), "2024-03-05");
    EXPECT_EQ(face::date_text(12345, 1, 1), "12345-01-01");
    int y, m, d;
    EXPECT_TRUE(face::parse_date(face::today_text(), y, m, d));
    // Depends on the clock of the machine: a clock set before 2024 fails here.
    EXPECT_GE(y, 2024);
}

}  // namespace
