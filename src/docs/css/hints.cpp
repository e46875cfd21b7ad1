/*
 * Translates an element's legacy attributes into CSS declarations, returned as a list in the order
 * they were added. The main function tests the element name against one group after another, so an
 * element can collect hints from several groups. The helpers turn raw attribute text into CSS
 * values and answer with an empty string when there is nothing usable, which the shared add step
 * drops. No state is kept between calls; table cells also look upward in the tree, since their
 * border and padding come from the table.
 */
#include "docs/css/hints.h"

#include <cstdint>
#include <initializer_list>

#include "docs/css/css_text.h"

namespace ovex::userland::web {

namespace {

// Empty text is not a number, so a blank cellpadding yields no padding hint.
bool all_digits(std::string_view v) {
    if (v.empty()) return false;
    for (char c : v)
        if (c < '0' || c > '9') return false;
    return true;
}

bool named(const Node& e, std::initializer_list<std::string_view> names) {
    for (std::string_view n : names)
        if (e.name == n) return true;
    return false;
}

// A border attribute that asks for a border: present, and not 0.
bool border_on(const Node& table) {
    const std::string_view b = css_trim(table.attr_ref("border"));
    return !b.empty() && b != "0";
}

// The number must be from 1 to 7, as it indexes the table unchecked. Both callers make sure of
// that, one by clamping and one by testing the digit.
const char* legacy_font_size(int number) {
    static const char* const kSizes[] = {"10px", "12px", "15px", "18px", "24px", "32px", "48px"};
    return kSizes[number - 1];
}

std::string font_size_hint(std::string_view raw) {
    const std::string_view v = css_trim(raw);
    if (v.empty()) return {};
    if (v[0] == '+' || v[0] == '-') {
        int64_t n = 0;
        size_t i = 1;
        // A long digit run is out of range and counts as 0.
        bool overflow = false;
        while (i < v.size() && v[i] >= '0' && v[i] <= '9') {
            n = n * 10 + (v[i] - '0');
            // Resetting n at once keeps the next multiplication by ten far inside 64 bits, however
            // many digits follow.
            if (n > 2147483647) overflow = true, n = 0;
            ++i;
        }
        // Digits read after a reset have built up a new n, so it is dropped once more here.
        if (overflow) n = 0;
        if (v[0] == '-') n = -n;
        // Signed sizes count from the base size 3 and are clamped to the table: "+2" gives 5, thus
        // 24px, and "-5" gives -2, raised to 1, thus 10px.
        int64_t number = 3 + n;
        number = number < 1 ? 1 : number > 7 ? 7 : number;
        return legacy_font_size(static_cast<int>(number));
    }
    if (all_digits(v) && v[0] >= '1' && v[0] <= '7') return legacy_font_size(v[0] - '0');
    return {};
}

}  // namespace

std::string html_length(std::string_view value) {
    const std::string_view v = css_trim(value);
    if (v.empty()) return {};
    if (v.back() == '%') return std::string(v);
    // Only the leading digits count, so "12.5" becomes 12px.
    size_t n = 0;
    while (n < v.size() && v[n] >= '0' && v[n] <= '9') ++n;
    if (n == 0) return {};
    return std::string(v.substr(0, n)) + "px";
}

std::vector<Declaration> presentational_hints(const Node& e) {
    std::vector<Declaration> out;
    if (e.kind != kNodeElement) return out;
    // Empty values are dropped here, which lets the branches below pass on attributes and helper
    // results without testing them first.
    auto add = [&](const char* property, std::string value) {
        if (!value.empty()) out.push_back({property, std::move(value), 0});
    };
    if (e.name == "body") {
        add("background-color", e.attr("bgcolor"));
        add("color", e.attr("text"));
    }
    if (named(e, {"font", "basefont"})) {
        add("color", e.attr("color"));
        add("font-family", e.attr("face"));
        add("font-size", font_size_hint(e.attr_ref("size")));
    }
    if (named(e, {"table", "td", "th", "tr", "thead", "tbody"})) add("background-color", e.attr("bgcolor"));
    if (e.name == "table") {
        if (border_on(e)) add("border", html_length(e.attr_ref("border")) + " solid #4a4a4a");
        add("width", html_length(e.attr_ref("width")));
    }
    if (e.name == "tr") add("height", html_length(e.attr_ref("height")));
    const bool cell = named(e, {"td", "th"});
    if (cell) {
        // The cell's table is looked for among its eight nearest ancestors.
        const Node* table = nullptr;
        const Node* up = e.parent;
        // The walk stops at the first table met, so a cell in a nested table follows the inner
        // one.
        for (int i = 0; i < 8 && up && !table; ++i, up = up->parent)
            if (up->kind == kNodeElement && up->name == "table") table = up;
        if (table) {
            // The table's border width is not handed down: border="5" still gives each cell a line
            // of 1px.
            if (border_on(*table)) add("border", "1px solid #4a4a4a");
            const std::string_view pad = css_trim(table->attr_ref("cellpadding"));
            if (all_digits(pad)) add("padding", std::string(pad) + "px");
        }
        add("width", html_length(e.attr_ref("width")));
        add("height", html_length(e.attr_ref("height")));
        if (e.has_attr("nowrap")) add("white-space", "nowrap");
    }
    if (named(e, {"td", "th", "tr", "table", "div", "p", "caption", "center", "col", "colgroup"})) {
        const std::string align = css_lower(css_trim(e.attr_ref("align")));
        if (align == "center" || align == "left" || align == "right") add("text-align", align);
    }
    if (e.name == "center") add("text-align", "center");
    if (e.name == "hr") {
        // The length is tested before the suffix is joined on, because the joined text would never
        // be empty and add would let it through.
        const std::string size = html_length(e.attr_ref("size"));
        if (!size.empty()) add("border-top", size + " solid #333333");
        add("width", html_length(e.attr_ref("width")));
    }
    if (e.name == "img") {
        add("width", html_length(e.attr_ref("width")));
        add("height", html_length(e.attr_ref("height")));
    }
    // Only the type none is translated; other marker types produce no hint.
    if (named(e, {"ul", "ol", "li"}) && css_lower(css_trim(e.attr_ref("type"))) == "none") add("list-style", "none");
    return out;
}

}  // namespace ovex::userland::web
