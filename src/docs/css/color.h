// CSS colours as one 32-bit 0xAARRGGBB value, the form of canvas pixels.
#pragma once

#include <cstdint>
#include <string_view>

namespace ovex::userland::web {

// light-dark() and color-mix() nested deeper than this are not a colour.
inline constexpr int kMaxColorNesting = 16;

// True and `out` written when the text is a colour; `out` untouched otherwise.
bool parse_style_color(std::string_view text, uint32_t& out);
// hwb(), lab(), lch(), oklab(), oklch() and color-mix(), on lowered,
// trimmed text ending in ')'.
bool parse_color_function(std::string_view text, uint32_t& out);
float hue_to_rgb(float p, float q, float h);
float css_srgb_to_linear(float x);
float css_linear_to_srgb(float x);

}  // namespace ovex::userland::web
