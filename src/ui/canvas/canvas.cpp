/*
 * Keeps a canvas's pixels, drawing state and changed area, and blends colors into it. Script
 * values carry a canvas in a handle, which canvas_from_arg opens for the accessors. Pixels are
 * rows of 0xAARRGGBB values; partial coverage is mixed in linear light through the gamma tables,
 * then encoded back to sRGB. blend_pixel applies the clip rectangle and global_alpha and marks the
 * pixel dirty; blend_span_pixel does none of these, so a caller has to see to them.
 */
#include "ui/canvas/canvas.h"

#include <algorithm>
#include <cmath>

#include "ui/canvas/colors.h"

namespace ovex::userland::velth {

namespace {
constexpr const char* kCanvasKind = "canvas";
}

std::shared_ptr<VelthCanvas> make_canvas() {
    return std::make_shared<VelthCanvas>();
}

Value make_canvas_handle(std::shared_ptr<VelthCanvas> canvas) {
    return make_object_value(ValueTag::Handle,
                             std::make_shared<ExternObj>(kCanvasKind, std::move(canvas)));
}

// pixels must hold width * height values, row by row. The size is set before marking, because
// mark_dirty clips to it.
Value make_canvas_value(int32_t width, int32_t height, std::vector<uint32_t> pixels) {
    auto c = make_canvas();
    c->width = width;
    c->height = height;
    c->pixels = std::move(pixels);
    c->mark_all_dirty();
    return make_canvas_handle(std::move(c));
}

std::shared_ptr<VelthCanvas> canvas_from_arg(const Value& v, std::string& err, const char* name) {
    ExternObj* e = v.extern_obj();
    if (e && e->payload && e->kind_name == kCanvasKind)
        return std::static_pointer_cast<VelthCanvas>(e->payload);
    err = std::string(name) + "() expects a canvas handle as first argument";
    return nullptr;
}

// The pointer goes straight into the canvas and holds no reference to it, so it is good only while
// v or another owner keeps the canvas alive. Nothing is marked dirty.
bool canvas_pixels_arg(const Value& v, int32_t& width, int32_t& height,
                       std::vector<uint32_t>*& pixels, std::string& err, const char* name) {
    auto c = canvas_from_arg(v, err, name);
    if (!c) return false;
    width = c->width;
    height = c->height;
    pixels = &c->pixels;
    return true;
}

uint32_t* canvas_pixels_for_write(const Value& v, int32_t& width, int32_t& height, std::string& err,
                                  const char* name) {
    auto c = canvas_from_arg(v, err, name);
    if (!c) return nullptr;
    // What the caller will write is unknown, so the whole canvas is marked before the pointer is
    // handed out.
    c->mark_all_dirty();
    width = c->width;
    height = c->height;
    return c->pixels.data();
}

bool canvas_pixels_of(const Value& v, std::vector<uint32_t>*& pixels, int32_t& width,
                      int32_t& height) {
    std::string dropped;
    return canvas_pixels_arg(v, width, height, pixels, dropped, "canvas_pixels_of");
}

// Rotates, then scales, then moves: with a quarter turn, scale_y 3 and translate_y 5, the point
// (1, 0) turns to (0, 1) and ends at y = 1 * 3 + 5 = 8.
PathPoint VelthCanvas::transform_point(double x, double y) const {
    if (rotation != 0) {
        double c = std::cos(rotation), s = std::sin(rotation);
        double rx = x * c - y * s, ry = x * s + y * c;
        x = rx;
        y = ry;
    }
    return PathPoint{x * scale_x + translate_x, y * scale_y + translate_y};
}

void VelthCanvas::save() {
    // The values are matched to CanvasState by position, so their order must be that of its
    // fields, and a new field needs a line in restore too. Pixels and the dirty area are not part
    // of it.
    saved_states.push_back(CanvasState{
        fill_color, stroke_color,    fill_gradient, stroke_gradient, line_width,  global_alpha,
        font,       font_px,         translate_x,   translate_y,     scale_x,     scale_y,
        rotation,   image_smoothing, line_cap,      line_join,       miter_limit, letter_spacing,
        line_dash,  composite,       clip_mask,     clip_rect_on,    clip_x0,     clip_y0,
        clip_x1,    clip_y1});
}

void VelthCanvas::restore() {
    if (saved_states.empty()) return;
    CanvasState& s = saved_states.back();
    fill_color = s.fill_color;
    stroke_color = s.stroke_color;
    fill_gradient = std::move(s.fill_gradient);
    stroke_gradient = std::move(s.stroke_gradient);
    line_width = s.line_width;
    global_alpha = s.global_alpha;
    font = std::move(s.font);
    font_px = s.font_px;
    translate_x = s.translate_x;
    translate_y = s.translate_y;
    scale_x = s.scale_x;
    scale_y = s.scale_y;
    rotation = s.rotation;
    image_smoothing = s.image_smoothing;
    line_cap = s.line_cap;
    line_join = s.line_join;
    miter_limit = s.miter_limit;
    letter_spacing = s.letter_spacing;
    line_dash = std::move(s.line_dash);
    composite = s.composite;
    clip_mask = std::move(s.clip_mask);
    clip_rect_on = s.clip_rect_on;
    clip_x0 = s.clip_x0;
    clip_y0 = s.clip_y0;
    clip_x1 = s.clip_x1;
    clip_y1 = s.clip_y1;
    saved_states.pop_back();
}

// x1 and y1 are exclusive. The area is one box around the marks so far: pixels (1, 1) and (8, 8)
// give 1 to 9 both ways, with what lies between. Marks wholly outside the canvas change nothing.
void VelthCanvas::mark_dirty(int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
    x0 = std::max(x0, 0);
    y0 = std::max(y0, 0);
    x1 = std::min(x1, width);
    y1 = std::min(y1, height);
    if (x0 >= x1 || y0 >= y1) return;
    if (!dirty) {
        dirty = true;
        dirty_x0 = x0, dirty_y0 = y0, dirty_x1 = x1, dirty_y1 = y1;
        return;
    }
    dirty_x0 = std::min(dirty_x0, x0);
    dirty_y0 = std::min(dirty_y0, y0);
    dirty_x1 = std::max(dirty_x1, x1);
    dirty_y1 = std::max(dirty_y1, y1);
}

void VelthCanvas::mark_all_dirty() {
    if (width <= 0 || height <= 0) return;
    mark_dirty(0, 0, width, height);
}

// The alpha in color is ignored; cov, from 0 to 255, has to carry it already. r_lin, g_lin and
// b_lin are the channels of color in linear light.
uint32_t blend_argb(uint32_t pixel, uint32_t color, uint32_t r_lin, uint32_t g_lin, uint32_t b_lin,
                    int32_t cov) {
    if (cov >= 255) return color | 0xFF000000u;
    if (cov <= 0) return pixel;
    const CanvasGammaTables& gt = canvas_gamma();
    auto enc = [&](uint64_t v) { return static_cast<uint32_t>(gt.to_srgb[v > 65535 ? 65535 : v]); };
    uint32_t dr = gt.to_linear[pixel >> 16 & 0xFF], dg = gt.to_linear[pixel >> 8 & 0xFF],
             db = gt.to_linear[pixel & 0xFF];
    if ((pixel >> 24) == 255) {
        // The weights add up to 255: cov 51 keeps 204/255 of the pixel and takes 51/255 of the
        // color. With linear values up to 65535 the sum fits easily in 32 bits.
        uint32_t keep = static_cast<uint32_t>(255 - cov), take = static_cast<uint32_t>(cov);
        return 0xFF000000u | enc((dr * keep + r_lin * take) / 255) << 16 |
               enc((dg * keep + g_lin * take) / 255) << 8 | enc((db * keep + b_lin * take) / 255);
    }
    // Color weights are shares of the resulting alpha. Coverage 0.2 over a pixel of alpha 0.5
    // gives d = 0.4 and o = 0.6, so the pixel weighs 2/3 and the color 1/3; over a clear pixel the
    // color weighs 1.
    double a = cov / 255.0;
    double d = ((pixel >> 24) / 255.0) * (1 - a);
    double o = a + d;
    if (o <= 0) return pixel;
    double kd = d / o, ks = a / o;
    auto mix = [&](uint32_t dst, uint32_t src) {
        return enc(static_cast<uint64_t>(std::floor(dst * kd + src * ks + 0.5)));
    };
    uint32_t alpha = static_cast<uint32_t>(std::lround(o * 255));
    return (alpha > 255 ? 255u : alpha) << 24 | mix(dr, r_lin) << 16 | mix(dg, g_lin) << 8 |
           mix(db, b_lin);
}

uint32_t blend_argb_mode(uint32_t pixel, uint32_t color, int32_t cov, bool screen) {
    if (cov <= 0) return pixel;
    if (cov > 255) cov = 255;
    const CanvasGammaTables& gt = canvas_gamma();
    auto channel = [&](int shift) {
        uint64_t s = static_cast<uint64_t>(gt.to_linear[color >> shift & 0xFF]) *
                     static_cast<uint64_t>(cov) / 255;
        uint64_t t = gt.to_linear[pixel >> shift & 0xFF];
        // For s = t = 32768, screen gives 49152, while plain adding gives 65536 and is cut to
        // 65535. The result is opaque whatever the pixel's alpha was.
        uint64_t v = screen ? s + t - s * t / 65535 : s + t;
        return static_cast<uint32_t>(gt.to_srgb[v > 65535 ? 65535 : v]) << shift;
    };
    return 0xFF000000u | channel(16) | channel(8) | channel(0);
}

void VelthCanvas::blend_pixel(int32_t x, int32_t y, uint32_t color, double coverage) {
    if (x < 0 || y < 0 || x >= width || y >= height) return;
    if (clip_rect_on && (x < clip_x0 || x >= clip_x1 || y < clip_y0 || y >= clip_y1)) return;
    size_t idx = static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x);
    if (idx >= pixels.size()) return;
    mark_dirty(x, y, x + 1, y + 1);
    double e = clip_coverage(idx) / 255.0 * ((color >> 24) / 255.0 * global_alpha * coverage);
    // The negated test drops a NaN as well.
    if (!(e > 0.001)) return;
    uint32_t& px = pixels[idx];
    if (composite != 0) {
        double c = std::clamp(e * 255 + 0.5, 0.0, 255.0);
        px = blend_argb_mode(px, color, static_cast<int32_t>(c), composite == 2);
        return;
    }
    if (e >= 0.999) {
        px = color;
        return;
    }
    const CanvasGammaTables& gt = canvas_gamma();
    int32_t cov = static_cast<int32_t>(std::clamp(e * 255, 0.0, 255.0));
    px = blend_argb(px, color, gt.to_linear[color >> 16 & 0xFF], gt.to_linear[color >> 8 & 0xFF],
                    gt.to_linear[color & 0xFF], cov);
}

void VelthCanvas::blend_span_pixel(size_t index, uint32_t color, int32_t weight) {
    if (index >= pixels.size()) return;
    // A weight of 256 is full: 255 * 256 >> 8 keeps 255, and 128 gives 127.
    int32_t c = static_cast<int32_t>(
        ((color >> 24) * static_cast<uint32_t>(std::clamp(weight, 0, 256))) >> 8);
    if (const uint8_t* m = usable_mask()) c = c * m[index] / 255;
    if (c == 0) return;
    uint32_t& px = pixels[index];
    if (composite != 0) {
        px = blend_argb_mode(px, color, c, composite == 2);
        return;
    }
    if (c >= 255) {
        px = color | 0xFF000000u;
        return;
    }
    const CanvasGammaTables& gt = canvas_gamma();
    px = blend_argb(px, color, gt.to_linear[color >> 16 & 0xFF], gt.to_linear[color >> 8 & 0xFF],
                    gt.to_linear[color & 0xFF], c);
}

}  // namespace ovex::userland::velth
