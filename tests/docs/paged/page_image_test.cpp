/*
 * Draws single pages of a paged document into pixel buffers and checks size, colour and error
 * text. page_of runs the same two steps for nearly all the tests: lay out the arguments, then
 * render one page, counted from zero. With default options the page is 792 by 612 pixels with a
 * margin of 24, so a box at left 0 and top 0 on a body without margin begins at pixel (24, 24).
 * One test compares the pixels with the written PDF as pdftoppm draws it, and another uses the
 * running count of picture decodes to see what is reused.
 */
#include "docs/paged/page_image.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "crypto/base64.h"
#include "docs/paged/pdf_writer.h"
#include "docs/script_lines.h"
#include "oracle.h"
#include "paged_args.h"
#include "run_process.h"
#include "ui/images/decoded_image.h"

namespace {

using namespace ovex::userland::velth;
using paged_test::args;
using paged_test::num;
using paged_test::options;
using paged_test::str;

// What one rendering gave. When ok is false, err holds the reason and the pixels are not to be
// read.
struct Page {
    int32_t width = 0, height = 0, count = 0;
    std::vector<uint32_t> pixels;
    std::string err;
    bool ok = false;
    // Rows lie one after another from the top, one 0xAARRGGBB value per pixel. There is no range
    // check, so test ok first and keep x and y inside the picture.
    uint32_t at(int x, int y) const { return pixels[size_t(y) * size_t(width) + size_t(x)]; }
};

Page page_of(std::vector<Value> a, int index, double scale = 1.0) {
    Page p;
    PagedLayout layout;
    // A failed layout returns here with count still 0 and ok false.
    if (!lay_out_paged(a, "pdf_page_image", layout, p.err)) return p;
    // Set before rendering, so the count is there even when the index turns out to be past the
    // last page.
    p.count = layout.page_count;
    p.ok = render_page_image(layout, index, scale, p.width, p.height, p.pixels, p.err);
    return p;
}

// Every box is placed absolutely, so its pixels do not depend on text or fonts. The raster test
// needs the 201 by 77 fill, whose area is its lower bound for coloured pixels.
const char* kBoxes =
    "<div "
    "style=\"position:absolute;left:40px;top:30px;width:201px;height:77px;background:#336699\">"
    "</div><div style=\"position:absolute;left:300px;top:50px;width:120px;height:60px;"
    "border:3px solid #c00;border-left-width:7px\"></div>"
    "<div style=\"position:absolute;left:100px;top:200px;width:300px;height:1px;background:#0a0\">"
    "</div>";

}  // namespace

TEST(PageImage, PageIndexScaleAndPageCount) {
    // Each 700 px block is taller than the 564 px of content on a page, so the three paragraphs
    // spread over three pages.
    std::string three =
        "<p>a</p><div style=\"height:700px\"></div><p>b</p><div "
        "style=\"height:700px\"></div><p>c</p>";
    // The index counts from 0 but the message counts from 1: index 3 is reported as page 4, and -1
    // as page 0.
    Page p = page_of(args(three), 3);
    EXPECT_FALSE(p.ok);
    EXPECT_EQ(p.err, "pdf_page_image(): the document has 3 page(s), asked for page 4");
    EXPECT_EQ(p.count, 3);
    EXPECT_EQ(page_of(args(three), -1).err,
              "pdf_page_image(): the document has 3 page(s), asked for page 0");
    // Scales of 0 and 9 give the same size as scale 1. Scales 0.5 and 2 multiply both sides, so
    // 792 by 612 becomes 396 by 306 or 1584 by 1224.
    struct Case {
        double scale;
        int32_t width, height;
    } cases[] = {{0, 792, 612}, {9, 792, 612}, {0.5, 396, 306}, {2, 1584, 1224}};
    for (const Case& c : cases) {
        Page q = page_of(args(""), 0, c.scale);
        ASSERT_TRUE(q.ok) << q.err;
        EXPECT_EQ(q.width, c.width) << c.scale;
        EXPECT_EQ(q.height, c.height) << c.scale;
    }
    // A blank page is white paper.
    Page blank = page_of(args(""), 0);
    for (uint32_t px : blank.pixels) ASSERT_EQ(px, 0xFFFFFFFFu);
}

TEST(PageImage, HugePagesAreRefused) {
    struct Case {
        Value opts;
        double scale;
    } cases[] = {{options({{"height", num(100000)}}), 1.0},
                 {options({{"width", num(4000)}, {"height", num(3000)}}), 4.0},
                 // Sides within bounds, but more pixels than a decoder allows.
                 {options({{"width", num(6000)}, {"height", num(5000)}}), 1.0}};
    // The second case is 4000 by 3000 at scale 4, or 16000 by 12000 pixels. The third has both
    // sides under 8192 but 30 million pixels in all, and gets the same message.
    for (const Case& c : cases) {
        Page p = page_of(args("<p>x</p>", "", c.opts), 0, c.scale);
        EXPECT_FALSE(p.ok);
        EXPECT_EQ(p.err, "pdf_page_image(): a page picture is at most 8192 pixels a side");
    }
    // The same 4000 by 3000 page passes at scale 1, so it is the scaled size that is bounded.
    EXPECT_TRUE(
        page_of(args("<p>x</p>", "", options({{"width", num(4000)}, {"height", num(3000)}})), 0,
                1.0)
            .ok);
}

TEST(PageImage, BuiltinOptionsAndMessages) {
    // The quotes are escaped twice, because this text ends up inside a string literal of the
    // script.
    const std::string html = "<p>a</p><div style=\\\"height:700px\\\"></div><p>b</p>";
    // A script counts pages from 1, and 2.9 is cut to page 2. The width option changes the page
    // itself and not the scale: 900 widens the picture while the height stays 612.
    struct Case {
        std::string program, printed;
    } cases[] = {
        {"let c = pdf_page_image(\"" + html + "\")\nprint(canvas_width(c), canvas_height(c))",
         "792 612"},
        {"let c = pdf_page_image(\"" + html +
             "\", \"\", {\"page\": 2.9, \"width\": 900})\n"
             "print(canvas_width(c), canvas_height(c))",
         "900 612"},
        {"pdf_page_image(\"" + html + "\", \"\", {\"page\": 3})",
         "the document has 2 page(s), asked for page 3"},
        {"pdf_page_image(\"x\", \"\", {\"width\": 9000})",
         "pdf_page_image(): width is 1 to 8192 pixels"},
        {"pdf_page_image(\"x\", \"\", {\"width\": -1})",
         "pdf_page_image(): width is 1 to 8192 pixels"},
        {"pdf_page_image(\"x\", \"\", {\"height\": 100000})", "at most 8192 pixels a side"},
    };
    // A search within the output, since some rows give just part of the message.
    for (const Case& c : cases)
        EXPECT_NE(velth_test::printed_lines(c.program).find(c.printed), std::string::npos)
            << c.program << "\n"
            << velth_test::printed_lines(c.program);
}

TEST(PageImage, FillsBlendRulesCoverARowAndPicturesAreBoxFiltered) {
    PagePicture pic;
    std::vector<uint32_t> px(16, 0xFFFFFFFFu);
    pic.pixels = &px, pic.width = 4, pic.height = 4;
    // Half-transparent black over white: alpha 128 leaves 127 of 255, which is 0x7F. A height of
    // 0.3 still covers the whole first row, while px[4], the start of the second row, stays white.
    fill_page_rect(pic, 0, 0, 2, 0.3, 0x80000000u);
    EXPECT_EQ(px[0], 0xFF7F7F7Fu);
    EXPECT_EQ(px[1], 0xFF7F7F7Fu);
    EXPECT_EQ(px[4], 0xFFFFFFFFu);
    // Zero alpha changes nothing, and a rectangle reaching past the 4 by 4 picture is cut to it.
    fill_page_rect(pic, 1, 1, 10, 10, 0x00000000u);
    EXPECT_EQ(px[5], 0xFFFFFFFFu);

    // One opaque red pixel and three clear ones into a 1 x 1 box: alpha 63.
    const uint32_t src[4] = {0xFFFF0000, 0x00000000, 0x00000000, 0x00000000};
    std::string url =
        std::string("data:image/png;base64,") + ovex::crypto::base64_encode(encode_png(src, 2, 2));
    std::string html = std::string("<img src=\"") + url +
                       "\" style=\"position:absolute;left:0;top:0;width:1px;height:1px\">" +
                       "<img src=\"" + url +
                       "\" style=\"position:absolute;left:10px;top:0;width:2px;height:2px\">";
    Page p = page_of(args(html, "body{margin:0}"), 0);
    ASSERT_TRUE(p.ok) << p.err;
    // A quarter of the full alpha 255 is 63, which lets 255 - 63 = 192 of the white paper through.
    // Red stays at 255 while green and blue become 192. If the clear pixels' black were mixed in,
    // red would come out darker.
    const uint32_t blended =
        0xFF000000u | 0xFF0000u | ((255u * 192u / 255u) << 8) | (255u * 192u / 255u);
    EXPECT_EQ(p.at(24, 24), blended);
    // The second picture is drawn at its own size, 10 px to the right. Its red pixel sits at 24 +
    // 10 = 34, and the clear one beside it shows the paper.
    EXPECT_EQ(p.at(34, 24), 0xFFFF0000u);
    EXPECT_EQ(p.at(35, 24), 0xFFFFFFFFu);
}

TEST(PageImage, BoxesMatchTheRasterisedPdfWithinAPixel) {
    if (velth_test::windows_programs())
        GTEST_SKIP() << "the peers are Linux programs; the Linux build meets them";
    VELTH_REQUIRE_ORACLE("command -v pdftoppm");
    // Page 2 holds a box past a tall blank block; scale 2 is checked at 144 dpi.
    const std::string html = std::string(kBoxes) +
                             "<div style=\"position:absolute;left:60px;top:900px;width:90px;"
                             "height:45px;background:#963;border:2px solid #000\"></div>";
    struct Case {
        int page;
        double scale;
        int width, height;
    } cases[] = {{0, 1.0, 792, 612}, {1, 1.0, 792, 612}, {0, 2.0, 1584, 1224}};
    for (const Case& c : cases) {
        Page ours = page_of(args(html, "body{margin:0}"), c.page, c.scale);
        ASSERT_TRUE(ours.ok) << ours.err;
        ASSERT_EQ(ours.count, 2);
        std::vector<Value> a = args(html, "body{margin:0}");
        PagedLayout layout;
        std::string err;
        ASSERT_TRUE(lay_out_paged(a, "pdf_render", layout, err));
        // The stream is a temporary, so the file is flushed and closed before pdftoppm opens it.
        std::string path = velth_test::temp_path("velth-page") + ".pdf";
        std::ofstream(path, std::ios::binary) << write_pdf(layout);
        const std::string k = std::to_string(c.page + 1);
        // At 72 dpi one PDF point is one pixel, so scale 2 needs 144. Smoothing is off to keep the
        // edges hard, and with no output name given pdftoppm writes the picture to standard
        // output.
        auto r = velth_test::run_shell("pdftoppm -r " + std::to_string(int(72 * c.scale)) + " -f " +
                                       k + " -l " + k + " -aa no -aaVector no " +
                                       velth_test::sh_quote(path));
        // Removed before the status is checked, so a failing assertion leaves no file behind.
        std::remove(path.c_str());
        ASSERT_EQ(r.status, 0) << r.err;
        // A binary PPM begins with this header and then holds three bytes per pixel. Matching it
        // also proves that both pictures have the same size.
        std::string header =
            "P6\n" + std::to_string(c.width) + " " + std::to_string(c.height) + "\n255\n";
        ASSERT_EQ(r.out.compare(0, header.size(), header), 0);
        const unsigned char* theirs =
            reinterpret_cast<const unsigned char*>(r.out.data() + header.size());
        auto their = [&](int x, int y) {
            const unsigned char* t = theirs + (size_t(y) * size_t(c.width) + size_t(x)) * 3;
            return 0xFF000000u | uint32_t(t[0]) << 16 | uint32_t(t[1]) << 8 | t[2];
        };
        // Compares blue, green and red in turn and allows a difference of 8 in each. Alpha is left
        // out.
        auto close = [](uint32_t a, uint32_t b) {
            for (int s = 0; s <= 16; s += 8)
                if (std::abs(int((a >> s) & 0xFF) - int((b >> s) & 0xFF)) > 8) return false;
            return true;
        };
        // Two blank pages would agree everywhere, so the number of pixels that are not white is
        // checked as well.
        int coloured = 0;
        for (int y = 0; y < c.height; ++y)
            for (int x = 0; x < c.width; ++x) {
                const uint32_t mine = ours.at(x, y);
                if (mine != 0xFFFFFFFFu) ++coloured;
                // A pixel passes if any of the nine around the same spot in the other picture is
                // close to it. This forgives an edge rounded one pixel to either side, but not a
                // box that is two off.
                bool near = false;
                for (int dy = -1; dy <= 1 && !near; ++dy)
                    for (int dx = -1; dx <= 1 && !near; ++dx) {
                        const int tx = x + dx, ty = y + dy;
                        if (tx >= 0 && ty >= 0 && tx < c.width && ty < c.height)
                            near = close(mine, their(tx, ty));
                    }
                ASSERT_TRUE(near) << c.page << " x" << c.scale << " at " << x << "," << y
                                  << " ours " << std::hex << mine << " theirs " << their(x, y);
            }
        // At scale 2 the first page needs more than 201 * 77 * 4 = 61908 coloured pixels.
        EXPECT_GT(coloured, c.page == 0 ? 201 * 77 * c.scale * c.scale : 90 * 45);
    }
}

TEST(PageImage, APictureShownTwiceIsDecodedOnceAndAFailedOneIsTriedAgain) {
    auto url_of = [](const std::string& type, const std::vector<uint8_t>& bytes) {
        return "data:" + type + ";base64," + ovex::crypto::base64_encode(bytes);
    };
    const uint32_t red[4] = {0xFFFF0000, 0xFFFF0000, 0xFFFF0000, 0xFFFF0000};
    const uint32_t blue[4] = {0xFF0000FF, 0xFF0000FF, 0xFF0000FF, 0xFF0000FF};
    const std::string a = url_of("image/png", encode_png(red, 2, 2));
    const std::string b = url_of("image/png", encode_png(blue, 2, 2));
    // A frame header our decoder never gets past: it goes into the PDF as it
    // stands, and every use on a page picture tries to decode it.
    std::vector<uint8_t> broken = {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x06, 'J',  'F',  'I',  'F', 0xFF,
                                   0xFF, 0xC0, 0x00, 0x11, 0x08, 0x00, 0x08, 0x00, 0x08, 0x03};
    broken.resize(broken.size() + 12, 0);
    const std::string c = url_of("image/jpeg", broken);
    auto img = [](const std::string& src, int left, int top) {
        return "<img src=\"" + src + "\" style=\"position:absolute;left:" + std::to_string(left) +
               "px;top:" + std::to_string(top) + "px;width:20px;height:20px\">";
    };
    const std::string html = img(a, 0, 0) + img(b, 40, 0) + img(a, 80, 0) + img(c, 120, 0) +
                             img(c, 160, 0) + img(a, 0, 700) +
                             "<p style=\"position:absolute;left:40px;top:700px\">two</p>";
    struct Case {
        int page;
        uint64_t decodes;  // a and b once each, the broken one at each of its two uses
        // Points inside the red squares. The first page's are 5 pixels into the squares at left 0
        // and left 80, so the second use of a decoded picture must be drawn too.
        int red_at[2][2];
    } cases[] = {{0, 4, {{24 + 5, 24 + 5}, {24 + 85, 24 + 5}}},
                 // Page 2 starts 564 rows down (the content height).
                 {1, 1, {{24 + 5, 24 + 700 - 564 + 5}, {24 + 15, 24 + 700 - 564 + 15}}}};
    for (const Case& k : cases) {
        // The counter runs on through the whole process, so just the difference counts. It spans
        // the layout as well, which therefore must not add to it.
        const uint64_t before = page_picture_decodes();
        Page p = page_of(args(html, "body{margin:0}"), k.page);
        ASSERT_TRUE(p.ok) << p.err;
        ASSERT_EQ(p.count, 2);
        EXPECT_EQ(page_picture_decodes() - before, k.decodes) << "page " << k.page;
        for (const auto& at : k.red_at) EXPECT_EQ(p.at(at[0], at[1]), 0xFFFF0000u) << k.page;
    }
}
