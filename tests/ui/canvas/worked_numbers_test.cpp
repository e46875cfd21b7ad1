// The canvas's worked numbers in one table: blends, flattening counts,
// outline sizes, exact band coverage, gradient entries, effect alphas, the
// change rectangle, colour texts and the builtins' messages.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "support/script.h"
#include "ui/canvas/canvas.h"
#include "ui/canvas/colors.h"
#include "ui/canvas/raster.h"
#include "ui/canvas/round_rect_band.h"

using namespace ovex::userland::velth;

namespace {

constexpr double kPi = 3.141592653589793;

// Width and height must agree with the size of `pixels`, because readers index it as y * width +
// x. The words hold alpha in the top byte, so a `fill` of 0 is a transparent canvas.
std::shared_ptr<VelthCanvas> canvas_of(int w, int h, uint32_t fill) {
    auto c = make_canvas();
    c->width = w, c->height = h;
    c->pixels.assign(static_cast<size_t>(w * h), fill);
    return c;
}

// Blends once into a one-pixel canvas, so the answer depends on nothing but these arguments.
// Composite 1 is the mode the table calls lighter. A coverage of 1.0 replaces the pixel, while
// 0.998 must still leave some of `under` showing.
uint32_t one_blend(uint32_t under, uint32_t color, double coverage, int composite = 0) {
    auto c = canvas_of(1, 1, under);
    c->composite = composite;
    c->blend_pixel(0, 0, color, coverage);
    return c->pixels[0];
}

// Runs a script whose value is a canvas and answers one pixel of it.
uint32_t script_pixel(const std::string& src, int x, int y) {
    velth_test::ScriptVm vm;
    auto r = vm.run(src, "<test>", true);
    EXPECT_TRUE(r.ok) << r.error << "\n" << src;
    std::string err;
    auto c = canvas_from_arg(r.value, err, "test");
    // EXPECT_TRUE above reports a failed run but does not stop, so a null canvas is reachable
    // here. The marker is returned in place of reading through the null pointer.
    if (!c) return 0xDEADBEEFu;
    return c->pixels[static_cast<size_t>(y * c->width + x)];
}

// The box is clipped to the 10 by 10 canvas first: (-5, -5, 3, 3) becomes (0, 0, 3, 3), area 9.
// `box` may be null; otherwise it receives the dirty flag as 1 or 0, then the four edges. An
// unmarked canvas answers 0 without looking at its edges.
double dirty_area(int x0, int y0, int x1, int y1, std::vector<int>* box) {
    auto c = canvas_of(10, 10, 0);
    c->mark_dirty(x0, y0, x1, y1);
    if (box) *box = {c->dirty, c->dirty_x0, c->dirty_y0, c->dirty_x1, c->dirty_y1};
    return c->dirty ? (c->dirty_x1 - c->dirty_x0) * (c->dirty_y1 - c->dirty_y0) : 0;
}

// Red runs to blue over entries 0 to 1023, so entry i stands at i / 1023. Entry 511 is at 0.4995:
// red 255 * 0.5005 = 127.6 rounds to 0x80 and blue 127.4 to 0x7F. The stops must be set before
// build_lut(), which fills the table from them.
uint32_t gradient_entry(size_t i) {
    VelthGradient g;
    g.stops = {{0, 0xFFFF0000u}, {1, 0xFF0000FFu}};
    g.build_lut();
    return g.lut[i];
}

// Takes a plain function pointer, which the table's lambdas convert to because they capture
// nothing.
size_t outline_points(void (*make)(PointList&)) {
    PointList p;
    make(p);
    return p.size();
}

// `got` returns a double so that counts, coverages and colours fit one table. A double holds any
// 32-bit colour exactly, so the default `tol` of 0 demands an exact match even for 0xFFBABABA.
struct Row {
    const char* what;
    std::function<double()> got;
    double want;
    double tol = 0;
};

}  // namespace

// The blend rows are not plain byte averages. White at half coverage on black gives 186 (0xBA),
// which is 255 * 0.5^(1/2.2), where averaging bytes would give about 128. Grey 128 added to itself
// gives 175 (0xAF) by the same curve, not a clipped 255.
TEST(CanvasWorkedNumbers, Table) {
    // The arc_segments wants agree with pi / acos(1 - 0.1 / r) rounded up, with a floor of 4:
    // radius 10 gives 22.2, so 23. The 40x20 rectangle cannot hold radius 100; its 28 points fit a
    // radius cut to 10, with 7 points for each of four corners. A negative radius leaves the 4
    // bare corners.
    const Row rows[] = {
        {"white at 0.5 on black", [] { return one_blend(0xFF000000u, 0xFFFFFFFFu, 0.5); },
         0xFFBABABAu},
        {"coverage 1 replaces", [] { return one_blend(0xFF123456u, 0xFF654321u, 1.0); },
         0xFF654321u},
        {"e just below 0.999 blends",
         [] { return one_blend(0xFFFFFFFFu, 0xFF000000u, 0.998) != 0xFF000000u; }, 1},
        {"lighter grey 128 on grey 128", [] { return one_blend(0xFF808080u, 0xFF808080u, 1, 1); },
         0xFFAFAFAFu},
        {"lighter on transparent is opaque", [] { return one_blend(0, 0xFF808080u, 1, 1) >> 24; },
         255},
        {"arc_segments r 100", [] { return arc_segments(100, 2 * kPi); }, 71},
        {"arc_segments r 10", [] { return arc_segments(10, 2 * kPi); }, 23},
        {"arc_segments r 1", [] { return arc_segments(1, 2 * kPi); }, 7},
        {"arc_segments r 0.05", [] { return arc_segments(0.05, 2 * kPi); }, 4},
        {"rounded rect 40x20 r 100",
         [] { return outline_points([](PointList& p) { round_rect_path(p, 0, 0, 40, 20, 100); }); },
         28},
        {"rounded rect r -5",
         [] { return outline_points([](PointList& p) { round_rect_path(p, 0, 0, 40, 20, -5); }); },
         4},
        {"circle r 1",
         [] { return outline_points([](PointList& p) { ellipse_path(p, 0, 0, 1, 1); }); }, 8},
        {"circle r 5",
         [] { return outline_points([](PointList& p) { ellipse_path(p, 0, 0, 5, 5); }); }, 16},
        {"disc coverage (0,0)",
         [] {
             // Radius 5 on a 10 by 10 box makes a disc centred on (5, 5). This pixel's nearest
             // corner to the centre is (1, 1), 5.66 away, so the disc misses it entirely.
             return RoundRect{0, 0, 10, 10, 5}.pixel_coverage(0, 0);
         },
         0, 5e-5},
        {"disc coverage (2,0)",
         [] {
             // The disc's edge passes from (2, 1) to (3, 0.417) through this pixel. The area below
             // that arc is 0.3172; the tolerance of 5e-5 is half a unit in the fourth decimal.
             return RoundRect{0, 0, 10, 10, 5}.pixel_coverage(2, 0);
         },
         0.3172, 5e-5},
        {"disc coverage (1,1)",
         [] {
             // The arc meets this pixel exactly at two opposite corners, (1, 2) and (2, 1), by the
             // 3-4-5 triangle. The half pixel beneath the diagonal gives 0.5 and the bulge of the
             // arc adds 0.0474.
             return RoundRect{0, 0, 10, 10, 5}.pixel_coverage(1, 1);
         },
         0.5474, 5e-5},
        {"disc coverage (0,4)",
         [] {
             // Just above the disc's leftmost point the edge is nearly upright, so a thin sliver
             // of 0.0335 is lost.
             return RoundRect{0, 0, 10, 10, 5}.pixel_coverage(0, 4);
         },
         0.9665, 5e-5},
        {"disc coverage (5,5)",
         [] {
             return RoundRect{0, 0, 10, 10, 5}.pixel_coverage(5, 5);
         },
         1, 5e-5},
        {"gradient entry 0", [] { return gradient_entry(0); }, 0xFFFF0000u},
        {"gradient entry 511", [] { return gradient_entry(511); }, 0xFF80007Fu},
        {"gradient entry 1023", [] { return gradient_entry(1023); }, 0xFF0000FFu},
        {"glow layer alpha, blur 12",
         [] {
             // Scale 10 spreads one unit over ten pixels, so pixel 80 lies 8 units from the glow's
             // centre, within the blur of 12. The glow's own radius is 0 here.
             return script_pixel(
                        "let c = canvas_create(200, 20)\ncanvas_scale(c, 10)\n"
                        "canvas_draw_glow(c, 0, 0, 0)\nc",
                        80, 0) >>
                    24;
         },
         11},
        {"glow blur 1",
         [] {
             // Read at the glow's centre. The colour's own alpha is 0x80, or 128, yet 76 arrives
             // at blur 1 and the next row has 51 at blur 2, so a wider blur is fainter here too.
             return script_pixel(
                        "canvas_draw_glow(canvas_create(40, 40), 20, 20, 10, 0x803B82F6, 1)", 20,
                        20) >>
                    24;
         },
         76},
        {"glow blur 2",
         [] {
             return script_pixel(
                        "canvas_draw_glow(canvas_create(40, 40), 20, 20, 10, 0x803B82F6, 2)", 20,
                        20) >>
                    24;
         },
         51},
        {"glow colour",
         [] {
             // Masks the alpha away to show that pixels hold colour not multiplied by alpha. At
             // alpha 76 a multiplied blue would be about 73, not 0xF6.
             return script_pixel(
                        "canvas_draw_glow(canvas_create(40, 40), 20, 20, 10, 0x803B82F6, 1)", 20,
                        20) &
                    0xFFFFFF;
         },
         0x3B82F6},
        {"shadow outer layer alpha",
         [] {
             // The rectangle's left edge is at x = 10, so x = 6 is outside it. Row 30 is well
             // clear of the corners, which keeps their rounding out of the figure.
             return script_pixel("canvas_draw_shadow(canvas_create(120, 70), 10, 10, 100, 50)", 6,
                                 30) >>
                    24;
         },
         10},
        {"shadow second layer starts at 7",
         [] {
             // The shift binds tighter than the comparison, so this asks whether the alpha is
             // above 10, the value found one pixel further left.
             return script_pixel("canvas_draw_shadow(canvas_create(120, 70), 10, 10, 100, 50)", 7,
                                 30) >>
                    24 > 10;
         },
         1},
        {"opaque shadow, blur 1",
         [] {
             // Even a fully opaque colour does not land at full strength in the middle of the
             // shadow: 191 is about three quarters of 255.
             return script_pixel(
                        "canvas_draw_shadow(canvas_create(120, 70), 10, 10, 100, 50, 8, "
                        "0xFF000000, 1)",
                        50, 40) >>
                    24;
         },
         191},
        {"mark_dirty (-5,-5,3,3)",
         [] {
             std::vector<int> b;
             dirty_area(-5, -5, 3, 3, &b);
             // The leading 1 is the dirty flag; the negative edges have been clipped to 0. The
             // next row lies wholly to the right of the canvas and must leave the flag unset.
             return b == std::vector<int>{1, 0, 0, 3, 3};
         },
         1},
        {"mark_dirty (12,0,20,5)", [] { return dirty_area(12, 0, 20, 5, nullptr); }, 0},
        {"coverage gamma 128, unset",
         [] {
             // A null text stands for an unset setting and gives exponent 1.25: 255 * (128 /
             // 255)^1.25 = 107.7, stored as 108. The last row shows that "5" is not taken as an
             // exponent but also yields 1.25.
             CanvasGammaTables t;
             build_canvas_gamma_tables(t, coverage_gamma_exponent(nullptr));
             return t.coverage_gamma[128];
         },
         108},
        {"coverage gamma exponent for 5", [] { return coverage_gamma_exponent("5"); }, 1.25},
    };
    for (const Row& r : rows) EXPECT_NEAR(r.got(), r.want, r.tol) << r.what;
}

TEST(CanvasWorkedNumbers, ColourTexts) {
    // 0x12345678 is the fallback handed to the parser, so a row wanting it is a rejected value.
    // Being nonzero, it also tells a rejection from "transparent", which is a valid 0. Text puts
    // alpha last while the result puts it first: "#f008" becomes 0x88FF0000. Names match in any
    // case, but "RGB(" is refused.
    const struct {
        Value v;
        // Conversions keep whole numbers: 0.5 * 255 = 127.5 is stored as 0x7F, the real 255.9
        // becomes 255, and 300 keeps its low eight bits, 44 or 0x2C. An integer with an empty top
        // byte becomes opaque, except 0, which stays transparent.
        uint32_t want;
    } rows[] = {
        {make_string("#fff"), 0xFFFFFFFFu},
        {make_string("#f008"), 0x88FF0000u},
        {make_string("#ff000080"), 0x80FF0000u},
        {make_string("#12345"), 0x12345678u},
        {make_string("#ggg"), 0x12345678u},
        {make_string(" \tred\t "), 0xFFFF0000u},
        {make_string("Red"), 0xFFFF0000u},
        {make_string("RED"), 0xFFFF0000u},
        {make_string("RGB(1,2,3)"), 0x12345678u},
        {make_string("rgb( 1 , 2 , 3 )"), 0xFF010203u},
        {make_string("rgb(1,2,3)"), 0xFF010203u},
        {make_string("rgba(255,0,0,0.5)"), 0x7FFF0000u},
        {make_string("rgba(255,0,0)"), 0x12345678u},
        {make_string("rgb(300,0,0)"), 0xFF2C0000u},
        {make_string("green"), 0xFF00FF00u},
        {make_string("transparent"), 0},
        {make_string("chartreuse"), 0x12345678u},
        {make_string(""), 0x12345678u},
        {make_int(0xFF0000), 0xFFFF0000u},
        {make_int(0), 0},
        {make_int(0x40102030), 0x40102030u},
        {make_real(255.9), 0xFF0000FFu},
        {make_nil(), 0x12345678u},
        {make_bool(true), 0x12345678u},
    };
    for (const auto& r : rows) EXPECT_EQ(parse_css_color(r.v, 0x12345678u), r.want) << r.v.repr();
}

TEST(CanvasWorkedNumbers, BuiltinMessages) {
    // Each row must fail with its own message. In the row with two calls, cv_fill has to succeed
    // first, or its error would appear in place of the one expected from canvas_fill.
    const struct {
        const char* call;
        const char* message;
    } rows[] = {
        {"canvas_fill(c, \"red\", \"oddeven\")",
         "canvas_fill(): the fill rule is \"nonzero\" or \"evenodd\", not \"oddeven\""},
        {"canvas_clip(c, 3)",
         "canvas_clip(): the fill rule is \"nonzero\" or \"evenodd\", not \"3\""},
        {"canvas_set_composite(c, \"multiply\")",
         "canvas_set_composite(): \"source-over\", \"lighter\" or \"screen\", not \"multiply\""},
        {"canvas_set_line_cap(c, 5)",
         "canvas_set_line_cap(): \"butt\", \"round\" or \"square\", not \"5\""},
        {"canvas_set_line_join(c, \"sharp\")",
         "canvas_set_line_join(): \"miter\", \"round\" or \"bevel\", not \"sharp\""},
        {"canvas_set_miter_limit(c, 0.5)", "canvas_set_miter_limit(): the limit is 1 or more"},
        {"canvas_set_line_dash(c, [4, -1])", "canvas_set_line_dash() wants lengths of 0 or more"},
        {"canvas_set_line_dash(c, [\"4\"])", "canvas_set_line_dash() wants lengths of 0 or more"},
        {"canvas_set_line_dash(c, 4)", "canvas_set_line_dash() wants a list, got a int"},
        {"canvas_move_to(c, \"1\", 2)", "canvas_move_to() wants a number, got a string"},
        {"canvas_arc(c, 1, 2, 3, 0, nil)", "canvas_arc() wants a number, got a nil"},
        {"canvas_line_to(5, 1, 2)", "canvas_line_to() expects a canvas handle as first argument"},
        {"cv_fill(c, \"red\") ; canvas_fill(1)",
         "canvas_fill() expects a canvas handle as first argument"},
        {"canvas_create(16385, 1)", "canvas_create(): dimensions out of valid range (1..16384)"},
        {"canvas_create(0.9, 1)", "canvas_create(): dimensions out of valid range (1..16384)"},
        {"canvas_gradient_add_color_stop(c, 0, \"red\")",
         "canvas_gradient_add_color_stop() expects a gradient handle"},
        {"canvas_find_color(c, 1.5)",
         "canvas_find_color() wants a colour (\"#rrggbb\" or 0xRRGGBB)"},
        {"canvas_find_color(c, \"red\", 256)", "canvas_find_color(): the tolerance is 0 to 255"},
        {"canvas_find_color(c, \"red\", -1)", "canvas_find_color(): the tolerance is 0 to 255"},
        {"color_hex(5)", "color_hex() wants a string, got a int"},
        {"color_rgb(1, \"2\", 3)", "color_rgb() wants a number, got a string"},
    };
    for (const auto& r : rows) {
        // A new machine for each row keeps a failed script from affecting the next, and gives `c`
        // a fresh 4 by 4 canvas.
        velth_test::ScriptVm vm;
        std::string src = std::string("let c = canvas_create(4, 4)\n") + r.call + "\n";
        auto run = vm.run(src);
        EXPECT_FALSE(run.ok) << r.call;
        // Searches for the message inside the error, so whatever text the machine puts around it
        // does not matter.
        EXPECT_NE(run.error.find(r.message), std::string::npos)
            << r.call << "\n  got: " << run.error;
    }
}
