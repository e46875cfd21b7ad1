// canvas_create and its size, and the path, clip, transform and style
// builtins.
#include <algorithm>
#include <cmath>
#include <limits>

#include "core/vm/vm.h"
#include "hal/startup_code.h"
#include "ui/canvas/builtin_util.h"
#include "ui/canvas/canvas.h"
#include "ui/canvas/canvas_builtins.h"
#include "ui/canvas/colors.h"
#include "ui/canvas/raster.h"
#include "ui/canvas/stroke.h"

namespace ovex::userland::velth {

namespace {

constexpr double kPi = 3.141592653589793;
using Args = std::vector<Value>;

// Returns nil from the enclosing function when the canvas is not found, and otherwise leaves cv
// and c declared there. Only args[0] is looked at, so each builtin checks its other arguments
// itself.
#define CANVAS_OR_FAIL(name)                       \
    auto cv = canvas_from_arg(args[0], err, name); \
    if (!cv) return make_nil();                    \
    VelthCanvas& c = *cv

Value bi_canvas_create(Vm&, Args& args, std::string& err) {
    const char* name = "canvas_create";
    // Numbering starts at 0 here because there is no canvas argument yet.
    if (!want_numbers(args, 0, 1, err, name)) return make_nil();
    int64_t w = int_arg(args[0]), h = int_arg(args[1]);
    // This must come before the casts and the product below: once both sides are within the limit
    // they can be narrowed to int32_t.
    if (w < 1 || w > kMaxCanvasSide || h < 1 || h > kMaxCanvasSide) {
        err = "canvas_create(): dimensions out of valid range (1.." + std::to_string(kMaxCanvasSide) + ")";
        return make_nil();
    }
    // A colour that cannot be parsed gives the same 0 as no colour at all.
    uint32_t color = has_arg(args, 2) ? parse_css_color(args[2], 0) : 0;
    auto c = make_canvas();
    c->width = static_cast<int32_t>(w);
    c->height = static_cast<int32_t>(h);
    // The buffer holds width times height pixels, row after row. Code that addresses a row as r *
    // width depends on this, so the three fields have to change together.
    c->pixels.assign(static_cast<size_t>(w * h), color);
    return make_canvas_handle(std::move(c));
}

Value bi_canvas_width(Vm&, Args& args, std::string& err) {
    CANVAS_OR_FAIL("canvas_width");
    return make_int(c.width);
}

Value bi_canvas_height(Vm&, Args& args, std::string& err) {
    CANVAS_OR_FAIL("canvas_height");
    return make_int(c.height);
}

// ---- the path ----

CanvasSubpath& start_subpath(VelthCanvas& c) {
    // Spare subpaths were emptied and reopened by canvas_begin_path before being parked, so one
    // can be handed out as it is. Use the returned reference before starting another subpath,
    // which may move the elements.
    if (!c.spare_point_lists.empty()) {
        c.subpaths.push_back(std::move(c.spare_point_lists.back()));
        c.spare_point_lists.pop_back();
    } else {
        c.subpaths.emplace_back();
    }
    return c.subpaths.back();
}

// Lets canvas_line_to, canvas_arc and the curves work on a canvas where no path has been begun.
CanvasSubpath& last_subpath(VelthCanvas& c) {
    return c.subpaths.empty() ? start_subpath(c) : c.subpaths.back();
}

Value bi_canvas_begin_path(Vm&, Args& args, std::string& err) {
    CANVAS_OR_FAIL("canvas_begin_path");
    // Old subpaths are parked for reuse instead of being destroyed. Both fields must be reset
    // here, because start_subpath does not reset what it takes from the spares.
    for (CanvasSubpath& s : c.subpaths) {
        s.points.clear();
        s.closed = false;
        c.spare_point_lists.push_back(std::move(s));
    }
    c.subpaths.clear();
    // Leaves one empty subpath in place. A following canvas_move_to adds another after it, and
    // filling and stroking skip the empty one.
    start_subpath(c);
    return args[0];
}

Value bi_canvas_move_to(Vm&, Args& args, std::string& err) {
    const char* name = "canvas_move_to";
    CANVAS_OR_FAIL(name);
    if (!want_numbers(args, 1, 2, err, name)) return make_nil();
    double x = real_arg(args[1]), y = real_arg(args[2]);
    // The current point is kept in the caller's coordinates, while the subpath stores transformed
    // points. A later transform change therefore affects only points added after it: move_to(1,2),
    // translate(10,0), line_to(5,2) on a fresh canvas stores (1,2) and (15,2).
    c.current_x = x, c.current_y = y;
    start_subpath(c).points.push_back(c.transform_point(x, y));
    return args[0];
}

Value bi_canvas_line_to(Vm&, Args& args, std::string& err) {
    const char* name = "canvas_line_to";
    CANVAS_OR_FAIL(name);
    if (!want_numbers(args, 1, 2, err, name)) return make_nil();
    double x = real_arg(args[1]), y = real_arg(args[2]);
    // If the subpath is still empty, this point simply becomes its first one and no segment is
    // drawn yet.
    last_subpath(c).points.push_back(c.transform_point(x, y));
    c.current_x = x, c.current_y = y;
    return args[0];
}

Value bi_canvas_close_path(Vm&, Args& args, std::string& err) {
    CANVAS_OR_FAIL("canvas_close_path");
    // An empty subpath cannot be closed, as it has no first point to copy. Otherwise that point is
    // appended again, so the stored list ends where it began, and the flag tells the stroker that
    // the ends meet.
    if (!c.subpaths.empty() && !c.subpaths.back().points.empty()) {
        CanvasSubpath& s = c.subpaths.back();
        s.closed = true;
        s.points.push_back(s.points.front());
    }
    return args[0];
}

Value bi_canvas_arc(Vm&, Args& args, std::string& err) {
    const char* name = "canvas_arc";
    CANVAS_OR_FAIL(name);
    if (!want_numbers(args, 1, 5, err, name)) return make_nil();
    double cx = real_arg(args[1]), cy = real_arg(args[2]), r = real_arg(args[3]);
    double start = real_arg(args[4]), end = real_arg(args[5]);
    bool anticlockwise = has_arg(args, 6) && truthy(args[6]);
    // Moves the end by one turn so that the sweep has the sign of the requested direction. Going
    // clockwise from 3 to 1, the end becomes about 7.283 and the sweep about 4.283.
    if (anticlockwise && start < end) end -= 2 * kPi;
    if (!anticlockwise && start > end) end += 2 * kPi;
    double sweep = end - start;
    // The segment count is based on the radius as enlarged by the greater scale, so an arc drawn
    // under a large scale gets its pieces for the size it really has. Absolute values keep a
    // mirroring scale from making the radius negative.
    int32_t k = arc_segments(r * std::max(std::fabs(c.scale_x), std::fabs(c.scale_y)), sweep);
    // The arc continues the last subpath, so a point already there is joined to the arc's start by
    // a straight edge.
    CanvasSubpath& s = last_subpath(c);
    // The upper bound is inclusive: k segments need k + 1 points, the start included.
    for (int32_t i = 0; i <= k; ++i) {
        double a = start + sweep * i / k;
        double px = cx + r * std::cos(a), py = cy + r * std::sin(a);
        s.points.push_back(c.transform_point(px, py));
        // After the last pass this is the end of the arc, which is where a following curve begins.
        c.current_x = px, c.current_y = py;
    }
    return args[0];
}

Value bi_canvas_bezier_curve_to(Vm&, Args& args, std::string& err) {
    CANVAS_OR_FAIL("canvas_bezier_curve_to");
    if (args.size() < 7) {
        err = "canvas_bezier_curve_to wants 6 coordinates (cp1x, cp1y, cp2x, cp2y, x, y)";
        return make_nil();
    }
    // The curve starts at the current point, in untransformed coordinates like the arguments.
    const PathPoint p0{c.current_x, c.current_y}, p1{real_arg(args[1]), real_arg(args[2])},
        p2{real_arg(args[3]), real_arg(args[4])}, p3{real_arg(args[5]), real_arg(args[6])};
    // The transformed points serve only to choose the segment count from the size on the canvas.
    // The curve itself is evaluated in the caller's coordinates and each result is transformed
    // once.
    int32_t k = bezier_segments(c.transform_point(p0.x, p0.y), c.transform_point(p1.x, p1.y),
                                c.transform_point(p2.x, p2.y), c.transform_point(p3.x, p3.y));
    CanvasSubpath& s = last_subpath(c);
    // Starts at 1 because t = 0 would repeat the current point, which the preceding move, line or
    // curve has already stored.
    for (int32_t i = 1; i <= k; ++i) {
        double t = static_cast<double>(i) / k, u = 1 - t;
        // The four weights sum to 1: at t = 0.5 they are 0.125, 0.375, 0.375 and 0.125. At i = k,
        // t is exactly 1 and the first three vanish, so the curve ends on p3.
        double a = u * u * u, b = 3 * u * u * t, d = 3 * u * t * t, e = t * t * t;
        s.points.push_back(c.transform_point(a * p0.x + b * p1.x + d * p2.x + e * p3.x,
                                             a * p0.y + b * p1.y + d * p2.y + e * p3.y));
    }
    c.current_x = p3.x, c.current_y = p3.y;
    return args[0];
}

Value bi_canvas_quadratic_curve_to(Vm&, Args& args, std::string& err) {
    CANVAS_OR_FAIL("canvas_quadratic_curve_to");
    if (args.size() < 5) {
        err = "canvas_quadratic_curve_to wants 4 coordinates (cpx, cpy, x, y)";
        return make_nil();
    }
    const PathPoint p0{c.current_x, c.current_y}, p1{real_arg(args[1]), real_arg(args[2])},
        p2{real_arg(args[3]), real_arg(args[4])};
    // As with the cubic curve, transformed points decide only the number of segments.
    int32_t k = quadratic_segments(c.transform_point(p0.x, p0.y), c.transform_point(p1.x, p1.y),
                                   c.transform_point(p2.x, p2.y));
    CanvasSubpath& s = last_subpath(c);
    for (int32_t i = 1; i <= k; ++i) {
        double t = static_cast<double>(i) / k, u = 1 - t;
        // Weights for the start, control and end points: 0.25, 0.5 and 0.25 at t = 0.5.
        double a = u * u, b = 2 * u * t, d = t * t;
        s.points.push_back(
            c.transform_point(a * p0.x + b * p1.x + d * p2.x, a * p0.y + b * p1.y + d * p2.y));
    }
    c.current_x = p2.x, c.current_y = p2.y;
    return args[0];
}

// ---- fill, stroke, clip ----

bool fill_rule(const Args& args, size_t at, bool& even_odd, std::string& err, const char* name) {
    // Set before any return, so a missing argument means nonzero. Unlike a bad colour, an unknown
    // rule is an error and has no fallback.
    even_odd = false;
    if (!has_arg(args, at)) return true;
    std::string t = args[at].to_text();
    if (t == "nonzero") return true;
    // The assignment is also the result: it selects even-odd and reports success in one step.
    if (t == "evenodd") return even_odd = true;
    err = option_error(name, "the fill rule is \"nonzero\" or \"evenodd\"", t);
    return false;
}

// The subpaths of at least 3 points, one contour each, in the scratch path.
RasterPath& path_polygon(VelthCanvas& c) {
    // Nothing is cleared here, so this counts on scratch_path handing over an empty path. The
    // caller gets a reference to that shared path and should finish with it before asking for it
    // again.
    RasterPath& path = scratch_path();
    for (const CanvasSubpath& s : c.subpaths) {
        // Fewer than three points enclose no area. The point repeated by canvas_close_path counts
        // towards the three.
        if (s.points.size() < 3) continue;
        path.points.insert(path.points.end(), s.points.begin(), s.points.end());
        // Ends the contour here, so that the next subpath's points are not joined to this one.
        path.close_contour();
    }
    return path;
}

Value bi_canvas_fill(Vm&, Args& args, std::string& err) {
    const char* name = "canvas_fill";
    CANVAS_OR_FAIL(name);
    // An explicit nil counts as no colour, which lets a caller name a fill rule and still use the
    // canvas's fill colour: canvas_fill(c, nil, "evenodd").
    uint32_t color = has_arg(args, 1) && !args[1].is_nil() ? parse_css_color(args[1], c.fill_color)
                                                           : c.fill_color;
    bool even_odd;
    if (!fill_rule(args, 2, even_odd, err, name)) return make_nil();
    c.fill_path(path_polygon(c), color, even_odd);
    return args[0];
}

Value bi_canvas_stroke(Vm&, Args& args, std::string& err) {
    CANVAS_OR_FAIL("canvas_stroke");
    uint32_t color = has_arg(args, 1) ? parse_css_color(args[1], c.stroke_color) : c.stroke_color;
    double width = c.line_width;
    // The same rule as for the shape builtins: a width that is present but not a number becomes 0,
    // not the line width. The points are already transformed and the width is not scaled, so it is
    // in canvas pixels.
    if (has_arg(args, 2)) width = args[2].is_number() ? real_arg(args[2]) : 0;
    // The outlines of all subpaths are gathered in one path and painted by a single call at the
    // end, instead of one being painted over another.
    RasterPath& out = scratch_path();
    for (const CanvasSubpath& s : c.subpaths) {
        // Skips the empty subpath that canvas_begin_path leaves. One with a single point is still
        // passed on, so what becomes of it is up to stroke_path_outline.
        if (s.points.empty()) continue;
        stroke_path_outline(s.points.data(), s.points.size(), s.closed, width, c.line_cap,
                            c.line_join, c.miter_limit, out);
    }
    if (out.contour_ends.empty() || c.pixels.empty()) return args[0];
    PaintSink sink(c, color, c.stroke_gradient.get());
    // The early exit for a nearly invisible colour applies only without a gradient; with one,
    // painting goes ahead whatever the plain colour is.
    if (!c.stroke_gradient && sink.opacity() <= 0.001) return args[0];
    fill_path_coverage(out, c.width, c.height, sink, false);
    return args[0];
}

Value bi_canvas_clip(Vm&, Args& args, std::string& err) {
    const char* name = "canvas_clip";
    CANVAS_OR_FAIL(name);
    bool even_odd;
    // The rule is at index 1 here, not 2 as in canvas_fill, because clipping takes no colour.
    if (!fill_rule(args, 1, even_odd, err, name)) return make_nil();
    c.clip_path(path_polygon(c), even_odd);
    return args[0];
}

int32_t round_to_int(double v) {
    // lround of what an int cannot hold is undefined; such edges lie far
    // outside any canvas, so they are pinned first.
    constexpr double lim = 1e9;
    // The negated test also catches NaN, which is pinned to the low end. Values in range round to
    // the nearest integer with halves away from zero: 2.5 gives 3 and -2.5 gives -3.
    if (!(v > -lim)) return -1000000000;
    if (!(v < lim)) return 1000000000;
    return static_cast<int32_t>(std::lround(v));
}

Value bi_canvas_clip_rect(Vm&, Args& args, std::string& err) {
    const char* name = "canvas_clip_rect";
    CANVAS_OR_FAIL(name);
    if (!want_numbers(args, 1, 5, err, name)) return make_nil();
    double x = real_arg(args[1]), y = real_arg(args[2]), w = real_arg(args[3]),
           h = real_arg(args[4]);
    double radius = has_arg(args, 5) ? real_arg(args[5]) : 0;
    // Without rotation or rounded corners the clip stays a rectangle along the axes, so four
    // integers describe it. Anything else is passed to clip_path as a shape. A NaN radius counts
    // as no radius.
    if (c.rotation == 0 && !(radius > 0)) {
        PathPoint a = c.transform_point(x, y), b = c.transform_point(x + w, y + h);
        // A negative size or scale swaps the corners, so they are sorted: x = 10 with w = -4 gives
        // the edges 6 and 10.
        int32_t x0 = round_to_int(std::min(a.x, b.x)), x1 = round_to_int(std::max(a.x, b.x));
        int32_t y0 = round_to_int(std::min(a.y, b.y)), y1 = round_to_int(std::max(a.y, b.y));
        int32_t bx0 = 0, by0 = 0, bx1 = c.width, by1 = c.height;
        // The new rectangle is cut against the one in force, or against the whole canvas if there
        // is none, so repeated calls can only shrink the area.
        if (c.clip_rect_on) bx0 = c.clip_x0, by0 = c.clip_y0, bx1 = c.clip_x1, by1 = c.clip_y1;
        x0 = std::max(x0, bx0), y0 = std::max(y0, by0);
        x1 = std::min(x1, bx1), y1 = std::min(y1, by1);
        // Rectangles that do not meet would leave the far edge before the near one. Cutting 20..30
        // against 0..10 gives x0 = 20 and x1 = 10, and raising x1 to 20 makes it a proper empty
        // range.
        x1 = std::max(x0, x1), y1 = std::max(y0, y1);
        c.clip_x0 = x0, c.clip_y0 = y0, c.clip_x1 = x1, c.clip_y1 = y1;
        // Stays on even when the rectangle is empty, so an empty clip is kept apart from having no
        // clip at all.
        c.clip_rect_on = true;
        return args[0];
    }
    PointList& pts = scratch_path2();
    // The outline is built in the caller's units and transformed point by point, so rotation and
    // uneven scales reach the rounded corners too. Two scratch buffers are needed because one is
    // read while the other is filled.
    round_rect_path(pts, x, y, w, h, radius);
    RasterPath& path = scratch_path();
    for (const PathPoint& p : pts) path.points.push_back(c.transform_point(p.x, p.y));
    path.close_contour();
    c.clip_path(path, false);
    return args[0];
}

Value bi_canvas_reset_clip(Vm&, Args& args, std::string& err) {
    CANVAS_OR_FAIL("canvas_reset_clip");
    // A clip can exist as a mask, a rectangle or both, so both have to be dropped. The old
    // rectangle's bounds may stay, since canvas_clip_rect reads them only while the flag is on.
    c.clip_mask = nullptr;
    c.clip_rect_on = false;
    return args[0];
}

// ---- state ----

Value bi_canvas_save(Vm&, Args& args, std::string& err) {
    CANVAS_OR_FAIL("canvas_save");
    c.save();
    return args[0];
}

Value bi_canvas_restore(Vm&, Args& args, std::string& err) {
    CANVAS_OR_FAIL("canvas_restore");
    c.restore();
    return args[0];
}

Value bi_canvas_translate(Vm&, Args& args, std::string& err) {
    const char* name = "canvas_translate";
    CANVAS_OR_FAIL(name);
    if (!want_numbers(args, 1, 2, err, name)) return make_nil();
    // Translation, scale and rotation are accumulated in separate fields, not multiplied into one
    // matrix. Two moves by 5 therefore add 10 to translate_x whatever scaling came between them.
    c.translate_x += real_arg(args[1]);
    c.translate_y += real_arg(args[2]);
    return args[0];
}

Value bi_canvas_scale(Vm&, Args& args, std::string& err) {
    const char* name = "canvas_scale";
    CANVAS_OR_FAIL(name);
    if (!want_number_arg(args[1], err, name)) return make_nil();
    double sx = real_arg(args[1]);
    // A single factor scales both axes. Factors multiply with those already set, so 2 followed by
    // 3 leaves a scale of 6.
    double sy = has_arg(args, 2) ? real_arg(args[2]) : sx;
    c.scale_x *= sx;
    c.scale_y *= sy;
    return args[0];
}

Value bi_canvas_rotate(Vm&, Args& args, std::string& err) {
    const char* name = "canvas_rotate";
    CANVAS_OR_FAIL(name);
    if (!want_numbers(args, 1, 1, err, name)) return make_nil();
    // Angles add up. While the sum is not exactly 0, canvas_clip_rect takes its slower route
    // through a path.
    c.rotation += real_arg(args[1]);
    return args[0];
}

// One body serves both styles: Fill picks which gradient and colour pair the two references below
// are bound to.
template <bool Fill>
Value set_style(Args& args, std::string& err, const char* name) {
    CANVAS_OR_FAIL(name);
    std::shared_ptr<VelthGradient>& grad = Fill ? c.fill_gradient : c.stroke_gradient;
    uint32_t& color = Fill ? c.fill_color : c.stroke_color;
    // Not being a gradient is no error here, it only means the argument is read as a colour, so
    // that message must not reach err.
    std::string ignored;
    if (auto g = gradient_from_arg(args[1], ignored, name)) {
        grad = std::move(g);
    } else {
        // The gradient has to be dropped for the plain colour to take effect. The current colour
        // doubles as the fallback, so text that cannot be parsed leaves it as it was.
        grad = nullptr;
        color = parse_css_color(args[1], color);
    }
    return args[0];
}

Value bi_canvas_set_fill_style(Vm&, Args& args, std::string& err) {
    return set_style<true>(args, err, "canvas_set_fill_style");
}
Value bi_canvas_set_stroke_style(Vm&, Args& args, std::string& err) {
    return set_style<false>(args, err, "canvas_set_stroke_style");
}

Value bi_canvas_set_global_alpha(Vm&, Args& args, std::string& err) {
    const char* name = "canvas_set_global_alpha";
    CANVAS_OR_FAIL(name);
    if (!want_numbers(args, 1, 1, err, name)) return make_nil();
    double a = real_arg(args[1]);
    c.global_alpha = a > 0 ? (a < 1 ? a : 1) : 0;  // NaN paints nothing
    return args[0];
}

Value bi_canvas_set_composite(Vm&, Args& args, std::string& err) {
    const char* name = "canvas_set_composite";
    CANVAS_OR_FAIL(name);
    // Names must match exactly, including case. An unknown one returns an error and leaves the
    // previous mode in place.
    std::string t = args[1].to_text();
    if (t == "source-over")
        c.composite = 0;
    else if (t == "lighter")
        c.composite = 1;
    else if (t == "screen")
        c.composite = 2;
    else {
        err = option_error(name, "\"source-over\", \"lighter\" or \"screen\"", t);
        return make_nil();
    }
    return args[0];
}

Value bi_canvas_set_image_smoothing(Vm&, Args& args, std::string& err) {
    CANVAS_OR_FAIL("canvas_set_image_smoothing");
    // Without an argument the setting stays as it is.
    if (has_arg(args, 1)) c.image_smoothing = truthy(args[1]);
    return args[0];
}

Value bi_canvas_set_line_width(Vm&, Args& args, std::string& err) {
    const char* name = "canvas_set_line_width";
    CANVAS_OR_FAIL(name);
    if (!want_numbers(args, 1, 1, err, name)) return make_nil();
    double w = real_arg(args[1]);
    // Zero, negative and NaN widths all become 0.1. A width given directly to canvas_stroke does
    // not pass through this minimum.
    c.line_width = w > 0.1 ? w : 0.1;
    return args[0];
}

Value bi_canvas_set_line_cap(Vm&, Args& args, std::string& err) {
    const char* name = "canvas_set_line_cap";
    CANVAS_OR_FAIL(name);
    // The number stored is what canvas_stroke hands to stroke_path_outline, so these codes must
    // agree with that function. An unknown name changes nothing. The same holds for the line join.
    std::string t = args[1].to_text();
    if (t == "butt")
        c.line_cap = 0;
    else if (t == "round")
        c.line_cap = 1;
    else if (t == "square")
        c.line_cap = 2;
    else {
        err = option_error(name, "\"butt\", \"round\" or \"square\"", t);
        return make_nil();
    }
    return args[0];
}

Value bi_canvas_set_line_join(Vm&, Args& args, std::string& err) {
    const char* name = "canvas_set_line_join";
    CANVAS_OR_FAIL(name);
    std::string t = args[1].to_text();
    if (t == "miter")
        c.line_join = 0;
    else if (t == "round")
        c.line_join = 1;
    else if (t == "bevel")
        c.line_join = 2;
    else {
        err = option_error(name, "\"miter\", \"round\" or \"bevel\"", t);
        return make_nil();
    }
    return args[0];
}

Value bi_canvas_set_miter_limit(Vm&, Args& args, std::string& err) {
    const char* name = "canvas_set_miter_limit";
    CANVAS_OR_FAIL(name);
    if (!want_numbers(args, 1, 1, err, name)) return make_nil();
    double m = real_arg(args[1]);
    // Negated so that NaN is refused as well. A bad limit is an error and is not raised to 1.
    if (!(m >= 1)) {
        err = "canvas_set_miter_limit(): the limit is 1 or more";
        return make_nil();
    }
    c.miter_limit = m;
    return args[0];
}

Value bi_canvas_set_line_dash(Vm&, Args& args, std::string& err) {
    const char* name = "canvas_set_line_dash";
    CANVAS_OR_FAIL(name);
    if (!want_list_arg(args[1], err, name)) return make_nil();
    // The pattern is built aside and stored only after every entry has passed, so a bad entry
    // leaves the old pattern intact.
    std::vector<double> dash;
    double sum = 0;
    for (const Value& v : args[1].as_list()) {
        // Anything that is not a number becomes -1, so the range test below rejects it together
        // with negative, NaN and infinite lengths.
        double d = v.is_number() ? v.to_real() : -1;
        if (!(d >= 0) || !std::isfinite(d)) {
            err = "canvas_set_line_dash() wants lengths of 0 or more";
            return make_nil();
        }
        dash.push_back(d);
        sum += d;
    }
    // An empty list or one of zeros only is stored as no pattern: [0, 0] clears it, while [4, 2]
    // is kept.
    if (sum > 0)
        c.line_dash = std::move(dash);
    else
        c.line_dash.clear();
    return args[0];
}

#undef CANVAS_OR_FAIL

}  // namespace

// As with the shapes, the limits count the canvas. canvas_create is the exception: its 2 to 3
// arguments are the width, the height and an optional colour.
VELTH_STARTUP_CODE void register_canvas_state_builtins(Vm& vm) {
    auto reg = [&](std::initializer_list<const char*> names, int32_t mn, int32_t mx, NativeFn fn) {
        for (const char* n : names) vm.register_native(n, mn, mx, fn);
    };
    reg({"canvas_create", "canvas_new", "cv_create"}, 2, 3, bi_canvas_create);
    reg({"canvas_width", "canvas_get_width"}, 1, 1, bi_canvas_width);
    reg({"canvas_height", "canvas_get_height"}, 1, 1, bi_canvas_height);
    reg({"canvas_begin_path", "cv_begin_path"}, 1, 1, bi_canvas_begin_path);
    reg({"canvas_move_to", "cv_move_to"}, 3, 3, bi_canvas_move_to);
    reg({"canvas_line_to", "cv_line_to"}, 3, 3, bi_canvas_line_to);
    reg({"canvas_close_path", "cv_close_path"}, 1, 1, bi_canvas_close_path);
    reg({"canvas_arc"}, 6, 7, bi_canvas_arc);
    reg({"canvas_bezier_curve_to"}, 7, 7, bi_canvas_bezier_curve_to);
    reg({"canvas_quadratic_curve_to"}, 5, 5, bi_canvas_quadratic_curve_to);
    reg({"canvas_fill"}, 1, 3, bi_canvas_fill);
    // Registered apart from canvas_fill because its upper limit is 2: this name accepts a colour
    // but no fill rule.
    reg({"cv_fill"}, 1, 2, bi_canvas_fill);
    reg({"canvas_stroke", "cv_stroke"}, 1, 3, bi_canvas_stroke);
    reg({"canvas_clip"}, 1, 2, bi_canvas_clip);
    reg({"canvas_clip_rect"}, 5, 6, bi_canvas_clip_rect);
    reg({"canvas_reset_clip"}, 1, 1, bi_canvas_reset_clip);
    reg({"canvas_save"}, 1, 1, bi_canvas_save);
    reg({"canvas_restore"}, 1, 1, bi_canvas_restore);
    reg({"canvas_translate"}, 3, 3, bi_canvas_translate);
    reg({"canvas_scale"}, 2, 3, bi_canvas_scale);
    reg({"canvas_rotate"}, 2, 2, bi_canvas_rotate);
    reg({"canvas_set_fill_style", "canvas_set_fill_color"}, 2, 2, bi_canvas_set_fill_style);
    reg({"canvas_set_stroke_style", "canvas_set_stroke_color"}, 2, 2, bi_canvas_set_stroke_style);
    reg({"canvas_set_global_alpha"}, 2, 2, bi_canvas_set_global_alpha);
    reg({"canvas_set_composite"}, 2, 2, bi_canvas_set_composite);
    reg({"canvas_set_image_smoothing", "canvas_image_smoothing"}, 1, 2,
        bi_canvas_set_image_smoothing);
    reg({"canvas_set_line_width"}, 2, 2, bi_canvas_set_line_width);
    reg({"canvas_set_line_cap"}, 2, 2, bi_canvas_set_line_cap);
    reg({"canvas_set_line_join"}, 2, 2, bi_canvas_set_line_join);
    reg({"canvas_set_miter_limit"}, 2, 2, bi_canvas_set_miter_limit);
    reg({"canvas_set_line_dash"}, 2, 2, bi_canvas_set_line_dash);
}

}  // namespace ovex::userland::velth
