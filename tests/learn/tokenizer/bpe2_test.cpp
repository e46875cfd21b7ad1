// Training, the "BPE2" bytes and word encoding of the tokenizers scripts
// train themselves.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "learn/tokenizer/bpe2.h"

using namespace ovex::userland;

namespace {

// Writes bytes as two-digit lower-case hex parted by single spaces, so that a failure message
// shows bytes that do not print. "BPE2" comes out as "42 50 45 32".
std::string hex_of(const std::string& s) {
    static const char* d = "0123456789abcdef";
    std::string out;
    // The loop variable is unsigned so that a byte from 0x80 up shifts to 8..15 and not to a
    // negative index into d.
    for (unsigned char c : s) {
        if (!out.empty()) out.push_back(' ');
        out.push_back(d[c >> 4]);
        out.push_back(d[c & 15]);
    }
    return out;
}

std::vector<std::pair<std::uint32_t, std::uint32_t>> merges_of(const std::string& bytes) {
    Bpe2Tokenizer t;
    EXPECT_TRUE(bpe2_read(bytes, t));
    return t.merges;
}

// Ids 0 to 255 are the single bytes, so the slice from 256 on holds just the texts made by merges,
// in the order they were learned.
std::vector<std::string> new_tokens(const std::string& bytes) {
    Bpe2Tokenizer t;
    EXPECT_TRUE(bpe2_read(bytes, t));
    return std::vector<std::string>(t.tokens.begin() + 256, t.tokens.end());
}

}  // namespace

// One space directly before a word goes with the word, but a longer run of spaces and tabs stands
// alone, which is why "there" has no space in the first case. Line ends are cut one by one, and
// the bytes of a non-ASCII letter stay inside its word.
TEST(BpeSplitWords, CutsWordsSpacesAndPunctuation) {
    const struct {
        std::string text;
        std::vector<std::string> words;
    } cases[] = {
        {"Hi,  there\tx  \t y\n\n", {"Hi", ",", "  ", "there", "\t", "x", "  \t ", "y", "\n", "\n"}},
        {"aaa aaa", {"aaa", " aaa"}},
        {" ", {" "}},
        {"a \t", {"a", " \t"}},
        {"\t", {"\t"}},
        {"x\t\ty", {"x", "\t\t", "y"}},
        {"\xC3\xA9t\xC3\xA9 caf\xC3\xA9!", {"\xC3\xA9t\xC3\xA9", " caf\xC3\xA9", "!"}},
        {"a\r\nb", {"a", "\r", "\n", "b"}},
        {"", {}},
    };
    for (const auto& c : cases) {
        std::vector<std::string> got;
        for (auto w : bpe_split_words(c.text)) got.emplace_back(w);
        EXPECT_EQ(got, c.words) << hex_of(c.text);
    }
}

TEST(BpeTrain, WorkedExamples) {
    EXPECT_EQ(hex_of(bpe_train_text("aaa aaa", 257)), "42 50 45 32 01 00 00 00 61 00 00 00 61 00 00 00");
    // (a, b), (space, c) and (c, d) occur twice each, and the pair met first wins: 256 is "ab",
    // 257 is " c", then 257 and "d" make " cd". What is left, (space, 256), occurs once and is not
    // merged, so training ends well before 300.
    EXPECT_EQ(merges_of(bpe_train_text("ab ab cd cd", 300)),
              (std::vector<std::pair<std::uint32_t, std::uint32_t>>{{97, 98}, {32, 99}, {257, 100}}));
    EXPECT_EQ(new_tokens(bpe_train_text("hello hello hello world world", 270)),
              (std::vector<std::string>{"he", "hel", "hell", "hello", " hello", " w", " wo", " wor", " worl",
                                        " world"}));
    // Nothing to learn: no merges at all.
    for (const auto& [text, size] : std::vector<std::pair<std::string, std::uint32_t>>{
             {"", 300}, {"abcdef", 300}, {"aaa aaa", 256}})
        EXPECT_EQ(bpe_train_text(text, size), std::string("BPE2\0\0\0\0", 8)) << text;
}

TEST(BpeTrain, StopsAtTheVocabularySize) {
    std::string text;
    for (int i = 0; i < 200; ++i) text += "the quick brown fox jumps over the lazy dog " + std::to_string(i % 17) + " ";
    // 300 tokens are the 256 bytes and 44 merges. The text repeats more pairs than that, so it is
    // the size that ends the training.
    Bpe2Tokenizer t;
    ASSERT_TRUE(bpe2_read(bpe_train_text(text, 300), t));
    EXPECT_EQ(t.tokens.size(), 300u);
}

// A pair met first more than 100,000 bytes into the first word still beats
// an equally frequent pair of a later word.
TEST(BpeTrain, TieGoesToTheEarlierWordHoweverLongTheWord) {
    std::mt19937 rng(7);
    std::string alphabet;
    // The counter is an int because a char cannot count past 0xFF to end the loop.
    for (int c = 0x80; c <= 0xFF; ++c) alphabet.push_back(static_cast<char>(c));
    for (char c = 'a'; c <= 'y'; ++c) alphabet.push_back(c);
    // Random letters keep other pairs rare: 153 letters make 23409 pairs, so 100,500 letters hold
    // a given pair about four times, far from a thousand. Neither Q, Z nor the space is among
    // them.
    std::string first_word;
    while (first_word.size() < 100500) first_word.push_back(alphabet[rng() % alphabet.size()]);
    first_word += std::string(1001, 'Q');  // (Q, Q) a thousand times
    std::string text = first_word;
    for (int i = 0; i < 1000; ++i) text += " Z";  // (space, Z) a thousand times, in word 1
    // 257 allows a single merge, so the result shows which of the two tied pairs came first.
    EXPECT_EQ(merges_of(bpe_train_text(text, 257)),
              (std::vector<std::pair<std::uint32_t, std::uint32_t>>{{'Q', 'Q'}}));
}

TEST(Bpe2Read, RefusesDamagedBytes) {
    auto u32 = [](std::uint32_t v) {
        std::string s;
        append_u32_le(s, v);
        return s;
    };
    // The first merge makes id 256 and may name only ids below it, the second makes 257, and so
    // on. A count has to be checked against the bytes that follow, eight for each merge, before it
    // is believed.
    const struct {
        const char* why;
        std::string bytes;
    } cases[] = {
        {"too short", "BPE2\0\0\0"},
        {"wrong magic", std::string("BPE1") + u32(0)},
        {"count promises more merges", "BPE2" + u32(2) + u32(97) + u32(97)},
        {"half a merge", "BPE2" + u32(1) + u32(97)},
        {"merge names its own id", "BPE2" + u32(1) + u32(256) + u32(97)},
        {"merge names a later id", "BPE2" + u32(2) + u32(97) + u32(97) + u32(258) + u32(97)},
        {"huge count", "BPE2" + u32(0xFFFFFFFF) + u32(97) + u32(97)},
    };
    for (const auto& c : cases) {
        Bpe2Tokenizer t;
        EXPECT_FALSE(bpe2_read(c.bytes, t)) << c.why;
    }
    Bpe2Tokenizer t;
    // The count rules: "trailing" is eight bytes, as long as a merge, yet with a count of 0 it is
    // ignored.
    ASSERT_TRUE(bpe2_read("BPE2" + u32(0) + "trailing", t));
    EXPECT_EQ(t.tokens.size(), 256u);
}

// Merges that keep doubling one token would ask for memory without bound.
TEST(Bpe2Read, RefusesTokensThatOutgrowMemory) {
    std::string bytes = "BPE2";
    append_u32_le(bytes, 40);
    append_u32_le(bytes, 97);
    append_u32_le(bytes, 97);
    // Merge k makes id 256 + k from two copies of the id before it, so its text is 2^(k+1) bytes
    // long. The last one would need 2^40 bytes, from a file of only 328.
    for (std::uint32_t k = 1; k < 40; ++k) {
        append_u32_le(bytes, 255 + k);
        append_u32_le(bytes, 255 + k);
    }
    Bpe2Tokenizer t;
    EXPECT_FALSE(bpe2_read(bytes, t));
}

TEST(Bpe2Read, LaterMergeOfAPairWins) {
    std::string bytes = "BPE2";
    append_u32_le(bytes, 2);
    for (int k = 0; k < 2; ++k) {
        append_u32_le(bytes, 97);
        append_u32_le(bytes, 98);
    }
    Bpe2Tokenizer t;
    ASSERT_TRUE(bpe2_read(bytes, t));
    // The index holds the position of the merge, here the second, and the id it makes is 256 plus
    // that position.
    EXPECT_EQ(t.merge_index.at(bpe_pair_key(97, 98)), 1u);
    EXPECT_EQ(bpe_encode_word(t, "ab"), (std::vector<std::uint32_t>{257}));
}

TEST(BpeEncodeWord, MergesInMergeOrder) {
    Bpe2Tokenizer t;
    ASSERT_TRUE(bpe2_read(bpe_train_text("aaa aaa", 257), t));
    // The leftmost pair merges first, so the odd letter is left at the end.
    EXPECT_EQ(bpe_encode_word(t, "aaa"), (std::vector<std::uint32_t>{256, 97}));
    EXPECT_EQ(bpe_encode_word(t, "aaaa"), (std::vector<std::uint32_t>{256, 256}));
    EXPECT_EQ(bpe_encode_word(t, ""), (std::vector<std::uint32_t>{}));
}

// Every byte string comes back from its ids under a tokenizer trained on
// the repository's README.
TEST(BpeEncodeWord, RandomBytesRoundTrip) {
    std::ifstream f(std::string(VELTH_SOURCE_DIR) + "/README.md", std::ios::binary);
    const std::string corpus((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    // A README that cannot be opened reads as empty, and the round trip would then pass with no
    // merges at work.
    ASSERT_GT(corpus.size(), 1000u);
    Bpe2Tokenizer t;
    ASSERT_TRUE(bpe2_read(bpe_train_text(corpus, 1000), t));
    ASSERT_GT(t.merges.size(), 300u);
    std::mt19937_64 rng(20240601);
    for (int i = 0; i < 1000; ++i) {
        std::string s(rng() % 64, '\0');
        // A quarter of the bytes are random and the rest are drawn singly from ten common ones, so
        // learned merges apply while characters of several bytes are often broken.
        for (char& c : s) c = static_cast<char>(rng() % 4 == 0 ? rng() % 256 : "the an \xE4\xB8\xAD"[rng() % 10]);
        std::string back;
        for (auto w : bpe_split_words(s))
            for (std::uint32_t id : bpe_encode_word(t, w)) back += t.tokens[id];
        ASSERT_EQ(back, s) << hex_of(s);
    }
}
