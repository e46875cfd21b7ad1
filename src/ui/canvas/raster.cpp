/*
 * Turns closed polygons into per-pixel coverage and hands it, row by row, to a sink.
 * fill_path_coverage cuts the edges to the visible box, accumulate_edge_coverage stores each edge
 * as differences between neighbouring cells, and a running sum along the row turns these back into
 * coverage. PaintSink blends that coverage into the canvas, while ClipSink multiplies it into a
 * new mask. The cell buffer is kept per thread and has to be all zero again when a scan ends.
 */
#include "ui/canvas/raster.h"

#include <algorithm>
#include <cmath>

#include "hal/thread_exit.h"
#include "ui/canvas/colors.h"

namespace ovex::userland::velth {

namespace {

constexpr double kPi = 3.141592653589793;

// Clamps with NaN going to the low bound, so no NaN reaches an int.
inline double clampd(double v, double lo, double hi) {
    return v > lo ? (v < hi ? v : hi) : lo;
}

struct ScanBuffers {
    // Kept all zero between scans: each row is cleared as it is summed.
    std::vector<float> cells;
    std::vector<float> row;
};

// Both buffers serve every scan on the thread, so a sink must not start another scan from
// paint_span: it would overwrite the rows still waiting.
ScanBuffers& scan_buffers() {
    return hal::thread_owned<ScanBuffers>();
}

// A point of the segment a-b at t in 0..1 without forming b - a, which can
// overflow for far-apart finite points.
inline double lerp(double a, double b, double t) {
    if (t <= 0) return a;
    if (t >= 1) return b;
    return a * (1 - t) + b * t;
}

}  // namespace

// Each call empties the same object, so a path obtained earlier on this thread is lost once this
// is called again.
RasterPath& scratch_path() {
    RasterPath& path = hal::thread_owned<RasterPath>();
    path.clear();
    return path;
}

// Adds one edge so that a running sum over a row gives the signed area to the right of it,
// positive for edges going down. A vertical edge at x = 0.5 through a full row adds 0.5 to cell 0
// and 0.5 to cell 1: the sums are 0.5, 1, 1 and so on.
void accumulate_edge_coverage(EdgeAccumulator& acc, double xa, double ya, double xb, double yb) {
    if (ya == yb) return;
    double dir = 1;
    if (ya > yb) {
        std::swap(xa, xb);
        std::swap(ya, yb);
        dir = -1;
    }
    const double W = acc.w, H = acc.h;
    double y_end = std::min(yb, H), y_start = std::max(ya, 0.0);
    if (!(y_end > y_start)) return;
    double m = (xb - xa) / (yb - ya);
    if (!std::isfinite(m))
        m = 0;  // only when the span of y overflowed; the edge is then effectively vertical
    // Moves the start down to the top of the buffer: xa = 1, ya = -2 and m = 0.5 give x = 2 at y =
    // 0.
    double x = ya < 0 ? xa - m * ya : xa;
    int32_t r_end = static_cast<int32_t>(std::ceil(y_end));
    for (int32_t r = static_cast<int32_t>(std::floor(y_start)); r < r_end; ++r) {
        double dy = std::min(y_end, r + 1.0) - std::max(y_start, static_cast<double>(r));
        double x_next = x + dy * m;
        double v = dy * dir;
        double xl = clampd(std::min(x, x_next), 0, W), xr = clampd(std::max(x, x_next), 0, W);
        int32_t i = static_cast<int32_t>(std::floor(xl));
        int32_t g = static_cast<int32_t>(std::ceil(xr));
        double f = xl - i;
        float* row = acc.cells + static_cast<size_t>(r) * static_cast<size_t>(acc.stride);
        // The edge stays within one column. The mean x offset decides how much of v is delayed to
        // the next cell; the two parts add up to v, so columns further right get the full height.
        if (g <= i + 1) {
            double a = ((xl + xr) / 2 - i) * v;
            row[i + 1] += static_cast<float>(a);
            row[i] += static_cast<float>(v - a);
        } else {
            // The edge crosses several columns: first and last are the triangles in its end
            // columns, and k is the height it gains per column. From x = 0 to 2 over a full row, k
            // = 0.5 and the cells get 0.25, 0.5 and 0.25.
            double k = 1 / (xr - xl);
            double first = (1 - f) * (1 - f) * k / 2;
            double last = (xr - g + 1) * (xr - g + 1) * k / 2;
            row[i] += static_cast<float>(first * v);
            if (g == i + 2) {
                row[i + 1] += static_cast<float>((1 - first - last) * v);
            } else {
                // mid is the total coverage of the second column, so the cell gets mid less first.
                // Columns between grow by k each and cell g - 1 takes what is left, so that all
                // deltas again sum to v. From x = 0 to 4 they are 0.125, 0.25, 0.25, 0.25, 0.125.
                double mid = (1.5 - f) * k;
                row[i + 1] += static_cast<float>((mid - first) * v);
                float kv = static_cast<float>(k * v);
                for (int32_t c = i + 2; c <= g - 2; ++c) row[c] += kv;
                row[g - 1] += static_cast<float>((1 - ((g - i - 3) * k + mid) - last) * v);
            }
            row[g] += static_cast<float>(last * v);
        }
        x = x_next;
    }
}

// Works in two passes over the contours: the first finds the bounding box, the second adds the
// edges. Contours of fewer than two points are skipped in both, and the two loops must agree on
// start and end.
void fill_path_coverage(const RasterPath& path, int32_t width, int32_t height,
                        raster::RowSink& sink, bool even_odd) {
    if (width < 1 || height < 1 || path.contour_ends.empty()) return;
    const size_t npts = path.points.size();
    double minx = INFINITY, miny = INFINITY, maxx = -INFINITY, maxy = -INFINITY;
    bool any = false;
    uint32_t start = 0;
    for (uint32_t end : path.contour_ends) {
        uint32_t e = static_cast<uint32_t>(std::min<size_t>(end, npts));
        if (e >= start + 2) {
            any = true;
            for (uint32_t k = start; k < e; ++k) {
                const PathPoint& p = path.points[k];
                // One non-finite point drops the whole path. This happens before the cell buffer
                // is touched, so leaving here keeps it zero.
                if (!std::isfinite(p.x) || !std::isfinite(p.y)) return;
                minx = std::min(minx, p.x), maxx = std::max(maxx, p.x);
                miny = std::min(miny, p.y), maxy = std::max(maxy, p.y);
            }
        }
        // An end that lies before the previous one cannot move start backwards.
        start = std::max(start, e);
    }
    if (!any) return;
    int32_t x0 = static_cast<int32_t>(clampd(std::floor(minx), 0, width));
    int32_t x1 = static_cast<int32_t>(clampd(std::ceil(maxx), 0, width));
    int32_t y0 = static_cast<int32_t>(clampd(std::floor(miny), 0, height));
    int32_t y1 = static_cast<int32_t>(clampd(std::ceil(maxy), 0, height));
    if (x0 >= x1 || y0 >= y1) return;
    // Two spare cells per row: a vertical edge at x = W writes cells W and W + 1.
    const int32_t W = x1 - x0, H = y1 - y0, stride = W + 2;
    ScanBuffers& buf = scan_buffers();
    size_t need = static_cast<size_t>(stride) * static_cast<size_t>(H);
    // Only ever grows. Since the old cells are zero and the new ones start at zero, a different
    // stride from the last scan does no harm.
    if (buf.cells.size() < need) buf.cells.resize(need, 0.0f);
    if (buf.row.size() < static_cast<size_t>(W)) buf.row.resize(static_cast<size_t>(W));
    EdgeAccumulator acc{buf.cells.data(), W, H, stride};
    const double ox = x0, oy = y0, Wd = W;

    start = 0;
    for (uint32_t end : path.contour_ends) {
        uint32_t e = static_cast<uint32_t>(std::min<size_t>(end, npts));
        if (e >= start + 2) {
            for (uint32_t k = start; k < e; ++k) {
                const PathPoint& p = path.points[k];
                // The last point joins back to the first, so contours need no repeated closing
                // point.
                const PathPoint& q = path.points[k + 1 < e ? k + 1 : start];
                double xa = p.x - ox, ya = p.y - oy, xb = q.x - ox, yb = q.y - oy;
                if (xa >= 0 && xa <= Wd && xb >= 0 && xb <= Wd) {
                    accumulate_edge_coverage(acc, xa, ya, xb, yb);
                    continue;
                }
                // An edge that leaves the box sideways is cut where it crosses x = 0 and x = Wd.
                // From x = -5 to 15 with Wd = 10 the cuts are at 0.25 and 0.75. The outer pieces
                // are flattened onto the border, not dropped, because a piece on the left still
                // counts towards the winding of every pixel to its right.
                double ts[4] = {0, 1, 0, 0};
                int nt = 2;
                if (xb != xa) {
                    double t = (0 - xa) / (xb - xa);
                    if (t > 0 && t < 1) ts[nt++] = t;
                    t = (Wd - xa) / (xb - xa);
                    if (t > 0 && t < 1) ts[nt++] = t;
                }
                std::sort(ts, ts + nt);
                for (int s = 0; s + 1 < nt; ++s) {
                    if (!(ts[s + 1] > ts[s])) continue;
                    double pxa = lerp(xa, xb, ts[s]), pya = lerp(ya, yb, ts[s]);
                    double pxb = lerp(xa, xb, ts[s + 1]), pyb = lerp(ya, yb, ts[s + 1]);
                    accumulate_edge_coverage(acc, clampd(pxa, 0, Wd), pya, clampd(pxb, 0, Wd), pyb);
                }
            }
        }
        start = std::max(start, e);
    }

    float* cov = buf.row.data();
    for (int32_t j = 0; j < H; ++j) {
        float* row = acc.cells + static_cast<size_t>(j) * static_cast<size_t>(stride);
        float s = 0;
        bool painted = false;
        if (even_odd) {
            for (int32_t k = 0; k < W; ++k) {
                s += row[k];
                // Folds the winding sum into a triangle wave: 1.25 becomes 0.75, and 2 becomes 0,
                // a hole.
                float f = std::fmod(std::fabs(s), 2.0f);
                if (f > 1) f = 2 - f;
                cov[k] = f;
                painted |= f > 0;
            }
        } else {
            for (int32_t k = 0; k < W; ++k) {
                s += row[k];
                // Overlaps of the same direction stop at 1, while opposite directions cancel, so a
                // reversed inner contour cuts a hole.
                float a = std::min(std::fabs(s), 1.0f);
                cov[k] = a;
                painted |= a > 0;
            }
        }
        // Clears the spare cells too, and also when nothing was painted; leftovers would show up
        // in the next scan.
        std::fill(row, row + stride, 0.0f);
        if (painted) sink.paint_span(y0 + j, x0, x1, cov);
    }
}

// The step is the angle whose chord strays 0.1 pixel from the arc, at most a quarter turn. Radius
// 10 over a full circle gives a step of 0.283 and 23 segments. A zero or NaN sweep gives 1, and an
// infinite radius ends at the cap.
int32_t arc_segments(double radius, double sweep) {
    double s = std::fabs(sweep);
    if (!(s > 0)) return 1;
    double step = kPi / 2;
    double r = std::fabs(radius);
    if (r > 0.1) step = std::min(2 * std::acos(1 - 0.1 / r), kPi / 2);
    double n = std::ceil(s / step);
    return static_cast<int32_t>(clampd(n, 1, 4096));
}

// The larger second difference of the control points bounds the curve's bend: a value of 20 gives
// sqrt(150), so 13 segments. Evenly spaced points on a line give 1.
int32_t bezier_segments(PathPoint p0, PathPoint p1, PathPoint p2, PathPoint p3) {
    double d1 = std::hypot(p0.x - 2 * p1.x + p2.x, p0.y - 2 * p1.y + p2.y);
    double d2 = std::hypot(p1.x - 2 * p2.x + p3.x, p1.y - 2 * p2.y + p3.y);
    double n = std::ceil(std::sqrt(std::max(d1, d2) * 0.75 / 0.1));
    return static_cast<int32_t>(clampd(n, 1, 1000));
}

// A chord strays by at most d / (4 n * n), which at 0.1 pixel solves to n = sqrt(d / 0.4). For d =
// 9 that is 5.
int32_t quadratic_segments(PathPoint p0, PathPoint p1, PathPoint p2) {
    double d = std::hypot(p0.x - 2 * p1.x + p2.x, p0.y - 2 * p1.y + p2.y);
    double n = std::ceil(std::sqrt(d / 0.4));
    return static_cast<int32_t>(clampd(n, 1, 1000));
}

// ---- sinks ----

PaintSink::PaintSink(VelthCanvas& canvas, uint32_t color, VelthGradient* gradient)
    : canvas_(&canvas), color_(color), gradient_(gradient) {
    const CanvasGammaTables& gt = canvas_gamma();
    r_lin_ = gt.to_linear[color >> 16 & 0xFF];
    g_lin_ = gt.to_linear[color >> 8 & 0xFF];
    b_lin_ = gt.to_linear[color & 0xFF];
    // With a gradient the alpha of color is ignored here, as each looked-up colour brings its own.
    opacity_ = (gradient ? 1.0 : (color >> 24) / 255.0) * canvas.global_alpha;
    if (!(opacity_ > 0)) opacity_ = 0;  // a NaN alpha paints nothing
    mask_ = canvas.usable_mask();
    if (gradient) {
        if (gradient->lut.size() != 1024) gradient->build_lut();
        if (gradient->kind == 0) {
            double dx = gradient->x1 - gradient->x0, dy = gradient->y1 - gradient->y0;
            // Dividing by the squared length lets a plain dot product give t: from (0, 0) to (100,
            // 0) ldx_ is 0.01, so 50 pixels along is 0.5. A near-zero length leaves both factors 0
            // and the first table entry everywhere.
            double l2 = dx * dx + dy * dy;
            if (l2 > 1e-6) {
                ldx_ = dx / l2;
                ldy_ = dy / l2;
            }
            lx0_ = gradient->x0;
            ly0_ = gradient->y0;
        }
    }
}

uint32_t PaintSink::gradient_color(int32_t px, int32_t py, bool source_over) const {
    double cx = px + 0.5, cy = py + 0.5, t;
    if (gradient_->kind == 0) {
        t = (cy - ly0_) * ldy_ + (cx - lx0_) * ldx_;
    } else {
        double r = gradient_->r;
        double dist = std::hypot(cx - gradient_->cx, cy - gradient_->cy);
        // A vanishing radius cannot be divided by. Source-over then takes the first colour, the
        // other modes the last one except right at the centre.
        if (r <= 1e-6)
            t = source_over ? 0 : dist / 1e-6;
        else
            t = dist / r;
    }
    // Rounds to the nearest entry; t = 1 gives 1023.5 and so index 1023, the last one.
    return gradient_->lut[static_cast<size_t>(clampd(t, 0, 1) * 1023 + 0.5)];
}

// Trims the span to canvas and clip rectangle, then runs one of three loops: other composite
// modes, gradient, or plain colour. Pixels with next to no coverage are left untouched.
void PaintSink::paint_span(int32_t y, int32_t x0, int32_t x1, const float* coverage) {
    VelthCanvas& c = *canvas_;
    if (y < 0 || y >= c.height) return;
    int32_t lo = std::max(x0, 0), hi = std::min(x1, c.width);
    if (c.clip_rect_on) {
        if (y < c.clip_y0 || y >= c.clip_y1) return;
        lo = std::max(lo, c.clip_x0);
        hi = std::min(hi, c.clip_x1);
    }
    if (lo >= hi) return;
    // Skips rows that the pixel buffer does not fully hold, as the loops below index it unchecked.
    if (static_cast<size_t>(y + 1) * static_cast<size_t>(c.width) > c.pixels.size()) return;
    c.mark_dirty(lo, y, hi, y + 1);
    const size_t base = static_cast<size_t>(y) * static_cast<size_t>(c.width);
    uint32_t* row = c.pixels.data() + base;
    const uint8_t* mrow = mask_ ? mask_ + base : nullptr;
    // Shifted so that cov[x] belongs to canvas column x, even when lo was moved right of x0.
    const float* cov = coverage - x0;
    const CanvasGammaTables& gt = canvas_gamma();

    if (c.composite != 0) {
        const bool screen = c.composite == 2;
        for (int32_t x = lo; x < hi; ++x) {
            if (!(cov[x] > 0.002f)) continue;
            double u = cov[x] * opacity_;
            uint32_t col = color_;
            if (gradient_) {
                col = gradient_color(x, y, false);
                u *= (col >> 24) / 255.0;
            }
            if (mrow) u *= mrow[x] / 255.0;
            int32_t cv = static_cast<int32_t>(clampd(u * 255 + 0.5, 0, 255));
            row[x] = blend_argb_mode(row[x], col, cv, screen);
        }
        return;
    }
    if (gradient_) {
        for (int32_t x = lo; x < hi; ++x) {
            if (!(cov[x] > 0.002f)) continue;
            uint32_t col = gradient_color(x, y, true);
            double f = cov[x] * opacity_ * ((col >> 24) / 255.0);
            if (mrow) f *= mrow[x] / 255.0;
            if (!(f > 0.002)) continue;
            if (f >= 0.999) {
                row[x] = col | 0xFF000000u;
                continue;
            }
            row[x] = blend_argb(row[x], col, gt.to_linear[col >> 16 & 0xFF],
                                gt.to_linear[col >> 8 & 0xFF], gt.to_linear[col & 0xFF],
                                static_cast<int32_t>(f * 255 + 0.5));
        }
        return;
    }
    // 254 / 255 is only 0.996, so with a global alpha of at most 1 the colour is fully opaque here
    // and whole runs can be written without reading the pixels below.
    const bool runs = opacity_ >= 0.999 && !mrow;
    const uint32_t solid = color_ | 0xFF000000u;
    for (int32_t x = lo; x < hi; ++x) {
        if (runs && cov[x] >= 0.999f) {
            int32_t e = x + 1;
            while (e < hi && cov[e] >= 0.999f) ++e;
            std::fill(row + x, row + e, color_);
            // The loop's own increment then moves on to e.
            x = e - 1;
            continue;
        }
        double u = cov[x] * opacity_;
        if (mrow) u *= mrow[x] / 255.0;
        if (!(u > 0.002)) continue;
        if (u >= 0.999) {
            row[x] = solid;
            continue;
        }
        row[x] =
            blend_argb(row[x], color_, r_lin_, g_lin_, b_lin_, static_cast<int32_t>(u * 255 + 0.5));
    }
}

// Pixels that no span reaches keep the 0 they were created with, so everything outside the path is
// masked out. Coverage 0.5 over an old value of 128 gives 64.
void ClipSink::paint_span(int32_t y, int32_t x0, int32_t x1, const float* coverage) {
    size_t base = static_cast<size_t>(y) * static_cast<size_t>(width_);
    for (int32_t x = x0; x < x1; ++x) {
        size_t i = base + static_cast<size_t>(x);
        if (i >= out_->size()) return;
        double v = coverage[x - x0] * 255.0;
        if (old_) v *= old_[i] / 255.0;
        (*out_)[i] = static_cast<uint8_t>(clampd(v + 0.5, 0, 255));
    }
}

// ---- canvas entry points ----

void VelthCanvas::fill_path(const RasterPath& path, uint32_t color, bool even_odd) {
    if (path.contour_ends.empty() || pixels.empty()) return;
    PaintSink sink(*this, color, fill_gradient.get());
    if (!fill_gradient && sink.opacity() <= 0.001) return;
    fill_path_coverage(path, width, height, sink, even_odd);
}

void VelthCanvas::clip_path(const RasterPath& path, bool even_odd) {
    auto mask = std::make_shared<std::vector<uint8_t>>(pixels.size(), 0);
    ClipSink sink(mask.get(), usable_mask(), width);
    fill_path_coverage(path, width, height, sink, even_odd);
    // Replaced only after the scan, because the sink reads the old mask through a raw pointer.
    clip_mask = std::move(mask);
}

}  // namespace ovex::userland::velth
