// The TrueType reader and glyph rasteriser: against fontTools on real
// font files (cmap, hmtx, hhea, GPOS kerning, outline areas), and on
// small hand-made outlines where the exact coverage is known.
#include "ui/fonts/truetype.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/oracle.h"
#include "ui/fonts/font_files.h"

using namespace ovex::userland::velth;

namespace {

const std::string kPython = "/usr/bin/python3";
// Tests append a subcommand and its arguments to this prefix without quoting, so font and
// temporary paths must contain no spaces or shell characters. kPython must stay defined above it,
// since these strings are initialised in order of definition.
const std::string kOracle = kPython + " " + VELTH_SOURCE_DIR + "/tests/ui/fonts/ttf_oracle.py";
// File names are appended directly, so this string has to end with a slash already, as kDejaVu
// does.
const std::string kFonts = shared_fonts_dir();
const std::string kDejaVu = "/usr/share/fonts/truetype/dejavu/";

#define REQUIRE_FONTTOOLS() VELTH_REQUIRE_ORACLE(kPython + " -c 'import fontTools.ttLib'")

// A file that can't be opened gives a stream with nothing to read, so the result is an empty
// vector rather than an error. load() relies on that.
std::vector<uint8_t> read_file(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

// Returns null both for a missing or empty file and for one the parser refuses. A test that must
// tell these apart has to check that the path exists.
std::unique_ptr<TrueTypeFont> load(const std::string& path) {
    auto bytes = read_file(path);
    if (bytes.empty()) return nullptr;
    return parse_truetype(std::move(bytes), path);
}

const std::vector<std::string> kBuiltinFiles = {
    "LiberationSans-Regular.ttf", "LiberationSans-Bold.ttf",     "LiberationSans-Italic.ttf",
    "LiberationSans-BoldItalic.ttf", "JetBrainsMono-Regular.ttf", "Inter-Regular.ttf",
    "Inter-Medium.ttf",           "Inter-SemiBold.ttf",          "InterDisplay-SemiBold.ttf"};

std::vector<std::string> oracle_fonts() {
    std::vector<std::string> out;
    for (const auto& f : kBuiltinFiles) out.push_back(kFonts + f);
    for (const char* f : {"DejaVuSans.ttf", "DejaVuSans-Bold.ttf", "DejaVuSansMono.ttf", "DejaVuSerif.ttf"})
        out.push_back(kDejaVu + f);
    return out;
}

TEST(TrueTypeOracle, CmapAdvancesAndMetricsEqualFontTools) {
    REQUIRE_FONTTOOLS();
    for (const auto& path : oracle_fonts()) {
        SCOPED_TRACE(path);
        auto font = load(path);
        // Only a null font whose file is absent gets past here with a skip. If the file exists,
        // null means the parser refused it, and the assertion below fails.
        if (!font && !std::filesystem::exists(path)) {
            // The system's fonts come from fonts-dejavu-core.
            if (velth_test::peers_required()) ADD_FAILURE() << "peer missing: install the package fonts-dejavu-core";
            continue;
        }
        ASSERT_TRUE(font);
        auto out = velth_test::run_oracle(kOracle + " metrics " + path);
        ASSERT_TRUE(out);
        // The oracle's output starts with a tag and four font-wide integers, followed by one
        // triple of code point, glyph and advance after another.
        std::istringstream in(*out);
        std::string tag;
        int asc, desc, gap, upem;
        in >> tag >> asc >> desc >> gap >> upem;
        EXPECT_EQ(font->ascender, asc);
        EXPECT_EQ(font->descender, desc);
        EXPECT_EQ(font->line_gap, gap);
        EXPECT_EQ(font->units_per_em, upem);
        uint32_t cp, gid, adv;
        int checked = 0, wrong = 0;
        // The loop stops at the first triple that can't be read, so empty or garbled output would
        // compare nothing. The minimum on checked below catches that.
        while (in >> cp >> gid >> adv) {
            ++checked;
            uint16_t g = font->glyph_index(cp);
            if (g != gid || font->advance_units(g) != adv) {
                // At most four mismatches per font are printed in detail. The counter keeps
                // running, so the final check on wrong still shows the full number.
                if (++wrong < 5)
                    ADD_FAILURE() << "U+" << std::hex << cp << std::dec << " glyph " << g << " want "
                                  << gid << ", advance " << font->advance_units(g) << " want " << adv;
            }
        }
        EXPECT_GT(checked, 200);
        EXPECT_EQ(wrong, 0);
    }
}

TEST(TrueTypeOracle, KerningEqualsGposOnLiberationSans) {
    REQUIRE_FONTTOOLS();
    // The number beside each file is how many kerned pairs the oracle must report. It is checked
    // before the comparison, so a broken or shortened oracle answer can't pass by matching an
    // equally poor reader.
    const std::pair<const char*, int> cases[] = {{"LiberationSans-Regular.ttf", 104},
                                                 {"LiberationSans-Bold.ttf", 101},
                                                 {"LiberationSans-Italic.ttf", 98},
                                                 {"LiberationSans-BoldItalic.ttf", 99},
                                                 {"LiberationSerif-Regular.ttf", 113},
                                                 {"LiberationSerif-Bold.ttf", 117},
                                                 {"LiberationSerif-Italic.ttf", 112},
                                                 {"LiberationSerif-BoldItalic.ttf", 108}};
    std::vector<uint32_t> cps;
    // The 95 printable ASCII characters and the two single quotation marks make 97 code points, so
    // the loops below try 97 × 97 = 9409 ordered pairs per font.
    for (uint32_t c = 0x20; c <= 0x7E; ++c) cps.push_back(c);
    cps.push_back(0x2018);
    cps.push_back(0x2019);
    for (const auto& [file, pairs] : cases) {
        SCOPED_TRACE(file);
        auto font = load(kFonts + file);
        ASSERT_TRUE(font);
        auto out = velth_test::run_oracle(kOracle + " kern " + kFonts + file);
        ASSERT_TRUE(out);
        std::map<std::pair<uint32_t, uint32_t>, int> want;
        std::istringstream in(*out);
        uint32_t a, b;
        int v;
        while (in >> a >> b >> v) want[{a, b}] = v;
        EXPECT_EQ(static_cast<int>(want.size()), pairs);
        std::map<std::pair<uint32_t, uint32_t>, int> got;
        for (uint32_t x : cps)
            for (uint32_t y : cps) {
                uint16_t gx = font->glyph_index(x), gy = font->glyph_index(y);
                // Index 0 stands for a character the font doesn't map, and such pairs are left
                // out.
                if (!gx || !gy) continue;
                // Only non-zero values are stored. Comparing whole maps then catches a missing
                // pair, a wrong value and a pair that should have no kerning.
                if (int k = font->kerning(gx, gy)) got[{x, y}] = k;
            }
        EXPECT_EQ(got, want);
    }
    // The loop above has already asserted that this same file loads, so the pointer is used
    // without another check. The literal pins one value independently of the oracle.
    auto regular = load(kFonts + "LiberationSans-Regular.ttf");
    EXPECT_EQ(regular->kerning(regular->glyph_index('A'), regular->glyph_index('T')), -152);
}

TEST(TrueTypeOracle, CoverageSumsMatchOutlineAreas) {
    REQUIRE_FONTTOOLS();
    // Inter's static instances keep the variable font's overlapping
    // contours, which an outline area counts twice; these fonts do not.
    for (std::string file : {kFonts + "LiberationSans-Regular.ttf", kFonts + "LiberationSans-BoldItalic.ttf",
                             kFonts + "JetBrainsMono-Regular.ttf", kDejaVu + "DejaVuSerif.ttf"}) {
        if (!std::filesystem::exists(file)) continue;
        auto font = load(file);
        ASSERT_TRUE(font);
        for (int size : {16, 32, 64}) {
             SCOPED_TRACE(file + " at " + std::to_string(size));
            auto out = velth_test::run_oracle(kOracle + " area " + file + " " + std::to_string(size));
            ASSERT_TRUE(out);
            std::istringstream in(*out);
            uint32_t cp;
            double area;
            int checked = 0;
            while (in >> cp >> area) {
                GlyphBitmap bm;
                std::vector<uint8_t> store;
                // The size is passed twice, first as the scale in pixels and then as the baseline
                // row. The last argument, the sub-pixel shift, stays 0.
                ASSERT_TRUE(font->glyph_bitmap(cp, static_cast<float>(size), size, bm, store, 0.0f)) << cp;
                double sum = 0;
                // Each byte is a pixel's coverage from 0 to 255, so the sum divided by 255 is the
                // inked area in square pixels. The cast makes the product size_t before
                // multiplying.
                for (size_t i = 0; i < static_cast<size_t>(bm.width) * bm.height; ++i) sum += bm.data[i];
                sum /= 255.0;
                // Eight sub-scanlines put a horizontal edge up to 1/16 px off
                // along its length; a glyph has up to four across its width.
                double tolerance = std::max(0.02 * area, bm.width / 4.0);
                // The tolerance is the larger of 2 % of the area and a quarter of the width, which
                // is four edges at 1/16 px each. A glyph 20 px wide may be off by 5 until its area
                // passes 250.
                EXPECT_NEAR(sum, area, tolerance) << "U+" << std::hex << cp;
                ++checked;
            }
            // An exact count makes a shortened oracle answer fail, even if the glyphs that were
            // read all matched.
            EXPECT_EQ(checked, 94);
        }
    }
}

TEST(TrueTypeOracle, CollectionReadsFirstFontAndCffIsRefused) {
    REQUIRE_FONTTOOLS();
    const std::string src = kFonts + "LiberationSans-Regular.ttf";
    // The two temporary names differ at least in their extension, so the collection and the CFF
    // font can't overwrite each other.
    const std::string ttc = velth_test::temp_path("velth-font") + ".ttc";
    const std::string otf = velth_test::temp_path("velth-font") + ".otf";
    ASSERT_TRUE(velth_test::run_oracle(kOracle + " make ttc " + src + " " + ttc));
    // Creation must be asserted here, because load() also returns null for a missing file and the
    // refusal check below would then pass for the wrong reason.
    ASSERT_TRUE(velth_test::run_oracle(kOracle + " make cff " + src + " " + otf));
    auto plain = load(src);
    auto coll = load(ttc);
    ASSERT_TRUE(coll);
    EXPECT_EQ(coll->glyph_index('A'), plain->glyph_index('A'));
    EXPECT_EQ(coll->advance_units(coll->glyph_index('W')), plain->advance_units(plain->glyph_index('W')));
    EXPECT_EQ(coll->kerning(coll->glyph_index('A'), coll->glyph_index('T')), -152);
    std::vector<OutlineEdge> a, b;
    coll->glyph_outline(coll->glyph_index('g'), {}, 0.05f, a, 0);
    plain->glyph_outline(plain->glyph_index('g'), {}, 0.05f, b, 0);
    // Only the number of edges is compared, which is enough to show that both readers found and
    // flattened an equally complex outline.
    EXPECT_EQ(a.size(), b.size());
    EXPECT_FALSE(load(otf));
    std::filesystem::remove(ttc);
    std::filesystem::remove(otf);
}

TEST(TrueTypeReader, RefusesBrokenHeadersAndSurvivesTruncation) {
    EXPECT_FALSE(parse_truetype({}));
    // The sfnt header takes 12 bytes, so 11 is the longest input that can't hold one.
    EXPECT_FALSE(parse_truetype(std::vector<uint8_t>(11, 0)));
    // A collection header with version 1.0 and a font count of 0, followed by four spare zero
    // bytes.
    std::vector<uint8_t> ttc = {'t', 't', 'c', 'f', 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_FALSE(parse_truetype(ttc));  // no fonts
    auto bytes = read_file(kFonts + "LiberationSans-Regular.ttf");
    // The hand-made headers above are checked even where the font files are missing; only the
    // truncation part is skipped.
    if (bytes.empty()) GTEST_SKIP() << "font files missing";
    // Cut at many places: every parse must stay in bounds (the sanitizer
    // build catches the rest), and a font that still parses draws quietly.
    for (size_t cut : {size_t{12}, size_t{300}, size_t{4000}, bytes.size() / 3, bytes.size() / 2,
                       bytes.size() - 1000}) {
        std::vector<uint8_t> part(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(cut));
        // Null and a parsed font are both acceptable here. A cut can keep the table directory
        // while the tables it points to lie beyond the end.
        auto f = parse_truetype(part);
        if (!f) continue;
        for (uint32_t cp : {0x41u, 0x67u, 0x2019u}) {
            GlyphBitmap bm;
            std::vector<uint8_t> store;
            // The return values are ignored on purpose: the calls only have to finish without
            // reading out of bounds, whether or not a glyph is found.
            f->glyph_bitmap(cp, 24, 20, bm, store, 0.25f);
            f->kerning(f->glyph_index(cp), f->glyph_index('V'));
        }
    }
}

// Edges of an axis-aligned rectangle, wound clockwise on screen.
std::vector<OutlineEdge> rect(float x0, float y0, float x1, float y1, bool reverse = false) {
    // Only the vertical sides are listed, since horizontal ones never cross a scanline. The left
    // side runs up and the right side down, so the winding is non-zero between them and returns to
    // zero beyond.
    std::vector<OutlineEdge> e = {{x0, y1, x0, y0}, {x1, y0, x1, y1}};
    // Swapping the ends of both sides negates the winding, which lets a rectangle cut a hole in
    // another.
    if (reverse)
        for (auto& r : e) std::swap(r.y0, r.y1);
    return e;
}

TEST(GlyphRaster, ExactCoverageCases) {
    std::vector<uint8_t> out;
    rasterize_glyph_coverage(rect(0, 0, 1, 1), 1, 1, out);
    EXPECT_EQ(out, std::vector<uint8_t>{255});
    // Each pixel is half covered, and 127.5 rounds up to 128. The same vector is reused from call
    // to call, so the rasteriser must replace its old contents and size.
    rasterize_glyph_coverage(rect(0.5f, 0, 1.5f, 1), 2, 1, out);
    EXPECT_EQ(out, (std::vector<uint8_t>{128, 128}));
    // Two same-way squares overlapping fill the overlap once.
    auto both = rect(0, 0, 2, 1);
    // Between x = 1 and 2 the winding is 2, which must count as filled once and not add up beyond
    // full coverage.
    auto second = rect(1, 0, 3, 1);
    both.insert(both.end(), second.begin(), second.end());
    rasterize_glyph_coverage(both, 3, 1, out);
    EXPECT_EQ(out, (std::vector<uint8_t>{255, 255, 255}));
    // A hole wound the other way stays empty.
    auto ring = rect(0, 0, 3, 1);
    // Inside the hole the outer winding of 1 and the reversed one cancel to 0.
    auto hole = rect(1, 0, 2, 1, true);
    ring.insert(ring.end(), hole.begin(), hole.end());
    rasterize_glyph_coverage(ring, 3, 1, out);
    EXPECT_EQ(out, (std::vector<uint8_t>{255, 0, 255}));
    // A diagonal edge: the triangle below the diagonal of a unit square
    // covers, on sub-scanline i, the fraction (i + 0.5) / 8 of the row.
    std::vector<OutlineEdge> tri = {{0, 0, 1, 1}, {0, 1, 0, 0}};
    // The eight fractions 0.5/8 to 7.5/8 average exactly 0.5, giving 127.5 and so 128.
    rasterize_glyph_coverage(tri, 1, 1, out);
    EXPECT_EQ(out, std::vector<uint8_t>{128});
}

TEST(GlyphRaster, SpanClipsToTheRow) {
    float row[4] = {0, 0, 0, 0};
    // Spans add to the row, with pixel i covering i to i + 1. This one is cut at 0, fills pixel 0
    // and reaches a quarter into pixel 1.
    add_coverage_span(row, -1.0f, 1.25f, 1.0f, 4);
    // Clipped at 4, it covers half of pixel 3 at weight 0.5, which gives 0.25.
    add_coverage_span(row, 3.5f, 9.0f, 0.5f, 4);
    // A span of zero length must add nothing, so pixel 2 stays 0.
    add_coverage_span(row, 2.0f, 2.0f, 1.0f, 4);
    EXPECT_FLOAT_EQ(row[0], 1.0f);
    EXPECT_FLOAT_EQ(row[1], 0.25f);
    EXPECT_FLOAT_EQ(row[2], 0.0f);
    EXPECT_FLOAT_EQ(row[3], 0.25f);
}

TEST(GlyphRaster, SyntheticBoldAndSlant) {
    // Mono bold at 16 px: e = 0.8, g = 0, f = 0.8, so one column wider and
    // each column the source plus 0.8 of its left neighbour.
    std::vector<uint8_t> src = {100, 0, 200};
    std::vector<uint8_t> store = src;
    GlyphBitmap bm{3, 1, 2, 5, 9, store.data()};
    embolden_glyph(bm, store, 16);
    ASSERT_EQ(bm.width, 4);
    // The columns are 100, 0 + 0.8 × 100 = 80, 200 + 0 and 0.8 × 200 = 160. They are read through
    // bm.data, which must refer to the widened row after the call.
    EXPECT_EQ(std::vector<uint8_t>(bm.data, bm.data + 4), (std::vector<uint8_t>{100, 80, 200, 160}));
    EXPECT_EQ(bm.x_offset, 2);
    EXPECT_EQ(bm.advance, 9);

    // Slant: four rows of one full pixel whose bottom row sits on the
    // baseline (d = 4): shifts (3.5, 2.5, 1.5, 0.5) × 0.2 = 0.7, 0.5, 0.3, 0.1.
    std::vector<uint8_t> col = {255, 255, 255, 255};
    // The top offset 6 plus the height 4 equals the baseline 10 passed below, which puts the
    // bottom row directly on it.
    GlyphBitmap s{1, 4, 0, 6, 5, col.data()};
    slant_glyph(s, col, 10);
    ASSERT_EQ(s.width, 3);  // 1 + ceil(0.7) - floor(0.1) + 1
    EXPECT_EQ(s.x_offset, 0);
    std::vector<uint8_t> want;
    for (int r = 0; r < 4; ++r) {
        // Each row's pixel is split between two columns by its shift. Row 1 has phi = 2.5 × 0.2 =
        // 0.5, so it becomes 128, 128, 0; the third column stays empty because no shift reaches 1.
        double phi = (4 - r - 0.5) * 0.2;
        want.push_back(static_cast<uint8_t>((1 - phi) * 255 + 0.5));
        want.push_back(static_cast<uint8_t>(phi * 255 + 0.5));
        want.push_back(0);
    }
    EXPECT_EQ(std::vector<uint8_t>(s.data, s.data + 12), want);
}

TEST(GlyphRaster, RealGlyphsPlaceAndRefuse) {
    auto font = load(kFonts + "LiberationSans-Regular.ttf");
    if (!font) GTEST_SKIP() << "font files missing";
    GlyphBitmap bm;
    std::vector<uint8_t> store;
    // A space is a success with an empty bitmap, unlike a missing glyph, because its advance still
    // has to move the pen.
    ASSERT_TRUE(font->glyph_bitmap(' ', 16, 15, bm, store, 0));
    EXPECT_EQ(bm.width, 0);
    EXPECT_EQ(bm.height, 0);
    // The advance is scaled by size over 2048 units per em and rounded to the nearest pixel: 1000
    // units would give 7.8125, so 8.
    EXPECT_EQ(bm.advance, static_cast<int>(font->advance_units(font->glyph_index(' ')) * 16.0f / 2048 + 0.5f));
    EXPECT_FALSE(font->glyph_bitmap(0xE000, 16, 15, bm, store, 0));  // no glyph
    EXPECT_FALSE(font->glyph_bitmap('W', 400, 300, bm, store, 0));   // wider than 255
    ASSERT_TRUE(font->glyph_bitmap('H', 16, 15, bm, store, 0));
    // Cap height of 1409 units at 16 px ends on the baseline.
    EXPECT_EQ(bm.y_offset + bm.height, 15);
    GlyphBitmap shifted;
    std::vector<uint8_t> store2;
    // The second bitmap needs its own store, because both sets of bytes are compared afterwards.
    // Shifting by half a pixel must change the coverage bytes.
    ASSERT_TRUE(font->glyph_bitmap('H', 16, 15, shifted, store2, 0.5f));
    EXPECT_NE(std::vector<uint8_t>(store.begin(), store.end()), store2);
}

}  // namespace
