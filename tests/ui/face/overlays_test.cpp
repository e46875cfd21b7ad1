// Overlays over a laid-out pane: flyout sheets and side panels, the open
// menu and select list (placement, dividers, scrolling, clamping) and the
// month calendar (cells, selection band, bounds, a vanished anchor).
#include <gtest/gtest.h>

#include <functional>

#include "ui/face/kinds_buttons.h"
#include "ui/face/layout.h"
#include "ui/face/overlays.h"
#include "ui/face/theme.h"

namespace {

namespace face = ovex::userland::face;
using Opts = std::vector<std::pair<std::string, std::string>>;
using Kids = std::vector<std::shared_ptr<face::Widget>>;

// Builds a widget by hand, without parsing any source. The options are ordered pairs of strings,
// so numbers are passed as text.
std::shared_ptr<face::Widget> widget(const std::string& kind, Opts opts = {}, Kids kids = {}) {
    auto w = std::make_shared<face::Widget>();
    w->kind = kind;
    w->opts = std::move(opts);
    w->children = std::move(kids);
    return w;
}
// A spacer takes up a known height, which lets a test push the next widget to an exact y.
std::shared_ptr<face::Widget> spacer(int size) { return widget("spacer", {{"size", std::to_string(size)}}); }

// Holds a runtime with the given roots loaded and started, plus the pane size for its layouts.
// Nothing is laid out until run(), so a test can first set state such as open_menu or the pointer
// position and then inspect what one layout makes of it.
struct Pane {
    face::Runtime rt;
    std::int32_t W, H;
    Pane(Kids roots, std::int32_t w = 400, std::int32_t h = 600) : W(w), H(h) {
        face::FaceSpec spec;
        spec.roots = std::move(roots);
        rt.load(std::move(spec));
        rt.start();
    }
    face::Runtime::Impl& st() { return *rt.impl; }
    // dt is the frame time in milliseconds. A flyout's slide moves on by it, so a test passes a
    // large step to skip to the end.
    void run(double dt = 16) { rt.layout(dt, W, H); }
    const std::vector<face::DrawItem>& items() { return rt.impl->draw_list; }
    const face::Palette& pal() { return face::current_palette(); }
    // Filters the draw list by kind and, if given, a predicate, keeping the draw order. In these
    // tests kind 0 is a plain rectangle, 2 a rounded one, 4 a text and 10 an icon whose name is in
    // the text field. The pointers refer into the draw list itself, so look items up again after
    // another run().
    std::vector<const face::DrawItem*> find(int kind, std::function<bool(const face::DrawItem&)> pred = nullptr) {
        std::vector<const face::DrawItem*> out;
        for (const auto& d : items()) {
            if (d.kind == kind && (!pred || pred(d))) out.push_back(&d);
        }
        return out;
    }
    const face::DrawItem* text(const std::string& t) {
        // The whole string must match, so "9" does not find "19". With several matches the first
        // one drawn is returned.
        auto f = find(4, [&](const face::DrawItem& d) { return d.text == t; });
        return f.empty() ? nullptr : f[0];
    }
};

// The three overloads turn draw items, stored rectangles and overlay cells into the same vector of
// x, y, w, h, which gtest can compare and print.
std::vector<int> rect(const face::DrawItem& d) { return {d.x, d.y, d.w, d.h}; }
std::vector<int> rect(const std::array<std::int32_t, 4>& r) { return {r[0], r[1], r[2], r[3]}; }
std::vector<int> rect(const face::Runtime::Impl::OverlayCell& c) { return {c.x, c.y, c.w, c.h}; }

// ---------------------------------------------------------------- flyouts

TEST(Flyout, BottomSheetHeightLimit) {
    // The sheet wants its content plus 52, is cut to 85 % of the pane and then raised to at least
    // 120. For the pane of 100 that is 552, then 85, then 120, so its top lies at -20.
    struct Case {
        int pane_h, content, sheet_h;
    } cases[] = {
        {200, 500, 170},  // 85 % of the pane
        {100, 500, 120},  // never below 120, even past the top
        {600, 100, 152},  // short content: 100 + 2 x 16 + 20
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pane_h);
        Pane p({spacer(10), widget("panel", {{"pin", "flyout"}, {"side", "bottom"}}, {spacer(c.content)})}, 400,
               c.pane_h);
        // The first layout opens the sheet and the second carries its slide to the end; the checks
        // below need the resting position.
        p.run();
        p.run(250);  // past the 220 ms slide
        EXPECT_FALSE(p.st().animating);
        const auto sheet = p.find(2, [](const face::DrawItem& d) { return d.radius == 14; });
        ASSERT_EQ(sheet.size(), 1u);
        // The sheet is drawn 16 taller than it really is, so its lower rounded corners fall below
        // the pane. The hit box checked further down keeps the true height.
        EXPECT_EQ(rect(*sheet[0]), (std::vector<int>{0, c.pane_h - c.sheet_h, 400, c.sheet_h + 16}));
        const face::HitBox* box = nullptr;
        for (const auto& b : p.rt.hit_boxes) {
            if (b.widget && face::has_flag(*b.widget, "flyout_sheet")) box = &b;
        }
        ASSERT_NE(box, nullptr);
        EXPECT_EQ((std::vector<int>{box->x, box->y, box->w, box->h}),
                  (std::vector<int>{0, c.pane_h - c.sheet_h, 400, c.sheet_h}));
        // What does not fit can be scrolled: 500 + 52 - 170 = 382 in the first case, and 0 in the
        // last, where the content fits.
        EXPECT_EQ(p.st().flyout_scroll_max, std::max(0, c.content + 52 - c.sheet_h));
    }
}

TEST(Flyout, SidePanelWidthAndSlide) {
    struct Case {
        const char* side;
        int width;
        bool edge_line;
    } cases[] = {{"right", 264, true}, {"full", 300, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.side);
        Pane p({widget("panel", {{"pin", "flyout"}, {"side", c.side}}, {spacer(40)})}, 300, 400);
        p.run();
        // Just opened: scrim clear, panel beyond the right edge, animating.
        EXPECT_TRUE(p.st().animating);
        // Finds the panel by place and size. Full opacity is part of the test because in the
        // "full" case the scrim is a rectangle of the same size, told apart by its lower alpha.
        const auto panel_at = [&](int x) {
            return p.find(0, [&](const face::DrawItem& d) { return d.x == x && d.w == c.width && d.h == 400 && d.colour >> 24 == 0xFF; });
        };
        EXPECT_EQ(panel_at(300).size(), 1u);
        p.run(110);  // half way: e = 1 - 0.5^3
        // The scrim is matched by its colour without the alpha byte, since the alpha changes
        // during the slide.
        const auto scrim = p.find(0, [](const face::DrawItem& d) { return d.x == 0 && d.y == 0 && d.w == 300 && d.h == 400 && (d.colour & 0xFFFFFF) == 0x0B0F14; });
        ASSERT_FALSE(scrim.empty());
        // The scrim's alpha follows the eased progress: 153 x 0.875 = 133.875, cut to 133.
        EXPECT_EQ(scrim[0]->colour >> 24, static_cast<unsigned>(153 * 0.875));
        // An eighth of the width is still to go. The 264 wide panel stands at 300 + 33 - 264 = 69,
        // and the full one at 300 + 37 - 300 = 37, with 37.5 cut down.
        EXPECT_EQ(panel_at(300 + static_cast<int>(0.125 * c.width) - c.width).size(), 1u);
        // Together the steps exceed the 220 ms slide, so the panel rests against the right edge: x
        // is 36 for the side panel and 0 for the full one.
        p.run(200);
        const int x = 300 - c.width;
        ASSERT_EQ(panel_at(x).size(), 1u);
        EXPECT_EQ(panel_at(x)[0]->colour, std::string(c.side) == "full" ? p.pal().bg : p.pal().panel);
        // The one pixel line marks the panel's left edge; a panel that fills the pane has none.
        EXPECT_EQ(p.find(0, [&](const face::DrawItem& d) { return d.x == x && d.w == 1 && d.h == 400; }).size(),
                  c.edge_line ? 1u : 0u);
        // A tap outside the panel lands on the flyout root's own box.
        bool root_box = false;
        for (const auto& b : p.rt.hit_boxes) {
            root_box |= b.whole && b.widget == p.rt.spec.roots[0].get() && b.w == 300 && b.h == 400;
        }
        EXPECT_TRUE(root_box);
    }
}

TEST(Flyout, RemovingTheRootResetsAndScrollIsClamped) {
    // No side is given here. The scroll range checked below is the content plus 2 x 16 of padding
    // less the pane height, 732, without the extra 20 that the bottom sheet adds.
    Pane p({widget("panel", {{"pin", "flyout"}}, {spacer(1000)})}, 400, 300);
    p.run();
    EXPECT_GE(p.st().flyout_since, 0);
    // Far past the end on purpose: the next layout has to pull the offset back to the maximum.
    p.st().flyout_scroll = 100000;
    p.run();
    EXPECT_EQ(p.st().flyout_scroll_max, 1000 + 32 - 300);
    EXPECT_EQ(p.st().flyout_scroll, p.st().flyout_scroll_max);
    // The new spec has no flyout. The next layout must notice and reset both the opening time,
    // where -1 means none, and the scroll offset, so that a later flyout slides in afresh from its
    // top.
    face::FaceSpec spec;
    spec.roots = {spacer(10)};
    p.rt.load(std::move(spec));
    p.run();
    EXPECT_EQ(p.st().flyout_since, -1);
    EXPECT_EQ(p.st().flyout_scroll, 0);
}

// ------------------------------------------------------------------ menus

std::shared_ptr<face::Widget> menu(Opts more = {}) {
    // The id goes in front of the test's own options. The tests open the menu by putting this id
    // into open_menu.
    more.insert(more.begin(), {"id", "m"});
    return widget("menu", more);
}
const char* const kFive = "Open\nRename\nDelete\nErase\nAbout";

TEST(Menu, DividersRowsAndPlacementBelow) {
    // The danger flags go by row. One divider is expected, before the first dangerous row: none
    // between the two dangerous ones and none after them.
    Pane p({menu({{"items", kFive}, {"danger", "0\n0\n1\n1\n0"}})});
    p.st().open_menu = "m";
    p.run();
    // Anchor (16, 16, 368, 34); right edges aligned; 5 x 38 + 9 + 8 high.
    EXPECT_EQ(rect(p.st().menu_rect), (std::vector<int>{224, 54, 160, 207}));
    std::vector<int> tops;
    std::vector<std::string> values;
    for (const auto& r : p.st().menu_rows) {
        tops.push_back(r.y);
        values.push_back(r.text);
        EXPECT_EQ(r.x, 224);
        EXPECT_EQ(r.w, 160);
        EXPECT_EQ(r.h, 38);
    }
    // The rows start 4 below the menu's top at 54. The second ends at 134, the divider takes 9,
    // and so the third starts at 143 and not at 134.
    EXPECT_EQ(tops, (std::vector<int>{58, 96, 143, 181, 219}));
    // A row's cell carries its index as text, not its label.
    EXPECT_EQ(values, (std::vector<std::string>{"0", "1", "2", "3", "4"}));
    const auto dividers = p.find(0, [&](const face::DrawItem& d) { return d.h == 1 && d.colour == p.pal().line_strong; });
    ASSERT_EQ(dividers.size(), 1u);
    // The line is inset by 10 on both sides, 234 to 374, and lies 4 into its 9 pixel gap, which
    // starts at 134.
    EXPECT_EQ(rect(*dividers[0]), (std::vector<int>{234, 138, 140, 1}));
    EXPECT_EQ(p.text("Delete")->colour, p.pal().bad);
    EXPECT_EQ(p.text("About")->colour, p.pal().ink);
    EXPECT_EQ(p.text("Open")->x, 224 + 14);
}

TEST(Menu, OpensUpwardNearTheBottom) {
    // The anchor's bottom 30 pixels above the pane's.
    Pane p({spacer(508), menu({{"items", kFive}})});
    p.st().open_menu = "m";
    p.run();
    // The anchor starts at 16 + 508 + 12 = 536. Without danger flags there is no divider, so the
    // menu is 5 x 38 + 8 = 198 high, and it ends 4 above the anchor.
    EXPECT_EQ(rect(p.st().menu_rect), (std::vector<int>{224, 536 - 198 - 4, 160, 198}));
}

TEST(Menu, WidthIsClampedToThePane) {
    const std::string wide(80, 'W');
    Pane p({menu({{"items", wide}})}, 200, 600);
    p.st().open_menu = "m";
    p.run();
    // The label wants more than the pane offers, so the menu gets 200 less 8 on either side. One
    // row makes it 38 + 8 = 46 high.
    EXPECT_EQ(rect(p.st().menu_rect), (std::vector<int>{8, 54, 184, 46}));
    // Text cut to the row, ending 14 before the menu's right edge.
    const auto t = p.find(4, [](const face::DrawItem& d) { return d.text.rfind("WW", 0) == 0; });
    ASSERT_EQ(t.size(), 1u);
    EXPECT_LE(t[0]->x + t[0]->w, 8 + 184 - 14);
}

TEST(Menu, ScrollIsClampedAndHidesPartRows) {
    Pane p({menu({{"items", kFive}})}, 400, 150);
    p.st().open_menu = "m";
    // The offset is set beyond the end before the layout, which must clamp it before it places the
    // rows.
    p.st().menu_scroll = 1000;
    p.run();
    // Below 100: the list is 92 high over 198 of content.
    EXPECT_EQ(p.st().menu_rect[3], 92);
    EXPECT_EQ(p.st().menu_scroll_max, 198 - 92);
    EXPECT_EQ(p.st().menu_scroll, 106);
    std::vector<std::string> shown;
    for (const auto& r : p.st().menu_rows) {
        shown.push_back(r.text);
        EXPECT_GE(r.y, 54);
        EXPECT_LE(r.y + r.h, 54 + 92);
    }
    // With an offset of 106 the third row would run from 28 to 66 and cross the menu's top at 54,
    // so it gets no cell. The fourth runs from 66 to 104 and the last from 104 to 142, inside the
    // bottom at 146.
    EXPECT_EQ(shown, (std::vector<std::string>{"3", "4"}));
}

TEST(Menu, IconsShiftEveryRowAndThePointerHovers) {
    // The first icon name is empty, yet both labels must start at 40 instead of 14, so that the
    // texts line up.
    Pane p({menu({{"items", "One\nTwo"}, {"icons", "\nstar"}})});
    p.st().open_menu = "m";
    // The pointer is set before the layout because the hover background is chosen while drawing.
    p.st().mouse_x = 230;
    p.st().mouse_y = 100;  // inside the second row
    p.run();
    EXPECT_EQ(p.text("One")->x, 224 + 40);
    EXPECT_EQ(p.text("Two")->x, 224 + 40);
    const auto icons = p.find(10, [](const face::DrawItem& d) { return d.text == "star"; });
    ASSERT_EQ(icons.size(), 1u);
    EXPECT_EQ((std::vector<int>{icons[0]->x, icons[0]->y}), (std::vector<int>{238, 96 + 11}));
    // The hover background is recognised by its radius of 6 and the row height of 38; exactly one
    // may be drawn.
    const auto hover = p.find(2, [](const face::DrawItem& d) { return d.radius == 6 && d.h == 38; });
    ASSERT_EQ(hover.size(), 1u);
    EXPECT_EQ(hover[0]->y, 96);
}

TEST(Menu, VanishedAnchorClosesTheList) {
    Pane p({menu({{"items", kFive}})});
    // No widget in the pane has this id, so the layout finds no anchor and must drop the open
    // state instead of keeping a list that cannot be placed.
    p.st().open_menu = "elsewhere";
    p.run();
    EXPECT_TRUE(p.st().open_menu.empty());
    EXPECT_TRUE(p.st().menu_rows.empty());
}

TEST(SelectList, RowsSelectionAndWidth) {
    struct Case {
        const char* value;
        int selected;  // -1: none
    } cases[] = {{"b", 1}, {"q", -1}};
    // "q" is not among the options: the list must still open, just with no row marked.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        Pane p({widget("select", {{"id", "s"}, {"options", "a,b,c"}, {"value", c.value}})});
        p.st().open_menu = "s";
        p.run();
        // The list is as wide as its box and starts 4 below it, at 16 + 38 + 4 = 58. Three rows of
        // 40 and 2 x 4 of padding make 128.
        EXPECT_EQ(rect(p.st().menu_rect), (std::vector<int>{16, 58, 368, 128}));
        std::vector<std::string> values;
        for (const auto& r : p.st().menu_rows) values.push_back(r.text);
        // Unlike a menu, a select list keeps the option itself as the cell's text, not an index.
        EXPECT_EQ(values, (std::vector<std::string>{"a", "b", "c"}));
        EXPECT_EQ(rect(p.st().menu_rows[2]), (std::vector<int>{16, 142, 368, 40}));
        const auto checks = p.find(10, [](const face::DrawItem& d) { return d.text == "check"; });
        const auto pills = p.find(2, [](const face::DrawItem& d) { return d.h == 40 && d.radius == 6; });
        if (c.selected < 0) {
            EXPECT_TRUE(checks.empty());
            EXPECT_TRUE(pills.empty());
        } else {
            ASSERT_EQ(checks.size(), 1u);
            EXPECT_EQ((std::vector<int>{checks[0]->x, checks[0]->y}), (std::vector<int>{16 + 368 - 30, 102 + 12}));
            ASSERT_EQ(pills.size(), 1u);
            // The chosen row's background is the accent colour with its alpha replaced by 0x33.
            EXPECT_EQ(pills[0]->colour, (p.pal().accent & 0xFFFFFFu) | 0x33000000u);
            // The closed box shows "b" too and is drawn above y = 60; the condition on y skips it
            // and picks the row in the list.
            EXPECT_EQ(p.find(4, [](const face::DrawItem& d) { return d.text == "b" && d.y > 60; })[0]->colour,
                      p.pal().accent);
        }
    }
}

// The box is just 90 wide. The list must widen to 160 and still end at least 8 before the pane's
// right edge.
TEST(SelectList, NarrowAnchorGetsAtLeast160AndInsideThePane) {
    Pane p({widget("row", {}, {spacer(10), widget("select", {{"id", "s"}, {"options", "a"}, {"width", "90"}})})});
    p.st().open_menu = "s";
    p.run();
    const auto& r = p.st().menu_rect;
    EXPECT_EQ(r[2], 160);
    EXPECT_LE(r[0] + r[2], 400 - 8);
}

TEST(SelectList, OpenInsideAFlyoutPaintsOverIt) {
    Pane p({widget("panel", {{"pin", "flyout"}}, {widget("select", {{"id", "s"}, {"options", "a,b"}})})});
    p.st().open_menu = "s";
    p.run();
    // The second layout ends the slide, so both the flyout panel and the list are in their final
    // places.
    p.run(250);
    ASSERT_EQ(p.st().menu_rows.size(), 2u);
    // The list comes after the panel in the draw order.
    std::size_t panel = 0, list = 0;
    // The index in the draw list is the painting order, so a larger one lies on top. If several
    // items match, the last one counts.
    for (std::size_t i = 0; i < p.items().size(); ++i) {
        const auto& d = p.items()[i];
        if (d.kind == 0 && d.colour == p.pal().panel && d.h == 600) panel = i;
        if (d.kind == 2 && d.radius == 8 && d.colour == p.pal().panel) list = i;
    }
    EXPECT_GT(list, panel);
    // An index of 0 would mean that no panel was found, and the comparison above would then prove
    // nothing.
    EXPECT_GT(panel, 0u);
}

// ---------------------------------------------------------------- calendar

struct Calendar : Pane {
    // Puts a date picker in the pane and opens it at the given month by setting the state
    // directly, without a tap. The base class has already loaded and started the runtime when the
    // body runs. A year and month of 0 leave the choice to the layout.
    explicit Calendar(Opts opts, int year = 2025, int month = 3, std::int32_t w = 400, std::int32_t h = 600)
        : Pane({widget("datepicker", [&] {
                   opts.insert(opts.begin(), {"id", "d"});
                   return opts;
               }())},
               w, h) {
        st().open_picker = "d";
        st().picker_year = year;
        st().picker_month = month;
    }
    // Finds a cell by its text, "prev", "next" or a date such as 2025-03-01. A null result means
    // that the day cannot be tapped, though its number may still be drawn.
    const face::Runtime::Impl::OverlayCell* cell(const std::string& v) {
        for (const auto& c : st().picker_cells) {
            if (c.text == v) return &c;
        }
        return nullptr;
    }
    // Filled circles (selected days) and band pieces, by day cell.
    std::vector<std::string> marked(bool band) {
        std::vector<std::string> out;
        for (const auto& d : items()) {
            if (d.kind != 2) continue;
            // Both marks are known by their shape within a 38 x 38 day cell: a band piece is 34 x
            // 32 and set in by 2, a selected day is a 32 x 32 circle and set in by 3. Both lie 3
            // below the cell's top.
            const bool is_band = d.w == 34 && d.h == 32 && d.radius == 6;
            const bool is_sel = d.w == 32 && d.h == 32 && d.radius == 16;
            if (!(band ? is_band : is_sel)) continue;
            // A shape is traced back to its date by its position, so a mark on a day without a
            // cell would not be reported.
            for (const auto& c : st().picker_cells) {
                if (c.x + (band ? 2 : 3) == d.x && c.y + 3 == d.y) out.push_back(c.text);
            }
        }
        return out;
    }
};

TEST(DatePicker, MarchTwentyTwentyFiveStartsInColumnSix) {
    Calendar p({});
    p.run();
    // Anchor (16, 16, 368, 38): the panel below it at (16, 58).
    EXPECT_EQ(rect(p.st().picker_rect), (std::vector<int>{16, 58, 286, 310}));
    // Two arrows come first, then one cell for a selectable day, so the first of the month is at
    // index 2 if nothing is disabled.
    ASSERT_EQ(p.st().picker_cells.size(), 2u + 31u);
    EXPECT_EQ(p.st().picker_cells[0].text, "prev");
    EXPECT_EQ(rect(p.st().picker_cells[0]), (std::vector<int>{26, 68, 32, 30}));
    EXPECT_EQ(p.st().picker_cells[1].text, "next");
    EXPECT_EQ(rect(p.st().picker_cells[1]), (std::vector<int>{260, 68, 32, 30}));
    const auto* first = p.cell("2025-03-01");
    ASSERT_NE(first, nullptr);
    EXPECT_EQ((first->x - 16 - 10) / 38, 6);
    EXPECT_EQ(rect(*first), (std::vector<int>{16 + 6 * 38 + 10, 58 + 72, 38, 38}));
    // The 31st is slot 6 + 30 = 36 of the grid, counted from 0: row 5, column 1. March 2025 thus
    // needs six rows, and 72 + 6 x 38 + 10 gives the panel's height of 310.
    EXPECT_EQ(rect(*p.cell("2025-03-31")), (std::vector<int>{16 + 38 + 10, 58 + 5 * 38 + 72, 38, 38}));
    ASSERT_NE(p.text("March 2025"), nullptr);
    for (const char* head : {"Su", "Mo", "Tu", "We", "Th", "Fr", "Sa"}) EXPECT_NE(p.text(head), nullptr);
}

TEST(DatePicker, MonthsAcrossTheYearEnd) {
    // The three Februaries cover the leap year rule: 2024 has 29 days, 2100 has 28 as a century,
    // and 2000 has 29 because it divides by 400.
    struct Case {
        int year, month;
        const char* title;
        int days, first_column;
    } cases[] = {
        {2025, 12, "December 2025", 31, 1},
        {2026, 1, "January 2026", 31, 4},
        {2024, 2, "February 2024", 29, 4},
        {2100, 2, "February 2100", 28, 1},
        {2000, 2, "February 2000", 29, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        Calendar p({}, c.year, c.month);
        p.run();
        ASSERT_NE(p.text(c.title), nullptr);
        // This must hold before index 2 is read below.
        ASSERT_EQ(p.st().picker_cells.size(), 2u + c.days);
        EXPECT_EQ((p.st().picker_cells[2].x - 26) / 38, c.first_column);
    }
}

TEST(DatePicker, SelectionAndBand) {
    struct Case {
        const char* name;
        Opts opts;
        const char* pending;
        std::vector<std::string> selected, band;
    } cases[] = {
        {"range", {{"mode", "range"}, {"value", "2025-03-05..2025-03-09"}}, "",
         {"2025-03-05", "2025-03-09"}, {"2025-03-06", "2025-03-07", "2025-03-08"}},
        {"range written backwards", {{"mode", "range"}, {"value", "2025-03-09..2025-03-07"}}, "",
         {"2025-03-07", "2025-03-09"}, {"2025-03-08"}},
        {"range of one day", {{"mode", "range"}, {"value", "2025-03-05"}}, "", {"2025-03-05"}, {}},
        {"pending start", {{"mode", "range"}, {"value", "2025-03-05..2025-03-09"}}, "2025-03-20", {"2025-03-20"}, {}},
        {"single", {{"value", "2025-03-05..2025-03-09"}}, "", {}, {}},
        {"single date", {{"value", "2025-03-11"}}, "", {"2025-03-11"}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Calendar p(c.opts);
        // An empty string means that no first day is waiting.
        p.st().picker_range_start = c.pending;
        p.run();
        EXPECT_EQ(p.marked(false), c.selected);
        EXPECT_EQ(p.marked(true), c.band);
    }
}

TEST(DatePicker, BoundsDisableDays) {
    // Both bounds belong to the allowed days, so 10 to 20 leaves 11 cells.
    Calendar p({{"min", "2025-03-10"}, {"max", "2025-03-20"}});
    p.run();
    EXPECT_EQ(p.st().picker_cells.size(), 2u + 11u);
    EXPECT_EQ(p.cell("2025-03-09"), nullptr);
    EXPECT_NE(p.cell("2025-03-10"), nullptr);
    EXPECT_NE(p.cell("2025-03-20"), nullptr);
    EXPECT_EQ(p.cell("2025-03-21"), nullptr);
    // Days out of bounds are still drawn, in the faint line colour, but without a cell to tap.
    EXPECT_EQ(p.text("9")->colour, p.pal().line_strong);
    EXPECT_EQ(p.text("10")->colour, p.pal().ink);
    EXPECT_EQ(p.text("21")->colour, p.pal().line_strong);
}

TEST(DatePicker, PlacementNearTheEdges) {
    // Too little room below and more above: the panel opens upward.
    Pane up({spacer(500), widget("datepicker", {{"id", "d"}})}, 400, 600);
    up.st().open_picker = "d";
    up.st().picker_year = 2025;
    up.st().picker_month = 3;
    up.run();
    // The picker starts at 16 + 500 + 12 = 528 and ends at 566, leaving 34 below it. The panel
    // goes above instead: its height of 310 and the gap of 4 make 314.
    EXPECT_EQ(rect(up.st().picker_rect), (std::vector<int>{16, 528 - 314, 286, 310}));
    // A narrow pane keeps the panel 8 from the left.
    Calendar narrow({}, 2025, 3, 250, 600);
    narrow.run();
    // A panel 286 wide cannot keep a margin on both sides of a 250 pane, so the left one wins.
    EXPECT_EQ(narrow.st().picker_rect[0], 8);
}

TEST(DatePicker, VanishedAnchorClosesAndClearsTheRange) {
    Pane p({spacer(10)});
    p.st().open_picker = "gone";
    // A half-picked range is left over on purpose. If it survived the closing, the next calendar
    // to open would start with a day already picked.
    p.st().picker_range_start = "2025-03-01";
    p.run();
    EXPECT_TRUE(p.st().open_picker.empty());
    EXPECT_TRUE(p.st().picker_range_start.empty());
    EXPECT_TRUE(p.st().picker_cells.empty());
}

TEST(DatePicker, UnsetMonthOpensAtTheSelection) {
    // Year and month 0 count as unset, so the layout has to take both from the value and store
    // them in the state.
    Calendar p({{"value", "2031-07-04"}}, 0, 0);
    p.run();
    EXPECT_EQ(p.st().picker_year, 2031);
    EXPECT_EQ(p.st().picker_month, 7);
    EXPECT_NE(p.text("July 2031"), nullptr);
}

TEST(DatePicker, WeekdayFormulaAgainstKnownDates) {
    // Weekdays count from 0 for Sunday to 6 for Saturday, the same as the calendar's columns. 1900
    // and 2100 are not leap years while 2000 is, so the dates exercise the century rule.
    struct Case {
        int year, month, dow;
    } cases[] = {{2025, 3, 6}, {1900, 1, 1}, {2000, 1, 6}, {2024, 2, 4}, {2100, 12, 3}, {1970, 1, 4}};
    for (const Case& c : cases) {
        EXPECT_EQ(face::first_weekday(c.year, c.month), c.dow) << c.year << "-" << c.month;
    }
}

}  // namespace

// ------------------------------------------- taps on what the layout drew

// A pane laid out, tapped and laid out again, as the host does per frame.
struct Tapped : Pane {
    std::vector<std::string> actions;
    explicit Tapped(Kids roots) : Pane(std::move(roots)) {
        // The handler captures this, so a Tapped must stay where it was built; the tests use it as
        // a plain local. It records actions in the order they fire.
        rt.set_action_handler([this](const std::string& a) {
            actions.push_back(a);
            return true;
        });
        // A tap is matched against what the last layout placed, so one layout has to come before
        // the first tap.
        run();
    }
    void tap(std::int32_t x, std::int32_t y) {
        rt.click(x, y);
        // Laying out again right away makes the effect of the tap visible to the checks that
        // follow.
        run();
    }
    std::size_t cell_count(const std::string& text) {
        std::size_t n = 0;
        for (const auto& c : st().picker_cells) n += c.text == text;
        return n;
    }
    // Days drawn as filled circles.
    std::vector<std::string> marked_days() {
        std::vector<std::string> out;
        for (const auto& d : items()) {
            // Known by the same 32 wide circle, set in by 3, as in the calendar tests above.
            if (d.kind != 2 || d.w != 32 || d.radius != 16) continue;
            for (const auto& c : st().picker_cells) {
                if (c.x + 3 == d.x && c.y + 3 == d.y) out.push_back(c.text);
            }
        }
        return out;
    }
    void tap_cell(const std::string& text) {
        for (const auto& c : st().picker_cells) {
            // The return matters: tap() lays out again and renews picker_cells, so the loop must
            // not go on over the old cells. The tap goes to the middle of the cell.
            if (c.text == text) return tap(c.x + c.w / 2, c.y + c.h / 2);
        }
        ADD_FAILURE() << "no cell " << text;
    }
};

TEST(OverlayTaps, NextAfterDecemberShowsJanuaryAndKeepsTheCalendarOpen) {
    Tapped p({widget("datepicker", {{"id", "d"}, {"value", "2025-12-10"}})});
    // The point lies in the closed date box, which starts at (16, 16) and is 38 high, so the tap
    // opens the calendar at the value's month.
    p.tap(100, 30);
    ASSERT_EQ(p.st().open_picker, "d");
    EXPECT_NE(p.text("December 2025"), nullptr);
    p.tap_cell("next");
    EXPECT_EQ(p.st().open_picker, "d");
    EXPECT_NE(p.text("January 2026"), nullptr);
    EXPECT_NE(p.cell_count("2026-01-01"), 0u);
    // The first tap goes back over the year end to December, the second to November.
    p.tap_cell("prev");
    p.tap_cell("prev");
    EXPECT_NE(p.text("November 2025"), nullptr);
}

TEST(OverlayTaps, RangeIsPickedInEitherOrderAndShownAfterwards) {
    Tapped p({widget("datepicker", {{"id", "d"}, {"mode", "range"}, {"action", "dates"}})});
    p.st().fields["d"] = "2025-03-01";  // opens at March 2025
    p.tap(100, 30);
    // The later day is tapped first. This stores it as the pending start, and the calendar stays
    // open.
    p.tap_cell("2025-03-20");
    EXPECT_EQ(p.st().open_picker, "d");
    EXPECT_EQ(p.st().picker_range_start, "2025-03-20");
    EXPECT_EQ(p.marked_days(), (std::vector<std::string>{"2025-03-20"}));
    p.tap_cell("2025-03-05");
    EXPECT_TRUE(p.st().open_picker.empty());
    // The second tap closes the calendar and writes the two days in ascending order, whichever
    // came first. The action fires once for the whole range, not for the first day.
    EXPECT_EQ(p.st().fields["d"], "2025-03-05..2025-03-20");
    EXPECT_EQ(p.actions, (std::vector<std::string>{"dates"}));
    // The closed box shows the range with short month names and an en dash, given here as its
    // UTF-8 bytes.
    EXPECT_NE(p.text("Mar 5, 2025 \xE2\x80\x93 Mar 20, 2025"), nullptr);
}

TEST(OverlayTaps, ATapOutsideAnOpenListOnlyClosesIt) {
    Tapped p({widget("select", {{"id", "s"}, {"options", "a,b,c"}}), spacer(200),
              widget("button", {{"action", "go"}})});
    p.tap(100, 30);
    ASSERT_EQ(p.st().open_menu, "s");
    ASSERT_EQ(p.st().menu_rows.size(), 3u);
    // The button lies below the list: 16 + 38 + 12 + 200 + 12.
    p.tap(100, 278 + 10);
    EXPECT_TRUE(p.st().open_menu.empty());
    EXPECT_TRUE(p.actions.empty());
    // No option was picked and no value was given, so the field holds the first option.
    EXPECT_EQ(p.st().fields["s"], "a");
    // Open again and pick the second row: the box then shows it.
    p.tap(100, 30);
    // The row is copied, because the tap closes the list and empties menu_rows.
    const auto row = p.st().menu_rows.at(1);
    p.tap(row.x + 20, row.y + 20);
    EXPECT_EQ(p.st().fields["s"], "b");
    EXPECT_TRUE(p.st().menu_rows.empty());
    // The list is gone by now, so this "b" can only come from the closed box.
    EXPECT_NE(p.text("b"), nullptr);
}

TEST(OverlayTaps, MenuRowFiresItsAct) {
    // The acts go by row like the items, so the third row must fire "third".
    Tapped p({menu({{"items", "One\nTwo\nThree"}, {"acts", "first\nsecond\nthird"}})});
    p.tap(300, 30);
    ASSERT_EQ(p.st().menu_rows.size(), 3u);
    const auto row = p.st().menu_rows.at(2);
    p.tap(row.x + 5, row.y + 5);
    // One tap gives exactly one action, and opening the menu before it gave none.
    EXPECT_EQ(p.actions, (std::vector<std::string>{"third"}));
    EXPECT_TRUE(p.st().open_menu.empty());
}
