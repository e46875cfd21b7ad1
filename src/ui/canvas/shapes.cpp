// Canvas shapes: ellipse and rounded-rectangle paths, and filling paths,
// polygons, rectangles and circles.
#include <algorithm>
#include <cmath>

#include "hal/thread_exit.h"
#include "ui/canvas/canvas.h"
#include "ui/canvas/raster.h"

namespace ovex::userland::velth {

namespace {
constexpr double kPi = 3.141592653589793;

// Rejects infinities as well, which would otherwise equal their own floor.
bool whole(double v) {
    return std::isfinite(v) && v == std::floor(v);
}
}  // namespace

// Like scratch_path this is one list per thread, emptied on every call, but a separate one: a
// shape built here can be copied into the scratch polygon without either disturbing the other.
PointList& scratch_path2() {
    struct Second {};
    PointList& list = hal::thread_owned<PointList, Second>();
    list.clear();
    return list;
}

// Appends to out without clearing it. The larger radius sets the count, with a minimum of 8:
// radius 1 alone would give 7. The first point is not repeated, as the contour is closed by its
// user.
void ellipse_path(PointList& out, double cx, double cy, double rx, double ry) {
    int32_t n = std::max<int32_t>(8, arc_segments(std::max(rx, ry), 2 * kPi));
    for (int32_t i = 0; i < n; ++i) {
        double a = 2 * kPi * i / n;
        out.push_back({cx + rx * std::cos(a), cy + ry * std::sin(a)});
    }
}

void round_rect_path(PointList& out, double x, double y, double w, double h, double r) {
    if (w < 0) x += w, w = -w;
    if (h < 0) y += h, h = -h;
    // Too large a radius shrinks to half the short side. NaN passes through both calls and fails
    // the test below, so it gives square corners.
    r = std::min(std::max(r, 0.0), std::min(w, h) / 2);
    if (!(r > 0)) {
        out.push_back({x, y});
        out.push_back({x + w, y});
        out.push_back({x + w, y + h});
        out.push_back({x, y + h});
        return;
    }
    int32_t n = arc_segments(r, kPi / 2);
    // Top right, bottom right, bottom left, top left: each quarter turn starts where the previous
    // one ended in angle, so the straight sides arise by joining neighbouring corners.
    const PathPoint centres[4] = {
        {x + w - r, y + r}, {x + w - r, y + h - r}, {x + r, y + h - r}, {x + r, y + r}};
    for (int k = 0; k < 4; ++k) {
        // Both ends of the arc are included, n + 1 points, since the sides attach to them.
        for (int32_t j = 0; j <= n; ++j) {
            double a = k * kPi / 2 - kPi / 2 + j * (kPi / 2) / n;
            out.push_back({centres[k].x + r * std::cos(a), centres[k].y + r * std::sin(a)});
        }
    }
}

void VelthCanvas::fill_path_nonzero(const PointList& points, uint32_t color) {
    RasterPath& path = scratch_path();
    // Copies the points, so the caller's list stays intact and may itself be the one from
    // scratch_path2.
    path.points.assign(points.begin(), points.end());
    path.close_contour();
    fill_path(path, color, false);
}

void VelthCanvas::fill_polygon(const PointList& points, uint32_t color) {
    if (points.size() < 3) return;
    fill_path_nonzero(points, color);
}

void VelthCanvas::fill_rect(double x, double y, double w, double h, uint32_t color) {
    if (w < 0) x += w, w = -w;
    if (h < 0) y += h, h = -h;
    // Edges on pixel borders and an opaque source-over colour need neither coverage nor blending,
    // so the pixels can be written directly. Any other case goes through the rasteriser.
    if (!fill_gradient && !clip_mask && composite == 0 && (color >> 24) == 255 &&
        global_alpha >= 0.999 && whole(x) && whole(y) && whole(w) && whole(h)) {
        double left = 0, right = width, top = 0, bottom = height;
        if (clip_rect_on) {
            left = std::clamp<double>(clip_x0, 0, width);
            right = std::clamp<double>(clip_x1, 0, width);
            top = std::clamp<double>(clip_y0, 0, height);
            bottom = std::clamp<double>(clip_y1, 0, height);
        }
        // Clamped as doubles before the cast, so far-off coordinates cannot overflow. On a canvas
        // 10 wide, x = -5 and w = 20 become 0 to 10.
        int32_t x0 = static_cast<int32_t>(std::clamp(x, left, right));
        int32_t x1 = static_cast<int32_t>(std::clamp(x + w, left, right));
        int32_t y0 = static_cast<int32_t>(std::clamp(y, top, bottom));
        int32_t y1 = static_cast<int32_t>(std::clamp(y + h, top, bottom));
        mark_dirty(x0, y0, x1, y1);
        // Testing the end of the last row covers all rows above it.
        if (x0 < x1 && y0 < y1 &&
            static_cast<size_t>(y1) * static_cast<size_t>(width) <= pixels.size()) {
            for (int32_t r = y0; r < y1; ++r) {
                uint32_t* row = pixels.data() + static_cast<size_t>(r) * static_cast<size_t>(width);
                std::fill(row + x0, row + x1, color);
            }
        }
        return;
    }
    RasterPath& path = scratch_path();
    // Four corners in order; the fractional parts become partial coverage along the sides.
    path.points = {{x, y}, {x + w, y}, {x + w, y + h}, {x, y + h}};
    path.close_contour();
    fill_path(path, color, false);
}

void VelthCanvas::fill_circle(double cx, double cy, double r, uint32_t color) {
    // Written this way round so that NaN is refused along with zero and negative radii.
    if (!(r > 0)) return;
    PointList& pts = scratch_path2();
    ellipse_path(pts, cx, cy, r, r);
    fill_path_nonzero(pts, color);
}

void VelthCanvas::fill_round_rect(double x, double y, double w, double h, double r,
                                  uint32_t color) {
    PointList& pts = scratch_path2();
    round_rect_path(pts, x, y, w, h, r);
    fill_path_nonzero(pts, color);
}

void VelthCanvas::stroke_line(double x1, double y1, double x2, double y2, uint32_t color,
                              double w) {
    const PathPoint pts[2] = {{x1, y1}, {x2, y2}};
    stroke_polyline(pts, 2, false, color, w);
}

void VelthCanvas::stroke_circle(double cx, double cy, double r, uint32_t color, double w) {
    if (!(r > 0)) return;
    PointList& pts = scratch_path2();
    ellipse_path(pts, cx, cy, r, r);
    // Passes a pointer into the thread's scratch list, so the stroker must not call scratch_path2
    // while it still reads the points.
    stroke_polyline(pts.data(), pts.size(), true, color, w);
}

void VelthCanvas::stroke_ellipse(double cx, double cy, double rx, double ry, uint32_t color,
                                 double w) {
    // Both radii must be positive; a flat ellipse draws nothing, not even a line.
    if (!(rx > 0) || !(ry > 0)) return;
    PointList& pts = scratch_path2();
    ellipse_path(pts, cx, cy, rx, ry);
    stroke_polyline(pts.data(), pts.size(), true, color, w);
}

void VelthCanvas::stroke_rect(double x, double y, double w, double h, uint32_t color, double sw) {
    // Negative sizes are not normalised as in fill_rect; they yield the same four corners in
    // another order, and the closed flag adds the last side.
    const PathPoint pts[4] = {{x, y}, {x + w, y}, {x + w, y + h}, {x, y + h}};
    stroke_polyline(pts, 4, true, color, sw);
}

}  // namespace ovex::userland::velth
