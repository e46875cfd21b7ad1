#include "vistarune/codec/transform.h"

#include <immintrin.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <mutex>

#include "crypto/cpu.h"

namespace ovex::vistarune {

const int32_t kDct8[8][8] = {
    {2896, 2896, 2896, 2896, 2896, 2896, 2896, 2896},
    {4017, 3406, 2276, 799, -799, -2276, -3406, -4017},
    {3784, 1567, -1567, -3784, -3784, -1567, 1567, 3784},
    {3406, -799, -4017, -2276, 2276, 4017, 799, -3406},
    {2896, -2896, -2896, 2896, 2896, -2896, -2896, 2896},
    {2276, -4017, 799, 3406, -3406, -799, 4017, -2276},
    {1567, -3784, 3784, -1567, -1567, 3784, -3784, 1567},
    {799, -2276, 3406, -4017, 4017, -3406, 2276, -799},
};

const uint8_t kZigZag[64] = {
    0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,  12, 19, 26, 33, 40, 48,
    41, 34, 27, 20, 13, 6,  7,  14, 21, 28, 35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23,
    30, 37, 44, 51, 58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63,
};

namespace {

QuantTable g_quant;
std::once_flag g_quant_once;

// The quantiser's divisor and rounding offset by natural index, for the
// vector loops: floats, since a float quotient of two integers below 2^24
// truncates to the exact integer quotient.
struct QuantSteps {
    alignas(32) float step[48][2][64];
    alignas(32) int32_t offset[48][2][64];
};
QuantSteps g_steps;

void build_quant_table() {
    static constexpr int kBase[6] = {16, 18, 20, 23, 25, 28};
    for (int p = 0; p < 48; ++p) {
        int s = (kBase[p % 6] << (p / 6)) >> 3;
        for (int c = 0; c < 2; ++c) {
            int k = c == 0 ? 2 : 3;
            for (int n = 0; n < 64; ++n) {
                int q = (((n % 8) + (n / 8)) * k + 8) * s / (n == 0 ? 16 : 12);
                g_quant[p][c][n] = uint16_t(q < 2 ? 1 : q);
                const int32_t step = 2 * g_quant[p][c][n];
                g_steps.step[p][c][n] = float(step);
                g_steps.offset[p][c][n] = n == 0 ? step / 2 : step / 3;
            }
        }
    }
}

constexpr uint8_t kPositionClass[64] = {
    0, 1, 1, 1, 1, 1, 2, 2, 2, 2, 2, 2, 2, 2, 2, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 4, 4, 4, 4,
    4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5,
};

std::atomic<int> g_forced_path{int(TransformPath::automatic)};

TransformPath active_path() {
    const auto p = TransformPath(g_forced_path.load(std::memory_order_relaxed));
    return p == TransformPath::automatic ? transform_path_best() : p;
}

void forward_dct8_scalar(const int32_t in[64], int32_t out[64]) {
    int32_t t[64];
    for (int y = 0; y < 8; ++y) {
        for (int u = 0; u < 8; ++u) {
            int32_t s = 0;
            for (int x = 0; x < 8; ++x) s += kDct8[u][x] * in[y * 8 + x];
            t[y * 8 + u] = (s + 256) >> 9;
        }
    }
    for (int v = 0; v < 8; ++v) {
        for (int u = 0; u < 8; ++u) {
            int32_t s = 0;
            for (int y = 0; y < 8; ++y) s += kDct8[v][y] * t[y * 8 + u];
            out[v * 8 + u] = (s + 8192) >> 14;
        }
    }
}

void inverse_dct8_scalar(const int32_t in[64], int32_t out[64]) {
    // A column of zero coefficients gives zeros in the first pass, so it is
    // left out of both passes; most residual blocks have few columns.
    int64_t t[64];
    int used[8], n_used = 0;
    for (int u = 0; u < 8; ++u) {
        bool any = false;
        for (int v = 0; v < 8; ++v) any |= in[v * 8 + u] != 0;
        if (any) used[n_used++] = u;
    }
    if (n_used == 0) {
        for (int k = 0; k < 64; ++k) out[k] = 0;
        return;
    }
    for (int k = 0; k < n_used; ++k) {
        const int u = used[k];
        for (int y = 0; y < 8; ++y) {
            int64_t s = 0;
            for (int v = 0; v < 8; ++v) s += int64_t(kDct8[v][y]) * in[v * 8 + u];
            t[y * 8 + u] = (s + 256) >> 9;
        }
    }
    for (int y = 0; y < 8; ++y) {
        for (int x = 0; x < 8; ++x) {
            int64_t s = 0;
            for (int k = 0; k < n_used; ++k) s += int64_t(kDct8[used[k]][x]) * t[y * 8 + used[k]];
            out[y * 8 + x] = int32_t((s + 524288) >> 20);
        }
    }
}

// Levels by natural index; returns the bit mask of the nonzero ones.
uint64_t quantise_scalar(const int32_t coef[64], const float* step, const int32_t* offset, int32_t level[64]) {
    uint64_t nonzero = 0;
    for (int n = 0; n < 64; ++n) {
        int32_t mag = (std::abs(coef[n]) + offset[n]) / int32_t(step[n]);
        if (mag > 60000) mag = 60000;
        level[n] = coef[n] < 0 ? -mag : mag;
        if (mag) nonzero |= uint64_t(1) << n;
    }
    return nonzero;
}

// ---- Vector loops ----
// The transforms run on 16-bit lanes with 32-bit multiply-adds, which give
// exactly the scalar sums while every value fits its lane. Each checks its
// input's range and returns false, leaving the work to the scalar loop, when
// a lane could overflow: only made-up blocks come near.
//
// Bounds: a row of the matrix sums to at most 23168 in magnitude, so 16-bit
// inputs give 32-bit sums below 2^30; the forward transform's first pass
// stays within 16 bits for inputs within +-700 (a residual is within +-510).

// Pairs of matrix entries for the multiply-adds: forward[m][k] holds
// (T[m][2k], T[m][2k+1]), inverse[m][k] (T[2k][m], T[2k+1][m]).
struct MaddPairs {
    alignas(16) int32_t forward[8][4];
    alignas(16) int32_t inverse[8][4];
    MaddPairs() {
        auto pair = [](int32_t a, int32_t b) { return int32_t(uint32_t(uint16_t(a)) | uint32_t(uint16_t(b)) << 16); };
        for (int m = 0; m < 8; ++m)
            for (int k = 0; k < 4; ++k) {
                forward[m][k] = pair(kDct8[m][2 * k], kDct8[m][2 * k + 1]);
                inverse[m][k] = pair(kDct8[2 * k][m], kDct8[2 * k + 1][m]);
            }
    }
};
const MaddPairs g_pairs;

// Rows r[y] of eight 16-bit lanes become columns.
inline void transpose8(__m128i r[8]) {
    const __m128i a0 = _mm_unpacklo_epi16(r[0], r[1]), a1 = _mm_unpackhi_epi16(r[0], r[1]);
    const __m128i a2 = _mm_unpacklo_epi16(r[2], r[3]), a3 = _mm_unpackhi_epi16(r[2], r[3]);
    const __m128i a4 = _mm_unpacklo_epi16(r[4], r[5]), a5 = _mm_unpackhi_epi16(r[4], r[5]);
    const __m128i a6 = _mm_unpacklo_epi16(r[6], r[7]), a7 = _mm_unpackhi_epi16(r[6], r[7]);
    const __m128i b0 = _mm_unpacklo_epi32(a0, a2), b1 = _mm_unpackhi_epi32(a0, a2);
    const __m128i b2 = _mm_unpacklo_epi32(a1, a3), b3 = _mm_unpackhi_epi32(a1, a3);
    const __m128i b4 = _mm_unpacklo_epi32(a4, a6), b5 = _mm_unpackhi_epi32(a4, a6);
    const __m128i b6 = _mm_unpacklo_epi32(a5, a7), b7 = _mm_unpackhi_epi32(a5, a7);
    r[0] = _mm_unpacklo_epi64(b0, b4);
    r[1] = _mm_unpackhi_epi64(b0, b4);
    r[2] = _mm_unpacklo_epi64(b1, b5);
    r[3] = _mm_unpackhi_epi64(b1, b5);
    r[4] = _mm_unpacklo_epi64(b2, b6);
    r[5] = _mm_unpackhi_epi64(b2, b6);
    r[6] = _mm_unpacklo_epi64(b3, b7);
    r[7] = _mm_unpackhi_epi64(b3, b7);
}

// sum[m][j] = sum over k of C[m][k] * rows[k][j], in 32 bits, for the
// matrix C whose pairs are given.
inline void combine_rows_sse2(const __m128i rows[8], const int32_t pairs[8][4], int32_t sum[64]) {
    __m128i lo[4], hi[4];
    for (int k = 0; k < 4; ++k) {
        lo[k] = _mm_unpacklo_epi16(rows[2 * k], rows[2 * k + 1]);
        hi[k] = _mm_unpackhi_epi16(rows[2 * k], rows[2 * k + 1]);
    }
    for (int m = 0; m < 8; ++m) {
        __m128i c = _mm_set1_epi32(pairs[m][0]);
        __m128i a = _mm_madd_epi16(lo[0], c), b = _mm_madd_epi16(hi[0], c);
        for (int k = 1; k < 4; ++k) {
            c = _mm_set1_epi32(pairs[m][k]);
            a = _mm_add_epi32(a, _mm_madd_epi16(lo[k], c));
            b = _mm_add_epi32(b, _mm_madd_epi16(hi[k], c));
        }
        _mm_storeu_si128(reinterpret_cast<__m128i*>(sum + 8 * m), a);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(sum + 8 * m + 4), b);
    }
}

// The AVX2 form takes a whole row of eight sums per multiply-add. Its values
// live in registers or in plain arrays: the Windows build cannot rely on a
// 32-byte aligned stack for spilled vectors.
__attribute__((target("avx2"))) void combine_rows_avx2(const __m128i rows[8], const int32_t pairs[8][4],
                                                       int32_t sum[64]) {
    __m256i p[4];
    for (int k = 0; k < 4; ++k)
        p[k] = _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_unpacklo_epi16(rows[2 * k], rows[2 * k + 1])),
                                       _mm_unpackhi_epi16(rows[2 * k], rows[2 * k + 1]), 1);
    for (int m = 0; m < 8; ++m) {
        __m256i a = _mm256_madd_epi16(p[0], _mm256_set1_epi32(pairs[m][0]));
        a = _mm256_add_epi32(a, _mm256_madd_epi16(p[1], _mm256_set1_epi32(pairs[m][1])));
        a = _mm256_add_epi32(a, _mm256_madd_epi16(p[2], _mm256_set1_epi32(pairs[m][2])));
        a = _mm256_add_epi32(a, _mm256_madd_epi16(p[3], _mm256_set1_epi32(pairs[m][3])));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(sum + 8 * m), a);
    }
}

inline void combine_rows(bool avx2, const __m128i rows[8], const int32_t pairs[8][4], int32_t sum[64]) {
    if (avx2)
        combine_rows_avx2(rows, pairs, sum);
    else
        combine_rows_sse2(rows, pairs, sum);
}

// Row m of sum, rounded and shifted, in eight 16-bit lanes (saturating).
inline __m128i rounded_row(const int32_t sum[64], int m, int shift) {
    const __m128i r = _mm_set1_epi32(1 << (shift - 1));
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(sum + 8 * m));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(sum + 8 * m + 4));
    return _mm_packs_epi32(_mm_sra_epi32(_mm_add_epi32(a, r), _mm_cvtsi32_si128(shift)),
                           _mm_sra_epi32(_mm_add_epi32(b, r), _mm_cvtsi32_si128(shift)));
}

// Loads eight rows of 32-bit values as 16-bit lanes; false when a value lies
// outside [-limit, limit].
inline bool load_rows(const int32_t in[64], int32_t limit, __m128i rows[8]) {
    const __m128i hi = _mm_set1_epi32(limit), lo = _mm_set1_epi32(-limit);
    __m128i bad = _mm_setzero_si128();
    for (int y = 0; y < 8; ++y) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 8 * y));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 8 * y + 4));
        bad = _mm_or_si128(bad, _mm_or_si128(_mm_cmpgt_epi32(a, hi), _mm_cmplt_epi32(a, lo)));
        bad = _mm_or_si128(bad, _mm_or_si128(_mm_cmpgt_epi32(b, hi), _mm_cmplt_epi32(b, lo)));
        rows[y] = _mm_packs_epi32(a, b);
    }
    return _mm_movemask_epi8(bad) == 0;
}

bool forward_dct8_vector(bool avx2, const int32_t in[64], int32_t out[64]) {
    __m128i rows[8];
    if (!load_rows(in, 700, rows)) return false;
    int32_t sum[64];
    transpose8(rows);
    combine_rows(avx2, rows, g_pairs.forward, sum);  // first pass, by column
    for (int u = 0; u < 8; ++u) rows[u] = rounded_row(sum, u, 9);
    transpose8(rows);
    combine_rows(avx2, rows, g_pairs.forward, sum);
    const __m128i r = _mm_set1_epi32(8192);
    for (int k = 0; k < 64; k += 4) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(sum + k));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + k), _mm_srai_epi32(_mm_add_epi32(a, r), 14));
    }
    return true;
}

// The first pass's values can reach about 1.4 million, past 16 bits; then
// the second pass takes them as t = 256 hi + lo with both parts in 16 bits
// and joins the two sums without leaving 32 bits. Residual blocks mostly
// stay within 16 bits and take one plain pass.
void second_pass_wide(bool avx2, __m128i rows[8], __m128i low[8], int32_t sum[64]);

bool inverse_dct8_vector(bool avx2, const int32_t in[64], int32_t out[64]) {
    __m128i rows[8], low[8];
    if (!load_rows(in, 32767, rows)) return false;
    int32_t sum[64];
    combine_rows(avx2, rows, g_pairs.inverse, sum);
    const __m128i r = _mm_set1_epi32(256), byte = _mm_set1_epi32(255), bias = _mm_set1_epi32(0x8000);
    __m128i first[8][2];
    __m128i wide = _mm_setzero_si128();  // nonzero where a value is past 16 bits
    for (int y = 0; y < 8; ++y) {
        for (int k = 0; k < 2; ++k) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(sum + 8 * y + 4 * k));
            first[y][k] = _mm_srai_epi32(_mm_add_epi32(v, r), 9);
            wide = _mm_or_si128(wide, _mm_srli_epi32(_mm_add_epi32(first[y][k], bias), 16));
        }
    }
    if (_mm_movemask_epi8(_mm_cmpeq_epi32(wide, _mm_setzero_si128())) == 0xFFFF) {
        // Every first-pass value fits 16 bits; a column of the matrix sums to
        // at most 10822 in magnitude, so the second pass's sums stay below
        // 2^29 and one multiply-add pass gives them.
        for (int y = 0; y < 8; ++y) rows[y] = _mm_packs_epi32(first[y][0], first[y][1]);
        transpose8(rows);
        combine_rows(avx2, rows, g_pairs.inverse, sum);  // by column: sum[x][y]
        const __m128i half = _mm_set1_epi32(1 << 19);
        for (int x = 0; x < 8; ++x) {
            const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(sum + 8 * x));
            const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(sum + 8 * x + 4));
            rows[x] = _mm_packs_epi32(_mm_srai_epi32(_mm_add_epi32(a, half), 20),
                                      _mm_srai_epi32(_mm_add_epi32(b, half), 20));
        }
    } else {
        for (int y = 0; y < 8; ++y) {
            const __m128i a = first[y][0], b = first[y][1];
            rows[y] = _mm_packs_epi32(_mm_srai_epi32(a, 8), _mm_srai_epi32(b, 8));
            low[y] = _mm_packs_epi32(_mm_and_si128(a, byte), _mm_and_si128(b, byte));
        }
        second_pass_wide(avx2, rows, low, sum);
    }
    transpose8(rows);
    for (int y = 0; y < 8; ++y) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 8 * y), _mm_srai_epi32(_mm_unpacklo_epi16(rows[y], rows[y]), 16));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 8 * y + 4),
                         _mm_srai_epi32(_mm_unpackhi_epi16(rows[y], rows[y]), 16));
    }
    return true;
}

// The inverse's second pass for first-pass values past 16 bits, given as
// t = 256 hi + lo: rows[x] gets the results by column, still to be turned.
void second_pass_wide(bool avx2, __m128i rows[8], __m128i low[8], int32_t sum[64]) {
    int32_t sum_low[64];
    transpose8(rows);
    transpose8(low);
    combine_rows(avx2, rows, g_pairs.inverse, sum);  // by column: sum[x][y]
    combine_rows(avx2, low, g_pairs.inverse, sum_low);
    // (256 hi + lo + 2^19) >> 20 with hi = 4096 a + b: a + ((256 b + lo + 2^19) >> 20).
    const __m128i half = _mm_set1_epi32(1 << 19), mask = _mm_set1_epi32(4095);
    for (int x = 0; x < 8; ++x) {
        __m128i v[2];
        for (int k = 0; k < 2; ++k) {
            const __m128i hi = _mm_loadu_si128(reinterpret_cast<const __m128i*>(sum + 8 * x + 4 * k));
            const __m128i lo = _mm_loadu_si128(reinterpret_cast<const __m128i*>(sum_low + 8 * x + 4 * k));
            const __m128i rest = _mm_add_epi32(_mm_add_epi32(_mm_slli_epi32(_mm_and_si128(hi, mask), 8), lo), half);
            v[k] = _mm_add_epi32(_mm_srai_epi32(hi, 12), _mm_srai_epi32(rest, 20));
        }
        rows[x] = _mm_packs_epi32(v[0], v[1]);
    }
}

// Only for coefficients of the vector forward transform, whose magnitudes
// stay far below 2^24.
uint64_t quantise_sse2(const int32_t coef[64], const float* step, const int32_t* offset, int32_t level[64]) {
    const __m128 cap = _mm_set1_ps(60000.0f);
    const __m128i zero = _mm_setzero_si128();
    uint64_t nonzero = 0;
    for (int n = 0; n < 64; n += 4) {
        const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(coef + n));
        const __m128i sign = _mm_srai_epi32(c, 31);
        const __m128i mag = _mm_add_epi32(_mm_sub_epi32(_mm_xor_si128(c, sign), sign),
                                          _mm_load_si128(reinterpret_cast<const __m128i*>(offset + n)));
        const __m128i q =
            _mm_cvttps_epi32(_mm_min_ps(_mm_div_ps(_mm_cvtepi32_ps(mag), _mm_load_ps(step + n)), cap));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(level + n), _mm_sub_epi32(_mm_xor_si128(q, sign), sign));
        const int zeros = _mm_movemask_ps(_mm_castsi128_ps(_mm_cmpeq_epi32(q, zero)));
        nonzero |= uint64_t(~zeros & 15) << n;
    }
    return nonzero;
}

__attribute__((target("avx2"))) uint64_t quantise_avx2(const int32_t coef[64], const float* step,
                                                        const int32_t* offset, int32_t level[64]) {
    uint64_t nonzero = 0;
    for (int n = 0; n < 64; n += 8) {
        const __m256i c = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(coef + n));
        const __m256i mag = _mm256_add_epi32(_mm256_abs_epi32(c),
                                             _mm256_load_si256(reinterpret_cast<const __m256i*>(offset + n)));
        const __m256i q = _mm256_cvttps_epi32(
            _mm256_min_ps(_mm256_div_ps(_mm256_cvtepi32_ps(mag), _mm256_load_ps(step + n)), _mm256_set1_ps(60000.0f)));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(level + n), _mm256_sign_epi32(q, c));
        const int zeros = _mm256_movemask_ps(_mm256_castsi256_ps(_mm256_cmpeq_epi32(q, _mm256_setzero_si256())));
        nonzero |= uint64_t(~zeros & 255) << n;
    }
    return nonzero;
}

// Transform and quantise one residual by the active path; levels by natural
// index, and the mask of the nonzero ones.
uint64_t transform_and_quantise(const int32_t residual[64], int quality, int chroma, int32_t level[64]) {
    const float* step = g_steps.step[quality][chroma];
    const int32_t* offset = g_steps.offset[quality][chroma];
    const TransformPath path = active_path();
    int32_t coef[64];
    if (path != TransformPath::scalar && forward_dct8_vector(path == TransformPath::avx2, residual, coef))
        return path == TransformPath::avx2 ? quantise_avx2(coef, step, offset, level)
                                           : quantise_sse2(coef, step, offset, level);
    forward_dct8_scalar(residual, coef);
    return quantise_scalar(coef, step, offset, level);
}

// 16x16 values of one plane.
using Plane = int32_t[256];

// Sixteen pixels of a row as Y, Co and Cg, four at a time in 32-bit lanes:
// the same shifts and sums as to_ycocg.
inline void ycocg_row16(const uint32_t* row, int32_t* y, int32_t* co, int32_t* cg) {
    const __m128i byte = _mm_set1_epi32(0xFF);
    for (int j = 0; j < 16; j += 4) {
        const __m128i p = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + j));
        const __m128i r = _mm_and_si128(_mm_srli_epi32(p, 16), byte);
        const __m128i g = _mm_and_si128(_mm_srli_epi32(p, 8), byte);
        const __m128i b = _mm_and_si128(p, byte);
        const __m128i o = _mm_sub_epi32(r, b);
        const __m128i t = _mm_add_epi32(b, _mm_srai_epi32(o, 1));
        const __m128i c = _mm_sub_epi32(g, t);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(y + j), _mm_add_epi32(t, _mm_srai_epi32(c, 1)));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(co + j), o);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(cg + j), c);
    }
}

// Builds the three 16x16 planes of a w x h block, repeating its last row and
// column; null pixels give flat grey (Y 128, Co 0, Cg 0).
void block_planes(const uint32_t* px, int stride, int w, int h, Plane& y, Plane& co, Plane& cg) {
    if (!px) {
        std::fill(y, y + 256, 128);
        std::fill(co, co + 256, 0);
        std::fill(cg, cg + 256, 0);
        return;
    }
    for (int i = 0; i < h; ++i) {
        const uint32_t* row = px + i * stride;
        uint32_t padded[16];
        if (w < 16) {
            for (int j = 0; j < 16; ++j) padded[j] = row[std::min(j, w - 1)];
            row = padded;
        }
        ycocg_row16(row, y + 16 * i, co + 16 * i, cg + 16 * i);
    }
    // Rows past the block repeat its last one.
    for (int i = h; i < 16; ++i) {
        std::copy(y + 16 * (h - 1), y + 16 * h, y + 16 * i);
        std::copy(co + 16 * (h - 1), co + 16 * h, co + 16 * i);
        std::copy(cg + 16 * (h - 1), cg + 16 * h, cg + 16 * i);
    }
}

struct PlaneCoding {
    int plane;    // 0 Y, 1 Co, 2 Cg
    int quality;  // P
    int context;  // coded-block context, 2 at the block's start
    int chroma() const { return plane == 0 ? 0 : 1; }
};

// Dequantised coefficients of levels by natural index, each product clamped
// to +-32000 as the inverse transform wants. A level past 16001 in magnitude
// clamps whatever its step (every step is at least 2), so levels are first
// held to that, which keeps the products within 32 bits.
void dequantise(const int32_t level[64], const uint16_t* q, int32_t deq[64]) {
    const __m128i cap = _mm_set1_epi16(16001), floor = _mm_set1_epi16(-16001);
    const __m128i hi = _mm_set1_epi16(32000), lo = _mm_set1_epi16(-32000);
    for (int n = 0; n < 64; n += 8) {
        const __m128i l = _mm_packs_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(level + n)),
                                          _mm_loadu_si128(reinterpret_cast<const __m128i*>(level + n + 4)));
        const __m128i held = _mm_max_epi16(_mm_min_epi16(l, cap), floor);
        const __m128i qq = _mm_loadu_si128(reinterpret_cast<const __m128i*>(q + n));
        const __m128i step = _mm_add_epi16(qq, qq);
        const __m128i plo = _mm_mullo_epi16(held, step), phi = _mm_mulhi_epi16(held, step);
        const __m128i d = _mm_packs_epi32(_mm_unpacklo_epi16(plo, phi), _mm_unpackhi_epi16(plo, phi));
        const __m128i c = _mm_max_epi16(_mm_min_epi16(d, hi), lo);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(deq + n), _mm_srai_epi32(_mm_unpacklo_epi16(c, c), 16));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(deq + n + 4), _mm_srai_epi32(_mm_unpackhi_epi16(c, c), 16));
    }
}

// The context group of a coefficient from the running count v (0..4).
constexpr uint8_t kGroupOf[5] = {0, 1, 1, 2, 2};

// One more than each natural index's place in the scan, as bytes: the
// greatest of them over the nonzero levels is one past the last position.
struct ScanPlaces {
    alignas(16) uint8_t plus_one[64];
};
const ScanPlaces kScanPlaces = [] {
    ScanPlaces t{};
    for (int i = 0; i < 64; ++i) t.plus_one[kZigZag[i]] = uint8_t(i + 1);
    return t;
}();

// The last scan position holding a nonzero level, or -1: levels saturated
// to bytes keep whether they are zero, and the places of the nonzero ones
// reduce by byte maxima.
int last_position(const int32_t level[64]) {
    const __m128i zero = _mm_setzero_si128();
    __m128i best = zero;
    for (int n = 0; n < 64; n += 16) {
        auto at = [&](int k) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(level + n + k)); };
        const __m128i b = _mm_packs_epi16(_mm_packs_epi32(at(0), at(4)), _mm_packs_epi32(at(8), at(12)));
        const __m128i places = _mm_load_si128(reinterpret_cast<const __m128i*>(kScanPlaces.plus_one + n));
        best = _mm_max_epu8(best, _mm_andnot_si128(_mm_cmpeq_epi8(b, zero), places));
    }
    best = _mm_max_epu8(best, _mm_srli_si128(best, 8));
    best = _mm_max_epu8(best, _mm_srli_si128(best, 4));
    best = _mm_max_epu8(best, _mm_srli_si128(best, 2));
    best = _mm_max_epu8(best, _mm_srli_si128(best, 1));
    return (_mm_cvtsi128_si32(best) & 0xFF) - 1;
}

// Quantises, codes and dequantises one 8x8 residual; out gets the residual
// the decoder will rebuild.
void encode_coefficients8(RangeEncoder& shared, ContextSet& ctx, PlaneCoding& pc, const int32_t residual[64],
                          int32_t out[64]) {
    static const QuantTable& quant = quant_table();
    RangeEncoder coder(shared);
    int32_t level[64];  // by natural index
    const uint64_t nonzero = transform_and_quantise(residual, pc.quality, pc.chroma(), level);
    const bool coded = nonzero != 0;
    coder.encode_bit(ctx.coded_block[pc.plane][pc.context], coded);
    pc.context = coded ? 1 : 0;
    if (!coded) {
        shared.resume_from(coder);
        std::fill(out, out + 64, 0);
        return;
    }
    // Levels are read through the scan as they are coded, from the last
    // nonzero one back to the first.
    const int last = last_position(level);
    coder.encode_tree6(ctx.last_position[pc.chroma()], uint32_t(last));
    const int base = pc.plane == 0 ? 0 : 3;
    BitModel* const significant = ctx.significant[base];  // 16 a group
    BitModel* const greater_than_1 = ctx.greater_than_1 + base;
    BitModel* const greater_than_2 = ctx.greater_than_2 + base;
    BitModel* const remainder = ctx.coefficient_remainder[pc.chroma()];
    // A nonzero level past its significance; gives the count's step. Inline
    // at both uses, so the coder's state stays in registers.
    auto magnitude_and_sign = [&](int32_t l, int group) __attribute__((always_inline)) {
        const uint32_t m = l < 0 ? uint32_t(-l) : uint32_t(l);
        coder.encode_bit(greater_than_1[group], m > 1);
        if (m > 1) {
            coder.encode_bit(greater_than_2[group], m > 2);
            if (m > 2) coder.encode_gamma(remainder, m - 3);
        }
        coder.encode_direct(uint32_t(l) >> 31, 1);
        return m > 1 ? 2 : 1;
    };
    int v = magnitude_and_sign(level[kZigZag[last]], 0);
    for (int i = last - 1; i >= 0; --i) {
        const int32_t l = level[kZigZag[i]];
        const int group = kGroupOf[v];
        BitModel& sm = significant[16 * group + kPositionClass[i]];
        if (l == 0) {
            coder.encode_bit(sm, false);
            v = v > 0 ? v - 1 : 0;
            continue;
        }
        coder.encode_bit(sm, true);
        v = std::min(v + magnitude_and_sign(l, group), 4);
    }
    shared.resume_from(coder);
    int32_t deq[64];
    dequantise(level, quant[pc.quality][pc.chroma()], deq);
    inverse_dct8(deq, out);
}

void decode_coefficients8(RangeDecoder& shared, ContextSet& ctx, PlaneCoding& pc, int32_t out[64]) {
    static const QuantTable& quant = quant_table();
    RangeDecoder coder(shared);
    bool coded = coder.decode_bit(ctx.coded_block[pc.plane][pc.context]);
    pc.context = coded ? 1 : 0;
    if (!coded) {
        shared.resume_from(coder);
        std::fill(out, out + 64, 0);
        return;
    }
    int32_t level[64] = {};  // by natural index
    const int last = int(coder.decode_tree6(ctx.last_position[pc.chroma()]));
    const int base = pc.plane == 0 ? 0 : 3;
    BitModel* const significant = ctx.significant[base];  // 16 a group
    BitModel* const greater_than_1 = ctx.greater_than_1 + base;
    BitModel* const greater_than_2 = ctx.greater_than_2 + base;
    BitModel* const remainder = ctx.coefficient_remainder[pc.chroma()];
    // A nonzero level past its significance, stored at scan position i;
    // gives the count's step. Inline at both uses, as the encoder's.
    auto magnitude_and_sign = [&](int i, int group) __attribute__((always_inline)) {
        int32_t mag = 1;
        if (coder.decode_bit(greater_than_1[group])) {
            mag = 2;
            if (coder.decode_bit(greater_than_2[group])) {
                // A damaged stream can give any remainder; past 16001 the
                // dequantised value clamps the same.
                const uint32_t r = coder.decode_gamma(remainder);
                mag = r > 16001 ? 16001 : 3 + int32_t(r);
            }
        }
        const bool negative = coder.decode_direct(1) != 0;
        level[kZigZag[i]] = negative ? -mag : mag;
        return mag > 1 ? 2 : 1;
    };
    int v = magnitude_and_sign(last, 0);
    for (int i = last - 1; i >= 0; --i) {
        const int group = kGroupOf[v];
        if (!coder.decode_bit(significant[16 * group + kPositionClass[i]])) {
            v = v > 0 ? v - 1 : 0;
            continue;
        }
        v = std::min(v + magnitude_and_sign(i, group), 4);
    }
    shared.resume_from(coder);
    int32_t deq[64];
    dequantise(level, quant[pc.quality][pc.chroma()], deq);
    inverse_dct8(deq, out);
}

// The 8x8 quarter (qy, qx) of a 16x16 plane.
void take_quarter(const Plane& p, int qy, int qx, int32_t out[64]) {
    for (int r = 0; r < 8; ++r)
        for (int c = 0; c < 8; ++c) out[r * 8 + c] = p[(qy * 8 + r) * 16 + qx * 8 + c];
}
void add_quarter(Plane& p, int qy, int qx, const int32_t res[64]) {
    for (int r = 0; r < 8; ++r)
        for (int c = 0; c < 8; ++c) p[(qy * 8 + r) * 16 + qx * 8 + c] += res[r * 8 + c];
}

// Adds the 8x8 residual, upsampled to 16x16 with 3:1 weights, to the plane.
// Across a row, output 2m is res[m - 1] + 3 res[m] and output 2m + 1 is
// 3 res[m] + res[m + 1], the ends repeating; down the rows the same weights
// mix those sums, with rounding, into the plane.
void add_upsampled(Plane& p, const int32_t res[64]) {
    __m128i across[8][4];
    for (int r = 0; r < 8; ++r) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(res + 8 * r));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(res + 8 * r + 4));
        const __m128i before_a = _mm_shuffle_epi32(a, _MM_SHUFFLE(2, 1, 0, 0));
        const __m128i before_b = _mm_or_si128(_mm_slli_si128(b, 4), _mm_srli_si128(a, 12));
        const __m128i after_a = _mm_or_si128(_mm_srli_si128(a, 4), _mm_slli_si128(b, 12));
        const __m128i after_b = _mm_shuffle_epi32(b, _MM_SHUFFLE(3, 3, 2, 1));
        const __m128i a3 = _mm_add_epi32(a, _mm_add_epi32(a, a)), b3 = _mm_add_epi32(b, _mm_add_epi32(b, b));
        const __m128i even_a = _mm_add_epi32(before_a, a3), odd_a = _mm_add_epi32(a3, after_a);
        const __m128i even_b = _mm_add_epi32(before_b, b3), odd_b = _mm_add_epi32(b3, after_b);
        across[r][0] = _mm_unpacklo_epi32(even_a, odd_a);
        across[r][1] = _mm_unpackhi_epi32(even_a, odd_a);
        across[r][2] = _mm_unpacklo_epi32(even_b, odd_b);
        across[r][3] = _mm_unpackhi_epi32(even_b, odd_b);
    }
    const __m128i eight = _mm_set1_epi32(8);
    for (int ty = 0; ty < 16; ++ty) {
        const int m = ty >> 1;
        // Even rows mix row m with the one above it, odd rows with the one below.
        const int other = (ty & 1) ? std::min(m + 1, 7) : std::max(m - 1, 0);
        int32_t* out = p + 16 * ty;
        for (int k = 0; k < 4; ++k) {
            const __m128i c = across[m][k];
            const __m128i v = _mm_add_epi32(_mm_add_epi32(_mm_add_epi32(c, _mm_add_epi32(c, c)), across[other][k]), eight);
            __m128i* at = reinterpret_cast<__m128i*>(out + 4 * k);
            _mm_storeu_si128(at, _mm_add_epi32(_mm_loadu_si128(at), _mm_srai_epi32(v, 4)));
        }
    }
}

// Sixteen pixels from the planes' values, each channel clamped to a byte as
// from_ycocg does: saturating packs to 16 and then to 8 bits clamp exactly.
inline void rgb_row16(const int32_t* y, const int32_t* co, const int32_t* cg, uint32_t* out) {
    __m128i r8[2], g8[2], b8[2];
    for (int h = 0; h < 2; ++h) {
        __m128i r16[2], g16[2], b16[2];
        for (int q = 0; q < 2; ++q) {
            const int j = 8 * h + 4 * q;
            const __m128i yy = _mm_loadu_si128(reinterpret_cast<const __m128i*>(y + j));
            const __m128i o = _mm_loadu_si128(reinterpret_cast<const __m128i*>(co + j));
            const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(cg + j));
            const __m128i t = _mm_sub_epi32(yy, _mm_srai_epi32(c, 1));
            const __m128i g = _mm_add_epi32(c, t);
            const __m128i b = _mm_sub_epi32(t, _mm_srai_epi32(o, 1));
            r16[q] = _mm_add_epi32(b, o);
            g16[q] = g;
            b16[q] = b;
        }
        r8[h] = _mm_packs_epi32(r16[0], r16[1]);
        g8[h] = _mm_packs_epi32(g16[0], g16[1]);
        b8[h] = _mm_packs_epi32(b16[0], b16[1]);
    }
    const __m128i r = _mm_packus_epi16(r8[0], r8[1]), g = _mm_packus_epi16(g8[0], g8[1]),
                  b = _mm_packus_epi16(b8[0], b8[1]), alpha = _mm_set1_epi8(-1);
    const __m128i bg_lo = _mm_unpacklo_epi8(b, g), bg_hi = _mm_unpackhi_epi8(b, g);
    const __m128i ra_lo = _mm_unpacklo_epi8(r, alpha), ra_hi = _mm_unpackhi_epi8(r, alpha);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_unpacklo_epi16(bg_lo, ra_lo));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 4), _mm_unpackhi_epi16(bg_lo, ra_lo));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 8), _mm_unpacklo_epi16(bg_hi, ra_hi));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 12), _mm_unpackhi_epi16(bg_hi, ra_hi));
}

// The 8x8 residual of a 16x16 plane against its prediction: each entry the
// rounded mean of a 2x2 square of differences.
void halved_residual(const Plane& src, const Plane& pred, int32_t out[64]) {
    auto diff = [&](int at) {
        return _mm_sub_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(src + at)),
                             _mm_loadu_si128(reinterpret_cast<const __m128i*>(pred + at)));
    };
    const __m128i two = _mm_set1_epi32(2);
    for (int r = 0; r < 8; ++r) {
        for (int half = 0; half < 2; ++half) {
            const int k = 32 * r + 8 * half;
            const __m128 a = _mm_castsi128_ps(_mm_add_epi32(diff(k), diff(k + 16)));
            const __m128 b = _mm_castsi128_ps(_mm_add_epi32(diff(k + 4), diff(k + 20)));
            const __m128i sum = _mm_add_epi32(_mm_castps_si128(_mm_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0))),
                                              _mm_castps_si128(_mm_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1))));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 8 * r + 4 * half),
                             _mm_srai_epi32(_mm_add_epi32(sum, two), 2));
        }
    }
}

void write_block(const Plane& y, const Plane& co, const Plane& cg, uint32_t* out, int stride, int w, int h) {
    for (int i = 0; i < h; ++i) {
        if (w == 16) {
            rgb_row16(y + 16 * i, co + 16 * i, cg + 16 * i, out + i * stride);
            continue;
        }
        uint32_t row[16];
        rgb_row16(y + 16 * i, co + 16 * i, cg + 16 * i, row);
        std::copy(row, row + w, out + i * stride);
    }
}

}  // namespace

const QuantTable& quant_table() {
    std::call_once(g_quant_once, build_quant_table);
    return g_quant;
}

TransformPath transform_path_active() { return active_path(); }

TransformPath transform_path_best() {
    static const TransformPath best = crypto::cpu_features_detected().avx2 ? TransformPath::avx2 : TransformPath::sse2;
    return best;
}

bool transform_path_force(TransformPath path) {
    if (path == TransformPath::avx2 && transform_path_best() != TransformPath::avx2) return false;
    g_forced_path.store(int(path), std::memory_order_relaxed);
    return true;
}

void forward_dct8(const int32_t in[64], int32_t out[64]) {
    const TransformPath path = active_path();
    if (path == TransformPath::scalar || !forward_dct8_vector(path == TransformPath::avx2, in, out))
        forward_dct8_scalar(in, out);
}

void inverse_dct8(const int32_t in[64], int32_t out[64]) {
    const TransformPath path = active_path();
    if (path == TransformPath::scalar || !inverse_dct8_vector(path == TransformPath::avx2, in, out))
        inverse_dct8_scalar(in, out);
}

void encode_transform_block(RangeEncoder& coder, ContextSet& ctx, int quality, const uint32_t* input,
                            int input_stride, const uint32_t* prediction, int prediction_stride, uint32_t* rebuilt,
                            int rebuilt_stride, int w, int h) {
    Plane src[3], rec[3];
    block_planes(input, input_stride, w, h, src[0], src[1], src[2]);
    block_planes(prediction, prediction_stride, w, h, rec[0], rec[1], rec[2]);
    for (int plane = 0; plane < 3; ++plane) {
        PlaneCoding pc{plane, quality, 2};
        int32_t residual[64], decoded[64];
        if (plane == 0 || quality < 15) {
            for (int qy = 0; qy < 2; ++qy) {
                for (int qx = 0; qx < 2; ++qx) {
                    int32_t s[64], p[64];
                    take_quarter(src[plane], qy, qx, s);
                    take_quarter(rec[plane], qy, qx, p);
                    for (int k = 0; k < 64; ++k) residual[k] = s[k] - p[k];
                    encode_coefficients8(coder, ctx, pc, residual, decoded);
                    add_quarter(rec[plane], qy, qx, decoded);
                }
            }
        } else {
            halved_residual(src[plane], rec[plane], residual);
            encode_coefficients8(coder, ctx, pc, residual, decoded);
            add_upsampled(rec[plane], decoded);
        }
    }
    write_block(rec[0], rec[1], rec[2], rebuilt, rebuilt_stride, w, h);
}

void decode_transform_block(RangeDecoder& coder, ContextSet& ctx, int quality, const uint32_t* prediction,
                            int prediction_stride, uint32_t* picture, int stride, int w, int h) {
    Plane rec[3];
    block_planes(prediction, prediction_stride, w, h, rec[0], rec[1], rec[2]);
    for (int plane = 0; plane < 3; ++plane) {
        PlaneCoding pc{plane, quality, 2};
        int32_t decoded[64];
        if (plane == 0 || quality < 15) {
            for (int qy = 0; qy < 2; ++qy) {
                for (int qx = 0; qx < 2; ++qx) {
                    decode_coefficients8(coder, ctx, pc, decoded);
                    add_quarter(rec[plane], qy, qx, decoded);
                }
            }
        } else {
            decode_coefficients8(coder, ctx, pc, decoded);
            add_upsampled(rec[plane], decoded);
        }
    }
    write_block(rec[0], rec[1], rec[2], picture, stride, w, h);
}

}  // namespace ovex::vistarune
