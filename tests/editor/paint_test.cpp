/*
 * Checks the editor's painting by drawing into memory and reading the pixels back. Expected widths
 * are mostly summed from measured letter widths, so they follow the font, while fixed numbers pin
 * line heights, toolbar geometry and colours. Several tests draw the same picture by two routes
 * and compare the whole buffers, which avoids storing reference images.
 */
#include "editor/paint.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace ovex::userland;

namespace {

// A buffer of opaque black with a target over it. px is declared before t because the target is
// initialised from it.
struct Canvas {
    std::vector<std::uint32_t> px;
    PixelTarget t;
    Canvas(int w, int h) : px(static_cast<std::size_t>(w) * h, 0xFF000000), t{px, w, h} {}
    std::uint32_t at(int x, int y) const { return px[static_cast<std::size_t>(y) * t.width + x]; }
    // Columns that hold any pixel other than the ground.
    std::pair<int, int> ink_columns(std::uint32_t ground = 0xFF000000) const {
        // The start values are reversed on purpose: a canvas without ink returns {width, -1},
        // which cannot be mistaken for a real range.
        int lo = t.width, hi = -1;
        for (int y = 0; y < t.height; ++y)
            for (int x = 0; x < t.width; ++x)
                if (at(x, y) != ground) lo = std::min(lo, x), hi = std::max(hi, x);
        return {lo, hi};
    }
};

// Width of a single character. Tests add these up to predict the width of a string, which holds
// only while letters are set without kerning.
int adv(char c, EditorFont f) { return text_width(std::string(1, c), f); }

TEST(EditorPaint, FontsHaveTheirLineHeightsAndTheMonoAdvance) {
    EXPECT_EQ(font_line_height(EditorFont::Body), 21);
    EXPECT_EQ(font_line_height(EditorFont::Bold), 21);
    EXPECT_EQ(font_line_height(EditorFont::Small), 15);
    EXPECT_EQ(font_line_height(EditorFont::Mono), 19);
    for (char c : std::string("Mi.W ~"))
        EXPECT_EQ(adv(c, EditorFont::Mono), 10) << c;
    EXPECT_LT(adv('i', EditorFont::Body), adv('W', EditorFont::Body));
}

TEST(EditorPaint, TextWidthStopsAtTheLineBreakAndCountsControlBytesAsSpaces) {
    EXPECT_EQ(text_width("ab\ncdef", EditorFont::Body), text_width("ab", EditorFont::Body));
    // The tab counts as one space and does not jump to a tab stop: three cells of 10 pixels.
    EXPECT_EQ(text_width("a\tb", EditorFont::Mono), 30);
    // A stray continuation byte has no width; the command sign counts 14.
    EXPECT_EQ(text_width("a\x80" "b", EditorFont::Mono), 20);
    EXPECT_EQ(text_width("\xE2\x8C\x98", EditorFont::Mono), 14);
}

TEST(EditorPaint, FitTextCutsWithTwoDots) {
    const EditorFont f = EditorFont::Body;
    // The dots are part of the width: "wo.." needs both letters and both dots to fit. One pixel
    // too few for the n still gives "wo..", room for a single dot gives ".", and anything less,
    // negative widths included, gives an empty string.
    const int dots = text_width("..", f), dot = adv('.', f);
    const int two = adv('w', f) + adv('o', f);
    struct Case {
        std::string text;
        int width;
        std::string want;
    } cases[] = {
        {"fits", text_width("fits", f), "fits"},
        {"wonder", two + dots, "wo.."},
        {"wonder", two + dots + adv('n', f) - 1, "wo.."},
        {"wonder", dot, "."},
        {"wonder", dot - 1, ""},
        {"wonder", 0, ""},
        {"wonder", -5, ""},
    };
    for (const Case& c : cases) EXPECT_EQ(fit_text(c.text, c.width, f), c.want) << c.text << " " << c.width;
    // Every byte of a multi-byte character counts as a space; the cut may
    // fall inside one.
    const std::string e = "\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9";
    // Three of the eight bytes are kept, which is the first é and half of the second.
    EXPECT_EQ(fit_text(e, 3 * adv(' ', f) + dots, f), e.substr(0, 3) + "..");
}

// Maps a code point to one ASCII character of similar look; those without an entry, such as
// 0x4E00, become a question mark.
TEST(EditorPaint, FallbackCharacters) {
    struct Case {
        std::uint32_t cp;
        char want;
    } cases[] = {{0xA0, ' '},   {0x2039, '<'}, {0x2026, '.'}, {0x203A, '>'}, {0x2014, '-'},
                 {0x2019, '\''}, {0x201C, '"'}, {0x2503, '|'}, {0x25B4, '^'}, {0x2714, 'v'},
                 {0x2699, '*'},  {0x1F4CE, '@'}, {0x4E00, '?'}, {0x10FFFF, '?'}};
    for (const Case& c : cases) EXPECT_EQ(fallback_char(c.cp), c.want) << std::hex << c.cp;
}

// The spacing goes between letters only, so four letters add 3 pixels, and an empty string is 0
// wide and not negative. With spacing 0 the result must equal the capitals drawn in the small
// font.
TEST(EditorPaint, CapsAreCapitalLettersWithSpacing) {
    const int s = 1;
    EXPECT_EQ(caps_width("edit", s), adv('E', EditorFont::Small) + adv('D', EditorFont::Small) +
                                         adv('I', EditorFont::Small) + adv('T', EditorFont::Small) + 3);
    EXPECT_EQ(caps_width("", 1), 0);
    Canvas a(120, 20), b(120, 20);
    a.t.draw_caps(2, 2, "edit", 0xFFFFFFFF, 0);
    b.t.draw_text(2, 2, "EDIT", 0xFFFFFFFF, EditorFont::Small);
    EXPECT_EQ(a.px, b.px);
}

TEST(EditorPaint, DrawTextBlendsStopsAtTheEdgeAndBreaksLines) {
    Canvas c(200, 60);
    c.t.draw_text(0, 0, "I", 0xFFFFFFFF, EditorFont::Mono);
    // Ink is either the full colour or a grey between ground and colour.
    bool full = false;
    // White on black must give equal channels when blended, and the alpha byte must stay full even
    // on the soft edges of a letter.
    for (std::uint32_t p : c.px) {
        EXPECT_EQ(p >> 24, 0xFFu);
        full = full || p == 0xFFFFFFFF;
        const auto r = (p >> 16) & 0xFF, g = (p >> 8) & 0xFF;
        EXPECT_EQ(r, g);
    }
    EXPECT_TRUE(full);

    // A line break returns to the starting x and moves down 20 pixels, one more than the mono line
    // height of 19.
    Canvas one(100, 60), two(100, 60);
    one.t.draw_text(5, 0, "a", 0xFFFFFFFF, EditorFont::Mono);
    one.t.draw_text(5, 20, "b", 0xFFFFFFFF, EditorFont::Mono);
    two.t.draw_text(5, 0, "a\nb", 0xFFFFFFFF, EditorFont::Mono);
    EXPECT_EQ(one.px, two.px);

    // A vector smaller than the target is left alone.
    std::vector<std::uint32_t> small(10, 7);
    // The target claims 10000 pixels but the vector holds 10. Neither call may write even the
    // pixels that would fit.
    PixelTarget s{small, 100, 100};
    s.draw_text(0, 0, "abc", 0xFFFFFFFF, EditorFont::Body);
    s.fill_rect(0, 0, 5, 5, 1);
    EXPECT_EQ(small, std::vector<std::uint32_t>(10, 7));
}

TEST(EditorPaint, CharactersNoFontHasDrawTheirStandIn) {
    Canvas a(60, 30), b(60, 30);
    a.t.draw_text(4, 4, "\xEE\x80\x80", 0xFFFFFFFF, EditorFont::Mono);  // U+E000
    b.t.draw_text(4, 4, "?", 0xFFFFFFFF, EditorFont::Mono);
    EXPECT_EQ(a.px, b.px);
    Canvas c(60, 30), d(60, 30);
    c.t.draw_text(4, 4, "\xE2\x80\x94", 0xFFFFFFFF, EditorFont::Mono);  // an em dash the font has
    d.t.draw_text(4, 4, "-", 0xFFFFFFFF, EditorFont::Mono);
    EXPECT_NE(c.px, d.px);
}

TEST(EditorPaint, CommandSignIsAFixedPattern) {
    Canvas c(40, 30);
    c.t.draw_text(0, 0, "\xE2\x8C\x98", 0xFF123456, EditorFont::Mono);
    // Centres a pattern 11 pixels high in the 19-pixel line, which puts its first row at y = 4.
    const int top = (19 - 11) / 2;
    EXPECT_EQ(c.at(1, top + 1), 0xFF123456u);
    EXPECT_EQ(c.at(2, top + 2), 0xFF000000u);
    EXPECT_EQ(c.at(5, top + 3), 0xFF123456u);
    EXPECT_EQ(c.at(3, top + 5), 0xFF123456u);
    EXPECT_EQ(c.at(5, top + 5), 0xFF000000u);
    EXPECT_EQ(c.at(1, top + 0), 0xFF000000u);
}

// Buttons start at x = 22, are as wide as their text plus 16, and stand 6 pixels apart. A button
// that would reach into the last 12 pixels is left out of both the drawing and the hit test, so
// the two must use the same layout.
TEST(EditorPaint, ToolbarShowsOnlyWholeButtonsAndHitsByRow) {
    const char* labels[] = {"Save", "Undo", "Redo"};
    const int w0 = text_width("Save", EditorFont::Body) + 16;
    const int w1 = text_width("Undo", EditorFont::Body) + 16;
    // Room for exactly the first button: its right edge at width - 12.
    Canvas c(22 + w0 + 12, 80);
    draw_toolbar(c.t, labels, 3, nullptr, -1, -1);
    EXPECT_EQ(c.ink_columns(), std::make_pair(22, 22 + w0 - 1));
    EXPECT_EQ(toolbar_hit(labels, 3, c.t.width, 22 + w0 + 6 + 2, 50), std::nullopt);
    // The hit range takes in the column just after the button's last drawn one. Downwards it ends
    // at y = 62.
    EXPECT_EQ(toolbar_hit(labels, 3, 1000, 22 + w0 + 6 + w1, 50), "Undo");
    EXPECT_EQ(toolbar_hit(labels, 3, 1000, 22, 62), "Save");
    EXPECT_EQ(toolbar_hit(labels, 3, 1000, 22, 63), std::nullopt);
    EXPECT_EQ(toolbar_hit(labels, 3, 1000, 22, 37), std::nullopt);
    EXPECT_EQ(toolbar_hit(labels, 3, 1000, 22 + w0 + 3, 50), std::nullopt);  // the gap

    // The active label and the pointer light a button.
    Canvas lit(400, 80), plain(400, 80), hover(400, 80);
    draw_toolbar(lit.t, labels, 3, "Undo", -1, -1);
    draw_toolbar(plain.t, labels, 3, nullptr, -1, -1);
    draw_toolbar(hover.t, labels, 3, nullptr, 22 + w0 + 6 + 1, 40);
    // Two pixels inside the second button, left of its text, so the colour read there is the
    // button's fill.
    const int mid = 22 + w0 + 6 + 2;
    EXPECT_EQ(plain.at(mid, 50), 0xFF101010u);
    EXPECT_EQ(lit.at(mid, 50), 0xFF1E1E1Eu);
    EXPECT_EQ(hover.at(mid, 50), 0xFF1E1E1Eu);
    EXPECT_EQ(hover.at(24, 50), 0xFF101010u);
}

TEST(EditorPaint, GradientIsDitheredAndRises) {
    Canvas c(8, 256);
    c.t.fill_gradient(0, 0, 8, 256, 0xFF000000, 0xFFFFFFFF);
    EXPECT_EQ(c.at(0, 0), 0xFF000000u);
    int previous = -1;
    // Dithering makes single pixels uneven, so the test compares sums of 4 by 4 blocks, which must
    // rise strictly down the picture. previous starts at -1 so that a black first block passes.
    for (int y = 0; y < 256; y += 4) {
        int sum = 0;
        for (int x = 0; x < 4; ++x)
            for (int r = 0; r < 4; ++r) {
                const std::uint32_t p = c.at(x, y + r);
                EXPECT_EQ(p >> 24, 0xFFu);
                EXPECT_EQ(p & 0xFF, (p >> 8) & 0xFF);
                sum += static_cast<int>(p & 0xFF);
            }
        EXPECT_GT(sum, previous);
        previous = sum;
    }
    // One row mixes two neighbouring greys.
    std::vector<std::uint32_t> row;
    for (int x = 0; x < 8; ++x) row.push_back(c.at(x, 101) & 0xFF);
    const auto [lo, hi] = std::minmax_element(row.begin(), row.end());
    EXPECT_EQ(*hi - *lo, 1u);
    // Clipped to the buffer, nothing for an empty size.
    Canvas e(4, 4);
    // The rectangle covers -2 to 0 on both axes, so (0, 0) is the only pixel inside the buffer.
    e.t.fill_gradient(-2, -2, 3, 3, 0xFFFFFFFF, 0xFFFFFFFF);
    EXPECT_EQ(e.at(0, 0), 0xFFFFFFFFu);
    EXPECT_EQ(e.at(1, 1), 0xFF000000u);
    e.t.fill_gradient(0, 0, 0, 4, 0xFFFFFFFF, 0xFFFFFFFF);
    EXPECT_EQ(e.at(2, 2), 0xFF000000u);
}

TEST(EditorPaint, PanelPillAndClear) {
    Canvas c(100, 60);
    c.t.panel(0, 0, 100, 60, "");
    EXPECT_EQ(c.at(50, 30), 0xFF101010u);
    EXPECT_EQ(c.at(50, 0), 0xFF232323u);
    // Drawn over the panel: with fill colour 0 the panel shows through the middle and only the
    // outline is painted.
    c.t.pill(10, 10, 40, 20, 0, 0xFFFF0000);
    EXPECT_EQ(c.at(30, 20), 0xFF101010u);  // no fill for colour 0
    EXPECT_EQ(c.at(30, 10), 0xFFFF0000u);
    std::vector<std::uint32_t> none;
    PixelTarget t{none, 3, 2};
    // Unlike the drawing calls, clear resizes the vector to fit the target, here from empty to 3 *
    // 2 = 6 pixels.
    t.clear(5);
    EXPECT_EQ(none, std::vector<std::uint32_t>(6, 5));
}

}  // namespace
