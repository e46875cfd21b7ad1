// QR grid decoding with Reed-Solomon correction over GF(256).
#include "learn/vision/barcode_qr_grid.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <mutex>

namespace ovex::userland::velth {

namespace {

// ec, k1, d1, k2, d2 per version and level (L, M, Q, H).
const uint16_t kBlocks[40][4][5] = {
    {{7, 1, 19, 0, 0}, {10, 1, 16, 0, 0}, {13, 1, 13, 0, 0}, {17, 1, 9, 0, 0}},
    {{10, 1, 34, 0, 0}, {16, 1, 28, 0, 0}, {22, 1, 22, 0, 0}, {28, 1, 16, 0, 0}},
    {{15, 1, 55, 0, 0}, {26, 1, 44, 0, 0}, {18, 2, 17, 0, 0}, {22, 2, 13, 0, 0}},
    {{20, 1, 80, 0, 0}, {18, 2, 32, 0, 0}, {26, 2, 24, 0, 0}, {16, 4, 9, 0, 0}},
    {{26, 1, 108, 0, 0}, {24, 2, 43, 0, 0}, {18, 2, 15, 2, 16}, {22, 2, 11, 2, 12}},
    {{18, 2, 68, 0, 0}, {16, 4, 27, 0, 0}, {24, 4, 19, 0, 0}, {28, 4, 15, 0, 0}},
    {{20, 2, 78, 0, 0}, {18, 4, 31, 0, 0}, {18, 2, 14, 4, 15}, {26, 4, 13, 1, 14}},
    {{24, 2, 97, 0, 0}, {22, 2, 38, 2, 39}, {22, 4, 18, 2, 19}, {26, 4, 14, 2, 15}},
    {{30, 2, 116, 0, 0}, {22, 3, 36, 2, 37}, {20, 4, 16, 4, 17}, {24, 4, 12, 4, 13}},
    {{18, 2, 68, 2, 69}, {26, 4, 43, 1, 44}, {24, 6, 19, 2, 20}, {28, 6, 15, 2, 16}},
    {{20, 4, 81, 0, 0}, {30, 1, 50, 4, 51}, {28, 4, 22, 4, 23}, {24, 3, 12, 8, 13}},
    {{24, 2, 92, 2, 93}, {22, 6, 36, 2, 37}, {26, 4, 20, 6, 21}, {28, 7, 14, 4, 15}},
    {{26, 4, 107, 0, 0}, {22, 8, 37, 1, 38}, {24, 8, 20, 4, 21}, {22, 12, 11, 4, 12}},
    {{30, 3, 115, 1, 116}, {24, 4, 40, 5, 41}, {20, 11, 16, 5, 17}, {24, 11, 12, 5, 13}},
    {{22, 5, 87, 1, 88}, {24, 5, 41, 5, 42}, {30, 5, 24, 7, 25}, {24, 11, 12, 7, 13}},
    {{24, 5, 98, 1, 99}, {28, 7, 45, 3, 46}, {24, 15, 19, 2, 20}, {30, 3, 15, 13, 16}},
    {{28, 1, 107, 5, 108}, {28, 10, 46, 1, 47}, {28, 1, 22, 15, 23}, {28, 2, 14, 17, 15}},
    {{30, 5, 120, 1, 121}, {26, 9, 43, 4, 44}, {28, 17, 22, 1, 23}, {28, 2, 14, 19, 15}},
    {{28, 3, 113, 4, 114}, {26, 3, 44, 11, 45}, {26, 17, 21, 4, 22}, {26, 9, 13, 16, 14}},
    {{28, 3, 107, 5, 108}, {26, 3, 41, 13, 42}, {30, 15, 24, 5, 25}, {28, 15, 15, 10, 16}},
    {{28, 4, 116, 4, 117}, {26, 17, 42, 0, 0}, {28, 17, 22, 6, 23}, {30, 19, 16, 6, 17}},
    {{28, 2, 111, 7, 112}, {28, 17, 46, 0, 0}, {30, 7, 24, 16, 25}, {24, 34, 13, 0, 0}},
    {{30, 4, 121, 5, 122}, {28, 4, 47, 14, 48}, {30, 11, 24, 14, 25}, {30, 16, 15, 14, 16}},
    {{30, 6, 117, 4, 118}, {28, 6, 45, 14, 46}, {30, 11, 24, 16, 25}, {30, 30, 16, 2, 17}},
    {{26, 8, 106, 4, 107}, {28, 8, 47, 13, 48}, {30, 7, 24, 22, 25}, {30, 22, 15, 13, 16}},
    {{28, 10, 114, 2, 115}, {28, 19, 46, 4, 47}, {28, 28, 22, 6, 23}, {30, 33, 16, 4, 17}},
    {{30, 8, 122, 4, 123}, {28, 22, 45, 3, 46}, {30, 8, 23, 26, 24}, {30, 12, 15, 28, 16}},
    {{30, 3, 117, 10, 118}, {28, 3, 45, 23, 46}, {30, 4, 24, 31, 25}, {30, 11, 15, 31, 16}},
    {{30, 7, 116, 7, 117}, {28, 21, 45, 7, 46}, {30, 1, 23, 37, 24}, {30, 19, 15, 26, 16}},
    {{30, 5, 115, 10, 116}, {28, 19, 47, 10, 48}, {30, 15, 24, 25, 25}, {30, 23, 15, 25, 16}},
    {{30, 13, 115, 3, 116}, {28, 2, 46, 29, 47}, {30, 42, 24, 1, 25}, {30, 23, 15, 28, 16}},
    {{30, 17, 115, 0, 0}, {28, 10, 46, 23, 47}, {30, 10, 24, 35, 25}, {30, 19, 15, 35, 16}},
    {{30, 17, 115, 1, 116}, {28, 14, 46, 21, 47}, {30, 29, 24, 19, 25}, {30, 11, 15, 46, 16}},
    {{30, 13, 115, 6, 116}, {28, 14, 46, 23, 47}, {30, 44, 24, 7, 25}, {30, 59, 16, 1, 17}},
    {{30, 12, 121, 7, 122}, {28, 12, 47, 26, 48}, {30, 39, 24, 14, 25}, {30, 22, 15, 41, 16}},
    {{30, 6, 121, 14, 122}, {28, 6, 47, 34, 48}, {30, 46, 24, 10, 25}, {30, 2, 15, 64, 16}},
    {{30, 17, 122, 4, 123}, {28, 29, 46, 14, 47}, {30, 49, 24, 10, 25}, {30, 24, 15, 46, 16}},
    {{30, 4, 122, 18, 123}, {28, 13, 46, 32, 47}, {30, 48, 24, 14, 25}, {30, 42, 15, 32, 16}},
    {{30, 20, 117, 4, 118}, {28, 40, 47, 7, 48}, {30, 43, 24, 22, 25}, {30, 10, 15, 67, 16}},
    {{30, 19, 118, 6, 119}, {28, 18, 47, 31, 48}, {30, 34, 24, 34, 25}, {30, 20, 15, 61, 16}},
};

// Powers of 2 in GF(256) and their logarithms, which turn a product into a sum. log[0] stays 0 but
// means nothing, since zero is not a power of 2, so mul and divide must handle a zero operand
// before they look anything up.
struct Gf {
    std::array<uint8_t, 512> exp{};
    std::array<int, 256> log{};
};

// The tables are filled on the first call to gf(), even when several threads decode at once. After
// that they are only read, so the returned reference needs no lock.
std::once_flag gf_once;
Gf gf_tables;

const Gf& gf() {
    std::call_once(gf_once, [] {
        int x = 1;
        for (int i = 0; i < 255; ++i) {
            gf_tables.exp[size_t(i)] = uint8_t(x);
            gf_tables.log[size_t(x)] = i;
            x <<= 1;
            // Reducing by 0x11D keeps x within a byte: 128 doubles to 256, which becomes 29. With
            // this polynomial the powers of 2 run through all 255 nonzero values before repeating,
            // so every entry of log except log[0] gets set.
            if (x & 0x100) x ^= 0x11D;
        }
        // Doubled, so that a sum of two logarithms needs no reduction.
        for (int i = 255; i < 512; ++i) gf_tables.exp[size_t(i)] = gf_tables.exp[size_t(i - 255)];
    });
    return gf_tables;
}

uint8_t mul(const Gf& t, uint8_t a, uint8_t b) {
    if (!a || !b) return 0;
    return t.exp[size_t(t.log[a] + t.log[b])];
}
uint8_t divide(const Gf& t, uint8_t a, uint8_t b) {  // b != 0
    if (!a) return 0;
    // Adding 255 keeps the index from going negative. It ranges from 1 (log a = 0, log b = 254) to
    // 509, still inside the doubled table.
    return t.exp[size_t(t.log[a] + 255 - t.log[b])];
}
// 2^e for any integer e.
uint8_t power2(const Gf& t, int e) { return t.exp[size_t(((e % 255) + 255) % 255)]; }

// p[0] is the constant term.
uint8_t poly_eval(const Gf& t, const std::vector<uint8_t>& p, uint8_t x) {
    uint8_t y = 0;
    // Horner's rule from the highest power down. Addition in GF(256) is XOR, so there is no carry
    // and subtraction is the same operation.
    for (size_t i = p.size(); i-- > 0;) y = uint8_t(mul(t, y, x) ^ p[i]);
    return y;
}

std::once_flag align_once;
std::vector<std::vector<int>> align_table;

// True where the mask flips the module at row i, column j. The caller passes three bits, so the
// default case stands for mask 7.
bool mask_bit(int mask, int i, int j) {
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

// Reads bits from the most significant end of each byte. It keeps a reference, so the vector must
// outlive the reader.
class BitReader {
public:
    explicit BitReader(const std::vector<uint8_t>& d) : data_(d) {}
    size_t left() const { return data_.size() * 8 - pos_; }
    // Does no bounds check: the caller must compare left() with n first. That also keeps pos_ from
    // passing the end, where the unsigned subtraction in left() would wrap to a huge number.
    uint32_t read(int n) {
        uint32_t v = 0;
        for (int i = 0; i < n; ++i, ++pos_) v = (v << 1) | ((data_[pos_ / 8] >> (7 - pos_ % 8)) & 1u);
        return v;
    }

private:
    const std::vector<uint8_t>& data_;
    size_t pos_ = 0;
};

// Checks that each lead byte is followed by the right number of continuation bytes. The pair 0xC3
// 0xA9 passes, while a lone 0xE9 fails and is then treated as Latin-1. An empty string passes.
bool valid_utf8_run(const std::string& s) {
    size_t i = 0;
    while (i < s.size()) {
        uint8_t b = uint8_t(s[i]);
        size_t more;
        if (b < 0x80) more = 0;
        else if ((b & 0xE0) == 0xC0) more = 1;
        else if ((b & 0xF0) == 0xE0) more = 2;
        else if ((b & 0xF8) == 0xF0) more = 3;
        else return false;
        // i + more is the index of the sequence's last byte, so a character cut off at the end is
        // rejected before the loop below reads past the string.
        if (i + more >= s.size()) return false;
        for (size_t k = 1; k <= more; ++k)
            if ((uint8_t(s[i + k]) & 0xC0) != 0x80) return false;
        i += more + 1;
    }
    return true;
}

// The choice of encoding is made for the whole pending run, so one malformed byte sends all of it
// through the Latin-1 conversion. Calling it with nothing pending changes nothing.
void flush_pending_bytes(std::string& pending, std::string& text) {
    if (valid_utf8_run(pending)) text += pending;
    else text += latin1_to_utf8(pending);
    pending.clear();
}

}  // namespace

// Needs version 1 to 40 and level 0 to 3, as neither index is checked here. The level is the
// table's order, not the two bits stored in the symbol.
QrBlocks qr_block_table(int version, int level) {
    const uint16_t* b = kBlocks[version - 1][level];
    return {b[0], b[1], b[2], b[3], b[4]};
}

// Centre coordinates used for both rows and columns of the alignment patterns. Versions 0 and 1
// give an empty list. The table is not changed after the first call, so the reference stays valid.
const std::vector<int>& alignment_positions(int version) {
    std::call_once(align_once, [] {
        align_table.assign(41, {});
        for (int v = 2; v <= 40; ++v) {
            const int n = v / 7 + 2, dim = 4 * v + 17;
            // The spacing is rounded to an even number. Version 7 has n = 3 and dim = 45, so (28 +
            // 6 + 1) / 4 * 2 = 16 and the centres are 6, 22, 38. Version 32 does not fit the
            // formula, which would give 28.
            const int step = v == 32 ? 26 : (v * 4 + n * 2 + 1) / (n * 2 - 2) * 2;
            std::vector<int> p(static_cast<size_t>(n));
            p[0] = 6;
            // Filled from the far edge backwards, so any uneven gap falls between the fixed 6 and
            // the second centre.
            for (int i = n - 1, pos = dim - 7; i >= 1; --i, pos -= step) p[size_t(i)] = pos;
            align_table[size_t(v)] = std::move(p);
        }
    });
    return align_table[size_t(std::clamp(version, 0, 40))];
}

// Marks with 1 every module that carries no data. decode_qr_grid skips these while collecting
// bits, so a single wrong mark would shift all the codewords after it.
std::vector<uint8_t> function_module_mask(int version) {
    const int dim = 4 * version + 17;
    std::vector<uint8_t> m(size_t(dim) * size_t(dim), 0);
    auto mark = [&](int r0, int r1, int c0, int c1) {  // inclusive
        for (int r = std::max(r0, 0); r <= std::min(r1, dim - 1); ++r)
            for (int c = std::max(c0, 0); c <= std::min(c1, dim - 1); ++c) m[size_t(r) * size_t(dim) + size_t(c)] = 1;
    };
    // Each corner block takes in the finder, its separator and the format modules beside it, hence
    // 9 modules at the top left and 8 from the far edges.
    mark(0, 8, 0, 8);
    mark(0, 8, dim - 8, dim - 1);
    mark(dim - 8, dim - 1, 0, 8);
    mark(6, 6, 0, dim - 1);
    mark(0, dim - 1, 6, 6);
    const std::vector<int>& a = alignment_positions(version);
    const size_t n = a.size();
    for (size_t i = 0; i < n; ++i)
        for (size_t j = 0; j < n; ++j) {
            // These three combinations would land on the finders, so no alignment pattern exists
            // there. In version 2 that leaves only the one centred at row 18, column 18.
            if ((i == 0 && j == 0) || (i == 0 && j == n - 1) || (i == n - 1 && j == 0)) continue;
            mark(a[i] - 2, a[i] + 2, a[j] - 2, a[j] + 2);
        }
    // From version 7 on, two 6 by 3 blocks next to the finders hold the version number.
    if (version >= 7) {
        mark(0, 5, dim - 11, dim - 9);
        mark(dim - 11, dim - 9, 0, 5);
    }
    return m;
}

// Builds the 15 bits stored for a 5-bit format value: the value, then its 10-bit remainder on
// division by 0x537, all XORed with a fixed mask. For f = 1 the remainder is 0x137, so the word is
// 0x537 ^ 0x5412 = 0x5125.
uint32_t format_code_word(int f) {
    uint32_t v = uint32_t(f) << 10, r = v;
    for (int bit = 14; bit >= 10; --bit)
        if (r & (1u << bit)) r ^= 0x537u << (bit - 10);
    return (v | r) ^ 0x5412u;
}

// Compares both stored copies with all 32 possible words and takes the closest, so one copy may be
// ruined as long as the other is readable. The result holds the level in its upper two bits and
// the mask in the lower three.
std::optional<int> read_format_bits(const std::vector<uint8_t>& grid, int dim) {
    auto g = [&](int r, int c) { return uint32_t(grid[size_t(r) * size_t(dim) + size_t(c)] & 1); };
    uint32_t a = 0, b = 0;
    // Column 6, and row 6 in the next loop, are left out because the timing pattern runs through
    // them. The order is highest bit first, to match format_code_word.
    for (int c : {0, 1, 2, 3, 4, 5, 7, 8}) a = (a << 1) | g(8, c);
    for (int r : {7, 5, 4, 3, 2, 1, 0}) a = (a << 1) | g(r, 8);
    for (int r = dim - 1; r >= dim - 7; --r) b = (b << 1) | g(r, 8);
    for (int c = dim - 8; c <= dim - 1; ++c) b = (b << 1) | g(8, c);
    int best = -1, best_d = 99;
    for (int f = 0; f < 32; ++f) {
        uint32_t w = format_code_word(f);
        int d = std::min(std::popcount(w ^ a), std::popcount(w ^ b));
        if (d < best_d) best = f, best_d = d;
    }
    // Two valid words differ in at least 7 bits, so at most one can lie within 3 bits of a given
    // copy. Beyond that the nearest word would be a guess.
    if (best_d <= 3) return best;
    return std::nullopt;
}

// Returns the ec check bytes to append to data, as the remainder of a polynomial division. ec must
// be at least 1 when data is not empty, because rem[0] is read for each byte.
std::vector<uint8_t> rs_encode(const std::vector<uint8_t>& data, int ec) {
    const Gf& t = gf();
    // Generator: product of (x - 2^i), i = 0 .. ec - 1; g[0] the highest power.
    std::vector<uint8_t> g{1};
    for (int i = 0; i < ec; ++i) {
        std::vector<uint8_t> n(g.size() + 1, 0);
        for (size_t k = 0; k < g.size(); ++k) {
            n[k] ^= g[k];
            n[k + 1] ^= mul(t, g[k], t.exp[size_t(i)]);
        }
        g = std::move(n);
    }
    std::vector<uint8_t> rem(size_t(ec), 0);
    for (uint8_t d : data) {
        uint8_t f = uint8_t(d ^ rem[0]);
        // One division step: the leading byte leaves, the remainder moves up a place, and the
        // generator times f is added. g[0] is 1 and only cancels the leading byte, so the loop
        // starts from g[1].
        std::rotate(rem.begin(), rem.begin() + 1, rem.end());
        rem.back() = 0;
        for (int k = 0; k < ec; ++k) rem[size_t(k)] ^= mul(t, g[size_t(k + 1)], f);
    }
    return rem;
}

// Repairs up to ec / 2 wrong bytes in place; block holds the data followed by ec check bytes.
// Error positions are powers of 2, which repeat after 255, so a block may not be longer than that.
// After a false return the block may already be partly altered.
bool rs_correct(std::vector<uint8_t>& block, int ec) {
    const Gf& t = gf();
    const int n = int(block.size());
    // With no check bytes there is nothing to verify, so ec == 0 succeeds; a negative ec or a
    // block shorter than its check bytes fails.
    if (ec <= 0 || n < ec) return ec == 0;
    auto syndromes = [&](std::vector<uint8_t>& s) {
        bool any = false;
        s.assign(size_t(ec), 0);
        for (int i = 0; i < ec; ++i) {
            uint8_t x = t.exp[size_t(i)], y = 0;
            // Evaluates the block as a polynomial whose highest power is the first byte. An intact
            // block is zero at each of the ec roots used by rs_encode.
            for (int k = 0; k < n; ++k) y = uint8_t(mul(t, y, x) ^ block[size_t(k)]);
            s[size_t(i)] = y;
            any |= y != 0;
        }
        return any;
    };
    std::vector<uint8_t> S;
    if (!syndromes(S)) return true;
    // Berlekamp-Massey; polynomials with the constant term first.
    std::vector<uint8_t> C{1}, B{1};
    // L is the number of errors assumed so far, b the last discrepancy that raised L, and m the
    // steps since then. For a lone error e in the last byte all syndromes equal e: C becomes 1 + e
    // x at k = 0, then 1 + x at k = 1, and stays there.
    int L = 0, m = 1;
    uint8_t b = 1;
    for (int k = 0; k < ec; ++k) {
        uint8_t d = S[size_t(k)];
        for (int i = 1; i <= L && i < int(C.size()); ++i) d ^= mul(t, C[size_t(i)], S[size_t(k - i)]);
        if (d == 0) {
            ++m;
            continue;
        }
        // C is copied before it changes, because when L grows B must become the old polynomial,
        // not the updated one.
        std::vector<uint8_t> T = C;
        uint8_t coef = divide(t, d, b);
        if (C.size() < B.size() + size_t(m)) C.resize(B.size() + size_t(m), 0);
        for (size_t i = 0; i < B.size(); ++i) C[i + size_t(m)] ^= mul(t, coef, B[i]);
        if (2 * L <= k) {
            L = k + 1 - L;
            B = std::move(T);
            b = d;
            m = 1;
        } else {
            ++m;
        }
    }
    C.resize(size_t(L) + 1);
    // Locating L errors takes 2L check bytes, so ec = 10 allows 5 at most.
    if (2 * L > ec) return false;
    std::vector<int> where;
    // An error at power l makes 2^-l a root of C, so trying every position in the block finds them
    // all.
    for (int l = 0; l < n; ++l)
        if (poly_eval(t, C, power2(t, -l)) == 0) where.push_back(l);
    // Fewer roots than L means the errors do not fit this block, and the damage is beyond repair.
    if (int(where.size()) != L) return false;
    // Evaluator Omega = S * C mod x^ec, and the formal derivative of C.
    std::vector<uint8_t> omega(size_t(ec), 0);
    for (int i = 0; i < ec; ++i)
        for (int j = 0; j <= L && j <= i; ++j) omega[size_t(i)] ^= mul(t, S[size_t(i - j)], C[size_t(j)]);
    std::vector<uint8_t> deriv(size_t(std::max(L, 1)), 0);
    // In this field the derivative of x^i is x^(i-1) for odd i and zero for even i, so only odd
    // coefficients survive.
    for (int i = 1; i <= L; i += 2) deriv[size_t(i - 1)] = C[size_t(i)];
    for (int l : where) {
        uint8_t xinv = power2(t, -l), x = power2(t, l);
        uint8_t den = poly_eval(t, deriv, xinv);
        if (den == 0) return false;
        // Forney's formula; the factor x is there because the syndromes start at 2^0. In the lone
        // error case above, omega and the derivative evaluate to e and 1, which gives back e.
        uint8_t e = mul(t, x, divide(t, poly_eval(t, omega, xinv), den));
        block[size_t(n - 1 - l)] ^= e;
    }
    // Recomputing the syndromes catches a correction that did not lead to a valid codeword.
    return !syndromes(S);
}

std::string latin1_to_utf8(const std::string& bytes) {
    std::string out;
    out.reserve(bytes.size() * 2);
    for (char ch : bytes) {
        uint8_t b = uint8_t(ch);
        if (b < 0x80) {
            out.push_back(ch);
        } else {
            // Code points 0x80 to 0xFF need two bytes: 0xE9 becomes 0xC3 0xA9. That is why twice
            // the input length is reserved.
            out.push_back(char(0xC0 | (b >> 6)));
            out.push_back(char(0x80 | (b & 0x3F)));
        }
    }
    return out;
}

// Reads the corrected data bytes segment by segment. Byte content gathers in pending and is
// converted only when a numeric or alphanumeric segment or the end arrives, so a UTF-8 character
// split across two byte segments stays whole.
QrDecode qr_segments(const std::vector<uint8_t>& data, int version) {
    static const char kAlnum[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ $%*+-./:";
    // The width of the count field grows with the version, so a wrong version would misread every
    // segment.
    const int cls = version <= 9 ? 0 : version <= 26 ? 1 : 2;
    static const int kNumeric[3] = {10, 12, 14}, kAlpha[3] = {9, 11, 13}, kByte[3] = {8, 16, 16},
                     kKanji[3] = {8, 10, 12};
    BitReader in(data);
    std::string text, pending;
    QrDecode fail;
    // A symbol filled to capacity may have no room for the full terminator, so running out of bits
    // here is a normal end, just like mode 0.
    while (in.left() >= 4) {
        uint32_t mode = in.read(4);
        if (mode == 0) break;
        if (mode == 1) {
            if (in.left() < size_t(kNumeric[cls])) return fail;
            uint32_t count = in.read(kNumeric[cls]);
            flush_pending_bytes(pending, text);
            for (; count >= 3; count -= 3) {
                if (in.left() < 10) return fail;
                uint32_t v = in.read(10);
                // Ten bits reach 1023 but three digits only 999; a larger value means corrupt
                // data.
                if (v > 999) return fail;
                text.push_back(char('0' + v / 100));
                text.push_back(char('0' + v / 10 % 10));
                text.push_back(char('0' + v % 10));
            }
            if (count == 2) {
                if (in.left() < 7) return fail;
                uint32_t v = in.read(7);
                if (v > 99) return fail;
                text.push_back(char('0' + v / 10));
                text.push_back(char('0' + v % 10));
            } else if (count == 1) {
                if (in.left() < 4) return fail;
                uint32_t v = in.read(4);
                if (v > 9) return fail;
                text.push_back(char('0' + v));
            }
        } else if (mode == 2) {
            if (in.left() < size_t(kAlpha[cls])) return fail;
            uint32_t count = in.read(kAlpha[cls]);
            // Flushing before any digits or letters are appended keeps the segments in reading
            // order.
            flush_pending_bytes(pending, text);
            for (; count >= 2; count -= 2) {
                if (in.left() < 11) return fail;
                uint32_t v = in.read(11);
                // Two characters are packed as 45 * first + second, at most 44 * 45 + 44 = 2024. A
                // larger value would index past the end of kAlnum.
                if (v > 2024) return fail;
                text.push_back(kAlnum[v / 45]);
                text.push_back(kAlnum[v % 45]);
            }
            if (count == 1) {
                if (in.left() < 6) return fail;
                uint32_t v = in.read(6);
                if (v >= 45) return fail;
                text.push_back(kAlnum[v]);
            }
        } else if (mode == 4) {
            if (in.left() < size_t(kByte[cls])) return fail;
            uint32_t count = in.read(kByte[cls]);
            // The whole length is tested up front, so the loop can read without checks and a false
            // count fails at once.
            if (in.left() < size_t(count) * 8) return fail;
            for (uint32_t i = 0; i < count; ++i) pending.push_back(char(in.read(8)));
        } else if (mode == 8) {
            if (in.left() < size_t(kKanji[cls])) return fail;
            uint32_t count = in.read(kKanji[cls]);
            if (in.left() < size_t(count) * 13) return fail;
            for (uint32_t i = 0; i < count; ++i) {
                uint32_t v = in.read(13);
                // Unpacks 13 bits into a two-byte Shift JIS code. The two offsets step over the
                // gap between its lead byte ranges: 5951 gives 0x1EBF + 0x8140 = 0x9FFF, and 5952
                // gives 0x1F00 + 0xC140 = 0xE040.
                uint32_t w = (v / 192) * 256 + (v % 192);
                w += w < 0x1F00 ? 0x8140 : 0xC140;
                pending.push_back(char((w >> 8) & 0xFF));
                pending.push_back(char(w & 0xFF));
            }
        } else if (mode == 7) {
            if (in.left() < 8) return fail;
            uint32_t first = in.read(8);
            // The leading bits of the first byte tell whether the designator takes one, two or
            // three bytes. Its value is skipped and does not affect how the text is converted.
            if ((first & 0x80) == 0) {
            } else if ((first & 0xC0) == 0x80) {
                if (in.left() < 8) return fail;
                in.read(8);
            } else if ((first & 0xE0) == 0xC0) {
                if (in.left() < 16) return fail;
                in.read(16);
            } else {
                return fail;
            }
        } else if (mode == 3) {
            if (in.left() < 16) return fail;
            in.read(16);
        } else if (mode == 5) {
        } else if (mode == 9) {
            if (in.left() < 8) return fail;
            in.read(8);
        } else {
            return fail;
        }
    }
    flush_pending_bytes(pending, text);
    return {true, std::move(text)};
}

// Samples one module at a time through T, then undoes the mask, the interleaving and the errors.
// Any step that fails gives up on the whole symbol, so no partial text is returned.
QrDecode decode_qr_grid(const BitImage& bits, const QrMapping& T, int version) {
    QrDecode fail;
    if (version < 1 || version > 40) return fail;
    const int dim = 4 * version + 17;
    std::vector<uint8_t> grid(size_t(dim) * size_t(dim));
    for (int r = 0; r < dim; ++r)
        for (int c = 0; c < dim; ++c) {
            // The half steps aim at the module's centre, where a small error in the mapping does
            // the least harm. T takes module units to picture coordinates, and dividing by s
            // accounts for perspective.
            const double u = c + 0.5, v = r + 0.5;
            const double s = T[6] * u + T[7] * v + T[8];
            const float x = float((T[0] * u + T[1] * v + T[2]) / s);
            const float y = float((T[3] * u + T[4] * v + T[5]) / s);
            // A degenerate mapping gives positions that are not numbers; they
            // would pass every bounds test below, so they count as outside.
            if (!std::isfinite(x) || !std::isfinite(y)) return fail;
            if (x < -0.5f || y < -0.5f || x > float(bits.width) - 0.5f || y > float(bits.height) - 0.5f) return fail;
            grid[size_t(r) * size_t(dim) + size_t(c)] = bits.at(int32_t(std::floor(x)), int32_t(std::floor(y)));
        }
    auto format = read_format_bits(grid, dim);
    if (!format) return fail;
    static const int kLevelOf[4] = {1, 0, 3, 2};  // format bits M, L, H, Q -> table L, M, Q, H
    const int level = kLevelOf[*format >> 3], mask = *format & 7;
    const std::vector<uint8_t> fmask = function_module_mask(version);
    std::vector<uint8_t> codewords;
    codewords.reserve(size_t(dim) * size_t(dim) / 8);
    uint32_t acc = 0;
    int nbits = 0;
    bool upward = true;
    // Data runs in two-column strips from the right edge, alternately up and down, with the right
    // module of each pair first.
    for (int right = dim - 1; right >= 1; right -= 2) {
        // The vertical timing pattern fills column 6, so the strips shift by one there and
        // continue as 5-4, 3-2, 1-0. Without this the last strips would pair the wrong columns.
        if (right == 6) right = 5;
        for (int step = 0; step < dim; ++step) {
            const int r = upward ? dim - 1 - step : step;
            for (int c : {right, right - 1}) {
                const size_t at = size_t(r) * size_t(dim) + size_t(c);
                if (fmask[at]) continue;
                uint32_t bit = grid[at] ^ (mask_bit(mask, r, c) ? 1u : 0u);
                acc = (acc << 1) | bit;
                // Bits left over after the last full byte are never pushed; some versions have a
                // few such spare modules.
                if (++nbits == 8) {
                    codewords.push_back(uint8_t(acc));
                    acc = 0;
                    nbits = 0;
                }
            }
        }
        upward = !upward;
    }
    const QrBlocks tb = qr_block_table(version, level);
    const size_t need = size_t(tb.ec + tb.d1) * size_t(tb.k1) + size_t(tb.ec + tb.d2) * size_t(tb.k2);
    // This guarantees that next stays within codewords in both loops below, which do not check it.
    if (codewords.size() < need) return fail;
    const int nblocks = tb.k1 + tb.k2;
    std::vector<std::vector<uint8_t>> blocks(static_cast<size_t>(nblocks));
    std::vector<int> dlen(static_cast<size_t>(nblocks));
    for (int b = 0; b < nblocks; ++b) {
        dlen[size_t(b)] = b < tb.k1 ? tb.d1 : tb.d2;
        blocks[size_t(b)].assign(size_t(dlen[size_t(b)] + tb.ec), 0);
    }
    size_t next = 0;
    // Codewords are interleaved, one from each block in turn. Version 5 at level Q has two blocks
    // of 15 data bytes and two of 16, so the round j = 15 takes bytes only from the last two.
    for (int j = 0; j < std::max(tb.d1, tb.d2); ++j)
        for (int b = 0; b < nblocks; ++b)
            if (dlen[size_t(b)] > j) blocks[size_t(b)][size_t(j)] = codewords[next++];
    // Check bytes follow all the data and every block has the same number, so no length test is
    // needed; they land right after each block's own data.
    for (int j = 0; j < tb.ec; ++j)
        for (int b = 0; b < nblocks; ++b) blocks[size_t(b)][size_t(dlen[size_t(b)] + j)] = codewords[next++];
    std::vector<uint8_t> data;
    for (int b = 0; b < nblocks; ++b) {
        if (!rs_correct(blocks[size_t(b)], tb.ec)) return fail;
        // Only the data part is kept, joined in block order, because a segment may run across the
        // boundary between blocks.
        data.insert(data.end(), blocks[size_t(b)].begin(), blocks[size_t(b)].begin() + dlen[size_t(b)]);
    }
    return qr_segments(data, version);
}

}  // namespace ovex::userland::velth
