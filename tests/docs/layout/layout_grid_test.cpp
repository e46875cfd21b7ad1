// Grid track sizing and grid placement, with figures worked out by hand
// under the fixed font (10 px a character, 18 px lines).
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <utility>
#include <vector>

#include "docs/layout/flex_grid.h"
#include "layout_fixture.h"

namespace {

using namespace layout_test;

// Checks grid layout at three levels, from the helpers up to whole pages. Track lists go straight
// to size_grid_tracks and line texts to parse_grid_line, without a document. Placement is then
// checked on laid-out pages through check_cases, which matches expected boxes to elements by the
// ids a, b, c in order. The last tests build large pages in loops to cover many rows and deep
// nesting.
struct TrackRow {
    const char* list;
    // available is the width to share out, gap the space between two tracks, and items the number
    // of children, which matters to auto-fit.
    int available, gap, items;
    // One size per resulting track, in order, so the length of the list is checked too.
    std::vector<int32_t> want;
};

TEST(GridTracks, ListsBecomeWholePixelSizes) {
    // Some rows traced: three 100 px tracks and two gaps need 320 of 350, and a fourth would need
    // 430, so auto-fill makes three; auto-fit with two items drops the empty third. minmax(120px,
    // 1fr) fits four times in 500, and the tracks then grow to 500 / 4 = 125. With 318 to share,
    // 2fr of 8fr is 79.5, below the minimum of 100, so that track is held at 100 and the others
    // split 218 into 109 each. The results of 8 are a floor for tracks that would end up narrower.
    const TrackRow rows[] = {
        {"", 300, 0, 0, {300}},
        {"", 3, 0, 0, {8}},
        {"1fr 20% 50px", 0, 0, 0, {8, 8, 50}},
        {"repeat(auto-fill, 100px)", 350, 10, 0, {100, 100, 100}},
        {"repeat(auto-fit, 100px)", 350, 10, 2, {100, 100}},
        {"repeat(auto-fill, minmax(120px, 1fr))", 500, 0, 0, {125, 125, 125, 125}},
        {"repeat(auto-fill, minmax(120px, 1fr))", 230, 0, 0, {230}},
        {"repeat(auto-fill, 1fr)", 500, 0, 0, {500}},
        {"repeat(auto-fill, auto)", 500, 0, 0, {500}},
        {"repeat(0, 50px)", 500, 0, 0, {50}},
        {"1fr 1fr", 300, 10, 0, {145, 145}},
        {"100px 1fr 2fr", 400, 0, 0, {100, 100, 200}},
        {"0fr 0px calc(10px) [a] 1fr", 500, 0, 0, {100, 100, 100, 100, 100}},
        {"minmax(100px, 50px)", 500, 0, 0, {50}},
        {"minmax(100px,auto) 50px", 500, 0, 0, {450, 50}},
        {"minmax(100px, 200px) 1fr", 500, 0, 0, {200, 300}},
        {"min(200px, 50%) max(2em, 40px) 1.5rem 12pt", 300, 0, 0, {150, 40, 23, 16}},
        {"auto auto auto", 100, 0, 0, {33, 33, 33}},
        // A flexible track held at its minimum leaves the rest to the others.
        {"minmax(100px, 2fr) 3fr 3fr", 318, 0, 0, {100, 109, 109}},
        {"repeat(2, 50px 1fr)", 300, 0, 0, {50, 100, 50, 100}},
        // A factor past a float is still a factor, not infinite over infinite.
        {"1fr 999999999999999999999999999999999999999999999999999999999999fr", 300, 0, 0, {8, 299}},
    };
    for (const TrackRow& r : rows) {
        std::vector<int32_t> sizes;
        web::size_grid_tracks(sizes, r.list, r.available, r.gap, 15, nullptr, nullptr, r.items);
        // EXPECT rather than ASSERT lets the other rows run, and the list text names the one that
        // failed.
        EXPECT_EQ(sizes, r.want) << r.list;
    }
    std::vector<int32_t> sizes;
    std::vector<uint8_t> kinds;
    // Asks for 300 tracks and gets 24: the number of tracks is capped, however many the list
    // repeats.
    web::size_grid_tracks(sizes, "repeat(300, 10px)", 5000, 0, 15, nullptr, &kinds, 0);
    EXPECT_EQ(sizes.size(), 24u);
    // kinds runs parallel to sizes, one entry per track, also when the cap applies.
    EXPECT_EQ(kinds.size(), 24u);
    // sizes and kinds still hold 24 entries from the call before; the exact comparison below also
    // shows that the output is replaced, not appended to.
    web::size_grid_tracks(sizes, "min-content max-content auto minmax(1px, 9px) 2fr", 500, 0, 15, nullptr, &kinds, 0);
    EXPECT_EQ(kinds, (std::vector<uint8_t>{web::kTrackMinContent, web::kTrackMaxContent, web::kTrackAuto,
                                           web::kTrackBounded, web::kTrackSized}));
    // Content widths, one per track. The first two tracks take theirs, 30 and 40, and auto takes
    // what is left of 200, which is 130 and more than its own 50.
    const std::vector<int32_t> content{30, 40, 50};
    web::size_grid_tracks(sizes, "min-content max-content auto", 200, 0, 15, &content, nullptr, 0);
    EXPECT_EQ(sizes, (std::vector<int32_t>{30, 40, 130}));
}

// Line numbers in the text count from 1, the parsed start from 0, and -1 means that no start was
// given. "2 / 4" therefore gives start 1 and span 4 - 2 = 2. Names and negative numbers yield no
// start, and an end before the start falls back to a span of 1.
TEST(GridTracks, LinesReadStartAndSpan) {
    struct {
        const char* text;
        int start, span;
    } rows[] = {{"", -1, 1},        {"2", 1, 1},          {"2 / 4", 1, 2},     {"span 3", -1, 3}, {"1 / span 2", 0, 2},
                {"span 1", -1, 1},  {"-1", -1, 1},        {"a / b", -1, 1},    {"3 / 2", 2, 1}};
    for (const auto& r : rows) {
        // No row expects a span of 0, and only "1 / span 2" expects a start of 0, so an output
        // left unwritten shows up in the other rows.
        int32_t start = 0, span = 0;
        web::parse_grid_line(r.text, start, span);
        EXPECT_EQ(start, r.start) << r.text;
        EXPECT_EQ(span, r.span) << r.text;
    }
}

struct GridCase {
    const char* what;
    const char* body;
    // The outer index picks the id, so the first entry belongs to a. An inner list needs all four
    // numbers, because check_cases reads four without looking at its length.
    std::vector<std::vector<int>> boxes;  // x, y, w, h of ids a, b, c ... (-1 not checked)
};

// Lays out each case on a page 800 px wide and compares the listed boxes. An ASSERT here returns
// from this helper only: the remaining cases are skipped, but the calling test goes on.
void check_cases(const std::vector<GridCase>& cases) {
    for (const GridCase& r : cases) {
        const Laid l = lay_out(page(r.body), "", 800, 0);
        for (size_t i = 0; i < r.boxes.size(); ++i) {
            // A string of one character: index 0 gives "a", index 1 gives "b".
            const std::string id(1, static_cast<char>('a' + i));
            const web::ElementBox* b = l.box_with_id(id);
            ASSERT_NE(b, nullptr) << r.what << ": no box " << id;
            const int got[4] = {b->x, b->y, b->width, b->height};
            const char* names[4] = {"x", "y", "width", "height"};
            for (int k = 0; k < 4; ++k)
                if (r.boxes[i][k] >= 0) {
                    EXPECT_EQ(got[k], r.boxes[i][k]) << r.what << ": " << id << " " << names[k];
                }
        }
    }
}

// Expected boxes follow from column widths, row heights and gaps. In the first case b makes the
// first row 30 px tall, so c starts at y 30, while a keeps its own height of 10.
TEST(GridLayout, PlacesItemsInCells) {
    // In the case with line numbers, b needs three free columns and goes to the second row, column
    // 5 is clamped to the third, and d fills the gap left at the first cell. In the grid-area
    // case, row 2 starts at 20 + 5 = 25. Centring 80 px of text in a 200 px column gives x 60.
    check_cases({
        {"1fr 1fr with three children: two rows, the row as tall as its tallest",
         "<div id=g style='display:grid;grid-template-columns:1fr 1fr;width:400px'><i id=a style='height:10px;display:block'></i>"
         "<i id=b style='height:30px;display:block'></i><i id=c style='height:5px;display:block'></i></div>",
         {{0, 0, 200, 10}, {200, 0, 200, 30}, {0, 30, 200, 5}}},
        {"the areas example: a spans both columns, b and c below",
         "<div style='display:grid;grid-template-areas:\"a a\" \"b c\";width:400px'>"
         "<p id=a style='grid-area:a;margin:0;height:10px'></p><p id=b style='grid-area:b;margin:0;height:10px'></p>"
         "<p id=c style='grid-area:c;margin:0;height:10px'></p></div>",
         {{0, 0, 400, -1}, {0, 10, 200, -1}, {200, 10, 200, -1}}},
        {"elements find their area by name, id and whole class",
         "<div style='display:grid;grid-template-areas:\"header b\" \"x cls\";width:400px'>"
         "<p id=c class='cls' style='margin:0;height:10px'></p><p id=b style='margin:0;height:10px'></p>"
         "<header id=a style='height:10px'></header></div>",
         {{0, 0, 200, -1}, {200, 0, 200, -1}, {200, 10, 200, -1}}},
        {"line numbers, spans, clamping and the first free run",
         "<div style='display:grid;grid-template-columns:100px 100px 100px;width:300px'>"
         "<p id=a style='grid-column:2 / 4;margin:0;height:10px'></p>"
         "<p id=b style='grid-column:span 3;margin:0;height:10px'></p>"
         "<p id=c style='grid-column:5;grid-row:3;margin:0;height:10px'></p>"
         "<p id=d style='margin:0;height:10px'></p></div>",
         {{100, 0, 200, -1}, {0, 10, 300, -1}, {200, 20, 100, -1}, {0, 0, 100, -1}}},
        {"grid-area with four numbers; a row span taller than its rows",
         "<div id=g style='display:grid;grid-template-columns:50px 50px 50px;grid-template-rows:20px 20px 20px;row-gap:5px'>"
         "<p id=a style='grid-area:2 / 1 / 4 / 3;margin:0;height:100px'></p></div>",
         {{0, 25, 100, 100}}},
        {"justify-self center narrows to the content with auto margins; start keeps the column",
         "<div style='display:grid;grid-template-columns:200px 200px'>"
         "<div id=a style='justify-self:center'>abcdefgh</div><div id=b style='justify-self:start'>x</div>"
         "<div id=c style='justify-self:end'>abcd</div></div>",
         {{60, 0, 80, -1}, {200, 0, 200, -1}, {160, 18, 40, -1}}},
        {"auto columns size to their content",
         "<div style='display:grid;grid-template-columns:auto 1fr;width:300px'>"
         "<div id=a>abcdef</div><div id=b>x</div></div>",
         {{0, 0, 60, -1}, {60, 0, 240, -1}}},
        {"gaps between rows and columns",
         "<div style='display:grid;grid-template-columns:repeat(2, 100px);gap:10px 20px'>"
         "<i id=a style='display:block;height:5px'></i><i id=b style='display:block;height:5px'></i>"
         "<i id=c style='display:block;height:5px'></i></div>",
         {{0, 0, 100, -1}, {120, 0, 100, -1}, {0, 15, 100, -1}}},
    });
    // Text directly inside a grid has no element of its own, yet it still takes up one line of 18
    // px.
    const Laid empty = lay_out(page("<div id=g style='display:grid'>abc</div>"));
    EXPECT_EQ(empty.box_with_id("g")->height, 18);
}

// Placed beyond the hundredth row, items still get cells of their own.
TEST(GridLayout, ManyPlacedRowsKeepTheirOwnCells) {
    std::string body = "<div style='display:grid;grid-template-columns:100px 100px'>";
    for (int r = 1; r <= 300; ++r)
        for (int c = 1; c <= 2; ++c)
            body += "<p style='margin:0;height:10px;grid-row:" + std::to_string(r) + ";grid-column:" +
                    std::to_string(c) + "'></p>";
    // This item has no position. The 300 rows of 10 px above it are full, so it belongs at x 0, y
    // 3000.
    body += "<p style='margin:0;height:10px'></p></div>";
    const Laid l = lay_out(page(body));
    // Corners seen so far. insert reports false in second when a corner is already there, which
    // means that two items share a cell.
    std::set<std::pair<int, int>> cells;
    size_t n = 0;
    for (const auto& b : l.doc->boxes) {
        if (!b.node || b.node->name != "p") continue;
        ++n;
        EXPECT_TRUE(cells.insert({b.x, b.y}).second) << "two items at " << b.x << "," << b.y;
    }
    // 300 rows of two plus the automatic one. Without this count, items that got no box would go
    // unnoticed, since the set finds only duplicates.
    EXPECT_EQ(n, 601u);
    // The automatic item goes below the placed ones.
    EXPECT_NE(cells.count({0, 3000}), 0u);
}

// 120 nested grids go past the limit. The layout must still return, and the innermost paragraph
// simply gets no box.
TEST(GridLayout, NestingPastTheDepthLimitLaysNothingOut) {
    std::string body;
    for (int i = 0; i < 120; ++i) body += "<div style='display:grid'>";
    body += "<p id=deep style='height:10px'>x</p>";
    for (int i = 0; i < 120; ++i) body += "</div>";
    const Laid l = lay_out(page(body));
    EXPECT_EQ(l.box_with_id("deep"), nullptr);
}

}  // namespace
