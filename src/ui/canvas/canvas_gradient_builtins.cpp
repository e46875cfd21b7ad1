// Gradient handles, their colour stops and the one-call gradient rectangle.
#include <algorithm>

#include "core/vm/vm.h"
#include "hal/startup_code.h"
#include "ui/canvas/builtin_util.h"
#include "ui/canvas/canvas.h"
#include "ui/canvas/canvas_builtins.h"
#include "ui/canvas/colors.h"

namespace ovex::userland::velth {

namespace {

using Args = std::vector<Value>;

Value bi_canvas_create_linear_gradient(Vm&, Args& args, std::string& err) {
    if (!want_numbers(args, 0, 3, err, "canvas_create_linear_gradient")) return make_nil();
    auto g = make_gradient();
    g->kind = 0;
    // The coordinates are stored as given, without the drawing transform. The colours come later,
    // through canvas_gradient_add_color_stop.
    g->x0 = real_arg(args[0]), g->y0 = real_arg(args[1]);
    g->x1 = real_arg(args[2]), g->y1 = real_arg(args[3]);
    return make_gradient_value(std::move(g));
}

Value bi_canvas_create_radial_gradient(Vm&, Args& args, std::string& err) {
    if (!want_numbers(args, 0, 2, err, "canvas_create_radial_gradient")) return make_nil();
    auto g = make_gradient();
    g->kind = 1;
    g->cx = real_arg(args[0]), g->cy = real_arg(args[1]), g->r = real_arg(args[2]);
    return make_gradient_value(std::move(g));
}

Value bi_canvas_gradient_add_color_stop(Vm&, Args& args, std::string& err) {
    const char* name = "canvas_gradient_add_color_stop";
    auto g = gradient_from_arg(args[0], err, name);
    if (!g || !want_number_arg(args[1], err, name)) return make_nil();
    double off = real_arg(args[1]);
    // Offsets outside 0..1 move to the nearer end, and NaN becomes 0 because its comparison with 0
    // fails.
    off = off > 0 ? (off < 1 ? off : 1) : 0;
    g->stops.push_back(GradientStop{off, parse_css_color(args[2], 0xFF000000u)});
    // The table is built lazily from the stops, so one built before this stop has to be dropped or
    // the new colour would not show.
    g->lut.clear();
    // The sort is stable, so stops with equal offsets keep the order in which they were added.
    std::stable_sort(
        g->stops.begin(), g->stops.end(),
        [](const GradientStop& a, const GradientStop& b) { return a.offset < b.offset; });
    return args[0];
}

// Lends the canvas a temporary gradient for a single fill_rect and then puts its own back.
// fill_rect has no gradient parameter, so the fill_gradient field is the way to hand it over.
Value fill_linear_gradient(Args& args, std::string& err, const char* name, bool vertical) {
    auto cv = canvas_from_arg(args[0], err, name);
    if (!cv || !want_numbers(args, 1, 4, err, name)) return make_nil();
    VelthCanvas& c = *cv;
    double x = real_arg(args[1]), y = real_arg(args[2]), w = real_arg(args[3]),
           h = real_arg(args[4]);
    auto g = make_gradient();
    g->x0 = x, g->y0 = y;
    // Only one axis changes: x = 10, y = 20, w = 100, h = 50 runs from (10, 20) to (10, 70) when
    // vertical and to (110, 20) when horizontal.
    g->x1 = vertical ? x : x + w;
    g->y1 = vertical ? y + h : y;
    g->stops = {{0, parse_css_color(args[5], 0xFF000000u)},
                {1, parse_css_color(args[6], 0xFF000000u)}};
    // This may be null, and restoring the null matters as much: it returns the canvas to having no
    // fill gradient.
    auto previous = std::move(c.fill_gradient);
    c.fill_gradient = std::move(g);
    PathPoint p = c.transform_point(x, y);
    c.fill_rect(p.x, p.y, w * c.scale_x, h * c.scale_y, c.fill_color);
    c.fill_gradient = std::move(previous);
    return args[0];
}

Value bi_canvas_fill_linear_gradient(Vm&, Args& args, std::string& err) {
    // Vertical unless an eighth argument is present and false.
    bool vertical = !(args.size() > 7 && !truthy(args[7]));
    return fill_linear_gradient(args, err, "canvas_fill_linear_gradient", vertical);
}

// The shorthands answer in the longhand's name: they pass their arguments on.
Value bi_canvas_fill_gradient_h(Vm&, Args& args, std::string& err) {
    return fill_linear_gradient(args, err, "canvas_fill_linear_gradient", false);
}
Value bi_canvas_fill_gradient_v(Vm&, Args& args, std::string& err) {
    return fill_linear_gradient(args, err, "canvas_fill_linear_gradient", true);
}

}  // namespace

// The h and v forms stop at seven arguments because their direction is fixed. gradient_add_stop is
// an alias whose errors carry the long name.
VELTH_STARTUP_CODE void register_gradient_builtins(Vm& vm) {
    vm.register_native("canvas_create_linear_gradient", 4, 4, bi_canvas_create_linear_gradient);
    vm.register_native("canvas_create_radial_gradient", 3, 3, bi_canvas_create_radial_gradient);
    vm.register_native("canvas_gradient_add_color_stop", 3, 3, bi_canvas_gradient_add_color_stop);
    vm.register_native("gradient_add_stop", 3, 3, bi_canvas_gradient_add_color_stop);
    vm.register_native("canvas_fill_linear_gradient", 7, 8, bi_canvas_fill_linear_gradient);
    vm.register_native("canvas_fill_gradient_h", 7, 7, bi_canvas_fill_gradient_h);
    vm.register_native("canvas_fill_gradient_v", 7, 7, bi_canvas_fill_gradient_v);
}

}  // namespace ovex::userland::velth
