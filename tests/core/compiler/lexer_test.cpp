// Token kinds, values, positions and the lexer's one error.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/compiler/token.h"

namespace {

using namespace ovex::userland::velth;

// Token names, with "name:text" for literals and a name's own spelling.
std::string kinds(const std::string& src) {
    std::string out;
    for (const Token& t : lex(src)) {
        if (!out.empty()) out += ' ';
        if (t.kind == TK_NAME) {
            out += t.text;
            continue;
        }
        out += token_kind_name(t.kind);
        // This range test relies on the order of the token kinds: those from TK_ERROR to
        // TK_FSTRING carry text worth showing. "12ab" gives "integer:12 ab end of input".
        if (t.kind >= TK_ERROR && t.kind <= TK_FSTRING) out += ":" + t.text;
    }
    return out;
}

// The token is returned by value because the list it came from ends with this call. Even empty
// source has one, the end of input.
Token only(const std::string& src) {
    std::vector<Token> toks = lex(src);
    EXPECT_GE(toks.size(), 1u);
    return toks.front();
}

// The message and position of the error token that ends the list.
std::string lex_error(const std::string& src) {
    std::vector<Token> toks = lex(src);
    const Token& t = toks.back();
    if (t.kind != TK_ERROR) return "no error";
    return std::to_string(t.line) + ":" + std::to_string(t.column) + " " + t.text;
}

// Several spellings share a kind: ";" and "\r\n" each give one end of line, and "&&" reads as
// "and". A backslash before a line break joins the lines. A dot joins a number only when a digit
// follows, so "0..n" keeps both dots and "1." ends in a separate one.
TEST(Lexer, KindsAndPunctuation) {
    struct Case {
        const char* src;
        const char* expected;
    } cases[] = {
        {"", "end of input"},
        {"a;b", "a end of line b end of input"},
        {"a\r\nb", "a end of line b end of input"},
        {"x # note", "x end of input"},
        {"x // note\ny", "x end of line y end of input"},
        {"a \\\n b", "a b end of input"},
        {"&& || ! and or not", "and or not and or not end of input"},
        {"<<= << <= < >>= >> >= > => == =", "<<= << <= < >>= >> >= > => == = end of input"},
        {"?. ?? ? :: :", "?. ?? ? :: : end of input"},
        {"+= -= *= /= %= ^= &= |= ~ !=", "+= -= *= /= %= ^= &= |= ~ != end of input"},
        {"if else while for in fn return break continue let true false nil entity on match",
         "if else while for in fn return break continue let true false nil entity on match end of input"},
        {"If _x9 x_1", "If _x9 x_1 end of input"},
        // Words a letter off a keyword are names.
        {"f fnx fo forx i iff inn e els elses entit entityx o onn orr a an andy n no nots ni nill l lets "
         "b breaks c continues r returns t tru w whiles m matches fals falsey",
         "f fnx fo forx i iff inn e els elses entit entityx o onn orr a an andy n no nots ni nill l lets "
         "b breaks c continues r returns t tru w whiles m matches fals falsey end of input"},
        {"0..n", "integer:0 . . n end of input"},
        {"1.", "integer:1 . end of input"},
        {"1e", "integer:1 e end of input"},
        {"12ab", "integer:12 ab end of input"},
    };
    for (const auto& c : cases) EXPECT_EQ(kinds(c.src), c.expected) << c.src;
    // Kind numbers that have no name still give a printable string. EXPECT_STREQ compares the
    // characters, where EXPECT_EQ would compare the two pointers.
    EXPECT_STREQ(token_kind_name(62), "?");
    EXPECT_STREQ(token_kind_name(69), "?");
}

TEST(Lexer, PositionsAndEnds) {
    // Five tokens: ab, c, the line break, x and the end. The break sits at column 6, just after c,
    // and the end of input one past x.
    std::vector<Token> t = lex("ab  c\n\tx");
    ASSERT_EQ(t.size(), 5u);
    EXPECT_EQ(t[0].line, 1);
    EXPECT_EQ(t[0].column, 1);
    EXPECT_EQ(t[0].end, 2u);
    EXPECT_EQ(t[1].column, 5);
    EXPECT_EQ(t[2].kind, TK_NEWLINE);
    EXPECT_EQ(t[2].column, 6);
    EXPECT_EQ(t[3].line, 2);
    EXPECT_EQ(t[3].column, 2);  // a tab is one column
    EXPECT_EQ(t[4].kind, TK_EOF);
    EXPECT_EQ(t[4].column, 3);
    Token e = only("");
    EXPECT_EQ(e.line, 1);
    EXPECT_EQ(e.column, 1);
}

TEST(Lexer, Numbers) {
    Token t = only("9223372036854775807");
    EXPECT_EQ(t.kind, TK_INTEGER);
    EXPECT_EQ(t.int_value, INT64_MAX);
    // One above INT64_MAX no longer fits an integer, so the literal turns into a number, still
    // marked exact, instead of wrapping or failing.
    t = only("9223372036854775808");
    EXPECT_EQ(t.kind, TK_NUMBER);
    EXPECT_TRUE(t.exact);
    EXPECT_DOUBLE_EQ(t.real_value, 9223372036854775808.0);
    t = only("1.5");
    EXPECT_EQ(t.kind, TK_NUMBER);
    EXPECT_TRUE(t.exact);
    EXPECT_EQ(t.text, "1.5");
    // An exponent alone clears the exact mark, even when, as here, it leaves the value at 1.5.
    t = only("1.5e0");
    EXPECT_FALSE(t.exact);
    EXPECT_EQ(t.real_value, 1.5);
    t = only("2E+10");
    EXPECT_FALSE(t.exact);
    EXPECT_EQ(t.real_value, 2e10);
    t = only("0.1");
    EXPECT_EQ(t.real_value, 0.1);  // correctly rounded
    t = only("0xFFFFFFFFFFFFFFFF");
    EXPECT_EQ(t.kind, TK_INTEGER);
    // Hex digits fill the 64 bits as a pattern, so sixteen F's set them all and read as -1, unlike
    // a decimal literal of that size.
    EXPECT_EQ(t.int_value, -1);
    EXPECT_EQ(t.text, "0xFFFFFFFFFFFFFFFF");
    // Leading zeros don't count towards the 64-bit limit, though there are more than sixteen
    // digits here.
    EXPECT_EQ(only("0x000000000000000001").int_value, 1);
    EXPECT_EQ(only("0b101").int_value, 5);
    // A leading zero does not mean octal, which would have given 83.
    EXPECT_EQ(only("0123").int_value, 123);
}

// An error is placed at the start of its literal, not at the offending character: "0x1G" reports
// 1:1 though G is fourth. For a prefixed string that start is the quote, hence 1:2 for the
// f-string broken by a line end.
TEST(Lexer, Errors) {
    struct Case {
        const char* src;
        const char* expected;
    } cases[] = {
        {"x = 0x", "1:5 0x has no digits"},
        {"0B", "1:1 0B has no digits"},
        {"0x1G", "1:1 'G' is not a hex digit"},
        {"0b12", "1:1 '2' is not a binary digit"},
        {"0x1_0", "1:1 '_' is not a hex digit"},
        {"0x12345678901234567", "1:1 0x12345678901234567 does not fit in 64 bits"},
        {"a @", "1:3 unexpected character '@'"},
        {"`", "1:1 unexpected character '`'"},
        {"\\x", "1:1 unexpected character '\\'"},
        {"$x", "1:1 unexpected character '$'"},
        {"\n  \"abc", "2:3 unterminated string"},
        {"\"a\nb\"", "1:1 unterminated string"},
        {"f\"{x\n}\"", "1:2 unterminated string"},
        {"\"\\q\"", "1:1 unknown escape \\q"},
        {"\"\\x4\"", "1:1 \\x wants two hex digits"},
        {"\"\\u12\"", "1:1 \\u wants four hex digits (\\u00B7) or a code point in braces (\\u{1F600})"},
        {"\"\\u{}\"", "1:1 \\u{...} wants 1 to 6 hex digits and a closing brace"},
        {"\"\\u{1234567}\"", "1:1 \\u{...} wants 1 to 6 hex digits and a closing brace"},
        {"\"\\u{110000}\"", "1:1 \\u escape is not a Unicode scalar value"},
        {"\"\\u{D800}\"", "1:1 \\u escape is not a Unicode scalar value"},
        {"\"\\uDC00\"", "1:1 \\u escape is not a Unicode scalar value"},
        {"\"\\uD83D\"", "1:1 \\uD800-\\uDBFF is half a surrogate pair: the low half must follow"},
        {"\"\\uD83D\\u0041\"", "1:1 \\uD800-\\uDBFF must be followed by \\uDC00-\\uDFFF"},
        {"\"\\{\"", "1:1 unknown escape \\{ (only f-strings have braces to escape)"},
        {"\"\\}\"", "1:1 unknown escape \\} (only f-strings have braces to escape)"},
    };
    for (const auto& c : cases) EXPECT_EQ(lex_error(c.src), c.expected) << c.src;
    // The error token ends the list: nothing follows it.
    std::vector<Token> t = lex("a @ b");
    ASSERT_EQ(t.size(), 2u);
    EXPECT_EQ(t.back().kind, TK_ERROR);
    // Outside strings and comments the lexer goes byte by byte, so the message names only the
    // first byte of the two-byte character.
    std::string high = "x \xC3\xA9";
    EXPECT_EQ(lex_error(high), std::string("1:3 unexpected character '\xC3'"));
}

TEST(Lexer, StringEscapesAndBytes) {
    EXPECT_EQ(only("\"\\u{1F600}\"").text, "\xF0\x9F\x98\x80");
    // The surrogate pair joins into one code point: 0x10000 + (0x3D << 10) + 0x200 = 0x1F600, the
    // same four UTF-8 bytes as the braced form above.
    EXPECT_EQ(only("\"\\uD83D\\uDE00\"").text, "\xF0\x9F\x98\x80");
    EXPECT_EQ(only("\"\\u00e9\"").text, "\xC3\xA9");
    EXPECT_EQ(only("\"\\xff\"").text, "\xFF");
    EXPECT_EQ(only("'\\\"\\'\\$\\\\'").text, "\"'$\\");
    EXPECT_EQ(only("\"\\a\\b\\e\\f\\n\\r\\t\\v\"").text, "\a\b\x1b\f\n\r\t\v");
    // Built with an explicit length, since a plain "\0" literal would compare as an empty string.
    EXPECT_EQ(only("\"\\0\"").text, std::string(1, '\0'));
    // Bytes above 0x7F pass through strings and comments unchanged.
    EXPECT_EQ(only("\"h\xC3\xA9\"").text, "h\xC3\xA9");
    // The comment leaves no token but its line break does: newline, x, end of input.
    EXPECT_EQ(lex("# \xC3\xA9\nx").size(), 3u);
}

// In an unprefixed string only "${" with an expression after it formats; "${}" and "${:x}" stay
// plain. Once one does, the other braces are doubled, so "{y}" becomes "{{y}}" and the splitter
// takes them as literal. Inside an interpolation, quotes of the outer kind don't end the string,
// \" loses its backslash, and \n stays two characters, while outside the braces it becomes a line
// break.
TEST(Lexer, PlainAndFormattedStrings) {
    struct Case {
        const char* src;
        uint8_t kind;
        const char* text;
    } cases[] = {
        {"\"{x}\"", TK_STRING, "{x}"},
        {"\"${x}\"", TK_FSTRING, "${x}"},
        {"\"${}\"", TK_STRING, "${}"},
        {"\"${:x}\"", TK_STRING, "${:x}"},
        {"\"$\"", TK_STRING, "$"},
        {"\"${x} {y}\"", TK_FSTRING, "${x} {{y}}"},
        {"f\"{{x}}\"", TK_FSTRING, "{{x}}"},
        {"f\"a{x}b\"", TK_FSTRING, "a{x}b"},
        {"F'{x}'", TK_FSTRING, "{x}"},
        {"$\"{x}\"", TK_FSTRING, "{x}"},
        {"f\"\\{\\}\"", TK_FSTRING, "{{}}"},
        {"f\"{m[\"k\"]}\"", TK_FSTRING, "{m[\"k\"]}"},
        {"f\"{\"}\"}\"", TK_FSTRING, "{\"}\"}"},
        {"f\"{f(\\\"a\\\")}\"", TK_FSTRING, "{f(\"a\")}"},
        {"f\"{a\\nb}\"", TK_FSTRING, "{a\\nb}"},
        {"f\"{ {a: 1}.a }\"", TK_FSTRING, "{ {a: 1}.a }"},
        {"f\"\\n{x}\"", TK_FSTRING, "\n{x}"},
    };
    for (const auto& c : cases) {
        Token t = only(c.src);
        EXPECT_EQ(t.kind, c.kind) << c.src;
        EXPECT_EQ(t.text, c.text) << c.src;
    }
    // The position of a prefixed literal is its opening quote.
    Token t = only("f\"x\"");
    EXPECT_EQ(t.column, 2);
}

}  // namespace
