/*
 * Decides whether a media query holds for a given viewport width by searching its text rather than
 * building a syntax tree. media_matches lowercases the query, splits it at top-level commas and
 * accepts it once one piece passes. A piece must pass the media type checks, then the fixed
 * feature table, then the width bounds, and a feature these checks don't look for has no effect on
 * the result. No state is kept between calls.
 */
#include "docs/css/media.h"

#include <string>

#include "docs/css/css_text.h"
#include "docs/css/length.h"

namespace ovex::userland::web {

namespace {

struct Feature {
    std::string_view name;
    std::string_view value;
};

constexpr Feature kFixed[] = {
    {"prefers-color-scheme", "dark"}, {"prefers-reduced-motion", "no-preference"},
    {"orientation", "landscape"},     {"any-hover", "hover"},
    {"hover", "hover"},
};

bool is_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

size_t skip_space(std::string_view s, size_t p) {
    while (p < s.size() && css_space(s[p])) ++p;
    return p;
}

bool fixed_features_hold(std::string_view s) {
    for (const Feature& f : kFixed) {
        for (size_t at = s.find(f.name); at != std::string_view::npos; at = s.find(f.name, at + 1)) {
            // The search also finds a name inside a longer one: "hover" turns up in "any-hover",
            // where the '-' before it rejects the hit, so each name is judged by its own table
            // entry.
            if (at > 0 && (is_letter(s[at - 1]) || s[at - 1] == '-')) continue;
            size_t p = skip_space(s, at + f.name.size());
            // A feature without a value, such as "(hover)", has nothing to compare and passes.
            if (p >= s.size() || s[p] != ':') continue;
            p = skip_space(s, p + 1);
            size_t end = p;
            while (end < s.size() && (is_letter(s[end]) || s[end] == '-')) ++end;
            if (end > p && s.substr(p, end - p) != f.value) return false;
        }
    }
    return true;
}

// Every occurrence of `feature` must hold against the width.
bool width_bounds_hold(std::string_view s, std::string_view feature, bool is_min, int32_t width) {
    for (size_t at = s.find(feature); at != std::string_view::npos; at = s.find(feature, at + 1)) {
        const size_t colon = s.find(':', at + feature.size());
        if (colon == std::string_view::npos) return true;
        size_t p = skip_space(s, colon + 1);
        float v = 0;
        // A calc() result is already in pixels, so only the plain number branch scales em: "40em"
        // becomes 640.
        if (!(s.substr(p, 5) == "calc(" && media_calc_px(s, p, v))) {
            if (!parse_css_number(s, p, v)) continue;
            if (s.substr(p, 2) == "em") v *= 16;
        }
        const float w = static_cast<float>(width);
        // Both bounds are inclusive: "max-width: 600px" holds at 600 and fails at 601.
        if (is_min ? v > w : v < w) return false;
    }
    return true;
}

bool piece_matches(std::string_view s, int32_t width) {
    if (s.size() >= 5 && s.find("print") != std::string_view::npos && s.find("screen") == std::string_view::npos)
        return false;
    if (s.size() >= 6 && s.find("speech") != std::string_view::npos) return false;
    if (s.substr(0, 5) == "not (" || s.substr(0, 4) == "not(") return false;
    if (!fixed_features_hold(s)) return false;
    return width_bounds_hold(s, "min-width", true, width) && width_bounds_hold(s, "max-width", false, width);
}

}  // namespace

bool media_matches(std::string_view query, int32_t width) {
    if (query.empty()) return true;
    const std::string lowered = css_lower(query);
    const std::string_view s = lowered;
    // A comma list is a list of alternatives: the query applies when any
    // piece does, so a sheet's narrow-screen and wide-screen rules both work.
    int level = 0;
    size_t from = 0;
    // The extra step at i == s.size() ends the last piece, which has no comma after it.
    for (size_t i = 0; i <= s.size(); ++i) {
        if (i < s.size()) {
            if (s[i] == '(') ++level;
            else if (s[i] == ')') --level;
            if (s[i] != ',' || level != 0) continue;
        }
        const std::string_view piece = css_trim(s.substr(from, i - from));
        // An empty piece of a list ("a, , b") matches nothing.
        if (!piece.empty() && piece_matches(piece, width)) return true;
        from = i + 1;
    }
    // A query of spaces alone holds like an empty one, while "," does not.
    return css_trim(s).empty();
}

// Writes `out` only on success.
bool media_calc_px(std::string_view text, size_t position, float& out) {
    if (text.size() < position + 5 || text.substr(position, 5) != "calc(") return false;
    const size_t from = position + 5;
    int level = 1;
    size_t i = from;
    for (; i < text.size(); ++i) {
        // Nested parentheses stay inside the expression: "calc(1px + (2px * 3))" yields "1px +
        // (2px * 3)".
        if (text[i] == '(') ++level;
        else if (text[i] == ')' && --level == 0) break;
    }
    if (i >= text.size()) return false;
    const CssLength v = eval_calc_sum(text.substr(from, i - from), 16, 16);
    if (v.kind != kLengthPx) return false;
    out = v.value + v.offset;
    return true;
}

}  // namespace ovex::userland::web
