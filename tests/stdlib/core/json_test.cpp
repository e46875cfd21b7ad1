// The script JSON codec: edge cases, and agreement with python3's json on a
// generated corpus.
#include <gtest/gtest.h>

#include <bit>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>

#include "stdlib/json.h"
#include "support/oracle.h"
#include "support/script.h"
#include "core/decimal/decimal.h"

using namespace ovex::userland::velth;

namespace {

// The message left by the reader, or an empty string when the text was read; the value itself is
// dropped.
std::string parse_error(const std::string& text) {
    std::string err;
    json_to_value(text, err);
    return err;
}

// Two lower-case digits per byte, as python's bytes.hex() writes them. Strings and keys in this
// form can't bring a newline, comma or bracket into a canonical line. The loop takes unsigned char
// because a negative char would index before the table.
std::string hex(const std::string& s) {
    static const char* d = "0123456789abcdef";
    std::string out;
    for (unsigned char c : s) {
        out += d[c >> 4];
        out += d[c & 15];
    }
    return out;
}

// One canonical line per value, written the same way by the python side.
void canon(const Value& v, std::string& out) {
    // The letter before each scalar keeps kinds apart that could share digits: 100 as an int is
    // i:100, as a real r:100.0.
    switch (v.tag) {
        case ValueTag::Nil: out += "n"; break;
        case ValueTag::Bool: out += v.as_bool() ? "t" : "f"; break;
        case ValueTag::Int: out += "i:" + std::to_string(v.as_int()); break;
        case ValueTag::Real: out += "r:" + number_text(v); break;
        case ValueTag::Decimal: out += "d:" + decimal_to_text(v); break;
        case ValueTag::String: out += "s:" + hex(v.as_string()); break;
        case ValueTag::List:
            out += "[";
            for (const auto& e : v.as_list()) {
                canon(e, out);
                // A comma after every element, the last one too, as the python side does.
                out += ",";
            }
            out += "]";
            break;
        case ValueTag::Map:
            out += "{";
            // Entries go out in the order they are stored, not sorted, so a comparison also checks
            // that a repeated key keeps its first place, as it does in a python dict.
            for (const auto& e : v.map_obj()->entries) {
                out += hex(e.key) + "=";
                canon(e.value, out);
                out += ",";
            }
            out += "}";
            break;
        // The python side never writes a question mark, so a value of some other kind shows up as
        // a mismatch.
        default: out += "?";
    }
}

// The hooks for ints and floats receive the digits as text and return a tuple, because a float
// would already have lost the places of 1.50. Ints within 64 bits become i:, text with an exponent
// r:, and the rest d: while the digits fit the coefficient, so 9223372036854775808 is a decimal.
// canon passes tuples through with the line num has made.
const char* kPythonCanon = R"PY(
import json, sys
from decimal import Decimal
def num(t, is_int):
    if is_int:
        n = int(t)
        if -2**63 <= n < 2**63: return 'i:%d' % n
    if 'e' in t or 'E' in t: return 'r:' + repr(float(t))
    # A decimal holds a signed 128-bit coefficient; past that the text is a real.
    if int(t.replace('-', '').replace('.', '')) >= 2**127: return 'r:' + repr(float(t))
    # Nor a negative zero: -0.000 reads as 0.000.
    d = Decimal(t)
    return 'd:' + str(d.copy_abs() if d.is_zero() else d)
def canon(v):
    if v is None: return 'n'
    if v is True: return 't'
    if v is False: return 'f'
    if isinstance(v, tuple): return v[1]
    if isinstance(v, str): return 's:' + v.encode('utf-8').hex()
    if isinstance(v, list): return '[' + ''.join(canon(e) + ',' for e in v) + ']'
    return '{' + ''.join(k.encode('utf-8').hex() + '=' + canon(x) + ',' for k, x in v.items()) + '}'
for line in sys.stdin:
    v = json.loads(line, parse_int=lambda t: ('I', num(t, True)), parse_float=lambda t: ('F', num(t, False)))
    print(canon(v))
)PY";

// Builds random JSON text that is valid by construction. The seed is fixed and each test makes its
// own Gen, so the documents are the same in every run.
struct Gen {
    std::mt19937_64 rng{12345};
    // Gives 0 to n - 1; n must be above zero.
    int pick(int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); }
    std::string ws() {
        // A newline is left out though JSON allows it: the corpus holds one document per line, and
        // both sides split it there.
        static const char* spaces[] = {"", " ", "\t", "  ", "\r"};
        return spaces[pick(5)];
    }
    // JSON forbids a leading zero in a longer integer part, so lead_nonzero draws the first digit
    // from 1 to 9. Fractions and exponents may start with 0.
    std::string digits(int n, bool lead_nonzero) {
        std::string s;
        for (int i = 0; i < n; i++) s += static_cast<char>('0' + (i == 0 && lead_nonzero ? 1 + pick(9) : pick(10)));
        return s;
    }
    std::string number() {
        std::string sign = pick(3) == 0 ? "-" : "";
        // A quarter of the integer parts are 0, and of the rest a quarter may run to 45 digits.
        // That goes past 64-bit ints and past the 128-bit coefficient, so ints, decimals and reals
        // all come up.
        std::string intpart = pick(4) == 0 ? "0" : digits(1 + pick(pick(4) == 0 ? 45 : 12), true);
        switch (pick(4)) {
            case 0: return sign + intpart;
            case 1: return sign + intpart + "." + digits(1 + pick(12), false);
            // The exponent has up to three digits and can leave the range of a double either way,
            // as in 1e+999, which python's float() reads as inf.
            case 2: return sign + intpart + (pick(2) ? "e" : "E") + (pick(2) ? "-" : "+") + digits(1 + pick(3), false);
            default: return sign + (pick(2) ? "1" : "0") + "." + digits(1 + pick(8), false) + "e" + std::to_string(pick(600) - 300);
        }
    }
    std::string string() {
        std::string s = "\"";
        int n = pick(12);
        for (int i = 0; i < n; i++) {
            switch (pick(9)) {
                case 0: s += "\\n"; break;
                case 1: s += "\\\""; break;
                case 2: s += "\\u00e9"; break;
                // Surrogates are written only as a whole pair. Python keeps a lone one in the
                // string and then fails to encode it as UTF-8; lone ones are checked in
                // ReaderEdgeCases.
                case 3: s += "\\ud83d\\ude00"; break;
                case 4: s += "\xc3\xa9"; break;
                case 5: s += "\\/"; break;
                case 6: s += "\\u0001"; break;
                default: s += static_cast<char>('a' + pick(26));
            }
        }
        return s + "\"";
    }
    std::string value(int depth) {
        // Below depth 5 the pick covers just the five scalar cases, so at most five containers
        // nest and the recursion ends. Above that, a map is twice as likely as a list.
        int k = pick(depth > 4 ? 5 : 8);
        switch (k) {
            case 0: return "null";
            case 1: return pick(2) ? "true" : "false";
            case 2: case 3: return number();
            case 4: return string();
            case 5: {
                std::string s = "[" + ws();
                int n = pick(5);
                for (int i = 0; i < n; i++) s += (i ? "," + ws() : "") + value(depth + 1) + ws();
                return s + "]";
            }
            default: {
                std::string s = "{" + ws();
                int n = pick(5);
                // Keys are drawn freely and may be empty or repeat within an object, so repeated
                // keys reach the comparison with python too.
                for (int i = 0; i < n; i++) s += (i ? "," : "") + ws() + string() + ws() + ":" + ws() + value(depth + 1);
                return s + ws() + "}";
            }
        }
    }
};

}  // namespace

TEST(ScriptJson, ReaderEdgeCases) {
    // Running out of text where a value should start is reported as an unexpected NUL, which the
    // "[" row builds from a char, since a literal would end there. A byte order mark is not
    // skipped. "tru" fails as a word, but in "truex" the word is read and the x after it is the
    // error.
    struct Case {
        std::string text, error;
    } errors[] = {
        {"", "json_parse: empty string"},
        {" \t\r\n", "json_parse: empty string"},
        {"1 2", "json_parse: trailing characters after value"},
        {"[", "json_parse: unexpected character '" + std::string(1, '\0') + "'"},
        {"-", "json_parse: invalid number"},
        {"+1", "json_parse: unexpected character '+'"},
        {".5", "json_parse: unexpected character '.'"},
        {"1.", "json_parse: invalid fraction in number"},
        {"1e", "json_parse: invalid exponent in number"},
        {"1e+", "json_parse: invalid exponent in number"},
        {"[1,]", "json_parse: unexpected character ']'"},
        {"[1 2]", "json_parse: expected ',' or ']' in array"},
        {"{\"a\" 1}", "json_parse: expected ':' after key in object"},
        {"{\"a\":1,}", "json_parse: expected string key in object"},
        {"{\"a\":1 \"b\"}", "json_parse: expected ',' or '}' in object"},
        {"tru", "json_parse: expected boolean"},
        {"nul", "json_parse: expected 'null'"},
        {"\"abc", "json_parse: unterminated string"},
        {"\"ab\\", "json_parse: unterminated escape sequence"},
        {"\"\\x\"", "json_parse: unknown escape sequence '\\x'"},
        {"\"\\u12g4\"", "json_parse: invalid unicode escape"},
        {"\xef\xbb\xbf" "1", "json_parse: unexpected character '\xef'"},
        {"truex", "json_parse: trailing characters after value"},
    };
    for (const auto& c : errors) EXPECT_EQ(parse_error(c.text), c.error) << c.text;

    // An empty canon marks a text that must fail with trailing characters. An int one past 64
    // bits, either way, turns into a decimal; forty digits exceed the decimal's coefficient and
    // give a real, as an exponent always does. A surrogate without its partner becomes U+FFFD
    // (efbfbd), and the "x" after one is kept.
    struct Ok {
        std::string text, canon;
    } oks[] = {
        {"9223372036854775807", "i:9223372036854775807"},
        {"9223372036854775808", "d:9223372036854775808"},
        {"-9223372036854775808", "i:-9223372036854775808"},
        {"-9223372036854775809", "d:-9223372036854775809"},
        {"1.50", "d:1.50"},
        {"1e2", "r:100.0"},
        {"1.5E-3", "r:0.0015"},
        {"1234567890123456789012345678901234567890", "r:1.2345678901234568e+39"},
        {"-0", "i:0"},
        {"01", ""},  // leading zero: 0 then trailing text
        {"\"\\ud83d\\ude00\"", "s:f09f9880"},
        {"\"\\ud83d\"", "s:efbfbd"},
        {"\"\\ude00\"", "s:efbfbd"},
        {"\"\\ud83dx\"", "s:efbfbd78"},
        {"\"\\u0000\"", "s:00"},
        {"{\"a\":1,\"b\":0,\"a\":2}", "{61=i:2,62=i:0,}"},
        // Containers inside containers, each closing with its own elements.
        {"{\"a\":[1,{\"b\":[],\"c\":{\"a\":3,\"a\":4}},[2,[3]]],\"d\":\"x\"}",
         "{61=[i:1,{62=[],63={61=i:4,},},[i:2,[i:3,],],],64=s:78,}"},
        {"[[],{},[{}],\"\",\"ab\\\"c\"]", "[[],{},[{},],s:,s:61622263,]"},
    };
    for (const auto& c : oks) {
        std::string err;
        Value v = json_to_value(c.text, err);
        // This row has no value to compare, so it leaves before the check that there was no error.
        if (c.canon.empty()) {
            EXPECT_EQ(err, "json_parse: trailing characters after value") << c.text;
            continue;
        }
        ASSERT_EQ(err, "") << c.text;
        std::string got;
        canon(v, got);
        EXPECT_EQ(got, c.canon) << c.text;
    }
}

// Objects are made from their entries at once when their keys differ: keys
// that share their first and last eight bytes still differ, a repeated key
// keeps its first place and its last value at any size, large objects are
// found by hash, and a key the scripts name is read through its name.
TEST(ScriptJson, ObjectKeys) {
    struct Case {
        std::string text, canon;
    } cases[] = {
        {"{\"abcdefgh_X_ijklmnop\":1,\"abcdefgh_Y_ijklmnop\":2}",
         "{61626364656667685f585f696a6b6c6d6e6f70=i:1,61626364656667685f595f696a6b6c6d6e6f70=i:2,}"},
        {"{\"abcdefgh_X_ijklmnop\":1,\"q\":0,\"abcdefgh_X_ijklmnop\":2}",
         "{61626364656667685f585f696a6b6c6d6e6f70=i:2,71=i:0,}"},
        {"{\"a\\u0062\":1,\"ab\":2}", "{6162=i:2,}"},
        {"{\"\":1,\"\":2}", "{=i:2,}"},
    };
    for (const auto& c : cases) {
        std::string err, got;
        canon(json_to_value(c.text, err), got);
        ASSERT_EQ(err, "") << c.text;
        EXPECT_EQ(got, c.canon) << c.text;
    }
    // Counts on both sides of 32 and well away from it, each with and without a repeated key.
    for (int n : {9, 31, 32, 33, 40}) {
        for (bool repeat : {false, true}) {
            std::string doc = "{";
            for (int i = 0; i < n; i++) {
                doc += i ? ",\"k" : "\"k";
                doc += std::to_string(i);
                doc += "\":";
                doc += std::to_string(i);
            }
            // k3 comes again at the very end. The size must stay n, k3 must stay the fourth entry,
            // and its value becomes -1.
            if (repeat) doc += ",\"k3\":-1";
            doc += "}";
            std::string err;
            Value v = json_to_value(doc, err);
            ASSERT_EQ(err, "") << doc;
            MapObj* m = v.map_obj();
            ASSERT_EQ(m->size(), size_t(n)) << doc;
            for (int i = 0; i < n; i++) {
                std::string key = "k";
                key += std::to_string(i);
                const Value* got = m->find(key);
                ASSERT_NE(got, nullptr) << i << " of " << doc;
                EXPECT_EQ(got->as_int(), repeat && i == 3 ? -1 : i) << doc;
            }
            EXPECT_EQ(m->entries[3].key, "k3");
            // A key added after reading must be found as well, so whatever the lookup goes by has
            // to follow later changes.
            m->set("new", make_int(7));
            EXPECT_EQ(m->find("new")->as_int(), 7);
        }
    }
    // Enough records that their keys come from the reader's table of keys
    // seen, where the two long keys share a print and a slot.
    std::string doc = "[", want;
    // Odd records write the Y key first, so the place in the object does not tell which key is
    // meant. Record 1 has Y as 101 and X as 1 and must print "1 101 1". The quotes are escaped
    // twice because the JSON sits in a string literal of the script.
    for (int i = 0; i < 24; i++) {
        const std::string x = std::to_string(i), y = std::to_string(100 + i);
        doc += i ? "," : "";
        doc += i % 2 ? "{\\\"abcdefgh_Y_ijklmnop\\\":" + y + ",\\\"abcdefgh_X_ijklmnop\\\":" + x
                     : "{\\\"abcdefgh_X_ijklmnop\\\":" + x + ",\\\"abcdefgh_Y_ijklmnop\\\":" + y;
        doc += ",\\\"id\\\":" + x + "}";
        want += x + " " + y + " " + x + "\n";
    }
    auto r = velth_test::run_script("let a = json_parse(\"" + doc +
                                    "]\")\nfor o in a { print(o.abcdefgh_X_ijklmnop, o.abcdefgh_Y_ijklmnop, o.id) }\n");
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.out(), want);
}

TEST(ScriptJson, NestingLimit) {
    std::string ok = std::string(512, '[') + std::string(512, ']');
    EXPECT_EQ(parse_error(ok), "");
    std::string deep = std::string(513, '[') + std::string(513, ']');
    EXPECT_EQ(parse_error(deep), "json_parse: nested deeper than 512 levels");
    // The list holds itself, so writing it would go on without end if the depth were not counted.
    auto r = velth_test::run_script("let a = [1]\na[0] = a\njson_stringify(a)\n");
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, "json_stringify(): the value is nested deeper than 512 levels (or holds itself)");
    // Native callers get null at the cut instead of an error.
    std::string err;
    // The text with 512 levels reads without error; two more lists around it make 514, which is
    // past the writer's limit.
    Value nested = json_to_value(ok, err);
    Value wrapper = make_list({make_list({nested})});
    std::string text = value_to_json(wrapper);
    EXPECT_NE(text.find("null"), std::string::npos);
}

// json_stringify writes what json_parse reads: 512 levels of lists or maps,
// the innermost empty or not, and refuses one level more, as json_parse does.
TEST(ScriptJson, StringifyAndParseShareOneNestingLimit) {
    // inner is itself one level and the loop adds n - 1 around it, so v has n levels whatever
    // inner is. read is tried only when writing succeeded, since there is no text otherwise.
    auto r = velth_test::run_script(R"(
fn nest(n, as_map, inner) {
  let v = inner
  let i = 1
  while i < n {
    if as_map { v = {"a": v} } else { v = [v] }
    i = i + 1
  }
  return v
}
for as_map in [false, true] {
  for inner in [[], {}, [1], {"k": 1}] {
    for n in [512, 513] {
      let v = nest(n, as_map, inner)
      let written = try_call(fn() { return json_stringify(v) })
      let read = written.ok and try_call(fn() { return json_parse(written.value) }).ok
      print(as_map, n, written.ok, read)
    }
  }
}
)");
    ASSERT_TRUE(r.ok) << r.error;
    // Two shapes, four inner values and two depths make 16 lines.
    ASSERT_EQ(r.lines.size(), 16u);
    for (const std::string& line : r.lines) {
        const bool at_limit = line.find(" 512 ") != std::string::npos;
        // Cuts the line after its second space: "false 512 true true" leaves "true true", the
        // outcomes of writing and reading.
        EXPECT_EQ(line.substr(line.find(' ', line.find(' ') + 1) + 1), at_limit ? "true true" : "false false") << line;
    }
}

TEST(ScriptJson, Writer) {
    // An indent of -3 gives the compact form, and empty containers stay on one line. The real
    // 1.0e0 is written as 1.0 and the decimal 1.50 keeps its zero. An option may be given as any
    // true value, here 1.
    auto r = velth_test::run_script(
        "print(json_stringify([1, {\"a\": nil}], 2))\n"
        "print(json_stringify([1, {\"a\": nil}]))\n"
        "print(json_stringify([1.0e0, 1.50, [], {}, \"\\\"/\"], -3))\n"
        "print(json_stringify(\"\\u{e9}/\", {\"ascii\": true, \"escape_slashes\": 1}))\n");
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.out(), "[\n  1,\n  {\n    \"a\": null\n  }\n]\n[1,{\"a\":null}]\n[1.0,1.50,[],{},\"\\\"/\"]\n\"\\u00e9\\/\"\n");
    // An unknown option is an error that lists the known ones, so a misspelt name is not passed
    // over in silence.
    r = velth_test::run_script("json_stringify(1, {\"pretty\": true})");
    EXPECT_EQ(r.error, "json_stringify(): no option 'pretty' (indent, ascii, escape_slashes)");

    // Plain runs before, between and after escapes, onto text already there.
    struct Written {
        std::string text, json;
        JsonWriteFlags flags;
    } written[] = {
        {"", "\"\"", {}},
        {"plain text", "\"plain text\"", {}},
        {"\"at start", "\"\\\"at start\"", {}},
        {"at end\n", "\"at end\\n\"", {}},
        {"a\\b\tc", "\"a\\\\b\\tc\"", {}},
        {"a/b", "\"a/b\"", {}},
        {"a/b", "\"a\\/b\"", {false, true}},
        {"x\x7f\xc3\xa9y", "\"x\x7f\xc3\xa9y\"", {}},
        {"x\xc3\xa9y", "\"x\\u00e9y\"", {true, false}},
        {"ab\xc3", "\"ab\xef\xbf\xbd\"", {}},
    };
    for (const auto& w : written) {
        // Text already in out must survive: the function appends and does not clear.
        std::string out = "[";
        write_json_string(w.text, out, w.flags);
        EXPECT_EQ(out, "[" + w.json) << w.text;
    }
    // INT64_MIN has no positive counterpart in 64 bits, so a writer that negates first and prints
    // digits after would get it wrong.
    EXPECT_EQ(value_to_json(make_list({make_int(INT64_MIN), make_int(-7), make_int(0), make_int(1234567)})),
              "[-9223372036854775808,-7,0,1234567]");

    // Long texts are written a span at a time: characters of one, two and
    // four bytes, an escape and a bad byte at each place about a span's end.
    struct Piece {
        std::string text, plain, ascii;
    } pieces[] = {{"\xc3\xa9", "\xc3\xa9", "\\u00e9"},
                  {"\xf0\x9f\x98\x80", "\xf0\x9f\x98\x80", "\\ud83d\\ude00"},
                  {"\n", "\\n", "\\n"},
                  {"\xff", "\xef\xbf\xbd", "\\ufffd"}};
    for (const Piece& piece : pieces) {
        // These twelve places run across 4096. The four-byte character put at 4093, for one, has
        // its last byte at 4096, and must still come out whole.
        for (size_t at = 4088; at < 4100; at++) {
            // Makes up 9000 letters in all whatever at is, so the second copy of the piece is
            // always reached after a long plain run.
            const std::string tail(9000 - at, 'b');
            std::string text(at, 'a');
            text += piece.text;
            text += tail;
            text += piece.text;
            for (bool ascii : {false, true}) {
                const std::string& esc = ascii ? piece.ascii : piece.plain;
                std::string want(1, '"');
                want.append(at, 'a');
                want += esc;
                want += tail;
                want += esc;
                want += '"';
                std::string got;
                write_json_string(text, got, {ascii, false});
                ASSERT_EQ(got, want) << at;
                // value_to_json is given no flags here, so only the plain form can be compared
                // with it.
                if (!ascii) {
                    ASSERT_EQ(value_to_json(make_string(text)), want) << at;
                }
            }
        }
    }

    std::string out;
    write_json_string(std::string("\xff" "a\b\f\x1f"), out, {});
    EXPECT_EQ(out, "\"\xef\xbf\xbd" "a\\b\\f\\u001f\"");
    out.clear();
    // Here the bad byte stands right before a good four-byte character, which must still be read
    // from its own first byte and written as a surrogate pair.
    write_json_string(std::string("\xff\xf0\x9f\x98\x80"), out, {true, false});
    EXPECT_EQ(out, "\"\\ufffd\\ud83d\\ude00\"");
    EXPECT_EQ(json_string_literal("a\"\\\t\b\x7f/\xc3\xa9"), "\"a\\\"\\\\\\t\\u0008\x7f/\xc3\xa9\"");
    // JSON has no infinity, so null is written in its place.
    EXPECT_EQ(value_to_json(make_real(1.0 / 0.0)), "null");
    EXPECT_EQ(value_to_json(make_bytes({1, 2})), "\"<bytes>\"");
}

// The compact writer and the reader's word-at-a-time scan against the plain
// forms: reals as number_text writes them, texts with a quote or escape at
// every place within and across eight-byte words.
TEST(ScriptJson, CompactWriterAndStringScan) {
    // Nine factors, the count the modulo below relies on.
    constexpr double kTens[] = {1e-6, 1e-4, 1e-3, 0.1, 1, 10, 1e4, 1e9, 1e12};
    // Takes in negative zero, the smallest and the largest double, and values just below and at
    // 1e16.
    for (double x : {0.0, -0.0, 1.0, -2.5, 1e-4, 1.5e-5, 123456789012345.0, 1e15, 9.999999999999998e15, 1e16,
                     -1e16, 0.1, 1.0 / 3.0, 5e-324, 1.7976931348623157e308, 1e21}) {
        EXPECT_EQ(value_to_json(make_real(x)), number_text(make_real(x))) << x;
    }
    // Reals of every size, and ones whose shortest digits end before,
    // at and after the point.
    std::mt19937_64 rng(99);
    for (int i = 0; i < 200000; i++) {
        // Random bits spread evenly over all exponents, so nearly all of these are huge or tiny.
        // Every second round uses a whole number below a million or so times a power of ten
        // instead, such as 25 * 0.1, to get everyday sizes.
        double x = std::bit_cast<double>(rng());
        if (i % 2) x = double(std::int64_t(rng() % 2000000) - 1000000) * kTens[rng() % 9];
        // Random bits can also form an infinity or a NaN. An infinity is written as null, so such
        // values have no place in this comparison.
        if (!std::isfinite(x)) continue;
        ASSERT_EQ(value_to_json(make_real(x)), number_text(make_real(x))) << x;
    }
    // Onto text already there, and the same text the indented writer gives
    // once its layout is taken out.
    std::string err;
    const std::string doc = "{\"a\":[1,-2.5,1e300,null,true,false,\"x\\ty\",{}],\"b\":{\"c\":[[]],\"d\":1.25}}";
    Value v = json_to_value(doc, err);
    ASSERT_EQ(err, "");
    std::string out = "prefix:";
    // The document returns as it was except for 1e300: reals are written in the form of
    // number_text, with a plus sign in the exponent.
    write_json(v, out, 0, 0, {});
    EXPECT_EQ(out, "prefix:{\"a\":[1,-2.5,1e+300,null,true,false,\"x\\ty\",{}],\"b\":{\"c\":[[]],\"d\":1.25}}");
    for (size_t len = 0; len < 20; len++) {
        for (size_t at = 0; at < len; at++) {
            for (const char* mark : {"\\\"", "\\\\", "\\n"}) {
                std::string body(len, 'a');
                // One letter makes way for a two-byte escape that reads back as one character, so
                // the result has len characters again. With len 3, at 1 and \n, the text a\na must
                // give a, newline, a.
                body.replace(at, 1, mark);
                Value s = json_to_value("\"" + body + "\"", err);
                ASSERT_EQ(err, "") << body;
                std::string want(len, 'a');
                // mark[1] is the byte after the backslash. A quote and a backslash stand for
                // themselves; only n has to be translated.
                want[at] = mark[1] == 'n' ? '\n' : mark[1];
                EXPECT_EQ(s.as_string(), want) << body;
            }
        }
        // With no closing quote the scan must stop at the end of the text, whatever part of a word
        // is left there.
        EXPECT_EQ(parse_error("\"" + std::string(len, 'a')), "json_parse: unterminated string") << len;
    }
    // Decimals are written with their own places, as decimal_to_text
    // writes them, past 64 bits of coefficient too.
    const std::string decimals =
        "[1.50,-0.001,0.0,0.000,12.5,-7.25,123456789012345678.9,0.1234567890123456789,-99999999999999999999.5,"
        "1.000000000000000000000000000001]";
    // The last number has 31 digits, more than 64 bits can hold and still within a signed 128-bit
    // coefficient, so all of them stay decimals and come back with their zeros.
    Value ds = json_to_value(decimals, err);
    ASSERT_EQ(err, "");
    EXPECT_EQ(value_to_json(ds), decimals);
    for (const Value& d : ds.as_list()) {
        EXPECT_EQ(d.tag, ValueTag::Decimal);
        EXPECT_EQ(value_to_json(d), decimal_to_text(d));
    }
    // Plain ints up to eighteen digits take the quick path, longer ones the
    // checked one.
    for (const char* n : {"999999999999999999", "-999999999999999999", "1000000000000000000", "-1234567890123456789"}) {
        Value i = json_to_value(n, err);
        ASSERT_EQ(i.tag, ValueTag::Int) << n;
        EXPECT_EQ(std::to_string(i.as_int()), n);
    }
}

// Outputs past the size that moves to a separate large buffer, onto text
// already there, and long lists and maps (which the writer reads ahead in)
// holding nested ones, empty ones and a map with erased keys.
TEST(ScriptJson, LargeOutputsAndLongContainers) {
    std::string doc = "[";
    // The text is built exactly as the compact writer lays it out, without spaces and with
    // fractions of two places that stay decimals, so that it can be compared with the output
    // directly. The lists of tags run from 0 to 19 elements.
    for (int i = 0; i < 40000; i++) {
        if (i) doc += ",";
        doc += "{\"id\":" + std::to_string(i) + ",\"name\":\"item number " + std::to_string(i) + " of many\",\"tags\":[";
        for (int k = 0; k < i % 20; k++) doc += std::string(k ? "," : "") + "\"t" + std::to_string(k) + "\"";
        doc += "],\"at\":{\"path\":[1,[],{},[[2]],{\"x\":\"y\"}]},\"f\":" + std::to_string(i % 7) + ".25}";
    }
    doc += "]";
    // Guards the test itself: with smaller records it might no longer reach the size it is about.
    ASSERT_GT(doc.size(), size_t(5) << 20);
    std::string err;
    Value v = json_to_value(doc, err);
    ASSERT_EQ(err, "");
    std::string out = "prefix:";
    write_json(v, out, 0, 0, {});
    // Compared inside EXPECT_TRUE so that a failure prints two sizes and not megabytes of text.
    // The 7 is the length of "prefix:".
    EXPECT_TRUE(out == "prefix:" + doc) << out.size() << " against " << doc.size() + 7;

    std::string wide = "{";
    for (int k = 0; k < 300; k++) wide += std::string(k ? "," : "") + "\"k" + std::to_string(k) + "\":[" + std::to_string(k) + "]";
    // The same object twice: keys are erased from the first only, and the second must still be
    // written in full.
    Value w = json_to_value("[" + wide + "}," + wide + "}]", err);
    ASSERT_EQ(err, "");
    MapObj* first = w.as_list()[0].map_obj();
    ASSERT_NE(first, nullptr);
    std::string kept = "{";
    for (int k = 0; k < 300; k++) {
        // Every third key goes, k0 among them, so the first entry written is k1 and must not get a
        // comma before it. For the same reason the expected text asks whether kept has anything in
        // it yet, not whether k is 0.
        if (k % 3 == 0) {
            first->erase("k" + std::to_string(k));
            continue;
        }
        kept += std::string(kept.size() > 1 ? "," : "") + "\"k" + std::to_string(k) + "\":[" + std::to_string(k) + "]";
    }
    EXPECT_EQ(value_to_json(w), "[" + kept + "}," + wide + "}]");
}

TEST(ScriptJsonOracle, ReaderAgreesWithPython) {
    VELTH_REQUIRE_ORACLE("python3 -c pass");
    Gen g;
    std::string corpus;
    std::vector<std::string> ours;
    for (int i = 0; i < 3000; i++) {
        // Whitespace around the whole document is part of what is tested.
        std::string doc = g.ws() + g.value(0) + g.ws();
        std::string err;
        Value v = json_to_value(doc, err);
        ASSERT_EQ(err, "") << doc;
        std::string c;
        canon(v, c);
        ours.push_back(c);
        // The corpus and ours grow in step, so line i of python's answer belongs to ours[i].
        corpus += doc + "\n";
    }
    std::string script = velth_test::temp_path("velth-json-canon") + ".py";
    {
        // The stream is a temporary, closed at the end of the statement, so the script is complete
        // on disk before python opens it.
        std::ofstream(script) << kPythonCanon;
    }
    auto theirs = velth_test::run_oracle("python3 " + script, corpus);
    // Removed before the result is checked, so that a failed run leaves no file behind.
    std::remove(script.c_str());
    ASSERT_TRUE(theirs.has_value());
    std::istringstream lines(*theirs);
    std::istringstream docs(corpus);
    std::string line, doc;
    for (size_t i = 0; i < ours.size(); i++) {
        // If python stopped early there is no line to compare, and the test ends here instead of
        // comparing an old one again.
        ASSERT_TRUE(std::getline(lines, line));
        std::getline(docs, doc);
        EXPECT_EQ(ours[i], line) << doc;
    }
}

// Reals read from their digits and a power of ten, bit for bit as python's
// correctly rounded float(): mantissas about 2^53 and scales about the
// exact powers' edge (1e22), where the quick path gives way to the library.
TEST(ScriptJsonOracle, RealsAreCorrectlyRounded) {
    VELTH_REQUIRE_ORACLE("python3 -c pass");
    std::mt19937_64 rng(777);
    auto digits = [&](int n) {
        std::string d;
        for (int i = 0; i < n; i++) d += char('0' + rng() % 10);
        return d;
    };
    std::string corpus, ours;
    for (int i = 0; i < 20000; i++) {
        std::string t = rng() % 3 == 0 ? "-" : "";
        switch (rng() % 4) {
            case 0: t += std::to_string(1 + rng() % 9) + digits(int(rng() % 19)); break;  // up to 19 digits
            // From 2^53 - 2 to 2^53 + 2. Above 2^53 not every integer is a double, 2^53 + 1 being
            // the first that has to be rounded.
            case 1: t += std::to_string((std::uint64_t(1) << 53) - 2 + rng() % 5); break;  // about 2^53
            case 2: t += std::to_string(1 + rng() % 9) + digits(int(rng() % 8)) + "." + digits(1 + int(rng() % 12)); break;
            // Up to 25 digits, more than a 64-bit mantissa can hold, and with zeros possible at
            // the front.
            default: t += "0." + digits(1 + int(rng() % 25)); break;
        }
        // From -30 to 30, so past 1e22 on both sides. Every text gets an exponent, even e0,
        // because without one the reader would give an int or a decimal and the check for Real
        // would fail.
        const int scale = int(rng() % 61) - 30;
        t += rng() % 2 ? "e" : "E";
        if (scale >= 0 && rng() % 2) t += '+';
        t += std::to_string(scale);
        std::string err;
        Value v = json_to_value(t, err);
        ASSERT_EQ(err, "") << t;
        ASSERT_EQ(v.tag, ValueTag::Real) << t;
        corpus += t + "\n";
        // The bits as an integer show a difference in the last place and tell -0.0 from 0.0, which
        // printed text or == might hide. Python packs and unpacks with the same byte order, so its
        // number means the same on any machine.
        ours += std::to_string(std::bit_cast<std::uint64_t>(v.as_real())) + "\n";
    }
    auto theirs = velth_test::run_oracle(
        "python3 -c 'import struct,sys\nfor l in sys.stdin: print(struct.unpack(\"<Q\", struct.pack(\"<d\", "
        "float(l)))[0])'",
        corpus);
    ASSERT_TRUE(theirs.has_value());
    std::istringstream a(ours), b(*theirs), docs(corpus);
    std::string x, y, doc;
    while (std::getline(a, x)) {
        ASSERT_TRUE(std::getline(b, y));
        std::getline(docs, doc);
        EXPECT_EQ(x, y) << doc;
    }
}

TEST(ScriptJsonOracle, WriterAgreesWithPythonDumps) {
    VELTH_REQUIRE_ORACLE("python3 -c pass");
    // Values without fractions (python has no decimal type in json.dumps).
    Gen g;
    std::string corpus, ours_compact, ours_indent, ours_ascii;
    for (int i = 0; i < 1500; i++) {
        std::string doc = g.value(0);
        // Drops fractions, but also documents whose numbers have only an exponent are left, such
        // as 1e+5; these are caught below by their canonical form.
        if (doc.find('.') != std::string::npos) continue;
        std::string err;
        Value v = json_to_value(doc, err);
        if (!err.empty()) continue;
        bool has_decimal = false;
        std::string c;
        canon(v, c);
        // Strings and keys are in hex there, so "d:" and "r:" can only be the marks of a decimal
        // or a real. An int too large for 64 bits is left out this way as well, being a decimal
        // here.
        if (c.find("d:") != std::string::npos || c.find("r:") != std::string::npos) has_decimal = true;
        if (has_decimal) continue;
        corpus += doc + "\n";
        std::string a, b, d;
        write_json(v, a, 0, 0, {});
        write_json(v, b, 0, 2, {});
        write_json(v, d, 0, 0, {true, false});
        ours_compact += a + "\n";
        // Indented output runs over several lines, so a line with the byte 0x1E ends each document
        // and keeps one from running into the next.
        ours_indent += b + "\n\x1e\n";
        ours_ascii += d + "\n";
    }
    auto run = [&](const std::string& dumps) {
        return velth_test::run_oracle(
            "python3 -c 'import json,sys\nfor l in sys.stdin:\n    v=json.loads(l)\n    print(" + dumps + ")'", corpus);
    };
    // Each run compares the whole output as one text. These two turn ensure_ascii off to match the
    // default flags; the last leaves it on, python's default. Slashes stay bare in all three, as
    // python never escapes them.
    EXPECT_EQ(run("json.dumps(v, separators=(\",\",\":\"), ensure_ascii=False)"), ours_compact);
    EXPECT_EQ(run("json.dumps(v, indent=2, ensure_ascii=False)+\"\\n\\x1e\""), ours_indent);
    EXPECT_EQ(run("json.dumps(v, separators=(\",\",\":\"))"), ours_ascii);
}
