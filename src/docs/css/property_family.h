// What a family of properties hands the property index in apply.cpp: per
// name, the handler that reads a value into the style, the copy the
// CSS-wide keywords make, and what cascade order may skip. The families:
// box_props.cpp (box and layout), text_props.cpp (text and fonts),
// background_props.cpp (backgrounds and replaced content),
// transform_props.cpp and flex_props.cpp (flexible box, grid, alignment).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "docs/css/apply.h"
#include "docs/css/css_text.h"
#include "docs/css/length.h"
#include "docs/css/style.h"
#include "docs/css/stylesheet.h"

namespace ovex::userland::web {

// The pixels of one rem: the root font size is fixed.
constexpr int32_t kRem = 15;

// One declaration being applied to a style.
struct PropertyInput {
    Style& style;
    const Declaration& declaration;
    const Style& parent;
    std::string_view value;
    float em;  // the parent's font size, the basis of em units
    // Made on first use: most handlers compare the value's keywords.
    std::string lowered = {};
    bool lowered_made = false;

    const std::string& lower() {
        if (!lowered_made) lowered = css_lower(value), lowered_made = true;
        return lowered;
    }
    std::string trimmed_lower() { return std::string(css_trim(lower())); }
    // The element's own font size once this declaration set it.
    float own_em() const { return style.font_size > 0 ? style.font_size : em; }
    CssLength length(std::string_view text) const { return parse_length(text, em, kRem); }
    int32_t px(std::string_view text) const { return length_to_px(length(text), 0); }
};

using PropertyHandler = void (*)(PropertyInput&);
using StyleCopier = void (*)(Style& to, const Style& from);
using ValueTest = bool (*)(std::string_view value);

struct FamilyProperty {
    std::string_view name;
    // Null for a name only the CSS-wide keywords change.
    PropertyHandler handler = nullptr;
    // Copies the property's fields for inherit, initial and unset.
    StyleCopier copier = nullptr;
    // Whether a value overrides earlier declarations of the name (see
    // overrides_earlier in apply.h); null when none does.
    ValueTest overrides = nullptr;
    // Whether a value is applied though a later declaration overrides it.
    ValueTest kept = nullptr;
    // The property whose value so far the handler reads, if any.
    std::string_view reads = {};
};

// Each family's properties, in the order the index numbers them.
const std::vector<FamilyProperty>& box_properties();
const std::vector<FamilyProperty>& text_properties();
const std::vector<FamilyProperty>& background_properties();
const std::vector<FamilyProperty>& transform_properties();
const std::vector<FamilyProperty>& flex_grid_properties();

template <auto... Fields>
void copy_fields(Style& to, const Style& from) {
    ((to.*Fields = from.*Fields), ...);
}

inline bool has_part(std::string_view text, std::string_view part) {
    return text.find(part) != std::string_view::npos;
}

// A number from the very start of the text; `end` is where it stops.
bool number_at_start(std::string_view text, float& n, size_t& end);
// A number that is the whole text.
bool complete_number(std::string_view text, float& n);

inline bool colour_shows(uint32_t argb) {
    return (argb >> 24) != 0;
}

// A colour token. Colours start with a letter or '#': numbers and lengths
// skip the colour reader, which the shadow and border lists would
// otherwise call per token.
bool read_colour(std::string_view token, uint32_t& out);

// 0 to 3 for the top, right, bottom or left that ends `name` after
// `prefix`.
int side_of(std::string_view name, std::string_view prefix);

}  // namespace ovex::userland::web
