/*
 * Paints the border of a rounded rectangle as the area of an outer shape minus that of an inner
 * one, pixel by pixel. fill_round_rect_smooth builds the two shapes and walks the rows, using
 * their insets to skip the hollow middle. pixel_coverage supplies the exact areas by integrating
 * the outline over height, and a PaintSink blends each finished row. Dashes, other joins and
 * unusable sizes go to the polyline stroker instead.
 */
#include "ui/canvas/round_rect_band.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "hal/thread_exit.h"
#include "ui/canvas/raster.h"

namespace ovex::userland::velth {

namespace {

// The local type gives this buffer its own instantiation of thread_owned. One row is held at a
// time.
std::vector<float>& band_coverage() {
    struct Band {};
    return hal::thread_owned<std::vector<float>, Band>();
}

}  // namespace

// Integral of sqrt(r * r - t * t) from 0 to t. For t = r = 1 it is 0.785, a quarter disc. The
// clamps keep rounding from pushing asin or sqrt out of range.
double arc_area_antiderivative(double t, double r) {
    t = std::clamp(t, -r, r);
    double a = r > 0 ? std::clamp(t / r, -1.0, 1.0) : 0.0;
    return (r * r * std::asin(a) + t * std::sqrt(std::max(r * r - t * t, 0.0))) / 2;
}

// Compares with the nearest point of the box spanned by the corner centres, so only points in a
// corner region can fail the radius test. The outline itself counts as inside.
bool RoundRect::contains(double px, double py) const {
    if (!(px >= x && px <= x + w && py >= y && py <= y + h)) return false;
    if (r <= 0) return true;
    double cx = std::min(std::max(px, x + r), x + w - r);
    double cy = std::min(std::max(py, y + r), y + h - r);
    double dx = px - cx, dy = py - cy;
    return r * r >= dx * dx + dy * dy;
}

// For r = 10, the height y gives 10, and y + 4 gives 10 - sqrt(100 - 36) = 2.
double RoundRect::row_inset(double v) const {
    if (r <= 0 || (v >= y + r && v <= y + h - r)) return 0;
    double d = v < y + r ? v - (y + r) : v - (y + h - r);
    return r - std::sqrt(std::max(r * r - d * d, 0.0));
}

std::pair<double, double> RoundRect::row_span_insets(int32_t i) const {
    double top = y, bottom = y + h;
    double f = std::min(std::max(static_cast<double>(i), top), bottom);
    double g = std::min(std::max(i + 1.0, top), bottom);
    double a = row_inset(f), b = row_inset(g);
    double lo = std::min(a, b), hi = std::max(a, b);
    // A row that touches the straight part reaches the full width somewhere, which its two end
    // heights alone may not show.
    if (g >= y + r && f <= y + h - r) lo = 0;
    return {lo, hi};
}

// One formula serves all of p..q, so the range must not straddle y + r or y + h - r;
// pixel_coverage breaks there. On a corner the edge is the centre line plus or minus the half
// chord, whose integral is A.
double RoundRect::edge_integral(bool right, double p, double q, double m) const {
    if (m >= y + r && m <= y + h - r) return right ? (q - p) * (x + w) : (q - p) * x;
    double c = m < y + r ? y + r : y + h - r;
    double A = arc_area_antiderivative(q - c, r) - arc_area_antiderivative(p - c, r);
    return right ? A + (x + w - r) * (q - p) : (x + r) * (q - p) - A;
}

double RoundRect::pixel_coverage(int32_t ai, int32_t bi) const {
    const double a = ai, b = bi;
    if (x >= a + 1 || a >= x + w || y >= b + 1 || b >= y + h) return 0;
    // The shape is convex, so four corners inside mean the whole pixel is.
    if (contains(a, b) && contains(a + 1, b) && contains(a, b + 1) && contains(a + 1, b + 1))
        return 1;
    double lo = std::max(y, b), hi = std::min(y + h, b + 1);
    if (hi - lo <= 0) return 0;
    if (r > 0 && !(b >= y + r && b + 1 <= y + h - r)) {
        if (a >= x + r && a + 1 <= x + w - r) return hi - lo;
        // At most 24 entries are added: the two ends, two corner limits and four heights for each
        // of five distances.
        double br[32];
        int n = 0;
        auto add = [&](double v) {
            if (n < 32) br[n++] = v;
        };
        add(lo);
        add(hi);
        if (y + r > lo && y + r < hi) add(y + r);
        if (y + h - r > lo && y + h - r < hi) add(y + h - r);
        // Distances from a side at which a pixel border, or the middle of the shape, can meet a
        // corner arc. With r = 10, distance 2 is met at s = sqrt(100 - 64) = 6 above and below the
        // corner centre.
        const double dists[5] = {a - x, a + 1 - x, x + w - a, x + w - a - 1, w / 2};
        for (double dist : dists) {
            if (!(dist > 0 && dist < r)) continue;
            double s = std::sqrt(r * r - (r - dist) * (r - dist));
            const double hs[4] = {y + r - s, y + r + s, y + h - r - s, y + h - r + s};
            for (double v : hs)
                if (v > lo && v < hi) add(v);
        }
        std::sort(br, br + n);
        double sum = 0;
        for (int k = 0; k + 1 < n; ++k) {
            double p = br[k], q = br[k + 1];
            if (q - p < 1e-12) continue;
            // No border crosses the outline between two breaks, so the middle height decides for
            // the whole strip.
            double m = (p + q) / 2;
            double D = row_inset(m);
            double F = x + D, H = x + w - D;
            if (!(std::max(a, F) < std::min(a + 1, H))) continue;
            // The left limit is the outline where it lies inside the pixel, else the pixel's own
            // side; the right limit mirrors this.
            double L = a < F ? edge_integral(false, p, q, m) : a * (q - p);
            double R = a + 1 > H ? edge_integral(true, p, q, m) : (a + 1) * (q - p);
            sum += R - L;
        }
        return sum > 0 ? (sum < 1 ? sum : 1) : 0;
    }
    // Rows beside the straight sides need only the overlap of two rectangles.
    return (hi - lo) * std::max(std::min(x + w, a + 1) - std::max(x, a), 0.0);
}

void fill_round_rect_smooth(VelthCanvas& canvas, double x, double y, double w, double h,
                            double radius, uint32_t color, double width) {
    if (w < 0) x += w, w = -w;
    if (h < 0) y += h, h = -h;
    // An infinite radius is clamped to half the short side like any other
    // too-large one, so it takes the exact band too: the stroker fallback
    // would flatten a huge corner into thousands of huge round joins.
    bool exact = canvas.line_dash.empty() && canvas.line_join == 1 && width > 0 && w > 0 && h > 0 &&
                 std::isfinite(x) && std::isfinite(y) && std::isfinite(w) && std::isfinite(h) &&
                 !std::isnan(radius) && std::isfinite(width);
    if (!exact) {
        PointList& pts = scratch_path2();
        round_rect_path(pts, x, y, w, h, radius);
        canvas.stroke_polyline(pts.data(), pts.size(), true, color, width);
        return;
    }
    if (canvas.pixels.empty()) return;
    // The corners stay concentric: with x = 10, w = 100, radius 8 and width 4, the outer shape
    // starts at 8 with radius 10, the inner at 12 with radius 6.
    const double C = std::clamp(radius, 0.0, std::min(w, h) / 2), B = width / 2;
    const RoundRect outer{x - B, y - B, w + width, h + width, C + B};
    const RoundRect inner{x + B, y + B, w - width, h - width, std::max(C - B, 0.0)};
    // A stroke as wide as the box leaves no hollow, so the outer shape is painted whole.
    const bool has_inner = width < w && width < h;
    PaintSink sink(canvas, color, canvas.stroke_gradient.get());
    if (!canvas.stroke_gradient && sink.opacity() <= 0.001) return;

    double row_lo = 0, row_hi = canvas.height, col_lo = 0, col_hi = canvas.width;
    if (canvas.clip_rect_on) {
        row_lo = canvas.clip_y0, row_hi = canvas.clip_y1;
        col_lo = canvas.clip_x0, col_hi = canvas.clip_x1;
    }
    // Limits before the cast, so huge values and NaN never reach an int.
    auto clampi = [](double v, double lo, double hi) {
        return static_cast<int32_t>(v > lo ? (v < hi ? v : hi) : lo);
    };
    const int32_t r0 = clampi(std::floor(outer.y), row_lo, row_hi);
    const int32_t r1 = clampi(std::ceil(outer.y + outer.h), row_lo, row_hi);
    std::vector<float>& cov = band_coverage();
    auto paint = [&](int32_t row, double s0, double s1) {
        int32_t c0 = clampi(s0, col_lo, col_hi), c1 = clampi(s1, col_lo, col_hi);
        if (c0 >= c1) return;
        cov.resize(static_cast<size_t>(c1 - c0));
        for (int32_t j = c0; j < c1; ++j) {
            double v = outer.pixel_coverage(j, row);
            if (has_inner && v > 0) v -= inner.pixel_coverage(j, row);
            cov[static_cast<size_t>(j - c0)] =
                static_cast<float>(v > 0 ? (v < 1 ? v : 1) : 0);  // NaN: 0
        }
        sink.paint_span(row, c0, c1, cov.data());
    };
    for (int32_t i = r0; i < r1; ++i) {
        // The smallest inset gives the widest extent, so no partly covered pixel is missed.
        auto [mn, mx] = outer.row_span_insets(i);
        (void)mx;
        double s0 = std::floor(outer.x + mn), s1 = std::ceil(outer.x + outer.w - mn);
        if (has_inner && inner.y <= i && inner.y + inner.h >= i + 1) {
            auto [imn, imx] = inner.row_span_insets(i);
            (void)imn;
            // Here the largest inset is used: columns W to X - 1 lie wholly inside the inner shape
            // and would get 0, so only the two sides are computed. Rows only partly within the
            // inner height take the full span below.
            double W = std::ceil(inner.x + imx), X = std::floor(inner.x + inner.w - imx);
            if (W < X) {
                paint(i, s0, W);
                paint(i, X, s1);
                continue;
            }
        }
        paint(i, s0, s1);
    }
}

}  // namespace ovex::userland::velth
