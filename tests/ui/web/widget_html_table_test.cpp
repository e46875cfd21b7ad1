// Tables as browser HTML where a script alone cannot judge them: row
// picking against python3's action ids, and hostile texts in every place a
// table writes one, read back by python3's html.parser. The exact markup of
// columns, sorting, limits and badges is checked by widget_html_table_test.vl.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ui/web/widget_html_b_bed.h"
#include "oracle.h"

using namespace widget_html_b;

namespace {

TEST(WidgetHtmlTableOracle, PickableRowsCarryTheirKeyAndTheTableItsAction) {
    if (!have_python()) VELTH_PEER_MISSING("python3") << "python3 is not installed";
    HtmlBed h;
    h.keep("t", "b");
    const std::string page =
        "let f = fn(v) { 1 }\n"
        "let rows = [{\"k\": \"a\", \"n\": 1}, {\"n\": 2}, {\"k\": 7, \"n\": 3}, 5]\n"
        "ui.column([ui.table(rows, {\"id\": \"t\", \"key\": \"k\", \"on_click\": f, \"columns\": \"n\"}),"
        " ui.table(rows, {\"key\": \"k\", \"on_click\": f, \"columns\": \"n\"}),"
        " ui.table(rows, {\"id\": \"u\", \"on_click\": f, \"columns\": \"n\"}),"
        " ui.table(rows, {\"id\": \"v\", \"key\": \"k\", \"on_click\": 1, \"columns\": \"n\"})])";
    const std::string html = h.render(page);
    const std::vector<std::string> ids = python_action_ids({{"/0", "the table \"t\"'s on_click"}});
    ASSERT_EQ(ids.size(), 1u);
    // Only the table with an id, a key and a function picks rows.
    ASSERT_EQ(h.b.p->actions.size(), 1u) << html;
    EXPECT_EQ(h.b.p->actions.begin()->first, ids[0]);
    const std::string body = "<tbody><tr data-rk=\"a\"><td>1</td></tr><tr><td>2</td></tr><tr data-rk=\"7\"><td>3</td>"
                             "</tr><tr><td></td></tr></tbody>";
    const std::string plain = "<tbody><tr><td>1</td></tr><tr><td>2</td></tr><tr><td>3</td></tr><tr><td></td></tr>"
                              "</tbody>";
    const std::string head = "<thead><tr><th>n</th></tr></thead>";
    EXPECT_EQ(html, "<div class=\"w-column\" style=\"gap:8px;padding:0px;\">"
                    "<div class=\"w-tablewrap\" data-tid=\"t\" data-tact=\"" + ids[0] + "\">"
                    "<table class=\"w-table pickable\">" + head + body + "</table>"
                    "<input type=\"hidden\" data-id=\"t\" value=\"b\"></div>"
                    "<table class=\"w-table\">" + head + plain + "</table>"
                    "<table class=\"w-table\">" + head + plain + "</table>"
                    "<table class=\"w-table\">" + head + plain + "</table></div>");
    // A picking table that also sorts has both classes and both inputs.
    h.keep("s@sort", "n|desc");
    EXPECT_EQ(h.render("ui.table([{\"k\": 1, \"n\": 1}, {\"k\": 2, \"n\": 2}], {\"id\": \"s\", \"key\": \"k\","
                       " \"sort\": true, \"on_click\": fn(v) { 1 }, \"columns\": \"n\"})"),
              "<div class=\"w-tablewrap\" data-tid=\"s\" data-tact=\"" +
                  python_action_ids({{"", "the table \"s\"'s on_click"}}).at(0) +
                  "\"><table class=\"w-table sortable pickable\"><thead><tr><th class=\"down\" data-sk=\"n\">n</th>"
                  "</tr></thead><tbody><tr data-rk=\"2\"><td>2</td></tr><tr data-rk=\"1\"><td>1</td></tr></tbody>"
                  "</table><input type=\"hidden\" data-id=\"s\" value=\"\"><input type=\"hidden\" data-id=\"s@sort\""
                  " data-sort=\"1\" value=\"n|desc\"></div>");
}

TEST(WidgetHtmlTableOracle, HostileTextsStayTextAndAttributesStayWhole) {
    if (!have_python()) VELTH_PEER_MISSING("python3") << "python3 is not installed";
    HtmlBed h;
    h.keep("@H", kHostile);
    h.keep(std::string(kHostile) + "@sort", std::string(kHostile) + "|desc");
    // The column key "@H" cannot be written in a column text (its commas
    // and colons cut it), so it comes from the first row.
    Value page = plant(h.b.eval(
        "ui.column([{\"widget\": \"table\", \"data\": [{\"@H\": \"@H\", \"b\": \"@L\", \"k\": \"@H\"}, {\"@H\": \"@L\","
        " \"b\": \"@H\", \"k\": \"@L\"}], \"opts\": {\"id\": \"@H\", \"key\": \"k\", \"sort\": true,"
        " \"on_click\": fn(v) { 1 }, \"class\": \"@H\", \"style\": \"@H\", \"theme\": \"@L\"}},"
        " {\"widget\": \"table\", \"data\": [{\"s\": \"@H\"}, {\"s\": \"@L\"}], \"opts\": {\"columns\": \"s:@L:badge\","
        " \"badges\": {\"@H\": \"@H\", \"@L\": \"warn\"}}},"
        " {\"widget\": \"table\", \"data\": [], \"opts\": {\"columns\": \"a\", \"empty\": \"@H\"}}])"));
    // A column label out of the column text, with a key before it.
    Value& badges = page.map_obj()->find("children")->list_obj()->items[1];
    Value(*badges.map_obj()->find("opts")).map_obj()->set("columns", make_string(std::string("s:") + kLatin1 + ":badge"));
    const std::string html = h.render_value(page);
    ASSERT_EQ(html.rfind("error", 0), std::string::npos) << html;
    // Sorted by the hostile column, descending: the Latin-1 row first.
    EXPECT_NE(html.find("<th class=\"down\" data-sk=\"&lt;b&gt;"), std::string::npos) << html;
    EXPECT_LT(html.find("caf\xc3\xa9"), html.find("<td>&lt;b&gt;")) << html;
    const std::string report =
        python_check(html, "div table thead tbody tr th td span input",
                     "class style type value colspan data-tid data-tact data-sk data-rk data-id data-sort",
                     {kHostile, kLatin1Read}, {kHostile, std::string(kHostile) + "@sort", kLatin1Read});
    EXPECT_EQ(report, "") << html;
}

}  // namespace
