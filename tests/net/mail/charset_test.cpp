/*
 * Checks charset_to_utf8, which takes raw bytes and a charset label and returns UTF-8, through two
 * tables of literal cases. The first table varies the label, the second the bytes. Each loop
 * compares the whole result, with undecodable input showing up as U+FFFD, and goes on after a
 * mismatch, so one run reports every failing row.
 */
#include <gtest/gtest.h>

#include "net/mail/charset.h"

using namespace ovex::net;

namespace {
const std::string R = "\xef\xbf\xbd";  // U+FFFD
}

TEST(Charset, NamesPickTheirConversion) {
    struct Case {
        const char* name;
        const char* bytes;
        // A std::string rather than a pointer, since rows build it by joining R to literals.
        std::string want;
    };
    // Padding, quotes, letter case, underscores and a "*en" suffix must not change which
    // conversion is picked, and an empty label reads as UTF-8. The ISO-8859-3 row expects ASCII
    // kept and each high byte replaced, just like the ansi_x3.4-1968 row.
    const Case cases[] = {
        {" UTF-8 ", "\xc3\xa4", "\xc3\xa4"},
        {"\"utf8\"", "\xc3\xa4", "\xc3\xa4"},
        {"UTF_8", "\xc3\xa4", "\xc3\xa4"},
        {"utf-8*en", "\xc3\xa4", "\xc3\xa4"},
        {"", "\xc3\xa4", "\xc3\xa4"},
        {"'ISO_8859-1'", "\xe4", "\xc3\xa4"},
        {"ISO-8859-3", "a\xe4\xff", "a" + R + R},
        {"ansi_x3.4-1968", "a\x80", "a" + R},
        {"*en", "\xc3\xa4", "\xc3\xa4"},
        {"Windows-1252", "\x80\x81", "\xe2\x82\xac" + R},
        {"cp1250", "\x8a\x81", "\xc5\xa0" + R},
        {"windows-1251", "\xc0\x98", "\xd0\x90" + R},
        {"KOI8-R", "\xc1", "\xd0\xb0"},
        {"latin2", "\xb1", "\xc4\x85"},
        {"ISO-8859-15", "\xa4", "\xe2\x82\xac"},
    };
    for (const Case& c : cases) EXPECT_EQ(charset_to_utf8(c.bytes, c.name), c.want) << c.name;
}

TEST(Charset, Conversions) {
    struct Case {
        const char* charset;
        std::string bytes;
        std::string want;
    };
    // The rows also pin where decoding resumes: in cp932, 0x82 before a space gives U+FFFD and the
    // space survives. An ISO-2022-JP escape cut after "(" or "$(" yields nothing, while a lone
    // final ESC passes through. The literal "\x0f" "A" is split because a hex escape would
    // otherwise swallow the A as another digit.
    const Case cases[] = {
        // Damaged UTF-8: one replacement per failed lead, stray bytes each their own.
        {"utf-8", "\xc0\x80", R + R},
        {"utf-8", "\xed\xa0\x80", R + R + R},
        {"utf-8", "\xe2\x82", R + R},
        {"utf-8", "\xf0\x9f\x98\x80", "\xf0\x9f\x98\x80"},
        {"utf-8", "\xf4\x90\x80\x80", R + R + R + R},
        {"utf-8", "\xf8x", R + "x"},
        {"utf-8", "\xe2\x82\xac", "\xe2\x82\xac"},
        {"shift_jis", "\x82\xa0", "\xe3\x81\x82"},
        {"sjis", "\xa1", "\xef\xbd\xa1"},
        {"cp932", "\x82 ", R + " "},
        {"cp932", "\x82", R},
        {"cp932", "\x5c\x7e\x80\xa0\xfd\xff", "\\~\xc2\x80\xef\xa3\xb0\xef\xa3\xb1\xef\xa3\xb3"},
        {"cp932", "\xf0\x40", "\xee\x80\x80"},
        {"gb18030", "\x81\x30\x81\x30", "\xc2\x80"},
        {"gb18030", "\x90\x30\x81\x30", "\xf0\x90\x80\x80"},
        {"gb18030", "\xe3\x32\x9a\x35", "\xf4\x8f\xbf\xbf"},
        {"gb18030", "\x84\x31\xa5\x30", R},
        {"gbk", "\x80", "\xe2\x82\xac"},
        {"gb2312", "\xb0\xa1", "\xe5\x95\x8a"},
        {"gbk", "\xff\xb0", R + R},
        {"gbk", "\xb0", R},
        {"big5", "\xa4\x40", "\xe4\xb8\x80"},
        {"big5", "\xa3\xe1", R},
        {"big5", "\xf9\xd6", R},
        {"big5", "\xa1\x45\xa1\xc3", "\xe2\x80\xa2\xef\xbf\xa3"},
        {"big5", "\x80\xa4", R + R},
        {"iso-2022-jp", "\x1b$B\x30\x21\x1b(B", "\xe4\xba\x9c"},
        {"iso-2022-jp", "\x1b(J\x5c\x7e", "\xc2\xa5\xe2\x80\xbe"},
        {"iso-2022-jp", "\x1b$B\x30\x21\n", "\xe4\xba\x9c" + R},
        {"iso-2022-jp", "\x1b$B\x2d\x21", R},
        {"iso-2022-jp", "\x1b$(D\x30\x21", "\xe4\xb8\x82"},
        {"iso-2022-jp", "\x0e\x31\x0f" "A", "\xef\xbd\xb1" "A"},
        {"iso-2022-jp", "\x1b(Ix\x21", "x\xef\xbd\xa1"},
        {"iso-2022-jp", "a\x1b(", "a"},
        {"iso-2022-jp", "a\x1b$(", "a"},
        {"iso-2022-jp", "a\x1b", "a\x1b"},
        {"iso-2022-jp", "\x1bZb\x80", "b" + R},
    };
    // Charset names repeat across rows, so the input is printed too, with PrintToString escaping
    // its unprintable bytes.
    for (const Case& c : cases)
        EXPECT_EQ(charset_to_utf8(c.bytes, c.charset), c.want) << c.charset << " " << testing::PrintToString(c.bytes);
}
