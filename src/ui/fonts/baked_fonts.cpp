// Choosing and reading the pre-rasterised fonts.
#include "ui/fonts/baked_fonts.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "bytes/inflate.h"
#include "ui/fonts/builtin_fonts.h"
#include "ui/fonts/font_cache.h"

namespace ovex::userland::velth {

namespace {

// Picks a pre-rasterised font for a request and finds the pixels of a code point in it.
// baked_font_for searches fixed family lists for the nearest size; find_baked_glyph then takes the
// glyph from the font, from a fallback bitmap or from an ASCII substitute, in that order. Atlases
// are stored compressed, and baked_font_atlas unpacks one on first use and shares it between
// threads. FontKey::truetype_slot is a separate route, which tells whether a font slot can serve
// the key. Font names and fonts sit in parallel tables, so an index into one is valid in the
// other.
const BakedFont* named(const char* name) {
    for (int i = 0; i < kBakedFontCount; ++i)
        if (std::strcmp(kBakedFontNames[i], name) == 0) return &kBakedFonts[i];
    return nullptr;
}

struct FamilyList {
    std::vector<BakedChoice> entries;
};

// The names must all be in the baked table, as f->px is read at once.
FamilyList family(std::initializer_list<const char*> names, bool italic) {
    FamilyList l;
    for (const char* n : names) {
        const BakedFont* f = named(n);
        l.entries.push_back({f, f->px, italic});
    }
    return l;
}

// The arrays of four are indexed by style: regular, bold, italic, bold italic, matching the index
// baked_font_for computes. Mono has a single list, so bold and italic make no difference there.
struct Families {
    FamilyList mono = family({"MONO_11", "MONO_12", "MONO_13", "MONO_14", "MONO_15", "MONO", "MONO_21"}, false);
    FamilyList sans[4] = {
        family({"WEB_11", "WEB_12", "WEB_13", "WEB_14", "WEB_15", "WEB_16", "WEB", "WEB_19", "WEB_21", "WEB_24",
                "WEB_30"},
               false),
        family({"WEB_BOLD_12", "WEB_BOLD_13", "WEB_BOLD_14", "WEB_BOLD_15", "WEB_BOLD_16", "WEB_BOLD",
                "WEB_BOLD_19", "WEB_BOLD_21", "WEB_BOLD_24", "WEB_BOLD_30"},
               false),
        family({"WEB_ITALIC_13", "WEB_ITALIC_14", "WEB_ITALIC_15", "WEB_ITALIC_16", "WEB_ITALIC", "WEB_ITALIC_21"},
               true),
        family({"WEB_BOLD_ITALIC"}, true)};
    FamilyList serif[4] = {
        family({"SERIF_13", "SERIF_14", "SERIF_15", "SERIF_16", "SERIF", "SERIF_19", "SERIF_24", "SERIF_30"}, false),
        family({"SERIF_BOLD_14", "SERIF_BOLD_16", "SERIF_BOLD", "SERIF_BOLD_19", "SERIF_BOLD_24", "SERIF_BOLD_30"},
               false),
        family({"SERIF_ITALIC_14", "SERIF_ITALIC_16", "SERIF_ITALIC"}, true),
        family({"SERIF_BOLD_ITALIC"}, true)};
};

// The static is built once, even when threads race to the first call, so the name lookups are not
// repeated per request.
const Families& families() {
    static const Families f;
    return f;
}

}  // namespace

// Tries the contiguous run starting at first by plain index, then a binary search of the extras,
// which must be sorted by code point. Null means the font lacks the glyph.
const BakedGlyph* BakedFont::find_glyph(uint32_t cp) const {
    if (cp >= first && cp < static_cast<uint32_t>(first) + count) return &glyphs[cp - first];
    const BakedExtra* end = extra + extra_count;
    const BakedExtra* it =
        std::lower_bound(extra, end, cp, [](const BakedExtra& e, uint32_t c) { return e.code_point < c; });
    return it != end && it->code_point == cp ? &it->glyph : nullptr;
}

const BakedFont* baked_font_named(const char* name) { return named(name); }

BakedChoice baked_font_for(const web::FontKey& key) {
    const Families& f = families();
    const int style = (key.italic ? 2 : 0) + (key.bold ? 1 : 0);
    const FamilyList& list = key.mono ? f.mono : key.serif ? f.serif[style] : f.sans[style];
    const float want = key.px > 0 ? key.px : 16.0f;
    const BakedChoice* best = &list.entries.front();
    // The strict comparison keeps the earlier entry on a tie: with sizes 12 and 14 listed in that
    // order, a request for 13 gets 12.
    for (const auto& e : list.entries)
        if (std::fabs(static_cast<float>(e.size) - want) < std::fabs(static_cast<float>(best->size) - want)) best = &e;
    return *best;
}

// The font's place in kBakedFonts leads to its name, so pass an entry of that table, not a copy.
// Names not tested for below give slot 0.
int baked_font_slot(const BakedFont& font) {
    const int i = static_cast<int>(&font - kBakedFonts);
    if (i < 0 || i >= kBakedFontCount) return 0;
    const std::string n = kBakedFontNames[i];
    if (n == "UI_BOLD" || n == "UI_BOLD_21" || n == "UI_BOLD_30" || n == "UI_SMALL") return 1;
    if (n == "UI_ITALIC" || n == "UI_ITALIC_21") return 2;
    if (n == "UI_BOLD_ITALIC") return 3;
    if (n == "MONO" || n == "MONO_21") return 4;
    return 0;
}

// Works without a lock: several threads may inflate their own buffer, but the first to store its
// pointer wins and the others return that one. The stored buffer is not freed here, as glyph
// pointers aim into it.
const uint8_t* baked_font_atlas(const BakedFont& font) {
    // Acquire pairs with the release in the exchange below, so a thread that sees the pointer also
    // sees the filled bytes.
    if (const uint8_t* a = font.atlas_slot->load(std::memory_order_acquire)) return a;
    auto* buf = new uint8_t[std::max<uint32_t>(font.atlas_size, 1)];
    // After a failed inflate the atlas is all zeros, so glyphs read defined bytes.
    if (!ovex::bytes::inflate_exact({font.atlas, font.atlas_compressed_size}, buf, font.atlas_size))
        std::memset(buf, 0, std::max<uint32_t>(font.atlas_size, 1));
    const uint8_t* expected = nullptr;
    // When another thread was first, the exchange puts that thread's pointer into expected, and
    // this copy is dropped.
    if (!font.atlas_slot->compare_exchange_strong(expected, buf, std::memory_order_acq_rel)) {
        delete[] buf;
        return expected;
    }
    return buf;
}

// Maps a code point to a printable ASCII character of similar shape, or to a question mark. Order
// matters near the end: 0x1F53C has to become '^' before everything from 0x1F000 up turns into
// '*'.
uint32_t glyph_fallback(uint32_t c) {
    auto in = [c](uint32_t a, uint32_t b) { return c >= a && c <= b; };
    auto any = [c](std::initializer_list<uint32_t> l) { return std::find(l.begin(), l.end(), c) != l.end(); };
    if (any({0xA0, 0x2002, 0x2003, 0x2009, 0x200A})) return ' ';
    if (any({0xAD, 0x2010, 0x2011, 0x2013, 0x2014, 0x2015, 0x2194, 0x2195, 0x21C4, 0x21C6, 0x2212, 0x2500, 0x2501,
             0x2504}))
        return '-';
    if (any({0xA2, 0xE7})) return 'c';
    if (c == 0xA3) return 'L';
    if (any({0xA5, 0xDD})) return 'Y';
    if (any({0xA9, 0xC7})) return 'C';
    if (any({0xAB, 0x2039, 0x2190, 0x2B05}) || in(0x25C0, 0x25C5)) return '<';
    if (any({0xBB, 0x203A, 0x2192, 0x27A1}) || in(0x25B6, 0x25BB)) return '>';
    if (c == 0xAE) return 'R';
    if (any({0xB0, 0x25EF, 0x26AA, 0x26AB, 0x2B24}) || in(0xF2, 0xF6) || in(0x25CB, 0x25CE)) return 'o';
    if (c == 0xB1) return '+';
    if (c == 0xB5 || in(0xF9, 0xFC)) return 'u';
    if (any({0xB7, 0x2022, 0x2027, 0x25AA, 0x25CF, 0x2605, 0x2606})) return '*';
    if (any({0xD7, 0x2717, 0x2718})) return 'x';
    if (any({0xF7, 0x2044})) return '/';
    if (any({0x2018, 0x2019, 0x201B, 0x2032})) return '\'';
    if (any({0x201C, 0x201D, 0x201F, 0x2033})) return '"';
    if (c == 0x2026) return '.';
    if (in(0xC8, 0xCB) || c == 0x20AC) return 'E';
    if (c == 0x2122) return 'T';
    if (any({0x2191, 0x2B06, 0x1F53C}) || in(0x25B2, 0x25B5)) return '^';
    if (any({0x2193, 0x2713, 0x2714, 0x2B07, 0x1F53D}) || in(0x25BC, 0x25BF)) return 'v';
    if (c == 0x221E) return '8';
    if (any({0x2260, 0x26A0, 0x26A1, 0x2755, 0x2757})) return '!';
    if (any({0x2264, 0x2265})) return '=';
    if (any({0x2502, 0x2503})) return '|';
    if (any({0x25AB, 0x25AC, 0x25FB, 0x25FC, 0x2B1B, 0x2B1C}) || in(0x25A0, 0x25A3)) return '#';
    if (in(0xC0, 0xC5)) return 'A';
    if (in(0xCC, 0xCF)) return 'I';
    if (c == 0xD1) return 'N';
    if (in(0xD2, 0xD6)) return 'O';
    if (in(0xD9, 0xDC)) return 'U';
    if (in(0xE0, 0xE5)) return 'a';
    if (in(0xE8, 0xEB)) return 'e';
    if (in(0xEC, 0xEF)) return 'i';
    if (c == 0xF1) return 'n';
    if (any({0xFD, 0xFF})) return 'y';
    if (c == 0xDF) return 's';
    if (c >= 0x1F000) return '*';
    if (c < 0x20) return ' ';
    if (c <= 0x7E) return c;
    return '?';
}

float baked_kerning(uint32_t prev, uint32_t cur, const web::FontKey& key) {
    // Code points above 0xFFFF would not fit the packed key, which has 16 bits for each half.
    if (key.mono || prev == 0x20 || cur == 0x20 || prev == 0xA0 || cur == 0xA0 || prev > 0xFFFF || cur > 0xFFFF)
        return 0;
    const BakedKerningTable& t = kBakedKerning[(key.serif ? 4 : 0) + (key.italic ? 2 : 0) + (key.bold ? 1 : 0)];
    // A followed by V packs to 0x00410056. The pairs must be sorted by this key for the binary
    // search to work.
    const uint32_t k = prev << 16 | cur;
    const BakedKernPair* end = t.pairs + t.count;
    const BakedKernPair* it =
        std::lower_bound(t.pairs, end, k, [](const BakedKernPair& p, uint32_t v) { return p.key < v; });
    if (it == end || it->key != k) return 0;
    // Scales from the table's units to pixels: -80 at 16 pixels with 1000 units gives -1.28.
    return static_cast<float>(it->adjustment) * key.px / static_cast<float>(t.units);
}

const GlyphBitmap* baked_font_fallback_glyph(const BakedFont& font, uint32_t cp) {
    return slot_fallback_glyph(baked_font_slot(font), font.px, font.ascent, cp);
}

const GlyphBitmap* baked_font_fallback_bitmap(const BakedFont& font, int size, uint32_t cp) {
    return slot_fallback_bitmap(baked_font_slot(font), font.px, font.ascent, size, cp);
}

FoundGlyph find_baked_glyph(const BakedFont& font, uint32_t cp) {
    if (const BakedGlyph* g = font.find_glyph(cp)) return {*g, baked_font_atlas(font) + g->atlas_offset};
    // The bitmap brings its own data pointer, so the atlas offset is 0 and no atlas is unpacked
    // for it.
    if (const GlyphBitmap* b = baked_font_fallback_glyph(font, cp))
        return {BakedGlyph{0, b->width, b->height, b->x_offset, b->y_offset, b->advance}, b->data};
    uint32_t code = glyph_fallback(cp);
    // The substitute is indexed straight into the contiguous run. One outside it becomes a space,
    // so the run has to include code 32.
    if (code < font.first || code >= static_cast<uint32_t>(font.first) + font.count) code = 32;
    const BakedGlyph& g = font.glyphs[code - font.first];
    return {g, baked_font_atlas(font) + g.atlas_offset};
}

}  // namespace ovex::userland::velth

namespace ovex::userland::web {

// Writes slot only when it returns true. Serif keys and sizes below 4 or above 200 get false,
// which leaves them to other fonts.
bool FontKey::truetype_slot(int& slot) const {
    using namespace ovex::userland::velth;
    if (document && !mono && !serif && px >= 4 && px <= 200) {
        // A local static, so registration runs once, on the first document key that gets this far.
        static const bool registered = register_builtin_fonts();
        (void)registered;
        // Document text uses slots 6 to 9; bold italic is 6 + 1 + 2 = 9. If that slot is absent,
        // the key goes on to the general slots below.
        int s = 6 + (bold ? 1 : 0) + (italic ? 2 : 0);
        if (font_slot_present(s)) {
            slot = s;
            return true;
        }
    }
    if (!fonts_ready() || serif || px < 4 || px > 200) return false;
    // Mono is tested first, so italic has no effect on it.
    int s = mono ? (bold ? 5 : 4) : (bold && italic) ? 3 : italic ? 2 : bold ? 1 : 0;
    if (!font_slot_present(s)) return false;
    slot = s;
    return true;
}

}  // namespace ovex::userland::web
