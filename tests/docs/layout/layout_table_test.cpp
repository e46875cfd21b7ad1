// Table layout under the fixed font (10 px per character): column measures,
// spans, percentages, the table's width and place, row heights and the
// limits on rows and columns.
#include <gtest/gtest.h>

#include "docs/layout/engine.h"
#include "layout_fixture.h"

namespace {

using namespace layout_test;

// With cell padding and the table border at zero, column widths follow from content alone: a 100
// px block makes a 100 px column, and its neighbour starts at x = 100. The x and width figures
// below depend on this.
const char* kCss = "td, th { padding: 0 } table { border: 0 }";

// Builds an empty box of exact size. It has nothing to wrap, so its width is the least and the
// preferred width of its cell alike. The default height of 10 gives a 14 px line.
std::string block(int w, int h = 10) {
    return "<div style='display:inline-block;width:" + std::to_string(w) + "px;height:" + std::to_string(h) +
           "px'></div>";
}

// An inline block sits on the baseline, so its line is 4 px (the font's
// descent under the fixed font) taller than the block.
struct CellRow {
    const char* what;
    std::string body;
    // Viewport width handed to the layout. The rows all use 800 and get a narrower room from a
    // wrapping div instead.
    int width;
    const char* id;
    // The test skips negative values, so a box expected left of or above the page's origin can't
    // be described here.
    int x, y, w, h;  // -1: not checked
};

// Each row lays out its own page and checks one box. In the first, the minimums sum to 80 and the
// preferred widths, after the cap, to 150 + 90 = 240. A room of 200 lies three quarters of the
// way, so the columns get 40 + 110 * 0.75 = 122 and 40 + 50 * 0.75 = 77, cut to whole pixels. In
// the second, the spanning text is 30 characters or 300 px, which columns of 100 and 50 share as
// 200 and 100. In the third, 300 px has to be the other 75%, hence 400 in total.
TEST(TableLayout, CellBoxes) {
    const CellRow rows[] = {
        // Preferred 290 and 90, minimums 40: the first is capped at 150 and
        // both interpolate between minimum and preferred in 200 px.
        {"capped columns interpolate",
         "<div style='width:200px'><table><tr><td id=a>aaaa aaaa aaaa aaaa aaaa aaaa</td><td id=b>bbbb "
         "bbbb</td></tr></table></div>",
         800, "b", 122, 0, 77, -1},
        {"a spanning cell widens its columns in proportion",
         "<table><tr><td colspan=2>aaaaaaaaaaaaaaa aaaaaaaaaaaaaa</td></tr><tr><td id=a>" + block(100) +
             "</td><td id=b>" + block(50) + "</td></tr></table>",
         800, "b", 200, -1, 100, -1},
        {"a 25% column beside 300 px makes the table 400 wide",
         "<table><tr><td id=a style='width:25%'></td><td id=b>" + block(300) + "</td></tr></table>", 800, "b", 100,
         -1, 300, -1},
        {"a fixed cell width holds its column", "<table><tr><td id=a style='width:120px'>x</td><td id=b>yy</td></tr></table>",
         800, "b", 120, -1, 20, -1},
        {"a fixed width narrower than the content leaves the cell its preference",
         "<table><tr><td style='width:50px'>aaaa aaaa aaaa</td><td id=b>b</td></tr></table>", 800, "b", 140, -1, 10,
         -1},
        {"a fixed width is also the cell's minimum when the room is short",
         "<div style='width:100px'><table><tr><td style='width:80px'></td><td id=b>" + block(60) +
             "</td></tr></table></div>",
         800, "b", 80, -1, 60, -1},
        {"a fixed width wider than the content is the cell's preference",
         "<table><tr><td style='width:50px'>aa</td><td id=b>b</td></tr></table>", 800, "b", 50, -1, 10, -1},
        {"a 300 px box in a 200 px container gives a 300 px table",
         "<div style='width:200px'><table id=a><tr><td>" + block(300) + "</td></tr></table></div>", 800, "a", 0, -1,
         300, -1},
        {"two cells wider together than the room stand side by side",
         "<div style='width:200px'><table><tr><td>" + block(150) + "</td><td id=b>" + block(120) +
             "</td></tr></table></div>",
         800, "b", 150, -1, 120, -1},
        {"content that cannot fit widens the table past the room",
         "<div style='width:100px'><table id=a><tr><td>" + block(150) + "</td></tr></table></div>", 800, "a", 0, -1,
         150, -1},
        {"rowspan stretches over the rows it covers",
         "<table><tr><td id=a rowspan=2>x</td><td>" + block(10, 30) + "</td></tr><tr><td>" + block(10, 20) +
             "</td></tr></table>",
         800, "a", 0, 0, -1, 58},
        {"a last-row rowspan reaches the table's bottom",
         "<table><tr><td>" + block(10, 30) + "</td><td></td></tr><tr><td>" + block(10, 20) +
             "</td><td id=a rowspan=2>x</td></tr></table>",
         800, "a", -1, 34, -1, 24},
        // 54 over rows of 18 and 18: each grows by half of 18.
        {"a spanning cell taller than its rows shares the difference",
         "<table><tr><td rowspan=2>" + block(10, 50) + "</td><td>x</td></tr><tr><td id=a>y</td></tr></table>", 800,
         "a", -1, 27, -1, 27},
        // 104 over rows of 24 and 44: they grow by 12 and 23, and the
        // division's leftover pixel goes to the last.
        {"the difference is shared in proportion to the rows' heights",
         "<table><tr><td rowspan=2>" + block(10, 100) + "</td><td>" + block(10, 20) + "</td></tr><tr><td id=a>" +
             block(10, 40) + "</td></tr></table>",
         800, "a", -1, 36, -1, 68},
        // 104 over rows of 24, 14 and 34: the middle row, where another
        // spanning cell begins, takes all 32.
        {"a row where another span begins takes the difference",
         "<table><tr><td rowspan=3>" + block(10, 100) + "</td><td>" + block(10, 20) +
             "</td></tr><tr><td rowspan=2></td><td id=a>" + block(10, 10) + "</td></tr><tr><td>" + block(10, 30) +
             "</td></tr></table>",
         800, "a", -1, 24, -1, 46},
        // The last row's rowspan covers that row alone: the difference is
        // shared by height as though the cell spanned nothing.
        {"a span cut short by the table's end does not count as one beginning",
         "<table><tr><td rowspan=2>" + block(10, 100) + "</td><td>" + block(10, 20) + "</td></tr><tr><td id=a>" +
             block(10, 40) + "</td><td rowspan=4></td></tr></table>",
         800, "a", -1, 36, -1, 68},
        {"a row span past the last row ends with the table",
         "<table><tr><td>x</td><td id=a rowspan=5>" + block(10, 60) + "</td></tr><tr><td>y</td></tr></table>", 800,
         "a", -1, 0, -1, 64},
        {"span-1 cells stretch to the row height",
         "<table><tr><td id=a>x</td><td>" + block(10, 40) + "</td></tr></table>", 800, "a", -1, -1, -1, 44},
        {"a direct row comes before the body's rows",
         "<table><tbody><tr><td id=b>x</td></tr></tbody><tr><td id=a>" + block(10, 25) + "</td></tr></table>", 800,
         "b", -1, 29, -1, -1},
        {"rowspan 3 pushes the next two rows' cells right",
         "<table><tr><td rowspan=3>" + block(60) + "</td><td>" + block(40) + "</td></tr><tr><td id=a>x</td></tr><tr><td>y</td></tr></table>",
         800, "a", 60, -1, -1, -1},
        {"the row after a rowspan starts in column 0 again",
         "<table><tr><td rowspan=3>" + block(60) + "</td><td>" + block(40) +
             "</td></tr><tr><td>x</td></tr><tr><td>y</td></tr><tr><td id=a>z</td></tr></table>",
         800, "a", 0, -1, -1, -1},
        {"a 50% table with auto margins is centred",
         "<div style='width:600px'><table id=a style='width:50%;margin:0 auto'><tr><td>x</td></tr></table></div>", 800,
         "a", 150, -1, 300, -1},
        {"an auto table in a centred block moves to the middle",
         "<div style='width:600px;text-align:center'><table id=a><tr><td>" + block(200) + "</td></tr></table></div>",
         800, "a", 200, -1, 200, -1},
    };
    for (const CellRow& r : rows) {
        // Names the row in a failure message, since the checks below are the same lines for every
        // row.
        SCOPED_TRACE(r.what);
        const Laid l = lay_out(page(r.body), kCss, r.width);
        // The box belongs to the layout result, so that result is held in a local for as long as
        // the pointer is used.
        const web::ElementBox* b = l.box_with_id(r.id);
        // A missing box ends the whole test here, before the null pointer is read; rows further
        // down are then not run.
        ASSERT_NE(b, nullptr);
        // Zero is a real expectation, as for a cell in column 0, so the test is for zero or more
        // and not for non-zero.
        if (r.x >= 0) {
            EXPECT_EQ(b->x, r.x);
        }
        if (r.y >= 0) {
            EXPECT_EQ(b->y, r.y);
        }
        if (r.w >= 0) {
            EXPECT_EQ(b->width, r.w);
        }
        if (r.h >= 0) {
            EXPECT_EQ(b->height, r.h);
        }
    }
}

// The first cell holds one line of text, 18 px high, beside a cell of 40 + 4 = 44 px. The painted
// background has to take the row's height and not the height of the cell's own content.
TEST(TableLayout, BackgroundsStretchWithTheirRows) {
    const Laid l = lay_out(page("<table><tr><td id=a style='background:#f00'>x</td><td>" + block(10, 40) +
                                "</td></tr></table>"),
                           kCss);
    const web::DisplayItem* fill = nullptr;
    // Picks the fill by the node it was painted for. If that node had several fills, the last one
    // would be kept.
    for (const auto& it : l.doc->items)
        if (it.kind == web::kItemFill && it.node && it.node->attr("id") == "a") fill = &it;
    ASSERT_NE(fill, nullptr);
    EXPECT_EQ(fill->height, 44);
}

// The count is of cells, not rows: the cell with colspan 200 goes, and the plain cell after it
// goes too although it spans one column, which makes 2. The row before them is untouched.
TEST(TableLayout, ColumnOverflowDropsTheRestOfTheRowAndCountsIt) {
    const Laid l = lay_out(
        page("<table><tr><td id=a>x</td></tr><tr><td colspan=200 id=b>y</td><td id=c>z</td></tr></table>"), kCss);
    EXPECT_NE(l.box_with_id("a"), nullptr);
    EXPECT_EQ(l.box_with_id("b"), nullptr);
    EXPECT_EQ(l.box_with_id("c"), nullptr);
    EXPECT_EQ(l.doc->dropped, 2u);
}

TEST(TableLayout, RowsPastTheLimitAreCounted) {
    std::string body = "<table>";
    // Each cell's text is its row's index from 0, so looking up a text tells which rows were kept.
    for (int i = 0; i < 4100; ++i) body += "<tr><td>" + std::to_string(i) + "</td></tr>";
    body += "</table>";
    const Laid l = lay_out(page(body), kCss);
    // 4100 rows less 4 leaves 4096, indexes 0 to 4095. The two lookups below check both sides of
    // that edge, so an error of one row shows up.
    EXPECT_EQ(l.doc->dropped, 4u);
    EXPECT_NE(l.text("4095"), nullptr);
    EXPECT_EQ(l.text("4096"), nullptr);
}

// Reads the attributes straight from the parsed tree, with no layout. Zero, negative and
// non-numeric values become 1, leading space and trailing letters are ignored so that ' 2abc'
// gives 2, and a rowspan of 5000 is held at 1024.
TEST(TableLayout, SpanAttributes) {
    struct Row {
        const char* markup;
        int colspan, rowspan;
    };
    const Row rows[] = {
        {"<td>", 1, 1},
        {"<td colspan=3 rowspan=2>", 3, 2},
        {"<td colspan=0 rowspan=0>", 1, 1},
        {"<td colspan=x rowspan=-4>", 1, 1},
        {"<td colspan=' 2abc' rowspan=5000>", 2, 1024},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.markup);
        // The markup column holds just the opening tag; the table, the row and the closing tags
        // are added here so the cell has its usual parents.
        auto root = web::parse_markup(std::string("<table><tr>") + r.markup + "</td></tr></table>");
        const web::Node* td = web::find_element(*root, "td");
        ASSERT_NE(td, nullptr);
        EXPECT_EQ(web::cell_colspan(*td), r.colspan);
        EXPECT_EQ(web::cell_rowspan(*td), r.rowspan);
    }
}

}  // namespace
