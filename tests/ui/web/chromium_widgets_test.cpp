// Every widget kind's browser HTML read back by headless chromium's
// DOMParser and by python3's html.parser: hostile texts in every place a
// widget shows text add no element, attribute or comment and read back
// whole; long accents and prefixes keep the markup well formed; and the
// page of every kind, served with its pane client, parses to the expected
// number of elements with nothing on the console.
//
// Each kind is written twice, once with the hostile texts and once with a
// plain token in the same places; the plain form sets what is expected.
// A kind the renderer does not write yet is skipped with its message.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <span>
#include <sstream>
#include <string>
#include <vector>

#include "crypto/base64.h"
#include "support/oracle.h"
#include "support/script.h"
#include "ui/face/theme.h"
#include "ui/pane_ui/face_pane.h"
#include "ui/panes/pane.h"
#include "ui/web/pane_services.h"
#include "ui/web/web_ui.h"
#include "ui/web/widget_html.h"
#include "oracle.h"

using namespace ovex::userland::velth;
namespace face = ovex::userland::face;

namespace {

// Markup-breaking text: tags, entities, both quotes, an attribute, a
// comment and a non-ASCII letter.
const std::string kHostile = "<b>&amp;\"' onx=\"1 <!-- c --> \xc3\xbc";
// Not UTF-8: read as Windows-1252 it is "café “q”".
const std::string kLatin1 = "caf\xe9 \x93q\x94";
const std::string kLatin1Read = "caf\xc3\xa9 \xe2\x80\x9cq\xe2\x80\x9d";

std::string repeat(const std::string& text, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += text;
    return out;
}

// A long run of accents and markup: longer than any line a writer might
// have measured out.
const std::string kLong = repeat("\xc3\xa9<", 300);
// End tags of the elements whose content the parser reads raw, and a tag
// that would run script.
const std::string kEndTags = "</textarea></title></style><svg onload=x>";

struct Token {
    const char* marker;
    std::string hostile, shown, plain;
};

const std::vector<Token>& tokens() {
    static const std::vector<Token> t = {
        {"@H", kHostile, kHostile, "Ab~1"},
        {"@L", kLatin1, kLatin1Read, "Lb~2"},
        {"@X", kLong, kLong, repeat("Xb~3", 150)},
        {"@T", kEndTags, kEndTags, "Tb~4"},
    };
    return t;
}

struct KindCase {
    const char* name;
    const char* source;
};

// One widget of each kind with a marker wherever it shows a text: labels,
// ids (and so the kept field texts), values, placeholders, option texts,
// prefixes, keys, accents, class, theme and style options.
const KindCase kKinds[] = {
    {"grid", "ui.grid({\"class\": \"@H\", \"style\": \"@H\", \"theme\": \"@L\"}, [ui.text(\"@H\")])"},
    {"column", "ui.column({\"on_click\": f, \"theme\": \"@H\", \"style\": \"@L\", \"dot\": \"@H\"}, [ui.text(\"@L\")])"},
    {"row", "ui.row({\"class\": \"@L\", \"bg\": \"@H\"}, [ui.text(\"@H\")])"},
    {"card", "ui.card({\"style\": \"@H\", \"cls\": \"@H\"}, [ui.text(\"@X\")])"},
    {"divider", "ui.divider({\"class\": \"@H\", \"style\": \"@H\"})"},
    {"text", "ui.text(\"@H\", {\"color\": \"@H\", \"style\": \"@L\", \"class\": \"@X\"})"},
    {"button", "ui.button(\"@H\", f, {\"class\": \"@H\", \"style\": \"@H\", \"variant\": \"@H\", \"title\": \"@L\"})"},
    {"textarea", "ui.field(\"@H\", {\"lines\": 4, \"value\": \"@T\", \"placeholder\": \"@H\"})"},
    {"link", "ui.button(\"@T\", f, {\"href\": \"/ok\", \"icon\": \"home\", \"title\": \"@H\"})"},
    {"columns", "ui.table([{\"n\": \"@H\", \"s\": \"@T\"}], {\"columns\": \"n:@L, s::badge\", \"id\": \"@H\"})"},
    // A mark's text ends at ";", so it carries the text without one.
    {"marks",
     "{\"widget\": \"photo\", \"id\": \"@H\", \"src\": CV, \"points\": \"1,1;3,1;2,2\", \"marks\": "
     "\"1|1|2|2|@L\", \"labels\": \"@H,@L\", \"links\": \"0-2\", \"opts\": {}}"},
    {"field", "ui.field(\"@H\", {\"value\": \"@H\", \"placeholder\": \"@L\", \"on_enter\": f, \"label\": \"@H\"})"},
    {"photo", "ui.photo(\"@H\", CV, {\"class\": \"@H\", \"style\": \"@H\", \"labels\": \"@H,@L\", \"on_change\": f})"},
    {"editable", "ui.editable(\"@H\", \"@L\", {\"on_commit\": f, \"placeholder\": \"@H\"})"},
    {"file", "ui.file(\"@H\", {\"label\": \"@H\", \"accept\": \"@H\", \"on_change\": f})"},
    {"switch", "ui.switch(\"@H\", \"@L\", {\"on_change\": f})"},
    {"checkbox", "ui.checkbox(\"@L\", \"@H\", {\"on_change\": f})"},
    {"slider", "ui.slider(\"@H\", 0, 1, {\"label\": \"@H\", \"on_change\": f})"},
    {"tabs",
     "{\"widget\": \"tabs\", \"id\": \"@H\", \"options\": [\"@H\", \"@L\"], \"opts\": {\"labels\": \"@H\", \"value\": "
     "\"@H\", \"on_change\": f}}"},
    {"menu",
     "{\"widget\": \"menu\", \"id\": \"@H\", \"items\": [{\"label\": \"@H\", \"on_pick\": f}, {\"label\": \"@L\", "
     "\"on_pick\": f, \"danger\": true}], \"opts\": {\"label\": \"@H\"}}"},
    {"select", "ui.select(\"@H\", [\"@H\", [\"@L\", \"@H\"]], {\"label\": \"@H\", \"value\": \"@H\", \"on_change\": f})"},
    {"datepicker",
     "ui.date_picker(\"@H\", {\"value\": \"@H\", \"label\": \"@L\", \"placeholder\": \"@H\", \"min\": \"@H\", \"max\": "
     "\"@L\", \"mode\": \"@H\", \"on_change\": f})"},
    {"tile", "ui.tile(\"@H\", \"@L\", {\"sub\": \"@H\", \"accent\": \"@X\", \"class\": \"@H\"})"},
    {"table", "ui.table([{\"name\": \"@H\", \"note\": \"@L\"}, {\"name\": \"@X\", \"note\": \"@H\"}])"},
    {"markdown", "ui.markdown(\"@H @T\", {\"class\": \"@H\"})"},
    {"heading", "ui.heading(\"@H\", {\"class\": \"@L\", \"style\": \"@H\"})"},
    {"icon", "{\"widget\": \"icon\", \"label\": \"@H\", \"opts\": {\"class\": \"@H\", \"style\": \"@L\"}}"},
    {"ring", "ui.ring(40, {\"text\": \"@H\", \"accent\": \"@X\"})"},
    {"signal", "{\"widget\": \"signal\", \"value\": \"@H\", \"opts\": {}}"},
    {"badge", "ui.badge(\"@H\", {\"accent\": \"@X\", \"class\": \"@L\", \"style\": \"@H\"})"},
    {"progress", "ui.progress(50, {\"label\": \"@H\", \"text\": \"@L\", \"accent\": \"@X\"})"},
    // Prefix, number and suffix are escaped as one text, so one that is not
    // UTF-8 would turn the other's accents into Windows-1252 letters too.
    {"gauge", "ui.gauge(1234.5, {\"label\": \"@L\", \"prefix\": \"@X\", \"suffix\": \"@H\"})"},
    {"sparkline", "ui.spark([1, 2, 4], {\"class\": \"@H\", \"style\": \"@H\", \"accent\": \"@X\"})"},
    {"chart", "ui.chart([1, 2, 4], {\"prefix\": \"@X\", \"theme\": \"@H\", \"accent\": \"@H\"})"},
    {"plot",
     "ui.plot(\"@H\", [{\"kind\": \"dot\", \"x\": 1, \"y\": 1, \"key\": \"@H\", \"label\": \"@L\", \"fill\": \"@H\"},"
     " {\"kind\": \"dot\", \"x\": 2, \"y\": 1, \"key\": \"@X\"},"
     " {\"kind\": \"text\", \"x\": 1, \"y\": 2, \"label\": \"@H\", \"key\": \"@L\", \"fill\": \"@X\"},"
     " {\"kind\": \"area\", \"x\": 0, \"y\": 0, \"x2\": 3, \"y2\": 3, \"label\": \"@X\", \"stroke\": \"@H\"},"
     " {\"kind\": \"line\", \"x\": 0, \"y\": 0, \"x2\": 3, \"y2\": 3, \"stroke\": \"@H\"},"
     " {\"kind\": \"circle\", \"x\": 1, \"y\": 1, \"r\": 1, \"fill\": \"@H\", \"stroke\": \"@L\"},"
     " {\"kind\": \"rect\", \"x\": 0, \"y\": 0, \"x2\": 1, \"y2\": 1, \"fill\": \"@L\"}],"
     " {\"drag_data\": \"@H\", \"on_click\": f, \"on_drag\": f, \"class\": \"@H\", \"background\": \"@H\"})"},
    {"canvas", "ui.canvas(\"@H\", CV, {\"class\": \"@H\", \"style\": \"@X\", \"on_click\": f})"},
};

// Every "@H", "@L" and "@X" in the value's strings (keys aside) replaced.
void plant(Value& v, bool hostile) {
    if (v.tag == ValueTag::String) {
        std::string s = v.as_string();
        bool changed = false;
        for (const Token& t : tokens()) {
            for (size_t at = s.find(t.marker); at != std::string::npos; at = s.find(t.marker, at)) {
                const std::string& with = hostile ? t.hostile : t.plain;
                s.replace(at, 2, with);
                at += with.size();
                changed = true;
            }
        }
        if (changed) v = make_string(s);
    } else if (v.tag == ValueTag::List) {
        for (Value& item : v.list_obj()->items) plant(item, hostile);
    } else if (v.tag == ValueTag::Map) {
        for (MapEntry& e : v.map_obj()->entries) plant(e.value, hostile);
    }
}

std::string b64(const std::string& text) {
    return ovex::crypto::base64_encode(
        std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
}

struct Written {
    std::string hostile, benign, skipped, failed;
};

// The kinds written by the renderer, and what chromium and html.parser said.
struct Readback {
    std::map<std::string, Written> written;
    std::map<std::string, std::string> verdicts;  // name (or "page") -> "ok" or the problems
    std::string unavailable;                      // why nothing could be read back
    std::vector<std::string> page_kinds;
};

struct Bed {
    velth_test::ScriptVm s;
    FacePane* p = nullptr;
    Bed() {
        auto r = s.run("let f = fn() { 1 }\nlet CV = canvas_new(4, 3)\ncanvas_fill_rect(CV, 0, 0, 2, 2, \"#36c\")\n"
                       "let P = ui.pane({\"view\": fn() { return ui.text(\"x\") }})\n0");
        EXPECT_TRUE(r.ok) << r.error;
        auto pane = s.run("P", "<p>", true);
        p = face_pane_of(*s.vm, pane.value).get();
        p->vm = s.vm.get();
        p->web = true;
        for (const Token& t : tokens()) {
            for (const std::string* id : {&t.hostile, &t.plain}) {
                p->web_fields[*id] = *id;
                p->held_fields.insert(*id);
            }
        }
    }
    ~Bed() {
        for (const auto& pane : vm_panes(*s.vm)) remove_pane(pane);
    }
    // The HTML of the case's value; false with the renderer's message.
    bool write(const char* source, bool hostile, std::string& out, std::string& err) {
        auto r = s.run(source, "<case>", true);
        if (!r.ok) {
            err = "the script failed: " + r.error;
            return false;
        }
        Value v = r.value;
        plant(v, hostile);
        p->actions.clear();
        p->action_prefix.clear();
        return render_widget_html(*p, v, out, err, 0);
    }
};

// All kinds, or only the one named (when a test runs by itself, as CTest
// runs each, chromium then reads only that kind).
Readback read_back(const std::string& only) {
    Readback rb;
    Bed bed;
    std::string page_html, hostile_html;
    for (const KindCase& k : kKinds) {
        if (!only.empty() && only != k.name) continue;
        Written& w = rb.written[k.name];
        std::string err;
        if (!bed.write(k.source, true, w.hostile, err) || !bed.write(k.source, false, w.benign, err)) {
            if (err.find(" has no web rendering") != std::string::npos) w.skipped = err;
            else w.failed = err;
            continue;
        }
        page_html += w.benign;
        hostile_html += w.hostile;
        rb.page_kinds.push_back(k.name);
    }
    if (!velth_test::have_oracle("python3 -c 'import html.parser'")) {
        rb.unavailable = "needs python3";
        return rb;
    }
    if (!velth_test::have_oracle("sh -c 'command -v chromium-headless-shell || command -v chromium'")) {
        rb.unavailable = "needs chromium-headless-shell";
        return rb;
    }
    UiPaneInfo info;
    info.title = "Every kind";
    info.width = 720;
    const std::string page = widget_page_html(info.title, face::theme_page_css(0, 0), info, 1, "v1", page_html);
    const std::string hostile_page =
        widget_page_html(info.title, face::theme_page_css(0, 0), info, 1, "v1", hostile_html);

    std::string plan = "{\"cases\": [";
    bool first = true;
    for (const KindCase& k : kKinds) {
        if (!only.empty() && only != k.name) continue;
        const Written& w = rb.written[k.name];
        if (!w.skipped.empty() || !w.failed.empty()) continue;
        plan += first ? "" : ",";
        first = false;
        plan += "{\"name\": \"" + std::string(k.name) + "\", \"hostile\": \"" + b64(w.hostile) + "\", \"benign\": \"" +
                b64(w.benign) + "\", \"tokens\": [";
        for (size_t i = 0; i < tokens().size(); ++i)
            plan += (i ? ",[\"" : "[\"") + b64(tokens()[i].shown) + "\",\"" + b64(tokens()[i].plain) + "\"]";
        plan += "]}";
    }
    plan += "]";
    // The pages hold every kind; one kind alone reads only its own markup.
    if (only.empty()) plan += ", \"page\": \"" + b64(page) + "\", \"hostile_page\": \"" + b64(hostile_page) + "\"";
    plan += "}";
    const std::string path = velth_test::temp_path("whtml-c-chromium") + ".json";
    {
        std::ofstream f(path, std::ios::binary);
        f << plan;
    }
    auto out = velth_test::run_oracle(std::string("timeout 300 python3 ") + VELTH_SOURCE_DIR + "/tests/ui/web/chromium_widgets.py " +
                                      path);
    std::remove(path.c_str());
    if (!out) {
        rb.unavailable = "chromium could not be driven here";
        return rb;
    }
    std::istringstream lines(*out);
    for (std::string line; std::getline(lines, line);) {
        const size_t blank = line.find(' ');
        if (blank == std::string::npos) continue;
        rb.verdicts[line.substr(0, blank)] = line.substr(blank + 1);
    }
    return rb;
}

const Readback& readback(const std::string& only = "") {
    static std::map<std::string, Readback> done;
    auto it = done.find(only);
    if (it == done.end()) it = done.emplace(only, read_back(only)).first;
    return it->second;
}

// The kind's name when the test filter selects just this test.
std::string alone(const char* kind) {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    const std::string name = std::string(info->test_suite_name()) + "." + info->name();
    return GTEST_FLAG_GET(filter) == name ? kind : "";
}

class HostileTexts : public ::testing::TestWithParam<KindCase> {};

TEST_P(HostileTexts, ReadBackWholeWithNothingAdded) {
    const KindCase& k = GetParam();
    const Readback& rb = readback(alone(k.name));
    const Written& w = rb.written.at(k.name);
    if (!w.skipped.empty()) GTEST_SKIP() << "not written yet: " << w.skipped;
    ASSERT_EQ(w.failed, "") << k.source;
    // Whatever the parsers say, no hostile text may stand unescaped.
    EXPECT_EQ(w.hostile.find(" onx=\"1"), std::string::npos) << w.hostile;
    EXPECT_EQ(w.hostile.find("<!-- c"), std::string::npos) << w.hostile;
    EXPECT_EQ(w.hostile.find("<b>"), std::string::npos) << w.hostile;
    if (!rb.unavailable.empty()) VELTH_PEER_MISSING("chromium-headless-shell") << rb.unavailable;
    auto it = rb.verdicts.find(k.name);
    ASSERT_NE(it, rb.verdicts.end()) << "no verdict for " << k.name;
    EXPECT_EQ(it->second, "ok") << w.hostile;
}

INSTANTIATE_TEST_SUITE_P(EveryKind, HostileTexts, ::testing::ValuesIn(kKinds),
                         [](const ::testing::TestParamInfo<KindCase>& info) { return std::string(info.param.name); });

TEST(ChromiumWidgets, PageOfEveryKindParsesWithoutConsoleErrors) {
    const Readback& rb = readback();
    if (!rb.unavailable.empty()) VELTH_PEER_MISSING("chromium-headless-shell") << rb.unavailable;
    std::string skipped;
    for (const auto& [name, w] : rb.written)
        if (!w.skipped.empty()) skipped += " " + name;
    if (!skipped.empty()) std::printf("page without the kinds not written yet:%s\n", skipped.c_str());
    ASSERT_FALSE(rb.page_kinds.empty());
    for (const char* page : {"page", "hostile-page"}) {
        auto it = rb.verdicts.find(page);
        ASSERT_NE(it, rb.verdicts.end()) << page;
        EXPECT_EQ(it->second, "ok") << page;
    }
}

}  // namespace
