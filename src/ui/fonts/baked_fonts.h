// Font identity for text callers, the choice of a pre-rasterised font and
// of a TrueType slot for it, glyph lookup order, ASCII look-alikes and the
// baked kerning tables.
#pragma once

#include <cstdint>

#include "ui/fonts/baked_layout.h"
#include "ui/fonts/truetype.h"

namespace ovex::userland::web {

struct FontKey {
    float px = 0;
    uint8_t bold = 0;
    uint8_t italic = 0;
    uint8_t mono = 0;
    uint8_t serif = 0;
    uint8_t document = 0;
    float letter_spacing = 0;

    bool truetype_slot(int& slot) const;
};

}  // namespace ovex::userland::web

namespace ovex::userland::velth {

struct BakedChoice {
    const BakedFont* font;
    int size;
    bool italic;
};

BakedChoice baked_font_for(const web::FontKey& key);
const BakedFont* baked_font_named(const char* name);
int baked_font_slot(const BakedFont& font);
const uint8_t* baked_font_atlas(const BakedFont& font);
uint32_t glyph_fallback(uint32_t code_point);
float baked_kerning(uint32_t previous, uint32_t current, const web::FontKey& key);

const GlyphBitmap* baked_font_fallback_glyph(const BakedFont& font, uint32_t code_point);
const GlyphBitmap* baked_font_fallback_bitmap(const BakedFont& font, int size, uint32_t code_point);

// A glyph found in the lookup order: baked record, TrueType fallback,
// look-alike. `bitmap` is its coverage (atlas or fallback storage).
struct FoundGlyph {
    BakedGlyph glyph;
    const uint8_t* bitmap;
};
FoundGlyph find_baked_glyph(const BakedFont& font, uint32_t code_point);

}  // namespace ovex::userland::velth
