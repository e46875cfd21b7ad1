/*
 * Tests the JSON reader, the value type it yields and the writer, first on fixed cases and then on
 * generated documents. Generator builds valid texts from a fixed seed and can damage them with
 * small edits. The round-trip test writes a parsed document, reads it again and compares the two
 * with same_value. The last test sends its documents as hex lines to a Python script, turns this
 * reader's results into text with canon and expects the same text from both sides, so canon and
 * the script must change together.
 */
#include "hal/json.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "support/oracle.h"

using ovex::hal::json_quote;
using ovex::hal::JsonValue;
using ovex::hal::parse_json;
namespace error_kind = ovex::error_kind;

namespace {

const char* kPython = "/usr/bin/python3";

// A failed parse is recorded without stopping the test, and the caller goes on with a null value.
JsonValue parse_ok(std::string_view text) {
    auto r = parse_json(text);
    EXPECT_TRUE(r.ok) << text << ": " << r.error.to_text();
    return r.ok ? std::move(r).value() : JsonValue{};
}

// Sets only the kind and the double; the integer fields keep their defaults, so as_int and write
// have to work from the double.
JsonValue number_value(double d) {
    JsonValue v;
    v.kind = JsonValue::kNumber;
    v.number = d;
    return v;
}

// The loop variable is unsigned so that bytes from 0x80 up index the digit table correctly: 0xc3
// gives 12 and 3, written "c3".
std::string hex_bytes(std::string_view s) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (unsigned char c : s) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

// Comparing bit patterns tells -0.0 from 0.0 and one double from its nearest neighbour, which
// printed decimals might hide.
std::uint64_t bits_of(double d) {
    std::uint64_t b;
    std::memcpy(&b, &d, sizeof b);
    return b;
}

// Prefix + text, built by appending (GCC 12 warns wrongly about the
// prepending form at -O3).
std::string tagged(char tag, const std::string& text) {
    std::string out(1, tag);
    out += text;
    return out;
}

// A canonical text of a parsed value, matched by the python side: every
// string as hex bytes, numbers as exact integers or double bit patterns.
std::string canon(const JsonValue& v) {
    switch (v.kind) {
        case JsonValue::kNull: return "n";
        case JsonValue::kBool: return v.bool_value ? "t" : "f";
        case JsonValue::kNumber:
            // The tag records how the reader took the number: 5 gives I5, while 5.0 gives F and
            // the bits of the double.
            if (v.is_integer) return tagged('I', std::to_string(v.integer));
            return tagged('F', std::to_string(bits_of(v.number)));
        case JsonValue::kString: return tagged('s', hex_bytes(v.text));
        case JsonValue::kArray: {
            // Each element is followed by a comma, the last one too, as in the script: [1,"a"]
            // becomes [I1,s61,].
            std::string out = "[";
            for (const auto& e : v.elements) out += canon(e) + ",";
            return out + "]";
        }
        default: {
            std::string out = "{";
            // Members go out in their stored order with duplicates kept, so a lost or reordered
            // key shows up as a difference.
            for (const auto& m : v.members) {
                out += tagged('s', hex_bytes(m.first));
                out += ':';
                out += canon(m.second);
                out += ',';
            }
            return out + "}";
        }
    }
}

// Same value, numbers compared by value (a written -0.0 reads back as 0).
bool same_value(const JsonValue& a, const JsonValue& b) {
    if (a.kind != b.kind) return false;
    switch (a.kind) {
        case JsonValue::kBool: return a.bool_value == b.bool_value;
        // The exact integers are compared only if both sides have one. 1e2 is read as a double,
        // written as 100 and read back as an integer, which must still count as equal. Two
        // integers need the extra check because 9007199254740992 and 9007199254740993 share one
        // double.
        case JsonValue::kNumber: return a.number == b.number && (!a.is_integer || !b.is_integer || a.integer == b.integer);
        case JsonValue::kString: return a.text == b.text;
        case JsonValue::kArray:
            if (a.elements.size() != b.elements.size()) return false;
            for (std::size_t i = 0; i < a.elements.size(); ++i)
                if (!same_value(a.elements[i], b.elements[i])) return false;
            return true;
        case JsonValue::kObject:
            if (a.members.size() != b.members.size()) return false;
            // Members are compared by position, so key order and repeated keys count as part of
            // the value.
            for (std::size_t i = 0; i < a.members.size(); ++i)
                if (a.members[i].first != b.members[i].first || !same_value(a.members[i].second, b.members[i].second))
                    return false;
            return true;
        default: return true;
    }
}

// Random JSON texts: varied whitespace, numbers, escapes, raw UTF-8,
// duplicate keys and nesting.
class Generator {
public:
    // The same seed gives the same run of documents, so a failing text can be produced again.
    explicit Generator(std::uint64_t seed) : rng_(seed) {}

    std::string document() {
        std::string out;
        ws(out);
        value(out, 0);
        ws(out);
        return out;
    }

    // The document with a few ASCII bytes deleted, inserted or replaced;
    // multi-byte characters are never split, so the text stays UTF-8.
    std::string mutate(std::string s) {
        static const char tricky[] = "[]{},:\"\\ 0123456789eE.+-tfnux/\t\x01";
        // One to three edits are tried, but some change nothing, so the result can equal the input
        // and may still be valid JSON.
        int edits = 1 + static_cast<int>(rng_() % 3);
        for (int i = 0; i < edits; ++i) {
            // The position may equal the size, which lets an insertion append to the text.
            std::size_t pos = s.empty() ? 0 : rng_() % (s.size() + 1);
            // A position is refused if it falls on a UTF-8 continuation byte. In c3 a9 the second
            // byte masks to 0x80, so nothing is inserted between the two.
            auto boundary = [&](std::size_t p) {
                return p >= s.size() || (static_cast<unsigned char>(s[p]) & 0xC0) != 0x80;
            };
            if (!boundary(pos)) continue;
            // The terminating NUL of the array is left out of the choice.
            char c = tricky[rng_() % (sizeof tricky - 1)];
            switch (rng_() % 3) {
                case 0:
                    // The boundary test lets a lead byte such as c3 through, so deletion and
                    // replacement also require an ASCII byte; removing c3 alone would strand its
                    // a9.
                    if (pos < s.size() && static_cast<unsigned char>(s[pos]) < 0x80) s.erase(pos, 1);
                    break;
                case 1: s.insert(pos, 1, c); break;
                default:
                    if (pos < s.size() && static_cast<unsigned char>(s[pos]) < 0x80) s[pos] = c;
            }
        }
        return s;
    }

private:
    // Gives 0 to n - 1; n must be above zero.
    int pick(int n) { return static_cast<int>(rng_() % static_cast<unsigned>(n)); }

    void ws(std::string& out) {
        static const char* spaces[] = {"", "", "", " ", "\n", "\t", "\r\n  "};
        out += spaces[pick(7)];
    }

    // With lead set the first digit is 1 to 9, since JSON allows no leading zero: three digits may
    // come out as 907 but not as 097.
    void digits(std::string& out, int n, bool lead) {
        for (int i = 0; i < n; ++i) out += static_cast<char>('0' + ((i == 0 && lead) ? 1 + pick(9) : pick(10)));
    }

    // Builds numbers that are valid and within range: at most 25 integer digits and an exponent of
    // at most 99 stay below 1e124. The round-trip test depends on this, as it requires each
    // document to parse.
    void number(std::string& out) {
        if (pick(3) == 0) out += '-';
        switch (pick(6)) {
            case 0: out += '0'; break;
            case 1: digits(out, 1 + pick(25), true); break;  // past 19 bytes too
            default: digits(out, 1 + pick(8), true);
        }
        if (pick(3) == 0) {
            out += '.';
            digits(out, 1 + pick(18), false);
        }
        if (pick(4) == 0) {
            out += pick(2) ? 'e' : 'E';
            if (pick(2)) out += pick(2) ? '+' : '-';
            // Exponents may start with zero, so e05 is a possible and valid outcome.
            digits(out, 1 + pick(2), false);
        }
    }

    void string(std::string& out) {
        static const char* pieces[] = {"a", "b", "key", " ", "\\n", "\\\"", "\\\\", "\\/", "\\b\\f\\r\\t",
                                       "\\u00e9", "\\u0000", "\\u20AC", "\\ud83d\\ude00", "\\ud800",
                                       "\\udc00", "\\ud800x", "\\uDBFF\\uDFFF", "\\ud800\\u0041",
                                       "\xc3\xa9", "\xe2\x82\xac", "\xf0\x9f\x98\x80", "\x7f", "'"};
        out += '"';
        int n = pick(6);
        for (int i = 0; i < n; ++i) out += pieces[pick(sizeof pieces / sizeof pieces[0])];
        out += '"';
    }

    void value(std::string& out, int depth) {
        // Choices 6 to 8 open an array or object and are offered only down to depth 6. At most
        // seven containers are therefore nested, which ends the recursion and stays well under the
        // reader's limit.
        int choice = depth > 6 ? pick(6) : pick(9);
        switch (choice) {
            case 0: out += "null"; break;
            case 1: out += pick(2) ? "true" : "false"; break;
            case 2:
            case 3: number(out); break;
            case 4:
            case 5: string(out); break;
            case 6:
            case 7: {
                out += '[';
                int n = pick(5);
                for (int i = 0; i < n; ++i) {
                    if (i) out += ',';
                    ws(out);
                    value(out, depth + 1);
                    ws(out);
                }
                out += ']';
                break;
            }
            default: {
                out += '{';
                int n = pick(5);
                for (int i = 0; i < n; ++i) {
                    if (i) out += ',';
                    ws(out);
                    // About one key in four is the same fixed text, so that objects with repeated
                    // keys turn up often.
                    if (pick(4) == 0)
                        out += "\"dup\"";
                    else
                        string(out);
                    ws(out);
                    out += ':';
                    ws(out);
                    value(out, depth + 1);
                }
                out += '}';
            }
        }
    }

    // All choices draw from this one stream, so adding or removing a draw anywhere changes the
    // documents that follow.
    std::mt19937_64 rng_;
};

}  // namespace

TEST(JsonParse, ErrorsCarryReasonAndOffset) {
    struct Case {
        std::string text;
        const char* message;
    } cases[] = {
        {"", "unexpected end of JSON at offset 0"},
        {"   \n", "unexpected end of JSON at offset 4"},
        {"[1,2", "unterminated array at offset 4"},
        {"[1,]", "invalid number at offset 3"},
        {"[1 2]", "expected , or ] in an array at offset 3"},
        {"01", "trailing characters after the JSON value at offset 1"},
        {"1 x", "trailing characters after the JSON value at offset 2"},
        {"1.", "invalid number at offset 2"},
        {"-", "invalid number at offset 1"},
        {"+1", "invalid number at offset 0"},
        {"1e+", "invalid number at offset 3"},
        {".5", "invalid number at offset 0"},
        {"tru", "invalid literal at offset 0"},
        {"[nul]", "invalid literal at offset 1"},
        {"1.7976931348623157e308", "number out of range at offset 22"},
        {"-1e400", "number out of range at offset 6"},
        {"\"abc", "unterminated string at offset 4"},
        {"\"a\x01\"", "control character in a string at offset 2"},
        {"\"\\", "unterminated escape at offset 2"},
        {"\"\\x\"", "invalid escape at offset 2"},
        {"\"\\u12\"", "truncated \\u escape at offset 3"},
        {"\"\\u12g4\"", "invalid \\u escape at offset 3"},
        {"\"\\ud800\\uzzzz\"", "invalid \\u escape at offset 9"},
        {"{", "expected a string key at offset 1"},
        {"{1:2}", "expected a string key at offset 1"},
        {"{\"a\",", "expected : after a key at offset 4"},
        {"{\"a\":1", "unterminated object at offset 6"},
        {"{\"a\":1]", "expected , or } in an object at offset 6"},
        {"{\"a\":1,}", "expected a string key at offset 7"},
        {"NaN", "invalid number at offset 0"},
    };
    for (const auto& c : cases) {
        auto r = parse_json(c.text);
        EXPECT_FALSE(r.ok) << c.text;
        EXPECT_EQ(r.error.kind, error_kind::invalid) << c.text;
        EXPECT_EQ(r.error.message, c.message) << c.text;
    }
}

TEST(JsonParse, NestingLimit) {
    auto nested = [](int n) { return std::string(static_cast<std::size_t>(n), '[') + std::string(static_cast<std::size_t>(n), ']'); };
    // The outermost bracket has depth 0, so 65 brackets reach depth 64, the deepest allowed. The
    // 66th stands at offset 65 and is the one refused.
    EXPECT_TRUE(parse_json(nested(65)).ok);
    auto r = parse_json(nested(66));
    EXPECT_EQ(r.error.message, "nesting deeper than 64 at offset 65");
    // Objects count the same way.
    std::string objs;
    // Each opening is five bytes long, so the 66th brace stands at 65 * 5 = 325.
    for (int i = 0; i < 66; ++i) objs += "{\"k\":";
    objs += "1" + std::string(66, '}');
    EXPECT_EQ(parse_json(objs).error.message, "nesting deeper than 64 at offset 325");
}

TEST(JsonParse, SizeLimit) {
    // 64 MiB of text parses; one byte more fails before any parsing.
    std::string text(67108864, ' ');
    text[0] = '7';
    auto r = parse_json(text);
    ASSERT_TRUE(r.ok) << r.error.to_text();
    EXPECT_EQ(r->integer, 7);
    text += ' ';
    text[0] = '[';  // would be a syntax error if it were parsed
    auto big = parse_json(text);
    EXPECT_FALSE(big.ok);
    // A syntax error would be of kind invalid, so exhausted shows that the size was checked first.
    EXPECT_EQ(big.error.kind, error_kind::exhausted);
    EXPECT_EQ(big.error.message, "JSON text over 64 MB");
}

TEST(JsonParse, NumbersAndIntegers) {
    // A fraction or exponent makes a number a double even when its value is whole, as with 1e2. A
    // value too small for a double, such as 1e-400, becomes 0 without an error, unlike one too
    // large.
    JsonValue v = parse_ok("[-0, 123456789012345678, 1e2, 1234567890123456789, -5, 0.5, 1e-400]");
    ASSERT_EQ(v.elements.size(), 7u);
    EXPECT_TRUE(v.at(0).is_integer);
    EXPECT_EQ(v.at(0).integer, 0);
    EXPECT_TRUE(v.at(1).is_integer);
    EXPECT_EQ(v.at(1).as_int(), 123456789012345678);
    EXPECT_FALSE(v.at(2).is_integer);
    EXPECT_EQ(v.at(2).number, 100.0);
    EXPECT_FALSE(v.at(3).is_integer);  // 19 bytes: read as a double
    EXPECT_EQ(v.at(3).number, 1234567890123456789.0);
    EXPECT_EQ(v.at(4).as_int(), -5);
    EXPECT_EQ(v.at(5).as_int(), 0);
    EXPECT_EQ(v.at(6).number, 0.0);
    // The 19-digit number was kept as a double, so it comes back rounded to 17 significant digits.
    EXPECT_EQ(v.write(), "[0,123456789012345678,100,1.2345678901234568e+18,-5,0.5,0]");
}

TEST(JsonParse, StringEscapes) {
    // The raw literal passes the backslashes on to the parser. A proper surrogate pair becomes one
    // four-byte character, and a half without its partner becomes U+FFFD.
    JsonValue v = parse_ok(R"(["\ud83d\ude00", "\udc00", "\ud800x", "\ud800\u0041", "a\u0000b", "\/\b\f\n\r\t\"\\", "\u00E9"])");
    EXPECT_EQ(v.at(0).text, "\xf0\x9f\x98\x80");
    EXPECT_EQ(v.at(1).text, "\xef\xbf\xbd");
    EXPECT_EQ(v.at(2).text, "\xef\xbf\xbdx");
    // The escape after the unpaired half is still read by itself, giving A. The expected literal
    // is split because A would otherwise be taken as another digit of the \xbd escape.
    EXPECT_EQ(v.at(3).text, "\xef\xbf\xbd" "A");
    // The explicit length keeps the NUL and the b after it in the expected string.
    EXPECT_EQ(v.at(4).text, std::string("a\0b", 3));
    EXPECT_EQ(v.at(5).text, "/\b\f\n\r\t\"\\");
    EXPECT_EQ(v.at(6).text, "\xc3\xa9");
    // Bytes that are not UTF-8 pass unchanged.
    EXPECT_EQ(parse_ok("\"\xff\xfe\"").text, "\xff\xfe");
}

TEST(JsonParse, TextWithoutTerminatorIsNotOverread) {
    // A number at the very end of a view that is not NUL-terminated.
    std::string buf = "[12345]678";
    // The view holds only 123, but more digits follow in the buffer; reading past its end would
    // give 12345.
    EXPECT_EQ(parse_ok(std::string_view(buf).substr(1, 3)).integer, 123);
    std::string dbl = "1.5e3999";
    // The view ends after 1.5e3; taking in the following 999 would put the number out of range.
    EXPECT_EQ(parse_ok(std::string_view(dbl).substr(0, 5)).number, 1500.0);
}

TEST(JsonValueAccess, ObjectsAndArrays) {
    JsonValue v = parse_ok(R"({"a": 1, "b": "x", "a": 2})");
    EXPECT_EQ(v.get("a").as_int(), 1);  // the first of duplicate keys
    EXPECT_EQ(v.write(), R"({"a":1,"b":"x","a":2})");
    EXPECT_TRUE(v.has("b"));
    EXPECT_FALSE(v.has("c"));
    EXPECT_EQ(v.get("c").kind, JsonValue::kNull);
    EXPECT_EQ(v.get("b").as_string(), "x");
    // A value of another kind gives an empty string; the number is not converted to text.
    EXPECT_EQ(v.get("a").as_string(), "");
    EXPECT_EQ(v.at(0).kind, JsonValue::kNull);  // not an array
    // Replaces the first of the duplicate keys, the one get finds, and leaves the second as it
    // was. A key not yet present, like z below, is added at the end.
    v.set("a", JsonValue::from_string("y"));
    EXPECT_EQ(v.write(), R"({"a":"y","b":"x","a":2})");
    v.set("z", JsonValue());
    EXPECT_EQ(v.write(), R"({"a":"y","b":"x","a":2,"z":null})");

    JsonValue arr = parse_ok("[1,2]");
    EXPECT_EQ(arr.at(1).as_int(), 2);
    EXPECT_EQ(&arr.at(2), &arr.at(99));  // the shared null
    EXPECT_EQ(arr.at(2).kind, JsonValue::kNull);
    // Setting a key on an array turns it into an object and drops its elements.
    arr.set("k", number_value(3));
    EXPECT_EQ(arr.kind, JsonValue::kObject);
    EXPECT_TRUE(arr.elements.empty());
    EXPECT_EQ(arr.write(), R"({"k":3})");

    JsonValue s = JsonValue::from_string("text");
    // Pushing onto a string likewise turns it into an array and drops the text; push can be
    // chained.
    s.push(JsonValue::object()).push(JsonValue());
    EXPECT_EQ(s.kind, JsonValue::kArray);
    EXPECT_TRUE(s.text.empty());
    EXPECT_EQ(s.write(), "[{},null]");
    EXPECT_EQ(JsonValue::from_string("q").get("q").kind, JsonValue::kNull);
}

// Doubles are cut toward zero, so -2.9 gives -2. NaN, infinities and values outside the 64-bit
// range, which ends near 9.22e18, give the fallback: 9.1e18 still converts and 9.3e18 does not.
TEST(JsonValueAccess, AsIntConversions) {
    struct Case {
        double number;
        std::int64_t want;
    } cases[] = {{2.9, 2}, {-2.9, -2}, {9.1e18, 9100000000000000000}, {9.3e18, -1}, {-9.3e18, -1}, {NAN, -1}, {INFINITY, -1}};
    for (const auto& c : cases) EXPECT_EQ(number_value(c.number).as_int(-1), c.want) << c.number;
    EXPECT_EQ(JsonValue::from_string("5").as_int(-7), -7);
    JsonValue copy = parse_ok(R"({"a":[1,{"b":2}]})");
    JsonValue deep = copy;  // copies are deep
    copy.set("a", JsonValue());
    EXPECT_EQ(deep.write(), R"({"a":[1,{"b":2}]})");
}

TEST(JsonWrite, NumbersAndQuoting) {
    // Whole values below 9e15 are written as plain integers and other finite ones with 17
    // significant digits, enough to read the same double back. The largest double is written as
    // null, like infinity and NaN; the reader refuses that number too.
    struct Case {
        double number;
        const char* text;
    } cases[] = {
        {0.0, "0"},
        {-0.0, "0"},
        {-42.0, "-42"},
        {8999999999999999.0, "8999999999999999"},
        {9e15, "9000000000000000"},  // %.17g of 9e15
        {0.1, "0.10000000000000001"},
        {1e100, "1e+100"},
        {123456789012345678.0, "1.2345678901234568e+17"},
        {-1.5e-7, "-1.4999999999999999e-07"},
        {1.7976931348623157e308, "null"},
        {INFINITY, "null"},
        {NAN, "null"},
    };
    for (const auto& c : cases) EXPECT_EQ(number_value(c.number).write(), c.text) << c.number;
    EXPECT_EQ(json_quote(std::string("a\t\x01\x1f\x7f\xc3\xa9/\"\\\b\f\n\r", 14)),
              "\"a\\t\\u0001\\u001f\x7f\xc3\xa9/\\\"\\\\\\b\\f\\n\\r\"");
    JsonValue odd;
    // No JSON kind has this number, and such a value writes nothing at all.
    odd.kind = 9;
    EXPECT_EQ(odd.write(), "");
}

TEST(JsonWrite, LongIntegersKeepTheirDigits) {
    // Ids past 2^53 read exactly and must be written back exactly.
    JsonValue v = parse_ok("[123456789012345678,-99999999999999999,9007199254740993]");
    // 9007199254740993 is 2^53 + 1, which no double can hold; written from its double it would end
    // in 992.
    EXPECT_EQ(v.write(), "[123456789012345678,-99999999999999999,9007199254740993]");
    // A number changed after reading is written from its double.
    JsonValue w = v.at(0);
    // The copy still carries is_integer and the old integer, so write has to notice that they no
    // longer match the number.
    w.number = 2.5;
    EXPECT_EQ(w.write(), "2.5");
}

TEST(JsonRoundTrip, WrittenTextReadsBackIdentically) {
    Generator gen(4242);
    for (int i = 0; i < 3000; ++i) {
        std::string text = gen.document();
        auto first = parse_json(text);
        ASSERT_TRUE(first.ok) << text << ": " << first.error.to_text();
        std::string written = first->write();
        auto second = parse_json(written);
        ASSERT_TRUE(second.ok) << written << ": " << second.error.to_text();
        // The written text may differ from the original, as 100 does from 1e2, so values are
        // compared here. Writing the second value must then repeat the first output byte for byte.
        EXPECT_TRUE(same_value(*first, *second)) << text << " -> " << written;
        EXPECT_EQ(second->write(), written);
    }
}

TEST(JsonParseOracle, AgreesWithPythonJson) {
    VELTH_REQUIRE_ORACLE(std::string(kPython) + " -c pass");
    Generator gen(1234);
    std::vector<std::string> docs;
    for (int i = 0; i < 2500; ++i) {
        std::string d = gen.document();
        docs.push_back(d);
        docs.push_back(gen.mutate(d));
    }
    for (const char* s : {"", " ", "[]", "{}", "-0", "1e999", "-1e999", "1.7976931348623157e308", "[1,]", "{\"a\" 1}",
                          "\"\\ud800\\ud800\\udc00\"", "[\"a\"]]", "tRue", "0.0e-0"})
        docs.push_back(s);
    std::string input;
    // Hex keeps newlines and control characters inside a document from breaking the
    // one-line-per-document exchange; an empty document is sent as an empty line.
    for (const auto& d : docs) input += hex_bytes(d) + "\n";
    // The script produces the same text as canon. It keeps object members as a list of pairs so
    // that order and duplicates survive, replaces unpaired surrogates with U+FFFD, and answers E
    // for infinities and the largest double, which this reader refuses. An integer comes back as
    // J, its digits, a bar and the form of its double.
    static const char* script = R"PY(
import sys, json, math, re, struct
class Obj(list): pass
def num(x):
    if math.isinf(x) or abs(x) == sys.float_info.max: raise OverflowError
    return 'F' + str(struct.unpack('<Q', struct.pack('<d', x))[0])
def s(t):
    return 's' + re.sub('[\ud800-\udfff]', '\ufffd', t).encode('utf-8').hex()
def c(v):
    if v is None: return 'n'
    if v is True: return 't'
    if v is False: return 'f'
    if isinstance(v, int): return ('I%d' % v, num(float(v)))
    if isinstance(v, float): return num(v)
    if isinstance(v, str): return s(v)
    if isinstance(v, Obj): return '{' + ''.join(s(k) + ':' + flat(e) + ',' for k, e in v) + '}'
    if isinstance(v, list): return '[' + ''.join(flat(e) + ',' for e in v) + ']'
def flat(v):
    r = c(v)
    if isinstance(r, tuple):
        # integers: both forms; the reader's choice depends on the text
        return 'J' + r[0][1:] + '|' + r[1]
    return r
for line in sys.stdin:
    text = bytes.fromhex(line.strip()).decode('utf-8')
    try:
        print(flat(json.loads(text, object_pairs_hook=Obj)))
    except (ValueError, OverflowError, RecursionError):
        print('E')
)PY";
    std::string path = velth_test::temp_path("velth-json-oracle") + ".py";
    {
        FILE* f = std::fopen(path.c_str(), "w");
        ASSERT_NE(f, nullptr);
        std::fputs(script, f);
        // Closing flushes the script to disk before Python opens it.
        std::fclose(f);
    }
    auto out = velth_test::run_oracle(std::string(kPython) + " " + path, input);
    // The script is removed before the result is checked, so a failed run does not leave it
    // behind.
    std::remove(path.c_str());
    ASSERT_TRUE(out.has_value());
    std::istringstream lines(*out);
    int errors = 0, values = 0;
    for (const auto& d : docs) {
        std::string want;
        // Answers are matched to documents by order alone, so a missing line ends the test.
        ASSERT_TRUE(std::getline(lines, want));
        auto r = parse_json(d);
        std::string got = r.ok ? canon(*r) : "E";
        // Python reports an integer as both its exact value and its double;
        // accept whichever form the text made us read.
        std::string normal;
        // Replaces each J entry by one of its two forms. For the text [5] the script's answer
        // starts with [J5|F; this reader gives [I5,], so I5 is taken. For a 19-digit integer it
        // gives the F form, and that is taken instead.
        for (std::size_t i = 0; i < want.size();) {
            if (want[i] == 'J') {
                std::size_t bar = want.find('|', i);
                // The double's form ends at the next comma or bracket. For a bare number there is
                // none: stop is then npos, the substring runs to the end, and the loop finishes.
                std::size_t stop = want.find_first_of(",]}", bar);
                std::string exact = tagged('I', want.substr(i + 1, bar - i - 1));
                std::string dbl = want.substr(bar + 1, stop - bar - 1);
                // The length of normal marks the place in got to compare, which holds as long as
                // the two texts agree up to there.
                normal += got.compare(normal.size(), exact.size(), exact) == 0 ? exact : dbl;
                i = stop;
            } else {
                normal += want[i++];
            }
        }
        if (got == "E") ++errors; else ++values;
        // For refused texts only the refusal itself is compared, not the reason or the offset.
        EXPECT_EQ(got, normal) << "text: " << d << (r.ok ? "" : "\nour error: " + r.error.message);
    }
    // The corpus exercises both sides.
    EXPECT_GT(errors, 500);
    // The 2500 unedited documents are all valid, so going over 2500 takes some edited or fixed
    // texts that parse as well.
    EXPECT_GT(values, 2500);
}
