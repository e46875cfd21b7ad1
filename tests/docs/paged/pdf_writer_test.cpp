/*
 * Checks write_pdf from number and string formatting up to whole files. render() lays HTML out and
 * returns the finished file, stream_of() cuts one object's stream out of it, and the tests match
 * the drawing operators or the object table against expected text. For n pages the object numbers
 * follow one scheme: pages from 3, content streams from n + 3, resources at 2n + 3 and images from
 * 2n + 8.
 */
#include "docs/paged/pdf_writer.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "crypto/base64.h"
#include "paged_args.h"
#include "ui/images/decoded_image.h"

namespace {

using namespace ovex::userland::velth;
using paged_test::args;
using paged_test::num;
using paged_test::options;
using paged_test::str;

std::string render(std::vector<Value> a) {
    PagedLayout layout;
    std::string err;
    EXPECT_TRUE(lay_out_paged(a, "pdf_render", layout, err)) << err;
    return write_pdf(layout);
}

// The text of page k's content stream.
std::string stream_of(const std::string& file, int object) {
    // The newline in front keeps object 4 from matching inside "14 0 obj".
    size_t at = file.find(std::string("\n") + std::to_string(object) + " 0 obj\n");
    if (at == std::string::npos) return {};
    // The 7 skips "stream" and its newline. Page content is stored uncompressed, so the slice can
    // be read as text.
    size_t from = file.find("stream\n", at) + 7;
    return file.substr(from, file.find("\nendstream", from) - from);
}

bool has(const std::string& text, const std::string& piece) {
    return text.find(piece) != std::string::npos;
}

}  // namespace

TEST(PdfWriter, NumbersColoursAndStrings) {
    EXPECT_EQ(pdf_number(596.0), "596.00");
    // Neither value is a true half in binary: -1.005 is stored a little nearer zero and 2.675 a
    // little low, so both round towards zero.
    EXPECT_EQ(pdf_number(-1.005), "-1.00");
    EXPECT_EQ(pdf_number(2.675), "2.67");
    // The alpha byte plays no part, and 128 / 255 gives 0.502.
    EXPECT_EQ(pdf_rgb(0x80FF8000), "1.000 0.502 0.000");
    // Characters outside ASCII become octal WinAnsi codes: the euro sign is 0x80, written \200.
    // U+0080 itself must not borrow that code and becomes a question mark, as does a character
    // WinAnsi lacks, one mark for a whole four-byte sequence. Tab, delete and newline are dropped,
    // and a lead byte cut off at the end is kept as the single byte C3, \303.
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"a(b)c\\d", "a\\(b\\)c\\\\d"},
        {"caf\xC3\xA9", "caf\\351"},
        {"5 \xE2\x82\xAC", "5 \\200"},
        {"\xE4\xB8\xAD!", "?!"},
        {"a\tb\x7F\n", "ab"},
        {"\xE2\x80\x9Cq\xE2\x80\x9D\xE2\x80\x94", "\\223q\\224\\227"},
        {"\xF0\x9F\x98\x80", "?"},
        {"\xC2\x80", "?"},
        {"end\xC3", "end\\303"},
    };
    for (const Case& c : cases) EXPECT_EQ(pdf_text_string(c.in), c.out) << c.in;
}

TEST(PdfWriter, ObjectNumbersXrefAndTrailer) {
    for (int pages : {1, 2}) {
        std::string html =
            pages == 1 ? "<p>one</p>" : "<p>one</p><div style=\"height:700px\"></div><p>two</p>";
        std::string file = render(args(html));
        // Two pages give 8 + 2 * 2 = 12: objects 1 to 11 and the free entry 0.
        const int size = 8 + 2 * pages;
        EXPECT_EQ(file.compare(0, 9, "%PDF-1.4\n"), 0);
        EXPECT_TRUE(has(file, std::string("trailer\n<< /Size ") + std::to_string(size) +
                                  " /Root 1 0 R >>\nstartxref\n"));
        EXPECT_TRUE(
            has(file, std::string("xref\n0 ") + std::to_string(size) + "\n0000000000 65535 f \n"));
        EXPECT_TRUE(
            has(file, pages == 1 ? "/Kids [3 0 R] /Count 1" : "/Kids [3 0 R 4 0 R] /Count 2"));
        EXPECT_TRUE(has(file, pages == 1 ? "/Contents 4 0 R /Resources 5 0 R"
                                         : "/Contents 6 0 R /Resources 7 0 R"));
        EXPECT_TRUE(has(file, std::to_string(size - 1) +
                                  " 0 obj\n<< /Type /Font /Subtype /Type1 /BaseFont "
                                  "/Helvetica-BoldOblique /Encoding /WinAnsiEncoding >>"));
        // Every offset lands on its object and startxref on the table.
        size_t xref = file.rfind("xref\n0 ");
        // Nine characters on, past the free entry, the first real entry begins. An entry is
        // exactly 20 bytes with its offset in the first ten digits, hence line += 20.
        size_t line = file.find("65535 f \n", xref) + 9;
        for (int i = 1; i < size; ++i, line += 20) {
            size_t offset = std::stoul(file.substr(line, 10));
            EXPECT_EQ(
                file.compare(offset, std::to_string(i).size() + 6, std::to_string(i) + " 0 obj"), 0)
                << i;
        }
        size_t start = file.rfind("startxref\n") + 10;
        EXPECT_EQ(std::stoul(file.substr(start)), xref);
        EXPECT_EQ(file.substr(file.size() - 6), "%%EOF\n");
    }
}

TEST(PdfWriter, EmptyPageHeaderAndFooter) {
    EXPECT_EQ(stream_of(render(args("")), 4), "q\n1 1 1 rg\n0 0 792 612 re\nf\nQ\n");
    std::string s = stream_of(render(args("", "",
                                          options({{"header", str("Top (1)")},
                                                   {"footer", str("Page {PAGENO} of {nbpg}")},
                                                   {"landscape", make_bool(true)}}))),
                              4);
    // The rules run 792 - 2 * 24 = 744 points, from margin to margin, and the header's baseline is
    // 612 - 16 = 596. Brackets in the header must come out escaped.
    EXPECT_EQ(s,
              "q\n1 1 1 rg\n0 0 792 612 re\nf\n"
              "BT\n/F2 9 Tf\n0 Tc\n0.2 0.2 0.2 rg\n1 0 0 1 24 596 Tm\n(Top \\(1\\)) Tj\nET\n"
              "0.75 0.75 0.75 rg\n24 592 744 0.5 re\nf\n"
              "BT\n/F1 8 Tf\n0 Tc\n0.35 0.35 0.35 rg\n1 0 0 1 24 12 Tm\n(Page 1 of 1) Tj\nET\n"
              "0.75 0.75 0.75 rg\n24 28 744 0.5 re\nf\nQ\n");
}

TEST(PdfWriter, BoxesTextAndTranslucentColours) {
    std::string css = "body{margin:0} div{position:absolute;left:10px;width:100px;height:20px}";
    std::string html =
        "<div style=\"top:0;background:rgba(255,0,0,0)\"></div>"
        "<div style=\"top:30px;background:rgba(255,0,0,0.5)\"></div>"
        "<div style=\"top:60px;border-top:1px solid #00f;border-bottom:1px solid #00f\"></div>"
        "<div style=\"top:90px;font-size:20px;font-weight:bold;color:#fff\">Hi</div>";
    std::string s = stream_of(render(args(html, css)), 4);
    // Half-transparent red prints as the pink it shows on paper; clear red not at all.
    EXPECT_TRUE(has(s, "1.000 0.498 0.498 rg\n34.00 538.00 100.00 20.00 re\nf\n")) << s;
    EXPECT_FALSE(has(s, "1.000 0.000 0.000 rg")) << s;
    // Top and bottom borders only: two rectangles.
    EXPECT_TRUE(has(
        s,
        "0.000 0.000 1.000 rg\n34.00 527.00 100.00 1.00 re\nf\n34.00 506.00 100.00 1.00 re\nf\n"))
        << s;
    // White bold text on the white page prints near-black at its baseline.
    EXPECT_TRUE(std::regex_search(
        s, std::regex("BT\n/F2 20.00 Tf\n0.00 Tc\n0.067 0.067 0.067 rg\n1 0 0 1 34.00 "
                      "[0-9.]+ Tm\n\\(Hi\\) Tj\nET\n")))
        << s;
}

TEST(PdfWriter, ImageObjectsAndTheirMasks) {
    const uint32_t px[4] = {0x80FF0000, 0xFFFF0000, 0xFFFF0000, 0xFFFF0000};
    std::string url =
        std::string("data:image/png;base64,") + ovex::crypto::base64_encode(encode_png(px, 2, 2));
    std::string file =
        render(args(std::string("<img src=\"") + url + "\" style=\"width:40px;height:40px\">"));
    // With one page, images start at 2 * 1 + 8 = 10. The mask takes the next number, which makes
    // the size 12.
    EXPECT_TRUE(has(file, "/XObject << /Im0 10 0 R >> >>"));
    EXPECT_TRUE(
        has(file,
            "10 0 obj\n<< /Type /XObject /Subtype /Image /Width 2 /Height 2 /ColorSpace /DeviceRGB "
            "/BitsPerComponent 8 /Filter /FlateDecode /SMask 11 0 R /Length "));
    EXPECT_TRUE(has(
        file,
        "11 0 obj\n<< /Type /XObject /Subtype /Image /Width 2 /Height 2 /ColorSpace /DeviceGray "
        "/BitsPerComponent 8 /Filter /FlateDecode /Length "));
    EXPECT_TRUE(has(file, "/Size 12 "));
    // The cm operator stretches the unit square that an image fills to 40 by 40 points.
    EXPECT_TRUE(std::regex_search(
        stream_of(file, 4), std::regex("q\n40.00 0 0 40.00 [0-9.]+ [0-9.]+ cm\n/Im0 Do\nQ\n")));
}

TEST(PdfWriter, APictureUsedOnTwoPagesIsOneImageObject) {
    const uint32_t px[4] = {0xFFFF0000, 0xFF00FF00, 0xFF0000FF, 0xFFFFFFFF};
    const std::string img = "<img src=\"data:image/png;base64," +
                            ovex::crypto::base64_encode(encode_png(px, 2, 2)) +
                            "\" style=\"width:40px;height:40px\">";
    const std::string file =
        render(args(img + img + "<div style=\"height:700px\"></div>" + img + "<p>two</p>"));
    // Two pages: images start at object 2n + 8 = 12, and there is no mask.
    EXPECT_TRUE(has(file, "/Count 2 >>"));
    EXPECT_TRUE(has(file, "/XObject << /Im0 12 0 R >> >>"));
    EXPECT_TRUE(has(file, "/Size 13 "));
    size_t images = 0;
    for (size_t at = file.find("/Subtype /Image"); at != std::string::npos;
         at = file.find("/Subtype /Image", at + 1))
        ++images;
    EXPECT_EQ(images, 1u);
    const std::regex use("/Im0 Do\n");
    // Counts the draws in one page's stream. Both s and use are named objects because the
    // iterators refer to them.
    auto uses = [&](int object) {
        const std::string s = stream_of(file, object);
        return std::distance(std::sregex_iterator(s.begin(), s.end(), use), std::sregex_iterator());
    };
    EXPECT_EQ(uses(5), 2);
    EXPECT_EQ(uses(6), 1);
}
