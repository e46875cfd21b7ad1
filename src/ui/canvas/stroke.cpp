/*
 * Turns a polyline into closed contours that a fill can paint. An undashed stroke goes straight to
 * stroke_path_outline; a dashed one passes through dash_outline, which cuts the line into open
 * pieces and hands each to stroke_path_outline. Segments, joins and caps are appended to one
 * RasterPath as separate, overlapping contours, and finish_contour ends each of them. The overlaps
 * need no clean-up because finish_contour gives the contours one winding.
 */
#include "ui/canvas/stroke.h"

#include <algorithm>
#include <cmath>

#include "hal/thread_exit.h"
#include "ui/canvas/raster.h"

namespace ovex::userland::velth {

namespace {

constexpr double kPi = 3.141592653589793;

// Dash entries shorter than this (after scaling) count as zero: a run of
// them cannot move the dash position measurably, and unchecked they made
// the splitter spin for ever.
constexpr double kMinDash = 1.0 / 256.0;
// A stroke stops dashing after this many dashes and gaps, so that no
// pattern and no length of line can hold the caller for long.
constexpr size_t kMaxDashToggles = size_t{1} << 20;
// Nor may its outline outgrow this many points (wide round caps take up to
// 4096 each).
constexpr size_t kMaxDashPoints = size_t{1} << 22;

// stroke_path_outline reads piece as its input while it refills cleaned and segments, so piece
// must not share a vector with either of them.
struct StrokeScratch {
    std::vector<PathPoint> cleaned;
    std::vector<StrokeSegment> segments;
    std::vector<PathPoint> piece;
};

StrokeScratch& stroke_scratch() {
    return hal::thread_owned<StrokeScratch>();
}

inline PathPoint add(PathPoint a, PathPoint b) {
    return {a.x + b.x, a.y + b.y};
}
inline PathPoint sub(PathPoint a, PathPoint b) {
    return {a.x - b.x, a.y - b.y};
}
inline PathPoint mul(PathPoint a, double k) {
    return {a.x * k, a.y * k};
}

}  // namespace

// Uses the shoelace sum to find the winding. The points (0,0), (0,1), (1,0) give s = -1, an area
// of -0.5, so they are reversed. The caller must take start before it appends its first point, or
// points of an earlier contour would be counted and turned round too.
void finish_contour(RasterPath& path, size_t start) {
    size_t n = path.points.size() - start;
    if (n < 3) {
        path.points.resize(start);
        return;
    }
    double s = 0;
    // Starting from the last point brings the closing edge into the sum.
    PathPoint prev = path.points.back();
    for (size_t i = start; i < path.points.size(); ++i) {
        const PathPoint& cur = path.points[i];
        s += prev.x * cur.y - cur.x * prev.y;
        prev = cur;
    }
    if (s / 2 < 0)
        std::reverse(path.points.begin() + static_cast<std::ptrdiff_t>(start), path.points.end());
    path.close_contour();
}

// Adds a full circle, not an arc, of at least 8 points. The loop stops before i == k because that
// point would repeat the first.
void round_join_arc(RasterPath& out, PathPoint centre, double r) {
    int32_t k = arc_segments(r, 2 * kPi);
    if (k < 9) k = 8;
    size_t start = out.points.size();
    for (int32_t i = 0; i < k; ++i) {
        double a = 2 * kPi * i / k;
        out.points.push_back({centre.x + r * std::cos(a), centre.y + r * std::sin(a)});
    }
    finish_contour(out, start);
}

// d must point away from the line and n is the half-width offset at p. With p (10,0), d (1,0), h 2
// and n (0,2), the square cap has the corners (10,2), (12,2), (12,-2) and (10,-2). A butt cap adds
// nothing, as the segment already ends at p.
void stroke_cap(int32_t cap, RasterPath& out, double h, PathPoint p, PathPoint d, PathPoint n) {
    if (cap == 1) {
        round_join_arc(out, p, h);
    } else if (cap == 2) {
        size_t start = out.points.size();
        PathPoint e = add(p, mul(d, h));
        out.points.push_back(add(p, n));
        out.points.push_back(add(e, n));
        out.points.push_back(sub(e, n));
        out.points.push_back(sub(p, n));
        finish_contour(out, start);
    }
}

void stroke_join(int32_t join, double h, RasterPath& out, double miter_limit,
                 const StrokeSegment& a, const StrokeSegment& b) {
    double cross = a.d.x * b.d.y - a.d.y * b.d.x;
    double dot = a.d.x * b.d.x + a.d.y * b.d.y;
    // A line that runs straight on leaves no gap to fill. A line that doubles back also has a
    // cross product near zero, but its dot product is negative, so it still gets a join.
    if (std::fabs(cross) < 1e-9 && dot > 0) return;
    const PathPoint j = a.q;
    // Picks the outer side of the turn, where the two quadrilaterals leave a wedge open. For
    // directions (1,0) then (0,1) the cross product is 1 and s is -1, which puts A at (j.x, j.y -
    // h) and B at (j.x + h, j.y).
    const double s = cross > 0 ? -1.0 : 1.0;
    const PathPoint A = add(j, mul(a.n, s)), B = add(j, mul(b.n, s));
    size_t start = out.points.size();
    if (join == 1) {
        double al = std::atan2(A.y - j.y, A.x - j.x), be = std::atan2(B.y - j.y, B.x - j.x);
        // The difference of two atan2 results can go the long way round. From 3 to -3 it is -6,
        // which becomes about 0.28 after a full turn is added.
        double sweep = be - al;
        if (sweep > kPi)
            sweep -= 2 * kPi;
        else if (sweep < -kPi)
            sweep += 2 * kPi;
        int32_t k = arc_segments(h, sweep);
        out.points.push_back(j);
        for (int32_t i = 0; i <= k; ++i) {
            double t = al + i * sweep / k;
            out.points.push_back({j.x + h * std::cos(t), j.y + h * std::sin(t)});
        }
        finish_contour(out, start);
        return;
    }
    if (join == 0) {
        PathPoint m = mul(add(a.n, b.n), s);
        double L = std::hypot(m.x, m.y);
        if (L > 1e-12) {
            // c is the cosine of half the turn, so the tip lies h / c from the joint. A right
            // angle has c of about 0.707 and a ratio 1 / c of about 1.414; with a smaller
            // miter_limit it falls through to the bevel.
            double c = (m.x * s * a.n.x + m.y * s * a.n.y) / (L * h);
            if (c > 1e-9 && miter_limit >= 1 / c) {
                PathPoint tip = add(j, mul(m, h / c / L));
                out.points.push_back(j);
                out.points.push_back(A);
                out.points.push_back(tip);
                out.points.push_back(B);
                finish_contour(out, start);
                return;
            }
        }
    }
    // Reached by bevel joins, by miters beyond the limit and by reversals, whose two offsets
    // cancel and give no miter direction.
    out.points.push_back(j);
    out.points.push_back(A);
    out.points.push_back(B);
    finish_contour(out, start);
}

void stroke_path_outline(const PathPoint* points, size_t count, bool closed, double width,
                         int32_t cap, int32_t join, double miter_limit, RasterPath& out) {
    // Written as a negated test so that a NaN width is refused along with zero and negative ones.
    if (!(width > 0)) return;
    const double h = width / 2;
    StrokeScratch& sc = stroke_scratch();
    std::vector<PathPoint>& pts = sc.cleaned;
    pts.clear();
    for (size_t i = 0; i < count; ++i) {
        const PathPoint& p = points[i];
        if (!std::isfinite(p.x) || !std::isfinite(p.y)) continue;
        // Repeated points must go: a segment of zero length would divide by zero when its unit
        // direction is computed below.
        if (!pts.empty() && std::fabs(p.x - pts.back().x) < 1e-9 &&
            std::fabs(p.y - pts.back().y) < 1e-9)
            continue;
        pts.push_back(p);
    }
    // A closed path that repeats its first point at the end would otherwise get a closing segment
    // of zero length.
    if (closed && pts.size() >= 2 && std::fabs(pts.back().x - pts[0].x) < 1e-9 &&
        std::fabs(pts.back().y - pts[0].y) < 1e-9)
        pts.pop_back();
    if (pts.empty()) return;
    // A lone point has no direction, so it shows as a circle or an axis-aligned square, and not at
    // all with butt caps.
    if (pts.size() == 1) {
        const PathPoint P = pts[0];
        if (cap == 1) {
            round_join_arc(out, P, h);
        } else if (cap == 2) {
            size_t start = out.points.size();
            out.points.push_back({P.x - h, P.y - h});
            out.points.push_back({P.x + h, P.y - h});
            out.points.push_back({P.x + h, P.y + h});
            out.points.push_back({P.x - h, P.y + h});
            finish_contour(out, start);
        }
        return;
    }
    // Two points closed would draw the same segment there and back; as an open line they get caps
    // instead.
    if (closed && pts.size() < 3) closed = false;
    const size_t n = pts.size();
    const size_t nseg = closed ? n : n - 1;
    std::vector<StrokeSegment>& segs = sc.segments;
    segs.clear();
    for (size_t i = 0; i < nseg; ++i) {
        StrokeSegment s;
        s.p = pts[i];
        s.q = pts[(i + 1) % n];
        double dx = s.q.x - s.p.x, dy = s.q.y - s.p.y;
        double len = std::hypot(dx, dy);
        s.d = {dx / len, dy / len};
        s.n = {-s.d.y * h, s.d.x * h};
        segs.push_back(s);
        size_t start = out.points.size();
        out.points.push_back(add(s.p, s.n));
        out.points.push_back(add(s.q, s.n));
        out.points.push_back(sub(s.q, s.n));
        out.points.push_back(sub(s.p, s.n));
        finish_contour(out, start);
    }
    for (size_t i = 1; i < nseg; ++i) stroke_join(join, h, out, miter_limit, segs[i - 1], segs[i]);
    if (closed) {
        stroke_join(join, h, out, miter_limit, segs[nseg - 1], segs[0]);
        return;
    }
    const StrokeSegment& f = segs.front();
    const StrokeSegment& l = segs.back();
    // The first direction is negated so that the cap grows outwards. The offset can stay as it is,
    // since finish_contour corrects the winding.
    stroke_cap(cap, out, h, f.p, {-f.d.x, -f.d.y}, f.n);
    stroke_cap(cap, out, h, l.q, l.d, l.n);
}

void dash_outline(const PathPoint* points, size_t count, bool closed, double width, int32_t cap,
                  int32_t join, double miter_limit, const std::vector<double>& line_dash,
                  double scale, RasterPath& out) {
    std::vector<double> pattern = line_dash;
    // Dashes and gaps alternate, so an odd pattern is doubled: 4, 2, 1 becomes 4 on, 2 off, 1 on,
    // 4 off, 2 on, 1 off.
    if (pattern.size() % 2 == 1) pattern.insert(pattern.end(), line_dash.begin(), line_dash.end());
    double total = 0;
    for (double& e : pattern) {
        e *= scale;
        if (!(e >= kMinDash)) e = 0;
        total += e;
    }
    // With no entry above zero the line is stroked solid. This also guarantees that the search for
    // the next non-zero entry further down comes to an end.
    if (!(total > 0) || count <= 1) {
        stroke_path_outline(points, count, closed, width, cap, join, miter_limit, out);
        return;
    }
    if (!(width > 0)) return;  // nothing of any dash would show
    std::vector<PathPoint>& piece = stroke_scratch().piece;
    piece.clear();
    const size_t budget_end = out.points.size() + kMaxDashPoints;
    size_t toggles = 0;
    auto emit = [&] {
        if (piece.size() >= 2)
            stroke_path_outline(piece.data(), piece.size(), false, width, cap, join, miter_limit,
                                out);
        piece.clear();
        // Pushing toggles past its limit is how emit stops both loops. The size is checked after a
        // dash is added, so the last one may overshoot the budget.
        if (out.points.size() >= budget_end) toggles = kMaxDashToggles + 1;
    };
    bool on = true;
    size_t e = 0;
    double rest = pattern[0];
    const size_t nseg = closed ? count : count - 1;
    for (size_t i = 0; i < nseg && toggles < kMaxDashToggles; ++i) {
        const PathPoint P = points[i], Q = points[(i + 1) % count];
        double L = std::hypot(Q.x - P.x, Q.y - P.y);
        if (!(L > 1e-12)) continue;
        if (on && piece.empty()) piece.push_back(P);
        double t = 0;
        // rest is what remains of the current entry and t the distance covered on this segment.
        // With L 10 and pattern 4, 2, a dash ends at 4, a gap ends at 6, and the next dash exactly
        // reaches the end, leaving rest at 0 for the next segment.
        while (rest < L - t) {
            if (++toggles > kMaxDashToggles) break;
            t += rest;
            PathPoint X = {P.x + (Q.x - P.x) * t / L, P.y + (Q.y - P.y) * t / L};
            if (on) {
                piece.push_back(X);
                emit();
            } else {
                piece.clear();
                piece.push_back(X);
            }
            on = !on;
            do {
                e = (e + 1) % pattern.size();
                if (pattern[e] > 0) break;
                on = !on;
            } while (true);
            rest = pattern[e];
        }
        if (toggles > kMaxDashToggles) {
            piece.clear();
            break;
        }
        // The remainder carries over to the next segment, and pushing Q keeps the corner inside
        // the dash, so that it is joined there.
        rest -= L - t;
        if (on) piece.push_back(Q);
    }
    // Emits the dash the line ended in. On a closed path it stays a separate piece and is not
    // merged with the first dash.
    if (on && piece.size() >= 2) emit();
    piece.clear();
}

void VelthCanvas::stroke_outline(const PathPoint* points, size_t count, bool closed, double width,
                                 RasterPath& out) {
    // The dash scale is the geometric mean of the two axis scales: with 2 and 8 it is 4, so an
    // entry of 5 becomes 20.
    dash_outline(points, count, closed, width, line_cap, line_join, miter_limit, line_dash,
                 std::sqrt(std::fabs(scale_x * scale_y)), out);
}

void VelthCanvas::stroke_polyline(const PathPoint* points, size_t count, bool closed,
                                  uint32_t color, double stroke_width) {
    RasterPath& out = scratch_path();
    if (line_dash.empty())
        stroke_path_outline(points, count, closed, stroke_width, line_cap, line_join, miter_limit,
                            out);
    else
        stroke_outline(points, count, closed, stroke_width, out);
    if (out.contour_ends.empty() || pixels.empty()) return;
    PaintSink sink(*this, color, stroke_gradient.get());
    // The opacity shortcut holds only for a plain colour; a gradient stroke is always filled.
    if (!stroke_gradient && sink.opacity() <= 0.001) return;
    fill_path_coverage(out, width, height, sink, false);
}

}  // namespace ovex::userland::velth
