// Panels, modal dialogs, collapsible sections and components, laid out
// directly through the dispatcher.
#include <gtest/gtest.h>

#include <cmath>

#include "ui/face/kinds_panels.h"
#include "ui/face/layout.h"
#include "ui/face/theme.h"

namespace {

namespace face = ovex::userland::face;
using Opts = std::vector<std::pair<std::string, std::string>>;
using WidgetPtr = std::shared_ptr<face::Widget>;

// Takes plain values, so a test can build a widget without markup. Fields it doesn't set, such as
// bound, keep their defaults, and tests that need a bound expression append it afterwards.
WidgetPtr widget(const std::string& kind, Opts opts = {}, std::vector<WidgetPtr> children = {},
                 std::vector<std::string> words = {}, std::string label = "") {
    auto w = std::make_shared<face::Widget>();
    w->kind = kind;
    w->opts = std::move(opts);
    w->children = std::move(children);
    w->words = std::move(words);
    w->label = std::move(label);
    return w;
}

// What a probe saw when it was laid out.
struct Seen {
    // The field order matters: probe fills this struct by position.
    std::int32_t x, y, width, avail;
    std::uint32_t depth;
    face::TextMap<face::Value> locals;
};
// One list shared by the whole program. The Pass constructor empties it, so seen() tells about the
// most recently built Pass, and anything needed from an earlier one must be checked before the
// next is made.
std::vector<Seen>& seen() {
    static std::vector<Seen> list;
    return list;
}
// A child "h" high whose rectangle is "w" wide (all it is given by
// default), with a widget box over it.
std::int32_t probe(face::Layout& lay, const face::Widget& w, std::int32_t x, std::int32_t y, std::int32_t width,
                   std::int32_t avail, std::uint32_t depth) {
    // The locals are copied here because a component puts the caller's locals back once its body
    // is laid out. Reading them after the run would miss the bound parameters.
    seen().push_back({x, y, width, avail, depth, lay.rt.impl->locals});
    const std::int32_t h = face::opt_int(w, "h", 20), rw = face::opt_int(w, "w", width);
    lay.push_rect(x, y, rw, h, 0xff112233u);
    lay.widget_box(w, x, y, rw, h);
    return h;
}
WidgetPtr box(int h, Opts more = {}) {
    // Height goes in as text because opts hold strings, and opt_int in probe reads it back. Extra
    // options follow it, such as "w" for a child narrower than its space or "if" for a hidden one.
    more.insert(more.begin(), {"h", std::to_string(h)});
    return widget("probe", more);
}

// Fresh runtime, fixed theme and registered probe for one layout. State that the layout reads,
// such as hover_box, swipe_index or fields, has to be set on rt.impl between construction and
// run().
struct Pass {
    face::Runtime rt;
    // Must stay declared after rt: members are initialised in declaration order, and this one is
    // built from rt.
    face::Layout lay{rt};
    const face::Palette& pal = face::current_palette();
    explicit Pass(face::FaceSpec spec = face::FaceSpec()) : rt(std::move(spec)) {
        face::set_theme_colours(false, 0xff2266ddu);
        face::set_kind_layout("probe", probe);
        seen().clear();
    }
    // Returns the height the widget took. The defaults place it at 20,40 in a space 400 wide and
    // 600 high, and many expected numbers below start from these.
    std::int32_t run(const WidgetPtr& w, std::int32_t x = 20, std::int32_t y = 40, std::int32_t width = 400,
                     std::int32_t avail = 600) {
        return lay.layout_widget(*w, x, y, width, avail, 0);
    }
    // Items are in paint order and pile up over several runs of one Pass, so an index counts from
    // the first run.
    std::vector<face::DrawItem>& items() { return rt.impl->draw_list; }
};

// The kind leads, so one comparison covers both the sort of item and its geometry. In these tests
// 0 is the probe's plain rectangle, 2 a background, 3 an outline, 4 a title's text and 8 a halo.
std::vector<int> rect(const face::DrawItem& d) { return {d.kind, d.x, d.y, d.w, d.h}; }

TEST(Panel, HeightsHaloTitleAndWidgetBox) {
    Pass p;
    // The default pad is 14 on each side: 14 + 20 + 14 = 48 high. The child likewise starts at 20
    // + 14 = 34 and gets 400 - 28 = 372 of width.
    EXPECT_EQ(p.run(widget("panel", {{"shadow", "true"}}, {box(20)})), 48);
    auto& it = p.items();
    ASSERT_EQ(it.size(), 4u);  // halo, background, outline, the child
    // The halo reaches 10 past the left and right edges, 6 above and 14 below: 40 - 6 = 34 for y,
    // and 6 + 48 + 14 = 68 for the height.
    EXPECT_EQ(rect(it[0]), (std::vector<int>{8, 10, 34, 420, 68}));
    EXPECT_EQ(rect(it[1]), (std::vector<int>{2, 20, 40, 400, 48}));
    EXPECT_EQ(rect(it[2]), (std::vector<int>{3, 20, 40, 400, 48}));
    EXPECT_EQ(it[1].colour, p.pal.panel);
    EXPECT_EQ(it[2].colour, p.pal.edge);
    ASSERT_EQ(seen().size(), 1u);
    EXPECT_EQ((std::vector<int>{seen()[0].x, seen()[0].y, seen()[0].width}), (std::vector<int>{34, 54, 372}));
    EXPECT_EQ(p.rt.hit_boxes.size(), 1u);  // the child's only: a plain panel takes no taps

    // A title in accent moves the content down by its line and 8; a
    // background colour word fills it and "border none" hides the outline.
    Pass t;
    auto titled = widget("panel", {{"background", "#102030"}, {"border", "none"}, {"pad", "10"}}, {box(20)}, {}, "Title");
    const std::int32_t title_h = face::line_height(face::ui_font(12, true, false)) + 2;
    EXPECT_EQ(t.run(titled), 10 + title_h + 8 + 20 + 10);
    EXPECT_EQ(t.items()[2].kind, 4);
    EXPECT_EQ(t.items()[2].colour, t.pal.accent);
    EXPECT_EQ(t.items()[0].colour, 0xff102030u);
    // A hidden outline is still in the list, painted in the background's colour. That keeps the
    // title at index 2 with or without a border.
    EXPECT_EQ(t.items()[1].colour, 0xff102030u);
    EXPECT_EQ(seen()[0].y, 40 + 10 + title_h + 8);
}

TEST(Panel, ClickableOnesTakeTapsAndShowTheHover) {
    struct Case {
        Opts opts;
        bool clickable;
    } cases[] = {
            {{{"action", "open"}}, true},
            {{{"hold", "menu"}}, true},
            {{{"swipe", "delete"}}, true},
            {{{"swipe_right", "more"}}, true},
            {{}, false},
    };
    for (const Case& c : cases) {
        Pass p;
        // Exactly the box the panel will take, 14 + 20 + 14 = 48 high. It has to be there before
        // the run because the outline's colour is chosen during layout.
        p.rt.impl->hover_box = {20, 40, 400, 48};
        p.run(widget("panel", c.opts, {box(20)}));
        // A clickable panel's box comes before its child's, so it is looked for at index 0. For a
        // plain panel that slot holds the probe's box, and the kind check tells them apart.
        const bool boxed = !p.rt.hit_boxes.empty() && p.rt.hit_boxes[0].widget &&
                           p.rt.hit_boxes[0].widget->kind == "panel" && p.rt.hit_boxes[0].h == 48;
        EXPECT_EQ(boxed, c.clickable) << c.opts.size();
        EXPECT_EQ(p.items()[1].colour == face::mix_colour(p.pal.edge, p.pal.accent, 0.6), c.clickable);
    }
    Pass away;  // the pointer over some other box
    // One pixel lower than the panel's box. The two overlap almost fully, yet the outline stays
    // unlit: hover needs an equal box, not an overlapping one.
    away.rt.impl->hover_box = {20, 41, 400, 48};
    away.run(widget("panel", {{"action", "open"}}, {box(20)}));
    EXPECT_EQ(away.items()[1].colour, away.pal.edge);
}

TEST(Panel, FitShrinksToTheContentAndSidesRight) {
    // The content's rightmost rectangle ends 164 right of the panel: with
    // the pad that is 178 wide, and "side right" moves all of it 222.
    for (bool right : {false, true}) {
        Pass p;
        Opts opts = {{"fit", "true"}, {"shadow", "true"}, {"action", "go"}};
        if (right) opts.push_back({"side", "right"});
        p.run(widget("panel", opts, {box(20, {{"w", "150"}})}), 0, 0, 400);
        ASSERT_EQ(seen().size(), 1u);
        // A fitted panel offers its child 312 here, not the 372 that a plain panel of this width
        // would. The child is laid out just once, so the shrinking and the move to the right have
        // to reach items and hit boxes that were already made.
        EXPECT_EQ(seen()[0].width, 312);
        const int d = right ? 222 : 0;
        auto& it = p.items();
        // The halo follows the shrunken width: 178 + 10 + 10 = 198.
        EXPECT_EQ(rect(it[0]), (std::vector<int>{8, -10 + d, -6, 198, 68}));
        EXPECT_EQ(rect(it[1]), (std::vector<int>{2, d, 0, 178, 48}));
        EXPECT_EQ(rect(it[2]), (std::vector<int>{3, d, 0, 178, 48}));
        EXPECT_EQ(rect(it[3]), (std::vector<int>{0, 14 + d, 14, 150, 20}));
        EXPECT_EQ(p.rt.hit_boxes[0].w, 178);
        EXPECT_EQ(p.rt.hit_boxes[0].x, d);
        EXPECT_EQ(p.rt.hit_boxes[1].x, 14 + d);
    }
    Pass wide;  // content wider than the panel leaves it as it was
    // The content would end at 14 + 500 and need 528 with the pad. Fitting narrows a panel but
    // doesn't widen it past the 400 it was given.
    wide.run(widget("panel", {{"fit", "true"}}, {box(20, {{"w", "500"}})}), 0, 0, 400);
    EXPECT_EQ(wide.items()[0].w, 400);
}

TEST(Panel, AccentBarUnderTheChildren) {
    // An accent_width below 3 is raised to 3, a missing one gives 4, and larger values are taken
    // as they are.
    for (auto [aw, want] : {std::pair{"1", 3}, {"", 4}, {"9", 9}}) {
        Pass p;
        Opts opts = {{"accent", "#ff0000"}};
        if (*aw) opts.push_back({"accent_width", aw});
        p.run(widget("panel", opts, {box(20)}));
        auto& it = p.items();
        ASSERT_EQ(it.size(), 6u);
        // The bar is drawn 8 wider than it shows, and the next item covers that excess with the
        // panel's background. For "9" the bar spans 20 to 37, the cover 29 to 37, and 9 stay
        // visible.
        EXPECT_EQ(rect(it[2]), (std::vector<int>{2, 20, 40, want + 8, 48})) << aw;
        EXPECT_EQ(it[2].colour, 0xffff0000u);
        EXPECT_EQ(rect(it[3]), (std::vector<int>{0, 20 + want, 40, 8, 48}));
        EXPECT_EQ(it[3].colour, it[0].colour);
        // A second outline over the first, which the bar and its cover have painted over at the
        // left edge. Its colour leans from the edge colour towards the accent.
        EXPECT_EQ(rect(it[4]), (std::vector<int>{3, 20, 40, 400, 48}));
        EXPECT_EQ(it[4].colour, face::mix_colour(p.pal.edge, 0xffff0000u, 0.45));
        EXPECT_EQ(it[5].kind, 0);  // the child paints last
    }
    // On a panel shrunk to its content and moved right, the bar and its
    // outline follow the panel.
    Pass p;
    p.run(widget("panel", {{"accent", "red"}, {"fit", "true"}, {"side", "right"}}, {box(20, {{"w", "150"}})}), 0, 0,
          400);
    auto& it = p.items();
    // 12 is the default bar of 4 plus the covered 8, and 222 is 400 - 178, the shift of the fitted
    // panel.
    EXPECT_EQ(rect(it[2]), (std::vector<int>{2, 222, 0, 12, 48}));
    EXPECT_EQ(rect(it[4]), (std::vector<int>{3, 222, 0, 178, 48}));
}

TEST(Panel, SwipeShowsTheBackingAndItsLabel) {
    const face::FontKey f = face::ui_font(15, true, false);
    const std::int32_t lw = face::text_width("Delete", f);
    struct Case {
        double offset;
        int index;
        bool right_option;
        std::uint32_t backing;  // 0: no swipe shown
        bool label;
    };
    Pass colours;
    // The label appears once the gap is wider than the text plus 14 on each side. At exactly lw +
    // 28 it is left out. The extra 0.6 is enough to round to one more whole pixel, so that case is
    // past the limit both before and after rounding.
    const Case cases[] = {
            {-120, 0, false, colours.pal.bad, true},
            {-(lw + 28.0) - 0.6, 0, false, colours.pal.bad, true},
            {-(lw + 28.0), 0, false, colours.pal.bad, false},  // the label needs more than its width and the pads
            {-60, 1, false, 0, false},                          // another panel is swiped
            {120, 0, true, colours.pal.accent, true},
            {120, 0, false, colours.pal.bad, true},  // no right action: the left one shows
            {0, 0, false, 0, false},
    };
    for (const Case& c : cases) {
        Pass p;
        // The index names the swiped panel by its place among the swipeable ones. With a single
        // panel, 1 matches nothing, and the panel stays at x 0 despite its offset.
        p.rt.impl->swipe_index = c.index;
        p.rt.impl->swipe_offset = c.offset;
        Opts opts = {{"swipe", "delete"}};
        if (c.right_option) opts.push_back({"swipe_right", "more"});
        p.run(widget("panel", opts, {box(20)}), 0, 0, 400);
        // A swipeable panel is counted whether or not it is the one being moved; later panels
        // depend on this for their numbers.
        EXPECT_EQ(p.rt.impl->swipe_count, 1);
        auto& it = p.items();
        // The offset is fractional, while items sit on whole pixels, so the expected shift is the
        // rounded one.
        const long o = std::lround(c.offset);
        if (!c.backing) {
            EXPECT_EQ(it[0].kind, 2);
            EXPECT_EQ(it[0].x, 0) << c.offset;
            continue;
        }
        EXPECT_EQ(rect(it[0]), (std::vector<int>{2, 0, 0, 400, 48})) << c.offset;
        EXPECT_EQ(it[0].colour, c.backing);
        // Paint order is backing, optional label, background, outline, child. The label therefore
        // pushes the panel's three items one place on.
        const std::size_t panel_at = c.label ? 2 : 1;
        ASSERT_EQ(it.size(), panel_at + 3);
        EXPECT_EQ(it[panel_at].x, o);  // the panel moved over it
        EXPECT_EQ(it[panel_at + 2].x, 14 + o);
        if (c.label) {
            // The text is the action's word with a capital first letter.
            const std::string text = c.right_option && o > 0 ? "More" : "Delete";
            EXPECT_EQ(it[1].text, text);
            // The label sits in the strip that the panel uncovers: against the right edge for a
            // swipe to the left, at the left pad for a swipe to the right.
            EXPECT_EQ(it[1].x, o < 0 ? 400 - 14 - lw : 14) << c.offset;
            EXPECT_EQ(it[1].y, (48 - face::line_height(f) - 2) / 2);
            EXPECT_EQ(it[1].colour, 0xffffffffu);
        }
    }
    // Swipe numbers count the swipeable panels of a pass in order.
    Pass two;
    two.rt.impl->swipe_index = 1;
    two.rt.impl->swipe_offset = -100;
    auto a = widget("panel", {{"swipe", "x"}}, {box(20)}), plain = widget("panel", {}, {box(20)}),
         b = widget("panel", {{"swipe", "x"}}, {box(20)});
    // Running all three on one Pass lets swipe_count carry on between them. The plain panel takes
    // no number, so b is number 1. The first two add three items each, which puts b's backing at
    // index 6.
    for (const auto& w : {a, plain, b}) two.run(w, 0, 0, 400);
    EXPECT_EQ(two.rt.impl->swipe_count, 2);
    EXPECT_EQ(two.items()[0].x, 0);
    EXPECT_EQ(two.items()[6].colour, two.pal.bad);  // the third panel's backing comes first among its items
}

TEST(Modal, ShownByShowThenOpenCentredOnAVeil) {
    // "show" decides when present, then "open", and with neither the dialog is shown. A hidden one
    // takes no height and draws nothing.
    struct Case {
        Opts opts;
        bool shown;
    } cases[] = {
            {{{"show", "no"}}, false},
            {{{"show", "yes"}, {"open", "false"}}, true},
            {{{"open", "false"}}, false},
            {{{"open", "1"}}, true},
            {{}, true},
    };
    for (const Case& c : cases) {
        Pass p;
        const std::int32_t h = p.run(widget("modal", c.opts, {box(20)}));
        EXPECT_EQ(h != 0, c.shown);
        EXPECT_EQ(p.items().empty(), !c.shown);
    }
    // 480 wide in a 300 container: 300 wide at the container's x.
    Pass p;
    // The card is 16 + 20 + 16 = 52 high. The other 20 is room around it, 10 of which lies above:
    // the card starts at 50 in a container that starts at 40.
    EXPECT_EQ(p.run(widget("dialog", {}, {box(20)}), 20, 40, 300, 500), 16 + 20 + 16 + 20);
    auto& it = p.items();
    // The veil covers the container's full 300 by 500 and 16 more on each side, not just the card.
    EXPECT_EQ(rect(it[0]), (std::vector<int>{0, 4, 24, 332, 532}));
    EXPECT_EQ(it[0].colour, 0xB00B0F14u);
    EXPECT_EQ(rect(it[1]), (std::vector<int>{2, 20, 50, 300, 52}));
    EXPECT_EQ(rect(it[2]), (std::vector<int>{3, 20, 50, 300, 52}));
    EXPECT_EQ(it[2].colour, p.pal.accent);
    // The child starts 10 + 16 = 26 below the container's top, which leaves 500 - 26 = 474 of
    // available height. It is laid out at depth 2, whereas a component's parts get 1.
    EXPECT_EQ((std::vector<int>{seen()[0].x, seen()[0].y, seen()[0].width, seen()[0].avail, int(seen()[0].depth)}),
              (std::vector<int>{36, 66, 268, 474, 2}));
    // The card's own box is added after its child's, so it is the last one. Unlike a plain panel,
    // a dialog has a box without any action.
    const face::HitBox& card = p.rt.hit_boxes.back();
    EXPECT_EQ((std::vector<int>{card.x, card.y, card.w, card.h}), (std::vector<int>{20, 50, 300, 52}));

    // A title: its line, a rule under it, and the content 28 below the line.
    Pass t;
    // The label is given as well to show that the "title" option wins over it. At 200 wide the
    // card is centred in 400: it starts at 100, and its content at 116 is 168 wide.
    auto titled = widget("overlay", {{"width", "200"}, {"title", "Sure?"}}, {box(20)}, {}, "ignored");
    const std::int32_t th = face::line_height(face::ui_font(18, true, false)) + 2;
    const std::int32_t h = t.run(titled, 0, 0, 400, 500);
    EXPECT_EQ(t.items()[3].text, "Sure?");
    EXPECT_EQ(rect(t.items()[4]), (std::vector<int>{0, 116, 16 + th + 18, 168, 1}));
    EXPECT_EQ(seen()[0].y, 16 + th + 28);
    // The content's y minus the 10 above the card is the distance from the card's top to the
    // child. Adding the child's 20, the lower pad of 16 and the outer 20 gives the height.
    EXPECT_EQ(h, 16 + 20 + (16 + th + 28 - 10) + 20);
}

TEST(Section, OpenStateHeaderAndContent) {
    struct Case {
        Opts opts;
        std::vector<std::string> flags;
        // A field counts as open for "open" and "1" but not for "yes", whereas the section's own
        // option does accept "yes".
        const char* field;  // under the key "s"; null for none
        bool open;
    } cases[] = {
            {{{"id", "s"}}, {}, "open", true},
            {{{"id", "s"}}, {}, "yes", false},
            {{{"id", "s"}}, {}, "1", true},
            {{{"id", "s"}, {"open", "false"}}, {}, "open", false},  // its own value first
            {{{"id", "s"}, {"open", "no"}}, {}, "open", false},
            {{{"id", "s"}, {"open", "yes"}}, {}, "no", true},
            {{{"id", "s"}, {"expanded", "true"}}, {}, "no", true},
            {{{"name", "s"}}, {"open"}, "false", false},              // the field before the flags
            {{}, {"expanded"}, nullptr, true},
            {{}, {}, nullptr, false},
    };
    for (const Case& c : cases) {
        Pass p;
        // The field is found through the widget's id or, as one case shows, its name, which is why
        // those cases use "s".
        if (c.field) p.rt.impl->fields["s"] = c.field;
        auto w = widget("accordion", c.opts, {box(20)}, c.flags);
        EXPECT_EQ(face::section_open(p.lay, *w), c.open) << (c.field ? c.field : "-");
        // An open section is 36 down to its content, then the child's 20, then 10 below. A closed
        // one is just the 32 of its header.
        EXPECT_EQ(p.run(w), c.open ? 36 + 20 + 10 : 32);
    }
    Pass bound;
    auto w = widget("accordion", {{"open", "true"}});
    // The plain option says true and the expression gives false, so the result tells which of the
    // two was read.
    w->bound.emplace_back("open", face::parse_expr("1 > 2").expr);
    EXPECT_FALSE(face::section_open(bound.lay, *w));  // the expression, not the plain text

    Pass st;
    // The state and the let disagree on purpose, 0 against 1. Erasing the state then lets the
    // other value through and flips the answer.
    st.rt.impl->states["s"] = face::Value::make_number(0);
    st.rt.impl->lets["s"] = face::Value::make_number(1);
    EXPECT_FALSE(face::section_open(st.lay, *widget("details", {{"id", "s"}})));  // the state before the let
    st.rt.impl->states.erase("s");
    EXPECT_TRUE(face::section_open(st.lay, *widget("details", {{"id", "s"}})));

    Pass p;
    p.run(widget("collapsible", {{"open", "true"}, {"pad", "6"}}, {box(20)}));
    auto& it = p.items();
    EXPECT_EQ(rect(it[0]), (std::vector<int>{2, 20, 40, 400, 32}));
    EXPECT_EQ(it[1].colour, p.pal.accent);
    EXPECT_EQ(it[2].text, "v");
    EXPECT_EQ(it[3].text, "Section");
    EXPECT_EQ(it[3].x, 48);
    // The pad of 6 narrows the content on both sides, 400 - 12 = 388, but doesn't move it down: it
    // still starts 36 below the section's top, leaving 600 - 36 = 564.
    EXPECT_EQ((std::vector<int>{seen()[0].x, seen()[0].y, seen()[0].width, seen()[0].avail}),
              (std::vector<int>{26, 76, 388, 564}));
    const face::HitBox* header = nullptr;
    // The child adds a box too, so the header's is picked by its kind and its whole flag instead
    // of by position.
    for (const auto& b : p.rt.hit_boxes) {
        if (b.whole && b.widget && b.widget->kind == "collapsible") header = &b;
    }
    ASSERT_NE(header, nullptr);
    EXPECT_EQ((std::vector<int>{header->x, header->y, header->w, header->h}), (std::vector<int>{20, 40, 400, 32}));

    Pass closed;
    closed.run(widget("details", {{"label", "More"}}, {box(20)}));
    EXPECT_EQ(closed.items()[2].text, ">");
    EXPECT_EQ(closed.items()[3].text, "More");
    EXPECT_EQ(closed.items()[1].colour, closed.pal.edge);
    // A closed section doesn't lay out its children at all. The list was emptied when this Pass
    // was built, so the open section's child can't be in it.
    EXPECT_TRUE(seen().empty());
}

face::Component component(const std::string& name, std::vector<std::pair<std::string, std::string>> params,
                          std::vector<WidgetPtr> body) {
    face::Component c;
    c.name = name;
    // An empty default becomes a null expression, meaning the parameter has none and may stay
    // unbound.
    for (auto& [n, def] : params) c.params.push_back({n, def.empty() ? nullptr : face::parse_expr(def).expr});
    c.body = std::move(body);
    return c;
}

// The prefix keeps apart results that print alike: 7 from a plain option is "text 7", while the
// word 3, evaluated as an expression, is "value 3".
std::string local(const Seen& s, const std::string& name) {
    auto it = s.locals.find(name);
    if (it == s.locals.end()) return "unbound";
    return (it->second.tag == face::Value::kText ? "text " : "value ") + it->second.to_text();
}

TEST(Components, ParametersBindInTheirOrder) {
    // Parameters are served in declared order: the option of that name, else the label if not yet
    // used, else the next unused word, else the default. In the last case "T" fills title, so the
    // label "L" goes to count and the word 4 to extra. Words are evaluated, and one that doesn't
    // parse, like "2 +", is kept as text.
    struct Case {
        Opts opts;
        std::vector<std::string> words;
        std::string label;
        std::vector<std::string> want;  // title, count, extra
    } cases[] = {
            {{}, {"3"}, "Hello", {"text Hello", "value 3", "value 10"}},
            {{{"count", "7"}}, {"3"}, "Hello", {"text Hello", "text 7", "value 3"}},
            {{}, {"'a'", "2 +", "5"}, "", {"text a", "text 2 +", "value 5"}},
            {{}, {}, "", {"unbound", "unbound", "value 10"}},
            {{{"title", "T"}}, {"4"}, "L", {"text T", "text L", "value 4"}},
    };
    for (const Case& c : cases) {
        face::FaceSpec spec;
        spec.components.push_back(component("card", {{"title", ""}, {"count", ""}, {"extra", "5 * 2"}}, {box(20)}));
        Pass p(std::move(spec));
        p.rt.impl->locals["outer"] = face::Value::make_number(1);
        // Has the same name as a parameter, to show that binding hides it during the body and that
        // it comes back afterwards.
        p.rt.impl->locals["count"] = face::Value::make_text("outside");
        p.run(widget("card", c.opts, {}, c.words, c.label));
        ASSERT_EQ(seen().size(), 1u);
        const Seen& s = seen()[0];
        std::vector<std::string> got = {local(s, "title"), local(s, "count"), local(s, "extra")};
        // When count gets no value, the body sees the caller's local of that name. Here this
        // stands for the parameter being unbound.
        if (got[1] == "text outside") got[1] = "unbound";
        EXPECT_EQ(got, c.want) << c.label << " " << c.words.size();
        EXPECT_EQ(local(s, "outer"), "value 1");
        // Afterwards the locals are as they were.
        EXPECT_EQ(p.rt.impl->locals.size(), 2u);
        EXPECT_EQ(p.rt.impl->locals["count"].to_text(), "outside");
    }
    // A bound option is evaluated first of all.
    face::FaceSpec spec;
    spec.components.push_back(component("card", {{"title", ""}}, {box(20)}));
    Pass p(std::move(spec));
    auto w = widget("card", {{"title", "plain"}}, {}, {}, "Label");
    // Competes with both the plain option and the label; the numeric result 2 can come from the
    // expression alone.
    w->bound.emplace_back("title", face::parse_expr("1 + 1").expr);
    p.run(w);
    EXPECT_EQ(local(seen()[0], "title"), "value 2");
}

TEST(Components, BodyStacksBeforeEveryOtherKind) {
    face::FaceSpec spec;
    spec.components.push_back(component("divider", {}, {box(20), box(30, {{"if", "false"}}), box(30)}));
    spec.components.push_back(component("divider", {}, {box(99)}));  // the first of a name wins
    spec.components.push_back(component("empty", {}, {}));
    Pass p(std::move(spec));
    // Two shown parts 8 apart; the hidden one takes no room but its gap.
    EXPECT_EQ(p.run(widget("divider"), 20, 40, 400, 100), 20 + 8 + 0 + 8 + 30);
    ASSERT_EQ(seen().size(), 2u);
    EXPECT_EQ((std::vector<int>{seen()[0].y, seen()[0].avail, int(seen()[0].depth)}), (std::vector<int>{40, 100, 1}));
    // The second shown part starts at 40 + 20 + 8 + 0 + 8 = 76, and the 36 used above it comes off
    // the available 100, leaving 64.
    EXPECT_EQ((std::vector<int>{seen()[1].y, seen()[1].avail}), (std::vector<int>{76, 64}));
    EXPECT_EQ(p.run(widget("empty")), 0);
    EXPECT_EQ(p.run(widget("divider", {{"if", "1 > 2"}})), 0);  // a false condition hides the whole component
    EXPECT_TRUE(p.rt.messages.empty());
}

}  // namespace
