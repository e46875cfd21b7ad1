// The browser HTML of sparklines, charts, plots and canvases, read through
// ui.html(pane) as a served page shows them: exact markup for the chart
// points and axis, plot view boxes and every shape kind, malformed shape
// records, long texts written whole, and canvas pictures that decode back
// to their pixels.
#include <gtest/gtest.h>

#include <cstdio>
#include <span>
#include <string>
#include <vector>

#include "crypto/base64.h"
#include "support/oracle.h"
#include "support/script.h"
#include "ui/canvas/canvas.h"
#include "ui/images/decoded_image.h"
#include "ui/images/jpeg.h"
#include "ui/pane_ui/face_pane.h"
#include "ui/panes/pane.h"
#include "ui/web/widget_html.h"
#include "oracle.h"

using namespace ovex::userland::velth;
namespace crypto = ovex::crypto;

namespace {

// One row of a table test. What html holds depends on the test: the view box numbers in
// ViewBoxesFollowTheShapes, where widget is just the shape list, and nullptr in the sparkline rows
// whose markup stands in a second array.
struct Case {
    const char* widget;
    const char* html;
};

// A ui.pane whose view is one widget expression, rendered by ui.html.
struct ChartBed {
    velth_test::ScriptVm s;
    // CV and RAW stay script globals for the bed's whole life, so later runs can name them in
    // widget text. The closing 0 gives the script a plain last value.
    ChartBed() {
        // Globals the cases share: a 3 by 2 canvas and a plot map whose
        // encoded shapes the tests write by hand.
        auto r = s.run("let CV = canvas_new(3, 2)\nlet RAW = {\"widget\": \"plot\", \"id\": \"r\", \"opts\": {}}\n0");
        EXPECT_TRUE(r.ok) << r.error;
    }
    // The panes are taken out here, in the destructor's body, because the VM they are looked up by
    // is a member and is destroyed after the body ends.
    ~ChartBed() {
        for (const auto& pane : vm_panes(*s.vm)) remove_pane(pane);
    }
    // A failed run is recorded as a test failure but does not stop the test; the caller still gets
    // r.value.
    Value eval(const std::string& source) {
        auto r = s.run(source, "<eval>", true);
        EXPECT_TRUE(r.ok) << r.error;
        return r.value;
    }
    // The widget text is pasted into the view function unchanged, so it has to be a single script
    // expression. Each call binds P anew, and page() reads P, so the newest pane is the one
    // rendered. The returned pointer owns nothing; tests that use it assert first that it is not
    // null.
    FacePane* pane(const std::string& widget) {
        auto r = s.run("let P = ui.pane({\"view\": fn() { return " + widget + " }})\n0");
        EXPECT_TRUE(r.ok) << r.error;
        return face_pane_of(*s.vm, eval("P")).get();
    }
    // ui.html of the pane made last, or "error: " and the message.
    std::string page() {
        // A script error comes back as text and not as a test failure, so a test can look for the
        // message of a refused widget in the same string it would search for markup.
        auto r = s.run("ui.html(P)", "<page>", true);
        return r.ok ? r.value.as_string() : "error: " + r.error;
    }
    std::string html(const std::string& widget) {
        pane(widget);
        return page();
    }
    // Gives the canvas's own pixel vector and not a copy: what a test writes through the reference
    // shows in the next render of CV. Its size has to stay width times height, 6 for the 3 by 2
    // canvas.
    std::vector<uint32_t>& canvas_pixels() {
        int32_t w = 0, h = 0;
        std::vector<uint32_t>* px = nullptr;
        std::string err;
        EXPECT_TRUE(canvas_pixels_arg(eval("CV"), w, h, px, err, "test"));
        return *px;
    }
};

// Text after the first `open` up to the next `close`. A missing `open` gives a readable note in
// place of the text, so the failed comparison says what was not found.
std::string between(const std::string& text, const std::string& open, const std::string& close) {
    const size_t a = text.find(open);
    if (a == std::string::npos) return "(no " + open + ")";
    const size_t b = text.find(close, a + open.size());
    // With no `close`, b is npos and the length is far larger than what is left, so substr returns
    // everything to the end of the text.
    return text.substr(a + open.size(), b - a - open.size());
}

// Finds an action's id by the wording of its origin, in which the widget id stands raw and not
// HTML-escaped. The tests call it after page(), since rendering is what fills the table with the
// ids the markup uses.
std::string action_for(const FacePane& p, const std::string& origin) {
    for (const auto& [id, entry] : p.actions)
        if (entry.origin == origin) return id;
    return "(no action for " + origin + ")";
}

// One shape record of `fields` fields: the kind, then each field after 0x1F.
std::string record(char kind, std::vector<std::string> fields, size_t count) {
    // Cuts or pads to exactly `count` fields: a 16-field list asked for 14 loses its last two,
    // asked for 19 it gains three empty ones. The vector is a copy, so one list can serve several
    // records.
    fields.resize(count);
    std::string r(1, kind);
    for (const std::string& f : fields) r += '\x1F' + f;
    return r;
}

// Points live in a box 1000 wide and 100 high that is stretched to the element's size without
// keeping its proportions.
constexpr const char* kSvgHead = "<svg viewBox=\"0 0 1000 100\" preserveAspectRatio=\"none\">";
// Because the box is stretched unevenly, the non-scaling stroke is what keeps the line equally
// thick in all directions. This tail also closes the polyline and the svg.
constexpr const char* kLineTail = " vector-effect=\"non-scaling-stroke\" stroke-linejoin=\"round\"/></svg>";

TEST(WidgetHtmlCharts, SparklinesAndChartsWriteTheirPointsAndAxis) {
    ChartBed b;
    const std::string svg = kSvgHead, tail = kLineTail;
    // Rows with nullptr get their markup from `expected`, which joins strings at run time; the
    // comparison does not read the html field of any row here.
    const Case cases[] = {
        // fewer than two points: the div alone
        {"ui.spark([])", "<div class=\"w-spark\" style=\"height:36px;\"></div>"},
        {"ui.spark([7])", "<div class=\"w-spark\" style=\"height:36px;\"></div>"},
        {"ui.chart([5])", "<div class=\"w-chart\" style=\"height:120px;\"></div>"},
        // a flat line is widened to lo 0, hi 2 and drawn in the middle
        {"ui.spark([1, 1, 1])", nullptr},
        // min and max replace the data's range only when they are numbers
        {"ui.spark([5, 6], {\"min\": 0, \"max\": 10, \"height\": 20, \"accent\": \"ok\"})", nullptr},
        {"ui.spark([5, 6], {\"min\": \"0\", \"max\": 5.5})", nullptr},
        // nil reads as 0; a colour that is no role loses what CSS could misread
        {"ui.spark([3, nil], {\"accent\": \"#0f0;x:1\"})", nullptr},
        {"ui.chart([0, 10], {\"prefix\": \"$\"})", nullptr},
        // labels are grouped and escaped whole; common options apply
        {"ui.chart([1234.5, -2000], {\"prefix\": \"<b>\", \"height\": 0, \"class\": \"big\", \"accent\": \"panel\"})",
         nullptr},
    };
    // Same order as `cases`. Points are spread evenly from x 0 to 1000, and y is 96 - (v - lo) /
    // (hi - lo) * 92. For 5 and 6 on a scale of 0 to 10 that gives 50.0 and 40.8. With the text
    // "0" ignored as min, lo is 5 and hi 5.5, so 6 lands at 96 - 2 * 92 = -88.0: values off the
    // scale are not clamped.
    const std::string expected[] = {
        "<div class=\"w-spark\" style=\"height:36px;\"></div>",
        "<div class=\"w-spark\" style=\"height:36px;\"></div>",
        "<div class=\"w-chart\" style=\"height:120px;\"></div>",
        "<div class=\"w-spark\" style=\"height:36px;\">" + svg +
            "<polyline points=\"0.0,50.0 500.0,50.0 1000.0,50.0\" fill=\"none\" stroke=\"var(--accent)\" "
            "stroke-width=\"2\"" + tail + "</div>",
        "<div class=\"w-spark\" style=\"height:20px;\">" + svg +
            "<polyline points=\"0.0,50.0 1000.0,40.8\" fill=\"none\" stroke=\"var(--ok)\" stroke-width=\"2\"" + tail +
            "</div>",
        "<div class=\"w-spark\" style=\"height:36px;\">" + svg +
            "<polyline points=\"0.0,96.0 1000.0,-88.0\" fill=\"none\" stroke=\"var(--accent)\" stroke-width=\"2\"" +
            tail + "</div>",
        "<div class=\"w-spark\" style=\"height:36px;\">" + svg +
            "<polyline points=\"0.0,4.0 1000.0,96.0\" fill=\"none\" stroke=\"#0f0x1\" stroke-width=\"2\"" + tail +
            "</div>",
        "<div class=\"w-chart\" style=\"height:120px;\">" + svg +
            "<polygon points=\"0,100 0.0,96.0 1000.0,4.0 1000,100\" fill=\"var(--accent)\" fill-opacity=\"0.14\"/>"
            "<polyline points=\"0.0,96.0 1000.0,4.0\" fill=\"none\" stroke=\"var(--accent)\" stroke-width=\"2.5\"" +
            tail + "<div class=\"ax\"><span>$10</span><span>$0</span></div></div>",
        "<div class=\"w-chart big\" style=\"height:0px;\">" + svg +
            "<polygon points=\"0,100 0.0,4.0 1000.0,96.0 1000,100\" fill=\"panel\" fill-opacity=\"0.14\"/>"
            "<polyline points=\"0.0,4.0 1000.0,96.0\" fill=\"none\" stroke=\"panel\" stroke-width=\"2.5\"" + tail +
            "<div class=\"ax\"><span>&lt;b&gt;1,234.5</span><span>&lt;b&gt;-2,000</span></div></div>",
    };
    // The two arrays are paired by index and the loop counts `cases`, so a new row needs its
    // markup at the same place in `expected`.
    for (size_t i = 0; i < std::size(cases); ++i) EXPECT_EQ(b.html(cases[i].widget), expected[i]) << cases[i].widget;
}

TEST(WidgetHtmlCharts, LongPrefixesAndHugePointsAreWrittenWhole) {
    ChartBed b;
    // 200 accented letters and ampersands: far past any fixed line length.
    std::string prefix;
    // Each round adds 3 bytes, two for the letter and one for the ampersand, so the prefix is 600
    // bytes long. Escaped, a round takes 7 bytes and the label grows to 1400. A label cut at a
    // fixed length could split a letter or an entity.
    for (int i = 0; i < 200; ++i) prefix += "\xc3\xa9&";
    std::string escaped;
    for (int i = 0; i < 200; ++i) escaped += "\xc3\xa9&amp;";
    b.eval("let PREFIX = \"" + prefix + "\"\n0");
    const std::string chart = b.html("ui.chart([0, 10], {\"prefix\": PREFIX})");
    // The axis writes the high end first, then the low one, each with the whole prefix.
    EXPECT_EQ(between(chart, "<div class=\"ax\">", "</div></div>"),
              "<span>" + escaped + "10</span><span>" + escaped + "0</span>");

    // A point far off the scale prints over 300 digits.
    const std::string spark = b.html("ui.spark([0, 1e300], {\"max\": 1})");
    std::vector<char> buf(400);
    // Computed with the same formula as the renderer's, where lo is 0 and max sets hi to 1. The
    // result is about -9.2e301: a sign, 302 digits and one decimal, 305 characters, which fits the
    // 400-byte buffer.
    std::snprintf(buf.data(), buf.size(), "%.1f", 96.0 - 1e300 * 92.0);
    ASSERT_GT(std::string(buf.data()).size(), 300u);
    EXPECT_EQ(between(spark, "<polyline points=\"", "\""), "0.0,96.0 1000.0," + std::string(buf.data()));
    // The attributes behind the huge number must still be there, which a line cut short inside the
    // points would lose.
    EXPECT_NE(spark.find("\" fill=\"none\" stroke=\"var(--accent)\""), std::string::npos);
}

// The box is the shapes' bounds plus 4 percent of the span on each side: a circle of radius 2
// spans -2 to 2, so it starts at -2.16 and is 4.32 wide. No shapes count as 0 to 1. A span of zero
// becomes 2e-06 around the point; its start, 4.999999, prints as 5 because numbers are written
// with six significant digits.
TEST(WidgetHtmlPlot, ViewBoxesFollowTheShapes) {
    ChartBed b;
    const Case cases[] = {
        {"[]", "-0.04 -0.04 1.08 1.08"},
        {"[{\"kind\": \"dot\", \"x\": 5, \"y\": 5}]", "5 5 2e-06 2e-06"},
        {"[{\"kind\": \"circle\", \"x\": 0, \"y\": 0, \"r\": 2}]", "-2.16 -2.16 4.32 4.32"},
        // a rect counts only its first corner; a line and an area both ends
        {"[{\"kind\": \"rect\", \"x\": 0, \"y\": 0, \"x2\": 10, \"y2\": 10}]", "-1e-06 -1e-06 2e-06 2e-06"},
        {"[{\"kind\": \"line\", \"x\": 0, \"y\": 0, \"x2\": 10, \"y2\": 20}]", "-0.4 -0.8 10.8 21.6"},
        {"[{\"kind\": \"area\", \"x\": 10, \"y\": 20, \"x2\": 0, \"y2\": 0}]", "-0.4 -0.8 10.8 21.6"},
        // numbers far apart still give four short numbers
        {"[{\"kind\": \"dot\", \"x\": -1e300, \"y\": 1e-300}, {\"kind\": \"dot\", \"x\": 1e300, \"y\": 3}]",
         "-1.08e+300 -0.12 2.16e+300 3.24"},
    };
    // The same four numbers have to appear twice, in viewBox and in data-vb0.
    for (const Case& c : cases) {
        const std::string html = b.html(std::string("ui.plot(\"p\", ") + c.widget + ")");
        EXPECT_EQ(between(html, "<svg viewBox=\"", "\""), c.html) << c.widget;
        EXPECT_EQ(between(html, " data-vb0=\"", "\""), c.html) << c.widget;
    }
}

TEST(WidgetHtmlPlot, EveryShapeKindInItsGroup) {
    ChartBed b;
    // An empty plot still writes its four groups, in a fixed order, and two hidden inputs: one
    // under the plot's id and one under the id followed by "@at".
    EXPECT_EQ(b.html("ui.plot(\"p\", [])"),
              "<div class=\"w-plot\" data-plot=\"p\"><svg viewBox=\"-0.04 -0.04 1.08 1.08\" data-vb0=\"-0.04 -0.04 "
              "1.08 1.08\" preserveAspectRatio=\"xMidYMid meet\" xmlns=\"http://www.w3.org/2000/svg\"><g class=\"pl-c\">"
              "</g><g class=\"pl-l\"></g><g class=\"pl-d\"></g><g class=\"pl-t\"></g></svg><input type=\"hidden\" "
              "data-id=\"p\" value=\"\"><input type=\"hidden\" data-at=\"1\" data-id=\"p@at\" value=\"\"></div>");
    // One plot mixes all the kinds so that the checks below can show each shape landing in its own
    // group, whatever its place in the list.
    const std::string all = b.html(
        "ui.plot(\"p\", [{\"kind\": \"circle\", \"x\": 0, \"y\": 0, \"r\": 2, \"fill\": \"ok\", \"dash\": true},"
        " {\"kind\": \"rect\", \"x\": 10, \"y\": 10, \"x2\": 4, \"y2\": 6},"
        " {\"kind\": \"line\", \"x\": 0, \"y\": 0, \"x2\": 1, \"y2\": 1, \"units\": \"map\", \"fill\": \"#abc\"},"
        " {\"kind\": \"line\", \"x\": 0.5, \"y\": 0, \"x2\": 1, \"y2\": 1, \"stroke\": \"warn\", \"fill\": \"#abc\","
        "  \"alpha\": 0.5, \"width\": 3},"
        " {\"kind\": \"area\", \"x\": 3, \"y\": 4, \"x2\": 1, \"y2\": 2, \"label\": \"Zone\", \"bold\": true},"
        " {\"kind\": \"area\", \"x\": 1, \"y\": 2, \"x2\": 3, \"y2\": 4, \"stroke\": \"bad\"},"
        " {\"kind\": \"dot\", \"x\": 1, \"y\": 1, \"key\": \"k1\", \"label\": \"A\", \"r\": 7, \"dash\": true},"
        " {\"kind\": \"dot\", \"x\": 2, \"y\": 2, \"key\": \"k2\"},"
        " {\"kind\": \"dot\", \"x\": 2, \"y\": 3},"
        " {\"kind\": \"text\", \"x\": 3, \"y\": 3, \"label\": \"T\", \"size\": 14, \"zoom\": 2, \"key\": \"t1\"},"
        " {\"kind\": \"text\", \"x\": 3, \"y\": 3, \"label\": \"\"}])");
    // The rect is given from its larger corner, (10, 10) to (4, 6), and comes out as x 4, y 6,
    // width 6, height 4, since SVG allows no negative sizes. With no fill it takes the dim colour.
    EXPECT_EQ(between(all, "<g class=\"pl-c\">", "</g>"),
              "<circle class=\"pc\" cx=\"0\" cy=\"0\" r=\"2\" fill=\"var(--ok)\" fill-opacity=\"1\" stroke=\"none\" "
              "stroke-width=\"1\" stroke-dasharray=\"4 4\"/><rect x=\"4\" y=\"6\" width=\"6\" height=\"4\" "
              "fill=\"var(--dim)\" fill-opacity=\"1\" stroke=\"none\" stroke-width=\"1\"/>");
    // A line takes its colour from stroke, and from fill when there is no stroke: the second line
    // has both and shows warn. Map units add the class "mu" and round ends. Areas have their
    // corners sorted like the rect, and the label "Zone" is not here but in the text group.
    EXPECT_EQ(between(all, "<g class=\"pl-l\">", "</g>"),
              "<line class=\"mu\" x1=\"0\" y1=\"0\" x2=\"1\" y2=\"1\" stroke=\"#abc\" stroke-opacity=\"1\" "
              "stroke-width=\"1\" stroke-linecap=\"round\"/><line x1=\"0.5\" y1=\"0\" x2=\"1\" y2=\"1\" "
              "stroke=\"var(--warn)\" stroke-opacity=\"0.5\" stroke-width=\"3\"/><rect x=\"1\" y=\"2\" width=\"2\" "
              "height=\"2\" fill=\"none\" stroke=\"var(--dim)\" stroke-opacity=\"1\" stroke-width=\"1\"/><rect x=\"1\" "
              "y=\"2\" width=\"2\" height=\"2\" fill=\"none\" stroke=\"var(--bad)\" stroke-opacity=\"1\" "
              "stroke-width=\"1\"/>");
    // A dot is written with r 0 and its radius in data-r, 5 when none is given. Its title is the
    // label, or else the key, and a dot with neither has none. Dashes are a class here, while the
    // circle above has a dash pattern.
    EXPECT_EQ(between(all, "<g class=\"pl-d\">", "</g>"),
              "<circle cx=\"1\" cy=\"1\" r=\"0\" data-r=\"7\" fill=\"none\" fill-opacity=\"1\" stroke=\"none\" "
              "stroke-width=\"1\" class=\"dash\" data-key=\"k1\"><title>A</title></circle><circle cx=\"2\" cy=\"2\" "
              "r=\"0\" data-r=\"5\" fill=\"none\" fill-opacity=\"1\" stroke=\"none\" stroke-width=\"1\" "
              "data-key=\"k2\"><title>k2</title></circle><circle cx=\"2\" cy=\"3\" r=\"0\" data-r=\"5\" fill=\"none\" "
              "fill-opacity=\"1\" stroke=\"none\" stroke-width=\"1\"/>");
    // Texts follow the order of the shapes, whichever kind they come from: the area's label, the
    // dot's, then the text shape. An empty label writes nothing, and neither does the dot k2,
    // which has a key but no label.
    EXPECT_EQ(between(all, "<g class=\"pl-t\">", "</g>"),
              "<text data-area=\"1 2 3 4\" data-z=\"0\" data-s=\"12\" fill=\"var(--dim)\" font-weight=\"700\">Zone"
              "</text><text x=\"1\" y=\"1\" data-z=\"0\" data-s=\"12\" data-dx=\"7\" fill=\"var(--ink)\" "
              "data-key=\"k1\">A</text><text x=\"3\" y=\"3\" data-z=\"2\" data-s=\"14\" data-dx=\"-3\" "
              "fill=\"var(--ink)\" data-t=\"1\" data-key=\"t1\">T</text>");
}

TEST(WidgetHtmlPlot, ActionsOptionsAndTheKeptPick) {
    ChartBed b;
    FacePane* p = b.pane("ui.plot(\"m\\\"x\", [], {\"on_click\": fn() { 1 }, \"on_drag\": fn() { 2 }, \"drag_data\": "
                         "\"<d>\", \"background\": \"panel\", \"height\": 300, \"style\": \"x:1\"})");
    ASSERT_NE(p, nullptr);
    // Set between making the pane and rendering it, under the raw id with its bare quote; escaping
    // takes place when the markup is written.
    p->web_fields["m\"x"] = "k<1>";
    const std::string html = b.page();
    const std::string click = action_for(*p, "the plot \"m\"x\"'s on_click");
    const std::string drag = action_for(*p, "the plot \"m\"x\"'s on_drag");
    // Everything before the first group: the div and the svg's opening tag. The caller's style
    // comes first and is closed with a semicolon, so the background added after it stays a
    // separate declaration.
    EXPECT_EQ(html.substr(0, html.find("<g ")),
              "<div class=\"w-plot\" data-plot=\"m&quot;x\" data-pact=\"" + click + "\" data-pdrag=\"" + drag +
                  "\" data-pdragdata=\"&lt;d&gt;\" style=\"x:1;background:var(--panel-solid);\"><svg viewBox=\"-0.04 "
                  "-0.04 1.08 1.08\" data-vb0=\"-0.04 -0.04 1.08 1.08\" preserveAspectRatio=\"xMidYMid meet\" "
                  "xmlns=\"http://www.w3.org/2000/svg\" style=\"max-height:300px;\">");
    // The kept pick fills the input with the plot's own id; the "@at" input stays empty.
    EXPECT_EQ(html.substr(html.find("</svg>")),
              "</svg><input type=\"hidden\" data-id=\"m&quot;x\" value=\"k&lt;1&gt;\"><input type=\"hidden\" "
              "data-at=\"1\" data-id=\"m&quot;x@at\" value=\"\"></div>");
    // Options that are not functions make no action.
    const std::string plain = b.html("ui.plot(\"q\", [], {\"on_click\": \"no\", \"background\": \"red;x\"})");
    // A string as on_click leaves the attribute out altogether. The background loses its
    // semicolon, "red;x" becoming "redx", so it cannot start a second declaration.
    EXPECT_EQ(plain.find("data-pact"), std::string::npos);
    EXPECT_NE(plain.find("<div class=\"w-plot\" data-plot=\"q\" style=\"background:redx;\">"), std::string::npos);
}

TEST(WidgetHtmlPlot, MalformedRecordsAreDroppedOrReadAsFarAsTheyGo) {
    ChartBed b;
    // Sixteen fields: the second and third are x and y, and in the line below the fourth and fifth
    // are its far end. That line says "map" in both its 15th and 16th fields, so cutting it to 15
    // shows that the 16th is the one that decides.
    const std::vector<std::string> dot = {"", "50", "50", "", "", "", "", "", "", "", "", "", "", "", "", ""};
    std::vector<std::string> line = {"", "0", "0", "2", "2", "", "", "", "", "", "", "", "", "", "map", "map"};
    std::vector<std::string> other = {"", "1", "2", "", "", "", "", "", "", "", "", "Q", "", "", "", ""};
    struct Raw {
        std::string shapes;
        const char* view_box;
        const char* want;  // some of the markup, or "" for none of the shapes
    };
    const Raw raws[] = {
        // 14 fields: neither drawn nor in the bounds
        {record('d', dot, 14), "-0.04 -0.04 1.08 1.08", ""},
        {record('d', dot, 15), "50 50 2e-06 2e-06", "<circle cx=\"50\" cy=\"50\" r=\"0\""},
        // a 15-field line cannot say "map"; a 16-field one can
        {record('l', line, 15), "-0.08 -0.08 2.16 2.16", "<line x1=\"0\""},
        {record('l', line, 16), "-0.08 -0.08 2.16 2.16", "<line class=\"mu\" x1=\"0\""},
        {record('l', line, 19), "-0.08 -0.08 2.16 2.16", "<line class=\"mu\" x1=\"0\""},
        // an unknown letter still counts and shows its label
        {record('q', other, 16), "0.999999 2 2e-06 2e-06",
         "<text x=\"1\" y=\"2\" data-z=\"0\" data-s=\"12\" data-dx=\"-3\" fill=\"var(--ink)\">Q</text>"},
        // empty records and stray separators
        {"\x1E\x1E" + record('d', dot, 16) + "\x1E", "50 50 2e-06 2e-06", "<circle cx=\"50\""},
        {"d", "-0.04 -0.04 1.08 1.08", ""},
    };
    // A handle to the map behind the script's RAW, not a copy of it: the shapes set through it in
    // the loop are what rendering "RAW" reads.
    Value raw = b.eval("RAW");
    for (const Raw& r : raws) {
        raw.map_obj()->set("shapes", make_string(r.shapes));
        const std::string html = b.html("RAW");
        EXPECT_EQ(between(html, "<svg viewBox=\"", "\""), r.view_box) << r.want;
        // With nothing wanted, all four groups must be empty. The opening tag of pl-c is 16
        // characters long, so the run of closing and opening tags has to begin exactly 16 after
        // that tag's start.
        if (*r.want)
            EXPECT_NE(html.find(r.want), std::string::npos) << html;
        else
            EXPECT_EQ(html.find("</g><g class=\"pl-l\"></g><g class=\"pl-d\"></g><g class=\"pl-t\"></g>"),
                      html.find("<g class=\"pl-c\">") + 16)
                << html;
    }
    // Shapes that are not a string give an empty plot, not an error.
    raw.map_obj()->set("shapes", make_int(5));
    EXPECT_EQ(between(b.html("RAW"), "<svg viewBox=\"", "\""), "-0.04 -0.04 1.08 1.08");
}

TEST(WidgetHtmlCanvasOracle, PicturesDecodeToTheirPixels) {
    ChartBed b;
    std::vector<uint32_t>& px = b.canvas_pixels();
    ASSERT_EQ(px.size(), 6u);
    // Alpha is the top byte, then red, green and blue, row by row. The values with alpha 0x80 and
    // 0x40 must come back to the bit, which rounding through premultiplied colours could spoil.
    px = {0xff102030u, 0x80ff0000u, 0x00000000u, 0xff00ff00u, 0x40123456u, 0xffffffffu};
    const std::string html = b.html("ui.canvas(\"c\", CV)");
    const std::string src = between(html, "<img src=\"", "\"");
    EXPECT_EQ(html, "<div class=\"w-canvas\"><img src=\"" + src +
                        "\" width=\"3\" height=\"2\" alt=\"\" style=\"max-width:100%;height:auto;\"><input "
                        "type=\"hidden\" data-id=\"c\" value=\"\"></div>");
    // rfind with position 0 tests for a prefix. The prefix is 22 characters long, which is why the
    // decoding below starts at 22.
    ASSERT_EQ(src.rfind("data:image/png;base64,", 0), 0u);
    auto bytes = crypto::base64_decode(src.substr(22));
    ASSERT_TRUE(bytes.ok);
    DecodedImage img = decode_image(std::span<const uint8_t>(bytes.value()));
    ASSERT_TRUE(img.ok);
    EXPECT_EQ(img.width, 3u);
    EXPECT_EQ(img.height, 2u);
    EXPECT_EQ(img.pixels, px);
    // The same read by zlib alone.
    if (!velth_test::have_oracle("python3 -c 'import zlib'")) VELTH_PEER_MISSING("python3") << "needs python3";
    // The script gets the whole data URL as its input and prints the size, then one line of pixels
    // per row. This reading does not depend on the project's own PNG decoder.
    auto decoded = velth_test::run_oracle(std::string("python3 ") + VELTH_SOURCE_DIR + "/tests/ui/web/widget_html_c_png.py", src);
    ASSERT_TRUE(decoded.has_value());
    EXPECT_EQ(*decoded, "3 2\nff102030 80ff0000 00000000\nff00ff00 40123456 ffffffff\n");
}

TEST(WidgetHtmlCanvas, QualityFormatHeightActionAndKeptText) {
    ChartBed b;
    std::vector<uint32_t>& px = b.canvas_pixels();
    // The largest colour is 5 * 0x203040 = 0xa0f140, which stays within the lower 24 bits, so each
    // pixel keeps its full alpha and has a colour of its own.
    for (size_t i = 0; i < px.size(); ++i) px[i] = 0xff000000u | static_cast<uint32_t>(i * 0x203040u);
    const std::vector<uint32_t> copy = px;
    // Builds the expected URL with the project's own encoder, so the comparisons check which
    // quality the renderer picks and not how good the JPEG is.
    auto jpeg_at = [&](int quality) {
        const std::vector<uint8_t> bytes = encode_jpeg(copy.data(), 3, 2, quality);
        return "data:image/jpeg;base64," + crypto::base64_encode(std::span<const uint8_t>(bytes));
    };
    // Each case its own id: the pane keeps one picture per id.
    EXPECT_EQ(between(b.html("ui.canvas(\"q1\", CV, {\"format\": \"jpeg\", \"quality\": 150})"), "src=\"", "\""),
              jpeg_at(100));
    // Quality is held between 10 and 100: 0 is raised to 10, as 150 is lowered to 100 above.
    EXPECT_EQ(between(b.html("ui.canvas(\"q2\", CV, {\"format\": \"jpeg\", \"quality\": 0})"), "src=\"", "\""),
              jpeg_at(10));
    // Without a quality the picture is encoded at 80.
    EXPECT_EQ(between(b.html("ui.canvas(\"q3\", CV, {\"format\": \"jpeg\"})"), "src=\"", "\""), jpeg_at(80));
    // The format name is matched by exact case, so "JPEG" is not taken for jpeg and the picture is
    // a PNG.
    EXPECT_EQ(between(b.html("ui.canvas(\"q4\", CV, {\"format\": \"JPEG\"})"), "src=\"", "\"").rfind("data:image/png", 0),
              0u);

    FacePane* p = b.pane("ui.canvas(\"k<\", CV, {\"height\": 90, \"on_click\": fn() { 1 }, \"class\": \"a\\\"b\","
                         " \"style\": \"left:0\"})");
    ASSERT_NE(p, nullptr);
    p->web_fields["k<"] = "3,4";
    const std::string html = b.page();
    const std::string click = action_for(*p, "the canvas \"k<\"'s on_click");
    EXPECT_EQ(html.substr(0, html.find(" src=")), "<div class=\"w-canvas a&quot;b\" style=\"left:0;\"><img");
    // A height option adds a maximum height and an automatic width behind the usual style, while
    // the width and height attributes keep the canvas's real size. The kept text "3,4" returns in
    // the hidden input.
    EXPECT_EQ(html.substr(html.find("\" width=")),
              "\" width=\"3\" height=\"2\" alt=\"\" style=\"max-width:100%;height:auto;max-height:90px;width:auto;\" "
              "data-cact=\"" + click + "\"><input type=\"hidden\" data-id=\"k&lt;\" value=\"3,4\"></div>");
}

TEST(WidgetHtmlCanvas, RefusalsAndKindsWithoutABranch) {
    ChartBed b;
    // A pane made directly, outside the bed's VM, so that render_widget_html can be called without
    // a page around it and its two output strings can be seen.
    FacePane pane(make_nil(), 1, 1);
    pane.web = true;
    struct Refusal {
        const char* value;
        const char* err;
    };
    // Kind names are matched by exact case too: "Canvas" is refused although the map holds a real
    // canvas.
    const Refusal refusals[] = {
        // no picture at all: refused, the error text left as it was
        {"{\"widget\": \"canvas\", \"id\": \"x\", \"opts\": {}}", "kept"},
        {"{\"widget\": \"canvas\", \"id\": \"x\", \"canvas\": 5, \"opts\": {}}",
         "ui.canvas() expects a canvas handle as first argument"},
        {"{\"widget\": \"video\", \"opts\": {}}", "ui.video has no web rendering"},
        {"{\"widget\": \"Canvas\", \"id\": \"x\", \"canvas\": CV, \"opts\": {}}", "ui.Canvas has no web rendering"},
        {"{\"widget\": \"flyout\", \"opts\": {}}", "ui.flyout has no web rendering"},
    };
    for (const Refusal& r : refusals) {
        // Both strings start with marker texts, so the checks can tell "left alone" from "set to
        // empty". A refusal must not touch `out`, and in the first row it must not touch `err`
        // either.
        std::string out = "before", err = "kept";
        EXPECT_FALSE(render_widget_html(pane, b.eval(r.value), out, err, 0)) << r.value;
        EXPECT_EQ(err, r.err) << r.value;
        EXPECT_EQ(out, "before") << r.value;
    }
    // Through the page the refusal names the view.
    EXPECT_NE(b.html("{\"widget\": \"video\", \"opts\": {}}").find("view(): ui.video has no web rendering"),
              std::string::npos);
}

}  // namespace
