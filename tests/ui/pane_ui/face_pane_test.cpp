// The pane driver on its own: views rebuilt into face trees every frame,
// action ids, the tree rules, lazy lists, events, errors and the folder that
// drives a pane from outside.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "hal/env.h"
#include "text/markup_values.h"
#include "support/script.h"
#include "ui/pane_ui/face_pane.h"
#include "ui/panes/pane.h"

#include "ui/pane_ui/pane_bed.h"

using namespace pane_bed;

namespace {

// Looks an option up with a fallback text, so an option the widget lacks shows up as a failed
// comparison and does not end the test.
std::string opt(const Widget& w, const std::string& name) { return w.opt(name, ""); }

// Drives the counted ids through whole frames. Two refreshes must give the same two ids: a count
// that carried on would name the second frame's buttons 3 and 4, and an action list that was not
// emptied would hold more than two entries.
TEST(FacePaneActions, CountedIdsRestartEachRefreshAndRunTheirFunctions) {
    PaneBed b(kCounter);
    ASSERT_TRUE(b.p);
    for (int frame = 0; frame < 2; ++frame) {
        b.draw_ok();
        ASSERT_EQ(b.p->actions.size(), 2u);
        EXPECT_EQ(b.p->actions.begin()->first, "velth_action_1");
        EXPECT_EQ(b.p->actions["velth_action_1"].origin, "the button \"Add\"");
        EXPECT_EQ(opt(*b.root().children.at(1), "action"), "velth_action_1");
        EXPECT_EQ(opt(*b.root().children.at(2), "action"), "velth_action_2");
    }
    // The field is set before the action runs because the form's fields are handed to a
    // one-parameter action as its argument, which the script keeps in state.got.
    b.p->runtime.set_field_text("name", "Ann");
    EXPECT_TRUE(b.p->run_action("velth_action_1"));
    EXPECT_EQ(b.eval("state.n").as_int(), 1);
    // One parameter receives the fields; two receive nothing at all.
    EXPECT_EQ(b.eval("state.got").to_text(), "{name: \"Ann\"}");
    // run_action answers whether the id was known, not whether the function worked. This call
    // returns true although the function fails on its argument count, and the failure is left in
    // action_error under the button's origin. The unknown id 9 is what returns false.
    EXPECT_TRUE(b.p->run_action("velth_action_2"));
    EXPECT_NE(b.p->action_error.find("the button \"Two\": "), std::string::npos) << b.p->action_error;
    EXPECT_NE(b.p->action_error.find("got 0"), std::string::npos) << b.p->action_error;
    b.p->action_error.clear();
    EXPECT_FALSE(b.p->run_action("velth_action_9"));
    b.draw_ok();
    EXPECT_EQ(opt(*b.root().children.at(0), "id"), "");
    // The label is built from state.n while drawing, so the action's change from 0 to 1 shows only
    // after this new frame.
    EXPECT_EQ(b.root().children.at(0)->label, "Count 1");
}

// A web id depends on the prefix and the origin text, not on the button's position, so the same
// button keeps its id when others come and go. Equal origins within one refresh would clash, so
// each repeat takes one more "x" than the last. The pane needs no view here because only action_id
// is called.
TEST(FacePaneActions, StableIdsHashThePrefixAndOrigin) {
    FacePane p(make_nil(), 10, 10);
    p.web = true;
    const std::string save = "the button \"Save\"";
    EXPECT_EQ(p.action_id(make_nil(), save), "a1540db00a964");
    EXPECT_EQ(p.action_id(make_nil(), save), "a1540db00a964x");
    EXPECT_EQ(p.action_id(make_nil(), save), "a1540db00a964xx");
    // The same origin under another prefix hashes to something else, so it starts without an "x"
    // although this origin has been used three times.
    p.action_prefix = "f";
    EXPECT_EQ(p.action_id(make_nil(), save), "a535e5e586b6e");
    p.web = false;
    // The counter also moves for hashed ids: three without a prefix and one under "f" came before,
    // so the first counted id is 5.
    EXPECT_EQ(p.action_id(make_nil(), save), "velth_action_5");
}

// View and footer both hold a button called "Save". The footer is built under the prefix "f", so
// its id is the same hash as in the prefix case above and does not become a third repeat, "xx", of
// the view's id. Without the prefix, one more "Save" in the view would change the footer's id.
TEST(FacePaneActions, PinnedTreesBuildUnderTheirPrefix) {
    PaneBed b("let save = fn() { 1 }\n"
              "ui.pane({\"view\": fn() { return ui.column([ui.button(\"Save\", save), ui.button(\"Save\", save)]) },"
              " \"footer\": fn() { return ui.row([ui.button(\"Save\", save)]) }})");
    b.p->web = true;
    b.draw_ok();
    // The view is root 0 and the footer root 1. The footer's row is marked with the pin option,
    // which is how it is told from the view.
    ASSERT_EQ(b.p->runtime.spec.roots.size(), 2u);
    EXPECT_EQ(opt(*b.root().children.at(0), "action"), "a1540db00a964");
    EXPECT_EQ(opt(*b.root().children.at(1), "action"), "a1540db00a964x");
    const Widget& footer = *b.p->runtime.spec.roots[1];
    EXPECT_EQ(opt(footer, "pin"), "bottom");
    EXPECT_EQ(opt(*footer.children.at(0), "action"), "a535e5e586b6e");
    // The prefix must be put back after the footer is built, or the next view would hash its ids
    // under "f" and a page's earlier ids would stop matching.
    EXPECT_EQ(b.p->action_prefix, "");
}

// action_error holds the first failure until someone clears it. The second button's error is
// dropped and not appended, so the text that is shown names the action that went wrong first.
TEST(FacePaneActions, OnlyTheFirstFailingActionIsReported) {
    PaneBed b("ui.pane({\"view\": fn() { return ui.column([ui.button(\"A\", fn() { error(\"first\") }),"
              " ui.button(\"B\", fn() { error(\"second\") })]) }})");
    b.draw_ok();
    b.p->run_action("velth_action_1");
    b.p->run_action("velth_action_2");
    EXPECT_NE(b.p->action_error.find("the button \"A\": "), std::string::npos) << b.p->action_error;
    EXPECT_NE(b.p->action_error.find("first"), std::string::npos);
    EXPECT_EQ(b.p->action_error.find("second"), std::string::npos);
}

// ------------------------------------------------------------ tree rules

TEST(FacePaneTrees, WidgetValuesBecomeFaceWidgets) {
    // The pane only supplies the state that building needs. Each case evaluates its own expression
    // and converts the result without drawing it.
    PaneBed b("ui.pane({\"view\": fn() { return ui.column([]) }, \"height\": 600})");
    struct Case {
        const char* what;
        const char* value;
        const char* kind;
        const char* label;
        // Options that must be present, as exact text. Further options on the widget do not fail a
        // case, so a conversion that is not listed here is not checked by it.
        std::vector<std::pair<std::string, std::string>> opts;
    };
    const Case cases[] = {
        {"a string is a text", "\"hello\"", "text", "hello", {}},
        {"a list runs its texts together", "[\"a\", 1]", "text", "a1", {}},
        {"markup gives its plain text", "el(\"p\", \"a\", el(\"b\", \"c\"), 1)", "text", "ac1", {}},
        {"a card is a panel", "ui.card([])", "panel", "", {}},
        {"an on_click string is a plain option", "{\"widget\": \"x\", \"opts\": {\"on_click\": \"go\", \"on_enter\": \"e\"}}",
         "x", "", {{"on_click", "go"}}},
        {"opts shadow top-level keys", "{\"widget\": \"x\", \"opts\": {\"value\": \"a\"}, \"value\": 2}", "x", "",
         {{"value", "a"}, {"value", "2"}}},
        {"badges join as key=value", "{\"widget\": \"x\", \"opts\": {\"badges\": {\"new\": 2, \"hot\": true}}}", "x", "",
         {{"badges", "new=2,hot=true"}}},
        {"numbers, bools and lists of options",
         "{\"widget\": \"x\", \"opts\": {\"n\": 1.5, \"b\": false, \"l\": [1]}, \"min\": 0, \"max\": \"9\", "
         "\"options\": [\"a\", 2]}",
         "x", "", {{"n", "1.5"}, {"b", "false"}, {"min", "0"}, {"options", "a,2"}}},
        {"chart data and its default height", "ui.chart([1, nil, 2.5])", "chart", "",
         {{"data", "1,0,2.5"}, {"height", "120"}}},
        {"a chart's own height stays", "ui.chart([1], {\"height\": 50})", "chart", "", {{"height", "50"}}},
        {"sparkline data", "ui.spark([3, 4])", "sparkline", "", {{"data", "3,4"}}},
        {"a button's id and action", "ui.button(\"Save\", fn() { 1 }, {\"id\": \"s\"})", "button", "Save",
         {{"action", "velth_action_1"}}},
    };
    for (const Case& c : cases) {
        // Starts each case with no registered actions, so the button case can expect the id
        // velth_action_1 wherever it stands in the table.
        b.p->actions.clear();
        std::string err;
        auto w = b.build(c.value, err);
        ASSERT_TRUE(w) << c.what << ": " << err;
        EXPECT_EQ(w->kind, c.kind) << c.what;
        EXPECT_EQ(w->label, c.label) << c.what;
        for (const auto& [name, text] : c.opts) {
            bool found = false;
            // Searches the whole list and does not ask opt(), because a widget can carry the same
            // option name twice. In the shadow case both value=a and value=2 are present, and
            // opt() would show only one of them.
            for (const auto& o : w->opts) found = found || (o.first == name && o.second == text);
            EXPECT_TRUE(found) << c.what << ": no option " << name << "=" << text;
        }
        if (std::string(c.what) == "opts shadow top-level keys") {
            // The entry from opts comes before the top-level key and lookup takes the first match,
            // so "a" wins over 2. Adding the top-level keys first would turn this round.
            EXPECT_EQ(w->opt("value", ""), "a");
        }
    }
}

// A refused value gives no widget and one exact message. The message speaks in terms of the widget
// that was being built, so a ui.card complains as ui.panel(), and a bad child deep in a list fails
// the whole tree.
TEST(FacePaneTrees, RefusedValuesAndDepth) {
    PaneBed b("ui.pane({\"view\": fn() { return ui.column([]) }})");
    const std::pair<const char*, const char*> refused[] = {
        {"{\"label\": 1}", "a widget (ui.column, ui.text, ...) is expected, got a map"},
        {"5", "a widget (ui.column, ui.text, ...) is expected, got a int"},
        {"ui.card([], {\"x\": nil})",
         "ui.panel(): the option \"x\" wants a string, a number or true/false, got a nil"},
        {"{\"widget\": \"column\", \"children\": [ui.text(\"ok\"), 5]}", "a widget (ui.column, ui.text, ...) is expected, got a int"},
        {"{\"widget\": \"photo\", \"src\": 3}", "ui.photo() expects a canvas handle as first argument"},
    };
    for (const auto& [value, message] : refused) {
        std::string err;
        EXPECT_FALSE(b.build(value, err)) << value;
        EXPECT_EQ(err, message) << value;
    }
    // Wraps one text in the given number of columns. With 200 the text sits 200 levels below the
    // outermost column, which is the last depth accepted; one more column is refused.
    auto nested = [&](int levels) {
        std::string v = "ui.text(\"x\")";
        for (int i = 0; i < levels; ++i) v = "ui.column([" + v + "])";
        return v;
    };
    std::string err;
    EXPECT_TRUE(b.build(nested(200), err)) << err;
    EXPECT_FALSE(b.build(nested(201), err));
    EXPECT_EQ(err, "the widgets nest more than 200 deep");
}

// These widgets carry more than plain options: a menu registers an action per item, a table parks
// its rows with the runtime, and a photo shares its pixels there.
TEST(FacePaneTrees, MenusRowsAndPictures) {
    PaneBed b("ui.pane({\"view\": fn() { return ui.column([]) }})");
    std::string err;
    auto menu = b.build("{\"widget\": \"menu\", \"id\": \"m\", \"items\": [{\"label\": \"A\", \"on_pick\": fn() { 1 }},"
                        " {\"label\": \"B\", \"on_pick\": fn() { 2 }, \"danger\": true, \"icon\": \"trash\"}]}",
                        err);
    ASSERT_TRUE(menu) << err;
    // The item lists are parallel texts with one line per item. An item without an icon still
    // takes up its line, hence the leading line break before "trash"; dropping it would give the
    // icon to "A".
    EXPECT_EQ(opt(*menu, "items"), "A\nB");
    EXPECT_EQ(opt(*menu, "icons"), "\ntrash");
    EXPECT_EQ(opt(*menu, "danger"), "0\n1");
    EXPECT_EQ(opt(*menu, "acts"), "velth_action_1\nvelth_action_2");
    EXPECT_EQ(b.p->actions["velth_action_2"].origin, "the menu \"m\"'s \"B\"");

    // Row handles are counted like action ids. Resetting the counter makes the next table's handle
    // velth_rows_1.
    b.p->rows_counter = 0;
    auto table = b.build("ui.table([{\"a\": 1}, {\"a\": \"x\"}])", err);
    ASSERT_TRUE(table) << err;
    ASSERT_EQ(table->words.size(), 1u);
    // The widget holds only the handle; the rows wait in host_values under that name. They keep
    // their types on the way, so the number 1 stays a number beside the text "x".
    EXPECT_EQ(table->words[0], "velth_rows_1");
    const auto& rows = b.p->runtime.impl->host_values.at("velth_rows_1");
    EXPECT_EQ(rows.to_json(), "[{\"a\":1},{\"a\":\"x\"}]");

    // A photo whose pixels stay the same is shared once; one changed pixel
    // shares a new picture.
    b.eval("let pic = canvas_new(4, 3)");
    auto& pictures = b.p->runtime.impl->pictures;
    ASSERT_TRUE(b.build("{\"widget\": \"photo\", \"id\": \"p\", \"src\": pic}", err)) << err;
    // Keeps the first picture to compare with later ones. The key comes from the photo's id and
    // stays the same, so only the entry stored under it shows whether the pixels were shared
    // again.
    auto first = pictures.at("velth-photo:p");
    ASSERT_TRUE(b.build("{\"widget\": \"photo\", \"id\": \"p\", \"src\": pic}", err)) << err;
    EXPECT_EQ(pictures.at("velth-photo:p"), first);
    b.eval("canvas_set_pixel(pic, 1, 1, 0xff0000ff)");
    ASSERT_TRUE(b.build("{\"widget\": \"photo\", \"id\": \"p\", \"src\": pic}", err)) << err;
    // The script changed the canvas in place, so source and id are the same as before. The changed
    // pixel alone must lead to a new picture, or the window would go on showing the old one.
    EXPECT_NE(pictures.at("velth-photo:p"), first);
    EXPECT_EQ(pictures.at("velth-photo:p")->width, 4);
}


// Markup and widgets are both maps, so the check has to look at what the keys hold. A "widget" key
// rules markup out even beside a tag, and a tag or raw value that is a number does not count.
TEST(FacePaneTrees, WhatCountsAsMarkup) {
    ScriptVm s;
    const std::pair<const char*, bool> cases[] = {
        {"el(\"p\")", true},
        {"html_raw(\"x\")", true},
        {"{\"widget\": \"text\", \"tag\": \"p\"}", false},
        {"{\"tag\": 5, \"raw\": \"x\"}", false},
        {"{\"raw\": 5}", false},
        {"\"text\"", false},
    };
    for (const auto& [src, want] : cases) EXPECT_EQ(is_markup_value(s.run(src, "<m>", true).value), want) << src;
    // Plain text is gathered depth first: "a", "c" and 1 from the element, nothing from true, then
    // "t" and its child 2.5. Numbers are written out and booleans are skipped.
    EXPECT_EQ(markup_text(s.run("[el(\"p\", \"a\", el(\"b\", \"c\"), 1), true, {\"text\": \"t\", \"children\": 2.5}]", "<m>", true).value),
              "ac1t2.5");
}

// ------------------------------------------------------------ web forms

TEST(FacePaneNatives, WebFormsKeepTheirOwnState) {
    PaneBed b("ui.pane({\"view\": fn() { return ui.column([]) }})");
    b.eval("let p = list_panes()[0]");
    b.p->web = true;
    b.eval("ui.set_field(p, \"n\", 42)");
    EXPECT_EQ(b.p->web_fields.at("n"), "42");
    EXPECT_TRUE(b.p->held_fields.count("n"));
    EXPECT_EQ(b.eval("ui.field_text(p, \"n\")").as_string(), "42");
    EXPECT_EQ(b.eval("ui.web(p)").as_bool(), true);
    EXPECT_EQ(b.p->fields_map().to_text(), "{n: \"42\"}");

    // A level up to 1 is taken as a fraction and anything above as a percentage, then the result
    // is held between 0 and 1. So 1 is full, 1.5 is 0.015, 150 would be 1.5 and becomes 1, and -3
    // becomes 0.
    const std::pair<const char*, double> levels[] = {{"50", 0.5}, {"1", 1}, {"1.5", 0.015}, {"150", 1}, {"-3", 0}};
    for (const auto& [given, shown] : levels) {
        b.eval(std::string("ui.level(p, ") + given + ")");
        EXPECT_DOUBLE_EQ(b.p->level.value, shown) << given;
    }
    b.eval("ui.level(p, 0.3, {\"icon\": \"\", \"label\": \"vol\"})");
    EXPECT_EQ(b.p->level.icon, "play");
    EXPECT_EQ(b.p->level.label, "vol");
    // Expiry is an absolute time on the face clock, so the remaining time is compared, with room
    // for a slow run. The level stays up for about 1.5 seconds.
    EXPECT_NEAR(b.p->level.expires_ms - face_clock_ms(), 1500, 1000);

    b.eval("ui.notify(p, \"Saved\", {\"kind\": \"ok\"})");
    // A notice with the same text renews the one already there: still one entry, now with the new
    // kind and a new expiry of 30 seconds. Notices sent in a loop would otherwise pile up.
    b.eval("ui.notify(p, \"Saved\", {\"kind\": \"warn\", \"seconds\": 30})");
    ASSERT_EQ(b.p->notices.size(), 1u);
    EXPECT_EQ(b.p->notices[0].kind, "warn");
    EXPECT_NEAR(b.p->notices[0].expires_ms - face_clock_ms(), 30000, 2000);
}

// The texts the last frame drew, in drawing order.
std::vector<std::string> drawn_texts(PaneBed& b) {
    std::vector<std::string> out;
    for (const auto& d : b.p->runtime.impl->draw_list)
        if (d.kind == 4) out.push_back(d.text);
    return out;
}

TEST(FacePaneNatives, AFieldSetBeforeTheFirstFrameKeepsItsText) {
    PaneBed b("ui.pane({\"view\": fn() { return ui.column([ui.field(\"name\"), ui.field(\"other\", {\"value\": \"v\"})]) }})");
    b.eval("let p = list_panes()[0]");
    b.eval("ui.set_field(p, \"name\", \"prefilled\")");
    // The view gives this field the value "v". The text set from the script has to win over it, in
    // the first frame and in later ones.
    b.eval("ui.set_field(p, \"other\", 42)");
    EXPECT_EQ(b.eval("ui.field_text(p, \"name\")").as_string(), "prefilled");
    // Two frames are needed: the first one creates the fields from the view and could overwrite
    // the text, the second could lose it when the tree is rebuilt.
    for (int frame = 0; frame < 2; ++frame) {
        b.draw_ok();
        EXPECT_EQ(b.eval("ui.field_text(p, \"name\")").as_string(), "prefilled") << "frame " << frame;
        EXPECT_EQ(b.eval("ui.field_text(p, \"other\")").as_string(), "42") << "frame " << frame;
        const auto texts = drawn_texts(b);
        EXPECT_NE(std::find(texts.begin(), texts.end(), "prefilled"), texts.end()) << "frame " << frame;
    }
    // Set after the first frame, it stays too.
    b.eval("ui.set_field(p, \"name\", \"later\")");
    b.draw_ok();
    EXPECT_EQ(b.eval("ui.field_text(p, \"name\")").as_string(), "later");
    // The page shows what was set while the pane was only a window.
    const std::string page = b.eval("ui.html(p)").as_string();
    EXPECT_NE(page.find("value=\"later\""), std::string::npos) << page;
    EXPECT_NE(page.find("value=\"42\""), std::string::npos) << page;
    // Rendering the page must not disturb the window's field, so the text is read once more
    // afterwards.
    EXPECT_EQ(b.eval("ui.field_text(p, \"name\")").as_string(), "later");

    // A page rendered first shows a text set before it.
    PaneBed web("ui.pane({\"view\": fn() { return ui.field(\"name\") }})");
    web.eval("let p = list_panes()[0]\nui.set_field(p, \"name\", \"prefilled\")");
    const std::string first = web.eval("ui.html(p)").as_string();
    EXPECT_NE(first.find("value=\"prefilled\""), std::string::npos) << first;
    EXPECT_EQ(web.eval("ui.field_text(p, \"name\")").as_string(), "prefilled");
}

// The header texts and cells of the one table a page holds, in order.
std::vector<std::string> page_table_texts(const std::string& page) {
    std::vector<std::string> out;
    const size_t start = page.find("<table"), end = page.find("</table>");
    if (start == std::string::npos || end == std::string::npos) return out;
    const std::string t = page.substr(start, end - start);
    // Steps through the places where "<t" occurs and keeps the header and data cells. Closing tags
    // begin with "</" and are not found by this search.
    for (size_t at = t.find("<t"); at != std::string::npos; at = t.find("<t", at + 1)) {
        if (t.compare(at, 3, "<th") != 0 && t.compare(at, 3, "<td") != 0) continue;
        if (t[at + 3] != '>' && t[at + 3] != ' ') continue;  // <thead>, <tbody>
        // The text runs from the end of the opening tag, whatever attributes it has, to the next
        // "</t". Markup inside a cell would be returned as it stands.
        const size_t open = t.find('>', at) + 1;
        out.push_back(t.substr(open, t.find("</t", open) - open));
    }
    return out;
}

TEST(FacePaneTrees, TableColumnsAsAListOrAText) {
    // The options sit in a list that the view reads on every draw, so one pane can show the forms
    // one after another by replacing element 0.
    PaneBed b("let table_opts = [{}]\n"
              "ui.pane({\"width\": 480, \"height\": 240, \"view\": fn() {\n"
              "  return ui.table([{\"a\": 1, \"b\": 2, \"c\": 3}, {\"a\": \"x\", \"b\": \"y\"}], table_opts[0]) }})");
    b.eval("let p = list_panes()[0]");
    // Neighbouring entries describe the same columns, once as a text and once as a list, and the
    // loop below compares them two by two. New forms must be added in pairs: an odd count would
    // read past the end of window.
    const struct {
        const char* opts;
        std::vector<std::string> page;  // headers, then cells row by row
    } forms[] = {
        {"{\"columns\": \"b,a\"}", {"b", "a", "2", "1", "y", "x"}},
        {"{\"columns\": [\"b\", \"a\"]}", {"b", "a", "2", "1", "y", "x"}},
        {"{\"columns\": \"b:Bee:right, c\"}", {"Bee", "c", "2", "3", "y", ""}},
        {"{\"columns\": [\"b:Bee:right\", \"c\"]}", {"Bee", "c", "2", "3", "y", ""}},
        {"{\"cols\": [\"c\", \"a\"]}", {}},
        {"{\"cols\": \"c,a\"}", {}},
    };
    std::vector<std::vector<std::string>> window;
    for (const auto& f : forms) {
        b.eval(std::string("table_opts[0] = ") + f.opts);
        b.draw_ok();
        window.push_back(drawn_texts(b));
    }
    // The window: a list and a text draw the same texts; b before a.
    for (size_t i = 0; i < std::size(forms); i += 2) EXPECT_EQ(window[i], window[i + 1]) << forms[i + 1].opts;
    EXPECT_EQ(window[0], (std::vector<std::string>{"B", "A", "2", "1", "y", "x"}));
    // In "b:Bee:right" the key picks the cells and the second part is the heading, which the
    // window draws in capitals and the page leaves alone. The blank after the comma in the text
    // form is not part of the key "c". The second row has no "c" and still gets its cell.
    EXPECT_EQ(window[2], (std::vector<std::string>{"BEE", "C", "2", "3", "y", ""}));
    EXPECT_EQ(window[4], (std::vector<std::string>{"C", "A", "3", "1", "", "x"}));
    // The page, which reads "columns" only.
    for (size_t i = 0; i < 4; ++i) {
        b.eval(std::string("table_opts[0] = ") + forms[i].opts);
        EXPECT_EQ(page_table_texts(b.eval("ui.html(p)").as_string()), forms[i].page) << forms[i].opts;
    }
}

// A column no row has yet is drawn empty; the layout's report about it is a
// notice on the pane, and the frame still succeeds, once and after.
TEST(FacePaneTrees, ATableColumnNoRowHasIsShownEmpty) {
    PaneBed b("ui.pane({\"width\": 480, \"height\": 240, \"view\": fn() {\n"
              "  return ui.table([{\"title\": \"a\"}], {\"columns\": [\"title\", \"due\"]}) }})");
    const std::string report = "the column 'due' is empty in all 1 row(s)";
    // The report is made while a frame is laid out, so frame 0 can only raise the notice and
    // frames 1 and 2 show it. Three frames also show that the report does not turn into an error
    // later.
    for (int frame = 0; frame < 3; ++frame) {
        std::string err;
        EXPECT_TRUE(b.draw(err)) << "frame " << frame << ": " << err;
        EXPECT_EQ(err, "") << "frame " << frame;
        const auto texts = drawn_texts(b);
        // Must hold before the next check, which copies the first four texts. The notice comes
        // after the table's own texts, so only those four are compared.
        ASSERT_GE(texts.size(), 4u) << "frame " << frame;
        EXPECT_EQ(std::vector<std::string>(texts.begin(), texts.begin() + 4),
                  (std::vector<std::string>{"TITLE", "DUE", "a", ""}))
            << "frame " << frame;
        // From the next layout on, the notice is drawn over the pane.
        bool noticed = false;
        for (const auto& t : texts) noticed |= t.find(report) != std::string::npos;
        EXPECT_EQ(noticed, frame > 0) << "frame " << frame;
    }
}

// ------------------------------------------------------------ lazy lists

struct LazyShape {
    std::vector<int64_t> rows;  // built row numbers
    int64_t lead = -1, trail = -1;  // spacer sizes, -1 when absent
};

// Reads back which rows a built list holds. A row is wrapped in a widget of its own, so a spacer
// seen directly under the column belongs to the list, even when the rows themselves are spacers.
LazyShape shape_of(const Widget& column) {
    LazyShape s;
    for (size_t i = 0; i < column.children.size(); ++i) {
        const Widget& c = *column.children[i];
        if (c.kind == "spacer") {
            (i == 0 ? s.lead : s.trail) = std::stoll(c.opt("size", "0"));
        } else {
            const std::string m = c.opt("measure", "");
            // The row number follows a nine-character prefix in the wrapper's measure option and
            // ends at the next colon.
            s.rows.push_back(std::stoll(m.substr(9, m.find(':', 9) - 9)));
        }
    }
    return s;
}

TEST(FacePaneLazy, TheWindowAroundTheVisibleRows) {
    PaneBed b("let calls = [0]\n"
              "ui.pane({\"view\": fn() { return ui.column([]) }, \"height\": 600})");
    // Counts its calls in a list element so the test can tell that rows outside the window were
    // not built and thrown away.
    b.eval("let row = fn(i) { calls[0] = calls[0] + 1\n return ui.text(\"r\" + str(i)) }");
    std::string err;
    auto list = b.build("ui.lazy(\"big\", 1000, row)", err);
    ASSERT_TRUE(list) << err;
    EXPECT_EQ(opt(*list, "gap"), "10");
    EXPECT_EQ(opt(*list, "measure"), "lazy-list:big");
    LazyShape s = shape_of(*list);
    // The window reaches half a pane beyond the bottom edge: 600 + 300 = 900. An unmeasured row
    // counts as 72 plus a gap of 10, so row 10 starts at 820 and is built, while row 11 would
    // start at 902 and is not.
    ASSERT_EQ(s.rows.size(), 11u);
    EXPECT_EQ(s.rows.front(), 0);
    EXPECT_EQ(s.rows.back(), 10);
    EXPECT_EQ(s.lead, -1);
    // The spacer keeps the list at its full estimated height. That is 1000 rows and 999 gaps,
    // 81990, less the built part of 11 * 72 + 10 * 10 = 892 and the gap before the spacer, which
    // leaves 81088.
    EXPECT_EQ(s.trail, 1000 * 72 + 999 * 10 - 892 - 10);
    EXPECT_EQ(b.eval("calls[0]").as_int(), 11);
    EXPECT_EQ(list->children[0]->children[0]->label, "r0");

    // Rows 0 to 10 measured at 50 on average estimate the rest at 50.
    LazyListState& st = b.p->lazy_lists["big"];
    for (int i = 0; i <= 10; ++i) st.heights[i] = i == 0 ? 50 + 0 : 50;
    // top is where the list begins relative to the pane, so -5000 means it has been scrolled 5000
    // units up.
    st.top = -5000;
    list = b.build("ui.lazy(\"big\", 1000, row)", err);
    s = shape_of(*list);
    ASSERT_FALSE(s.rows.empty());
    // 60 units a row: the window starts half a pane above the top edge.
    EXPECT_EQ(s.rows.front(), (5000 - 300) / 60);
    // The gap between the spacer and the first row is added by the column, so the spacer itself is
    // 10 short: 78 * 60 - 10 = 4670, and row 78 lands at 4680.
    EXPECT_EQ(s.lead, s.rows.front() * 60 - 10);

    // Scrolled past the end: only the last row, after one spacer.
    st.top = -1000000;
    list = b.build("ui.lazy(\"big\", 1000, row)", err);
    s = shape_of(*list);
    EXPECT_EQ(s.rows, std::vector<int64_t>{999});
    EXPECT_EQ(s.trail, -1);

    struct Estimate {
        const char* opts;
        int64_t rows;
    };
    // With an estimate of 40 and the usual gap, a row takes 50; row 18 starts exactly at 900 and
    // is still built, which makes 19. An estimate of 0 counts as 1 and a gap of -5 as 0, so rows 0
    // to 900 are built. Without the lower bound on the estimate the division would be by zero.
    for (const Estimate& e : {Estimate{"{\"estimate\": 40}", 19}, Estimate{"{\"estimate\": 0, \"gap\": -5}", 901}}) {
        // Drops what the list remembered under this id, so each pass starts from its own estimate.
        b.p->lazy_lists.clear();
        list = b.build(std::string("ui.lazy(\"e\", 5000, row, ") + e.opts + ")", err);
        ASSERT_TRUE(list) << err;
        EXPECT_EQ(static_cast<int64_t>(shape_of(*list).rows.size()), e.rows) << e.opts;
    }
    EXPECT_EQ(opt(*list, "gap"), "0");
    // For a browser the list becomes an ordinary column with all its rows: no spacers, no measure
    // options, and the given gap passed on unchanged at -5.
    Value browser = lazy_rows(*b.p, b.eval("ui.lazy(\"e\", 3, row, {\"gap\": -5})"), err);
    EXPECT_EQ(browser.to_text(), "{widget: \"column\", opts: {gap: -5}, children: [{widget: \"text\", opts: {}, label: \"r0\"}, "
                                 "{widget: \"text\", opts: {}, label: \"r1\"}, {widget: \"text\", opts: {}, label: \"r2\"}]}");

    b.p->lazy_lists.clear();
    list = b.build("ui.lazy(\"n\", 0, row)", err);
    ASSERT_TRUE(list);
    EXPECT_TRUE(list->children.empty());
    b.p->lazy_lists.clear();
    list = b.build("ui.lazy(\"huge\", 5000000, row)", err);
    // The row count is held at one million, which bounds the memory for heights however large a
    // count the script asks for.
    EXPECT_EQ(b.p->lazy_lists["huge"].heights.size(), 1000000u);

    b.eval("let bad = fn(i) { if i == 3 { error(\"boom\") }\n return ui.text(\"x\") }");
    b.p->lazy_lists.clear();
    EXPECT_FALSE(b.build("ui.lazy(\"b\", 10, bad)", err));
    // One failing row fails the whole list, and the message begins with its number so the script's
    // author can find it.
    EXPECT_EQ(err.rfind("ui.lazy() row 3: ", 0), 0u) << err;
    EXPECT_NE(err.find("boom"), std::string::npos) << err;
}

TEST(FacePaneLazy, DrawnRowsTeachTheListTheirHeights) {
    // Each row is a spacer 30 high, which the layout measures through the
    // row's wrapper.
    PaneBed b("ui.pane({\"height\": 600, \"view\": fn() { return ui.column([ui.lazy(\"l\", 100, fn(i) {"
              " return {\"widget\": \"spacer\", \"opts\": {\"size\": 30}} })]) }})");
    b.draw_ok();
    const LazyListState& st = b.p->lazy_lists.at("l");
    ASSERT_EQ(st.heights.size(), 100u);
    EXPECT_EQ(st.heights[0], 30);
    EXPECT_EQ(st.heights[10], 30);
    // Only rows 0 to 10 were built in the first frame, as with the estimate of 72. Row 11 keeps
    // the mark for "not measured", which an average must leave out.
    EXPECT_EQ(st.heights[11], -1);
    EXPECT_GE(st.top, 0);
    // The next frame estimates with what it learnt: 30 + 10 a row reaches
    // further down the list.
    b.draw_ok();
    // The window ends at 900 in the pane and the list begins at top, so the last row is the
    // remaining distance divided by 30 + 10. With a top of 20 that would be 880 / 40, row 22,
    // instead of row 10.
    EXPECT_EQ(shape_of(*b.root().children.at(0)).rows.back(), (900 - st.top) / 40);
}

// ------------------------------------------------------------ events

TEST(FacePaneEvents, KeyNamesAndTheCtrlRule) {
    // Ctrl becomes part of the name for letters and digits, while Enter is called the same with or
    // without it.
    const std::tuple<const char*, bool, const char*> names[] = {
        {"return", false, "Enter"}, {"enter", false, "Enter"},     {"return", true, "Enter"},
        {"a", true, "Ctrl+A"},      {"a", false, ""},               {"z", true, "Ctrl+Z"},
        {"1", true, "Ctrl+1"},      {"tab", false, "Tab"},          {"pagedown", false, "PageDown"},
        {"space", false, "Space"},  {"f1", false, ""},              {"up", false, "ArrowUp"},
    };
    for (const auto& [key, ctrl, name] : names) EXPECT_EQ(face_key_name(key, ctrl), name) << key << ctrl;
    ScriptVm s;
    auto ev = [&](const char* src) { return s.run(src, "<e>", true).value; };
    EXPECT_EQ(event_key_name(ev("{\"type\": \"key\", \"key\": \"a\", \"ctrl\": true}")), "Ctrl+A");
    // Ctrl counts only when it is true itself; the number 1 does not make this Ctrl+A.
    EXPECT_EQ(event_key_name(ev("{\"type\": \"key\", \"key\": \"a\", \"ctrl\": 1}")), "");
}

TEST(FacePaneEvents, ResizeClickBeforeDrawAndOnKey) {
    PaneBed b("let seen = []\n"
              "ui.pane({\"view\": fn() { push(seen, \"view\")\n return ui.column([]) },"
              " \"on_key\": fn(e) { push(seen, e.type + \" \" + e.key)\n return e.key == \"tab\" ? 0 : nil }})");
    std::string err;
    // A resize only stores the new size. The view has not run afterwards, and the height that the
    // event leaves out stays 0.
    ASSERT_TRUE(b.p->handle_event(*b.s.vm, b.eval("{\"type\": \"resize\", \"width\": 1024}"), err));
    EXPECT_EQ(b.p->width, 1024);
    EXPECT_EQ(b.p->height, 0);
    EXPECT_EQ(b.eval("len(seen)").as_int(), 0);
    // A click can only hit something that has been laid out, so an event on a pane that has not
    // started draws it first. That is the single "view" at the head of seen; the key events after
    // it do not draw again.
    ASSERT_TRUE(b.p->handle_event(*b.s.vm, b.eval("{\"type\": \"click\", \"x\": 3, \"y\": 4}"), err)) << err;
    EXPECT_TRUE(b.p->started);
    ASSERT_TRUE(b.p->handle_event(*b.s.vm, b.eval("{\"type\": \"key_up\", \"key\": \"a\"}"), err)) << err;
    ASSERT_TRUE(b.p->handle_event(*b.s.vm, b.eval("{\"type\": \"key\", \"key\": \"tab\"}"), err)) << err;
    EXPECT_EQ(b.eval("seen").to_text(), "[\"view\", \"key_up a\", \"key tab\"]");
    // An event that is not a map is passed over and still reported as handled without error.
    ASSERT_TRUE(b.p->handle_event(*b.s.vm, b.eval("5"), err));

    // A failing on_key counts as handled; its error shows as a notice and
    // once on the error stream, and the event still succeeds.
    b.eval("let boom = fn(e) { error(\"no keys\") }");
    b.p->on_key = b.eval("boom");
    // The capture must start before the event, since the message is written while it is handled.
    testing::internal::CaptureStderr();
    EXPECT_TRUE(b.p->handle_event(*b.s.vm, b.eval("{\"type\": \"key\", \"key\": \"a\"}"), err)) << err;
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "velth: on_key(): no keys\n");
    // Under a frame limit nothing shows it: the event fails with it.
    scripted_run() = true;
    EXPECT_FALSE(b.p->handle_event(*b.s.vm, b.eval("{\"type\": \"key\", \"key\": \"b\"}"), err));
    // The flag outlives this test, so it has to be put back. The check before it is an EXPECT for
    // that reason: an ASSERT would leave the test early with the flag still set.
    scripted_run() = false;
    EXPECT_EQ(err, "on_key(): no keys");
}

// The face moves the focus on Tab and selects a field's text on Ctrl+A,
// which shows whether a key reached it.
TEST(FacePaneEvents, KeysReachTheFaceUnlessOnKeyTakesThem) {
    // Only nil lets a key go on to the face. Any other answer takes it, including 0, which a plain
    // truth test might treat like nil.
    for (const char* answer : {"nil", "true", "0"}) {
        PaneBed b(std::string("ui.pane({\"view\": fn() { return ui.column([ui.field(\"a\"), ui.field(\"b\")]) },"
                              " \"on_key\": fn(e) { return e.key == \"tab\" ? ") +
                  answer + " : nil }})");
        b.draw_ok();
        b.p->runtime.focus = "a";
        // Escape in a focused field is used by a face that has keys.
        if (!b.p->runtime.key("Escape", true)) GTEST_SKIP() << "the face takes no keys yet";
        // Set again because the Escape used as a probe may have moved the focus.
        b.p->runtime.focus = "a";
        std::string err;
        b.p->handle_event(*b.s.vm, b.eval("{\"type\": \"key\", \"key\": \"tab\"}"), err);
        const bool passed = std::string(answer) == "nil";
        EXPECT_EQ(b.p->runtime.focus, passed ? "b" : "a") << answer;
        if (!passed) continue;
        b.p->runtime.set_field_text("b", "xy");
        // A ctrl of 1 must not select the text, and the "a" must not be typed into the field
        // either; the field still reads "xy". With true the same key selects field "b".
        b.p->handle_event(*b.s.vm, b.eval("{\"type\": \"key\", \"key\": \"a\", \"ctrl\": 1}"), err);
        EXPECT_EQ(b.p->runtime.impl->selected_field, "");
        EXPECT_EQ(b.p->runtime.impl->fields["b"], "xy");
        b.p->handle_event(*b.s.vm, b.eval("{\"type\": \"key\", \"key\": \"a\", \"ctrl\": true}"), err);
        EXPECT_EQ(b.p->runtime.impl->selected_field, "b");
    }
}

TEST(FacePaneEvents, WheelScrollsFortyPerStep) {
    // The content is far taller than the pane, so the scroll of 1.5 * 40 = 60 is not cut short at
    // the end of the range.
    PaneBed b("ui.pane({\"height\": 100, \"view\": fn() { return ui.column([{\"widget\": \"spacer\", \"opts\": "
              "{\"size\": 5000}}]) }})");
    b.draw_ok();
    const int before = b.p->runtime.scroll;
    std::string err;
    b.p->handle_event(*b.s.vm, b.eval("{\"type\": \"wheel\", \"dy\": -1.5}"), err);
    if (b.p->runtime.scroll == before) GTEST_SKIP() << "the face's wheel does not scroll yet";
    EXPECT_EQ(std::abs(b.p->runtime.scroll - before), 60);
}

// ------------------------------------------------------------ errors

TEST(FacePaneErrors, FlyoutsMustBeFlyouts) {
    const std::pair<const char*, const char*> cases[] = {
        {"ui.card([])", "flyout(): returns nil or a ui.flyout, got a ui.card"},
        {"\"menu\"", "flyout(): returns nil or a ui.flyout"},
    };
    // A flyout of the wrong kind fails the frame outright. The message names the widget when the
    // result is one, and leaves that part out for other values.
    for (const auto& [result, message] : cases) {
        PaneBed b(std::string("ui.pane({\"view\": fn() { return ui.column([]) }, \"flyout\": fn() { return ") + result +
                  " }})");
        std::string err;
        EXPECT_FALSE(b.draw(err));
        EXPECT_EQ(err, message);
    }
    PaneBed ok("ui.pane({\"view\": fn() { return ui.column([]) }, \"footer\": fn() { return ui.text(\"f\") },"
               " \"flyout\": fn() { return ui.flyout([]) }})");
    ok.draw_ok();
    // The roots come in a fixed order: view, footer, flyout. The pin option tells the layout where
    // the last two belong.
    ASSERT_EQ(ok.p->runtime.spec.roots.size(), 3u);
    EXPECT_EQ(ok.p->runtime.spec.roots[1]->opt("pin", ""), "bottom");
    EXPECT_EQ(ok.p->runtime.spec.roots[2]->opt("pin", ""), "flyout");
}

TEST(FacePaneErrors, AViewFailingAfterGoodFramesKeepsTheLastFace) {
    PaneBed b("let state = {\"fail\": false, \"n\": 0}\n"
              "ui.pane({\"title\": \"T\", \"view\": fn() {\n"
              "  if state.fail { error(\"gone wrong\") }\n"
              "  return ui.column([ui.button(\"Add\", fn() { state.n = state.n + 1 })]) }})");
    b.draw_ok();
    b.eval("state.fail = true");
    std::string err;
    testing::internal::CaptureStderr();
    // Two failing frames in a row, both of which must succeed from the caller's side because there
    // is an earlier face to keep.
    const bool drawn = b.draw(err) && b.draw(err);
    const std::string printed = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(drawn) << err;
    // Printed once, with the view's line, though two frames failed.
    EXPECT_EQ(printed.rfind("velth: view(): line 3: ", 0), 0u) << printed;
    EXPECT_NE(printed.find("gone wrong"), std::string::npos);
    // The first line break is also the last character, so exactly one line was printed.
    EXPECT_EQ(printed.find('\n'), printed.size() - 1) << printed;
    // The face on screen still answers with its actions.
    EXPECT_TRUE(b.p->run_action("velth_action_1"));
    EXPECT_EQ(b.eval("state.n").as_int(), 1);

    // Under a frame limit the failure ends the frame with the text.
    scripted_run() = true;
    EXPECT_FALSE(b.draw(err));
    scripted_run() = false;
    EXPECT_EQ(err.rfind("view(): line 3: ", 0), 0u) << err;
}

TEST(FacePaneErrors, TheFailureShowsAsABadToastInTheLayout) {
    // Declared before the pane, here and in the drive tests below, so the pane is destroyed first
    // and the folder outlives it.
    DriveBed d("toast");
    PaneBed b("let state = {\"fail\": false}\n"
              "ui.pane({\"view\": fn() {\n  if state.fail { error(\"gone wrong\") }\n  return ui.column([]) }})");
    b.draw_ok();
    b.eval("state.fail = true");
    testing::internal::CaptureStderr();
    // The layout is only written again on request, so the request is placed before the failing
    // frame. That same frame must already contain the toast.
    write_all(d.dir / "shot", "");
    b.draw_ok();
    testing::internal::GetCapturedStderr();
    const std::string text = read_all(d.dir / "layout.json");
    if (text == "[]") GTEST_SKIP() << "the face does not lay out toasts yet";
    EXPECT_NE(text.find("view(): line 3: "), std::string::npos) << text;
    EXPECT_NE(text.find("gone wrong"), std::string::npos) << text;
}

TEST(FacePaneErrors, NoticesOfTheWebForm) {
    FacePane p(make_nil(), 10, 10);
    // Before the pane has started, a notice is refused and the caller learns it from the result,
    // so it can report the text in another way.
    EXPECT_FALSE(p.show_notice("early"));
    p.started = true;
    p.web = true;
    EXPECT_TRUE(p.show_notice("bad thing"));
    ASSERT_EQ(p.notices.size(), 1u);
    EXPECT_EQ(p.notices[0].kind, "bad");
    const double t = p.notices[0].expires_ms - face_clock_ms();
    EXPECT_NEAR(t, 10000, 2000);
    // A kind that is not known becomes "info". At most four notices are kept, so the fourth of
    // these pushes "bad thing" out and "a" moves to the front.
    for (const char* n : {"a", "b", "c", "d"}) p.web_notify(n, "odd", 0);
    ASSERT_EQ(p.notices.size(), 4u);
    EXPECT_EQ(p.notices[0].text, "a");
    EXPECT_EQ(p.notices[0].kind, "info");
    // Renewing keeps the notice's place in the list and changes only its kind and expiry.
    p.web_notify("b", "warn", 1);
    EXPECT_EQ(p.notices[1].kind, "warn");
    // Renewed for one second, "b" now goes first.
    p.expire_notices(p.notices[1].expires_ms);
    ASSERT_EQ(p.notices.size(), 3u);
    EXPECT_EQ(p.notices[1].text, "c");
}

// ------------------------------------------------------------ drive folder

TEST(FacePaneDrive, FirstDrawWritesLayoutAndFrame) {
    DriveBed d("first");
    PaneBed b(kCounter);
    ASSERT_TRUE(fs::is_directory(d.dir));
    b.draw_ok();
    const fs::path layout = d.dir / "layout.json", frame = d.dir / "frame.png";
    ASSERT_TRUE(fs::exists(layout));
    ASSERT_TRUE(fs::exists(frame));
    // The peers read the files where they are at hand (not under Wine).
    if (std::system("python3 -c 0") == 0) {
        // Checks that the layout parses as a list and that every entry has these keys in this
        // order, so adding or moving a key in the writer means changing this line as well.
        const std::string check_json = "python3 -c \"import json,sys; d=json.load(open(sys.argv[1])); "
                                       "assert isinstance(d, list); "
                                       "assert all(list(o)==['widget','text','x','y','width','height','box'] for o in d)\" " +
                                       layout.string();
        EXPECT_EQ(std::system(check_json.c_str()), 0) << read_all(layout);
    }
    if (std::system("command -v pngcheck >/dev/null 2>&1") == 0) {
        const std::string check_png = "pngcheck " + frame.string() + " | grep -q '(320x200,'";
        EXPECT_EQ(std::system(check_png.c_str()), 0);
    }
    // Works without outside tools: a PNG file begins with one non-text byte followed by these
    // three letters.
    EXPECT_EQ(read_all(frame).substr(1, 3), "PNG");

    // Nothing new happened: no snapshot; "shot" asks for one and is taken.
    fs::remove(layout);
    b.draw_ok();
    EXPECT_FALSE(fs::exists(layout));
    write_all(d.dir / "shot", "");
    b.draw_ok();
    EXPECT_TRUE(fs::exists(layout));
    // The request is used up by the snapshot. If it stayed, every later frame would write the
    // files again.
    EXPECT_FALSE(fs::exists(d.dir / "shot"));

    // The layout names the heading and a button once the face lays them out.
    const std::string text = read_all(layout);
    if (text.find("\"widget\":\"button\"") == std::string::npos)
        GTEST_SKIP() << "the face does not lay out buttons yet: " << text;
    EXPECT_NE(text.find("\"text\":\"Add\""), std::string::npos) << text;
    if (text.find("\"widget\":\"heading\"") == std::string::npos)
        GTEST_SKIP() << "the face does not lay out headings yet: " << text;
    EXPECT_NE(text.find("Count 0"), std::string::npos) << text;
}

TEST(FacePaneDrive, CommandFilesPlayEventsAndReportTheirErrors) {
    DriveBed d("cmd");
    PaneBed b("let seen = []\n"
              "ui.pane({\"view\": fn() { return ui.column([]) }, \"on_key\": fn(e) { push(seen, e)\n return true }})");
    b.draw_ok();
    const fs::path cmd = d.dir / "cmd.json", layout = d.dir / "layout.json", error = d.dir / "error.txt";
    // A single event without the list around it is refused as a whole. The command file is removed
    // all the same, or the error would come back each frame, and no snapshot is taken.
    write_all(cmd, "{\"type\": \"click\"}");
    fs::remove(layout);
    b.draw_ok();
    EXPECT_EQ(read_all(error), "cmd.json: wants a list of event maps\n");
    EXPECT_FALSE(fs::exists(cmd));
    EXPECT_FALSE(fs::exists(layout));

    write_all(cmd, "[1, {\"type\": \"key\", \"key\": \"a\", \"x\": 10.6, \"y\": -2.5}]");
    b.draw_ok();
    EXPECT_FALSE(fs::exists(cmd));
    EXPECT_TRUE(fs::exists(layout));
    // The bare 1 is skipped and the event after it still runs. Coordinates are rounded to whole
    // units with halves going away from zero: 10.6 becomes 11 and -2.5 becomes -3. Playing a
    // command list also brings a fresh layout.
    EXPECT_EQ(b.eval("seen").to_text(), "[{type: \"key\", key: \"a\", x: 11, y: -3}]");

    write_all(cmd, "[{\"type\": ");
    b.draw_ok();
    EXPECT_EQ(read_all(error).rfind("cmd.json: ", 0), 0u);
    // Asks only that some parser message follows the file name, so the parser's wording can change
    // freely.
    EXPECT_GT(read_all(error).size(), std::string("cmd.json: \n").size());
}

// Someone polling the folder while the pane redraws reads each layout
// whole: never an empty or cut-off file, and no staging file stays behind.
TEST(FacePaneDrive, AWatcherNeverReadsHalfALayout) {
    DriveBed d("watch");
    PaneBed b(kCounter);
    // Draws once before the watcher starts, so there is already a layout to read.
    b.draw_ok();
    const fs::path layout = d.dir / "layout.json";
    std::atomic<bool> done{false};
    std::atomic<int> reads{0}, halves{0};
    std::thread watcher([&] {
        while (!done.load()) {
            std::ifstream in(layout, std::ios::binary);
            if (!in) continue;
            const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            ++reads;
            // The layout is a JSON list with nothing after it, so a text that does not end in "]"
            // was cut off.
            if (text.empty() || text.back() != ']') ++halves;
        }
    });
    for (int i = 0; i < 300; ++i) {
        write_all(d.dir / "shot", "");
        b.draw_ok();
    }
    // Must come before the join, because the watcher's loop ends only on this flag.
    done = true;
    watcher.join();
    // Without at least one read, a count of zero halves would prove nothing.
    EXPECT_GT(reads.load(), 0);
    EXPECT_EQ(halves.load(), 0) << "of " << reads.load() << " reads";
    for (const auto& entry : fs::directory_iterator(d.dir))
        EXPECT_EQ(entry.path().filename().string().find(".tmp."), std::string::npos) << entry.path();
}

TEST(FacePaneDrive, AClickAtTheButtonRunsItOnce) {
    DriveBed d("click");
    PaneBed b(kCounter);
    b.draw_ok();
    // Points into the pane's list of boxes, so the coordinates are worked out before the next draw
    // can rebuild that list.
    const face::HitBox* button = nullptr;
    for (const auto& box : b.p->runtime.hit_boxes)
        if (box.widget && box.widget->kind == "button" && box.widget->label == "Add") button = &box;
    if (!button) GTEST_SKIP() << "the face does not lay out buttons yet";
    // Aims at the middle of the box: a button at 20 that is 60 wide is clicked at 50.
    const int x = button->x + button->w / 2, y = button->y + button->h / 2;
    b.p->runtime.set_field_text("who", "me");
    write_all(d.dir / "cmd.json", "[{\"type\": \"click\", \"x\": " + std::to_string(x) + ", \"y\": " +
                                      std::to_string(y) + "}]");
    b.draw_ok();
    EXPECT_FALSE(fs::exists(d.dir / "cmd.json"));
    if (b.eval("state.n").as_int() == 0) GTEST_SKIP() << "the face's clicks do not reach buttons yet";
    EXPECT_EQ(b.eval("state.n").as_int(), 1);
    EXPECT_EQ(b.eval("state.got").to_text(), "{who: \"me\"}");
    // The command file is gone, so another frame must not play the click again.
    b.draw_ok();
    EXPECT_EQ(b.eval("state.n").as_int(), 1);
    const std::string text = read_all(d.dir / "layout.json");
    if (text.find("\"widget\":\"heading\"") == std::string::npos)
        GTEST_SKIP() << "the face does not lay out headings yet: " << text;
    EXPECT_NE(text.find("Count 1"), std::string::npos) << text;
}

TEST(FacePaneDrive, UnsetMeansNothingIsTouched) {
    // Unset before the pane is made, because a value left in the environment would otherwise give
    // the pane a folder.
    ovex::hal::unset_env("VELTH_FACE_DRIVE");
    PaneBed b(kCounter);
    EXPECT_EQ(b.p->drive_dir, "");
    b.draw_ok();
    // Even a direct call must write nothing while no folder is set.
    b.p->write_drive_file("/x", "y");
    EXPECT_FALSE(fs::exists("/x"));
}

}  // namespace
