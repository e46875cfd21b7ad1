#include <algorithm>
#include <bit>
#include <cmath>
#include <emmintrin.h>
#include <immintrin.h>
#include <cstring>
#include <memory>

#include "core/parallel/chunk_pool.h"
#include "ui/images/jpeg.h"

namespace ovex::userland::velth {

const std::uint8_t jpeg_zigzag[64] = {0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,
                                      12, 19, 26, 33, 40, 48, 41, 34, 27, 20, 13, 6,  7,  14, 21, 28,
                                      35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23, 30, 37, 44, 51,
                                      58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};

namespace {

constexpr std::uint8_t std_luma[64] = {16, 11, 10, 16, 24,  40,  51,  61,  12, 12, 14, 19, 26,  58,  60,  55,
                                       14, 13, 16, 24, 40,  57,  69,  56,  14, 17, 22, 29, 51,  87,  80,  62,
                                       18, 22, 37, 56, 68,  109, 103, 77,  24, 35, 55, 64, 81,  104, 113, 92,
                                       49, 64, 78, 87, 103, 121, 120, 101, 72, 92, 95, 98, 112, 100, 103, 99};
constexpr std::uint8_t std_chroma[64] = {17, 18, 24, 47, 99, 99, 99, 99, 18, 21, 26, 66, 99, 99, 99, 99,
                                         24, 26, 56, 99, 99, 99, 99, 99, 47, 66, 99, 99, 99, 99, 99, 99,
                                         99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99,
                                         99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99};

constexpr std::uint8_t dc_luma_counts[16] = {0, 1, 5, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0};
constexpr std::uint8_t dc_chroma_counts[16] = {0, 3, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0};
constexpr std::uint8_t dc_symbols[12] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
constexpr std::uint8_t ac_luma_counts[16] = {0, 2, 1, 3, 3, 2, 4, 3, 5, 5, 4, 4, 0, 0, 1, 0x7d};
constexpr std::uint8_t ac_luma_symbols[162] = {
    0x01, 0x02, 0x03, 0x00, 0x04, 0x11, 0x05, 0x12, 0x21, 0x31, 0x41, 0x06, 0x13, 0x51, 0x61, 0x07, 0x22, 0x71,
    0x14, 0x32, 0x81, 0x91, 0xa1, 0x08, 0x23, 0x42, 0xb1, 0xc1, 0x15, 0x52, 0xd1, 0xf0, 0x24, 0x33, 0x62, 0x72,
    0x82, 0x09, 0x0a, 0x16, 0x17, 0x18, 0x19, 0x1a, 0x25, 0x26, 0x27, 0x28, 0x29, 0x2a, 0x34, 0x35, 0x36, 0x37,
    0x38, 0x39, 0x3a, 0x43, 0x44, 0x45, 0x46, 0x47, 0x48, 0x49, 0x4a, 0x53, 0x54, 0x55, 0x56, 0x57, 0x58, 0x59,
    0x5a, 0x63, 0x64, 0x65, 0x66, 0x67, 0x68, 0x69, 0x6a, 0x73, 0x74, 0x75, 0x76, 0x77, 0x78, 0x79, 0x7a, 0x83,
    0x84, 0x85, 0x86, 0x87, 0x88, 0x89, 0x8a, 0x92, 0x93, 0x94, 0x95, 0x96, 0x97, 0x98, 0x99, 0x9a, 0xa2, 0xa3,
    0xa4, 0xa5, 0xa6, 0xa7, 0xa8, 0xa9, 0xaa, 0xb2, 0xb3, 0xb4, 0xb5, 0xb6, 0xb7, 0xb8, 0xb9, 0xba, 0xc2, 0xc3,
    0xc4, 0xc5, 0xc6, 0xc7, 0xc8, 0xc9, 0xca, 0xd2, 0xd3, 0xd4, 0xd5, 0xd6, 0xd7, 0xd8, 0xd9, 0xda, 0xe1, 0xe2,
    0xe3, 0xe4, 0xe5, 0xe6, 0xe7, 0xe8, 0xe9, 0xea, 0xf1, 0xf2, 0xf3, 0xf4, 0xf5, 0xf6, 0xf7, 0xf8, 0xf9, 0xfa};
constexpr std::uint8_t ac_chroma_counts[16] = {0, 2, 1, 2, 4, 4, 3, 4, 7, 5, 4, 4, 0, 1, 2, 0x77};
constexpr std::uint8_t ac_chroma_symbols[162] = {
    0x00, 0x01, 0x02, 0x03, 0x11, 0x04, 0x05, 0x21, 0x31, 0x06, 0x12, 0x41, 0x51, 0x07, 0x61, 0x71, 0x13, 0x22,
    0x32, 0x81, 0x08, 0x14, 0x42, 0x91, 0xa1, 0xb1, 0xc1, 0x09, 0x23, 0x33, 0x52, 0xf0, 0x15, 0x62, 0x72, 0xd1,
    0x0a, 0x16, 0x24, 0x34, 0xe1, 0x25, 0xf1, 0x17, 0x18, 0x19, 0x1a, 0x26, 0x27, 0x28, 0x29, 0x2a, 0x35, 0x36,
    0x37, 0x38, 0x39, 0x3a, 0x43, 0x44, 0x45, 0x46, 0x47, 0x48, 0x49, 0x4a, 0x53, 0x54, 0x55, 0x56, 0x57, 0x58,
    0x59, 0x5a, 0x63, 0x64, 0x65, 0x66, 0x67, 0x68, 0x69, 0x6a, 0x73, 0x74, 0x75, 0x76, 0x77, 0x78, 0x79, 0x7a,
    0x82, 0x83, 0x84, 0x85, 0x86, 0x87, 0x88, 0x89, 0x8a, 0x92, 0x93, 0x94, 0x95, 0x96, 0x97, 0x98, 0x99, 0x9a,
    0xa2, 0xa3, 0xa4, 0xa5, 0xa6, 0xa7, 0xa8, 0xa9, 0xaa, 0xb2, 0xb3, 0xb4, 0xb5, 0xb6, 0xb7, 0xb8, 0xb9, 0xba,
    0xc2, 0xc3, 0xc4, 0xc5, 0xc6, 0xc7, 0xc8, 0xc9, 0xca, 0xd2, 0xd3, 0xd4, 0xd5, 0xd6, 0xd7, 0xd8, 0xd9, 0xda,
    0xe2, 0xe3, 0xe4, 0xe5, 0xe6, 0xe7, 0xe8, 0xe9, 0xea, 0xf2, 0xf3, 0xf4, 0xf5, 0xf6, 0xf7, 0xf8, 0xf9, 0xfa};

struct CodeTable {
    std::uint16_t code[256] = {};
    std::uint8_t length[256] = {};
};

// Canonical codes from the counts per length.
CodeTable build_codes(const std::uint8_t counts[16], const std::uint8_t* symbols) {
    CodeTable t;
    std::uint32_t code = 0;
    std::size_t k = 0;
    for (int len = 1; len <= 16; ++len) {
        for (int i = 0; i < counts[len - 1]; ++i, ++k) {
            t.code[symbols[k]] = std::uint16_t(code++);
            t.length[symbols[k]] = std::uint8_t(len);
        }
        code <<= 1;
    }
    return t;
}

struct Shared {
    CodeTable dc_luma, ac_luma, dc_chroma, ac_chroma;
    alignas(32) float dct[8][8];
    alignas(32) float dct_t[8][8];  // dct_t[n][u] = dct[u][n]
    // The zig-zag positions of row v's coefficients, for each byte whose
    // bit u says whether coefficient (v, u) is not zero.
    std::uint64_t zigzag_bits[8][256];
    // The category of each value from -2048 to 2047 (above bit 16) and the
    // bits that follow its code (below): a negative value sends its low bits
    // less one.
    std::uint32_t value_bits[4096];
};

const Shared& shared() {
    static const Shared s = [] {
        Shared t;
        t.dc_luma = build_codes(dc_luma_counts, dc_symbols);
        t.ac_luma = build_codes(ac_luma_counts, ac_luma_symbols);
        t.dc_chroma = build_codes(dc_chroma_counts, dc_symbols);
        t.ac_chroma = build_codes(ac_chroma_counts, ac_chroma_symbols);
        for (int u = 0; u < 8; ++u)
            for (int n = 0; n < 8; ++n)
                t.dct[u][n] = float(std::cos((2 * n + 1) * u * 3.14159265358979323846 / 16) *
                                    (u == 0 ? std::sqrt(1.0 / 8) : 0.5));
        for (int n = 0; n < 8; ++n)
            for (int u = 0; u < 8; ++u) t.dct_t[n][u] = t.dct[u][n];
        int position[64];
        for (int i = 0; i < 64; ++i) position[jpeg_zigzag[i]] = i;
        for (int v = 0; v < 8; ++v)
            for (int m = 0; m < 256; ++m) {
                std::uint64_t bits = 0;
                for (int u = 0; u < 8; ++u)
                    if (m >> u & 1) bits |= std::uint64_t(1) << position[v * 8 + u];
                t.zigzag_bits[v][m] = bits;
            }
        for (int v = -2048; v < 2048; ++v) {
            const unsigned c = unsigned(std::bit_width(std::uint32_t(v < 0 ? -v : v)));
            t.value_bits[v + 2048] = std::uint32_t(c) << 16 | (std::uint32_t(v + (v >> 31)) & ((1u << c) - 1));
        }
        return t;
    }();
    return s;
}

// One quantised block: the coefficients in natural order, and which are not
// zero as bits in zig-zag order.
struct Coefficients {
    alignas(32) std::int32_t value[64];
    std::uint64_t nonzero;
};

// The forward transform and quantisation. Each sum keeps its order (by
// increasing n) per coefficient; the loops are turned so four coefficients
// go together. Sums start from their first product rather than from zero,
// which can change only the sign of a zero, and zeros round to 0 either way.
// `table` holds the quantisation steps as floats, made once per picture.
void jpeg_quantise_block(const float in[64], const float table[64], Coefficients& out) {
    const Shared& sh = shared();
    const auto& T = sh.dct;
    const auto& Tt = sh.dct_t;
    alignas(16) float rows[64];
    for (int y = 0; y < 8; ++y) {
        __m128 x = _mm_set1_ps(in[y * 8]);
        __m128 a = _mm_mul_ps(x, _mm_load_ps(Tt[0])), b = _mm_mul_ps(x, _mm_load_ps(Tt[0] + 4));
        for (int n = 1; n < 8; ++n) {
            x = _mm_set1_ps(in[y * 8 + n]);
            a = _mm_add_ps(a, _mm_mul_ps(x, _mm_load_ps(Tt[n])));
            b = _mm_add_ps(b, _mm_mul_ps(x, _mm_load_ps(Tt[n] + 4)));
        }
        _mm_store_ps(rows + y * 8, a);
        _mm_store_ps(rows + y * 8 + 4, b);
    }
    // Rounding half away from zero as lroundf does: the fraction left after
    // truncation is exact, so comparing it with 0.5 decides.
    const __m128 half = _mm_set1_ps(0.5f), sign = _mm_set1_ps(-0.0f);
    const __m128i one = _mm_set1_epi32(1), zero = _mm_setzero_si128();
    auto round = [&](__m128 f, const float* d, std::int32_t* to) {
        const __m128 x = _mm_div_ps(f, _mm_loadu_ps(d));
        const __m128i t = _mm_cvttps_epi32(x);
        const __m128 frac = _mm_andnot_ps(sign, _mm_sub_ps(x, _mm_cvtepi32_ps(t)));
        const __m128i up = _mm_castps_si128(_mm_cmpge_ps(frac, half));  // -1 where the magnitude grows
        const __m128i neg = _mm_srai_epi32(_mm_castps_si128(x), 31);     // -1 for negative values
        // t + 1 for positive, t - 1 for negative, where up.
        const __m128i r = _mm_add_epi32(t, _mm_and_si128(up, _mm_or_si128(neg, one)));
        _mm_store_si128(reinterpret_cast<__m128i*>(to), r);
        return unsigned(_mm_movemask_ps(_mm_castsi128_ps(_mm_cmpeq_epi32(r, zero))));
    };
    std::uint64_t nonzero = 0;
    for (int v = 0; v < 8; ++v) {
        __m128 t = _mm_set1_ps(T[v][0]);
        __m128 a = _mm_mul_ps(_mm_load_ps(rows), t), b = _mm_mul_ps(_mm_load_ps(rows + 4), t);
        for (int n = 1; n < 8; ++n) {
            t = _mm_set1_ps(T[v][n]);
            a = _mm_add_ps(a, _mm_mul_ps(_mm_load_ps(rows + n * 8), t));
            b = _mm_add_ps(b, _mm_mul_ps(_mm_load_ps(rows + n * 8 + 4), t));
        }
        const unsigned zeros =
            round(a, table + v * 8, out.value + v * 8) | round(b, table + v * 8 + 4, out.value + v * 8 + 4) << 4;
        nonzero |= sh.zigzag_bits[v][~zeros & 0xFF];
    }
    out.nonzero = nonzero;
}

// The same transform and rounding eight lanes at a time where the processor
// has them: each lane does the very operations of the four-lane form, in
// the same order, so the coefficients are the same bit for bit.
__attribute__((target("avx2"))) void jpeg_quantise_block_avx2(const float in[64], const float table[64],
                                                              Coefficients& out) {
    const Shared& sh = shared();
    const auto& T = sh.dct;
    const auto& Tt = sh.dct_t;
    __m256 rows[8];
    for (int y = 0; y < 8; ++y) {
        __m256 a = _mm256_mul_ps(_mm256_set1_ps(in[y * 8]), _mm256_load_ps(Tt[0]));
        for (int n = 1; n < 8; ++n)
            a = _mm256_add_ps(a, _mm256_mul_ps(_mm256_set1_ps(in[y * 8 + n]), _mm256_load_ps(Tt[n])));
        rows[y] = a;
    }
    const __m256 half = _mm256_set1_ps(0.5f), sign = _mm256_set1_ps(-0.0f);
    const __m256i one = _mm256_set1_epi32(1), zero = _mm256_setzero_si256();
    std::uint64_t nonzero = 0;
    for (int v = 0; v < 8; ++v) {
        __m256 a = _mm256_mul_ps(rows[0], _mm256_set1_ps(T[v][0]));
        for (int n = 1; n < 8; ++n) a = _mm256_add_ps(a, _mm256_mul_ps(rows[n], _mm256_set1_ps(T[v][n])));
        const __m256 x = _mm256_div_ps(a, _mm256_loadu_ps(table + v * 8));
        const __m256i t = _mm256_cvttps_epi32(x);
        const __m256 frac = _mm256_andnot_ps(sign, _mm256_sub_ps(x, _mm256_cvtepi32_ps(t)));
        const __m256i up = _mm256_castps_si256(_mm256_cmp_ps(frac, half, _CMP_GE_OS));
        const __m256i neg = _mm256_srai_epi32(_mm256_castps_si256(x), 31);
        const __m256i r = _mm256_add_epi32(t, _mm256_and_si256(up, _mm256_or_si256(neg, one)));
        _mm256_store_si256(reinterpret_cast<__m256i*>(out.value + v * 8), r);
        const unsigned zeros = unsigned(_mm256_movemask_ps(_mm256_castsi256_ps(_mm256_cmpeq_epi32(r, zero))));
        nonzero |= sh.zigzag_bits[v][~zeros & 0xFF];
    }
    out.nonzero = nonzero;
}

// Bits gather in a 64-bit word; after each code its whole bytes are stored
// at once, eight bytes written and as many kept as are whole, so no branch
// depends on where the bytes fall. Byte stuffing waits until the runs are
// joined, since it depends on where a run's bits fall in the file's bytes.
struct BitSink {
    std::uint8_t* at;
    std::uint64_t acc;  // the low `count` bits are waiting
    unsigned count;     // below 8 between calls
    // `value` below 2^n, 1 <= n <= 32.
    [[gnu::always_inline]] void put(std::uint64_t value, unsigned n) {
        acc = acc << n | value;
        count += n;
        const std::uint64_t word = __builtin_bswap64(acc << (64 - count));
        std::memcpy(at, &word, 8);
        at += count >> 3;
        count &= 7;
    }
};

// The codes of one quantised block.
[[gnu::always_inline]] inline void jpeg_encode_block(const Coefficients& q, std::int32_t& predictor,
                                                     const CodeTable& dc, const CodeTable& ac, BitSink& w) {
    // A code and its value's bits go out as one put (at most 27 bits).
    // Samples within 128 of zero keep DC differences within 2040 and AC
    // values within 1020, inside the table.
    const std::uint32_t* value_bits = shared().value_bits + 2048;
    auto coded = [&](const CodeTable& t, unsigned run, std::int32_t v) {
        const std::uint32_t e = value_bits[v];
        const unsigned c = e >> 16, sym = run << 4 | c;
        w.put(std::uint64_t(t.code[sym]) << c | (e & 0xFFFF), t.length[sym] + c);
    };
    const std::int32_t diff = q.value[0] - predictor;
    predictor = q.value[0];
    coded(dc, 0, diff);
    std::uint64_t nonzero = q.nonzero & ~std::uint64_t(1);  // the DC term went above
    int last = 0;
    while (nonzero) {
        const int i = std::countr_zero(nonzero);
        nonzero &= nonzero - 1;
        int run = i - last - 1;
        if (run > 15) [[unlikely]] {
            do {
                w.put(ac.code[0xF0], ac.length[0xF0]);
                run -= 16;
            } while (run > 15);
        }
        coded(ac, unsigned(run), q.value[jpeg_zigzag[i]]);
        last = i;
    }
    if (last < 63) w.put(ac.code[0], ac.length[0]);
}

// The colour conversion of one pixel; a see-through pixel is first laid
// over white (an opaque one would composite to itself exactly).
[[gnu::always_inline]] inline void ycc(std::uint32_t v, float& y, float& cb, float& cr) {
    float red = float((v >> 16) & 0xFF), green = float((v >> 8) & 0xFF), blue = float(v & 0xFF);
    if (v >> 24 != 0xFF) {
        const float a = float(v >> 24) / 255.0f;
        red = 255.0f * (1 - a) + a * red;
        green = 255.0f * (1 - a) + a * green;
        blue = 255.0f * (1 - a) + a * blue;
    }
    y = 0.299f * red + 0.587f * green + 0.114f * blue - 128;
    cb = -0.168736f * red - 0.331264f * green + 0.5f * blue;
    cr = 0.5f * red - 0.418688f * green - 0.081312f * blue;
}

// An MCU's samples straight into its blocks: `rows` points at each of its
// rows' first pixel (edges already repeated). With subsampling the blocks
// are Y top left, top right, bottom left, bottom right, then Cb and Cr, each
// chroma sample the mean 0.25f * (a + b + c + d) of a 2x2 square; without,
// Y, Cb and Cr.
void convert_mcu_plain(const std::uint32_t* const* rows, bool sub, float* blocks) {
    if (!sub) {
        for (int r = 0; r < 8; ++r)
            for (int x = 0; x < 8; ++x)
                ycc(rows[r][x], blocks[r * 8 + x], blocks[64 + r * 8 + x], blocks[128 + r * 8 + x]);
        return;
    }
    for (int y = 0; y < 8; ++y) {
        float cb[2][16], cr[2][16];
        for (int k = 0; k < 2; ++k) {
            const int r = 2 * y + k;
            float* luma = blocks + (r / 8) * 128 + (r % 8) * 8;
            for (int x = 0; x < 16; ++x) ycc(rows[r][x], luma[(x / 8) * 64 + x % 8], cb[k][x], cr[k][x]);
        }
        for (int x = 0; x < 8; ++x) {
            blocks[256 + y * 8 + x] = 0.25f * (cb[0][2 * x] + cb[0][2 * x + 1] + cb[1][2 * x] + cb[1][2 * x + 1]);
            blocks[320 + y * 8 + x] = 0.25f * (cr[0][2 * x] + cr[0][2 * x + 1] + cr[1][2 * x] + cr[1][2 * x + 1]);
        }
    }
}

// Eight pixels' conversion as ycc does it, lane by lane.
[[gnu::always_inline]] __attribute__((target("avx2"))) inline void ycc8(const std::uint32_t* p, __m256& y, __m256& cb,
                                                                       __m256& cr) {
    const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    const __m256i low = _mm256_set1_epi32(0xFF);
    __m256 red = _mm256_cvtepi32_ps(_mm256_and_si256(_mm256_srli_epi32(v, 16), low));
    __m256 green = _mm256_cvtepi32_ps(_mm256_and_si256(_mm256_srli_epi32(v, 8), low));
    __m256 blue = _mm256_cvtepi32_ps(_mm256_and_si256(v, low));
    if (!_mm256_testc_si256(v, _mm256_set1_epi32(int(0xFF000000u)))) {
        // Opaque lanes among them get a = 1 and come out unchanged.
        const __m256 a = _mm256_div_ps(_mm256_cvtepi32_ps(_mm256_srli_epi32(v, 24)), _mm256_set1_ps(255.0f));
        const __m256 white = _mm256_mul_ps(_mm256_set1_ps(255.0f), _mm256_sub_ps(_mm256_set1_ps(1.0f), a));
        red = _mm256_add_ps(white, _mm256_mul_ps(a, red));
        green = _mm256_add_ps(white, _mm256_mul_ps(a, green));
        blue = _mm256_add_ps(white, _mm256_mul_ps(a, blue));
    }
    y = _mm256_sub_ps(_mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(_mm256_set1_ps(0.299f), red),
                                                  _mm256_mul_ps(_mm256_set1_ps(0.587f), green)),
                                    _mm256_mul_ps(_mm256_set1_ps(0.114f), blue)),
                      _mm256_set1_ps(128.0f));
    cb = _mm256_add_ps(_mm256_sub_ps(_mm256_mul_ps(_mm256_set1_ps(-0.168736f), red),
                                     _mm256_mul_ps(_mm256_set1_ps(0.331264f), green)),
                       _mm256_mul_ps(_mm256_set1_ps(0.5f), blue));
    cr = _mm256_sub_ps(_mm256_sub_ps(_mm256_mul_ps(_mm256_set1_ps(0.5f), red),
                                     _mm256_mul_ps(_mm256_set1_ps(0.418688f), green)),
                       _mm256_mul_ps(_mm256_set1_ps(0.081312f), blue));
}

// The mean of each 2x2 square of two rows of 16 samples, summed in the
// order convert_mcu_plain sums them: ((a + b) + c) + d.
[[gnu::always_inline]] __attribute__((target("avx2"))) inline __m256 mean_2x2(__m256 a0, __m256 a1, __m256 b0,
                                                                             __m256 b1) {
    // Lanes come out as pairs 0 1 4 5 | 2 3 6 7 and are put back in order.
    const __m256 even0 = _mm256_shuffle_ps(a0, a1, _MM_SHUFFLE(2, 0, 2, 0));
    const __m256 odd0 = _mm256_shuffle_ps(a0, a1, _MM_SHUFFLE(3, 1, 3, 1));
    const __m256 even1 = _mm256_shuffle_ps(b0, b1, _MM_SHUFFLE(2, 0, 2, 0));
    const __m256 odd1 = _mm256_shuffle_ps(b0, b1, _MM_SHUFFLE(3, 1, 3, 1));
    const __m256 m = _mm256_mul_ps(_mm256_set1_ps(0.25f),
                                   _mm256_add_ps(_mm256_add_ps(_mm256_add_ps(even0, odd0), even1), odd1));
    return _mm256_castpd_ps(_mm256_permute4x64_pd(_mm256_castps_pd(m), _MM_SHUFFLE(3, 1, 2, 0)));
}

__attribute__((target("avx2"))) void convert_mcu_avx2(const std::uint32_t* const* rows, bool sub, float* blocks) {
    __m256 y, cb, cr;
    if (!sub) {
        for (int r = 0; r < 8; ++r) {
            ycc8(rows[r], y, cb, cr);
            _mm256_store_ps(blocks + r * 8, y);
            _mm256_store_ps(blocks + 64 + r * 8, cb);
            _mm256_store_ps(blocks + 128 + r * 8, cr);
        }
        return;
    }
    for (int r = 0; r < 16; r += 2) {
        __m256 cb00, cb01, cb10, cb11, cr00, cr01, cr10, cr11;
        float* luma = blocks + (r / 8) * 128 + (r % 8) * 8;
        ycc8(rows[r], y, cb00, cr00);
        _mm256_store_ps(luma, y);
        ycc8(rows[r] + 8, y, cb01, cr01);
        _mm256_store_ps(luma + 64, y);
        ycc8(rows[r + 1], y, cb10, cr10);
        _mm256_store_ps(luma + 8, y);
        ycc8(rows[r + 1] + 8, y, cb11, cr11);
        _mm256_store_ps(luma + 72, y);
        _mm256_store_ps(blocks + 256 + r * 4, mean_2x2(cb00, cb01, cb10, cb11));
        _mm256_store_ps(blocks + 320 + r * 4, mean_2x2(cr00, cr01, cr10, cr11));
    }
}

// One run of strips' bits: whole bytes, then `count` bits in the low end of
// `acc`. A cache line of its own: neighbouring runs are coded on other
// threads at once.
struct alignas(64) RunBits {
    std::unique_ptr<std::uint8_t[]> bytes;
    std::size_t size = 0, capacity = 0;
    std::uint64_t acc = 0;
    unsigned count = 0;
};

// Room for one MCU's codes: a block needs at most 22 bits of DC, 63 AC
// codes of at most 26 bits, three runs of sixteen zeros and an end code,
// and the last eight-byte store may reach past its bytes.
constexpr std::size_t mcu_room = 6 * 224 + 8;

// What every run of one picture shares.
struct Picture {
    const std::uint32_t* pixels;
    int width, height;
    bool sub;
    int mcu;
    std::size_t mcus_x;
    alignas(32) float luma_steps[64];
    alignas(32) float chroma_steps[64];
};

// Codes strips [b, e) into `out`. The DC predictors start from the last
// blocks of strip b - 1, worked out again here.
template <bool Wide>
[[gnu::always_inline]] inline void code_run(const Picture& pic, std::size_t b, std::size_t e, RunBits& out) {
    const Shared& sh = shared();
    const int mcu = pic.mcu, width = pic.width;
    const int luma_blocks = pic.sub ? 4 : 1;
    alignas(32) float blocks[6 * 64];
    Coefficients q;
    std::uint32_t edge[16][16];
    const std::uint32_t* rows[16];
    // The converted blocks of the MCU at column mx of strip `strip`; rows
    // past the bottom repeat the last one, columns past the right the last.
    auto convert = [&](std::size_t strip, int mx) {
        const bool inside = mx + mcu <= width;
        for (int r = 0; r < mcu; ++r) {
            const int y = std::min(int(strip) * mcu + r, pic.height - 1);
            const std::uint32_t* src = pic.pixels + std::size_t(y) * std::size_t(width);
            if (inside) {
                rows[r] = src + mx;
            } else {
                for (int x = 0; x < mcu; ++x) edge[r][x] = src[std::min(mx + x, width - 1)];
                rows[r] = edge[r];
            }
        }
        if constexpr (Wide) convert_mcu_avx2(rows, pic.sub, blocks);
        else convert_mcu_plain(rows, pic.sub, blocks);
    };
    auto quantise = [&](int k) {
        const float* steps = k < luma_blocks ? pic.luma_steps : pic.chroma_steps;
        if constexpr (Wide) jpeg_quantise_block_avx2(blocks + k * 64, steps, q);
        else jpeg_quantise_block(blocks + k * 64, steps, q);
    };
    std::int32_t pred[3] = {0, 0, 0};
    if (b > 0) {
        convert(b - 1, int(pic.mcus_x - 1) * mcu);
        for (int k = luma_blocks - 1; k < luma_blocks + 2; ++k) {
            quantise(k);
            pred[std::max(0, k - luma_blocks + 1)] = q.value[0];
        }
    }
    // A first guess at the size; the buffer grows if it is short.
    out.capacity = (e - b) * pic.mcus_x * std::size_t(luma_blocks + 2) * 16 + mcu_room;
    out.bytes.reset(new std::uint8_t[out.capacity]);
    BitSink w{out.bytes.get(), 0, 0};
    std::uint8_t* end = out.bytes.get() + out.capacity;
    for (std::size_t strip = b; strip < e; ++strip)
        for (int mx = 0; mx < width; mx += mcu) {
            if (std::size_t(end - w.at) < mcu_room) [[unlikely]] {
                const std::size_t used = std::size_t(w.at - out.bytes.get());
                out.capacity = 2 * out.capacity;
                std::unique_ptr<std::uint8_t[]> more(new std::uint8_t[out.capacity]);
                std::memcpy(more.get(), out.bytes.get(), used);
                out.bytes = std::move(more);
                w.at = out.bytes.get() + used;
                end = out.bytes.get() + out.capacity;
            }
            convert(strip, mx);
            for (int k = 0; k < luma_blocks; ++k) {
                quantise(k);
                jpeg_encode_block(q, pred[0], sh.dc_luma, sh.ac_luma, w);
            }
            quantise(luma_blocks);
            jpeg_encode_block(q, pred[1], sh.dc_chroma, sh.ac_chroma, w);
            quantise(luma_blocks + 1);
            jpeg_encode_block(q, pred[2], sh.dc_chroma, sh.ac_chroma, w);
        }
    out.size = std::size_t(w.at - out.bytes.get());
    out.acc = w.acc & ((std::uint64_t(1) << w.count) - 1);
    out.count = w.count;
}

using CodeRun = void (*)(const Picture&, std::size_t, std::size_t, RunBits&);
void code_run_plain(const Picture& pic, std::size_t b, std::size_t e, RunBits& out) { code_run<false>(pic, b, e, out); }
// The integer work takes the bit instructions that come with AVX2; they
// change no value.
__attribute__((target("avx2,bmi,bmi2"))) void code_run_avx2(const Picture& pic, std::size_t b, std::size_t e,
                                                             RunBits& out) {
    code_run<true>(pic, b, e, out);
}
CodeRun pick_code_run() {
    static const CodeRun chosen =
        __builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi") && __builtin_cpu_supports("bmi2")
            ? code_run_avx2
            : code_run_plain;
    return chosen;
}

// The entropy-coded segment: the runs' bits joined, with a 0 after every
// 0xFF byte, written into `out` from `at` on; `out` grows as needed and is
// cut to the bytes written at the end.
struct SegmentWriter {
    std::vector<std::uint8_t>& out;
    std::size_t at;
    std::uint64_t acc = 0;  // the low `count` bits are waiting
    unsigned count = 0;     // below 8 between calls

    void room(std::size_t n) {
        if (out.size() - at < n) [[unlikely]] out.resize(std::max(out.size() * 2, at + n));
    }
    void byte(std::uint8_t b) {
        out[at++] = b;
        if (b == 0xFF) out[at++] = 0;
    }
    // `value` below 2^n, n <= 32.
    void put(std::uint64_t value, unsigned n) {
        room(10);
        acc = acc << n | value;
        count += n;
        while (count >= 8) {
            count -= 8;
            byte(std::uint8_t(acc >> count));
        }
        acc &= (std::uint64_t(1) << count) - 1;
    }
    void append(const RunBits& run) {
        const std::uint8_t* src = run.bytes.get();
        std::size_t i = 0;
        // Eight bytes at a time: the waiting bits go in front and as many
        // come off the back, so `count` stays as it is.
        const unsigned k = count;
        for (; i + 8 <= run.size; i += 8) {
            std::uint64_t x;
            std::memcpy(&x, src + i, 8);
            x = __builtin_bswap64(x);
            const std::uint64_t word = acc << 1 << (63 - k) | x >> k;
            acc = x & ((std::uint64_t(1) << k) - 1);
            room(16);
            const std::uint64_t t = ~word;  // a zero byte where word has 0xFF
            if (((t - 0x0101010101010101ull) & ~t & 0x8080808080808080ull) == 0) {
                const std::uint64_t be = __builtin_bswap64(word);
                std::memcpy(out.data() + at, &be, 8);
                at += 8;
            } else {
                for (int s = 56; s >= 0; s -= 8) byte(std::uint8_t(word >> s));
            }
        }
        for (; i < run.size; ++i) put(src[i], 8);
        if (run.count) put(run.acc, run.count);
    }
};

void jpeg_write_segment(std::vector<std::uint8_t>& out, std::uint8_t marker, const std::vector<std::uint8_t>& payload) {
    out.push_back(0xFF);
    out.push_back(marker);
    out.push_back(std::uint8_t((payload.size() + 2) >> 8));
    out.push_back(std::uint8_t(payload.size() + 2));
    out.insert(out.end(), payload.begin(), payload.end());
}

void put_table(std::vector<std::uint8_t>& p, std::uint8_t cls, const std::uint8_t counts[16], const std::uint8_t* syms) {
    p.push_back(cls);
    p.insert(p.end(), counts, counts + 16);
    int n = 0;
    for (int i = 0; i < 16; ++i) n += counts[i];
    p.insert(p.end(), syms, syms + n);
}

}  // namespace

void jpeg_quant_table(int which, int quality, std::uint8_t out[64]) {
    const int q = std::clamp(quality, 1, 100);
    const int s = q < 50 ? 5000 / q : 200 - 2 * q;
    const std::uint8_t* base = which == 0 ? std_luma : std_chroma;
    for (int i = 0; i < 64; ++i) out[i] = std::uint8_t(std::clamp((s * base[i] + 50) / 100, 1, 255));
}

std::vector<std::uint8_t> encode_jpeg(const std::uint32_t* pixels, int width, int height, int quality) {
    std::vector<std::uint8_t> out;
    if (!pixels || width < 1 || height < 1 || width > 65535 || height > 65535) return out;
    const int q = std::clamp(quality, 1, 100);
    const bool sub = q < 90;
    std::uint8_t luma[64], chroma[64];
    jpeg_quant_table(0, q, luma);
    jpeg_quant_table(1, q, chroma);

    const int mcu = sub ? 16 : 8;

    out = {0xFF, 0xD8};
    jpeg_write_segment(out, 0xE0, {'J', 'F', 'I', 'F', 0, 1, 1, 0, 0, 1, 0, 1, 0, 0});
    std::vector<std::uint8_t> dqt = {0};
    for (int i = 0; i < 64; ++i) dqt.push_back(luma[jpeg_zigzag[i]]);
    dqt.push_back(1);
    for (int i = 0; i < 64; ++i) dqt.push_back(chroma[jpeg_zigzag[i]]);
    jpeg_write_segment(out, 0xDB, dqt);
    jpeg_write_segment(out, 0xC0,
                       {8, std::uint8_t(height >> 8), std::uint8_t(height), std::uint8_t(width >> 8),
                        std::uint8_t(width), 3, 1, std::uint8_t(sub ? 0x22 : 0x11), 0, 2, 0x11, 1, 3, 0x11, 1});
    std::vector<std::uint8_t> dht;
    put_table(dht, 0x00, dc_luma_counts, dc_symbols);
    put_table(dht, 0x10, ac_luma_counts, ac_luma_symbols);
    put_table(dht, 0x01, dc_chroma_counts, dc_symbols);
    put_table(dht, 0x11, ac_chroma_counts, ac_chroma_symbols);
    jpeg_write_segment(out, 0xC4, dht);
    jpeg_write_segment(out, 0xDA, {3, 1, 0x00, 2, 0x11, 3, 0x11, 0, 63, 0});

    // Runs of strips of MCU rows are transformed and coded on their own, in
    // parallel, and the runs' bits are then joined. A run's DC predictors
    // start from the previous strip's last blocks, worked out again.
    Picture pic;
    pic.pixels = pixels;
    pic.width = width;
    pic.height = height;
    pic.sub = sub;
    pic.mcu = mcu;
    pic.mcus_x = std::size_t((width + mcu - 1) / mcu);
    for (int i = 0; i < 64; ++i) {
        pic.luma_steps[i] = float(luma[i]);
        pic.chroma_steps[i] = float(chroma[i]);
    }
    const std::size_t strips = std::size_t((height + mcu - 1) / mcu);
    // Two runs of strips a thread: each run's first strip works out its DC
    // predictors again, so fewer, longer runs cost less than one strip at a
    // time, and a late thread still finds work. Handing a loop to the pool
    // wakes every worker, which costs more processor time than coding a
    // picture of under inline_blocks blocks (about a quarter of a
    // millisecond) here, as one run.
    constexpr std::size_t inline_blocks = 2048;
    const std::size_t blocks = strips * pic.mcus_x * std::size_t(sub ? 6 : 3);
    const std::size_t runs = blocks < inline_blocks ? 1 : 2 * (std::size_t(chunk_worker_count()) + 1);
    const std::size_t run_strips = std::max<std::size_t>(1, (strips + runs - 1) / runs);
    std::vector<RunBits> bits((strips + run_strips - 1) / run_strips);
    const CodeRun code = pick_code_run();
    velth_for_chunks(strips, run_strips, std::uint64_t(width) * std::uint64_t(height) * 12,
                     [&](std::uint64_t b, std::uint64_t e, std::uint64_t) { code(pic, b, e, bits[b / run_strips]); });
    std::size_t total = 0;
    for (const RunBits& r : bits) total += r.size + 1;
    SegmentWriter w{out, out.size()};
    out.resize(out.size() + total + total / 64 + 64);
    for (const RunBits& r : bits) w.append(r);
    if (w.count) w.put(0xFFu >> w.count, 8 - w.count);
    w.room(2);
    out[w.at++] = 0xFF;
    out[w.at++] = 0xD9;
    out.resize(w.at);
    return out;
}

}  // namespace ovex::userland::velth
