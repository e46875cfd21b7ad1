// Canvas text: font names to baked fonts and outline ids, measuring in
// both paths, and drawing into a canvas.
#include "ui/canvas/canvas_text.h"

#include <gtest/gtest.h>

#include <cmath>
#include <iomanip>
#include <sstream>

#include "bytes/inflate.h"
#include "support/oracle.h"
#include "ui/fonts/baked_fonts.h"
#include "ui/fonts/builtin_blobs.h"
#include "ui/fonts/builtin_fonts.h"
#include "ui/fonts/font_cache.h"

using namespace ovex::userland::velth;

namespace {

// Finds the index by subtracting the start of the kBakedFonts array, so `f` must point into that
// array. The address of a copied BakedFont would give a meaningless index into the names.
const char* name_of(const BakedFont* f) { return kBakedFontNames[f - kBakedFonts]; }

TEST(CanvasText, FontNamesChooseFontsAndOutlines) {
    ASSERT_TRUE(ensure_builtin_fonts());
    const struct {
        const char* name;
        int size;
        const char* font;
        int style;  // -1 baked, else the outline id
    } rows[] = {
        {"ui", 17, "UI", -1},           {"ui_bold", 12, "UI_SMALL", -1}, {"ui_small", 12, "UI", 0},
        {"courier", 14, "MONO", 0},     {"Code Mono", 21, "MONO_21", -1}, {"Text", 17, "UI", 0},
        {"ui", 16, "UI", 0},            {"Heavy Oblique", 17, "UI_BOLD_ITALIC", -1},
        {"mono bold", 14, "MONO", 5},   {"ui 30", 12, "UI_30", 0},
    };
    // Both calls are checked as a pair, because the scale found by the first is an input to the
    // second. "ui" at 17 gives the baked UI font and -1, while "ui" at 16 gives the same baked
    // font but outline id 0.
    for (const auto& r : rows) {
        SCOPED_TRACE(std::string(r.name) + " " + std::to_string(r.size));
        CanvasFontChoice c = canvas_font_choice(r.name, r.size);
        EXPECT_STREQ(name_of(c.font), r.font);
        EXPECT_EQ(canvas_font_style(r.name, r.size, c.scale), r.style);
    }
    // A loaded name draws with its font at every size.
    const BuiltinBlob& b = kBuiltinBlobs[4];
    std::vector<uint8_t> bytes(b.inflated);
    ASSERT_TRUE(ovex::bytes::inflate_exact({b.bytes, b.compressed}, bytes.data(), bytes.size()));
    const int id = font_load_bytes(bytes.data(), bytes.size(), "reloaded");
    // The rows above expect the low ids 0 and 5. A font loaded at run time must get 16 or more, so
    // this catches a failed load as well as a reused low slot.
    ASSERT_GE(id, 16);
    EXPECT_EQ(canvas_font_style("reloaded", 17, 1.0), id);
    // Loaded names are matched with their case. With a capital R the name is not found among them,
    // and at size 17 the answer falls back to -1, the baked path.
    EXPECT_EQ(canvas_font_style("Reloaded", 17, 1.0), -1);
}

// The width set by setw lasts for one output, so it is repeated for every byte; 0x0A must give
// "0a", or the digits after it would shift. The cast to int prevents the byte from being printed
// as a character.
std::string hex(const uint8_t* d, size_t n) {
    std::ostringstream s;
    for (size_t i = 0; i < n; ++i) s << std::hex << std::setw(2) << std::setfill('0') << int(d[i]);
    return s.str();
}

// Sends the script the canvas size, colour, gamma exponent and background, then one line per glyph
// with its box and raw coverage bytes. The script does the blending on its own, and every pixel
// must equal its result exactly.
TEST(CanvasTextOracle, UiAt17OnBlackEqualsAPythonBlend) {
    VELTH_REQUIRE_ORACLE("/usr/bin/python3 -c pass");
    const int W = 40, H = 24;
    VelthCanvas cv;
    cv.width = W, cv.height = H;
    cv.pixels.assign(W * H, 0xFF000000u);
    draw_canvas_text(cv, "Hi", 2, 1, 0xFFFFFFFFu, "ui", 17, 0);
    const BakedFont& ui = *baked_font_named("UI");
    std::ostringstream in;
    in << W << " " << H << " ffffffff " << font_gamma_exponent() << " ff000000\n";
    // Repeats the layout of the draw call above: x starts at 2, y offsets are taken from 1, and
    // the pen moves by the plain advance because the spacing is 0. Changing the call's arguments
    // means changing these too.
    int pen = 2;
    for (uint32_t cp : {'H', 'i'}) {
        const BakedGlyph& g = *ui.find_glyph(cp);
        in << pen + g.x_offset << " " << 1 + g.y_offset << " " << int(g.width) << " " << int(g.height) << " "
           << hex(baked_font_atlas(ui) + g.atlas_offset, g.width * g.height) << "\n";
        pen += g.advance;
    }
    auto out = velth_test::run_oracle(std::string("/usr/bin/python3 ") + VELTH_SOURCE_DIR + "/tests/ui/fonts/blend_oracle.py", in.str());
    ASSERT_TRUE(out);
    std::istringstream want(*out);
    for (int i = 0; i < W * H; ++i) {
        std::string w;
        want >> w;
        // Pixels are read in row order as hex words. If the script prints too few, the word is
        // empty and stoul throws, which fails the test.
        ASSERT_EQ(cv.pixels[static_cast<size_t>(i)], std::stoul(w, nullptr, 16)) << "pixel " << i % W << "," << i / W;
    }
}

TEST(CanvasText, MeasuringBothPaths) {
    ASSERT_TRUE(ensure_builtin_fonts());
    CanvasTextMetrics one = measure_canvas_text_metrics("Hello", "ui", 17, 0);
    EXPECT_EQ(one.height, 21);
    EXPECT_EQ(one.line_height, 21);
    EXPECT_EQ(one.ascent, 16);
    EXPECT_EQ(one.descent, -1);
    CanvasTextMetrics two = measure_canvas_text_metrics("Hello\nworld", "ui", 17, 0);
    EXPECT_EQ(two.height, 42);
    EXPECT_EQ(measure_canvas_text_metrics("", "ui", 17, 0).width, 0);
    const BakedFont& ui = *baked_font_named("UI");
    // The width in the baked path is the bare sum of the advances, with no kerning between pairs.
    EXPECT_EQ(one.width, ui.find_glyph('H')->advance + ui.find_glyph('e')->advance +
                             2 * ui.find_glyph('l')->advance + ui.find_glyph('o')->advance);
    // The baked path adds the spacing after both glyphs, the last one included: 2 * 2 = 4. The
    // outline path below adds it between glyphs, so the same two letters with spacing 3 grow by 3,
    // not 6.
    EXPECT_EQ(measure_canvas_text_metrics("ab", "ui", 17, 2).width, measure_canvas_text_metrics("ab", "ui", 17, 0).width + 4);
    // Outline path: metrics from the font, and one spacing less at the end.
    CanvasTextMetrics t = measure_canvas_text_metrics("ab", "Text", 17, 0);
    EXPECT_GE(t.descent, 0);
    EXPECT_EQ(measure_canvas_text_metrics("ab", "Text", 17, 3).width, t.width + 3);
}

TEST(CanvasText, DrawsOpaqueTextAndStopsAtTheEdge) {
    ASSERT_TRUE(ensure_builtin_fonts());
    for (const char* font : {"ui", "Text"}) {
        SCOPED_TRACE(font);
        VelthCanvas cv;
        cv.width = 60, cv.height = 30;
        cv.pixels.assign(60 * 30, 0xFF000000u);
        draw_canvas_text(cv, "Hi", 2, 2, 0xFFFFFFFFu, font, 17, 0);
        int lit = 0;
        for (uint32_t p : cv.pixels) lit += p != 0xFF000000u;
        EXPECT_GT(lit, 20);
        EXPECT_TRUE(cv.dirty);
        EXPECT_GE(cv.dirty_x0, 2);
    }
    // A fill gradient paints the glyphs: red at the left, blue at the right.
    for (const char* font : {"ui", "Text"}) {
        SCOPED_TRACE(font);
        VelthCanvas g;
        g.width = 100, g.height = 30;
        g.pixels.assign(100 * 30, 0xFF000000u);
        g.fill_gradient = make_gradient();
        g.fill_gradient->x1 = 100;
        g.fill_gradient->stops = {{0, 0xFFFF0000u}, {1, 0xFF0000FFu}};
        draw_canvas_text(g, "HHHHHHHH", 0, 2, 0xFFFFFFFFu, font, 17, 0);
        uint32_t left = 0, right = 0;
        for (int y = 0; y < 30; ++y) {
            // The maximum is over the packed RGB value, so the pixel with the most red wins. At x
            // = 60 the ramp is about 40% red and 60% blue, so blue must still be the larger
            // channel even in that pixel.
            for (int x = 0; x < 12; ++x) left = std::max(left, g.pixels[static_cast<size_t>(y * 100 + x)] & 0xFFFFFF);
            for (int x = 60; x < 75; ++x) right = std::max(right, g.pixels[static_cast<size_t>(y * 100 + x)] & 0xFFFFFF);
        }
        EXPECT_GT(left >> 16, left & 0xFF);
        EXPECT_GT(right & 0xFF, right >> 16);
    }

    // Fitting: whole when it fits, shortened with "..." otherwise, nothing
    // when not even the ellipsis fits.
    auto lit_columns = [](const std::string& text, double max) {
        VelthCanvas c;
        c.width = 200, c.height = 30;
        c.pixels.assign(200 * 30, 0);
        draw_canvas_text_fit(c, text, 0, 0, max, 0xFFFFFFFFu, "ui", 17);
        // The canvas starts fully transparent, so a non-zero pixel is one that was drawn. The
        // result is the rightmost such column, or -1 when nothing was drawn.
        int right = -1;
        for (int y = 0; y < 30; ++y)
            for (int x = 0; x < 200; ++x)
                if (c.pixels[static_cast<size_t>(y * 200 + x)]) right = std::max(right, x);
        return right;
    };
    const double full = std::ceil(measure_canvas_text_metrics("Hello world", "ui", 17, 0).width);
    EXPECT_GT(lit_columns("Hello world", full), full - 6);
    const int cut = lit_columns("Hello world", 50);
    EXPECT_GT(cut, 0);
    EXPECT_LT(cut, 50);
    EXPECT_EQ(lit_columns("Hello world", 8), -1);
    // Room for the ellipsis and 4 pixels more still draws nothing: a bare "..." with no letter
    // before it is not an accepted result.
    EXPECT_EQ(lit_columns("Hello world", std::ceil(measure_canvas_text_metrics("...", "ui", 17, 0).width) + 4), -1);

    VelthCanvas cv;
    cv.width = 8, cv.height = 30;
    cv.pixels.assign(8 * 30, 0);
    draw_canvas_text(cv, "WW\nWW", 0, 0, 0xFFFFFFFFu, "ui", 17, 0);
    // With a line height of 21 the second line starts at y = 21, so its letters would light these
    // rows. They must stay empty: running off the right edge in the first line ends the whole
    // draw, not just that line.
    for (int y = 22; y < 30; ++y)
        for (int x = 0; x < 8; ++x) EXPECT_EQ(cv.pixels[static_cast<size_t>(y * 8 + x)], 0u);
}

}  // namespace
