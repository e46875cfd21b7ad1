// CSS lengths as the style record stores them: absolute and font-relative
// units become pixels at parse time, percentages and viewport units stay
// symbolic until layout, calc() folds into a value plus a pixel offset.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace ovex::userland::web {

enum LengthKind : uint8_t {
    kLengthNone = 0,  // auto, empty, or not a length
    kLengthPx = 1,
    kLengthPercent = 2,
    kLengthVw = 3,
    kLengthVh = 4,
};

struct CssLength {
    uint8_t kind = kLengthNone;
    float value = 0;   // in the kind's unit
    float offset = 0;  // pixels added after resolving; only calc() sets it
};

// calc() and parenthesis nesting deeper than this reads as kind none.
inline constexpr int kMaxCalcDepth = 32;

CssLength parse_length(std::string_view text, float em, int32_t rem);
// One number at `position` (advanced past it); no exponent, no white space.
bool parse_css_number(std::string_view text, size_t& position, float& out);
// The whole text is one number, white space aside.
bool parse_plain_number(std::string_view text, float& out);
// The inside of a calc(), at the additive and the multiplicative level.
CssLength eval_calc_sum(std::string_view text, float em, int32_t rem);
CssLength eval_calc_product(std::string_view text, float em, int32_t rem);
// Whole pixels for px and percent (against basis); `fallback` otherwise.
int32_t resolve_length(const CssLength& length, int32_t basis, int32_t fallback);

}  // namespace ovex::userland::web
