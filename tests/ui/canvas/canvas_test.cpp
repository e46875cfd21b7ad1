// The canvas object and the paths into its pixels: exact fills at the
// pixel grid, clipping and stale masks, the rectangle fast path, the
// border band's geometry and the registered builtins.
#include "ui/canvas/canvas.h"

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>

#include "support/script.h"
#include "ui/canvas/raster.h"
#include "ui/canvas/round_rect_band.h"

using namespace ovex::userland::velth;

namespace {

std::shared_ptr<VelthCanvas> blank(int w, int h, uint32_t fill = 0) {
    auto c = make_canvas();
    c->width = w, c->height = h;
    c->pixels.assign(static_cast<size_t>(w * h), fill);
    return c;
}

uint32_t at(const VelthCanvas& c, int x, int y) {
    return c.pixels[static_cast<size_t>(y * c.width + x)];
}

RasterPath square(double x0, double y0, double x1, double y1, int times = 1) {
    RasterPath p;
    for (int i = 0; i < times; ++i) {
        for (PathPoint q :
             {PathPoint{x0, y0}, PathPoint{x1, y0}, PathPoint{x1, y1}, PathPoint{x0, y1}})
            p.points.push_back(q);
        p.close_contour();
    }
    return p;
}

}  // namespace

TEST(CanvasFill, ExactAtThePixelGrid) {
    auto c = blank(5, 5);
    c->fill_path(square(1, 1, 3, 3), 0xFFFFFFFFu, false);
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 5; ++x)
            EXPECT_EQ(at(*c, x, y), x >= 1 && x < 3 && y >= 1 && y < 3 ? 0xFFFFFFFFu : 0u);
    EXPECT_EQ(std::vector<int>({c->dirty_x0, c->dirty_y0, c->dirty_x1, c->dirty_y1}),
              std::vector<int>({1, 1, 3, 3}));

    auto h = blank(4, 4);
    h->fill_path(square(0.5, 0.5, 2.5, 2.5), 0xFFFFFFFFu, false);
    EXPECT_EQ(at(*h, 0, 0) >> 24, 64u);
    EXPECT_EQ(at(*h, 1, 0) >> 24, 128u);
    EXPECT_EQ(at(*h, 1, 1) >> 24, 255u);

    // The same contour twice: non-zero covers it once, even-odd not at all.
    auto nz = blank(4, 4), eo = blank(4, 4);
    nz->fill_path(square(0, 0, 3, 3, 2), 0xFFFFFFFFu, false);
    eo->fill_path(square(0, 0, 3, 3, 2), 0xFFFFFFFFu, true);
    EXPECT_EQ(at(*nz, 1, 1), 0xFFFFFFFFu);
    EXPECT_EQ(at(*eo, 1, 1), 0u);
    EXPECT_FALSE(eo->dirty);
}

TEST(CanvasFill, CutAtTheCanvasEdges) {
    // Crossing x = 0 and the right edge; wholly left draws nothing.
    auto c = blank(6, 3);
    c->fill_path(square(-4.5, 0, 8, 2), 0xFFFFFFFFu, false);
    for (int x = 0; x < 6; ++x) EXPECT_EQ(at(*c, x, 1), 0xFFFFFFFFu) << x;
    auto left = blank(6, 3);
    left->fill_path(square(-9, 0, -1, 3), 0xFFFFFFFFu, false);
    EXPECT_FALSE(left->dirty);
    // A two-point contour has no area but still counts for the box.
    RasterPath p = square(2, 0, 3, 1);
    p.points.push_back({0, 2});
    p.points.push_back({5, 2});
    p.close_contour();
    auto two = blank(6, 3);
    two->fill_path(p, 0xFFFFFFFFu, false);
    EXPECT_EQ(at(*two, 2, 0), 0xFFFFFFFFu);
    EXPECT_EQ(at(*two, 0, 2), 0u);
}

TEST(CanvasFill, OpacityCompositeAndGradients) {
    auto c = blank(4, 1, 0xFF000000u);
    c->global_alpha = 0.0005;
    c->fill_path(square(0, 0, 4, 1), 0xFFFFFFFFu, false);
    EXPECT_FALSE(c->dirty);
    c->global_alpha = 1;
    c->composite = 2;  // screen
    c->fill_path(square(0, 0, 4, 1), 0xFF808080u, false);
    c->fill_path(square(0, 0, 4, 1), 0xFF808080u, false);
    EXPECT_GT(at(*c, 0, 0) & 0xFF, 0x80u);
    EXPECT_EQ(at(*c, 0, 0) >> 24, 255u);

    // A linear gradient across 4 pixels samples the pixel centres.
    auto g = blank(4, 1);
    g->fill_gradient = make_gradient();
    g->fill_gradient->x1 = 4;
    g->fill_gradient->stops = {{0, 0xFF000000u}, {1, 0xFFFFFFFFu}};
    g->fill_path(square(0, 0, 4, 1), 0, false);
    EXPECT_EQ(at(*g, 0, 0), 0xFF202020u);
    EXPECT_EQ(at(*g, 3, 0), 0xFFDFDFDFu);
    // Equal end points paint the first colour.
    g->fill_gradient->x1 = 0;
    g->fill_gradient->lut.clear();
    g->fill_path(square(0, 0, 4, 1), 0, false);
    EXPECT_EQ(at(*g, 3, 0), 0xFF000000u);
}

TEST(CanvasClip, MasksNarrowAndStaleOnesAreIgnored) {
    auto c = blank(10, 10);
    auto before = c->clip_mask;
    c->save();
    c->clip_path(square(0, 0, 6, 6), false);
    c->clip_path(square(4, 4, 10, 10), false);
    auto two = c->clip_mask;
    c->fill_path(square(0, 0, 10, 10), 0xFFFFFFFFu, false);
    EXPECT_EQ(at(*c, 5, 5), 0xFFFFFFFFu);
    EXPECT_EQ(at(*c, 3, 3), 0u);
    EXPECT_EQ(at(*c, 7, 7), 0u);
    c->restore();
    EXPECT_EQ(c->clip_mask, before);
    // A mask left from before a resize no longer matches and is ignored.
    c->clip_mask = two;
    c->width = 5;
    c->pixels.resize(50);
    EXPECT_EQ(c->clip_coverage(0), 255);
    c->fill_path(square(0, 0, 5, 10), 0xFFFF0000u, false);
    EXPECT_EQ(at(*c, 0, 0), 0xFFFF0000u);
}

TEST(CanvasRect, FastPathClipsAndMarks) {
    auto c = blank(10, 10);
    c->clip_rect_on = true;
    c->clip_x0 = 2, c->clip_y0 = 2, c->clip_x1 = 40, c->clip_y1 = 40;  // wider than the canvas
    c->fill_rect(0, 0, 20, 5, 0xFF0000FFu);
    EXPECT_EQ(at(*c, 1, 3), 0u);
    EXPECT_EQ(at(*c, 9, 3), 0xFF0000FFu);
    EXPECT_EQ(std::vector<int>({c->dirty_x0, c->dirty_y0, c->dirty_x1, c->dirty_y1}),
              std::vector<int>({2, 2, 10, 5}));
    auto d = blank(10, 10);
    d->fill_rect(20, 20, 5, 5, 0xFF0000FFu);
    EXPECT_FALSE(d->dirty);
}

TEST(CanvasBand, EdgesCornersAndTheFallback) {
    // Width 1 on an aligned 100 x 40 rectangle with radius 0: half of the
    // pixel on either side of each edge line; outer corners are quarter
    // circles of radius 0.5, inner corners square.
    auto c = blank(120, 60);
    fill_round_rect_smooth(*c, 10, 10, 100, 40, 0, 0xFFFFFFFFu, 1);
    EXPECT_EQ(at(*c, 50, 9) >> 24, 128u);
    EXPECT_EQ(at(*c, 50, 10) >> 24, 128u);
    EXPECT_EQ(at(*c, 9, 30) >> 24, 128u);
    EXPECT_EQ(at(*c, 50, 11), 0u);
    double quarter = 3.141592653589793 / 16;  // a quarter disc of radius 0.5
    EXPECT_EQ(at(*c, 9, 9) >> 24, static_cast<uint32_t>(std::floor(quarter * 255 + 0.5)));
    EXPECT_EQ(at(*c, 10, 10) >> 24, 191u);  // three quarters of the pixel
    // Wider than the smaller side: no inner shape, the whole outer shape.
    auto w = blank(40, 40);
    fill_round_rect_smooth(*w, 10, 10, 20, 10, 0, 0xFFFFFFFFu, 12);
    EXPECT_EQ(at(*w, 20, 15), 0xFFFFFFFFu);
    // A bevel join goes through the stroker: the corner is cut, an eighth
    // of the corner pixel.
    auto b = blank(120, 60);
    b->line_join = 2;
    fill_round_rect_smooth(*b, 10, 10, 100, 40, 0, 0xFFFFFFFFu, 1);
    EXPECT_EQ(at(*b, 9, 9) >> 24, 32u);
    // An infinite radius is half the short side, as a too-large finite one
    // is, even on a rectangle and a line far larger than the canvas.
    for (double side : {40.0, 1e300}) {
        auto inf = blank(120, 60), big = blank(120, 60);
        fill_round_rect_smooth(*inf, 10, 10, side, side, INFINITY, 0xFFFFFFFFu, side / 8);
        fill_round_rect_smooth(*big, 10, 10, side, side, side, 0xFFFFFFFFu, side / 8);
        EXPECT_EQ(inf->pixels, big->pixels) << side;
    }
}

TEST(CanvasRegistration, EveryBuiltinAndAliasWithItsArity) {
    const struct {
        const char* names;
        int min, max;
    } rows[] = {
        {"canvas_create canvas_new cv_create", 2, 3},
        {"canvas_width canvas_get_width", 1, 1},
        {"canvas_height canvas_get_height", 1, 1},
        {"canvas_begin_path cv_begin_path", 1, 1},
        {"canvas_move_to cv_move_to", 3, 3},
        {"canvas_line_to cv_line_to", 3, 3},
        {"canvas_close_path cv_close_path", 1, 1},
        {"canvas_arc", 6, 7},
        {"canvas_bezier_curve_to", 7, 7},
        {"canvas_quadratic_curve_to", 5, 5},
        {"canvas_fill", 1, 3},
        {"cv_fill", 1, 2},
        {"canvas_stroke cv_stroke", 1, 3},
        {"canvas_clip", 1, 2},
        {"canvas_clip_rect", 5, 6},
        {"canvas_reset_clip canvas_save canvas_restore", 1, 1},
        {"canvas_translate", 3, 3},
        {"canvas_scale", 2, 3},
        {"canvas_rotate", 2, 2},
        {"canvas_set_fill_style canvas_set_fill_color", 2, 2},
        {"canvas_set_stroke_style canvas_set_stroke_color", 2, 2},
        {"canvas_set_global_alpha canvas_set_composite canvas_set_line_width", 2, 2},
        {"canvas_set_image_smoothing canvas_image_smoothing", 1, 2},
        {"canvas_set_line_cap canvas_set_line_join canvas_set_miter_limit canvas_set_line_dash", 2,
         2},
        {"canvas_create_linear_gradient", 4, 4},
        {"canvas_create_radial_gradient", 3, 3},
        {"canvas_gradient_add_color_stop gradient_add_stop", 3, 3},
        {"canvas_fill_linear_gradient", 7, 8},
        {"canvas_fill_gradient_h canvas_fill_gradient_v", 7, 7},
        {"canvas_fill_rect cv_fill_rect", 5, 6},
        {"canvas_stroke_rect cv_stroke_rect", 5, 7},
        {"canvas_fill_round_rect", 6, 7},
        {"canvas_fill_circle cv_fill_circle", 4, 5},
        {"canvas_stroke_circle cv_stroke_circle", 4, 6},
        {"canvas_fill_ellipse", 5, 6},
        {"canvas_stroke_ellipse", 5, 7},
        {"canvas_draw_line canvas_line cv_draw_line", 5, 7},
        {"canvas_fill_polygon", 2, 3},
        {"canvas_stroke_polygon", 2, 4},
        {"canvas_clear", 1, 2},
        {"canvas_clear_rect", 5, 5},
        {"canvas_stroke_round_rect", 6, 8},
        {"canvas_draw_glass", 5, 9},
        {"canvas_draw_glow", 4, 6},
        {"canvas_draw_shadow", 5, 10},
        {"canvas_find_color", 2, 3},
        {"color_rgb rgb color_hsl", 3, 3},
        {"color_rgba rgba color_hsla", 3, 4},
        {"color_hex color_parse color_to_hex color_to_hsl color_invert color_luminance "
         "palette_triadic",
         1, 1},
        {"color_blend", 2, 3},
        {"color_lighten color_darken palette_monochromatic", 1, 2},
        {"color_contrast", 2, 2},
        {"palette_analogous", 1, 3},
    };
    velth_test::ScriptVm s;
    for (const auto& r : rows) {
        std::istringstream names(r.names);
        std::string name;
        while (names >> name) {
            Value* g = s.vm->get_global(name);
            ASSERT_NE(g, nullptr) << name;
            ASSERT_NE(g->native_obj(), nullptr) << name;
            EXPECT_EQ(g->native_obj()->min_args, r.min) << name;
            EXPECT_EQ(g->native_obj()->max_args, r.max) << name;
        }
    }
}
