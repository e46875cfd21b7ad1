#include <algorithm>
#include <bit>
#include <cmath>
#include <emmintrin.h>
#include <immintrin.h>
#include <mutex>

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
    float dct[8][8];
    alignas(16) float dct_t[8][8];  // dct_t[n][u] = dct[u][n]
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
        return t;
    }();
    return s;
}

// Bits gather in a 64-bit word and leave a byte at a time.
struct JpegBitWriter {
    std::vector<std::uint8_t>& out;
    std::uint64_t acc = 0;
    int count = 0;  // bits waiting in acc, below 8 between calls
    void put(std::uint32_t value, int n) {
        if (n <= 0) return;
        acc = acc << n | (value & ((1u << n) - 1));
        count += n;
        while (count >= 8) {
            count -= 8;
            const std::uint8_t b = std::uint8_t(acc >> count);
            out.push_back(b);
            if (b == 0xFF) out.push_back(0);
        }
    }
    // Eight more bits, as put(b, 8) would take them.
    void put_byte(std::uint8_t b) {
        acc = acc << 8 | b;
        const std::uint8_t o = std::uint8_t(acc >> count);
        out.push_back(o);
        if (o == 0xFF) out.push_back(0);
    }
};

// One strip's codes as plain bits: whole bytes, then `count` trailing bits
// in the low end of `acc`. Byte stuffing waits until the strips are joined,
// since it depends on where a strip's bits fall in the file's bytes.
// A cache line of its own: neighbouring strips are coded on other threads at
// once, and every bit written updates the accumulator.
struct alignas(64) StripBits {
    std::vector<std::uint8_t> bytes;
    std::uint64_t acc = 0;
    int count = 0;
    void put(std::uint32_t value, int n) {
        acc = acc << n | (value & ((1u << n) - 1));
        count += n;
        if (count >= 32) {
            count -= 32;
            const std::uint32_t word = std::uint32_t(acc >> count);
            bytes.push_back(std::uint8_t(word >> 24));
            bytes.push_back(std::uint8_t(word >> 16));
            bytes.push_back(std::uint8_t(word >> 8));
            bytes.push_back(std::uint8_t(word));
        }
    }
    void append_to(JpegBitWriter& w) const {
        for (std::uint8_t b : bytes) w.put_byte(b);
        w.put(std::uint32_t(acc), count);
    }
};

void jpeg_write_segment(std::vector<std::uint8_t>& out, std::uint8_t marker, const std::vector<std::uint8_t>& payload) {
    out.push_back(0xFF);
    out.push_back(marker);
    out.push_back(std::uint8_t((payload.size() + 2) >> 8));
    out.push_back(std::uint8_t(payload.size() + 2));
    out.insert(out.end(), payload.begin(), payload.end());
}

int category(std::int32_t v) {
    return std::bit_width(std::uint32_t(v < 0 ? -std::int64_t(v) : v));
}

// The forward transform and quantisation, into zig-zag order. Each sum
// keeps its order (from 0, by increasing n) per coefficient; the loops are
// turned so four coefficients go together.
// `table` holds the quantisation steps as floats, made once per picture.
void jpeg_quantise_block(const float in[64], const float table[64], std::int16_t q[64]) {
    const Shared& sh = shared();
    const auto& T = sh.dct;
    const auto& Tt = sh.dct_t;
    alignas(16) float rows[64], f[64];
    for (int y = 0; y < 8; ++y) {
        __m128 a = _mm_setzero_ps(), b = _mm_setzero_ps();
        for (int n = 0; n < 8; ++n) {
            const __m128 x = _mm_set1_ps(in[y * 8 + n]);
            a = _mm_add_ps(a, _mm_mul_ps(x, _mm_load_ps(Tt[n])));
            b = _mm_add_ps(b, _mm_mul_ps(x, _mm_load_ps(Tt[n] + 4)));
        }
        _mm_store_ps(rows + y * 8, a);
        _mm_store_ps(rows + y * 8 + 4, b);
    }
    for (int v = 0; v < 8; ++v) {
        __m128 a = _mm_setzero_ps(), b = _mm_setzero_ps();
        for (int n = 0; n < 8; ++n) {
            const __m128 t = _mm_set1_ps(T[v][n]);
            a = _mm_add_ps(a, _mm_mul_ps(_mm_load_ps(rows + n * 8), t));
            b = _mm_add_ps(b, _mm_mul_ps(_mm_load_ps(rows + n * 8 + 4), t));
        }
        _mm_store_ps(f + v * 8, a);
        _mm_store_ps(f + v * 8 + 4, b);
    }
    // Rounding half away from zero as lroundf does: the fraction left after
    // truncation is exact, so comparing it with 0.5 decides.
    alignas(16) std::int32_t nat[64];
    const __m128 half = _mm_set1_ps(0.5f), sign = _mm_set1_ps(-0.0f);
    for (int i = 0; i < 64; i += 4) {
        const __m128 d = _mm_loadu_ps(table + i);
        const __m128 x = _mm_div_ps(_mm_load_ps(f + i), d);
        const __m128i t = _mm_cvttps_epi32(x);
        const __m128 frac = _mm_andnot_ps(sign, _mm_sub_ps(x, _mm_cvtepi32_ps(t)));
        const __m128i up = _mm_castps_si128(_mm_cmpge_ps(frac, half));  // -1 where the magnitude grows
        const __m128i neg = _mm_srai_epi32(_mm_castps_si128(x), 31);     // -1 for negative values
        // t + 1 for positive, t - 1 for negative, where up.
        const __m128i step = _mm_and_si128(up, _mm_or_si128(neg, _mm_set1_epi32(1)));
        _mm_store_si128(reinterpret_cast<__m128i*>(nat + i), _mm_add_epi32(t, step));
    }
    // An 8x8 transform of samples within ±128 stays within ±1024.
    for (int i = 0; i < 64; ++i) q[i] = std::int16_t(nat[jpeg_zigzag[i]]);
}

// The same transform and rounding eight lanes at a time where the processor
// has them: each lane does the very operations of the four-lane form, in
// the same order, so the coefficients are the same bit for bit.
__attribute__((target("avx2"))) void jpeg_quantise_block_avx2(const float in[64], const float table[64],
                                                              std::int16_t q[64]) {
    const Shared& sh = shared();
    const auto& T = sh.dct;
    const auto& Tt = sh.dct_t;
    alignas(32) float rows[64], f[64];
    for (int y = 0; y < 8; ++y) {
        __m256 a = _mm256_setzero_ps();
        for (int n = 0; n < 8; ++n)
            a = _mm256_add_ps(a, _mm256_mul_ps(_mm256_set1_ps(in[y * 8 + n]), _mm256_loadu_ps(Tt[n])));
        _mm256_store_ps(rows + y * 8, a);
    }
    for (int v = 0; v < 8; ++v) {
        __m256 a = _mm256_setzero_ps();
        for (int n = 0; n < 8; ++n)
            a = _mm256_add_ps(a, _mm256_mul_ps(_mm256_load_ps(rows + n * 8), _mm256_set1_ps(T[v][n])));
        _mm256_store_ps(f + v * 8, a);
    }
    alignas(32) std::int32_t nat[64];
    const __m256 half = _mm256_set1_ps(0.5f), sign = _mm256_set1_ps(-0.0f);
    const __m256i one = _mm256_set1_epi32(1);
    for (int i = 0; i < 64; i += 8) {
        const __m256 x = _mm256_div_ps(_mm256_load_ps(f + i), _mm256_loadu_ps(table + i));
        const __m256i t = _mm256_cvttps_epi32(x);
        const __m256 frac = _mm256_andnot_ps(sign, _mm256_sub_ps(x, _mm256_cvtepi32_ps(t)));
        const __m256i up = _mm256_castps_si256(_mm256_cmp_ps(frac, half, _CMP_GE_OS));
        const __m256i neg = _mm256_srai_epi32(_mm256_castps_si256(x), 31);
        const __m256i step = _mm256_and_si256(up, _mm256_or_si256(neg, one));
        _mm256_store_si256(reinterpret_cast<__m256i*>(nat + i), _mm256_add_epi32(t, step));
    }
    for (int i = 0; i < 64; ++i) q[i] = std::int16_t(nat[jpeg_zigzag[i]]);
}

using QuantiseBlock = void (*)(const float*, const float*, std::int16_t*);

QuantiseBlock pick_quantise_block() {
    static const QuantiseBlock chosen = __builtin_cpu_supports("avx2") ? jpeg_quantise_block_avx2 : jpeg_quantise_block;
    return chosen;
}

// The codes of one quantised block.
template <class Writer>
void jpeg_encode_block(const std::int16_t q[64], std::int32_t& predictor, const CodeTable& dc, const CodeTable& ac,
                       Writer& w) {
    // A code and its value's bits go out as one put (at most 27 bits).
    auto coded = [&](const CodeTable& t, int sym, std::int32_t v, int c) {
        const std::uint32_t bits = c ? std::uint32_t(v < 0 ? v + (1 << c) - 1 : v) & ((1u << c) - 1) : 0;
        w.put(std::uint32_t(t.code[sym]) << c | bits, t.length[sym] + c);
    };
    const std::int32_t diff = q[0] - predictor;
    predictor = q[0];
    const int c = category(diff);
    coded(dc, c, diff, c);
    // Most AC coefficients are zero: walk only the others, found from a
    // mask of which are not.
    std::uint64_t nonzero = 0;
    const __m128i zero = _mm_setzero_si128();
    for (int i = 0; i < 64; i += 8) {
        const __m128i z = _mm_cmpeq_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(q + i)), zero);
        const unsigned zeros = unsigned(_mm_movemask_epi8(_mm_packs_epi16(z, z))) & 0xFFu;
        nonzero |= std::uint64_t(~zeros & 0xFFu) << i;
    }
    nonzero &= ~std::uint64_t(1);  // the DC term went above
    int last = 0;
    while (nonzero) {
        const int i = std::countr_zero(nonzero);
        nonzero &= nonzero - 1;
        int run = i - last - 1;
        while (run > 15) {
            w.put(ac.code[0xF0], ac.length[0xF0]);
            run -= 16;
        }
        const int ci = category(q[i]);
        coded(ac, run << 4 | ci, q[i], ci);
        last = i;
    }
    if (last < 63) w.put(ac.code[0], ac.length[0]);
}

// One opaque row's Y, Cb and Cr. Inlined into a plain and a wider build of
// the same loop: the operations and their order are the same in both, so
// the samples are equal to the bit.
[[gnu::always_inline]] inline void convert_opaque_row(const std::uint32_t* src, float* yr, float* br, float* rr,
                                                     std::size_t first, std::size_t width) {
    for (std::size_t i = first; i < width; ++i) {
        const std::uint32_t v = src[i];
        const float red = float((v >> 16) & 0xFF), green = float((v >> 8) & 0xFF), blue = float(v & 0xFF);
        yr[i] = 0.299f * red + 0.587f * green + 0.114f * blue - 128;
        br[i] = -0.168736f * red - 0.331264f * green + 0.5f * blue;
        rr[i] = 0.5f * red - 0.418688f * green - 0.081312f * blue;
    }
}
using ConvertOpaqueRow = void (*)(const std::uint32_t*, float*, float*, float*, std::size_t, std::size_t);
void convert_opaque_row_plain(const std::uint32_t* src, float* yr, float* br, float* rr, std::size_t first,
                              std::size_t width) {
    convert_opaque_row(src, yr, br, rr, first, width);
}
__attribute__((target("avx2"))) void convert_opaque_row_avx2(const std::uint32_t* src, float* yr, float* br, float* rr,
                                                             std::size_t first, std::size_t width) {
    convert_opaque_row(src, yr, br, rr, first, width);
}
ConvertOpaqueRow pick_convert_opaque_row() {
    static const ConvertOpaqueRow chosen =
        __builtin_cpu_supports("avx2") ? convert_opaque_row_avx2 : convert_opaque_row_plain;
    return chosen;
}

// Y, Cb and Cr of one strip of MCU rows; rows past the bottom repeat the
// last one, as the clamped sample positions ask.
struct StripPlanes {
    std::vector<float> Y, Cb, Cr;
    StripPlanes(std::size_t width, int rows) : Y(width * std::size_t(rows)), Cb(Y.size()), Cr(Y.size()) {}

    // Columns from `first` on; the others are left as they were.
    void convert(const std::uint32_t* pixels, std::size_t width, int height, int top, std::size_t first) {
        const ConvertOpaqueRow convert_row = pick_convert_opaque_row();
        const int rows = int(Y.size() / width);
        for (int r = 0; r < rows; ++r) {
            const std::uint32_t* src = pixels + std::size_t(std::min(top + r, height - 1)) * width;
            float* yr = Y.data() + std::size_t(r) * width;
            float* br = Cb.data() + std::size_t(r) * width;
            float* rr = Cr.data() + std::size_t(r) * width;
            // Opaque rows (nearly all) take a loop with no branch, which
            // the compiler can widen; the sums are the same as below.
            bool opaque = true;
            for (std::size_t i = first; i < width; ++i) opaque &= src[i] >> 24 == 0xFF;
            if (opaque) {
                convert_row(src, yr, br, rr, first, width);
                continue;
            }
            for (std::size_t i = first; i < width; ++i) {
                const std::uint32_t v = src[i];
                float red = float((v >> 16) & 0xFF), green = float((v >> 8) & 0xFF), blue = float(v & 0xFF);
                // An opaque pixel composites over white to itself exactly.
                if (v >> 24 != 0xFF) {
                    const float a = float(v >> 24) / 255.0f;
                    red = 255.0f * (1 - a) + a * red;
                    green = 255.0f * (1 - a) + a * green;
                    blue = 255.0f * (1 - a) + a * blue;
                }
                yr[i] = 0.299f * red + 0.587f * green + 0.114f * blue - 128;
                br[i] = -0.168736f * red - 0.331264f * green + 0.5f * blue;
                rr[i] = 0.5f * red - 0.418688f * green - 0.081312f * blue;
            }
        }
    }
};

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
    const Shared& sh = shared();
    const int q = std::clamp(quality, 1, 100);
    const bool sub = q < 90;
    std::uint8_t luma[64], chroma[64];
    jpeg_quant_table(0, q, luma);
    jpeg_quant_table(1, q, chroma);

    const int mcu = sub ? 16 : 8;
    const std::size_t sw = std::size_t(width);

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

    // Each strip of MCU rows is transformed and coded on its own, in
    // parallel, and the strips' bits are then joined. A strip's DC
    // predictors start from the previous strip's last blocks: carried on
    // within a run of strips, worked out again for the first of a run.
    const int ys = sub ? 2 : 1;
    const std::size_t mcus_x = std::size_t((width + mcu - 1) / mcu), strips = std::size_t((height + mcu - 1) / mcu);
    const std::size_t per_mcu = std::size_t(ys * ys + 2);
    float luma_steps[64], chroma_steps[64];
    for (int i = 0; i < 64; ++i) {
        luma_steps[i] = float(luma[i]);
        chroma_steps[i] = float(chroma[i]);
    }
    std::vector<StripBits> bits(strips);
    const QuantiseBlock quantise_block = pick_quantise_block();
    // Two runs of strips a thread: each run's first strip works out its DC
    // predictors again and fills fresh planes, so fewer, longer runs cost
    // less than one strip at a time, and a late thread still finds work.
    const std::size_t runs = 2 * (std::size_t(chunk_worker_count()) + 1);
    const std::size_t run_strips = std::max<std::size_t>(1, (strips + runs - 1) / runs);
    velth_for_chunks(strips, run_strips, std::uint64_t(width) * std::uint64_t(height) * 12, [&](std::uint64_t b, std::uint64_t e, std::uint64_t) {
        StripPlanes sp(sw, mcu);
        float block[64];
        alignas(16) std::int16_t blocks[6 * 64];
        auto at = [&](const std::vector<float>& plane, int x, int y) {
            return plane[std::size_t(y) * sw + std::size_t(std::min(x, width - 1))];
        };
        // The quantised blocks of the MCU at column mx of the strip in sp.
        auto quantise_mcu = [&](int mx) {
            std::int16_t* dst = blocks;
            // An MCU wholly inside the picture needs no clamping of x.
            const bool inside = mx + mcu <= width;
            for (int by = 0; by < ys; ++by)
                for (int bx = 0; bx < ys; ++bx) {
                    if (inside) {
                        for (int y = 0; y < 8; ++y) {
                            const float* row = sp.Y.data() + std::size_t(by * 8 + y) * sw + std::size_t(mx + bx * 8);
                            for (int x = 0; x < 8; ++x) block[y * 8 + x] = row[x];
                        }
                    } else {
                        for (int y = 0; y < 8; ++y)
                            for (int x = 0; x < 8; ++x) block[y * 8 + x] = at(sp.Y, mx + bx * 8 + x, by * 8 + y);
                    }
                    quantise_block(block, luma_steps, dst);
                    dst += 64;
                }
            for (int comp = 1; comp <= 2; ++comp) {
                const std::vector<float>& plane = comp == 1 ? sp.Cb : sp.Cr;
                if (inside) {
                    for (int y = 0; y < 8; ++y) {
                        if (sub) {
                            const float* r0 = plane.data() + std::size_t(2 * y) * sw + std::size_t(mx);
                            const float* r1 = r0 + sw;
                            for (int x = 0; x < 8; ++x)
                                block[y * 8 + x] = 0.25f * (r0[2 * x] + r0[2 * x + 1] + r1[2 * x] + r1[2 * x + 1]);
                        } else {
                            const float* row = plane.data() + std::size_t(y) * sw + std::size_t(mx);
                            for (int x = 0; x < 8; ++x) block[y * 8 + x] = row[x];
                        }
                    }
                } else {
                    for (int y = 0; y < 8; ++y)
                        for (int x = 0; x < 8; ++x) {
                            if (sub) {
                                const int sx = mx + 2 * x, sy = 2 * y;
                                block[y * 8 + x] = 0.25f * (at(plane, sx, sy) + at(plane, sx + 1, sy) +
                                                            at(plane, sx, sy + 1) + at(plane, sx + 1, sy + 1));
                            } else {
                                block[y * 8 + x] = at(plane, mx + x, y);
                            }
                        }
                }
                quantise_block(block, chroma_steps, dst);
                dst += 64;
            }
        };
        std::int32_t pred[3] = {0, 0, 0};
        if (b > 0) {
            const int last_mx = int(mcus_x - 1) * mcu;
            sp.convert(pixels, sw, height, int(b - 1) * mcu, std::size_t(last_mx));
            quantise_mcu(last_mx);
            pred[0] = blocks[std::size_t(ys * ys - 1) * 64];
            pred[1] = blocks[std::size_t(ys * ys) * 64];
            pred[2] = blocks[std::size_t(ys * ys + 1) * 64];
        }
        for (std::uint64_t strip = b; strip < e; ++strip) {
            sp.convert(pixels, sw, height, int(strip) * mcu, 0);
            StripBits& sb = bits[strip];
            sb.bytes.reserve(mcus_x * per_mcu * 16);
            for (int mx = 0; mx < width; mx += mcu) {
                quantise_mcu(mx);
                const std::int16_t* blk = blocks;
                for (int k = 0; k < ys * ys; ++k, blk += 64) jpeg_encode_block(blk, pred[0], sh.dc_luma, sh.ac_luma, sb);
                jpeg_encode_block(blk, pred[1], sh.dc_chroma, sh.ac_chroma, sb);
                blk += 64;
                jpeg_encode_block(blk, pred[2], sh.dc_chroma, sh.ac_chroma, sb);
            }
        }
    });
    std::size_t total = 0;
    for (const StripBits& sb : bits) total += sb.bytes.size() + 4;
    out.reserve(out.size() + total + total / 64 + 16);
    JpegBitWriter w{out};
    for (const StripBits& sb : bits) sb.append_to(w);
    if (w.count) w.put(0xFF, 8 - w.count);
    out.push_back(0xFF);
    out.push_back(0xD9);
    return out;
}

}  // namespace ovex::userland::velth
