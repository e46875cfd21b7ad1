// Text elements of the SVG renderer: the runs their content flattens into,
// the font each run uses, and the straight and path layouts.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "ui/fonts/font_cache.h"
#include "ui/svg/svg_internal.h"

namespace ovex::userland::velth {

// One run of text with its placement; a run with no text only moves the pen.
struct TextChunk {
    std::string text;  // white space collapsed
    SvgState style;
    uint8_t has_x = 0, has_y = 0;
    float x = 0, y = 0, dx = 0, dy = 0;
    uint8_t on_path = 0;
    std::string path_id;
    float start_offset = 0;
    uint8_t start_offset_percent = 0;
};

// A registered font by id (16 and up), or a style slot: 0 regular, 1 bold,
// 2 italic, 3 bold italic, 4 monospace, 5 monospace bold.
struct FontChoice {
    bool named = false;
    int id = 0;
};

// An 8-bit coverage buffer for the glyphs of one text; its pixel (0, 0) is
// the user-space point (origin_x, origin_y).
struct GlyphTarget {
    int32_t width = 0, height = 0;
    float origin_x = 0, origin_y = 0;
    std::vector<uint8_t> bytes;
};

struct TextLayout {
    float advance = 0;
    float min_x = 1e30f, min_y = 1e30f, max_x = -1e30f, max_y = -1e30f;
    float start_x = 0, start_y = 0;
    float end_x = 0;  // the pen after the last chunk
};

void apply_font_properties(const SvgNode& el, SvgState& st);
float parse_font_size(std::string_view value, float current);
FontChoice choose_font(const SvgState& st);
// The next code point at pos, moving pos past it; false at the end. A broken
// sequence gives U+FFFD.
bool utf8_next(std::string_view text, size_t& pos, uint32_t& cp);
void collect_text_chunks(const SvgNode& node, const SvgState& style, std::vector<TextChunk>& chunks);
// Measures, and with a target also draws, the chunks on one baseline at s
// canvas pixels per user unit.
TextLayout layout_text(const std::vector<TextChunk>& chunks, const std::string& baseline, float s, GlyphTarget* target);
void draw_text(SvgCanvas& canvas, const SvgNode& text, const SvgState& state, SvgViewport& viewport);
void draw_text_on_path(SvgCanvas& canvas, const SvgNode& text, const std::vector<TextChunk>& chunks,
                       const SvgState& state, SvgViewport& viewport, float anchor);

// A text chunk's font at s canvas pixels per user unit: its choice, its size
// in canvas pixels and its ascent and descent in user units. False (the
// chunk draws nothing) for an empty chunk, a size under one pixel or a font
// without metrics.
struct ChunkFont {
    FontChoice font;
    float size = 0, ascent = 0, descent = 0;
};
bool chunk_font(const TextChunk& ch, float s, ChunkFont& out);

// The font calls of one choice, at a size in canvas pixels.
bool font_metrics(const FontChoice& f, float size, VMetrics& out);
float font_pair_kerning(const FontChoice& f, float size, uint32_t a, uint32_t b);
float font_glyph_advance(const FontChoice& f, float size, uint32_t cp);  // size / 2 when unknown
const GlyphBitmap* font_glyph(const FontChoice& f, float size, uint32_t cp, float sub_pixel);
// How far below the pen's y the baseline lies for a dominant-baseline keyword.
float baseline_shift(const std::string& baseline, float ascent, float descent);

struct SvgPathMeasure {
    std::vector<SvgPoint> points;
    std::vector<float> lengths;  // cumulative, one per point
    float total = 0;
};

SvgPathMeasure measure_path(const std::vector<SvgContour>& contours);
SvgPoint point_at_length(const SvgPathMeasure& m, float len);

}  // namespace ovex::userland::velth
