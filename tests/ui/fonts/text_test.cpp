// Baked fonts and text runs: the generated table, font and slot choice,
// lookup order, kerning, measuring and its per-thread cache, and drawn
// pixels against a python blend of the same coverage.
#include "ui/fonts/text_run.h"

#include <gtest/gtest.h>

#include <cstring>
#include <iomanip>
#include <sstream>
#include <string>
#include <thread>
#include <cmath>

#include "bytes/inflate.h"
#include "support/oracle.h"
#include "ui/fonts/builtin_fonts.h"
#include "ui/fonts/font_cache.h"

using namespace ovex::userland::velth;
using ovex::userland::web::FontKey;

namespace {

// Callers pass the flags by position, in the order bold, italic, mono, serif. The document flag
// keeps its default and has to be set on the result.
FontKey key(float px, bool bold = false, bool italic = false, bool mono = false, bool serif = false) {
    FontKey k;
    k.px = px, k.bold = bold, k.italic = italic, k.mono = mono, k.serif = serif;
    return k;
}

// The distance between the pointers is the index into the names, so f must point into kBakedFonts
// itself; null or a copy of a record would give a wrong index.
const char* name_of(const BakedFont* f) { return kBakedFontNames[f - kBakedFonts]; }

TEST(BakedFonts, TableRecordsAndAtlases) {
    const struct {
        const char* name;
        int px, ascent, line_height;
    } rows[] = {{"UI", 17, 16, 21},        {"UI_SMALL", 12, 12, 15}, {"MONO_21", 21, 20, 25},
                {"SERIF_30", 30, 27, 34},  {"WEB_11", 11, 10, 13},   {"WEB_BOLD_ITALIC", 17, 16, 20},
                {"UI_ITALIC_16", 16, 15, 19}};
    for (const auto& r : rows) {
        // A name that is not in the table gives null, so the ASSERT has to come before the fields
        // are read.
        const BakedFont* f = baked_font_named(r.name);
        ASSERT_NE(f, nullptr) << r.name;
        EXPECT_EQ(f->px, r.px);
        EXPECT_EQ(f->ascent, r.ascent);
        EXPECT_EQ(f->line_height, r.line_height);
    }
    EXPECT_STREQ(kBakedFontNames[0], "UI");
    EXPECT_STREQ(kBakedFontNames[80], "WEB_BOLD_ITALIC");
    for (int i = 0; i < kBakedFontCount; ++i) {
        const BakedFont& f = kBakedFonts[i];
        SCOPED_TRACE(kBakedFontNames[i]);
        EXPECT_EQ(f.first, 32);
        // 95 glyphs from code 32 reach 126, the printable ASCII range.
        EXPECT_EQ(f.count, 95);
        EXPECT_EQ(f.extra_count, 308);
        std::vector<uint8_t> atlas(f.atlas_size);
        // Inflates the atlas separately so that the one handed out by baked_font_atlas can be
        // compared byte for byte.
        ASSERT_TRUE(ovex::bytes::inflate_exact({f.atlas, f.atlas_compressed_size}, atlas.data(), atlas.size()));
        EXPECT_EQ(std::memcmp(baked_font_atlas(f), atlas.data(), atlas.size()), 0);
        // Bitmaps lie back to back: each offset is the total before it.
        uint32_t total = 0;
        // Two glyphs of 8 x 10 and 6 x 10 would put the next offset at 140. The extra glyphs carry
        // on from the same total, which must end at atlas_size with no gap or spare byte.
        for (int g = 0; g < 95; ++g) {
            EXPECT_EQ(f.glyphs[g].atlas_offset, total);
            total += f.glyphs[g].width * f.glyphs[g].height;
        }
        for (int g = 0; g < 308; ++g) {
            EXPECT_EQ(f.extra[g].glyph.atlas_offset, total);
            // Each font lists its extra glyphs in the order of one shared table, so the same index
            // means the same character in all of them.
            EXPECT_EQ(f.extra[g].code_point, kBakedExtraCodePoints[static_cast<size_t>(g)]);
            total += f.extra[g].glyph.width * f.extra[g].glyph.height;
        }
        EXPECT_EQ(total, f.atlas_size);
        EXPECT_GT(f.find_glyph('H')->height, 0);
    }
    const uint32_t pairs[8] = {104, 101, 98, 99, 113, 117, 112, 108};
    for (int t = 0; t < 8; ++t) EXPECT_EQ(kBakedKerning[t].count, pairs[t]);
}

TEST(BakedFonts, ChoiceLookupAndKerning) {
    // Size 0 gives the 16 pixel font, and a size above the largest baked one gives that largest,
    // so there is a font for these keys too.
    EXPECT_STREQ(name_of(baked_font_for(key(0)).font), "WEB_16");
    EXPECT_STREQ(name_of(baked_font_for(key(18)).font), "WEB");
    EXPECT_STREQ(name_of(baked_font_for(key(100)).font), "WEB_30");
    // Mono wins over bold, italic and serif when all four are set.
    EXPECT_STREQ(name_of(baked_font_for(key(14, true, true, true, true)).font), "MONO_14");
    EXPECT_STREQ(name_of(baked_font_for(key(16, false, true, false, true)).font), "SERIF_ITALIC_16");
    EXPECT_TRUE(baked_font_for(key(16, false, true)).italic);
    EXPECT_EQ(baked_font_slot(*baked_font_named("UI_SMALL")), 1);
    EXPECT_EQ(baked_font_slot(*baked_font_named("UI_BOLD_ITALIC")), 3);
    EXPECT_EQ(baked_font_slot(*baked_font_named("MONO_21")), 4);
    // The slot does not follow from the start of the name: MONO_21 belongs to slot 4, MONO_11 to
    // slot 0.
    EXPECT_EQ(baked_font_slot(*baked_font_named("MONO_11")), 0);
    const BakedFont& web = *baked_font_named("WEB");
    EXPECT_NE(web.find_glyph(0xE9), nullptr);
    EXPECT_NE(web.find_glyph(0x107), nullptr);
    EXPECT_EQ(web.find_glyph(0x25B8), nullptr);
    EXPECT_EQ(web.find_glyph(0xFB01), nullptr);
    // Every answer is plain ASCII, which the baked fonts hold. Control characters and the no-break
    // space become a space, an emoji a star, and a letter with no near match a question mark.
    const std::pair<uint32_t, uint32_t> looks[] = {{0x25B8, '>'}, {0xA0, ' '}, {0x2014, '-'}, {0x1F600, '*'},
                                                   {0x7, ' '},    {0x41, 'A'}, {0x4E00, '?'}, {0x201C, '"'}};
    for (auto [cp, want] : looks) EXPECT_EQ(glyph_fallback(cp), want) << std::hex << cp;
    EXPECT_FLOAT_EQ(baked_kerning('A', 'V', key(16)), -152.0f * 16 / 2048);
    // The same scaling as for A and V, worked out: -152 * 16 / 2048 is -1.1875. Kerning follows
    // the key's size, not that of the baked font chosen for it.
    EXPECT_FLOAT_EQ(baked_kerning('A', 'T', key(16)), -1.1875f);
    EXPECT_EQ(baked_kerning('A', ' ', key(16)), 0);
    // Fixed-width text must keep its columns, so a mono key gets no kerning even for a pair that
    // has some.
    EXPECT_EQ(baked_kerning('A', 'V', key(16, false, false, true)), 0);
    EXPECT_FLOAT_EQ(baked_kerning('1', '1', key(2048)), -152);
    EXPECT_FLOAT_EQ(baked_kerning('A', 'W', key(2048)), -76);
    // A serif key never draws through TrueType; a document mono key never
    // through the document slots.
    int slot = -1;
    EXPECT_FALSE(key(16, false, false, false, true).truetype_slot(slot));
    FontKey doc = key(16);
    doc.document = 1;
    ASSERT_TRUE(doc.truetype_slot(slot));
    EXPECT_EQ(slot, 6);
    doc.mono = 1;
    // The slot is looked at only when the call says there is one.
    if (doc.truetype_slot(slot)) {
        EXPECT_NE(slot, 6);
    }
}

TEST(TextRuns, MeasuringStopsAtLineFeedsAndCachesPerThread) {
    // A serif key is always drawn from baked glyphs, so its widths are sums of baked advances and
    // do not depend on the system's fonts.
    const FontKey k = key(17, false, false, false, true);
    EXPECT_EQ(measure_text_width("Hi\nthere", k), measure_text_width("Hi", k));
    EXPECT_EQ(measure_text_width("Hi", k), measure_text_direct("Hi", k));
    const BakedFont& serif = *baked_font_named("SERIF");
    EXPECT_EQ(measure_text_direct("Hi", k), serif.find_glyph('H')->advance + serif.find_glyph('i')->advance);
    // Below one pixel both the width and the line height are 0, while a size of 1 already has a
    // line height.
    EXPECT_EQ(measure_text_width("x", key(0.5f)), 0);
    EXPECT_EQ(text_line_height(key(0.5f)), 0);
    EXPECT_EQ(text_line_height(key(1)), 6);
    EXPECT_EQ(text_line_height(k), 20);
    // Undecodable bytes measure as "?".
    EXPECT_EQ(measure_text_width("\xFF", k), measure_text_width("?", k));
    // "office": one glyph for "ffi" where some font holds U+FB03 (none of
    // the built-in ones does; a system's font may, and Windows here has none).
    if (serif.find_glyph(0xFB03) || baked_font_fallback_glyph(serif, 0xFB03)) {
        EXPECT_EQ(measure_text_direct("office", k), measure_text_direct("o\xEF\xAC\x83" "ce", k));
    }
    // The cache belongs to the thread, so a new thread starts with an empty one and the exact
    // counts below hold whatever ran before.
    std::thread([&] {
        const std::string long_text(201, 'a');
        // 201 characters are measured correctly but not kept; the same text one character shorter
        // is.
        EXPECT_EQ(measure_text_width(long_text, k), measure_text_direct(long_text, k));
        EXPECT_EQ(text_width_cache_size(), 0u);
        measure_text_width(long_text.substr(1), k);
        EXPECT_EQ(text_width_cache_size(), 1u);
        // Each number is a new text and adds one entry. At 40001 entries the next new text empties
        // the cache and is then the only one in it, so the size falls back to 1.
        for (int i = 0; text_width_cache_size() < 40001; ++i) measure_text_width(std::to_string(i), k);
        measure_text_width("one more", k);
        EXPECT_EQ(text_width_cache_size(), 1u);
    }).join();
}

std::string hex(const uint8_t* d, size_t n) {
    std::ostringstream s;
    // Without the int cast the stream would print the byte as a character. setw holds for one
    // output only and has to be set again for each byte.
    for (size_t i = 0; i < n; ++i) s << std::hex << std::setw(2) << std::setfill('0') << int(d[i]);
    return s.str();
}

TEST(TextRunsOracle, DrawnPixelsEqualAPythonBlend) {
    VELTH_REQUIRE_ORACLE("/usr/bin/python3 -c pass");
    const int W = 40, H = 24;
    const FontKey k = key(17, false, false, false, true);  // SERIF, one to one
    const BakedFont& f = *baked_font_named("SERIF");
    // Three alpha values, 00, FF and 80, for which the drawn pixels must all come out opaque.
    for (uint32_t colour : {0x00FFFFFFu, 0xFF2040C0u, 0x80FFFFFFu}) {
        SCOPED_TRACE(colour);
        std::vector<uint32_t> px(W * H, 0);
        draw_text_run(px, W, H, 3, 2, "AV", colour, k, {0, 0, W, H});
        std::ostringstream in;
        in << W << " " << H << " " << std::hex << colour << std::dec << " " << font_gamma_exponent() << "\n";
        // Repeats the placing that draw_text_run has to do, starting from the same x of 3. The
        // script gets finished positions and coverage and does only the blending.
        float pen = 3;
        const uint32_t text[2] = {'A', 'V'};
        for (int i = 0; i < 2; ++i) {
            // Kerning is added to the pen while it is still a fraction. Rounding happens only when
            // the glyph is placed, so rounding errors do not add up along the run.
            if (i) pen += baked_kerning(text[0], text[1], k);
            const BakedGlyph& g = *f.find_glyph(text[i]);
            in << g.x_offset + static_cast<int>(std::lround(pen)) << " " << 2 + g.y_offset << " " << int(g.width)
               << " " << int(g.height) << " " << hex(baked_font_atlas(f) + g.atlas_offset, g.width * g.height)
               << "\n";
            pen += g.advance;
        }
        auto out = velth_test::run_oracle(std::string("/usr/bin/python3 ") + VELTH_SOURCE_DIR + "/tests/ui/fonts/blend_oracle.py",
                                          in.str());
        ASSERT_TRUE(out);
        std::istringstream want(*out);
        int solid = 0;
        for (int i = 0; i < W * H; ++i) {
            std::string w;
            want >> w;
            // An answer that is too short leaves w empty; stoul then throws and the test fails
            // instead of passing on missing pixels.
            ASSERT_EQ(px[static_cast<size_t>(i)], std::stoul(w, nullptr, 16)) << "pixel " << i % W << "," << i / W;
            if (px[static_cast<size_t>(i)] != 0) {
                EXPECT_EQ(px[static_cast<size_t>(i)] >> 24, 0xFFu);  // no holes where text is solid
                ++solid;
            }
        }
        // Guards against two empty pictures that agree.
        EXPECT_GT(solid, 20);
    }
}

TEST(TextRuns, TrueTypeRunsInAnAlphaZeroColourAreOpaque) {
    ASSERT_TRUE(ensure_builtin_fonts());
    FontKey k = key(20);
    int slot = -1;
    // The test needs a key that is drawn through TrueType; with a baked font it would pass through
    // other code.
    ASSERT_TRUE(k.truetype_slot(slot));
    EXPECT_EQ(slot, 0);
    std::vector<uint32_t> px(60 * 30, 0);
    draw_text_run(px, 60, 30, 2, 2, "Ml", 0x00000000u, k, {0, 0, 60, 30});
    int full = 0;
    for (uint32_t p : px) {
        // The buffer starts at 0, so a pixel that is not 0 was drawn. The colour is black, which
        // leaves alpha as the only sign of it.
        if (p) {
            EXPECT_EQ(p >> 24, 0xFFu);
        }
        full += p == 0xFF000000u;
    }
    EXPECT_GT(full, 10);
}

}  // namespace
