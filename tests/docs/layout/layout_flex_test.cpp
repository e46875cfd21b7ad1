// Flex rows and columns and their flexible lengths, with figures worked out
// by hand under the fixed font (10 px a character, 18 px lines).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "docs/layout/flex_grid.h"
#include "layout_fixture.h"

namespace {

using namespace layout_test;

// Checks flex layout at two levels: the sharing of space as plain arithmetic, and whole containers
// laid out from markup. The first feeds lists of numbers to resolve_flexible_lengths and compares
// the sizes that come back. The second goes mostly through check_rows, which lays out each row of
// a table and looks its items up by the ids a, b, c in turn. Cases that turn on text, on dropped
// children or on the container's own height stand outside the tables and read the laid out
// document directly.
struct LengthRow {
    const char* what;
    // Parallel lists, one entry per item, so all of them need the same length. A max of -1 means
    // no maximum.
    std::vector<float> base, min, max, grow, shrink;
    // The container's whole main size, not the free part: with bases of 100, 100, 100 and a space
    // of 500, 200 is left to share.
    float space;
    std::vector<float> want;
};

TEST(FlexibleLengths, ShareSpaceByFactorsAndFreezeAtLimits) {
    // With a minimum of 180, an even shrink to 150 is not allowed for the first item; it is frozen
    // at 180 and the other two share 450 - 180 = 270 as 135 each. In the row with bases 125, 21,
    // 133 the bases add up to 279, more than 231, but the maximum cuts the last to 32. The sum is
    // then 178, so the row grows, and the first item gets 231 - 21 - 32 = 178.
    const LengthRow rows[] = {
        {"grow 1, 1, 2 share 200", {100, 100, 100}, {0, 0, 0}, {-1, -1, -1}, {1, 1, 2}, {1, 1, 1}, 500, {150, 150, 200}},
        {"shrink evenly by base", {200, 200, 200}, {0, 0, 0}, {-1, -1, -1}, {0, 0, 0}, {1, 1, 1}, 450, {150, 150, 150}},
        {"a minimum violation refreezes the rest",
         {200, 200, 200}, {180, 0, 0}, {-1, -1, -1}, {0, 0, 0}, {1, 1, 1}, 450, {180, 135, 135}},
        {"a maximum violation gives the rest more",
         {100, 100}, {0, 0}, {120, -1}, {1, 1}, {1, 1}, 400, {120, 280}},
        {"exactly the space: bases kept", {100, 50}, {0, 0}, {-1, -1}, {1, 1}, {1, 1}, 150, {100, 50}},
        {"no grow factor: hypothetical sizes", {100, 100}, {0, 0}, {80, -1}, {0, 0}, {1, 1}, 500, {80, 100}},
        {"shrink 0 overflows", {100, 100}, {0, 0}, {-1, -1}, {0, 0}, {0, 0}, -50, {100, 100}},
        {"grow 0.5 alone takes all the free space", {100}, {0}, {-1}, {0.5f}, {1}, 300, {300}},
        {"an item above its maximum does not turn growing into shrinking",
         {125, 21, 133}, {0, 6, 0}, {-1, -1, 32}, {1, 0, 0}, {1, 1, 1}, 231, {178, 21, 32}},
        {"shrinking never goes below 0", {10, 300}, {0, 0}, {-1, -1}, {0, 0}, {1, 1}, 0, {0, 0}},
    };
    for (const LengthRow& r : rows) {
        std::vector<float> sizes;
        web::resolve_flexible_lengths(sizes, r.base, r.min, r.max, r.grow, r.shrink, r.space);
        // The length is checked first because the loop indexes want by the positions in sizes.
        ASSERT_EQ(sizes.size(), r.want.size()) << r.what;
        // The shares are floats, so a small tolerance is allowed; rounding to whole pixels is
        // tested with the laid out boxes.
        for (size_t i = 0; i < sizes.size(); ++i) EXPECT_NEAR(sizes[i], r.want[i], 0.01) << r.what << " item " << i;
    }
}

struct FlexRow {
    const char* what;
    std::string body;
    std::vector<std::vector<int>> boxes;  // x, y, w, h of ids a, b, c ... (-1 not checked)
};

// Gives a for 0, b for 1 and so on, which holds for up to 26 items in a row.
std::string ids(size_t i) { return std::string(1, static_cast<char>('a' + i)); }

// Position i in boxes belongs to the element with the i-th letter as its id, whatever order the
// items are placed in. A missing box ends the whole call, since ASSERT returns from this function,
// and the rows after it are not run.
void check_rows(const std::vector<FlexRow>& rows, int width = 800, int height = 0) {
    for (const FlexRow& r : rows) {
        const Laid l = lay_out(page(r.body), "", width, height);
        for (size_t i = 0; i < r.boxes.size(); ++i) {
            const web::ElementBox* b = l.box_with_id(ids(i));
            ASSERT_NE(b, nullptr) << r.what << ": no box " << ids(i);
            // The order must be that of the figures in FlexRow, and each inner list there needs
            // all four.
            const int got[4] = {b->x, b->y, b->width, b->height};
            const char* names[4] = {"x", "y", "width", "height"};
            // Figures of 0 or more are compared; a negative one is passed over.
            for (int k = 0; k < 4; ++k)
                if (r.boxes[i][k] >= 0) {
                    EXPECT_EQ(got[k], r.boxes[i][k]) << r.what << ": " << ids(i) << " " << names[k];
                }
        }
    }
}

// Edges are rounded, not widths, so neighbours meet without a gap. In the first row the edges
// 150.25, 300.5 and 501 become 150, 301 and 501, which makes the widths 150, 151 and 200. In the
// space-evenly row 70 free pixels over four gaps give 17 each with 2 left over, so the items start
// at 17, 44 and 71 and the 2 stay at the end.
TEST(FlexRowLayout, MainAxisSizesAndPlaces) {
    // A fixed height and no shrinking, so that two 120 px items really overflow the 200 px
    // container: 40 px too much, half of it on each side.
    const std::string box = "height:10px;flex-shrink:0;";
    // In the gap row 290 px remain for the items; the first stops at 80 and the second takes 210.
    // In the padding row the outer widths 170 and 150 exceed 200 by 120. The content boxes are
    // equal, so each gives up 60, leaving 90 + 20 = 110 and 90. In the last row an even split
    // would give 50 each, but eight characters need 80, so the other item gets 20.
    check_rows({
        {"the running sum rounds 150.25, 150.25, 200.5 to 150, 151, 200",
         "<div style='display:flex;width:501px'><i id=a style='width:100px;flex-grow:1'></i>"
         "<i id=b style='width:100px;flex-grow:1'></i><i id=c style='width:100px;flex-grow:2'></i></div>",
         {{0, 0, 150, -1}, {150, 0, 151, -1}, {301, 0, 200, -1}}},
        {"space-between with one item keeps it at the start",
         "<div style='display:flex;width:400px;justify-content:space-between'><i id=a style='width:50px'></i></div>",
         {{0, -1, 50, -1}}},
        {"centred overflow starts 20 px to the left",
         "<div style='display:flex;width:200px;justify-content:center;margin-left:100px'>"
         "<i id=a style='width:120px;" + box + "'></i><i id=b style='width:120px;" + box + "'></i></div>",
         {{80, -1, 120, -1}, {200, -1, 120, -1}}},
        {"an auto left margin takes the room and outweighs justify-content",
         "<div style='display:flex;width:300px;justify-content:center'><i id=a style='width:100px'></i>"
         "<i id=b style='width:100px;margin-left:auto'></i></div>",
         {{0, -1, -1, -1}, {200, -1, -1, -1}}},
        {"two auto margins split the room, the odd pixel to the first",
         "<div style='display:flex;width:301px'><i id=a style='width:100px;margin:0 auto'></i></div>",
         {{101, -1, 100, -1}}},
        {"row-reverse packs toward the right in reverse order",
         "<div style='display:flex;flex-direction:row-reverse;width:300px'><i id=a style='width:50px'></i>"
         "<i id=b style='width:60px'></i></div>",
         {{250, -1, 50, -1}, {190, -1, 60, -1}}},
        {"order sorts, stable among equals",
         "<div style='display:flex;width:300px'><i id=a style='width:10px;order:2'></i>"
         "<i id=b style='width:20px;order:1'></i><i id=c style='width:30px;order:1'></i></div>",
         {{50, -1, -1, -1}, {0, -1, -1, -1}, {20, -1, -1, -1}}},
        {"space-around and space-evenly keep the leftover at the end",
         "<div style='display:flex;width:100px;justify-content:space-evenly'><i id=a style='width:10px'></i>"
         "<i id=b style='width:10px'></i><i id=c style='width:10px'></i></div>",
         {{17, -1, -1, -1}, {44, -1, -1, -1}, {71, -1, -1, -1}}},
        {"gap between items; basis and max-width",
         "<div style='display:flex;width:300px;gap:10px'><i id=a style='flex:1 1 50px;max-width:80px'></i>"
         "<i id=b style='flex:1 1 50px'></i></div>",
         {{0, -1, 80, -1}, {90, -1, 210, -1}}},
        {"min-width stops shrinking",
         "<div style='display:flex;width:300px'><i id=a style='width:200px;min-width:180px'></i>"
         "<i id=b style='width:200px'></i><i id=c style='width:200px'></i></div>",
         {{0, -1, 180, -1}, {180, -1, 60, -1}, {240, -1, 60, -1}}},
        {"shrinking follows the content boxes, not the paddings",
         "<div style='display:flex;width:200px'><i id=a style='width:150px;padding:0 10px'></i>"
         "<i id=b style='width:150px'></i></div>",
         {{0, -1, 110, -1}, {110, -1, 90, -1}}},
        {"space-around that would overflow starts at the start",
         "<div style='display:flex;width:100px;justify-content:space-around'><i id=a style='width:80px;flex-shrink:0'></i>"
         "<i id=b style='width:80px;flex-shrink:0'></i></div>",
         {{0, -1, -1, -1}, {80, -1, -1, -1}}},
        {"a reversed row's single item packs at the right under space-between",
         "<div style='display:flex;flex-direction:row-reverse;width:300px;justify-content:space-between'>"
         "<i id=a style='width:50px'></i></div>",
         {{250, -1, -1, -1}}},
        {"the automatic minimum is the min-content width",
         "<div style='display:flex;width:100px'><span id=a style='flex-basis:300px'>abcdefgh</span>"
         "<span id=b style='flex-basis:300px'>x</span></div>",
         {{0, -1, 80, -1}, {80, -1, 20, -1}}},
    });
}

// A line is as tall as its tallest item with margins. In the margin row that is 5 + 20 + 7 = 32,
// so the item at the end, 10 px tall with 3 px below it, starts at 32 - 10 - 3 = 19.
TEST(FlexRowLayout, LinesAndCrossAxis) {
    // A line breaks only when an item goes past the width: 150 + 150 fits in 300 exactly. In the
    // reversed wrapping row a stands alone, as 200 + 200 is too wide, while b and c fill the
    // second line; each line then runs from the right edge, which puts a and b at 100 and c at 0.
    // In the last row the free 61 px are split as 31 and 30, so the second line starts at 20 + 31
    // = 51.
    check_rows({
        {"items that just fit stay on one line",
         "<div style='display:flex;flex-wrap:wrap;width:300px'><i id=a style='width:150px;height:10px'></i>"
         "<i id=b style='width:150px;height:10px'></i></div>",
         {{0, 0, -1, -1}, {150, 0, -1, -1}}},
        {"wrapping starts a new line below the tallest, with the row gap",
         "<div style='display:flex;flex-wrap:wrap;width:300px;row-gap:5px'><i id=a style='width:200px;height:10px'></i>"
         "<i id=b style='width:50px;height:30px'></i><i id=c style='width:200px;height:10px'></i></div>",
         {{0, 0, -1, 10}, {200, 0, -1, 30}, {0, 35, -1, 10}}},
        {"wrap-reverse puts the last line first",
         "<div style='display:flex;flex-wrap:wrap-reverse;width:300px'><i id=a style='width:200px;height:10px'></i>"
         "<i id=b style='width:200px;height:20px'></i></div>",
         {{0, 20, -1, -1}, {0, 0, -1, -1}}},
        {"row-reverse with wrap breaks in order, then runs each line from the right",
         "<div style='display:flex;flex-flow:row-reverse wrap;width:300px'><i id=a style='width:200px;height:10px'></i>"
         "<i id=b style='width:200px;height:10px'></i><i id=c style='width:100px;height:10px'></i></div>",
         {{100, 0, -1, -1}, {100, 10, -1, -1}, {0, 10, -1, -1}}},
        {"stretch is the default cross alignment",
         "<div style='display:flex'><i id=a style='width:10px'></i><i id=b style='width:10px;height:40px'></i></div>",
         {{-1, 0, -1, 40}, {-1, 0, -1, 40}}},
        {"a definite height stretches and centres",
         "<div style='display:flex;height:300px;align-items:center'><i id=a style='width:10px;height:100px'></i>"
         "<i id=b style='width:10px;height:20px;align-self:stretch'></i><i id=c style='width:10px;align-self:end;height:50px'></i></div>",
         {{-1, 100, -1, 100}, {-1, 0, -1, 20}, {-1, 250, -1, 50}}},
        {"stretch fills a definite height",
         "<div style='display:flex;height:300px'><i id=a style='width:10px'></i></div>", {{-1, 0, -1, 300}}},
        {"vertical margins keep the item down and the line tall",
         "<div style='display:flex;width:300px'><i id=a style='width:10px;height:20px;margin:5px 0 7px'></i>"
         "<i id=b style='width:10px'></i><i id=c style='width:10px;height:10px;align-self:end;margin-bottom:3px'></i></div>",
         {{-1, 5, -1, 20}, {-1, 0, -1, 32}, {-1, 19, -1, 10}}},
        {"an auto top margin sends the item to the bottom of the line",
         "<div style='display:flex;height:100px'><i id=a style='width:10px;height:20px;margin-top:auto'></i></div>",
         {{-1, 80, -1, 20}}},
        {"align-content center in a wrapping container",
         "<div style='display:flex;flex-wrap:wrap;height:100px;width:100px;align-content:center'>"
         "<i id=a style='width:100px;height:20px'></i><i id=b style='width:100px;height:20px'></i></div>",
         {{-1, 30, -1, -1}, {-1, 50, -1, -1}}},
        {"centred lines that overflow the height move up by half the excess",
         "<div style='display:flex;flex-wrap:wrap;height:30px;width:100px;align-content:center'>"
         "<i id=a style='width:100px;height:20px'></i><i id=b style='width:100px;height:20px'></i></div>",
         {{-1, -5, -1, -1}, {-1, 15, -1, -1}}},
        {"align-content normal shares the free height among the lines",
         "<div style='display:flex;flex-wrap:wrap;height:101px;width:100px;align-items:start'>"
         "<i id=a style='width:100px;height:20px'></i><i id=b style='width:100px;height:20px'></i></div>",
         {{-1, 0, -1, -1}, {-1, 51, -1, -1}}},
    });
}

TEST(FlexRowLayout, BaselinesAlignTheirFirstLines) {
    // 18 px lines with an ascent of 14 at every size: a bigger line height
    // moves the text down by half the leading.
    const Laid l = lay_out(page("<div id=f style='display:flex;align-items:baseline'>"
                                "<p id=a style='margin:0;line-height:40px'>big</p><p id=b style='margin:0'>small</p></div>"));
    const web::DisplayItem* big = l.text("big");
    const web::DisplayItem* small = l.text("small");
    // Both pointers are read below, so a missing text has to end the test here.
    ASSERT_TRUE(big && small);
    // Baselines at 11 + 14 and 0 + 14: the small one moves down 11.
    EXPECT_EQ(small->y + 14 + (small->height - 18) / 2, big->y + 14 + (big->height - 18) / 2);
    EXPECT_EQ(l.box_with_id("b")->y, 11);
    // The small paragraph ends at 11 + 18 = 29, so the tall one alone sets the height.
    EXPECT_EQ(l.box_with_id("f")->height, 40);
}

TEST(FlexRowLayout, AnAutoCrossMarginLeavesBaselineAlignment) {
    const Laid l = lay_out(page("<div style='display:flex;align-items:baseline'>"
                                "<p id=a style='margin:0 0 auto;line-height:40px'>big</p><p id=b style='margin:0'>small</p></div>"));
    // With the first item out of the baseline group, the second has nothing to line up with and
    // stays at the top; aligned with it, it would sit at 11.
    EXPECT_EQ(l.box_with_id("b")->y, 0);
}

TEST(FlexRowLayout, ChildrenDecideBetweenFlexAndBlockFlow) {
    const Laid hidden = lay_out(page("<div id=f style='display:flex'><i style='display:none'></i></div>"));
    // A child that is not displayed is no flex item, so no line is made and the height stays 0.
    EXPECT_EQ(hidden.box_with_id("f")->height, 0);
    const Laid text = lay_out(page("<div id=f style='display:flex;width:300px'>  abc <b>de</b></div>"));
    // The bare text is an anonymous item beside the element item.
    const web::DisplayItem* abc = text.text("abc");
    const web::DisplayItem* de = text.text("de");
    ASSERT_TRUE(abc && de);
    EXPECT_EQ(abc->x, 0);
    // Three characters of 10 px put the second item at 30. The space before the b element ends the
    // first item and takes no room, and the leading spaces take none either.
    EXPECT_EQ(de->x, 30);
    EXPECT_EQ(text.box_with_id("f")->height, 18);
}

TEST(FlexRowLayout, ChildrenPastTheLimitAreCountedAsDropped) {
    std::string body = "<div style='display:flex;flex-wrap:wrap;width:1000px'>";
    // Five children more than the 20000 that are laid out, so the expected count of dropped ones
    // is exactly 5.
    for (int i = 0; i < 20005; ++i) body += "<i style='width:10px;height:1px;background:red'></i>";
    body += "</div>";
    const Laid l = lay_out(page(body));
    size_t laid = 0;
    // The boxes are counted apart from the dropped figure, which shows that the kept children were
    // really placed and not merely left uncounted.
    for (const auto& b : l.doc->boxes) laid += b.node && b.node->name == "i";
    EXPECT_EQ(laid, 20000u);
    EXPECT_EQ(l.doc->dropped, 5u);
}

// In a column the main axis is the height, so free space needs a set height or a minimum. With a
// min-height of 100 the items and the gap take 20 + 10 + 20 = 50, and flex-end moves them down by
// the other 50, to 50 and 80.
TEST(FlexColumnLayout, StacksGrowsAndAligns) {
    // In the padding row 200 - 20 for b - 20 of padding leaves 160 for a's content, so its box is
    // 180 tall. In the align-self row the ten characters are 100 px wide and start at (400 - 100)
    // / 2 = 150, while the item below stretches to the full 400.
    check_rows({
        {"space-between in a 300 px column",
         "<div style='display:flex;flex-direction:column;height:300px;justify-content:space-between'>"
         "<i id=a style='height:50px'></i><i id=b style='height:50px'></i></div>",
         {{-1, 0, -1, 50}, {-1, 250, -1, 50}}},
        {"grow 1 and 3 share 200 free pixels as 50 and 150",
         "<div style='display:flex;flex-direction:column;height:200px'>"
         "<i id=a style='flex-grow:1'></i><i id=b style='flex-grow:3'></i></div>",
         {{-1, 0, -1, 50}, {-1, 50, -1, 150}}},
        {"align-self center moves a 100 px item 150 px right",
         "<div style='display:flex;flex-direction:column;width:400px'>"
         "<span id=a style='align-self:center'>abcdefghij</span><span id=b>x</span></div>",
         {{150, 0, 100, -1}, {0, 18, 400, -1}}},
        {"row gap, and a min-height to distribute",
         "<div style='display:flex;flex-direction:column;min-height:100px;row-gap:10px;justify-content:flex-end'>"
         "<i id=a style='height:20px'></i><i id=b style='height:20px'></i></div>",
         {{-1, 50, -1, -1}, {-1, 80, -1, -1}}},
        {"order sorts a column too",
         "<div style='display:flex;flex-direction:column'><i id=a style='height:10px;order:1'></i>"
         "<i id=b style='height:20px'></i></div>",
         {{-1, 20, -1, 10}, {-1, 0, -1, 20}}},
        {"a growing item's paddings are not free height",
         "<div style='display:flex;flex-direction:column;height:200px'><i id=a style='flex-grow:1;padding:10px 0'></i>"
         "<i id=b style='height:20px'></i></div>",
         {{-1, 0, -1, 180}, {-1, 180, -1, 20}}},
        {"auto margins centre across",
         "<div style='display:flex;flex-direction:column;width:300px'><i id=a style='width:100px;margin:0 auto;height:5px'></i></div>",
         {{100, 0, 100, 5}}},
    });
    const Laid text = lay_out(page("<div id=f style='display:flex;flex-direction:column'>abc def</div>"));
    // Bare text forms a single item, so both words stay in one piece with the space between them
    // instead of becoming two stacked items.
    ASSERT_NE(text.text("abc def"), nullptr);
    // One text line of 18 px is the whole content, so the column is just as tall.
    EXPECT_EQ(text.box_with_id("f")->height, 18);
}

}  // namespace
