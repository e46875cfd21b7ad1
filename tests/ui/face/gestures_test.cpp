// Gestures: hold, swipe, pinch, pan, photo marks and plot dots.
#include <cmath>

#include "input_fixture.h"

namespace {

using namespace input_test;

// The hold is timed on the steady clock; the test moves the press back in
// time instead of waiting.
TEST(Gestures, HoldFiresAtHalfASecondAndDropsTheTapAfter) {
    Pane p;
    p.placed("panel", {{"hold", "menu"}, {"action", "open"}}, 0, 0, 200, 100);
    p.rt.press(50, 50);
    EXPECT_EQ(p.rt.hold_action, "menu");
    // The press is dated 450 ms back, which leaves 50 ms of slack before the half second is
    // reached. A machine that stalls longer than that between these two lines would make the hold
    // fire early.
    p.rt.press_time = face::steady_ms() - 450;
    EXPECT_FALSE(p.rt.fire_hold());
    p.rt.press_time = face::steady_ms() - 500;
    EXPECT_TRUE(p.rt.fire_hold());
    // The tap that follows a fired hold is swallowed once, so "open" is absent here. The next
    // press starts afresh, and its tap reaches the panel's action.
    p.rt.release();
    p.rt.click(50, 50);
    EXPECT_EQ(p.fired_text(), "menu");
    p.rt.press(50, 50);
    p.rt.release();
    p.rt.click(50, 50);
    EXPECT_EQ(p.fired_text(), "menu,open");
}

// The limit is on straight-line distance, not on each axis: (6, 8) is exactly 10 pixels and keeps
// the hold, while (8, 7) is about 10.6 and loses it although both parts are under 10.
TEST(Gestures, HoldSurvivesTenPixelsButNotEleven) {
    for (auto [dx, dy, kept] : {std::tuple{10, 0, true}, {6, 8, true}, {11, 0, false}, {8, 7, false}}) {
        Pane p;
        p.placed("button", {{"hold", "menu"}}, 0, 0, 200, 100);
        p.rt.press(50, 50);
        p.rt.pointer_move(50 + dx, 50 + dy, 0, 0, 0);
        p.rt.press_time = face::steady_ms() - 600;
        EXPECT_EQ(p.rt.fire_hold(), kept) << dx << "," << dy;
    }
    // Only the top-most widget's hold counts.
    Pane p;
    p.placed("panel", {{"hold", "menu"}}, 0, 0, 200, 100);
    // The button lies over the panel and has no hold of its own. The press must leave hold_action
    // empty and not fall through to the panel's "menu".
    p.placed("button", {}, 0, 0, 50, 50);
    p.rt.press(10, 10);
    EXPECT_EQ(p.rt.hold_action, "");
}

// Three stacked panels, of which the first and third can be swiped. Swipe indexes count swipeable
// panels only, from 0, so the third panel, the one drag() presses at y 140, has index 1.
struct Cards : Pane {
    explicit Cards(int width, Opts opts = {{"swipe", "delete"}}) {
        placed("panel", {{"swipe", "other"}}, 0, 0, 100, 50);  // counted, not pressed
        placed("panel", {{"action", "plain"}}, 0, 60, width, 50);  // not swipeable
        placed("panel", opts, 0, 120, width, 50);
    }
    void drag(int dx, int dy = 0) {
        rt.press(150, 140);
        // Each step is computed from the full distance, so the integer division loses nothing at
        // the end: -105 gives -26, -52, -78 and then exactly -105. Adding up a rounded step would
        // miss the one-pixel thresholds tested below.
        for (int i = 1; i <= 4; ++i) rt.pointer_move(150 + dx * i / 4, 140 + dy * i / 4, 0, 0, 0);
        rt.release();
        // A tap is sent at the end point as well, so each drag also checks that a swipe swallows
        // the tap that ends it.
        rt.click(150 + dx, 140 + dy);
    }
};

// The distances agree with 35 percent of the panel width, but at least 80 pixels: 300 gives 105,
// 1000 gives 350, and 200 would give 70 but is held at 80. Reaching the distance exactly is
// enough, in either direction.
TEST(Gestures, SwipeThresholdsFollowThePanelWidth) {
    struct Case {
        int width, dx;
        const char* fires;
    } cases[] = {
        {300, -104, ""}, {300, -105, "delete"}, {200, -79, ""}, {200, -80, "delete"}, {200, 80, "delete"},
        {1000, -349, ""}, {1000, -350, "delete"},
    };
    for (const Case& c : cases) {
        Cards p(c.width);
        p.drag(c.dx);
        // The tap after a swipe is dropped either way.
        EXPECT_EQ(p.fired_text(), c.fires) << c.width << " " << c.dx;
        if (*c.fires) {
            EXPECT_EQ(p.rt.impl->swipe_index, -1);
            EXPECT_EQ(p.rt.impl->swipe_offset, 0);
        } else {
            // A swipe that falls short keeps its index and records the distance and the start
            // time, from which the panel can be moved back. A swipe that fires clears the index at
            // once.
            EXPECT_EQ(p.rt.impl->swipe_index, 1);  // the second swipeable panel springs back
            EXPECT_EQ(p.rt.impl->swipe_back_dx, c.dx);
            EXPECT_EQ(p.rt.impl->swipe_back_at, p.rt.impl->now);
        }
    }
}

TEST(Gestures, RightSwipesAndVerticalPresses) {
    // With both options set, the direction picks the action: right takes "swipe_right" and left
    // takes "swipe". The 120 pixels are past the 105 that a 300 wide panel needs.
    Cards both(300, {{"swipe", "archive"}, {"swipe_right", "pin"}});
    both.drag(120);
    both.drag(-120);
    EXPECT_EQ(both.fired_text(), "pin,archive");

    Cards right_only(300, {{"swipe_right", "pin"}});
    right_only.drag(-120);  // a left swipe with no "swipe" fires nothing
    EXPECT_EQ(right_only.fired_text(), "");

    // Eleven pixels down before twelve across: a scroll, never a swipe.
    Cards vertical(300);
    vertical.rt.press(150, 140);
    vertical.rt.pointer_move(150, 151, 0, 0, 0);
    // 150 pixels across would be ample for a swipe, but the vertical travel has already settled
    // the gesture. That decision must hold until the release.
    vertical.rt.pointer_move(300, 151, 0, 0, 0);
    EXPECT_EQ(vertical.rt.swiping, 0);
    vertical.rt.release();
    EXPECT_EQ(vertical.fired_text(), "");
    EXPECT_EQ(vertical.rt.impl->swipe_index, -1);
}

// A 400 x 200 box at (100, 100) showing an 800 x 400 picture whole, so one pane pixel covers two
// picture pixels. A visible part is left, top, width and height in picture pixels, and zoom is the
// picture's width over the part's width.
struct Photo : Pane {
    face::Widget* w;
    explicit Photo(const char* kind = "photo", Opts more = {}) {
        Opts o = {{"id", "ph"}, {"action", "moved"}};
        o.insert(o.end(), more.begin(), more.end());
        w = &placed(kind, o, 100, 100, 400, 200);
        rt.impl->content_sizes["ph"] = {800, 400};
        rt.impl->visible_parts["ph"] = {0, 0, 800, 400};
    }
    void pinch_by(double scale, int x = 300, int y = 200) {
        // The first argument is the phase: 0 begins at the point, 1 changes and 2 ends. The scale
        // is relative to the previous call, so a change with scale 1 moves without zooming.
        rt.pinch(0, x, y, 1);
        rt.pinch(1, x, y, scale);
        rt.pinch(2, x, y, 1);
    }
    std::array<double, 4> view() { return rt.impl->visible_parts["ph"]; }
};

// Zoom is held between 1 and a ceiling that depends on the kind: 8 for a photo and 16 for a plot.
// The text in "@zoom" has three decimals.
TEST(Gestures, PinchLimits) {
    struct Case {
        const char* kind;
        double scale;
        const char* zoom;
    } cases[] = {{"photo", 20, "8.000"}, {"plot", 20, "16.000"}, {"photo", 0.2, "1.000"}, {"plot", 2.5, "2.500"}};
    for (const Case& c : cases) {
        Photo p(c.kind);
        p.pinch_by(c.scale);
        EXPECT_EQ(p.field("ph@zoom"), c.zoom) << c.kind << " " << c.scale;
    }
    Photo out;
    out.pinch_by(4);
    // Zooming out at a different point from the one zoomed in at must still end on the whole
    // picture, with no leftover shift. "@view" holds the centre of the visible part, here (400,
    // 200).
    out.pinch_by(0.01, 120, 110);
    EXPECT_EQ(out.field("ph@zoom"), "1.000");
    EXPECT_EQ(out.view(), (std::array<double, 4>{0, 0, 800, 400}));
    EXPECT_EQ(out.field("ph@view"), "400.0,200.0");
}

TEST(Gestures, PinchKeepsTheContentUnderTheFingers) {
    Photo p;
    p.rt.pinch(0, 200, 150, 1);  // a quarter across, a quarter down
    p.rt.pinch(1, 200, 150, 2);
    const auto v = p.view();
    // The fingers are over picture point (200, 100). At zoom 2 the visible part is 400 x 200, and
    // a quarter of it must lie left of and above that point: 200 - 100 = 100 and 100 - 50 = 50.
    EXPECT_EQ(v, (std::array<double, 4>{100, 50, 400, 200}));
    // Moving the fingers pans by the content under them.
    p.rt.pinch(1, 250, 150, 1);
    // At zoom 2 one pane pixel is one picture pixel, so moving the fingers 50 to the right takes
    // the left edge from 100 to 50.
    EXPECT_EQ(p.view()[0], 50);
    p.rt.pinch(2, 0, 0, 1);
    p.rt.pinch(1, 0, 0, 5);  // ended: nothing
    EXPECT_EQ(p.view()[2], 400);
    // A pinch begun off every photo changes nothing.
    p.rt.pinch(0, 5, 5, 1);
    p.rt.pinch(1, 5, 5, 3);
    EXPECT_EQ(p.view()[2], 400);
}

// drag_mode tells what a press took hold of: -1 nothing, -2 the picture, -3 a plot dot, and 0 or
// more the index of a mark.
TEST(Gestures, PanNeedsAZoomAndStaysInsideThePicture) {
    Photo flat;
    flat.rt.impl->fields["ph"] = "";
    // The whole picture is already visible, so there is nothing to pan and the press is not taken.
    EXPECT_FALSE(flat.rt.press(300, 200));
    EXPECT_EQ(flat.rt.drag_mode, -1);

    Photo p;
    p.rt.impl->fields["ph"] = "";
    p.rt.impl->visible_parts["ph"] = {200, 100, 400, 200};  // zoom 2, centred
    EXPECT_TRUE(p.rt.press(300, 200));
    EXPECT_EQ(p.rt.drag_mode, -2);
    p.rt.pointer_move(300, 200, 0, 0, 0);
    EXPECT_EQ(p.field("ph@view"), "<none>");  // no move yet
    p.rt.pointer_move(320, 210, 0, 0, 0);
    // The pointer moved by (20, 10), one picture pixel each at this zoom, and the centre goes the
    // opposite way, from (400, 200) to (380, 190).
    EXPECT_EQ(p.field("ph@view"), "380.0,190.0");  // the picture follows the pointer
    p.rt.pointer_move(5000, 5000, 0, 0, 0);
    // The left and top edges stop at 0, so the centre of a 400 x 200 part can get no nearer than
    // (200, 100). At the far end the edges stop at 400 and 200.
    EXPECT_EQ(p.field("ph@view"), "200.0,100.0");  // a quarter of the way in
    p.rt.pointer_move(-9000, -9000, 0, 0, 0);
    EXPECT_EQ(p.field("ph@view"), "600.0,300.0");  // three quarters
    p.rt.release();
    EXPECT_EQ(p.fired_text(), "");
}

TEST(Gestures, MarksMoveAndStopAtThePictureEdge) {
    Photo p;
    // The middle piece has no "," and is lost once a mark moves.
    p.rt.impl->fields["ph"] = "100,100;junk;400,200";
    EXPECT_TRUE(p.rt.press(310, 210));  // mark 1 sits at (300, 200) on the pane
    // Index 1 is the mark at 400,200, because the junk piece is not counted.
    EXPECT_EQ(p.rt.drag_mode, 1);
    p.rt.pointer_move(320, 215, 0, 0, 0);
    // The press was 10 pixels off the mark each way, and that offset is kept so the mark does not
    // jump. The pointer is at picture point (440, 230), less the 20 of the offset gives (420,
    // 210).
    EXPECT_EQ(p.field("ph"), "100.0,100.0;420.0,210.0");
    p.rt.pointer_move(900, 215, 0, 0, 0);
    EXPECT_EQ(p.field("ph"), "100.0,100.0;800.0,210.0");
    EXPECT_EQ(p.fired_text(), "");  // not live: only the release reports
    p.rt.release();
    EXPECT_EQ(p.fired_text(), "moved");
}

TEST(Gestures, LiveMarksReportAtMostTenTimesASecond) {
    Photo p("photo", {{"live", "true"}});
    p.rt.impl->fields["ph"] = "100,100";
    p.rt.press(150, 150);
    for (int i = 1; i <= 5; ++i) p.rt.pointer_move(150 + 4 * i, 150, 0, 0, 0);
    // The first move reports at once and the other four fall inside the same tenth of a second.
    // Setting live_action_at back by 100 then plays the part of the time passing.
    EXPECT_EQ(p.fired_text(), "moved");
    p.rt.live_action_at -= 100;
    p.rt.pointer_move(190, 150, 0, 0, 0);
    EXPECT_EQ(p.fired_text(), "moved,moved");
}

// The content is as large as the box, so pane and content pixels are the same. The axes run 0 to
// 20 and 0 to 10, which puts the dot at pixel (50, 50) on the data point (5, 5).
struct DotPlot : Pane {
    DotPlot() {
        placed("plot", {{"id", "pl"}, {"dragaction", "dropped"}, {"action", "tapped"}}, 0, 0, 200, 100);
        rt.impl->content_sizes["pl"] = {200, 100};
        rt.impl->visible_parts["pl"] = {0, 0, 200, 100};
        rt.impl->plot_dots["pl"] = {{"p1", 50, 50}};
        face::PlotShapeList& L = rt.impl->plot_shapes["pl"];
        L.min_x = 0, L.max_x = 20, L.min_y = 0, L.max_y = 10;
        face::PlotShape s;
        s.kind = 'd';
        s.id = "p1";
        s.x = 5, s.y = 5;
        L.shapes = {s};
    }
};

TEST(Gestures, PlotDotDragWithinFivePixelsChangesNothing) {
    DotPlot p;
    EXPECT_TRUE(p.rt.press(52, 50));
    EXPECT_EQ(p.rt.drag_mode, -3);
    EXPECT_EQ(p.rt.impl->plot_shapes["pl"].drag_key, "p1");
    // The drag starts from the dot's own data value, 5, and not from the pointer, which is two
    // pixels to the right.
    EXPECT_EQ(p.rt.impl->plot_shapes["pl"].drag_x, 5);
    // (3, 4) from the press is exactly 5 pixels, which still counts as a tap. The release
    // therefore writes no "@at", and the click after it fires the plot's ordinary action.
    p.rt.pointer_move(55, 54, 0, 0, 0);
    p.rt.release();
    EXPECT_EQ(p.field("pl@at"), "<none>");
    EXPECT_EQ(p.rt.impl->plot_shapes["pl"].drag_key, "");
    p.rt.click(55, 54);
    EXPECT_EQ(p.fired_text(), "tapped");
}

TEST(Gestures, PlotDotDragDropsAtTheDataPoint) {
    DotPlot p;
    p.rt.press(50, 50);
    p.rt.pointer_move(60, 50, 0, 0, 0);
    p.rt.pointer_move(150, 25, 0, 0, 0);
    // Data values are taken at the middle of the pixel: 150.5 / 200 * 20 = 15.05 across and 25.5 /
    // 100 * 10 = 2.55 down.
    EXPECT_DOUBLE_EQ(p.rt.impl->plot_shapes["pl"].drag_x, 15.05);
    p.rt.release();
    EXPECT_EQ(p.field("pl"), "p1");
    EXPECT_EQ(p.field("pl@at"), "15.050,2.550");
    EXPECT_EQ(p.fired_text(), "dropped");
    p.rt.click(150, 25);  // the tap that ends the drag
    p.rt.click(150, 25);
    EXPECT_EQ(p.fired_text(), "dropped,tapped");
}

TEST(Gestures, APinchCancelsADotDrag) {
    DotPlot p;
    p.rt.press(50, 50);
    // The pinch takes over the plot from the running drag. The later move and release must find no
    // dot held, or the second finger would end up dropping it.
    p.rt.pinch(0, 50, 50, 1);
    EXPECT_EQ(p.rt.drag_mode, -1);
    EXPECT_EQ(p.rt.impl->plot_shapes["pl"].drag_key, "");
    EXPECT_EQ(p.rt.pinch_key, "pl");
    p.rt.pointer_move(150, 25, 0, 0, 0);
    p.rt.release();
    EXPECT_EQ(p.fired_text(), "");
}

}  // namespace
