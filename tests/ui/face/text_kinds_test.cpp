// Layout of the text kinds: paragraphs, editable lines, data lists, trees
// and tag pills.
#include <gtest/gtest.h>

#include <functional>

#include "ui/face/kinds_text.h"
#include "ui/face/layout.h"
#include "ui/face/rasterize.h"
#include "ui/face/theme.h"

namespace {

namespace face = ovex::userland::face;
using Opts = std::vector<std::pair<std::string, std::string>>;

std::shared_ptr<face::Widget> widget(const std::string& kind, const std::string& label = "", Opts opts = {},
                                     std::vector<std::string> words = {}) {
    auto w = std::make_shared<face::Widget>();
    w->kind = kind;
    w->label = label;
    w->opts = std::move(opts);
    w->words = std::move(words);
    return w;
}

// Runs widgets through the whole path of load, start and layout, unlike a direct call to one
// layout function. State that a test wants present during layout goes into prep, set before lay()
// is called.
struct Pane {
    face::Runtime rt;
    std::function<void()> prep;
    Pane() {
        // Registration and theme are set up for each pane, and the clock is fixed at 1000000 ms so
        // that relative times come out the same on every run.
        face::register_text_kinds();
        face::set_theme_colours(false, 0);
        rt.host.clock = [] { return 1000000.0; };
    }
    // Lays the roots out in a column at (16, 16), `width` wide; answers the
    // content height below the top margin.
    int lay(std::vector<std::shared_ptr<face::Widget>> roots, int width = 400) {
        face::FaceSpec spec;
        spec.roots = std::move(roots);
        rt.load(std::move(spec));
        rt.start();
        // Runs after load and start, so what it sets is not undone by them, and before layout, so
        // the drawing reflects it.
        if (prep) prep();
        // The extra 32 px are the 16 px margins on both sides, which leaves the widgets exactly
        // `width`. The same sum is taken off the content height below.
        rt.layout(16, width + 32, 4000);
        return rt.content_height - 32;
    }
    // The pointers lead into the draw list and must not be used after another layout.
    std::vector<const face::DrawItem*> of_kind(int kind) {
        std::vector<const face::DrawItem*> out;
        for (const auto& d : rt.impl->draw_list) {
            if (d.kind == kind) out.push_back(&d);
        }
        return out;
    }
    std::vector<std::string> texts() {
        std::vector<std::string> out;
        for (const auto* d : of_kind(4)) out.push_back(d->text);
        return out;
    }
};

int lh(int size, bool bold = false) { return face::line_height(face::ui_font(size, bold, false)); }

TEST(TextKinds, FontsColoursAndLineLimits) {
    const face::Palette& pal = face::current_palette();
    // A size of 0 marks a case that is expected to draw no text at all; its other font and colour
    // values are then not looked at. Dim texts are made readable against the panel colour first
    // and against the background second, and the nesting matters because each step works on the
    // result of the one before.
    struct Case {
        std::shared_ptr<face::Widget> w;
        float size;
        bool bold;
        std::uint32_t colour;
        int height;
    } cases[] = {
        {widget("label", "Plain label"), 12, false, face::readable_colour(face::readable_colour(pal.dim, pal.panel), pal.bg), lh(12) + 2},
        {widget("heading", "Title"), 22, true, pal.ink, lh(22, true) + 2},
        {widget("text", "Body", {}, {"bold", "dim"}), 15, true, face::readable_colour(face::readable_colour(pal.dim, pal.panel), pal.bg), lh(15, true) + 2},
        // An empty text is still one line high.
        {widget("text", ""), 0, false, 0, lh(15) + 2},
        // "lines" clamps to 1..40.
        {widget("text", "a\nb\nc", {{"lines", "0"}}), 15, false, pal.ink, lh(15) + 2},
        {widget("text", "a\nb\nc", {{"lines", "100"}}), 15, false, pal.ink, 3 * (lh(15) + 2)},
    };
    // A new pane per case keeps selection, fields and messages from leaking into the next one.
    for (const Case& c : cases) {
        Pane p;
        const int h = p.lay({c.w});
        SCOPED_TRACE(c.w->kind + " " + c.w->label);
        EXPECT_EQ(h, c.height);
        const auto t = p.of_kind(4);
        if (c.size == 0) {
            EXPECT_TRUE(t.empty());
            continue;
        }
        ASSERT_FALSE(t.empty());
        EXPECT_EQ(t[0]->font.size, c.size);
        EXPECT_EQ((t[0]->font.flags & face::kFontBold) != 0, c.bold);
        EXPECT_EQ(t[0]->colour, c.colour);
    }
}

TEST(TextKinds, SelectionBandFollowsTheSelectedText) {
    for (const char* selected : {"", "Pick me", "other"}) {
        Pane p;
        // Selection is stored as a text, not as a widget. Both selectable widgets with the same
        // text therefore get a band, and the third, without the select word, gets none.
        p.prep = [&] { p.rt.impl->selected_text = selected; };
        p.lay({widget("text", "Pick me", {}, {"select"}), widget("text", "Pick me", {}, {"select"}),
               widget("text", "Pick me")});
        const int bands = static_cast<int>(p.of_kind(0).size());
        EXPECT_EQ(bands, std::string(selected) == "Pick me" ? 2 : 0) << selected;
        // Only the selectable ones record a whole box carrying their text.
        int boxes = 0;
        // A selectable text puts its own text into the box's id, which is how a tap knows what to
        // select.
        for (const auto& b : p.rt.hit_boxes) {
            if (b.whole && b.widget && b.id == "Pick me") ++boxes;
        }
        EXPECT_EQ(boxes, 2);
    }
}

TEST(TextKinds, TapSelectsCopyAndEditInPlace) {
    Pane p;
    std::string clip;
    std::vector<std::string> acts;
    p.rt.host.clipboard_set = [&](const std::string& t) { clip = t; };
    p.rt.set_action_handler([&](const std::string& a) {
        acts.push_back(a);
        return true;
    });
    p.lay({widget("text", "Copy me", {}, {"select"}),
           widget("editable", "Old name", {{"id", "e"}, {"cancel", "undo"}})});
    // The point lies just inside the first widget, which starts at 16, 16.
    p.rt.click(20, 20);
    EXPECT_EQ(p.rt.impl->selected_text, "Copy me");
    // A click changes state but not the existing draw list, so the band shows up after another
    // layout.
    p.rt.layout(16, 432, 4000);
    EXPECT_EQ(p.of_kind(0).size(), 1u);  // the band
    EXPECT_TRUE(p.rt.key("Ctrl+C", true));
    EXPECT_EQ(clip, "Copy me");
    // A tap on the editable starts editing its label in place.
    const face::HitBox* box = nullptr;
    // The box pointer is used before the next layout rebuilds the list it points into.
    for (const auto& b : p.rt.hit_boxes) {
        if (b.whole && b.widget && b.widget->kind == "editable") box = &b;
    }
    ASSERT_TRUE(box);
    p.rt.click(box->x + 2, box->y + 2);
    EXPECT_EQ(p.rt.impl->editing, "e");
    p.rt.layout(16, 432, 4000);
    EXPECT_EQ(p.texts().back(), "Old name");
    // Backspace takes the final "e" from "Old name" and the typed "!" follows, giving "Old nam!".
    // Editing thus starts with the caret at the end of the label.
    p.rt.key("Backspace", true);
    p.rt.type_text("!");
    EXPECT_EQ(p.rt.impl->fields["e"], "Old nam!");
    // Escape puts the label back into the field, runs the action named by "cancel" and ends the
    // editing.
    p.rt.key("Escape", true);
    EXPECT_EQ(p.rt.impl->fields["e"], "Old name");
    EXPECT_EQ(acts, std::vector<std::string>{"undo"});
    EXPECT_TRUE(p.rt.impl->editing.empty());
}

TEST(TextKinds, EditableLine) {
    const face::Palette& pal = face::current_palette();
    {
        // Not edited, empty label, pointer away: a dim dash only.
        Pane p;
        // The pane is 432 px wide, so a pointer at 1000 is outside it and no hover marks are
        // drawn.
        p.prep = [&] { p.rt.impl->mouse_x = 1000; };
        const int h = p.lay({widget("editable", "", {{"id", "e"}})});
        EXPECT_EQ(h, lh(15) + 12);
        EXPECT_EQ(p.texts(), std::vector<std::string>{"\xE2\x80\x94"});
        EXPECT_EQ(p.of_kind(4)[0]->colour, pal.dim);
        EXPECT_TRUE(p.of_kind(10).empty());
    }
    {
        // Under the pointer: underline and the edit icon after the text.
        Pane p;
        p.prep = [&] {
            p.rt.impl->mouse_x = 20;
            p.rt.impl->mouse_y = 20;
        };
        p.lay({widget("editable", "Name", {{"id", "e"}})});
        const auto icons = p.of_kind(10);
        ASSERT_EQ(icons.size(), 1u);
        EXPECT_EQ(icons[0]->text, "edit");
        const int tw = p.of_kind(4)[0]->w;
        // The icon follows the text by 5 px, and the underline is as wide as the text, not as the
        // widget.
        EXPECT_EQ(icons[0]->x, 16 + tw + 5);
        ASSERT_EQ(p.of_kind(0).size(), 1u);
        EXPECT_EQ(p.of_kind(0)[0]->w, tw);
        EXPECT_EQ(p.of_kind(0)[0]->y, 16 + lh(15) + 12 - 3);
    }
    {
        // Being edited: the field text in a box, an empty entry made.
        Pane p;
        // Both the editing key and the focus are set, as they would be after a tap, but no field
        // text exists. Layout then creates an empty entry, and because it is empty the placeholder
        // shows instead of the label.
        p.prep = [&] {
            const std::string key = "e";
            p.rt.impl->editing = key;
            p.rt.focus = key;
        };
        p.lay({widget("editable", "Name", {{"id", "e"}, {"placeholder", "type here"}})});
        EXPECT_EQ(p.texts(), std::vector<std::string>{"type here"});
        EXPECT_TRUE(p.rt.impl->fields.count("e"));
        EXPECT_EQ(p.of_kind(3).size(), 1u);
        EXPECT_EQ(p.of_kind(3)[0]->colour, pal.accent);
    }
}

TEST(TextKinds, ListRowsStripesAndMore) {
    const face::Palette& pal = face::current_palette();
    Pane p;
    std::string data = "[";
    for (int i = 0; i < 12; ++i) {
        if (i) data += ',';
        data += std::to_string(i);
    }
    data += "]";
    const int h = p.lay({widget("list", "", {}, {data})});
    const auto t = p.texts();
    // Twelve items give ten rows and one line that counts the other two.
    ASSERT_EQ(t.size(), 11u);
    EXPECT_EQ(t.front(), "0");
    EXPECT_EQ(t[9], "9");
    EXPECT_EQ(t.back(), "+ 2 more");
    const auto stripes = p.of_kind(0);
    ASSERT_EQ(stripes.size(), 5u);
    const int row = lh(15) + 10;
    // Stripes fall on rows 1, 3, 5, 7 and 9 counted from 0, so stripe i lies 2 * i + 1 rows below
    // the top.
    for (std::size_t i = 0; i < stripes.size(); ++i) {
        EXPECT_EQ(stripes[i]->y, 16 + static_cast<int>(2 * i + 1) * row);
        EXPECT_EQ(stripes[i]->colour, pal.zebra);
    }
    EXPECT_EQ(h, 10 * row + lh(12) + 2 + 6);
}

TEST(TextKinds, ListTemplatesBindEachItem) {
    Pane p;
    // Items carry "_t" two minutes before the host clock.
    const int h = p.lay({widget("list", "{it.name} ({ago}) {name}", {},
                                {"[{name: 'a', _t: 880000}, {name: 'b', _t: 999000}]"})});
    // 1000000 - 880000 is 120000 ms, shown as two minutes, and 1000 ms is shown as one second. A
    // record's fields can be reached through "it" or directly by name.
    EXPECT_EQ(p.texts(), (std::vector<std::string>{"a (2m ago) a", "b (1s ago) b"}));
    EXPECT_EQ(h, 2 * (lh(15) + 10));
    // Names bound for a row do not outlive it.
    EXPECT_FALSE(p.rt.impl->locals.count("it"));
    // A name left behind would be visible to whatever is laid out after the list.
    EXPECT_FALSE(p.rt.impl->locals.count("name"));
}

TEST(TextKinds, ListWithoutData) {
    // Missing data and data of the wrong type show the empty text quietly. An expression that does
    // not parse shows the same text but also leaves a message.
    struct Case {
        std::vector<std::string> words;
        const char* shown;
        bool reported;
    } cases[] = {
        {{}, "nothing here yet", false},
        {{"'not a list'"}, "nothing here yet", false},
        {{"[1,"}, "nothing here yet", true},
    };
    for (const Case& c : cases) {
        Pane p;
        const int h = p.lay({widget("list", "", {}, c.words)});
        EXPECT_EQ(p.texts(), std::vector<std::string>{c.shown});
        EXPECT_EQ(h, lh(14) + 2 + 8);
        bool reported = false;
        // rfind with position 0 tests for a prefix, so messages from other sources do not count.
        for (const std::string& m : p.rt.messages) reported |= m.rfind("list: ", 0) == 0;
        EXPECT_EQ(reported, c.reported);
    }
}

TEST(TextKinds, TreeRowsAndDepths) {
    // A row's text starts at 24 plus 16 px per level, so depths 0, 1 and 2 give 24, 40 and 56.
    // Each leading dash adds a level, a slash does so too, and the empty piece in "a,, /b" gives
    // no row.
    struct Case {
        std::shared_ptr<face::Widget> w;
        std::vector<std::string> texts;
        std::vector<int> xs;
    } cases[] = {
        {widget("tree", "", {{"items", "Root, -Child, --Grandchild"}}), {"> Root", "|- Child", "|- Grandchild"},
         {24, 40, 56}},
        {widget("treeview", "a,, /b"), {"> a", "|- b"}, {24, 40}},
    };
    for (const Case& c : cases) {
        Pane p;
        const int h = p.lay({c.w});
        EXPECT_EQ(p.texts(), c.texts);
        std::vector<int> xs;
        for (const auto* d : p.of_kind(4)) xs.push_back(d->x);
        EXPECT_EQ(xs, c.xs);
        EXPECT_EQ(h, 24 * static_cast<int>(c.texts.size()));
    }
    // Bound data: records with label or name and depth or level.
    Pane p;
    auto w = widget("tree");
    // The depth 1.9 is cut to 1, not rounded to 2, so "x" lands at 40. A plain text has depth 0
    // and gets the root marker even after deeper rows.
    w->bound.push_back({"data", face::parse_expr("[{label: 'x', depth: 1.9}, {name: 'y', level: 2}, 'z']").expr});
    p.lay({w});
    EXPECT_EQ(p.texts(), (std::vector<std::string>{"|- x", "|- y", "> z"}));
    std::vector<int> xs;
    for (const auto* d : p.of_kind(4)) xs.push_back(d->x);
    EXPECT_EQ(xs, (std::vector<int>{40, 56, 24}));
    Pane empty;
    // A tree without data still takes the height of one row.
    EXPECT_EQ(empty.lay({widget("tree")}), 24);
}

TEST(TextKinds, TagsWrapAtTheRightEdge) {
    const int tw = face::text_width("word", face::ui_font(12, true, false));
    // A second pill fits exactly when x + width >= x + (tw + 24) + tw + 16.
    struct Case {
        int width;
        int height;
    } cases[] = {{2 * tw + 40, 24}, {2 * tw + 39, 54}, {8, 54}};
    // A pill is its text plus 16 px, with an 8 px gap to the next. Two need 2 * tw + 40; one pixel
    // less wraps the second and adds 30 px of height. At a width of 8 not even one pill fits, yet
    // the first stays on its line, so the result is two lines and not three.
    for (const Case& c : cases) {
        Pane p;
        const int h = p.lay({widget("tags", "", {{"options", "word, word"}})}, c.width);
        EXPECT_EQ(h, c.height) << c.width;
        const auto pills = p.of_kind(2);
        ASSERT_EQ(pills.size(), 2u);
        EXPECT_EQ(pills[0]->x, 16);  // the first pill of a line never wraps
        EXPECT_EQ(pills[0]->w, tw + 16);
    }
    Pane p;
    // Without options the label supplies the pill.
    EXPECT_EQ(p.lay({widget("chips", "solo")}), 24);
    EXPECT_EQ(p.texts(), std::vector<std::string>{"solo"});
    const std::uint32_t a = face::current_palette().accent;
    // The fill keeps the accent's red, green and blue and replaces the alpha byte with 0x22.
    EXPECT_EQ(p.of_kind(2)[0]->colour, (a & 0xFFFFFFu) | 0x22000000u);
}

}  // namespace
