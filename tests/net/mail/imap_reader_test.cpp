/*
 * Feeds the IMAP response parser one server line at a time and compares what it builds with
 * expected text. The show functions flatten a parsed value or response into a string, so a table
 * row can state a whole nested result. Parsed ties the steps together: it attaches scripted bytes
 * to a connection, parses one line against it and keeps the result. The scripted bytes matter when
 * the line ends in a literal marker, because the parser then reads the literal and its next line
 * from the connection. The later tests pin the size and depth limits and the helpers for numbers
 * and ASCII case.
 */
#include <gtest/gtest.h>

#include "hal/platform_host.h"
#include "net/mail/imap_reader.h"
#include "script_connection.h"

using namespace ovex;
using namespace ovex::net;
using mail_test::attach_script;

namespace {

// A compact text form of a value: atoms bare, strings quoted, nil as NIL,
// lists in parentheses.
std::string show(const ImapValue& v) {
    switch (v.kind) {
        case ImapValueKind::nil: return "NIL";
        case ImapValueKind::atom: return v.text;
        case ImapValueKind::string: {
            // The text goes between the quotes without escaping, so a parsed say "hi" prints with
            // its inner quotes bare. Expected strings in the tables therefore show unescaped
            // content.
            std::string s(1, '"');
            s.append(v.text).push_back('"');
            return s;
        }
        case ImapValueKind::list: {
            std::string s(1, '(');
            for (std::size_t i = 0; i < v.items.size(); ++i) {
                if (i) s.push_back(' ');
                s.append(show(v.items[i]));
            }
            s.push_back(')');
            return s;
        }
    }
    return "?";
}

std::string show(const UntaggedResponse& r) {
    std::string s;
    if (r.has_number) s.append(std::to_string(r.number)).push_back(' ');
    s.append(r.keyword);
    // A code without an argument still prints its value, which is nil: [READ-WRITE] becomes
    // [READ-WRITE NIL]. The bar before the trailing text keeps it apart from an atom in the
    // values.
    if (!r.code.empty()) s.append(" [").append(r.code).append(" ").append(show(r.code_value)).append("]");
    for (const ImapValue& v : r.values) s.append(" ").append(show(v));
    if (!r.text.empty()) s.append(" |").append(r.text);
    return s;
}

struct Parsed {
    MailConnection connection{hal::platform_host(), "", 1000, ""};
    Result<UntaggedResponse> result = Error{};
    // The script has to be attached before the parse, since a literal makes the parser read from
    // the connection. With rest left empty there is nothing further to read, which suits lines
    // that are complete in themselves.
    Parsed(const std::string& line, std::vector<std::string> rest = {}) {
        attach_script(connection, std::move(rest));
        result = parse_untagged_response(connection, line);
    }
};

}  // namespace

TEST(ImapReader, Responses) {
    struct Case {
        const char* line;
        const char* want;
    };
    // Keywords, codes and nil match in any case and come out in capitals, while trailing text
    // keeps its own. NILS stays an atom because nil must be the whole word. An atom such as
    // BODY[...] keeps the spaces and parentheses inside its brackets, and a quoted "A]B" there
    // does not close them. Only the first argument of a code becomes its value; SASL-IR lands
    // among the response's values. The number keeps its low 32 bits: 4294967297 is 2^32 + 1 and
    // gives 1.
    const Case cases[] = {
        {"* 23 EXISTS", "23 EXISTS"},
        {"* SEARCH 4 9 12", "SEARCH 4 9 12"},
        {"* FLAGS (\\Answered \\Seen)", "FLAGS (\\Answered \\Seen)"},
        {"* ok [uidvalidity 123] valid", "OK [UIDVALIDITY 123] |valid"},
        {"* OK [READ-WRITE] selected", "OK [READ-WRITE NIL] |selected"},
        {"* BYE", "BYE"},
        {"* LIST (nil Nil NIL NILS) \"/\" INBOX", "LIST (NIL NIL NIL NILS) \"/\" INBOX"},
        {"* X \"say \\\"hi\\\" \\\\ there\"", "X \"say \"hi\" \\ there\""},
        {"* 1 FETCH (BODY[HEADER.FIELDS (SUBJECT FROM)] BODY[]<0.512> <lead)",
         "1 FETCH (BODY[HEADER.FIELDS (SUBJECT FROM)] BODY[]<0.512> <lead)"},
        {"* 2 FETCH (BODY[HEADER.FIELDS (\"A]B\" X)] x)", "2 FETCH (BODY[HEADER.FIELDS (\"A]B\" X)] x)"},
        {"* OK [CAPABILITY IMAP4rev1 SASL-IR] hi", "OK [CAPABILITY IMAP4rev1] SASL-IR |hi"},
        {"* 4294967297 EXISTS", "1 EXISTS"},
        {"* X \x01\xff\x7f", "X \x01\xff\x7f"},
    };
    for (const Case& c : cases) {
        Parsed p(c.line);
        ASSERT_TRUE(p.result.ok) << c.line << ": " << p.result.error.message;
        EXPECT_EQ(show(*p.result), c.want) << c.line;
    }
}

TEST(ImapReader, ResponseErrors) {
    struct Case {
        const char* line;
        ErrorKind kind;
        const char* message;
    };
    // A malformed line is corrupt, a well-formed but excessive one is exhausted. 536870913 is 512
    // * 1024 * 1024 + 1, one byte over the limit, and the 26-digit length shows that a count too
    // big for 64 bits gets the same answer instead of wrapping to a small one. In the last row the
    // open quote swallows the closing bracket.
    const Case cases[] = {
        {"* X \"open", error_kind::corrupt, "an unterminated string in a server response"},
        {"* X (a b", error_kind::corrupt, "an unterminated list in a server response"},
        {"* X {5} more", error_kind::corrupt, "a literal marker that does not end its line"},
        {"* X {5", error_kind::corrupt, "a literal marker that does not end its line"},
        {"* X {}", error_kind::corrupt, "a literal marker with no length"},
        {"* X {+}", error_kind::corrupt, "a literal marker with no length"},
        {"* X {1a}", error_kind::corrupt, "a literal marker with no length"},
        {"* X {536870913}", error_kind::exhausted, "a literal over 512 MB"},
        {"* X {99999999999999999999999999}", error_kind::exhausted, "a literal over 512 MB"},
        {"* SEARCH ) 4", error_kind::corrupt, "an unexpected character in a server response"},
        {"* OK [CODE \"x] text", error_kind::corrupt, "an unterminated string in a server response"},
    };
    for (const Case& c : cases) {
        Parsed p(c.line);
        ASSERT_FALSE(p.result.ok) << c.line;
        EXPECT_EQ(p.result.error.kind, c.kind) << c.line;
        EXPECT_EQ(p.result.error.message, c.message) << c.line;
    }
}

TEST(ImapReader, LiteralsTakeTheirBytesAndTheNextLine) {
    // The five bytes come from two reads, "hel" and "lo", and the rest of the second chunk is
    // parsed as the continuing line, whose ")" closes the list.
    Parsed fetch("* 1 FETCH (UID 7 BODY[] {5}", {"hel", "lo)\r\n"});
    ASSERT_TRUE(fetch.result.ok) << fetch.result.error.message;
    EXPECT_EQ(show(*fetch.result), "1 FETCH (UID 7 BODY[] \"hello\")");

    for (const char* marker : {"{5+}", "{5-}"}) {
        // The literal a CR LF b c is exactly five bytes, so its line break counts as data; the CR
        // LF after it ends an empty continuing line.
        Parsed p(std::string("* X ") + marker, {"a\r\nbc\r\n"});
        ASSERT_TRUE(p.result.ok) << marker;
        EXPECT_EQ(show(*p.result), "X \"a\r\nbc\"") << marker;
    }

    // A zero length gives an empty string, not nil, and parsing goes on with the next line.
    Parsed empty("* X {0}", {"next (a)\r\n"});
    ASSERT_TRUE(empty.result.ok);
    EXPECT_EQ(show(*empty.result), "X \"\" next (a)");

    // A literal cut off by the end of the stream is the connection's error.
    Parsed cut("* X {10}", {"short"});
    ASSERT_FALSE(cut.result.ok);
    EXPECT_EQ(cut.result.error.message, "the server closed the connection");
}

TEST(ImapReader, NestingLimit) {
    auto nested = [](int depth, const std::string& inner) {
        return "* X " + std::string(depth, '(') + inner + std::string(depth, ')');
    };
    // The limit falls on a value inside the lists, not on the parenthesis: 65 empty levels pass,
    // but an atom within 65 levels is refused.
    EXPECT_TRUE(Parsed(nested(64, "a")).result.ok);
    EXPECT_TRUE(Parsed(nested(65, "")).result.ok);
    Parsed deep(nested(65, "a"));
    ASSERT_FALSE(deep.result.ok);
    EXPECT_EQ(deep.result.error.kind, error_kind::exhausted);
    EXPECT_EQ(deep.result.error.message, "lists nested too deep in a server response");
}

TEST(ImapReader, ListAndResponseSizeLimits) {
    auto items = [](std::size_t n) {
        std::string s;
        s.reserve(n * 2);
        for (std::size_t i = 0; i < n; ++i) s += i ? " 1" : "1";
        return s;
    };
    Parsed full("* X (" + items(kImapMaxListItems) + ")");
    ASSERT_TRUE(full.result.ok) << full.result.error.message;
    EXPECT_EQ(full.result->values[0].items.size(), kImapMaxListItems);
    Parsed over("* X (" + items(kImapMaxListItems + 1) + ")");
    ASSERT_FALSE(over.result.ok);
    EXPECT_EQ(over.result.error.message, "a list too long to be real");

    // These values stand directly in the response, outside any list, so the limit on the whole
    // response is what stops them.
    Parsed many("* SEARCH " + items(kImapMaxResponseValues + 1));
    ASSERT_FALSE(many.result.ok);
    EXPECT_EQ(many.result.error.kind, error_kind::exhausted);
    EXPECT_EQ(many.result.error.message, "a response too long to be real");
}

TEST(ImapReader, NumbersAndCase) {
    struct Case {
        ImapValueKind kind;
        const char* text;
        std::uint64_t want;
    };
    // Leading digits count and the rest is ignored; no leading digit, or nil, gives 0. The last
    // row is the 64-bit maximum with a 9 appended, which stays at the maximum instead of wrapping.
    const Case cases[] = {
        {ImapValueKind::atom, "123abc", 123},
        {ImapValueKind::string, "42", 42},
        {ImapValueKind::atom, "x1", 0},
        {ImapValueKind::nil, "", 0},
        {ImapValueKind::atom, "18446744073709551615", UINT64_MAX},
        {ImapValueKind::atom, "184467440737095516159", UINT64_MAX},
    };
    for (const Case& c : cases) {
        ImapValue v;
        v.kind = c.kind;
        v.text = c.text;
        EXPECT_EQ(imap_value_number(v), c.want) << c.text;
    }
    // Only ASCII letters change; the byte 0xE4 passes through as it is.
    EXPECT_EQ(ascii_upper("auth=plain\xe4"), "AUTH=PLAIN\xe4");
    EXPECT_TRUE(ascii_equal_nocase("Auth=Plain", "AUTH=PLAIN"));
    EXPECT_FALSE(ascii_equal_nocase("NIL", "NILS"));
}
