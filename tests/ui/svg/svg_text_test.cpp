// SVG text: judged by where the glyphs land (the box of painted pixels),
// the font choices and the path measure.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "docs/markup/svg_tree.h"
#include "ui/fonts/builtin_fonts.h"
#include "ui/fonts/font_cache.h"
#include "ui/svg/svg_render.h"
#include "ui/svg/svg_text.h"

using namespace ovex::userland::velth;

namespace {

DecodedImage draw(const std::string& body, int w = 240, int h = 120) {
    ovex::userland::web::install_svg_readers();
    ensure_builtin_fonts();
    const std::string svg = "<svg xmlns='http://www.w3.org/2000/svg' width='" + std::to_string(w) + "' height='" +
                            std::to_string(h) + "' viewBox='0 0 " + std::to_string(w) + " " + std::to_string(h) +
                            "'>" + body + "</svg>";
    return render_svg_text(svg, w, h, 0xFF000000u);
}

struct Box {
    int x0 = 1 << 30, y0 = 1 << 30, x1 = -1, y1 = -1;  // inclusive
    int pixels = 0;
    bool empty() const { return x1 < 0; }
    int width() const { return x1 - x0 + 1; }
    int height() const { return y1 - y0 + 1; }
};

Box painted(const DecodedImage& d) {
    Box b;
    for (uint32_t y = 0; y < d.height; ++y)
        for (uint32_t x = 0; x < d.width; ++x)
            if (d.pixels[size_t(y) * d.width + x] >> 24) {
                b.x0 = std::min(b.x0, int(x)), b.x1 = std::max(b.x1, int(x));
                b.y0 = std::min(b.y0, int(y)), b.y1 = std::max(b.y1, int(y));
                ++b.pixels;
            }
    return b;
}

Box text_box(const std::string& attrs, const std::string& content = "Hello") {
    return painted(draw("<text " + attrs + ">" + content + "</text>"));
}

VMetrics regular_metrics(float size) {
    ensure_builtin_fonts();
    VMetrics vm;
    EXPECT_TRUE(slot_vmetrics(0, size, vm));
    return vm;
}

}  // namespace

TEST(SvgText, AnchorsRotationAndSpacingMoveTheGlyphs) {
    const Box plain = text_box("x='40' y='60' font-size='20'");
    ASSERT_FALSE(plain.empty());
    EXPECT_NEAR(plain.x0, 40, 3);
    EXPECT_LE(plain.y1, 66);  // descenders only below the baseline
    EXPECT_LT(plain.y0, 60);

    // End: the advance ends at x, so the box lies just left of it, same size.
    const Box end = text_box("x='200' y='60' font-size='20' text-anchor='end'");
    EXPECT_EQ(end.width(), plain.width());
    EXPECT_EQ(end.y0, plain.y0);
    EXPECT_LE(end.x1, 200);
    EXPECT_GE(end.x1, 196);
    const Box middle = text_box("x='120' y='60' font-size='20' text-anchor='middle'");
    EXPECT_NEAR((middle.x0 + middle.x1) / 2.0, 120, 2);

    // rotate 90 turns the run about its start: down the page from (40, 20).
    const Box turned = text_box("x='40' y='20' font-size='20' rotate='90'");
    EXPECT_NEAR(turned.width(), plain.height(), 2);
    EXPECT_NEAR(turned.height(), plain.width(), 2);
    EXPECT_NEAR(turned.y0, 20 + (plain.x0 - 40), 2);
    EXPECT_GE(turned.x0, 40 - 6);  // descenders reach left of the start, the rest lies right

    // letter-spacing adds after every glyph: four glyphs are 3 * 2 wider.
    const Box tight = text_box("x='20' y='60' font-size='20'", "AAAA");
    const Box spaced = text_box("x='20' y='60' font-size='20' letter-spacing='2'", "AAAA");
    EXPECT_NEAR(spaced.width() - tight.width(), 6, 1);

    // Collapsed white space: a leading line feed and three inner spaces.
    EXPECT_EQ(text_box("x='40' y='60' font-size='20'", "\nHello   you").x0,
              text_box("x='40' y='60' font-size='20'", "Hello you").x0);
    EXPECT_EQ(text_box("x='40' y='60' font-size='20'", "\nHello   you").width(),
              text_box("x='40' y='60' font-size='20'", "Hello you").width());
}

TEST(SvgText, BaselinesFontsAndPaint) {
    const VMetrics vm = regular_metrics(30);
    const Box alphabetic = text_box("x='20' y='60' font-size='30'", "Hxg");
    const Box middle = text_box("x='20' y='60' font-size='30' dominant-baseline='middle'", "Hxg");
    const Box hanging = text_box("x='20' y='60' font-size='30' dominant-baseline='hanging'", "Hxg");
    EXPECT_NEAR(middle.y0 - alphabetic.y0, (vm.ascent - vm.descent) / 2, 1.5);
    EXPECT_NEAR(hanging.y0 - alphabetic.y0, 0.8 * vm.ascent, 1.5);

    // One paint per text element: a red tspan inside blue text is blue.
    const DecodedImage d = draw("<text x='20' y='60' font-size='30' fill='#0000ff'>ab<tspan fill='red'>cd</tspan></text>");
    const Box all = painted(d);
    ASSERT_GT(all.pixels, 50);
    for (uint32_t v : d.pixels) {
        if (v >> 24) {
            EXPECT_EQ(v & 0x00FFFFFFu, 0x0000FFu);
        }
    }
    // fill none draws nothing, its textPath content included.
    EXPECT_TRUE(painted(draw("<path id='p' d='M0 50 L200 50'/><text fill='none' x='20' y='60'>ab"
                             "<textPath href='#p'>cd</textPath></text>"))
                    .empty());

    // font-weight 600 picks the bold slot, 500 does not: bold paints more.
    const Box w500 = text_box("x='20' y='60' font-size='30' font-weight='500'", "Heavy");
    const Box w600 = text_box("x='20' y='60' font-size='30' font-weight='600'", "Heavy");
    const Box normal = text_box("x='20' y='60' font-size='30'", "Heavy");
    EXPECT_EQ(w500.pixels, normal.pixels);
    EXPECT_GT(w600.pixels, normal.pixels);
    // The built-in font names reach their faces; an unknown name before
    // monospace falls to the monospace slot.
    const Box mono = text_box("x='20' y='60' font-size='30' font-family='\"No Such\", monospace'", "iiii");
    const Box named = text_box("x='20' y='60' font-size='30' font-family='jetbrains_mono'", "iiii");
    EXPECT_EQ(mono.width(), named.width());
    EXPECT_GT(mono.width(), text_box("x='20' y='60' font-size='30'", "iiii").width() * 2);  // i as wide as any glyph
    EXPECT_NE(text_box("x='20' y='60' font-size='30' font-family='liberation_sans'", "Heavy").width(),
              text_box("x='20' y='60' font-size='30' font-family='Inter'", "Heavy").width());
    // Each line that starts at its own x is centred on it by itself.
    const Box lines = painted(draw("<text x='120' y='30' font-size='16' text-anchor='middle'>"
                                   "<tspan x='120' dy='20'>one</tspan><tspan x='120' dy='20'>two words</tspan></text>"));
    const Box one = text_box("x='120' y='50' font-size='16' text-anchor='middle'", "one");
    const Box two = text_box("x='120' y='70' font-size='16' text-anchor='middle'", "two words");
    EXPECT_NEAR((lines.x0 + lines.x1) / 2.0, 120, 1.5);
    EXPECT_NEAR(lines.x0, two.x0, 1);
    EXPECT_NEAR(lines.x1, two.x1, 1);
    EXPECT_GT(one.x0, two.x0 + 10);
}

TEST(SvgText, FontPropertiesAndChoice) {
    struct Size {
        const char* value;
        float current, want;
    } sizes[] = {{"2em", 10, 20}, {"12pt", 16, 16}, {"50%", 16, 8}, {"x-small", 16, 0}, {"larger", 10, 12},
                 {"-3", 16, 16},  {"14px", 16, 14}, {"medium", 9, 16}};
    for (const auto& s : sizes) EXPECT_FLOAT_EQ(parse_font_size(s.value, s.current), s.want) << s.value;

    SvgState st;
    struct Choice {
        const char* family;
        bool bold, italic;
        bool named;
        int id;
    } choices[] = {{"", false, false, false, 0},          {"serif", true, false, false, 1},
                   {"sans-serif", false, true, false, 2}, {"x", true, true, false, 3},
                   {"'No Such', monospace", false, false, false, 4}, {"ui-monospace", true, true, false, 5}};
    for (const auto& c : choices) {
        st.font_family = c.family;
        st.bold = c.bold;
        st.italic = c.italic;
        const FontChoice f = choose_font(st);
        EXPECT_EQ(f.named, c.named) << c.family;
        EXPECT_EQ(f.id, c.id) << c.family;
    }
    ensure_builtin_fonts();
    st.font_family = "\"Inter\", serif";
    EXPECT_TRUE(choose_font(st).named);
    EXPECT_EQ(choose_font(st).id, font_id_by_name("inter"));

    // Broken UTF-8 gives U+FFFD and resumes at the byte that broke it.
    const std::string bad = "a\xC3(\xE2\x82\xAC\x80";
    size_t pos = 0;
    uint32_t cp = 0;
    std::vector<uint32_t> got;
    while (utf8_next(bad, pos, cp)) got.push_back(cp);
    EXPECT_EQ(got, (std::vector<uint32_t>{'a', 0xFFFD, '(', 0x20AC, 0xFFFD}));
}

TEST(SvgTextPath, LaysGlyphsAlongThePath) {
    // On a straight path the text looks like plain text on that baseline.
    const Box plain = text_box("x='0' y='50' font-size='20'", "Path");
    const Box on_path = painted(draw("<path id='p' d='M0 50 L200 50' fill='none'/>"
                                     "<text font-size='20'><textPath href='#p'>Path</textPath></text>"));
    ASSERT_FALSE(on_path.empty());
    EXPECT_NEAR(on_path.x0, plain.x0, 1);
    EXPECT_NEAR(on_path.x1, plain.x1, 1);
    EXPECT_NEAR(on_path.y0, plain.y0, 1);
    EXPECT_NEAR(on_path.y1, plain.y1, 1);
    // Drawn right to left, the glyphs run leftwards, upside down below the line.
    const Box reversed = painted(draw("<path id='p' d='M200 50 L0 50' fill='none'/>"
                                      "<text font-size='20'><textPath href='#p'>Path</textPath></text>"));
    EXPECT_GE(reversed.y0, 49);
    EXPECT_GT(reversed.x0, 100);
    // startOffset 50% with text-anchor middle centres on length 100.
    const Box centred = painted(draw("<path id='p' d='M0 50 L200 50' fill='none'/><text font-size='20' "
                                     "text-anchor='middle'><textPath href='#p' startOffset='50%'>Path</textPath></text>"));
    EXPECT_NEAR((centred.x0 + centred.x1) / 2.0, 100, 2);
    // Glyphs whose middle runs past the end are left out.
    const Box cut = painted(draw("<path id='p' d='M0 50 L30 50' fill='none'/>"
                                 "<text font-size='20'><textPath href='#p'>Path</textPath></text>"));
    EXPECT_LT(cut.x1, 36);
    EXPECT_LT(cut.pixels, on_path.pixels);
    // A missing path, or an id naming something else, draws nothing.
    EXPECT_TRUE(painted(draw("<rect id='r' width='5' height='5' fill='none'/>"
                             "<text><textPath href='#r'>Path</textPath><textPath href='#none'>x</textPath></text>"))
                    .empty());
}

TEST(SvgTextPath, MeasureJoinsContoursAndExtendsItsEnds) {
    SvgContour a, b;
    a.push(0, 0), a.push(10, 0);
    b.push(20, 0), b.push(20, 5);
    const SvgPathMeasure m = measure_path({a, b});
    EXPECT_FLOAT_EQ(m.total, 15);
    ASSERT_EQ(m.lengths.size(), 4u);
    EXPECT_FLOAT_EQ(m.lengths[2], 10);  // the gap costs no length
    struct Row {
        float len, x, y;
    } rows[] = {{-5, -5, 0}, {0, 0, 0}, {5, 5, 0}, {10, 20, 0}, {12, 20, 2}, {15, 20, 5}, {17, 20, 7}};
    for (const auto& r : rows) {
        const SvgPoint p = point_at_length(m, r.len);
        EXPECT_FLOAT_EQ(p.x, r.x) << r.len;
        EXPECT_FLOAT_EQ(p.y, r.y) << r.len;
    }
    SvgContour tri;
    tri.push(0, 0), tri.push(3, 0), tri.push(3, 4);
    tri.closed = 1;
    EXPECT_FLOAT_EQ(measure_path({tri}).total, 12);
}
