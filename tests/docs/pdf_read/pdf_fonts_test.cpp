// Glyph names, CMaps and fonts: the text and width of each shown code.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "docs/pdf_read/pdf_font.h"

using namespace ovex::userland::velth::pdf;

namespace {

// A document whose objects are given as text, numbered from 1.
struct ObjDoc {
    Doc doc;
    explicit ObjDoc(const std::vector<std::string>& objs) : doc(build(objs)) {
        std::string err;
        EXPECT_TRUE(doc.open("", err)) << err;
    }
    static std::string build(const std::vector<std::string>& objs) {
        std::string out = "%PDF-1.4\n";
        std::vector<std::size_t> off;
        for (std::size_t i = 0; i < objs.size(); ++i) {
            off.push_back(out.size());
            out += std::to_string(i + 1) + " 0 obj\n" + objs[i] + "\nendobj\n";
        }
        const std::size_t x = out.size();
        out += "xref\n0 " + std::to_string(objs.size() + 1) + "\n0000000000 65535 f \n";
        for (auto o : off) {
            char line[32];
            std::snprintf(line, sizeof line, "%010zu 00000 n \n", o);
            out += line;
        }
        return out + "trailer << /Root 1 0 R >>\nstartxref\n" + std::to_string(x) + "\n%%EOF\n";
    }
    FontPtr font(int num) { return load_font(doc, fonts, doc.get_object(num)); }
    std::map<const Obj*, FontPtr> fonts;
};

std::string stream(const std::string& data) {
    return "<< /Length " + std::to_string(data.size()) + " >>\nstream\n" + data + "\nendstream";
}

}  // namespace

TEST(PdfGlyphNames, NamesToText) {
    const std::pair<const char*, const char*> cases[] = {
        {"a", "a"}, {"A.sc", "A"}, {"space", " "}, {"uni20AC", "\xE2\x82\xAC"}, {"uni20ac", "\xE2\x82\xAC"},
        {"uni00410042", "AB"}, {"uniZZZZ", ""}, {"u1F600", "\xF0\x9F\x98\x80"}, {"u1f600", ""}, {"f_f_l", "ffl"},
        {".notdef", ""}, {"Euro", "\xE2\x82\xAC"}, {"nosuchglyph", ""}, {"u110000", ""},
    };
    for (const auto& [name, want] : cases) EXPECT_EQ(glyph_name_to_text(name), want) << name;
}

TEST(PdfCmaps, CharsRangesAndCodespace) {
    Font f;
    read_cmap("begincodespacerange <00> <80> <8140> <FEFE> endcodespacerange\n"
              "2 beginbfchar <0041> <00480069> <0042> /Euro <0043> <E9> endbfchar\n"
              "beginbfrange <0000> <0002> <0041> <0010> <0011> <00FF> <0020> <0021> [<0058> 5 <0059>]\n"
              "<0005> <0001> <0041> <0100> <20000> <0041> <FFFFFFF0> <FFFFFFFF> <0061> endbfrange",
              f, CmapMode::Encoding);
    ASSERT_EQ(f.codespace.size(), 2u);
    EXPECT_EQ(f.codespace[0].bytes, 1);
    EXPECT_EQ(f.codespace[0].high, 0x80);
    EXPECT_EQ(f.codespace[1].bytes, 2);
    const std::pair<std::uint32_t, const char*> want[] = {
        {0x41, "Hi"}, {0x42, "\xE2\x82\xAC"}, {0x43, "\xC3\xA9"}, {0, "A"}, {1, "B"}, {2, "C"},
        {0x10, "\xC3\xBF"}, {0x11, "\xC4\x80"}, {0x20, "X"}, {0xFFFFFFF0u, "a"}, {0xFFFFFFFFu, "p"},
    };
    for (const auto& [code, text] : want) EXPECT_EQ(f.to_unicode[code], text) << code;
    EXPECT_FALSE(f.to_unicode.count(0x21));  // not a string in the array
    EXPECT_FALSE(f.to_unicode.count(5));     // high below low
    EXPECT_FALSE(f.to_unicode.count(0x100)); // more than 0xFFFF codes
    EXPECT_EQ(f.to_unicode[0x22], "Y");
    EXPECT_EQ(f.to_unicode.size(), 26u);
    Font t;
    read_cmap("begincodespacerange <00> <80> endcodespacerange", t, CmapMode::ToUnicode);
    EXPECT_TRUE(t.codespace.empty());
}

// The standard fonts come with their published widths when the file gives
// none; other fonts without widths guess, and say so.
TEST(PdfFonts, StandardFontsHaveTheirOwnWidths) {
    ObjDoc d({
        "<< /Type /Catalog >>",
        "<< /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>",
        "<< /Subtype /Type1 /BaseFont /Times-Roman >>",
        "<< /Subtype /Type1 /BaseFont /ABCDEF+Courier-BoldOblique >>",
        "<< /Subtype /Type1 /BaseFont /Symbol >>",
        "<< /Subtype /Type1 /BaseFont /ZapfDingbats /Encoding << /Differences [34 /a1] >> >>",
        "<< /Subtype /Type1 /BaseFont /Helvetica-Bold /Widths [100] /FirstChar 65 "
        "/Encoding << /Differences [66 /W /uni00E9] >> >>",
        "<< /Subtype /Type1 /BaseFont /Plain >>",
        "<< /Subtype /TrueType /BaseFont /Plain /FontDescriptor << /MissingWidth 450 >> >>",
        "<< /Subtype /Type1 /BaseFont /Helvetica-Narrow >>",
    });
    struct Case {
        int font;
        std::uint32_t code;
        double width;
        bool guessed;
    };
    const Case cases[] = {
        {2, 'A', 667, false}, {2, 'i', 222, false}, {2, ' ', 278, false},
        {2, 0xA0, 278, false},                                             // no-break space: the space glyph
        {2, 0x80, 556, false},                                             // the euro
        {2, 0x81, 500, true},                                              // no glyph in WinAnsi
        {3, 0x27, 333, false},                                             // StandardEncoding: quoteright
        {3, 'W', 944, false},   {4, 'i', 600, false},   {5, 'a', 631, false},  // Symbol's alpha, by its code
        {6, 0x21, 974, false},  {6, 34, 500, true},                            // renamed by Differences
        {7, 'A', 100, false},   {7, 'B', 944, false},   {7, 'C', 556, false},  // Widths first, then the glyph's
        {8, 'A', 500, true},    {9, 'A', 450, false},   {10, 'A', 500, true},
    };
    for (const Case& c : cases) {
        const FontPtr f = d.font(c.font);
        bool guessed = false;
        EXPECT_EQ(f->width_of(c.code, guessed), c.width) << f->base_font << " " << c.code;
        EXPECT_EQ(guessed, c.guessed) << f->base_font << " " << c.code;
    }
}

TEST(PdfFonts, SimpleEncodingsWidthsAndBold) {
    ObjDoc d({
        "<< /Type /Catalog >>",
        "<< /Subtype /Type1 /BaseFont /ABCDEF+Garamond-Bold >>",
        "<< /Subtype /TrueType /BaseFont /Arial /FontDescriptor 4 0 R /Widths [250 333] /FirstChar 32 >>",
        "<< /FontWeight 700 /MissingWidth 321 >>",
        "<< /Subtype /Type1 /BaseFont /Symbol >>",
        "<< /Subtype /Type1 /BaseFont /Courier /Encoding << /BaseEncoding /MacRomanEncoding /Differences [32 /space /A 65 /B 200 /nosuch] >> >>",
        "<< /Subtype /Type3 /FontMatrix [0.01 0 0 0.01 0 0] /Widths [50] /FirstChar 7 >>",
        "<< /Subtype /Type1 /BaseFont /Helvetica-Oblique /FontDescriptor << /Flags 262144 >> >>",
        "<< /Subtype /Type1 /BaseFont /Futura-DEMI >>",
    });
    const FontPtr std1 = d.font(2);
    EXPECT_TRUE(std1->bold);
    EXPECT_EQ(std1->text_of(0x27), "\xE2\x80\x99");
    EXPECT_EQ(std1->text_of(0xAE), "fi");  // ligatures come spelled out
    EXPECT_EQ(std1->width_of(65) * std1->scale, 0.5);
    const FontPtr tt = d.font(3);
    EXPECT_TRUE(tt->bold);
    EXPECT_EQ(tt->text_of(0x80), "\xE2\x82\xAC");
    EXPECT_EQ(tt->text_of(0x81), "");
    EXPECT_EQ(tt->text_of(0x27), "'");
    EXPECT_EQ(tt->width_of(33), 333);
    EXPECT_EQ(tt->width_of(34), 321);
    EXPECT_EQ(d.font(5)->text_of(0x80), "\xE2\x82\xAC");  // Symbol reads as WinAnsi
    const FontPtr mac = d.font(6);
    EXPECT_EQ(mac->text_of(32), " ");
    EXPECT_EQ(mac->text_of(33), "A");
    EXPECT_EQ(mac->text_of(65), "B");
    EXPECT_EQ(mac->text_of(200), "");
    EXPECT_EQ(mac->text_of(0xDB), "\xE2\x82\xAC");
    EXPECT_EQ(mac->width_of(66) * mac->scale, 0.6);
    const FontPtr t3 = d.font(7);
    EXPECT_DOUBLE_EQ(t3->width_of(7) * t3->scale, 0.5);
    EXPECT_EQ(t3->width_of(8), 0);
    EXPECT_TRUE(d.font(8)->bold);
    EXPECT_TRUE(d.font(9)->bold);
    EXPECT_EQ(d.font(2).get(), d.font(2).get());  // built once
}

TEST(PdfFonts, CompositeFontsSplitAndMeasure) {
    ObjDoc d({
        "<< /Type /Catalog >>",
        "<< /Subtype /Type0 /BaseFont /XYZABC+Noto /Encoding /Identity-H /DescendantFonts [3 0 R] /ToUnicode 4 0 R >>",
        "<< /Subtype /CIDFontType2 /DW 900 /W [1 [500 600] 10 12 700 20 70000 5] >>",
        stream("beginbfchar <0001> <0048> <0002> <0069> endbfchar"),
        "<< /Subtype /Type0 /Encoding /UniJIS-UCS2-V /DescendantFonts [6 0 R] >>",
        "<< /W [0 2000000 1] >>",
    });
    const FontPtr f = d.font(2);
    EXPECT_TRUE(f->two_byte);
    std::vector<CharCode> codes;
    f->split_codes(std::string("\x00\x01\x00\x02\x05", 5), codes);
    ASSERT_EQ(codes.size(), 3u);
    EXPECT_EQ(codes[0].code, 1u);
    EXPECT_EQ(codes[2].bytes, 1);
    EXPECT_EQ(f->text_of(1) + f->text_of(2), "Hi");
    EXPECT_EQ(f->text_of(0x41), "");  // composite codes never fall back to the simple table
    const std::pair<std::uint32_t, double> widths[] = {{1, 500}, {2, 600}, {10, 700}, {11, 700}, {12, 700}, {13, 900},
                                                       {20, 5}, {20 + 65535, 5}, {20 + 65536, 900}};
    for (const auto& [code, w] : widths) EXPECT_EQ(f->width_of(code), w) << code;
    EXPECT_TRUE(d.doc.warnings.empty());
    const FontPtr v = d.font(5);
    EXPECT_TRUE(v->vertical);
    EXPECT_EQ(v->width_of(5), 1);
}

// Ranges can ask for far more entries than any font has: a font stops at its
// limit and says so.
TEST(PdfFonts, HugeRangeTablesStopAtTheLimit) {
    std::string w = "<< /W [";
    for (int i = 0; i < 40; ++i) w += std::to_string(i * 65536) + " " + std::to_string(i * 65536 + 65535) + " 1 ";
    w += "] >>";
    std::string ranges = "beginbfrange ";
    for (int i = 0; i < 40; ++i) {
        char buf[64];
        std::snprintf(buf, sizeof buf, "<%08X> <%08X> <0041> ", i * 65536, i * 65536 + 65535);
        ranges += buf;
    }
    ranges += "endbfrange";
    ObjDoc d({"<< /Type /Catalog >>",
              "<< /Subtype /Type0 /BaseFont /Huge /DescendantFonts [3 0 R] /ToUnicode 4 0 R >>", w, stream(ranges)});
    const FontPtr f = d.font(2);
    EXPECT_EQ(f->widths.size(), kMaxFontEntries);
    EXPECT_EQ(f->to_unicode.size(), kMaxFontEntries);
    EXPECT_EQ(d.doc.warnings, std::vector<std::string>{"the font Huge has glyphs with no Unicode mapping; they were left out"});
}

TEST(PdfFonts, LigaturesSpelledOut) {
    EXPECT_EQ(expand_ligatures("\xEF\xAC\x81le"), "file");
    EXPECT_EQ(expand_ligatures("\xEF\xAC\x86"), "st");
    EXPECT_EQ(expand_ligatures("\xEF\xAC\x90x"), "\xEF\xAC\x90x");
}
