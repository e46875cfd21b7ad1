// The standard Type 1 encoding held against ghostscript's own: every code a
// plain Type1 font without an Encoding shows must give the text of the glyph
// that ghostscript's StandardEncoding names for that code.
#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>

#include "docs/pdf_read/pdf_font.h"
#include "oracle.h"
#include "support/run_process.h"

using namespace ovex::userland::velth::pdf;

TEST(PdfEncodingPeer, StandardEncodingMatchesGhostscript) {
    if (velth_test::windows_programs()) GTEST_SKIP() << "the peers are Linux programs; the Linux build meets them";
    VELTH_REQUIRE_ORACLE("gs --version");
    const auto r = velth_test::run_shell(
        "gs -q -dNODISPLAY -dBATCH -dNOPAUSE -c \"0 1 255 { dup =only ( ) print StandardEncoding exch get = } for quit\"");
    ASSERT_EQ(r.status, 0) << r.err;
    std::map<int, std::string> names;
    std::istringstream in(r.out);
    int code;
    std::string name;
    while (in >> code >> name) names[code] = name;
    ASSERT_EQ(names.size(), 256u) << r.out;

    const std::string file =
        "%PDF-1.4\n1 0 obj\n<< /Type /Font /Subtype /Type1 /BaseFont /Times-Roman >>\nendobj\n"
        "xref\n0 2\n0000000000 65535 f \n0000000009 00000 n \ntrailer << /Root 1 0 R >>\nstartxref\n80\n%%EOF\n";
    Doc doc(file);
    std::string err;
    ASSERT_TRUE(doc.open("", err)) << err;
    std::map<const Obj*, FontPtr> fonts;
    const FontPtr font = load_font(doc, fonts, doc.get_object(1));
    ASSERT_TRUE(font);
    int upper = 0;
    for (int c = 0; c < 256; ++c) {
        EXPECT_EQ(font->simple[c], glyph_name_to_text(names[c])) << "code " << c << " " << names[c];
        if (c >= 0xA1 && !font->simple[c].empty()) ++upper;
    }
    // The table holds 54 codes above 0xA0 (149 in all with the 95 of 32..126).
    EXPECT_EQ(upper, 54);
}
