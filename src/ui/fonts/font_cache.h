// The process-wide font cache: ten style slots of candidate fonts
// (built-in blobs, system files), up to 200 named fonts, and one cache of
// rasterised glyphs. Every operation holds the cache's one lock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "ui/fonts/truetype.h"

namespace ovex::userland::velth {

struct VMetrics {
    float ascent = 0, descent = 0, line_gap = 0;
};

inline constexpr int kFirstNamedFontId = 16;
inline constexpr int kMaxNamedFonts = 200;

int slot_index(int slot);

bool font_advance(int font_id, float size, uint32_t code_point, float& advance);
float font_kerning(int font_id, float size, uint32_t first, uint32_t second);
bool font_vmetrics(int font_id, float size, VMetrics& out);
const GlyphBitmap* font_glyph_bitmap(int font_id, int size, uint32_t code_point, float sub_pixel_x);

bool slot_advance(int slot, float size, uint32_t code_point, float& advance);
float slot_kerning(int slot, float size, uint32_t first, uint32_t second);
bool slot_vmetrics(int slot, float size, VMetrics& out);
const GlyphBitmap* slot_glyph_bitmap(int slot, int size, uint32_t code_point, float sub_pixel_x);

bool font_slot_present(int slot);
int font_id_by_name(const std::string& name);
int font_load_bytes(const uint8_t* bytes, size_t length, const std::string& name);
int register_named_font(const uint8_t* compressed, size_t compressed_size, size_t inflated_size,
                        const std::string& name, const std::string& file_label);
bool register_slot_font(const uint8_t* compressed, size_t compressed_size, size_t inflated_size,
                        const std::string& file_name, int slot);

// Glyphs that a pre-rasterised font lacks, from the slot behind it.
const GlyphBitmap* slot_fallback_glyph(int slot, int px, int ascent, uint32_t code_point);
const GlyphBitmap* slot_fallback_bitmap(int slot, int px, int ascent, int size, uint32_t code_point);

}  // namespace ovex::userland::velth
