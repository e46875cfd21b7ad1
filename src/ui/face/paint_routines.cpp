/*
 * Rasterises shapes into a PaintTarget, builds the DrawItem lists that describe a frame, and holds
 * small geometry, colour and option helpers for both. The fillers clip in the target's own
 * coordinates and add off_x and off_y last, to reach the pixel buffer. Lines and ellipses are
 * turned into polygons for fill_polygon, which measures coverage on four sub-scanlines per row and
 * blends it in through put_coverage and put_span. The push functions paint nothing: they append
 * items whose kind is a number, 5 for a line, 8 for a halo and 10 for an icon, and add_damage
 * works out which part of the frame such an item touches.
 */
#include "ui/face/paint_routines.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <memory>

#include "hal/thread_exit.h"
#include "ui/fonts/builtin_fonts.h"

namespace ovex::userland::face {

namespace fonts = ovex::userland::velth;

void fill_rect(PaintTarget& t, std::int32_t x, std::int32_t y, std::int32_t w, std::int32_t h,
               std::uint32_t colour) {
    if (!t.pixels) return;
    // The edges are worked out in 64 bits, as x + w can exceed 32. With x = -5, w = 20 and a clip
    // width of 10, columns 0 to 9 are left; a zero or negative size leaves none.
    const std::int64_t x0 = std::max<std::int64_t>(0, x), x1 = std::min<std::int64_t>(std::int64_t{x} + w, t.clip_w);
    const std::int64_t y0 = std::max<std::int64_t>(0, y), y1 = std::min<std::int64_t>(std::int64_t{y} + h, t.clip_h);
    if (x0 >= x1 || y0 >= y1) return;
    const unsigned alpha = colour >> 24;
    // Opaque colours need no blending and go to the bulk fill; others are blended pixel by pixel,
    // at a cost that grows with the area.
    if (alpha == 0xffu) {
        fonts::fill_rect_pixels(*t.pixels, t.width, t.height, static_cast<int>(x0 + t.off_x),
                                static_cast<int>(y0 + t.off_y), static_cast<int>(x1 - x0), static_cast<int>(y1 - y0),
                                colour);
        return;
    }
    if (alpha == 0) return;
    for (std::int64_t py = y0; py < y1; ++py) {
        for (std::int64_t px = x0; px < x1; ++px) {
            fonts::blend_pixel(*t.pixels, t.width, t.height, static_cast<int>(px + t.off_x),
                               static_cast<int>(py + t.off_y), colour, static_cast<int>(alpha));
        }
    }
}

namespace {

// Up to this size a float still holds every whole number, and rounded coordinates fit a 32-bit
// long.
constexpr double kFar = 16777216.0;  // 2^24

bool usable(double v) { return std::isfinite(v) && std::fabs(v) <= kFar; }

// Half away from zero, as lround, for the products of an f32 coverage and
// an alpha: they are exact in a double, and so is adding the half.
long round_coverage(double v, std::uint32_t alpha) {
    // Overlapping sums can come out a little over 1, hence the min. The cast truncates, so adding
    // the half rounds correctly for values of zero and up: a quarter of alpha 255 is 63.75 and
    // gives 64.
    return static_cast<long>(std::min(v, 1.0) * static_cast<double>(alpha) + 0.5);
}

void put_coverage(PaintTarget& t, int column, int row, double v, std::uint32_t colour) {
    long a = round_coverage(v, colour >> 24);
    // Coverage that rounds to nothing leaves the pixel untouched.
    if (a < 1) return;
    const std::int64_t bx = std::int64_t{column} + t.off_x, by = std::int64_t{row} + t.off_y;
    if (bx < 0 || by < 0 || bx >= t.width || by >= t.height) return;
    const std::size_t index = static_cast<std::size_t>(by) * static_cast<std::size_t>(t.width) +
                              static_cast<std::size_t>(bx);
    // The buffer may hold fewer pixels than width times height, so the index is checked against
    // its real size as well.
    if (index >= t.pixels->size()) return;
    a = std::min(a, 255L);
    if (a == 255) {
        (*t.pixels)[index] = 0xff000000u | (colour & 0xffffffu);
    } else {
        fonts::blend_coverage((*t.pixels)[index], (colour & 0xffffffu) | static_cast<std::uint32_t>(a) << 24,
                              static_cast<int>(a));
    }
}

}  // namespace

namespace {

// The filler's working lists, kept per thread so that filling many small
// shapes allocates nothing after the first.
struct Edge {
    double xk, yk, xn, yn;  // as the polygon runs, so crossings round the same way
    double lo, hi;          // the sub-scanlines lo <= y < hi cross it
};
// A stretch that one sub-scanline covers completely. The two columns at the ends of the span are
// not part of it, as they may be covered in part.
struct Run {
    long from, to;  // columns from .. to - 1 get a quarter
};
struct FillScratch {
    std::vector<Edge> edges;
    // These point into `edges`, which must therefore be complete and sorted before the first
    // pointer is taken; growing it later would leave them dangling.
    std::vector<const Edge*> active;
    std::vector<double> xs;
    std::vector<Run> runs;
    std::vector<std::pair<long, int>> bounds;
    // Columns at span ends in this row, their sums so far, and which row
    // last touched each column.
    std::vector<long> touched;
    // An entry counts only while its stamp equals row_id, so nothing has to be cleared between
    // rows.
    std::vector<float> sums;
    std::vector<std::uint64_t> stamp;
    // Goes on counting from one polygon to the next. Starting again at 0 would let old stamps
    // match and bring back sums from an earlier shape.
    std::uint64_t row_id = 0;
};

// Writes columns from .. to - 1 of row r at coverage a (1..255).
void put_span(PaintTarget& t, long from, long to, long r, long a, std::uint32_t colour) {
    const std::int64_t by = std::int64_t{r} + t.off_y;
    const std::int64_t bx0 = std::max<std::int64_t>(std::int64_t{from} + t.off_x, 0);
    const std::int64_t bx1 = std::min<std::int64_t>(std::int64_t{to} + t.off_x, t.width);
    if (bx0 >= bx1 || by < 0 || by >= t.height) return;
    const std::size_t row = static_cast<std::size_t>(by) * static_cast<std::size_t>(t.width);
    if (row >= t.pixels->size()) return;
    // If the buffer ends in the middle of this row, the span ends there too.
    const std::int64_t end = std::min<std::int64_t>(bx1, static_cast<std::int64_t>(t.pixels->size() - row));
    std::uint32_t* p = t.pixels->data() + row;
    if (a >= 255) {
        // The cut above can put `end` before bx0, and std::fill must not be given a reversed
        // range.
        if (bx0 < end) std::fill(p + bx0, p + end, 0xff000000u | (colour & 0xffffffu));
        return;
    }
    const std::uint32_t c = (colour & 0xffffffu) | static_cast<std::uint32_t>(a) << 24;
    for (std::int64_t x = bx0; x < end; ++x) fonts::blend_coverage(p[x], c, static_cast<int>(a));
}

}  // namespace

// Each row's coverage is the sum, in f32 and in sub-scanline order, of
// what the spans give each column. A column strictly inside a span gets
// exactly a quarter from that sub-scanline and nothing else from it, so
// such runs are only recorded; the columns at span ends are summed one by
// one as they come, with the quarters of the runs over them added at their
// turn. The result is the same to the bit as adding into every column,
// at the cost of the edges instead of the area.
void fill_polygon(PaintTarget& t, const float* pts, std::size_t count, std::uint32_t colour) {
    // The count is tested before the first point is read below, so an empty list with a null
    // pointer is fine.
    if (!t.pixels || count < 3 || (colour >> 24) == 0) return;
    double min_x = pts[0], max_x = pts[0], min_y = pts[1], max_y = pts[1];
    for (std::size_t i = 0; i < count; ++i) {
        const double px = pts[2 * i], py = pts[2 * i + 1];
        // One point that is not finite or is too far out drops the whole polygon, since the casts
        // to long below need values in range.
        if (!usable(px) || !usable(py)) return;
        min_x = std::min(min_x, px);
        max_x = std::max(max_x, px);
        min_y = std::min(min_y, py);
        max_y = std::max(max_y, py);
    }
    const long r0 = std::max(0L, static_cast<long>(std::floor(min_y)));
    const long r1 = std::min(static_cast<long>(std::ceil(max_y)), static_cast<long>(t.clip_h) - 1);
    const long c0 = std::max(0L, static_cast<long>(std::floor(min_x)));
    const long c1 = std::min(static_cast<long>(std::ceil(max_x)), static_cast<long>(t.clip_w) - 1);
    // More than 8192 columns after clipping and the shape is not drawn at all. The limit also
    // bounds the size of the per-column lists.
    if (r0 > r1 || c0 > c1 || c1 - c0 + 1 > 8192) return;
    // Rows outside the buffer write nothing.
    const long first = std::max<long>(r0, -static_cast<long>(t.off_y));
    const long last = std::min<long>(r1, static_cast<long>(t.height) - 1 - t.off_y);
    if (first > last) return;

    // The lists still hold the last polygon's contents. Edges and active edges are cleared here,
    // runs and touched columns at the start of each row.
    FillScratch& z = hal::thread_owned<FillScratch>();
    z.edges.clear();
    z.active.clear();
    for (std::size_t k = 0; k < count; ++k) {
        // The last point joins back to the first, so callers need not repeat it.
        const std::size_t n = k + 1 == count ? 0 : k + 1;
        const double yk = pts[2 * k + 1], yn = pts[2 * n + 1];
        // Leaving out level edges also keeps yn - yk from being zero in the crossing formula
        // below.
        if (yk == yn) continue;  // never crossed
        z.edges.push_back({pts[2 * k], yk, pts[2 * n], yn, std::min(yk, yn), std::max(yk, yn)});
    }
    // Sorted by upper end, the edges can be taken in with one index that moves forward and never
    // goes back.
    std::sort(z.edges.begin(), z.edges.end(), [](const Edge& a, const Edge& b) { return a.lo < b.lo; });
    const std::size_t cols = static_cast<std::size_t>(c1 - c0 + 1);
    // The lists grow and do not shrink. New stamps are 0, which no row uses, as row_id is raised
    // before the first one.
    if (z.stamp.size() < cols) {
        z.stamp.resize(cols, 0);
        z.sums.resize(cols);
    }
    std::size_t next_edge = 0;
    const double left = static_cast<double>(c0), right = static_cast<double>(c1 + 1);
    const std::uint32_t alpha = colour >> 24;

    // Adds part of a quarter to a column at the end of a span. The first touch in a row makes up
    // for the runs that already cover the column; runs recorded later are added by the loop that
    // follows their push. Each run therefore reaches the column once.
    auto end_add = [&](long col, float add) {
        const std::size_t i = static_cast<std::size_t>(col - c0);
        if (z.stamp[i] != z.row_id) {
            z.stamp[i] = z.row_id;
            float v = 0.0f;  // the quarters of earlier sub-scanlines come first
            for (const Run& run : z.runs) {
                if (run.from <= col && col < run.to) v += 0.25f;
            }
            z.sums[i] = v;
            z.touched.push_back(col);
        }
        z.sums[i] += add;
    };

    for (long r = first; r <= last; ++r) {
        ++z.row_id;
        z.runs.clear();
        z.touched.clear();
        for (int s = 0; s < 4; ++s) {
            // The four samples lie at 0.125, 0.375, 0.625 and 0.875 of the row, each worth a
            // quarter of its coverage.
            const double y = static_cast<double>(r) + (s + 0.5) * 0.25;
            while (next_edge < z.edges.size() && z.edges[next_edge].lo <= y) z.active.push_back(&z.edges[next_edge++]);
            z.xs.clear();
            std::size_t keep = 0;
            // An edge includes its upper end and not its lower one. A sample that passes exactly
            // through a point where one edge hands over to the next thus crosses one of the two,
            // and the crossings keep coming in pairs.
            for (const Edge* e : z.active) {
                if (!(y < e->hi)) continue;  // passed for good: y only grows
                // Packs the surviving edges to the front of the list being read. `keep` does not
                // pass the reading position, so no unread entry is overwritten.
                z.active[keep++] = e;
                z.xs.push_back((y - e->yk) / (e->yn - e->yk) * (e->xn - e->xk) + e->xk);
            }
            z.active.resize(keep);
            if (z.xs.size() < 2) continue;
            // A shortcut for the two crossings that a convex outline gives.
            if (z.xs.size() == 2) {
                if (z.xs[1] < z.xs[0]) std::swap(z.xs[0], z.xs[1]);
            } else {
                std::sort(z.xs.begin(), z.xs.end());
            }
            // The crossings are taken in pairs, the even-odd rule: where an outline overlaps
            // itself twice over, that part stays empty.
            for (std::size_t i = 0; i + 1 < z.xs.size(); i += 2) {
                const double a = z.xs[i], b = z.xs[i + 1];
                if (b <= left || a >= right) continue;
                const double lo = std::max(left, a), hi = std::min(right, b);
                // The small amount taken off makes a span that ends on a column's border stop in
                // the column before it. From 2.25 to 5.0, R is 2 and S is 4: column 2 gets 0.1875,
                // column 3 is a run and column 4 gets 0.25.
                const long R = static_cast<long>(std::floor(lo)), S = static_cast<long>(std::floor(hi - 1e-9));
                if (R == S) {
                    end_add(R, static_cast<float>((hi - lo) * 0.25));
                    continue;
                }
                end_add(R, static_cast<float>((static_cast<double>(R + 1) - lo) * 0.25));
                if (R + 1 < S) {
                    z.runs.push_back({R + 1, S});
                    // Columns touched earlier in this row have had their back-payment from
                    // end_add, so a new run must be added to them here.
                    for (long col : z.touched) {
                        if (R + 1 <= col && col < S) z.sums[static_cast<std::size_t>(col - c0)] += 0.25f;
                    }
                }
                // S is checked because end_add turns the column into an unsigned index: an end
                // within 1e-9 of the left bound would floor to c0 - 1.
                if (S >= c0 && S <= c1) end_add(S, static_cast<float>((hi - static_cast<double>(S)) * 0.25));
            }
        }
        for (long col : z.touched) {
            const float v = z.sums[static_cast<std::size_t>(col - c0)];
            // Around this threshold an opaque colour still rounds to an alpha of 1; less than that
            // would scarcely show.
            if (v > 0.002f) put_coverage(t, static_cast<int>(col), static_cast<int>(r), v, colour);
        }
        if (z.runs.empty()) continue;

        // Everything else: whole quarters, counted over the runs' bounds.
        std::sort(z.touched.begin(), z.touched.end());
        z.bounds.clear();
        // Each run opens with +1 and closes with -1. Runs 3 to 10 and 5 to 12 give a depth of 1
        // from column 3, 2 from 5, 1 from 10 and 0 from 12.
        for (const Run& run : z.runs) {
            z.bounds.push_back({run.from, 1});
            z.bounds.push_back({run.to, -1});
        }
        std::sort(z.bounds.begin(), z.bounds.end());
        // How many sub-scanlines cover the segment in full. Changes at the same column are summed
        // before the depth is used, so their order does not matter.
        int depth = 0;
        std::size_t p = 0;  // the next span end at or after the segment
        for (std::size_t b = 0; b < z.bounds.size();) {
            const long x = z.bounds[b].first;
            while (b < z.bounds.size() && z.bounds[b].first == x) depth += z.bounds[b++].second;
            if (depth <= 0 || b == z.bounds.size()) continue;
            const long end = z.bounds[b].first;
            const long a = round_coverage(depth * 0.25, alpha);
            long from = x;
            // Columns at span ends were painted above, and a second pass would blend them twice. A
            // segment from 3 to 10 with column 6 touched is written as 3 to 5 and 7 to 9.
            while (from < end) {
                while (p < z.touched.size() && z.touched[p] < from) ++p;
                const long stop = p < z.touched.size() ? std::min(end, z.touched[p]) : end;
                if (a >= 1 && stop > from) put_span(t, from, stop, r, a, colour);
                if (stop == end) break;
                from = stop + 1;  // over the span end
            }
        }
    }
}

void fill_polygon(PaintTarget& t, const std::vector<float>& points, std::uint32_t colour) {
    // A lone last value without a partner is ignored by the division.
    fill_polygon(t, points.data(), points.size() / 2, colour);
}

void ellipse_points(double cx, double cy, double rx, double ry, std::vector<float>& out) {
    out.clear();
    // About 1.6 points per unit of the larger radius, between 12 and 220: a radius of 20 gives 32,
    // one of 5 gives 12 and one of 200 gives 220.
    double m = std::max(std::fabs(rx), std::fabs(ry)) * 1.6;
    if (!(m >= 12)) m = 12;  // NaN radii come out as the smallest polygon
    if (m > 220) m = 220;
    const int n = static_cast<int>(m);
    out.reserve(static_cast<std::size_t>(n) * 2);
    for (int i = 0; i < n; ++i) {
        const double th = i * 2.0 * 3.14159265358979323846 / n;
        out.push_back(static_cast<float>(std::cos(th) * rx + cx));
        out.push_back(static_cast<float>(std::sin(th) * ry + cy));
    }
}

void stroke_line(PaintTarget& t, double x1, double y1, double x2, double y2, double width, std::uint32_t colour) {
    if (!usable(x1) || !usable(y1) || !usable(x2) || !usable(y2)) return;
    const double dx = x2 - x1, dy = y2 - y1, len = std::sqrt(dx * dx + dy * dy);
    // Lines thinner than 1 are drawn 1 wide.
    const double half = std::max(width * 0.5, 0.5);
    std::vector<float> pts;
    // A line without length has no direction, and dividing by len would fail, so it becomes a
    // round dot.
    if (len < 1e-6) {
        ellipse_points(x1, y1, half, half, pts);
        fill_polygon(t, pts, colour);
        return;
    }
    // The direction turned by a right angle and scaled to half the width. From (0, 0) to (10, 0)
    // at width 4 this is (0, 2), and the corners are (0, 2), (10, 2), (10, -2) and (0, -2).
    const double nx = -dy / len * half, ny = dx / len * half;
    const float quad[8] = {static_cast<float>(x1 + nx), static_cast<float>(y1 + ny), static_cast<float>(x2 + nx),
                           static_cast<float>(y2 + ny), static_cast<float>(x2 - nx), static_cast<float>(y2 - ny),
                           static_cast<float>(x1 - nx), static_cast<float>(y1 - ny)};
    fill_polygon(t, quad, 4, colour);
    // Above this width the square ends would show, so a disc is added at each end.
    if (width > 2.5) {
        ellipse_points(x1, y1, half, half, pts);
        fill_polygon(t, pts, colour);
        ellipse_points(x2, y2, half, half, pts);
        fill_polygon(t, pts, colour);
    }
}

void add_damage(const DrawItem& item, double s, std::int32_t frame_w, std::int32_t frame_h,
                std::vector<DamageRect>& out) {
    // A line is stroked across its box and reaches past it by half its
    // width; one of zero length is still a dot.
    const bool line = item.kind == 5;
    // An item with just one empty side still counts here, as the margin below gives it some
    // extent.
    if (item.w <= 0 && item.h <= 0 && !line) return;
    double m = std::ceil(3 * s);
    // For a line, `radius` holds the stroke width. At s = 2 and width 4 the margin is 6 + 5 = 11.
    if (line) m += std::ceil(std::max(1.0, s * item.radius) / 2 + 1);
    auto span = [&](double a, double len, std::int32_t limit, std::int32_t& lo, std::int32_t& hi) {
        // Low edges round down and high ones up, so pixels touched in part are included. The
        // result is false if nothing is left within the frame, and then no rectangle is added.
        const double l = std::max(0.0, std::floor(a * s) - m);
        const double h = std::min(std::ceil((a + len) * s) + m, static_cast<double>(limit));
        if (!(l < h)) return false;
        lo = static_cast<std::int32_t>(l);
        hi = static_cast<std::int32_t>(h);
        return true;
    };
    DamageRect r{};
    if (!span(item.x, item.w, frame_w, r.x0, r.x1)) return;
    if (!span(item.y, item.h, frame_h, r.y0, r.y1)) return;
    out.push_back(r);
}

void push_draw_item(std::vector<DrawItem>& list, std::uint8_t kind, std::int32_t x, std::int32_t y,
                    std::int32_t w, std::int32_t h, std::int32_t radius, std::uint32_t colour) {
    DrawItem d;
    d.kind = kind;
    d.x = x;
    d.y = y;
    d.w = w;
    d.h = h;
    d.radius = radius;
    d.colour = colour;
    list.push_back(std::move(d));
}

void push_icon(std::vector<DrawItem>& list, std::int32_t x, std::int32_t y, std::int32_t size,
               const std::string& name, std::uint32_t colour) {
    push_draw_item(list, 10, x, y, size, size, 0, colour);
    // The name travels in the item's text field, set after the push because push_draw_item has no
    // argument for it.
    list.back().text = name;
}

void push_halo(std::vector<DrawItem>& list, std::int32_t x, std::int32_t y, std::int32_t w, std::int32_t h,
               std::int32_t radius) {
    // The halo reaches 10 out on each side, 6 above and 14 below, so it looks cast downwards. The
    // colour is read from the palette in use at the time of the push.
    push_draw_item(list, 8, x - 10, y - 6, w + 20, h + 20, radius, current_palette().shadow);
}

void push_line(std::vector<DrawItem>& list, std::int32_t xa, std::int32_t ya, std::int32_t xb, std::int32_t yb,
               std::int32_t width, std::uint32_t colour, std::uint8_t style) {
    // The difference of two 32-bit values may not fit in 32 bits, so it is taken in 64 and capped
    // when stored.
    const std::int64_t dx = std::int64_t{xb} - xa, dy = std::int64_t{yb} - ya;
    push_draw_item(list, 5, std::min(xa, xb), std::min(ya, yb),
                   static_cast<std::int32_t>(std::min<std::int64_t>(std::llabs(dx), INT32_MAX)),
                   static_cast<std::int32_t>(std::min<std::int64_t>(std::llabs(dy), INT32_MAX)), width, colour);
    // The box alone does not say which diagonal the line follows. 1 means the one that rises to
    // the right, as from (0, 10) to (10, 0); level and upright lines get 0.
    list.back().extra = (dx < 0) != (dy < 0) && dx != 0 && dy != 0 ? 1 : 0;
    list.back().flags = style;
}

void draw_clipped_line(std::vector<DrawItem>& list, std::int32_t ax, std::int32_t ay, std::int32_t bx,
                       std::int32_t by, std::int32_t width, std::uint32_t colour, std::int32_t left, std::int32_t top,
                       std::int32_t w, std::int32_t h) {
    const double dx = static_cast<double>(bx) - ax, dy = static_cast<double>(by) - ay;
    // One entry each for the left, right, top and bottom side. A point at fraction t of the line
    // is within a side while p * t <= q.
    const double p[4] = {-dx, dx, -dy, dy};
    const double q[4] = {static_cast<double>(ax) - left, static_cast<double>(left) + w - 1 - ax,
                         static_cast<double>(ay) - top, static_cast<double>(top) + h - 1 - ay};
    double t0 = 0, t1 = 1;
    for (int i = 0; i < 4; ++i) {
        // The line runs parallel to this side, so it is either beyond it along its whole length or
        // not limited by it; dividing by p would fail.
        if (p[i] == 0) {
            if (q[i] < 0) return;
            continue;
        }
        const double r = q[i] / p[i];
        // A negative p means the line is coming in across this side, which raises the start; a
        // positive one that it is leaving, which lowers the end. From x = -10 to 30 in columns 0
        // to 20, t0 is 0.25 and t1 is 0.75, giving 0 and 20.
        if (p[i] < 0) t0 = std::max(t0, r);
        else t1 = std::min(t1, r);
        if (t0 > t1) return;
    }
    push_line(list, static_cast<std::int32_t>(ax + dx * t0), static_cast<std::int32_t>(ay + dy * t0),
              static_cast<std::int32_t>(ax + dx * t1), static_cast<std::int32_t>(ay + dy * t1), width, colour, 0);
}

void map_to_screen(const ScreenMap& m, double px, double py, std::int32_t& x, std::int32_t& y) {
    // A view of zero width or height makes the division infinite or NaN, which becomes 0. The
    // clamp keeps other values within 32 bits.
    auto fit = [](double v) {
        if (!std::isfinite(v)) return 0L;
        return std::lround(std::clamp(v, -1e9, 1e9));
    };
    // With ox = 10, vx = 0, dw = 200 and vw = 100, a px of 25 lands on 10 + 50 = 60.
    x = static_cast<std::int32_t>(fit(m.ox + (px - m.vx) * m.dw / m.vw));
    y = static_cast<std::int32_t>(fit(m.oy + (py - m.vy) * m.dh / m.vh));
}

void place_label(std::int32_t ax, std::int32_t ay, std::int32_t w, std::int32_t h, std::int32_t d, int skip,
                 std::int32_t left, std::int32_t top, std::int32_t width, std::int32_t height,
                 std::vector<LabelRect>& taken, std::int32_t& out_x, std::int32_t& out_y) {
    // Spots around the anchor in order of preference: above and below to the right, the same to
    // the left, centred above and below, then level with it to the right and left.
    const std::int32_t cand[8][2] = {{ax + d, ay - h - 4},     {ax + d, ay + 4},      {ax - w - d, ay - h - 4},
                                     {ax - w - d, ay + 4},     {ax - w / 2, ay - h - d}, {ax - w / 2, ay + d},
                                     {ax + d, ay - h / 2},     {ax - w - d, ay - h / 2}};
    // Spots are pulled into the area before they are tested, so the overlap test sees the final
    // place. A label larger than the area is held to its left or top edge.
    auto clamp_spot = [&](const std::int32_t* c, std::int32_t& x, std::int32_t& y) {
        x = std::clamp(c[0], left, std::max(left, left + width - w));
        y = std::clamp(c[1], top, std::max(top, top + height - h));
    };
    std::int32_t x = 0, y = 0;
    bool found = false;
    for (const auto& c : cand) {
        clamp_spot(c, x, y);
        bool overlaps = false;
        for (std::size_t i = 0; i < taken.size() && !overlaps; ++i) {
            // `skip` is the index of an entry that may be overlapped; a negative value skips none.
            if (static_cast<int>(i) == skip) continue;
            const LabelRect& t = taken[i];
            // Rectangles that merely share an edge do not overlap.
            overlaps = x < t.x1 && t.x0 < x + w && y < t.y1 && t.y0 < y + h;
        }
        if (!overlaps) {
            found = true;
            break;
        }
    }
    // With no free spot the first choice is used, overlap or not, so a label is placed in any
    // case.
    if (!found) clamp_spot(cand[0], x, y);
    // Later calls with the same list keep clear of this label, so labels placed first get the
    // better spots.
    taken.push_back({x, y, x + w, y + h});
    out_x = x;
    out_y = y;
}

bool point_in_polygon(const float* pts, std::size_t count, double x, double y) {
    bool inside = false;
    for (std::size_t i = 0, j = count - 1; i < count; j = i++) {
        const double xi = pts[2 * i], yi = pts[2 * i + 1], xj = pts[2 * j], yj = pts[2 * j + 1];
        // Counts the edges to the right of the point; an odd number means inside. Taking one end
        // of each edge and not the other counts a shared corner once, and also rules out level
        // edges, which would divide by zero.
        if ((y < yi) != (y < yj) && x < (xj - xi) * (y - yi) / (yj - yi) + xi) inside = !inside;
    }
    return inside;
}

std::uint32_t fade_colour(std::uint32_t colour, double opacity) {
    // An alpha of zero is read as a colour given without one, and so as opaque. 0x00ff0000 at
    // opacity 0.5 gives 127.5, rounded to 128: 0x80ff0000.
    const unsigned a = (colour >> 24) == 0 ? 255u : colour >> 24;
    const double v = a * opacity;
    const long r = std::isfinite(v) ? std::lround(std::clamp(v, -1e9, 1e9)) : 0;
    // The opacity has to lie between 0 and 1, as the result is masked to a byte, not limited to
    // one.
    return (colour & 0xffffffu) | (static_cast<std::uint32_t>(r) & 0xffu) << 24;
}

double number_or(const std::string& text, double def) {
    // `def` covers empty text alone. Text that does not start with a number gives 0, and "12px"
    // gives 12.
    if (text.empty()) return def;
    return std::strtod(text.c_str(), nullptr);
}

std::string prefixed_number_text(const std::string& prefix, double x) { return prefix + format_number_grouped(x); }

std::uint32_t edge_colour(const Widget& w, std::size_t i, std::size_t corners) {
    const Palette& pal = current_palette();
    const std::string& warn = w.opt("warn", std::string());
    // A `warn` list takes precedence over the other rules: with "1,3", edge 3 gets the warning
    // colour and edge 2 the accent.
    if (!warn.empty()) {
        std::size_t at = 0;
        while (at <= warn.size()) {
            std::size_t end = warn.find(',', at);
            if (end == std::string::npos) end = warn.size();
            const std::string piece = trim(warn.substr(at, end - at));
            // Only a whole decimal integer names an edge: "1x" or "" names none.
            if (!piece.empty()) {
                char* stop = nullptr;
                const long long n = std::strtoll(piece.c_str(), &stop, 10);
                if (stop && *stop == '\0' && n >= 0 && static_cast<unsigned long long>(n) == i) return pal.warn;
            }
            at = end + 1;
        }
        return pal.accent;
    }
    if (!w.opt("links", std::string()).empty()) return pal.accent;
    // With neither option set, the first `corners` edges have the accent colour and the ones after
    // them the warning colour.
    return i >= corners ? pal.warn : pal.accent;
}

std::string widget_opt_text(Ev& ev, const Widget& w, const std::string& name, const std::string& def) {
    // A bound expression wins over the fixed option of the same name, and is evaluated anew on
    // each call.
    for (const auto& [n, e] : w.bound) {
        if (n == name && e) return ev.eval(e).to_text();
    }
    return w.opt(name, def);
}

double paint_arg_number(Ev& ev, const Widget& shape, std::size_t i, double def) {
    // For these two kinds the first word is not an argument, so argument 0 is words[1].
    const std::size_t first = shape.kind == "paint" || shape.kind == "draw" ? 1 : 0;
    if (first + i >= shape.words.size()) return def;
    const std::string& word = shape.words[first + i];
    if (!word.empty()) {
        char* stop = nullptr;
        const double x = std::strtod(word.c_str(), &stop);
        // The number must use up the whole word: "10" is returned at once, while "10+x" goes on to
        // the expression parser. A word that does not parse gives `def`.
        if (stop == word.c_str() + word.size()) return x;
    }
    ParseResult parsed = parse_expr(word);
    if (!parsed.error.empty() || !parsed.expr) return def;
    return ev.eval(parsed.expr).to_number();
}

// Each call builds a new column; sheet_widget in overlays.cpp calls it once and keeps the result.
std::shared_ptr<Widget> make_flyout_sheet() {
    auto sheet = std::make_shared<Widget>();
    sheet->kind = "column";
    sheet->opts.emplace_back("flyout_sheet", "true");
    return sheet;
}

}  // namespace ovex::userland::face
