// Member behaviours that show as one picture equalling another: defaults,
// words and flags read by kind, and what each member leaves out.
#include <gtest/gtest.h>

#include "painter_support.h"

using namespace painter_test;
using namespace ovex::userland::velth::painters;

namespace {

// Paints on a fresh board and returns all its pixels, so two calls can be compared whole. The
// error check matters for equality tests: two painters that both failed could otherwise leave
// equal boards. Pictures to be compared must use the same w and h.
std::vector<uint32_t> picture(NativeFn fn, std::vector<Value> rest, int w = 400, int h = 360) {
    Board b(w, h);
    Call c = paint(fn, b, std::move(rest));
    EXPECT_EQ(c.err, "");
    return b.canvas->pixels;
}

// Spells out the full argument list because dirty comes last, in fifteenth place. The grid has one
// row, k x y, and three columns: one named by a plain string, one by a map, and one with no name,
// so that each way of addressing a cell can be tried.
Value grid_dirty(Value dirty) {
    return list({num(0), num(0), num(400), num(120), list({str("a"), map({{"name", str("b")}}), map({})}),
                 list({list({str("k"), str("x"), str("y")})}), make_int(-1), make_int(-1), Value(), Value(), num(0),
                 num(0), Value(), make_bool(true), dirty});
}

// Unpacks the list into separate arguments, so two grid pictures differ only through their dirty
// value.
std::vector<uint32_t> grid_picture(Value dirty) {
    std::vector<Value> args = grid_dirty(dirty).as_list();
    return picture(bi_draw_data_grid, args);
}

}  // namespace

TEST(PainterBehaviour, BarsReadTheirIndexAndIdArguments) {
    const Value tabs = list({str("one"), map({{"title", str("two")}, {"dirty", make_int(0)}})});
    // The tail goes after the four fixed arguments. An empty tail leaves the optional ones out
    // altogether, which is not the same as passing null.
    auto tab = [&](std::vector<Value> tail) {
        std::vector<Value> a = {num(0), num(0), num(400), tabs};
        a.insert(a.end(), tail.begin(), tail.end());
        return picture(bi_draw_tab_bar, a);
    };
    EXPECT_EQ(tab({}), tab({make_int(0)}));  // the first tab is active unless told otherwise
    // Both indices lie outside the two tabs and give the same picture, with no tab active.
    EXPECT_EQ(tab({make_int(-1)}), tab({make_int(7)}));
    // Keeps the line above from holding trivially: an active tab does change the picture.
    EXPECT_NE(tab({make_int(-1)}), tab({make_int(0)}));
    Board dirty(400, 40);
    paint(bi_draw_tab_bar, dirty, {num(0), num(0), num(400), tabs});
    EXPECT_TRUE(dirty.any(0xfff59e0bu, 0, 10, 400, 20));  // "dirty": 0 is true

    const Value items = list({str("File"), str("Edit"), str("View")});
    auto menu = [&](std::vector<Value> tail) {
        std::vector<Value> a = {num(0), num(0), num(400), items};
        a.insert(a.end(), tail.begin(), tail.end());
        return picture(bi_draw_menu_bar, a);
    };
    // Unlike the tab bar, where leaving the index out means 0, the menu bar takes a missing index
    // as -1.
    EXPECT_EQ(menu({}), menu({make_int(-1)}));
    // A fractional index is cut, not rounded: 1.9 selects entry 1, not 2.
    EXPECT_EQ(menu({num(1.9)}), menu({make_int(1)}));

    auto tools = [&](Value list_v, std::vector<Value> tail = {}) {
        std::vector<Value> a = {num(0), num(0), num(400), list_v};
        a.insert(a.end(), tail.begin(), tail.end());
        return picture(bi_draw_toolbar, a);
    };
    // A tool given as a plain word stands for a map with that word as its id, label and icon.
    EXPECT_EQ(tools(list({str("refresh")})),
              tools(list({map({{"id", str("refresh")}, {"label", str("refresh")}, {"icon", str("refresh")}})})));
    // An empty active_id never matches, not even a tool whose id is empty.
    const Value nameless = list({map({{"label", str("Run")}})});
    EXPECT_EQ(tools(nameless, {str("")}), tools(nameless));
    // The counterpart of the empty id: a non-empty id that matches its tool does change the
    // picture.
    EXPECT_NE(tools(list({str("x")}), {str("x")}), tools(list({str("x")})));
    Board sep(400, 50);
    paint(bi_draw_toolbar, sep, {num(0), num(0), num(400), list({str("|")})});
    // One line at cursor + 4 = 12, straddling pixels 11 and 12, and nothing else.
    EXPECT_NE(sep.at(11, 20), 0xff1e293bu);
    EXPECT_NE(sep.at(12, 20), 0xff1e293bu);
    // 400 pixels less the two touched by the line leaves 398 of background.
    EXPECT_EQ(sep.count_row(20, 0xff1e293bu), 398);
}

TEST(PainterBehaviour, StatusBarAndFrameTexts) {
    // Long enough to overrun the bar, so the limit on the right is really put to the test.
    std::string stats(300, 'w');
    Board b(400, 24);
    paint(bi_draw_status_bar, b,
          {num(0), num(0), num(400), num(24), str("h"), str("d"), make_string(stats), str("")});
    // The statistics end 106 pixels before the bar's right edge.
    EXPECT_FALSE(b.any(0xff94a3b8u, 400 - 106, 0, 400, 24));
    // Shows that the statistics were drawn at all; without it, a bar that left them out would pass
    // the check above.
    EXPECT_TRUE(b.any(0xff94a3b8u, 100, 0, 290, 24));
    // A subtitle given as a number is no subtitle.
    const std::vector<Value> frame = {num(10), num(10), num(300), num(100), str("Title")};
    // Three copies of the same five arguments, of which with_none stays as it is and serves as the
    // reference.
    std::vector<Value> with_num = frame, with_none = frame, with_word = frame;
    with_num.push_back(make_int(5));
    with_word.push_back(str("db"));
    EXPECT_EQ(picture(bi_draw_window_frame, with_num), picture(bi_draw_window_frame, with_none));
    // A subtitle given as text must show, which proves that the equality above comes from the
    // number being ignored.
    EXPECT_NE(picture(bi_draw_window_frame, with_word), picture(bi_draw_window_frame, with_none));
}

TEST(PainterBehaviour, ChartsAndTiles) {
    // The tail starts at the ninth argument, after the tile's box, title, value, unit and change
    // text.
    auto tile = [](std::vector<Value> tail) {
        std::vector<Value> a = {num(0), num(0), num(240), num(110), str("QPS"), make_int(12), str("k"), str("+3%")};
        a.insert(a.end(), tail.begin(), tail.end());
        return picture(bi_draw_metric_tile, a);
    };
    EXPECT_EQ(tile({make_int(0)}), tile({}));  // 0 is true
    // A null here differs from leaving the argument out. Together with the line above, this means
    // that a missing argument counts as true and an explicit null does not.
    EXPECT_NE(tile({Value()}), tile({}));
    // A unit given as a number shows no unit.
    EXPECT_EQ(picture(bi_draw_metric_tile, {num(0), num(0), num(240), num(110), str("QPS"), make_int(12), make_int(7)}),
              picture(bi_draw_metric_tile, {num(0), num(0), num(240), num(110), str("QPS"), make_int(12)}));

    // A flat sparkline lies on the bottom edge; fill 0 paints no area.
    Board flat(120, 60);
    paint(bi_draw_sparkline, flat, {num(10), num(10), num(100), num(40), list({num(3), num(3), num(3)}),
                                    make_int(0xffff0000), make_int(0)});
    // The box runs from y = 10 to 10 + 40 = 50, so row 50 is its bottom edge. The mask compares
    // alpha and red only, leaving green and blue free.
    EXPECT_EQ(flat.at(60, 50) & 0xffff0000u, 0xffff0000u);
    // Ten pixels above the line, still inside the box, the board keeps its black background.
    EXPECT_EQ(flat.at(60, 40), 0xff000000u);
    Board one(120, 60);
    paint(bi_draw_sparkline, one, {num(10), num(10), num(100), num(40), list({num(3)})});
    // A single value draws no line: all 120 pixels stay black in the row where the flat line lay.
    EXPECT_EQ(one.count_row(50, 0xff000000u), 120);

    // Badges: an empty label is a 16-pixel pill; 0 is transparent, a colour without alpha is opaque.
    Board pill(60, 30);
    paint(bi_draw_badge, pill, {num(10), num(5), str(""), make_int(0xff00ff00), Value(), num(0)});
    EXPECT_EQ(pill.count_row(10, 0xff00ff00u), 16);
    Board clear(60, 30);
    paint(bi_draw_badge, clear, {num(10), num(5), str(""), make_int(0), Value(), num(0)});
    EXPECT_EQ(clear.count_row(10, 0xff000000u), 60);
    Board blue(60, 30);
    paint(bi_draw_badge, blue, {num(10), num(5), str(""), make_int(0x0000ff), Value(), num(0)});
    // 0x0000ff has a zero alpha byte just as 0 has, yet it is painted as 0xff0000ff. Transparency
    // therefore depends on the whole value being 0, not on the alpha byte.
    EXPECT_EQ(blue.count_row(10, 0xff0000ffu), 16);
}

TEST(PainterBehaviour, TreeAndDesignerRows) {
    auto tree = [](Value node) {
        return picture(bi_draw_nav_tree, {num(0), num(0), num(300), num(200), list({node})});
    };
    // A fractional level is cut to a whole one: 2.7 indents like 2.
    EXPECT_EQ(tree(map({{"label", str("t")}, {"level", num(2.7)}})), tree(map({{"label", str("t")}, {"level", make_int(2)}})));
    // Type words are matched with their case. "Database" is unknown and draws like a node without
    // a type, while "database" in the next check changes the picture.
    EXPECT_EQ(tree(map({{"label", str("t")}, {"type", str("Database")}})), tree(map({{"label", str("t")}})));
    EXPECT_NE(tree(map({{"label", str("t")}, {"type", str("database")}})), tree(map({{"label", str("t")}})));
    // An empty selected id selects nothing, even nodes without ids.
    EXPECT_EQ(picture(bi_draw_nav_tree, {num(0), num(0), num(300), num(200), list({map({})}), str("")}),
              picture(bi_draw_nav_tree, {num(0), num(0), num(300), num(200), list({map({})})}));

    // The board is 720 x 220, larger than the default, so that the 700 x 200 designer fits on it.
    auto designer = [](Value field, std::vector<Value> tail = {}) {
        std::vector<Value> a = {num(0), num(0), num(700), num(200), list({field})};
        a.insert(a.end(), tail.begin(), tail.end());
        return picture(bi_draw_table_designer, a, 720, 220);
    };
    EXPECT_EQ(designer(str("id")), designer(map({{"name", str("id")}})));
    // A null under not_null is not the same as a missing key: the two draw differently.
    EXPECT_NE(designer(map({{"name", str("id")}, {"not_null", Value()}})), designer(map({{"name", str("id")}})));
    EXPECT_NE(designer(map({{"name", str("id")}, {"pk", make_bool(true)}})), designer(map({{"name", str("id")}})));
    // The second optional argument is a word. The number 3 is ignored there, and 0 in the first
    // place equals leaving it out.
    EXPECT_EQ(designer(str("id"), {make_int(0), make_int(3)}), designer(str("id")));
    // An unknown word falls back to the same picture as "fields".
    EXPECT_EQ(designer(str("id"), {make_int(0), str("fields")}), designer(str("id"), {make_int(0), str("Nothing")}));
    // The row index defaults to 0, as shown above, so -1 has to be passed for the picture without
    // that row selected.
    EXPECT_NE(designer(str("id"), {make_int(-1)}), designer(str("id")));
}

TEST(PainterBehaviour, DialogNeverShowsThePassword) {
    auto dialog = [](Value info, std::vector<Value> tail = {}) {
        std::vector<Value> a = {num(0), num(0), num(400), num(340), info};
        a.insert(a.end(), tail.begin(), tail.end());
        return picture(bi_draw_connection_dialog, a);
    };
    // Two different passwords of six characters must give identical pixels, so nothing but the
    // length can show.
    EXPECT_EQ(dialog(map({{"password", str("secret")}})), dialog(map({{"password", str("zzzzzz")}})));
    // Length is counted in characters, not bytes: the first string is two accented letters in four
    // bytes of UTF-8 and draws like "ab".
    EXPECT_EQ(dialog(map({{"password", str("\xC3\xA9\xC3\xA9")}})), dialog(map({{"password", str("ab")}})));
    // A password that is present must still be visible as such; otherwise the two equalities above
    // would hold for a dialog that ignored the key.
    EXPECT_NE(dialog(map({{"password", str("abc")}})), dialog(map({})));
    EXPECT_NE(dialog(map({}), {str("password")}), dialog(map({})));
    // A missing test_ok reads as false, so a status alone is not shown as a success.
    EXPECT_EQ(dialog(map({{"status", str("ok")}})), dialog(map({{"status", str("ok")}, {"test_ok", make_bool(false)}})));
    EXPECT_NE(dialog(map({{"status", str("ok")}})), dialog(map({{"status", str("ok")}, {"test_ok", make_bool(true)}})));
    // Pins the defaults: with no host or port given, the dialog shows these two values.
    EXPECT_EQ(dialog(map({})), dialog(map({{"host", str("127.0.0.1")}, {"port", str("3306")}})));
}

TEST(PainterBehaviour, ConflictResolutionColours) {
    const Value sides = list({map({{"source", str("a")}, {"value", make_int(1)}}), map({{"source", str("b")}})});
    // Samples one pixel per button, 10 right and 2 down from the corner of each rectangle the
    // painter returns. The positions come from the result, so the test does not repeat the layout,
    // and a wrong number of rectangles fails through the vector's size.
    auto buttons = [&](Value taken, Value by) {
        Board b(420, 220);
        Call c = paint(bi_draw_conflict, b,
                       {num(10), num(5), num(400), num(200),
                        map({{"key", str("k")}, {"field", str("f")}, {"sides", sides}, {"taken", taken}, {"by", by}})});
        std::vector<uint32_t> out;
        for (const Value& r : c.result.as_list())
            out.push_back(b.at(int(field_num(r, "x", 0)) + 10, int(field_num(r, "y", 0)) + 2));
        return out;
    };
    // While nothing is taken, both buttons have the same blue and either side can still be chosen.
    EXPECT_EQ(buttons(Value(), Value()), (std::vector<uint32_t>{0xff2563ebu, 0xff2563ebu}));
    // Once "b" is taken, its button turns green and the other one grey.
    EXPECT_EQ(buttons(str("b"), str("rule")), (std::vector<uint32_t>{0xff334155u, 0xff16a34au}));
    // A taken name that matches no side still counts as decided: both buttons are grey and neither
    // is green.
    EXPECT_EQ(buttons(str("nobody"), Value()), (std::vector<uint32_t>{0xff334155u, 0xff334155u}));
}

TEST(PainterBehaviour, EditorTokensLinesAndPopupBadges) {
    auto editor = [](Value code, std::vector<Value> tail = {}) {
        std::vector<Value> a = {num(0), num(0), num(300), num(100), code};
        a.insert(a.end(), tail.begin(), tail.end());
        return picture(bi_draw_sql_editor, a, 300, 100);
    };
    // A carriage return before a line feed leaves no trace in the picture.
    EXPECT_EQ(editor(str("ab\r\ncd")), editor(str("ab\ncd")));
    // The last number, 99, lies past the end of both texts. Neither shows any code, so a text of
    // two lines and one of a single line look the same.
    EXPECT_EQ(editor(str("a\nb"), {make_int(1), make_int(0), make_int(99)}),
              editor(str("zzz"), {make_int(1), make_int(0), make_int(99)}));
    // A negative value is held at the start: -4 gives the same view as leaving the arguments out.
    EXPECT_EQ(editor(str("a"), {make_int(1), make_int(0), make_int(-4)}), editor(str("a")));
    Board kw(300, 100);
    paint(bi_draw_sql_editor, kw, {num(0), num(0), num(300), num(100), str("SELECT 1"), make_int(0), make_int(-1)});
    EXPECT_TRUE(kw.any(0xff38bdf8u, 56, 8, 150, 28));  // the keyword
    EXPECT_TRUE(kw.any(0xfffb923cu, 56, 8, 150, 28));  // the number
    EXPECT_FALSE(kw.any(0x2038bdf8u, 45, 0, 300, 100));
    // A long line is cut at the first token that would reach the margin.
    Board cut(200, 40);
    paint(bi_draw_sql_editor, cut, {num(0), num(0), num(200), num(40), str("aaaa bbbb cccc dddd eeee ffff gggg")});
    // Covers the last 8 columns, 192 to 200, over the full height: no pixel there may have the
    // colour of plain text.
    EXPECT_FALSE(cut.any(0xfff1f5f9u, 192, 0, 200, 40));

    auto popup = [](Value item) {
        return picture(bi_draw_autocomplete_popup, {num(0), num(0), num(300), list({item}), make_int(-1)});
    };
    // Kinds are matched with their case, like node types in the tree: "Table" gets no badge and
    // the item draws like a plain string.
    EXPECT_EQ(popup(map({{"text", str("users")}, {"kind", str("Table")}})), popup(str("users")));
    EXPECT_NE(popup(map({{"text", str("users")}, {"kind", str("table")}})), popup(str("users")));
    // With no items nothing is drawn, not even a frame, although index 0 is passed. The reference
    // is an untouched board of the size picture() uses by default.
    EXPECT_EQ(picture(bi_draw_autocomplete_popup, {num(0), num(0), num(300), list({}), make_int(0)}),
              Board(400, 360).canvas->pixels);
}

TEST(PainterBehaviour, GridDirtyKeysAndSortArrow) {
    const auto clean = grid_picture(map({}));
    // Keys read "row:column", both counted from 0, so "0:1" is the cell x under column b. The null
    // value shows that the key's presence alone marks the cell.
    const auto by_index = grid_picture(map({{"0:1", Value()}}));
    EXPECT_NE(by_index, clean);
    EXPECT_EQ(grid_picture(map({{"0:b", Value()}})), by_index);   // row and column name
    EXPECT_EQ(grid_picture(map({{"k:b", Value()}})), by_index);   // first cell and column name
    // The third column has no name and is addressed as col_2, from its index counted from 0.
    EXPECT_NE(grid_picture(map({{"0:col_2", Value()}})), clean);  // a nameless column
    // The grid has one row, so row 1 does not exist and the key marks nothing.
    EXPECT_EQ(grid_picture(map({{"1:1", Value()}})), clean);
    EXPECT_EQ(grid_picture(str("0:1")), clean);  // no map: ignored

    // The tail begins at the ninth argument, the sorted column, followed by the direction. There
    // are no rows, so any difference comes from the header.
    auto sorted = [](std::vector<Value> tail) {
        std::vector<Value> a = {num(0), num(0), num(400), num(120), list({str("a")}), list({}), make_int(-1), make_int(-1)};
        a.insert(a.end(), tail.begin(), tail.end());
        return picture(bi_draw_data_grid, a);
    };
    EXPECT_NE(sorted({str("a")}), sorted({}));
    // An explicit null direction reads as false, while leaving it out, as the next check shows,
    // gives the opposite arrow.
    EXPECT_EQ(sorted({str("a"), Value()}), sorted({str("a"), make_bool(false)}));
    EXPECT_NE(sorted({str("a"), Value()}), sorted({str("a")}));
    // Column names are compared with their case: "A" does not match column "a", so no arrow
    // appears.
    EXPECT_EQ(sorted({str("A")}), sorted({}));
}
