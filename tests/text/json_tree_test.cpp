// The JSON document of the language-server wire: reading, writing, the
// failure messages, depth, escapes and the readers of numbers and truth.
#include "text/json_tree.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

using ovex::text::JsonKind;
using ovex::text::JsonTree;

namespace {

// Gives "ok" or the failure message, and checks on the way that each failure has the kind invalid,
// so the tables below need to list messages only.
std::string parse_error(const std::string& text) {
    auto r = JsonTree::parse(text);
    if (r.ok) return "ok";
    EXPECT_EQ(r.error.kind, ovex::error_kind::invalid);
    return r.error.message;
}

// On a failed parse the test is marked failed and a Null is returned. Lookups on that Null are
// defined, so the checks after it can still run.
JsonTree parsed(const std::string& text) {
    auto r = JsonTree::parse(text);
    EXPECT_TRUE(r.ok) << text << ": " << r.error.message;
    return r.ok ? std::move(r).value() : JsonTree();
}

TEST(JsonTree, ReadsAndWritesCompactlyKeepingNumberText) {
    // Numbers are held as their source text rather than converted, so "2.50" keeps its trailing
    // zero and "-3e+2" its exponent sign when written back. Only the whitespace between tokens is
    // lost.
    JsonTree v = parsed(" { \"a\" : [ 1 , 2.50 , -3e+2 ] } ");
    ASSERT_EQ(v.size(), 1u);
    const JsonTree& a = v.get("a");
    ASSERT_EQ(a.kind, JsonKind::Array);
    EXPECT_EQ(a.at(0).text, "1");
    EXPECT_EQ(a.at(1).text, "2.50");
    EXPECT_EQ(a.at(2).text, "-3e+2");
    EXPECT_EQ(v.to_json(), "{\"a\":[1,2.50,-3e+2]}");
    // Lookups that miss give the shared Null, so chains stay safe.
    EXPECT_EQ(&v.get("b").get("c").at(3), &JsonTree::null_value());
    // An index past the end also gives a value of size 0 rather than failing.
    EXPECT_EQ(v.get("a").at(7).size(), 0u);
}

TEST(JsonTree, LaterDuplicateKeysWinInTheirFirstPlace) {
    JsonTree v = parsed("{\"a\":1,\"a\":2,\"b\":3}");
    ASSERT_EQ(v.members.size(), 2u);
    EXPECT_EQ(v.members[0].first, "a");
    EXPECT_EQ(v.members[0].second.text, "2");
    EXPECT_EQ(v.members[1].first, "b");
    // The same through the hashed lookup of larger objects.
    std::string doc = "{";
    // Member i has key "k" followed by i and the value i, so an index into members names its key
    // directly. The trailing comma is needed because more members follow.
    for (int i = 0; i < 40; ++i) doc += "\"k" + std::to_string(i) + "\":" + std::to_string(i) + ",";
    // Three of these four keys repeat the first, a middle and the last key so far, and one is new:
    // 40 + 1 gives the 41 members expected below.
    doc += "\"k3\":\"x\",\"k39\":\"y\",\"k0\":\"z\",\"new\":1}";
    JsonTree big = parsed(doc);
    ASSERT_EQ(big.members.size(), 41u);
    EXPECT_EQ(big.members[0].second.text, "z");
    EXPECT_EQ(big.members[3].second.text, "x");
    EXPECT_EQ(big.members[39].second.text, "y");
    EXPECT_EQ(big.members[40].first, "new");
}

TEST(JsonTree, FailuresNameTheirCause) {
    const struct {
        const char* input;
        const char* message;
    } cases[] = {
        {"", "empty document"},
        {" \t\r\n", "empty document"},
        {"[1,", "empty document"},
        {"{\"a\":", "empty document"},
        {"[1,]", "unrecognised token"},
        {"{\"a\":1,}", "expected a string"},
        {"[1 2]", "expected a comma or closing bracket"},
        {"{\"a\" 1}", "expected a colon"},
        {"{\"a\":1 \"b\":2}", "expected a comma or closing brace"},
        {"1 2", "trailing content after document"},
        {"tru", "unrecognised token"},
        {"truex", "trailing content after document"},
        {"\"\\u12\"", "short unicode escape"},
        {"\"\\u12g4\"", "bad unicode escape"},
        {"\"\\x\"", "unknown escape"},
        {"\"abc", "unterminated string"},
        {"\"abc\\", "escape at end of input"},
        {"{1:2}", "expected a string"},
        {"\xEF\xBB\xBF{}", "unrecognised token"},
    };
    // Input that stops where a value is due reports "empty document" even inside an array or
    // object, as "[1," does. A literal is matched by its letters alone, so "truex" reads true and
    // then fails on the "x" as trailing content. A byte order mark is not skipped.
    for (const auto& c : cases) EXPECT_EQ(parse_error(c.input), c.message) << c.input;
    // Anything a number may hold is a number, unchecked.
    EXPECT_EQ(parsed("1-2").text, "1-2");
    // The text is stored as it stands; turning it into a value is left to as_int and as_real.
    EXPECT_EQ(parsed("+.e").text, "+.e");
    EXPECT_EQ(parsed("-").kind, JsonKind::Number);
}

TEST(JsonTree, NestingStopsBelowDepthSixtyFive) {
    // Builds n arrays inside one another around the inner text.
    const auto nest = [](int n, const std::string& inner) {
        return std::string(n, '[') + inner + std::string(n, ']');
    };
    // Depth counts from 0 at the outermost value, and 64 is the last one allowed. In 64 arrays the
    // 1 sits at depth 64 and passes; in 65 it sits at 65 and fails. With nothing inside, the
    // innermost of 65 arrays is itself at depth 64, so the limit appears one bracket later.
    EXPECT_EQ(parse_error(nest(64, "1")), "ok");
    EXPECT_EQ(parse_error(nest(65, "1")), "nesting too deep");
    EXPECT_EQ(parse_error(nest(65, "")), "ok");
    EXPECT_EQ(parse_error(nest(66, "")), "nesting too deep");
    // The limit has to stop the reader early here, well before recursion at this depth could
    // exhaust the stack.
    EXPECT_EQ(parse_error(nest(100000, "")), "nesting too deep");
}

TEST(JsonTree, EscapesDecodeToUtf8) {
    // U+00E9 lies above 0x7F, so it takes two bytes in UTF-8.
    EXPECT_EQ(parsed("\"\\u00e9\"").text, "\xC3\xA9");
    // An escaped pair is the one character it encodes.
    EXPECT_EQ(parsed("\"\\ud83d\\ude00\"").text, "\xF0\x9F\x98\x80");
    EXPECT_EQ(parsed("\"\\uD83D\\uDE00!\"").text, "\xF0\x9F\x98\x80!");
    // Lone halves stay three-byte sequences.
    EXPECT_EQ(parsed("\"\\ud83dx\"").text, "\xED\xA0\xBDx");
    EXPECT_EQ(parsed("\"\\ude00\"").text, "\xED\xB8\x80");
    // A high half followed by an escape that is not a low half stands alone, and the second escape
    // is still decoded. The expected text is split in two because a hex escape would otherwise
    // take the following A as another digit.
    EXPECT_EQ(parsed("\"\\ud83d\\u0041\"").text,
              "\xED\xA0\xBD"
              "A");
    // The length is given because a std::string built from a bare literal would end at the
    // embedded NUL.
    EXPECT_EQ(parsed("\"a\\u0000b\"").text, std::string("a\0b", 3));
    EXPECT_EQ(parsed("\"\\\"\\\\\\/\\b\\f\\n\\r\\t\"").text, "\"\\/\b\f\n\r\t");
    // Raw bytes pass unchecked, NUL included.
    EXPECT_EQ(parsed(std::string("\"\x01\xFF\0\"", 5)).text, std::string("\x01\xFF\0", 3));
}

TEST(JsonTree, WritesStringLiterals) {
    std::string out;
    ovex::text::write_json_string(out, "\x01/\"\xE9");
    EXPECT_EQ(out, "\"\\u0001/\\\"\xE9\"");
    out.clear();
    ovex::text::write_json_string(out, std::string("\b\f\n\r\t\x1f\x7f\\\0", 9));
    EXPECT_EQ(out, "\"\\b\\f\\n\\r\\t\\u001f\x7f\\\\\\u0000\"");
}

TEST(JsonTree, ReadsIntegersRealsAndTruth) {
    // The argument -7 is the fallback, chosen so that it differs from every real result. A bad hex
    // digit gives the fallback, while decimal reading stops at the first character that is not a
    // digit: "42.9" gives 42 and "abc" gives 0. Overflow wraps modulo 2^64, so 2^64 + 1 reads as
    // 1.
    const struct {
        const char* text;
        std::int64_t as_int;
    } ints[] = {{"0x1F", 31}, {"0X1f", 31}, {"0x1G", -7},
                {"42.9", 42}, {"-5", 0},    {"12abc", 12},
                {"abc", 0},   {"0x", 0},    {"18446744073709551617", 1}};
    for (const auto& c : ints)
        EXPECT_EQ(JsonTree::from_number_text(c.text).as_int(-7), c.as_int) << c.text;
    // A string is read like number text, while true, null and an empty number text give the
    // fallback.
    EXPECT_EQ(JsonTree::from_string("7").as_int(-7), 7);
    EXPECT_EQ(JsonTree::from_bool(true).as_int(-7), -7);
    EXPECT_EQ(JsonTree().as_int(-7), -7);
    EXPECT_EQ(JsonTree::from_number_text("").as_int(-7), -7);

    // Text without a digit gives the fallback of -1. An exponent too large gives infinity and one
    // too small gives 0, not the fallback.
    const struct {
        const char* text;
        double real;
    } reals[] = {
        {"2.5", 2.5},    {"-3e+2", -300},     {"1e-5", 1e-5},
        {"0.000", 0},    {".", -1},           {"x", -1},
        {"12abc", 12},   {"1e400", HUGE_VAL}, {"1e-400", 0},
        {"0.0001e4", 1}, {"+7.", 7},          {"123456789012345678901234", 1.2345678901234568e23}};
    for (const auto& c : reals)
        EXPECT_DOUBLE_EQ(JsonTree::from_number_text(c.text).as_real(-1), c.real) << c.text;

    // A number is false when it reads as zero in any spelling. "0x10" counts as false too,
    // although as_int takes the 0x form as hexadecimal. For strings only the length matters, so
    // "0" is true.
    EXPECT_FALSE(JsonTree::from_number_text("0.000").truthy());
    EXPECT_FALSE(JsonTree::from_number_text("-0").truthy());
    EXPECT_FALSE(JsonTree::from_number_text("0x10").truthy());
    EXPECT_TRUE(JsonTree::from_number_text("1e-5").truthy());
    EXPECT_TRUE(JsonTree::from_string("0").truthy());
    EXPECT_FALSE(JsonTree::from_string("").truthy());
    EXPECT_FALSE(JsonTree::new_object().truthy());
    EXPECT_FALSE(JsonTree::from_bool(false).truthy());
    EXPECT_FALSE(JsonTree().truthy());
}

TEST(JsonTree, BuildsValues) {
    EXPECT_EQ(JsonTree::from_unsigned(18446744073709551615ULL).text, "18446744073709551615");
    EXPECT_EQ(JsonTree::from_unsigned(0).text, "0");
    // An empty number text is written as 0, since writing nothing would leave invalid JSON.
    EXPECT_EQ(JsonTree::from_number_text("").to_json(), "0");
    JsonTree v = JsonTree::from_string("was a string");
    // Setting a member on a value that is not an object turns it into one and drops the string.
    // Setting "a" again below replaces its value in place, so it stays ahead of "b".
    v.set("a", JsonTree::from_unsigned(1));
    v.set("b", JsonTree());
    v.set("a", JsonTree::from_bool(false));
    EXPECT_EQ(v.to_json(), "{\"a\":false,\"b\":null}");
    JsonTree copy = v;
    copy.set("a", JsonTree::new_array());
    EXPECT_EQ(v.get("a").text, "false");  // copies are deep
    JsonTree moved = std::move(copy);
    // Reading copy after the move is intended: a moved-from tree has to be an empty Null, not
    // merely some valid state.
    EXPECT_EQ(copy.kind, JsonKind::Null);
    EXPECT_EQ(copy.size(), 0u);
    EXPECT_EQ(moved.to_json(), "{\"a\":[],\"b\":null}");
    JsonTree list;
    // Pushing onto a Null makes it an array.
    list.push(JsonTree::from_string("x"));
    list.push(JsonTree::new_object());
    EXPECT_EQ(list.to_json(), "[\"x\",{}]");
}

}  // namespace
