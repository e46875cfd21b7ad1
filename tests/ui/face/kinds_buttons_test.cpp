// Layout of the clickable kinds: colours and outlines of buttons, where
// icons and texts go, which stored value a choice control shows, tab
// segments, a select's memory of the user's pick, slider knobs and stars.
#include <gtest/gtest.h>

#include <set>

#include "ui/face/kinds_buttons.h"
#include "ui/face/layout.h"
#include "ui/face/overlays.h"
#include "ui/face/theme.h"

namespace {

namespace face = ovex::userland::face;
using Opts = std::vector<std::pair<std::string, std::string>>;
using Words = std::vector<std::string>;

using Bound = std::vector<std::pair<std::string, std::string>>;  // name, expression

// A widget written as plain data. The constructor is not explicit and its last three arguments
// have defaults, so a test can pass a brace list straight to Pane, in the order kind, label,
// options, words, bound expressions.
struct Spec {
    Spec(std::string k, std::string l, Opts o = {}, Words w = {}, Bound b = {})
        : kind(std::move(k)), label(std::move(l)), opts(std::move(o)), words(std::move(w)), bound(std::move(b)) {}
    std::string kind;
    std::string label;
    Opts opts;
    Words words;
    Bound bound;
};

// Bound options come as expression text and are parsed here, so the layout evaluates them at each
// run against the states of that moment. Children stay empty; a test that needs one adds it to the
// returned widget.
std::shared_ptr<face::Widget> make(const Spec& s) {
    auto w = std::make_shared<face::Widget>();
    w->kind = s.kind;
    w->label = s.label;
    w->opts = s.opts;
    w->words = s.words;
    for (const auto& [name, text] : s.bound) w->bound.push_back({name, face::parse_expr(text).expr});
    return w;
}

// One widget as the only root of a pane: it is laid out at (16, 16) in the
// pane width less 32.
struct Pane {
    face::Runtime rt;
    // At the default 400 the widget is 368 wide, the number behind most expected rectangles; a
    // pane of 132 leaves exactly 100.
    std::int32_t W = 400, H = 600;
    // Loads and starts the face but does not lay it out. Tests first set the hover box, fields or
    // states they need through st(), then call run().
    explicit Pane(const Spec& s, std::int32_t width = 400) : W(width) {
        face::FaceSpec spec;
        spec.roots = {make(s)};
        rt.load(std::move(spec));
        rt.start();
    }
    face::Runtime::Impl& st() { return *rt.impl; }
    // May be called again after a change of state: each layout makes the draw list anew, so a fill
    // that is no longer wanted is gone and not merely painted over.
    void run() { rt.layout(16, W, H); }
    const std::vector<face::DrawItem>& items() { return rt.impl->draw_list; }
    const face::Palette& pal() { return face::current_palette(); }
    // As the checks below use them, 2 is a rounded fill, 3 an outline, 4 a text, 10 an icon and 0
    // a stroke of the checkbox tick. The pointers lead into the draw list, so they must be fetched
    // again after each run().
    std::vector<const face::DrawItem*> of_kind(int kind) {
        std::vector<const face::DrawItem*> out;
        for (const auto& d : items()) {
            if (d.kind == kind) out.push_back(&d);
        }
        return out;
    }
    // Keeps drawing order, so comparing the result with a list checks the order of the texts as
    // well as their wording.
    std::vector<std::string> texts() {
        std::vector<std::string> out;
        for (const auto* d : of_kind(4)) out.push_back(d->text);
        return out;
    }
    // Finds the first text that matches in full and gives null when there is none, so tests assert
    // on the result before reading a colour or place from it.
    const face::DrawItem* text(const std::string& t) {
        for (const auto* d : of_kind(4)) {
            if (d->text == t) return d;
        }
        return nullptr;
    }
    // Looks for the box that stands for the root widget as a whole, matched by address, and passes
    // over boxes of its parts or of other widgets. Null means that the layout recorded none.
    const face::HitBox* widget_box() {
        for (const auto& b : rt.hit_boxes) {
            if (b.whole && b.widget == rt.spec.roots[0].get()) return &b;
        }
        return nullptr;
    }
};

// Four numbers in one vector let a single comparison check place and size, and a failure prints
// all of them.
std::vector<int> rect(const face::DrawItem& d) { return {d.x, d.y, d.w, d.h}; }
std::vector<int> rect(const face::HitBox& b) { return {b.x, b.y, b.w, b.h}; }

// ---------------------------------------------------------------- button

TEST(ButtonLayout, FillOutlineAndTextColours) {
    // The values of both enums are indexes into the fills and inks arrays further down, so the
    // orders must match. The rows name palette roles because the real colours come from the
    // palette in use when the test runs.
    enum Fill { kPanel, kAccent, kBad, kField, kWhite, kBlack, kNoFill };
    enum Ink { kInk, kAccentInk, kDim, kNearBlack, kWhiteInk, kRed };
    struct Case {
        const char* name;
        Opts opts;
        Words words;
        bool hover;
        Fill fill;
        bool outline;
        Ink ink;
    } cases[] = {
        {"plain", {}, {}, false, kPanel, true, kInk},
        {"primary", {}, {"primary"}, false, kAccent, false, kAccentInk},
        {"variant primary", {{"variant", "primary"}}, {}, false, kAccent, false, kAccentInk},
        {"danger", {{"variant", "bad"}}, {}, false, kBad, false, kInk},
        {"white background", {{"background", "#ffffff"}}, {"primary"}, false, kWhite, true, kNearBlack},
        {"dark background", {{"background", "#000000"}}, {}, false, kBlack, false, kWhiteInk},
        {"disabled primary", {}, {"primary", "off"}, true, kField, false, kDim},
        {"gradient", {{"gradient", "#111111, #222222"}}, {}, false, kNoFill, false, kInk},
        {"ghost", {}, {"ghost"}, false, kNoFill, false, kInk},
        {"hover colour", {{"hover_color", "#ff0000"}}, {}, true, kPanel, true, kRed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Pane p({"button", "Save", c.opts, c.words});
        // The hover box is the button's exact rectangle and must be set before the layout. The
        // disabled row is hovered too, and still has to come out in the field colour with dim
        // text.
        if (c.hover) p.st().hover_box = {16, 16, 368, 38};
        p.run();
        const face::Palette& pal = p.pal();
        // Colours are alpha, red, green, blue from the top byte down, so "#ff0000" is expected as
        // 0xFFFF0000. The last fill is a filler for kNoFill, whose branch does not read it.
        const std::uint32_t fills[] = {pal.panel, pal.accent, pal.bad, pal.field, 0xFFFFFFFFu, 0xFF000000u, 0};
        const std::uint32_t inks[] = {pal.ink, pal.accent_ink, pal.dim, 0xFF1A1A1Au, 0xFFFFFFFFu, 0xFFFF0000u};
        const auto rounds = p.of_kind(2);
        // Ghost and gradient buttons draw no plain rounded fill at all, which differs from drawing
        // one in a transparent colour.
        if (c.fill == kNoFill) {
            EXPECT_TRUE(rounds.empty());
        } else {
            ASSERT_EQ(rounds.size(), 1u);
            EXPECT_EQ(rect(*rounds[0]), (std::vector<int>{16, 16, 368, 38}));
            EXPECT_EQ(rounds[0]->colour, fills[c.fill]);
        }
        const auto outlines = p.of_kind(3);
        EXPECT_EQ(outlines.size(), c.outline ? 1u : 0u);
        // The count above is checked with EXPECT, which lets the test go on, so the emptiness test
        // keeps a wrong count from turning into a read past the end.
        if (c.outline && !outlines.empty()) {
            EXPECT_EQ(outlines[0]->colour, pal.line_strong);
        }
        ASSERT_NE(p.text("Save"), nullptr);
        EXPECT_EQ(p.text("Save")->colour, inks[c.ink]);
        ASSERT_NE(p.widget_box(), nullptr);
        // The area that takes taps equals the drawn area in every row, also where no fill is drawn
        // and where the button is off.
        EXPECT_EQ(rect(*p.widget_box()), (std::vector<int>{16, 16, 368, 38}));
    }
}

TEST(ButtonLayout, HoverShowsOnlyOnTheExactBoxAndNotWhenDisabled) {
    Pane ghost({"button", "Go", {}, {"ghost"}});
    ghost.st().hover_box = {16, 16, 368, 38};
    ghost.run();
    ASSERT_EQ(ghost.of_kind(2).size(), 1u);
    EXPECT_EQ(ghost.of_kind(2)[0]->colour, face::mix_colour(ghost.pal().panel, ghost.pal().ink, 0.08));
    // One pixel narrower than the button. The pointer could still be inside, but hover is decided
    // by comparing whole rectangles, so the fill must go.
    ghost.st().hover_box = {16, 16, 367, 38};
    ghost.run();
    EXPECT_TRUE(ghost.of_kind(2).empty());

    // With "off" neither sign of hovering may show: no ghost fill, and the dim colour in place of
    // the hover colour.
    Pane off({"button", "Go", {{"hover_color", "#ff0000"}}, {"ghost", "off"}});
    off.st().hover_box = {16, 16, 368, 38};
    off.run();
    EXPECT_TRUE(off.of_kind(2).empty());
    EXPECT_EQ(off.text("Go")->colour, off.pal().dim);
}

TEST(ButtonLayout, IconAndTextPlacement) {
    // The expected icon sizes are the font size plus 3, with a floor of 12: the default 15 gives
    // 18, 20 gives 23, and 6 would give 9 and is raised to 12.
    struct Case {
        const char* name;
        std::string label;
        Opts opts;
        int icon_x, icon_size;  // -1: no icon
        bool text_at_left;      // the text starts 16 from the left edge
    } cases[] = {
        // 368 wide at x 16: the icon is centred, never closer than 6 to the edge.
        {"icon alone", "", {{"icon", "plus"}}, 16 + (368 - 18) / 2, 18, false},
        {"icon size follows the font", "", {{"icon", "plus"}, {"size", "20"}}, 16 + (368 - 23) / 2, 23, false},
        {"small font keeps a 12 pixel icon", "", {{"icon", "plus"}, {"size", "6"}}, 16 + (368 - 12) / 2, 12, false},
        {"align left with an icon", "", {{"icon", "plus"}, {"align", "left"}}, 32, 18, false},
        {"align left text", "Left", {{"align", "left"}}, -1, 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Pane p({"button", c.label, c.opts, {}});
        p.run();
        const auto icons = p.of_kind(10);
        if (c.icon_x < 0) {
            EXPECT_TRUE(icons.empty());
        } else {
            ASSERT_EQ(icons.size(), 1u);
            EXPECT_EQ(icons[0]->x, c.icon_x);
            EXPECT_EQ(icons[0]->w, c.icon_size);
            // The icon is centred in the button's height of 38. For size 23 that is (38 - 23) / 2
            // = 7 below the top, so y is 23.
            EXPECT_EQ(icons[0]->y, 16 + (38 - c.icon_size) / 2);
            EXPECT_EQ(icons[0]->text, "plus");
        }
        if (c.text_at_left) {
            EXPECT_EQ(p.text(c.label)->x, 32);
        }
    }
    // A narrow button still keeps its icon 6 from the left edge.
    Pane narrow({"button", "", {{"icon", "plus"}}, {}}, 32 + 20);
    // The button is 20 wide here, so centring an 18 pixel icon would leave (20 - 18) / 2 = 1 at
    // the left; the minimum of 6 takes over.
    narrow.run();
    ASSERT_EQ(narrow.of_kind(10).size(), 1u);
    EXPECT_EQ(narrow.of_kind(10)[0]->x, 16 + 6);
}

TEST(ButtonLayout, IconWithLabelIsCentredTogether) {
    Pane p({"button", "Add", {{"icon", "plus"}}, {}});
    p.run();
    const face::FontKey f = face::ui_font(15, true, false);
    // The width is measured in the button's own font, not written as a number, because it depends
    // on the fonts at hand.
    const int tw = face::text_width("Add", f);
    // Icon, gap and text are centred as one group of 18 + 6 + text width. A text 30 wide would
    // leave (368 - 54) / 2 = 157, putting the icon at 173 and the text at 197.
    const int ld = std::max(6, (368 - tw - 6 - 18) / 2);
    ASSERT_EQ(p.of_kind(10).size(), 1u);
    EXPECT_EQ(p.of_kind(10)[0]->x, 16 + ld);
    EXPECT_EQ(p.text("Add")->x, 16 + ld + 18 + 6);
}

// One pane goes through three looks in turn: closed without a fill, hovered, then open. The height
// is 34 here, so the hover box has to be 34 high to match.
TEST(MenuButtonLayout, OpenAndHoverBackgrounds) {
    Pane p({"menu", "", {{"id", "m"}}, {}});
    p.run();
    EXPECT_TRUE(p.of_kind(2).empty());
    ASSERT_EQ(p.of_kind(10).size(), 1u);
    EXPECT_EQ(p.of_kind(10)[0]->text, "more");
    EXPECT_EQ(p.of_kind(10)[0]->w, 17);  // max(14, 34 / 2)
    p.st().hover_box = {16, 16, 368, 34};
    p.run();
    ASSERT_EQ(p.of_kind(2).size(), 1u);
    EXPECT_EQ(p.of_kind(2)[0]->colour, face::mix_colour(p.pal().panel, p.pal().ink, 0.08));
    // The hover box is still set, so this also shows that the stronger mix of an open menu wins
    // over the hover mix.
    p.st().open_menu = "m";
    p.run();
    EXPECT_EQ(p.of_kind(2)[0]->colour, face::mix_colour(p.pal().panel, p.pal().ink, 0.14));
}

// ------------------------------------------------------ checkbox, switch

TEST(ChoiceLayout, CheckboxAndSwitchTruthOrder) {
    // The rows pin down where the truth comes from: the value option or its bound expression
    // first, then the stored field, then the state, and the bare flag last. In "field before
    // state" the field says "false" and the state says true, and the box is off. Only certain
    // words count as true: "yes", "on" and "true" do, a capital "Y" does not.
    struct Case {
        const char* name;
        std::string kind;
        Opts opts;
        Words words;
        std::vector<std::pair<std::string, std::string>> bound;
        const char* field;  // null: none
        int state;          // -1 none, else 0/1
        bool on;
    } cases[] = {
        {"field yes", "checkbox", {{"id", "c"}}, {}, {}, "yes", -1, true},
        {"field on", "check", {{"id", "c"}}, {}, {}, "on", -1, true},
        {"field Y is not yes", "checkbox", {{"id", "c"}}, {}, {}, "Y", -1, false},
        {"field before state", "checkbox", {{"id", "c"}}, {}, {}, "false", 1, false},
        {"state", "checkbox", {{"id", "c"}}, {}, {}, nullptr, 1, true},
        {"flag checked", "checkbox", {{"id", "c"}}, {"checked"}, {}, nullptr, -1, true},
        {"stored value beats the flag", "checkbox", {{"id", "c"}}, {"checked"}, {}, nullptr, 0, false},
        {"value option beats the field", "checkbox", {{"id", "c"}, {"value", "off"}}, {}, {}, "yes", -1, false},
        {"bound value", "checkbox", {{"id", "c"}}, {}, {{"value", "1 > 0"}}, "no", -1, true},
        {"no key reads the flag only", "checkbox", {}, {"checked"}, {}, nullptr, -1, true},
        {"switch flag on", "switch", {{"id", "s"}}, {"on"}, {}, nullptr, -1, true},
        {"switch flag checked", "toggle", {{"id", "s"}}, {"checked"}, {}, nullptr, -1, true},
        {"switch value false beats the flag", "switch", {{"id", "s"}, {"value", "false"}}, {"on"}, {}, nullptr, -1,
         false},
        {"switch field", "switch", {{"id", "s"}}, {}, {}, "true", -1, true},
        {"switch off", "switch", {{"id", "s"}}, {}, {}, nullptr, -1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Pane p({c.kind, "Label", c.opts, c.words, c.bound});
        const std::string key = c.kind == "switch" || c.kind == "toggle" ? "s" : "c";
        // A row with null or -1 leaves the map without an entry, because a stored false is not the
        // same as nothing stored: it would hide the "checked" flag.
        if (c.field) p.st().fields[key] = c.field;
        if (c.state >= 0) p.st().states[key] = face::Value::make_bool(c.state == 1);
        p.run();
        const face::Palette& pal = p.pal();
        const auto rounds = p.of_kind(2);
        ASSERT_FALSE(rounds.empty());
        if (c.kind == "switch" || c.kind == "toggle") {
            // The track, then the knob: right-hand and in accent ink when on.
            ASSERT_EQ(rounds.size(), 2u);
            EXPECT_EQ(rounds[0]->colour, c.on ? pal.accent : pal.field);
            // The knob's left edge moves by 20, from 2 to 22 inside the widget, while the label
            // stays 52 from the left in both positions.
            EXPECT_EQ(rounds[1]->x, c.on ? 16 + 22 : 16 + 2);
            EXPECT_EQ(rounds[1]->colour, c.on ? pal.accent_ink : pal.ink);
            EXPECT_EQ(p.text("Label")->x, 16 + 52);
        } else {
            EXPECT_EQ(rounds[0]->colour, c.on ? pal.accent : pal.field);
            EXPECT_EQ(p.of_kind(0).size(), c.on ? 3u : 0u);  // the tick
            EXPECT_EQ(p.text("Label")->x, 16 + 28);
        }
        // The box spans the full row and not just the drawn mark, so a tap on the label counts as
        // well.
        EXPECT_EQ(rect(*p.widget_box()), (std::vector<int>{16, 16, 368, 28}));
    }
}

TEST(ChoiceLayout, CheckboxLabelOptionAndColour) {
    // The label argument is empty here, so the text has to come from the label option. The accent
    // option replaces the palette's accent for the ticked fill.
    Pane p({"checkbox", "", {{"label", "Remember me"}, {"accent", "#00ff00"}}, {"checked"}});
    p.run();
    ASSERT_NE(p.text("Remember me"), nullptr);
    EXPECT_EQ(p.of_kind(2)[0]->colour, 0xFF00FF00u);
    EXPECT_EQ(p.of_kind(2)[0]->y, 16 + 5);  // (28 - 18) / 2 below the top
}

// ------------------------------------------------------------------ tabs

TEST(TabsLayout, SegmentsSelectionAndTexts) {
    // A value picks a tab by its index from 0 or by its text. An empty entry in "labels" keeps its
    // place and falls back to the option there, so ",Second," renames just the middle tab. An
    // empty entry in "tabs" is dropped, so "X,,Y" makes two tabs.
    struct Case {
        const char* name;
        Opts opts;
        const char* field;
        std::vector<std::string> texts;
        int selected;  // index of the tab with the pill
    } cases[] = {
        {"value by index", {{"options", "A,B,C"}, {"value", "1"}}, nullptr, {"A", "B", "C"}, 1},
        {"value by text", {{"options", "A,B,C"}, {"value", "C"}}, nullptr, {"A", "B", "C"}, 2},
        {"first when empty", {{"options", "A,B,C"}}, nullptr, {"A", "B", "C"}, 0},
        {"field text", {{"options", "A,B,C"}, {"id", "t"}}, "B", {"A", "B", "C"}, 1},
        {"labels keep their places", {{"options", "a,b,c"}, {"labels", ",Second,"}}, nullptr, {"a", "Second", "c"}, 0},
        {"tabs option", {{"tabs", "X,,Y"}}, nullptr, {"X", "Y"}, 0},
        {"no options", {}, nullptr, {"Tab 1", "Tab 2"}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Pane p({"tabs", "", c.opts, {}}, 332);  // 300 wide
        if (c.field) p.st().fields["t"] = c.field;
        p.run();
        EXPECT_EQ(p.texts(), c.texts);
        const int n = static_cast<int>(c.texts.size());
        // Whole-number division, so a few pixels can be left over; they belong to the last tab, as
        // the width wi below allows for.
        const int sw = 300 / n;
        // Strip fill, then the pill of the selected tab.
        const auto rounds = p.of_kind(2);
        ASSERT_EQ(rounds.size(), 2u);
        const int xi = 16 + c.selected * sw, wi = c.selected == n - 1 ? 300 - c.selected * sw : sw;
        // The pill sits 3 inside its segment on each side. With three tabs in 300 and index 1, the
        // segment starts at 116 and is 100 wide, so the pill is at 119, 94 wide and 34 - 6 = 28
        // high.
        EXPECT_EQ(rect(*rounds[1]), (std::vector<int>{xi + 3, 19, wi - 6, 28}));
        EXPECT_EQ(rect(*p.widget_box()), (std::vector<int>{16, 16, 300, 34}));
    }
}

TEST(TabsLayout, LastSegmentTakesTheRemainder) {
    Pane p({"tabs", "", {{"options", "A,B,C"}, {"value", "2"}}, {}}, 132);
    p.run();
    // 33, 33 and 34: the last pill is 34 - 6 wide at 16 + 66 + 3.
    EXPECT_EQ(rect(*p.of_kind(2)[1]), (std::vector<int>{16 + 66 + 3, 19, 28, 28}));
}

TEST(TabsLayout, LongTextsShrinkTheFontToTen) {
    Pane p({"tabs", "", {{"options", "A very long first tab,Another long one"}}, {}}, 132);
    p.run();
    // Each tab has 50 pixels and neither text fits even at 10, so the font stops at the floor and
    // the text has to be dealt with in some other way than by shrinking.
    for (const auto* d : p.of_kind(4)) EXPECT_EQ(d->font.size, 10.0f);
    Pane fits({"tabs", "", {{"options", "A,B"}}, {}}, 132);
    fits.run();
    // Short texts keep the default size of 13 in the same strip, which shows that the width of the
    // text and not of the pane brought the size down.
    for (const auto* d : fits.of_kind(4)) EXPECT_EQ(d->font.size, 13.0f);
}

// From `size` the font steps down to the largest size at which every tab's
// text fits its segment less 8, and to no less than 10: the same choice for
// every size, found without walking a huge size down one step at a time.
TEST(TabsLayout, FontSizeIsTheLargestThatFits) {
    struct Row {
        std::vector<std::string> texts;
        std::int32_t width;  // the strip's
    } rows[] = {
        {{"A", "B"}, 100},
        {{"Overview", "Settings", "Logs"}, 300},
        {{"A very long first tab", "Another long one"}, 400},
        {{"office ffl", "AVATAR To", "WWW"}, 1000},
        {{"Kerning: AV To Ty", "x"}, 20000},
    };
    for (const Row& row : rows) {
        // The texts travel as one comma-separated option, so none of them may contain a comma.
        std::string options;
        for (const std::string& t : row.texts) options += (options.empty() ? "" : ",") + t;
        SCOPED_TRACE(options);
        // The room each text gets: three tabs in 300 have 100 each, less 8, which is 92. The
        // remainder that the last tab gains is not counted.
        const std::int32_t room = row.width / static_cast<std::int32_t>(row.texts.size()) - 8;
        // Measures every text directly at one size, independent of how the layout searches, so it
        // can serve as the yardstick for the drawn result.
        auto fits = [&](std::int32_t s) {
            for (const std::string& t : row.texts)
                if (face::text_width(t, face::ui_font(s, true, false)) > room) return false;
            return true;
        };
        // The 32 added to the pane makes the strip exactly as wide as the row says. The sizes are
        // collected in a set because all tabs must share one; with no text drawn the answer is -1,
        // which no expected size equals.
        auto drawn = [&](std::int32_t size) {
            Pane p({"tabs", "", {{"options", options}, {"size", std::to_string(size)}}, {}}, row.width + 32);
            p.run();
            std::set<float> sizes;
            for (const auto* d : p.of_kind(4)) sizes.insert(d->font.size);
            EXPECT_EQ(sizes.size(), 1u) << size;
            return sizes.empty() ? -1.0f : *sizes.begin();
        };
        // The step-down walk: the walk from s is s itself when s fits,
        // else the walk from s - 1.
        constexpr std::int32_t kWalked = 2000;
        std::vector<std::int32_t> walk(kWalked + 1);
        // Sizes of 10 and below stand as asked, whether they fit or not: a size of 6 stays 6,
        // since 10 is only where stepping down ends. Filling the table upwards reuses the entry
        // before, so each size is measured once and not again for every larger start.
        for (std::int32_t s = 0; s <= kWalked; ++s) walk[s] = s <= 10 || fits(s) ? s : walk[s - 1];
        // Every size up to 300 is drawn, then each seventeenth, since every check lays out a whole
        // pane.
        for (std::int32_t s = 1; s <= kWalked; s += s < 300 ? 1 : 17)
            EXPECT_EQ(drawn(s), static_cast<float>(walk[s])) << "size " << s;
        // Past the walked sizes: the largest that fits, or the size itself.
        for (const std::int32_t s : {5000, 123457, 10000000}) {
            const float got = drawn(s);
            const std::int32_t r = static_cast<std::int32_t>(got);
            // Font sizes are floats, so this first makes sure that the drawn size is a whole
            // number. The largest size asked for, 10000000, is below 2 to the 24th and so held
            // exactly by a float.
            ASSERT_EQ(static_cast<float>(r), got) << "size " << s;
            EXPECT_TRUE(r == 10 || fits(r)) << "size " << s << " drew " << r;
            // Beyond the table the result is checked at its edge: the size drawn must fit, or be
            // the floor of 10, and one step more must not fit, unless the size asked for was
            // already reached.
            EXPECT_TRUE(r == s || !fits(r + 1)) << "size " << s << " drew " << r;
        }
    }
}

TEST(TabsLayout, IconsMakeATallerStrip) {
    Pane p({"tabs", "", {{"options", "a,b"}, {"icons", ",star"}}, {}}, 232);
    p.run();
    ASSERT_EQ(p.of_kind(10).size(), 1u);
    // The empty first entry in "icons" leaves the first tab without one, and the star stays with
    // the second: its segment starts at 116, and (100 - 20) / 2 = 40 more gives 156.
    EXPECT_EQ(p.of_kind(10)[0]->x, 16 + 100 + (100 - 20) / 2);
    // One icon is enough to raise the whole strip from 34 to 58, including the tab that has none.
    EXPECT_EQ(rect(*p.widget_box()), (std::vector<int>{16, 16, 200, 58}));
    // The selected pill is filled in the accent with accent ink text.
    EXPECT_EQ(p.text("a")->colour, p.pal().accent_ink);
    EXPECT_EQ(p.text("b")->colour, p.pal().dim);
}

TEST(TabsLayout, TapReaderSeesTheDrawnTabs) {
    Pane p({"tabs", "", {}, {}});
    // The layout object is made straight on the runtime and nothing is drawn. The helper has to
    // return the same two default names that drawing shows, or a tap would be divided among a
    // different number of tabs.
    face::Layout lay(p.rt);
    EXPECT_EQ(face::tab_options(lay, *p.rt.spec.roots[0]), (std::vector<std::string>{"Tab 1", "Tab 2"}));
}

// ---------------------------------------------------------------- select

TEST(SelectLayout, UserPickLastsUntilTheScriptMovesItsValue) {
    // The value is bound to the expression "chosen", so the states entry of that name plays the
    // part of the script's variable.
    Pane p({"select", "", {{"id", "s"}, {"options", "x,y,z"}}, {}, {{"value", "chosen"}}});
    p.st().states["chosen"] = face::Value::make_text("x");
    p.run();
    // The layout notes the bound value it last saw for this key and copies it to the field, so
    // other readers of the field see the shown choice.
    EXPECT_EQ(p.st().bound_seen["s"], "x");
    EXPECT_EQ(p.st().fields["s"], "x");
    // A pick is a pair: the bound value at the time of picking, then the text the user chose. As
    // long as the bound value is still "x", the shown choice is "y".
    p.st().select_picks["s"] = {"x", "y"};
    p.run();
    EXPECT_NE(p.text("y"), nullptr);
    EXPECT_EQ(p.st().fields["s"], "y");
    p.st().states["chosen"] = face::Value::make_text("z");
    p.run();
    EXPECT_NE(p.text("z"), nullptr);
    EXPECT_EQ(p.st().fields["s"], "z");
    // The bound value moved from "x" to "z", so the pick is out of date and has to be removed from
    // the map, not just passed over for this one layout.
    EXPECT_EQ(p.st().select_picks.count("s"), 0u);
}

TEST(SelectLayout, UnboundKeepsItsFieldAndDefaultsToTheFirstOption) {
    Pane p({"dropdown", "", {{"name", "s"}, {"options", " a , b "}}, {}});
    p.run();
    // The layout itself stores the default, so the field is filled before any tap. The blanks
    // around " a " are trimmed, and "name" serves as the key just as "id" does.
    EXPECT_EQ(p.st().fields["s"], "a");
    p.st().fields["s"] = "b";
    p.run();
    EXPECT_NE(p.text("b"), nullptr);
    // With neither key nor options there is still something to show, a made-up first option.
    Pane none({"select", "", {}, {}});
    none.run();
    EXPECT_NE(none.text("Option 1"), nullptr);
}

TEST(SelectLayout, LabelPushesTheBoxDownAndOpenChangesTheLook) {
    Pane p({"select", "", {{"id", "s"}, {"label", "Size"}, {"options", "S,M"}}, {}});
    p.st().open_menu = "s";
    p.run();
    const int lh = face::line_height(face::ui_font(12, false, false)) + 2;
    // The label takes its line height plus 2, then a gap of 4 before the box. The line height is
    // asked of the font, so the test does not depend on one font's measures.
    const int by = 16 + lh + 4;
    ASSERT_NE(p.widget_box(), nullptr);
    // The recorded box leaves the label out: a tap on "Size" falls above it.
    EXPECT_EQ(rect(*p.widget_box()), (std::vector<int>{16, by, 368, 38}));
    EXPECT_EQ(p.of_kind(3)[0]->colour, p.pal().accent);
    bool up = false;
    // A select may draw more than one icon, so all of them are searched for the upward chevron of
    // the open state.
    for (const auto* d : p.of_kind(10)) up |= d->text == "chevronup";
    EXPECT_TRUE(up);
}

// ------------------------------------------------------------ datepicker

TEST(DatePickerLayout, PlaceholderDateTextAndPicks) {
    Pane range({"datepicker", "", {{"id", "d"}, {"mode", "range"}}, {}});
    range.run();
    // Without a picked date the text is a placeholder in the dim colour; the range mode has its
    // own wording.
    ASSERT_NE(range.text("Select date range..."), nullptr);
    EXPECT_EQ(range.text("Select date range...")->colour, range.pal().dim);

    Pane one({"datepicker", "", {{"id", "d"}, {"width", "200"}}, {}, {{"value", "when"}}});
    one.st().states["when"] = face::Value::make_text("2025-03-05");
    one.run();
    // The stored form is year-month-day, the shown form has a short month name and a day without
    // its leading zero. The text starts 38 in from the left edge.
    ASSERT_NE(one.text("Mar 5, 2025"), nullptr);
    EXPECT_EQ(one.text("Mar 5, 2025")->colour, one.pal().ink);
    EXPECT_EQ(one.text("Mar 5, 2025")->x, 16 + 38);
    // The date picker notes its last seen value under "date:" and its key, where a select uses the
    // bare key.
    EXPECT_EQ(one.st().bound_seen["date:d"], "2025-03-05");
    EXPECT_EQ(rect(*one.widget_box()), (std::vector<int>{16, 16, 200, 38}));
    // As with a select, the pair holds the bound value at the time of the pick and the picked
    // date. It wins while the bound value stands still and is dropped once the bound value changes
    // to May 2.
    one.st().date_picks["d"] = {"2025-03-05", "2025-04-01"};
    one.run();
    EXPECT_NE(one.text("Apr 1, 2025"), nullptr);
    EXPECT_EQ(one.st().fields["d"], "2025-04-01");
    one.st().states["when"] = face::Value::make_text("2025-05-02");
    one.run();
    EXPECT_NE(one.text("May 2, 2025"), nullptr);
    EXPECT_EQ(one.st().date_picks.count("d"), 0u);
}

// ---------------------------------------------------------------- slider

TEST(SliderLayout, KnobAndFill) {
    // The fill is the value's share of the range times the width of 368. The range is 0 to 100 by
    // default, so 50 gives 184, and with min at -100 a value of 0 gives 100 / 200, again 184. A
    // value of 500 is held at the maximum. When min equals max there is nothing to divide by and
    // the share is 0. The knob's centre stays 6 from either end: 22 at the least, 378 at the most.
    struct Case {
        const char* name;
        Opts opts;
        const char* field;
        int fill;    // width of the filled track, 0 for none
        int knob_x;  // centre of the knob
    } cases[] = {
        {"half", {{"value", "50"}}, nullptr, 184, 16 + 184},
        {"empty range", {{"min", "10"}, {"max", "10"}, {"value", "10"}}, nullptr, 0, 16 + 6},
        {"above max", {{"value", "500"}}, nullptr, 368, 16 + 368 - 6},
        {"field text", {{"id", "v"}, {"min", "-100"}}, "0", 184, 16 + 184},
        {"no value", {}, nullptr, 0, 16 + 6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Pane p({"slider", "", c.opts, {}});
        if (c.field) p.st().fields["v"] = c.field;
        p.run();
        const auto rounds = p.of_kind(2);
        // Track, the fill when there is one, then the knob's ring and dot.
        ASSERT_EQ(rounds.size(), c.fill > 0 ? 4u : 3u);
        if (c.fill > 0) {
            EXPECT_EQ(rounds[1]->w, c.fill);
        }
        // The last item is the knob's dot, whose left edge is 8 before the centre. At the lowest
        // centre of 22 that is 14, so the knob reaches 2 past the start of the track.
        EXPECT_EQ(rounds.back()->x, c.knob_x - 8);
        EXPECT_EQ(rect(*p.widget_box()), (std::vector<int>{16, 16, 368, 18}));
    }
}

TEST(SliderLayout, LabelShowsTheValueOnTheRight) {
    Pane p({"slider", "Volume", {{"value", "42.5"}}, {}});
    p.run();
    const face::FontKey f = face::ui_font(14, false, false);
    ASSERT_NE(p.text("42.5"), nullptr);
    // The value is aligned to the right, so its start depends on its measured width and its end
    // falls at 384.
    EXPECT_EQ(p.text("42.5")->x, 16 + 368 - face::text_width("42.5", f));
    const int ty = 16 + face::line_height(f) + 2 + 4;
    // The box takes in the label line as well as the 18 of the slider, unlike a select, whose box
    // starts below its label.
    EXPECT_EQ(p.widget_box()->h, ty - 16 + 18);
    EXPECT_EQ(p.of_kind(2)[0]->y, ty + 6);
}

// ---------------------------------------------------------------- rating

TEST(RatingLayout, StarsCountAndPlace) {
    // A max of 0 falls back to five stars. The value is cut to a whole number, so 2.9 fills two,
    // and then kept between none and all of the stars.
    struct Case {
        const char* name;
        std::string label;
        Opts opts;
        std::vector<std::string> stars;
    } cases[] = {
        {"max 0 gives five", "", {{"max", "0"}, {"value", "2"}}, {"[*]", "[*]", "[ ]", "[ ]", "[ ]"}},
        {"value above max", "", {{"max", "5"}, {"value", "7"}}, {"[*]", "[*]", "[*]", "[*]", "[*]"}},
        {"negative value", "", {{"max", "3"}, {"value", "-2"}}, {"[ ]", "[ ]", "[ ]"}},
        {"fraction truncates", "", {{"max", "3"}, {"value", "2.9"}}, {"[*]", "[*]", "[ ]"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Pane p({"rating", c.label, c.opts, {}});
        p.run();
        EXPECT_EQ(p.texts(), c.stars);
        const auto items = p.of_kind(4);
        for (std::size_t i = 0; i < items.size(); ++i) EXPECT_EQ(items[i]->x, 16 + 26 * static_cast<int>(i));
        // Without a label the box is exactly as wide as the stars, 26 for each, so five of them
        // take 130 and the space to the right takes no taps.
        EXPECT_EQ(p.widget_box()->w, 26 * static_cast<int>(c.stars.size()));
    }
}

TEST(RatingLayout, StarsStartTwelveAfterTheMeasuredLabel) {
    for (const std::string label : {"Quality", "Mood", "A much longer label of 24"}) {
        SCOPED_TRACE(label);
        Pane p({"stars", label, {{"id", "r"}}, {}});
        p.st().fields["r"] = "3";
        p.run();
        const face::DrawItem* l = p.text(label);
        ASSERT_NE(l, nullptr);
        const face::DrawItem* first = nullptr;
        // The label is a text item too, so the first star has to be told apart by its wording.
        for (const auto* d : p.of_kind(4)) {
            if (d->text == "[*]" || d->text == "[ ]") {
                first = d;
                break;
            }
        }
        ASSERT_NE(first, nullptr);
        EXPECT_EQ(first->x, 16 + l->w + 12);
        EXPECT_EQ(l->w, face::text_width(label, face::ui_font(13, true, false)));
        // The reader taps use gives the same place for the recorded box.
        face::Layout lay(p.rt);
        // Drawing and tapping must agree on where the stars begin, or a tap would give the value
        // of a neighbouring star.
        EXPECT_EQ(face::rating_stars_left(lay, *p.rt.spec.roots[0], p.widget_box()->w), l->w + 12);
    }
}

TEST(RatingLayout, AHugeMaxStaysWithinTheWidth) {
    Pane p({"rating", "", {{"max", "9999999"}, {"value", "3"}}, {}});
    p.run();
    // A row of 368 has room for 368 / 26 = 14 whole stars, with two more allowed for the edge. The
    // limit must come from the width, since drawing by max alone would make nearly ten million
    // items.
    EXPECT_LE(p.of_kind(4).size(), 368u / 26 + 2);
    EXPECT_EQ(p.widget_box()->w, 368);
}

// ------------------------------------- taps land where the layout drew

namespace taps {

// A click uses the boxes of the latest layout, so a pane must have been run once before its first
// tap. The layout afterwards makes the draw list show what the tap changed.
void tap(Pane& p, std::int32_t x, std::int32_t y) {
    p.rt.click(x, y);
    p.run();
}

TEST(ControlTaps, EachDrawnStarGivesItsOwnValue) {
    // Proportional text: the stars start at the measured label, not at a
    // fixed width per byte.
    for (const std::string label : {"Mood", "Quality", "Twenty-four byte label!!"}) {
        SCOPED_TRACE(label);
        Pane p({"rating", label, {{"id", "r"}}, {}});
        p.run();
        // The places are copied out as numbers before any tap, because each tap lays the pane out
        // again and pointers into the old draw list would no longer hold.
        std::vector<int> xs;
        for (const auto* d : p.of_kind(4)) {
            if (d->text == "[ ]" || d->text == "[*]") xs.push_back(d->x);
        }
        ASSERT_EQ(xs.size(), 5u);
        for (int i = 0; i < 5; ++i) {
            // Four pixels into the star is well inside its own 26, so star 0 must store "1" and
            // star 4 must store "5".
            tap(p, xs[static_cast<std::size_t>(i)] + 4, 20);
            EXPECT_EQ(p.st().fields["r"], std::to_string(i + 1));
        }
        tap(p, 17, 20);  // on the label, left of the stars
        // The loop left "5" in the field, so reading "1" shows that the tap on the label was taken
        // and held at the lowest star.
        EXPECT_EQ(p.st().fields["r"], "1");
    }
}

TEST(ControlTaps, TabsWithoutOptionsPickTheDrawnDefaults) {
    Pane p({"tabs", "", {{"id", "t"}}, {}});
    p.run();
    // Three quarters of 368 is 276, the middle of the second 184 pixel segment.
    tap(p, 16 + 368 * 3 / 4, 30);
    EXPECT_EQ(p.st().fields["t"], "Tab 2");
    const auto pill = p.of_kind(2).back();
    EXPECT_EQ(pill->x, 16 + 184 + 3);  // the second tab is now the selected one
    // The last pixel is 367 from the left edge, and 367 / 184 is still 1, so the index does not
    // run past the second tab.
    tap(p, 16 + 368 - 1, 30);          // the last pixel stays in the last tab
    EXPECT_EQ(p.st().fields["t"], "Tab 2");
}

TEST(ControlTaps, CheckboxAlternatesWhileASwitchValueDecidesAlone) {
    Pane box({"checkbox", "Box", {{"id", "c"}}, {}});
    box.run();
    // The box has no value option, so the field written by the first tap is what the next layout
    // and the next tap read. That is why the two taps alternate.
    tap(box, 20, 30);
    EXPECT_EQ(box.st().fields["c"], "true");
    EXPECT_EQ(box.of_kind(0).size(), 3u);  // ticked
    tap(box, 20, 30);
    EXPECT_EQ(box.st().fields["c"], "false");
    EXPECT_EQ(box.of_kind(0).size(), 0u);

    Pane sw({"switch", "Switch", {{"id", "s"}, {"value", "false"}}, {}});
    sw.run();
    for (int i = 0; i < 2; ++i) {
        // Each tap stores the opposite of what is shown. The value option keeps the switch showing
        // off, so both taps store "true" and the knob stays at the left.
        tap(sw, 20, 30);
        EXPECT_EQ(sw.st().fields["s"], "true");
        EXPECT_EQ(sw.of_kind(2)[1]->x, 16 + 2);  // the value still shows off
    }
}

// Records a widget box for its first child without laying it out, so a
// tap reaches a kind whose layout lives elsewhere.
std::int32_t probe(face::Layout& lay, const face::Widget& w, std::int32_t x, std::int32_t y, std::int32_t width,
                   std::int32_t, std::uint32_t) {
    // The child gets the full width and a height of 20, so a tap at y 20 lands inside it when the
    // probe is placed at y 16.
    if (!w.children.empty()) lay.widget_box(*w.children[0], x, y, width, 20);
    return 20;
}

TEST(ControlTaps, ScrubberReadsBoundMinAndMax) {
    // The layout is registered by kind name and not for one runtime, and must be in place before
    // the first layout of a face that uses the kind.
    face::set_kind_layout("controls_probe", probe);
    // In the first row the tap is 122 pixels into 368, about 0.33 of the range from 0 to 1, and
    // the step of 0.25 brings it to the nearest mark, 0.25. The others give an empty step and no
    // rounding shows: half of 10 to 20 is 15, and the left edge gives the minimum, 10.
    struct Case {
        double lo, hi;
        const char* step;
        std::int32_t x;
        const char* expect;
    } cases[] = {
        {0, 1, "0.25", 16 + 368 / 3, "0.25"},
        {10, 20, "", 16 + 184, "15"},
        {10, 20, "", 16, "10"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expect);
        // The limits exist only as bound expressions over two states, so reading just the plain
        // options would miss them and give a value on the wrong scale.
        auto scrub = make({"scrubber", "", {{"id", "t"}, {"step", c.step}}, {}, {{"min", "lo"}, {"max", "hi"}}});
        auto root = make({"controls_probe", ""});
        root->children = {scrub};
        face::FaceSpec spec;
        spec.roots = {root};
        face::Runtime rt;
        rt.load(std::move(spec));
        rt.start();
        // Both states are set before the layout and the click, so the expressions already have
        // their numbers when the tap is turned into a value.
        rt.impl->states["lo"] = face::Value::make_number(c.lo);
        rt.impl->states["hi"] = face::Value::make_number(c.hi);
        rt.layout(16, 400, 600);
        rt.click(c.x, 20);
        EXPECT_EQ(rt.impl->fields["t"], c.expect);
    }
}

}  // namespace taps

namespace extremes {

// Every kind with sizes at the option limits and numbers that are not
// finite, open and tapped in narrow and wide panes: nothing may overflow.
TEST(ControlLayoutExtremes, HugeAndNegativeOptionsStayInRange) {
    const char* const kinds[] = {"button", "menu",  "checkbox", "switch", "tabs",
                                 "select", "datepicker", "slider", "rating"};
    // Each row presses on different sums: sizes near the top of the 32-bit range, negative sizes,
    // a value range whose max minus min is beyond a double, and values that are not numbers. The
    // option lists are either all empty entries or longer than a narrow pane can hold.
    const Opts extremes[] = {
        {{"height", "2000000000"}, {"size", "2000000000"}, {"radius", "-2000000000"}, {"max", "2000000000"}},
        {{"height", "-2000000000"}, {"size", "-5"}, {"icon_size", "2000000000"}, {"width", "-1"}},
        {{"value", "1e308"}, {"min", "-1e308"}, {"max", "1e308"}, {"options", ",,,"}, {"icon", "plus"}},
        {{"value", "nan"}, {"min", "nan"}, {"labels", ",,,,,,"}, {"icons", "a,b,c,d"}, {"options", "1,2,3,4,5,6,7,8"}},
    };
    for (const char* kind : kinds) {
        for (const Opts& o : extremes) {
            // The first pane leaves the widget 9 pixels wide, less than an icon or the usual
            // padding, so widths that are worked out by subtraction come out negative unless they
            // are held at zero.
            for (std::int32_t pane : {9 + 32, 400}) {
                SCOPED_TRACE(std::string(kind) + " in " + std::to_string(pane));
                Opts opts = o;
                // The id goes into a copy, so the shared rows stay as they are for the next pane
                // and kind.
                opts.push_back({"id", "k"});
                Pane p({kind, "A label that will not fit", opts, {"primary", "on"}}, pane);
                // The menu and the picker are both marked open under the widget's key, so kinds
                // with an open look or an overlay take that path too. Kinds that use neither run
                // with them set all the same.
                p.st().open_menu = std::string(1, 'k');
                p.st().open_picker = std::string(1, 'k');
                // The greatest 32-bit year together with December: a plain step to the following
                // month would carry into a year that does not fit.
                p.st().picker_year = 2147483647;
                p.st().picker_month = 12;
                p.run();
                p.rt.click(20, 20);
                // There is no expectation here. The test fails by crashing, by an exception or by
                // a sanitizer's report, and the second layout covers whatever state the tap left
                // behind.
                p.run();
            }
        }
    }
}

}  // namespace extremes

}  // namespace
