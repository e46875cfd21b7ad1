/*
 * Compares two aligned pictures of equal size patch by patch and marks the pixels whose
 * surroundings do not agree. The first picture is adapted to the second: a median gain corrects
 * each colour channel, then a fitted quadratic surface is added to its log-brightness. Summed-area
 * tables then give patch means, variances and correlations in constant time, for every small
 * offset between the two. Textured patches are judged by correlation and flat ones by brightness
 * and chromaticity, with the best value over the offsets deciding. Pixels not opaque enough in
 * both pictures stay out of the fits, the tables and the mask.
 */
#include "learn/vision/difference.h"

#include <algorithm>
#include <cmath>

#include "learn/vision/option_range.h"
#include "learn/vision/picture_routines.h"
#include "learn/vision/vision_args.h"
#include "ui/canvas/canvas.h"

namespace ovex::userland::velth {

namespace {

// Linear red, green and blue, each the mean of its 3 x 3 neighbourhood.
std::vector<float> colour_planes(const uint32_t* px, size_t w, size_t h) {
    const float* lin = srgb_linear_table();
    std::vector<float> out(w * h * 3);
    for (size_t y = 0; y < h; ++y)
        for (size_t x = 0; x < w; ++x) {
            float s[3] = {0, 0, 0};
            int count = 0;
            // The window is clipped at the border, and the test on y keeps the unsigned
            // subtraction from wrapping. A corner pixel averages 4 samples, an inner one 9.
            for (size_t yy = y ? y - 1 : 0; yy <= std::min(h - 1, y + 1); ++yy)
                for (size_t xx = x ? x - 1 : 0; xx <= std::min(w - 1, x + 1); ++xx) {
                    const uint32_t p = px[yy * w + xx];
                    s[0] += lin[(p >> 16) & 255], s[1] += lin[(p >> 8) & 255], s[2] += lin[p & 255];
                    ++count;
                }
            for (int c = 0; c < 3; ++c) out[(y * w + x) * 3 + size_t(c)] = s[c] / float(count);
        }
    return out;
}

// Summed-area table with a zero first row and column.
struct Sat {
    // Row stride of the table, one more than the picture's width because of the zero column.
    size_t w = 0;
    std::vector<double> t;
    Sat(size_t width, size_t height) : w(width + 1), t((width + 1) * (height + 1), 0.0) {}
    template <class F>
    void build(size_t width, size_t height, F value) {
        for (size_t y = 0; y < height; ++y) {
            double row = 0;
            for (size_t x = 0; x < width; ++x) {
                // Each entry is the one above it plus the running sum of its own row. All entries
                // but the zero border are overwritten, so one table can be built again with other
                // values.
                row += value(x, y);
                t[(y + 1) * w + x + 1] = t[y * w + x + 1] + row;
            }
        }
    }
    // Sum over columns x0..x1 - 1 and rows y0..y1 - 1.
    double sum(size_t x0, size_t y0, size_t x1, size_t y1) const {
        // Taking off the part above and the part to the left removes their shared corner twice, so
        // it is added back once.
        return t[y1 * w + x1] - t[y0 * w + x1] - t[y1 * w + x0] + t[y0 * w + x0];
    }
};

// Gauss-Jordan with partial pivoting on a 6 x 7 augmented system; false
// when a pivot is below 1e-12.
bool solve6(double a[6][7], double out[6]) {
    for (int col = 0; col < 6; ++col) {
        int piv = col;
        for (int r = col + 1; r < 6; ++r)
            if (std::fabs(a[r][col]) > std::fabs(a[piv][col])) piv = r;
        if (std::fabs(a[piv][col]) < 1e-12) return false;
        if (piv != col) std::swap(a[piv], a[col]);
        // Clearing the column above the pivot as well as below leaves a diagonal system, so the
        // answer needs just one division a row. The input matrix is destroyed.
        for (int r = 0; r < 6; ++r) {
            if (r == col) continue;
            const double f = a[r][col] / a[col][col];
            for (int c = col; c < 7; ++c) a[r][c] -= f * a[col][c];
        }
    }
    for (int r = 0; r < 6; ++r) out[r] = a[r][6] / a[r][r];
    return true;
}

}  // namespace

// The count out.changed is added to and not reset, so callers hand in a fresh result.
bool image_difference(const uint32_t* pa, const uint32_t* pb, int32_t W, int32_t H, const DifferenceOptions& options,
                      DifferenceResult& out) {
    const size_t w = size_t(W), h = size_t(H), total = w * h;
    std::vector<float> ca = colour_planes(pa, w, h), cb = colour_planes(pb, w, h);
    std::vector<uint8_t> compared(total);
    size_t n = 0;
    for (size_t i = 0; i < total; ++i) {
        // Alpha of at least 128 in both pictures makes a pixel comparable.
        compared[i] = (pa[i] >> 24) >= 128 && (pb[i] >> 24) >= 128;
        n += compared[i];
    }
    out.compared = n;
    // Leaves before the medians, which would index an empty vector.
    if (n == 0) return false;
    // Brightness is compared as logarithms, so the allowed ratio becomes an allowed difference:
    // 1.6 gives about 0.47.
    const double log_ratio = std::log(options.ratio);

    double* gains = out.gains;
    std::vector<double> ratios;
    ratios.reserve(n);
    for (int c = 0; c < 3; ++c) {
        // The ratio of second to first is taken per channel, and its median ignores changed areas
        // as long as they cover less than half of the compared pixels. The 0.004 on both sides
        // keeps black pixels from dividing by zero.
        ratios.clear();
        for (size_t i = 0; i < total; ++i)
            if (compared[i]) ratios.push_back(double((cb[i * 3 + size_t(c)] + 0.004f) / (ca[i * 3 + size_t(c)] + 0.004f)));
        median_select(ratios);
        const float gain = float(ratios[ratios.size() / 2]);
        gains[c] = double(gain);
        for (size_t i = 0; i < total; ++i) ca[i * 3 + size_t(c)] *= gain;
    }

    // Log-brightness and chromaticity of both pictures.
    std::vector<double> la(total), lb(total), cha(total * 2), chb(total * 2);
    auto light = [](const std::vector<float>& plane, std::vector<double>& lum, std::vector<double>& chroma,
                    size_t i) {
        const float r = plane[i * 3], g = plane[i * 3 + 1], b = plane[i * 3 + 2];
        // The 0.012 is three times the 0.004 added to a single channel, so the three shares sum to
        // 1 and black comes out as a neutral 1/3 each. Blue's share follows from the other two and
        // is not stored.
        const float s = r + g + b + 0.012f;
        lum[i] = std::log(double(s));
        chroma[i * 2] = double((r + 0.004f) / s);
        chroma[i * 2 + 1] = double((g + 0.004f) / s);
    };
    for (size_t i = 0; i < total; ++i) light(ca, la, cha, i), light(cb, lb, chb, i);

    // A smooth quadratic brightness surface, fitted robustly on every second
    // column and row.
    auto terms = [&](size_t x, size_t y, double t[6]) {
        // Coordinates run from -1 to about 1 whatever the picture's size, which keeps the six
        // terms of similar magnitude in the fit. Column 100 of 200 maps to 0.
        const double u = 2.0 * double(x) / double(w) - 1, v = 2.0 * double(y) / double(h) - 1;
        t[0] = 1, t[1] = u, t[2] = v, t[3] = u * u, t[4] = u * v, t[5] = v * v;
    };
    auto model = [](const double c[6], const double t[6]) {
        return c[0] * t[0] + c[1] * t[1] + c[2] * t[2] + c[3] * t[3] + c[4] * t[4] + c[5] * t[5];
    };
    double coef[6] = {0, 0, 0, 0, 0, 0};
    std::vector<double> weight(total, 1.0), residuals;
    // Each pass solves a weighted least-squares fit of the brightness difference, then lowers the
    // weight of pixels that fit badly. The first pass weighs all alike.
    for (int pass = 0; pass < 5; ++pass) {
        double a[6][7] = {};
        double t[6];
        for (size_t y = 0; y < h; y += 2)
            for (size_t x = 0; x < w; x += 2) {
                const size_t i = y * w + x;
                if (!compared[i]) continue;
                terms(x, y, t);
                const double d = lb[i] - la[i], wt = weight[i];
                for (int r = 0; r < 6; ++r) {
                    for (int c = 0; c < 6; ++c) a[r][c] += wt * t[r] * t[c];
                    a[r][6] += wt * t[r] * d;
                }
            }
        // A small addition to the diagonal helps when the pixels cannot tell terms apart, as in a
        // picture one column wide, where u is the same everywhere.
        for (int r = 0; r < 6; ++r) a[r][r] += 1e-6;
        double solved[6];
        // A failed solve keeps the coefficients of the pass before; in the first pass these are
        // zeros, which means no surface correction.
        if (!solve6(a, solved)) break;
        std::copy(solved, solved + 6, coef);
        residuals.clear();
        for (size_t y = 0; y < h; y += 2)
            for (size_t x = 0; x < w; x += 2)
                if (compared[y * w + x]) {
                    terms(x, y, t);
                    residuals.push_back(std::fabs(lb[y * w + x] - la[y * w + x] - model(coef, t)));
                }
        // No pixel on the even grid: nothing to weigh the fit by, so it stops
        // with the coefficients it has and every weight 1.
        if (residuals.empty()) break;
        median_select(residuals);
        // The cut-off follows the typical error but never drops below 0.05. A median residual of
        // 0.02 gives about 0.119; one of 0.005 would give 0.03 and is raised to the floor.
        const double scale = std::max(5.9304 * residuals[residuals.size() / 2], 0.05);
        for (size_t y = 0; y < h; ++y)
            for (size_t x = 0; x < w; ++x) {
                terms(x, y, t);
                const double r = std::fabs(lb[y * w + x] - la[y * w + x] - model(coef, t)) / scale;
                // The weight falls smoothly from 1 to 0: half the cut-off gives 0.75 * 0.75 =
                // 0.5625, and anything at or past it counts for nothing, so real changes stop
                // pulling the surface.
                weight[y * w + x] = r < 1 ? (1 - r * r) * (1 - r * r) : 0.0;
            }
    }
    for (size_t y = 0; y < h; ++y)
        for (size_t x = 0; x < w; ++x) {
            double t[6];
            terms(x, y, t);
            // From here on la is directly comparable with lb.
            la[y * w + x] += model(coef, t);
        }

    // Pixels that are not compared add zero to the sums and to the count alike, so dividing by the
    // count gives the mean of the compared ones alone.
    Sat count(w, h), sum_a(w, h), sq_a(w, h), sum_b(w, h), sq_b(w, h), cross(w, h);
    count.build(w, h, [&](size_t x, size_t y) { return compared[y * w + x] ? 1.0 : 0.0; });
    sum_a.build(w, h, [&](size_t x, size_t y) { return compared[y * w + x] ? la[y * w + x] : 0.0; });
    sq_a.build(w, h, [&](size_t x, size_t y) { return compared[y * w + x] ? la[y * w + x] * la[y * w + x] : 0.0; });
    sum_b.build(w, h, [&](size_t x, size_t y) { return compared[y * w + x] ? lb[y * w + x] : 0.0; });
    sq_b.build(w, h, [&](size_t x, size_t y) { return compared[y * w + x] ? lb[y * w + x] * lb[y * w + x] : 0.0; });

    std::vector<uint8_t> textured(total, 0), partner_textured(total, 0), partner_flat(total, 0);
    // The starting values lie beyond any threshold, so a pixel that finds no usable partner at any
    // offset ends up as changed.
    std::vector<double> best_ncc(total, -2.0), least_light(total, 1e9), least_chroma(total, 1e9);
    const int64_t iw = int64_t(w), ih = int64_t(h);
    for (int32_t dy = -options.shift; dy <= options.shift; ++dy)
        for (int32_t dx = -options.shift; dx <= options.shift; ++dx) {
            // Signed coordinates let the partner fall outside the picture, and the bounds are
            // tested before its index is formed.
            auto paired = [&](int64_t x, int64_t y) {
                const int64_t qx = x + dx, qy = y + dy;
                return compared[size_t(y * iw + x)] && qx >= 0 && qy >= 0 && qx < iw && qy < ih &&
                       compared[size_t(qy * iw + qx)];
            };
            // The product table depends on the offset and is rebuilt for each one; the other five
            // do not and are built once.
            cross.build(w, h, [&](size_t x, size_t y) {
                if (!paired(int64_t(x), int64_t(y))) return 0.0;
                return la[y * w + x] * lb[size_t((int64_t(y) + dy) * iw + int64_t(x) + dx)];
            });
            for (int64_t y = 0; y < ih; ++y)
                for (int64_t x = 0; x < iw; ++x) {
                    if (!paired(x, y)) continue;
                    const int64_t qx = x + dx, qy = y + dy;
                    // The patch is 9 x 9, clipped at the border, with exclusive upper ends: x = 2
                    // covers columns 0 to 6.
                    const size_t ax0 = size_t(std::max<int64_t>(0, x - 4)), ax1 = size_t(std::min(iw, x + 5));
                    const size_t ay0 = size_t(std::max<int64_t>(0, y - 4)), ay1 = size_t(std::min(ih, y + 5));
                    const size_t bx0 = size_t(std::max<int64_t>(0, qx - 4)), bx1 = size_t(std::min(iw, qx + 5));
                    const size_t by0 = size_t(std::max<int64_t>(0, qy - 4)), by1 = size_t(std::min(ih, qy + 5));
                    const double na = count.sum(ax0, ay0, ax1, ay1), nb = count.sum(bx0, by0, bx1, by1);
                    // Fewer than 9 compared pixels in either patch are too few for statistics, so
                    // this offset gives no evidence.
                    if (na < 9 || nb < 9) continue;
                    const double mean_a = sum_a.sum(ax0, ay0, ax1, ay1) / na;
                    const double mean_b = sum_b.sum(bx0, by0, bx1, by1) / nb;
                    // Rounding can push the variance of a flat patch slightly below zero, which
                    // would make the square root NaN.
                    const double var_a = std::max(0.0, sq_a.sum(ax0, ay0, ax1, ay1) / na - mean_a * mean_a);
                    const double var_b = std::max(0.0, sq_b.sum(bx0, by0, bx1, by1) / nb - mean_b * mean_b);
                    const bool tex_a = std::sqrt(var_a) > 0.06, tex_b = std::sqrt(var_b) > 0.06;
                    const size_t i = size_t(y * iw + x), q = size_t(qy * iw + qx);
                    // The first picture's patch does not move with the offset, so this stores the
                    // same answer each time, while the partner flags collect what was met at any
                    // offset.
                    textured[i] = tex_a;
                    (tex_b ? partner_textured : partner_flat)[i] = 1;
                    if (!tex_a && !tex_b) {
                        // The two minima are kept apart and may come from different offsets.
                        least_light[i] = std::min(least_light[i], std::fabs(mean_b - mean_a));
                        least_chroma[i] = std::min(least_chroma[i], std::hypot(cha[i * 2] - chb[q * 2],
                                                                               cha[i * 2 + 1] - chb[q * 2 + 1]));
                    } else if (tex_a && tex_b) {
                        const double c = cross.sum(ax0, ay0, ax1, ay1);
                        // Both variances exceed 0.06 squared here, so the divisor cannot be zero.
                        const double ncc = (c / na - mean_a * mean_b) / std::sqrt(var_a * var_b);
                        best_ncc[i] = std::max(best_ncc[i], ncc);
                    }
                }
        }

    std::vector<uint8_t> changed(total, 0);
    for (size_t i = 0; i < total; ++i) {
        if (!compared[i]) continue;
        // A textured pixel needs a textured partner that correlates well enough. A flat one needs
        // a flat partner within both limits: at the default ratio a log difference of 0.4 passes
        // and 0.5 does not.
        const bool same = textured[i] ? partner_textured[i] && best_ncc[i] >= options.min_ncc
                                      : partner_flat[i] && least_light[i] <= log_ratio &&
                                                least_chroma[i] <= options.max_chroma;
        changed[i] = !same;
    }
    morph_mask(changed, W, H, 1, false);
    morph_mask(changed, W, H, 1, true);
    out.mask.assign(total, 0);
    // The calls to morph_mask know nothing of compared, so its result is restricted here; this
    // keeps changed from exceeding compared.
    for (size_t i = 0; i < total; ++i)
        if (changed[i] && compared[i]) out.mask[i] = 255, ++out.changed;
    return true;
}

Value bi_image_difference(Vm&, std::vector<Value>& args, std::string& err) {
    int32_t W = 0, H = 0, W2 = 0, H2 = 0;
    std::vector<uint32_t>* pa = nullptr;
    std::vector<uint32_t>* pb = nullptr;
    if (!canvas_pixels_arg(args[0], W, H, pa, err, "image_difference") ||
        !canvas_pixels_arg(args[1], W2, H2, pb, err, "image_difference"))
        return make_nil();
    // Both pictures are read with one index and one row stride, so their sizes must match exactly.
    if (W != W2 || H != H2) {
        err = "image_difference(): the pictures are " + std::to_string(W) + "x" + std::to_string(H) + " and " +
              std::to_string(W2) + "x" + std::to_string(H2) + ": resample one to the other first";
        return make_nil();
    }
    const MapObj* opts = map_arg_at(args, 2);
    DifferenceOptions options;
    options.min_ncc = option_in_range(opts, "ncc", 0.6, -1.0, 1.0);
    // A ratio of 1 would make the logarithm zero and leave flat patches no room at all, hence a
    // range starting just above it.
    options.ratio = option_in_range(opts, "ratio", 1.6, 1.01, HUGE_VAL);
    options.max_chroma = option_in_range(opts, "chroma", 0.06, 0.001, 1.0);
    // The work grows with the square of the shift: 3 means 49 offsets, 8 means 289.
    options.shift = int32_t(option_in_range(opts, "shift", 3, 0.0, 8.0));
    DifferenceResult found;
    if (!image_difference(pa->data(), pb->data(), W, H, options, found)) {
        err = "image_difference(): the pictures have no pixel in common";
        return make_nil();
    }
    const size_t total = size_t(W) * size_t(H);
    auto m = new_map();
    // The share is of the compared pixels, not of the picture. The divisor is not zero, since that
    // case returned above.
    m->set("changed", make_real(double(found.changed) / double(found.compared)));
    m->set("compared", make_real(double(found.compared) / double(total)));
    m->set("gain", reals_value(found.gains, 3));
    m->set("mask", make_bytes(std::move(found.mask)));
    m->set("w", make_int(W));
    m->set("h", make_int(H));
    return make_map_value(std::move(m));
}

}  // namespace ovex::userland::velth
