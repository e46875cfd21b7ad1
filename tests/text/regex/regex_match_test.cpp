// The matcher: captures, backtracking, lookarounds, modes and limits.
#include <gtest/gtest.h>

#include "regex_support.h"

using namespace rxtest;

namespace {

struct MatchCase {
    const char* pattern;
    const char* flags;
    const char* text;
    const char* result;
};

const MatchCase kMatches[] = {
    {"(a*)*", "", "b", "0-0 -"},
    {"(a*)+", "", "b", "0-0 0-0"},
    {"a*?", "", "aa", "0-0"},
    {"a*?b", "", "aab", "0-3"},
    {"a{2,3}?", "", "aaaa", "0-2"},
    {"a{2,3}", "", "aaaa", "0-3"},
    {"(a)|b", "", "b", "0-1 -"},
    {"(?=(a))a", "", "a", "0-1 0-1"},
    {"(?!(a))b", "", "b", "0-1 -"},
    {"(?<=\\$)\\d+", "", "cost $42", "6-8"},
    {"(?<=(a+))b", "", "aaab", "3-4 0-3"},
    {"(?<=(\\d+)(\\d+))$", "", "1053", "4-4 0-1 1-4"},
    {"(?<!a)b", "", "abcb", "3-4"},
    {"\\1(a)", "", "a", "0-1 0-1"},
    {"(a)\\1", "i", "aA", "0-2 0-1"},
    {"(?<=\\1(a))b", "", "aab", "2-3 1-2"},
    {"(?:(a)|b)+", "", "ab", "0-2 -"},
    {"(z)((a+)?(b+)?(c))*", "", "zaacbbbcac", "0-10 0-1 8-10 8-9 - 9-10"},
    {"^", "m", "a\u2028b", "0-0"},
    {"^b", "m", "a\u2028b", "2-3"},
    {"a$", "", "a\nb", "nomatch"},
    {"a$", "m", "a\nb", "0-1"},
    {"\\bb", "", "a b", "2-3"},
    {"\\Bb", "", "ab", "1-2"},
    {".", "", "\n", "nomatch"},
    {".", "s", "\n", "0-1"},
    {"[^a]", "i", "A", "nomatch"},
    {"[a]", "i", "A", "0-1"},
    {"\\u212a", "i", "k", "nomatch"},
    {"\\w", "iu", "\u212a", "0-1"},
    {"\\w", "i", "\u212a", "nomatch"},
    {"\\w", "i", "\u017f", "0-1"},
    {"[^]", "", "\n", "0-1"},
    {"[]", "", "a", "nomatch"},
    {"[a-]", "", "-", "0-1"},
    {"[\\d-z]", "", "-", "0-1"},
    {"\\12(a)", "", "\n", "nomatch"},
    {"\\12", "", "\n", "0-1"},
    {"\\400", "", " 0", "0-2"},
    {"\\101", "", "A", "0-1"},
    {"\\cA", "", "\x01", "0-1"},
    {"\\c1", "", "\\c1", "0-3"},
    {"[\\c1]", "", "\x11", "0-1"},
    {"\\u{1F600}", "", "u{1F600}", "0-8"},
    {"u{2}", "", "uu", "0-2"},
    {"a{2", "", "a{2", "0-3"},
    {"\\P{ASCII}", "u", "a\u0080", "1-2"},
    {"\\p{Lu}", "u", "a\u00c9", "1-2"},
    {"\\p{sc=Grek}", "u", "a\u03b1", "1-2"},
    {"[\\p{L}--[a-z]]", "v", "aB", "1-2"},
    {"[\\p{L}&&\\p{ASCII}]", "v", "\u00e9a", "1-2"},
    {"[[^a]]", "v", "ab", "1-2"},
    {"[a-z--[^aeiou]]", "v", "xyze", "3-4"},
    {"[[^a]--b]", "v", "abc", "2-3"},
    {"[\\p{L}&&\\p{ASCII}--[a-z]]", "v", "abC", "2-3"},
    {"[\\q{abc|d}]", "v", "xabc", "1-4"},
    {"[\\q{abc|d}]", "v", "xd", "1-2"},
    {"(?<=[\\q{ab}])c", "v", "abc", "2-3"},
    {"[^\\q{ab}c]", "v", "ab", "0-2"},
};

TEST(RegexMatch, Table) {
    for (const auto& c : kMatches)
        EXPECT_EQ(first_match(c.pattern, c.flags, c.text), c.result) << c.pattern << " /" << c.flags << " on " << c.text;
}

TEST(RegexMatch, SurrogatesAndStart) {
    const std::u16string astral = u"\U0001F600";
    EXPECT_EQ(first_match(".", "u", astral), "0-2");
    EXPECT_EQ(first_match(".", "", astral), "0-1");
    EXPECT_EQ(first_match("^.$", "u", astral), "0-2");
    EXPECT_EQ(first_match("\\udc00", "u", u"\U00010000"), "nomatch");
    EXPECT_EQ(first_match("\\udc00", "", u"\U00010000"), "1-2");
    EXPECT_EQ(first_match("(?<=.)b", "u", astral + u"b"), "2-3");
    // A lone surrogate in the text is a character of its own.
    EXPECT_EQ(first_match(".", "u", std::u16string{0xDC00, 'a'}), "0-1");
    // Sticky: only the start position is tried.
    EXPECT_EQ(first_match("b", "", u"ab", 0, true), "nomatch");
    EXPECT_EQ(first_match("b", "", u"ab", 1, true), "1-2");
    EXPECT_EQ(first_match("b", "", u"ab", 3, false), "nomatch");
    EXPECT_EQ(first_match("$", "", u"ab", 2, false), "2-2");
}

TEST(RegexMatch, LongRepeatsNeedNoStackPerCharacter) {
    std::string text(2000000, 'a');
    EXPECT_EQ(first_match("a*b|a*$", "", text), "0-2000000");
    EXPECT_EQ(first_match("(?:a|b)*c", "", std::string(20000, 'a') + "c"), "0-20001");
}

}  // namespace
