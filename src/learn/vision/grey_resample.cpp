/*
 * Resamples and smooths one-channel float pictures stored row by row without padding, and turns
 * packed colour pixels into such a picture while shrinking them. Two block averagers coexist:
 * resize_area_into lets neighbouring blocks share border pixels, while grey_block_mean cuts the
 * source into blocks that do not overlap. The five-tap box mean is split into a horizontal and a
 * vertical row function, so a caller can smooth a whole plane or only the rows it needs. Those row
 * functions pick an AVX2 or a plain build at run time. The float paths fix their order of
 * additions, because a different order could round differently.
 */
#include "learn/vision/grey_resample.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

namespace ovex::userland::velth {

GreyPlane resize_area(const GreyPlane& src, int32_t sw, int32_t sh, int32_t dw, int32_t dh) {
    GreyPlane out(size_t(dw) * size_t(dh));
    resize_area_into(src.data(), sw, sh, dw, dh, out.data());
    return out;
}

namespace {

// Sums of one output row's blocks that are nc columns wide, over nr source
// rows: both fixed, so the loop has no branch on a block's shape. Each sum
// keeps the order row by row, left to right, from 0.
template <int nr, int nc>
void block_sums(const float* const* rows, const std::vector<int32_t>& cols, const std::vector<int32_t>& x0,
                float* out) {
    const double n = double(nr * nc);
    for (int32_t c : cols) {
        const int32_t a = x0[size_t(c)];
        double sum = 0;
        for (int k = 0; k < nr; ++k)
            for (int j = 0; j < nc; ++j) sum += double(rows[k][a + j]);
        out[c] = float(sum / n);
    }
}

// Each output column sits in exactly one width list, so the three calls together fill the row once
// and their order does not matter.
template <int nr>
void row_blocks(const float* const* rows, const std::vector<int32_t> (&by_width)[4], const std::vector<int32_t>& x0,
                float* out) {
    block_sums<nr, 1>(rows, by_width[1], x0, out);
    block_sums<nr, 2>(rows, by_width[2], x0, out);
    block_sums<nr, 3>(rows, by_width[3], x0, out);
}

}  // namespace

// Each output pixel is the plain mean of the source pixels its block touches; a partly covered
// pixel counts in full, in both neighbouring blocks. For sw = 7 and dw = 5 the column blocks are
// 0-2, 1-3, 2-5, 4-6 and 5-7, end excluded. out must not overlap src, as source pixels are still
// read after output has been written. All sizes must be positive.
void resize_area_into(const float* src, int32_t sw, int32_t sh, int32_t dw, int32_t dh, float* out) {
    const double sx = double(sw) / dw, sy = double(sh) / dh;
    std::vector<int32_t> x0(static_cast<size_t>(dw)), x1(static_cast<size_t>(dw));
    // Output columns by block width, when every block is at most 3 wide.
    std::vector<int32_t> by_width[4];
    bool narrow = true;
    for (int32_t c = 0; c < dw; ++c) {
        x0[size_t(c)] = std::min(int32_t(c * sx), sw - 1);
        // The outer max keeps a block at least one pixel wide, so the divisor is never zero and
        // by_width[0] stays empty.
        x1[size_t(c)] = std::max(std::min(int32_t(std::ceil((c + 1) * sx)), sw), x0[size_t(c)] + 1);
        const int32_t width = x1[size_t(c)] - x0[size_t(c)];
        if (width <= 3) by_width[width].push_back(c);
        else narrow = false;
    }
    for (int32_t r = 0; r < dh; ++r) {
        const int32_t y0 = std::min(int32_t(r * sy), sh - 1);
        const int32_t y1 = std::max(std::min(int32_t(std::ceil((r + 1) * sy)), sh), y0 + 1);
        float* row = out + size_t(r) * size_t(dw);
        if (narrow && y1 - y0 <= 3) {
            // Only the first y1 - y0 entries are set, and the matching row_blocks instance reads
            // no more than those.
            const float* rows[3];
            for (int32_t k = y0; k < y1; ++k) rows[k - y0] = src + size_t(k) * size_t(sw);
            if (y1 - y0 == 1) row_blocks<1>(rows, by_width, x0, row);
            else if (y1 - y0 == 2) row_blocks<2>(rows, by_width, x0, row);
            else row_blocks<3>(rows, by_width, x0, row);
            continue;
        }
        // General path for larger blocks; it adds in the same order as block_sums and divides by
        // the same count.
        for (int32_t c = 0; c < dw; ++c) {
            const int32_t a = x0[size_t(c)], b = x1[size_t(c)];
            double sum = 0;
            for (int32_t y = y0; y < y1; ++y) {
                const float* s = src + size_t(y) * size_t(sw);
                for (int32_t x = a; x < b; ++x) sum += double(s[x]);
            }
            row[c] = float(sum / double(int64_t(b - a) * (y1 - y0)));
        }
    }
}

// An odd last column or row is dropped: 5 x 3 becomes 2 x 1. The source stride stays w, not 2 *
// ow.
GreyPlane halve_mean(const GreyPlane& src, int32_t w, int32_t h) {
    const int32_t ow = w / 2, oh = h / 2;
    GreyPlane out(size_t(ow) * size_t(oh));
    for (int32_t y = 0; y < oh; ++y) {
        const float* r0 = src.data() + size_t(2 * y) * size_t(w);
        const float* r1 = r0 + w;
        float* o = out.data() + size_t(y) * size_t(ow);
        for (int32_t x = 0; x < ow; ++x) {
            float s = r0[2 * x] + r0[2 * x + 1];
            s = s + r1[2 * x];
            s = s + r1[2 * x + 1];
            o[x] = s * 0.25f;
        }
    }
    return out;
}

bool cpu_has_avx2() {
    // Initialised on the first call, which the language makes thread-safe; later calls only read
    // the flag.
    static const bool has = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx2") != 0;
    }();
    return has;
}

namespace {

// The interior loops are written out so that they vectorise with the same
// order of additions as the border ones: sums from 0 in increasing tap
// order, over the taps inside the image only.
[[gnu::always_inline]] inline void row_h_body(const float* s, int32_t w, float* o) {
    // For w below 5 the interior range is empty and edge handles all pixels; w = 3 gives lo = hi =
    // 2. At x = 0 of a wide row, edge averages three taps and divides by 3.
    const int32_t lo = std::min(2, w), hi = std::max(lo, w - 2);
    auto edge = [&](int32_t x) {
        const int32_t a = std::max(x - 2, 0), b = std::min(x + 2, w - 1);
        double sum = 0;
        for (int32_t k = a; k <= b; ++k) sum += double(s[k]);
        o[x] = float(sum / double(b - a + 1));
    };
    for (int32_t x = 0; x < lo; ++x) edge(x);
    for (int32_t x = lo; x < hi; ++x) {
        const double sum =
                ((((0.0 + double(s[x - 2])) + double(s[x - 1])) + double(s[x])) + double(s[x + 1])) + double(s[x + 2]);
        o[x] = float(sum / 5.0);
    }
    for (int32_t x = hi; x < w; ++x) edge(x);
}

[[gnu::always_inline]] inline void row_v_body(const float* const* rows, int32_t n, int32_t w, float* o) {
    // Five rows is the interior case; near the top or bottom fewer are passed and the divisor
    // shrinks with them. n must be at least 1.
    if (n == 5) {
        const float *r0 = rows[0], *r1 = rows[1], *r2 = rows[2], *r3 = rows[3], *r4 = rows[4];
        for (int32_t x = 0; x < w; ++x) {
            const double sum = ((((0.0 + double(r0[x])) + double(r1[x])) + double(r2[x])) + double(r3[x])) + double(r4[x]);
            o[x] = float(sum / 5.0);
        }
        return;
    }
    for (int32_t x = 0; x < w; ++x) {
        double sum = 0;
        for (int32_t k = 0; k < n; ++k) sum += double(rows[k][x]);
        o[x] = float(sum / double(n));
    }
}

// The shared body is force-inlined so that it is compiled once with AVX2 enabled and once without.
__attribute__((target("avx2"))) void row_h_wide(const float* s, int32_t w, float* o) { row_h_body(s, w, o); }
void row_h_narrow(const float* s, int32_t w, float* o) { row_h_body(s, w, o); }
__attribute__((target("avx2"))) void row_v_wide(const float* const* rows, int32_t n, int32_t w, float* o) {
    row_v_body(rows, n, w, o);
}
void row_v_narrow(const float* const* rows, int32_t n, int32_t w, float* o) { row_v_body(rows, n, w, o); }

}  // namespace

void box_mean5_row_h(const float* src_row, int32_t w, float* out_row) {
    (cpu_has_avx2() ? row_h_wide : row_h_narrow)(src_row, w, out_row);
}

void box_mean5_row_v(const float* const* rows, int32_t n, int32_t w, float* out_row) {
    (cpu_has_avx2() ? row_v_wide : row_v_narrow)(rows, n, w, out_row);
}

// The horizontal pass finishes first because output row y reads t up to row y + 2. A corner pixel
// ends up as the mean of a 3 x 3 window.
GreyPlane box_mean5(const GreyPlane& src, int32_t w, int32_t h) {
    GreyPlane t(src.size()), out(src.size());
    for (int32_t y = 0; y < h; ++y) box_mean5_row_h(src.data() + size_t(y) * size_t(w), w, t.data() + size_t(y) * size_t(w));
    for (int32_t y = 0; y < h; ++y) {
        const float* rows[5];
        int32_t n = 0;
        for (int32_t k = std::max(y - 2, 0); k <= std::min(y + 2, h - 1); ++k) rows[n++] = t.data() + size_t(k) * size_t(w);
        box_mean5_row_v(rows, n, w, out.data() + size_t(y) * size_t(w));
    }
    return out;
}

namespace {

// Block bounds of one axis: b[j] = floor(j * s / d), then each block made at
// least one pixel wide while the source lasts.
std::vector<int32_t> block_bounds(int32_t s, int32_t d) {
    std::vector<int32_t> b(size_t(d) + 1);
    // The product is taken in 64 bits, as j * s can exceed 32 bits for large sides.
    for (int32_t j = 0; j <= d; ++j) b[size_t(j)] = int32_t(int64_t(j) * s / d);
    // Must run upwards, since each bound builds on the one just corrected. For s = 3, d = 5 the
    // floors 0,0,1,1,2,3 become 0,1,2,3,3,3, leaving the last two blocks empty.
    for (int32_t j = 0; j < d; ++j)
        b[size_t(j) + 1] = std::max(b[size_t(j) + 1], std::min(b[size_t(j)] + 1, s));
    return b;
}

// The weights add up to 1000, so the caller divides by 1000 to return to 0..255. The top byte of
// the pixel is ignored.
inline int64_t weighted_grey(uint32_t p) {
    return 587 * int64_t((p >> 8) & 0xFF) + 299 * int64_t((p >> 16) & 0xFF) + 114 * int64_t(p & 0xFF);
}

}  // namespace

GreyPlane grey_block_mean(const uint32_t* pixels, int32_t sw, int32_t sh, int32_t dw, int32_t dh) {
    const std::vector<int32_t> bx = block_bounds(sw, dw), by = block_bounds(sh, dh);
    GreyPlane out(size_t(dw) * size_t(dh));
    for (int32_t k = 0; k < dh; ++k) {
        int32_t y0 = by[size_t(k)], y1 = by[size_t(k) + 1];
        // An empty block (enlarging) lies past the source's end: it reads the
        // nearest, last, row or column.
        if (y1 <= y0) y0 = std::min(y0, sh - 1), y1 = y0 + 1;
        for (int32_t j = 0; j < dw; ++j) {
            int32_t x0 = bx[size_t(j)], x1 = bx[size_t(j) + 1];
            if (x1 <= x0) x0 = std::min(x0, sw - 1), x1 = x0 + 1;
            // Integer sums are exact, so rounding starts only at the final division.
            int64_t sum = 0;
            for (int32_t y = y0; y < y1; ++y) {
                const uint32_t* row = pixels + size_t(y) * size_t(sw);
                for (int32_t x = x0; x < x1; ++x) sum += weighted_grey(row[x]);
            }
            out[size_t(k) * size_t(dw) + size_t(j)] = float(double(sum) / (double(x1 - x0) * (double(y1 - y0) * 1000.0)));
        }
    }
    return out;
}

}  // namespace ovex::userland::velth
