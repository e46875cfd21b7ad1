// Written files read back by the system's PDF tools.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>

#include "crypto/base64.h"
#include "docs/paged/page_image.h"
#include "docs/paged/pdf_image.h"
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

// Lays out a document, writes it as a PDF under a temporary name and owns that file until the
// destructor removes it. An unnamed TempPdf works too, since it lives to the end of the full
// expression, after its tool has run.
struct TempPdf {
    std::string path = velth_test::temp_path("velth-paged") + ".pdf";
    explicit TempPdf(std::vector<Value> a) {
        PagedLayout layout;
        std::string err;
        // ASSERT_TRUE expands to a return that constructors do not allow, so a failed layout is
        // recorded and the file is still written.
        EXPECT_TRUE(lay_out_paged(a, "pdf_render", layout, err)) << err;
        // The unnamed stream closes at the semicolon, so the file is complete before a tool opens
        // it.
        std::ofstream(path, std::ios::binary) << write_pdf(layout);
    }
    ~TempPdf() { std::remove(path.c_str()); }
    // The tool's standard output; `after` follows the file name.
    std::string tool(const std::string& command, const std::string& after = "") const {
        // Only the path is quoted. The command and `after` are raw shell text, so `after` brings
        // its own leading space, as in " -".
        auto r = velth_test::run_shell(command + " " + velth_test::sh_quote(path) + after);
        EXPECT_EQ(r.status, 0) << command << ": " << r.err;
        return r.out;
    }
};

std::string data_url(const char* type, const std::vector<uint8_t>& bytes) {
    return std::string("data:") + type + ";base64," + ovex::crypto::base64_encode(bytes);
}

// Returns w * h pixels as 0xAARRGGBB, row by row. With alpha, opacity runs from 0 at the left edge
// to 255 at the right: for w = 32, x = 16 gives 16 * 255 / 31 = 131. That division needs w of at
// least 2, and x * 8 and y * 8 stay within their byte only up to 32 pixels a side.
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
    // Braces build a three-character string, so zero bytes survive: pixel 0 is 00 FF 00. The 256
    // pixels fill the 16 by 16 picture the header announces.
    for (int i = 0; i < 256; ++i) ppm += std::string{char(i), char(255 - i), char(i / 2)};
    auto out = velth_test::run_oracle("cjpeg -progressive -quality 80", ppm);
    return out ? *out : std::string();
}

// A four-component JPEG with an Adobe segment, as print workflows save them.
std::vector<uint8_t> cmyk_jpeg() {
    auto out = velth_test::run_oracle(
        "convert -size 24x16 gradient:cyan-magenta -colorspace CMYK -quality 90 jpg:-");
    return out ? std::vector<uint8_t>(out->begin(), out->end()) : std::vector<uint8_t>();
}

// This has to be a macro: GTEST_SKIP returns from the function it is expanded in, which must be
// the test itself. It goes first in a test, before a tool is run.
#define NEED_PDF_TOOLS()                                                                           \
    if (velth_test::windows_programs())                                                            \
        GTEST_SKIP() << "the peers are Linux programs; the Linux build meets them";                \
    VELTH_REQUIRE_ORACLE(                                                                          \
        "command -v qpdf && command -v pdfinfo && command -v pdftotext && command -v pdfimages "   \
        "&& command -v pdftoppm && command -v cjpeg && command -v convert && /usr/bin/python3 -c " \
        "'import pypdf'")

}  // namespace

TEST(PdfPeers, ReportCorpusPassesTheCheckerWithItsPagesAndSizes) {
    NEED_PDF_TOOLS();
    const std::vector<uint32_t> rgba = gradient(32, 16, true), rgb = gradient(24, 24, false);
    std::vector<uint8_t> png = encode_png(rgba.data(), 32, 16);
    std::vector<uint8_t> jpeg = encode_jpeg(rgb.data(), 24, 24, 85);
    std::string prog = progressive_jpeg();
    ASSERT_FALSE(prog.empty());
    std::vector<uint8_t> cmyk = cmyk_jpeg();
    ASSERT_FALSE(cmyk.empty());
    std::string rows;
    for (int i = 0; i < 150; ++i)
        rows += "<tr><td>row " + std::to_string(i) + "</td><td>" + std::to_string(i * 17) +
                "</td></tr>";
    // A page count of -1 means the number is not fixed and only has to differ from 1. The size is
    // in points as pdfinfo prints it, and 792 x 612, landscape letter, is what a document gets
    // without a size option.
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
        {"cmyk jpeg",
         "<p>press proof</p><img src=\"" + data_url("image/jpeg", cmyk) +
             "\"><img src=\"proof.jpg\"><img src=\"" + data_url("image/jpeg", jpeg) + "\">",
         options({{"images", options({{"proof.jpg", make_bytes(cmyk)}})},
                  {"width", num(400)},
                  {"height", num(300)}}),
         1, "400 x 300", "press proof"},
        {"avoid",
         "<div style=\"height:450px\">a</div><div "
         "style=\"break-inside:avoid;height:300px\">kept</div>",
         options({{"page_size", str("letter")}}), 2, "792 x 612", "kept"},
    };
    // In the last fixture 450 + 300 = 750px cannot fit a page 612 points high, as one px prints as
    // one point, so the second box lands on page two.
    for (const Fixture& f : fixtures) {
        TempPdf pdf(args(f.html, "", f.opts));
        EXPECT_NE(pdf.tool("qpdf --check").find("No syntax or stream encoding errors"),
                  std::string::npos)
            << f.what;
        std::string info = pdf.tool("pdfinfo");
        // pdfinfo pads its labels to a fixed column, so the spaces in these strings are part of
        // the match.
        EXPECT_NE(info.find(std::string("Page size:       ") + f.size + " pts"), std::string::npos)
            << f.what << info;
        // The newline ends the number: without it a count of 12 would match 1.
        if (f.pages > 0)
            EXPECT_NE(info.find("Pages:           " + std::to_string(f.pages) + "\n"),
                      std::string::npos)
                << f.what << info;
        else
            EXPECT_EQ(info.find("Pages:           1\n"), std::string::npos) << f.what << info;
        EXPECT_NE(pdf.tool("pdftotext -layout", " -").find(f.text), std::string::npos) << f.what;
        // The quoted path follows the script and becomes sys.argv[1]. strict=True makes pypdf
        // raise on faults it would otherwise tolerate, and tool() reports the failed exit status.
        // A one-page file with text prints "1 True".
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
    // The UTF-8 bytes are an e with acute accent, the euro sign and a CJK character. WinAnsi has
    // the first two but not the third, which comes back as a question mark. The 700px box pushes
    // the last paragraph to page two, so the footer has two pages to count.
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
    // The last column matched is the encoding: jpeg is the original stream kept as it was, image
    // is a raster. The mask is an image of its own with one grey component.
    std::string list = TempPdf(args(html)).tool("pdfimages -list");
    // Pictures are numbered in the walk's order: the JPEG (last sibling) first.
    EXPECT_NE(list.find("image      24    24  rgb     3   8  jpeg"), std::string::npos) << list;
    EXPECT_NE(list.find("image      32    16  rgb     3   8  image"), std::string::npos) << list;
    EXPECT_NE(list.find("smask      32    16  gray    1   8  image"), std::string::npos) << list;
}

TEST(PdfPeers, BoxShadowPrintsLightGrey) {
    NEED_PDF_TOOLS();
    // With the 24 point page margin the box covers x 124 to 324 and y 124 to 224, and the shadow
    // lies 20 further right and down. At 72 dpi a pixel is a point, so (334, 180) falls in the
    // shadow alone.
    TempPdf pdf(
        args("<div style=\"position:absolute;left:100px;top:100px;width:200px;height:100px;"
             "box-shadow:20px 20px 0 rgba(0,0,0,0.25)\"></div>",
             "body{margin:0}"));
    // The shadow shows to the right of the box, below its top edge.
    auto r = velth_test::run_shell("pdftoppm -r 72 -f 1 -l 1 -x 334 -y 180 -W 1 -H 1 " +
                                   velth_test::sh_quote(pdf.path));
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_GE(r.out.size(), 3u);
    // A one-pixel PPM ends in its three colour bytes. Black at 0.25 over white leaves 255 * 0.75 =
    // 191.
    const std::string pixel = r.out.substr(r.out.size() - 3);
    for (char c : pixel) EXPECT_NEAR(uint8_t(c), 191, 2);
}

TEST(PdfPeers, CmykJpegIsLeftOutOfTheFileAndThePagePicture) {
    NEED_PDF_TOOLS();
    const std::vector<uint8_t> cmyk = cmyk_jpeg();
    ASSERT_FALSE(cmyk.empty());
    // Four components are neither passed through nor decoded.
    DecodedImage decoded = decode_image(cmyk);
    EXPECT_FALSE(decoded.ok);
    EXPECT_NE(decoded.error.message.find("4 components"), std::string::npos)
        << decoded.error.message;
    PdfImage image;
    EXPECT_FALSE(make_pdf_image(cmyk, image));

    const std::vector<uint32_t> rgb = gradient(24, 24, false);
    // Each box is 48px square, so its centre on the page is known: 24 of margin + left + 24 across
    // and 24 + 24 down.
    auto box = [](const std::string& src, int left) {
        return "<img src=\"" + src + "\" style=\"position:absolute;left:" + std::to_string(left) +
               "px;top:0;width:48px;height:48px\">";
    };
    const std::string html = box(data_url("image/jpeg", cmyk), 0) + box("proof.jpg", 100) +
                             box(data_url("image/jpeg", encode_jpeg(rgb.data(), 24, 24, 85)), 200);
    // The same CMYK bytes arrive twice, in a data URL and by name through the images option, so
    // both routes are covered.
    const Value opts = options({{"images", options({{"proof.jpg", make_bytes(cmyk)}})}});
    TempPdf pdf(args(html, "body{margin:0}", opts));
    EXPECT_NE(pdf.tool("qpdf --check").find("No syntax or stream encoding errors"),
              std::string::npos);
    // Only the RGB JPEG is listed.
    std::string list = pdf.tool("pdfimages -list");
    EXPECT_NE(list.find("image      24    24  rgb     3   8  jpeg"), std::string::npos) << list;
    EXPECT_EQ(list.find("cmyk"), std::string::npos) << list;
    // Two heading lines and one picture make three newlines.
    EXPECT_EQ(std::count(list.begin(), list.end(), '\n'), 3) << list;

    auto r = velth_test::run_shell("pdftoppm -r 72 -f 1 -l 1 " + velth_test::sh_quote(pdf.path));
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string header = "P6\n792 612\n255\n";
    ASSERT_EQ(r.out.compare(0, header.size(), header), 0);
    // Reads a pixel of the PPM as 0xFFRRGGBB, the layout of `ours`. The uint8_t casts keep a
    // signed char above 127 from spreading ones over the higher bytes.
    auto theirs = [&](int x, int y) {
        const size_t at = header.size() + (size_t(y) * 792 + size_t(x)) * 3;
        return 0xFF000000u | uint32_t(uint8_t(r.out[at])) << 16 |
               uint32_t(uint8_t(r.out[at + 1])) << 8 | uint8_t(r.out[at + 2]);
    };
    std::vector<Value> a = args(html, "body{margin:0}", opts);
    int32_t width = 0, height = 0;
    std::vector<uint32_t> ours;
    std::string err;
    PagedLayout layout;
    ASSERT_TRUE(lay_out_paged(a, "pdf_page_image", layout, err)) << err;
    ASSERT_TRUE(render_page_image(layout, 0, 1.0, width, height, ours, err)) << err;
    // The indexes into `ours` use 792 as the row length.
    ASSERT_EQ(width, 792);
    // The CMYK boxes stay paper white in both; the RGB one is drawn in both.
    for (int left : {0, 100}) {
        EXPECT_EQ(theirs(24 + left + 24, 24 + 24), 0xFFFFFFFFu) << left;
        EXPECT_EQ(ours[size_t(24 + 24) * 792 + size_t(24 + left + 24)], 0xFFFFFFFFu) << left;
    }
    // Both samples are the centre of the third box, 24 + 200 + 24 = 248. Two JPEG decoders and
    // scalers need not agree to the bit, so each channel may differ by 8.
    const uint32_t mine = ours[size_t(24 + 24) * 792 + 24 + 200 + 24], peer = theirs(248, 48);
    EXPECT_NE(mine, 0xFFFFFFFFu);
    for (int shift = 0; shift <= 16; shift += 8)
        EXPECT_NEAR(int((mine >> shift) & 0xFF), int((peer >> shift) & 0xFF), 8)
            << std::hex << mine << " " << peer;
}

TEST(PdfPeers, APictureOnTwoPagesIsOneObjectShownThreeTimes) {
    NEED_PDF_TOOLS();
    const std::vector<uint32_t> rgba = gradient(32, 16, true);
    const std::string img = "<img src=\"" + data_url("image/png", encode_png(rgba.data(), 32, 16)) +
                            "\" style=\"width:64px;height:32px\">";
    TempPdf pdf(args(img + img + "<div style=\"height:700px\"></div>" + img + "<p>two</p>"));
    // Every use shows object 12 (2n + 8 for two pages); pdfimages lists the
    // mask under its image's number.
    std::string list = pdf.tool("pdfimages -list");
    // Captures page, type and object number. The object number is followed by generation 0 and two
    // resolutions, which anchor the third group. The regex is a named object because the iterators
    // point to it.
    std::regex row("\n +([12]) +[0-9]+ +(image|smask) +32 +16 .* +([0-9]+) +0 +[0-9]+ +[0-9]+ ");
    std::vector<std::string> seen;
    for (std::sregex_iterator it(list.begin(), list.end(), row), end; it != end; ++it)
        seen.push_back((*it)[1].str() + " " + (*it)[2].str() + " " + (*it)[3].str());
    EXPECT_EQ(seen, (std::vector<std::string>{"1 image 12", "1 smask 12", "1 image 12",
                                              "1 smask 12", "2 image 12", "2 smask 12"}))
        << list;
}

// A document of more display items than a screen keeps is printed whole:
// every word chromium prints of it, and nothing past the end.
TEST(PdfPeers, LongDocumentKeepsEveryWordChromiumPrints) {
    NEED_PDF_TOOLS();
    VELTH_REQUIRE_ORACLE("chromium --version");
    std::string html = "<!doctype html><html><body>";
    int word = 0;
    for (int p = 0; p < 3000; ++p) {
        html += "<p>";
        // Every other word bold: one item a word, 72,000 in all.
        for (int k = 0; k < 24; ++k, ++word) {
            html += k % 2 ? "<b>w" : "w";
            html += std::to_string(word);
            html += k % 2 ? "</b> " : " ";
        }
        html += "</p>";
    }
    html += "</body></html>";
    PagedLayout layout;
    std::string err;
    std::vector<Value> a = args(html);
    ASSERT_TRUE(lay_out_paged(a, "pdf_render", layout, err)) << err;
    // Unless the layout holds more items than kMaxDisplayItems, the comparison below would say
    // nothing about going past that limit.
    EXPECT_GT(layout.document.items.size(), ovex::userland::web::kMaxDisplayItems);
    const std::string dir = velth_test::temp_path("velth-long-print");
    ASSERT_EQ(velth_test::run_shell("mkdir -p " + velth_test::sh_quote(dir)).status, 0);
    std::ofstream(dir + "/long.html", std::ios::binary) << html;
    std::ofstream(dir + "/ours.pdf", std::ios::binary) << write_pdf(layout);
    // timeout ends a hung browser after 240 seconds with a nonzero status. The profile sits in the
    // test's own directory, apart from other browser profiles, and is deleted with it.
    const auto printed = velth_test::run_shell(
        "timeout 240 chromium --headless --no-sandbox --disable-gpu --no-pdf-header-footer --user-data-dir=" +
        velth_test::sh_quote(dir + "/profile") + " --print-to-pdf=" + velth_test::sh_quote(dir + "/peer.pdf") +
        " " + velth_test::sh_quote("file://" + dir + "/long.html"));
    ASSERT_EQ(printed.status, 0) << printed.err;
    // Words are sorted because the two layouts may break lines and pages differently, so only the
    // collection counts, not the order. Reading with >> also drops the form feed pdftotext puts
    // between pages.
    auto words = [&](const std::string& pdf) {
        const auto r = velth_test::run_shell("pdftotext " + velth_test::sh_quote(dir + "/" + pdf) + " -");
        EXPECT_EQ(r.status, 0) << r.err;
        std::vector<std::string> out;
        std::istringstream in(r.out);
        for (std::string w; in >> w;) out.push_back(w);
        std::sort(out.begin(), out.end());
        return out;
    };
    const std::vector<std::string> ours = words("ours.pdf"), peer = words("peer.pdf");
    velth_test::run_shell("rm -rf " + velth_test::sh_quote(dir));
    // Chromium's own count must be the full 72,000, or the equality below could hold between two
    // short lists.
    EXPECT_EQ(peer.size(), size_t(word));
    EXPECT_TRUE(ours == peer) << ours.size() << " words beside chromium's " << peer.size();
}
