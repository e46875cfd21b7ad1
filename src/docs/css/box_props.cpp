// The box and layout properties: display, position and insets, floats,
// z-index, overflow, sizes, margins, paddings, borders, radius, shadow,
// opacity and vertical-align.
#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "docs/css/apply.h"
#include "docs/css/background.h"
#include "docs/css/css_text.h"
#include "docs/css/property_family.h"

namespace ovex::userland::web {

namespace {

void h_display(PropertyInput& c) {
    const std::string& v = c.lower();
    Style& s = c.style;
    // Both flags are rewritten for every value, so the inline or flow-root mark of an earlier
    // display does not outlive it.
    s.display_inline = 0;
    s.flow_root = v == "flow-root" ? 1 : 0;
    if (v == "none") {
        s.display = Display::kNone;
        s.hidden = 1;
        return;
    }
    s.hidden = 0;
    // The inline forms of flex and grid keep the inner display kind and raise display_inline; for
    // grid the first letter tells the two apart. A word matching no branch leaves s.display as it
    // was, which is why is_display_keyword has to list them all.
    if (v == "flex")
        s.display = Display::kFlex;
    else if (v == "grid" || v == "inline-grid")
        s.display = Display::kGrid, s.display_inline = v[0] == 'i';
    else if (v == "block" || v == "flow-root")
        s.display = Display::kBlock;
    else if (v == "inline")
        s.display = Display::kInline;
    else if (v == "inline-flex")
        s.display = Display::kFlex, s.display_inline = 1;
    else if (v == "inline-block")
        s.display = Display::kInlineBlock;
    else if (v == "list-item")
        s.display = Display::kListItem;
    else if (v == "table" || v == "inline-table")
        s.display = Display::kTable;
    else if (v == "table-row")
        s.display = Display::kTableRow;
    else if (v == "table-cell")
        s.display = Display::kTableCell;
    else if (v == "table-row-group" || v == "table-header-group" || v == "table-footer-group" ||
             v == "contents")
        s.display = Display::kBlock;
}

// Shares the hidden flag with h_display, so the order in which the two properties are applied
// matters.
void h_visibility(PropertyInput& c) {
    if (c.lower() == "hidden" || c.lower() == "collapse") c.style.hidden = 1;
}

void h_position(PropertyInput& c) {
    // An unknown word matches no branch and leaves the earlier position in force.
    const std::string v = c.trimmed_lower();
    if (v == "static")
        c.style.position = Position::kStatic;
    else if (v == "relative")
        c.style.position = Position::kRelative;
    else if (v == "absolute")
        c.style.position = Position::kAbsolute;
    else if (v == "fixed")
        c.style.position = Position::kFixed;
    else if (v == "sticky" || v == "-webkit-sticky")
        c.style.position = Position::kSticky;
}

void h_inset_side(PropertyInput& c) {
    // The property name is itself the side here, hence the empty prefix. Sides are indexed top 0,
    // right 1, bottom 2, left 3, as the copiers in the table show.
    c.style.inset[side_of(c.declaration.name, "")] = c.length(c.value);
}

// One to four values over top, right, bottom, left.
template <typename T>
void spread(const T* v, size_t n, T out[4]) {
    // n must be 1 to 4: anything else reaches the last branch, which reads four values. Three
    // values 1 2 3 spread to 1 2 3 2, the left side taking the value of the right.
    if (n == 1)
        out[0] = out[1] = out[2] = out[3] = v[0];
    else if (n == 2)
        out[0] = out[2] = v[0], out[1] = out[3] = v[1];
    else if (n == 3)
        out[0] = v[0], out[1] = out[3] = v[1], out[2] = v[2];
    else
        out[0] = v[0], out[1] = v[1], out[2] = v[2], out[3] = v[3];
}

void h_inset(PropertyInput& c) {
    const auto tokens = split_css_tokens(css_trim(c.value));
    // Unlike margin and padding, an empty value here resets all four sides to the default length.
    if (tokens.empty()) {
        for (CssLength& l : c.style.inset) l = CssLength{};
        return;
    }
    CssLength v[4];
    // Tokens past the fourth are ignored, which also keeps the writes inside v.
    const size_t n = std::min<size_t>(tokens.size(), 4);
    for (size_t i = 0; i < n; ++i) v[i] = c.length(tokens[i]);
    spread(v, n, c.style.inset);
}

void h_float(PropertyInput& c) {
    const std::string v = c.trimmed_lower();
    // The logical sides map straight to left and right, with no look at the text direction.
    if (v == "left" || v == "inline-start")
        c.style.float_side = FloatSide::kLeft;
    else if (v == "right" || v == "inline-end")
        c.style.float_side = FloatSide::kRight;
    else if (v == "none")
        c.style.float_side = FloatSide::kNone;
}

void h_clear(PropertyInput& c) {
    const std::string v = c.trimmed_lower();
    if (v == "left" || v == "inline-start")
        c.style.clear = Clear::kLeft;
    else if (v == "right" || v == "inline-end")
        c.style.clear = Clear::kRight;
    else if (v == "both")
        c.style.clear = Clear::kBoth;
    else if (v == "none")
        c.style.clear = Clear::kNone;
}

void h_z_index(PropertyInput& c) {
    const std::string v = c.trimmed_lower();
    if (v == "auto") {
        c.style.z_index = 0;
        // has_z_index separates auto from an explicit 0, as z_index is 0 in both cases.
        c.style.has_z_index = 0;
        return;
    }
    float n = 0;
    size_t end = 0;
    // A value without a leading number leaves both fields alone, so an earlier z-index stays in
    // force.
    if (!number_at_start(v, n, end)) return;
    c.style.z_index = round_half_away(n);
    c.style.has_z_index = 1;
}

void h_overflow(PropertyInput& c) {
    const auto tokens = split_css_tokens(c.trimmed_lower());
    if (tokens.empty()) return;
    c.style.overflow_x = overflow_code(tokens[0]);
    // One keyword covers both axes, two are x then y: "hidden auto" clips across and scrolls down
    // as needed. The lowering above is needed because overflow_code compares exact lower-case
    // words.
    c.style.overflow_y = overflow_code(tokens.size() > 1 ? tokens[1] : tokens[0]);
}

void h_overflow_x(PropertyInput& c) {
    c.style.overflow_x = overflow_code(c.trimmed_lower());
}
void h_overflow_y(PropertyInput& c) {
    c.style.overflow_y = overflow_code(c.trimmed_lower());
}

template <CssLength Style::*Field>
void h_size(PropertyInput& c) {
    // The field is a template argument, so each table row names the length it writes and no lookup
    // by name is needed.
    c.style.*Field = c.length(c.value);
}

void h_box_sizing(PropertyInput& c) {
    c.style.border_box = c.trimmed_lower() == "border-box" ? 1 : 0;
}

void h_margin(PropertyInput& c) {
    // Margins pass their auto flags along; padding passes null, as CSS has no auto padding.
    parse_box_edges(c.value, c.em, c.style.margin, c.style.margin_auto);
}
void h_padding(PropertyInput& c) {
    parse_box_edges(c.value, c.em, c.style.padding, nullptr);
}

void h_margin_side(PropertyInput& c) {
    const int side = side_of(c.declaration.name, "margin-");
    c.style.margin[side] = c.px(c.value);
    // The flag is written on every call, so a later "10px" also cancels an earlier auto on that
    // side.
    c.style.margin_auto[side] = is_auto_value(c.value);
}

void h_padding_side(PropertyInput& c) {
    c.style.padding[side_of(c.declaration.name, "padding-")] = c.px(c.value);
}

// A border shorthand's words: none, a width and a colour.
struct BorderTokens {
    bool off = false, have_width = false, have_color = false;
    int32_t width = 0;
    uint32_t color = 0;
};
// Words may come in any order, and a later width or colour replaces an earlier one. Keywords are
// compared in lower case, while lengths and colours are read from the token as written.
BorderTokens read_border_tokens(std::string_view value, float em) {
    BorderTokens b;
    for (const std::string& token : split_css_tokens(value)) {
        const std::string t = css_lower(token);
        if (t == "none" || t == "hidden") {
            b.off = true;
        } else if (t == "solid" || t == "dashed" || t == "dotted" || t == "double" ||
                   t == "groove" || t == "ridge" || t == "inset" || t == "outset") {
            // Line styles are recognised but not stored; skipping them keeps them away from the
            // length and colour readers.
            continue;
        } else if (t == "thin" || t == "medium" || t == "thick") {
            b.width = t == "thin" ? 1 : t == "medium" ? 2 : 4;
            b.have_width = true;
        } else {
            const CssLength l = parse_length(token, em, kRem);
            // Only pixel lengths count as a width, rounded to whole pixels with halves going away
            // from zero: 2.5 gives 3. Whatever is not such a length is tried as a colour, and
            // ignored if that fails too.
            if (l.kind == kLengthPx) {
                b.width = round_half_away(l.value);
                b.have_width = true;
            } else if (read_colour(token, b.color)) {
                b.have_color = true;
            }
        }
    }
    return b;
}

// One handler for the whole border family; the property name decides which of the words read are
// used and which sides they reach.
void h_border(PropertyInput& c) {
    const BorderTokens b = read_border_tokens(c.value, c.em);
    const bool off = b.off, have_width = b.have_width, have_color = b.have_color;
    const int32_t width = b.width;
    const uint32_t color = b.color;
    const std::string& name = c.declaration.name;
    // The style holds one border colour for all sides, so a colour named in border-top recolours
    // the other three too.
    if (have_color) c.style.border_color = color;
    // Leaving here keeps border-color from overwriting the widths with the 0 that a missing width
    // would give below.
    if (name == "border-color") return;
    // none and hidden win over a width: "3px none" gives 0, while "2px solid red" gives 2.
    // border-style carries no width of its own, so a visible style there stands for 1 pixel.
    const int32_t w = off ? 0 : have_width ? width : name == "border-style" ? 1 : 0;
    if (name == "border" || name == "border-width" || name == "border-style") {
        for (int32_t& e : c.style.border_width) e = w;
    } else {
        c.style.border_width[side_of(name, "border-")] = w;
    }
}

// All corners share one radius, so the single-corner properties write the same field, and the
// largest length of a value wins: "4px 12px" gives 12.
void h_border_radius(PropertyInput& c) {
    int32_t r = 0;
    for (const std::string& t : split_css_tokens(c.value)) {
        if (has_part(t, "/")) continue;
        if (has_part(t, "%"))
            r = 9999;
        else
            r = std::max(r, c.px(t));
    }
    if (r > 0) c.style.border_radius = r;
}

// The first layer of a box-shadow value when it may draw (not none, not
// inset), split into its colour and up to four length tokens; false when
// it cannot draw.
struct ShadowTokens {
    bool have_color = false;
    uint32_t color = 0;
    std::vector<std::string> lengths;
};
bool read_shadow_tokens(std::string_view value, ShadowTokens& out) {
    const std::string v = css_lower(css_trim(value));
    if (v.empty() || v == "none") return false;
    // Only the first shadow of a list is drawn.
    const std::string first(css_trim(first_css_layer(css_trim(value))));
    // Tested on the first layer alone, so an inset shadow later in the list does not stop the
    // first from drawing.
    if (has_part(css_lower(first), "inset")) return false;
    for (std::string& t : split_css_tokens(first)) {
        // The colour may stand before or after the lengths: the first token that reads as one is
        // taken and the others keep their order as lengths. The commas and spaces of "rgba(0, 0,
        // 0, 0.5)" do not split it, since both splitters respect parentheses.
        if (!out.have_color && read_colour(t, out.color)) {
            out.have_color = true;
        } else if (out.lengths.size() < 4) {
            out.lengths.push_back(std::move(t));
        }
    }
    // The two offsets are required, blur and spread are optional. On false, out may already be
    // partly filled, so callers must not use it.
    return out.lengths.size() >= 2;
}

void h_box_shadow(PropertyInput& c) {
    ShadowTokens shadow;
    if (!read_shadow_tokens(c.value, shadow)) {
        // Only the flag is cleared; the other shadow fields keep old values and mean something
        // only while has_shadow is 1.
        c.style.has_shadow = 0;
        return;
    }
    std::vector<int32_t> lengths;
    for (const std::string& t : shadow.lengths) lengths.push_back(c.px(t));
    c.style.has_shadow = 1;
    // Indexes 0 and 1 exist because read_shadow_tokens succeeds only with at least two lengths.
    c.style.shadow_x = lengths[0];
    c.style.shadow_y = lengths[1];
    // A negative blur is raised to 0, whereas offsets and spread may be negative.
    c.style.shadow_blur = lengths.size() > 2 ? std::max(lengths[2], 0) : 0;
    c.style.shadow_spread = lengths.size() > 3 ? lengths[3] : 0;
    c.style.shadow_color = shadow.have_color ? shadow.color : 0x40000000u;
}

void h_opacity(PropertyInput& c) {
    const std::string_view v = css_trim(c.value);
    double n = 0;
    // An unreadable value is an invalid declaration: writing 0 would make
    // the element and its text vanish.
    if (!leading_decimal(v, n)) return;
    // "50%" becomes 0.5; the clamp below then turns 1.7 into 1 and -1 into 0.
    if (!v.empty() && v.back() == '%') n /= 100;
    c.style.opacity = static_cast<float>(std::clamp(n, 0.0, 1.0));
}

void h_vertical_align(PropertyInput& c) {
    const std::string v = c.trimmed_lower();
    using enum VerticalAlign;
    static const std::pair<const char*, VerticalAlign> kWords[] = {
        {"baseline", kBaseline}, {"top", kTop},          {"middle", kMiddle},
        {"bottom", kBottom},     {"text-top", kTextTop}, {"text-bottom", kTextBottom},
        {"sub", kSub},           {"super", kSuper}};
    for (const auto& [word, code] : kWords) {
        if (v == word) {
            c.style.vertical_align = code;
            return;
        }
    }
    // No keyword matched, so the first character decides whether this is a length at all; other
    // words leave the alignment unchanged.
    if (!v.empty() && ((v[0] >= '0' && v[0] <= '9') || v[0] == '-' || v[0] == '.')) {
        c.style.vertical_align = kLength;
        // Keywords do not touch this field, so its value counts only while vertical_align is
        // kLength.
        c.style.vertical_align_length = c.length(c.value);
    }
}

// The side is a template argument, which gives each table row its own copier. The auto flag
// travels with the pixel value; copying the pixels alone would leave a stale flag on the target.
template <int Side>
void copy_margin_side(Style& to, const Style& from) {
    to.margin[Side] = from.margin[Side];
    to.margin_auto[Side] = from.margin_auto[Side];
}
template <int Side>
void copy_padding_side(Style& to, const Style& from) {
    to.padding[Side] = from.padding[Side];
}
template <int Side>
void copy_inset_side(Style& to, const Style& from) {
    to.inset[Side] = from.inset[Side];
}
// Copies the width only: the colour is common to all sides, and copying it here would recolour the
// other three. copy_border, which covers every side, does copy it.
template <int Side>
void copy_border_side(Style& to, const Style& from) {
    to.border_width[Side] = from.border_width[Side];
}

void copy_all_margins(Style& to, const Style& from) {
    std::copy(std::begin(from.margin), std::end(from.margin), to.margin);
    std::copy(std::begin(from.margin_auto), std::end(from.margin_auto), to.margin_auto);
}
void copy_all_paddings(Style& to, const Style& from) {
    std::copy(std::begin(from.padding), std::end(from.padding), to.padding);
}
void copy_border(Style& to, const Style& from) {
    std::copy(std::begin(from.border_width), std::end(from.border_width), to.border_width);
    to.border_color = from.border_color;
}

// The override tests: values that write all of the handler's fields.

bool is_display_keyword(std::string_view v) {
    // Must hold exactly the words h_display has a branch for. A word listed here but not handled
    // there would drop an earlier display while setting none itself.
    static const char* const kKeywords[] = {"none",
                                            "flex",
                                            "grid",
                                            "inline-grid",
                                            "block",
                                            "flow-root",
                                            "inline",
                                            "inline-flex",
                                            "inline-block",
                                            "list-item",
                                            "table",
                                            "inline-table",
                                            "table-row",
                                            "table-cell",
                                            "table-row-group",
                                            "table-header-group",
                                            "table-footer-group",
                                            "contents"};
    const std::string t = css_lower(v);
    for (const char* k : kKeywords)
        if (t == k) return true;
    return false;
}

// The shorthand writes the colour only when it names one.
bool border_names_colour(std::string_view v) {
    // h_border writes all four widths for this shorthand in any case, so the colour alone decides;
    // the width worked out here is discarded. After "1px solid red", a later "2px solid" leaves
    // border_color alone, so the first must still be applied to give red.
    return read_border_tokens(v, 15).have_color;
}

bool shadow_draws(std::string_view v) {
    ShadowTokens shadow;
    // Uses the handler's own reader, so both agree on what draws. A value that does not draw
    // writes only has_shadow, which is less than an earlier one may have written.
    return read_shadow_tokens(v, shadow);
}

bool has_tokens(std::string_view v) {
    // One token is enough for parse_box_edges to write all four sides, while an empty value makes
    // it return without writing.
    return !split_css_tokens(v).empty();
}

bool opacity_readable(std::string_view v) {
    double n = 0;
    // Makes the same read as h_opacity, which keeps the earlier opacity when no number is found.
    return leading_decimal(css_trim(v), n);
}

}  // namespace

const std::vector<FamilyProperty>& box_properties() {
    // Positional rows give name, handler, copier and override test in that order; box-shadow names
    // its members because it has a test but no copier. The single border widths have a null
    // handler and only a copier. The numbers given to the side copiers must match the side order
    // used by spread.
    static const std::vector<FamilyProperty> list = {
        {"display", h_display, copy_fields<&Style::display>, is_display_keyword},
        {"visibility", h_visibility},
        {"position", h_position, copy_fields<&Style::position>},
        {"top", h_inset_side, copy_inset_side<0>},
        {"right", h_inset_side, copy_inset_side<1>},
        {"bottom", h_inset_side, copy_inset_side<2>},
        {"left", h_inset_side, copy_inset_side<3>},
        {"inset", h_inset},
        {"float", h_float, copy_fields<&Style::float_side>},
        {"clear", h_clear, copy_fields<&Style::clear>},
        {"z-index", h_z_index, copy_fields<&Style::z_index, &Style::has_z_index>},
        {"overflow", h_overflow, copy_fields<&Style::overflow_x, &Style::overflow_y>},
        {"overflow-x", h_overflow_x, copy_fields<&Style::overflow_x>},
        {"overflow-y", h_overflow_y, copy_fields<&Style::overflow_y>},
        {"width", h_size<&Style::width>, copy_fields<&Style::width>},
        {"height", h_size<&Style::height>, copy_fields<&Style::height>},
        {"min-width", h_size<&Style::min_width>, copy_fields<&Style::min_width>},
        {"min-height", h_size<&Style::min_height>, copy_fields<&Style::min_height>},
        {"max-width", h_size<&Style::max_width>, copy_fields<&Style::max_width>},
        {"max-height", h_size<&Style::max_height>, copy_fields<&Style::max_height>},
        {"box-sizing", h_box_sizing, copy_fields<&Style::border_box>},
        {"margin", h_margin, copy_all_margins, has_tokens},
        {"margin-top", h_margin_side, copy_margin_side<0>},
        {"margin-right", h_margin_side, copy_margin_side<1>},
        {"margin-bottom", h_margin_side, copy_margin_side<2>},
        {"margin-left", h_margin_side, copy_margin_side<3>},
        {"padding", h_padding, copy_all_paddings, has_tokens},
        {"padding-top", h_padding_side, copy_padding_side<0>},
        {"padding-right", h_padding_side, copy_padding_side<1>},
        {"padding-bottom", h_padding_side, copy_padding_side<2>},
        {"padding-left", h_padding_side, copy_padding_side<3>},
        {"border", h_border, copy_border, border_names_colour},
        {"border-top", h_border, copy_border_side<0>},
        {"border-right", h_border, copy_border_side<1>},
        {"border-bottom", h_border, copy_border_side<2>},
        {"border-left", h_border, copy_border_side<3>},
        {"border-width", h_border},
        {"border-color", h_border},
        {"border-style", h_border},
        {"border-top-width", nullptr, copy_border_side<0>},
        {"border-right-width", nullptr, copy_border_side<1>},
        {"border-bottom-width", nullptr, copy_border_side<2>},
        {"border-left-width", nullptr, copy_border_side<3>},
        {"border-radius", h_border_radius, copy_fields<&Style::border_radius>},
        {"border-top-left-radius", h_border_radius},
        {"border-top-right-radius", h_border_radius},
        {"border-bottom-left-radius", h_border_radius},
        {"border-bottom-right-radius", h_border_radius},
        {.name = "box-shadow", .handler = h_box_shadow, .overrides = shadow_draws},
        {"opacity", h_opacity, copy_fields<&Style::opacity>, opacity_readable},
        {"vertical-align", h_vertical_align,
         copy_fields<&Style::vertical_align, &Style::vertical_align_length>},
    };
    return list;
}

Overflow overflow_code(std::string_view t) {
    // clip is treated as hidden and overlay as auto. Unknown words, like visible itself, end as
    // kVisible, so the overflow handlers replace an earlier value even then.
    if (t == "hidden" || t == "clip") return Overflow::kHidden;
    if (t == "scroll") return Overflow::kScroll;
    if (t == "auto" || t == "overlay") return Overflow::kAuto;
    return Overflow::kVisible;
}

void parse_box_edges(std::string_view text, float em, int32_t edges[4], uint8_t* auto_flags) {
    const auto tokens = split_css_tokens(text);
    // An empty value leaves the edges and flags as they were, which has_tokens relies on.
    if (tokens.empty()) return;
    const size_t n = std::min<size_t>(tokens.size(), 4);
    int32_t px[4] = {0, 0, 0, 0};
    uint8_t autos[4] = {0, 0, 0, 0};
    for (size_t i = 0; i < n; ++i) {
        px[i] = length_to_px(parse_length(tokens[i], em, kRem), 0);
        // Auto is recorded beside the pixels because a whole number cannot express it.
        autos[i] = is_auto_value(tokens[i]);
    }
    spread(px, n, edges);
    // Flags spread by the same rule as the edges: "0 auto" marks right and left only. As all four
    // are rewritten, a later "margin: 0" clears earlier auto marks.
    if (auto_flags) spread(autos, n, auto_flags);
}

}  // namespace ovex::userland::web
