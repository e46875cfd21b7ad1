// The browser HTML of display widgets where a script alone cannot judge it:
// icon pictures decoded by python3, date picker actions against python3's
// ids, and hostile texts read back by python3's html.parser. The exact
// markup of each kind is checked by widget_html_display_test.vl.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ui/web/widget_html_b_bed.h"
#include "oracle.h"

using namespace widget_html_b;

namespace {

// Renders display widgets with an HtmlBed and has python3 read the HTML back, so the verdict does
// not rest on the renderer's own code. The first test gets one report line per decoded icon
// picture, the second compares the action ids in the HTML with ids worked out by python, and the
// third plants awkward texts in a page and checks what a parser finds there. Each test makes its
// own bed and asks have_python() before rendering.
TEST(WidgetHtmlDisplayOracle, IconPicturesCarryTheirCoverageInAlpha) {
    if (!have_python()) VELTH_PEER_MISSING("python3") << "python3 is not installed";
    HtmlBed h;
    struct Icon {
        const char* source;
        // Expected picture side in pixels, twice the size option: 24 gives 48 and 30 gives 60.
        // Sizes are limited first, so 4 comes out as 16 and 1000 as 512.
        int side;
        // Six lowercase hex digits without the #, as the report prints them. An unknown colour
        // name gives the same e6ecf1 as no colour at all.
        const char* colour;
    };
    const Icon icons[] = {
        {"ui.icon(\"check\")", 40, "e6ecf1"},
        {"ui.icon(\"check\", {\"size\": 4, \"color\": \"#ff8000\"})", 16, "ff8000"},
        // a colour wins over an accent; "play" and "stop" are filled shapes
        {"ui.icon(\"play\", {\"size\": 24, \"color\": \"#102030\", \"accent\": \"#ffffff\"})", 48, "102030"},
        {"ui.icon(\"stop\", {\"size\": 30, \"accent\": \"#00ff00\"})", 60, "00ff00"},
        {"ui.icon(\"more\", {\"size\": 1000, \"color\": \"no such colour\"})", 512, "e6ecf1"},
    };
    std::string page;
    for (const Icon& icon : icons) page += h.render(icon.source);
    const std::vector<std::string> report = lines_of(run_python("widget_html_b_png.py", {page}));
    // Report lines pair with icons by index, as the pictures stand in the page in array order. A
    // wrong count must stop the test, because the loop reads report[i] unchecked.
    ASSERT_EQ(report.size(), std::size(icons)) << report.size() << "\n" << page;
    for (size_t i = 0; i < std::size(icons); ++i) {
        std::istringstream in(report[i]);
        // The zeros matter: on a short or garbled line the reads fail and leave zeros behind, so
        // the comparisons below fail too.
        int w = 0, ht = 0, ctype = 0, depth = 0, clear = 0, partial = 0, opaque = 0, corners = 0;
        std::string colours, more;
        in >> w >> ht >> ctype >> depth >> clear >> partial >> opaque >> corners >> colours;
        in >> more;
        SCOPED_TRACE(icons[i].source);
        EXPECT_EQ(w, icons[i].side);
        EXPECT_EQ(ht, icons[i].side);
        EXPECT_EQ(ctype, 6);
        EXPECT_EQ(depth, 8);
        // Anti-aliased edges survive as partial alpha; the background is
        // see-through, so a filled icon is no solid square.
        EXPECT_GT(partial, 0) << report[i];
        EXPECT_GT(clear, w * ht / 4) << report[i];
        EXPECT_EQ(corners, 0) << report[i];
        // Every covered pixel has the icon's colour; only alpha varies.
        EXPECT_EQ(colours, icons[i].colour) << report[i];
        EXPECT_EQ(more, "") << report[i];
    }
}

TEST(WidgetHtmlDisplayOracle, DatePickerActionsAreNamedByPathAndId) {
    if (!have_python()) VELTH_PEER_MISSING("python3") << "python3 is not installed";
    HtmlBed h;
    const std::string page =
        "let f = fn(v) { 1 }\n"
        "ui.column([ui.date(\"from\", {\"on_change\": f}), ui.row([ui.date(\"a\\\"b\", {\"on_change\": f})]),"
        " {\"widget\": \"datepicker\", \"id\": \"none\", \"opts\": {\"on_change\": 3}}])";
    const std::string html = h.render(page);
    // A path counts children from zero: /1/0 is the first child of the row, itself the second
    // child of the column. The description goes in with its bare quote, although the HTML escapes
    // that quote.
    const std::vector<std::string> ids =
        python_action_ids({{"/0", "the datepicker \"from\"'s on_change"}, {"/1/0", "the datepicker \"a\"b\"'s on_change"}});
    ASSERT_EQ(ids.size(), 2u);
    ASSERT_EQ(h.b.p->actions.size(), 2u) << html;
    EXPECT_NE(html.find("data-id=\"from\" value=\"\" data-act=\"" + ids[0] + "\"></div>"), std::string::npos) << html;
    EXPECT_NE(html.find("data-id=\"a&quot;b\" value=\"\" data-act=\"" + ids[1] + "\"></div>"), std::string::npos)
        << html;
    // The third picker's on_change is the number 3, not a function, so its element must close
    // right after value, with no data-act.
    EXPECT_NE(html.find("data-id=\"none\" value=\"\"></div>"), std::string::npos) << html;
    EXPECT_EQ(h.b.p->actions[ids[1]].origin, "the datepicker \"a\"b\"'s on_change");
    // A second render in the same bed must repeat the ids, so actions left from the first may not
    // count as taken.
    EXPECT_EQ(h.render(page), html);
}

TEST(WidgetHtmlDisplay, HostileTextsStayTextAndAttributesStayWhole) {
    if (!have_python()) VELTH_PEER_MISSING("python3") << "python3 is not installed";
    HtmlBed h;
    // The second date picker has the id @kept, so this text reaches the page as a kept value and
    // not through an option.
    h.keep("@kept", kHostile);
    const std::string long_accent(900, 'a');
    // Options go in as maps so every text place can take any text.
    Value page = plant(h.b.eval(
        "ui.column([{\"widget\": \"datepicker\", \"id\": \"@H\", \"opts\": {\"value\": \"@H\", \"label\": \"@H\","
        " \"min\": \"@H\", \"max\": \"@H\", \"mode\": \"@H\", \"class\": \"@H\", \"style\": \"@H\", \"on_change\": fn() { 1 }}},"
        " {\"widget\": \"datepicker\", \"id\": \"@kept\", \"opts\": {\"placeholder\": \"@L\", \"mode\": \"range\"}},"
        " {\"widget\": \"datepicker\", \"id\": \"p\", \"opts\": {\"placeholder\": \"@H\", \"theme\": \"@H\"}},"
        " {\"widget\": \"tile\", \"label\": \"@H\", \"value\": \"@H\", \"opts\": {\"sub\": \"@H\", \"accent\": \"@H\"}},"
        " {\"widget\": \"tile\", \"label\": \"@L\", \"value\": \"@L\", \"opts\": {\"sub\": \"@L\", \"accent\": \"ok\", \"style\": \"@L\"}},"
        " {\"widget\": \"heading\", \"label\": \"@H\", \"opts\": {\"class\": \"@H\", \"gradient\": \"@H,@H\"}},"
        " {\"widget\": \"markdown\", \"label\": \"@H\", \"opts\": {\"color\": \"@H\", \"style\": \"@H\"}},"
        " {\"widget\": \"markdown\", \"label\": \"# @L\", \"opts\": {}},"
        " {\"widget\": \"icon\", \"label\": \"@H\", \"opts\": {\"color\": \"@H\", \"style\": \"@H\"}},"
        " {\"widget\": \"ring\", \"value\": \"@H\", \"opts\": {\"accent\": \"@H\"}},"
        " {\"widget\": \"ring\", \"value\": 5, \"opts\": {\"text\": \"@H\", \"accent\": \"" + long_accent + "\"}},"
        " {\"widget\": \"signal\", \"value\": \"@H\", \"opts\": {}},"
        " {\"widget\": \"badge\", \"label\": \"@H\", \"opts\": {\"accent\": \"@H\", \"style\": \"@H\", \"cls\": \"@H\"}},"
        " {\"widget\": \"progress\", \"value\": 5, \"opts\": {\"label\": \"@H\", \"text\": \"@H\", \"accent\": \"@H\"}},"
        " {\"widget\": \"gauge\", \"value\": \"@H\", \"opts\": {\"label\": \"@L\", \"prefix\": \"@H\", \"suffix\": \"@L\"}},"
        " {\"widget\": \"gauge\", \"value\": 3, \"opts\": {\"label\": \"x\", \"prefix\": \"" + std::string(700, '<') + "\"}}"
        "])"));
    const std::string html = h.render_value(page);
    // rfind at position 0 matches just a leading "error". Stopping here keeps an error text from
    // being parsed as if it were the page.
    ASSERT_EQ(html.rfind("error", 0), std::string::npos) << html;
    // The two name lists hold the elements and attributes the page may contain, so a planted text
    // that broke out would show as a name outside them. html.parser lowers names, hence viewbox.
    // The 700 '<' text ends in 3 because the gauge puts its prefix directly before its value.
    const std::string report = python_check(
        html, "div span button input svg rect line polyline circle text i img h1 p",
        "class style tabindex role aria-expanded aria-label title type value viewbox fill stroke stroke-width "
        "stroke-linecap stroke-linejoin x y x1 y1 x2 y2 rx ry width height points cx cy r stroke-dasharray transform "
        "text-anchor dominant-baseline font-size font-weight alt src data-dp data-mode data-min data-max data-presets "
        "data-id data-act",
        {kHostile, kLatin1Read, std::string(700, '<') + "3"},
        {kHostile, std::string("theme-") + kHostile, kLatin1Read, long_accent});
    EXPECT_EQ(report, "") << html;
}

}  // namespace
