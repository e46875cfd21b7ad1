// Taps: what lies under the pointer, what a tap does to each widget kind,
// and the overlays that take a tap before the widgets do.
#include <cmath>

#include "input_fixture.h"

namespace {

using namespace input_test;

// One widget under a tap: its value and action afterwards.
struct KindCase {
    // Printed as the trace when a row fails, since the rows share one loop.
    const char* name;
    const char* kind;
    Opts opts;
    // The widget's bare words, such as "off", as opposed to its key and value options.
    std::vector<std::string> words;
    const char* label;
    const char* field;  // its key's field text beforehand, or null
    int width;          // box (10, 20, width, 40)
    // The tap as an offset from the box's top left corner.
    int tap_dx, tap_dy;
    const char* want;   // the key's field text afterwards
    const char* fires;
};

// Tabs divide the width in whole pixels: 100 / 3 is 33, so offset 32 is segment 0, 33 is segment
// 1, and 99 / 33 = 3 is pulled back to the last, 2. Empty options are skipped, so "A,,B,C" also
// has three segments.
TEST(Taps, EachKindRecordsItsValue) {
    // On-or-off kinds write the opposite of what they read, so a want of "false" means the widget
    // was read as on. A scrubber rounds to its step: 100 of 300 pixels is 0.333 and goes to 0.25,
    // and 101 of 200 is 50.5 and goes to 51. Tree rows are counted from 0: 30 / 24 is row 1 and 23
    // / 24 is row 0.
    const std::vector<KindCase> cases = {
        {"checkbox reads its field first", "checkbox", {{"id", "c"}, {"action", "go"}}, {}, "", "yes", 200, 5, 5,
         "false", "go"},
        {"checkbox: 'Y' is not on", "check", {{"id", "c"}}, {}, "", "Y", 200, 5, 5, "true", ""},
        {"checkbox falls back to its expression", "checkbox", {{"id", "c"}, {"value", "1 > 0"}}, {}, "", nullptr, 200, 5,
         5, "false", ""},
        {"checkbox with a broken expression", "checkbox", {{"id", "c"}, {"value", "1 >"}}, {}, "", nullptr, 200, 5, 5,
         "true", ""},
        {"switch: its expression beats the field", "switch", {{"id", "s"}, {"value", "2 > 1"}}, {}, "", "false", 200, 5,
         5, "false", ""},
        {"toggle without expression reads the field", "toggle", {{"id", "s"}}, {}, "", "on", 200, 5, 5, "false", ""},
        {"accordion counts 'open' as open", "accordion", {{"id", "a"}, {"action", "fold"}}, {}, "", "open", 200, 5, 5,
         "false", "fold"},
        {"details: 'yes' is not open", "details", {{"id", "a"}}, {}, "", "yes", 200, 5, 5, "true", ""},
        {"tabs clamp the last pixel", "tabs", {{"id", "t"}, {"options", "A,B,C"}}, {}, "", nullptr, 100, 99, 5, "C", ""},
        {"tabs: first segment", "tabs", {{"id", "t"}, {"options", "A,B,C"}}, {}, "", nullptr, 100, 32, 5, "A", ""},
        {"tabs: second segment starts at 33", "segmented", {{"id", "t"}, {"tabs", "A,,B,C"}}, {}, "", nullptr, 100, 33,
         5, "B", ""},
        {"tabs with no options pick the drawn defaults", "tabs", {{"id", "t"}, {"action", "tab"}}, {}, "", nullptr, 100,
         60, 5, "Tab 2", "tab"},
        {"tabs from the plain label", "tabs", {{"id", "t"}}, {}, "x,y", nullptr, 100, 70, 5, "y", ""},
        {"scrubber steps of a quarter", "scrubber", {{"id", "r"}, {"min", "0"}, {"max", "1"}, {"step", "0.25"}}, {}, "",
         nullptr, 300, 100, 5, "0.25", ""},
        {"scrubber defaults 0..100 by 1", "timeline", {{"id", "r"}, {"min", ""}}, {}, "", nullptr, 200, 101, 5, "51",
         ""},
        {"scrubber clamps left of its box", "scrubber", {{"id", "r"}, {"min", "5"}}, {}, "", nullptr, 200, 0, 5, "5",
         ""},
        {"tree rows of 24", "tree", {{"id", "n"}, {"action", "pick"}}, {}, "", nullptr, 200, 5, 30, "1", "pick"},
        {"tree first row", "treeview", {{"id", "n"}}, {}, "", nullptr, 200, 5, 23, "0", ""},
        {"enabled button fires", "button", {{"action", "save"}}, {}, "", nullptr, 200, 5, 5, "<none>", "save"},
        {"disabled button does not", "button", {{"on", "save"}}, {"off"}, "", nullptr, 200, 5, 5, "<none>", ""},
        {"button needing an empty field", "button", {{"action", "save"}, {"needs", "q"}}, {}, "", nullptr, 200, 5, 5,
         "<none>", ""},
        {"panel fires its action", "panel", {{"on", "open"}}, {}, "", nullptr, 200, 5, 5, "<none>", "open"},
        {"chips fire, record nothing", "chips", {{"id", "k"}, {"action", "chip"}}, {}, "", nullptr, 200, 5, 5, "<none>",
         "chip"},
        {"an image does nothing", "image", {{"id", "k"}, {"action", "x"}}, {}, "", nullptr, 200, 5, 5, "<none>", ""},
    };
    for (const KindCase& c : cases) {
        SCOPED_TRACE(c.name);
        Pane p;
        face::Widget& w = p.placed(c.kind, c.opts, 10, 20, c.width, 40, c.words, c.label);
        const std::string key = face::input_key(w);
        // A null field leaves the key unset, which is the case where a widget must fall back to
        // its expression or default.
        if (c.field) p.rt.impl->fields[key] = c.field;
        p.rt.click(10 + c.tap_dx, 20 + c.tap_dy);
        EXPECT_EQ(p.field(key.empty() ? "k" : key), c.want);
        EXPECT_EQ(p.fired_text(), c.fires);
    }
}

// A tap stores a typed value in the states, next to the text in the fields, and for the checkbox
// the locals are checked too. Code that reads these gets a real boolean or number, not the words.
TEST(Taps, RecordedValuesCarryTheirKind) {
    Pane p;
    p.placed("checkbox", {{"id", "c"}}, 0, 0, 100, 30);
    p.placed("tree", {{"id", "n"}}, 0, 100, 100, 300);
    p.rt.click(5, 5);
    // 50 pixels into the tree is row 50 / 24 = 2.
    p.rt.click(5, 150);
    EXPECT_EQ(p.rt.impl->states["c"].tag, face::Value::kBool);
    EXPECT_EQ(p.rt.impl->locals["c"].tag, face::Value::kBool);
    EXPECT_EQ(p.rt.impl->states["n"].tag, face::Value::kNumber);
    EXPECT_EQ(p.rt.impl->states["n"].number, 2);
    EXPECT_EQ(p.rt.dirty, 1);
}

// The checkbox uses its expression only until a field exists: true gives "false", and from then on
// it flips its own field. The switch reads its expression each time, and as that stays true each
// tap writes "false".
TEST(Taps, CheckboxAlternatesWhileSwitchFollowsItsExpression) {
    Pane p;
    p.placed("checkbox", {{"id", "c"}, {"value", "true"}}, 0, 0, 100, 30);
    p.placed("switch", {{"id", "s"}, {"value", "true"}}, 0, 40, 100, 30);
    std::vector<std::string> c, s;
    for (int i = 0; i < 3; ++i) {
        p.rt.click(5, 5);
        p.rt.click(5, 45);
        c.push_back(p.field("c"));
        s.push_back(p.field("s"));
    }
    EXPECT_EQ(c, (std::vector<std::string>{"false", "true", "false"}));
    EXPECT_EQ(s, (std::vector<std::string>{"false", "false", "false"}));
}

TEST(Taps, SwitchReadsTheBoundValueItIsDrawnWith) {
    Pane p;
    face::Widget& w = p.placed("switch", {{"id", "s"}}, 0, 0, 100, 30);
    Pane::bind(w, "value", "1 == 1");
    // The field and the bound value disagree on purpose. Flipping the field would give "true", so
    // "false" afterwards shows that the bound 1 == 1 was the value read.
    p.rt.impl->fields["s"] = "false";
    p.rt.click(5, 5);
    EXPECT_EQ(p.field("s"), "false");
}

// The bound values must win over the plain options. With two bound tabs, 60 of 100 pixels is the
// second, Y, where the plain list would give plain2. Half of a bound range of 10 to 20 is 15,
// where the plain range would give 50.
TEST(Taps, BoundTabOptionsAndScrubberRangeAreTheDrawnOnes) {
    Pane p;
    face::Widget& tabs = p.placed("tabs", {{"id", "t"}, {"options", "plain,plain2,plain3"}}, 0, 0, 100, 30);
    Pane::bind(tabs, "options", "'X,Y'");
    face::Widget& scr = p.placed("scrubber", {{"id", "r"}, {"min", "0"}, {"max", "100"}}, 0, 40, 200, 30);
    Pane::bind(scr, "min", "10");
    Pane::bind(scr, "max", "20");
    p.rt.click(60, 5);
    p.rt.click(100, 45);
    EXPECT_EQ(p.field("t"), "Y");
    EXPECT_EQ(p.field("r"), "15");
}

// The stars start where the layout draws them: after the label's measured
// width and a gap of 12.
TEST(Taps, RatingPicksTheStarDrawnUnderTheTap) {
    // This must be the font the layout measures the label with, otherwise the expected star
    // positions drift with the length of the label.
    const face::FontKey font = face::ui_font(13, true, false);
    struct Case {
        const char* label;
        int star;  // 1-based star tapped in its middle
    } cases[] = {{"Mood", 3}, {"", 2}, {"Twenty-four bytes long!!", 4}, {"iiiiiiiiiiii", 5}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        Pane p;
        p.placed("rating", {{"id", "r"}, {"action", "rate"}}, 10, 0, 400, 28, {}, c.label);
        // Without a label the gap of 12 goes too, and the stars start at the box's left edge.
        const int left = *c.label ? face::text_width(c.label, font) + 12 : 0;
        // Stars are 26 pixels apart, and 13 more reaches the middle of one.
        p.rt.click(10 + left + 26 * (c.star - 1) + 13, 10);
        EXPECT_EQ(p.field("r"), std::to_string(c.star));
        // Left of the stars gives the first; far right the last.
        p.rt.click(std::max(10, 10 + left - 3), 10);
        EXPECT_EQ(p.field("r"), "1");
        // 409 is the last pixel inside a box that starts at 10 and is 400 wide. It lies beyond the
        // fifth star and is clamped to it.
        p.rt.click(409, 10);
        EXPECT_EQ(p.field("r"), "5");
        EXPECT_EQ(p.fired_text(), "rate,rate,rate");
    }
    // The label may come from the "label" option, and a max below 1 is 5.
    Pane p;
    p.placed("stars", {{"id", "r"}, {"label", "Mood"}, {"max", "0"}}, 0, 0, 400, 28);
    // One pixel into the fifth star. It can be reached only if the maximum of 0 was replaced by 5.
    p.rt.click(face::text_width("Mood", font) + 12 + 26 * 4 + 1, 10);
    EXPECT_EQ(p.field("r"), "5");
}

TEST(Taps, TheLastRecordedBoxTakesTheTapAndEdgesAreOutside) {
    Pane p;
    p.placed("button", {{"action", "under"}}, 0, 0, 100, 100);
    p.placed("button", {{"action", "over"}}, 50, 50, 100, 100);
    // Boxes include their left and top edges and exclude the right and bottom ones: the first
    // button ends at 99, so (100, 60) belongs to the second, which ends at 149 and misses 150.
    for (auto [x, y, want] : {std::tuple{60, 60, "over"}, {10, 10, "under"}, {100, 60, "over"}, {149, 149, "over"},
                              {150, 60, ""}, {60, 150, ""}}) {
        p.fired.clear();
        p.rt.click(x, y);
        EXPECT_EQ(p.fired_text(), want) << x << "," << y;
    }
}

TEST(Taps, ARowWithAnActionGetsOnlyItsBareArea) {
    Pane p;
    face::Widget& row = p.widget("row", {{"action", "row"}});
    // The row is recorded before its child and its height filled in afterwards through the index.
    // The order matters: the last recorded box wins, so the child must come after the row to get
    // the taps on its own area.
    const std::size_t at = face::open_widget_box(p.rt.hit_boxes, row, 0, 0, 300);
    p.placed("button", {{"action", "child"}}, 10, 5, 80, 30);
    face::close_widget_box(p.rt.hit_boxes, at, 40);
    p.rt.click(20, 10);
    p.rt.click(200, 10);
    EXPECT_EQ(p.fired_text(), "child,row");
}

// Text shortened to fit leaves a box too, marked cut and not whole. It names the button, yet a tap
// on it must not act as a tap on the button, whose own box was never recorded here.
TEST(Taps, FittedTextBoxesAreNotWidgetBoxes) {
    Pane p;
    face::Widget& b = p.widget("button", {{"action", "go"}});
    face::Layout lay(p.rt);
    bool cut = false;
    lay.push_text_fit("a label far too long for the room it gets", 0, 0, 30, face::ui_font(14, false, false), 0, &b,
                      cut);
    ASSERT_TRUE(cut);
    EXPECT_EQ(p.rt.hit_boxes.back().whole, 0);
    EXPECT_EQ(p.rt.hit_boxes.back().cut, 1);
    p.rt.click(5, 5);
    EXPECT_EQ(p.fired_text(), "");
}

// The pane has no boxes at all, so the tap finds no widget. Focus and the text selection must
// still be dropped.
TEST(Taps, NothingUnderTheTapCommitsTheEditAndDropsFocus) {
    Pane p;
    p.rt.focus = "name";
    p.rt.impl->selected_text = "old";
    p.rt.click(5, 5);
    EXPECT_EQ(p.rt.focus, "");
    EXPECT_EQ(p.rt.impl->selected_text, "");
}

TEST(Taps, SelectableTextAndInlineEdit) {
    Pane p;
    face::Widget& t = p.widget("text", {}, {"select"}, "Hello there");
    // Recorded directly because the box carries the drawn text, and that is what the tap puts into
    // selected_text.
    face::record_widget_box(p.rt.hit_boxes, t, 0, 0, 100, 20, "Hello there");
    p.placed("editable", {{"id", "e"}}, 0, 30, 100, 20, {}, "Draft");
    p.placed("label", {}, 0, 60, 100, 20, {}, "not selectable");
    p.rt.focus = "x";
    p.rt.click(5, 5);
    EXPECT_EQ(p.rt.impl->selected_text, "Hello there");
    EXPECT_EQ(p.rt.focus, "");
    p.rt.click(5, 35);
    EXPECT_EQ(p.rt.impl->selected_text, "");
    // The first tap on an editable copies its label into the field and keeps the same text in
    // editing_before. A second tap that started over would put "Draft" back and lose what was
    // typed.
    EXPECT_EQ(p.rt.impl->editing, "e");
    EXPECT_EQ(p.rt.impl->editing_before, "Draft");
    EXPECT_EQ(p.field("e"), "Draft");
    EXPECT_EQ(p.rt.focus, "e");
    p.rt.impl->fields["e"] = "Draft 2";
    p.rt.click(5, 35);  // the same editable again keeps the edit
    EXPECT_EQ(p.field("e"), "Draft 2");
    p.rt.click(5, 65);
    EXPECT_EQ(p.rt.impl->selected_text, "");
}

// The password eye and the clear button sit at the right end of a field.
TEST(Taps, FieldEyeAndClearButtons) {
    // Each button is 36 pixels wide. In a field of 200 the clear button covers 164 to 199 and the
    // eye 128 to 163. With "noclear" the eye takes the end place. A field of 120 has room for the
    // clear button only, starting at 84, and it needs a width of at least 96.
    struct Case {
        int width;
        std::vector<std::string> words;
        int dx;
        const char* text;      // field text afterwards
        bool revealed;
    } cases[] = {
        {200, {"password"}, 127, "secret", false},  // left of the eye
        {200, {"password"}, 128, "secret", true},
        {200, {"password"}, 163, "secret", true},
        {200, {"password"}, 164, "", false},
        {200, {"password"}, 199, "", false},
        {120, {"password"}, 90, "", false},  // too narrow for the eye
        {120, {"password"}, 83, "secret", false},
        {200, {"password", "noclear"}, 164, "secret", true},
        {200, {"password", "noclear"}, 199, "secret", true},
        {200, {"noclear"}, 199, "secret", false},
        {95, {}, 90, "secret", false},  // too narrow for the clear button
        {96, {}, 60, "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << " at +" << c.dx << " " << c.words.size());
        Pane p;
        p.placed("field", {{"name", "pw"}}, 10, 0, c.width, 38, c.words);
        p.rt.impl->fields["pw"] = "secret";
        // Whichever part of the field is tapped, it gets the focus and its select-all mark goes
        // away.
        p.rt.impl->selected_field = "pw";
        p.rt.click(10 + c.dx, 10);
        EXPECT_EQ(p.field("pw"), c.text);
        // A key in the revealed set means that the password is shown, so a tap on the eye adds the
        // key or takes it out.
        EXPECT_EQ(p.rt.impl->revealed.count("pw") == 1, c.revealed);
        EXPECT_EQ(p.rt.focus, "pw");
        EXPECT_EQ(p.rt.impl->selected_field, "");
    }
    // A second tap on the eye hides the text again; an empty field has neither.
    Pane p;
    p.placed("input", {{"id", "pw"}}, 0, 0, 200, 38, {"password"});
    p.rt.impl->fields["pw"] = "x";
    p.rt.click(130, 5);
    p.rt.click(130, 5);
    EXPECT_EQ(p.rt.impl->revealed.count("pw"), 0u);
    p.rt.impl->fields["pw"] = "";
    // With no text there is no eye, and the same spot that toggled it above now only counts as the
    // field itself.
    p.rt.click(130, 5);
    EXPECT_EQ(p.rt.impl->revealed.count("pw"), 0u);
}

TEST(Taps, EditorCursorFromThePoint) {
    Pane p;
    p.placed("editor", {{"id", "ed"}}, 0, 0, 1000, 300);
    // The origin and text sizes are set by hand because no layout runs here. Text starts 8 pixels
    // after the gutter and 8 below the top, at (48, 8).
    face::EditorState& ed = p.rt.impl->editors["ed"];
    ed.lines = {"first", "second line", "x"};
    ed.x = 0;
    ed.y = 0;
    ed.gutter = 40;
    ed.char_width = 8;
    ed.line_height = 20;
    // The line is (y - 8) / 20 rounded down plus the top line, and the column is (x - 48) / 8
    // rounded to the nearest plus the left column. 13 / 8 = 1.6 gives column 2 and 11 / 8 = 1.4
    // gives 1. Both are then clamped to the text: 400 / 8 = 50 becomes 5, the length of "first".
    struct Case {
        int x, y, top, left, line, col;
    } cases[] = {
        {48 + 16, 8 + 25, 0, 0, 1, 2},     // third column, second line
        {48 + 13, 8 + 25, 0, 0, 1, 2},     // rounds to the nearer gap
        {48 + 11, 8 + 25, 0, 0, 1, 1},
        {48 + 400, 8, 0, 0, 0, 5},         // past the end of "first"
        {20, 5, 0, 0, 0, 0},               // in the gutter, above the text
        {48 + 8, 8 + 200, 0, 0, 2, 1},     // below the last line
        {48 + 8, 8, 1, 3, 1, 4},           // scrolled by a line and three columns
    };
    for (const Case& c : cases) {
        ed.top_line = c.top;
        ed.left_column = c.left;
        p.rt.click(c.x, c.y);
        EXPECT_EQ(ed.line, c.line) << c.x << "," << c.y;
        EXPECT_EQ(ed.column, c.col) << c.x << "," << c.y;
    }
    EXPECT_EQ(p.rt.focus, "ed");
}

TEST(Taps, TableSortZonesThenRowZones) {
    Pane p;
    p.placed("table", {{"id", "tb"}, {"action", "row"}}, 100, 100, 300, 200);
    auto& zones = p.rt.impl->table_zones["tb"];
    // Zones are left, top, right and bottom measured from the table's own corner, so a tap at
    // (110, 110) is at (10, 10) inside. The first list holds the column heads and the second the
    // rows.
    zones.first = {{"name", 0, 0, 150, 30}, {"size", 150, 0, 300, 30}};
    zones.second = {{"r1", 0, 30, 300, 60}, {"r2", 0, 60, 300, 90}};
    p.rt.click(110, 110);
    EXPECT_EQ(p.field("tb@sort"), "name");
    // A repeated tap on the same column flips the direction, while another column starts without
    // "|desc". Sorting does not fire the table's action.
    p.rt.click(110, 110);
    EXPECT_EQ(p.field("tb@sort"), "name|desc");
    p.rt.click(110, 110);
    EXPECT_EQ(p.field("tb@sort"), "name");
    p.rt.click(260, 110);
    EXPECT_EQ(p.field("tb@sort"), "size");
    EXPECT_EQ(p.fired_text(), "");
    // (20, 65) inside the table falls in the zone from 60 to 90, which is r2.
    p.rt.click(120, 165);
    EXPECT_EQ(p.field("tb"), "r2");
    p.rt.click(120, 250);  // below every zone
    // A tap that meets no zone leaves the chosen row alone and fires nothing, so the single "row"
    // is from the tap on r2.
    EXPECT_EQ(p.field("tb"), "r2");
    EXPECT_EQ(p.fired_text(), "row");
}

TEST(Taps, PlotTapNamesTheNearDotAndTheDataPoint) {
    Pane p;
    p.placed("plot", {{"id", "pl"}, {"action", "hit"}}, 100, 50, 200, 100);
    p.rt.impl->plot_dots["pl"] = {{"a", 20, 20}, {"b", 60, 20}, {"c", 60, 20}};
    p.rt.impl->visible_parts["pl"] = {0, 0, 200, 100};
    p.rt.impl->content_sizes["pl"] = {200, 100};
    face::PlotShapeList& L = p.rt.impl->plot_shapes["pl"];
    L.min_x = 0, L.max_x = 10, L.min_y = 0, L.max_y = 5;
    p.rt.click(100 + 59, 50 + 30);  // b and c equally near: the first wins
    EXPECT_EQ(p.field("pl"), "b");
    // The point is taken at the pixel's middle: 59.5 / 200 * 10 = 2.975 and 30.5 / 100 * 5 =
    // 1.525.
    EXPECT_EQ(p.field("pl@at"), "2.975,1.525");
    p.rt.click(100 + 120, 50 + 90);
    // No dot is near, so the name is written as empty instead of keeping "b". The action fires all
    // the same.
    EXPECT_EQ(p.field("pl"), "");
    // The key suppresses one tap on that plot and is then cleared. Without it this tap would have
    // named dot "a", which lies exactly under it.
    p.rt.no_click_key = "pl";
    p.rt.click(100 + 20, 50 + 20);  // dropped after a dot drag
    EXPECT_EQ(p.field("pl"), "");
    EXPECT_EQ(p.rt.no_click_key, "");
    EXPECT_EQ(p.fired_text(), "hit,hit");
}

TEST(Taps, CanvasMapsThePointOrPassesTheTapOn) {
    Pane p;
    auto pic = std::make_shared<face::Bitmap>();
    pic->width = 400;
    pic->height = 200;
    p.rt.impl->pictures["pic"] = pic;
    p.placed("panel", {{"action", "card"}}, 0, 0, 600, 400);
    p.placed("column", {}, 0, 0, 600, 400);
    p.placed("canvas", {{"id", "cv"}, {"src", "pic"}}, 100, 100, 200, 100);
    p.rt.click(150, 120);
    // The picture is shown at half size, so the middle of pixel (50, 20) is (50.5 * 2, 20.5 * 2) =
    // (101, 41).
    EXPECT_EQ(p.field("cv"), "101.0,41.0");
    // The canvas records the point but has no action, so the tap goes on down, past the column,
    // which has none either, to the panel.
    EXPECT_EQ(p.fired_text(), "card");
    face::Widget& back = p.placed("canvas", {{"id", "bd"}, {"src", "pic"}, {"action", "draw"}}, 0, 300, 100, 100,
                                  {"backdrop"});
    (void)back;
    p.rt.click(50, 350);  // the picture is cropped to its middle 200 x 200
    // The crop starts 100 picture pixels in from the left, so x is 100 + 50.5 * 2 = 201, while y
    // has no crop and is 101. This canvas has an action, so the card below does not fire again.
    EXPECT_EQ(p.field("bd"), "201.0,101.0");
    EXPECT_EQ(p.fired_text(), "card,draw");
}

TEST(Taps, OpenersOfListsAndCalendars) {
    Pane p;
    p.placed("select", {{"id", "s"}}, 0, 0, 100, 30);
    p.placed("datepicker", {{"id", "d"}}, 0, 40, 100, 30);
    p.placed("datepicker", {{"id", "r"}}, 0, 80, 100, 30);
    p.rt.impl->menu_scroll = 7;
    p.rt.click(5, 5);
    EXPECT_EQ(p.rt.impl->open_menu, "s");
    // The scroll position is shared by the lists, so opening one must reset what the last one
    // left.
    EXPECT_EQ(p.rt.impl->menu_scroll, 0);
    // An open list takes the next tap for itself, so it is closed by hand before the datepicker is
    // tapped. The same goes for the open calendar further down.
    p.rt.impl->open_menu.clear();
    p.rt.impl->fields["d"] = "2024-02-29";
    // A start date left from an earlier, unfinished range must not carry over into a newly opened
    // calendar.
    p.rt.impl->picker_range_start = "x";
    p.rt.click(5, 45);
    EXPECT_EQ(p.rt.impl->open_picker, "d");
    // Year and month are compared as one number, 2024 * 100 + 2. For a range the calendar opens at
    // the month of the first date.
    EXPECT_EQ(p.rt.impl->picker_year * 100 + p.rt.impl->picker_month, 202402);
    EXPECT_EQ(p.rt.impl->picker_range_start, "");
    p.rt.impl->open_picker.clear();
    p.rt.impl->fields["r"] = "2023-07-01..2023-09-30";
    p.rt.click(5, 85);
    EXPECT_EQ(p.rt.impl->picker_year * 100 + p.rt.impl->picker_month, 202307);
}

// An open calendar at December 2024 with four cells, each x, y, width, height and what it stands
// for: a month step or a date. The cells are placed by hand and no layout runs, so they stay where
// they are when the month changes.
struct Calendar : Pane {
    Calendar() {
        placed("datepicker", {{"id", "d"}, {"action", "picked"}}, 0, 0, 200, 38);
        rt.impl->open_picker = "d";
        rt.impl->picker_year = 2024;
        rt.impl->picker_month = 12;
        rt.impl->picker_cells = {{0, 100, 30, 30, "prev"}, {170, 100, 30, 30, "next"},
                                 {0, 140, 30, 30, "2024-12-03"}, {30, 140, 30, 30, "2024-12-10"}};
        // The value last seen from the script. A pick is stored together with it, as the first
        // half of the pair in date_picks.
        rt.impl->bound_seen["date:d"] = "script";
    }
};

// Only the month moves, with the year carried along: 12 steps to 1 of the next year and 1 back to
// 12 of the year before. The calendar stays open and nothing fires.
TEST(Taps, CalendarMonthsWrapAroundTheYear) {
    Calendar c;
    c.rt.click(175, 105);
    EXPECT_EQ(c.rt.impl->picker_year * 100 + c.rt.impl->picker_month, 202501);
    EXPECT_EQ(c.rt.impl->open_picker, "d");
    c.rt.click(5, 105);
    c.rt.click(5, 105);
    EXPECT_EQ(c.rt.impl->picker_year * 100 + c.rt.impl->picker_month, 202411);
    c.rt.impl->picker_month = 1;
    c.rt.click(5, 105);
    EXPECT_EQ(c.rt.impl->picker_year * 100 + c.rt.impl->picker_month, 202312);
    EXPECT_EQ(c.fired_text(), "");
}

TEST(Taps, CalendarDayPicksAndCloses) {
    Calendar c;
    c.rt.click(35, 145);
    EXPECT_EQ(c.field("d"), "2024-12-10");
    EXPECT_EQ(c.rt.impl->date_picks["d"], (std::pair<std::string, std::string>{"script", "2024-12-10"}));
    EXPECT_EQ(c.rt.impl->open_picker, "");
    // The cells must go with the calendar, or they would still cover what lies beneath them.
    EXPECT_TRUE(c.rt.impl->picker_cells.empty());
    EXPECT_EQ(c.fired_text(), "picked");
}

TEST(Taps, RangeCalendarOrdersItsTwoDates) {
    Calendar c;
    // keep[0] is the datepicker, the first widget the struct placed. The option is added after the
    // calendar was opened and still has to count when a day is tapped.
    c.keep[0]->opts.emplace_back("mode", "range");
    c.rt.click(35, 145);
    EXPECT_EQ(c.rt.impl->picker_range_start, "2024-12-10");
    EXPECT_EQ(c.rt.impl->open_picker, "d");
    EXPECT_EQ(c.fired_text(), "");
    c.rt.click(175, 105);  // a month on: the start survives
    EXPECT_EQ(c.rt.impl->picker_range_start, "2024-12-10");
    // The second date is the earlier one. The range is written with the earlier date first, and
    // only now does the action fire and the calendar close.
    c.rt.click(5, 145);
    EXPECT_EQ(c.field("d"), "2024-12-03..2024-12-10");
    EXPECT_EQ(c.rt.impl->picker_range_start, "");
    EXPECT_EQ(c.fired_text(), "picked");
}

TEST(Taps, CalendarOfAVanishedPickerOrATapOutsideClosesIt) {
    Calendar gone;
    // With no boxes the datepicker that opened the calendar can no longer be found. The day tap
    // must then close the calendar without writing a date or firing.
    gone.rt.hit_boxes.clear();
    gone.rt.click(35, 145);
    EXPECT_EQ(gone.rt.impl->open_picker, "");
    EXPECT_EQ(gone.field("d"), "<none>");
    EXPECT_EQ(gone.fired_text(), "");

    Calendar outside;
    outside.rt.impl->picker_range_start = "2024-12-03";
    outside.rt.click(100, 20);  // on the picker itself, outside every cell
    EXPECT_EQ(outside.rt.impl->open_picker, "");
    EXPECT_EQ(outside.rt.impl->picker_range_start, "");
    EXPECT_EQ(outside.field("d"), "<none>");
}

// Four list rows over a button that fills the pane, so a tap that gets past an open list shows up
// as "below". A row's last item is the value for a select, and the line number in "acts" for a
// menu.
struct Menus : Pane {
    explicit Menus(const std::string& second = "1") {
        placed("button", {{"action", "below"}}, 0, 0, 400, 400);
        placed("select", {{"id", "s"}, {"action", "chose"}}, 0, 0, 200, 38);
        placed("menu", {{"id", "menu1"}, {"acts", "first\n\nthird"}}, 300, 0, 40, 38);
        rt.impl->menu_rows = {{0, 40, 200, 30, "0"}, {0, 70, 200, 30, second}, {0, 100, 200, 30, "2"},
                              {0, 130, 200, 30, "9"}};
        rt.impl->bound_seen["s"] = "b";
    }
};

TEST(Taps, ATapOutsideAnOpenListOnlyClosesIt) {
    Menus m;
    m.rt.impl->open_menu = "s";
    m.rt.click(300, 300);
    EXPECT_EQ(m.rt.impl->open_menu, "");
    EXPECT_TRUE(m.rt.impl->menu_rows.empty());
    EXPECT_EQ(m.fired_text(), "");
    // The same point again: the first tap was used up by closing the list, and the second reaches
    // the button.
    m.rt.click(300, 300);
    EXPECT_EQ(m.fired_text(), "below");
}

TEST(Taps, SelectRowsPickAndMenuRowsAct) {
    Menus m("Banana");
    m.rt.impl->open_menu = "s";
    m.rt.click(50, 75);
    EXPECT_EQ(m.field("s"), "Banana");
    // The pick is kept beside the bound value seen at that moment, "b", in the same way as a
    // picked date.
    EXPECT_EQ(m.rt.impl->select_picks["s"], (std::pair<std::string, std::string>{"b", "Banana"}));
    struct Case {
        int y;
        const char* fires;
    } rows[] = {{45, "chose,first"}, {75, "chose"}, {105, "chose,third"}, {135, "chose"}};
    for (const Case& c : rows) {
        Menus n;
        // The list starts with one entry, so a row that does nothing leaves "chose" alone and any
        // action is seen added after it.
        n.fired = {"chose"};
        n.rt.impl->open_menu = "menu1";
        n.rt.click(50, c.y);
        EXPECT_EQ(n.fired_text(), c.fires) << c.y;
        EXPECT_EQ(n.rt.impl->open_menu, "");
    }
}

// A shape is hit if either the pane point or the point less the paint origin (100, 200) falls on
// it. (115, 210) becomes (15, 10), just on the rim of the circle at (10, 10) with radius 5, while
// (10, 10) hits the same circle directly.
TEST(Taps, PaintShapesInBothFrames) {
    Pane p;
    p.placed("button", {{"action", "under"}}, 0, 0, 1000, 1000);
    p.rt.impl->paint_x = 100;
    p.rt.impl->paint_y = 200;
    auto cmd = [&](std::uint8_t kind, double x, double y, double a, double b, const char* hit, const char* act) {
        face::PaintCmd c;
        c.kind = kind;
        c.x = x, c.y = y, c.a = a, c.b = b;
        c.hit = hit;
        c.action = act;
        p.rt.paint_cmds.push_back(c);
        // The pointer lasts only until the next push, which may move the array. That is why the
        // shape whose points are filled in through it comes last.
        return &p.rt.paint_cmds.back();
    };
    cmd(3, 10, 10, 5, 0, "origin-dot", "");
    cmd(3, 500, 500, 5, 0, "pane-dot", "dot");
    cmd(1, 300, 0, 50, 20, "", "rect");
    cmd(2, 600, 600, 10, 10, "", "");  // neither id nor action: never hit
    face::PaintCmd* tri = cmd(6, 0, 0, 0, 0, "tri", "");
    // The slanted edge joins (800, 700) and (700, 800), so inside means that x + y is at most
    // 1500: 1420 is in and 1580 is out.
    tri->points = {700, 700, 800, 700, 700, 800};
    struct Case {
        int x, y;
        const char* hit;
        const char* fires;
    } cases[] = {
        {115, 210, "origin-dot", ""}, {10, 10, "origin-dot", ""}, {503, 504, "pane-dot", "dot"},
        {350, 20, "pane-dot", "rect"},  // the far corner of a rectangle is inside
        {351, 20, "pane-dot", "under"}, {605, 605, "pane-dot", "under"}, {710, 710, "tri", ""},
        {790, 790, "tri", "under"},     // beyond the slanted edge
    };
    for (const Case& c : cases) {
        p.fired.clear();
        p.rt.click(c.x, c.y);
        // hit_id changes only when a shape with an id is hit. The rectangle has none and a miss
        // writes nothing, so "pane-dot" stays for several rows.
        EXPECT_EQ(p.rt.impl->locals["hit_id"].to_text(), c.hit) << c.x << "," << c.y;
        // A shape with an id but no action still uses up the tap, which is why the dot at the
        // origin and the triangle do not fire the button under them.
        EXPECT_EQ(p.fired_text(), c.fires) << c.x << "," << c.y;
    }
}

TEST(Taps, ToastsAndTheJumpButtonComeFirst) {
    Pane p;
    p.placed("button", {{"action", "b"}}, 0, 0, 400, 400);
    face::Runtime::Impl::Toast t;
    t.x = 100, t.y = 10, t.w = 200, t.h = 40;
    // Two toasts in the same place: each tap dismisses the first one not yet dismissed. The clock
    // is set to a value other than 0 because 0 marks a toast that is still up.
    p.rt.impl->toasts = {t, t};
    p.rt.impl->now = 1234;
    p.rt.click(150, 20);
    EXPECT_EQ(p.rt.impl->toasts[0].dismissed, 1234);
    EXPECT_EQ(p.rt.impl->toasts[1].dismissed, 0);
    p.rt.click(150, 20);
    EXPECT_EQ(p.rt.impl->toasts[1].dismissed, 1234);
    p.rt.click(150, 20);
    EXPECT_EQ(p.fired_text(), "b");

    face::LayoutMemory& mem = face::layout_memory(*p.rt.impl);
    // The button covers y 300 to 339. A tap on its last row jumps to the end and keeps the view
    // there, and one row lower the tap goes to the widget below.
    mem.jump_x = 180, mem.jump_y = 300, mem.jump_size = 40;
    p.rt.content_height = 5000;
    p.rt.click(200, 339);
    EXPECT_EQ(p.rt.scroll, 5000);
    EXPECT_EQ(p.rt.stick_to_bottom, 1);
    p.rt.click(200, 340);
    EXPECT_EQ(p.fired_text(), "b,b");
}

TEST(Taps, PaintAreaTapsGiveThePointInItsFrame) {
    Pane p;
    p.placed("paint", {}, 0, 0, 400, 400);
    p.rt.impl->paint_x = 16;
    p.rt.impl->paint_y = 40;
    p.rt.click(20, 50);
    // The paint origin is taken off the pane point: 20 - 16 = 4 and 50 - 40 = 10. Unlike a canvas,
    // no half pixel is added.
    EXPECT_EQ(p.rt.impl->locals["click_x"].number, 4);
    EXPECT_EQ(p.rt.impl->locals["click_y"].number, 10);
}

TEST(Taps, TheTapEndingAHoldOrSwipeIsDropped) {
    Pane p;
    p.placed("button", {{"action", "b"}}, 0, 0, 100, 100);
    // Set as a fired hold would leave it. It swallows a single tap and is cleared by it, so the
    // second one works.
    p.rt.hold_fired = 1;
    p.rt.click(5, 5);
    EXPECT_EQ(p.fired_text(), "");
    p.rt.click(5, 5);
    EXPECT_EQ(p.fired_text(), "b");
}

TEST(Taps, SliderSetsFromThePointerOnlyWhenTheValueChanges) {
    Pane p;
    face::Widget& s = p.placed("slider", {{"id", "v"}, {"min", "0"}, {"max", "10"}, {"action", "slid"}}, 0, 0, 200, 40);
    EXPECT_TRUE(p.rt.slide_to(&s, 100));
    EXPECT_EQ(p.field("v"), "5");
    // 101 of 200 pixels is 5.05, which settles on 5 again. An unchanged value returns false and
    // does not fire, so small pointer moves do not repeat the action.
    EXPECT_FALSE(p.rt.slide_to(&s, 101));
    // Far past the right end the value stops at the maximum.
    EXPECT_TRUE(p.rt.slide_to(&s, 500));
    EXPECT_EQ(p.field("v"), "10");
    EXPECT_EQ(p.fired_text(), "slid,slid");
    face::Widget& loose = p.widget("slider", {{"id", "w"}});
    // Without a recorded box there is no width to turn the pointer position into a value.
    EXPECT_FALSE(p.rt.slide_to(&loose, 10));  // laid out nowhere
    EXPECT_FALSE(p.rt.slide_to(nullptr, 10));
}

TEST(Taps, TextRoutines) {
    EXPECT_EQ(face::split_lines(""), std::vector<std::string>{});
    // An empty text has no lines, yet a newline at the end adds an empty last one. Only "\n"
    // splits, so a "\r" stays on its line.
    EXPECT_EQ(face::split_lines("a\n\nb\r\n"), (std::vector<std::string>{"a", "", "b\r", ""}));
    using Points = std::vector<std::pair<double, double>>;
    EXPECT_EQ(face::parse_points(""), Points{});
    // Pieces without a comma are skipped. Numbers are read as far as they go, so "3x" is 3, and a
    // missing second number is 0.
    EXPECT_EQ(face::parse_points("1.5,2;nothing; 3x,-4e1;;7,"), (Points{{1.5, 2}, {3, -40}, {7, 0}}));
    // With both texts empty the second number acts as a lower limit: 5 passes against 3 and 2 does
    // not. Once either text is given, only membership in the list counts, so 3 fails against "1,2"
    // even with a limit of 0.
    EXPECT_TRUE(face::list_in_csv(5, 3, "", ""));
    EXPECT_FALSE(face::list_in_csv(2, 3, "", ""));
    EXPECT_TRUE(face::list_in_csv(2, 0, "1, 2x,9", ""));
    EXPECT_FALSE(face::list_in_csv(3, 0, "1,2", ""));
    EXPECT_TRUE(face::list_in_csv(0, 9, "", "other"));  // an empty piece reads as 0
}

}  // namespace
