// Colours: reading script values as 0xAARRGGBB, HSL conversions, relative
// luminance and the gamma tables every canvas blend goes through.
#pragma once

#include <array>
#include <cstdint>

#include "core/value/value.h"

namespace ovex::userland::velth {

// Linear light on a 2.2 power curve, plus the coverage curve of text.
struct CanvasGammaTables {
    std::array<uint16_t, 256> to_linear{};  // byte -> 16-bit linear
    std::array<uint8_t, 65536> to_srgb{};   // 16-bit linear -> nearest byte
    std::array<uint8_t, 256> coverage_gamma{};
};

// The exponent of the coverage curve for a setting text (null: unset):
// used when strictly between 0.2 and 4, else 1.25.
double coverage_gamma_exponent(const char* setting);
// Fills the three tables for a coverage exponent.
void build_canvas_gamma_tables(CanvasGammaTables& out, double exponent);
// The process-wide tables, built before main from OVEX_FONT_GAMMA.
const CanvasGammaTables& canvas_gamma();

// A number or a colour text as a colour; anything unreadable gives `fallback`.
uint32_t parse_css_color(const Value& v, uint32_t fallback);

struct Rgb8 {
    uint8_t r = 0, g = 0, b = 0;
};
struct Hsl {
    double h = 0, s = 0, l = 0;  // degrees 0 <= h < 360; s, l 0..1
};

// Saturation or lightness above 1 is read as a percentage.
Rgb8 hsl_to_rgb(double hue, double saturation, double lightness);
Hsl rgb_to_hsl(uint8_t r, uint8_t g, uint8_t b);
// 0..1, alpha ignored.
double relative_luminance(uint32_t color);

}  // namespace ovex::userland::velth
