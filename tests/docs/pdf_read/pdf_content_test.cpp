// Page content: where each shown glyph lands, forms, inline images and limits.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "docs/pdf_read/pdf_content.h"

using namespace ovex::userland::velth::pdf;

namespace {

// Object 1 is the catalog; the fonts F1 (no widths: every width 500), V1
// (vertical Identity), U1 (no Unicode) and H1 (Helvetica, its own widths)
// and the forms given sit in the resources.
struct Page {
    Doc doc;
    explicit Page(const std::string& extra_objects) : doc(build(extra_objects)) {
        std::string err;
        EXPECT_TRUE(doc.open("", err)) << err;
        doc.warnings.clear();  // the fixture has no cross-reference table
    }
    static std::string build(const std::string& extra) {
        std::string body = "%PDF-1.4\n1 0 obj << /Type /Catalog >> endobj\n"
                           "2 0 obj << /Subtype /Type1 /BaseFont /Plain >> endobj\n"
                           "3 0 obj << /Subtype /Type0 /BaseFont /Vert /Encoding /Identity-V /DescendantFonts [<< /DW 1000 >>] >> endobj\n"
                           "4 0 obj << /Subtype /Type3 /BaseFont /ABCDEF+NoMap /Encoding << /Differences [65 /g1] >> /Widths [500] /FirstChar 65 /FontMatrix [0.001 0 0 0.001 0 0] >> endobj\n"
                           "5 0 obj << /Font << /F1 2 0 R /V1 3 0 R /U1 4 0 R /H1 9 0 R >> /XObject 6 0 R >> endobj\n"
                           "9 0 obj << /Subtype /Type1 /BaseFont /Helvetica >> endobj\n" +
                           extra + "trailer << /Root 1 0 R >>\n";
        return body;
    }
    std::vector<TextGlyph> run(const std::string& content, TextExtractor* use = nullptr) {
        TextExtractor local(doc);
        TextExtractor& ex = use ? *use : local;
        ex.run_content(content, doc.get_object(5), GraphicsState{}, 0);
        std::vector<TextGlyph> out = std::move(ex.glyphs);
        ex.glyphs.clear();
        return out;
    }
};

std::string form(int num, const std::string& dict, const std::string& data) {
    return std::to_string(num) + " 0 obj << /Subtype /Form /Length " + std::to_string(data.size()) + " " + dict +
           " >> stream\n" + data + "\nendstream endobj\n";
}

}  // namespace

TEST(PdfContent, GlyphPositions) {
    Page p("6 0 obj << >> endobj\n");
    struct Case {
        const char* content;
        double ux, uy, x, y, width, size;
    };
    const Case cases[] = {
        {"(A) Tj", 0, 0, 0, 0, 0, 0},  // no font yet: nothing
        {"/F1 10 Tf (A) Tj", 0, 0, 0, 0, 5, 10},  // before BT: the identity text matrix
        {"1 0 0 1 100 200 cm BT /F1 12 Tf 10 20 Td (A) Tj ET", 110, 220, 110, 220, 6, 12},
        {"BT /F1 10 Tf 0 1 -1 0 300 100 Tm (A) Tj ET", 300, 100, 100, -300, 5, 10},
        {"BT /F1 10 Tf 50 Tz (A) Tj ET", 0, 0, 0, 0, 2.5, 10},
        {"BT /F1 10 Tf 5 Ts (A) Tj ET", 0, 5, 0, 5, 5, 10},
        {"BT /F1 10 Tf 12 TL 0 100 Td T* (A) Tj ET", 0, 88, 0, 88, 5, 10},
        {"BT /F1 10 Tf 0 -14 TD T* (A) Tj ET", 0, -28, 0, -28, 5, 10},
    };
    for (const auto& c : cases) {
        const auto g = p.run(c.content);
        if (c.size == 0) {
            EXPECT_TRUE(g.empty()) << c.content;
            continue;
        }
        ASSERT_EQ(g.size(), 1u) << c.content;
        EXPECT_NEAR(g[0].ux, c.ux, 1e-9) << c.content;
        EXPECT_NEAR(g[0].uy, c.uy, 1e-9) << c.content;
        EXPECT_NEAR(g[0].x, c.x, 1e-9) << c.content;
        EXPECT_NEAR(g[0].y, c.y, 1e-9) << c.content;
        EXPECT_NEAR(g[0].width, c.width, 1e-9) << c.content;
        EXPECT_NEAR(g[0].size, c.size, 1e-9) << c.content;
        EXPECT_EQ(g[0].text, "A");
    }
}

TEST(PdfContent, AdvancesAndSpacing) {
    Page p("6 0 obj << >> endobj\n");
    auto xs = [&](const std::string& content) {
        std::vector<double> out;
        for (const auto& g : p.run(content)) out.push_back(std::round(g.ux * 100) / 100 + std::round(g.uy * 100) / 100 * 1000);
        return out;
    };
    // Each glyph 5 wide at size 10; word spacing only for the one-byte space.
    EXPECT_EQ(xs("BT /F1 10 Tf 3 Tw 1 Tc (A A) Tj ET"), (std::vector<double>{0, 6, 15}));
    EXPECT_EQ(xs("BT /F1 10 Tf [(A) -250 (B)] TJ ET"), (std::vector<double>{0, 7.5}));
    EXPECT_EQ(xs("BT /F1 10 Tf 20 Tz [(A) -250 (B)] TJ ET"), (std::vector<double>{0, 1.5}));
    // Vertical: codes go down by their width, TJ numbers move along y.
    EXPECT_EQ(xs("BT /V1 10 Tf <00410042> Tj [-250 <0043>] TJ ET"), (std::vector<double>{0, -10000, -17500}));
    EXPECT_EQ(xs("BT /V1 10 Tf <0020> Tj <0041> Tj ET").size(), 2u);
    EXPECT_EQ(xs("BT /F1 10 Tf 5 Tw 0 -20 Td 1 2 (A) \" ET"), (std::vector<double>{-20000}));
    EXPECT_EQ(xs("q BT /F1 10 Tf ET Q BT (A) Tj ET").size(), 0u);  // Q restores the missing font
}

TEST(PdfContent, FormsNestAndScale) {
    const std::string inner = "BT /F1 10 Tf (A) Tj ET";
    Page p("6 0 obj << /Fm 7 0 R /Self 8 0 R >> endobj\n" + form(7, "/Matrix [2 0 0 2 0 0]", inner) +
           form(8, "", "BT /F1 10 Tf (S) Tj ET /Self Do"));
    const auto g = p.run("/Fm Do");
    ASSERT_EQ(g.size(), 1u);
    EXPECT_EQ(g[0].size, 20);
    EXPECT_EQ(g[0].width, 10);
    // A form drawing itself runs twelve levels below the page, then stops.
    EXPECT_EQ(p.run("/Self Do").size(), 12u);
}

TEST(PdfContent, InlineImagesAreSkippedWhole) {
    Page p("6 0 obj << >> endobj\n");
    const auto g = p.run("BT /F1 10 Tf BI /W 2 /H 2 ID \x01xEI\x02 EI (A) Tj ET");
    ASSERT_EQ(g.size(), 1u);
    EXPECT_EQ(g[0].text, "A");
    EXPECT_EQ(p.run("BT /F1 10 Tf (A) Tj BI /W 2 (B) Tj ET").size(), 1u);  // no ID: the stream ends
}

TEST(PdfContent, PagesClipAndWarnOncePerFont) {
    const std::string content = "BT /F1 10 Tf 100 100 Td (In) Tj 900 0 Td (Out) Tj ET BT /U1 10 Tf 10 10 Td (A) Tj (A) Tj ET "
                                "BT /U1 10 Tf 5000 5000 Td (A) Tj ET";
    Page p("6 0 obj << >> endobj\n7 0 obj << /Contents 8 0 R /Resources 5 0 R >> endobj\n8 0 obj << /Length " +
           std::to_string(content.size()) + " >> stream\n" + content + "\nendstream endobj\n");
    TextExtractor ex(p.doc);
    ex.set_page_box(p.doc.get_object(0));  // none: no clipping
    EXPECT_FALSE(ex.box_valid);
    const ObjPtr box = [] {
        Lexer lx("[0 0 612 792]");
        return lx.parse_object(false);
    }();
    ex.set_page_box(box);
    ASSERT_TRUE(ex.box_valid);
    const auto g = ex.page_glyphs(p.doc.get_object(7), p.doc.get_object(5));
    std::string text;
    for (const auto& x : g) text += x.text;
    EXPECT_EQ(text, "In");
    EXPECT_EQ(p.doc.warnings,
              std::vector<std::string>{"the font ABCDEF+NoMap has glyphs with no Unicode mapping; they were left out"});
}

// A glyph is dropped for lying outside the page only where its place is
// known: after a guessed width on its line it is kept, unless no real
// width could bring it into the page.
TEST(PdfContent, GuessedPlacesAreNotClipped) {
    const std::string content =
        "BT /F1 10 Tf 560 700 Td (abcdefghijklmn) Tj ET "           // guessed: 5 each, up to 625
        "BT /H1 10 Tf 560 680 Td (WWWWWWWWWW) Tj ET "               // known: 9.44 each, past 612 after six
        "BT /F1 10 Tf 0 1 -1 0 300 770 Tm (upward) Tj ET "          // guessed, up past the top
        "BT /F1 10 Tf 1000 100 Td (Out) Tj [-500 (side)] TJ ET "    // starts outside, moves away
        "BT /F1 10 Tf 560 660 Td (abcdefghijk) Tj 0 -20 Td (xyz) Tj 60 0 Td (past) Tj ET";
    Page p("6 0 obj << >> endobj\n7 0 obj << /Contents 8 0 R /Resources 5 0 R >> endobj\n8 0 obj << /Length " +
           std::to_string(content.size()) + " >> stream\n" + content + "\nendstream endobj\n");
    TextExtractor ex(p.doc);
    const ObjPtr box = [] {
        Lexer lx("[0 0 612 792]");
        return lx.parse_object(false);
    }();
    ex.set_page_box(box);
    std::string text;
    for (const auto& g : ex.page_glyphs(p.doc.get_object(7), p.doc.get_object(5))) text += g.text;
    // "past" starts at a known 620, beyond the page.
    EXPECT_EQ(text, "abcdefghijklmnWWWWWWupwardabcdefghijkxyz");
}

// Forms that each draw the next many times: the page stops at its operator
// budget instead of running for ever.
TEST(PdfContent, FanOutStopsAtTheOperatorBudget) {
    std::string objs = "6 0 obj << /L0 10 0 R ";
    for (int i = 1; i <= 12; ++i) objs += "/L" + std::to_string(i) + " " + std::to_string(10 + i) + " 0 R ";
    objs += ">> endobj\n";
    for (int i = 0; i <= 12; ++i) {
        std::string data = "BT /F1 10 Tf (x) Tj ET ";
        if (i < 12)
            for (int k = 0; k < 100; ++k) data += "/L" + std::to_string(i + 1) + " Do ";
        objs += form(10 + i, "", data);
    }
    Page p(objs);
    TextExtractor ex(p.doc);
    ex.max_operators = 200000;
    ex.run_content("/L0 Do", p.doc.get_object(5), GraphicsState{}, 0);
    EXPECT_EQ(p.doc.warnings, std::vector<std::string>{"a page's content is too long to read; the rest was skipped"});
    EXPECT_GT(ex.glyphs.size(), 1000u);
}
