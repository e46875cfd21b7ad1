// The font cache and the built-in fonts: the registered ids and blobs,
// glyph keys by quarter pixel, limits, reloading a named font, and
// drawing threads that keep their bitmaps while a font is replaced.
#include "ui/fonts/font_cache.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <fstream>
#include <sstream>
#include <thread>

#include "bytes/inflate.h"
#include "support/oracle.h"
#include "ui/fonts/builtin_blobs.h"
#include "ui/fonts/builtin_fonts.h"
#include "ui/fonts/font_files.h"

using namespace ovex::userland::velth;

namespace {

// A file that cannot be opened gives an empty vector and no error, because the stream iterator is
// at its end at once. The caller relies on that to skip the comparison when the font files are not
// there.
std::vector<uint8_t> read_file(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

// The output must be sized before the call, since inflate_exact fills a buffer of known length. A
// failure marks the test as failed but still returns the vector, and i is not checked against the
// table.
std::vector<uint8_t> blob_bytes(int i) {
    const BuiltinBlob& b = kBuiltinBlobs[i];
    std::vector<uint8_t> out(b.inflated);
    EXPECT_TRUE(ovex::bytes::inflate_exact({b.bytes, b.compressed}, out.data(), out.size()));
    return out;
}

TEST(BuiltinFonts, KeyNamesTakeIds16To24AndBlobsInflateToTheFiles) {
    ASSERT_TRUE(ensure_builtin_fonts());
    EXPECT_TRUE(fonts_ready());
    // A second call must succeed as well, because the tests here run in one process and nearly all
    // of them start with it.
    EXPECT_TRUE(ensure_builtin_fonts());
    // One index runs through the names, the blobs and the ids, so their order must agree: entry 4
    // has blob 4 and id 20. Reordering one table alone breaks this.
    for (int i = 0; i < 9; ++i) {
        SCOPED_TRACE(kBuiltinFonts[i].file_name);
        EXPECT_EQ(font_id_by_name(kBuiltinFonts[i].key_name), 16 + i);
        auto bytes = blob_bytes(i);
        auto file = read_file(shared_fonts_dir() + kBuiltinFonts[i].file_name);
        if (!file.empty()) {
            EXPECT_TRUE(bytes == file);
        }
        EXPECT_TRUE(parse_truetype(bytes));
    }
    // The built-in fonts come before system fonts in their slots.
    float inter = 0, named = 0;
    ASSERT_TRUE(slot_advance(0, 16, 'W', inter));
    ASSERT_TRUE(font_advance(16, 16, 'W', named));
    EXPECT_EQ(inter, named);
    // At 2048 pixels the expected values are whole font units, so they can be compared without
    // rounding.
    EXPECT_EQ(slot_kerning(6, 2048, 'A', 'T'), -152.0f);
    VMetrics m;
    ASSERT_TRUE(font_vmetrics(21, 2048, m));
    EXPECT_EQ(m.ascent, 1854);
    EXPECT_EQ(m.descent, 434);
    EXPECT_EQ(m.line_gap, 67);
    // Id 12 lies below the first named id and 266 just past the range of 250 ids that starts at
    // 16. Both must be refused, not looked up.
    EXPECT_FALSE(font_vmetrics(12, 16, m));
    EXPECT_FALSE(font_vmetrics(16 + 250, 16, m));
    EXPECT_EQ(font_id_by_name("no such font"), -1);
}

TEST(FontCache, GlyphKeysLimitsAndQuarters) {
    ASSERT_TRUE(ensure_builtin_fonts());
    // The two calls have different upper limits: a font id takes sizes up to 250, a slot refuses
    // 201. Code points below the space and above 0x10FFFF are refused too, all with null.
    EXPECT_EQ(font_glyph_bitmap(16, 251, 'A', 0), nullptr);
    EXPECT_EQ(font_glyph_bitmap(16, 3, 'A', 0), nullptr);
    EXPECT_EQ(slot_glyph_bitmap(0, 201, 'A', 0), nullptr);
    EXPECT_EQ(slot_glyph_bitmap(0, 20, 31, 0), nullptr);
    EXPECT_EQ(font_glyph_bitmap(16, 20, 0x110000, 0), nullptr);
    EXPECT_NE(font_glyph_bitmap(16, 250, 'A', 0), nullptr);
    const GlyphBitmap* space = slot_glyph_bitmap(0, 20, ' ', 0);
    ASSERT_NE(space, nullptr);
    // A blank glyph is not a missing one: it has no pixels but still an advance, so a caller can
    // tell it from null and move the pen.
    EXPECT_EQ(space->width, 0);
    EXPECT_GT(space->advance, 0);
    const GlyphBitmap* q0 = slot_glyph_bitmap(0, 20, 'n', 0);
    // The fraction is rounded to the nearest quarter: 0.12 is 0.48 quarters and goes to 0, 0.13 is
    // 0.52 and goes to 0.25. 0.9 would round up to a full pixel but is held at 0.75, as is 5.0.
    // Equal pointers show that one cache entry serves both calls.
    EXPECT_EQ(slot_glyph_bitmap(0, 20, 'n', 0.12f), q0);
    const GlyphBitmap* q1 = slot_glyph_bitmap(0, 20, 'n', 0.13f);
    EXPECT_NE(q1, q0);
    EXPECT_EQ(slot_glyph_bitmap(0, 20, 'n', 0.9f), slot_glyph_bitmap(0, 20, 'n', 0.75f));
    EXPECT_EQ(slot_glyph_bitmap(0, 20, 'n', 5.0f), slot_glyph_bitmap(0, 20, 'n', 0.75f));
    // Slot and font id 0 share their entries; a missing glyph is remembered.
    EXPECT_EQ(font_glyph_bitmap(0, 20, 'n', 0), q0);
    // Asked twice because the second answer comes from the remembered miss and must be null as
    // well.
    EXPECT_EQ(font_glyph_bitmap(20, 20, 0x10FFFD, 0), nullptr);
    EXPECT_EQ(font_glyph_bitmap(20, 20, 0x10FFFD, 0), nullptr);
}

TEST(FontCache, RegistrationRefusesBadArgumentsAndRepeatsNothing) {
    ASSERT_TRUE(ensure_builtin_fonts());
    const BuiltinBlob& b = kBuiltinBlobs[4];
    // Each call spoils one argument and leaves the rest valid, so a refusal can have only that one
    // cause. Slot registration answers false, named registration -1.
    EXPECT_FALSE(register_slot_font(nullptr, b.compressed, b.inflated, "x.ttf", 4));
    EXPECT_FALSE(register_slot_font(b.bytes, 0, b.inflated, "x.ttf", 4));
    EXPECT_FALSE(register_slot_font(b.bytes, b.compressed, 11, "x.ttf", 4));
    EXPECT_FALSE(register_slot_font(b.bytes, b.compressed, b.inflated, "", 4));
    EXPECT_EQ(register_named_font(b.bytes, b.compressed, 11, "x", "x.ttf"), -1);
    const GlyphBitmap* before = slot_glyph_bitmap(4, 18, 'm', 0);
    // The same bytes again change nothing, so the cached glyph survives.
    EXPECT_TRUE(register_slot_font(b.bytes, b.compressed, b.inflated, "JetBrainsMono-Regular.ttf", 4));
    EXPECT_EQ(register_named_font(b.bytes, b.compressed, b.inflated, "jetbrains_mono", "JetBrainsMono-Regular.ttf"), 20);
    EXPECT_EQ(slot_glyph_bitmap(4, 18, 'm', 0), before);
    EXPECT_EQ(font_load_bytes(b.bytes, 11, "short"), -1);
    // This call takes plain font bytes, not a compressed blob, so the compressed form of a good
    // font is refused.
    EXPECT_EQ(font_load_bytes(b.bytes, b.compressed, "not a font"), -1);
}

TEST(FontCache, DrawersKeepTheirBitmapsWhileAFontIsReplaced) {
    ASSERT_TRUE(ensure_builtin_fonts());
    auto mono = blob_bytes(4), sans = blob_bytes(5);
    const int id = font_load_bytes(mono.data(), mono.size(), "swapped");
    // Another test in this process fills the list of named fonts, so the order of the tests
    // decides whether there is room.
    if (id < 0) GTEST_SKIP() << "named fonts full";
    std::atomic<bool> stop{false};
    std::atomic<std::uint64_t> seen{0};  // long is 32 bits on Windows: the sum would overflow
    std::vector<std::thread> drawers;
    for (int t = 0; t < 8; ++t)
        drawers.emplace_back([&, t] {
            std::uint64_t sum = 0;
            while (!stop.load()) {
                // Each thread has its own six letters and its own size: thread 0 draws A to F at
                // 24 pixels, thread 7 H to M at 31. So they add different cache entries at the
                // same time.
                for (uint32_t cp = 'A' + static_cast<uint32_t>(t); cp < 'A' + static_cast<uint32_t>(t) + 6; ++cp) {
                    const GlyphBitmap* g = font_glyph_bitmap(id, 24 + t, cp, 0.25f * (cp % 4));
                    float adv;
                    // The results are not used. The calls are here to read metrics and kerning
                    // while the font is being replaced, the kerning from a font that stays.
                    font_advance(id, 24, cp, adv);
                    font_kerning(16, 24, cp, 'V');
                    if (!g) continue;
                    std::this_thread::yield();  // let the replacer purge meanwhile
                    // Reads the whole bitmap after yielding, when the font may already be
                    // replaced, so the memory behind g must outlive the purge. Adding to sum keeps
                    // the reads from being optimised away.
                    for (int i = 0; i < g->width * g->height; ++i) sum += g->data[i];
                }
            }
            seen += sum;
        });
    for (int round = 0; round < 40; ++round) {
        // Starts with the other font than the one loaded first and then alternates. Loading the
        // same bytes again would change nothing, and no purge would happen.
        const auto& font = round % 2 ? mono : sans;
        // EXPECT and not ASSERT: returning from the test here would destroy threads that are still
        // running, which ends the process.
        EXPECT_EQ(font_load_bytes(font.data(), font.size(), "swapped"), id);
        const BuiltinBlob& b = kBuiltinBlobs[round % 2 ? 1 : 2];
        register_named_font(b.bytes, b.compressed, b.inflated, "swapped_blob", "");
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    // Must come before the joins, as the drawers leave their loop only when they see it.
    stop = true;
    for (auto& d : drawers) d.join();
    // Shows that the drawers did read inked pixels; with null glyphs throughout, the test would
    // prove nothing.
    EXPECT_GT(seen.load(), 0);
}

TEST(FontCache, LoadingANameAgainKeepsItsIdAndUsesTheNewFont) {
    ASSERT_TRUE(ensure_builtin_fonts());
    auto mono = blob_bytes(4), sans = blob_bytes(5);
    int id = font_load_bytes(mono.data(), mono.size(), "reloaded");
    // The built-in fonts hold ids 16 to 24, so a loaded font can get 25 at the earliest.
    ASSERT_GE(id, 25);
    float a1 = 0, a2 = 0;
    ASSERT_TRUE(font_advance(id, 2048, 'i', a1));
    EXPECT_EQ(font_load_bytes(sans.data(), sans.size(), "reloaded"), id);
    ASSERT_TRUE(font_advance(id, 2048, 'i', a2));
    EXPECT_NE(a1, a2);
    EXPECT_EQ(a2, 455);  // Liberation Sans's i
    // Named fonts stop at 200.
    int last = id;
    // The names must differ: loading a name that is already there replaces it and returns its id,
    // so the loop would never reach the -1 that ends it.
    for (int n = 0; last >= 0; ++n) last = font_load_bytes(mono.data(), mono.size(), "filler" + std::to_string(n));
    EXPECT_EQ(font_id_by_name("filler0") >= 0, true);
    int count = 0;
    // Looks through all 250 possible ids, more than the 200 allowed, so a list that grew too long
    // would show in the count. The metrics object is thrown away after each call.
    for (int i = 16; i < 16 + 250; ++i) count += font_vmetrics(i, 16, *std::make_unique<VMetrics>()) ? 1 : 0;
    EXPECT_EQ(count, 200);
    // A loaded name can still be replaced when the list is full.
    EXPECT_EQ(font_load_bytes(sans.data(), sans.size(), "reloaded"), id);
}

TEST(GammaTables, TablesAndBlending) {
    const GammaTables& t = gamma_tables();
    EXPECT_EQ(t.to_linear[0], 0);
    EXPECT_EQ(t.to_linear[255], 65535);
    EXPECT_EQ(t.to_srgb[0], 0);
    EXPECT_EQ(t.to_srgb[65535], 255);
    // Codes 1 and up survive the round trip once their linear values differ.
    for (int i = 2; i < 256; ++i) EXPECT_EQ(t.to_srgb[t.to_linear[i]], i);
    // The table depends on this variable, so the number holds only when it is unset: 255 *
    // (128/255)^1.25 is 107.7, rounded to 108.
    if (!std::getenv("OVEX_FONT_GAMMA")) {
        EXPECT_EQ(t.coverage_gamma[128], 108);
    }
    // Unset, unreadable or out of range all fall back to 1.25: 0.2 is too low and 4 too high,
    // while 0.3 and 2.2 are taken as they are.
    const std::pair<const char*, double> gammas[] = {
        {nullptr, 1.25}, {"0.2", 1.25}, {"4", 1.25}, {"word", 1.25}, {"0.3", 0.3}, {"2.2", 2.2}};
    for (const auto& [text, want] : gammas) EXPECT_DOUBLE_EQ(parse_font_gamma(text), want) << (text ? text : "unset");

    std::vector<uint32_t> px(4, 0xFF000000);
    blend_pixel(px, 2, 2, 0, 0, 0xFFFFFFFF, 128);
    // The mix is done on linear light: half white over black is 255 * (128/255)^(1/2.2), about
    // 186. Mixing the codes directly would give 128.
    EXPECT_NEAR(static_cast<int>(px[0] & 0xFF), 186, 1);
    blend_pixel(px, 2, 2, 1, 0, 0x00123456, 255);
    // Full coverage stores the colour unchanged, even with alpha 0. One step less, 254, goes
    // through the blend, which sets alpha to FF.
    EXPECT_EQ(px[1], 0x00123456u);
    blend_pixel(px, 2, 2, 0, 1, 0x00123456, 254);
    EXPECT_EQ(px[2] >> 24, 0xFFu);
    blend_pixel(px, 2, 2, 2, 0, 0xFFFFFFFF, 255);   // off the right edge
    blend_pixel(px, 2, 2, -1, 0, 0xFFFFFFFF, 255);
    EXPECT_EQ(px[3], 0xFF000000u);
}

TEST(GammaTablesOracle, EqualAPythonRebuild) {
    VELTH_REQUIRE_ORACLE("/usr/bin/python3 -c pass");
    auto out = velth_test::run_oracle("/usr/bin/python3 -c '"
        "import math\n"
        "lin=[math.floor(((i/255)**2.2)*65535+0.5) for i in range(256)]\n"
        "th=[min(65536,max(0,math.ceil((((j-0.5)/255)**2.2)*65535))) for j in range(1,256)]\n"
        "print(*lin); print(*th)'");
    ASSERT_TRUE(out);
    std::istringstream in(*out);
    const GammaTables& t = gamma_tables();
    for (int i = 0; i < 256; ++i) {
        int v;
        in >> v;
        EXPECT_EQ(t.to_linear[i], v) << i;
    }
    int prev = 0;
    // th is the first linear value that belongs to code j or higher, so the entry just before it
    // must still be j - 1.
    for (int j = 1; j < 256; ++j) {
        int th;
        in >> th;
        // Low codes can share a threshold: codes 1 and 2 both start at 1, so code 1 has no entry
        // of its own. For code 2 the entry before is 0 and not 1, so this check is left out.
        if (th > prev) {
            EXPECT_EQ(t.to_srgb[th - 1], j - 1) << j;
        }
        // 65536 is the cap in the script and one past the end of the table, so there is no entry
        // to read.
        if (th < 65536) {
            EXPECT_GE(t.to_srgb[th], j) << j;
        }
        prev = th;
    }
}

TEST(PixelPrimitives, RectanglesClipAndRoundCornersShrink) {
    std::vector<uint32_t> px(10 * 4, 0);
    // Starting at -3 with width 5, only columns 0 and 1 are on the canvas. On row 1 these are
    // entries 10 and 11, and entry 12 must stay empty.
    fill_rect_pixels(px, 10, 4, -3, 1, 5, 2, 0xFF00FF00);
    EXPECT_EQ(px[10], 0xFF00FF00u);
    EXPECT_EQ(px[11], 0xFF00FF00u);
    EXPECT_EQ(px[12], 0u);
    fill_rect_pixels(px, 10, 4, 0, 0, 0, 4, 0xFFFFFFFF);
    EXPECT_EQ(px[0], 0u);
    std::vector<uint32_t> short_buf(5, 0);
    // The buffer is smaller than the 40 pixels its stated size needs, so nothing at all is
    // painted, not even the part that would fit.
    fill_rect_pixels(short_buf, 10, 4, 0, 0, 10, 4, 0xFFFFFFFF);
    EXPECT_EQ(short_buf[0], 0u);
    // 10 × 4 with radius 8 uses radius 2: rows 0 and 3 start their plain
    // store at x = 2, and the corner pixel (0, 0) is only partly covered.
    std::vector<uint32_t> rr(10 * 4, 0xFF000000);
    fill_round_rect_pixels(rr, 10, 4, 0, 0, 10, 4, 8, 0x80FFFFFF);
    EXPECT_EQ(rr[2], 0x80FFFFFFu);
    EXPECT_EQ(rr[10 * 3 + 7], 0x80FFFFFFu);
    // The corner is blended and comes out opaque, while the plain store keeps the alpha 80 of the
    // colour.
    EXPECT_EQ(rr[0] >> 24, 0xFFu);
    EXPECT_LT(rr[0] & 0xFF, 0xFFu);
    std::vector<uint32_t> box(5 * 5, 0);
    stroke_rect_pixels(box, 5, 5, 0, 0, 5, 5, 1);
    int set = 0;
    for (uint32_t v : box) set += v == 1;
    // The border of a 5 by 5 box is 25 pixels less the inner 9. With colour 1 each painted pixel
    // adds one to the count.
    EXPECT_EQ(set, 16);
}

// A box mostly off the canvas paints the same pixels as the matching part of
// the whole box, and a box and radius near the ends of int cost only the
// canvas's pixels, not the radius squared.
TEST(RoundRectPixels, OffCanvasPartsAreClippedNotWalked) {
    for (bool outline : {false, true}) {
        SCOPED_TRACE(outline ? "outline" : "fill");
        auto draw = outline ? stroke_round_rect_pixels : fill_round_rect_pixels;
        std::vector<uint32_t> whole(30 * 30, 0xFF000000), part(10 * 10, 0xFF000000);
        draw(whole, 30, 30, 0, 0, 30, 30, 10, 0xFFFFFFFF);
        // The same box moved by -20 in both directions, so pixel (x, y) here is (x + 20, y + 20)
        // of the whole: its bottom right part with the rounded corner.
        draw(part, 10, 10, -20, -20, 30, 30, 10, 0xFFFFFFFF);
        for (int y = 0; y < 10; ++y)
            for (int x = 0; x < 10; ++x) ASSERT_EQ(part[y * 10 + x], whole[(y + 20) * 30 + x + 20]) << x << "," << y;
    }
    std::vector<uint32_t> centre(8 * 8, 0), corner(8 * 8, 0);
    // Side 2000000000 with half of it as radius is a circle around (0, 0), so the small canvas
    // lies deep inside and is filled completely.
    fill_round_rect_pixels(centre, 8, 8, -1000000000, -1000000000, 2000000000, 2000000000, 1000000000, 7);
    for (uint32_t v : centre) ASSERT_EQ(v, 7u);
    // Now the canvas lies at the tip of the box's corner, far outside the arc, so no pixel is set.
    fill_round_rect_pixels(corner, 8, 8, 0, 0, 2000000000, 2000000000, 1000000000, 7);
    // The far edge would be 4147483000, more than an int holds. A sum that wrapped round to a
    // negative number could bring the box back onto the canvas.
    stroke_round_rect_pixels(corner, 8, 8, 2147483000, 2147483000, 2000000000, 2000000000, 1000000000, 7);
    for (uint32_t v : corner) ASSERT_EQ(v, 0u);
}

}  // namespace
