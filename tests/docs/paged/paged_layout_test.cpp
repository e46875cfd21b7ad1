/*
 * Checks how a document is cut into pages before anything is drawn: page size and margins, where
 * breaks fall, scaling of wide content, pictures, print colours and footers. Two ways in are
 * covered. One takes script values, the other a PagedSource whose page geometry the caller has
 * already set in the layout. Both fill a PagedLayout with display items, whose y runs on through
 * the whole document, and with page_starts, which says where each page begins on that same axis.
 */
#include "docs/paged/paged_layout.h"

#include <gtest/gtest.h>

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

// A failed layout is reported but does not stop the test, so the caller then sees whatever the
// layout held by that point.
PagedLayout laid_out(std::vector<Value> a) {
    PagedLayout layout;
    std::string err;
    EXPECT_TRUE(lay_out_paged(a, "pdf_render", layout, err)) << err;
    return layout;
}

}  // namespace

TEST(PagedLayout, PageOptionsAndOrientation) {
    // Margins default to 24 a side, so 792 by 612 leaves 744 by 564. Pages lie on their side
    // unless told otherwise, which is why 300 by 500 comes out as 500 by 300, while "no" as a
    // string does not count as false. In the row with wide margins, 300 - 150 - 100 would leave
    // 50, and the content width is raised to 100.
    struct Case {
        const char* what;
        Value opts;
        int32_t width, height, content_width, content_height;
    } cases[] = {
        {"no options", make_nil(), 792, 612, 744, 564},
        {"A4 in capitals", options({{"page_size", str("A4")}}), 842, 595, 794, 547},
        {"A4 portrait", options({{"page_size", str("a4")}, {"orientation", str("Portrait")}}), 595,
         842, 547, 794},
        {"A4 landscape false", options({{"page_size", str("a4")}, {"landscape", make_bool(false)}}),
         595, 842, 547, 794},
        {"landscape as text", options({{"page_size", str("a4")}, {"landscape", str("no")}}), 842,
         595, 794, 547},
        {"small page", options({{"width", num(200)}, {"height", num(150)}}), 200, 150, 152, 102},
        {"content at least 100",
         options({{"width", num(300)},
                  {"height", num(200)},
                  {"margin_left", num(150)},
                  {"margin_right", num(100)}}),
         300, 200, 100, 152},
        {"a map turns the page", options({{"width", num(300)}, {"height", num(500)}}), 500, 300,
         452, 252},
        {"reals truncate, strings ignored",
         options({{"width", make_real(400.9)}, {"height", str("9")}}), 612, 400, 564, 352},
        {"unknown size", options({{"page_size", str("tabloid")}, {"landscape", make_bool(false)}}),
         612, 792, 564, 744},
    };
    for (const Case& c : cases) {
        PagedLayout layout = laid_out(args("<p>x</p>", "", c.opts));
        EXPECT_EQ(layout.page_width, c.width) << c.what;
        EXPECT_EQ(layout.page_height, c.height) << c.what;
        EXPECT_EQ(layout.content_width, c.content_width) << c.what;
        EXPECT_EQ(layout.content_height, c.content_height) << c.what;
    }
}

TEST(PagedLayout, ArgumentErrors) {
    PagedLayout layout;
    std::string err;
    std::vector<Value> none;
    EXPECT_FALSE(lay_out_paged(none, "pdf_page_image", layout, err));
    EXPECT_EQ(err, "pdf_page_image() requires at least 1 argument (html)");
    // A first argument of the wrong type gets a message of its own, apart from a missing one. The
    // function name passed in starts both.
    std::vector<Value> number{make_int(3)};
    EXPECT_FALSE(lay_out_paged(number, "pdf_render", layout, err));
    EXPECT_EQ(err, "pdf_render() argument 1 (html) must be string or bytes");
}

TEST(PagedLayout, EmptyAndBlankDocumentsKeepOnePage) {
    // The white block is over five pages tall, yet white on white paper counts as blank and adds
    // no page.
    for (const char* html : {"", "<div style=\"height:3000px;background:#fff\"></div><p> </p>"}) {
        PagedLayout layout = laid_out(args(html));
        EXPECT_EQ(layout.page_count, 1) << html;
        EXPECT_DOUBLE_EQ(layout.scale, 1.0);
    }
}

TEST(PagedLayout, BreaksMoveAboveLinesAndAvoidBoxes) {
    // 564 px of content per page: the second block would straddle the break.
    std::string html =
        "<div style=\"height:400px\">top</div>"
        "<div style=\"break-inside:avoid;height:300px;background:#888\">kept whole</div>";
    PagedLayout layout = laid_out(args(html, "body{margin:0}"));
    ASSERT_EQ(layout.page_count, 2);
    // Entry 0 is the first page, so entry 1 is where the second page starts. The avoided block
    // would run from 400 to 700 across the limit at 564, so the break has to move up to it.
    const int32_t second = layout.page_starts[1];
    bool found = false;
    for (const auto& item : layout.document.items)
        if (item.text.rfind("kept", 0) == 0) {
            found = true;
            EXPECT_EQ(item.y, second);
            EXPECT_TRUE(item_on_page(layout, item, 1));
            EXPECT_FALSE(item_on_page(layout, item, 0));
        }
    EXPECT_TRUE(found);
    // Without the avoid rule the text lines still never straddle a break.
    std::string lines;
    // One hundred and twenty small lines fill several pages, so breaks are bound to land among
    // them.
    for (int i = 0; i < 120; ++i)
        lines += "<p style=\"margin:0;font-size:13px\">line " + std::to_string(i) + "</p>";
    layout = laid_out(args(lines));
    EXPECT_GE(layout.page_count, 3);
    for (const auto& item : layout.document.items) {
        if (item.kind != ovex::userland::web::kItemText) continue;
        // Looks at the starts strictly between the first and last entries. A line may reach 2 px
        // past a break: one that begins 10 px above it passes with a height of 12 and fails with
        // 13.
        for (size_t k = 1; k + 1 < layout.page_starts.size(); ++k)
            EXPECT_FALSE(item.y < layout.page_starts[k] &&
                         item.y + item.height > layout.page_starts[k] + 2)
                << item.text;
    }
}

TEST(PagedLayout, WideContentIsLaidOutAgainAndScaled) {
    // A table cell with one long word cannot shrink to the content width.
    std::string word(120, 'a');
    PagedLayout layout =
        laid_out(args("<table><tr><td>" + word + "</td></tr></table>", "body{margin:0}",
                      options({{"width", num(448)}, {"height", num(300)}})));
    // 448 less two margins of 24.
    ASSERT_EQ(layout.content_width, 400);
    ASSERT_LT(layout.scale, 0.9);
    // The right edge of the widest item, in unscaled pixels. The scale must be the content width
    // divided by this: an extent of 800 would give 0.5.
    int64_t extent = 0;
    for (const auto& item : layout.document.items)
        if (item.width > 0) extent = std::max<int64_t>(extent, int64_t(item.x) + item.width);
    EXPECT_NEAR(layout.scale, 400.0 / double(extent), 1e-9);
    // The span is how much unscaled document fits on one page, so it grows as the scale shrinks.
    // With 252 px of content height, a scale of 0.5 would give 504.
    EXPECT_EQ(layout.page_span, int(layout.content_height / layout.scale));
    // Narrow content keeps the scale at 1.
    EXPECT_DOUBLE_EQ(laid_out(args("<p>short</p>")).scale, 1.0);
}

TEST(PagedLayout, PicturesFromDataUrlsAndTheImagesOption) {
    const uint32_t px[6] = {0xFF00FF00, 0xFF00FF00, 0xFF00FF00, 0xFF00FF00, 0xFF00FF00, 0xFF00FF00};
    std::vector<uint8_t> png = encode_png(px, 3, 2);
    std::string data_url = "data:image/png;base64," + ovex::crypto::base64_encode(png);
    // Six images with two that can be used. The data URL appears twice but is stored once. A
    // string in place of bytes, an SVG and a name missing from the map are left out without
    // failing the layout.
    std::string html =
        "<img src=\"" + data_url + "\"><img src=\"" + data_url + "\"><img src=\"pic.png\">" +
        "<img src=\"text.png\"><img src=\"data:image/svg+xml,<svg></svg>\"><img src=\"gone.png\">";
    PagedLayout layout = laid_out(
        args(html, "",
             options({{"images",
                       options({{"pic.png", make_bytes(png)}, {"text.png", str("not bytes")}})}})));
    ASSERT_EQ(layout.images.size(), 2u);
    // Siblings are visited last first.
    EXPECT_EQ(layout.images[0].url, "pic.png");
    EXPECT_EQ(layout.images[1].url, data_url);
    ASSERT_EQ(layout.document.image_sizes.size(), 2u);
    EXPECT_EQ(layout.document.image_sizes[1].width, 3);
    EXPECT_EQ(layout.document.image_sizes[1].height, 2);
    int drawn = 0;
    for (const auto& item : layout.document.items)
        if (item.kind == ovex::userland::web::kItemImage && item.src == data_url) {
            ++drawn;
            EXPECT_EQ(item.width, 3);
        }
    // Stored once, but drawn at both places.
    EXPECT_EQ(drawn, 2);
}

TEST(PagedLayout, PrintColourKeepsLightTextOnlyOnDarkFills) {
    using ovex::userland::web::DisplayItem;
    // Two fills are laid out by hand: a dark one over rows 0 to 20 and a pale one over rows 50 to
    // 70. The 10 px high text is then moved between them.
    ovex::userland::web::LaidOutDocument doc;
    DisplayItem dark;
    dark.kind = ovex::userland::web::kItemFill;
    dark.x = 0, dark.y = 0, dark.width = 100, dark.height = 20, dark.color = 0xFF203040;
    DisplayItem pale = dark;
    pale.y = 50, pale.color = 0xFFEEEEEE;
    doc.items = {dark, pale};
    DisplayItem text;
    text.kind = ovex::userland::web::kItemText;
    text.x = 5, text.height = 10;
    // White at y 2 lies on the dark fill and keeps its colour. At 52 it lies on the pale fill, and
    // at 200 the light grey has no fill behind it, so both print as 0xFF111111. Fully clear text
    // is darkened too, while half-transparent red is not light and stays.
    struct Case {
        int32_t y;
        uint32_t color, printed;
    } cases[] = {
        {2, 0xFFFFFFFF, 0xFFFFFFFF},   {2, 0xFFDDDDDD, 0xFFDDDDDD},   {52, 0xFFFFFFFF, 0xFF111111},
        {200, 0xFFDDDDDD, 0xFF111111}, {200, 0x00FF0000, 0xFF111111}, {200, 0x80FF0000, 0x80FF0000},
    };
    for (const Case& c : cases) {
        text.y = c.y, text.color = c.color;
        EXPECT_EQ(print_color(doc, text), c.printed) << c.y << " " << std::hex << c.color;
    }
}

TEST(PagedLayout, FooterTokensAndTrailingBlankPages) {
    std::string html =
        "<p>one</p><div style=\"height:700px\"></div><p>end</p>"
        "<div style=\"height:2000px;background:#ffffff\"></div><p></p>";
    PagedLayout layout = laid_out(args(html, "body{margin:0}",
                                       options({{"footer", str("Page {PAGENO} of {nbpg} {PAGENO}")},
                                                {"header", str("{PAGENO}")}})));
    // The pages of white box after "end" are dropped.
    ASSERT_EQ(layout.page_count, 2);
    // The page index counts from 0 and the printed number from 1. Each {PAGENO} is replaced, not
    // just the first, and {nbpg} becomes the page count.
    EXPECT_EQ(footer_text(layout, 1), "Page 2 of 2 2");
    // The layout keeps the header as given, with its token still in it.
    EXPECT_EQ(layout.header, "{PAGENO}");
}

TEST(PagedLayout, TypedSourceWithoutScriptValues) {
    // The geometry already in the layout is kept; pictures come only through
    // the source's callback, and a picture already read is not asked again.
    const uint32_t px[4] = {0xFF0000FF, 0xFF0000FF, 0xFF0000FF, 0xFF0000FF};
    const std::vector<uint8_t> png = encode_png(px, 2, 2);
    std::vector<std::string> asked;
    PagedSource source;
    source.html = "<img src=\"a.png\"><img src=\"a.png\"><img src=\"b.png\">";
    source.css = "img{width:20px}";
    // Returning false means there is no such picture. The layout leaves it out and still succeeds.
    source.image_bytes = [&](const std::string& url, std::vector<uint8_t>& bytes, std::string&) {
        asked.push_back(url);
        if (url != "a.png") return false;
        bytes = png;
        return true;
    };
    PagedLayout layout;
    layout.page_width = 300, layout.page_height = 200;
    layout.margin_left = layout.margin_right = layout.margin_top = layout.margin_bottom = 10;
    std::string err;
    ASSERT_TRUE(lay_out_paged(source, "pdf_render", layout, err)) << err;
    EXPECT_EQ(layout.content_width, 280);
    EXPECT_EQ(layout.content_height, 180);
    ASSERT_EQ(layout.images.size(), 1u);
    EXPECT_EQ(layout.images[0].url, "a.png");
    // Images are visited from the last to the first, so b.png is asked for before a.png, and a.png
    // just once for its two uses.
    EXPECT_EQ(asked, (std::vector<std::string>{"b.png", "a.png"}));
    int drawn = 0;
    for (const auto& item : layout.document.items)
        if (item.kind == ovex::userland::web::kItemImage && item.src == "a.png") {
            ++drawn;
            // The style sheet's width wins over the picture's own 2 pixels.
            EXPECT_EQ(item.width, 20);
        }
    EXPECT_EQ(drawn, 2);
}

// A document is printed whole up to the bound on its display items and
// refused, naming the bound, past it.
TEST(PagedLayout, DisplayItemBoundFailsByName) {
    // Each i is a filled block without text and makes exactly one display item, so this string
    // stands for five.
    const std::string blocks = "<i></i><i></i><i></i><i></i><i></i>";
    std::string body;
    for (int i = 0; i < 60; ++i) body += blocks;  // 300 items
    // The bound is inclusive: 300 items pass and 301 fail.
    const struct {
        const char* what;
        std::string html;
        size_t limit;
        bool ok;
    } cases[] = {
        {"under the bound", body, 300, true},
        {"one past it", body + "<i></i>", 300, false},
    };
    for (const auto& c : cases) {
        PagedSource source;
        source.html = c.html;
        source.css = "i{display:block;height:4px;background:#f00}";
        PagedLayout layout;
        // Lowered so that a short document can reach the bound.
        layout.item_limit = c.limit;
        std::string err;
        EXPECT_EQ(lay_out_paged(source, "pdf_render", layout, err), c.ok) << c.what;
        if (c.ok) {
            EXPECT_EQ(layout.document.items.size(), 300u) << c.what;
        } else {
            EXPECT_EQ(err, "pdf_render() the document needs more than 300 display items, the most a printed "
                           "document holds") << c.what;
        }
    }
    // The default keeps more than a screen's layout does.
    std::string many;
    // Whole groups of five are added, so the total is kMaxDisplayItems + 5 if the constant divides
    // by 5. Were it 1000, 201 groups would make 1005.
    for (size_t i = 0; i < ovex::userland::web::kMaxDisplayItems / 5 + 1; ++i) many += blocks;
    PagedSource source;
    source.html = many;
    source.css = "i{display:block;height:1px;background:#f00}";
    PagedLayout layout;
    std::string err;
    ASSERT_TRUE(lay_out_paged(source, "pdf_render", layout, err)) << err;
    EXPECT_EQ(layout.document.items.size(), ovex::userland::web::kMaxDisplayItems + 5);
    // Adds up the items over all pages. An item listed on two pages would push the sum above the
    // item count, and a lost one would leave it short.
    size_t on_pages = 0;
    for (const auto& page : items_by_page(layout)) on_pages += page.size();
    EXPECT_EQ(on_pages, layout.document.items.size());
}
