// Written files read back by the system's PDF tools.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "crypto/base64.h"
#include "docs/paged/pdf_writer.h"
#include "oracle.h"
#include "paged_args.h"
#include "run_process.h"
#include "ui/images/decoded_image.h"
#include "ui/images/jpeg.h"

namespace {

using namespace ovex::userland::velth;
using paged_test::args;
using paged_test::num;
using paged_test::options;
using paged_test::str;

struct TempPdf {
    std::string path = velth_test::temp_path("velth-paged") + ".pdf";
    explicit TempPdf(std::vector<Value> a) {
        PagedLayout layout;
        std::string err;
        EXPECT_TRUE(lay_out_paged(a, "pdf_render", layout, err)) << err;
        std::ofstream(path, std::ios::binary) << write_pdf(layout);
    }
    ~TempPdf() { std::remove(path.c_str()); }
    // The tool's standard output; `after` follows the file name.
    std::string tool(const std::string& command, const std::string& after = "") const {
        auto r = velth_test::run_shell(command + " " + velth_test::sh_quote(path) + after);
        EXPECT_EQ(r.status, 0) << command << ": " << r.err;
        return r.out;
    }
};

std::string data_url(const char* type, const std::vector<uint8_t>& bytes) {
    return std::string("data:") + type + ";base64," + ovex::crypto::base64_encode(bytes);
}

std::vector<uint32_t> gradient(int w, int h, bool alpha) {
    std::vector<uint32_t> px;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            px.push_back((alpha ? uint32_t(x * 255 / (w - 1)) << 24 : 0xFF000000u) |
                         uint32_t(x * 8) << 16 | uint32_t(y * 8) << 8 | 0x40);
    return px;
}

std::string progressive_jpeg() {
    std::string ppm = "P6\n16 16\n255\n";
    for (int i = 0; i < 256; ++i) ppm += std::string{char(i), char(255 - i), char(i / 2)};
    auto out = velth_test::run_oracle("cjpeg -progressive -quality 80", ppm);
    return out ? *out : std::string();
}

#define NEED_PDF_TOOLS()                                                                         \
    if (velth_test::windows_programs())                                                          \
        GTEST_SKIP() << "the peers are Linux programs; the Linux build meets them";              \
    VELTH_REQUIRE_ORACLE(                                                                        \
        "command -v qpdf && command -v pdfinfo && command -v pdftotext && command -v pdfimages " \
        "&& command -v pdftoppm && command -v cjpeg && /usr/bin/python3 -c 'import pypdf'")

}  // namespace

TEST(PdfPeers, ReportCorpusPassesTheCheckerWithItsPagesAndSizes) {
    NEED_PDF_TOOLS();
    const std::vector<uint32_t> rgba = gradient(32, 16, true), rgb = gradient(24, 24, false);
    std::vector<uint8_t> png = encode_png(rgba.data(), 32, 16);
    std::vector<uint8_t> jpeg = encode_jpeg(rgb.data(), 24, 24, 85);
    std::string prog = progressive_jpeg();
    ASSERT_FALSE(prog.empty());
    std::string rows;
    for (int i = 0; i < 150; ++i)
        rows += "<tr><td>row " + std::to_string(i) + "</td><td>" + std::to_string(i * 17) +
                "</td></tr>";
    struct Fixture {
        const char* what;
        std::string html;
        Value opts;
        int pages;
        const char* size;
        const char* text;  // a piece pdftotext must find
    } fixtures[] = {
        {"text", "<h1>Quarterly</h1><p>Revenue rose <b>12%</b> and <i>costs</i> fell.</p>",
         make_nil(), 1, "792 x 612", "Revenue rose 12% and costs fell."},
        {"long table", "<table border=1>" + rows + "</table>",
         options({{"footer", str("Page {PAGENO} of {nbpg}")}, {"header", str("Ledger")}}), -1,
         "792 x 612", "row 149"},
        {"pictures",
         "<p>pictures</p><img src=\"" + data_url("image/png", png) + "\"><img src=\"" +
             data_url("image/jpeg", jpeg) + "\"><img src=\"prog.jpg\">",
         options({{"images", options({{"prog.jpg", make_bytes(std::vector<uint8_t>(prog.begin(),
                                                                                   prog.end()))}})},
                  {"page_size", str("a4")},
                  {"landscape", make_bool(false)}}),
         1, "595 x 842", "pictures"},
        {"avoid",
         "<div style=\"height:450px\">a</div><div "
         "style=\"break-inside:avoid;height:300px\">kept</div>",
         options({{"page_size", str("letter")}}), 2, "792 x 612", "kept"},
    };
    for (const Fixture& f : fixtures) {
        TempPdf pdf(args(f.html, "", f.opts));
        EXPECT_NE(pdf.tool("qpdf --check").find("No syntax or stream encoding errors"),
                  std::string::npos)
            << f.what;
        std::string info = pdf.tool("pdfinfo");
        EXPECT_NE(info.find(std::string("Page size:       ") + f.size + " pts"), std::string::npos)
            << f.what << info;
        if (f.pages > 0)
            EXPECT_NE(info.find("Pages:           " + std::to_string(f.pages) + "\n"),
                      std::string::npos)
                << f.what << info;
        else
            EXPECT_EQ(info.find("Pages:           1\n"), std::string::npos) << f.what << info;
        EXPECT_NE(pdf.tool("pdftotext -layout", " -").find(f.text), std::string::npos) << f.what;
        std::string pages = pdf.tool(
            "/usr/bin/python3 -c 'import pypdf, sys; r = pypdf.PdfReader(sys.argv[1], "
            "strict=True); print(len(r.pages), len(\"\".join(p.extract_text() for p in "
            "r.pages)) > 0)'");
        EXPECT_EQ(pages.substr(pages.find(' ')), " True\n") << f.what;
        if (f.pages > 0) {
            EXPECT_EQ(pages, std::to_string(f.pages) + " True\n") << f.what;
        }
    }
}

TEST(PdfPeers, TextExtractsInWinAnsiAndFooterCountsPages) {
    NEED_PDF_TOOLS();
    TempPdf pdf(
        args("<p>Caf\xC3\xA9 5 \xE2\x82\xAC (net) \xE4\xB8\xAD</p><div "
             "style=\"height:700px\"></div><p>end</p>",
             "", options({{"footer", str("Page {PAGENO} of {nbpg}")}})));
    std::string text = pdf.tool("pdftotext -layout", " -");
    EXPECT_NE(text.find("Caf\xC3\xA9 5 \xE2\x82\xAC (net) ?"), std::string::npos) << text;
    EXPECT_NE(text.find("Page 1 of 2"), std::string::npos) << text;
    EXPECT_NE(text.find("Page 2 of 2"), std::string::npos) << text;
}

TEST(PdfPeers, JpegPassesThroughAndAlphaPngGetsASoftMask) {
    NEED_PDF_TOOLS();
    const std::vector<uint32_t> rgba = gradient(32, 16, true), rgb = gradient(24, 24, false);
    std::string html = "<img src=\"" + data_url("image/png", encode_png(rgba.data(), 32, 16)) +
                       "\"><img src=\"" +
                       data_url("image/jpeg", encode_jpeg(rgb.data(), 24, 24, 85)) + "\">";
    std::string list = TempPdf(args(html)).tool("pdfimages -list");
    // Pictures are numbered in the walk's order: the JPEG (last sibling) first.
    EXPECT_NE(list.find("image      24    24  rgb     3   8  jpeg"), std::string::npos) << list;
    EXPECT_NE(list.find("image      32    16  rgb     3   8  image"), std::string::npos) << list;
    EXPECT_NE(list.find("smask      32    16  gray    1   8  image"), std::string::npos) << list;
}

TEST(PdfPeers, BoxShadowPrintsLightGrey) {
    NEED_PDF_TOOLS();
    TempPdf pdf(
        args("<div style=\"position:absolute;left:100px;top:100px;width:200px;height:100px;"
             "box-shadow:20px 20px 0 rgba(0,0,0,0.25)\"></div>",
             "body{margin:0}"));
    // The shadow shows to the right of the box, below its top edge.
    auto r = velth_test::run_shell("pdftoppm -r 72 -f 1 -l 1 -x 334 -y 180 -W 1 -H 1 " +
                                   velth_test::sh_quote(pdf.path));
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_GE(r.out.size(), 3u);
    const std::string pixel = r.out.substr(r.out.size() - 3);
    for (char c : pixel) EXPECT_NEAR(uint8_t(c), 191, 2);
}
