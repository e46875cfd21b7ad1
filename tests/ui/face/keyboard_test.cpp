// Keys on a face: the code editor's editing keys, the field keys with the
// clipboard, focus moves, inline edits and the face's own key handlers.
#include <gtest/gtest.h>

#include <functional>

#include "ui/face/face.h"
#include "ui/face/statements.h"

namespace {

namespace face = ovex::userland::face;
using Opts = std::vector<std::pair<std::string, std::string>>;

// Kind, options and bare words are set straight on the widget, with no parser between, so a case
// states exactly what the runtime will read. Label and children keep their defaults.
std::shared_ptr<face::Widget> widget(const std::string& kind, Opts opts, std::vector<std::string> words = {}) {
    auto w = std::make_shared<face::Widget>();
    w->kind = kind;
    w->opts = std::move(opts);
    w->words = std::move(words);
    return w;
}

// A face with one of each keyed widget and a clipboard stand-in; the dump
// shows everything a key may change.
struct Keys {
    face::Runtime rt;
    // The start value is a marker: dump() prints the clipboard only when it differs from it. An
    // expected text without "clip=" therefore also proves that no key wrote to the clipboard.
    std::string clip = "unset";
    std::vector<std::string> acts;

    Keys() {
        face::FaceSpec spec;
        spec.roots = {
            widget("field", {{"name", "f"}}),
            widget("field", {{"name", "p"}}, {"password"}),
            widget("field", {{"name", "m"}, {"lines", "3"}}),
            widget("input", {{"id", "e"}, {"enter", "go"}, {"lines", "3"}}),
            widget("editor", {{"name", "ed"}}),
            widget("editable", {{"id", "t"}, {"enter", "save"}, {"cancel", "undo"}}),
        };
        // These two are the face's own key handlers, for "q" and "Space". No other key name has
        // one, which is what lets a later test expect false for "w".
        face::Handler q;
        q.event = "key";
        q.extra = "q";
        spec.handlers.push_back(q);
        face::Handler space;
        space.event = "key";
        space.extra = "Space";
        spec.handlers.push_back(space);
        // The spec is moved into the runtime here, so every root and handler must be in it before
        // this line.
        rt.load(std::move(spec));
        rt.start();
        // The hooks and the action handler capture this object's address, so a Keys must stay
        // where it was built; a copy would still read and write the first one's clip and acts.
        rt.host.clipboard_get = [this] { return clip; };
        rt.host.clipboard_set = [this](const std::string& t) { clip = t; };
        rt.set_action_handler([this](const std::string& a) {
            acts.push_back(a);
            return true;
        });
    }
    void editor(std::vector<std::string> lines, int line, int col, int rows = 0) {
        face::EditorState& e = rt.impl->editors["ed"];
        e.lines = std::move(lines);
        e.line = line;
        e.column = col;
        rt.impl->editor_views["ed"] = {400, 300, rows, 40};
        rt.focus = "ed";
    }
    // The key need not belong to a widget: one case focuses "zz" to show that Tab stays put when
    // the focus is not in the tab order.
    void field(const std::string& key, const std::string& text) {
        rt.impl->fields[key] = text;
        rt.focus = key;
    }
    // Turns the state into one string, so a case also fails on a side effect it did not expect.
    // Parts at rest are left out: an editor with a single empty line, fields with empty text, an
    // untouched clipboard. A cleared field and a missing one therefore look the same, as after
    // select-all and cut.
    std::string dump() {
        std::string out;
        const face::EditorState& e = rt.impl->editors["ed"];
        if (!(e.lines.size() == 1 && e.lines[0].empty())) {
            out += "ed=";
            for (std::size_t i = 0; i < e.lines.size(); ++i) out += (i ? "|" : "") + e.lines[i];
            // The column counts bytes, not characters: Backspace at column 3 of an "x" followed by
            // a two-byte character ends at column 1.
            out += " @" + std::to_string(e.line) + ":" + std::to_string(e.column) + (e.changed ? " mod" : "");
        }
        for (const auto& [k, v] : rt.impl->fields) {
            if (!v.empty()) out += " " + k + "=" + v;
        }
        out += " focus=" + rt.focus;
        if (clip != "unset") out += " clip=" + clip;
        if (!rt.impl->selected_field.empty()) out += " all=" + rt.impl->selected_field;
        for (const std::string& a : acts) out += " act=" + a;
        return out;
    }
    // Each name is a full stroke, down then up, so nothing stays held between strokes and "Home"
    // twice means two presses. The results of key() are dropped; what a key did is read from the
    // dump.
    void press(const std::vector<std::string>& names) {
        for (const std::string& n : names) {
            rt.key(n, true);
            rt.key(n, false);
        }
    }
};

// The setup runs on a new Keys before any key is pressed, and the wanted text is compared with the
// whole dump, not searched for in it.
struct Case {
    const char* name;
    std::function<void(Keys&)> setup;
    std::vector<std::string> keys;
    const char* want;
};

TEST(Keyboard, Table) {
    // Some rows traced: Tab in "ab" at column 1 puts in two spaces and moves to column 3, then "z"
    // goes in and the cursor ends at 4. Pasting into a one-line field turns the tab into a space
    // and drops the closing line break, so "x" becomes "xa b". The many-line field keeps the inner
    // line feed but loses the carriage return and the trailing line feeds, giving "a" and "b" on
    // two lines.
    const std::vector<Case> cases = {
        // The code editor.
        {"home goes to the indent", [](Keys& k) { k.editor({"    return x;"}, 0, 10); }, {"Home"},
         "ed=    return x; @0:4 focus=ed"},
        {"home toggles to column 0", [](Keys& k) { k.editor({"    return x;"}, 0, 10); }, {"Home", "Home"},
         "ed=    return x; @0:0 focus=ed"},
        {"home toggles back", [](Keys& k) { k.editor({"    return x;"}, 0, 10); }, {"Home", "Home", "Home"},
         "ed=    return x; @0:4 focus=ed"},
        {"home on a blank line", [](Keys& k) { k.editor({"   "}, 0, 2); }, {"Home"}, "ed=    @0:0 focus=ed"},
        {"enter keeps the indent", [](Keys& k) { k.editor({"    return x;"}, 0, 10); }, {"Enter"},
         "ed=    return|     x; @1:4 mod focus=ed"},
        {"backspace at the very start", [](Keys& k) { k.editor({"ab", "c"}, 0, 0); }, {"Backspace"},
         "ed=ab|c @0:0 focus=ed"},
        {"delete at the very end", [](Keys& k) { k.editor({"ab", "c"}, 1, 1); }, {"Delete"},
         "ed=ab|c @1:1 focus=ed"},
        {"backspace joins lines", [](Keys& k) { k.editor({"ab", "cd"}, 1, 0); }, {"Backspace"},
         "ed=abcd @0:2 mod focus=ed"},
        {"delete joins lines", [](Keys& k) { k.editor({"ab", "cd"}, 0, 2); }, {"Delete"},
         "ed=abcd @0:2 mod focus=ed"},
        {"backspace takes a whole character", [](Keys& k) { k.editor({"x\xC3\xA9"}, 0, 3); }, {"Backspace"},
         "ed=x @0:1 mod focus=ed"},
        {"delete takes a whole character", [](Keys& k) { k.editor({"\xE2\x82\xACx"}, 0, 0); }, {"Delete"},
         "ed=x @0:0 mod focus=ed"},
        {"up never lands inside a character", [](Keys& k) { k.editor({"\xC3\xA9", "ab"}, 1, 1); }, {"ArrowUp"},
         "ed=\xC3\xA9|ab @0:0 focus=ed"},
        {"arrows step over characters and lines", [](Keys& k) { k.editor({"\xC3\xA9", "b"}, 1, 0); },
         {"ArrowLeft", "ArrowLeft"}, "ed=\xC3\xA9|b @0:0 focus=ed"},
        {"right wraps to the next line", [](Keys& k) { k.editor({"a", "b"}, 0, 1); }, {"ArrowRight"},
         "ed=a|b @1:0 focus=ed"},
        {"up keeps the column within the line", [](Keys& k) { k.editor({"ab", "cdef"}, 1, 4); }, {"ArrowUp"},
         "ed=ab|cdef @0:2 focus=ed"},
        {"out-of-range cursor is clamped first", [](Keys& k) { k.editor({"ab"}, 7, 9); }, {"End"},
         "ed=ab @0:2 focus=ed"},
        {"page down by rows - 2", [](Keys& k) { k.editor(std::vector<std::string>(40, "x"), 0, 0, 20); },
         {"PageDown"}, "ed=x|x|x|x|x|x|x|x|x|x|x|x|x|x|x|x|x|x|x|x|x|x|x|x|x|x|x|x|x|x|x|x|x|x|x|x|x|x|x|x @18:0 focus=ed"},
        {"tab and a typed byte", [](Keys& k) { k.editor({"ab"}, 0, 1); }, {"Tab", "z"}, "ed=a  zb @0:4 mod focus=ed"},
        {"escape leaves the editor", [](Keys& k) { k.editor({"ab"}, 0, 1); }, {"Escape"}, "ed=ab @0:1 focus="},

        // Fields.
        {"backspace of a two-byte character", [](Keys& k) { k.field("f", "ab\xC3\xA9"); }, {"Backspace"},
         " f=ab focus=f"},
        {"backspace on an empty field", [](Keys& k) { k.field("f", ""); }, {"Backspace"}, " focus=f"},
        {"paste into one line", [](Keys& k) { k.field("f", "x"); k.clip = "a\tb\r\n"; }, {"Ctrl+V"},
         " f=xa b focus=f clip=a\tb\r\n"},
        {"paste into many lines keeps line feeds", [](Keys& k) { k.field("m", ""); k.clip = "a\r\nb\n\n"; },
         {"Ctrl+V"}, " m=a\nb focus=m clip=a\r\nb\n\n"},
        {"paste over a selection", [](Keys& k) { k.field("f", "old"); k.clip = "new"; }, {"Ctrl+A", "Ctrl+V"},
         " f=new focus=f clip=new"},
        {"cut without select-all does nothing", [](Keys& k) { k.field("f", "keep"); }, {"Ctrl+X"},
         " f=keep focus=f"},
        {"select-all then cut", [](Keys& k) { k.field("f", "move"); }, {"Ctrl+A", "Ctrl+X"}, " focus=f clip=move"},
        {"copy a plain field", [](Keys& k) { k.field("f", "hi"); }, {"Ctrl+C"}, " f=hi focus=f clip=hi"},
        {"copy a password field", [](Keys& k) { k.field("p", "secret"); }, {"Ctrl+C"}, " p=secret focus=p"},
        {"cut a password field", [](Keys& k) { k.field("p", "secret"); }, {"Ctrl+A", "Ctrl+X"},
         " p=secret focus=p all=p"},
        {"typing replaces a selection", [](Keys& k) { k.field("f", "old"); }, {"Ctrl+A", "z"}, " f=z focus=f"},
        {"backspace clears a selection", [](Keys& k) { k.field("f", "old"); }, {"Ctrl+A", "Backspace"}, " focus=f"},
        {"a named key drops the selection", [](Keys& k) { k.field("f", "old"); }, {"Ctrl+A", "ArrowLeft", "Backspace"},
         " f=ol focus=f"},
        {"enter keeps the selection", [](Keys& k) { k.field("f", "old"); }, {"Ctrl+A", "Enter"}, " f=old focus=f all=f"},
        {"enter in many lines adds a line feed", [](Keys& k) { k.field("m", "a"); }, {"Enter", "b"},
         " m=a\nb focus=m"},
        {"enter with an enter action fires it", [](Keys& k) { k.field("e", "a"); }, {"Enter"}, " e=a focus=e act=go"},
        {"without clipboard hooks nothing happens",
         [](Keys& k) {
             // The constructor has set both hooks, so they are emptied here; calling an empty
             // std::function throws, so the keys must check first. Ctrl+A still marks the field,
             // and the paste must not remove the marked text when there is nothing to put in its
             // place.
             k.field("f", "x");
             k.rt.host.clipboard_get = nullptr;
             k.rt.host.clipboard_set = nullptr;
         },
         {"Ctrl+A", "Ctrl+C", "Ctrl+V"}, " f=x focus=f all=f"},

        // Focus moves.
        {"tab moves to the next field", [](Keys& k) { k.field("p", ""); }, {"Tab"}, " focus=m"},
        {"tab wraps to the first", [](Keys& k) { k.field("e", ""); }, {"Tab"}, " focus=f"},
        {"tab from a key not in the order", [](Keys& k) { k.field("zz", ""); }, {"Tab"}, " focus=zz"},
        {"tab with one key in the order",
         [](Keys& k) {
             // The order is cut down to the focused field itself, so the step to the next one
             // wraps round to where it began.
             k.field("f", "");
             k.rt.impl->field_names = {"f"};
         },
         {"Tab"}, " focus=f"},
        {"escape drops the focus", [](Keys& k) { k.field("f", "x"); }, {"Escape"}, " f=x focus="},

        // Inline edits.
        {"escape restores an inline edit",
         [](Keys& k) {
             // An inline edit is spread over three places: the typed text in the fields, the
             // edited key in editing, and the text to go back to in editing_before. All three are
             // set by hand, so no click is needed to begin the edit.
             k.field("t", "typed");
             k.rt.impl->editing = "t";
             k.rt.impl->editing_before = "before";
         },
         {"Escape"}, " t=before focus= act=undo"},
        {"enter commits an inline edit",
         [](Keys& k) {
             // The same state as for Escape, but here the typed text must survive and the widget's
             // enter action must fire in place of its cancel action.
             k.field("t", "typed");
             k.rt.impl->editing = "t";
             k.rt.impl->editing_before = "before";
         },
         {"Enter"}, " t=typed focus= act=save"},

        // Selected text without focus.
        {"copy the selected text", [](Keys& k) { k.rt.impl->selected_text = "para"; }, {"Ctrl+C"}, " focus= clip=para"},
    };
    // A new Keys for each row keeps selections, actions and clipboard text from leaking into the
    // next one.
    for (const Case& c : cases) {
        Keys k;
        c.setup(k);
        k.press(c.keys);
        EXPECT_EQ(k.dump(), c.want) << c.name;
    }
}

TEST(Keyboard, EscapeDropsTheSelectedTextAndMarksTheFace) {
    Keys k;
    k.rt.impl->selected_text = "para";
    // Cleared just before the key, so the last check can pass only if Escape itself marked the
    // face.
    k.rt.dirty = 0;
    EXPECT_TRUE(k.rt.key("Escape", true));
    EXPECT_TRUE(k.rt.impl->selected_text.empty());
    EXPECT_TRUE(k.rt.dirty);
}

TEST(Keyboard, CancelRecordsTheOldTextEverywhere) {
    Keys k;
    k.field("t", "typed");
    k.rt.impl->editing = "t";
    k.rt.impl->editing_before = "before";
    k.rt.end_edit(true);
    // The old text must be put back in the states and the locals as well as in the field;
    // otherwise an expression reading the key could still see what was typed.
    EXPECT_EQ(k.rt.impl->states["t"].text, "before");
    EXPECT_EQ(k.rt.impl->locals["t"].text, "before");
    EXPECT_TRUE(k.rt.impl->editing.empty());
    EXPECT_TRUE(k.rt.impl->editing_before.empty());
    EXPECT_TRUE(k.rt.dirty);
    k.rt.end_edit(false);  // nothing is being edited any more
    // The second call asks for a commit, so had the edit still been open, "save" would follow
    // "undo" here.
    EXPECT_EQ(k.acts, std::vector<std::string>{"undo"});
}

TEST(Keyboard, HandlersAndHeldKeys) {
    Keys k;
    // Without focus, keys go to the face's key handlers only.
    EXPECT_TRUE(k.rt.key("q", true));
    // A held key is recorded on the way down and removed on the way up. The release returns false
    // even though the press was handled.
    EXPECT_TRUE(k.rt.impl->keys_down.count("q"));
    EXPECT_FALSE(k.rt.key("q", false));
    EXPECT_FALSE(k.rt.impl->keys_down.count("q"));
    EXPECT_TRUE(k.rt.key(" ", true));   // a "Space" handler takes a typed space
    EXPECT_FALSE(k.rt.key("w", true));  // nothing handles it
    // A field keeps what it uses and lets other names through.
    k.field("f", "");
    // Home counts as used by the focused field even when its text is empty, while F5 means nothing
    // to a field, has no handler on this face and so comes back false.
    EXPECT_TRUE(k.rt.key("Home", true));
    EXPECT_FALSE(k.rt.key("F5", true));
}

}  // namespace
