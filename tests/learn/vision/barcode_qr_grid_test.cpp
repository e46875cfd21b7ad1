// QR grid decoding: Reed-Solomon correction over the standard's block sizes,
// the format word, the data segments, and whole grids built here, clean,
// damaged and under degenerate mappings.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "learn/vision/barcode_qr_grid.h"

using namespace ovex::userland::velth;

namespace {

// Collects a segment stream bit by bit, most significant bit first. put and bytes return the
// writer itself, so a whole symbol's data can be written as one chain.
struct BitWriter {
    std::vector<bool> bits;
    BitWriter& put(uint32_t v, int n) {
        // Only the low n bits of v are kept: put(5, 4) appends 0, 1, 0, 1.
        for (int i = n - 1; i >= 0; --i) bits.push_back((v >> i) & 1);
        return *this;
    }
    // A byte segment: mode 4, the count, then the bytes. The count is of bytes, not characters, so
    // an accented e in UTF-8 counts 2. count_bits has to suit the version the stream is read as: 8
    // up to version 9, 16 from version 10.
    BitWriter& bytes(const std::string& s, int count_bits = 8) {
        put(4, 4).put(uint32_t(s.size()), count_bits);
        for (char c : s) put(uint8_t(c), 8);
        return *this;
    }
    // Packs eight bits a byte. A last byte that is not full keeps zeros in its low bits, so 31
    // bits give 4 bytes with one spare 0 at the end.
    std::vector<uint8_t> data(size_t min_bytes = 0) const {
        std::vector<uint8_t> out((bits.size() + 7) / 8, 0);
        for (size_t i = 0; i < bits.size(); ++i)
            if (bits[i]) out[i / 8] |= uint8_t(0x80 >> (i % 8));
        for (bool ec = true; out.size() < min_bytes; ec = !ec) out.push_back(ec ? 0xEC : 0x11);
        return out;
    }
};

// The standard's placement of the format copies (first module the most
// significant bit).
void put_format(std::vector<uint8_t>& grid, int dim, uint32_t a, uint32_t b) {
    // r is the row and c the column; the grid is stored row by row, one byte of 0 or 1 a module.
    auto set = [&](int r, int c, uint32_t word, int bit) { grid[size_t(r * dim + c)] = (word >> bit) & 1; };
    int bit = 14;
    // Bits 14 to 7 go along row 8, jumping column 6, which belongs to the timing pattern; the next
    // loop puts bits 6 to 0 up column 8, jumping row 6 for the same reason.
    for (int c : {0, 1, 2, 3, 4, 5, 7, 8}) set(8, c, a, bit--);
    for (int r : {7, 5, 4, 3, 2, 1, 0}) set(r, 8, a, bit--);
    bit = 14;
    // The second copy is split the other way: 7 bits up column 8 from the bottom, then 8 along row
    // 8 to the right edge. Row dim - 8 of column 8 belongs to neither part and is left untouched.
    for (int r = dim - 1; r >= dim - 7; --r) set(r, 8, b, bit--);
    for (int c = dim - 8; c <= dim - 1; ++c) set(8, c, b, bit--);
}

// True where the mask flips the module in row i, column j. Masks 5 to 7 use the product of both:
// at row 2, column 3 mask 5 gives 6 % 2 + 6 % 3 = 0, a flip.
bool mask_at(int mask, int i, int j) {
    switch (mask) {
        case 0: return (i + j) % 2 == 0;
        case 1: return i % 2 == 0;
        case 2: return j % 3 == 0;
        case 3: return (i + j) % 3 == 0;
        case 4: return (i / 2 + j / 3) % 2 == 0;
        case 5: return (i * j) % 2 + (i * j) % 3 == 0;
        case 6: return ((i * j) % 2 + (i * j) % 3) % 2 == 0;
        default: return ((i + j) % 2 + (i * j) % 3) % 2 == 0;
    }
}

const int kFormatLevel[4] = {1, 0, 3, 2};  // table level L, M, Q, H -> format bits

// A whole symbol's module grid holding `data` (padded to the capacity).
std::vector<uint8_t> build_grid(int version, int level, int mask, std::vector<uint8_t> data) {
    // 21 modules a side for version 1, 177 for version 40.
    const int dim = 4 * version + 17;
    const QrBlocks t = qr_block_table(version, level);
    const size_t capacity = size_t(t.k1 * t.d1 + t.k2 * t.d2);
    // Pad bytes alternate from 0xEC until the blocks are full. Data longer than the capacity is
    // not refused: the split below simply never reaches the excess.
    for (bool ec = true; data.size() < capacity; ec = !ec) data.push_back(ec ? 0xEC : 0x11);
    std::vector<std::vector<uint8_t>> blocks;
    size_t at = 0;
    // The data is cut in order, first the k1 blocks of d1 bytes, then the k2 blocks of d2.
    for (int b = 0; b < t.k1 + t.k2; ++b) {
        const int d = b < t.k1 ? t.d1 : t.d2;
        blocks.emplace_back(data.begin() + long(at), data.begin() + long(at) + d);
        at += size_t(d);
    }
    std::vector<uint8_t> stream;
    // Codewords are interleaved, one from each block in turn. Blocks may differ in length, and the
    // shorter ones sit out the last round: blocks a of 2 and b of 3 give a0 b0 a1 b1 b2.
    for (int j = 0; j < std::max(t.d1, t.d2); ++j)
        for (auto& b : blocks)
            if (int(b.size()) > j) stream.push_back(b[size_t(j)]);
    std::vector<std::vector<uint8_t>> ecs;
    // Each block gets its own check words. All blocks have t.ec of them, so their interleaving
    // needs no length test.
    for (auto& b : blocks) ecs.push_back(rs_encode(b, t.ec));
    for (int j = 0; j < t.ec; ++j)
        for (auto& e : ecs) stream.push_back(e[size_t(j)]);
    // Function modules other than the format bits stay 0: no finders, timing or alignment patterns
    // are drawn. Such a grid can therefore only be decoded with its mapping and version given, not
    // found in a picture.
    std::vector<uint8_t> grid(size_t(dim * dim), 0);
    const std::vector<uint8_t> fmask = function_module_mask(version);
    size_t bit = 0;
    bool up = true;
    for (int right = dim - 1; right >= 1; right -= 2) {
        // Column 6 is the vertical timing pattern and carries no data. Stepping over it makes the
        // remaining pairs 5/4, 3/2 and 1/0; without the step, column 0 would never be filled.
        if (right == 6) right = 5;
        for (int s = 0; s < dim; ++s) {
            // Column pairs run alternately up and down, and in each row the right module comes
            // before the left.
            const int r = up ? dim - 1 - s : s;
            for (int c : {right, right - 1}) {
                if (fmask[size_t(r * dim + c)]) continue;
                // Free modules left after the last codeword get 0, but they are still masked like
                // the others.
                uint8_t v = bit / 8 < stream.size() ? (stream[bit / 8] >> (7 - bit % 8)) & 1 : 0;
                ++bit;
                grid[size_t(r * dim + c)] = v ^ (mask_at(mask, r, c) ? 1 : 0);
            }
        }
        up = !up;
    }
    // The level's two bits stand above the mask's three: level 3 with mask 5 gives 2 << 3 | 5 =
    // 21. Both copies get the same word.
    const uint32_t f = format_code_word((kFormatLevel[level] << 3) | mask);
    put_format(grid, dim, f, f);
    return grid;
}

// The grid drawn `scale` pixels a module with a margin, and its mapping.
BitImage draw(const std::vector<uint8_t>& grid, int dim, int scale, int margin, QrMapping& mapping) {
    BitImage img;
    img.width = img.height = dim * scale + 2 * margin;
    img.bits.assign(size_t(img.width * img.height), 0);
    for (int r = 0; r < dim; ++r)
        for (int c = 0; c < dim; ++c)
            for (int y = 0; y < scale; ++y)
                for (int x = 0; x < scale; ++x)
                    img.bits[size_t((margin + r * scale + y) * img.width + margin + c * scale + x)] =
                            grid[size_t(r * dim + c)];
    // Takes (column, row) in modules to pixels, with a constant divisor of 1. At scale 3 and
    // margin 5 the centre of the first module, 0.5, lands at 6.5.
    mapping = {double(scale), 0, double(margin), 0, double(scale), double(margin), 0, 0, 1};
    return img;
}

}  // namespace

TEST(QrReedSolomon, CorrectsUpToHalfTheCheckWordsAndRefusesMore) {
    std::set<std::pair<int, int>> sizes;  // (data, ec) of every block in the table
    for (int v = 1; v <= 40; ++v)
        for (int l = 0; l < 4; ++l) {
            QrBlocks t = qr_block_table(v, l);
            sizes.insert({t.d1, t.ec});
            // Without a second group d2 describes no block, so it must not enter the list.
            if (t.k2) sizes.insert({t.d2, t.ec});
        }
    const std::vector<std::pair<int, int>> list(sizes.begin(), sizes.end());
    std::mt19937 rng(115);
    int corrected = 0, refused = 0;
    for (int trial = 0; trial < 10000; ++trial) {
        const auto [d, ec] = list[size_t(trial) % list.size()];
        std::vector<uint8_t> block(static_cast<size_t>(d));
        for (auto& b : block) b = uint8_t(rng());
        const std::vector<uint8_t> check = rs_encode(block, ec);
        block.insert(block.end(), check.begin(), check.end());
        const std::vector<uint8_t> clean = block;
        // Half the trials within the limit, half beyond it (up to ec).
        const int wrong = trial % 2 ? int(rng() % unsigned(ec / 2 + 1)) : ec / 2 + 1 + int(rng() % unsigned(ec - ec / 2));
        // Shuffled indices give distinct places to damage, so the number of wrong codewords is
        // exactly `wrong`.
        std::vector<size_t> at(block.size());
        for (size_t i = 0; i < at.size(); ++i) at[i] = i;
        std::shuffle(at.begin(), at.end(), rng);
        // The XOR value is 1 to 255, never 0, so each chosen byte really changes.
        for (int e = 0; e < wrong; ++e) block[at[size_t(e)]] ^= uint8_t(1 + rng() % 255);
        const bool ok = rs_correct(block, ec);
        if (wrong <= ec / 2) {
            ASSERT_TRUE(ok) << "d " << d << " ec " << ec << " wrong " << wrong;
            ASSERT_EQ(block, clean);
            ++corrected;
        } else {
            // Past half the check words a damaged block can by chance lie within reach of another
            // codeword, which no decoder can tell from a true correction. The fixed seed keeps the
            // draws the same from run to run with one standard library; a new seed or an extra
            // draw changes them all.
            ASSERT_FALSE(ok) << "false decode: d " << d << " ec " << ec << " wrong " << wrong;
            ++refused;
        }
    }
    EXPECT_EQ(corrected + refused, 10000);
}

TEST(QrFormat, ThreeWrongBitsInEachCopyReadFourRefused) {
    std::mt19937 rng(7);
    const int dim = 25;
    std::vector<uint32_t> words;
    for (int f = 0; f < 32; ++f) words.push_back(format_code_word(f));
    // Flips n different bits of the 15, so n is the true distance from the original word.
    auto flip = [&](uint32_t w, int n) {
        std::vector<int> pos(15);
        for (int i = 0; i < 15; ++i) pos[size_t(i)] = i;
        std::shuffle(pos.begin(), pos.end(), rng);
        for (int i = 0; i < n; ++i) w ^= 1u << pos[size_t(i)];
        return w;
    };
    // Format words differ from each other in at least 7 bits, so four flips of one may land 3 from
    // another and rightly read as that one. Such draws are thrown away and drawn again.
    auto far_from_all = [&](uint32_t w) {
        for (uint32_t c : words)
            if (std::popcount(c ^ w) < 4) return false;
        return true;
    };
    for (int f = 0; f < 32; ++f)
        for (int n = 0; n <= 3; ++n)
            for (int rep = 0; rep < 20; ++rep) {
                std::vector<uint8_t> grid(size_t(dim * dim), 0);
                // The copies are damaged independently, so neither holds the clean word once n is
                // above 0.
                put_format(grid, dim, flip(words[size_t(f)], n), flip(words[size_t(f)], n));
                ASSERT_EQ(read_format_bits(grid, dim), f) << "value " << f << " with " << n << " wrong bits";
            }
    int refused = 0;
    for (int f = 0; f < 32; ++f)
        for (int rep = 0; rep < 20; ++rep) {
            uint32_t a, b;
            do a = flip(words[size_t(f)], 4);
            while (!far_from_all(a));
            do b = flip(words[size_t(f)], 4);
            while (!far_from_all(b));
            std::vector<uint8_t> grid(size_t(dim * dim), 0);
            put_format(grid, dim, a, b);
            EXPECT_FALSE(read_format_bits(grid, dim).has_value());
            ++refused;
        }
    EXPECT_EQ(refused, 640);
    // One clean copy is enough, whatever the other holds.
    std::vector<uint8_t> grid(size_t(dim * dim), 0);
    // The second copy has all 15 bits inverted. The inverse of a format word is itself a format
    // word, here that of 31 - 13 = 18, so expecting 13 also pins that the first copy wins when
    // both fit exactly.
    put_format(grid, dim, words[13], 0x7FFF ^ words[13]);
    EXPECT_EQ(read_format_bits(grid, dim), 13);
}

TEST(QrSegments, ModesAndTextRules) {
    struct Row {
        const char* name;
        BitWriter bits;
        int version;
        bool ok;
        std::string text;
    };
    const std::string e_acute = "\xC3\xA9";
    std::vector<Row> rows;
    rows.push_back({"numeric 0012 keeps its leading zeros", BitWriter().put(1, 4).put(4, 10).put(1, 10).put(2, 4), 1,
                    true, "0012"});
    rows.push_back({"numeric pair", BitWriter().put(1, 4).put(5, 10).put(123, 10).put(45, 7), 1, true, "12345"});
    // Ten bits can hold up to 1023, but three digits end at 999.
    rows.push_back({"numeric group above 999", BitWriter().put(1, 4).put(3, 10).put(1000, 10), 1, false, ""});
    // A pair is first * 45 + second in 11 bits, with A = 10, C = 12 and the hyphen = 41; an odd
    // last character takes 6 bits. The largest pair is 44 * 45 + 44 = 2024.
    rows.push_back({"alphanumeric", BitWriter().put(2, 4).put(5, 9).put(10 * 45 + 12, 11).put(41 * 45 + 4, 11).put(2, 6),
                    1, true, "AC-42"});
    rows.push_back({"alphanumeric pair above 2024", BitWriter().put(2, 4).put(2, 9).put(2025, 11), 1, false, ""});
    rows.push_back({"valid UTF-8 bytes stay", BitWriter().bytes(e_acute), 1, true, e_acute});
    rows.push_back({"a Latin-1 byte becomes UTF-8", BitWriter().bytes("\xE9"), 1, true, e_acute});
    rows.push_back({"Latin-1 text", BitWriter().bytes("caf\xE9 cr\xE8me"), 1, true, "caf\xC3\xA9 cr\xC3\xA8me"});
    // Judged together these bytes would not be valid UTF-8, and the second run would be converted
    // from Latin-1 although it is valid by itself.
    rows.push_back({"byte, numeric, byte: each run judged alone",
                    BitWriter().bytes("\xE9").put(1, 4).put(1, 10).put(7, 4).bytes(e_acute), 1, true,
                    e_acute + "7" + e_acute});
    // Neither byte is valid UTF-8 alone, so judging the runs apart would give two Latin-1
    // characters instead of one letter.
    rows.push_back({"byte runs joined across an ECI header", BitWriter().bytes("\xC3").put(7, 4).put(26, 8).bytes("\xA9"),
                    1, true, e_acute});
    rows.push_back({"a 3-byte ECI designator is skipped", BitWriter().put(7, 4).put(0xC0 | 1, 8).put(0x2345, 16).bytes(e_acute),
                    1, true, e_acute});
    rows.push_back({"a 2-byte ECI designator is skipped", BitWriter().put(7, 4).put(0x80 | 3, 8).put(0x45, 8).bytes("\xE9"),
                    1, true, e_acute});
    rows.push_back({"an ECI designator starting 111 fails", BitWriter().put(7, 4).put(0xE0, 8).bytes("a"), 1, false, ""});
    rows.push_back({"structured append skipped", BitWriter().put(3, 4).put(0x1234, 16).bytes("ab"), 1, true, "ab"});
    rows.push_back({"FNC1 first and second", BitWriter().put(5, 4).put(9, 4).put(37, 8).bytes("x"), 1, true, "x"});
    // 3487 is 18 * 192 + 31, that is 0x12 and 0x1F; adding 0x8140 gives the bytes 0x93 0x5F. They
    // are not valid UTF-8, so 0x93 becomes C2 93 and 0x5F stays an underscore.
    rows.push_back({"kanji bytes judged with the byte rule", BitWriter().put(8, 4).put(1, 8).put(3487, 13), 1, true,
                    "\xC2\x93_"});
    rows.push_back({"byte count past the data", BitWriter().put(4, 4).put(200, 8).put('a', 8), 1, false, ""});
    rows.push_back({"an unknown mode fails", BitWriter().put(6, 4).put(0, 8), 1, false, ""});
    rows.push_back({"only the terminator: an empty text", BitWriter().put(0, 4), 1, true, ""});
    rows.push_back({"no data at all", BitWriter(), 1, true, ""});
    rows.push_back({"version 10 byte counts are 16 bits", BitWriter().bytes("hi", 16), 10, true, "hi"});
    rows.push_back({"version 27 numeric counts are 14 bits", BitWriter().put(1, 4).put(1, 14).put(5, 4), 27, true, "5"});
    for (const Row& r : rows) {
        QrDecode d = qr_segments(r.bits.data(), r.version);
        EXPECT_EQ(d.ok, r.ok) << r.name;
        if (r.ok) {
            EXPECT_EQ(d.text, r.text) << r.name;
        }
    }
}

TEST(QrTables, BlocksFillEveryFreeModuleAndAlignmentsAreTheStandards) {
    for (int v = 1; v <= 40; ++v) {
        const std::vector<uint8_t> m = function_module_mask(v);
        const long free_modules = std::count(m.begin(), m.end(), 0);
        for (int l = 0; l < 4; ++l) {
            QrBlocks t = qr_block_table(v, l);
            // The division drops the up to 7 modules that do not make a whole codeword. Version 1
            // has 208 free modules, so 26 codewords at each level.
            EXPECT_EQ((t.ec + t.d1) * t.k1 + (t.ec + t.d2) * t.k2, free_modules / 8) << "version " << v << " level " << l;
            if (t.k2) {
                EXPECT_EQ(t.d2, t.d1 + 1) << "version " << v << " level " << l;
            }
        }
    }
    EXPECT_TRUE(alignment_positions(1).empty());
    EXPECT_EQ(alignment_positions(2), (std::vector<int>{6, 18}));
    EXPECT_EQ(alignment_positions(7), (std::vector<int>{6, 22, 38}));
    EXPECT_EQ(alignment_positions(32), (std::vector<int>{6, 34, 60, 86, 112, 138}));
    EXPECT_EQ(alignment_positions(36), (std::vector<int>{6, 24, 50, 76, 102, 128, 154}));
    EXPECT_EQ(alignment_positions(40), (std::vector<int>{6, 30, 58, 86, 114, 142, 170}));
}

TEST(QrGrid, DecodesBuiltSymbolsAndCorrectsDamage) {
    struct Case {
        int version, level, mask;
    };
    for (Case c : {Case{1, 0, 0}, Case{1, 3, 5}, Case{5, 2, 3}, Case{7, 1, 7}, Case{13, 3, 4}, Case{40, 0, 6}}) {
        const int dim = 4 * c.version + 17;
        const std::string text = "velth " + std::to_string(c.version);
        QrMapping T;
        // The count field widens at version 10, so the writer has to follow the version or the
        // decoder would misread the length.
        std::vector<uint8_t> grid = build_grid(c.version, c.level, c.mask, BitWriter().bytes(text, c.version < 10 ? 8 : 16).put(0, 4).data());
        BitImage img = draw(grid, dim, 3, 5, T);
        QrDecode d = decode_qr_grid(img, T, c.version);
        ASSERT_TRUE(d.ok) << c.version;
        EXPECT_EQ(d.text, text);
        // The wrong version does not decode.
        EXPECT_FALSE(decode_qr_grid(img, T, c.version + 1).ok);
    }
    // Version 1-H: 17 check words correct 8 wrong codewords, not 9.
    const std::vector<uint8_t> data = BitWriter().bytes("HELLO").put(0, 4).data();
    for (int wrong : {8, 9}) {
        std::vector<uint8_t> grid = build_grid(1, 3, 2, data);
        const std::vector<uint8_t> fmask = function_module_mask(1);
        // Column pair 20/19 upward from the bottom holds codewords 0, 1, 2 in
        // rows 20..9; the next pair holds more. Flip one module of each of
        // `wrong` distinct codewords: 4 rows apart in the first two pairs.
        int flipped = 0;
        for (int c : {20, 18}) {
            // Each codeword here fills 4 rows of a column pair, so rows 20, 16 and 12 hit three
            // different ones. Columns 20 and 18 give six wrong codewords, and column 16 adds the
            // last two or three.
            for (int r = 20; r >= 9 && flipped < wrong; r -= 4, ++flipped) grid[size_t(r * 21 + c)] ^= 1;
        }
        for (int r = 20; r >= 9 && flipped < wrong; r -= 4, ++flipped) grid[size_t(r * 21 + 16)] ^= 1;
        ASSERT_EQ(flipped, wrong);
        QrMapping T;
        BitImage img = draw(grid, 21, 2, 4, T);
        QrDecode d = decode_qr_grid(img, T, 1);
        EXPECT_EQ(d.ok, wrong == 8) << wrong;
        if (wrong == 8) {
            EXPECT_EQ(d.text, "HELLO");
        }
    }
}

TEST(QrGrid, SamplesOutsideOrNotNumbersFail) {
    QrMapping T;
    std::vector<uint8_t> grid = build_grid(1, 1, 0, BitWriter().bytes("ok").put(0, 4).data());
    // With no margin the symbol touches the picture's edges, so any shift outwards takes samples
    // off it.
    BitImage img = draw(grid, 21, 2, 0, T);
    EXPECT_TRUE(decode_qr_grid(img, T, 1).ok);
    QrMapping shifted = T;
    shifted[2] = -2;  // the first column's centres at x = -1
    EXPECT_FALSE(decode_qr_grid(img, shifted, 1).ok);
    const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
    // A degenerate mapping: every position 0 / 0.
    EXPECT_FALSE(decode_qr_grid(img, QrMapping{0, 0, 0, 0, 0, 0, 0, 0, 0}, 1).ok);
    // Comparisons with a NaN are false, so a plain test for being below 0 or past the width would
    // let this position through.
    EXPECT_FALSE(decode_qr_grid(img, QrMapping{2, 0, nan, 0, 2, 0, 0, 0, 1}, 1).ok);
    // A finite position divided by infinity is 0, which lies inside the picture, so bounds alone
    // do not refuse this mapping.
    EXPECT_FALSE(decode_qr_grid(img, QrMapping{2, 0, 0, 0, 2, 0, 0, 0, inf}, 1).ok);
    // Versions run from 1 to 40; the picture and mapping are good here, so the number alone must
    // cause the refusal.
    EXPECT_FALSE(decode_qr_grid(img, T, 0).ok);
    EXPECT_FALSE(decode_qr_grid(img, T, 41).ok);
}
