// The renderer's callers: pictures decoded from SVG bytes and SVG drawn on
// canvases by the script builtin.
#include <gtest/gtest.h>

#include <string>

#include "docs/markup/svg_tree.h"
#include "support/script.h"
#include "ui/images/decoded_image.h"
#include "ui/svg/svg_render.h"

using namespace ovex::userland::velth;

namespace {

// The readers are installed on every call, so each test passes alone or in any order. The span
// views the string's own bytes without the terminating zero, so text has to stay alive until the
// decoder returns.
DecodedImage decode_text(const std::string& text) {
    ovex::userland::web::install_svg_readers();
    return decode_image(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
}

velth_test::ScriptRun script(const std::string& source) {
    ovex::userland::web::install_svg_readers();
    return velth_test::run_script(source);
}

}  // namespace

// A picture's natural size is scaled, keeping its shape, so that the longer side falls between 192
// and 1024. 24 x 16 grows by 8 to 192 x 128; 2000 x 1000 shrinks to 1024 x 512; 5000 x 10 becomes
// 1024 by 2.048, cut to 2. A missing width comes from the viewBox: 300 * 10 / 30 = 100.
TEST(SvgDecode, SizeFromTheSvgElement) {
    struct Case {
        const char* svg;
        uint32_t width, height;
    } cases[] = {
        {"<svg width='24' height='16'/>", 192, 128},
        {"<svg viewBox='0 0 2000 1000'/>", 1024, 512},
        {"<svg/>", 192, 192},
        {"<svg width='100%' height='50%' viewBox='0 0 40 20'/>", 192, 96},
        {"<?xml version='1.0'?><svg height='300' viewBox='0 0 10 30'/>", 100, 300},
        {"<svg width='5000' height='10'/>", 1024, 2},
        // Units at 96 per inch: 144pt is 192 pixels, an A4 page 794 by 1123
        // (then held to 1024 high).
        {"<svg width='144pt' height='72pt'/>", 192, 96},
        {"<svg width='210mm' height='297mm'/>", 724, 1024},
    };
    // The assertion on ok ends the test, since sizes of a failed decode mean nothing; the size
    // checks carry on to the next row.
    for (const auto& c : cases) {
        const DecodedImage d = decode_text(c.svg);
        ASSERT_TRUE(d.ok) << c.svg << d.error.message;
        EXPECT_EQ(d.width, c.width) << c.svg;
        EXPECT_EQ(d.height, c.height) << c.svg;
    }
    // Drawn white where no fill is given.
    const DecodedImage white = decode_text("<svg viewBox='0 0 1 1'><rect width='1' height='1'/></svg>");
    EXPECT_EQ(white.pixels[0], 0xFFFFFFFFu);

    // Markup without an svg element is not claimed by the SVG path, so the message is the
    // decoder's general one, compared in full.
    const DecodedImage none = decode_text("<html><body>no picture</body></html>");
    EXPECT_FALSE(none.ok);
    EXPECT_EQ(none.error.message, "svg or webp container not parsed here");
}

TEST(SvgOnCanvas, PlacementColourAndErrors) {
    // The double quotes belong to the value: it is spliced into the script as a string literal,
    // and the SVG inside keeps to single quotes so that nothing needs escaping.
    const std::string red_half = "\"<svg viewBox='0 0 4 1'><rect width='2' height='1' fill='red'/></svg>\"";
    // On c the 4 x 2 box becomes 8 x 2, which the 4 x 1 viewBox fills at 2 pixels a unit: red
    // covers columns 0 to 3, and column 5 stays clear. On d the first square covers columns 0 and
    // 1 of rows 2 and 3, the second columns 2 and 3 of rows 0 and 1, so (3, 3) is untouched. The
    // last call has a width below one pixel and still returns its canvas.
    auto run = script(
        "let c = canvas_create(20, 10)\n"
        "canvas_scale(c, -2, 1)\n"
        "canvas_draw_svg(c, " + red_half + ", 0, 0, 4, 2)\n"
        "print(canvas_get_pixel(c, 0, 1), canvas_get_pixel(c, 3, 1), canvas_get_pixel(c, 5, 1))\n"
        "let d = canvas_create(4, 4)\n"
        "canvas_draw_svg(d, \"<svg viewBox='0 0 1 1'><rect width='1' height='1'/></svg>\", -2, 2, 4, 4, \"rgba(255,0,0,0.5)\")\n"
        "canvas_draw_svg(d, \"<svg viewBox='0 0 1 1'><rect width='1' height='1'/></svg>\", 2, -2, 4, 4, \"#0000ff\")\n"
        "print(canvas_get_pixel(d, 0, 3), canvas_get_pixel(d, 3, 0), canvas_get_pixel(d, 3, 3))\n"
        "print(canvas_draw_svg(d, \"<svg/>\", 0, 0, 0.4, 4) == d)\n");
    ASSERT_TRUE(run.ok) << run.error;
    ASSERT_EQ(run.lines.size(), 3u);
    // Scaled by -2 in x: twice as wide, not mirrored, from the mapped corner at 0.
    EXPECT_EQ(run.lines[0], std::to_string(0xFFFF0000u) + " " + std::to_string(0xFFFF0000u) + " 0") << run.out();
    // Half alpha in the colour renders opaque; off-canvas parts are cut.
    EXPECT_EQ(run.lines[1], std::to_string(0xFFFF0000u) + " " + std::to_string(0xFF0000FFu) + " 0") << run.out();
    EXPECT_EQ(run.lines[2], "true");

    struct Case {
        const char* call;
        const char* message;
    } errors[] = {
        {"canvas_draw_svg(1, \"<svg/>\", 0, 0, 4, 4)", "canvas_draw_svg() expects a canvas handle as first argument"},
        {"canvas_draw_svg(c, 5, 0, 0, 4, 4)", "canvas_draw_svg(): the picture is SVG text"},
        {"canvas_draw_svg(c, \"<svg/>\", 0, \"y\", 4, 4)", "canvas_draw_svg() wants a number, got a "},
        {"canvas_draw_svg(c, \"<p>hi</p>\", 0, 0, 4, 4)", "canvas_draw_svg(): no <svg> element in the picture"},
        {"canvas_draw_svg(c, \"<svg/>\", 0, 0, 5000, 4)", "canvas_draw_svg(): svg: larger than this draws"},
    };
    // Each call gets a fresh script with its own canvas c, so one error cannot affect the next.
    // The message is searched for within the error, which lets a row stop short, as the one ending
    // in "got a " does before the type.
    for (const auto& e : errors) {
        auto r = script(std::string("let c = canvas_create(4, 4)\n") + e.call + "\n");
        EXPECT_FALSE(r.ok) << e.call;
        EXPECT_NE(r.error.find(e.message), std::string::npos) << e.call << ": " << r.error;
    }
}
