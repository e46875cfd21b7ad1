/*
 * Checks the parsing of mail header text: an entity is split into head and body, a head into
 * fields, a field's value into its parameters, and two small decoders are tried on broken as well
 * as good input. The tables pair a literal input with the wanted result and print the input on a
 * mismatch, then go on to the next row. Parsed values are flattened to one string first, so a
 * single comparison covers the value and the names, contents and order of its parameters.
 */
#include <gtest/gtest.h>

#include "net/mail/mime_fields.h"

using namespace ovex::net;

namespace {

// The brackets show where each parameter's content starts and ends, so an empty or space-padded
// one stands out in a failure.
std::string show(const HeaderValue& v) {
    std::string s = v.value;
    for (const auto& [n, val] : v.params) s.append(" ").append(n).append("=[").append(val).append("]");
    return s;
}

}  // namespace

// The empty line belongs to neither half, and the head keeps the line ending of its last field.
// Without an empty line everything is head; a lone "\r" at the very end still counts as one.
TEST(MimeFields, SplitHeadAndBody) {
    struct Case {
        const char* entity;
        const char* head;
        const char* body;
    };
    const Case cases[] = {
        {"A: 1\r\nB: 2\r\n\r\nbody\r\n", "A: 1\r\nB: 2\r\n", "body\r\n"},
        {"A: 1\n\nbody", "A: 1\n", "body"},
        {"A: 1\r\n\r\n", "A: 1\r\n", ""},
        {"A: 1\r\nB: 2", "A: 1\r\nB: 2", ""},
        {"\r\nbody", "", "body"},
        {"A: 1\r\n\r", "A: 1\r\n", ""},
    };
    for (const Case& c : cases) {
        auto [head, body] = split_head_body(c.entity);
        EXPECT_EQ(head, c.head) << c.entity;
        EXPECT_EQ(body, c.body) << c.entity;
    }
}

// A folded line joins its field with one space, whether it began with a space or a tab. The line
// without a colon is dropped and does not end the field before it, so "extends empty" lands in
// Empty. Repeated names stay separate, in order.
TEST(MimeFields, HeaderBlock) {
    const HeaderFields fields = parse_header_block(
        "Subject: a\r\n b\r\n\tc\r\nEmpty:\r\nno colon here\r\n  extends empty\r\n: nameless\r\n"
        "X-Dup: 1\nX-Dup: 2  \n");
    const HeaderFields want = {{"Subject", "a b c"}, {"Empty", "extends empty"}, {"X-Dup", "1"}, {"X-Dup", "2"}};
    EXPECT_EQ(fields, want);
    // A continuation with nothing pending is read as a field of its own.
    EXPECT_EQ(parse_header_block(" Lead: x\r\n"), (HeaderFields{{"Lead", "x"}}));
}

TEST(MimeFields, Values) {
    struct Case {
        const char* text;
        const char* want;
    };
    const Case cases[] = {
        {"TEXT/Plain; Charset=\"UTF-8\"", "text/plain charset=[UTF-8]"},
        {"attachment; filename=\"a;b.txt\"", "attachment filename=[a;b.txt]"},
        {"x; name=\"say \\\"hi\\\"\" junk; b=2", "x name=[say \"hi\"] b=[2]"},
        {"x; name=\"open", "x name=[open]"},
        {"x; name=\"end\\", "x name=[end\\]"},
        {"attachment; filename*=UTF-8''%E2%82%AC.txt", "attachment filename=[\xe2\x82\xac.txt]"},
        {"x; name*1=\"world\"; name*0=\"hello \"", "x name=[hello world]"},
        {"x; name*0*=iso-8859-1'de'%E4; name*1*=%FC; name*2=\"%20\"", "x name=[\xc3\xa4\xc3\xbc%20]"},
        {"x; a=a; a=b", "x a=[ab]"},
        {"x;; ; novalue; ", "x"},
        {"x; pct*=''100%4", "x pct=[100%4]"},
        {"x; n*=us-ascii'en'%41%4a", "x n=[AJ]"},
        {"Multipart/Mixed ; Boundary = abc ", "multipart/mixed boundary=[abc]"},
        {"x; big*999999999999=v", "x big=[v]"},
        // Pieces of several names interleaved: each name keeps the place of its first piece.
        {"x; a*1=y; B=1; a*0=x; c=2; b=3", "x a=[xy] b=[13] c=[2]"},
    };
    for (const Case& c : cases) EXPECT_EQ(show(parse_header_value(c.text)), c.want) << c.text;
    const HeaderValue v = parse_header_value("text/plain; CharSet=utf-8");
    EXPECT_EQ(v.param("charset"), "utf-8");
    EXPECT_EQ(v.param("CHARSET"), "utf-8");
    EXPECT_EQ(v.param("name"), "");
}

TEST(MimeFields, ManyParameters) {
    // 20,000 names, then one value in 20,000 pieces sent last piece first.
    std::string text = "x", want = "x";
    for (int i = 0; i < 20000; ++i) {
        text += "; p" + std::to_string(i) + "=" + std::to_string(i);
        want += " p" + std::to_string(i) + "=[" + std::to_string(i) + "]";
    }
    std::string joined;
    // Piece i carries the digit i % 10, so the joined value must begin 0123; pieces left in the
    // order sent would begin 9876.
    for (int i = 19999; i >= 0; --i) text += "; long*" + std::to_string(i) + "=" + std::to_string(i % 10);
    for (int i = 0; i < 20000; ++i) joined += std::to_string(i % 10);
    EXPECT_EQ(show(parse_header_value(text)), want + " long=[" + joined + "]");
}

// An escape that is not two hex digits stays as written: "%zz" and the cut-off "%4" come through
// unchanged.
TEST(MimeFields, PercentAndContentId) {
    EXPECT_EQ(percent_decode("%41%zz%4"), "A%zz%4");
    EXPECT_EQ(percent_decode("%e2%82%ac"), "\xe2\x82\xac");
    EXPECT_EQ(strip_content_id("  <part1@example.org>  "), "part1@example.org");
    EXPECT_EQ(strip_content_id("<<id>>"), "id");
    EXPECT_EQ(strip_content_id("<>"), "");
    EXPECT_EQ(strip_content_id("bare"), "bare");
}
