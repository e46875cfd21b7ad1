// Helpers for the engine's tests: patterns and texts written as UTF-8, and
// matches shown as "start-end" with each group's span or "-".
#pragma once

#include <string>
#include <vector>

#include "text/regex/program.h"
#include "text/regex/regex_builtins.h"

namespace rxtest {

namespace re = ovex::text::regex;

inline std::u16string u16(const std::string& utf8) { return ovex::userland::velth::to_utf16_text(utf8).units; }

// "" when the pattern compiles, else its message.
inline std::string compile_error(const std::string& pattern, const std::string& flags) {
    std::string err;
    auto p = re::compile_pattern(u16(pattern), u16(flags), err);
    return p ? std::string() : (err.empty() ? "?" : err);
}

inline std::string show_captures(const std::vector<int32_t>& caps) {
    std::string out = std::to_string(caps[0]) + "-" + std::to_string(caps[1]);
    for (size_t g = 2; g + 1 < caps.size(); g += 2) {
        out += " ";
        out += caps[g] < 0 || caps[g + 1] < 0 ? "-" : std::to_string(caps[g]) + "-" + std::to_string(caps[g + 1]);
    }
    return out;
}

// The first match from `start` in UTF-16 units: "nomatch", "toocomplex",
// "error: <message>" or show_captures.
inline std::string first_match(const std::string& pattern, const std::string& flags, const std::u16string& text,
                               int32_t start = 0, bool sticky = false) {
    std::string err;
    auto p = re::compile_pattern(u16(pattern), u16(flags), err);
    if (!p) return "error: " + err;
    std::vector<int32_t> caps;
    switch (re::find_match(*p, text, start, sticky, caps)) {
    case re::MatchStatus::NoMatch: return "nomatch";
    case re::MatchStatus::TooComplex: return "toocomplex";
    default: return show_captures(caps);
    }
}

inline std::string first_match(const std::string& pattern, const std::string& flags, const std::string& text,
                               int32_t start = 0, bool sticky = false) {
    return first_match(pattern, flags, u16(text), start, sticky);
}

}  // namespace rxtest
