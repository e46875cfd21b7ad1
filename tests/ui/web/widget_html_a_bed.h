// What the widget HTML tests of layout, inputs and photos share: a pane
// served to a browser, a render of one script value, hostile texts put into
// a value's strings, and python3 as the oracle of action ids and of how a
// browser-like parser reads the markup back.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>
#include <utility>
#include <vector>

#include "ui/pane_ui/pane_bed.h"
#include "ui/web/widget_html.h"

namespace widget_html_a {

using namespace ovex::userland::velth;
using pane_bed::PaneBed;

struct Case {
    const char* source;
    const char* html;
};

// Markup-breaking text in every form a script could hand over.
inline const char* const kHostile = "<b>&amp;\"' onx=\"1 <!-- c --> ü";
// Not UTF-8: read as Windows-1252 it is "café “q”".
inline const char* const kLatin1 = "caf\xe9 \x93q\x94";
inline const char* const kLatin1Read = "caf\xc3\xa9 \xe2\x80\x9cq\xe2\x80\x9d";

struct HtmlBed {
    PaneBed b{"ui.pane({\"view\": fn() { return ui.text(\"x\") }})"};
    HtmlBed() {
        b.p->vm = b.s.vm.get();
        b.p->web = true;
    }
    // The HTML of one value at `depth` after a fresh action table, or
    // "error: " and the renderer's message.
    std::string render_value(const Value& v, int depth = 0) {
        b.p->actions.clear();
        b.p->action_prefix.clear();
        std::string out, err;
        if (!render_widget_html(*b.p, v, out, err, depth)) return "error: " + err;
        return out;
    }
    std::string render(const std::string& source, int depth = 0) { return render_value(b.eval(source), depth); }
    // Kept texts, as ui.set_field leaves them while in a browser.
    void keep(const std::string& id, const std::string& text) {
        b.p->web_fields[id] = text;
        b.p->held_fields.insert(id);
    }
};

inline size_t count_of(const std::string& text, const std::string& piece) {
    size_t n = 0;
    for (size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + piece.size())) ++n;
    return n;
}

// Every "@H" inside the value's strings (keys aside) becomes kHostile, "@L"
// kLatin1.
inline void plant_hostile(Value& v) {
    if (v.tag == ValueTag::String) {
        std::string t = v.as_string();
        bool changed = false;
        for (const auto& [mark, text] : {std::pair{"@H", kHostile}, std::pair{"@L", kLatin1}})
            for (size_t at; (at = t.find(mark)) != std::string::npos; changed = true) t.replace(at, 2, text);
        if (changed) v = make_string(t);
    } else if (v.tag == ValueTag::List) {
        for (Value& item : v.list_obj()->items) plant_hostile(item);
    } else if (v.tag == ValueTag::Map) {
        for (MapEntry& e : v.map_obj()->entries) plant_hostile(e.value);
    }
}

inline bool have_python() { return std::system("python3 -c 'import html.parser, zlib' >/dev/null 2>&1") == 0; }

inline std::string fixture(const char* name) { return std::string(VELTH_SOURCE_DIR) + "/tests/ui/web/" + name; }

inline std::string scratch(const std::string& name) {
    return (std::filesystem::temp_directory_path() / ("whtml_a_" + std::to_string(::getpid()) + "_" + name)).string();
}

inline std::string run_python(const std::string& args) {
    std::string out;
    FILE* p = ::popen(("python3 " + args + " 2>&1").c_str(), "r");
    if (!p) return "popen failed";
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    ::pclose(p);
    return out;
}

inline void write_file(const std::string& path, const std::string& text) {
    std::ofstream f(path, std::ios::binary);
    f << text;
}

// The ids python3 computes for (path, description) in order; empty
// without python3.
inline std::vector<std::string> python_action_ids(const std::vector<std::pair<std::string, std::string>>& keys) {
    if (!have_python()) return {};
    const std::string in = scratch("fnv.txt");
    std::string text;
    for (const auto& [path, what] : keys) text += path + "|" + what + "\n";
    write_file(in, text);
    std::istringstream lines(run_python(fixture("widget_html_a_fnv.py") + " " + in));
    std::remove(in.c_str());
    std::vector<std::string> ids;
    for (std::string line; std::getline(lines, line);) ids.push_back(line);
    return ids;
}

// What html.parser finds wrong in the markup: elements or attributes not
// in the allowed lists, comments, texts that do not read back whole. One
// problem per line; "" when none; "no python3" without it.
inline std::string python_check(const std::string& html, const std::string& tags, const std::string& attrs,
                                const std::vector<std::string>& texts, const std::vector<std::string>& attr_texts) {
    if (!have_python()) return "no python3";
    const std::string page = scratch("page.html");
    const std::string want = scratch("want.txt");
    write_file(page, html);
    // One entry a line: the lists first, then "t " text or "a " attribute text
    // (texts hold no line feed).
    std::string w = tags + "\n" + attrs + "\n";
    for (const auto& t : texts) w += "t " + t + "\n";
    for (const auto& t : attr_texts) w += "a " + t + "\n";
    write_file(want, w);
    std::string report = run_python(fixture("widget_html_a_check.py") + " " + page + " " + want);
    std::remove(page.c_str());
    std::remove(want.c_str());
    return report;
}

}  // namespace widget_html_a
