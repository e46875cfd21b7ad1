// Element boxes of block flow, floats, shrink-to-fit and positioned boxes,
// with figures worked out by hand under the fixed font.
#include <gtest/gtest.h>

#include "layout_fixture.h"

namespace {

using namespace layout_test;

// Feeds small HTML fragments through the fixture's lay_out and compares the geometry that comes
// out with numbers worked out by hand. A table covers single boxes: one loop lays out a row's
// fragment, finds the element with id t and compares the figures the row gives. The remaining
// tests read what the document collects besides that box: its extent, the order and rectangles of
// paint items, clips, scrollers and pinned boxes. Pointers to boxes and items point into the Laid
// they came from, so they are looked up again whenever l is assigned a new layout.
struct BoxRow {
    const char* what;
    // Must contain an element with id t, or the loop below stops at that row.
    const char* body;
    // Width of the page, not of the box under test: the first row lays out at 800, while its
    // percentage resolves against the 400 px parent.
    int width;
    // Figures of the border box, so paddings and borders count: 50% of 400 is 200, plus two
    // paddings of 10 gives w 220, and h is 20 from the paddings alone.
    int x, y, w, h;  // -1: not checked
};

// Each row lays out `body` (margins 0) and checks the box of id t.
const BoxRow kBoxRows[] = {
    {"half of 400 plus 10 px paddings", "<div style='width:400px'><div id=t style='width:50%;padding:10px'></div></div>",
     800, 0, 0, 220, 20},
    {"border-box keeps the width", "<div id=t style='width:100px;padding:10px;box-sizing:border-box'></div>", 800, -1,
     -1, 100, -1},
    {"auto margins centre 200 in 500",
     "<div style='width:500px'><div id=t style='width:200px;margin:0 auto;height:1px'></div></div>", 800, 150, 0,
     200, 1},
    {"only the left margin auto", "<div style='width:500px'><div id=t style='width:200px;margin-left:auto'></div></div>",
     800, 300, -1, 200, -1},
    {"max-width wins over width", "<div id=t style='width:300px;max-width:100px'></div>", 800, -1, -1, 100, -1},
    {"min-width wider than the room is ignored", "<div style='width:200px'><div id=t style='min-width:300px'></div></div>",
     800, -1, -1, 200, -1},
    {"min-width that fits raises", "<div style='width:200px'><div id=t style='width:50px;min-width:120px'></div></div>",
     800, -1, -1, 120, -1},
    {"sibling margins collapse to the larger",
     "<div style='height:10px;margin-bottom:16px'></div><div id=t style='height:10px;margin-top:24px'></div>", 800, -1,
     34, -1, -1},
    {"the first block's top margin applies", "<div id=t style='height:5px;margin-top:12px'></div>", 800, 0, 12, -1, 5},
    {"content taller than the height grows the box",
     "<div id=t style='height:10px'><div style='height:40px'></div></div>", 800, -1, -1, -1, 40},
    {"overflow hidden keeps the height",
     "<div id=t style='height:10px;overflow:hidden'><div style='height:40px'></div></div>", 800, -1, -1, -1, 10},
    {"clear both moves below the float",
     "<div style='float:left;width:50px;height:50px'></div><div id=t style='clear:both;height:5px'></div>", 800, 0, 50,
     -1, -1},
    {"a box with overflow hidden sits beside a left float",
     "<div style='width:300px'><div style='float:left;width:100px;height:50px'></div>"
     "<div id=t style='overflow:hidden;height:5px'></div></div>",
     800, 100, 0, 200, -1},
    {"beside a float only 40 px are left: full width",
     "<div style='width:140px'><div style='float:left;width:100px;height:50px'></div>"
     "<div id=t style='overflow:hidden;height:5px'></div></div>",
     800, 0, 0, 140, -1},
    {"a right float sits at the right edge", "<div style='width:300px'><div id=t style='float:right;width:100px;height:5px;background:red'></div></div>",
     800, 200, 0, 100, 5},
    {"a float that does not fit drops below the first",
     "<div style='width:300px'><div style='float:left;width:200px;height:20px'></div>"
     "<div id=t style='float:left;width:200px;height:30px;background:red'></div></div>",
     800, 0, 20, 200, 30},
    {"a float shrinks to its max-content (two words and a space)", "<div id=t style='float:left'>abcde fghij</div>", 800,
     0, 0, 110, 18},
    {"a float around block children takes the widest",
     "<div id=t style='float:left;background:red'><div style='width:80px'></div><div style='width:120px'></div></div>",
     800, 0, 0, 120, -1},
    {"spans side by side add up with one space", "<div id=t style='float:left'><span>abc</span> <span>de</span></div>",
     800, 0, 0, 60, -1},
    {"a line break starts a new line", "<div id=t style='float:left'>abc<br>abcdef</div>", 800, 0, 0, 60, -1},
    {"an input is twenty zeros wide", "<div id=t style='float:left'><input style='padding:0;border:0;margin:0'></div>",
     800, 0, 0, 200, -1},
    {"an input of size 0 too", "<div id=t style='float:left'><input size=0 style='padding:0;border:0;margin:0'></div>",
     800, 0, 0, 200, -1},
    {"and of size 30px", "<div id=t style='float:left'><input size=30px style='padding:0;border:0;margin:0'></div>",
     800, 0, 0, 200, -1},
    {"an input of size 15", "<div id=t style='float:left'><input size=15 style='padding:0;border:0;margin:0'></div>",
     800, 0, 0, 150, -1},
    {"a textarea counts its cols", "<div id=t style='float:left'><textarea cols=7 style='padding:0;border:0;margin:0'></textarea></div>",
     800, 0, 0, 70, -1},
    {"an img's width attribute", "<div id=t style='float:left'><img width='64px' style='margin:0'></div>", 800, 0, 0, 64,
     -1},
    {"a display table float is at least its min-content",
     "<div id=t style='float:left;display:table;width:1%'>abcdef</div>", 800, 0, 0, 60, -1},
    {"an absolute box no wider than its longest word",
     "<div style='position:relative;width:30px'><div id=t style='position:absolute;left:0'>abcde fghij</div></div>",
     800, 0, 0, 50, -1},
    {"left 0 and right 0 give the block minus the margins",
     "<div style='position:relative;width:300px;height:10px'>"
     "<div id=t style='position:absolute;left:0;right:0;margin:0 10px'></div></div>",
     800, 10, 0, 280, -1},
    {"only right 10 px ends 10 px from the block's edge",
     "<div style='position:relative;width:300px;height:10px'><div id=t style='position:absolute;right:10px'>abc</div></div>",
     800, 260, 0, 30, -1},
    {"top and bottom set the height",
     "<div style='position:relative;width:300px;height:100px'>"
     "<div id=t style='position:absolute;top:10px;bottom:20px'></div></div>",
     800, 0, 10, -1, 70},
    {"bottom without top", "<div style='position:relative;height:100px'><div id=t style='position:absolute;bottom:0;height:10px;background:red'></div></div>",
     800, 0, 90, -1, 10},
    {"relative top 10% moves by a tenth of its own height",
     "<div id=t style='position:relative;top:10%;height:100px;background:red'></div>", 800, 0, 10, -1, 100},
    {"a fixed box is placed against the page",
     "<div style='position:relative;margin-left:50px;height:10px'><div id=t style='position:fixed;left:5px;top:7px;width:10px;height:10px'></div></div>",
     800, 5, 7, 10, 10},
    {"a 50 px page is laid out at 120", "<div id=t></div>", 50, 0, 0, 120, -1},
};

// A fresh document is laid out for each row, so rows do not influence one another and may stand in
// any order.
TEST(LayoutGeometry, BoxesMatchHandWorkedFigures) {
    for (const BoxRow& row : kBoxRows) {
        // The EXPECT lines below print no row of their own; this trace is what names the failing
        // row.
        SCOPED_TRACE(row.what);
        const Laid l = lay_out(page(row.body), "", row.width);
        const web::ElementBox* b = l.box_with_id("t");
        // The box is dereferenced next. A missing box ends the whole test here, so the rows after
        // it are not run.
        ASSERT_NE(b, nullptr);
        // The guard takes any negative number as "not checked", so a row cannot expect a box at a
        // negative x or y. A 0 is a real expectation and is compared.
        if (row.x >= 0) {
            EXPECT_EQ(b->x, row.x);
        }
        if (row.y >= 0) {
            EXPECT_EQ(b->y, row.y);
        }
        if (row.w >= 0) {
            EXPECT_EQ(b->width, row.w);
        }
        if (row.h >= 0) {
            EXPECT_EQ(b->height, row.h);
        }
    }
}

TEST(LayoutGeometry, BodyMarginsAndDocumentExtent) {
    // The body's margins place everything and count in the height.
    Laid l = lay_out("<body style='margin:10px 20px'><div style='height:30px'></div></body>", "", 400);
    ASSERT_NE(l.box("div"), nullptr);
    EXPECT_EQ(l.box("div")->x, 20);
    EXPECT_EQ(l.box("div")->y, 10);
    // The side margins come off both edges: 400 - 2 * 20 = 360.
    EXPECT_EQ(l.box("div")->width, 360);
    // Top margin, content and bottom margin: 10 + 30 + 10 = 50.
    EXPECT_EQ(l.doc->height, 50);
    // The document keeps the full layout width; the margins narrow only the content.
    EXPECT_EQ(l.doc->width, 400);
    // Margins wider than the page leave a content width of 80.
    l = lay_out("<body style='margin:0 100px'><div></div></body>", "", 150);
    // 150 - 2 * 100 would be negative, so the content falls back to a floor of 80 instead of a
    // negative or zero width.
    EXPECT_EQ(l.box("div")->width, 80);
    // A fixed box far down does not lengthen the document; an absolute one does.
    l = lay_out(page("<div style='height:10px'></div><div style='position:fixed;top:500px;height:10px;background:red'></div>"));
    // Only the 10 px block counts, although the fixed box ends at 510.
    EXPECT_EQ(l.doc->height, 10);
    // The fixed box is listed as pinned instead. The size is asserted first because element 0 is
    // read next.
    ASSERT_EQ(l.doc->pinned.size(), 1u);
    EXPECT_TRUE(l.doc->pinned[0].fixed);
    EXPECT_EQ(l.doc->pinned[0].y, 500);
    l = lay_out(page("<div style='height:10px'></div><div style='position:absolute;top:500px;height:10px;background:red'></div>"));
    // The same box made absolute does count: top 500 plus its height of 10.
    EXPECT_EQ(l.doc->height, 510);
}

TEST(LayoutGeometry, ContainersWithoutHtmlOrBodyStillLayOut) {
    // No html and no body: the root's children flow with the base style.
    const Laid l = lay_out("<div style='height:12px;background:#123456'></div>", "", 300);
    ASSERT_NE(l.box("div"), nullptr);
    // With no body there are no default body margins to subtract, so the div takes the full 300.
    EXPECT_EQ(l.box("div")->width, 300);
    EXPECT_EQ(l.doc->height, 12);
}

// Checks the paint order of one decorated box by index: shadow first, then background, then
// border, so that later items cover earlier ones. The list below it only supplies a marker.
TEST(LayoutGeometry, BoxPaintCarriesBordersShadowAndMarker) {
    const Laid l = lay_out(page("<div id=t style='width:100px;height:20px;border:3px solid #010203;"
                                "background:#ff0000;box-shadow:2px 4px 5px 1px #00ff00'></div>"
                                "<ul style='margin:0;padding-left:40px'><li style='font-size:24px'>x</li></ul>"));
    const auto& items = l.doc->items;
    // Shadow, fill, border and at least one item from the list; the fixed indices below rely on
    // it.
    ASSERT_GE(items.size(), 4u);
    EXPECT_TRUE(items[0].shadow);
    // The horizontal offset of 2 less the spread of 1. The 5 px blur does not enlarge the item's
    // rectangle.
    EXPECT_EQ(items[0].x, 2 - 1);
    EXPECT_EQ(items[0].y, 4 - 1);
    // The border box is 100 + 2 * 3 = 106 wide, and the spread adds 1 px on both sides.
    EXPECT_EQ(items[0].width, 106 + 2);
    EXPECT_EQ(items[0].height, 26 + 2);
    // shadow_box keeps the height of the box that casts the shadow, 20 + 2 * 3, without the
    // spread.
    EXPECT_EQ(items[0].shadow_box.height, 26);
    EXPECT_EQ(items[1].kind, web::kItemFill);
    // The background reaches under the border: 26, not the content's 20.
    EXPECT_EQ(items[1].height, 26);
    EXPECT_EQ(items[2].kind, web::kItemBorder);
    // A border item carries its four widths in text, one byte per side, here 3 px for all four.
    EXPECT_EQ(items[2].text, std::string("\x03\x03\x03\x03"));
    // Colours are held with alpha in the top byte, so opaque #010203 gains a leading FF.
    EXPECT_EQ(items[2].color, 0xFF010203u);
    // The marker: a 5 px square 14 px left of the item's content.
    const web::DisplayItem* marker = nullptr;
    // The marker is recognised by its size alone. The red background is 106 by 26, so it cannot be
    // mistaken for it.
    for (const auto& it : items)
        if (it.kind == web::kItemFill && it.width == 5 && it.height == 5) marker = &it;
    ASSERT_NE(marker, nullptr);
    // The list's left padding puts the content at x 40, so the marker starts at 26.
    EXPECT_EQ(marker->x, 40 - 14);
}

// Two containers of 100 by 20 hold a child 50 px tall. The first clips sideways only, the second
// is a scroll container.
TEST(LayoutGeometry, OverflowClipsDescendantsOnItsOwnAxes) {
    const Laid l = lay_out(page("<div style='width:100px;height:20px;overflow-x:hidden;overflow-y:visible'>"
                                "<div style='width:300px;height:50px;background:red'></div></div>"
                                "<div style='width:100px;height:20px;overflow:auto'>"
                                "<div style='height:50px;background:blue'></div></div>"));
    const web::DisplayItem* red = nullptr;
    const web::DisplayItem* blue = nullptr;
    for (const auto& it : l.doc->items) {
        // The two children are told apart by their background colours, which nothing else on the
        // page uses.
        if (it.color == 0xFFFF0000u) red = &it;
        if (it.color == 0xFF0000FFu) blue = &it;
    }
    ASSERT_NE(red, nullptr);
    ASSERT_TRUE(red->clipped);
    EXPECT_EQ(red->clip.x, 0);
    // The child is 300 px wide but is cut at the container's 100.
    EXPECT_EQ(red->clip.width, 100);
    // An axis without clipping is expressed as a clip that starts far outside any ordinary page,
    // so one rectangle serves both axes.
    EXPECT_LT(red->clip.y, -1000000);  // the vertical axis does not clip
    ASSERT_NE(blue, nullptr);
    // Cut at the container's 20, not at the child's 50.
    EXPECT_EQ(blue->clip.height, 20);
    // Only overflow:auto makes a scroller here; the container with overflow-x:hidden clips without
    // one.
    ASSERT_EQ(l.doc->scrollers.size(), 1u);
    // Height of the whole content, which exceeds the 20 px visible; the difference of 30 is what
    // can be scrolled.
    EXPECT_EQ(l.doc->scrollers[0].content_height, 50);
    // Items name their scroller by its index in the scrollers list.
    EXPECT_EQ(blue->scroller, 0);
}

TEST(LayoutGeometry, StickyBoxIsPinnedToItsParent) {
    const Laid l = lay_out(page("<section style='height:300px'><div style='position:sticky;top:5px;height:10px;"
                                "background:red'></div></section>"));
    // Sticky boxes share the pinned list with fixed ones, and the fixed flag tells them apart.
    ASSERT_EQ(l.doc->pinned.size(), 1u);
    const web::PinnedBox& p = l.doc->pinned[0];
    EXPECT_FALSE(p.fixed);
    // has_top records that top was given at all; top then holds the 5 px.
    EXPECT_TRUE(p.has_top);
    EXPECT_EQ(p.top, 5);
    // Taken from the section around the box, not from the page or the box itself.
    EXPECT_EQ(p.container_height, 300);
    EXPECT_EQ(p.height, 10);
}

}  // namespace
