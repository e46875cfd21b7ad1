/*
 * Checks the deflate encoder by decoding its output again, by looking at the blocks and symbols it
 * chose, and by comparing exact bytes, sizes and checksums. Two small helpers wrap the append
 * calls, so most tests work on whole byte vectors. Tracer lists a block's symbols as numbers
 * without the end-of-block mark: a literal is its byte value, while a match has the top bit set,
 * its length from bit 16 up and its distance in the low 16 bits. The Huffman length and code
 * builders are also tested directly on small tables. The tests share no state and can run in any
 * order.
 */
#include "bytes/deflate.h"

#include <gtest/gtest.h>

#include <thread>

#include "bytes/checksums.h"
#include "bytes/inflate.h"
#include "stream_tools.h"

using namespace ovex::bytes;
using namespace deflate_test;

namespace {

// The returned count must equal the whole output here, because the vector starts empty. The check
// is an EXPECT since gtest's ASSERT macros can't be used in a function that returns a value.
Bytes deflate(const Bytes& in, int level) {
    Bytes out;
    std::size_t n = deflate_append(in, level, out);
    EXPECT_EQ(n, out.size());
    return out;
}

// A decoding error is recorded with its message and the output is still returned, so the caller's
// comparison runs as well.
Bytes inflate(const Bytes& z) {
    Bytes out;
    std::string err;
    EXPECT_TRUE(inflate_append(z, 0, out, nullptr, 0, &err)) << err;
    return out;
}

// The large inputs are several times deflate's 32 KiB window, so matching has to go on after old
// data has left it.
std::vector<std::pair<std::string, Bytes>> corpus() {
    return {
        {"empty", {}},
        {"one byte", {0x42}},
        {"two bytes", {0x00, 0xFF}},
        {"random 100k", random_bytes(100000, 1)},
        {"zeros 200k", Bytes(200000, 0)},
        {"text 1M", text_bytes(1 << 20, 2)},
        {"runs 300k", run_bytes(300000, 3)},
    };
}

}  // namespace

// The bits are 1 for the final block, 01 for fixed codes and seven zeros for symbol 256. Filled in
// from the low end, these ten bits give 0x03 and a padded 0x00.
TEST(Deflate, EmptyInputIsOneFixedEndOfBlock) { EXPECT_EQ(deflate({}, 6), (Bytes{0x03, 0x00})); }

TEST(Deflate, OneOrTwoBytesAreFixedLiterals) {
    // Fixed codes take 8 bits up to byte 143 and 9 bits from 144 on, so 0xF0 covers the longer
    // form.
    for (const Bytes& in : {Bytes{'a'}, Bytes{0x00, 0xF0}}) {
        Bits b;
        b.block(true, 1);
        for (std::uint8_t c : in) b.fixed_symbol(c);
        b.fixed_symbol(256);
        EXPECT_EQ(deflate(in, 6), b.done());
    }
}

TEST(Deflate, ZerosAreOneLiteralThenFullMatches) {
    const Bytes zeros(100000, 0);
    for (int level = 0; level <= 12; ++level) {
        auto blocks = Tracer(deflate(zeros, level)).blocks();
        ASSERT_EQ(blocks.size(), 1u) << level;
        const auto& s = blocks[0].symbols;
        // One literal leaves 99999 zeros: 387 matches of 258 cover 99846, and a last match takes
        // the remaining 153. That makes 389 symbols, every match at distance 1.
        ASSERT_EQ(s.size(), 1 + 99999 / 258 + 1) << level;
        EXPECT_EQ(s[0], 0u);
        for (std::size_t i = 1; i + 1 < s.size(); ++i)
            ASSERT_EQ(s[i], 0x80000000u | (258u << 16) | 1u) << level << " at " << i;
        EXPECT_EQ(s.back(), 0x80000000u | ((99999u % 258) << 16) | 1u);
    }
}

TEST(Deflate, RandomBytesAreStoredBlocksOfAboutOneSymbolBuffer) {
    const Bytes in = random_bytes(1 << 20, 9);
    const Bytes z = deflate(in, 6);
    auto blocks = Tracer(z).blocks();
    ASSERT_GE(blocks.size(), 30u);
    for (std::size_t i = 0; i < blocks.size(); ++i) {
        EXPECT_EQ(blocks[i].type, 0u) << i;
        // The last block holds whatever is left over, so only the ones before it have a minimum
        // size.
        if (i + 1 < blocks.size()) {
            EXPECT_GE(blocks[i].stored_length, 32768u);
            EXPECT_LE(blocks[i].stored_length, 32768u + 200);
        }
    }
    // A stored block costs five bytes: three header bits padded to a byte, then a two-byte length
    // and its two-byte complement.
    EXPECT_EQ(z.size(), in.size() + 5 * blocks.size());
    EXPECT_EQ(inflate(z), in);
}

TEST(Deflate, FarThreeByteRepeatIsLiterals) {
    // "xyz", 5000 bytes without any 3-byte repeat, "xyz" again.
    Bytes filler = random_bytes(5000, 4);
    Bytes in = bytes_of("xyz");
    in.insert(in.end(), filler.begin(), filler.end());
    in.insert(in.end(), {'x', 'y', 'z'});
    for (int level : {1, 6, 9}) {
        // The second xyz lies 5003 bytes after the first, beyond the limit of 4096 for three-byte
        // matches. The length is masked with nine bits because 258 doesn't fit in eight. Chance
        // repeats in the filler may still match if they are near enough.
        for (const Block& b : Tracer(deflate(in, level)).blocks())
            for (std::uint32_t s : b.symbols)
                if ((s & 0x80000000u) && ((s >> 16) & 0x1FF) == 3) {
                    EXPECT_LE(s & 0xFFFF, 4096u) << "level " << level;
                }
    }
    // Near, the same repeat is a match.
    Bytes near = bytes_of("xyz0123456789xyz");
    bool matched = false;
    // Thirteen bytes separate the starts of the two xyz, hence a match of length 3 at distance 13.
    for (const Block& b : Tracer(deflate(near, 6)).blocks())
        for (std::uint32_t s : b.symbols) matched |= (s == (0x80000000u | (3u << 16) | 13u));
    EXPECT_TRUE(matched);
}

TEST(Deflate, LevelsOutsideOneToNineShareTheEndRows) {
    const Bytes in = text_bytes(200000, 5);
    EXPECT_EQ(deflate(in, 0), deflate(in, 1));
    EXPECT_EQ(deflate(in, -3), deflate(in, 1));
    EXPECT_EQ(deflate(in, 12), deflate(in, 9));
    // Shows that the level does change the output for this input, without which the equalities
    // above would prove little.
    EXPECT_NE(deflate(in, 1), deflate(in, 9));
}

TEST(Deflate, EveryLevelRoundTrips) {
    for (const auto& [name, in] : corpus()) {
        for (int level = 0; level <= 12; ++level) {
            Bytes z = deflate(in, level);
            EXPECT_EQ(inflate(z), in) << name << " level " << level;
        }
    }
}

TEST(Deflate, OutputIsTheSameOnEveryThread) {
    const Bytes in = run_bytes(400000, 11);
    const Bytes want = deflate(in, 6);
    std::vector<Bytes> got(4);
    std::vector<std::thread> threads;
    // Each thread appends to its own vector, and got isn't resized while they run, so the
    // references stay valid. State shared between concurrent calls could show up as a difference
    // from want.
    for (auto& g : got) threads.emplace_back([&] { deflate_append(in, 6, g); });
    for (auto& t : threads) t.join();
    for (const Bytes& g : got) EXPECT_EQ(g, want);
}

TEST(Deflate, AppendsAfterExistingBytes) {
    Bytes out = bytes_of("head");
    // The return value counts only the appended bytes, and decoding therefore starts at offset 4,
    // behind "head".
    std::size_t n = deflate_append(bytes_of("abcabcabc"), 6, out);
    EXPECT_EQ(out.size(), 4 + n);
    Bytes back;
    ASSERT_TRUE(inflate_append(out, 4, back));
    EXPECT_EQ(back, bytes_of("abcabcabc"));
}

TEST(HuffmanCodeLengths, LimitsLengthAndKeepsTheCodeComplete) {
    // Fibonacci frequencies make an unlimited tree 30 levels deep.
    std::vector<std::uint32_t> freq(30);
    freq[0] = freq[1] = 1;
    for (int i = 2; i < 30; ++i) freq[i] = freq[i - 1] + freq[i - 2];
    std::vector<std::uint8_t> len(30);
    huffman_code_lengths(freq.data(), 30, 15, len.data());
    std::uint64_t kraft = 0;
    for (std::size_t i = 0; i < len.size(); ++i) {
        ASSERT_GE(len[i], 1);
        ASSERT_LE(len[i], 15);
        // A code of length n uses up 2^(15-n) of the 2^15 possible 15-bit patterns. A sum of
        // exactly 2^15 means that no pattern is claimed twice and none is left unused.
        kraft += std::uint64_t(1) << (15 - len[i]);
        if (i) {
            EXPECT_LE(len[i], len[i - 1]) << "more frequent, no longer";
        }
    }
    EXPECT_EQ(kraft, 1u << 15);

    // One symbol gets length 1; none leaves everything 0.
    std::uint32_t one[5] = {0, 0, 7, 0, 0};
    std::uint8_t l1[5];
    huffman_code_lengths(one, 5, 7, l1);
    EXPECT_EQ(Bytes(l1, l1 + 5), (Bytes{0, 0, 1, 0, 0}));
    std::uint32_t none[3] = {};
    // l1[2] still holds the 1 from the call before, so the zeros must be written and not merely
    // left in place.
    huffman_code_lengths(none, 3, 7, l1);
    EXPECT_EQ(Bytes(l1, l1 + 3), (Bytes{0, 0, 0}));
}

TEST(HuffmanCodeLengths, EqualFrequenciesGiveTheShortCodeToTheLastSymbol) {
    // Leaves merge before internal nodes of the same weight, and lengths are
    // handed out from the end of the (frequency, symbol) order.
    std::uint32_t f[3] = {5, 5, 5};
    std::uint8_t l[3];
    // Symbols 0 and 1 merge into a node of weight 10, which then joins symbol 2, so the depths are
    // 2, 2 and 1.
    huffman_code_lengths(f, 3, 15, l);
    EXPECT_EQ(Bytes(l, l + 3), (Bytes{2, 2, 1}));
}

TEST(CanonicalCodes, AreBitReversed) {
    // Lengths 2,1,3,3 give codes 10, 0, 110, 111 (RFC 1951 3.2.2 style).
    std::uint8_t lengths[4] = {2, 1, 3, 3};
    std::uint16_t codes[4];
    // Deflate sends a Huffman code from its top bit while bytes fill from the low end, so the
    // codes are stored reversed: 110 becomes 011, while 0 and 111 read the same both ways.
    canonical_codes(lengths, 4, codes);
    EXPECT_EQ(codes[0], 0b01);
    EXPECT_EQ(codes[1], 0b0);
    EXPECT_EQ(codes[2], 0b011);
    EXPECT_EQ(codes[3], 0b111);
}

TEST(Deflate, OutputStaysByteForByte) {
    // Size and CRC-32 of the output at levels 1 to 9, recorded once: the
    // output is fixed, so speed work on the matcher or the block writer must
    // leave these alone (the inputs come from a standard generator, so they
    // are the same on every build).
    struct Digest {
        std::size_t size;
        std::uint32_t crc;
    };
    const std::vector<Bytes> inputs = {text_bytes(700000, 77), run_bytes(500000, 78),
                                       cat_bytes(random_bytes(40000, 79), text_bytes(90000, 80))};
    // One row per input, one column per level starting at 1. Levels 2 and 3 agree throughout, as
    // do 4 and 5, whereas 8 and 9 differ only on the runs. A higher level isn't always smaller:
    // the runs take 4363 bytes at level 1 and 4567 at level 2.
    const Digest want[3][9] = {
        {{164622u, 0x5D549E3Eu}, {136237u, 0x4BE7B890u}, {136237u, 0x4BE7B890u}, {135797u, 0xFE284E9Eu},
         {135797u, 0xFE284E9Eu}, {125350u, 0x66A496EFu}, {122019u, 0x71737566u}, {120144u, 0x25A1D519u},
         {120144u, 0x25A1D519u}},
        {{4363u, 0x0D4BFC98u}, {4567u, 0x5A270981u}, {4567u, 0x5A270981u}, {4566u, 0xFF1752A4u},
         {4566u, 0xFF1752A4u}, {4491u, 0x013D9186u}, {4350u, 0x6867B42Eu}, {3123u, 0x14BB5B32u},
         {2837u, 0x240FE31Au}},
        {{63640u, 0x505B2CB6u}, {59678u, 0x8CCD5BD8u}, {59678u, 0x8CCD5BD8u}, {59608u, 0xCFA44DBEu},
         {59608u, 0xCFA44DBEu}, {58287u, 0xC8D61276u}, {57974u, 0x02C44556u}, {57860u, 0x7B0D20EFu},
         {57860u, 0x7B0D20EFu}},
    };
    for (std::size_t i = 0; i < inputs.size(); ++i) {
        for (int level = 1; level <= 9; ++level) {
            Bytes z = deflate(inputs[i], level);
            EXPECT_EQ(z.size(), want[i][level - 1].size) << "input " << i << " level " << level;
            EXPECT_EQ(crc32_extend(z), want[i][level - 1].crc) << "input " << i << " level " << level;
        }
    }
}
