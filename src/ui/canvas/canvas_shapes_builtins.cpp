// The shape builtins: rectangles, rounded rectangles, circles, ellipses,
// lines, polygons, clearing and the exact rounded-rectangle border. Anchors
// go through the canvas transform; sizes follow its scale; widths never do.
#include <algorithm>
#include <cmath>

#include "core/vm/vm.h"
#include "hal/startup_code.h"
#include "ui/canvas/builtin_util.h"
#include "ui/canvas/canvas.h"
#include "ui/canvas/canvas_builtins.h"
#include "ui/canvas/colors.h"
#include "ui/canvas/round_rect_band.h"

namespace ovex::userland::velth {

namespace {

using Args = std::vector<Value>;

// The canvas and the required numbers 1..last, or null with the message.
std::shared_ptr<VelthCanvas> shape_args(Args& args, size_t last, std::string& err,
                                        const char* name) {
    auto c = canvas_from_arg(args[0], err, name);
    // The numbers are checked only once the canvas has been found, so err describes the first
    // thing that went wrong.
    if (!c || !want_numbers(args, 1, last, err, name)) return nullptr;
    return c;
}

// The fallback serves twice: for a missing argument, and as what parse_css_color is handed for one
// that is present.
uint32_t color_at(const Args& args, size_t i, uint32_t fallback) {
    return has_arg(args, i) ? parse_css_color(args[i], fallback) : fallback;
}

// A missing width takes the fallback, but one that is present and not a number becomes 0, so text
// passed as a width does not bring back the canvas's line width.
double width_at(const Args& args, size_t i, double fallback) {
    if (!has_arg(args, i)) return fallback;
    return args[i].is_number() ? real_arg(args[i]) : 0;
}

// Expects args and err under those names, returns nil from the enclosing function on failure, and
// leaves cv, c and num declared there, so it can be used once per function. The shared pointer cv
// must stay in scope because c is a reference into it. num takes an index into args, where 0 is
// the canvas.
#define SHAPE(name, last)                        \
    auto cv = shape_args(args, last, err, name); \
    if (!cv) return make_nil();                  \
    VelthCanvas& c = *cv;                        \
    auto num = [&](size_t i) { return real_arg(args[i]); }

Value bi_canvas_fill_rect(Vm&, Args& args, std::string& err) {
    SHAPE("canvas_fill_rect", 4);
    PathPoint p = c.transform_point(num(1), num(2));
    // Only the corner is transformed, while the sides are just multiplied: with scales 2 and 3, a
    // 10 by 5 request is passed on as 20 by 15.
    c.fill_rect(p.x, p.y, num(3) * c.scale_x, num(4) * c.scale_y, color_at(args, 5, c.fill_color));
    return args[0];
}

Value bi_canvas_stroke_rect(Vm&, Args& args, std::string& err) {
    SHAPE("canvas_stroke_rect", 4);
    PathPoint p = c.transform_point(num(1), num(2));
    c.stroke_rect(p.x, p.y, num(3) * c.scale_x, num(4) * c.scale_y,
                  color_at(args, 5, c.stroke_color), width_at(args, 6, c.line_width));
    return args[0];
}

Value bi_canvas_fill_round_rect(Vm&, Args& args, std::string& err) {
    SHAPE("canvas_fill_round_rect", 5);
    PathPoint p = c.transform_point(num(1), num(2));
    // The corner radius follows scale_x alone, so with scales 2 and 3 a radius of 4 becomes 8 in
    // both directions.
    c.fill_round_rect(p.x, p.y, num(3) * c.scale_x, num(4) * c.scale_y, num(5) * c.scale_x,
                      color_at(args, 6, c.fill_color));
    return args[0];
}

Value bi_canvas_fill_circle(Vm&, Args& args, std::string& err) {
    SHAPE("canvas_fill_circle", 3);
    PathPoint p = c.transform_point(num(1), num(2));
    // There is a single radius, scaled by scale_x, so uneven scales do not turn the circle into an
    // ellipse.
    c.fill_circle(p.x, p.y, num(3) * c.scale_x, color_at(args, 4, c.fill_color));
    return args[0];
}

Value bi_canvas_stroke_circle(Vm&, Args& args, std::string& err) {
    SHAPE("canvas_stroke_circle", 3);
    PathPoint p = c.transform_point(num(1), num(2));
    c.stroke_circle(p.x, p.y, num(3) * c.scale_x, color_at(args, 4, c.stroke_color),
                    width_at(args, 5, c.line_width));
    return args[0];
}

Value bi_canvas_fill_ellipse(Vm&, Args& args, std::string& err) {
    SHAPE("canvas_fill_ellipse", 4);
    PathPoint p = c.transform_point(num(1), num(2));
    double rx = num(3) * c.scale_x, ry = num(4) * c.scale_y;
    // Written as negated comparisons so that NaN is caught along with zero and negative radii. The
    // call then draws nothing and still succeeds.
    if (!(rx > 0) || !(ry > 0)) return args[0];
    PointList& pts = scratch_path2();
    ellipse_path(pts, p.x, p.y, rx, ry);
    c.fill_path_nonzero(pts, color_at(args, 5, c.fill_color));
    return args[0];
}

Value bi_canvas_stroke_ellipse(Vm&, Args& args, std::string& err) {
    SHAPE("canvas_stroke_ellipse", 4);
    PathPoint p = c.transform_point(num(1), num(2));
    c.stroke_ellipse(p.x, p.y, num(3) * c.scale_x, num(4) * c.scale_y,
                     color_at(args, 5, c.stroke_color), width_at(args, 6, c.line_width));
    return args[0];
}

Value bi_canvas_draw_line(Vm&, Args& args, std::string& err) {
    SHAPE("canvas_draw_line", 4);
    // Both ends are transformed as points, so no separate scaling of a length is needed here.
    PathPoint a = c.transform_point(num(1), num(2)), b = c.transform_point(num(3), num(4));
    c.stroke_line(a.x, a.y, b.x, b.y, color_at(args, 5, c.stroke_color),
                  width_at(args, 6, c.line_width));
    return args[0];
}

// The points of a list of [x, y] lists, transformed; other elements skipped.
bool polygon_points(VelthCanvas& c, const Value& list, PointList& out, std::string& err,
                    const char* name) {
    if (!want_list_arg(list, err, name)) return false;
    for (const Value& e : list.as_list()) {
        // Malformed elements are dropped without an error, and entries after the second are
        // ignored: [[0,0],[5],"a",[9,9,1]] yields the two points (0,0) and (9,9).
        if (e.tag != ValueTag::List) continue;
        const auto& xy = e.as_list();
        if (xy.size() < 2) continue;
        out.push_back(c.transform_point(xy[0].to_real(), xy[1].to_real()));
    }
    return true;
}

Value bi_canvas_fill_polygon(Vm&, Args& args, std::string& err) {
    const char* name = "canvas_fill_polygon";
    auto cv = canvas_from_arg(args[0], err, name);
    if (!cv) return make_nil();
    // polygon_points appends and nothing here empties the list, so this counts on scratch_path2
    // handing it over empty.
    PointList& pts = scratch_path2();
    if (!polygon_points(*cv, args[1], pts, err, name)) return make_nil();
    cv->fill_polygon(pts, color_at(args, 2, cv->fill_color));
    return args[0];
}

Value bi_canvas_stroke_polygon(Vm&, Args& args, std::string& err) {
    const char* name = "canvas_stroke_polygon";
    auto cv = canvas_from_arg(args[0], err, name);
    if (!cv) return make_nil();
    PointList& pts = scratch_path2();
    if (!polygon_points(*cv, args[1], pts, err, name)) return make_nil();
    // With fewer than two usable points there is no edge to stroke, and the canvas is returned
    // unchanged instead of an error.
    if (pts.size() >= 2)
        cv->stroke_polyline(pts.data(), pts.size(), true, color_at(args, 2, cv->stroke_color),
                            width_at(args, 3, cv->line_width));
    return args[0];
}

Value bi_canvas_clear(Vm&, Args& args, std::string& err) {
    auto cv = canvas_from_arg(args[0], err, "canvas_clear");
    if (!cv) return make_nil();
    // Pixels are overwritten, not blended, and neither the clip nor the global alpha is consulted.
    // The write bypasses the canvas's drawing methods, so the dirty mark has to be made by hand
    // afterwards.
    std::fill(cv->pixels.begin(), cv->pixels.end(), color_at(args, 1, 0));
    cv->mark_all_dirty();
    return args[0];
}

Value bi_canvas_clear_rect(Vm&, Args& args, std::string& err) {
    SHAPE("canvas_clear_rect", 4);
    (void)num;
    // These are raw canvas pixels: no transform is applied. SHAPE has already checked that all
    // four are numbers.
    int64_t x = int_arg(args[1]), y = int_arg(args[2]), w = int_arg(args[3]), h = int_arg(args[4]);
    // The far edge summed in doubles: saturated numbers must not wrap, and
    // the result is clamped to the canvas, where doubles are exact.
    auto far = [](int64_t a, int64_t b, int32_t lim) {
        double s = static_cast<double>(a) + static_cast<double>(b);
        return static_cast<int32_t>(s < 0 ? 0 : (s > lim ? lim : s));
    };
    // Near and far edges are clamped separately, so a part outside the canvas is cut off, not
    // shifted: x = -5 and w = 10 on a canvas 100 wide give x0 = 0 and x1 = 5, clearing columns 0
    // to 4.
    int32_t x0 = static_cast<int32_t>(std::clamp<int64_t>(x, 0, c.width));
    int32_t y0 = static_cast<int32_t>(std::clamp<int64_t>(y, 0, c.height));
    int32_t x1 = far(x, w, c.width), y1 = far(y, h, c.height);
    // Zero and negative sizes end here too, since their far edge is not beyond the near one.
    if (x0 >= x1 || y0 >= y1) return args[0];
    // y1 * width is one past the last pixel of the last row touched, so this keeps the loop inside
    // the pixel buffer even if that is shorter than width times height.
    if (static_cast<size_t>(y1) * static_cast<size_t>(c.width) > c.pixels.size()) return args[0];
    for (int32_t r = y0; r < y1; ++r) {
        uint32_t* row = c.pixels.data() + static_cast<size_t>(r) * static_cast<size_t>(c.width);
        std::fill(row + x0, row + x1, 0u);
    }
    // The far edges are exclusive, the same bounds as the fill above.
    c.mark_dirty(x0, y0, x1, y1);
    return args[0];
}

Value bi_canvas_stroke_round_rect(Vm&, Args& args, std::string& err) {
    SHAPE("canvas_stroke_round_rect", 5);
    PathPoint p = c.transform_point(num(1), num(2));
    fill_round_rect_smooth(c, p.x, p.y, num(3) * c.scale_x, num(4) * c.scale_y, num(5) * c.scale_x,
                           color_at(args, 6, c.stroke_color), width_at(args, 7, c.line_width));
    return args[0];
}

#undef SHAPE

}  // namespace

// The limits count the canvas itself and must agree with the indexes each builtin reads:
// canvas_stroke_rect takes 5 to 7 because the canvas and four numbers are required, while indexes
// 5 and 6 hold the optional colour and width. Names listed together share one function and one
// pair of limits.
VELTH_STARTUP_CODE void register_canvas_shape_builtins(Vm& vm) {
    auto reg = [&](std::initializer_list<const char*> names, int32_t mn, int32_t mx, NativeFn fn) {
        for (const char* n : names) vm.register_native(n, mn, mx, fn);
    };
    reg({"canvas_fill_rect", "cv_fill_rect"}, 5, 6, bi_canvas_fill_rect);
    reg({"canvas_stroke_rect", "cv_stroke_rect"}, 5, 7, bi_canvas_stroke_rect);
    reg({"canvas_fill_round_rect"}, 6, 7, bi_canvas_fill_round_rect);
    reg({"canvas_fill_circle", "cv_fill_circle"}, 4, 5, bi_canvas_fill_circle);
    reg({"canvas_stroke_circle", "cv_stroke_circle"}, 4, 6, bi_canvas_stroke_circle);
    reg({"canvas_fill_ellipse"}, 5, 6, bi_canvas_fill_ellipse);
    reg({"canvas_stroke_ellipse"}, 5, 7, bi_canvas_stroke_ellipse);
    reg({"canvas_draw_line", "canvas_line", "cv_draw_line"}, 5, 7, bi_canvas_draw_line);
    reg({"canvas_fill_polygon"}, 2, 3, bi_canvas_fill_polygon);
    reg({"canvas_stroke_polygon"}, 2, 4, bi_canvas_stroke_polygon);
    reg({"canvas_clear"}, 1, 2, bi_canvas_clear);
    // Exactly five arguments, as there is no colour to give: the area is set to 0.
    reg({"canvas_clear_rect"}, 5, 5, bi_canvas_clear_rect);
    reg({"canvas_stroke_round_rect"}, 6, 8, bi_canvas_stroke_round_rect);
}

}  // namespace ovex::userland::velth
