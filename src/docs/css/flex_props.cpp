// The flexible box, grid and alignment properties: flex factors and basis,
// order, alignment codes, gaps, and the grid template and placement texts
// that grid layout reads as the author wrote them.
#include <algorithm>
#include <cmath>
#include <string>

#include "docs/css/apply.h"
#include "docs/css/background.h"
#include "docs/css/css_text.h"
#include "docs/css/length.h"
#include "docs/css/property_family.h"

namespace ovex::userland::web {

namespace {

// Succeeds when a number starts at the very first character. Leading white space is not skipped,
// so callers pass trimmed text. On failure n keeps the value the caller gave it.
bool read_number(std::string_view text, float& n) {
    size_t end = 0;
    return parse_css_number(text, end, n);
}

void flex_direction(PropertyInput& in) {
    const std::string v = in.trimmed_lower();
    // Direction is held as two independent flags: column picks the axis, reverse flips it. So
    // row-reverse gives 0 and 1, and column-reverse gives 1 and 1.
    in.style.flex_column = v == "column" || v == "column-reverse" ? 1 : 0;
    in.style.flex_reverse = has_part(v, "reverse") ? 1 : 0;
}

void flex_wrap(PropertyInput& in) {
    const std::string v = css_lower(in.value);
    // The word nowrap contains the letters wrap, so it has to be ruled out explicitly or it would
    // switch wrapping on.
    in.style.flex_wrap = has_part(v, "wrap") && !has_part(v, "nowrap") ? 1 : 0;
    in.style.flex_wrap_reverse = has_part(v, "wrap-reverse") ? 1 : 0;
}

// Shorthand for direction and wrapping in either order. It writes all four flags each time, so a
// part left out of the text goes back to 0 instead of keeping an earlier value.
void flex_flow(PropertyInput& in) {
    const std::string v = css_lower(in.value);
    Style& s = in.style;
    s.flex_column = has_part(v, "column") ? 1 : 0;
    // The reverse inside wrap-reverse must not flip the main axis, so a bare match counts only
    // without wrap-reverse. The two explicit names then cover text holding both: "column
    // wrap-reverse" leaves the flag 0, while "column-reverse wrap-reverse" sets it to 1.
    s.flex_reverse = (has_part(v, "reverse") && !has_part(v, "wrap-reverse")) ||
                             has_part(v, "row-reverse") || has_part(v, "column-reverse")
                         ? 1
                         : 0;
    s.flex_wrap_reverse = has_part(v, "wrap-reverse") ? 1 : 0;
    s.flex_wrap = has_part(v, "wrap") && !has_part(v, "nowrap") ? 1 : 0;
}

void flex_grow(PropertyInput& in) {
    float n = 0;
    // Negative factors are rejected and leave the style as it was.
    if (read_number(in.trimmed_lower(), n) && n >= 0) {
        in.style.flex_grow = n;
        // flex sets flex_none when both factors are zero. A grow factor given on its own clears
        // that mark, which is why this property's copier carries both fields.
        in.style.flex_none = 0;
    }
}

void flex_shrink(PropertyInput& in) {
    float n = 0;
    if (read_number(in.trimmed_lower(), n) && n >= 0) in.style.flex_shrink = n;
}

// Font-relative units are turned into pixels here, while percentages stay symbolic. The keyword
// auto is stored as kind none.
void flex_basis(PropertyInput& in) { in.style.flex_basis = parse_length(in.value, in.em, kRem); }

void order(PropertyInput& in) {
    float n = 0;
    if (!read_number(in.trimmed_lower(), n)) return;
    // The clamp comes before the cast because converting a float outside the integer range is
    // undefined. Fractions are cut toward zero, so 2.7 gives 2 and -2.7 gives -2.
    in.style.order = static_cast<int32_t>(std::trunc(std::clamp(n, -100000.0f, 100000.0f)));
}

// Works out grow, shrink and basis in locals and stores them together at the end, so every path
// writes all four fields. The basis starts as kind none, which is what none and auto keep.
void flex(PropertyInput& in) {
    const std::string v = in.trimmed_lower();
    float grow = 0, shrink = 1;
    CssLength basis;
    if (v == "none") {
        shrink = 0;
    } else if (v == "auto") {
        grow = 1;
    } else {
        int numbers = 0;
        bool basis_seen = false;
        // Numbers are told from lengths token by token, so the basis may stand before or after the
        // factors. The first number is grow and the second shrink; "2 0 10px" gives grow 2, shrink
        // 0 and a 10px basis.
        for (const std::string& t : split_css_tokens(v)) {
            float n = 0;
            if (complete_number(t, n)) {
                if (numbers == 0) grow = n;
                else if (numbers == 1) shrink = n;
                // A third number is counted but stored nowhere. In "1 1 0" the last 0 therefore
                // leaves basis_seen false, and the zero basis comes from the rule after the loop.
                ++numbers;
                continue;
            }
            basis = parse_length(t, in.em, kRem);
            basis_seen = true;
        }
        // Factors without a basis mean a basis of zero pixels, not auto. So "flex: 1" ends as grow
        // 1, shrink 1, basis 0px, and items share the space by their factors alone.
        if (numbers > 0 && !basis_seen) basis = CssLength{kLengthPx, 0, 0};
    }
    Style& s = in.style;
    s.flex_grow = grow;
    s.flex_shrink = shrink;
    s.flex_basis = basis;
    // Derived from the factors rather than from the keyword, so "0 0 100px" is marked just like
    // none.
    s.flex_none = grow == 0 && shrink == 0 ? 1 : 0;
}

// Align::kAuto when the keyword is not one of the alignment values.
Align alignment_code(std::string_view v) {
    // The flex, box and physical spellings fold into one code, so layout has a single start and a
    // single end to handle.
    if (v == "flex-start" || v == "start" || v == "self-start" || v == "left") return Align::kStart;
    if (v == "center") return Align::kCenter;
    if (v == "flex-end" || v == "end" || v == "self-end" || v == "right") return Align::kEnd;
    if (v == "baseline" || v == "first" || v == "last") return Align::kBaseline;
    if (v == "stretch" || v == "normal") return Align::kStretch;
    return Align::kAuto;
}

// One handler body serves the four align and justify properties for items and self. The member
// pointer chosen in the table decides which field it writes.
template <Align Style::*Field>
void alignment(PropertyInput& in) {
    const Align code = alignment_code(in.trimmed_lower());
    // kAuto acts here as the sign of an unknown keyword, so a misspelt value leaves the field as
    // it stood.
    if (code != Align::kAuto) in.style.*Field = code;
}

void justify_content(PropertyInput& in) {
    const std::string v = in.trimmed_lower();
    Style& s = in.style;
    // The chain has no final else: an unknown keyword changes nothing. The value normal is stored
    // as start.
    if (v == "flex-start" || v == "start" || v == "left" || v == "normal") s.justify_content = JustifyContent::kStart;
    else if (v == "center") s.justify_content = JustifyContent::kCenter;
    else if (v == "flex-end" || v == "end" || v == "right") s.justify_content = JustifyContent::kEnd;
    else if (v == "space-between") s.justify_content = JustifyContent::kSpaceBetween;
    else if (v == "space-around") s.justify_content = JustifyContent::kSpaceAround;
    else if (v == "space-evenly") s.justify_content = JustifyContent::kSpaceEvenly;
}

void align_content(PropertyInput& in) {
    const std::string v = in.trimmed_lower();
    Style& s = in.style;
    // normal and stretch share one code, so layout cannot tell them apart. Unknown keywords leave
    // the field alone, as in justify_content.
    if (v == "normal" || v == "stretch") s.align_content = AlignContent::kNormal;
    else if (v == "flex-start" || v == "start") s.align_content = AlignContent::kStart;
    else if (v == "center") s.align_content = AlignContent::kCenter;
    else if (v == "flex-end" || v == "end") s.align_content = AlignContent::kEnd;
    else if (v == "space-between") s.align_content = AlignContent::kSpaceBetween;
    else if (v == "space-around") s.align_content = AlignContent::kSpaceAround;
    else if (v == "space-evenly") s.align_content = AlignContent::kSpaceEvenly;
}

// place-*: the first token to the align longhand, the second (or the first
// again) to the justify longhand, through the property index.
void place(PropertyInput& in, const char* align_name, const char* justify_name, bool trim) {
    // Blank text yields no tokens, and then neither longhand is touched.
    const std::vector<std::string> tokens = split_css_tokens(trim ? css_trim(in.value) : in.value);
    if (tokens.empty()) return;
    Declaration a{align_name, tokens[0], in.declaration.important};
    // With "center end" the align property gets center and the justify property end; with "center"
    // alone both get center. The important flag travels along, so each longhand carries the same
    // weight as the shorthand.
    Declaration j{justify_name, tokens.size() > 1 ? tokens[1] : tokens[0], in.declaration.important};
    apply_property(in.style, a, in.parent);
    apply_property(in.style, j, in.parent);
}

void place_items(PropertyInput& in) { place(in, "align-items", "justify-items", false); }
void place_self(PropertyInput& in) { place(in, "align-self", "justify-self", false); }
void place_content(PropertyInput& in) { place(in, "align-content", "justify-content", true); }

void gap(PropertyInput& in) {
    const std::string v = css_lower(in.value);
    std::vector<std::string> pieces;
    std::string piece;
    for (char ch : v) {
        if (ch == ' ' || ch == '\t') {
            // A moved-from string has an unspecified value, so the clear is needed before the next
            // piece is collected. The empty check makes runs of blanks count as one separator.
            if (!piece.empty()) pieces.push_back(std::move(piece)), piece.clear();
        } else {
            piece.push_back(ch);
        }
    }
    if (!piece.empty()) pieces.push_back(std::move(piece));
    if (pieces.empty()) return;
    in.style.row_gap = in.px(pieces[0]);
    // A single value serves both directions: "10px 20px" gives rows 10 and columns 20, "10px"
    // gives 10 for both.
    in.style.column_gap = pieces.size() > 1 ? in.px(pieces[1]) : in.style.row_gap;
}

void row_gap(PropertyInput& in) { in.style.row_gap = in.px(in.value); }
void column_gap(PropertyInput& in) { in.style.column_gap = in.px(in.value); }

// Splits the text into rows before the slash and columns after it. The tracks themselves are kept
// as text and not checked here.
void grid_template(PropertyInput& in) {
    const std::string v = css_lower(in.value);
    Style& s = in.style;
    if (css_trim(v) == "none") {
        s.grid_template_columns.clear();
        s.grid_template_rows.clear();
        return;
    }
    // Only a slash outside parentheses separates rows from columns. In "auto calc(100% / 3) / 1fr
    // 2fr" the division is passed over at level 1, giving rows "auto calc(100% / 3)" and columns
    // "1fr 2fr".
    int level = 0;
    size_t slash = std::string::npos;
    for (size_t i = 0; i < v.size(); ++i) {
        if (v[i] == '(') ++level;
        else if (v[i] == ')' && level > 0) --level;
        else if (v[i] == '/' && level == 0) {
            slash = i;
            break;
        }
    }
    if (slash == std::string::npos) {
        s.grid_template_rows = std::string(css_trim(v));
        return;
    }
    s.grid_template_rows = std::string(css_trim(std::string_view(v).substr(0, slash)));
    s.grid_template_columns = std::string(css_trim(std::string_view(v).substr(slash + 1)));
}

// Stores the value as text for the field named by the member pointer. Lower is false for the
// properties that carry area names, because CSS compares those names case-sensitively.
template <std::string Style::*Field, bool Lower>
void grid_text(PropertyInput& in) {
    in.style.*Field = Lower ? css_lower(in.value) : std::string(in.value);
}

// A copier has to list each field its handler writes. If one were left out, inherit or initial
// would replace only part of the property and leave the rest from an earlier declaration.
constexpr auto copy_direction = copy_fields<&Style::flex_column, &Style::flex_reverse>;
constexpr auto copy_wrap = copy_fields<&Style::flex_wrap, &Style::flex_wrap_reverse>;
constexpr auto copy_flex =
    copy_fields<&Style::flex_grow, &Style::flex_shrink, &Style::flex_basis, &Style::flex_none>;
constexpr auto copy_gaps = copy_fields<&Style::row_gap, &Style::column_gap>;
constexpr auto copy_template = copy_fields<&Style::grid_template_columns, &Style::grid_template_rows>;

}  // namespace

// The table is built on the first call and lives until the program ends, so the returned reference
// stays valid. Older names such as grid-gap share the handler and copier of the current name. The
// longhand names used by the place shorthands must match the entries here.
const std::vector<FamilyProperty>& flex_grid_properties() {
    static const std::vector<FamilyProperty> list = {
        {"flex-direction", flex_direction, copy_direction},
        {"flex-wrap", flex_wrap, copy_wrap},
        {"flex-flow", flex_flow, copy_fields<&Style::flex_column, &Style::flex_reverse, &Style::flex_wrap,
                                             &Style::flex_wrap_reverse>},
        {"flex-grow", flex_grow, copy_fields<&Style::flex_grow, &Style::flex_none>},
        {"flex-shrink", flex_shrink, copy_fields<&Style::flex_shrink>},
        {"flex-basis", flex_basis, copy_fields<&Style::flex_basis>},
        {"flex", flex, copy_flex},
        {"order", order, copy_fields<&Style::order>},
        {"align-items", alignment<&Style::align_items>, copy_fields<&Style::align_items>},
        {"align-self", alignment<&Style::align_self>, copy_fields<&Style::align_self>},
        {"justify-items", alignment<&Style::justify_items>, copy_fields<&Style::justify_items>},
        {"justify-self", alignment<&Style::justify_self>, copy_fields<&Style::justify_self>},
        {"justify-content", justify_content, copy_fields<&Style::justify_content>},
        {"align-content", align_content, copy_fields<&Style::align_content>},
        {"place-items", place_items, copy_fields<&Style::align_items, &Style::justify_items>},
        {"place-self", place_self, copy_fields<&Style::align_self, &Style::justify_self>},
        {"place-content", place_content, copy_fields<&Style::align_content, &Style::justify_content>},
        {"gap", gap, copy_gaps},
        {"grid-gap", gap, copy_gaps},
        {"row-gap", row_gap, copy_fields<&Style::row_gap>},
        {"grid-row-gap", row_gap, copy_fields<&Style::row_gap>},
        {"column-gap", column_gap, copy_fields<&Style::column_gap>},
        {"grid-column-gap", column_gap, copy_fields<&Style::column_gap>},
        {"grid-template", grid_template, copy_template},
        {"grid-template-columns", grid_text<&Style::grid_template_columns, true>,
         copy_fields<&Style::grid_template_columns>},
        {"grid-template-rows", grid_text<&Style::grid_template_rows, true>, copy_fields<&Style::grid_template_rows>},
        {"grid-template-areas", grid_text<&Style::grid_template_areas, false>,
         copy_fields<&Style::grid_template_areas>},
        {"grid-area", grid_text<&Style::grid_area, false>, copy_fields<&Style::grid_area>},
        {"grid-column", grid_text<&Style::grid_column, true>, copy_fields<&Style::grid_column>},
        {"grid-row", grid_text<&Style::grid_row, true>, copy_fields<&Style::grid_row>},
    };
    return list;
}

}  // namespace ovex::userland::web
