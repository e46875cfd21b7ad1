// What the display and table HTML tests share: a pane served to a browser
// that renders one script value, hostile texts planted in a value's
// strings, and python3 as the oracle of action ids, of PNG pictures and of
// how a browser-like parser reads the markup back.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "oracle.h"
#include "ui/pane_ui/pane_bed.h"
#include "ui/web/widget_html.h"

namespace widget_html_b {

using namespace ovex::userland::velth;
using pane_bed::PaneBed;

// Markup-breaking text in every form a script could hand over.
inline const char* const kHostile = "<b>&amp;\"' onx=\"1 <!-- c --> </div> \xc3\xbc";
// Not UTF-8: read as Windows-1252 it is "café “q”".
inline const char* const kLatin1 = "caf\xe9 \x93q\x94";
inline const char* const kLatin1Read = "caf\xc3\xa9 \xe2\x80\x9cq\xe2\x80\x9d";

struct HtmlBed {
    PaneBed b{"ui.pane({\"view\": fn() { return ui.text(\"x\") }})"};
    HtmlBed() {
        b.p->vm = b.s.vm.get();
        b.p->web = true;
    }
    // The HTML of one value after a fresh action table, or "error: " and
    // the renderer's message.
    std::string render_value(const Value& v) {
        b.p->actions.clear();
        b.p->action_prefix.clear();
        std::string out, err;
        if (!render_widget_html(*b.p, v, out, err, 0)) return "error: " + err;
        return out;
    }
    std::string render(const std::string& source) { return render_value(b.eval(source)); }
    // A text kept as ui.set_field keeps it while in a browser.
    void keep(const std::string& id, const std::string& text) {
        b.p->web_fields[id] = text;
        b.p->held_fields.insert(id);
    }
};

// Every string "@H" in the value (map keys too) becomes kHostile, "@L"
// kLatin1.
inline Value plant(const Value& v) {
    auto swap = [](const std::string& s) {
        return s == "@H" ? std::string(kHostile) : s == "@L" ? std::string(kLatin1) : s;
    };
    if (v.tag == ValueTag::String) return make_string(swap(v.as_string()));
    if (v.tag == ValueTag::List) {
        std::vector<Value> items;
        for (const Value& item : v.as_list()) items.push_back(plant(item));
        return make_list(std::move(items));
    }
    if (v.tag == ValueTag::Map) {
        Value m = make_map_value();
        for (const MapEntry& e : v.map_obj()->entries) m.map_obj()->set(swap(e.key), plant(e.value));
        return m;
    }
    return v;
}

inline bool have_python() { return velth_test::have_oracle("python3 -c \"import html.parser, zlib\""); }

inline std::string fixture(const char* name) { return std::string(VELTH_SOURCE_DIR) + "/tests/ui/web/" + name; }

inline std::string scratch(const std::string& name) { return velth_test::temp_path("whtml-b-" + name); }

inline void write_file(const std::string& path, const std::string& text) {
    std::ofstream f(path, std::ios::binary);
    f << text;
}

// Runs a fixture script on files holding `texts`; its output, or a line
// saying it failed.
inline std::string run_python(const std::string& script, const std::vector<std::string>& texts) {
    std::string args;
    std::vector<std::string> files;
    for (size_t i = 0; i < texts.size(); ++i) {
        files.push_back(scratch(std::to_string(i) + ".txt"));
        write_file(files.back(), texts[i]);
        args += " '" + files.back() + "'";
    }
    std::string out = velth_test::run_oracle("python3 '" + fixture(script.c_str()) + "'" + args)
                          .value_or("python3 failed on " + script);
    for (const std::string& f : files) std::remove(f.c_str());
    return out;
}

inline std::vector<std::string> lines_of(const std::string& text) {
    std::istringstream in(text);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// The ids python3 computes for (path, description), in order.
inline std::vector<std::string> python_action_ids(const std::vector<std::pair<std::string, std::string>>& keys) {
    std::string text;
    for (const auto& [path, what] : keys) text += path + "|" + what + "\n";
    return lines_of(run_python("widget_html_fnv.py", {text}));
}

// What html.parser finds wrong in the markup; "" when nothing.
inline std::string python_check(const std::string& html, const std::string& tags, const std::string& attrs,
                                const std::vector<std::string>& texts, const std::vector<std::string>& attr_texts) {
    std::string want = tags + "\n" + attrs + "\n";
    for (const auto& t : texts) want += "t " + t + "\n";
    for (const auto& t : attr_texts) want += "a " + t + "\n";
    return run_python("widget_html_b_check.py", {html, want});
}

}  // namespace widget_html_b
