// Pointer press, move, drag, wheel and release: who takes a press, the
// slider and canvas drags, the hover state and what the wheel scrolls.
#include <cmath>

#include "input_fixture.h"

namespace {

using namespace input_test;

// Each row stacks its widgets on the same 100 by 100 box, so the press at 50,50 lies over the
// whole stack and the result depends on kinds and options alone.
TEST(Pointer, WhoTakesAPress) {
    struct Case {
        const char* name;
        std::vector<std::pair<const char*, Opts>> stack;  // bottom first, all at (0, 0, 100, 100)
        bool taken;
    } cases[] = {
        {"a button inside a panel", {{"panel", {}}, {"button", {}}}, true},
        {"a bare panel", {{"panel", {}}}, false},
        {"a panel with an action", {{"panel", {{"action", "x"}}}}, true},
        {"a label over a tab strip", {{"tabs", {}}, {"label", {}}}, true},
        {"a canvas with dragaction but no id", {{"panel", {}}, {"canvas", {{"dragaction", "d"}}}}, false},
        {"the same over a button", {{"button", {}}, {"canvas", {{"dragaction", "d"}}}}, true},
        {"a photo without views", {{"button", {}}, {"photo", {{"id", "ph"}}}}, false},
    };
    for (const Case& c : cases) {
        Pane p;
        for (const auto& [kind, opts] : c.stack) p.placed(kind, opts, 0, 0, 100, 100);
        EXPECT_EQ(p.rt.press(50, 50), c.taken) << c.name;
        // pressed tells that the button is down, not that someone took the press: it is 1 for the
        // rows that expect false as well.
        EXPECT_EQ(p.rt.pressed, 1);
        p.rt.release();
        EXPECT_EQ(p.rt.pressed, 0);
    }
}

TEST(Pointer, OpenListsAndToastsKeepThePress) {
    Pane p;
    // The baseline: an empty pane takes nothing, so each true below comes from the one piece of
    // state set just before it.
    EXPECT_FALSE(p.rt.press(5, 5));
    // The name alone is enough; no list has been laid out here.
    p.rt.impl->open_menu = "m";
    EXPECT_TRUE(p.rt.press(5, 5));
    p.rt.impl->open_menu.clear();
    face::Runtime::Impl::Toast t;
    t.w = 10, t.h = 10;
    p.rt.impl->toasts = {t};
    EXPECT_TRUE(p.rt.press(5, 5));
    // A non-zero dismissed lets the press through even while the toast is still in the list.
    p.rt.impl->toasts[0].dismissed = 5;
    EXPECT_FALSE(p.rt.press(5, 5));
}

TEST(Pointer, SliderDragFollowsThePointer) {
    Pane p;
    p.placed("slider", {{"id", "v"}, {"action", "slid"}}, 0, 0, 200, 40);
    EXPECT_TRUE(p.rt.press(50, 10));
    // With no range in the options, 50 of the 200 wide track reads as 25 and 150 as 75.
    EXPECT_EQ(p.field("v"), "25");
    EXPECT_EQ(p.rt.pressed_id, "v");
    EXPECT_EQ(p.rt.drag_mode, -1);
    p.rt.pointer_move(150, 90, 0, 0, 0);  // far below the track still drags
    EXPECT_EQ(p.field("v"), "75");
    p.rt.release();
    // Were the drag still on, x 10 would set the value to 5.
    p.rt.pointer_move(10, 10, 0, 0, 0);
    EXPECT_EQ(p.field("v"), "75");
    // Two firings for the whole sequence, as many as the values the slider took; the late move
    // adds none.
    EXPECT_EQ(p.fired_text(), "slid,slid");
}

// The picture and the canvas are both 100 by 100, so one layout unit is one picture pixel and a
// pointer at 10 reports that pixel's centre, 10.5.
struct CanvasPane : Pane {
    CanvasPane() {
        auto pic = std::make_shared<face::Bitmap>();
        pic->width = 100;
        pic->height = 100;
        rt.impl->pictures["pic"] = pic;
        placed("canvas", {{"id", "cv"}, {"src", "pic"}, {"dragaction", "drew"}, {"action", "tap"}}, 0, 0, 100, 100);
    }
    std::vector<std::string> phases;
    void watch() {
        // The handler keeps this, so a pane must stay where it is once watch() has run.
        rt.set_action_handler([this](const std::string& a) {
            fired.push_back(a);
            // Both fields are read while the action fires, because the next phase overwrites them.
            if (a == "drew") phases.push_back(field("cv@drag") + " " + field("cv"));
            return true;
        });
    }
};

TEST(Pointer, CanvasDragWithinItsSlopIsATap) {
    CanvasPane p;
    p.watch();
    EXPECT_TRUE(p.rt.press(10, 10));
    // Three across and two down stays within the slop: no move phase is reported, and the up phase
    // repeats the press point instead of 13.5,12.5.
    p.rt.pointer_move(13, 12, 0, 0, 0);
    p.rt.release();
    p.rt.click(13, 12);
    EXPECT_EQ(p.phases, (std::vector<std::string>{"down 10.5,10.5", "up 10.5,10.5"}));
    EXPECT_EQ(p.fired_text(), "drew,drew,tap");
}

TEST(Pointer, CanvasDragReportsMovesAndDropsTheTapAfter) {
    CanvasPane p;
    p.watch();
    p.rt.press(10, 10);
    // Five across is past the slop, so this is a drag from here on and the click after the release
    // is to be dropped.
    p.rt.pointer_move(15, 10, 0, 0, 0);
    p.rt.pointer_move(15, 10, 0, 0, 0);  // the same point again reports nothing
    p.rt.pointer_move(150, 20, 0, 0, 0);  // outside the canvas: mapped, not clamped
    p.rt.release();
    p.rt.click(150, 20);  // off the canvas: nothing, and the drop still waits
    p.rt.click(50, 50);   // dropped
    p.rt.click(50, 50);
    EXPECT_EQ(p.phases,
              (std::vector<std::string>{"down 10.5,10.5", "move 15.5,10.5", "move 150.5,20.5", "up 150.5,20.5"}));
    // One drew for each of the four phases and a single tap, from the third click.
    EXPECT_EQ(p.fired_text(), "drew,drew,drew,drew,tap");
    EXPECT_EQ(p.rt.impl->states["cv@drag"].to_text(), "up");
}

TEST(Pointer, HoverBoxFollowsButHoveredIdStays) {
    Pane p;
    p.placed("panel", {{"id", "card"}}, 0, 0, 300, 300);
    p.placed("button", {{"id", "ok"}}, 10, 10, 80, 30);
    p.placed("label", {}, 200, 200, 50, 20);
    // Cleared so that the 1 checked below can only come from the move.
    p.rt.dirty = 0;
    p.rt.pointer_move(20, 20, 1, 2, 3);
    EXPECT_EQ(p.rt.impl->hover_box, (std::array<std::int32_t, 4>{10, 10, 80, 30}));
    EXPECT_EQ(p.rt.impl->hovered, "card");  // the first box in recording order
    EXPECT_EQ(p.rt.dirty, 1);
    // Three checks packed into one number: x 20, dx 1 and dy 2 give 200000 + 100 + 2. The last
    // argument of the move is not part of it.
    EXPECT_EQ(p.rt.impl->mouse_x * 10000 + p.rt.impl->mouse_dx * 100 + p.rt.impl->mouse_dy, 200102);
    p.rt.dirty = 0;
    p.rt.pointer_move(21, 21, 0, 0, 0);
    EXPECT_EQ(p.rt.dirty, 0);  // same hover, nothing to draw
    p.rt.pointer_move(500, 500, 0, 0, 0);
    EXPECT_EQ(p.rt.impl->hover_box, (std::array<std::int32_t, 4>{}));
    EXPECT_EQ(p.rt.impl->hovered, "card");
    EXPECT_EQ(p.rt.dirty, 1);

    Pane q;
    q.placed("label", {}, 0, 0, 50, 20);
    q.rt.pointer_move(5, 5, 0, 0, 0);
    EXPECT_EQ(q.rt.impl->hovered, "label");  // no id: the kind
}

TEST(Pointer, WheelScrollsTheOpenListOnly) {
    Pane p;
    p.rt.impl->open_menu = "s";
    p.rt.impl->menu_scroll_max = 100;
    // The page could scroll by 700, so a scroll of 0 further down shows that the list kept the
    // wheel to itself.
    p.rt.content_height = 1000;
    p.rt.height = 300;
    p.rt.wheel(0, -40);
    p.rt.wheel(0, -80);
    // A negative turn scrolls down: 40 + 80 would be 120, held at the maximum of 100.
    EXPECT_EQ(p.rt.impl->menu_scroll, 100);
    p.rt.wheel(0, 30);
    EXPECT_EQ(p.rt.impl->menu_scroll, 70);
    EXPECT_EQ(p.rt.scroll, 0);
    p.rt.impl->open_menu.clear();
    // With the menu closed and flyout_since at 0, the wheel goes to the flyout. It stops at 50,
    // and the 350 left over do not pass on to the page.
    p.rt.impl->flyout_since = 0;
    p.rt.impl->flyout_scroll_max = 50;
    p.rt.wheel(0, -400);
    EXPECT_EQ(p.rt.impl->flyout_scroll, 50);
    EXPECT_EQ(p.rt.scroll, 0);
}

TEST(Pointer, WheelToTheEndSticksAndAnyTurnUpLetsGo) {
    Pane p;
    p.rt.content_height = 1000;
    p.rt.height = 300;
    // The furthest scroll is 1000 - 300 = 700, so 680 is still 20 short of the end and does not
    // stick.
    p.rt.wheel(0, -680);
    EXPECT_EQ(p.rt.scroll, 680);
    EXPECT_EQ(p.rt.stick_to_bottom, 0);
    p.rt.wheel(0, -40);
    EXPECT_EQ(p.rt.scroll, 700);
    EXPECT_EQ(p.rt.stick_to_bottom, 1);
    // The layout memory has to agree with stick_to_bottom, both here and after the turn up.
    EXPECT_EQ(face::layout_memory(*p.rt.impl).at_bottom, 1);
    p.rt.wheel(0, 1);
    EXPECT_EQ(p.rt.scroll, 699);
    EXPECT_EQ(p.rt.stick_to_bottom, 0);
    EXPECT_EQ(face::layout_memory(*p.rt.impl).at_bottom, 0);
    p.rt.wheel(0, 5000);
    EXPECT_EQ(p.rt.scroll, 0);
}

TEST(Pointer, TwoNotchesOverAPlotZoomItByEToThePointThirtyTwo) {
    Pane p;
    p.placed("plot", {{"id", "pl"}}, 0, 0, 400, 200);
    // Sizes and visible part are filled in by hand, as no layout pass runs in this test.
    p.rt.impl->content_sizes["pl"] = {400, 200};
    p.rt.impl->visible_parts["pl"] = {0, 0, 400, 200};
    p.rt.content_height = 1000;
    p.rt.height = 300;
    p.rt.pointer_move(200, 100, 0, 0, 0);
    // Each turn of 40 multiplies the zoom by e^0.16, so two give e^0.32, about 1.377, and the
    // visible width shrinks from 400 to about 290.5.
    p.rt.wheel(0, 40);
    p.rt.wheel(0, 40);
    EXPECT_EQ(p.field("pl@zoom"), "1.377");
    EXPECT_NEAR(400 / p.rt.impl->visible_parts["pl"][2], std::exp(0.32), 1e-9);
    EXPECT_EQ(p.field("pl@view"), "200.0,100.0");  // about the pointer at the centre
    EXPECT_EQ(p.rt.scroll, 0);
    p.rt.wheel(0, 0);  // a sideways turn over a plot does nothing
    EXPECT_EQ(p.rt.scroll, 0);
}

TEST(Pointer, PressClearsALeftoverDotDragAndTheDroppedTap) {
    Pane p;
    // State as a drag would leave it if no release had come. The pane has no widgets, so the press
    // has to clear it without hitting anything.
    p.rt.impl->plot_shapes["pl"].drag_key = "dot";
    p.rt.pressed_id = "pl";
    p.rt.drag_mode = -3;
    p.rt.no_click_key = "pl";
    p.rt.press(5, 5);
    EXPECT_EQ(p.rt.impl->plot_shapes["pl"].drag_key, "");
    EXPECT_EQ(p.rt.pressed_id, "");
    EXPECT_EQ(p.rt.no_click_key, "");
}

}  // namespace
