// The built-in fonts registered at start, the linear-light gamma tables
// and the pixel primitives that text and widget drawing share.
#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

namespace ovex::userland::velth {

struct BuiltinFontInfo {
    const char* file_name;
    int slot;  // -1: named only
    const char* key_name;
};
extern const BuiltinFontInfo kBuiltinFonts[9];

bool register_builtin_fonts();
// Registers once per process; sets fonts_ready on success.
bool ensure_builtin_fonts();
bool fonts_ready();

struct GammaTables {
    uint16_t to_linear[256];
    uint8_t to_srgb[65536];
    uint8_t coverage_gamma[256];
};
const GammaTables& gamma_tables();
// OVEX_FONT_GAMMA when strictly between 0.2 and 4, else 1.25.
double font_gamma_exponent();
double parse_font_gamma(const char* text);
uint8_t font_gamma_table(int coverage);

void blend_coverage(uint32_t& pixel, uint32_t color, int coverage);
void blend_pixel(std::vector<uint32_t>& pixels, int width, int height, int x, int y, uint32_t color,
                 int coverage);
void fill_rect_pixels(std::vector<uint32_t>& pixels, int width, int height, int x, int y, int w, int h,
                      uint32_t color);
void stroke_rect_pixels(std::vector<uint32_t>& pixels, int width, int height, int x, int y, int w, int h,
                        uint32_t color);
void fill_round_rect_pixels(std::vector<uint32_t>& pixels, int width, int height, int x, int y, int w, int h,
                            int radius, uint32_t color);
void stroke_round_rect_pixels(std::vector<uint32_t>& pixels, int width, int height, int x, int y, int w,
                              int h, int radius, uint32_t color);

}  // namespace ovex::userland::velth
