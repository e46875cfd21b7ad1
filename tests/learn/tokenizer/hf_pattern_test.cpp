// The Split pattern matcher: against the splitters carried for the common
// patterns, over the tokenizer corpus; its constructs one by one; what it
// refuses; and its step budget from both sides.
#include "learn/tokenizer/hf_pattern.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "learn/tokenizer/hf_tokenizer.h"
#include "text/json_tree.h"

using namespace ovex::userland;

namespace {

// Gives null for a refused pattern, after recording the failure, so a caller has to check the
// pointer before using it.
std::shared_ptr<const SplitPattern> compiled(const std::string& regex) {
    auto r = SplitPattern::compile(regex);
    EXPECT_TRUE(r.ok) << regex << ": " << r.error.message;
    return r.ok ? r.value() : nullptr;
}

// find_all reports matches as begin and end byte offsets. Text between matches does not show up in
// the result.
std::vector<std::string> matches(const SplitPattern& p, const std::string& text) {
    std::vector<std::pair<std::size_t, std::size_t>> found;
    EXPECT_TRUE(p.find_all(text, found));
    std::vector<std::string> out;
    for (const auto& [a, b] : found) out.push_back(text.substr(a, b - a));
    return out;
}

// Reads one JSON value from each line and keeps its text; a line that does not parse is skipped. A
// file that cannot be opened gives an empty list, so the caller checks the size.
std::vector<std::string> corpus() {
    std::ifstream f(std::string(VELTH_TEST_DATA) + "/tokenizer/corpus.jsonl", std::ios::binary);
    std::vector<std::string> texts;
    for (std::string line; std::getline(f, line);) {
        auto v = ovex::text::JsonTree::parse(line);
        if (v.ok) texts.push_back(v->text);
    }
    return texts;
}

}  // namespace

// The o200k pattern's carried splitter uses the same Unicode 17 classes, so
// every piece must agree.
TEST(HfPattern, MatcherAgreesWithTheCarriedO200kSplitter) {
    const auto p = compiled(
        R"([^\r\n\p{L}\p{N}]?[\p{Lu}\p{Lt}\p{Lm}\p{Lo}\p{M}]*[\p{Ll}\p{Lm}\p{Lo}\p{M}]+(?i:'s|'t|'re|'ve|'m|'ll|'d)?|)"
        R"([^\r\n\p{L}\p{N}]?[\p{Lu}\p{Lt}\p{Lm}\p{Lo}\p{M}]+[\p{Ll}\p{Lm}\p{Lo}\p{M}]*(?i:'s|'t|'re|'ve|'m|'ll|'d)?|)"
        R"(\p{N}{1,3}| ?[^\s\p{L}\p{N}]+[\r\n/]*|\s*[\r\n]+|\s+(?!\S)|\s+)");
    ASSERT_TRUE(p);
    const std::vector<std::string> texts = corpus();
    ASSERT_GT(texts.size(), 10000u);
    int wrong = 0;
    for (const std::string& t : texts) {
        std::vector<std::string> carried;
        for (std::string_view piece : split_by_pattern(t, BuiltInPattern::O200k, 1)) carried.emplace_back(piece);
        // The count goes up for each text that differs, but only the first five are printed.
        if (matches(*p, t) != carried && ++wrong <= 5) ADD_FAILURE() << t;
    }
    EXPECT_EQ(wrong, 0);
}

// Matches are found left to right without overlap, and a quantifier takes as much as it can unless
// "?" follows it. In "a   b  " the lookahead makes the run before b give back one space, which the
// second alternative then takes alone. Without regard to case, "s" also matches U+017F, the long
// s. "." stops at a line end, and "^" and "$" hold only at the ends of the whole text.
TEST(HfPattern, Constructs) {
    const struct {
        const char* regex;
        const char* text;
        std::vector<std::string> found;
    } cases[] = {
        {R"(\p{N}{1,3})", "a12345b6", {"123", "45", "6"}},
        {R"([一-龥぀-ゟ゠-ヿ]+)", "abc漢字かなカナxyz", {"漢字かなカナ"}},
        {R"((?i:'s|'ll)|\p{L}+)", "IT'S we'LL it'\u017F", {"IT", "'S", "we", "'LL", "it", "'\u017F"}},
        {R"(\s+(?!\S)|\s+)", "a   b  ", {"  ", " ", "  "}},
        {R"(x*?y)", "xxy", {"xxy"}},
        {R"(a(?=b)|b)", "abac", {"a", "b"}},
        {R"([^\r\n\p{L}\p{P}\p{S}]?[\p{L}\p{M}]+| ?[\p{P}\p{S}]+[\r\n]*)", "e\u0301t\u00e9, \u00bd-x!\n",
         {"e\u0301t\u00e9", ",", "-", "x", "!\n"}},  // the half is a number
        {R"(\P{L}+)", "ab12 cd", {"12 "}},
        {R"([\-\]\\]|\x41|\u00e9|\u{1F600}|.)", "-]\\A\u00e9\U0001F600\n", {"-", "]", "\\", "A", "\u00e9", "\U0001F600"}},
        {R"(^a|b$)", "aab ab", {"a", "b"}},
        {R"((?:ab){2,3})", "abababab", {"ababab"}},
    };
    for (const auto& c : cases) {
        const auto p = compiled(c.regex);
        // A refused pattern has already been recorded as a failure; going on would use a null
        // pointer.
        if (p) {
            EXPECT_EQ(matches(*p, c.text), c.found) << c.regex;
        }
    }
}

TEST(HfPattern, RefusesWhatItDoesNotRead) {
    const struct {
        const char* regex;
        const char* why;
    } cases[] = {
        {R"(\w+)", "the escape \\w"},
        {R"((a)\1)", "a back-reference"},
        {R"((?<=a)b)", "the group \"(?<\""},
        {R"(\p{Greek})", "the property \\p{Greek}"},
        {R"((?:ab)+)", "a group repeated more than 16 times"},
        {R"([a-)", "an unclosed \"[\""},
        {R"(a))", "an unmatched \")\""},
        {R"(*a)", "a quantifier with nothing before it"},
        {"", ""},  // replaced below by a pattern too long to read
        {R"((?i:\u00e9))", "a character outside ASCII or a property under \"(?i:\""},
    };
    // One byte over the limit. The string lives outside the loop because the replaced case keeps a
    // pointer into it.
    const std::string too_long(4097, 'a');
    // Each case is copied, since the empty one is overwritten in the loop.
    for (auto c : cases) {
        if (!*c.regex) c = {too_long.c_str(), "a pattern of more than 4096 bytes"};
        auto r = SplitPattern::compile(c.regex);
        EXPECT_FALSE(r.ok) << c.regex;
        if (!r.ok) {
            EXPECT_EQ(r.error.message, c.why) << c.regex;
        }
    }
}

// A pattern that backtracks without end is stopped by the budget and
// reported; a long honest text under a pattern of the files goes through.
TEST(HfPattern, StepBudgetStopsRunawayPatternsOnly) {
    // Six runs can share 2000 spaces in about 9 * 10^16 ways, and none of them is followed by an
    // x.
    const auto runaway = compiled(R"(\s*\s*\s*\s*\s*\s*x)");
    ASSERT_TRUE(runaway);
    std::vector<std::pair<std::size_t, std::size_t>> found;
    EXPECT_FALSE(runaway->find_all(std::string(2000, ' '), found));
    const auto honest = compiled(R"(\s+(?!\S)|\s+|\p{L}+|[^\s\p{L}]+)");
    ASSERT_TRUE(honest);
    std::string text;
    for (int i = 0; i < 20000; ++i) text += "word, ";
    // The vector is used again, so it is emptied to make the count below that of one call.
    found.clear();
    EXPECT_TRUE(honest->find_all(text, found));
    // Each "word, " gives three matches: the word, the comma and the space.
    EXPECT_EQ(found.size(), 60000u);
    const std::string spaces(50000, ' ');
    found.clear();
    // The first alternative takes the 50,000 spaces and gives one back, because "a" follows. That
    // leaves 49,999 spaces, one space and the letter, and the long run has to fit in the budget.
    EXPECT_TRUE(honest->find_all(spaces + "a", found));
    EXPECT_EQ(found.size(), 3u);
}
