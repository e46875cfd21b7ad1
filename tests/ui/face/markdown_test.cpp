// The Markdown widget: block sizes and spacing, lists and tasks, quotes,
// code blocks, rules and tables.
#include <gtest/gtest.h>

#include <algorithm>

#include "ui/face/kinds_markdown.h"
#include "ui/face/rasterize.h"
#include "ui/face/theme.h"

namespace {

namespace face = ovex::userland::face;

// Markdown text is laid out once on construction, and the tests then look up the drawn items by
// kind or by exact text and compare positions, sizes, fonts and colours. The origin is x 10, y 100
// and the width 400, so expected coordinates are written as offsets from those. The layout object
// lives only during construction; what it drew stays in the runtime that the struct owns. Line
// heights are computed from the font in use, so only the fixed spacings appear as numbers.
struct Md {
    face::Runtime rt;
    face::Widget w;
    std::int32_t height = 0;
    explicit Md(const std::string& text, std::vector<std::pair<std::string, std::string>> opts = {}) {
        w.kind = "markdown";
        w.label = text;
        w.opts = std::move(opts);
        face::Layout lay(rt);
        height = face::layout_markdown(lay, w, 10, 100, 400);
    }
    std::vector<face::DrawItem>& items() { return rt.impl->draw_list; }
    // The pointers lead into the runtime's live list, so they hold only until something else is
    // laid out with the same runtime.
    std::vector<const face::DrawItem*> of_kind(int kind) {
        std::vector<const face::DrawItem*> out;
        for (const auto& d : items()) {
            if (d.kind == kind) out.push_back(&d);
        }
        return out;
    }
    // The match is on the full text of one item, and the first one wins. It also checks merging:
    // words drawn as separate items would not be found as one string. Callers have to allow for
    // nullptr.
    const face::DrawItem* text(const std::string& t) {
        for (const auto& d : items()) {
            if (d.kind == 4 && d.text == t) return &d;
        }
        return nullptr;
    }
};

// A text line takes the font's line height plus 2, and block heights are multiples of this.
std::int32_t lh(double px, bool bold = false, bool mono = false) {
    return face::line_height(face::ui_font(px, bold, mono)) + 2;
}

TEST(Markdown, HeadingSizesAndSpacings) {
    // Sizes fall by 2 for each level down to 16, and level six is no smaller than level four.
    struct Row {
        const char* md;
        float size;
    } rows[] = {{"# a", 22}, {"## a", 20}, {"### a", 18}, {"#### a", 16}, {"###### a", 16}};
    for (const Row& r : rows) {
        Md m(r.md);
        ASSERT_NE(m.text("a"), nullptr) << r.md;
        EXPECT_EQ(m.text("a")->font, face::ui_font(r.size, true, false)) << r.md;
        EXPECT_EQ(m.height, lh(r.size, true)) << r.md;
    }
    // Before a heading 11, before another block 7, between list items 3.
    Md m("p1\n\n# h\n\np2\n\n- i1\n- i2\n\np3");
    const std::int32_t p = lh(15), hd = lh(22, true);
    // Each position is the one before plus that block's height and the gap above the next block,
    // so a wrong spacing shows up at the first block it moves.
    const std::int32_t y_h = 100 + p + 11, y_p2 = y_h + hd + 7, y_i1 = y_p2 + p + 7, y_i2 = y_i1 + p + 3, y_p3 = y_i2 + p + 7;
    EXPECT_EQ(m.text("p1")->y, 100);
    EXPECT_EQ(m.text("h")->y, y_h);
    EXPECT_EQ(m.text("p2")->y, y_p2);
    EXPECT_EQ(m.text("i1")->y, y_i1);
    EXPECT_EQ(m.text("i2")->y, y_i2);
    EXPECT_EQ(m.text("p3")->y, y_p3);
    // The height ends with the last line of the last paragraph; no gap is added after it.
    EXPECT_EQ(m.height, y_p3 + p - 100);
    // Spacing follows the size option.
    Md big("a\n\n# b", {{"size", "20"}});
    EXPECT_EQ(big.text("b")->y, 100 + lh(20) + 15);
}

TEST(Markdown, NoBlocksUseNoHeightButTheKindKeepsALine) {
    Md m("");
    EXPECT_EQ(m.height, 0);
    EXPECT_TRUE(m.items().empty());
    face::Layout lay(m.rt);
    // The same empty widget gets one line of height through the kind's entry point, while the
    // inner layout reports 0. Code that needs the true height has to call the inner one.
    EXPECT_EQ(face::markdown_kind(lay, m.w, 0, 0, 300, 100, 0), lh(15));
    Md blank("   \n\n  ");
    EXPECT_EQ(blank.height, 0);
}

TEST(Markdown, ListsMarkersAndTasks) {
    const face::Palette& pal = face::current_palette();
    Md m("- a\n  - b\n    - c");
    const face::DrawItem* c = m.text("c");
    ASSERT_NE(c, nullptr);
    // The third level is indented by 2 * 18 = 36, and the marker takes the larger of 18 and the
    // text size plus 6, here 21, so the text starts at 67.
    EXPECT_EQ(c->x, 10 + 36 + std::max(18, 15 + 6));  // indent 18 per level, then the marker width
    // Unordered markers: 3 px in, bold, in the quote colour.
    std::vector<const face::DrawItem*> markers;
    // Whatever text is not one of the three items must be a marker. The marker characters are not
    // fixed here; the test only requires that the first two levels differ.
    for (const auto* d : m.of_kind(4)) {
        if (d->text != "a" && d->text != "b" && d->text != "c") markers.push_back(d);
    }
    ASSERT_EQ(markers.size(), 3u);
    EXPECT_EQ(markers[2]->x, 10 + 36 + 3);
    EXPECT_EQ(markers[2]->font, face::ui_font(15, true, false));
    // The dim colour is made readable against the panel first and against the background second.
    // The order matters, as the second step works on the result of the first.
    EXPECT_EQ(markers[2]->colour, face::readable_colour(face::readable_colour(pal.dim, pal.panel), pal.bg));
    EXPECT_NE(markers[0]->text, markers[1]->text);

    // Ordered: the number as written, in the base font and block colour,
    // the text after max(20, its width + 6).
    Md o("7. seven\n8. eight");
    ASSERT_NE(o.text("7."), nullptr);
    EXPECT_EQ(o.text("7.")->x, 10);
    EXPECT_EQ(o.text("seven")->x, 10 + std::max(20, face::text_width("7.", face::ui_font(15, false, false)) + 6));

    // Tasks: a filled box with a check, or an outline; no marker text.
    Md t("- [x] done\n- [ ] todo");
    // The box is centred in the line's height. The check icon sits one pixel inside it on every
    // side: x 12 in a box at 11, and 11 wide in 13.
    const std::int32_t side = 13, box_y = 100 + (lh(15) - side) / 2;
    auto icons = t.of_kind(10);
    ASSERT_EQ(icons.size(), 1u);
    EXPECT_EQ(icons[0]->text, "check");
    EXPECT_EQ((std::vector<int>{icons[0]->x, icons[0]->y, icons[0]->w}), (std::vector<int>{12, box_y + 1, side - 2}));
    EXPECT_EQ(icons[0]->colour, pal.accent_ink);
    auto fills = t.of_kind(2);
    ASSERT_EQ(fills.size(), 1u);
    EXPECT_EQ((std::vector<int>{fills[0]->x, fills[0]->y, fills[0]->w, fills[0]->h, fills[0]->radius}),
              (std::vector<int>{11, box_y, side, side, 3}));
    EXPECT_EQ(fills[0]->colour, pal.accent);
    auto outlines = t.of_kind(3);
    ASSERT_EQ(outlines.size(), 1u);
    // The open task's outline is one line and the list gap of 3 further down.
    EXPECT_EQ(outlines[0]->y, box_y + lh(15) + 3);
    std::vector<std::string> texts;
    for (const auto* d : t.of_kind(4)) texts.push_back(d->text);
    // Only the two labels are drawn as text, so a task's box replaces its bullet and does not join
    // it.
    EXPECT_EQ(texts, (std::vector<std::string>{"done", "todo"}));
}

TEST(Markdown, QuotesIndentAndJoinTheirBars) {
    const face::Palette& pal = face::current_palette();
    // The bare ">" separates two paragraphs but stays inside the quote.
    Md m("> one\n>\n> two\n\nout");
    const face::DrawItem* one = m.text("one");
    const face::DrawItem* two = m.text("two");
    ASSERT_TRUE(one && two);
    EXPECT_EQ(one->x, 24);
    EXPECT_EQ(one->colour, face::readable_colour(face::readable_colour(pal.dim, pal.panel), pal.bg));
    EXPECT_EQ(m.text("out")->x, 10);
    std::vector<std::vector<int>> bars;
    for (const auto* d : m.of_kind(0)) {
        // Width 3 tells the quote bars from other plain rectangles.
        if (d->w == 3) bars.push_back({d->x, d->y, d->h});
    }
    // The second bar starts where the first ends: one continuous bar.
    ASSERT_EQ(bars.size(), 2u);
    EXPECT_EQ(bars[0], (std::vector<int>{12, 100, lh(15)}));
    // The second bar includes the gap of 7 above its paragraph; without that there would be a
    // break between the two.
    EXPECT_EQ(bars[1], (std::vector<int>{12, 100 + lh(15), 7 + lh(15)}));
    // Two levels: two bars, 14 px apart.
    Md deep(">> deep");
    int n = 0;
    // Each matching bar adds one, so the sum counts the bars at the two expected places. The text
    // then starts at 10 + 2 * 14 = 38.
    for (const auto* d : deep.of_kind(0)) n += d->w == 3 && (d->x == 12 || d->x == 26);
    EXPECT_EQ(n, 2);
    EXPECT_EQ(deep.text("deep")->x, 38);
}

TEST(Markdown, CodeBlocksTabsWrapAndLanguage) {
    // 120 characters without a blank cannot fit in the 384 pixels inside the box, so the line has
    // to break between characters.
    const std::string longline(120, 'x');
    Md m("```vl\na\tb\n" + longline + "\n```");
    const face::FontKey code = face::ui_font(13, false, true);
    ASSERT_NE(m.text("a b"), nullptr);  // one space per tab
    // Code lines and the language row have different heights: the row uses the 11 px font and adds
    // 4.
    const std::int32_t lc = face::line_height(code) + 2, ll = face::line_height(face::ui_font(11, false, false)) + 4;
    std::string joined;
    int lines = 0;
    for (const auto* d : m.of_kind(4)) {
        // The language name is text too but in another font, so it is left out of the line count.
        if (d->font != code) continue;
        EXPECT_LE(d->w, 400 - 16);
        EXPECT_EQ(d->y, 100 + ll + 8 + lines * lc);
        EXPECT_EQ(d->x, 18);
        // The first code line is the one with the tab. Joining the rest must give back the long
        // line with nothing lost at the breaks.
        if (lines > 0) joined += d->text;
        ++lines;
    }
    EXPECT_GE(lines, 3);
    EXPECT_EQ(joined, longline);
    const face::DrawItem* lang = m.text("vl");
    ASSERT_NE(lang, nullptr);
    EXPECT_EQ((std::vector<int>{lang->x, lang->y}), (std::vector<int>{18, 106}));
    // The box holds the code lines, the language row and 8 of padding at the top and bottom.
    const std::int32_t H = lc * lines + ll + 16;
    EXPECT_EQ(m.height, H);
    auto box = m.of_kind(2);
    ASSERT_EQ(box.size(), 1u);
    EXPECT_EQ((std::vector<int>{box[0]->x, box[0]->y, box[0]->w, box[0]->h, box[0]->radius}),
              (std::vector<int>{10, 100, 400, H, 10}));
    // Without a language there is no word row.
    Md plain("```\nz\n```");
    EXPECT_EQ(plain.height, lc + 16);
    EXPECT_EQ(plain.text("z")->y, 108);
}

TEST(Markdown, RulesAndInlineCodeInParagraphs) {
    Md r("a\n\n---\n\nb");
    const std::int32_t p = lh(15);
    auto rules = r.of_kind(0);
    ASSERT_EQ(rules.size(), 1u);
    EXPECT_EQ((std::vector<int>{rules[0]->x, rules[0]->y, rules[0]->w, rules[0]->h}),
              (std::vector<int>{10, 100 + p + 7 + 4, 400, 1}));
    EXPECT_EQ(r.text("b")->y, 100 + p + 7 + 9 + 7);
    // A code blank keeps one background over both code words.
    Md c("run `make all` now, or `a` `b`");
    // Three fills for four code words: "make all" shares one, while the separate `a` and `b` have
    // their own.
    EXPECT_EQ(c.of_kind(2).size(), 3u);
}

TEST(Markdown, TableColumnWidths) {
    // Each column is first limited to an equal share, and what is left goes to the columns that
    // were cut. For 500, 500, 20 in 300 that is 100, 100, 20, and the 80 left adds 40 to each cut
    // column. Columns that fit are not stretched to fill the width.
    struct Row {
        std::vector<std::int32_t> natural;
        std::int32_t width;
        std::vector<std::int32_t> widths;
    } rows[] = {
        {{300, 60, 60}, 300, {180, 60, 60}},  // 100, 60, 60 first; the cut column takes the 80 left
        {{100, 60, 60}, 300, {100, 60, 60}},  // fits: kept
        {{500, 500, 20}, 300, {140, 140, 20}},
        {{400, 400}, 300, {150, 150}},
        {{12}, 5, {5}},
    };
    for (const Row& r : rows) EXPECT_EQ(face::markdown_table_widths(r.natural, r.width), r.widths) << r.width;
}

TEST(Markdown, TableLayout) {
    Md m("| Name | n |\n|---|--:|\n| apple | 5 |\n| kiwi fruit | 12 |");
    const face::Palette& pal = face::current_palette();
    const face::FontKey base = face::ui_font(15, false, false), head = face::ui_font(15, true, false);
    // A column is as wide as its widest cell, with the header measured in bold, plus 6 of padding
    // on each side.
    const std::int32_t c0 = std::max(face::text_width("Name", head), face::text_width("kiwi fruit", base)) + 12;
    const std::int32_t c1 = std::max(face::text_width("n", head), face::text_width("12", base)) + 12;
    // Rows add 4 above and below the text, which is why the first cell's text sits at 16, 104.
    const std::int32_t row = lh(15) + 8;
    ASSERT_NE(m.text("Name"), nullptr);
    EXPECT_EQ(m.text("Name")->font, head);
    EXPECT_EQ(m.text("apple")->font, base);
    EXPECT_EQ((std::vector<int>{m.text("Name")->x, m.text("Name")->y}), (std::vector<int>{16, 104}));
    // Right-aligned column: the text ends at the cell's inner right edge.
    const face::DrawItem* twelve = m.text("12");
    // The inner width of a cell is at least 10, so a very narrow column still has a definite right
    // edge to align to.
    EXPECT_EQ(twelve->x + twelve->w, 10 + c0 + 6 + std::max(10, c1 - 12));
    EXPECT_EQ(twelve->y, 100 + 2 * row + 4);
    // "kiwi fruit" is one merged item on one line.
    EXPECT_NE(m.text("kiwi fruit"), nullptr);
    // Rows follow each other without gaps; the lines between them are drawn inside the row
    // heights.
    EXPECT_EQ(m.height, 3 * row);
    auto fills = m.of_kind(2);
    // Only the header row is filled; the body has just the outline and the rules.
    ASSERT_EQ(fills.size(), 1u);
    EXPECT_EQ((std::vector<int>{fills[0]->x, fills[0]->y, fills[0]->w, fills[0]->h, fills[0]->radius}),
              (std::vector<int>{10, 100, c0 + c1, row, 6}));
    EXPECT_EQ(fills[0]->colour, pal.field);
    auto outline = m.of_kind(3);
    ASSERT_EQ(outline.size(), 1u);
    EXPECT_EQ((std::vector<int>{outline[0]->w, outline[0]->h}), (std::vector<int>{c0 + c1, 3 * row}));
    std::vector<std::vector<int>> rules;
    for (const auto* d : m.of_kind(0)) rules.push_back({d->x, d->y, d->w, d->h});
    // Two lines between the rows and one between the columns, each one pixel short of the outline
    // at both ends so that it does not cross it. The comparison also fixes their order, the
    // horizontal ones first.
    EXPECT_EQ(rules, (std::vector<std::vector<int>>{{11, 100 + row, c0 + c1 - 2, 1},
                                                    {11, 100 + 2 * row, c0 + c1 - 2, 1},
                                                    {10 + c0, 101, 1, 3 * row - 2}}));
}

}  // namespace
