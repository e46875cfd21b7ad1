// What the widget HTML tests of layout, inputs and photos share: a pane
// served to a browser, a render of one script value, hostile texts put into
// a value's strings, and python3 as the oracle of action ids and of how a
// browser-like parser reads the markup back.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "oracle.h"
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

inline bool have_python() { return velth_test::have_oracle("python3 -c \"import html.parser, zlib\""); }

inline std::string fixture(const char* name) { return std::string(VELTH_SOURCE_DIR) + "/tests/ui/web/" + name; }

inline std::string scratch(const std::string& name) { return velth_test::temp_path("whtml-a-" + name); }

inline std::string run_python(const std::string& args) {
    return velth_test::run_oracle("python3 " + args).value_or("python3 failed on " + args);
}

inline void write_file(const std::string& path, const std::string& text) {
    std::ofstream f(path, std::ios::binary);
    f << text;
}

// Action ids of the tests' widgets (widget path, description), as python3
// computes them; an oracle test holds the two together.
inline const std::map<std::pair<std::string, std::string>, std::string> kKnownIds = {
    {{"", "the button \"Save\""}, "a1540db00a964"},
    {{"", "the button \"\""}, "aaca7663b0008"},
    {{"", "the field \"name\"'s on_enter"}, "ab4efe347d802"},
    {{"", "the field \"pw\"'s on_enter"}, "a51c7cd1a12f2"},
    {{"", "the editable \"title\"'s on_commit"}, "ade03c8089a23"},
    {{"", "the editable \"kept\"'s on_cancel"}, "a458656716a40"},
    {{"", "the file \"doc\"'s on_change"}, "a20241e4f1467"},
    {{"", "the switch \"wifi\"'s on_change"}, "a1a7add5f344d"},
    {{"", "the checkbox \"on\"'s on_change"}, "a6b210adb7726"},
    {{"", "the slider \"v\"'s on_change"}, "a1f233afaf856"},
    {{"", "the tabs \"t\"'s on_change"}, "aabdfd3c3cb7d"},
    {{"", "the select \"s\"'s on_change"}, "a5db78a822b71"},
    {{"", "the menu \"m\"'s \"Open\""}, "aede55638289d"},
    {{"", "the menu \"m\"'s \"Drop\""}, "ad1ddf6eadd58"},
    {{"", "the menu \"m\"'s \"Burn\""}, "adcbb5b6e942a"},
    {{"", "the menu \"m\"'s \"Keep\""}, "a989ee9ed0afd"},
    {{"", "the menu \"m\"'s \"Wipe\""}, "ab8a54b565d2a"},
    {{"", "the photo \"doc\"'s on_change"}, "a8b8524de0d36"},
    {{"/1/0", "the card's on_click"}, "a78ae43020f0a"},
    {{"/2", "the column's on_click"}, "a9f2d252aac6a"},
    {{"/3", "the row's on_click"}, "ac4a07fbd668e"},
};

inline std::string known_id(const std::string& path, const std::string& what) {
    auto it = kKnownIds.find({path, what});
    if (it == kKnownIds.end()) {
        ADD_FAILURE() << "no known id for " << path << "|" << what;
        return "?";
    }
    return it->second;
}

// The ids python3 computes for (path, description) in order; empty
// without python3.
inline std::vector<std::string> python_action_ids(const std::vector<std::pair<std::string, std::string>>& keys) {
    if (!have_python()) return {};
    const std::string in = scratch("fnv.txt");
    std::string text;
    for (const auto& [path, what] : keys) text += path + "|" + what + "\n";
    write_file(in, text);
    std::istringstream lines(run_python(fixture("widget_html_fnv.py") + " " + in));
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
