// Layout of fields, the code editor, the file chooser and the paint area:
// where boxes, texts, icons and carets land for the states input leaves.
#include <gtest/gtest.h>

#include <functional>
#include <map>

#include "ui/face/kinds_fields.h"
#include "ui/face/layout.h"

namespace {

namespace face = ovex::userland::face;
using Opts = std::vector<std::pair<std::string, std::string>>;

// Children and string options are moved into a fresh node. The label member stays empty, so a test
// that needs one sets it on the returned pointer before laying out.
std::shared_ptr<face::Widget> widget(const std::string& kind, Opts opts = {}, std::vector<std::string> words = {},
                                     std::vector<std::shared_ptr<face::Widget>> children = {}) {
    auto w = std::make_shared<face::Widget>();
    w->kind = kind;
    w->opts = std::move(opts);
    w->words = std::move(words);
    w->children = std::move(children);
    return w;
}

// One root widget laid out at (16, 16) in `width` pixels, at face clock
// 100 ms (the caret is shown).
struct Pane {
    face::Runtime rt;
    Pane() {
        // Both calls take no runtime, so what they set is not tied to this pane. Every constructor
        // repeats them, so a test does not depend on the palette an earlier one left.
        face::register_field_kinds();
        face::set_theme_colours(false, 0);
        rt.host.clock = [] { return 100.0; };
    }
    // State set before the first layout would be overwritten by the
    // face's start, so the face starts here and `prep` runs after it.
    std::function<void()> prep;
    // The 32 added to the width is a 16 pixel margin on both sides, so a root asked for at 200 is
    // laid out in a 232 pixel wide face. A second call on the same pane loads and starts a new
    // face while keeping the runtime, and the path test below relies on editor state lasting
    // through that.
    void lay(std::shared_ptr<face::Widget> root, int width, int height = 600) {
        face::FaceSpec spec;
        spec.roots = {std::move(root)};
        rt.load(std::move(spec));
        rt.start();
        if (prep) prep();
        // Dropped after one use, so a second call does not overwrite state the test has changed in
        // between.
        prep = nullptr;
        rt.layout(16, width + 32, height);
    }
    const std::vector<face::DrawItem>& items() { return rt.impl->draw_list; }
    // Returns the first match or null. The pointer leads into the draw list, so it must not be
    // used after another layout has rebuilt that list.
    const face::DrawItem* icon(const std::string& name) {
        for (const auto& d : items()) {
            if (d.kind == 10 && d.text == name) return &d;
        }
        return nullptr;
    }
    // Keeps draw order, which the tests use as top to bottom or left to right. The pointers have
    // the same short life as the one from icon().
    std::vector<const face::DrawItem*> texts() {
        std::vector<const face::DrawItem*> out;
        for (const auto& d : items()) {
            if (d.kind == 4) out.push_back(&d);
        }
        return out;
    }
    // With a single root, the first box flagged as whole that has a widget gives the outer bounds
    // of that root.
    const face::HitBox* whole() {
        for (const auto& b : rt.hit_boxes) {
            if (b.whole && b.widget) return &b;
        }
        return nullptr;
    }
};

// Widths measured with this font can be compared with drawn text only as long as fields draw in
// the same one.
const face::FontKey kFieldFont = face::ui_font(16, false, false);

TEST(FieldLayout, PasswordEyeAndClearButtonGeometry) {
    // The tap zones of a 200 px password field are [x+128, x+164) for the
    // eye and [x+164, x+200) for the clear button: each icon must lie
    // inside its zone.
    struct Case {
        // The widths sit on the limits: 132 is the narrowest that still has room for the eye and
        // 131 loses it. The clear button is still there at 131 and gone at 95.
        int width;
        bool revealed;
        const char* eye;  // icon name, or null when none
        bool close;
    } cases[] = {
        {200, false, "eye", true}, {200, true, "eye_off", true}, {132, false, "eye", true},
        {131, false, nullptr, true}, {95, false, nullptr, false},
    };
    for (const Case& c : cases) {
        Pane p;
        // Captures by reference, which is fine because lay() runs it before returning, while the
        // case and the pane still exist.
        p.prep = [&] {
            if (c.revealed) p.rt.impl->revealed.insert("pw");
            // Six bytes but five characters, since the accented letter takes two bytes in UTF-8.
            // Masking by bytes would draw six bullets.
            p.rt.impl->fields["pw"] = "h\xC3\xA9llo";
        };
        p.lay(widget("field", {{"name", "pw"}}, {"password"}), c.width);
        const int x = 16;
        // Looked up by the name expected for the state, so a field that draws the wrong one of the
        // two icons gives null here and fails the next check.
        const face::DrawItem* eye = p.icon(c.revealed ? "eye_off" : "eye");
        const face::DrawItem* close = p.icon("close");
        SCOPED_TRACE(c.width);
        EXPECT_EQ(eye != nullptr, c.eye != nullptr);
        EXPECT_EQ(close != nullptr, c.close);
        // The zones are worked out for 200 pixels only. With x at 16 the eye has to lie within 144
        // to 180 and the clear button within 180 to 216.
        if (eye && c.width == 200) {
            EXPECT_GE(eye->x, x + 128);
            EXPECT_LE(eye->x + eye->w, x + 164);
            EXPECT_EQ(eye->w, 18);
        }
        if (close && c.width == 200) {
            EXPECT_GE(close->x, x + 164);
            EXPECT_LE(close->x + close->w, x + 200);
            EXPECT_EQ(close->w, 16);
        }
        ASSERT_EQ(p.texts().size(), 1u);
        // Masked: one bullet per character, not per byte.
        EXPECT_EQ(p.texts()[0]->text, c.revealed ? "h\xC3\xA9llo" : "\xE2\x80\xA2\xE2\x80\xA2\xE2\x80\xA2\xE2\x80\xA2\xE2\x80\xA2");
        const face::HitBox* b = p.whole();
        ASSERT_TRUE(b);
        // The box starts at the margin, and a one line field is 38 high at every width in the
        // table.
        EXPECT_EQ((std::vector<int>{b->x, b->y, b->w, b->h}), (std::vector<int>{16, 16, c.width, 38}));
    }
}

TEST(FieldLayout, TapsOnTheDrawnIconsRevealAndClear) {
    Pane p;
    auto field = widget("field", {{"name", "pw"}}, {"password"});
    p.prep = [&] { p.rt.impl->fields["pw"] = "secret"; };
    p.lay(field, 200);
    // Copied rather than kept as pointers, because the layout below rebuilds the draw list and the
    // clear icon's position is still needed after it.
    const face::DrawItem eye = *p.icon("eye"), close = *p.icon("close");
    p.rt.click(eye.x + eye.w / 2, eye.y + eye.h / 2);
    EXPECT_EQ(p.rt.focus, "pw");
    EXPECT_TRUE(p.rt.impl->revealed.count("pw"));
    // The tap only changes state; a new pass is needed before the other icon and the plain text
    // appear. 232 is the 200 pixel field plus margins, as in lay(), which is not used because it
    // would load and start the face again.
    p.rt.layout(16, 232, 600);
    ASSERT_TRUE(p.icon("eye_off"));
    EXPECT_EQ(p.texts()[0]->text, "secret");
    p.rt.click(close.x + close.w / 2, close.y + close.h / 2);
    EXPECT_EQ(p.rt.impl->fields["pw"], "");
    // Typing goes to the focused field; Tab has nowhere else to go.
    p.rt.type_text("ab");
    // The key still counts as handled when the focus comes back to the field it left, and it must
    // not put a tab character into the text.
    EXPECT_TRUE(p.rt.key("Tab", true));
    EXPECT_EQ(p.rt.impl->fields["pw"], "ab");
    EXPECT_EQ(p.rt.focus, "pw");
}

TEST(EditorLayout, TapPlacesTheCursorWhereKeysEdit) {
    Pane p;
    p.prep = [&] { p.rt.impl->editors["ed"].lines = {"alpha", "beta", "gamma"}; };
    p.lay(widget("editor", {{"name", "ed"}, {"height", "200"}}, {"line_numbers"}), 400);
    // A reference, so the checks below read the state as the click and the keys leave it. The
    // position, gutter and character size in it are only usable after a layout.
    const face::EditorState& e = p.rt.impl->editors["ed"];
    // The middle of the third character of the second line.
    const int tx = e.x + e.gutter + 8;
    p.rt.click(tx + 2 * e.char_width + e.char_width / 2 - 1, e.y + 8 + e.line_height + 3);
    EXPECT_EQ(p.rt.focus, "ed");
    EXPECT_EQ((std::vector<int>{e.line, e.column}), (std::vector<int>{1, 2}));
    // Typed at column 2, X turns "beta" into "beXta" and leaves the cursor after it, so Enter
    // splits the line into "beX" and "ta".
    p.rt.key("X", true);
    p.rt.key("Enter", true);
    EXPECT_EQ(e.lines, (std::vector<std::string>{"alpha", "beX", "ta", "gamma"}));
    p.rt.layout(16, 432, 600);
    // The caret stands at the start of the new line.
    bool caret = false;
    for (const auto& d : p.items()) {
        if (d.kind == 0 && d.w == 2 && d.x == tx && d.y == e.y + 2 * e.line_height + 8) caret = true;
    }
    EXPECT_TRUE(caret);
}

TEST(FieldLayout, PlaceholderFocusAndSelection) {
    {
        Pane p;
        auto w = widget("field", {{"name", "n"}});
        // With no value and no focus, the label stands in for the text, in the dim colour.
        w->label = "Name";
        p.lay(w, 300);
        ASSERT_EQ(p.texts().size(), 1u);
        EXPECT_EQ(p.texts()[0]->text, "Name");
        EXPECT_EQ(p.texts()[0]->colour, face::current_palette().dim);
    }
    {
        // Focused and wider than its space: the end of the text shows, the
        // caret right after it, and a select-all band under it.
        Pane p;
        std::string text;
        for (int i = 0; i < 60; ++i) text += "word" + std::to_string(i) + " ";
        text += "END";
        p.prep = [&] {
            p.rt.impl->fields["n"] = text;
            p.rt.focus = "n";
            p.rt.impl->selected_field = "n";
        };
        p.lay(widget("field", {{"name", "n"}}), 300);
        ASSERT_EQ(p.texts().size(), 1u);
        const face::DrawItem& t = *p.texts()[0];
        // Leaves 252 pixels for the text, far less than the sixty words need.
        const int aw = 300 - 24 - 24;
        EXPECT_LE(t.w, aw);
        ASSERT_GT(t.text.size(), 3u);
        // Compares the drawn text with an equally long tail of the value, so the cut must be at
        // the front and "END" must stay visible.
        EXPECT_EQ(text.substr(text.size() - t.text.size()), t.text);
        // One more character would not fit.
        const std::string one_more = text.substr(text.size() - t.text.size() - 1);
        EXPECT_GT(face::text_width(one_more, kFieldFont), aw);
        bool caret = false, band = false;
        for (const auto& d : p.items()) {
            // Position alone could match some other thin rectangle, so the accent colour is
            // checked too.
            if (d.kind == 0 && d.w == 2 && d.x == 16 + t.w + 13 && d.colour == face::current_palette().accent) caret = true;
            if (d.kind == 0 && d.x == 16 + 10 && d.y == 16 + 6 && d.w == std::min(t.w, aw) + 4) band = true;
        }
        EXPECT_TRUE(caret);
        EXPECT_TRUE(band);
    }
}

TEST(FieldLayout, ManyLinesShowTheLastOnes) {
    Pane p;
    p.prep = [&] { p.rt.impl->fields["m"] = "one\ntwo\nthree\nfour\nfive"; };
    p.lay(widget("field", {{"name", "m"}, {"lines", "3"}}), 300);
    std::vector<std::string> shown;
    for (const auto* t : p.texts()) shown.push_back(t->text);
    EXPECT_EQ(shown, (std::vector<std::string>{"three", "four", "five"}));
    const int lh = face::line_height(kFieldFont);
    // One line takes 38 pixels and each further line adds its height plus 2. With a line height of
    // 20, three lines make 38 + 44 = 82.
    EXPECT_EQ(p.whole()->h, 38 + 2 * (lh + 2));
    EXPECT_EQ(p.texts()[1]->y - p.texts()[0]->y, lh + 2);
}

TEST(EditorLayout, GutterScrollingAndTokens) {
    const face::FontKey mono = face::ui_font(15, false, true);
    // These two measures repeat the editor's own rules, so the expected numbers follow whatever
    // font is present. A measured width under 8 becomes 7, while 8 and above is kept.
    int cw = face::text_width("M", mono);
    if (cw < 8) cw = 7;
    const int lp = std::max(16, face::line_height(mono) + 5);
    Pane p;
    p.prep = [&] {
        face::EditorState& e = p.rt.impl->editors["ed"];
        e.lines.clear();
        for (int i = 0; i < 120; ++i) e.lines.push_back("int v" + std::to_string(i) + " = f(" + std::to_string(i) + ");");
        e.line = 50;
        p.rt.focus = "ed";
    };
    // The 16 is 8 pixels of padding above and below, so exactly 20 rows fit.
    p.lay(widget("editor", {{"name", "ed"}, {"height", std::to_string(16 + 20 * lp)}}, {"line_numbers"}), 600);
    const face::EditorState& s = p.rt.impl->editors["ed"];
    // 120 lines need three digits. At a character width of 9 that is 47 pixels; narrow fonts stop
    // at the minimum of 36.
    EXPECT_EQ(s.gutter, std::max(36, 3 * cw + 20));
    // The cursor line becomes the last visible row: 50 - 20 + 1 = 31, counted from 0, which is
    // shown as number 32.
    EXPECT_EQ(s.top_line, 31);
    EXPECT_EQ(p.rt.impl->editor_views["ed"][2], 20);
    // Row by row, the tokens of a line join back to it; numbers run 32..51.
    std::map<int, std::string> rows;
    std::vector<std::string> numbers;
    for (const auto* t : p.texts()) {
        // Anything left of the gutter's edge is a line number. The rest is grouped by y, and the
        // ordered map then lists rows from top to bottom; joining works because tokens are drawn
        // left to right.
        if (t->x < 16 + s.gutter) numbers.push_back(t->text);
        else rows[t->y] += t->text;
    }
    ASSERT_EQ(numbers.size(), 20u);
    EXPECT_EQ(numbers.front(), "32");
    EXPECT_EQ(numbers.back(), "51");
    ASSERT_EQ(rows.size(), 20u);
    EXPECT_EQ(rows.begin()->second, "int v31 = f(31);");
    EXPECT_EQ(rows.rbegin()->second, "int v50 = f(50);");
    // A keyword and a call are coloured as such.
    std::uint32_t kw = 0, call = 0;
    for (const auto* t : p.texts()) {
        if (t->text == "int") kw = t->colour;
        if (t->text == "f") call = t->colour;
    }
    EXPECT_EQ(kw, 0xFFFF7B72u);
    EXPECT_EQ(call, 0xFFD2A8FFu);
}

TEST(EditorLayout, LongLinesScrollSidewaysAndPathsLoadOnce) {
    Pane p;
    int reads = 0;
    p.rt.host.read_text_file = [&](const std::string& path) {
        ++reads;
        // The Windows line ending must vanish in the split, leaving no carriage return at the end
        // of "first".
        return path == "a.c" ? std::string("first\r\nsecond") : std::string("other");
    };
    p.lay(widget("editor", {{"name", "ed"}, {"path", "a.c"}}), 400);
    face::EditorState& e = p.rt.impl->editors["ed"];
    EXPECT_EQ(e.lines, (std::vector<std::string>{"first", "second"}));
    p.lay(widget("editor", {{"name", "ed"}, {"path", "a.c"}}), 400);
    EXPECT_EQ(reads, 1);
    e.changed = 1;  // unsaved typing is never replaced
    p.lay(widget("editor", {{"name", "ed"}, {"path", "b.c"}}), 400);
    EXPECT_EQ(reads, 1);
    EXPECT_EQ(e.lines[0], "first");
    // A cursor past the visible columns moves the view right.
    e.lines = {std::string(300, 'x')};
    e.line = 0;
    e.column = 250;
    // No path is given this time, so no file text can replace the long line set above.
    p.lay(widget("editor", {{"name", "ed"}}), 400);
    const int C = p.rt.impl->editor_views["ed"][3];
    // The cursor column becomes the last visible one. With 40 columns in view, the first would be
    // 250 - 40 + 1 = 211.
    EXPECT_EQ(e.left_column, 250 - C + 1);
    // The available height, at least 120, when no height is given.
    EXPECT_EQ(p.whole()->h, 600 - 32);
}

TEST(PaintLayout, ShapesFromChildren) {
    Pane p;
    // Unlike field values, these are set before the face starts; the line below ending at 30, 40
    // shows that they survive it.
    p.rt.impl->locals["w"] = face::Value::make_number(30);
    p.rt.impl->locals["h"] = face::Value::make_number(40);
    // Only a centre is given, so the radius expected below, 10, is the default.
    auto circle = widget("circle", {{"id", "c1"}}, {"10", "20"});
    // The first word picks the shape and the rest are its arguments. The last two are expressions
    // that read the locals, and the stroke width falls back to 1.
    auto line = widget("draw", {{"color", "red"}}, {"line", "0", "0", "w", "h"});
    // The argument that does not parse counts as 0 instead of shifting the others, and the missing
    // height falls back to 50.
    auto rect = widget("rect", {{"click", "tap"}}, {"1", "bogus(", "3"});
    // "10x" is read as 10, and the 7 at the end has no partner, so it is dropped and three points
    // remain.
    auto poly = widget("poly", {}, {"0", "0", "10", "0", "10x", "10", "7"});
    // An unknown shape still takes its place in the list, as a rectangle with all four numbers 0,
    // whatever its arguments.
    auto other = widget("wobble", {}, {"5", "5"});
    p.lay(widget("paint", {}, {}, {circle, line, rect, poly, other}), 300, 100);
    const auto& c = p.rt.paint_cmds;
    ASSERT_EQ(c.size(), 5u);
    EXPECT_EQ(c[0].kind, 3);
    EXPECT_EQ((std::vector<double>{c[0].x, c[0].y, c[0].a}), (std::vector<double>{10, 20, 10}));
    EXPECT_EQ(c[0].hit, "c1");
    EXPECT_EQ(c[1].kind, 4);
    EXPECT_EQ((std::vector<double>{c[1].x, c[1].y, c[1].a, c[1].b, c[1].width}),
              (std::vector<double>{0, 0, 30, 40, 1}));
    EXPECT_EQ(c[1].colour, face::colour_by_name("red", 0));
    EXPECT_EQ(c[2].kind, 1);
    EXPECT_EQ((std::vector<double>{c[2].x, c[2].y, c[2].a, c[2].b}), (std::vector<double>{1, 0, 3, 50}));
    EXPECT_EQ(c[2].action, "tap");
    EXPECT_EQ(c[3].kind, 6);
    EXPECT_EQ(c[3].points, (std::vector<float>{0, 0, 10, 0, 10, 10}));
    EXPECT_EQ(c[4].kind, 1);
    EXPECT_EQ(c[4].x + c[4].y + c[4].a + c[4].b, 0);
    // The area fills the available height, at least 120.
    EXPECT_EQ(p.rt.impl->paint_height, 120);
    EXPECT_EQ(p.rt.impl->paint_x, 16);
    EXPECT_TRUE(p.rt.impl->paint_laid_out);
}

TEST(FileLayout, ExplainsItNeedsTheBrowser) {
    Pane p;
    p.lay(widget("file", {{"label", "Upload"}}), 300);
    ASSERT_GE(p.texts().size(), 2u);
    EXPECT_EQ(p.texts()[0]->text, "Upload");
    std::string message;
    // The message wraps to the width, so its lines are joined with spaces before the search;
    // otherwise a break inside the phrase would hide it.
    for (std::size_t i = 1; i < p.texts().size(); ++i) message += p.texts()[i]->text + " ";
    EXPECT_NE(message.find("open this pane in a browser"), std::string::npos);
    const int lines = static_cast<int>(p.texts().size()) - 1;
    // The height follows the number of wrapped lines. With two lines, a small font height of 15
    // and a label height of 18, it is 2 * 17 + 18 + 30 = 82.
    EXPECT_EQ(p.whole()->h, lines * (face::line_height(face::ui_font(12, false, false)) + 2) +
                                face::line_height(face::ui_font(14, true, false)) + 30);
}

}  // namespace
