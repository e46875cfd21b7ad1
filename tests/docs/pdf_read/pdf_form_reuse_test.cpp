// Forms drawn again and again: what a form names is looked up in that form's
// own resources every time, however often the same names recur elsewhere.
#include <gtest/gtest.h>

#include <string>

#include "docs/pdf_read/pdf_content.h"

using namespace ovex::userland::velth::pdf;

namespace {

std::string form(int num, const std::string& dict, const std::string& data) {
    return std::to_string(num) + " 0 obj << /Subtype /Form /Length " + std::to_string(data.size()) + " " + dict +
           " >> stream\n" + data + "\nendstream endobj\n";
}

}  // namespace

TEST(PdfFormReuse, SameNamesInDifferentResources) {
    // A and B each name a font /F and a form /X of their own; the page names
    // a third /X. Each is drawn several times, interleaved.
    const std::string body =
        "%PDF-1.4\n1 0 obj << /Type /Catalog >> endobj\n"
        "2 0 obj << /Subtype /Type1 /BaseFont /Plain >> endobj\n"
        "3 0 obj << /Subtype /Type1 /BaseFont /Helvetica-Bold /Encoding << /Differences [88 /Z] >> >> endobj\n"
        "5 0 obj << /Font << /F 2 0 R >> /XObject << /A 10 0 R /B 11 0 R /X 12 0 R >> >> endobj\n" +
        form(10, "/Matrix [2 0 0 2 0 0] /Resources << /Font << /F 2 0 R >> /XObject << /X 13 0 R >> >>",
             "BT /F 10 Tf (a) Tj ET /X Do") +
        form(11, "/Resources << /Font << /F 3 0 R >> /XObject << /X 14 0 R >> >>", "BT /F 10 Tf (X) Tj ET /X Do") +
        form(12, "", "BT /F 10 Tf (p) Tj ET") + form(13, "", "BT /F 10 Tf (c) Tj ET") +
        form(14, "/Resources << /Font << /F 3 0 R >> >>", "BT /F 10 Tf (X) Tj ET") + "trailer << /Root 1 0 R >>\n";
    Doc doc(body);
    std::string err;
    ASSERT_TRUE(doc.open("", err)) << err;
    TextExtractor ex(doc);
    ex.run_content("/A Do /B Do /X Do /A Do /B Do /X Do", doc.get_object(5), GraphicsState{}, 0);
    std::string text;
    std::string sizes;
    for (const auto& g : ex.glyphs) {
        text += g.text;
        sizes += std::to_string(static_cast<int>(g.size)) + (g.bold ? "b " : " ");
    }
    EXPECT_EQ(text, "acZZpacZZp");
    EXPECT_EQ(sizes, "20 20 10b 10b 10 20 20 10b 10b 10 ");
}

TEST(PdfFormReuse, RepeatedFormsGiveTheSameGlyphsEachTime) {
    // One form with an inline image whose data holds operator-like bytes, one
    // without; each drawn three times gives the same text every time.
    const std::string image = "BI /W 2 /H 1 /BPC 8 /CS /G ID (no) Tj EI ";
    const std::string body =
        "%PDF-1.4\n1 0 obj << /Type /Catalog >> endobj\n"
        "2 0 obj << /Subtype /Type1 /BaseFont /Plain >> endobj\n"
        "5 0 obj << /Font << /F 2 0 R >> /XObject << /I 10 0 R /T 11 0 R >> >> endobj\n" +
        form(10, "", "BT /F 10 Tf (i) Tj ET " + image + "BT /F 10 Tf (j) Tj ET") +
        form(11, "", "BT /F 10 Tf 5 0 Td [(t) -500 (u)] TJ ET") + "trailer << /Root 1 0 R >>\n";
    Doc doc(body);
    std::string err;
    ASSERT_TRUE(doc.open("", err)) << err;
    TextExtractor ex(doc);
    ex.run_content("/I Do /T Do /I Do /T Do /I Do /T Do", doc.get_object(5), GraphicsState{}, 0);
    std::string text;
    for (const auto& g : ex.glyphs) text += g.text + std::to_string(static_cast<int>(g.x)) + " ";
    EXPECT_EQ(text, "i0 j0 t5 u15 i0 j0 t5 u15 i0 j0 t5 u15 ");
}
