/*
 * Checks the decoders for mail transfer encodings on short texts: base64, quoted-printable, and
 * the choice between them by the name of the encoding. The decoders report no error, so the tables
 * show what bad input turns into.
 */
#include <gtest/gtest.h>

#include "net/mail/transfer_encoding.h"

using namespace ovex::net;

TEST(Transfer, Base64) {
    struct Case {
        std::string text;
        std::string want;
    };
    const std::string line(76, 'Q');  // 57 bytes of 0x41 0x04 0x10 ...
    // Both base64 alphabets are taken, and characters outside them are skipped. Decoding stops at
    // the padding, so the signature adds nothing. Two characters left over give one byte, a single
    // one gives none.
    const Case cases[] = {
        {"aGVs\r\nbG8g\r\nd29y\r\nbGQ=\r\n", "hello world"},
        {"aGVsbG8gd29ybGQ=", "hello world"},
        {"-_-_", "\xfb\xff\xbf"},
        {"+/+/", "\xfb\xff\xbf"},
        {"aGk=\r\n-- \r\nsignature aGVsbG8=", "hi"},
        {"aGk", "hi"},
        {"aA", "h"},
        {"a", ""},
        {"", ""},
        {" a G\tk *!", "hi"},
    };
    for (const Case& c : cases) EXPECT_EQ(decode_base64_text(c.text), c.want) << c.text;
    EXPECT_EQ(decode_base64_text(line + "\r\n" + line), decode_base64_text(line + line));
}

TEST(Transfer, QuotedPrintable) {
    struct Case {
        const char* text;
        bool q;
        const char* want;
    };
    // An = that starts neither two hex digits nor a line end stays as it is. Only with q set does
    // an underscore become a space.
    const Case cases[] = {
        {"a=3Db=3dc", false, "a=b=c"},
        {"soft=\r\nbreak and=\nagain", false, "softbreak andagain"},
        {"end=\r", false, "end"},
        {"bare=\rnext", false, "barenext"},
        {"=G1 and =4", false, "=G1 and =4"},
        {"last=", false, "last="},
        {"keep= \r\nthis", false, "keep= \r\nthis"},
        {"hard\r\nbreak \nkept ", false, "hard\r\nbreak \nkept "},
        {"under_score=5F", true, "under score_"},
        {"under_score", false, "under_score"},
        {"=C3=A4", false, "\xc3\xa4"},
    };
    for (const Case& c : cases) EXPECT_EQ(decode_quoted_printable(c.text, c.q), c.want) << c.text;
}

// Names are matched without case or outer blanks; an unknown one leaves the text unchanged.
TEST(Transfer, EncodingNames) {
    EXPECT_EQ(decode_transfer("aGk=", " Base64\r\n"), "hi");
    EXPECT_EQ(decode_transfer("a=3Db", "QUOTED-PRINTABLE"), "a=b");
    EXPECT_EQ(decode_transfer("a=3Db", "8bit"), "a=3Db");
    EXPECT_EQ(decode_transfer("aGk=", ""), "aGk=");
    EXPECT_EQ(decode_transfer("aGk=", "x-uuencode"), "aGk=");
}
