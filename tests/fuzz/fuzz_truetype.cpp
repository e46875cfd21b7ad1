// Parses arbitrary font bytes and draws, measures and kerns a spread of
// glyphs from whatever parses: no crash and no read outside the file.
#include <cstdint>
#include <vector>

#include "ui/fonts/truetype.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace ovex::userland::velth;
    auto font = parse_truetype(std::vector<std::uint8_t>(data, data + size), "fuzz");
    if (!font) return 0;
    std::vector<std::uint8_t> store;
    for (std::uint32_t cp : {0x20u, 0x41u, 0x61u, 0x67u, 0xE9u, 0x2019u, 0x1F600u}) {
        GlyphBitmap bm;
        if (font->glyph_bitmap(cp, 24, 20, bm, store, 0.5f)) {
            embolden_glyph(bm, store, 24);
            slant_glyph(bm, store, 20);
        }
        font->kerning(font->glyph_index(cp), font->glyph_index('V'));
        font->advance_units(font->glyph_index(cp));
    }
    for (std::uint16_t g = 0; g < 64 && g < font->num_glyphs; ++g) {
        std::vector<OutlineEdge> edges;
        font->glyph_outline(g, {}, 0.01f, edges, 0);
    }
    return 0;
}
