// The message composer's forms: header words and folding, body encodings,
// attachments, boundaries and the Message-ID, and its checks.
#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <string>
#include <vector>

#include "crypto/base64.h"
#include "net/mail/mail_compose.h"

using namespace ovex::net;

namespace {

// Splits at CR LF only, so a lone LF stays inside its line. Blank lines in the middle are kept as
// empty strings, but a final CR LF adds no empty entry: "a\r\n\r\nb\r\n" gives "a", "" and "b".
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> out;
    std::size_t at = 0;
    for (std::size_t crlf; (crlf = text.find("\r\n", at)) != std::string::npos; at = crlf + 2)
        out.push_back(text.substr(at, crlf - at));
    if (at < text.size()) out.push_back(text.substr(at));
    return out;
}

// The smallest message the composer accepts, which each test then changes in one respect or more.
// The fixed date, 1136239445, is Mon, 02 Jan 2006 22:04:05 UTC, so the Date header can be compared
// exactly.
OutgoingMail basic() {
    OutgoingMail m;
    m.from = "ann@example.org";
    m.to = {"bob@example.net"};
    m.subject = "Hi";
    m.text = "hello";
    m.date = 1136239445;
    return m;
}

// Composes a message that is expected to succeed. A reported error fails the test without ending
// it, so the caller still goes on with whatever text came back. The Message-ID is handed over only
// when id is given.
std::string compose(const OutgoingMail& m, std::string* id = nullptr) {
    std::string message_id, error;
    std::string out = compose_message(m, message_id, error);
    EXPECT_EQ(error, "");
    if (id) *id = message_id;
    return out;
}

// The encoded words of a header value, each decoded.
std::vector<std::string> word_payloads(const std::string& value) {
    std::vector<std::string> out;
    // Whatever lies between the encoded words, such as a fold or the address after a display name,
    // is skipped. A payload that is not valid base64 yields "?", so a comparison with the original
    // text fails instead of losing a word silently.
    const std::regex word("=\\?UTF-8\\?B\\?([A-Za-z0-9+/=]*)\\?=");
    for (std::sregex_iterator it(value.begin(), value.end(), word), end; it != end; ++it)
    {
        auto bytes = ovex::crypto::base64_decode((*it)[1].str());
        out.push_back(bytes.ok ? std::string(bytes->begin(), bytes->end()) : "?");
    }
    return out;
}

}  // namespace

TEST(MailCompose, TextOnlyMessage) {
    std::string id;
    const std::string out = compose(basic(), &id);
    // The ID is 32 lowercase hex digits and the domain of the from address. The digits cannot be
    // written into the expected text, so the composed ID is checked for its form here and spliced
    // into the exact comparison below.
    ASSERT_TRUE(std::regex_match(id, std::regex("<[0-9a-f]{32}@example\\.org>"))) << id;
    EXPECT_EQ(out,
              "From: ann@example.org\r\n"
              "To: bob@example.net\r\n"
              "Subject: Hi\r\n"
              "Date: Mon, 02 Jan 2006 22:04:05 +0000\r\n"
              "Message-ID: " + id + "\r\n"
              "MIME-Version: 1.0\r\n"
              "Content-Type: text/plain; charset=utf-8\r\n"
              "Content-Transfer-Encoding: 7bit\r\n"
              "\r\n"
              "hello\r\n");
}

TEST(MailCompose, HeadersInOrderWithoutBcc) {
    OutgoingMail m = basic();
    // Quotes and backslashes in a display name must come out with a backslash before them inside
    // the quoted form.
    m.from_name = "Ann \"the\" O\\Neil";
    m.cc = {"c@x", "d@x"};
    m.bcc = {"hidden@x"};
    m.reply_to = "r@x";
    m.subject = "";
    const std::vector<std::string> lines = lines_of(compose(m));
    // Stops the test here if lines are missing, because the indexing below reaches lines[7].
    ASSERT_GE(lines.size(), 8u);
    EXPECT_EQ(lines[0], "From: \"Ann \\\"the\\\" O\\\\Neil\" <ann@example.org>");
    EXPECT_EQ(lines[1], "To: bob@example.net");
    EXPECT_EQ(lines[2], "Cc: c@x, d@x");
    EXPECT_EQ(lines[3], "Reply-To: r@x");
    EXPECT_EQ(lines[4], "Subject: ");
    EXPECT_EQ(lines[5].substr(0, 6), "Date: ");
    EXPECT_EQ(lines[6].substr(0, 12), "Message-ID: ");
    EXPECT_EQ(lines[7], "MIME-Version: 1.0");
    // Searches the body as well as the headers: a bcc recipient may appear nowhere in the composed
    // text.
    for (const std::string& l : lines) EXPECT_EQ(l.find("hidden"), std::string::npos) << l;

    m.from_name = "J\xc3\xbcrgen";
    // A name with a non-ASCII character becomes an encoded word, which stands without quotes.
    EXPECT_EQ(lines_of(compose(m))[0], "From: =?UTF-8?B?SsO8cmdlbg==?= <ann@example.org>");

    // A quoted name cannot fold: one that would pass 998 bytes is encoded.
    m.from_name = std::string(972, 'n');
    EXPECT_EQ(lines_of(compose(m))[0], "From: \"" + m.from_name + "\" <ann@example.org>");
    EXPECT_EQ(lines_of(compose(m))[0].size(), 998u);
    m.from_name += "n";
    const std::vector<std::string> long_name = lines_of(compose(m));
    EXPECT_EQ(long_name[0].substr(0, 16), "From: =?UTF-8?B?");
    for (const std::string& l : long_name) EXPECT_LE(l.size(), 998u);
}

TEST(MailCompose, SubjectForms) {
    struct Case {
        const char* name;
        std::string subject;
        std::string header;  // the whole header as written, without its final CR LF
    };
    // With the 9 bytes of "Subject: " this reaches column 78 exactly, the longest line that is not
    // folded.
    const std::string w69(69, 'a');
    const std::string ten = "aaaaaaaaa ";  // ten bytes a word
    std::string long_ascii;
    // Seven words fill the first line: 9 + 6 * 10 + 9 = 78. The eighth would pass 78, so the CR LF
    // goes in front of the space before it. That space opens the next line, and no byte of the
    // subject is lost or added.
    for (int i = 0; i < 9; ++i) long_ascii += ten;
    long_ascii += "end";
    const Case cases[] = {
        {"69 bytes stay on one line", w69, "Subject: " + w69},
        {"short kept", "Hello there", "Subject: Hello there"},
        {"one non-ASCII character", "\xc3\xa4", "Subject: =?UTF-8?B?w6Q=?="},
        {"folded before the word past 78", long_ascii,
         "Subject: " + ten + ten + ten + ten + ten + ten + "aaaaaaaaa\r\n " + ten + ten + "end"},
    };
    for (const Case& c : cases) {
        OutgoingMail m = basic();
        m.subject = c.subject;
        const std::string out = compose(m);
        const std::size_t at = out.find("Subject: ");
        // Date follows Subject directly, so the cut ends there and takes in folded lines too,
        // without the header's final CR LF.
        const std::size_t end = out.find("\r\nDate: ");
        EXPECT_EQ(out.substr(at, end - at), c.header) << c.name;
    }
}

TEST(MailCompose, EncodedWordsNeverSplitACharacter) {
    // 50 two-byte characters: words of 44, 44 and 12 bytes.
    std::string two;
    for (int i = 0; i < 50; ++i) two += "\xc3\xa4";
    const std::vector<std::string> words = word_payloads(encode_header_text(two, 9));
    // A word carries at most 45 bytes of text. That is odd, so the 23rd two-byte character would
    // straddle the end and the word stops at 22 characters, 44 bytes.
    ASSERT_EQ(words.size(), 3u);
    EXPECT_EQ(words[0].size(), 44u);
    EXPECT_EQ(words[1].size(), 44u);
    EXPECT_EQ(words[2].size(), 12u);

    // Mixed widths: every word at most 45 bytes, each one whole UTF-8, together the text.
    const std::string mixed = "a\xe2\x82\xac\xf0\x9f\x98\x80\xc3\xa4 z\xe2\x82\xac\xe2\x82\xac\xf0\x9f\x98\x80";
    std::string text;
    for (int i = 0; i < 12; ++i) text += mixed;
    const std::string encoded = encode_header_text(text, 9);
    std::string joined;
    for (const std::string& w : word_payloads(encoded)) {
        EXPECT_LE(w.size(), 45u);
        // Bytes of the form 10xxxxxx continue a UTF-8 character, so a word that begins with one
        // has split it.
        EXPECT_FALSE((static_cast<unsigned char>(w[0]) & 0xC0) == 0x80) << "a word starts inside a character";
        joined += w;
    }
    EXPECT_EQ(joined, text);
    // 45 bytes become 60 base64 characters, the =?UTF-8?B? and ?= around them add 12, and the
    // space that opens a folded line adds 1: 73 in all.
    for (const std::string& l : lines_of(encoded)) EXPECT_LE(l.size(), 73u);

    // A 1,200-byte ASCII word cannot be folded: encoded words, and nothing lost.
    const std::string big(1200, 'w');
    // Even alone on a folded line the long word would take 1 + 1200 bytes, past 998. The whole
    // value is then encoded, including the short "x " in front, and decoding must give it back
    // complete.
    const std::string big_encoded = encode_header_text("x " + big, 9);
    EXPECT_EQ(big_encoded.substr(0, 10), "=?UTF-8?B?");
    std::string back;
    for (const std::string& w : word_payloads(big_encoded)) back += w;
    EXPECT_EQ(back, "x " + big);
    // A word folds only while its line stays within 998 bytes: after the
    // header's name (column 9) or alone on a folded line (column 1).
    const struct {
        std::string text;
        bool folds;
    } folds[] = {
        {std::string(989, 'q'), true},
        {std::string(990, 'q'), false},
        {"x " + std::string(997, 'q'), true},
        {"x " + std::string(998, 'q'), false},
    };
    // An empty result means the text cannot be folded within the limit. At column 9, 989 bytes end
    // at 998 and 990 at 999. After "x " the long word moves to its own line behind one space, so
    // 997 fits and 998 does not.
    for (const auto& w : folds) EXPECT_EQ(fold_header_words(w.text, 9).empty(), !w.folds) << w.text.size();

    // Bytes that are no UTF-8 at all still make progress: cut at 45.
    const std::vector<std::string> raw = word_payloads(encode_header_text(std::string(100, '\x80'), 0));
    // Each byte here looks like the middle of a character, so there is no character start to cut
    // at. The fixed cut gives 45, 45 and 10 bytes and keeps the loop from stalling.
    ASSERT_EQ(raw.size(), 3u);
    EXPECT_EQ(raw[0].size(), 45u);
    EXPECT_EQ(raw[2].size(), 10u);
}

TEST(MailCompose, TextPartEncodings) {
    struct Case {
        const char* name;
        std::string content;
        bool seven_bit;
    };
    // Text stays 7bit only if it is ASCII and no line passes 900 bytes. The length is counted up
    // to the LF, so 900 characters and a CR make 901 and force base64. The last line counts even
    // without an LF, as the second row shows.
    const Case cases[] = {
        {"line of 900", std::string(900, 'x') + "\nshort", true},
        {"line of 901", "short\n" + std::string(901, 'x'), false},
        {"CR counts toward the line", std::string(900, 'x') + "\r\n", false},
        {"8-bit text", "gr\xc3\xbc\xc3\x9f", false},
        {"leading dots and tabs", ".\n..\tx\n", true},
    };
    for (const Case& c : cases) {
        const std::string part = text_part("text/plain", c.content);
        const std::vector<std::string> lines = lines_of(part);
        ASSERT_GE(lines.size(), 3u);
        EXPECT_EQ(lines[0], "Content-Type: text/plain; charset=utf-8") << c.name;
        if (c.seven_bit) {
            // 7bit content is copied byte for byte: its lone LFs and leading dots stay, and one CR
            // LF is added even when the content already ends in an LF.
            EXPECT_EQ(part, "Content-Type: text/plain; charset=utf-8\r\nContent-Transfer-Encoding: 7bit\r\n\r\n" +
                                c.content + "\r\n")
                << c.name;
        } else {
            EXPECT_EQ(lines[1], "Content-Transfer-Encoding: base64") << c.name;
            EXPECT_EQ(lines[2], "") << c.name;
            EXPECT_EQ(part.substr(part.size() - 2), "\r\n");
            // The body starts after two headers and a blank line. Each base64 line but the last
            // must be full at 76 characters.
            for (std::size_t i = 3; i < lines.size(); ++i) {
                EXPECT_LE(lines[i].size(), 76u) << c.name;
                if (i + 1 < lines.size()) {
                    EXPECT_EQ(lines[i].size(), 76u) << c.name;
                }
            }
        }
    }
    // Empty input gives no output at all, not even a line end.
    EXPECT_EQ(base64_body_lines(""), "");
    EXPECT_EQ(base64_body_lines("abc"), "YWJj\r\n");
    // Whole chunks of the encoder meet without padding between them.
    const std::string big(57 * 1024 * 2 + 5, 'z');
    const std::string lines = base64_body_lines(big);
    // 57 divides by 3, so whole lines need no padding. The 5 bytes left over end in a single "=",
    // and finding the first one just before the final CR LF proves there is none at a chunk
    // border.
    EXPECT_EQ(lines.find('='), lines.size() - 3);
    // The 116,741 bytes give 38,914 groups of 4 characters, 155,656 in all, and 2,049 line ends of
    // 2 bytes, together 159,754. Both divisions round up.
    EXPECT_EQ(lines.size(), (big.size() + 2) / 3 * 4 + (big.size() + 56) / 57 * 2);
}

TEST(MailCompose, FilenamesAndAddresses) {
    EXPECT_EQ(filename_parameter("report \"final\" a\\b.pdf"), "filename=\"report \\\"final\\\" a\\\\b.pdf\"");
    // A non-ASCII name takes the percent-encoded form, where the space is encoded too while
    // letters, digits, "_", "-" and "." stay. The literal is in two pieces because "b" and "e" are
    // hex digits and would otherwise extend the \x9c escape.
    EXPECT_EQ(filename_parameter("\xc3\x9c" "ber sicht_1-2.txt"), "filename*=UTF-8''%C3%9Cber%20sicht_1-2.txt");
    EXPECT_EQ(from_header_value("", "a@b"), "a@b");

    std::vector<std::string> eight;
    // Each address is 20 bytes. With the separators and "To: " the header would be 178 bytes on
    // one line, so it has to fold, and the commas are counted to show that each of the 7
    // separators survives.
    for (int i = 0; i < 8; ++i) eight.push_back(std::string(16, static_cast<char>('a' + i)) + "@x.y");
    const std::string to = address_header_line("To", eight);
    std::string joined;
    for (const std::string& l : lines_of(to)) {
        EXPECT_LE(l.size(), 78u) << l;
        joined += l;
    }
    EXPECT_GT(lines_of(to).size(), 1u);
    EXPECT_EQ(std::count(joined.begin(), joined.end(), ','), 7);
    // An address is never broken: one that passes 78 by itself stays whole on the first line, and
    // the fold comes after its comma.
    EXPECT_EQ(address_header_line("To", {std::string(100, 'l') + "@x", "b@x"}),
              "To: " + std::string(100, 'l') + "@x,\r\n b@x\r\n");

    struct Case {
        const char* text;
        bool plain;
    };
    // A plain address has exactly one "@" with something on both sides, and no space, control
    // character, quote, angle bracket, comma or semicolon. Non-ASCII letters are accepted on
    // either side.
    const Case cases[] = {
        {"a@b", true},       {"\xc3\xa4@\xc3\xb6.de", true}, {"a@b@c", false}, {"@b", false}, {"a@", false},
        {"a b@c", false},    {"a\t@c", false},             {"<a@b>", false}, {"a,b@c", false}, {"a;b@c", false},
        {"\"a\"@b", false},  {"", false},                   {"ab", false},    {"a\x7f@b", false},
    };
    for (const Case& c : cases) EXPECT_EQ(is_plain_address(c.text), c.plain) << c.text;
}

TEST(MailCompose, MultipartStructure) {
    OutgoingMail m = basic();
    m.html = "<p>hello</p>";
    m.attachments = {{"a.bin", "application/octet-stream", "\x01\x02"}, {"empty.txt", "text/plain", ""}};
    const std::string out = compose(m);
    std::smatch mix, alt;
    // The boundaries differ between messages, so they are taken from the output. The "--" that
    // ends this pattern also requires the first part to follow the blank line at once, with no
    // text between.
    ASSERT_TRUE(std::regex_search(out, mix, std::regex("multipart/mixed; boundary=\"(mix-[0-9a-f]{24})\"\r\n\r\n--")));
    ASSERT_TRUE(std::regex_search(out, alt, std::regex("multipart/alternative; boundary=\"(alt-[0-9a-f]{24})\"")));
    const std::string M = mix[1], A = alt[1];
    // The text and HTML forms sit in their own multipart, plain text first, and that part is
    // closed before the attachments begin. The bytes 01 02 encode as "AQI=". The empty attachment
    // has headers and a blank line, then the next boundary at once.
    const std::string expect_tail =
        "--" + M + "\r\n"
        "Content-Type: multipart/alternative; boundary=\"" + A + "\"\r\n\r\n"
        "--" + A + "\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Transfer-Encoding: 7bit\r\n\r\nhello\r\n"
        "--" + A + "\r\nContent-Type: text/html; charset=utf-8\r\nContent-Transfer-Encoding: 7bit\r\n\r\n<p>hello</p>\r\n"
        "--" + A + "--\r\n"
        "--" + M + "\r\nContent-Type: application/octet-stream\r\nContent-Disposition: attachment; filename=\"a.bin\"\r\n"
        "Content-Transfer-Encoding: base64\r\n\r\nAQI=\r\n"
        "--" + M + "\r\nContent-Type: text/plain\r\nContent-Disposition: attachment; filename=\"empty.txt\"\r\n"
        "Content-Transfer-Encoding: base64\r\n\r\n"
        "--" + M + "--\r\n";
    // Without this check a shorter output would make the unsigned subtraction below wrap around.
    ASSERT_GE(out.size(), expect_tail.size());
    EXPECT_EQ(out.substr(out.size() - expect_tail.size()), expect_tail);
    EXPECT_NE(out.find("MIME-Version: 1.0\r\nContent-Type: multipart/mixed"), std::string::npos);

    m.attachments.clear();
    m.text.clear();
    // With one body form and no attachments there is nothing to combine, so the HTML is the
    // message itself and no multipart wrapper appears.
    EXPECT_NE(compose(m).find("MIME-Version: 1.0\r\nContent-Type: text/html; charset=utf-8\r\n"), std::string::npos);
}

TEST(MailCompose, Refusals) {
    struct Case {
        const char* name;
        void (*change)(OutgoingMail&);
        const char* error;
    };
    // Each row breaks one rule of an otherwise valid message. The bcc row puts the bad address
    // second, so the check must go past the first, and the message quotes the address at fault. A
    // line break in the subject would end that header and let the rest, here "Bcc: x@y", stand as
    // a header of its own.
    const Case cases[] = {
        {"from", [](OutgoingMail& m) { m.from = "Ann <a@b>"; },
         "from must be a plain address (name@domain); from_name gives the display name"},
        {"reply_to", [](OutgoingMail& m) { m.reply_to = "x"; }, "reply_to must be a plain address"},
        {"bcc", [](OutgoingMail& m) { m.bcc = {"a@b", "c d@e"}; }, "\"c d@e\" is not a plain address (name@domain)"},
        {"no recipients", [](OutgoingMail& m) { m.to.clear(); }, "no recipients (to, cc or bcc)"},
        {"no body", [](OutgoingMail& m) { m.text.clear(); }, "no body (text and/or html)"},
        {"subject", [](OutgoingMail& m) { m.subject = "a\r\nBcc: x@y"; }, "from_name and subject cannot hold a line break"},
        {"from_name", [](OutgoingMail& m) { m.from_name = "a\n"; }, "from_name and subject cannot hold a line break"},
        {"attachment type", [](OutgoingMail& m) { m.attachments = {{"a", "text/plain\r\nX: y", "d"}}; },
         "an attachment's filename and type cannot hold a line break"},
    };
    for (const Case& c : cases) {
        OutgoingMail m = basic();
        c.change(m);
        std::string id = "untouched", error;
        EXPECT_EQ(compose_message(m, id, error), "") << c.name;
        EXPECT_EQ(error, c.error) << c.name;
        // A refusal returns empty text and an error, and leaves the caller's ID as it was.
        EXPECT_EQ(id, "untouched") << c.name;
    }
}
