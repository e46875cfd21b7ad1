// A ui.pane's browser page: the JSON the pane script builds from, the HTML
// frame around the widgets, markup inside a view, the small shared writers
// and the services the web server calls.
#include <gtest/gtest.h>

#include <cmath>
#include <regex>

#include "core/decimal/decimal.h"
#include "crypto/base64.h"
#include "ui/images/decoded_image.h"
#include "ui/pane_ui/web_page.h"
#include "ui/pane_ui/web_pieces.h"
#include "ui/web/pane_services.h"

#include "ui/pane_ui/pane_bed.h"

using namespace pane_bed;

namespace {

// A pane whose view returns the value the script `view` names; `more` adds
// options to ui.pane.
std::string pane_source(const std::string& prelude, const std::string& view, const std::string& more = "") {
    // The pane expression stands last, after the prelude's own line, so names the prelude defines
    // are visible in the view. `more` is pasted straight behind the view function's closing brace,
    // so it has to bring its own leading comma, as in `, "footer": fn() { ... }`.
    return prelude + "\nui.pane({\"view\": fn() { return " + view + " }" + more + "})";
}

// Each render helper has a twin for failure: json() and html() expect success and hand back the
// output, json_error() and html_error() expect failure and hand back the message. The checks
// inside are EXPECTs, so a broken expectation marks the test failed but still returns whatever
// text there is, and the caller's own comparison runs too.
struct WebBed : PaneBed {
    using PaneBed::PaneBed;
    std::string json() {
        std::string out, err;
        EXPECT_TRUE(p->page_json(*s.vm, out, err)) << err;
        return out;
    }
    std::string html() {
        std::string out, err;
        EXPECT_TRUE(p->page_html(*s.vm, out, err)) << err;
        return out;
    }
    std::string json_error() {
        std::string out, err;
        EXPECT_FALSE(p->page_json(*s.vm, out, err));
        return err;
    }
    std::string html_error() {
        std::string out, err;
        EXPECT_FALSE(p->page_html(*s.vm, out, err));
        return err;
    }
    // One widget value as JSON, written outside a page render.
    std::string widget(const Value& v, std::string* err_out = nullptr) {
        // This calls widget_json directly instead of through page_json, so the VM and the web flag
        // are set by hand first. The closing 0 is the starting depth, which the nesting tests
        // count from.
        p->vm = s.vm.get();
        p->web = true;
        std::string out, err;
        const bool ok = widget_json(*p, v, out, err, 0);
        // Passing `err_out` tells the helper that a failure is acceptable and that the caller will
        // check it. Without it, a failure here fails the test. A refused widget comes back as an
        // empty string either way.
        if (err_out) *err_out = err;
        else EXPECT_TRUE(ok) << err;
        return ok ? out : "";
    }
    std::string origin_of(const std::string& id) {
        auto it = p->actions.find(id);
        return it == p->actions.end() ? "<none>" : it->second.origin;
    }
};

// The seconds a notice or level has left vary with the clock.
std::string no_seconds(const std::string& text) {
    // Only numbers with exactly six decimals turn into S. A level's "value":0.5000 has four and
    // the .2s of an animation has one, so both stay in the text and are still compared.
    return std::regex_replace(text, std::regex("[0-9]+\\.[0-9]{6}"), "S");
}

// Wraps one divider in `levels` columns, from the inside out. The outermost column sits at depth
// 0, so the divider ends up at depth `levels`; nested_columns(0) is the bare divider.
Value nested_columns(int levels) {
    Value inner = make_map_value();
    inner.map_obj()->set("widget", make_string("divider"));
    for (int i = 0; i < levels; ++i) {
        Value outer = make_map_value();
        outer.map_obj()->set("widget", make_string("column"));
        outer.map_obj()->set("children", make_list({inner}));
        inner = outer;
    }
    return inner;
}

TEST(PageJson, TheViewAloneOrWrappedWithItsPinsAndNotices) {
    WebBed alone(pane_source("", "ui.button(\"Save\", fn() { })"));
    const std::string only = alone.json();
    // The full id is spelled out here, while the other tests replace ids by a pattern. A change in
    // how ids are derived therefore shows up in this test first.
    EXPECT_EQ(only, "{\"widget\":\"button\",\"label\":\"Save\",\"opts\":{},\"act\":\"a1540db00a964\"}");
    EXPECT_EQ(alone.origin_of("a1540db00a964"), "the button \"Save\"");
    EXPECT_EQ(alone.json(), only) << "the same widget keeps its id from one render to the next";

    WebBed pinned(pane_source("", "ui.text(\"v\")",
                              ", \"header\": fn() { return ui.button(\"Save\", fn() { }) }, \"footer\": fn() { "
                              "return ui.text(\"f\") }"));
    const std::string page = pinned.json();
    EXPECT_EQ(page.find("a1540db00a964"), std::string::npos) << "the header's button hashes with the path h";
    // With a header or footer the page becomes a column holding header, view and footer in that
    // order, where a lone view is written without a wrapper. Ids are masked so that only the
    // structure is compared.
    EXPECT_EQ(std::regex_replace(page, std::regex("a[0-9a-f]{12}"), "@"),
              "{\"widget\":\"column\",\"opts\":{\"gap\":8},\"children\":[{\"widget\":\"button\",\"label\":\"Save\","
              "\"opts\":{},\"act\":\"@\"},{\"widget\":\"text\",\"label\":\"v\",\"opts\":{}},"
              "{\"widget\":\"text\",\"label\":\"f\",\"opts\":{}}]}");
    EXPECT_EQ(pinned.p->page_seq, 1u);

    // Expiry times are absolute milliseconds on this clock, so both entries below have about five
    // seconds left. An expiry of 0 means the notice stays until something removes it.
    const double now = face_clock_ms();
    pinned.p->notices = {{"Hi \"you\"", "ok", now + 5000}, {"Kept", "info", 0}};
    pinned.p->level = {0.5, "play", "Up", now + 5000};
    const std::string with = pinned.json();
    // `page` ends with the closing brace of the outer object. Cutting at page.size() - 1 leaves
    // exactly what was inserted before that brace, plus the brace itself; the next check compares
    // everything in front of the cut with the earlier render.
    EXPECT_EQ(no_seconds(with.substr(page.size() - 1)),
              ",\"notices\":[{\"text\":\"Hi \\\"you\\\"\",\"kind\":\"ok\",\"seconds\":S},{\"text\":\"Kept\",\"kind\":"
              "\"info\",\"seconds\":S}],\"level\":{\"value\":0.5000,\"icon\":\"play\",\"label\":\"Up\","
              "\"seconds\":S}}")
        << "inside the outer object, before its last brace";
    EXPECT_EQ(with.substr(0, page.size() - 1), page.substr(0, page.size() - 1));
    EXPECT_NE(with.find("\"Kept\",\"kind\":\"info\",\"seconds\":0.000000}"), std::string::npos)
        << "a notice without expiry";
    // Moving the expiry one millisecond into the past stands in for waiting five seconds.
    pinned.p->notices[0].expires_ms = now - 1;
    pinned.p->level.expires_ms = now - 1;
    const std::string later = pinned.json();
    EXPECT_EQ(later.find("\"level\""), std::string::npos);
    EXPECT_EQ(later.find("Hi"), std::string::npos) << "an expired notice is dropped";
    // Rendering removes the expired notice from the pane's own list as well as from the output.
    // The one with expiry 0 is what remains.
    EXPECT_EQ(pinned.p->notices.size(), 1u);
}

TEST(PageJson, FailuresCarryThePartTheyCameFrom) {
    // Each message starts with the pane function whose result was refused, view() or footer(),
    // even when the fault lies in a child further down, as with the <b> inside the column.
    struct Row {
        const char* view;
        const char* more;
        const char* message;
    } rows[] = {
        {"3", "", "view(): a widget (ui.column, ui.text, ...) is expected, got a int"},
        {"{\"widget\": 5}", "", "view(): a widget (ui.column, ui.text, ...) is expected, got a map"},
        {"ui.text(\"v\")", ", \"footer\": fn() { return true }",
         "footer(): a widget (ui.column, ui.text, ...) is expected, got a bool"},
        {"{\"widget\": \"canvas\", \"canvas\": 5}", "", "view(): ui.canvas() expects a canvas handle as first argument"},
        {"{\"widget\": \"column\", \"children\": [el(\"b\", {\"on_hover\": fn() { }}, [])]}", "",
         "view(): <b on_hover>: a function here is an action: on_click, on_change or on_enter"},
    };
    for (const Row& row : rows) {
        WebBed b(pane_source("", row.view, row.more));
        EXPECT_EQ(b.json_error(), row.message) << row.view;
    }
}

TEST(PageJson, WidgetMembersOptionsAndActions) {
    // The prelude defines f so that the row values, evaluated later in the same VM, can use it as
    // a callback. The pane's own view plays no part in these checks.
    WebBed b(pane_source("let f = fn() { }", "ui.text(\"x\")"));
    // Functions cannot be written as JSON, so the rows show where they go: an on_ option moves
    // from opts to acts, a function under another member such as cb moves to fns, and one deeper
    // inside an option, such as g in m, is left out. An id of 7 becomes the string "7", a picture
    // path that cannot be loaded leaves no member behind, and a list among the children is joined
    // into one escaped html piece.
    struct Row {
        const char* value;
        const char* json;
        // A null pointer marks a row without any action, for which the origin check is skipped.
        const char* origin;  // of the first action the widget names
    } rows[] = {
        {"{\"widget\": \"button\", \"on_click\": f}", "{\"widget\":\"button\",\"opts\":{},\"act\":\"@\"}",
         "the button \"\""},
        {"{\"widget\": \"slider\", \"label\": \"Vol\", \"opts\": {\"min\": 0, \"on_change\": f, \"m\": {\"a\": 1, "
         "\"g\": f}}}",
         "{\"widget\":\"slider\",\"label\":\"Vol\",\"opts\":{\"min\":0,\"m\":{\"a\":1}},\"acts\":{\"on_change\":\"@\"}}",
         "the slider \"Vol\"'s on_change"},
        {"{\"widget\": \"tile\", \"extra\": [1, nil, true], \"cb\": f, \"id\": 7, \"value\": {\"k\": 2.5}, \"data\": "
         "\"d\"}",
         "{\"widget\":\"tile\",\"opts\":{},\"extra\":[1,null,true],\"fns\":{\"cb\":\"@\"},\"id\":\"7\",\"value\":"
         "{\"k\":2.5},\"data\":\"d\"}",
         "the tile's cb"},
        {"{\"widget\": \"field\", \"id\": \"name\", \"opts\": {\"value\": \"v\", \"on_enter\": f}}",
         "{\"widget\":\"field\",\"opts\":{\"value\":\"v\"},\"acts\":{\"on_enter\":\"@\"},\"id\":\"name\",\"value\":"
         "\"v\",\"enter\":\"@\"}",
         "the field's on_enter"},
        {"{\"widget\": \"file\", \"opts\": {\"on_change\": f}}",
         "{\"widget\":\"file\",\"opts\":{},\"acts\":{\"on_change\":\"@\"},\"id\":\"\",\"act\":\"@\"}",
         "the file's on_change"},
        {"{\"widget\": \"photo\", \"id\": \"ph\", \"src\": \"/no/such/picture.png\", \"points\": \"1,2\"}",
         "{\"widget\":\"photo\",\"opts\":{},\"points\":\"1,2\",\"id\":\"ph\"}", nullptr},
        {"{\"widget\": \"column\", \"children\": [[\"a\", \"<b>\"], \"t\"]}",
         "{\"widget\":\"column\",\"opts\":{},\"children\":[{\"widget\":\"html\",\"html\":\"a&lt;b&gt;\"},{\"widget\":"
         "\"html\",\"html\":\"t\"}]}",
         nullptr},
        {"ui.lazy(\"L\", 2, fn(i) { return ui.text(str(i)) }, {\"gap\": 3})",
         "{\"widget\":\"column\",\"opts\":{\"gap\":3},\"children\":[{\"widget\":\"text\",\"label\":\"0\",\"opts\":{}},"
         "{\"widget\":\"text\",\"label\":\"1\",\"opts\":{}}]}",
         nullptr},
        {"{\"widget\": \"text\", \"label\": \"\\u00e9\", \"opts\": {\"d\": decimal(\"1.50\")}}",
         "{\"widget\":\"text\",\"label\":\"\xc3\xa9\",\"opts\":{\"d\":1.50}}", nullptr},
    };
    for (const Row& row : rows) {
        // Actions of earlier rows are removed so that the origin looked up below can only come
        // from this row's widget.
        b.p->actions.clear();
        const std::string out = b.widget(b.eval(row.value));
        // Ids are hashes: compare the shape, then the first one's origin.
        const std::string shape = std::regex_replace(out, std::regex("\"a[0-9a-f]{12}x*\""), "\"@\"");
        EXPECT_EQ(shape, row.json) << row.value;
        if (row.origin) {
            std::smatch m;
            ASSERT_TRUE(std::regex_search(out, m, std::regex("a[0-9a-f]{12}x*"))) << out;
            EXPECT_EQ(b.origin_of(m.str()), row.origin) << row.value;
        }
    }
    // A date picker's on_change gets an id of its own beside the one among its acts.
    b.p->actions.clear();
    b.widget(b.eval("{\"widget\": \"datepicker\", \"id\": \"d\", \"opts\": {\"on_change\": f}}"));
    std::vector<std::string> origins;
    for (const auto& [id, entry] : b.p->actions) origins.push_back(entry.origin);
    // The map is keyed by hashed ids, so its order says nothing about which action came first.
    // Sorting makes the comparison stable: the origin with the quoted name comes first because a
    // space sorts before an apostrophe.
    std::sort(origins.begin(), origins.end());
    EXPECT_EQ(origins, (std::vector<std::string>{"the datepicker \"d\"'s on_change", "the datepicker's on_change"}));
}

TEST(PageJson, ValuesAtTheirEdges) {
    WebBed b(pane_source("", "ui.text(\"x\")"));
    // The empty opts map has to be in the script text, because the next line dereferences the
    // result of find("opts"). `opts` then refers into w, so every set() below changes the widget
    // that is rendered.
    Value w = b.eval("{\"widget\": \"text\", \"opts\": {}}");
    MapObj& opts = *w.map_obj()->find("opts")->map_obj();
    // JSON has no spelling for NaN or infinity, so both are expected as null. The real 3 is
    // written 3.0, which keeps it apart from an integer such as -12, and the lone byte E9, which
    // is not valid UTF-8, comes out as the two bytes C3 A9.
    opts.set("nan", make_real(std::nan("")));
    opts.set("inf", make_real(HUGE_VAL));
    opts.set("big", make_real(1e300));
    opts.set("whole", make_real(3));
    opts.set("neg", make_int(-12));
    opts.set("bytes1252", make_string("caf\xe9"));
    EXPECT_EQ(b.widget(w),
              "{\"widget\":\"text\",\"opts\":{\"nan\":null,\"inf\":null,\"big\":1e+300,\"whole\":3.0,\"neg\":-12,"
              "\"bytes1252\":\"caf\xc3\xa9\"}}");

    // 33 levels of lists inside "data": the 33rd is null.
    Value deep = make_list({});
    // The starting empty list plus 33 wraps makes 34 lists. The outer 33 are written as brackets
    // and the innermost, which would otherwise be [], is written as null, so excessive data is cut
    // short rather than refused.
    for (int i = 0; i < 33; ++i) deep = make_list({deep});
    Value d = b.eval("{\"widget\": \"text\"}");
    d.map_obj()->set("data", deep);
    std::string text = b.widget(d);
    EXPECT_NE(text.find(std::string(33, '[') + "null" + std::string(33, ']')), std::string::npos) << text;

    std::string err;
    // The limit is inclusive: with 200 columns the divider lies at depth 200 and is still written,
    // with 201 it lies at depth 201 and the whole widget is refused. Unlike deep data, widgets
    // nested too far are an error.
    EXPECT_NE(b.widget(nested_columns(200), &err), "") << err;
    EXPECT_EQ(b.widget(nested_columns(201), &err), "");
    EXPECT_EQ(err, "the widgets nest more than 200 deep");
}

TEST(PageJson, BrowserStateFillsFieldsAndPhotos) {
    WebBed b(pane_source("", "ui.text(\"x\")"));
    // Both widgets are evaluated once and rendered again as the browser state changes, so any
    // difference in the output comes from web_fields and held_fields alone.
    const Value field = b.eval("{\"widget\": \"field\", \"id\": \"name\", \"opts\": {\"value\": \"v\"}}");
    const Value photo = b.eval("{\"widget\": \"photo\", \"id\": \"ph\", \"points\": \"1,2\"}");
    b.p->web_fields["name"] = "typed";
    b.p->web_fields["ph"] = "9,9";
    EXPECT_NE(b.widget(field).find("\"value\":\"v\""), std::string::npos) << "typed but not held: the script's value";
    b.p->held_fields.insert("name");
    EXPECT_NE(b.widget(field).find("\"value\":\"typed\""), std::string::npos);
    // "ph" was never added to held_fields. A photo's points take the browser's value as soon as
    // there is one, whereas a text field also has to be held.
    EXPECT_NE(b.widget(photo).find("\"points\":\"9,9\""), std::string::npos) << "the browser's points win";
}

TEST(PageJson, PicturesArriveAsTheirBase64) {
    WebBed b(pane_source("", "ui.text(\"x\")"));
    const std::string out = b.widget(b.eval("{\"widget\": \"canvas\", \"id\": \"c\", \"canvas\": canvas_new(3, 2)}"));
    std::smatch m;
    ASSERT_TRUE(std::regex_search(out, m, std::regex("\"png\":\"([A-Za-z0-9+/=]+)\""))) << out;
    // Every PNG file starts with the same signature, so the first base64 characters are the same
    // for every PNG. Checking eight of them also shows that no data: prefix was left in front.
    EXPECT_EQ(m[1].str().substr(0, 8), "iVBORw0K") << "a PNG, without its data: prefix";
    // The encoded picture is stored on the pane under the widget kind and its id, here "canvas:"
    // followed by c.
    EXPECT_EQ(b.p->picture_uris.count("canvas:c"), 1u);
}

TEST(PageHtml, LevelNoticesPinsViewAndFlyoutInOrder) {
    // The view and pins are plain strings, so they add no markup of their own and the whole page
    // can be compared as one string. The flyout has a quote in its class and a callback, which
    // exercises both escaping and the action on the backdrop.
    WebBed b(pane_source("let f = fn() { }", "\"V\"",
                         ", \"header\": fn() { return \"H\" }, \"footer\": fn() { return \"F\" }, \"flyout\": fn() { "
                         "return {\"widget\": \"flyout\", \"opts\": {\"side\": \"bottom\", \"class\": \"a\\\"b\", "
                         "\"on_close\": f}, \"children\": [\"c1\", \"c2\"]} }"));
    const double now = face_clock_ms();
    b.p->notices = {{"Hi <b>", "warn", now + 5000}, {"Kept", "info", 0}};
    // 0.125 is 12.5 percent and is expected as 13%, both as the bar's width and as the number
    // beside it.
    b.p->level = {0.125, "play", "Up &", now + 5000};
    const std::string page = b.html();
    std::smatch m;
    // The flyout's on_close is the only action on this page, so the first data-act must be its id.
    // It is captured because the expected text below has to contain the same id.
    ASSERT_TRUE(std::regex_search(page, m, std::regex("data-act=\"(a[0-9a-f]{12})\""))) << page;
    EXPECT_EQ(b.origin_of(m[1].str()), "the flyout's on_close");
    const std::string x = "</span><button class=\"w-notice-x\" type=\"button\" aria-label=\"Dismiss\" "
                          "onclick=\"this.parentNode.remove()\">&times;</button></div>";
    // Only the notice with an expiry gets the fade-out animation; "Kept" has no style attribute at
    // all. The footer is preceded by a spacer, and the backdrop carries the close action, not the
    // flyout itself. With side "bottom" the flyout's style has no width.
    EXPECT_EQ(no_seconds(page),
              "<div class=\"w-level\" role=\"status\" style=\"animation:w-notice-out .2s ease Ss forwards\">"
              "<span class=\"w-level-l\">Up &amp;</span><span class=\"w-level-t\"><span class=\"w-level-f\" "
              "style=\"width:13%\"></span></span><b>13%</b></div>"
              "<div class=\"w-notices\"><div class=\"w-notice w-notice-warn\" role=\"status\" "
              "style=\"animation:w-notice-out .2s ease Ss forwards\"><span>Hi &lt;b&gt;" +
                  x + "<div class=\"w-notice w-notice-info\" role=\"status\"><span>Kept" + x +
                  "</div>"
                  "<div class=\"w-pin-top\">H</div>V<div class=\"w-pin-space\"></div><div class=\"w-pin-bottom\">F</div>"
                  "<div class=\"w-flyout-back\" role=\"button\" data-act=\"" +
                  m[1].str() +
                  "\"></div><div class=\"w-flyout w-fly-bottom a&quot;b\" style=\"gap:12px;padding:16px\">c1c2</div>");

    b.p->level = {1, "play", "", now + 5000};
    EXPECT_NE(b.html().find("<b>100%</b>"), std::string::npos);
}

TEST(PageHtml, FlyoutOptionsAndFailures) {
    // Without on_close the backdrop has neither a role nor a data-act. With no options the flyout
    // falls back to a width of 420, a gap of 12 and padding of 16; the next pane overrides all
    // three.
    WebBed plain(pane_source("", "\"V\"", ", \"flyout\": fn() { return ui.flyout([]) }"));
    EXPECT_EQ(plain.html(),
              "V<div class=\"w-flyout-back\"></div><div class=\"w-flyout\" style=\"width:min(420px,calc(100vw - "
              "36px));gap:12px;padding:16px\"></div>");
    WebBed sized(pane_source("", "\"V\"",
                             ", \"flyout\": fn() { return ui.flyout([], {\"width\": 300, \"gap\": 4, \"pad\": 2}) }"));
    EXPECT_NE(sized.html().find("style=\"width:min(300px,calc(100vw - 36px));gap:4px;padding:2px\""),
              std::string::npos);

    // A bad child inside the flyout is reported under flyout(), just as a bad header is reported
    // under header(). A valid widget of the wrong kind gets a different message, one that names
    // what was returned.
    struct Row {
        const char* view;
        const char* more;
        const char* message;
    } rows[] = {
        {"3", "", "view(): a widget (ui.column, ui.text, ...) is expected, got a int"},
        {"\"V\"", ", \"header\": fn() { return 4 }", "header(): a widget (ui.column, ui.text, ...) is expected, got a int"},
        {"\"V\"", ", \"flyout\": fn() { return {\"widget\": \"flyout\", \"children\": [\"ok\", 5]} }",
         "flyout(): a widget (ui.column, ui.text, ...) is expected, got a int"},
        {"\"V\"", ", \"flyout\": fn() { return ui.text(\"no\") }", "flyout(): returns nil or a ui.flyout, got a ui.text"},
    };
    for (const Row& row : rows) {
        WebBed b(pane_source("", row.view, row.more));
        EXPECT_EQ(b.html_error(), row.message) << row.view << row.more;
    }
}

TEST(PageHtml, UiHtmlReturnsThePageAndTurnsTheWebOn) {
    ScriptVm s;
    ovex::hal::set_env("VELTH_VIDEO", "dummy");
    // The last expression records the web flag around a render. ui.web(p) is false before
    // ui.html(p) and true after it, while q, which was never rendered, stays false.
    auto r = s.run("let p = ui.pane({\"view\": fn() { return [el(\"p\", {}, [\"<x>\"])] }})\n"
                   "let q = ui.pane({\"view\": fn() { return 3 }})\n"
                   "[ui.web(p), ui.html(p), ui.web(p), ui.web(q)]",
                   "<ui.html>", true);
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.value.to_text(), "[false, \"<p>&lt;x&gt;</p>\", true, false]");
    // q is still defined because this runs in the same VM as the script above. Its view returns a
    // number, so the error raised while building the page must reach the script's caller.
    auto bad = s.run("ui.html(q)", "<bad>", true);
    EXPECT_FALSE(bad.ok);
    EXPECT_NE(bad.error.find("view(): a widget (ui.column, ui.text, ...) is expected, got a int"), std::string::npos)
        << bad.error;
    auto not_pane = s.run("ui.html(5)", "<bad>", true);
    EXPECT_NE(not_pane.error.find("ui.html() wants a pane made by ui.pane()"), std::string::npos) << not_pane.error;
    s.vm->drop_panes();
    // Environment variables belong to the whole process, so this one is removed again or it would
    // still be set for tests that run later.
    ovex::hal::unset_env("VELTH_VIDEO");
}

// A view that returns a list shows the same widgets, in the same order, in
// its window as on its page; texts and markup alone stay one text.
TEST(PageHtml, AListViewShowsTheSameWidgetsInTheWindow) {
    struct Case {
        const char* what;
        const char* view;
        std::vector<std::string> window;  // "kind label" of each laid-out widget
        std::vector<std::string> page;    // pieces of the HTML, in order
    };
    // Neighbouring texts merge, so "Total: " and 3 become one text. nil leaves nothing behind, and
    // an inner list is spliced in place. Markup next to texts alone stays in that one text: the
    // window shows a1c, while the page keeps the <b> element.
    const Case cases[] = {
        {"a list of widgets", "[ui.text(\"hello\"), ui.button(\"b\", fn() { })]",
         {"text hello", "button b"},
         {"<div class=\"w-text\">hello</div>", "class=\"w-btn\"", ">b</button>"}},
        {"the greeter's view", "[ui.text(\"greeter\")]", {"text greeter"}, {"<div class=\"w-text\">greeter</div>"}},
        {"texts between widgets, nil and a list inside",
         "[\"Total: \", 3, ui.button(\"b\", fn() { }), nil, [ui.heading(\"h\"), \"x\"]]",
         {"text Total: 3", "button b", "heading h", "text x"},
         {"Total: 3<button", ">b</button>", "<div class=\"w-heading\">h</div>x"}},
        {"texts and markup alone", "[\"a\", 1, el(\"b\", \"c\")]", {"text a1c"}, {"a1<b>c</b>"}},
    };
    for (const Case& c : cases) {
        // The pane is stored in p so that the layout query can name it, then repeated as the last
        // expression so that the script still ends in the pane, as pane_source() does.
        const std::string source = "let p = ui.pane({\"width\": 320, \"height\": 400, \"view\": fn() { return " +
                                   std::string(c.view) + " }})\np";
        WebBed window(source);
        window.draw_ok();
        // The window is drawn first, and its layout is then read back through the script. Boxes
        // with an empty widget name are filtered out, leaving one "kind label" string for each
        // widget.
        const Value laid = window.eval(
            "map(filter(ui.layout(p), fn(b) { return b.widget != \"\" }), fn(b) { return b.widget + \" \" + b.text })");
        std::vector<std::string> got;
        for (const Value& v : laid.as_list()) got.push_back(v.as_string());
        EXPECT_EQ(got, c.window) << c.what;

        // A second pane from the same source is used for the page, so nothing the window draw left
        // behind can influence the HTML.
        WebBed page(source);
        const std::string html = page.html();
        size_t at = 0;
        for (const std::string& piece : c.page) {
            const size_t found = html.find(piece, at);
            EXPECT_NE(found, std::string::npos) << c.what << ": no " << piece << " after " << at << " in " << html;
            // The search continues behind the piece just found, which is what checks the order. If
            // a piece is missing, `at` stays put and the remaining pieces are still looked for.
            if (found != std::string::npos) at = found + piece.size();
        }
    }
}

// A list is refused in the window where the page refuses it, and lists
// inside lists count toward the depth.
TEST(PageHtml, AListViewIsRefusedAsOnThePage) {
    // The first item is fine and the second is a map whose "widget" is not a string, so the
    // refusal has to come from looking at each item of the list.
    const char* view = "[ui.text(\"a\"), {\"widget\": 5}]";
    const std::string message = "view(): a widget (ui.column, ui.text, ...) is expected, got a map";
    WebBed page(pane_source("", view));
    EXPECT_EQ(page.html_error(), message);
    WebBed window(pane_source("", view));
    std::string err;
    EXPECT_FALSE(window.draw(err));
    EXPECT_EQ(err, message);

    // Puts `levels` pairs of brackets around one text widget: nested(2) is [[ui.text("x")]]. The
    // lists themselves use up depth, so 200 of them are accepted and 202 are refused with the same
    // message as nested columns.
    auto nested = [](int levels) {
        std::string v = "ui.text(\"x\")";
        for (int i = 0; i < levels; ++i) v = "[" + v + "]";
        return v;
    };
    WebBed deep(pane_source("", "ui.text(\"\")"));
    std::string deep_err;
    EXPECT_TRUE(deep.build(nested(200), deep_err)) << deep_err;
    EXPECT_FALSE(deep.build(nested(202), deep_err));
    EXPECT_EQ(deep_err, "the widgets nest more than 200 deep");
}

// A style built from user data stays inside its attribute.
TEST(PageHtml, AQuoteInAStyleAddsNoAttribute) {
    // After both layers of escaping, the style value is color:red" onclick="x() and the class is
    // c" id="y. Written raw, either quote would end its attribute and start a new one.
    WebBed b(pane_source("", "\"V\"",
                         ", \"header\": fn() { return ui.text(\"t\", {\"style\": \"color:red\\\" onclick=\\\"x()\", "
                         "\"class\": \"c\\\" id=\\\"y\"}) }"));
    const std::string page = b.html();
    // The search is for the name followed by a real quote. Once escaped, the text reads
    // onclick=&quot; and no longer matches, although the words themselves remain inside the style.
    EXPECT_EQ(page.find("onclick=\""), std::string::npos) << page;
    EXPECT_EQ(page.find(" id=\""), std::string::npos) << page;
    EXPECT_NE(page.find("color:red&quot; onclick=&quot;x()"), std::string::npos) << page;
}

TEST(MarkupHtml, BindsActionsAndTheirErrors) {
    WebBed b(pane_source("let f = fn() { }", "\"x\""));
    b.p->vm = b.s.vm.get();
    b.p->web = true;
    auto markup = [&](const std::string& source, std::string& err) {
        std::string out;
        // "FAILED" keeps a refusal apart from markup that succeeds with an empty result.
        return b.p->markup_html(b.eval(source), out, err, 0) ? out : "FAILED";
    };
    std::string err;
    EXPECT_EQ(markup("el(\"input\", {\"bind\": \"n\", \"value\": \"own\"})", err),
              "<input data-id=\"n\" value=\"own\">")
        << err;
    // The element's own value is used until the field is held; from then on the stored text
    // replaces it. That text is escaped like any other attribute, so its quotes become &quot;.
    b.p->held_fields.insert("n");
    b.p->web_fields["n"] = "set \"by\" script";
    EXPECT_EQ(markup("el(\"input\", {\"bind\": \"n\", \"value\": \"own\"})", err),
              "<input data-id=\"n\" value=\"set &quot;by&quot; script\">");
    EXPECT_EQ(markup("el(\"input\", {\"bind\": 3})", err), "FAILED");
    EXPECT_EQ(err, "<input bind>: bind names a field: a string");
    EXPECT_EQ(markup("el(\"b\", {\"on_mouseover\": f}, [\"x\"])", err), "FAILED");
    EXPECT_EQ(err, "<b on_mouseover>: a function here is an action: on_click, on_change or on_enter");

    b.p->actions.clear();
    // The text is longer than the 40 characters an origin keeps, so the label in the origin is the
    // first 40 of these 45, while the page still shows the whole text.
    const std::string long_text(45, 'z');
    const std::string out = markup("el(\"button\", {\"on_click\": f, \"on_enter\": f}, [\"" + long_text + "\"])", err);
    std::smatch m;
    ASSERT_TRUE(std::regex_match(out, m, std::regex("<button data-act=\"(a[0-9a-f]{12})\" data-enter=\"(a[0-9a-f]{12})\">z+</button>")))
        << out;
    EXPECT_EQ(b.origin_of(m[1].str()), "the <button> \"" + long_text.substr(0, 40) + "\"'s on_click");
    EXPECT_EQ(markup("el(\"p\", {}, [\"a\", 5, nil])", err), "<p>a5</p>");

    std::string deep_err;
    std::string ignored;
    // The starting depth is passed in directly, so even a plain string is refused at 201. The
    // check depends on the depth handed down, not on the shape of the value.
    EXPECT_FALSE(b.p->markup_html(make_string("x"), ignored, deep_err, 201));
    EXPECT_EQ(deep_err, "the widgets nest more than 200 deep");
}

TEST(WebPieces, CssFiltersAndRoleColours) {
    // Characters that could end a declaration or a rule are dropped, not escaped, and the rest
    // closes up. Quotes and non-ASCII bytes go as well, while the brackets, commas, dots, # and %
    // that colours and sizes need are kept.
    EXPECT_EQ(css_safe("red;}body{x"), "redbodyx");
    EXPECT_EQ(css_safe("rgba(1, 2, 3, .5) #a0f 50% caf\xc3\xa9\"'"), "rgba(1, 2, 3, .5) #a0f 50% caf");
    // A known role becomes a CSS variable, and "panel" maps to --panel-solid rather than to its
    // own name. The default is used only for an empty colour: "accent" ignores its "x". Anything
    // else is filtered, so "#fff;x:y" loses its semicolon and colon, and "Ink" with a capital
    // passes through as an ordinary word.
    struct Row {
        const char *colour, *def, *css;
    } rows[] = {{"panel", "x", "var(--panel-solid)"}, {"accent", "x", "var(--accent)"}, {"", "none", "none"},
                {"bad", "", "var(--bad)"},            {"#fff;x:y", "", "#fffxy"},       {"Ink", "", "Ink"}};
    for (const Row& r : rows) EXPECT_EQ(css_role_colour(r.colour, r.def), r.css) << r.colour;
}

TEST(WebPieces, StyleAttributesOfEveryWidget) {
    WebBed b(pane_source("", "\"x\""));
    // A style without a final semicolon gets one, and "a:b;" does not get a second. A gradient
    // needs at least two colours, so "#111" alone yields nothing. "class" wins over "cls", and
    // each class comes with a leading space so it can follow a class already in the attribute.
    struct Row {
        const char* opts;
        const char *classes, *style;
    } rows[] = {
        {"{\"shadow\": true, \"style\": \"color:red\"}", "", "box-shadow:0 4px 14px rgba(0,0,0,.45);color:red;"},
        {"{\"gradient\": \"#111,#222, #333;}\"}", "", "background:linear-gradient(#111,#222, #333);"},
        {"{\"gradient\": \"#111\"}", "", ""},
        {"{\"class\": \"a\\\"b\", \"cls\": \"no\", \"theme\": \"nord<\"}", " a&quot;b theme-nord&lt;", ""},
        {"{\"cls\": \"c\", \"style\": \"a:b;\"}", " c", "a:b;"},
    };
    for (const Row& r : rows) {
        std::string classes, style;
        widget_style_attrs(b.eval("{\"widget\": \"text\", \"opts\": " + std::string(r.opts) + "}"), classes, style);
        EXPECT_EQ(classes, r.classes) << r.opts;
        EXPECT_EQ(style, r.style) << r.opts;
    }
}

TEST(WebPieces, ListsWordsBoundsAndPhotoLines) {
    // Splitting neither trims nor drops anything: an empty string gives one empty item, a space
    // after a comma stays with its item, and a trailing comma adds an empty item at the end.
    EXPECT_EQ(split_commas(""), (std::vector<std::string>{""}));
    EXPECT_EQ(split_commas("a, b,"), (std::vector<std::string>{"a", " b", ""}));
    // Case and surrounding spaces do not matter, empty entries are ignored, and image/jpeg and
    // .jpg are named once as JPEG. The last two words are joined with "or", the earlier ones with
    // commas.
    struct Row {
        const char *accept, *words;
    } rows[] = {{"image/*, .PDF,image/jpeg,.jpg", "a picture, PDF or JPEG"},
                {"", ""},
                {",, ,", ""},
                {".png", "PNG"},
                {"image/png,text/csv", "PNG or CSV"},
                {"zip", "ZIP"},
                {".xlsx,.docx,text/plain,audio/*", "Excel, Word, text or a sound"}};
    for (const Row& r : rows) EXPECT_EQ(file_accept_text(r.accept), r.words) << r.accept;

    PlotBounds bounds;
    // A point with an empty coordinate is skipped entirely, so its y of 4 never counts. Other text
    // is read as far as it is a number: "3abc" gives 3 and "x" gives 0, which is where the minimum
    // x of 0 comes from.
    extend_bounds(bounds, "", "4");
    EXPECT_FALSE(bounds.seen);
    extend_bounds(bounds, "3abc", "-1");
    extend_bounds(bounds, "x", "7");
    EXPECT_TRUE(bounds.seen);
    EXPECT_EQ(bounds.min_x, 0);
    EXPECT_EQ(bounds.max_x, 3);
    EXPECT_EQ(bounds.min_y, -1);
    EXPECT_EQ(bounds.max_y, 7);

    const std::vector<std::pair<double, double>> points = {{1, 2}, {3.25, 4}, {5, 6}};
    std::string svg;
    photo_link_svg(points, svg, 0, "", "", 0, 3);
    EXPECT_EQ(svg, "") << "an index past the points draws nothing";
    // The last two arguments index the points from 0, so 1 and 2 pick (3.25, 4) and (5, 6), and
    // they appear again as data-a and data-b. 3.25 is written 3.2 because it lies exactly halfway
    // and rounds to the even digit.
    photo_link_svg(points, svg, 4, "1", "", 1, 2);
    const std::string shared = "data-a=\"1\" data-b=\"2\" x1=\"3.2\" y1=\"4.0\" x2=\"5.0\" y2=\"6.0\"";
    EXPECT_EQ(svg, "<line class=\"ph-ls\" " + shared + "/><line class=\"ph-l amber\" " + shared + "/>");
    svg.clear();
    photo_link_svg(points, svg, 4, "", "", 1, 2);
    EXPECT_EQ(svg, "<line class=\"ph-ls\" " + shared + "/><line class=\"ph-l\" " + shared + "/>");
    // A huge coordinate is written whole, not cut at a buffer's end.
    const std::string huge = format_1(-1e300);
    // 1e300 has 301 digits before the point; with the minus sign and ".0" that makes 304
    // characters.
    EXPECT_EQ(huge.size(), 304u);
    EXPECT_EQ(huge.substr(0, 2), "-1");
    EXPECT_EQ(huge.substr(huge.size() - 2), ".0");
}

TEST(WebPieces, MenuIconsAreWhiteMasksAtTwiceTheirSize) {
    const std::string html = menu_icon_html("play", 12);
    std::smatch m;
    ASSERT_TRUE(std::regex_match(html, m,
                                 std::regex("<span class=\"w-menu-icon\" style=\"width:12px;height:12px;"
                                            "-webkit-mask-image:url\\(data:image/png;base64,([A-Za-z0-9+/=]+)\\);"
                                            "mask-image:url\\(data:image/png;base64,([A-Za-z0-9+/=]+)\\)\"></span>")))
        << html.substr(0, 200);
    // The mask is written twice, under the prefixed and the standard property, and both have to
    // carry the same picture.
    EXPECT_EQ(m[1].str(), m[2].str());
    auto png = ovex::crypto::base64_decode(m[1].str());
    ASSERT_TRUE(png.ok);
    const DecodedImage img = decode_image(std::span<const std::uint8_t>(png.value()));
    ASSERT_TRUE(img.ok);
    EXPECT_EQ(img.width, 24u);
    EXPECT_EQ(img.height, 24u);
    int opaque = 0, clear = 0, other_colour = 0;
    for (uint32_t px : img.pixels) {
        // Alpha is in the top byte and the colour in the lower 24 bits. Partly covered edge pixels
        // count as neither opaque nor clear, but they must still be white; only fully transparent
        // pixels may hold another colour.
        if ((px >> 24) == 0xFF) ++opaque;
        if ((px >> 24) == 0) ++clear;
        if ((px >> 24) != 0 && (px & 0xFFFFFFu) != 0xFFFFFFu) ++other_colour;
    }
    EXPECT_GT(opaque, 0) << "the drawing is there";
    EXPECT_GT(clear, 0) << "around it the mask is see-through";
    EXPECT_EQ(other_colour, 0) << "white wherever it covers";
}

// The services reached as the web server reaches them.
struct Served : WebBed {
    std::uint64_t id = 0;
    // The pane's id is looked up through the service, since every later call addresses the pane by
    // that number. Scripts given to this type must use the title "T", or the check here fails.
    explicit Served(const std::string& source) : WebBed(source) {
        UiPaneInfo info;
        EXPECT_TRUE(pane_services().pane_list(*s.vm, info));
        id = info.id;
        EXPECT_EQ(info.title, "T");
    }
    bool act(const std::string& action, const HeaderList& fields, std::string& err) {
        return pane_services().act(*s.vm, id, action, fields, err);
    }
};

// `state` is a global, so the tests can read what the callbacks did through eval(). Add takes the
// posted fields and keeps them in state.got, which on_key also writes to; Bad raises an error by
// adding to nil.
const char* kActs =
    "let state = {\"n\": 0, \"got\": nil, \"q\": nil}\n"
    "ui.pane({\"title\": \"T\", \"shared\": true, \"view\": fn() {\n"
    "  return [el(\"p\", {}, [\"n=\" + str(state.n)]),\n"
    "    el(\"button\", {\"on_click\": fn(f) { state.n = state.n + 1\n state.got = f }}, [\"Add\"]),\n"
    "    el(\"button\", {\"on_click\": fn() { state.n = nil + 1 }}, [\"Bad\"])]\n"
    "}, \"on_open\": fn(q) { state.q = q }, \"on_key\": fn(e) { state.got = e }, \"theme\": \"nord\"})";

TEST(PaneServicesUi, ActionsFindTheirIdsAndKeepOnlyHeldFields) {
    Served b(kActs);
    const std::string page = b.html();
    std::smatch m;
    // The label right behind the tag is part of the pattern, so each id is tied to its button and
    // not to the order in which the buttons appear.
    ASSERT_TRUE(std::regex_search(page, m, std::regex("data-act=\"(a[0-9a-f]{12})\">Add"))) << page;
    const std::string add = m[1].str();
    ASSERT_TRUE(std::regex_search(page, m, std::regex("data-act=\"(a[0-9a-f]{12})\">Bad")));
    const std::string bad = m[1].str();
    std::string err;

    const uint64_t seq = b.p->page_seq;
    // An empty action id only delivers fields: they are stored, nothing is rendered and no
    // callback runs.
    EXPECT_TRUE(b.act("", {{"name", "Ann"}}, err));
    EXPECT_EQ(b.p->page_seq, seq) << "no action: no render";
    EXPECT_EQ(b.p->web_field("name"), "Ann");

    // An unknown id is not an error. The pane is rendered as JSON and as HTML in search of it,
    // which raises page_seq by two, and the posted field is stored even though no action ran.
    EXPECT_TRUE(b.act("a000000000000", {{"x", "1"}}, err)) << err;
    EXPECT_EQ(b.p->page_seq, seq + 2) << "both forms were rendered looking for the id";
    EXPECT_EQ(b.eval("state.n").as_int(), 0);
    EXPECT_EQ(b.p->web_field("x"), "1");

    b.p->actions.clear();  // as after a render the page did not see
    // With the actions map emptied, the id from the earlier page is found only because a fresh
    // render gives the same button the same id.
    EXPECT_TRUE(b.act(add, {{"name", "Bo"}, {"t@sort", "2"}}, err)) << err;
    EXPECT_EQ(b.eval("state.n").as_int(), 1);
    EXPECT_EQ(b.eval("state.got.name").to_text(), "Bo") << "the action sees the posted fields";
    EXPECT_EQ(b.p->web_fields.count("name"), 0u) << "posted fields are gone after the action";
    // Both fields arrived in the same post, but "t@sort" survives the action while "name" is
    // removed.
    EXPECT_EQ(b.p->web_field("t@sort"), "2") << "a sort order stays";

    EXPECT_FALSE(b.act(bad, {}, err));
    // rfind with position 0 is a starts-with test. The message opens with the action's origin and
    // the word "line"; the rest of the text is left open.
    EXPECT_EQ(err.rfind("the <button> \"Bad\"'s on_click: line ", 0), 0u) << err;

    b.s.vm->drop_panes();
}

TEST(PaneServicesUi, OpenKeysAndTheDescription) {
    Served b(kActs);
    const PaneServices& ps = pane_services();
    Vm& vm = *b.s.vm;
    std::string err;
    EXPECT_TRUE(ps.open(vm, b.id, "a=1&b=x+y%21&a=2&&c&d=e=f", err)) << err;
    // The repeated a keeps its last value, + and %21 are decoded to a space and an exclamation
    // mark, and the empty piece between && is skipped. c without an equals sign becomes an empty
    // string, and d is split at its first equals sign only, leaving "e=f".
    EXPECT_EQ(b.eval("state.q").to_text(), "{a: \"2\", b: \"x y!\", c: \"\", d: \"e=f\"}");
    EXPECT_TRUE(ps.key(vm, b.id, "key_up", "Enter", err)) << err;
    EXPECT_EQ(b.eval("state.got").to_text(), "{type: \"key_up\", key: \"Enter\"}");
    EXPECT_EQ(ps.theme_name(vm, b.id), "nord");
    EXPECT_FALSE(ps.has_no_view(vm, b.id));
    EXPECT_FALSE(ps.uses_workers(vm, b.id));
    UiPaneInfo info;
    ASSERT_TRUE(ps.pane_list(vm, info));
    EXPECT_TRUE(info.shared);
    EXPECT_TRUE(info.has_on_key);
    EXPECT_EQ(info.theme, "nord");

    std::string text;
    // An id 1000 higher belongs to no pane here. Rendering and acting on it fail, while open()
    // succeeds, just as it does for a pane without on_open.
    EXPECT_FALSE(ps.page_json(vm, b.id + 1000, text, err));
    EXPECT_EQ(err, "that pane is not a ui.pane");
    EXPECT_FALSE(ps.act(vm, b.id + 1000, "", {}, err));
    EXPECT_TRUE(ps.open(vm, b.id + 1000, "", err));
    EXPECT_TRUE(ps.page_json(vm, b.id, text, err)) << err;
    EXPECT_EQ(text.front(), '{');

    WebBed quiet(pane_source("", "\"x\"", ", \"title\": \"T\""));
    UiPaneInfo q;
    ASSERT_TRUE(ps.pane_list(*quiet.s.vm, q));
    EXPECT_TRUE(ps.open(*quiet.s.vm, q.id, "a=1", err)) << "no on_open: nothing to call";

    WebBed failing(pane_source("", "\"x\"", ", \"title\": \"T\", \"on_open\": fn(q) { return nil + q }"));
    UiPaneInfo f;
    ASSERT_TRUE(ps.pane_list(*failing.s.vm, f));
    // An error inside on_open makes open() fail, with the callback's name in front of the message.
    EXPECT_FALSE(ps.open(*failing.s.vm, f.id, "", err));
    EXPECT_EQ(err.rfind("on_open(): ", 0), 0u) << err;
    b.s.vm->drop_panes();
}

TEST(PaneServicesUi, ACanvasPaneIsNoUiPane) {
    ScriptVm s;
    ovex::hal::set_env("VELTH_VIDEO", "dummy");
    auto r = s.run("create_pane({title: \"c\", width: 4, height: 4, on_draw: fn(c) { }})", "<c>", true);
    ASSERT_TRUE(r.ok) << r.error;
    UiPaneInfo info;
    // The VM does hold a pane here, but one made by create_pane with a draw callback, and
    // pane_list reports only those made by ui.pane.
    EXPECT_FALSE(pane_services().pane_list(*s.vm, info));
    s.vm->drop_panes();
    ovex::hal::unset_env("VELTH_VIDEO");
}

}  // namespace
