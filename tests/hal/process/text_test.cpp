/*
 * Checks the conversions between UTF-8 and UTF-16 and the text made for system error codes. Fixed
 * tables pin the ill-formed input cases, a seeded round trip covers random scalar values, and a
 * last decoder test compares results with Python's. Both converters stop at the first NUL, so the
 * random tests never generate one. Ill-formed input is expected to turn into U+FFFD, not to fail
 * the call.
 */
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "hal/text.h"
#include "support/oracle.h"

using ovex::hal::utf16_to_utf8;
using ovex::hal::utf8_to_utf16;

namespace {

struct Utf8Case {
    const char* what;
    // A std::string and not a char pointer, so that a case can carry bytes after a NUL by passing
    // its length.
    std::string in;
    std::u16string out;
};

TEST(Utf8ToUtf16, ConvertsAndReplacesIllFormedInput) {
    // The number of U+FFFD depends on how far the bytes are a valid prefix. E2 82 could still
    // become a character, so together they give one. E0 must be followed by A0 to BF, so in E0 80
    // AF the 80 does not belong to it and each of the three bytes gives its own.
    const Utf8Case cases[] = {
        {"empty", "", u""},
        {"ascii", "abc", u"abc"},
        {"two, three and four byte forms", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", u"\u00E9\u20AC\U0001F600"},
        {"stops at an embedded NUL", std::string("ab\0cd", 5), u"ab"},
        {"lone continuation byte", "a\x80z", u"a\uFFFDz"},
        {"overlong NUL (C0 80) is two bad bytes", "\xC0\x80", u"\uFFFD\uFFFD"},
        {"overlong three-byte form", "\xE0\x80\xAF", u"\uFFFD\uFFFD\uFFFD"},
        {"encoded surrogate", "\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},
        {"past U+10FFFF", "\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},
        {"truncated sequence is one replacement", "\xE2\x82", u"\uFFFD"},
        {"truncated then ascii", "\xF0\x9F\x98z", u"\uFFFDz"},
        {"F5 and FF never start a sequence", "\xF5\xFF", u"\uFFFD\uFFFD"},
    };
    for (const auto& c : cases) EXPECT_EQ(utf8_to_utf16(c.in), c.out) << c.what;
}

TEST(Utf16ToUtf8, ConvertsPairsAndReplacesLoneSurrogates) {
    EXPECT_EQ(utf16_to_utf8(u""), "");
    EXPECT_EQ(utf16_to_utf8(u"\u00E9\u20AC\U0001F600"), "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80");
    EXPECT_EQ(utf16_to_utf8(std::u16string(u"ab\0cd", 5)), "ab");
    const char16_t lone_high[] = {u'a', 0xD800, u'b', 0};
    // The literal is split before the b because b is a hex digit and would otherwise be read as
    // part of the \xBD escape.
    EXPECT_EQ(utf16_to_utf8(lone_high), "a\xEF\xBF\xBD" "b");
    const char16_t lone_low[] = {0xDC00, 0};
    EXPECT_EQ(utf16_to_utf8(lone_low), "\xEF\xBF\xBD");
    const char16_t high_at_end[] = {u'x', 0xDBFF, 0};
    EXPECT_EQ(utf16_to_utf8(high_at_end), "x\xEF\xBF\xBD");
}

TEST(Utf16ToUtf8, RoundTripsEveryScalarValueRange) {
    std::mt19937 rng(7);
    // Starts at 1 because a zero would end the conversion early and cut off the rest of the
    // string.
    std::uniform_int_distribution<std::uint32_t> pick(1, 0x10FFFF);
    std::u16string wide;
    for (int i = 0; i < 20000; ++i) {
        std::uint32_t cp = pick(rng);
        // Surrogate values are not scalar values; a lone one would come back as U+FFFD and break
        // the round trip.
        if (cp >= 0xD800 && cp <= 0xDFFF) continue;
        if (cp < 0x10000) {
            wide.push_back(static_cast<char16_t>(cp));
        } else {
            // U+1F600 becomes 0xF600 here; its upper ten bits are 0x3D and its lower ten 0x200,
            // giving the pair D83D DE00.
            cp -= 0x10000;
            wide.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
            wide.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
        }
    }
    EXPECT_EQ(utf8_to_utf16(utf16_to_utf8(wide)), wide);
}

// Random byte strings decoded against python3's own UTF-8 decoder with
// replacement, which follows the same one-replacement-per-maximal-subpart
// practice.
TEST(Utf8Oracle, RandomBytesDecodeLikePython) {
    VELTH_REQUIRE_ORACLE("/usr/bin/python3 -c pass");
    std::mt19937 rng(11);
    // Bytes at the edges of the UTF-8 ranges, so that short samples often hit overlong forms,
    // encoded surrogates and values past the limit.
    const unsigned char interesting[] = {0x41, 0x7F, 0x80, 0xBF, 0xC0, 0xC2, 0xDF, 0xE0, 0xE1, 0xED, 0xEF,
                                         0xF0, 0xF1, 0xF4, 0xF5, 0xFF, 0xA0, 0x9F, 0x90, 0x8F};
    std::string input_lines;
    std::vector<std::string> samples;
    for (int i = 0; i < 300; ++i) {
        std::string s;
        // At least one byte, since the script's split() drops blank lines and the answers after
        // one would no longer line up with their samples.
        const int len = 1 + static_cast<int>(rng() % 12);
        for (int j = 0; j < len; ++j) {
            // About a third of the bytes come from 1 to 255 and the rest from the table, which
            // holds no zero either.
            s.push_back(static_cast<char>(rng() % 3 == 0 ? static_cast<unsigned char>(rng() % 255 + 1)
                                                          : interesting[rng() % sizeof interesting]));
        }
        samples.push_back(s);
        static const char* hex = "0123456789abcdef";
        for (unsigned char c : s) {
            input_lines.push_back(hex[c >> 4]);
            input_lines.push_back(hex[c & 15]);
        }
        input_lines.push_back('\n');
    }
    const auto out = velth_test::run_oracle(
        "/usr/bin/python3 -c \"import sys\n"
        "for l in sys.stdin.read().split():\n"
        "  print(bytes.fromhex(l).decode('utf-8','replace').encode('utf-16-le').hex())\"",
        input_lines);
    ASSERT_TRUE(out.has_value());
    std::size_t pos = 0;
    for (const auto& s : samples) {
        // Answers are matched to samples by order alone, one line each, so a missing line has to
        // end the test.
        const std::size_t nl = out->find('\n', pos);
        ASSERT_NE(nl, std::string::npos);
        const std::string want = out->substr(pos, nl - pos);
        pos = nl + 1;
        std::string got;
        static const char* hex = "0123456789abcdef";
        for (char16_t u : utf8_to_utf16(s)) {
            // Low byte first, to match the utf-16-le hex that Python prints: U+20AC gives ac20.
            for (int b : {u & 0xFF, u >> 8}) {
                got.push_back(hex[b >> 4]);
                got.push_back(hex[b & 15]);
            }
        }
        EXPECT_EQ(got, want) << "input bytes of length " << s.size();
    }
}

TEST(ErrorCodeText, UnknownCodeIsErrorAndDecimal) {
    EXPECT_EQ(ovex::hal::error_code_text(987654u), "error 987654");
    const std::string known = ovex::hal::error_code_text(2);
    EXPECT_FALSE(known.empty());
    // System messages may end in a line break, which must not reach the caller's text.
    EXPECT_NE(known.back(), '\n');
    EXPECT_NE(known.back(), '\r');
}

}  // namespace
