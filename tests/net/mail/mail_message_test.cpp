/*
 * Feeds handwritten raw messages, header values and dates to the mail parser and compares the
 * results with literal values. The message tests go through parse_mail_message, whose second
 * argument decides whether attachment bytes are kept, and look at the chosen text, the HTML and
 * the attachment list. The header and date tests call the smaller helpers directly, mostly through
 * tables of input and expected output. Expected text is UTF-8 whatever charset the input names.
 * The tests share only constant strings and two string builders, so they can run in any order.
 */
#include <gtest/gtest.h>

#include "net/mail/mail_message.h"

using namespace ovex::net;

namespace {

// Flattens the attachments to "name:type:size" joined by commas, so a single comparison covers
// their number, order, names, types and sizes.
std::string names(const MailMessage& m) {
    std::string s;
    for (const MailAttachment& a : m.attachments)
        s.append(s.empty() ? "" : ",").append(a.filename).append(":").append(a.content_type).append(":").append(
            std::to_string(a.size));
    return s;
}

// Wraps two complete parts, each with its own headers, in a multipart/alternative. The words
// before the first delimiter and after the closing one belong to no part, so they must not turn up
// in the parsed text.
std::string alternative(const std::string& first, const std::string& second) {
    return "Content-Type: multipart/alternative; boundary=\"b1\"\r\n\r\npreamble\r\n--b1\r\n" + first +
           "\r\n--b1\r\n" + second + "\r\n--b1--\r\nepilogue\r\n";
}

// The byte E4 is "ä" in ISO-8859-1. The tests expect C3 A4, so they fail if the charset is
// ignored.
const std::string kPlain = "Content-Type: text/plain; charset=iso-8859-1\r\n\r\nplain \xe4";
const std::string kHtml = "Content-Type: text/html\r\nContent-Transfer-Encoding: quoted-printable\r\n\r\n"
                          "<p>html =C3=A4</p>";

}  // namespace

TEST(MailMessage, TextAndHtml) {
    const MailMessage bare = parse_mail_message("Subject: x\r\n\r\njust text\r\n", false);
    EXPECT_EQ(bare.text, "just text\r\n");
    EXPECT_EQ(bare.html, "");
    EXPECT_TRUE(bare.attachments.empty());
    EXPECT_EQ(bare.headers, (HeaderFields{{"Subject", "x"}}));

    const MailMessage usual = parse_mail_message(alternative(kPlain, kHtml), false);
    EXPECT_EQ(usual.text, "plain \xc3\xa4");
    EXPECT_EQ(usual.html, "<p>html \xc3\xa4</p>");
    EXPECT_FALSE(usual.text_from_html);

    // The order of the parts matters: with HTML first, the text is made from the HTML, and the
    // plain part that follows does not replace it, hence "html ä" and not "plain ä".
    const MailMessage html_first = parse_mail_message(alternative(kHtml, kPlain), false);
    EXPECT_EQ(html_first.text, "html \xc3\xa4");
    EXPECT_TRUE(html_first.text_from_html);

    const MailMessage html_only = parse_mail_message(kHtml, false);
    EXPECT_EQ(html_only.text, "html \xc3\xa4");
    EXPECT_EQ(html_only.html, "<p>html \xc3\xa4</p>");
}

TEST(MailMessage, AttachmentsAndInlineImages) {
    // Two levels of nesting cover the ways a part can be filed. Both images are used by the HTML
    // through cid links, the first with different letter case (Img1 against img1). The unnamed
    // text attachment and the unnamed octet-stream part have no filename, and the list expected
    // below leaves them out.
    const std::string raw =
        "Content-Type: multipart/mixed; boundary=outer\r\n\r\n"
        "--outer\r\nContent-Type: multipart/related; boundary=rel\r\n\r\n"
        "--rel\r\nContent-Type: text/html\r\n\r\n<img src=\"cid:Img1@x\"><img src=\"cid:img2@x\">\r\n"
        "--rel\r\nContent-Type: image/png\r\nContent-ID: <img1@x>\r\nContent-Transfer-Encoding: base64\r\n\r\niVBO\r\n"
        "--rel\r\nContent-Type: image/gif; name=\"=?utf-8?q?b=C3=BCd.gif?=\"\r\nContent-ID: <img2@x>\r\n\r\nGIF\r\n"
        "--rel--\r\n"
        "--outer\r\nContent-Type: text/plain\r\nContent-Disposition: attachment\r\n\r\nunnamed\r\n"
        "--outer\r\nContent-Type: text/plain\r\nContent-Disposition: attachment; filename*=UTF-8''n%C3%B6tes.txt\r\n\r\n"
        "notes\r\n"
        "--outer\r\nContent-Type: application/octet-stream\r\n\r\nnothing\r\n"
        "--outer\r\nContent-Disposition: attachment; filename=x.bin\r\n\r\nraw\r\n"
        "--outer\r\nContent-Type: message/rfc822; name=fwd.eml\r\n\r\n"
        "Subject: inner\r\nContent-Type: text/plain\r\nContent-Transfer-Encoding: base64\r\n\r\naW5uZXI=\r\n"
        "--outer--\r\n";
    const MailMessage m = parse_mail_message(raw, true);
    // The second image is listed because it has a name, even though the HTML embeds it too. x.bin
    // has no Content-Type and gets text/plain. The forwarded message counts its raw form: 16 + 26
    // + 35 + 2 header bytes and 8 of undecoded base64 make 87. The literal is split after \xbc
    // because the "d" would otherwise be read as another hex digit.
    EXPECT_EQ(names(m),
              "b\xc3\xbc" "d.gif:image/gif:3,n\xc3\xb6tes.txt:text/plain:5,x.bin:text/plain:3,"
              "fwd.eml:message/rfc822:87");
    EXPECT_EQ(m.attachments[0].content_id, "img2@x");
    EXPECT_EQ(m.attachments[0].data, "GIF");
    // The PNG's base64 is carried over as iVBO, while the GIF part arrived unencoded and its three
    // bytes become R0lG.
    EXPECT_EQ(m.html, "<img src=\"data:image/png;base64,iVBO\"><img src=\"data:image/gif;base64,R0lG\">");
    // The HTML came first and gave the (empty) text; the forwarded text does not replace it.
    EXPECT_TRUE(m.text_from_html);
    EXPECT_EQ(m.text, "");
    // With nothing before it, an encapsulated message's text is the text.
    const MailMessage fwd = parse_mail_message(
        "Content-Type: message/rfc822\r\n\r\nSubject: inner\r\nContent-Transfer-Encoding: base64\r\n\r\naW5uZXI=", false);
    EXPECT_EQ(fwd.text, "inner");
    EXPECT_TRUE(fwd.attachments.empty());
    // Without the second argument the attachment is still listed, but its bytes are left out.
    EXPECT_EQ(parse_mail_message(raw, false).attachments[0].data, "");
}

TEST(MailMessage, MultipartSplitting) {
    struct Case {
        const char* body;
        const char* text;
    };
    // A delimiter must match the whole line: "--bx" is content for boundary "b", while trailing
    // spaces or tabs after "--b" are allowed. The line break before a delimiter belongs to the
    // delimiter, and when the closing one never comes the final line break is dropped as well, so
    // "no close\n" gives "no close". Lines ending in a bare LF split the same way.
    const Case cases[] = {
        {"--b\r\n\r\nfirst\r\n--bx\r\nstill first\r\n--b  \r\n\r\nsecond\r\n--b--tail\r\n\r\nthird",
         "first\r\n--bx\r\nstill first"},
        {"--b\r\nContent-Type: image/png\r\n\r\nx\r\n--b \t\r\n\r\nafter spaces\r\n--b--", "after spaces"},
        {"--b\n\nno close\n", "no close"},
        {"--b\r\n\r\nno close crlf\r\n", "no close crlf"},
        {"preamble only", ""},
    };
    for (const Case& c : cases) {
        const std::string raw = std::string("Content-Type: multipart/mixed; boundary=b\r\n\r\n") + c.body;
        EXPECT_EQ(parse_mail_message(raw, false).text, c.text) << c.body;
    }
    // A close delimiter with text after it stops the split: the third part is never read.
    const MailMessage m = parse_mail_message(
        "Content-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\nContent-Type: image/png\r\n\r\nx\r\n--b--tail\r\n"
        "--b\r\n\r\nthird\r\n",
        false);
    EXPECT_EQ(m.text, "");
    // No empty line: all header, no body.
    EXPECT_EQ(parse_mail_message("Subject: x\r\nContent-Type: text/plain", false).text, "");
}

TEST(MailMessage, DepthAndPartLimits) {
    // Builds multiparts inside each other. The closing lines are put in front of the tail, so the
    // innermost closes first: two levels end in --l1-- and then --l0--. The line break before
    // "deep" ends an empty header block.
    auto nested = [](int levels) {
        std::string head, tail;
        for (int i = 0; i < levels; ++i) {
            head += "Content-Type: multipart/mixed; boundary=l" + std::to_string(i) + "\r\n\r\n--l" + std::to_string(i) +
                    "\r\n";
            tail = "\r\n--l" + std::to_string(i) + "--" + tail;
        }
        return head + "\r\ndeep" + tail;
    };
    // 24 multipart levels put the text at depth 24; one more drops it.
    EXPECT_EQ(parse_mail_message(nested(24), false).text, "deep");
    EXPECT_EQ(parse_mail_message(nested(25), false).text, "");

    // The only text sits in the last part, so it is found only if the walk gets through the image
    // parts before it.
    auto many = [](int parts) {
        std::string raw = "Content-Type: multipart/mixed; boundary=p\r\n\r\n";
        for (int i = 0; i < parts - 1; ++i) raw += "--p\r\nContent-Type: image/png\r\n\r\nx\r\n";
        return raw + "--p\r\n\r\nlast\r\n--p--\r\n";
    };
    // The multipart itself is the first entity: 1999 parts make 2000 entities.
    EXPECT_EQ(parse_mail_message(many(1999), false).text, "last");
    EXPECT_EQ(parse_mail_message(many(2000), false).text, "");
}

TEST(MailHeaders, LookupAndEncodedWords) {
    MailMessage m;
    // The two bytes of "é" are split over two encoded words, C3 in one and A9 in the next. They
    // have to be joined before charset conversion, since neither is valid UTF-8 alone. The second
    // Subject shows that the first match wins.
    m.headers = {{"SUBJECT", "=?utf-8?q?caf=C3?= =?UTF-8?Q?=A9?= ok"}, {"Subject", "second"}};
    EXPECT_EQ(raw_mail_header(m, "subject"), "=?utf-8?q?caf=C3?= =?UTF-8?Q?=A9?= ok");
    EXPECT_EQ(decoded_mail_header(m, "Subject"), "caf\xc3\xa9 ok");
    EXPECT_EQ(raw_mail_header(m, "Subjec"), "");
    struct Case {
        const char* text;
        const char* want;
    };
    const Case cases[] = {
        {"=?utf-8?b?aGVsbG8=?= world", "hello world"},
        {"say =?utf-8?b?aGVsbG8=?=", "say hello"},
        {"=?iso-8859-1?q?=E4?==?koi8-r?q?=C1?=", "\xc3\xa4\xd0\xb0"},
        {"=?utf-8?qq?x?= and =?utf-8?q?open", "=?utf-8?qq?x?= and =?utf-8?q?open"},
        {"  lots \t of\r\n  space  ", "lots of space"},
        {"=?utf-8?q?a__b?=", "a b"},
        {"=?utf-8?q?" "?=x", "x"},
        {"=?x?", "=?x?"},
        {"=?utf-8*en?Q?ok?=", "ok"},
        {"raw \xe4 =?utf-8?q?=C3=A9?= caf\xc3\xa9", "raw \xef\xbf\xbd \xc3\xa9 caf\xc3\xa9"},
    };
    for (const Case& c : cases) EXPECT_EQ(decode_header_words(c.text), c.want) << c.text;
}

TEST(MailHeaders, AddressLists) {
    struct Case {
        const char* text;
        const char* want;
    };
    // A comma inside quotes does not split the list. A group's name is dropped when the group
    // closes with ";", and an empty group gives no address at all. Without the ";" the word stays
    // as the display name, "team:".
    const Case cases[] = {
        {"\"Doe, Jane\" <jane@example.org>", "[Doe, Jane|jane@example.org]"},
        {"<a@x>, b <b@x>", "[|a@x][b|b@x]"},
        {"c@x (Carl C)", "[Carl C|c@x]"},
        {"team: a@x, b@x;", "[|a@x][|b@x]"},
        {"undisclosed-recipients:;", ""},
        {"team: <a@x>", "[team:|a@x]"},
        {"=?utf-8?q?J=C3=B6rg?= <j@x>", "[J\xc3\xb6rg|j@x]"},
        // Quotes toggle without escapes here, so the "<" counts as quoted.
        {"\"a\\\"b\" <q@x>", "[|\"a\\\"b\" <q@x>]"},
        {"(a, comment) d@x", "[a, comment|]"},
        {"", ""},
    };
    for (const Case& c : cases) {
        std::string got;
        for (const MailAddress& a : parse_address_list(c.text)) got += "[" + a.name + "|" + a.address + "]";
        EXPECT_EQ(got, c.want) << c.text;
    }
    const MailAddress none = first_address("");
    EXPECT_EQ(none.name + none.address, "");
}

TEST(MailDates, Parse) {
    struct Case {
        const char* text;
        bool ok;
        std::int64_t seconds;
    };
    // A zone that isn't understood counts as UTC: 10:00 +05:30 gives 1136160000 + 36000. Short
    // years are widened: 69 is 2069, 70 is 1970, 101 is 2001 and 0 is 2000, yet 0000 is refused.
    // Days up to 31 pass for any month and roll over, so 30 Feb 2024 becomes 1 March and 30 Feb
    // 2023 becomes 2 March. Hour 24 and second 60 roll over as well.
    const Case cases[] = {
        {"Mon, 2 Jan 2006 15:04:05 -0700", true, 1136239445},
        {"2 Jan 06 15:04 EST", true, 1136232240},
        {"2 Jan 2006 +0000", true, 1136160000},
        {"2 Jan 2006 10:00 +05:30", true, 1136196000},
        {"Mon, 2 Jan 2006 15:04:05 (comment) -0700", true, 1136239445},
        {"Mon, 2 Ja(x)n 2006 15:0(y)4:05 -0700", true, 1136239445},
        {"1 Jan 1970", true, 0},
        {"32 Jan 2006", false, 0},
        {"1 Jan 2006 25:00", false, 0},
        {"1 Jan 2006 10:60", false, 0},
        {"31 Dec 2016 23:59:60 +0000", true, 1483228800},
        {"1 Jan 2006 24:00", true, 1136160000},
        {"1 Jan 69", true, 3124224000},
        {"1 Jan 70", true, 0},
        {"1 Jan 101", true, 978307200},
        {"30 Feb 2024", true, 1709251200},
        {"30 Feb 2023", true, 1677715200},
        {"Jan 2 2006", false, 0},
        {"Monday, 2 January 2006 15:04:05 pdt", true, 1136239445},
        {"2 Jan 2006 15:04:05 XYZ", true, 1136214245},
        {"2 Foo 2006", false, 0},
        {"2 Jan", false, 0},
        {"2 Jan 0", true, 946771200},
        {"1 Jan 0000", false, 0},
        {"1 Jan 99999999999", true, 3155695137801244800},
        {"1 Jan 999999999999", false, 0},
        {"2a Jan 2006", false, 0},
    };
    for (const Case& c : cases) {
        // No accepted case expects -1, so a parse that reports success without storing a time
        // fails.
        std::int64_t s = -1;
        const bool ok = parse_mail_date(c.text, s);
        EXPECT_EQ(ok, c.ok) << c.text;
        if (ok && c.ok) {
            EXPECT_EQ(s, c.seconds) << c.text;
        }
    }
}

TEST(MailDates, FormatAndTokens) {
    EXPECT_EQ(format_mail_date(1136239445), "Mon, 02 Jan 2006 22:04:05 +0000");
    EXPECT_EQ(format_mail_date(0), "Thu, 01 Jan 1970 00:00:00 +0000");
    // Times before 1970 must round down to the day: -1 is the last second of 31 December, not a
    // negative time on 1 January.
    EXPECT_EQ(format_mail_date(-1), "Wed, 31 Dec 1969 23:59:59 +0000");
    // Comments nest, so the first one ends at the second ")". A comment is no separator: "f(g)h"
    // joins to "fh", which is why "Ja(x)n" still reads as January above.
    EXPECT_EQ(split_date_tokens("a,b (c (d) e) f(g)h"), (std::vector<std::string>{"a", "b", "fh"}));
    EXPECT_EQ(month_number("SEPTEMBER"), 9);
    EXPECT_EQ(month_number("Ja"), 0);
    std::int32_t m = 0;
    // Four digits after the sign are enough and the rest is ignored. The minutes are not limited
    // to 59, so 0799 is 7 * 60 + 99 = 519 minutes.
    EXPECT_TRUE(zone_offset_minutes("-0799x", m));
    EXPECT_EQ(m, -(7 * 60 + 99));
    EXPECT_FALSE(zone_offset_minutes("A", m));
    // This refusal is what makes the "+05:30" date above fall back to UTC.
    EXPECT_FALSE(zone_offset_minutes("+05:30", m));
}
