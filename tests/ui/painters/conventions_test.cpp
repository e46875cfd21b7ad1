// What every member shares: usage texts, list and record errors, the canvas
// check, untouched pixels after a refused call, and the returned handle.
#include <gtest/gtest.h>

#include "painter_support.h"

using namespace painter_test;
using namespace ovex::userland::velth::painters;

namespace {

// One row per painter, shared by the tests below, so a new painter gets the common checks by
// adding a row.
struct Member {
    const char* name;
    NativeFn fn;
    // Compared character for character with the error, so changing a painter's signature text
    // means changing it here too.
    const char* usage;
    std::vector<Value> good;  // the least arguments after cv
    int bad_at;               // index in `good` of a list or record argument, or -1
    const char* bad_error;    // the error when that argument is the int 5
};

// Indices in bad_at do not count the canvas: for draw_bar_chart the arguments are x, y, w, h and
// the list, so the list is index 4. The error wording differs between painters. Some put the
// argument name in brackets, draw_conflict answers with its whole usage text, and
// draw_connection_dialog has a sentence of its own.
std::vector<Member> members() {
    // An empty map is a valid conflict and a valid conn_info, so m can stand in the good
    // arguments; only the type is required there.
    Value l = list({num(1), num(2)}), m = map({});
    return {
        {"draw_autocomplete_popup", bi_draw_autocomplete_popup,
         "draw_autocomplete_popup wants (cv, x, y, w, items, active_index, [is_dark])",
         {num(1), num(2), num(100), list({str("a")}), num(0)}, 3,
         "draw_autocomplete_popup (items)() wants a list, got a int"},
        {"draw_badge", bi_draw_badge, "draw_badge wants (cv, x, y, label, [bg_color, text_color, radius])",
         {num(1), num(2), str("new")}, -1, nullptr},
        {"draw_bar_chart", bi_draw_bar_chart,
         "draw_bar_chart wants (cv, x, y, w, h, data_points, [labels, bar_color, bg_color])",
         {num(1), num(2), num(80), num(60), l}, 4, "draw_bar_chart() wants a list, got a int"},
        {"draw_button", bi_draw_button, "draw_button wants (cv, x, y, w, h, label, [variant, state])",
         {num(1), num(2), num(80), num(30), str("OK")}, -1, nullptr},
        {"draw_card", bi_draw_card, "draw_card wants (cv, x, y, w, h, [radius, bg_color, border_color, shadow_blur])",
         {num(1), num(2), num(80), num(30)}, -1, nullptr},
        {"draw_conflict", bi_draw_conflict, "draw_conflict wants (cv, x, y, w, h, conflict, [hover_source])",
         {num(1), num(2), num(300), num(150), m}, 4, "draw_conflict wants (cv, x, y, w, h, conflict, [hover_source])"},
        {"draw_connection_dialog", bi_draw_connection_dialog,
         "draw_connection_dialog wants (cv, x, y, w, h, conn_info, [active_field_id, is_dark])",
         {num(1), num(2), num(300), num(320), m}, 4, "draw_connection_dialog wants a map of conn_info"},
        {"draw_data_grid", bi_draw_data_grid,
         "draw_data_grid wants (cv, x, y, w, h, columns, rows, [selected_row, selected_col, sort_col, sort_asc, "
         "scroll_x, scroll_y, page_info, is_dark, dirty_cells, editing_cell])",
         {num(1), num(2), num(300), num(150), list({str("id")}), list({list({num(1)})})}, 5,
         "draw_data_grid (rows)() wants a list, got a int"},
        {"draw_donut_chart", bi_draw_donut_chart,
         "draw_donut_chart wants (cv, cx, cy, outer_r, inner_r, values, [colors])",
         {num(50), num(50), num(40), num(20), l}, 4, "draw_donut_chart() wants a list, got a int"},
        {"draw_icon", bi_draw_icon, "draw_icon wants (cv, x, y, size, icon_name, [color, line_width])",
         {num(1), num(2), num(16), str("check")}, -1, nullptr},
        {"draw_menu_bar", bi_draw_menu_bar, "draw_menu_bar wants (cv, x, y, w, items, [active_idx, is_dark])",
         {num(1), num(2), num(200), list({str("File")})}, 3, "draw_menu_bar() wants a list, got a int"},
        {"draw_metric_tile", bi_draw_metric_tile,
         "draw_metric_tile wants (cv, x, y, w, h, title, value, [unit, delta, delta_good, spark_data])",
         {num(1), num(2), num(200), num(100), str("QPS"), num(12)}, -1, nullptr},
        {"draw_nav_tree", bi_draw_nav_tree,
         "draw_nav_tree wants (cv, x, y, w, h, nodes, [selected_id, scroll_y, is_dark])",
         {num(1), num(2), num(200), num(150), list({str("t")})}, 4, "draw_nav_tree() wants a list, got a int"},
        {"draw_progress_bar", bi_draw_progress_bar,
         "draw_progress_bar wants (cv, x, y, w, h, percent, [fill_color, bg_color, radius])",
         {num(1), num(2), num(100), num(10), num(50)}, -1, nullptr},
        {"draw_query_plan", bi_draw_query_plan, "draw_query_plan wants (cv, x, y, w, h, plan_nodes, [is_dark])",
         {num(1), num(2), num(300), num(150), list({str("Scan")})}, 4, "draw_query_plan() wants a list, got a int"},
        {"draw_sparkline", bi_draw_sparkline,
         "draw_sparkline wants (cv, x, y, w, h, data_points, [line_color, fill_color, line_width])",
         {num(1), num(2), num(100), num(30), l}, 4, "draw_sparkline() wants a list, got a int"},
        {"draw_sql_editor", bi_draw_sql_editor,
         "draw_sql_editor wants (cv, x, y, w, h, code, [cursor_line, cursor_col, scroll_line, is_dark])",
         {num(1), num(2), num(300), num(100), str("SELECT 1")}, -1, nullptr},
        {"draw_status_bar", bi_draw_status_bar,
         "draw_status_bar wants (cv, x, y, w, h, host_info, db_info, query_stats, encoding, [is_connected, is_dark])",
         {num(1), num(2), num(300), num(24), str("host"), str("db"), str("3 rows"), str("UTF-8")}, -1, nullptr},
        {"draw_tab_bar", bi_draw_tab_bar, "draw_tab_bar wants (cv, x, y, w, tabs, [active_idx, is_dark])",
         {num(1), num(2), num(300), list({str("q1")})}, 3, "draw_tab_bar() wants a list, got a int"},
        {"draw_table_designer", bi_draw_table_designer,
         "draw_table_designer wants (cv, x, y, w, h, fields, [selected_idx, active_subtab, is_dark])",
         {num(1), num(2), num(300), num(150), list({str("id")})}, 4, "draw_table_designer() wants a list, got a int"},
        {"draw_toolbar", bi_draw_toolbar, "draw_toolbar wants (cv, x, y, w, tools, [active_id, is_dark])",
         {num(1), num(2), num(300), list({str("refresh")})}, 3, "draw_toolbar() wants a list, got a int"},
        {"draw_window_frame", bi_draw_window_frame,
         "draw_window_frame wants (cv, x, y, w, h, title, [subtitle, is_dark])",
         {num(1), num(2), num(300), num(150), str("Title")}, -1, nullptr},
    };
}

}  // namespace

// For each painter three kinds of refused call run on one board: too few arguments, no canvas, and
// a wrong type where a list or map is due.
TEST(PainterConventions, ErrorsLeaveTheCanvasAsItWas) {
    for (const Member& m : members()) {
        SCOPED_TRACE(m.name);
        Board b(320, 340, 0xff102030u);
        // Taken once before the first refused call, so the single comparison at the end of the
        // loop catches a stray write from any of them.
        const std::vector<uint32_t> before = b.canvas->pixels;

        // One argument short of the least count: the usage text.
        std::vector<Value> shorter = m.good;
        // The good arguments are already the minimum, so dropping the last one is enough.
        // draw_badge is left with x and y but no label.
        shorter.pop_back();
        Call c = paint(m.fn, b, shorter);
        EXPECT_TRUE(c.result.is_nil());
        EXPECT_EQ(c.err, m.usage);

        // No canvas in front.
        std::vector<Value> no_canvas = m.good;
        // A number takes the canvas's place and the count stays sufficient, so the call gets past
        // the count check and fails on the handle. It goes through call and not paint, because
        // paint supplies the board's own handle.
        no_canvas.insert(no_canvas.begin(), num(1));
        c = call(m.fn, no_canvas);
        EXPECT_TRUE(c.result.is_nil());
        EXPECT_EQ(c.err, std::string(m.name) + "() expects a canvas handle as first argument");

        // Rows with -1 have no list or map to spoil, and their bad_error is null, so it must not
        // be read.
        if (m.bad_at >= 0) {
            std::vector<Value> bad = m.good;
            // Only this one argument is spoiled. The others stay valid, so the error can come from
            // nothing else.
            bad[static_cast<size_t>(m.bad_at)] = make_int(5);
            c = paint(m.fn, b, bad);
            EXPECT_TRUE(c.result.is_nil());
            EXPECT_EQ(c.err, m.bad_error);
        }
        EXPECT_TRUE(b.canvas->pixels == before);
    }
    // The grid checks its columns before its rows.
    Board b(100, 100);
    // Both columns and rows have a wrong type here. The error names the columns, which shows which
    // of the two is checked first.
    Call c = paint(bi_draw_data_grid, b, {num(0), num(0), num(50), num(50), str("x"), make_int(2)});
    EXPECT_EQ(c.err, "draw_data_grid (columns)() wants a list, got a string");
}

// Runs the minimum arguments of each row successfully, then feeds the result back in as the canvas
// of a second call.
TEST(PainterConventions, EveryMemberButTheConflictCardReturnsTheSameCanvas) {
    for (const Member& m : members()) {
        SCOPED_TRACE(m.name);
        // Large enough for the tallest row, the dialog, which starts at y 2 and is 320 high, so it
        // ends at 322 of 340.
        Board b(320, 340);
        Call c = paint(m.fn, b, m.good);
        EXPECT_EQ(c.err, "");
        // This painter answers with a list instead of the canvas, so there is nothing to chain and
        // the rest of the loop body is skipped.
        if (std::string(m.name) == "draw_conflict") {
            EXPECT_EQ(c.result.tag, ValueTag::List);
            continue;
        }
        // Compares object pointers, so a new handle to an equal copy of the canvas would fail.
        EXPECT_EQ(c.result.object.get(), b.handle.object.get());
        // Chained: the result paints on the same canvas.
        const std::vector<uint32_t> once = b.canvas->pixels;
        // The returned value takes the first place, where paint would otherwise put the board's
        // handle.
        std::vector<Value> again = m.good;
        again.insert(again.begin(), c.result);
        EXPECT_EQ(call(m.fn, again).err, "");
        // Only the dialog is asked to change the picture on a second pass, because its dimming
        // adds up. The changed pixels are read from the original board, so they also show that the
        // returned handle leads to it.
        if (std::string(m.name) == "draw_connection_dialog") {
            EXPECT_FALSE(b.canvas->pixels == once);  // dims twice
        }
    }
}

// Goes through the script engine and not the C++ functions, so it covers the registered names and
// their argument limits.
TEST(PainterConventions, RegisteredWithTheirCounts) {
    velth_test::ScriptVm vm;
    // The progress bar call passes nine arguments, the full count in its usage text, with nil in
    // the three optional places. It must be accepted, or r.ok is false.
    auto r = vm.run(
        "let cv = canvas_create(64, 64)\n"
        "print(draw_badge(cv, 1, 2, \"x\") == cv)\n"
        "print(draw_progress_bar(cv, 0, 0, 10, 4, 1, nil, nil, nil))\n");
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.lines.at(0), "true");
    // A call with too many arguments never reaches the member.
    auto r2 = vm.run("let cv = canvas_create(8, 8)\ndraw_icon(cv, 0, 0, 8, \"x\", 1, 2, 3)\n");
    // The usage text of draw_icon allows seven arguments with the canvas, and this script passes
    // eight.
    EXPECT_FALSE(r2.ok);
}
