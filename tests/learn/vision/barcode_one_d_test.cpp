// The one-dimensional decoders on run profiles of drawn symbols: texts,
// check values, quiet zones and the Code 128 code sets.
#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

#include "barcode_symbols.h"
#include "learn/vision/barcode_one_d.h"

using namespace ovex::userland::velth;
using namespace barcode_test;

namespace {

std::vector<LineRead> decode(const RunProfile& r) {
    std::vector<LineRead> reads;
    decode_code128(r, reads);
    decode_code39(r, reads);
    decode_ean(r, reads);
    return reads;
}

constexpr int kStartA = 103, kStartB = 104, kStartC = 105, kFnc1 = 102, kFnc4B = 100, kShift = 98;
int b(char c) { return c - 32; }

}  // namespace

TEST(Code128, EveryValueHasItsOwnPattern) {
    EXPECT_EQ(code128_patterns().size(), 107u);
}

TEST(Code128, TextOfValueSequences) {
    struct Row {
        const char* name;
        std::vector<int> values;
        std::string text;
    };
    const std::vector<Row> rows = {
        {"set B", {kStartB, b('H'), b('i')}, "Hi"},
        {"set A control characters", {kStartA, b('A'), 9 + 64, b('B')}, "A\tB"},
        {"set C digit pairs", {kStartC, 12, 34, 5}, "123405"},
        {"set C FNC1 first is dropped", {kStartC, kFnc1, 12, 34}, "1234"},
        {"set C FNC1 later is the byte 29", {kStartC, 12, kFnc1, 34}, "12\x1D" "34"},
        {"set C to B", {kStartC, 12, 100, b('x')}, "12x"},
        {"shift from B reads one value in A", {kStartB, b('a'), kShift, 13 + 64, b('b')}, "a\rb"},
        {"one FNC4 raises the next character", {kStartB, kFnc4B, b('i'), b('!')}, "\xC3\xA9!"},
        {"FNC4 pairs latch, a single FNC4 while latched lowers",
         {kStartB, kFnc4B, kFnc4B, b('A'), kFnc4B, b('B'), kFnc4B, kFnc4B, b('C')}, "\xC3\x81" "BC"},
        {"FNC4 in set A is 101", {kStartA, 101, b('A')}, "\xC3\x81"},
        {"FNC2 and FNC3 carry no text", {kStartB, 96, b('x'), 97}, "x"},
    };
    for (const Row& r : rows) EXPECT_EQ(code128_text(r.values), r.text) << r.name;
}

TEST(Code128, ScansSymbolsAndChecksThem) {
    const std::vector<int> hello = code128_modules({kStartB, b('H'), b('e'), b('l'), b('l'), b('o')});
    {
        RunProfile r = runs_of(hello, 2.5f);
        auto reads = decode(r);
        ASSERT_EQ(reads.size(), 1u);
        EXPECT_EQ(reads[0].format, "code128");
        EXPECT_EQ(reads[0].text, "Hello");
        EXPECT_FLOAT_EQ(reads[0].start, 50);
        EXPECT_FLOAT_EQ(reads[0].end, 50 + 2.5f * (11 * 7 + 13));  // seven symbols and the 13-module stop
    }
    // A wrong check value is not reported; the scan goes on to the next one.
    {
        std::vector<int> both = code128_modules({kStartB, b('H'), b('e')}, 1);
        both.push_back(15);
        const std::vector<int> ok = code128_modules({kStartC, 12, 34});
        both.insert(both.end(), ok.begin(), ok.end());
        auto reads = decode(runs_of(both, 2));
        ASSERT_EQ(reads.size(), 1u);
        EXPECT_EQ(reads[0].text, "1234");
    }
    // A start, one data value and the check value is the shortest symbol.
    {
        auto reads = decode(runs_of(code128_modules({kStartB, b('Q')}), 2));
        ASSERT_EQ(reads.size(), 1u);
        EXPECT_EQ(reads[0].text, "Q");
        std::vector<int> bare = code128_patterns().at(kStartB);
        const auto& check = code128_patterns().at(kStartB % 103);  // the check of a start alone
        const auto& stop = code128_patterns().at(106);
        bare.insert(bare.end(), check.begin(), check.end());
        bare.insert(bare.end(), stop.begin(), stop.end());
        bare.push_back(2);
        EXPECT_TRUE(decode(runs_of(bare, 2)).empty());
    }
    // Between other bars a symbol needs 4 light modules before it and 3
    // after its stop; where the profile ends it needs none, its bars may
    // touch the picture's edge.
    struct Quiet {
        int before, after;
        bool read;
    };
    for (const Quiet& q : {Quiet{4, 3, true}, Quiet{3, 20, false}, Quiet{20, 2, false}}) {
        std::vector<int> m{5, q.before};
        m.insert(m.end(), hello.begin(), hello.end());
        m.push_back(q.after);
        m.push_back(5);
        EXPECT_EQ(decode(runs_of(m, 2)).size(), q.read ? 1u : 0u) << q.before << " " << q.after << " between bars";
    }
    for (int quiet : {0, 1})
        EXPECT_EQ(decode(runs_of(hello, 2, float(quiet), float(quiet))).size(), 1u) << quiet << " at the ends";
    // One symbol has one module width: a character drawn 30 % wider than
    // its neighbours breaks it, 15 % does not.
    for (float scale : {1.15f, 1.3f}) {
        RunProfile r = runs_of(hello, 3);
        for (size_t g = 1 + 12; g < 1 + 18; ++g) r.widths[g] *= scale;  // the third character, "e"
        for (size_t g = 1; g < r.widths.size(); ++g) r.starts[g] = r.starts[g - 1] + r.widths[g - 1];
        EXPECT_EQ(decode(r).size(), scale < 1.2f ? 1u : 0u) << scale;
    }
    // Widths scaled unevenly within the tolerances still read.
    {
        RunProfile r = runs_of(hello, 3);
        for (size_t g = 1; g + 1 < r.widths.size(); ++g) r.widths[g] += (g % 2 ? 0.6f : -0.6f);
        EXPECT_EQ(decode(r).size(), 1u);
    }
}

TEST(Code128, BlurredStopTailIsAccepted) {
    // The stop's last bar and the quiet zone merged: 2 3 3 then a thin bar
    // and space of 1 and 1.5 modules, and the light end.
    std::vector<int> m = code128_modules({kStartB, b('O'), b('K')});
    m.resize(m.size() - 7);
    RunProfile r = runs_of(m, 4, 20, 0);
    for (float w : {8.0f, 12.0f, 12.0f, 4.0f, 6.0f, 80.0f}) {
        r.starts.push_back(r.starts.back() + r.widths.back());
        r.widths.push_back(w);
    }
    auto reads = decode(r);
    ASSERT_EQ(reads.size(), 1u);
    EXPECT_EQ(reads[0].text, "OK");
}

TEST(Code39, CharactersAsTheyAre) {
    struct Row {
        std::string text;
        size_t reads;
    };
    for (const Row& row : {Row{"A", 1}, Row{"+A", 1}, Row{"CODE-39 $/%.", 1}, Row{"", 0}}) {
        auto reads = decode(runs_of(code39_modules(row.text), 2));
        ASSERT_EQ(reads.size(), row.reads) << row.text;
        if (row.reads) {
            EXPECT_EQ(reads[0].format, "code39");
            EXPECT_EQ(reads[0].text, row.text);
        }
    }
    // Between other bars 5 narrow widths of light on each side; none where
    // the profile ends.
    for (const auto& [before, after, read] : {std::tuple{5, 5, true}, {4, 20, false}, {20, 4, false}}) {
        std::vector<int> m{3, before};
        const std::vector<int> a = code39_modules("A");
        m.insert(m.end(), a.begin(), a.end());
        m.push_back(after);
        m.push_back(3);
        EXPECT_EQ(decode(runs_of(m, 2)).size(), read ? 1u : 0u) << before << " " << after;
    }
    EXPECT_EQ(decode(runs_of(code39_modules("A"), 2, 0, 0)).size(), 1u);
    // A wide gap between characters breaks the symbol.
    std::vector<int> m = code39_modules("AB");
    m[9 + 10] = 6;  // the gap after "A"
    EXPECT_TRUE(decode(runs_of(m, 2)).empty());
}

TEST(Ean, ThirteenUpcAAndEight) {
    struct Row {
        std::string digits, format, text;
    };
    for (const Row& r : {Row{"5901234123457", "ean13", "5901234123457"}, Row{"0036000291452", "upca", "036000291452"},
                         Row{"96385074", "ean8", "96385074"}, Row{"4006381333931", "ean13", "4006381333931"}}) {
        auto reads = decode(runs_of(ean_modules(r.digits), 2));
        ASSERT_EQ(reads.size(), 1u) << r.digits;
        EXPECT_EQ(reads[0].format, r.format);
        EXPECT_EQ(reads[0].text, r.text);
    }
    // A wrong check digit is refused, in both lengths.
    EXPECT_TRUE(decode(runs_of(ean_modules("5901234123458"), 2)).empty());
    EXPECT_TRUE(decode(runs_of(ean_modules("96385075"), 2)).empty());
    // Between other bars 5 light modules on each side; none where the
    // profile ends.
    for (int quiet : {4, 5}) {
        for (const char* digits : {"96385074", "5901234123457"}) {
            std::vector<int> m = ean_modules(digits);
            m.push_back(quiet);
            m.push_back(3);
            EXPECT_EQ(decode(runs_of(m, 2)).size(), quiet == 5 ? 1u : 0u) << digits << " after " << quiet;
            std::vector<int> before = ean_modules(digits);
            before.insert(before.begin(), {3, quiet});
            EXPECT_EQ(decode(runs_of(before, 2)).size(), quiet == 5 ? 1u : 0u) << digits << " before " << quiet;
        }
    }
    for (const char* digits : {"96385074", "5901234123457"})
        EXPECT_EQ(decode(runs_of(ean_modules(digits), 2, 0, 0)).size(), 1u) << digits << " at the ends";
}
