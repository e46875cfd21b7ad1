// The linear byte search against a plain position-by-position reference, on
// random texts and patterns over small alphabets (so that matches overlap
// and patterns repeat), on the patterns that stress a critical
// factorization, and at every start offset.
#include "text/search.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <string_view>
#include <vector>

using namespace ovex::text;

namespace {

constexpr std::size_t npos = std::string_view::npos;

std::size_t naive_find(std::string_view t, std::string_view p, std::size_t from) {
    if (from > t.size()) return npos;
    for (std::size_t j = from; j + p.size() <= t.size(); ++j)
        if (t.compare(j, p.size(), p) == 0) return j;
    return npos;
}

std::size_t naive_rfind(std::string_view t, std::string_view p) {
    if (p.size() > t.size()) return npos;
    for (std::size_t j = t.size() - p.size() + 1; j-- > 0;)
        if (t.compare(j, p.size(), p) == 0) return j;
    return npos;
}

// Every way of asking, at every start offset of a short text (and one past
// the end), and for a longer one at its ends and around each match.
void expect_same(std::string_view t, std::string_view p) {
    const ByteSearch always(p, true), usual(p);
    std::vector<std::size_t> matches;
    for (std::size_t j = 0; j + p.size() <= t.size(); ++j)
        if (t.compare(j, p.size(), p) == 0) matches.push_back(j);
    std::vector<std::size_t> offsets;
    if (t.size() <= 80) {
        for (std::size_t from = 0; from <= t.size() + 1; ++from) offsets.push_back(from);
    } else {
        offsets = {0, 1, t.size() / 2, t.size() - 1, t.size(), t.size() + 1};
        for (std::size_t m : matches) offsets.insert(offsets.end(), {m, m + 1, m + p.size()});
    }
    for (std::size_t from : offsets) {
        auto next = std::lower_bound(matches.begin(), matches.end(), from);
        std::size_t want = next == matches.end() ? npos : *next;
        if (p.empty()) want = from <= t.size() ? from : npos;
        ASSERT_EQ(naive_find(t, p, from), want);
        ASSERT_EQ(two_way_find(t, p, from), want) << "'" << t << "' '" << p << "' from " << from;
        ASSERT_EQ(always.find(t, from), want) << "'" << t << "' '" << p << "' from " << from;
        ASSERT_EQ(usual.find(t, from), want) << "'" << t << "' '" << p << "' from " << from;
        ASSERT_EQ(find_bytes(t, p, from), want) << "'" << t << "' '" << p << "' from " << from;
    }
    const std::size_t last = naive_rfind(t, p);
    ASSERT_EQ(last, p.empty() ? t.size() : matches.empty() ? npos : matches.back());
    ASSERT_EQ(two_way_rfind(t, p), last) << "'" << t << "' '" << p << "'";
    ASSERT_EQ(rfind_bytes(t, p), last) << "'" << t << "' '" << p << "'";
    ASSERT_EQ(last, t.rfind(p));
}

std::string random_text(std::mt19937& rng, std::size_t n, const std::string& alphabet) {
    std::string s(n, '\0');
    for (char& c : s) c = alphabet[rng() % alphabet.size()];
    return s;
}

// Words whose structure decides the factorization: powers, near-powers,
// Fibonacci and Thue-Morse words, each with a byte changed or appended.
std::vector<std::string> hard_patterns() {
    std::vector<std::string> out = {"a", "ab", "ba", "aab", "aba", "abaab", "\xff", "\xc3\xa9", "\xff\x00\xff"};
    std::string f0 = "b", f1 = "a";
    for (int i = 0; i < 10; ++i) {
        std::string f2 = f1 + f0;
        f0 = f1;
        f1 = f2;
        out.push_back(f1);
    }
    std::string tm = "a";
    for (int i = 0; i < 6; ++i) {
        std::string inv = tm;
        for (char& c : inv) c = c == 'a' ? 'b' : 'a';
        tm += inv;
        out.push_back(tm);
    }
    for (std::size_t n : {2, 3, 7, 16, 17, 33, 64}) {
        out.push_back(std::string(n, 'a'));
        out.push_back(std::string(n, 'a') + "b");
        out.push_back(std::string(1, 'b').append(n, 'a'));
        out.push_back(std::string(n / 2, 'a') + "b" + std::string(n - n / 2, 'a'));
        std::string ab;
        while (ab.size() < n) ab += "abc";
        out.push_back(ab);
        out.push_back(ab + "ab");
        out.push_back(ab + "x");
    }
    const std::size_t n = out.size();
    for (std::size_t i = 0; i < n; ++i) {
        std::string s = out[i];
        s[s.size() / 2] = s[s.size() / 2] == 'a' ? 'b' : 'a';
        out.push_back(s);
    }
    return out;
}

TEST(ByteSearch, EdgeCasesMatchTheLibrary) {
    const char* texts[] = {"", "a", "aa", "ab", "abc", "\xc3\xa9t\xc3\xa9", "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaab"};
    const char* patterns[] = {"", "a", "b", "aa", "\xc3\xa9", "t\xc3\xa9", "abcd", "aaaaaaaaaaaaaaaaaaaaab"};
    for (const char* t : texts)
        for (const char* p : patterns) {
            expect_same(t, p);
            EXPECT_EQ(find_bytes(t, p, 1), std::string_view(t).find(p, 1));
            EXPECT_EQ(rfind_bytes(t, p), std::string_view(t).rfind(p));
        }
    // Zero bytes are bytes like any other.
    const std::string nul("a\0b\0\0b", 6), pat("\0\0b", 3);
    expect_same(nul, pat);
    EXPECT_EQ(two_way_find(nul, pat), 3u);
}

TEST(ByteSearch, RandomTextsAndPatternsMatchTheReference) {
    std::mt19937 rng(156);
    const std::string alphabets[] = {"a", "ab", "abc", "ab\xc3\xa9", std::string("\x00\xff", 2)};
    for (int round = 0; round < 6000; ++round) {
        const std::string& alphabet = alphabets[round % 5];
        const std::string t = random_text(rng, rng() % 60, alphabet);
        std::string p;
        switch (rng() % 3) {
            case 0: p = random_text(rng, rng() % 24, alphabet); break;
            case 1:  // a piece of the text itself, so that it occurs
                if (!t.empty()) {
                    const std::size_t at = rng() % t.size();
                    p = t.substr(at, rng() % (t.size() - at + 1));
                }
                break;
            default: {  // a repeated unit, perhaps with a tail
                const std::string unit = random_text(rng, 1 + rng() % 4, alphabet);
                for (std::size_t k = 1 + rng() % 8; k-- > 0;) p += unit;
                p += random_text(rng, rng() % 2, alphabet);
            }
        }
        expect_same(t, p);
        if (HasFatalFailure()) return;
    }
}

TEST(ByteSearch, StructuredPatternsInStructuredTexts) {
    const std::vector<std::string> patterns = hard_patterns();
    const std::string flat = std::string(200, 'a'), dent = std::string(100, 'a') + "b" + std::string(100, 'a');
    for (const std::string& p : patterns) {
        // Texts made of the pattern, where a near-match follows every match.
        std::string shifted = p;
        shifted[shifted.size() - 1] = shifted.back() == 'a' ? 'b' : 'a';
        for (const std::string& t : {p + p + p, p + p.substr(0, p.size() / 2) + p, shifted + p + shifted + shifted,
                                     flat, dent}) {
            expect_same(t, p);
            if (HasFatalFailure()) return;
        }
        // Each pattern in the others' short texts.
        for (const std::string& q : patterns) {
            if (q.size() > 24) continue;
            expect_same(q + p.substr(0, p.size() / 3) + q, p);
            expect_same(p + q + p, q);
            if (HasFatalFailure()) return;
        }
    }
}

TEST(ByteSearch, LongPatternInALongText) {
    // The pattern that costs a byte-by-byte search its length at every offset.
    const std::string pattern = std::string(2000, 'a') + "b";
    const std::string text = std::string(5000, 'a') + pattern + std::string(3000, 'a') + "b";
    EXPECT_EQ(find_bytes(text, pattern), 5000u);
    EXPECT_EQ(find_bytes(text, pattern, 5001), 5000u + 2001 + 3000 - 2000);
    EXPECT_EQ(rfind_bytes(text, pattern), 5000u + 2001 + 3000 - 2000);
    EXPECT_EQ(find_bytes(std::string(10000, 'a'), pattern), npos);
    const ByteSearch s(pattern);
    std::size_t count = 0;
    for (std::size_t at = s.find(text); at != npos; at = s.find(text, at + pattern.size())) ++count;
    EXPECT_EQ(count, 2u);
}

}  // namespace
