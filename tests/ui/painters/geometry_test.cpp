// Geometry measured on canvases: where each member puts its fills.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <numbers>

#include "painter_support.h"
#include "ui/canvas/canvas_text.h"

using namespace painter_test;
using namespace ovex::userland::velth::painters;

namespace {

constexpr uint32_t kRed = 0xffff0000u, kBlue = 0xff0000ffu;

double mono_width(const std::string& s) { return std::ceil(measure_canvas_text_metrics(s, "mono", 13, 0).width); }
double ui_width(const std::string& s) { return std::ceil(measure_canvas_text_metrics(s, "ui", 12, 0).width); }

}  // namespace

TEST(PainterGeometry, ProgressBarFill) {
    const struct {
        double percent;
        int red;  // filled pixels of a 200-pixel track
    } rows[] = {{1, 200}, {100, 200}, {0.5, 100}, {50, 100}, {150, 200}, {-5, 0}, {0.01, 0}, {1.5, 3}};
    for (const auto& r : rows) {
        SCOPED_TRACE(r.percent);
        Board b(220, 20);
        ASSERT_EQ(paint(bi_draw_progress_bar, b,
                        {num(10), num(5), num(200), num(10), num(r.percent), make_int(kRed), make_int(kBlue), num(0)})
                      .err,
                  "");
        EXPECT_EQ(b.count_row(10, kRed), r.red);
        EXPECT_EQ(b.count_row(10, kBlue), 200 - r.red);
    }
    // The default radius is half the height: a capsule whose ends are rounded.
    Board b(220, 20);
    paint(bi_draw_progress_bar, b, {num(10), num(0), num(200), num(20), num(100)});
    EXPECT_EQ(b.at(10, 0), 0xff000000u);
    EXPECT_EQ(b.at(110, 10), 0xff3b82f6u);
}

TEST(PainterGeometry, CardShadowRings) {
    // A card at (20, 20) 40 x 20 with square corners: the shadow shows left of
    // it (grown rings) and below it (grown and moved 3 pixels down).
    auto shadow_reach = [](Value blur) {
        Board b(100, 80, 0);
        // A transparent outline (the int 0 keeps alpha 0) leaves only the shadow outside.
        paint(bi_draw_card, b, {num(20), num(20), num(40), num(20), num(0), make_int(kBlue), make_int(0), blur});
        int left = 0;
        for (int x = 19; x >= 0 && (b.at(x, 30) >> 24) != 0; --x) ++left;
        return std::make_pair(left, b.at(19, 30) >> 24);
    };
    EXPECT_EQ(shadow_reach(make_int(0)).first, 0);
    EXPECT_EQ(shadow_reach(make_int(-4)).first, 0);
    auto one = shadow_reach(make_int(1));
    EXPECT_EQ(one.first, 1);  // grown by half a pixel
    auto six = shadow_reach(make_int(6));
    EXPECT_EQ(six.first, 3);  // rings of 3, 2 and 1
    EXPECT_GT(six.second, one.second);  // three rings pile up next to the card
    EXPECT_EQ(shadow_reach(num(6.9)), six);  // a whole number: truncated

    // A huge blur is capped: same picture as the cap, in bounded time.
    Board capped(100, 80, 0), huge(100, 80, 0);
    paint(bi_draw_card, capped, {num(20), num(20), num(40), num(20), num(4), make_int(kBlue), make_int(kBlue), num(256)});
    auto t0 = std::chrono::steady_clock::now();
    paint(bi_draw_card, huge, {num(20), num(20), num(40), num(20), num(4), make_int(kBlue), make_int(kBlue), num(1e9)});
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(20));
    EXPECT_TRUE(capped.canvas->pixels == huge.canvas->pixels);
}

TEST(PainterGeometry, DonutSlices) {
    Board b(100, 100);
    paint(bi_draw_donut_chart, b, {num(50), num(50), num(40), num(20), list({num(1), num(1)}),
                                   list({make_int(kRed), make_int(kBlue)})});
    EXPECT_EQ(b.at(80, 50), kRed);   // right half first, from 12 o'clock clockwise
    EXPECT_EQ(b.at(19, 50), kBlue);  // then the left half
    EXPECT_EQ(b.at(50, 50), 0xff000000u);  // the hole
    // Seven slices: the seventh takes the first palette colour again.
    Board seven(100, 100);
    paint(bi_draw_donut_chart, seven, {num(50), num(50), num(40), num(20), list(std::vector<Value>(7, num(1)))});
    const double mid = -std::numbers::pi / 2 + 2 * std::numbers::pi * 6.5 / 7;  // middle of the seventh slice
    EXPECT_EQ(seven.at(50 + int(std::lround(30 * std::cos(mid))), 50 + int(std::lround(30 * std::sin(mid)))),
              0xff3b82f6u);
    // Zero values paint nothing; a huge radius is capped and ends.
    Board zero(100, 100);
    paint(bi_draw_donut_chart, zero, {num(50), num(50), num(40), num(20), list({num(0), num(0)})});
    EXPECT_EQ(zero.count_row(50, 0xff000000u), 100);
    Board huge(50, 50);
    EXPECT_EQ(paint(bi_draw_donut_chart, huge, {num(25), num(25), num(1e12), num(1e11), list({num(1), num(2)})}).err, "");
}

TEST(PainterGeometry, BarChartScalesAgainstAtLeastOne) {
    // h 134: full bar height 100, baseline at y + 110.
    Board b(216, 140);
    paint(bi_draw_bar_chart, b, {num(0), num(0), num(216), num(134), list({num(0.5), num(0.25)}), Value(),
                                 make_int(kRed), make_int(kBlue)});
    // slot (216 - 16) / 2 = 100; bars 70 wide from 8 + 15 and 108 + 15.
    EXPECT_EQ(b.count_col(58, kRed), 50);
    EXPECT_EQ(b.count_col(158, kRed), 25);
    EXPECT_EQ(b.count_row(100, kRed), 140);
    // Against a max above 1 the largest bar is full.
    Board big(216, 140);
    paint(bi_draw_bar_chart, big, {num(0), num(0), num(216), num(134), list({num(10), num(5)}), Value(),
                                   make_int(kRed), make_int(kBlue)});
    EXPECT_EQ(big.count_col(58, kRed), 100);
    EXPECT_EQ(big.count_col(158, kRed), 50);
    // A negative bar hangs below the baseline.
    Board neg(216, 140);
    paint(bi_draw_bar_chart, neg, {num(0), num(0), num(216), num(134), list({num(-0.2)}), Value(),
                                   make_int(kRed), make_int(kBlue)});
    EXPECT_EQ(neg.count_col(100, kRed, 110, 140), 20);
}

TEST(PainterGeometry, NavTreeAndGridRowsUnderTheHeader) {
    const struct {
        double scroll;
        bool painted;
    } rows[] = {{12, true}, {24, true}, {25, false}};
    for (const auto& r : rows) {
        SCOPED_TRACE(r.scroll);
        Board tree(200, 200);
        paint(bi_draw_nav_tree, tree,
              {num(0), num(0), num(200), num(200), list({map({{"id", str("a")}, {"label", str("")}})}), str("a"),
               num(r.scroll)});
        // Row 0 spans y 44 - scroll .. 68 - scroll; y 40 is in it for 12 and 24.
        EXPECT_EQ(tree.at(150, 40) == 0xff1e3a8au, r.painted);

        Board grid(300, 200);
        paint(bi_draw_data_grid, grid,
              {num(0), num(0), num(300), num(200), list({str("id")}), list({list({str("")})}), make_int(0),
               make_int(-1), Value(), Value(), num(0), num(r.scroll)});
        EXPECT_EQ(grid.at(30, 30) == 0xff1e3a8au, r.painted);
    }
    // A row whose bottom is exactly the panel's bottom is painted; one pixel more is not.
    for (double h : {68.0, 67.0}) {
        Board tree(200, 100);
        paint(bi_draw_nav_tree, tree, {num(0), num(0), num(200), num(h), list({map({{"id", str("a")}})}), str("a")});
        EXPECT_EQ(tree.at(150, 60) == 0xff1e3a8au, h == 68.0);
    }
}

TEST(PainterGeometry, TableDesignerShowsRowsThatFit) {
    for (double h : {115.0, 120.0}) {
        SCOPED_TRACE(h);
        Board b(300, 130);
        paint(bi_draw_table_designer, b, {num(0), num(0), num(300), num(h), list({str("id")})});
        EXPECT_EQ(b.at(5, 70) == 0xff1e3a8au, h == 120.0);  // the first field is selected by default
    }
}

TEST(PainterGeometry, QueryPlanWraps) {
    auto box_at = [](const Board& b, double nx, double ny) { return b.at(int(nx) + 150, int(ny) + 57) == 0xff1e293bu; };
    Board b(420, 260);
    const Value three = list({str("a"), str("b"), str("c")});
    paint(bi_draw_query_plan, b, {num(0), num(0), num(400), num(250), three});
    EXPECT_TRUE(box_at(b, 20, 50));
    EXPECT_TRUE(box_at(b, 210, 50));
    EXPECT_TRUE(box_at(b, 20, 140));
    EXPECT_NE(b.at(182, 80), 0xff0f172au);  // the arrow after the first box
    EXPECT_EQ(b.at(382, 80), 0xff0f172au);  // none after the second
    // Narrower than 190: the first box already wraps.
    Board narrow(420, 260);
    paint(bi_draw_query_plan, narrow, {num(0), num(0), num(189), num(250), three});
    EXPECT_FALSE(box_at(narrow, 20, 50));
    EXPECT_TRUE(box_at(narrow, 20, 140));
    for (double h : {119.0, 120.0}) {
        Board s(420, 260);
        paint(bi_draw_query_plan, s, {num(0), num(0), num(400), num(h), three});
        EXPECT_EQ(box_at(s, 20, 50), h == 120.0);
    }
}

TEST(PainterGeometry, PopupShowsEightRows) {
    std::vector<Value> items;
    for (int i = 0; i < 12; ++i) items.push_back(str("x"));
    Board b(300, 260);
    paint(bi_draw_autocomplete_popup, b, {num(10), num(10), num(200), list(items), make_int(2)});
    // ph = 8 * 24 + 8: the body reaches y 210, the shadow y 214.
    EXPECT_EQ(b.at(200, 205), 0xff1e293bu);
    EXPECT_EQ(b.at(12, 216), 0xff000000u);
    EXPECT_EQ(b.at(16, 10 + 4 + 48 + 12), 0xff0f172au);  // the active row
    Board none(300, 260);
    paint(bi_draw_autocomplete_popup, none, {num(10), num(10), num(200), list(items), make_int(9)});
    EXPECT_EQ(none.count_col(16, 0xff0f172au), 0);
}

TEST(PainterGeometry, CaretsFollowTheMeasuredPrefix) {
    // The editor's caret: width 2 centred on x + 56 + the prefix's mono width.
    auto editor_caret = [](Value code, Value col) {
        Board b(400, 80);
        paint(bi_draw_sql_editor, b, {num(0), num(0), num(400), num(80), code, make_int(1), col});
        for (int x = 45; x < 400; ++x)
            if (b.at(x, 18) == 0xff38bdf8u) return x + 1;
        return -1;
    };
    EXPECT_EQ(editor_caret(str("abc def"), make_int(3)), 56 + int(mono_width("abc")));
    EXPECT_EQ(editor_caret(str("abc def"), make_int(99)), 56 + int(mono_width("abc def")));
    EXPECT_EQ(editor_caret(str(""), make_int(0)), 56);
    EXPECT_EQ(editor_caret(str("abc\r\nx"), make_int(9)), 56 + int(mono_width("abc")));
    EXPECT_EQ(editor_caret(str("abc"), make_int(-1)), -1);

    // The grid's editor: width 1.5 centred on cx + 8 + the prefix's width.
    auto grid_caret = [](Value editing) {
        Board b(300, 120);
        paint(bi_draw_data_grid, b,
              {num(0), num(0), num(300), num(120), list({str("a")}), list({list({str("old")})}), make_int(-1),
               make_int(-1), Value(), Value(), num(0), num(0), Value(), make_bool(true),
               Value(), editing});
        // Below the text the editor box shows only the caret, which touches
        // the pixels on both sides of its centre.
        for (int x = 44; x < 156; ++x)
            if (b.at(x, 62) != 0xff1e293bu) return x + 1;
        return -1;
    };
    const int text_x = 40 + 8;
    auto editing = [](Value cursor) {
        if (cursor.is_nil()) return map({{"row", make_int(0)}, {"col", make_int(0)}, {"value", str("hello")}});
        return map({{"row", make_int(0)}, {"col", make_int(0)}, {"value", str("hello")}, {"cursor", cursor}});
    };
    EXPECT_EQ(grid_caret(editing(make_int(0))), text_x);
    EXPECT_EQ(grid_caret(editing(Value())), text_x + int(ui_width("hello")));
    EXPECT_EQ(grid_caret(editing(make_int(999))), text_x + int(ui_width("hello")));
    EXPECT_EQ(grid_caret(editing(make_int(2))), text_x + int(ui_width("he")));
}

TEST(PainterGeometry, ConflictButtonsFollowTheColumns) {
    Board b(420, 220);
    Call c = paint(bi_draw_conflict, b,
                   {num(10), num(5), num(400), num(200),
                    map({{"key", str("user:7")},
                         {"field", str("email")},
                         {"sides", list({make_int(3), map({{"source", str("a")}}), map({{"value", str("v")}})})}}),
                    str("a")});
    ASSERT_EQ(c.err, "");
    const auto& rects = c.result.as_list();
    ASSERT_EQ(rects.size(), 2u);
    const double cw = (400 - 24 - 2 * 12) / 3.0;
    const char* sources[] = {"a", "?"};
    for (size_t k = 0; k < 2; ++k) {
        const double sx = 10 + 12 + (cw + 12) * double(k + 1);
        const Value& r = rects[k];
        EXPECT_EQ(field_text(r, "source", ""), sources[k]);
        EXPECT_EQ(field(r, "x")->tag, ValueTag::Real);
        EXPECT_DOUBLE_EQ(field_num(r, "x", 0), sx + 12);
        EXPECT_DOUBLE_EQ(field_num(r, "y", 0), 5 + 200 - 54);
        EXPECT_DOUBLE_EQ(field_num(r, "w", 0), cw - 24);
        EXPECT_DOUBLE_EQ(field_num(r, "h", 0), 30);
    }
    // The hovered button is lighter while unresolved; its rectangle shows it.
    const int hx = int(field_num(rects[0], "x", 0)) + 10, hy = int(field_num(rects[0], "y", 0)) + 2;
    EXPECT_EQ(b.at(hx, hy), 0xff3b82f6u);
    EXPECT_EQ(b.at(int(field_num(rects[1], "x", 0)) + 10, hy), 0xff2563ebu);
    // Sides that are no list: no columns, an empty result.
    Call none = paint(bi_draw_conflict, b, {num(0), num(0), num(300), num(200), map({{"sides", str("x")}})});
    EXPECT_EQ(none.result.tag, ValueTag::List);
    EXPECT_TRUE(none.result.as_list().empty());
}

TEST(PainterGeometry, LongTextsFitLikeShortOnes) {
    // A text thousands of characters long shortens to the same picture as
    // its first few hundred, and quickly.
    std::string long_text, short_text;
    for (int i = 0; i < 4000; ++i) long_text += char('a' + i % 26);
    short_text = long_text.substr(0, 300);
    auto grid = [](const std::string& cell) {
        Board b(300, 100);
        paint(bi_draw_data_grid, b,
              {num(0), num(0), num(300), num(100), list({map({{"name", str("c")}, {"width", num(200)}})}),
               list({list({make_string(cell)})})});
        return b.canvas->pixels;
    };
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_TRUE(grid(long_text) == grid(short_text));
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(5));
}
