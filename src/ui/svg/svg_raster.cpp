// All-or-nothing coverage at pixel centres, round strokes and the
// source-over blend; the box filter of the entry smooths the edges.
#include <algorithm>
#include <cmath>

#include "ui/svg/svg_internal.h"

namespace ovex::userland::velth {

// Turns filled outlines, discs and strokes into a coverage map with one byte per canvas pixel, set
// to 1 where the pixel's centre lies inside the shape. Fills find where each row's centre line
// crosses the edges, while strokes are built from a quad per segment plus discs at the points.
// Every write also widens a shared box, cover_x0 to cover_y1, and the renderer later clears
// leftover coverage just within that box, so a byte set outside it would leak into a later
// picture. Coverage is set, not added, so overlapping pieces of one stroke count once when the
// caller paints after the whole shape is covered.
void SvgCanvas::mark_pixel(int32_t x, int32_t y) {
    if (x < 0 || y < 0 || x >= width || y >= height) return;
    cover_span(x, x + 1, y);
}

// The box is half-open, and cover_x0 >= cover_x1 means empty, in which case the old y values are
// ignored. Callers must pass a non-empty span, since an empty one could make a filled box look
// wrong.
void SvgCanvas::grow_cover_bounds(int32_t x0, int32_t x1, int32_t y) {
    if (cover_x0 >= cover_x1) {
        cover_x0 = x0;
        cover_y0 = y;
        cover_x1 = x1;
        cover_y1 = y + 1;
        return;
    }
    cover_x0 = std::min(cover_x0, x0);
    cover_y0 = std::min(cover_y0, y);
    cover_x1 = std::max(cover_x1, x1);
    cover_y1 = std::max(cover_y1, y + 1);
}

// Does no clipping: the caller must keep y, x0 and x1 within the canvas. An empty or reversed span
// is dropped here, which the disc code relies on.
void SvgCanvas::cover_span(int32_t x0, int32_t x1, int32_t y) {
    if (x0 >= x1) return;
    std::fill_n(coverage.begin() + ptrdiff_t(size_t(y) * size_t(width) + size_t(x0)), x1 - x0, uint8_t(1));
    grow_cover_bounds(x0, x1, y);
}

void SvgCanvas::cover_polygons(const std::vector<SvgContour>& contours, bool even_odd) {
    float lo = 0, hi = 0;
    bool any = false;
    for (const auto& c : contours)
        for (const auto& p : c.points) {
            if (!std::isfinite(p.y) || !std::isfinite(p.x)) return;  // a broken transform draws nothing
            lo = any ? std::min(lo, p.y) : p.y;
            hi = any ? std::max(hi, p.y) : p.y;
            any = true;
        }
    if (!any) return;
    // Rows r0 up to but not including r1 can hold a centre inside the shape: y from 1.2 to 3.1
    // gives rows 1 to 3.
    const int32_t r0 = svg_pixel_index(std::floor(lo), 0, height);
    const int32_t r1 = svg_pixel_index(std::ceil(hi), 0, height);
    if (r0 >= r1) return;
    struct Edge {
        SvgPoint a, b;
        float ylo, yhi;
        // Its extent overflows a float (ends near the float limits): its
        // crossings are worked out in double, where they stay finite.
        bool wide;
    };
    // The edges in path order, so each row meets its crossings in the same
    // order whichever band of rows it falls in.
    std::vector<Edge> edges;
    for (const auto& c : contours) {
        const size_t n = c.points.size();
        if (n < 2) continue;
        for (size_t j = 0; j < n; ++j) {
            // The modulo joins the last point to the first, so open contours are filled as if
            // closed.
            const SvgPoint a = c.points[j], b = c.points[(j + 1) % n];
            // A horizontal edge has no single crossing with a row, and would divide by zero below.
            if (a.y == b.y) continue;
            // Both ends can be finite while their difference is not: -2e38 to 2e38 spans 4e38,
            // past a float's limit.
            const bool wide = !std::isfinite(b.x - a.x) || !std::isfinite(b.y - a.y);
            edges.push_back({a, b, std::min(a.y, b.y), std::max(a.y, b.y), wide});
        }
    }
    struct Crossing {
        float x;
        int winding;
    };
    // Each row's covered extent, merged into the bounds once the rows are done.
    std::vector<int32_t> row_x0(size_t(r1 - r0), 0), row_x1(size_t(r1 - r0), 0);
    // Each band writes just its own rows of coverage and its own extent slots. The shared bounds
    // are left alone until all rows are done.
    svg_for_rows(r0, r1, uint64_t(edges.size()) * 4 + 16, [&](int32_t y0, int32_t y1) {
        const float band_lo = float(y0) + 0.5f, band_hi = float(y1 - 1) + 0.5f;
        std::vector<const Edge*> band;
        for (const Edge& e : edges)
            if (e.ylo <= band_hi && e.yhi > band_lo) band.push_back(&e);
        std::vector<Crossing> xs;
        for (int32_t r = y0; r < y1; ++r) {
            const float yc = float(r) + 0.5f;
            xs.clear();
            for (const Edge* e : band) {
                const SvgPoint a = e->a, b = e->b;
                // The lower end counts and the upper does not, so a vertex shared by two edges is
                // met once. With edges from 1 to 2.5 and 2.5 to 4, row 2 (centre 2.5) meets just
                // the second.
                if (!(e->ylo <= yc && e->yhi > yc)) continue;
                float x = 0;
                if (!e->wide) {
                    x = a.x + (yc - a.y) / (b.y - a.y) * (b.x - a.x);
                } else {
                    const double t = (double(yc) - a.y) / (double(b.y) - a.y);
                    x = float(std::clamp(double(a.x) + t * (double(b.x) - a.x), -3.0e38, 3.0e38));
                }
                xs.push_back({x, b.y > a.y ? 1 : -1});
            }
            std::sort(xs.begin(), xs.end(), [](const Crossing& p, const Crossing& q) { return p.x < q.x; });
            int32_t ext0 = 0, ext1 = 0;
            uint8_t* row = coverage.data() + size_t(r) * size_t(width);
            int sum = 0;
            for (size_t k = 1; k < xs.size(); ++k) {
                sum += xs[k - 1].winding;
                // Sum is the winding between crossings k-1 and k. Two nested squares drawn the
                // same way give 1, 2, 1: non-zero fills all three spans, even-odd leaves the
                // middle one as a hole.
                const bool inside = even_odd ? (k % 2) == 1 : sum != 0;
                if (!inside) continue;
                // Rounds to the first pixel whose centre is at or right of the crossing. Crossings
                // at 2.5 and 5.5 give 2 and 5, so pixels 2 to 4 are set and a shape starting at
                // 5.5 takes pixel 5 without overlap.
                const int32_t c0 = svg_pixel_index(std::ceil(xs[k - 1].x - 0.5f), 0, width);
                const int32_t c1 = svg_pixel_index(std::ceil(xs[k].x - 0.5f), 0, width);
                if (c0 >= c1) continue;
                std::fill(row + c0, row + c1, uint8_t(1));
                if (ext0 >= ext1) {
                    ext0 = c0;
                    ext1 = c1;
                } else {
                    ext0 = std::min(ext0, c0);
                    ext1 = std::max(ext1, c1);
                }
            }
            row_x0[size_t(r - r0)] = ext0;
            row_x1[size_t(r - r0)] = ext1;
        }
    });
    for (int32_t r = r0; r < r1; ++r)
        if (row_x0[size_t(r - r0)] < row_x1[size_t(r - r0)])
            grow_cover_bounds(row_x0[size_t(r - r0)], row_x1[size_t(r - r0)], r);
}

namespace {

// The disc's rows in T: float for every radius whose square a float holds,
// double past that, so no step overflows to a value without a pixel.
template <class T>
void cover_disc_rows(SvgCanvas& canvas, T cx, T cy, T radius) {
    const int32_t width = canvas.width, height = canvas.height;
    const int32_t y0 = svg_pixel_index(std::floor(cy - radius), 0, height);
    // Unlike the polygon rows, y1 and x1 are inclusive, so the lower limit is -1: a disc wholly
    // above the canvas then loops over no rows.
    const int32_t y1 = svg_pixel_index(std::ceil(cy + radius), -1, height - 1);
    const int32_t x0 = svg_pixel_index(std::floor(cx - radius), 0, width);
    const int32_t x1 = svg_pixel_index(std::ceil(cx + radius), -1, width - 1);
    const T r2 = radius * radius;
    auto inside = [&](int32_t x, T dy2) {
        const T dx = T(x) + T(0.5) - cx;
        return r2 >= dx * dx + dy2;
    };
    for (int32_t y = y0; y <= y1; ++y) {
        const T dy = T(y) + T(0.5) - cy, dy2 = dy * dy;
        // Skips rows whose centre line misses the disc, which also keeps the square root below
        // from going negative.
        if (dy2 > r2) continue;
        // The span from the circle's chord, then nudged so that exactly the
        // pixels passing the centre test are set.
        const T half = std::sqrt(r2 - dy2);
        int32_t a = svg_pixel_index(std::ceil(cx - half - T(0.5)), x0, x1 + 1);
        int32_t b = svg_pixel_index(std::floor(cx + half - T(0.5)), x0 - 1, x1);
        while (a > x0 && inside(a - 1, dy2)) --a;
        while (a <= b && !inside(a, dy2)) ++a;
        while (b < x1 && inside(b + 1, dy2)) ++b;
        while (b >= a && !inside(b, dy2)) --b;
        canvas.cover_span(a, b + 1, y);
    }
}

}  // namespace

void SvgCanvas::cover_disc(float cx, float cy, float radius) {
    // Written as a negated test so that a NaN radius is rejected too.
    if (!(radius > 0) || !std::isfinite(radius) || !std::isfinite(cx) || !std::isfinite(cy)) return;
    if (std::isfinite(radius * radius)) cover_disc_rows<float>(*this, cx, cy, radius);
    else cover_disc_rows<double>(*this, cx, cy, radius);
}

// Covers the segment's body and a disc at a, but none at b: the next segment or the caller
// supplies that one.
void stroke_segment(SvgCanvas& canvas, SvgPoint a, SvgPoint b, float half) {
    const float dx = b.x - a.x, dy = b.y - a.y;
    const float len = std::sqrt(dx * dx + dy * dy);
    if (len < 0.0001f) {
        canvas.cover_disc(a.x, a.y, half);
        return;
    }
    // The normal scaled to half the width. From (0,0) to (10,0) with half 2 it is (0,2), giving a
    // quad from y -2 to 2.
    float nx = -dy * half / len, ny = dx * half / len;
    if (!std::isfinite(len)) {
        // A segment longer than a float's square holds: its offset in double.
        const double ddx = double(b.x) - a.x, ddy = double(b.y) - a.y, dlen = std::sqrt(ddx * ddx + ddy * ddy);
        nx = float(-ddy * half / dlen);
        ny = float(ddx * half / dlen);
    }
    SvgContour quad;
    quad.push(a.x + nx, a.y + ny);
    quad.push(b.x + nx, b.y + ny);
    quad.push(b.x - nx, b.y - ny);
    quad.push(a.x - nx, a.y - ny);
    canvas.cover_polygons({quad}, false);
    canvas.cover_disc(a.x, a.y, half);
}

void stroke_contours(SvgCanvas& canvas, const std::vector<SvgContour>& contours, float width) {
    const float h = width * 0.5f;
    // Strokes up to 0.1 canvas pixels wide draw nothing.
    if (h <= 0.05f) return;
    for (const auto& c : contours) {
        const auto& p = c.points;
        if (p.empty()) continue;
        if (p.size() == 1) {
            canvas.cover_disc(p[0].x, p[0].y, h);
            continue;
        }
        for (size_t j = 0; j + 1 < p.size(); ++j) stroke_segment(canvas, p[j], p[j + 1], h);
        canvas.cover_disc(p.back().x, p.back().y, h);
        // With two points the closing segment would only retrace the first.
        if (c.closed && p.size() >= 3) stroke_segment(canvas, p.back(), p.front(), h);
    }
}

}  // namespace ovex::userland::velth
