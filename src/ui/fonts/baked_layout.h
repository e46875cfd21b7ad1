// Record layout of the pre-rasterised fonts, shared by the program and
// the generator that writes their data.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>

namespace ovex::userland::velth {

// Describes pre-rasterised fonts as constant tables. A font record points to its glyph records and
// coverage atlas, and a glyph finds its pixels by offset into that atlas. Extras carry their own
// code point beside the glyph, and kerning sits in separate tables of packed pairs.
struct BakedGlyph {
    uint32_t atlas_offset;
    uint8_t width, height;
    int8_t x_offset, y_offset;
    uint8_t advance;
};

struct BakedExtra {
    uint32_t code_point;
    BakedGlyph glyph;
};

struct BakedFont {
    const BakedGlyph* glyphs;
    const uint8_t* atlas;
    uint8_t ascent;
    uint8_t line_height;
    uint8_t first;
    uint8_t count;
    const BakedExtra* extra;
    uint16_t extra_count;
    uint8_t px;
    uint32_t atlas_compressed_size;
    uint32_t atlas_size;
    // The font records are const, so an atlas pointer that changes at run time has to live outside
    // them, behind this pointer.
    std::atomic<const uint8_t*>* atlas_slot;

    const BakedGlyph* find_glyph(uint32_t code_point) const;
};

struct BakedKernPair {
    // Each half has 16 bits: 0x41 followed by 0x56 packs to 0x00410056.
    uint32_t key;  // first << 16 | second
    int16_t adjustment;
};

struct BakedKerningTable {
    const BakedKernPair* pairs;
    uint32_t count;
    uint32_t units;
};

inline constexpr int kBakedFontCount = 81;
extern const BakedFont kBakedFonts[kBakedFontCount];
extern const char* const kBakedFontNames[kBakedFontCount];
extern const BakedKerningTable kBakedKerning[8];

// The code points every baked font carries beyond U+0020..U+007E.
inline constexpr auto kBakedExtraCodePoints = [] {
    std::array<uint32_t, 308> out{};
    size_t n = 0;
    auto range = [&](uint32_t a, uint32_t b) {
        for (uint32_t c = a; c <= b; ++c) out[n++] = c;
    };
    // This range and the next leave out 0xAD, the soft hyphen. Code points are appended in
    // ascending order throughout.
    range(0xA0, 0xAC);
    range(0xAE, 0x17F);
    range(0x192, 0x192);
    range(0x2010, 0x2011);
    range(0x2013, 0x2015);
    range(0x2018, 0x2022);
    range(0x2026, 0x2026);
    range(0x2030, 0x2030);
    range(0x2032, 0x2033);
    range(0x2039, 0x203B);
    range(0x20AC, 0x20AC);
    range(0x2122, 0x2122);
    range(0x2190, 0x2195);
    for (uint32_t c : {0x21A9u, 0x21AAu, 0x21B5u, 0x21C4u, 0x21C6u, 0x220Fu}) range(c, c);
    range(0x2211, 0x2213);
    for (uint32_t c : {0x221Au, 0x221Eu, 0x2248u, 0x2260u, 0x2261u, 0x2264u, 0x2265u, 0x2500u, 0x2502u,
                       0x250Cu, 0x2510u, 0x2514u, 0x2518u, 0x251Cu, 0x2524u, 0x252Cu, 0x2534u, 0x253Cu,
                       0x2588u})
        range(c, c);
    range(0x2591, 0x2593);
    for (uint32_t c : {0x25A0u, 0x25A1u, 0x25AAu, 0x25ABu, 0x25B2u, 0x25B6u, 0x25BCu, 0x25C0u, 0x25CAu,
                       0x25CBu, 0x25CFu, 0x2605u, 0x2606u})
        range(c, c);
    range(0x2610, 0x2612);
    for (uint32_t c : {0x26A0u, 0x2713u, 0x2714u, 0x2717u, 0x2718u, 0x2764u}) range(c, c);
    // The steps above add up to exactly 308. With fewer, this test turns the whole list into
    // zeros; with more, the write past the array's end stops compilation, since the lambda runs as
    // a constant expression.
    return n == 308 ? out : std::array<uint32_t, 308>{};
}();

}  // namespace ovex::userland::velth
