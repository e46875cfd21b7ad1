// Glass panels, glows, drop shadows and the colour search, built from the
// shape operations so they follow clip, alpha, composite mode and gradients.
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

// Dividing by n + 1 spreads the colour's alpha over the stacked layers a caller draws, which build
// up where they overlap. Alpha 0x80 with factor 1.2 and n = 12 gives trunc(153.6 / 13) = 11. A
// faint colour with a large n can truncate to 0.
uint32_t layer_color(uint32_t color, double factor, int64_t n) {
    double a =
        std::trunc(std::clamp(factor * (color >> 24) / (static_cast<double>(n) + 1), 0.0, 255.0));
    return static_cast<uint32_t>(a) << 24 | (color & 0xFFFFFFu);
}

Value bi_canvas_draw_glass(Vm&, Args& args, std::string& err) {
    auto cv = canvas_from_arg(args[0], err, "canvas_draw_glass");
    if (!cv) return make_nil();
    if (args.size() < 5) {
        err = "canvas_draw_glass wants (cv, x, y, w, h, [radius, bg_color, border_color])";
        return make_nil();
    }
    VelthCanvas& c = *cv;
    double radius = has_arg(args, 5) ? real_arg(args[5]) : 12;
    // Nine arguments move the colours one place on: they are read from 7 and 8, and argument 6 is
    // not read. With fewer they are at 6 and 7.
    size_t bg_at = args.size() >= 9 ? 7 : 6, border_at = bg_at + 1;
    uint32_t bg = has_arg(args, bg_at) ? parse_css_color(args[bg_at], 0x30FFFFFFu) : 0x30FFFFFFu;
    uint32_t border =
        has_arg(args, border_at) ? parse_css_color(args[border_at], 0x50FFFFFFu) : 0x50FFFFFFu;
    // The shape calls take device pixels, so the corner goes through the transform here and the
    // lengths are scaled by hand. The radius follows scale_x alone.
    PathPoint p = c.transform_point(real_arg(args[1]), real_arg(args[2]));
    double W = real_arg(args[3]) * c.scale_x, H = real_arg(args[4]) * c.scale_y,
           R = radius * c.scale_x;
    c.fill_round_rect(p.x, p.y, W, H, R, bg);
    // Drawn after the panel so that it lies on top. The last argument does not go below 1: scale
    // 0.5 passes 1 and scale 2 passes 2.
    fill_round_rect_smooth(c, p.x, p.y, W, H, R, border, std::max(c.scale_x, 1.0));
    return args[0];
}

Value bi_canvas_draw_glow(Vm&, Args& args, std::string& err) {
    auto cv = canvas_from_arg(args[0], err, "canvas_draw_glow");
    if (!cv) return make_nil();
    if (args.size() < 4) {
        err = "canvas_draw_glow wants (cv, cx, cy, r, [color, blur])";
        return make_nil();
    }
    VelthCanvas& c = *cv;
    uint32_t color = has_arg(args, 4) ? parse_css_color(args[4], 0x803B82F6u) : 0x803B82F6u;
    int64_t n = has_arg(args, 5) ? int_arg(args[5]) : 12;
    // Has to come before layer_color, whose divisor n + 1 is 0 for n = -1.
    if (n <= 0) return args[0];
    uint32_t layer = layer_color(color, 1.2, n);
    PathPoint p = c.transform_point(real_arg(args[1]), real_arg(args[2]));
    double r = real_arg(args[3]);
    // The radius shrinks by 1.5 units per pass: n = 12 draws six circles from r + 9 down to r +
    // 1.5. The centre lies under all of them and the rim under the largest only, which makes the
    // fade.
    for (int64_t k = n; k >= 1; k -= 2) c.fill_circle(p.x, p.y, (k * 0.75 + r) * c.scale_x, layer);
    return args[0];
}

Value bi_canvas_draw_shadow(Vm&, Args& args, std::string& err) {
    auto cv = canvas_from_arg(args[0], err, "canvas_draw_shadow");
    if (!cv) return make_nil();
    if (args.size() < 5) {
        err = "canvas_draw_shadow wants (cv, x, y, w, h, [radius, color, blur, ox, oy])";
        return make_nil();
    }
    VelthCanvas& c = *cv;
    double x = real_arg(args[1]), y = real_arg(args[2]), w = real_arg(args[3]),
           h = real_arg(args[4]);
    double radius = has_arg(args, 5) ? real_arg(args[5]) : 8;
    uint32_t color = has_arg(args, 6) ? parse_css_color(args[6], 0x40000000u) : 0x40000000u;
    int64_t n = has_arg(args, 7) ? int_arg(args[7]) : 8;
    double ox = has_arg(args, 8) ? real_arg(args[8]) : 0,
           oy = has_arg(args, 9) ? real_arg(args[9]) : 4;
    if (n <= 0) return args[0];
    uint32_t layer = layer_color(color, 1.5, n);
    // Half of k is the growth on each side: n = 8 gives 4, 3, 2 and 1. Moving the corner back by v
    // and adding 2 * v to the size keeps the layers centred on each other. They fill the area of
    // the box too, so the shadow has to be drawn before the box.
    for (int64_t k = n; k >= 1; k -= 2) {
        double v = k / 2.0;
        PathPoint p = c.transform_point(x + ox - v, y + oy - v);
        c.fill_round_rect(p.x, p.y, (w + 2 * v) * c.scale_x, (h + 2 * v) * c.scale_y,
                          (radius + v) * c.scale_x, layer);
    }
    return args[0];
}

Value bi_canvas_find_color(Vm&, Args& args, std::string& err) {
    const char* name = "canvas_find_color";
    auto cv = canvas_from_arg(args[0], err, name);
    if (!cv) return make_nil();
    if (args[1].tag != ValueTag::Int && args[1].tag != ValueTag::String) {
        err = "canvas_find_color() wants a colour (\"#rrggbb\" or 0xRRGGBB)";
        return make_nil();
    }
    uint32_t color = parse_css_color(args[1], 0xFF000000u);
    int64_t tol = 8;
    if (has_arg(args, 2)) {
        if (!want_number_arg(args[2], err, name)) return make_nil();
        tol = int_arg(args[2]);
        if (tol < 0 || tol > 255) {
            err = "canvas_find_color(): the tolerance is 0 to 255";
            return make_nil();
        }
    }
    const VelthCanvas& c = *cv;
    const int32_t cr = color >> 16 & 0xFF, cg = color >> 8 & 0xFF, cb = color & 0xFF;
    int64_t count = 0;
    int32_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    // The smaller count keeps the index inside the buffer, and a width of 0 gives no passes, so
    // the % and / below do not divide by 0.
    size_t total =
        std::min(c.pixels.size(), static_cast<size_t>(c.width) * static_cast<size_t>(c.height));
    for (size_t i = 0; i < total; ++i) {
        uint32_t px = c.pixels[i];
        // Each channel has to be within tol on its own, and alpha is not compared. The casts to
        // signed come first because an unsigned difference would wrap.
        if (std::abs(static_cast<int32_t>(px >> 16 & 0xFF) - cr) > tol ||
            std::abs(static_cast<int32_t>(px >> 8 & 0xFF) - cg) > tol ||
            std::abs(static_cast<int32_t>(px & 0xFF) - cb) > tol)
            continue;
        int32_t x = static_cast<int32_t>(i % static_cast<size_t>(c.width));
        int32_t y = static_cast<int32_t>(i / static_cast<size_t>(c.width));
        // The first match sets all four edges and later ones widen them. The edges are inclusive,
        // so a single matching pixel gives x equal to x2.
        if (count++ == 0) {
            x0 = x1 = x, y0 = y1 = y;
        } else {
            x0 = std::min(x0, x), x1 = std::max(x1, x);
            y1 = y;  // rows are visited in order
        }
    }
    if (count == 0) return make_nil();
    auto m = new_map();
    m->set("x", make_int(x0));
    m->set("y", make_int(y0));
    m->set("x2", make_int(x1));
    m->set("y2", make_int(y1));
    m->set("count", make_int(count));
    return make_map_value(std::move(m));
}

}  // namespace

// Each maximum is one more than the highest index its handler reads: the shadow reads up to
// args[9], hence 10.
VELTH_STARTUP_CODE void register_canvas_effect_builtins(Vm& vm) {
    vm.register_native("canvas_draw_glass", 5, 9, bi_canvas_draw_glass);
    vm.register_native("canvas_draw_glow", 4, 6, bi_canvas_draw_glow);
    vm.register_native("canvas_draw_shadow", 5, 10, bi_canvas_draw_shadow);
    vm.register_native("canvas_find_color", 2, 3, bi_canvas_find_color);
}

}  // namespace ovex::userland::velth
