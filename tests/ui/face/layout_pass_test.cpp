// The pane layout pass and the container kinds: scrolling, follow mode,
// pinned bars, keyed animation, stacks, grids, rows, rails and scrolls.
#include <gtest/gtest.h>

#include "ui/face/layout.h"
#include "ui/face/rasterize.h"

namespace {

namespace face = ovex::userland::face;
using Opts = std::vector<std::pair<std::string, std::string>>;

// Small widget trees are built by hand, laid out, and the resulting draw items, hit boxes and
// scroll state are compared with exact pixel values. PaneLayout tests load roots into a runtime
// and call its layout with a time step, so scroll, clock and animation state carry over from one
// pass to the next. Containers tests call layout_widget on one container instead, which appends to
// the runtime's lists, so they clear those lists between cases. A registered test kind paints one
// rectangle per box, which lets an item's index stand for a child's position.
std::shared_ptr<face::Widget> widget(const std::string& kind, Opts opts = {}, std::vector<std::string> words = {},
                                     std::vector<std::shared_ptr<face::Widget>> children = {}) {
    auto w = std::make_shared<face::Widget>();
    w->kind = kind;
    w->opts = std::move(opts);
    w->words = std::move(words);
    w->children = std::move(children);
    return w;
}
// The size goes in front of the extra options, so it is at opts[0] whatever else is passed.
// FollowModeSteps relies on that when it rewrites the size between passes.
std::shared_ptr<face::Widget> spacer(int size, Opts more = {}) {
    more.insert(more.begin(), {"size", std::to_string(size)});
    return widget("spacer", more);
}
// A box of fixed size that paints one rectangle and a widget box.
std::int32_t fixed_box(face::Layout& lay, const face::Widget& w, std::int32_t x, std::int32_t y, std::int32_t width,
                       std::int32_t, std::uint32_t) {
    // The height comes from the widget's own option, 20 when it has none, and is also the return
    // value, which is what a container stacks by. Width is whatever the container hands down, so a
    // test can read a share of a row or grid straight from the rectangle.
    const std::int32_t h = face::opt_int(w, "h", 20);
    lay.push_rect(x, y, width, h, 0xff112233u);
    // The rectangle shows up in the draw list and this box in hit_boxes, so clipping can be
    // checked on both from one widget.
    lay.widget_box(w, x, y, width, h);
    return h;
}
// As with spacer, the height is put first, so the caller's own options start at opts[1].
// KeyedSlideAndFrameRequests changes its key through that index.
std::shared_ptr<face::Widget> box(int h, Opts more = {}) {
    more.insert(more.begin(), {"h", std::to_string(h)});
    return widget("testbox", more);
}

// The constructor registers "testbox" before any layout can run. Container tests therefore create
// a Pane even though they drive a Layout themselves: without it their boxes would be an unknown
// kind and take no room.
struct Pane {
    face::Runtime rt;
    Pane() { face::set_kind_layout("testbox", fixed_box); }
    // Tests may keep their own pointer to a root and change its options after loading; the next
    // pass sees the change because the widget is shared.
    void roots(std::vector<std::shared_ptr<face::Widget>> r) {
        face::FaceSpec spec;
        spec.roots = std::move(r);
        rt.load(std::move(spec));
    }
    // This is the live list, not a copy. Pointers and references to its elements must be used
    // before the next layout pass refills it.
    std::vector<face::DrawItem>& items() { return rt.impl->draw_list; }
};

TEST(PaneLayout, ScrollbarTrackAndThumb) {
    Pane p;
    p.roots({spacer(468)});  // content 16 + 468 + 16 = 500
    // A first pass measures the content, so the scroll offset set next has a known range of 500 -
    // 300 = 200.
    p.rt.layout(16, 400, 300);
    EXPECT_EQ(p.rt.content_height, 500);
    p.rt.scroll = 100;
    p.rt.layout(16, 400, 300);
    auto& it = p.items();
    // The size is unsigned, so size() - 2 on a shorter list would wrap round to a huge index; the
    // assertion stops the test first.
    ASSERT_GE(it.size(), 2u);
    // Track and thumb are the last two items, after the content.
    const face::DrawItem& track = it[it.size() - 2];
    const face::DrawItem& thumb = it.back();
    EXPECT_EQ((std::vector<int>{track.x, track.y, track.w, track.h}), (std::vector<int>{392, 8, 4, 284}));
    // The thumb takes the visible share of the track: 284 * 300 / 500 = 170.4, cut to 170. At
    // scroll 100 of 200 it has gone half of the free 284 - 170 = 114, hence 57 below the track's
    // top at 8.
    EXPECT_EQ(thumb.h, 170);
    EXPECT_EQ(thumb.y, 8 + 57);
    p.rt.scroll = 5000;  // clamped to the end
    p.rt.layout(16, 400, 300);
    EXPECT_EQ(p.rt.scroll, 200);
}

TEST(PaneLayout, HugeOptionsDoNotOverflowTheContentHeight) {
    Pane p;
    // The two sizes add up to 4000000000, more than a signed 32-bit integer holds. Each is limited
    // to 10000000 when read, so the expected height is 20000044 with the 12 gap between roots and
    // the 16 margins.
    p.roots({spacer(2000000000), spacer(2000000000)});
    p.rt.layout(16, 400, 300);
    EXPECT_GT(p.rt.content_height, 300);
    EXPECT_EQ(p.rt.content_height, 16 + 2 * 10000000 + 12 + 16);
    // 1 << 30 is 1073741824, far past the content, so the pass has to pull the offset back to
    // 20000044 - 300 = 19999744.
    p.rt.scroll = 1 << 30;
    p.rt.layout(16, 400, 300);
    EXPECT_EQ(p.rt.scroll, p.rt.content_height - 300);
}

// The steps run on one pane and build on each other, so their order matters. A spacer of 288 makes
// the content 320 and the end 20: the first step goes halfway to 10, the second closes the rest.
// With 700 the end is 732 - 300 = 432, and the gap of 412 is above 150, half the pane, so it is
// jumped in one pass.
TEST(PaneLayout, FollowModeSteps) {
    Pane p;
    auto grow = spacer(100, {{"follow", "true"}});
    p.roots({grow});
    p.rt.layout(16, 400, 300);  // fits: the pane is at its end
    struct Step {
        int content_spacer;  // main root height
        double dt;
        int want_scroll;
    } steps[] = {
        {288, 45, 10},   // gap 20, 45 ms: ceil(0.5 * 20)
        {288, 100, 20},  // the rest at full speed
        {700, 16, 432},  // a gap above half the pane jumps at once
    };
    for (const Step& s : steps) {
        // opts[0] is the size that spacer put in front; "follow" stays behind it.
        grow->opts[0].second = std::to_string(s.content_spacer);
        p.rt.layout(s.dt, 400, 300);
        EXPECT_EQ(p.rt.scroll, s.want_scroll) << s.content_spacer << " after " << s.dt;
    }
}

TEST(PaneLayout, PinnedBarsAnchorAndClockClamp) {
    Pane p;
    // The pinned bar comes first in the roots yet is expected at the bottom, so its place follows
    // from the option and not from its order.
    p.roots({box(40, {{"pin", "bottom"}, {"edge", "scroll"}}), spacer(600)});
    p.rt.layout(16, 400, 300);
    // The footer is 8 + 40 + 8 high and sits at the bottom; its edge shows
    // while content is hidden under it.
    const auto& it = p.items();
    const face::DrawItem* bg = nullptr;
    // The footer's background is found by its shape, a plain rectangle of full pane width and 56
    // high, so the test does not depend on where in the list it is drawn.
    for (const auto& d : it)
        if (d.kind == 0 && d.w == 400 && d.h == 56) bg = &d;
    ASSERT_NE(bg, nullptr);
    EXPECT_EQ(bg->y, 300 - 56);
    // The footer's 56 counts towards the content height, which gives 688, so the last content can
    // be scrolled clear of the bar.
    EXPECT_EQ(p.rt.content_height, 56 + 16 + 600 + 16);

    Pane a;
    a.roots({box(100, {{"anchor", "bottom"}})});
    a.rt.layout(16, 400, 300);
    // The content is 16 + 100 + 16 = 132 high, and the free 168 goes above it, which puts the box
    // at 184.
    EXPECT_EQ(a.items()[0].y, 16 + (300 - 132));

    Pane c;
    c.roots({spacer(1)});
    // One long step counts as at most 250 ms, so a pane that was not drawn for a while does not
    // run through its animations in one go.
    c.rt.layout(5000, 100, 100);
    EXPECT_DOUBLE_EQ(c.rt.impl->now, 250);
}

TEST(PaneLayout, KeyedSlideAndFrameRequests) {
    Pane p;
    auto w = box(20, {{"key", "a"}, {"id", "k"}});
    p.roots({w});
    p.rt.layout(16, 400, 300);
    EXPECT_EQ(p.items()[0].y, 16);  // first showing does not slide
    EXPECT_FALSE(p.rt.impl->animating);
    // opts[1] is the key, because box puts the height at opts[0]. The id stays the same, so the
    // pass sees a known widget with new content.
    w->opts[1].second = "b";
    p.rt.layout(16, 400, 300);
    EXPECT_EQ(p.items()[0].y, 16 + 28);  // starts 28 below
    EXPECT_TRUE(p.rt.impl->animating);
    // After 85 ms the box must be strictly between start and rest; the exact value is left open,
    // so the easing curve can change without touching this test. A further 100 ms has to bring it
    // to rest.
    p.rt.layout(85, 400, 300);
    EXPECT_GT(p.items()[0].y, 16);
    EXPECT_LT(p.items()[0].y, 16 + 28);
    p.rt.layout(100, 400, 300);
    EXPECT_EQ(p.items()[0].y, 16);

    Pane m;
    m.roots({box(5, {{"moving", "30"}}), box(5, {{"moving", "60"}})});
    m.rt.layout(16, 400, 300);
    // Two widgets ask for different rates and the faster one decides: 1000 / 60 cut to 16, where
    // 30 would give 33.
    EXPECT_EQ(m.rt.impl->frame_interval, 16);
}

TEST(Containers, GridTracks) {
    Pane p;
    face::Layout lay(p.rt);
    // Gaps are 12. In the first case 620 - 24 - 200 leaves 396 for three fr, so the tracks are
    // 200, 132 and 264 and the third starts at 212 + 132 + 12 = 356. A lone number is a count of
    // equal tracks: (324 - 24) / 3 = 100. With min_cell, 476 / 3 is cut to 158, so cells start 170
    // apart.
    struct Case {
        std::vector<std::string> words;
        Opts opts;
        int width, children;
        std::vector<int> want_x;
    } cases[] = {
        {{"200px", "1fr", "2fr"}, {}, 620, 3, {0, 212, 356}},  // 200, 132, 264
        {{"3"}, {}, 324, 3, {0, 112, 224}},
        {{}, {{"columns", "4"}}, 444, 4, {0, 114, 228, 342}},
        {{}, {{"min_cell", "150"}}, 500, 3, {0, 170, 340}},  // 512 / 162 = 3 tracks
        {{}, {}, 212, 2, {0, 112}},
    };
    for (const Case& c : cases) {
        std::vector<std::shared_ptr<face::Widget>> kids;
        for (int i = 0; i < c.children; ++i) kids.push_back(box(10));
        auto g = widget("grid", c.opts, c.words, kids);
        // layout_widget adds to the list, so the previous case's items have to go first.
        p.rt.impl->draw_list.clear();
        lay.layout_widget(*g, 0, 0, c.width, 1000, 0);
        std::vector<int> xs;
        // Each child paints one rectangle, so comparing the whole list checks the number of items
        // as well as where the tracks start.
        for (const auto& d : p.items()) xs.push_back(d.x);
        EXPECT_EQ(xs, c.want_x) << c.width;
    }
    std::vector<std::shared_ptr<face::Widget>> seven;
    for (int i = 0; i < 7; ++i) seven.push_back(box(10));
    // Seven children in three tracks fill three rows, the last with a single cell, so there are
    // two gaps: 54 in all.
    EXPECT_EQ(lay.layout_widget(*widget("grid", {}, {"3"}, seven), 0, 0, 300, 1000, 0), 3 * 10 + 2 * 12);
}

TEST(Containers, ColumnsSpacersDividersAndDepth) {
    Pane p;
    face::Layout lay(p.rt);
    auto col = widget("column", {{"pad", "10"}}, {}, {box(20), box(30)});
    // Padding 10, child 20, gap 10, child 30 and padding 10 make 80.
    EXPECT_EQ(lay.layout_widget(*col, 0, 0, 300, 1000, 0), 80);
    // The first column has left boxes of its own, and the checks below read index 0.
    p.rt.hit_boxes.clear();
    auto narrow = widget("column", {{"max_width", "300"}, {"action", "go"}}, {}, {box(20)});
    // A column limited to 300 inside 500 is centred: (500 - 300) / 2 = 100.
    lay.layout_widget(*narrow, 0, 0, 500, 1000, 0);
    ASSERT_FALSE(p.rt.hit_boxes.empty());
    EXPECT_EQ((std::vector<int>{p.rt.hit_boxes[0].x, p.rt.hit_boxes[0].w, p.rt.hit_boxes[0].h}),
              (std::vector<int>{100, 300, 20}));
    // An explicit 0 is honoured, while a spacer without a size takes 12. The same default spacer
    // then takes nothing at depth 41 or in a width of 7.
    EXPECT_EQ(lay.layout_widget(*spacer(0), 0, 0, 100, 100, 0), 0);
    EXPECT_EQ(lay.layout_widget(*widget("spacer"), 0, 0, 100, 100, 0), 12);
    EXPECT_EQ(lay.layout_widget(*widget("spacer"), 0, 0, 100, 100, 41), 0);
    EXPECT_EQ(lay.layout_widget(*widget("spacer"), 0, 0, 7, 100, 0), 0);
    EXPECT_EQ(lay.layout_widget(*widget("spacer", {{"if", "1 == 2"}}), 0, 0, 100, 100, 0), 0);
    // A condition that cannot be evaluated leaves the widget shown; only one that comes out false,
    // as in the line above, hides it.
    EXPECT_EQ(lay.layout_widget(*widget("spacer", {{"if", "1 +"}}), 0, 0, 100, 100, 0), 12);
    p.rt.impl->draw_list.clear();
    auto div = widget("divider");
    div->label = "Or";
    EXPECT_EQ(lay.layout_widget(*div, 0, 0, 200, 100, 0), 13);
    // The label is measured with the layout's own font routine, so the expected line widths hold
    // for whatever font is loaded. The 16 is 8 of space on each side of the label.
    const int t = face::text_width("Or", face::ui_font(11, true, false));
    ASSERT_EQ(p.items().size(), 3u);
    EXPECT_EQ(p.items()[0].w, (200 - t - 16) / 2);
    EXPECT_EQ(p.items()[2].w, (200 - t - 16) / 2);
    // An unknown kind takes no room and is reported once.
    p.rt.impl->errors.clear();
    for (int i = 0; i < 3; ++i) EXPECT_EQ(lay.layout_widget(*widget("sidebar"), 0, 0, 100, 100, 0), 0);
    // Comparing the whole list shows that three passes over the unknown kind left one message.
    EXPECT_EQ(p.rt.impl->errors, (std::vector<std::string>{"ui.sidebar has no native rendering"}));
}

TEST(Containers, ScrollClipsItemsAndBoxes) {
    Pane p;
    face::Layout lay(p.rt);
    // Children at 0..90 (a box of 90), then text-like rows; gap 0 keeps the
    // arithmetic plain.
    auto tall = box(300);
    auto s = widget("scroll", {{"max_height", "100"}, {"gap", "0"}}, {}, {tall});
    // The content is 300 high, so max_height decides.
    EXPECT_EQ(lay.layout_widget(*s, 0, 0, 200, 1000, 0), 100);
    // The tall box's rectangle and widget box are cut at 100.
    EXPECT_EQ(p.items()[0].h, 100);
    EXPECT_EQ(p.rt.hit_boxes[0].h, 100);
    // A fixed height applies even when the content is shorter: 500 for a child of 300, where
    // max_height is only an upper limit.
    EXPECT_EQ(lay.layout_widget(*widget("scroll", {{"height", "500"}}, {}, {box(300)}), 0, 0, 200, 1000, 0), 500);

    // Items and boxes by their tops, as the clipping rules read them.
    p.rt.impl->draw_list.clear();
    p.rt.hit_boxes.clear();
    // The probe writes straight to the item and hit lists, so each box can sit at a chosen
    // distance from the clip edge at 100.
    face::set_kind_layout("probe", [](face::Layout& l, const face::Widget&, std::int32_t x, std::int32_t y,
                                      std::int32_t, std::int32_t, std::uint32_t) -> std::int32_t {
        face::DrawItem text;
        text.kind = 4;
        text.x = x;
        text.y = y + 90;
        text.text = "x";
        l.items.push_back(text);
        // The four boxes separate the rules. "whole" spans 60 to 160 and is cut to 40. The named
        // box at 85 stays, the named one at 95 goes, and the unnamed one at 99 stays, so having an
        // id changes where a box is dropped.
        face::HitBox whole, named85, named95, plain99;
        whole.whole = 1;
        whole.y = y + 60;
        whole.h = 100;
        named85.id = "a";
        named85.y = y + 85;
        named95.id = "b";
        named95.y = y + 95;
        plain99.y = y + 99;
        for (const auto& b : {whole, named85, named95, plain99}) l.hits.push_back(b);
        // Reporting 300 makes the content higher than max_height, so clipping takes place.
        return 300;
    });
    lay.layout_widget(*widget("scroll", {{"max_height", "100"}}, {}, {widget("probe")}), 0, 0, 200, 1000, 0);
    EXPECT_TRUE(p.items().empty());  // the text line does not fit above 100
    std::vector<std::pair<std::string, int>> kept;
    for (const auto& b : p.rt.hit_boxes) kept.push_back({b.id, b.h});
    // The last entry, 100 high, is not one of the probe's: it comes after the child's boxes and
    // has the height of the scroll itself.
    EXPECT_EQ(kept, (std::vector<std::pair<std::string, int>>{{"", 40}, {"a", 0}, {"", 0}, {"", 100}}));
}

TEST(Containers, RowShareOutAndOptionalChildren) {
    Pane p;
    face::Layout lay(p.rt);
    // Reading the rectangles also empties the list, so each row starts afresh. It is called once
    // below for that effect alone.
    auto xs_ws = [&] {
        std::vector<std::pair<int, int>> out;
        for (const auto& d : p.items()) out.push_back({d.x, d.w});
        p.rt.impl->draw_list.clear();
        return out;
    };
    auto flexible = [](const char* fr) { return box(10, {{"fr", fr}}); };
    auto fixed = [](int w, bool optional = false) {
        return widget("testbox", {{"h", "10"}, {"width", std::to_string(w)}}, optional ? std::vector<std::string>{"optional"}
                                                                                          : std::vector<std::string>{});
    };
    // testbox has no natural width of its own: flexible unless "width" is set.
    lay.layout_widget(*widget("row", {}, {}, {flexible("2"), flexible("1")}), 0, 0, 310, 100, 0);
    EXPECT_EQ(xs_ws(), (std::vector<std::pair<int, int>>{{0, 200}, {210, 100}}));
    // Zero and negative shares count as equal ones here: (210 - 10) / 2 = 100 each, so no child
    // vanishes or gets a negative width.
    lay.layout_widget(*widget("row", {}, {}, {flexible("0"), flexible("-3")}), 0, 0, 210, 100, 0);
    EXPECT_EQ(xs_ws(), (std::vector<std::pair<int, int>>{{0, 100}, {110, 100}}));
    // Optional children go from the end first until the rest fits.
    lay.layout_widget(*widget("row", {}, {}, {fixed(100), fixed(100, true), fixed(100, true)}), 0, 0, 250, 100, 0);
    EXPECT_EQ(xs_ws(), (std::vector<std::pair<int, int>>{{0, 100}, {110, 100}}));
    // When the only child is optional and too wide, the row ends up empty and takes no height.
    EXPECT_EQ(lay.layout_widget(*widget("row", {}, {}, {fixed(300, true)}), 0, 0, 100, 100, 0), 0);
    xs_ws();
    // Fixed children too wide with no optional one all stay; each gives up
    // its share of what it has above 40 (over 60, 60 * 60 / 120 each).
    lay.layout_widget(*widget("row", {}, {}, {fixed(100), fixed(100)}), 0, 0, 150, 100, 0);
    EXPECT_EQ(xs_ws(), (std::vector<std::pair<int, int>>{{0, 70}, {80, 70}}));
    // Each child has only 10 to give above 40, so both stop there and the row runs past its width
    // of 10.
    lay.layout_widget(*widget("row", {}, {}, {fixed(50), fixed(50)}), 0, 0, 10, 100, 0);
    EXPECT_EQ(xs_ws(), (std::vector<std::pair<int, int>>{{0, 40}, {50, 40}}));
    // With a flexible minimum to honour, fixed children shrink, never below 40.
    lay.layout_widget(*widget("row", {}, {}, {fixed(200), flexible("1")}), 0, 0, 200, 100, 0);
    auto shrunk = xs_ws();
    EXPECT_EQ(shrunk[0].second, 200 - 90);  // over = 200 + 80 - 190 = 90
    // Centred children are laid out again lower down.
    lay.layout_widget(*widget("row", {{"align", "baseline"}}, {}, {box(10), box(30)}), 0, 0, 200, 100, 0);
    // The shorter box is centred against the taller: (30 - 10) / 2 = 10. Finding it at index 0
    // also shows that its first placement left no item in front of it.
    EXPECT_EQ(p.items()[0].y, 10);
    EXPECT_EQ(p.items()[1].y, 0);
}

TEST(Containers, RailLineAndDots) {
    Pane p;
    face::Layout lay(p.rt);
    // The middle child opts out of its dot but still takes its place in the column, so there are
    // two dots for three children.
    auto rail = widget("column", {}, {"rail"}, {box(20), box(30, {{"dot", "none"}}), box(10)});
    EXPECT_EQ(lay.layout_widget(*rail, 0, 0, 200, 1000, 0), 20 + 10 + 30 + 10 + 10);
    const auto& it = p.items();
    ASSERT_EQ(it.size(), 6u);  // line, two dots, then the three children
    // The line is 70 long, the distance from the top of the first child to the top of the third:
    // 20 + 10 + 30 + 10.
    EXPECT_EQ((std::vector<int>{it[0].kind, it[0].x, it[0].y, it[0].h}), (std::vector<int>{0, 7, 9, 70}));
    EXPECT_EQ(it[1].kind, 2);
    // The third child starts at 70 and its dot sits 4 lower. The children themselves are moved 22
    // to the right to leave room for the rail.
    EXPECT_EQ(it[2].y, 74);
    EXPECT_EQ(it[3].x, 22);
    p.rt.impl->draw_list.clear();
    lay.layout_widget(*widget("column", {}, {"rail"}, {box(20)}), 0, 0, 200, 1000, 0);
    EXPECT_EQ(p.items().size(), 2u);  // one dot, no line
}

}  // namespace

namespace {

// A released swipe eases back as (1 - k)^3 of its offset over 160 ms, and
// at rest forgets the panel unless a press is still on one.
TEST(PaneLayout, ReleasedSwipeSpringsBack) {
    // The steps add up to 80, 120 and 160 ms. Halfway the offset is -120 * 0.5^3 = -15, at three
    // quarters -120 * 0.25^3 = -1.875, and at the end 0, where the panel index is reset to -1.
    struct Row {
        double dt;
        double offset;
        bool animating;
        int index;
    } rows[] = {{80, -15, true, 2}, {40, -120 * 0.25 * 0.25 * 0.25, true, 2}, {40, 0, false, -1}};
    Pane p;
    p.roots({spacer(40)});
    p.rt.layout(16, 400, 300);
    auto& st = *p.rt.impl;
    // The state of a release is set by hand, in place of a pointer gesture. The start time is
    // taken from the runtime's clock after a first pass, so elapsed time counts from there.
    st.swipe_index = 2;
    st.swipe_back_dx = -120;
    st.swipe_back_at = st.now;
    for (const Row& row : rows) {
        p.rt.layout(row.dt, 400, 300);
        EXPECT_DOUBLE_EQ(st.swipe_offset, row.offset) << row.dt;
        EXPECT_EQ(st.animating != 0, row.animating);
        EXPECT_EQ(st.swipe_index, row.index);
    }
    // -1 marks that no spring is running; time 0 could not, as it is a valid clock value.
    EXPECT_EQ(st.swipe_back_at, -1);
}

}  // namespace
