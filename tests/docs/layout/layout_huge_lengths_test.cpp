// Lengths past the coordinate range: a height of 3e9px resolves to the
// largest pixel count, and the boxes stacked after it must stay at the far
// end of the page instead of wrapping round to negative coordinates.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>

#include "layout_fixture.h"

namespace {

using namespace layout_test;

constexpr int32_t kMax = INT32_MAX;

struct HugeRow {
    const char* what;
    const char* body;
    const char* id;  // the box checked; nullptr: the text "after"
    std::optional<int32_t> y, height;
};

const HugeRow kHugeRows[] = {
    {"an inline-block taller than the range in a table cell pushes the next block to the end",
     "<table><tr><td><span style='display:inline-block;height:3000000000px'></span>x</td></tr></table>"
     "<p id=t style='margin:0'>after</p>",
     "t", kMax, std::nullopt},
    {"the line after a huge inline-block starts at the end",
     "<p style='margin:0'><span style='display:inline-block;height:3000000000px'></span><br>after</p>", nullptr, kMax,
     std::nullopt},
    {"a huge block after a huge block", "<div style='height:3000000000px'></div><div id=t style='height:3000000000px'></div>",
     "t", kMax, kMax},
    {"two top margins that sum past the range",
     "<div style='margin-top:2147483000px'></div><div id=t style='margin-top:2147483000px;height:5px'></div>", "t", kMax,
     5},
    {"paddings around a height already at the range",
     "<div id=t style='height:3000000000px;padding:10px;border:2px solid'></div>", "t", 0, kMax},
    {"a flex column of two huge items",
     "<div style='display:flex;flex-direction:column'><i style='height:3000000000px'></i>"
     "<i id=t style='height:3000000000px'></i></div>",
     "t", kMax, kMax},
    {"a form control with a huge height and margins in a line",
     "<p style='margin:0'><input style='height:3000000000px;padding:5px;margin:3000000000px 0'><br>after</p>", nullptr,
     kMax, std::nullopt},
    {"negative margins past the range stop at the smallest coordinate",
     "<div style='margin-top:-3000000000px'></div><div id=t style='margin-top:-3000000000px;height:5px'></div>", "t",
     INT32_MIN, 5},
};

TEST(LayoutHugeLengths, GeometrySaturatesInsteadOfWrapping) {
    for (const HugeRow& row : kHugeRows) {
        SCOPED_TRACE(row.what);
        const Laid l = lay_out(page(row.body));
        int32_t y = 0, height = 0;
        if (row.id) {
            const auto* b = l.box_with_id(row.id);
            ASSERT_NE(b, nullptr);
            y = b->y, height = b->height;
        } else {
            const auto* t = l.text("after");
            ASSERT_NE(t, nullptr);
            y = t->y, height = t->height;
        }
        if (row.y) {
            EXPECT_EQ(y, *row.y);
        }
        if (row.height) {
            EXPECT_EQ(height, *row.height);
        }
        // Only the last case has negative lengths; in the others nothing
        // may have wrapped below the page's top.
        if (row.y != INT32_MIN) {
            for (const auto& b : l.doc->boxes) EXPECT_GE(b.y, 0) << b.node->name;
            for (const auto& it : l.doc->items) EXPECT_GE(it.y, 0);
            // A flex container holds its own height at half the range.
            EXPECT_GE(l.doc->height, kMax / 2);
        }
    }
}

// Ordinary content before the huge box keeps its place, and links keep
// theirs too when the huge box is shifted.
TEST(LayoutHugeLengths, ContentBeforeTheHugeBoxIsUntouched) {
    const Laid l = lay_out(page("<p id=a style='margin:0'><a href='x'>first</a></p>"
                                "<div style='height:3000000000px'></div><p style='margin:0'><a href='y'>last</a></p>"));
    const auto* a = l.box_with_id("a");
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->y, 0);
    EXPECT_EQ(a->height, 18);
    ASSERT_EQ(l.doc->links.size(), 2u);
    EXPECT_EQ(l.doc->links[0].y, 0);
    EXPECT_EQ(l.doc->links[1].y, kMax);
}

}  // namespace
