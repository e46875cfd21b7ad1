// Writes the 81 pre-rasterised fonts (glyph records, DEFLATE atlases) and
// the eight baked kerning tables, rasterised with the program's own
// TrueType code. Usage: gen_baked_fonts FONT_DIR OUT.cpp
#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bytes/deflate.h"
#include "literal.h"
#include "ui/fonts/baked_layout.h"
#include "ui/fonts/truetype.h"

using namespace ovex::userland::velth;

namespace {

struct FontRow {
    const char* name;
    int px, ascent, line_height;
};

const FontRow kRows[kBakedFontCount] = {
    {"UI", 17, 16, 21}, {"UI_21", 21, 20, 25}, {"UI_30", 30, 28, 36}, {"UI_BOLD", 17, 16, 21},
    {"UI_BOLD_21", 21, 20, 25}, {"UI_BOLD_30", 30, 28, 36}, {"UI_ITALIC", 17, 16, 21},
    {"UI_ITALIC_21", 21, 20, 25}, {"UI_BOLD_ITALIC", 17, 16, 21}, {"UI_SMALL", 12, 12, 15},
    {"MONO", 16, 15, 19}, {"MONO_21", 21, 20, 25},
    {"SERIF", 17, 16, 20}, {"SERIF_30", 30, 27, 34}, {"SERIF_BOLD", 17, 16, 20}, {"SERIF_BOLD_30", 30, 27, 34},
    {"SERIF_ITALIC", 17, 16, 20}, {"SERIF_BOLD_ITALIC", 17, 16, 20},
    {"UI_11", 11, 11, 14}, {"UI_12", 12, 12, 15}, {"UI_13", 13, 13, 17}, {"UI_14", 14, 13, 17},
    {"UI_15", 15, 14, 18}, {"UI_16", 16, 15, 19}, {"UI_19", 19, 18, 23}, {"UI_24", 24, 23, 29},
    {"UI_BOLD_13", 13, 13, 17}, {"UI_BOLD_14", 14, 13, 17}, {"UI_BOLD_15", 15, 14, 18},
    {"UI_BOLD_16", 16, 15, 19}, {"UI_BOLD_19", 19, 18, 23}, {"UI_BOLD_24", 24, 23, 29},
    {"UI_ITALIC_13", 13, 13, 17}, {"UI_ITALIC_14", 14, 13, 17}, {"UI_ITALIC_15", 15, 14, 18},
    {"UI_ITALIC_16", 16, 15, 19},
    {"SERIF_13", 13, 12, 15}, {"SERIF_14", 14, 13, 17}, {"SERIF_15", 15, 14, 18}, {"SERIF_16", 16, 15, 19},
    {"SERIF_19", 19, 17, 22}, {"SERIF_24", 24, 22, 28},
    {"SERIF_BOLD_14", 14, 13, 17}, {"SERIF_BOLD_16", 16, 15, 19}, {"SERIF_BOLD_19", 19, 17, 22},
    {"SERIF_BOLD_24", 24, 22, 28}, {"SERIF_ITALIC_14", 14, 13, 17}, {"SERIF_ITALIC_16", 16, 15, 19},
    {"MONO_11", 11, 11, 14}, {"MONO_12", 12, 12, 15}, {"MONO_13", 13, 13, 17}, {"MONO_14", 14, 13, 17},
    {"MONO_15", 15, 14, 18},
    {"WEB", 17, 16, 20}, {"WEB_11", 11, 10, 13}, {"WEB_12", 12, 11, 14}, {"WEB_13", 13, 12, 15},
    {"WEB_14", 14, 13, 16}, {"WEB_15", 15, 14, 18}, {"WEB_16", 16, 15, 19}, {"WEB_19", 19, 18, 23},
    {"WEB_21", 21, 20, 25}, {"WEB_24", 24, 22, 28}, {"WEB_30", 30, 28, 35},
    {"WEB_BOLD", 17, 16, 20}, {"WEB_BOLD_12", 12, 11, 14}, {"WEB_BOLD_13", 13, 12, 15},
    {"WEB_BOLD_14", 14, 13, 16}, {"WEB_BOLD_15", 15, 14, 18}, {"WEB_BOLD_16", 16, 15, 19},
    {"WEB_BOLD_19", 19, 18, 23}, {"WEB_BOLD_21", 21, 20, 25}, {"WEB_BOLD_24", 24, 22, 28},
    {"WEB_BOLD_30", 30, 28, 35},
    {"WEB_ITALIC", 17, 16, 20}, {"WEB_ITALIC_13", 13, 12, 15}, {"WEB_ITALIC_14", 14, 13, 16},
    {"WEB_ITALIC_15", 15, 14, 18}, {"WEB_ITALIC_16", 16, 15, 19}, {"WEB_ITALIC_21", 21, 20, 25},
    {"WEB_BOLD_ITALIC", 17, 16, 20},
};

bool starts(const std::string& s, const char* p) { return s.rfind(p, 0) == 0; }

std::string dir;
std::map<std::string, std::unique_ptr<TrueTypeFont>> fonts;

TrueTypeFont& font(const std::string& file) {
    auto& f = fonts[file];
    if (!f) {
        std::ifstream in(dir + "/" + file, std::ios::binary);
        f = parse_truetype({std::istreambuf_iterator<char>(in), {}}, file);
        if (!f) {
            std::fprintf(stderr, "cannot parse %s\n", file.c_str());
            std::exit(1);
        }
    }
    return *f;
}

// The source face of a record, and whether its glyphs are slanted.
std::pair<std::string, bool> source(const std::string& n) {
    // UI_SMALL is the canvas's small bold face.
    const bool bold = n.find("BOLD") != std::string::npos || n == "UI_SMALL", italic = n.find("ITALIC") != std::string::npos;
    if (starts(n, "MONO")) return {"JetBrainsMono-Regular.ttf", false};
    if (starts(n, "UI")) return {bold ? "Inter-SemiBold.ttf" : "Inter-Regular.ttf", italic};
    const char* family = starts(n, "SERIF") ? "LiberationSerif-" : "LiberationSans-";
    const char* face = bold && italic ? "BoldItalic" : bold ? "Bold" : italic ? "Italic" : "Regular";
    return {std::string(family) + face + ".ttf", false};
}

BakedGlyph bake(TrueTypeFont& f, bool slant, const FontRow& s, uint32_t cp, std::vector<uint8_t>& atlas) {
    BakedGlyph g{static_cast<uint32_t>(atlas.size()), 0, 0, 0, 0, 0};
    GlyphBitmap bm;
    std::vector<uint8_t> store;
    if (!f.glyph_bitmap(cp, static_cast<float>(s.px), s.ascent, bm, store, 0)) {
        // Not in the face: an empty glyph as wide as a space.
        GlyphBitmap space;
        if (f.glyph_bitmap(' ', static_cast<float>(s.px), s.ascent, space, store, 0)) g.advance = space.advance;
        return g;
    }
    if (slant) slant_glyph(bm, store, s.ascent);
    g.width = bm.width, g.height = bm.height, g.x_offset = bm.x_offset, g.y_offset = bm.y_offset;
    g.advance = bm.advance;
    atlas.insert(atlas.end(), bm.data, bm.data + static_cast<size_t>(bm.width) * bm.height);
    return g;
}

void glyph_text(std::ostream& out, const BakedGlyph& g) {
    out << "{" << g.atlas_offset << "," << int(g.width) << "," << int(g.height) << "," << int(g.x_offset) << ","
        << int(g.y_offset) << "," << int(g.advance) << "}";
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: gen_baked_fonts FONT_DIR OUT.cpp\n");
        return 2;
    }
    dir = argv[1];
    std::ofstream out(argv[2], std::ios::binary);
    out << "// Generated by tools/gen-fonts from the font files beside their licences; do not edit.\n"
           "#include \"ui/fonts/baked_layout.h\"\n\nnamespace ovex::userland::velth {\n\nnamespace {\n\n";
    std::string table, names;
    for (int i = 0; i < kBakedFontCount; ++i) {
        const FontRow& s = kRows[i];
        auto [file, slant] = source(s.name);
        TrueTypeFont& f = font(file);
        std::vector<uint8_t> atlas;
        out << "const BakedGlyph kGlyphs" << i << "[95] = {";
        for (uint32_t cp = 32; cp < 127; ++cp) {
            glyph_text(out, bake(f, slant, s, cp, atlas));
            out << (cp % 8 == 7 ? ",\n" : ",");
        }
        out << "};\n\nconst BakedExtra kExtra" << i << "[308] = {";
        int k = 0;
        for (uint32_t cp : kBakedExtraCodePoints) {
            out << "{" << cp << ",";
            glyph_text(out, bake(f, slant, s, cp, atlas));
            out << (++k % 6 == 0 ? "},\n" : "},");
        }
        std::vector<uint8_t> packed;
        ovex::bytes::deflate_append(atlas, 9, packed);
        out << "};\n\nconst char kAtlas" << i << "[] =\n";
        write_literal(out, packed);
        out << ";\n\nstd::atomic<const uint8_t*> kSlot" << i << "{nullptr};\n\n";
        table += "    {kGlyphs" + std::to_string(i) + ", reinterpret_cast<const uint8_t*>(kAtlas" + std::to_string(i) +
                 "), " + std::to_string(s.ascent) + ", " + std::to_string(s.line_height) + ", 32, 95, kExtra" +
                 std::to_string(i) + ", 308, " + std::to_string(s.px) + ", " + std::to_string(packed.size()) + ", " +
                 std::to_string(atlas.size()) + ", &kSlot" + std::to_string(i) + "},\n";
        names += std::string("    \"") + s.name + "\",\n";
        std::printf("%s %zu %zu\n", s.name, packed.size(), atlas.size());
    }
    // Kerning: sans from Liberation Sans, serif from Liberation Serif.
    std::vector<uint32_t> cps;
    for (uint32_t c = 0x20; c <= 0x7E; ++c) cps.push_back(c);
    cps.push_back(0x2018);
    cps.push_back(0x2019);
    const char* faces[4] = {"Regular", "Bold", "Italic", "BoldItalic"};
    std::string kern_table;
    for (int t = 0; t < 8; ++t) {
        TrueTypeFont& f = font(std::string(t < 4 ? "LiberationSans-" : "LiberationSerif-") + faces[t % 4] + ".ttf");
        if (f.units_per_em != 2048) return 1;
        out << "const BakedKernPair kKern" << t << "[] = {";
        int n = 0;
        for (uint32_t a : cps)
            for (uint32_t b : cps) {
                uint16_t ga = f.glyph_index(a), gb = f.glyph_index(b);
                if (!ga || !gb) continue;
                if (int v = f.kerning(ga, gb)) {
                    out << "{" << (a << 16 | b) << "u," << v << (++n % 6 == 0 ? "},\n" : "},");
                }
            }
        out << "};\n\n";
        kern_table += "    {kKern" + std::to_string(t) + ", " + std::to_string(n) + ", 2048},\n";
        std::printf("kerning %d: %d pairs\n", t, n);
    }
    out << "}  // namespace\n\nconst BakedFont kBakedFonts[kBakedFontCount] = {\n" << table
        << "};\n\nconst char* const kBakedFontNames[kBakedFontCount] = {\n" << names
        << "};\n\nconst BakedKerningTable kBakedKerning[8] = {\n" << kern_table
        << "};\n\n}  // namespace ovex::userland::velth\n";
    return 0;
}
