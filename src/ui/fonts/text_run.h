// Lines of text into ARGB pixel buffers, their widths and line heights,
// for any FontKey: TrueType glyphs where the key has a style slot, the
// baked fonts otherwise.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "ui/fonts/baked_fonts.h"

namespace ovex::userland::velth {

struct ClipRect {
    int32_t x0, y0, x1, y1;
};

void draw_text_run(std::vector<uint32_t>& pixels, int width, int height, int x, int y, std::string_view text,
                   uint32_t color, const web::FontKey& key, const ClipRect& clip);
void draw_text_plain(std::vector<uint32_t>& pixels, int width, int height, int x, int y, std::string_view text,
                     uint32_t color, const web::FontKey& key, const ClipRect& clip);
int measure_text_width(std::string_view text, const web::FontKey& key);
int measure_text_direct(std::string_view text, const web::FontKey& key);
int text_line_height(const web::FontKey& key);
int sample_bilinear(const uint8_t* bitmap, const BakedGlyph& glyph, float fx, float fy);
// Entries in the calling thread's width cache.
size_t text_width_cache_size();

}  // namespace ovex::userland::velth
