#include "learn/vision/rectify.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include <emmintrin.h>
#include <immintrin.h>
#include <xmmintrin.h>

namespace ovex::userland::velth {

namespace {

// floor() and round() of the C library are calls on the baseline x86-64
// target; these give the same answers for the ranges they see here.
inline int32_t floor_small(double t) {  // |t| well inside int32
    int32_t i = static_cast<int32_t>(t);
    return double(i) > t ? i - 1 : i;
}

// The four channels of the two-lane double vectors below go through exactly
// the scalar formula's operations in its order, two channels a vector, so the
// result is the one the formula gives.
inline void channels(uint32_t p, __m128d& lo, __m128d& hi) {
    const __m128i zero = _mm_setzero_si128();
    __m128i v = _mm_unpacklo_epi16(_mm_unpacklo_epi8(_mm_cvtsi32_si128(int(p)), zero), zero);
    lo = _mm_cvtepi32_pd(v);
    hi = _mm_cvtepi32_pd(_mm_shuffle_epi32(v, _MM_SHUFFLE(1, 0, 3, 2)));
}

// Rounds halves away from zero: v - trunc(v) is exact, so the half test is
// the library's. Out-of-range values saturate to 0..255 in the packs (a NaN
// converts to the smallest int and so to 0).
inline __m128i round_lanes(__m128d v) {
    __m128i i = _mm_cvttpd_epi32(v);
    __m128d frac = _mm_sub_pd(v, _mm_cvtepi32_pd(i));
    __m128i half = _mm_castpd_si128(_mm_cmpge_pd(frac, _mm_set1_pd(0.5)));
    // The compare's 64-bit masks hold -1 in both 32-bit halves; keep the low ones.
    return _mm_sub_epi32(i, _mm_shuffle_epi32(half, _MM_SHUFFLE(3, 3, 2, 0)));
}

struct Sample {
    int32_t x0, y0;  // x0 < 0 marks a pixel left transparent
    double fx, fy;
};

uint32_t bilinear(const uint32_t* px, int32_t sw, int32_t sh, const Sample& s) {
    int32_t x1 = std::min(s.x0 + 1, sw - 1), y1 = std::min(s.y0 + 1, sh - 1);
    const uint32_t* r0 = px + size_t(s.y0) * size_t(sw);
    const uint32_t* r1 = px + size_t(y1) * size_t(sw);
    const __m128d FX = _mm_set1_pd(s.fx), GX = _mm_set1_pd(1 - s.fx);
    const __m128d FY = _mm_set1_pd(s.fy), GY = _mm_set1_pd(1 - s.fy);
    __m128d a00, b00, a01, b01, a10, b10, a11, b11;
    channels(r0[s.x0], a00, b00);
    channels(r0[x1], a01, b01);
    channels(r1[s.x0], a10, b10);
    channels(r1[x1], a11, b11);
    auto mix = [&](__m128d c00, __m128d c01, __m128d c10, __m128d c11) {
        __m128d top = _mm_add_pd(_mm_mul_pd(c01, FX), _mm_mul_pd(c00, GX));
        __m128d bottom = _mm_add_pd(_mm_mul_pd(c11, FX), _mm_mul_pd(c10, GX));
        return _mm_add_pd(_mm_mul_pd(top, GY), _mm_mul_pd(bottom, FY));
    };
    __m128i lo = round_lanes(mix(a00, a01, a10, a11));
    __m128i hi = round_lanes(mix(b00, b01, b10, b11));
    __m128i four = _mm_unpacklo_epi64(lo, hi);
    __m128i bytes = _mm_packus_epi16(_mm_packs_epi32(four, four), _mm_setzero_si128());
    return uint32_t(_mm_cvtsi128_si32(bytes));
}

// The source is walked along a slanted line, which the hardware does not
// foresee: the rows a few pixels ahead are asked for early.
constexpr int32_t kAhead = 24;

inline void prefetch_sample(const uint32_t* px, int32_t sw, int32_t sh, const Sample& a) {
    if (a.x0 < 0) return;
    const uint32_t* p = px + size_t(a.y0) * size_t(sw) + size_t(a.x0);
    _mm_prefetch(reinterpret_cast<const char*>(p), _MM_HINT_T0);
    if (a.y0 + 1 < sh) _mm_prefetch(reinterpret_cast<const char*>(p + sw), _MM_HINT_T0);
}

// The same sampling with the four channels in one four-lane vector, for
// processors that have it: the same operations per lane, so the same bits.
__attribute__((target("avx2"))) void sample_row_avx2(const uint32_t* px, int32_t sw, int32_t sh,
                                                      const Sample* row, int32_t w, uint32_t* o) {
    const __m256d one = _mm256_set1_pd(1), half = _mm256_set1_pd(0.5);
    for (int32_t x = 0; x < w; ++x) {
        if (x + kAhead < w) prefetch_sample(px, sw, sh, row[x + kAhead]);
        const Sample& s = row[x];
        if (s.x0 < 0) continue;
        int32_t x1 = std::min(s.x0 + 1, sw - 1), y1 = std::min(s.y0 + 1, sh - 1);
        const uint32_t* r0 = px + size_t(s.y0) * size_t(sw);
        const uint32_t* r1 = px + size_t(y1) * size_t(sw);
        const __m256d FX = _mm256_set1_pd(s.fx), FY = _mm256_set1_pd(s.fy);
        const __m256d GX = _mm256_sub_pd(one, FX), GY = _mm256_sub_pd(one, FY);
        __m256d c00 = _mm256_cvtepi32_pd(_mm_cvtepu8_epi32(_mm_cvtsi32_si128(int(r0[s.x0]))));
        __m256d c01 = _mm256_cvtepi32_pd(_mm_cvtepu8_epi32(_mm_cvtsi32_si128(int(r0[x1]))));
        __m256d c10 = _mm256_cvtepi32_pd(_mm_cvtepu8_epi32(_mm_cvtsi32_si128(int(r1[s.x0]))));
        __m256d c11 = _mm256_cvtepi32_pd(_mm_cvtepu8_epi32(_mm_cvtsi32_si128(int(r1[x1]))));
        __m256d top = _mm256_add_pd(_mm256_mul_pd(c01, FX), _mm256_mul_pd(c00, GX));
        __m256d bottom = _mm256_add_pd(_mm256_mul_pd(c11, FX), _mm256_mul_pd(c10, GX));
        __m256d v = _mm256_add_pd(_mm256_mul_pd(top, GY), _mm256_mul_pd(bottom, FY));
        __m128i i = _mm256_cvttpd_epi32(v);
        __m256d frac = _mm256_sub_pd(v, _mm256_cvtepi32_pd(i));
        __m128i up = _mm256_cvttpd_epi32(_mm256_and_pd(_mm256_cmp_pd(frac, half, _CMP_GE_OQ), one));
        __m128i r = _mm_add_epi32(i, up);
        o[x] = uint32_t(_mm_cvtsi128_si32(_mm_packus_epi16(_mm_packs_epi32(r, r), _mm_setzero_si128())));
    }
}

void sample_row_sse2(const uint32_t* px, int32_t sw, int32_t sh, const Sample* row, int32_t w, uint32_t* o) {
    for (int32_t x = 0; x < w; ++x) {
        if (x + kAhead < w) prefetch_sample(px, sw, sh, row[x + kAhead]);
        if (row[x].x0 >= 0) o[x] = bilinear(px, sw, sh, row[x]);
    }
}

bool& portable_only() {
    static bool only = false;
    return only;
}

// One row's sample positions, two pixels a step. Each lane does the scalar
// mapping's operations in its order; floor and the clamps are exact for the
// ranges that pass the bounds test, and floor(clamp(t)) = clamp(floor(t))
// for whole-number bounds.
void map_row(const Homography& h, double cy, int32_t first, int32_t w, double xmax, double ymax, int32_t sw,
             int32_t sh, Sample* row) {
    const __m128d h0 = _mm_set1_pd(h[0]), h3 = _mm_set1_pd(h[3]), h6 = _mm_set1_pd(h[6]);
    const __m128d b0 = _mm_set1_pd(h[1] * cy), b3 = _mm_set1_pd(h[4] * cy), b6 = _mm_set1_pd(h[7] * cy);
    const __m128d c0 = _mm_set1_pd(h[2]), c3 = _mm_set1_pd(h[5]), c6 = _mm_set1_pd(h[8]);
    const __m128d half = _mm_set1_pd(0.5), lo = _mm_set1_pd(-0.5), zero = _mm_setzero_pd(), one = _mm_set1_pd(1);
    const __m128d xm = _mm_set1_pd(xmax), ym = _mm_set1_pd(ymax);
    const __m128d xl = _mm_set1_pd(double(sw - 1)), yl = _mm_set1_pd(double(sh - 1));
    const __m128d big = _mm_set1_pd(1e300);
    auto floor_lanes = [&](__m128d t) {
        __m128d i = _mm_cvtepi32_pd(_mm_cvttpd_epi32(t));
        return _mm_sub_pd(i, _mm_and_pd(_mm_cmpgt_pd(i, t), one));
    };
    int32_t x = first;
    for (; x + 2 <= w; x += 2) {
        __m128d cx = _mm_add_pd(_mm_set_pd(double(x + 1), double(x)), half);
        __m128d q = _mm_add_pd(_mm_add_pd(_mm_mul_pd(h6, cx), b6), c6);
        __m128d tx = _mm_sub_pd(_mm_div_pd(_mm_add_pd(_mm_add_pd(_mm_mul_pd(h0, cx), b0), c0), q), half);
        __m128d ty = _mm_sub_pd(_mm_div_pd(_mm_add_pd(_mm_add_pd(_mm_mul_pd(h3, cx), b3), c3), q), half);
        // Finite and inside: an infinity fails |t| < 1e300, a NaN every compare.
        __m128d ok = _mm_and_pd(_mm_and_pd(_mm_cmpge_pd(tx, lo), _mm_cmpge_pd(ty, lo)),
                                _mm_and_pd(_mm_cmple_pd(tx, xm), _mm_cmple_pd(ty, ym)));
        ok = _mm_and_pd(ok, _mm_and_pd(_mm_cmplt_pd(tx, big), _mm_cmplt_pd(ty, big)));
        __m128d sx = _mm_and_pd(ok, tx), sy = _mm_and_pd(ok, ty);  // keeps the conversions in range
        __m128d fx0 = _mm_min_pd(_mm_max_pd(floor_lanes(sx), zero), xl);
        __m128d fy0 = _mm_min_pd(_mm_max_pd(floor_lanes(sy), zero), yl);
        __m128d fx = _mm_min_pd(_mm_max_pd(_mm_sub_pd(tx, fx0), zero), one);
        __m128d fy = _mm_min_pd(_mm_max_pd(_mm_sub_pd(ty, fy0), zero), one);
        // x0 is -1 where the pixel stays transparent; the pair (x0, y0) of
        // each sample is one 64-bit store, its (fx, fy) another 128-bit one.
        __m128i keep = _mm_shuffle_epi32(_mm_castpd_si128(ok), _MM_SHUFFLE(3, 3, 2, 0));
        __m128i xs = _mm_or_si128(_mm_cvttpd_epi32(fx0), _mm_xor_si128(keep, _mm_set1_epi32(-1)));
        __m128i xy = _mm_unpacklo_epi32(xs, _mm_cvttpd_epi32(fy0));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(&row[x].x0), xy);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(&row[x + 1].x0), _mm_srli_si128(xy, 8));
        _mm_storeu_pd(&row[x].fx, _mm_unpacklo_pd(fx, fy));
        _mm_storeu_pd(&row[x + 1].fx, _mm_unpackhi_pd(fx, fy));
    }
    for (; x < w; ++x) {
        double cx = double(x) + 0.5;
        double q = h[6] * cx + h[7] * cy + h[8];
        double tx = (h[0] * cx + h[1] * cy + h[2]) / q - 0.5;
        double ty = (h[3] * cx + h[4] * cy + h[5]) / q - 0.5;
        Sample& s = row[x];
        // A centre on the horizon of a self-crossing quad gives NaN, which
        // every comparison below would let through.
        if (!std::isfinite(tx) || !std::isfinite(ty) || tx < -0.5 || ty < -0.5 || tx > xmax || ty > ymax) {
            s.x0 = -1;
            continue;
        }
        s.x0 = std::clamp(floor_small(tx), 0, sw - 1);
        s.y0 = std::clamp(floor_small(ty), 0, sh - 1);
        s.fx = std::clamp(tx - s.x0, 0.0, 1.0);
        s.fy = std::clamp(ty - s.y0, 0.0, 1.0);
    }
}

// The mapping four pixels a step, for processors with the wider vectors;
// the tail goes through the two-lane version.
__attribute__((target("avx2"))) void map_row_avx2(const Homography& h, double cy, int32_t w, double xmax,
                                                   double ymax, int32_t sw, int32_t sh, Sample* row) {
    const __m256d h0 = _mm256_set1_pd(h[0]), h3 = _mm256_set1_pd(h[3]), h6 = _mm256_set1_pd(h[6]);
    const __m256d b0 = _mm256_set1_pd(h[1] * cy), b3 = _mm256_set1_pd(h[4] * cy), b6 = _mm256_set1_pd(h[7] * cy);
    const __m256d c0 = _mm256_set1_pd(h[2]), c3 = _mm256_set1_pd(h[5]), c6 = _mm256_set1_pd(h[8]);
    const __m256d half = _mm256_set1_pd(0.5), lo = _mm256_set1_pd(-0.5), zero = _mm256_setzero_pd();
    const __m256d one = _mm256_set1_pd(1), big = _mm256_set1_pd(1e300);
    const __m256d xm = _mm256_set1_pd(xmax), ym = _mm256_set1_pd(ymax);
    const __m256d xl = _mm256_set1_pd(double(sw - 1)), yl = _mm256_set1_pd(double(sh - 1));
    int32_t x = 0;
    for (; x + 4 <= w; x += 4) {
        __m256d cx = _mm256_add_pd(_mm256_set_pd(double(x + 3), double(x + 2), double(x + 1), double(x)), half);
        __m256d q = _mm256_add_pd(_mm256_add_pd(_mm256_mul_pd(h6, cx), b6), c6);
        __m256d tx = _mm256_sub_pd(_mm256_div_pd(_mm256_add_pd(_mm256_add_pd(_mm256_mul_pd(h0, cx), b0), c0), q), half);
        __m256d ty = _mm256_sub_pd(_mm256_div_pd(_mm256_add_pd(_mm256_add_pd(_mm256_mul_pd(h3, cx), b3), c3), q), half);
        __m256d ok = _mm256_and_pd(_mm256_and_pd(_mm256_cmp_pd(tx, lo, _CMP_GE_OQ), _mm256_cmp_pd(ty, lo, _CMP_GE_OQ)),
                                   _mm256_and_pd(_mm256_cmp_pd(tx, xm, _CMP_LE_OQ), _mm256_cmp_pd(ty, ym, _CMP_LE_OQ)));
        ok = _mm256_and_pd(ok, _mm256_and_pd(_mm256_cmp_pd(tx, big, _CMP_LT_OQ), _mm256_cmp_pd(ty, big, _CMP_LT_OQ)));
        __m256d sx = _mm256_and_pd(ok, tx), sy = _mm256_and_pd(ok, ty);
        __m256d ix = _mm256_cvtepi32_pd(_mm256_cvttpd_epi32(sx)), iy = _mm256_cvtepi32_pd(_mm256_cvttpd_epi32(sy));
        ix = _mm256_sub_pd(ix, _mm256_and_pd(_mm256_cmp_pd(ix, sx, _CMP_GT_OQ), one));
        iy = _mm256_sub_pd(iy, _mm256_and_pd(_mm256_cmp_pd(iy, sy, _CMP_GT_OQ), one));
        __m256d fx0 = _mm256_min_pd(_mm256_max_pd(ix, zero), xl);
        __m256d fy0 = _mm256_min_pd(_mm256_max_pd(iy, zero), yl);
        __m256d fx = _mm256_min_pd(_mm256_max_pd(_mm256_sub_pd(tx, fx0), zero), one);
        __m256d fy = _mm256_min_pd(_mm256_max_pd(_mm256_sub_pd(ty, fy0), zero), one);
        // -1 where the pixel stays transparent: the compare's all-ones lanes
        // narrowed to 32 bits, inverted and or-ed in.
        __m128i keep = _mm256_cvtpd_epi32(_mm256_and_pd(ok, one));  // 1 or 0
        __m128i xs = _mm_or_si128(_mm256_cvttpd_epi32(fx0), _mm_sub_epi32(keep, _mm_set1_epi32(1)));
        __m128i ys = _mm256_cvttpd_epi32(fy0);
        __m128i xy_lo = _mm_unpacklo_epi32(xs, ys), xy_hi = _mm_unpackhi_epi32(xs, ys);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(&row[x].x0), xy_lo);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(&row[x + 1].x0), _mm_srli_si128(xy_lo, 8));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(&row[x + 2].x0), xy_hi);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(&row[x + 3].x0), _mm_srli_si128(xy_hi, 8));
        __m256d a = _mm256_unpacklo_pd(fx, fy), b = _mm256_unpackhi_pd(fx, fy);  // (x, x+2) and (x+1, x+3)
        _mm_storeu_pd(&row[x].fx, _mm256_castpd256_pd128(a));
        _mm_storeu_pd(&row[x + 1].fx, _mm256_castpd256_pd128(b));
        _mm_storeu_pd(&row[x + 2].fx, _mm256_extractf128_pd(a, 1));
        _mm_storeu_pd(&row[x + 3].fx, _mm256_extractf128_pd(b, 1));
    }
    map_row(h, cy, x, w, xmax, ymax, sw, sh, row);
}

}  // namespace

std::vector<uint32_t> rectify_pixels(const std::vector<uint32_t>& src, int32_t sw, int32_t sh,
                                     const Homography& h, int32_t w, int32_t h_out) {
    std::vector<uint32_t> out(size_t(w) * size_t(h_out), 0);
    double xmax = sw - 0.5, ymax = sh - 0.5;
    // A row's sample positions first, then its pixels: two short loops whose
    // steps do not wait on one another, where one long chain per pixel did.
    std::vector<Sample> row(static_cast<size_t>(w));
    static const bool has_avx2 = __builtin_cpu_supports("avx2");
    const bool avx2 = has_avx2 && !portable_only();
    for (int32_t y = 0; y < h_out; ++y) {
        if (avx2)
            map_row_avx2(h, double(y) + 0.5, w, xmax, ymax, sw, sh, row.data());
        else
            map_row(h, double(y) + 0.5, 0, w, xmax, ymax, sw, sh, row.data());
        uint32_t* o = out.data() + size_t(y) * size_t(w);
        if (avx2)
            sample_row_avx2(src.data(), sw, sh, row.data(), w, o);
        else
            sample_row_sse2(src.data(), sw, sh, row.data(), w, o);
    }
    return out;
}

void rectify_portable_path_only(bool on) { portable_only() = on; }

}  // namespace ovex::userland::velth
