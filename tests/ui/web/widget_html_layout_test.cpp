// The browser HTML of layout widgets: the entry (lazy lists, wrong values,
// the depth limit, unknown kinds), grids, columns, rows, cards, dividers,
// texts, the options every widget takes, and stable action ids.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "ui/pane_ui/pane_bed.h"
#include "ui/pane_ui/widget_values.h"
#include "ui/web/widget_html.h"

#include "ui/web/widget_html_a_bed.h"
#include "oracle.h"

using namespace widget_html_a;

namespace {

// Each case renders one script expression and compares the whole output string, so a change in the
// order of classes, style declarations or attributes fails here even when a browser would show the
// same thing. Failures come back from render as text starting with "error: ", which lets good and
// failing sources share one table.
TEST(WidgetHtmlLayout, EachCaseWritesExactlyItsMarkup) {
    // One bed serves the whole table, so every case runs on whatever state the earlier ones left
    // behind.
    HtmlBed h;
    // The numbers trace how options are held to their range. A grid without options gets 2 columns
    // and a 12px gap, columns 0 becomes 1, 20 becomes 12 and 2.9 is cut to 2. A gap is not held:
    // -4 is written as -4px. For a column, a radius of 0 or a width of -1 writes no declaration at
    // all.
    const Case cases[] = {
        // grid: columns held to 1 ... 12, min_cell only without columns, gap as given
        {"ui.grid([ui.text(\"a\")])",
         "<div class=\"w-grid\" style=\"display:grid;grid-template-columns:repeat(2,minmax(0,1fr));gap:12px;\">"
         "<div class=\"w-text\">a</div></div>"},
        {"ui.grid({\"columns\": 0}, [])",
         "<div class=\"w-grid\" style=\"display:grid;grid-template-columns:repeat(1,minmax(0,1fr));gap:12px;\"></div>"},
        {"ui.grid({\"columns\": 20, \"gap\": 0}, [])",
         "<div class=\"w-grid\" style=\"display:grid;grid-template-columns:repeat(12,minmax(0,1fr));gap:0px;\"></div>"},
        {"ui.grid({\"min_cell\": 120, \"gap\": -4}, [])",
         "<div class=\"w-grid\" style=\"display:grid;grid-template-columns:repeat(auto-fit,minmax(min(120px,100%),1fr));"
         "gap:-4px;\"></div>"},
        {"ui.grid({\"min_cell\": 120, \"columns\": 3}, [])",
         "<div class=\"w-grid\" style=\"display:grid;grid-template-columns:repeat(3,minmax(0,1fr));gap:12px;\"></div>"},
        {"ui.grid({\"columns\": 2.9}, [])",
         "<div class=\"w-grid\" style=\"display:grid;grid-template-columns:repeat(2,minmax(0,1fr));gap:12px;\"></div>"},
        // card, column and row defaults; align end and its class
        {"ui.card([])", "<div class=\"w-column w-card\" style=\"gap:14px;padding:18px;\"></div>"},
        {"ui.row({\"align\": \"end\"}, [])", "<div class=\"w-row\" style=\"gap:8px;padding:0px;align-items:flex-end;\"></div>"},
        {"ui.column({\"align\": \"right\"}, [])",
         "<div class=\"w-column w-end\" style=\"gap:8px;padding:0px;align-items:flex-end;\"></div>"},
        {"ui.card({\"align\": \"end\"}, [])",
         "<div class=\"w-column w-card w-end\" style=\"gap:14px;padding:18px;align-items:flex-end;\"></div>"},
        {"ui.row({\"align\": \"left\", \"justify\": \"between\", \"gap\": 3, \"pad\": 5}, [])",
         "<div class=\"w-row\" style=\"gap:3px;padding:5px;align-items:flex-start;justify-content:space-between;\"></div>"},
        {"ui.row({\"align\": \"center\", \"justify\": \"center\"}, [])",
         "<div class=\"w-row\" style=\"gap:8px;padding:0px;align-items:center;justify-content:center;\"></div>"},
        // every table option of a column, in its order
        {"ui.column({\"card\": true, \"bg\": \"#112233\", \"border\": \"1px solid red\", \"radius\": 4, \"width\": 200,"
         " \"height\": 50, \"grow\": true, \"fit\": true, \"max_width\": 600, \"rail\": true, \"dot\": \"ok\"}, [])",
         "<div class=\"w-column w-card w-rail\" style=\"gap:8px;padding:0px;background:#112233;border:1px solid red;"
         "border-radius:4px;width:200px;flex:none;height:50px;flex:1 1 0;min-width:0;max-width:600px;width:100%;"
         "margin-left:auto;margin-right:auto;box-sizing:border-box;--dot:var(--ok);\"></div>"},
        {"ui.column({\"fit\": true, \"radius\": 0, \"width\": -1}, [])",
         "<div class=\"w-column\" style=\"gap:8px;padding:0px;flex:0 0 auto;\"></div>"},
        // fit, max_width and rail belong to columns only
        {"ui.row({\"fit\": true, \"max_width\": 600, \"rail\": true}, [])",
         "<div class=\"w-row\" style=\"gap:8px;padding:0px;\"></div>"},
        {"ui.card({\"max_width\": 600, \"rail\": true}, [])",
         "<div class=\"w-column w-card\" style=\"gap:14px;padding:18px;\"></div>"},
        {"ui.row({\"dot\": \"none\"}, [])", "<div class=\"w-row w-nodot\" style=\"gap:8px;padding:0px;--dot:none;\"></div>"},
        {"ui.row({\"dot\": \"#f00\"}, [])", "<div class=\"w-row\" style=\"gap:8px;padding:0px;--dot:#f00;\"></div>"},
        // css_safe drops what could end a declaration
        {"ui.row({\"bg\": \"red;x:url('a')\\\"\", \"border\": \"<b>\"}, [])",
         "<div class=\"w-row\" style=\"gap:8px;padding:0px;background:redxurl(a);border:b;\"></div>"},
        // the common options
        {"ui.text(\"t\", {\"class\": \"big one\", \"cls\": \"no\", \"theme\": \"dark\", \"shadow\": true,"
         " \"gradient\": \"#000, #fff\", \"style\": \"color:red\"})",
         "<div class=\"w-text big one theme-dark\" style=\"box-shadow:0 4px 14px rgba(0,0,0,.45);"
         "background:linear-gradient(#000, #fff);color:red;\">t</div>"},
        {"ui.text(\"t\", {\"cls\": \"a b\", \"gradient\": \"red\", \"shadow\": false})",
         "<div class=\"w-text a b\">t</div>"},
        {"ui.text(\"t\", {\"gradient\": \"red;x,blue}y\"})",
         "<div class=\"w-text\" style=\"background:linear-gradient(redx,bluey);\">t</div>"},
        {"ui.text(\"t\", {\"size\": 12, \"style\": \"margin:0;\"})",
         "<div class=\"w-text\" style=\"font-size:12px;margin:0;\">t</div>"},
        // the style option is unfiltered but escaped: its quote cannot end the attribute
        {"ui.column({\"style\": \"color:red\\\" onmouseover=\\\"alert(1)\"}, [])",
         "<div class=\"w-column\" style=\"gap:8px;padding:0px;color:red&quot; onmouseover=&quot;alert(1);\"></div>"},
        {"ui.text(\"t\", {\"class\": \"x\\\" onclick=\\\"y\", \"theme\": \"<t>\"})",
         "<div class=\"w-text x&quot; onclick=&quot;y theme-&lt;t&gt;\">t</div>"},
        // divider
        {"ui.divider()", "<hr class=\"w-divider\">"},
        {"ui.divider({\"style\": \"margin:0\", \"class\": \"thin\"})", "<hr class=\"w-divider thin\" style=\"margin:0;\">"},
        // text styles
        {"ui.text(\"a<b&'c'\", {\"dim\": true, \"bold\": true, \"mono\": true, \"italic\": true, \"size\": 13,"
         " \"color\": \"ok\", \"align\": \"right\", \"grow\": true, \"fit\": true})",
         "<div class=\"w-text dim bold mono italic\" style=\"font-size:13px;color:var(--ok);text-align:right;"
         "flex:1 1 0;min-width:0;\">a&lt;b&amp;&#39;c&#39;</div>"},
        {"ui.text(\"x\", {\"bold\": nil, \"mono\": false, \"dim\": 0, \"size\": -2, \"color\": \"#abc\", \"fit\": true})",
         "<div class=\"w-text dim\" style=\"font-size:-2px;color:#abc;flex:none;\">x</div>"},
        {"ui.text(\"x\", {\"color\": \"red;background:x\", \"align\": \"\"})",
         "<div class=\"w-text\" style=\"color:redbackgroundx;\">x</div>"},
        {"ui.text(\"x\", {\"color\": \"ink\"})", "<div class=\"w-text\" style=\"color:ink;\">x</div>"},
        // a children entry that is no list gives no children
        {"{\"widget\": \"column\", \"opts\": {}, \"children\": 5}",
         "<div class=\"w-column\" style=\"gap:8px;padding:0px;\"></div>"},
        {"{\"widget\": \"text\", \"label\": 12.5}", "<div class=\"w-text\">12.5</div>"},
        // errors
        {"{\"a\": 1}", "error: a widget (ui.column, ui.text, ...) is expected, got a map"},
        {"{\"widget\": 3}", "error: a widget (ui.column, ui.text, ...) is expected, got a map"},
        {"true", "error: a widget (ui.column, ui.text, ...) is expected, got a bool"},
        {"{\"widget\": \"flyout\", \"opts\": {}}", "error: ui.flyout has no web rendering"},
        {"{\"widget\": \"Column\", \"opts\": {}}", "error: ui.Column has no web rendering"},
        {"ui.column([ui.text(\"a\"), {\"widget\": \"nope\"}, ui.text(\"b\")])", "error: ui.nope has no web rendering"},
    };
    // The last case is the column whose second child has an unknown kind, so the prefix check
    // after the loop reads the state straight after that failure. Keep that case last when adding
    // to the table.
    for (const Case& c : cases) EXPECT_EQ(h.render(c.source), c.html) << c.source;
    // A failing child leaves the container's path as it was.
    EXPECT_EQ(h.b.p->action_prefix, "");
}

// The start depth is passed in and the outermost widget sits at it. From 0, a chain of 201 columns
// fills depths 0 to 200 and passes, while the 202nd column would sit at 201 and fails the whole
// render.
TEST(WidgetHtmlLayout, DepthLimitHoldsAt200) {
    HtmlBed h;
    // columns nested `levels` deep, the innermost empty
    auto chain = [](int levels) {
        // The chain is built from the inside out: w starts as the innermost column and each turn
        // wraps it in a new one. chain(1) never enters the loop, and chain(3) runs it for i = 1
        // and 2, giving three columns.
        Value w = make_widget("column", make_nil());
        w.map_obj()->set("children", make_list({}));
        for (int i = 1; i < levels; ++i) {
            Value outer = make_widget("column", make_nil());
            outer.map_obj()->set("children", make_list({w}));
            w = outer;
        }
        return w;
    };
    std::string out, err;
    ASSERT_TRUE(render_widget_html(*h.b.p, chain(201), out, err, 0)) << err;
    // Counting the opening tags shows that every level was written, since a render that silently
    // stopped early would also return true. The pattern ends with the closing quote, so it matches
    // only columns without a further class.
    EXPECT_EQ(count_of(out, "<div class=\"w-column\""), 201u);
    out.clear();
    EXPECT_FALSE(render_widget_html(*h.b.p, chain(202), out, err, 0));
    EXPECT_EQ(err, "the widgets nest more than 200 deep");
    // Both failures give the same message. Without this clear, the text left by the first one
    // could satisfy the comparison after the second.
    err.clear();
    // A single column started at 201 fails on its own, so the limit depends on the depth passed in
    // and not on how many widgets this call has visited.
    EXPECT_FALSE(render_widget_html(*h.b.p, chain(1), out, err, 201));
    EXPECT_EQ(err, "the widgets nest more than 200 deep");
}

TEST(WidgetHtmlLayout, LazyListIsAColumnOfEveryRowAtItsOwnDepth) {
    HtmlBed h;
    // The expected markup comes from an ordinary column with the same three rows. Its gap is given
    // as 10 because a lazy list defaults to 10 where a column defaults to 8.
    const std::string column =
        h.render("ui.column({\"gap\": 10}, [ui.text(\"r0\"), ui.text(\"r1\"), ui.text(\"r2\")])");
    EXPECT_EQ(h.render("ui.lazy(\"l\", 3, fn(i) { return ui.text(\"r\" + str(i)) })"), column);
    EXPECT_EQ(h.render("ui.lazy(\"l\", 2, fn(i) { return ui.text(\"r\") }, {\"gap\": 3})"),
              "<div class=\"w-column\" style=\"gap:3px;padding:0px;\"><div class=\"w-text\">r</div>"
              "<div class=\"w-text\">r</div></div>");
    // Its rows sit one level below the list, not two.
    EXPECT_NE(h.render("ui.lazy(\"l\", 1, fn(i) { return ui.text(\"r\") })", 199).rfind("error", 0), 0u);
    // The second argument of render is the start depth. Started at 199, the list's row sits at
    // 200, the last depth allowed; started at 200, the row would be at 201 and the render fails.
    EXPECT_EQ(h.render("ui.lazy(\"l\", 1, fn(i) { return ui.text(\"r\") })", 200),
              "error: the widgets nest more than 200 deep");
    // The row function fails for i == 1 only. Rows count from 0, so the message names row 1 for
    // the second of the three. The start of the message is compared exactly, but the script's own
    // text only has to appear somewhere after it.
    const std::string failed =
        h.render("ui.lazy(\"l\", 3, fn(i) { if i == 1 { error(\"boom\") }\n return ui.text(\"r\") })");
    EXPECT_EQ(failed.rfind("error: ui.lazy() row 1: ", 0), 0u) << failed;
    EXPECT_NE(failed.find("boom"), std::string::npos) << failed;
    // A stale text in the caller's error does not fail a good list.
    std::string out, err = "older";
    // The call must report success by its own result. If it judged by whether err is empty, the
    // text "older" would turn this good list into a failure.
    EXPECT_TRUE(render_widget_html(*h.b.p, h.b.eval("ui.lazy(\"l\", 1, fn(i) { return ui.text(\"r\") })"), out, err, 0));
}

// A path is built from child indexes, starting empty at the root. In this page the card is child 0
// of the row that is child 1, hence "/1/0", and the next two boxes are "/2" and "/3".
TEST(WidgetHtmlLayout, TappableBoxesGetStableIdsFromTheirPathAndDescription) {
    HtmlBed h;
    // All three tappable boxes share the one function f, so the function cannot be what tells
    // their ids apart; the path and the description do.
    const std::string page =
        "let f = fn() { 1 }\n"
        "ui.column([ui.text(\"a\"), ui.row([ui.card({\"on_click\": f}, [])]), ui.column({\"on_click\": f}, []),"
        " ui.row({\"on_click\": f, \"class\": \"c\"}, []), ui.column({\"on_click\": 5}, [])])";
    const std::string first = h.render(page);
    // The page has four on_click entries but only three actions, because the last column's
    // on_click is the number 5.
    ASSERT_EQ(h.b.p->actions.size(), 3u);
    const std::vector<std::pair<std::string, std::string>> keys = {
        {"/1/0", "the card's on_click"}, {"/2", "the column's on_click"}, {"/3", "the row's on_click"}};
    // ids runs parallel to keys: 0 is the card, 1 the column and 2 the row. The checks below rely
    // on that order.
    std::vector<std::string> ids;
    for (const auto& [path, what] : keys) ids.push_back(known_id(path, what));
    for (size_t i = 0; i < keys.size(); ++i) {
        // The count check has to come before the lookup on the next line, because indexing a map
        // with a missing key inserts an empty entry.
        ASSERT_TRUE(h.b.p->actions.count(ids[i])) << ids[i];
        EXPECT_EQ(h.b.p->actions[ids[i]].origin, keys[i].second);
    }
    // The match runs from the opening tag to the closing one, which pins the attribute order:
    // class, style, role, tabindex, data-act.
    EXPECT_NE(first.find("<div class=\"w-column w-card w-tappable\" style=\"gap:14px;padding:18px;\" role=\"button\""
                         " tabindex=\"0\" data-act=\"" + ids[0] + "\"></div>"),
              std::string::npos)
        << first;
    // The box's own class "c" goes before w-tappable, which is added last.
    EXPECT_NE(first.find("<div class=\"w-row c w-tappable\" style=\"gap:8px;padding:0px;\" role=\"button\" tabindex=\"0\""
                         " data-act=\"" + ids[2] + "\"></div>"),
              std::string::npos)
        << first;
    // An on_click that is not a function is no action.
    EXPECT_NE(first.find("<div class=\"w-column\" style=\"gap:8px;padding:0px;\"></div></div>"), std::string::npos);
    // The same page again gives the same ids; a second render into the same
    // table repeats the path and gets "x".
    EXPECT_EQ(h.render(page), first);
    std::string out, err;
    // This calls the renderer directly, so the table still holds the actions of the h.render
    // above. The column at "/2" meets its own id there and is stored under that id with an "x"
    // added.
    ASSERT_TRUE(render_widget_html(*h.b.p, h.b.eval(page), out, err, 0));
    EXPECT_TRUE(h.b.p->actions.count(ids[1] + "x"));
    // Without the web flag, counted ids.
    h.b.p->web = false;
    // This check comes last because clearing the web flag changes the id scheme for any later
    // render on this bed.
    EXPECT_NE(h.render(page).find("data-act=\"velth_action_1\""), std::string::npos);
}

// The expected ids are constants in a table. Here Python computes them again from the same keys,
// so the constants do not rest on the C++ hash alone.
TEST(WidgetHtmlOracle, KnownActionIdsAreFnv1a64OfPathAndDescription) {
    // The table is split into two lists so that one Python call covers all keys. The results are
    // compared by position, so both lists must keep the table's order.
    std::vector<std::pair<std::string, std::string>> keys;
    std::vector<std::string> ids;
    for (const auto& [key, id] : kKnownIds) {
        keys.push_back(key);
        ids.push_back(id);
    }
    const std::vector<std::string> python = python_action_ids(keys);
    // An empty result stands for a missing interpreter and has to be handled before the
    // comparison, which would otherwise report every id as wrong.
    if (python.empty()) VELTH_PEER_MISSING("python3") << "python3 is not installed";
    EXPECT_EQ(python, ids);
}

// The page puts hostile text into nearly every option that reaches an attribute, as well as into
// the texts, and a separate parser then reads the result back.
TEST(WidgetHtmlLayoutOracle, HostileTextsStayTextAndAttributesStayWhole) {
    HtmlBed h;
    // "@H" and "@L" are placeholders, so the hostile text never has to be quoted inside the script
    // source. The card's on_click is there to bring role, tabindex and data-act into the output.
    Value page = h.b.eval(
        "ui.grid({\"class\": \"@H\", \"style\": \"@H\"}, [ui.column({\"bg\": \"@H\", \"border\": \"@H\", \"dot\": \"@H\","
        " \"align\": \"@H\", \"justify\": \"@H\", \"theme\": \"@H\", \"gradient\": \"@H,@H\"}, [ui.text(\"@H\","
        " {\"color\": \"@H\", \"align\": \"@H\", \"style\": \"@L\"}), ui.text(\"@L\", {\"cls\": \"@L\"}),"
        " ui.card({\"style\": \"@H\", \"on_click\": fn() { 1 }}, []), ui.divider({\"style\": \"@H\", \"class\": \"@H\"})])])");
    // The placeholders are replaced in the evaluated value, so this must happen after eval and
    // before the render.
    plant_hostile(page);
    const std::string html = h.render_value(page);
    // An error text contains none of the page's markup, so checking it would prove nothing; the
    // test stops here instead. With position 0, rfind matches only at the start of the string.
    ASSERT_EQ(html.rfind("error", 0), std::string::npos) << html;
    // The tag and attribute lists name what this page may contain. A widget added to the page that
    // writes another tag or attribute needs its name added here. The theme has its own entry
    // because its text is joined to "theme-".
    const std::string report =
        python_check(html, "div hr", "class style role tabindex data-act", {kHostile, kLatin1Read},
                     {kHostile, std::string("theme-") + kHostile, kLatin1Read});
    if (report == "no python3") VELTH_PEER_MISSING("python3") << "python3 is not installed";
    EXPECT_EQ(report, "") << html;
}

}  // namespace
