// TrueType fonts: reading the tables a text drawer needs (cmap, hmtx,
// hhea, glyf/loca, GPOS pair kerning) and turning glyphs into
// anti-aliased coverage bitmaps. Every read is bounds-checked; a read
// that would leave its table ends that step quietly.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace ovex::userland::velth {

// One straight edge of a flattened outline in pixel space (y grows down).
struct OutlineEdge {
    float x0, y0, x1, y1;
};

// x' = a·x + c·y + e, y' = b·x + d·y + f, on font-unit points.
struct GlyphTransform {
    float a = 1, b = 0, c = 0, d = 1, e = 0, f = 0;
};

// A glyph's coverage, positioned against the pen and the line box top.
struct GlyphBitmap {
    uint8_t width = 0;
    uint8_t height = 0;
    int8_t x_offset = 0;
    int8_t y_offset = 0;
    uint8_t advance = 0;
    const uint8_t* data = nullptr;
};

struct TableView {
    uint32_t start = 0;
    uint32_t length = 0;
};

class TrueTypeFont {
  public:
    std::vector<uint8_t> bytes;
    std::string name;
    TableView glyf, loca;
    std::optional<TableView> hmtx;
    TableView cmap_subtable;
    uint16_t cmap_format = 0;
    std::optional<TableView> gpos;
    uint16_t num_glyphs = 0;
    uint16_t num_hmetrics = 0;
    uint16_t units_per_em = 1;
    int16_t ascender = 0, descender = 0, line_gap = 0;
    bool long_loca = false;
    std::vector<uint32_t> pair_subtables;
    std::unordered_map<uint32_t, int16_t> kerning_cache;

    bool parse();
    std::optional<TableView> find_table(const char* tag) const;
    uint16_t glyph_index(uint32_t code_point) const;
    uint16_t advance_units(uint16_t glyph) const;
    int16_t kerning(uint16_t first, uint16_t second);
    void load_kerning();
    void glyph_outline(uint16_t glyph, const GlyphTransform& transform, float scale,
                       std::vector<OutlineEdge>& edges, int depth) const;
    // Rasterises one glyph; storage receives the coverage bytes that
    // out.data points into.
    bool glyph_bitmap(uint32_t code_point, float size, int baseline, GlyphBitmap& out,
                      std::vector<uint8_t>& storage, float sub_pixel_x) const;

    double ascent_at(double size) const { return ascender * size / units_per_em; }
    double descent_at(double size) const { return -descender * size / units_per_em; }
    double line_gap_at(double size) const { return line_gap * size / units_per_em; }

  private:
    uint32_t font_start_ = 0;
    std::optional<int16_t> pair_value(uint32_t sub, uint16_t first, uint16_t second) const;
};

// Null when the bytes are not a usable TrueType font.
std::unique_ptr<TrueTypeFont> parse_truetype(std::vector<uint8_t> bytes, std::string name = {});

// Scan conversion: exact along x, 8 sub-scanlines along y, non-zero rule.
void rasterize_glyph_coverage(const std::vector<OutlineEdge>& edges, int width, int height,
                              std::vector<uint8_t>& out);
void add_coverage_span(float* row, float x0, float x1, float weight, int width);

// Synthetic styles for slots without their own bold-mono or italic face.
// Both rewrite storage and repoint bitmap.data; a result 256 pixels wide
// or more leaves the glyph as it was.
void embolden_glyph(GlyphBitmap& bitmap, std::vector<uint8_t>& storage, float size);
void slant_glyph(GlyphBitmap& bitmap, std::vector<uint8_t>& storage, int baseline);

}  // namespace ovex::userland::velth
