// The one place a declaration changes a computed style: the CSS-wide
// keywords, then one handler per known property name, found in an index
// over the property families (property_family.h). Names it does not know,
// and values a handler cannot read, change nothing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "docs/css/stylesheet.h"
#include "docs/css/style.h"

namespace ovex::userland::web {

// parent is the parent element's computed style (inherit, em units).
void apply_property(Style& style, const Declaration& declaration, const Style& parent);

// The property's number among the known ones (dense from 0), -1 for an
// unknown name; property_count() bounds them.
int32_t property_slot(const Declaration& declaration);
int32_t property_count();
// The slot of the property whose value so far the declaration's handler
// reads (currentcolor, the element's own em), or -1.
int32_t property_read_slot(const Declaration& declaration);
// Whether applying the declaration writes every field that any declaration
// of the same name writes, reading none of them first: those of the name
// before it in cascade order then change nothing. False when unsure (var(),
// keywords, properties whose fields other handlers read).
bool overrides_earlier(const Declaration& declaration);
// Whether the declaration may write more than those overriding it, so is
// applied though a later one overrides it.
bool kept_when_overridden(const Declaration& declaration);

int32_t round_half_away(double x);
// Whole pixels: vw counts 14 px and vh 9; percent and none give `fallback`.
int32_t length_to_px(const CssLength& length, int32_t fallback);
bool is_auto_value(std::string_view text);
// Readers the families share. In box_props.cpp: one lower-cased overflow
// keyword; margins (with auto flags) or paddings (auto_flags null).
Overflow overflow_code(std::string_view text);
void parse_box_edges(std::string_view text, float em, int32_t edges[4], uint8_t* auto_flags);
// In text_props.cpp: the face flags of a lower-cased font-family list;
// unknown lists change nothing and give false.
bool map_font_family(Style& style, std::string_view list);
// The length of the longest decimal number at the start (sign, fraction,
// exponent); 0 when there is none.
size_t leading_decimal_length(std::string_view text);
// That number's value, and its length in `end` when not null; false when
// there is none.
bool leading_decimal(std::string_view text, double& out, size_t* end = nullptr);

}  // namespace ovex::userland::web
