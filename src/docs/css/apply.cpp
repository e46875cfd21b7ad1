/*
 * Applies one CSS declaration at a time to a Style, through a table from property name to handler,
 * copier and override tests that is built on first use. A declaration looks its entry up once and
 * keeps the pointer, and keeps its override answers the same way, so its name and value must not
 * change afterwards. apply_property sends inherit, initial and unset to the copier and other
 * values to the handler. The number, length and colour readers in between work on text alone and
 * touch no shared state.
 */
#include "docs/css/apply.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <unordered_map>
#include <vector>

#include "docs/css/color.h"
#include "docs/css/css_text.h"
#include "docs/css/property_family.h"
#include "hal/number_text.h"

namespace ovex::userland::web {

namespace {

// --- animations and transitions ---------------------------------------

template <int Slot>
void anim(PropertyInput& c) {
    // The block is made by the first animation or transition declaration, so it stays null in a
    // style that has had none. The text is stored unparsed, one string per slot, and a later
    // declaration of the same slot replaces it.
    if (!c.style.anim_decls) c.style.anim_decls = std::make_shared<AnimDecls>();
    c.style.anim_decls->texts[Slot] = std::string(c.value);
}

}  // namespace

// What the table knows about one property name. A null handler makes ordinary values do nothing, a
// null copier does the same for inherit, initial and unset, and slot is -1 only for names outside
// the table.
struct PropertyEntry {
    PropertyHandler handler = nullptr;
    StyleCopier copier = nullptr;
    int32_t slot = -1;
    // Null: no declaration of the name counts as overriding.
    ValueTest overrides = nullptr;
    // Declarations of the name it holds for write more than the
    // overriding ones do, so are applied all the same.
    ValueTest kept = nullptr;
    // The slot of a property whose field the handler reads, or -1.
    int32_t reads = -1;
};

namespace {

const std::unordered_map<std::string_view, PropertyEntry>& property_index() {
    // Built once, on the first call, and not changed after that: declarations hold pointers to the
    // entries.
    static const std::unordered_map<std::string_view, PropertyEntry> index = [] {
        std::unordered_map<std::string_view, PropertyEntry> m;
        auto add = [&](std::string_view name, PropertyHandler h, StyleCopier c = nullptr) {
            // The right side is evaluated before m[name] inserts, so the slot is the count of
            // names so far: "transition" gets 0, "animation-play-state" 13. Names must differ
            // across all lists, as a repeated one would take the slot that the next new name also
            // gets. The keys are views, so the names must live as long as the table.
            m[name] = {h, c, static_cast<int32_t>(m.size()), nullptr, nullptr, -1};
        };
        add("transition", anim<kAnimTransition>);
        add("transition-property", anim<kAnimTransitionProperty>);
        add("transition-duration", anim<kAnimTransitionDuration>);
        add("transition-timing-function", anim<kAnimTransitionTimingFunction>);
        add("transition-delay", anim<kAnimTransitionDelay>);
        add("animation", anim<kAnimAnimation>);
        add("animation-name", anim<kAnimAnimationName>);
        add("animation-duration", anim<kAnimAnimationDuration>);
        add("animation-timing-function", anim<kAnimAnimationTimingFunction>);
        add("animation-delay", anim<kAnimAnimationDelay>);
        add("animation-iteration-count", anim<kAnimAnimationIterationCount>);
        add("animation-direction", anim<kAnimAnimationDirection>);
        add("animation-fill-mode", anim<kAnimAnimationFillMode>);
        add("animation-play-state", anim<kAnimAnimationPlayState>);

        // The order of the families and of their properties decides the slots. A property's
        // `reads` must name one in the table: m[] would insert a blank entry for any other name
        // and raise property_count().
        const std::vector<FamilyProperty>* const families[] = {
            &box_properties(), &text_properties(), &background_properties(), &transform_properties(),
            &flex_grid_properties()};
        for (const auto* family : families) {
            for (const FamilyProperty& p : *family) {
                add(p.name, p.handler, p.copier);
                m[p.name].overrides = p.overrides;
                m[p.name].kept = p.kept;
            }
        }
        // Read slots once every name has one.
        for (const auto* family : families)
            for (const FamilyProperty& p : *family)
                if (!p.reads.empty()) m[p.name].reads = m[p.reads].slot;
        return m;
    }();
    return index;
}

// Consulted for unset only: the names here then take the parent's value, all others the default
// style's.
bool in_inherited_set(std::string_view name) {
    static const char* const kNames[] = {"color",          "font",          "font-family",     "font-size",
                                         "font-weight",    "font-style",    "line-height",     "letter-spacing",
                                         "text-align",     "text-transform", "white-space",    "list-style",
                                         "list-style-type", "cursor",        "visibility",      "accent-color"};
    for (const char* n : kNames)
        if (name == n) return true;
    return false;
}

// Folds ASCII letters of `text` only, so `lower_word` must already be in lower case.
bool equals_folded(std::string_view text, std::string_view lower_word) {
    if (text.size() != lower_word.size()) return false;
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
        if (c != lower_word[i]) return false;
    }
    return true;
}

}  // namespace

bool number_at_start(std::string_view text, float& n, size_t& end) {
    end = 0;
    return parse_css_number(text, end, n);
}

bool complete_number(std::string_view text, float& n) {
    size_t end = 0;
    return number_at_start(text, n, end) && end == text.size();
}

bool read_colour(std::string_view token, uint32_t& out) {
    if (token.empty()) return false;
    const char c = token[0];
    // A token that starts like a number, such as "1px" or "-.5em", is turned away before the
    // colour parser sees it.
    if ((c >= '0' && c <= '9') || c == '-' || c == '+' || c == '.') return false;
    return parse_style_color(token, out);
}

int side_of(std::string_view name, std::string_view prefix) {
    // Only the prefix's length is used, so `name` must really start with it: "margin-top" less
    // "margin-" leaves "top", side 0. Whatever is not top, right or bottom counts as 3, the left.
    const std::string_view rest = name.substr(prefix.size());
    if (rest == "top") return 0;
    if (rest == "right") return 1;
    if (rest == "bottom") return 2;
    return 3;
}

int32_t round_half_away(double x) {
    // The cast truncates toward zero, so moving half a unit outward first rounds ties away from
    // zero: 2.5 gives 3, -2.5 gives -3, 2.4 gives 2.
    const double r = x < 0 ? x - 0.5 : x + 0.5;
    // Out-of-range or NaN values saturate rather than overflow the cast.
    if (!(r > -2147483648.0)) return x != x ? 0 : std::numeric_limits<int32_t>::min();
    if (r >= 2147483647.0) return std::numeric_limits<int32_t>::max();
    return static_cast<int32_t>(r);
}

int32_t length_to_px(const CssLength& l, int32_t fallback) {
    // One vw counts as 14 px and one vh as 9, so 50vw with an offset of -20 is 50 * 14 - 20 = 680.
    // Kinds other than these three return the fallback.
    double v = 0;
    switch (l.kind) {
    case kLengthPx: v = static_cast<double>(l.value) + l.offset; break;
    case kLengthVw: v = static_cast<double>(l.value) * 14 + l.offset; break;
    case kLengthVh: v = static_cast<double>(l.value) * 9 + l.offset; break;
    default: return fallback;
    }
    return round_half_away(v);
}

bool is_auto_value(std::string_view text) { return equals_folded(css_trim(text), "auto"); }

// The length of the number that `t` starts with, or 0 if there is none: "+1.5e3px" gives 6, "-"
// gives 0.
size_t leading_decimal_length(std::string_view t) {
    size_t p = 0;
    if (p < t.size() && (t[p] == '+' || t[p] == '-')) ++p;
    size_t digits = 0;
    while (p < t.size() && t[p] >= '0' && t[p] <= '9') ++p, ++digits;
    if (p < t.size() && t[p] == '.') {
        size_t q = p + 1, frac = 0;
        while (q < t.size() && t[q] >= '0' && t[q] <= '9') ++q, ++frac;
        // A point needs a digit on at least one side: "5." and ".5" count, "." alone does not.
        if (frac > 0 || digits > 0) p = q, digits += frac;
    }
    if (digits == 0) return 0;
    if (p < t.size() && (t[p] == 'e' || t[p] == 'E')) {
        size_t q = p + 1;
        if (q < t.size() && (t[q] == '+' || t[q] == '-')) ++q;
        size_t exp = 0;
        while (q < t.size() && t[q] >= '0' && t[q] <= '9') ++q, ++exp;
        // The exponent is taken only if it has digits, so "1em" stops after the "1" and leaves
        // "em" as the unit.
        if (exp > 0) p = q;
    }
    return p;
}

bool leading_decimal(std::string_view t, double& out, size_t* end) {
    const size_t p = leading_decimal_length(t);
    if (p == 0) return false;
    // parse_double wants a terminated string, which a view need not be, hence the copy. On failure
    // neither `out` nor `end` is written.
    const std::string number(t.substr(0, p));
    out = ovex::hal::parse_double(number.c_str());
    if (end) *end = p;
    return true;
}

namespace {

const PropertyEntry& entry_of(const Declaration& d) {
    if (!d.property) {
        // Unknown names share one entry with neither handler.
        static const PropertyEntry kUnknown{};
        const auto& index = property_index();
        const auto it = index.find(d.name);
        d.property = it == index.end() ? &kUnknown : &it->second;
    }
    return *d.property;
}

bool is_wide_keyword(std::string_view v) {
    return equals_folded(v, "inherit") || equals_folded(v, "initial") || equals_folded(v, "unset");
}

}  // namespace

int32_t property_slot(const Declaration& d) { return entry_of(d).slot; }

int32_t property_count() { return static_cast<int32_t>(property_index().size()); }

int32_t property_read_slot(const Declaration& d) { return entry_of(d).reads; }

namespace {

// The declaration's two answers, worked out once: bit 0 overrides, bit 1 kept.
int8_t overriding_bits(const Declaration& d) {
    // A negative value means not worked out yet.
    if (d.overrides < 0) {
        const PropertyEntry& entry = entry_of(d);
        // The wide keywords go to the copier instead of the handler, and a value with var( is not
        // settled by its text, so neither counts as overriding. The kept test has no such guards,
        // so the result can be 2: kept without overriding.
        const bool yes = entry.overrides && entry.handler && !is_wide_keyword(d.value) &&
                         d.value.find("var(") == std::string::npos && entry.overrides(d.value);
        const bool kept = entry.kept && entry.kept(d.value);
        d.overrides = static_cast<int8_t>((yes ? 1 : 0) | (kept ? 2 : 0));
    }
    return d.overrides;
}

}  // namespace

bool overrides_earlier(const Declaration& d) { return (overriding_bits(d) & 1) != 0; }

bool kept_when_overridden(const Declaration& d) { return (overriding_bits(d) & 2) != 0; }

void apply_property(Style& style, const Declaration& d, const Style& parent) {
    const PropertyEntry& entry = entry_of(d);
    const std::string_view v = d.value;
    const bool inherit = equals_folded(v, "inherit");
    if (inherit || equals_folded(v, "initial") || equals_folded(v, "unset")) {
        if (!entry.copier) return;
        // The value is one of three words by now, so length 5 means unset. Thus unset on "color"
        // copies from the parent, on "width" from the default style.
        const bool from_parent = inherit || (v.size() == 5 && in_inherited_set(d.name));
        entry.copier(style, from_parent ? parent : default_style());
        return;
    }
    // An em is the parent's font size, not this style's own, so it does not depend on whether
    // font-size has been applied yet. A parent size that is not positive gives 15.
    const float em = parent.font_size > 0 ? parent.font_size : 15.0f;
    if (!entry.handler) return;
    PropertyInput in{style, d, parent, v, em};
    entry.handler(in);
}

}  // namespace ovex::userland::web
