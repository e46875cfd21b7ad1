// Token counting under the built-in vocabulary: the image the build carries,
// decoding, pre-splitting and piece merging.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "crypto/sha256.h"
#include "learn/tokenizer/o200k.h"

using namespace ovex::userland;

namespace {

// Plain byte-pair merging, lowest rank first, leftmost among equals.
std::int64_t reference_count(const std::string& piece) {
    // Starts with one part per byte, so a piece in which no neighbouring pair forms a token
    // returns its byte length, and an empty piece returns 0.
    std::vector<std::string> parts;
    for (char c : piece) parts.emplace_back(1, c);
    for (;;) {
        std::int32_t best = -1;
        std::size_t at = 0;
        for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
            // A joined pair counts as mergeable only if the vocabulary holds the joined bytes. The
            // lookup gives -1 on a miss, which the r >= 0 test drops. The strict r < best keeps
            // the earlier of two equal ranks.
            const std::int32_t r = o200k_ranks().find(parts[i] + parts[i + 1]);
            if (r >= 0 && (best < 0 || r < best)) best = r, at = i;
        }
        if (best < 0) return static_cast<std::int64_t>(parts.size());
        // The right neighbour must be appended before it is erased. Every merge rescans the whole
        // list, so this reference suits only pieces of modest size.
        parts[at] += parts[at + 1];
        parts.erase(parts.begin() + static_cast<std::ptrdiff_t>(at) + 1);
    }
}

// Taking strings lets literals and counted runs such as std::string(13000, ' ') stand in one
// braced list.
std::string joined(std::initializer_list<std::string> parts) {
    std::string out;
    for (const std::string& p : parts) out += p;
    return out;
}

}  // namespace

// Made while the program starts, before any test can build the vocabulary.
struct EarlyCalls {
    // The results are kept as plain values, because by the time a test body runs another test may
    // already have built the vocabulary and o200k_built() would no longer tell.
    std::int64_t empty, invalid;
    bool built;
};
// A namespace-scope object with a dynamic initializer, so the lambda runs ahead of the test
// bodies. The built flag is read last and so covers both counting calls.
const EarlyCalls early_calls = [] {
    EarlyCalls e;
    e.empty = o200k_token_count("");
    e.invalid = o200k_token_count("\xC0\x80");
    e.built = o200k_built();
    return e;
}();

TEST(O200kCount, EmptyAndInvalidTextsLeaveTheVocabularyUnbuilt) {
    EXPECT_EQ(early_calls.empty, 0);
    EXPECT_EQ(early_calls.invalid, -1);
    EXPECT_FALSE(early_calls.built);
    // A valid, non-empty text is what needs the vocabulary, so after this call the flag must be
    // set, whichever tests ran before.
    EXPECT_EQ(o200k_token_count("x"), 1);
    EXPECT_TRUE(o200k_built());
}

TEST(O200kVocab, ImageIsThePublishedVocabulary) {
    // The sizes add up: 219 full chunks of 8192 bytes are 1794048, and the last one of 3618 brings
    // the image to 1797666.
    ASSERT_EQ(o200k_image_chunks_count, 220u);
    for (std::size_t i = 0; i + 1 < o200k_image_chunks_count; ++i) EXPECT_EQ(o200k_image_chunks[i].size, 8192u);
    EXPECT_EQ(o200k_image_chunks[219].size, 3618u);
    const std::string& image = o200k_vocab();
    ASSERT_EQ(image.size(), 1797666u);
    const auto digest = ovex::crypto::sha256(std::string_view(image));
    static const char* d = "0123456789abcdef";
    std::string hex;
    // Each byte gives its high half and then its low half, so 0x7f becomes '7' and 'f'.
    for (auto b : digest) hex += {d[b >> 4], d[b & 15]};
    EXPECT_EQ(hex, "772e1df3a8bf3acb06074c918de473e87257a672a5eab1084e699ccfc1e8b87f");
    const O200kRanks& ranks = o200k_ranks();
    EXPECT_EQ(ranks.size(), o200k_token_total);
    // Every single byte is a token; a few known ranks.
    for (int b = 0; b < 256; ++b) EXPECT_GE(ranks.find(std::string(1, static_cast<char>(b))), 0) << b;
    // Rank 0 is a real token, so a miss has to be negative. Code that merges pieces must test for
    // r >= 0 and not for a nonzero rank.
    EXPECT_EQ(ranks.find("!"), 0);
    EXPECT_EQ(ranks.find("not a token at all, surely"), -1);
    EXPECT_EQ(ranks.find(""), -1);
}

TEST(O200kDecode, StrictUtf8) {
    const struct {
        std::string text;
        bool valid;
    } cases[] = {
        {"plain", true},
        {"\xC3\xA9\xE4\xB8\xAD\xF0\x9F\x98\x80", true},
        {"\xF4\x8F\xBF\xBF", true},          // U+10FFFF
        {"\xC0\x80", false},                 // overlong NUL
        {"\xE0\x9F\xBF", false},             // overlong three-byte
        {"\xF0\x8F\xBF\xBF", false},         // overlong four-byte
        {"\xED\xA0\x80", false},             // a surrogate
        {"\xF4\x90\x80\x80", false},         // above U+10FFFF
        {"\xF5\x80\x80\x80", false},         // lead byte out of range
        {"\x80", false},                     // lone continuation
        {"ab\xE4\xB8", false},               // cut off by the end
        {"\xE4\x41\xAD", false},             // bad continuation
    };
    for (const auto& c : cases) {
        // A fresh vector for each case, so characters decoded from one text cannot reach the next.
        std::vector<O200kChar> chars;
        EXPECT_EQ(o200k_decode_text(c.text, chars), c.valid) << c.text;
    }
    std::vector<O200kChar> chars;
    // Five bytes make four characters: 'a' at 0, the two-byte letter at 1, the space at 3 and '1'
    // at 4. Offsets therefore count bytes, not characters. C3 A9 decodes to 3 * 64 + 0x29 = 0xE9.
    ASSERT_TRUE(o200k_decode_text("a\xC3\xA9 1", chars));
    ASSERT_EQ(chars.size(), 4u);
    EXPECT_EQ(chars[1].code_point, 0xE9u);
    EXPECT_EQ(chars[2].offset, 3u);
    // Classes are bit flags compared for equality, so these lines also check that no further flag
    // is set.
    EXPECT_EQ(chars[0].classes, o200k_letter | o200k_lower);
    EXPECT_EQ(chars[2].classes, o200k_space);
    EXPECT_EQ(chars[3].classes, o200k_number);
}

TEST(O200kClasses, TableFollowsUnicode17) {
    // Upper and lower do not exclude each other: letters without case carry both, and so do marks,
    // which lack the letter flag. A class of 0 means none of the flags, as for punctuation.
    EXPECT_EQ(o200k_classes('A'), o200k_letter | o200k_upper);
    EXPECT_EQ(o200k_classes(0x01C5), o200k_letter | o200k_upper);  // title case
    EXPECT_EQ(o200k_classes(0x02B0), o200k_letter | o200k_upper | o200k_lower);  // modifier letter
    EXPECT_EQ(o200k_classes(0x4E2D), o200k_letter | o200k_upper | o200k_lower);  // other letter
    EXPECT_EQ(o200k_classes(0x0301), o200k_upper | o200k_lower);                  // mark
    EXPECT_EQ(o200k_classes(0x0C5C), o200k_letter | o200k_upper | o200k_lower);  // new in 17.0
    EXPECT_EQ(o200k_classes(0x00BD), o200k_number);
    EXPECT_EQ(o200k_classes(0x3000), o200k_space);
    EXPECT_EQ(o200k_classes(0x0085), o200k_space);
    EXPECT_EQ(o200k_classes(0xFEFF), 0u);
    EXPECT_EQ(o200k_classes('!'), 0u);
    // The highest code point, which checks that a lookup at the very end of the range still gives
    // an answer.
    EXPECT_EQ(o200k_classes(0x10FFFF), 0u);
}

TEST(O200kSplit, PiecesFollowThePattern) {
    // Rules the cases pin down: digits go in groups of at most three, the last space of a run
    // joins the word after it, and a lower-to-upper change splits a word while upper-to-lower does
    // not. Contractions stay with their word in any letter case, even with the long s (C5 BF). One
    // literal is written in two halves because "\xCC\x81ab" would read a and b as further hex
    // digits.
    const struct {
        std::string text;
        std::vector<std::string> pieces;
    } cases[] = {
        {"hello world", {"hello", " world"}},
        {"Hello, world!", {"Hello", ",", " world", "!"}},
        {"I'm here", {"I'm", " here"}},
        {"don'T", {"don'T"}},
        {"12345", {"123", "45"}},
        {"x  y", {"x", " ", " y"}},
        {"a\n\nb", {"a", "\n\n", "b"}},
        {"tab\there", {"tab", "\there"}},
        {" \xE0\xB1\x9C", {" \xE0\xB1\x9C"}},
        {"it's", {"it's"}},
        {"it'\xC5\xBF", {"it'\xC5\xBF"}},
        {"a!!!\n/x", {"a", "!!!\n/", "x"}},
        {"HELLOworld", {"HELLOworld"}},
        {"helloWORLD", {"hello", "WORLD"}},
        {"WE'RE they'LL you'Ve", {"WE'RE", " they'LL", " you'Ve"}},
        {"a'x", {"a", "'x"}},
        {"  \t\n  x", {"  \t\n", " ", " x"}},
        {"end   ", {"end", "   "}},
        {"\r\n\r\n", {"\r\n\r\n"}},
        {" !?", {" !?"}},
        {"1a", {"1", "a"}},
        {"e\xCC\x81t\xCC\x81", {"e\xCC\x81t\xCC\x81"}},
        {"\xCC\x81" "ab", {"\xCC\x81" "ab"}},
        {"\xE4\xB8\xAD\xE6\x96\x87 \xD8\xB9\xD8\xB1\xD8\xA8\xD9\x8A", {"\xE4\xB8\xAD\xE6\x96\x87", " \xD8\xB9\xD8\xB1\xD8\xA8\xD9\x8A"}},
        {"x", {"x"}},
    };
    // Whole vectors are compared, so the number, order and borders of the pieces all have to
    // agree.
    for (const auto& c : cases) EXPECT_EQ(o200k_pieces(c.text), c.pieces) << c.text;
}

TEST(O200kCount, CountsKnownTexts) {
    // Merging never crosses a piece border: "12345" is split into "123" and "45", which makes two
    // tokens.
    const struct {
        std::string text;
        std::int64_t count;
    } cases[] = {
        {"", 0},
        {"hello world", 2},
        {"Hello, world!", 4},
        {"it's", 1},
        {"12345", 2},
    };
    for (const auto& c : cases) EXPECT_EQ(o200k_token_count(c.text), c.count) << c.text;
}

// The queue-driven merge gives what plain repeated lowest-rank merging
// gives, on pieces short and long, ASCII and not.
TEST(O200kCount, PieceMergingMatchesPlainMerging) {
    // The fixed seed with a plain modulo gives the same pieces under every standard library, which
    // the standard distributions do not promise.
    std::mt19937 rng(99);
    // The last alphabet holds bytes that are not UTF-8 and mixes classes the splitter would
    // separate. o200k_count_piece takes its argument as one piece of raw bytes, so these are fair
    // input.
    const std::vector<std::string> alphabets[] = {
        {"a", "e", "i", "n", "r", "s", "t", "o", "l", "th", "ing"},
        {"\xE4\xB8\xAD", "\xE6\x96\x87", "\xE7\x9A\x84", "\xE4\xBA\xBA", "\xE5\xA4\xA7"},
        {"\xD8\xB9", "\xD8\xB1", "\xD8\xA8", "\xD9\x8A", "\xD8\xA9"},
        {"0", "1", "9", " ", "!", "\n", "\x80", "\xFF"},
    };
    for (int i = 0; i < 2000; ++i) {
        const auto& alpha = alphabets[i % 4];
        std::string piece;
        // The first 1900 rounds take 1 to 24 units and the last 100 take up to 400, few enough for
        // the slow reference.
        const int len = 1 + static_cast<int>(rng() % (i < 1900 ? 24 : 400));
        for (int k = 0; k < len; ++k) piece += alpha[rng() % alpha.size()];
        ASSERT_EQ(o200k_count_piece(piece), reference_count(piece)) << piece;
    }
}

// Counting reads the text in place; splitting decodes it first. Both must cut
// the same pieces, over texts mixing every class and the contractions.
TEST(O200kCount, CountIsTheSumOverThePieces) {
    std::mt19937 rng(5);
    // Contractions arise both whole and across a joint, as when "'" is followed by the long s or
    // "ab" by "'LL".
    const std::vector<std::string> parts = {
        "a", "ab", "B", "CD", "'s", "'LL", "'re", "'", " ", "  ", "\n", "\r\n", "\r", "\t", "12", "7", "!", "/", ".",
        "\xC3\xA9", "\xC3\x89", "\xE4\xB8\xAD", "\xCC\x81", "\xE3\x80\x80", "\xC2\x85", "\xC7\x85", "\xCA\xB0",
        "\xC2\xBD", "\xF0\x9F\x98\x80", "\xC5\xBF"};
    for (int i = 0; i < 3000; ++i) {
        std::string text;
        const int len = 1 + static_cast<int>(rng() % 40);
        for (int k = 0; k < len; ++k) text += parts[rng() % parts.size()];
        std::int64_t sum = 0;
        for (const std::string& p : o200k_pieces(text)) sum += o200k_count_piece(p);
        ASSERT_EQ(o200k_token_count(text), sum) << text;
    }
    // Each text holds a piece above 12000 bytes. In the first, the 13000 spaces split into a piece
    // of 12999 and " y"; in the third, the word and its contraction are one piece of 14004 bytes.
    for (const std::string& text : {joined({"x", std::string(13000, ' '), "y"}), joined({std::string(13001, '\n'), "z"}),
                                    joined({"Q", std::string(14000, 'a'), "'ll"}), joined({std::string(20000, '-'), "\n"})}) {
        std::int64_t sum = 0;
        for (const std::string& p : o200k_pieces(text)) sum += o200k_count_piece(p);
        EXPECT_EQ(o200k_token_count(text), sum) << text.size();
    }
}

// Long pieces are merged in stretches; what they become must be what one
// merge over the whole piece gives, at stretch borders and away from them,
// for runs of one byte, of one wider character, of short repeating units,
// and for pieces with no repetition at all.
TEST(O200kCount, LongPiecesCountAsOneWholeMerge) {
    // With ten lengths for each of the 17 units, this makes 170 pieces.
    const std::vector<std::string> units = {"a", " ", "\n", "\t", "-", "=", "*", "#", ".", "0", "\xC3\xA9",
                                            "\xE4\xB8\xAD", "ab", "\r\n", "-=", "ha", " x"};
    const std::size_t lengths[] = {12289, 12290, 12295, 12800, 13311, 16384, 16385, 20000, 20001, 24581};
    for (const std::string& unit : units)
        for (std::size_t length : lengths) {
            std::string piece;
            while (piece.size() < length) piece += unit;
            // The cut may fall inside a unit. A three-byte character repeated to 12289 bytes gives
            // 4096 whole characters and one lone lead byte, so the last token can differ from the
            // rest of the run.
            piece.resize(length);
            // The yardstick here is o200k_merge_count over the whole piece, since reference_count
            // rescans its list after each merge and would be far too slow at this size.
            ASSERT_EQ(o200k_count_piece(piece), o200k_merge_count(piece)) << unit << " " << length;
        }
    // A different head or tail on a long run.
    for (const std::string& piece :
         {joined({" ", std::string(20000, 'a')}), joined({std::string(20000, 'a'), "'s"}),
          joined({"Hello", std::string(15000, 'o')}), joined({std::string(9000, ' '), std::string(9000, '\n')}),
          joined({std::string(30000, ' '), "x", std::string(4097, ' ')})})
        ASSERT_EQ(o200k_count_piece(piece), o200k_merge_count(piece)) << piece.size();
    std::mt19937 rng(17);
    const std::vector<std::string> alphabets[] = {
        {"a", "e", "i", "n", "r", "s", "t", "o", "l", "th", "ing"},
        {"\xE4\xB8\xAD", "\xE6\x96\x87", "\xE7\x9A\x84", "\xE4\xBA\xBA"},
        {" ", "\n", "\t"},
        {"a", "aa", "aaaa", "b"},
    };
    for (int i = 0; i < 24; ++i) {
        const auto& alpha = alphabets[i % 4];
        std::string piece;
        // At least 12300 and at most 32299 bytes, passed by a few bytes at most because whole
        // units are added and nothing is cut. The 24 rounds give each alphabet six pieces.
        const std::size_t len = 12300 + rng() % 20000;
        while (piece.size() < len) piece += alpha[rng() % alpha.size()];
        ASSERT_EQ(o200k_count_piece(piece), o200k_merge_count(piece)) << i;
    }
}
