// Replaced elements and drawn controls under the fixed font (10 px per
// character, line height 18, ascent 14): their sizes, labels and baselines,
// the bars of progress and meter, and the marks rendered as pictures.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "docs/layout/engine.h"
#include "layout_fixture.h"

namespace {

using namespace layout_test;

// Checks what images, media, inline SVG and form controls add to the display list and to the
// document's own pictures. Most tests lay out a fragment, pick items by kind or by text and
// compare sizes, labels and colours. Pictures that the document draws itself live in doc->images,
// and the items refer to them by key. lay_out_sized exists for images with a known natural size,
// which has to be in the document before layout runs.
Laid lay_out_sized(const std::string& markup, const std::vector<web::ImageSize>& sizes, int width = 800,
                   const std::string& css = "") {
    Laid l;
    // The tree comes first, because the author styles below are gathered from it.
    l.doc->root = web::parse_markup(markup);
    // Set before layout, which works out image sizes from them; an image not listed has no natural
    // ratio.
    l.doc->image_sizes = sizes;
    l.author = author_of(*l.doc->root, css);
    web::lay_out_document(*l.doc, l.author, fixed_font(), width, 0);
    return l;
}

const web::DisplayItem* first_of_kind(const Laid& l, uint8_t kind, int skip = 0) {
    // The decrement sits behind the &&, so skip counts only items of the wanted kind: 0 returns
    // the first match, 1 the second. The pointer leads into the document of l, which must stay
    // alive.
    for (const auto& it : l.doc->items)
        if (it.kind == kind && skip-- == 0) return &it;
    // Fewer matches than asked for; callers check for null before they read the item.
    return nullptr;
}

// Fills of a control, after its transparent place marker.
std::vector<web::DisplayItem> fills(const Laid& l) {
    // Holds copies, not pointers, so the result may outlive the layout; one test below passes in a
    // temporary.
    std::vector<web::DisplayItem> out;
    for (const auto& it : l.doc->items)
        if (it.kind == web::kItemFill && it.color != 0) out.push_back(it);
    return out;
}

TEST(ReplacedItems, CanvasVideoAndImageSizes) {
    // w and h are the size of the item in pixels. Where one side is missing it follows from the
    // ratio: n.png is 800 by 600, so a width of 200 gives 150 and a height of 60 gives 80. A
    // canvas 300 wide with aspect-ratio 3 is 100 tall.
    struct Row {
        const char* what;
        std::string body;
        uint8_t kind;
        int w, h;
    } rows[] = {
        {"canvas default", "<canvas></canvas>", web::kItemCanvas, 300, 150},
        {"canvas width 0 is one wide", "<canvas width=0></canvas>", web::kItemCanvas, 1, 150},
        {"canvas aspect ratio", "<canvas style='aspect-ratio:3'></canvas>", web::kItemCanvas, 300, 100},
        {"canvas attributes", "<canvas width=40 height=30></canvas>", web::kItemCanvas, 40, 30},
        {"video default", "<video src=movie.mp4></video>", web::kItemVideo, 300, 150},
        {"natural size fits the line", "<div style='width:400px'><img src=n.png></div>", web::kItemImage, 400, 300},
        {"width attribute keeps the ratio", "<img src=n.png width=200>", web::kItemImage, 200, 150},
        {"CSS height keeps the ratio", "<img src=n.png style='height:60px'>", web::kItemImage, 80, 60},
        // 50 × 75 / 100 is 37.5: rounded, not truncated.
        {"max-width shortens in proportion", "<img src=n.png style='width:100px;max-width:50px'>", web::kItemImage, 50,
         38},
        {"max-width keeps a CSS height", "<img src=n.png style='width:100px;height:70px;max-width:50px'>",
         web::kItemImage, 50, 70},
        {"max-height narrows in proportion", "<img src=n.png style='max-height:30px'>", web::kItemImage, 40, 30},
        {"aspect ratio without natural size", "<img src=u.png style='width:90px;aspect-ratio:3'>", web::kItemImage,
         90, 30},
        {"only a width attribute", "<img src=u.png width=120>", web::kItemImage, 120, 0},
    };
    for (const Row& r : rows) {
        // Only n.png has a natural size. u.png is left out, so its height comes from aspect-ratio
        // or, with a width alone, is 0.
        const Laid l = lay_out_sized(page(r.body), {{"n.png", 800, 600}});
        const web::DisplayItem* it = first_of_kind(l, r.kind);
        ASSERT_NE(it, nullptr) << r.what;
        EXPECT_EQ(it->width, r.w) << r.what;
        EXPECT_EQ(it->height, r.h) << r.what;
    }
}

TEST(ReplacedItems, SourcesAndLabels) {
    // The second video has neither source nor poster and shows the fallback title.
    const Laid v = lay_out(page("<video src=movie.mp4 poster=p.png></video><video></video>"));
    const web::DisplayItem* a = first_of_kind(v, web::kItemVideo);
    const web::DisplayItem* b = first_of_kind(v, web::kItemVideo, 1);
    // Both are checked at once, since both are dereferenced below.
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->title, "movie.mp4");
    EXPECT_EQ(a->poster, "p.png");
    EXPECT_EQ(b->title, "Video");
    const Laid c = lay_out(page("<canvas></canvas><canvas></canvas>"));
    const web::DisplayItem* c1 = first_of_kind(c, web::kItemCanvas);
    const web::DisplayItem* c2 = first_of_kind(c, web::kItemCanvas, 1);
    ASSERT_TRUE(c1 && c2);
    // rfind with position 0 matches only at the start, so this asks whether src begins with the
    // prefix.
    EXPECT_EQ(c1->src.rfind("canvas://", 0), 0u);
    // Two canvases need different sources, or they would refer to the same picture.
    EXPECT_NE(c1->src, c2->src);
    const Laid au = lay_out(page("<audio controls src=a.ogg></audio>"));
    EXPECT_NE(au.text("\xE2\x96\xB6 a.ogg  [0:00 / 0:00]"), nullptr);
    const Laid none = lay_out(page("<img alt=x>"));
    EXPECT_EQ(first_of_kind(none, web::kItemImage), nullptr) << "an image without a source makes no item";
}

TEST(ReplacedItems, InlineSvgRendersIntoTheDocumentsPictures) {
    const Laid l = lay_out(page("<p><svg><rect width='100%' height='100%' fill='red'/></svg></p>"
                                "<p><svg width=30 height=20 aria-label=pic></svg></p>"));
    ASSERT_EQ(l.doc->images.size(), 2u);
    // Keys number the pictures in document order, and an item finds its picture through the same
    // text in src.
    EXPECT_EQ(l.doc->images[0].key, "svg#0");
    EXPECT_EQ(l.doc->images[0].width, 15) << "no size: a square of the font size";
    // Row 7, column 7 of a picture 15 px wide: the centre, which the red rectangle must have
    // covered.
    EXPECT_EQ(l.doc->images[0].pixels[7 * 15 + 7], 0xFFFF0000u);
    EXPECT_EQ(l.doc->images[1].width, 30);
    EXPECT_EQ(l.doc->images[1].height, 20);
    const web::DisplayItem* second = first_of_kind(l, web::kItemImage, 1);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second->src, "svg#1");
    // The alternative text comes from aria-label.
    EXPECT_EQ(second->alt, "pic");
}

TEST(ReplacedItems, PicturesTheDocumentDrawsAreBoundedInAll) {
    // Each 4000 x 4000 picture holds 16 M pixels: a page of them must not
    // hold memory without end. The third passes the bound and is counted.
    std::string body;
    // 4000 * 4000 is 16,000,000 pixels, so three of them ask for 48 million.
    for (int i = 0; i < 3; ++i) body += "<p><svg width=4000 height=4000></svg></p>";
    const Laid l = lay_out(page(body + "<p><svg width=0 height=0></svg></p>"));
    // Two large ones, and the small square after the one that did not fit.
    EXPECT_EQ(l.doc->images.size(), 3u);
    // The third picture kept is the small square, not a large one: passing the bound once does not
    // stop later pictures that still fit.
    EXPECT_EQ(l.doc->images[2].width, 15);
    // Pictures left out are counted, so the loss can be seen in the document.
    EXPECT_EQ(l.doc->dropped, 1u);
    // After two large pictures, 32 million pixels are held. The checkbox would add 9 million and
    // is refused as well, so the bound lies between 32 and 41 million.
    const Laid marks = lay_out(page(body + "<input type=checkbox style='width:3000px;height:3000px'>"));
    EXPECT_EQ(marks.doc->dropped, 2u) << "a stretched mark counts against the same bound";
}

// Hours turn into a 12-hour clock: 13 becomes 01 PM, 00 becomes 12 AM and 12 stays 12 PM. An empty
// value shows the pattern. Text that is not in the full form, such as 9:30 without its leading
// zero, hour 24 or a datetime without a time, is shown unchanged.
TEST(InputTexts, DateAndTime) {
    struct Row {
        const char* type;
        const char* value;
        const char* shown;
    } rows[] = {
        {"time", "13:05", "01:05 PM"},      {"time", "00:30", "12:30 AM"},
        {"time", "12:00", "12:00 PM"},      {"time", "9:30", "9:30"},
        {"time", "24:00", "24:00"},         {"time", "", "--:-- --"},
        {"date", "2024-03-09", "03/09/2024"}, {"date", "2024-3-9", "2024-3-9"},
        {"date", "", "mm/dd/yyyy"},          {"datetime-local", "2024-03-09T07:45", "03/09/2024, 07:45 AM"},
        {"datetime-local", "2024-03-09", "2024-03-09"}, {"datetime-local", "", "mm/dd/yyyy, --:-- --"},
    };
    for (const Row& r : rows) EXPECT_EQ(web::date_input_text(r.type, r.value), r.shown) << r.type << " " << r.value;
}

// Finds the label each control draws. A password shows one star per character, and the label
// attribute of the selected option wins over its text.
TEST(ControlItems, Labels) {
    struct Row {
        const char* what;
        const char* body;
        const char* label;
    } rows[] = {
        {"password", "<input type=password value=abc>", "***"},
        {"time", "<input type=time value='13:05'>", "01:05 PM"},
        {"placeholder", "<input placeholder=hint>", "hint"},
        {"selected option", "<select><option>one<option selected label=Two>two</select>", "Two"},
        {"option in a group", "<select><optgroup><option>inner</option></optgroup></select>", "inner"},
        {"submit default", "<input type=submit>", "Submit"},
        {"button value", "<button value=v></button>", "v"},
        {"textarea placeholder", "<textarea placeholder=ph></textarea>", "ph"},
    };
    for (const Row& r : rows) {
        const Laid l = lay_out(page(r.body));
        EXPECT_NE(l.text(r.label), nullptr) << r.what;
    }
    // The placeholder depends on the value attribute being absent, not on its being empty.
    const Laid empty = lay_out(page("<input value='' placeholder=hint>"));
    EXPECT_EQ(empty.text("hint"), nullptr) << "a present but empty value shows nothing";
    // A hidden input paints no visible fill.
    EXPECT_EQ(fills(lay_out(page("<input type=hidden>"))).size(), 0u);
}

TEST(ControlItems, SizesFromAttributes) {
    // The UA frame: 1 px border and 2 px side paddings, so 6 px around
    // `size` characters of 10 px.
    struct Row {
        // Kept as text because "10px" is a case of its own: like "0", it counts as the default of
        // 20 characters.
        const char* size;
        // Characters times 10 plus the frame of 6: size 3 gives 30 + 6 = 36. The size 99999 counts
        // as 9999 characters, hence 99990 + 6.
        int border_width;
    } rows[] = {{"10px", 206}, {"5000", 50006}, {"99999", 99996}, {"3", 36}, {"0", 206}};
    for (const Row& r : rows) {
        // The page is 200000 px wide so that the widest field, 99996, is not limited by the page.
        const Laid l = lay_out(page(std::string("<input size='") + r.size + "'>"), "", 200000);
        const web::DisplayItem* b = first_of_kind(l, web::kItemBorder);
        ASSERT_NE(b, nullptr) << r.size;
        EXPECT_EQ(b->width, r.border_width) << r.size;
    }
}

TEST(ControlItems, CheckboxMarginBoxAndBaseline) {
    const Laid l = lay_out(page("<input type=checkbox style='margin:2px'>x"));
    const web::DisplayItem* mark = first_of_kind(l, web::kItemImage);
    ASSERT_NE(mark, nullptr);
    // The item covers the mark without its margin, so it starts 2 px in.
    EXPECT_EQ(mark->x, 2);
    EXPECT_EQ(mark->width, 13);
    EXPECT_EQ(mark->height, 13);
    const web::DisplayItem* x = l.text("x");
    ASSERT_NE(x, nullptr);
    // 2 + 13 + 2: the text starts where the right margin ends.
    EXPECT_EQ(x->x, 17) << "the margin box is 17 wide";
    // The baseline is 2 px above the margin box's bottom: the box's bottom
    // (mark y + 13) sits on the text's baseline, the margin below it.
    EXPECT_EQ(mark->y + 13, x->y + 14);
}

TEST(ControlItems, ProgressAndMeterBars) {
    // Without border and padding the control is exactly 100 by 10, so the width of a bar reads
    // directly as a percentage.
    const char* frame = "width:100px;height:10px;border:0;padding:0";
    // Takes a tag name with its attributes and returns the bar of that control. The closing tag is
    // the text up to the first space; without a space, find gives npos and substr takes the whole
    // string.
    auto bar = [&](const std::string& el) {
        const Laid l = lay_out(page("<" + el + " style='" + frame + "'></" + el.substr(0, el.find(' ')) + ">"));
        // The track is the first visible fill and the bar the second. With fewer than two, the
        // caller gets a default item.
        const auto f = fills(l);
        // The track, then the bar when it has width.
        return f.size() >= 2 ? f[1] : web::DisplayItem{};
    };
    EXPECT_EQ(bar("progress").width, 30) << "no value shows 30 %";
    EXPECT_EQ(bar("progress").color, 0xFF0075FFu);
    // 2 of 4 is half of the 100 px.
    EXPECT_EQ(bar("progress value=2 max=4").width, 50);
    EXPECT_EQ(bar("progress value=0.5 max=0").width, 50) << "a maximum that is not positive is 1";
    const Laid l = lay_out(page(std::string("<progress style='") + frame + "'></progress>"));
    const auto f = fills(l);
    ASSERT_GE(f.size(), 1u);
    // The track is 8 px tall inside a control of 10, which leaves 1 px above and 1 px below.
    EXPECT_EQ(f[0].height, 8);
    // The transparent place marker covers the border box.
    const web::DisplayItem* place = first_of_kind(l, web::kItemFill);
    // The place marker is the first fill and has colour 0, which is why fills() passes over it.
    ASSERT_TRUE(place && place->color == 0);
    EXPECT_EQ(f[0].y, place->y + 1) << "the track is centred in the control";
    const web::DisplayItem* outline = first_of_kind(l, web::kItemBorder);
    ASSERT_NE(outline, nullptr);
    // One byte per side, so the outline is 1 px all round although the element's own border is 0.
    EXPECT_EQ(outline->text, std::string(4, '\x01'));

    constexpr uint32_t green = 0xFF107C10, amber = 0xFFFFB900, red = 0xFFD83B01;
    // With low at 0.3 and high at 0.7, the side on which the optimum lies decides. For optimum
    // 0.8, a value above high is green, one in the middle amber and one below low red; for 0.1 the
    // order is reversed.
    struct Row {
        double optimum, value;
        uint32_t colour;
    } rows[] = {{0.8, 0.9, green}, {0.8, 0.5, amber}, {0.8, 0.1, red}, {0.1, 0.2, green},
                {0.1, 0.5, amber}, {0.1, 0.9, red},   {0.5, 0.5, green}, {0.5, 0.2, red}};
    for (const Row& r : rows) {
        const std::string m = "meter min=0 max=1 low=0.3 high=0.7 optimum=" + std::to_string(r.optimum) +
                              " value=" + std::to_string(r.value);
        EXPECT_EQ(bar(m).color, r.colour) << m;
    }
}

// Five controls give four pictures: the time field is only 20 px wide and gets no icon. The two
// checkboxes do not share a picture, although they look the same.
TEST(ControlMarks, EveryMarkIsAPictureOfItsOwn) {
    const Laid l = lay_out(page("<input type=checkbox><input type=checkbox><select><option>a</select>"
                                "<input type=date style='width:100px'><input type=time style='width:20px'>"));
    ASSERT_EQ(l.doc->images.size(), 4u) << "two checkboxes, the select arrow and the date icon";
    EXPECT_EQ(l.doc->images[0].key, "control#0");
    EXPECT_EQ(l.doc->images[1].key, "control#1");
    EXPECT_EQ(l.doc->images[2].width, 10);
    EXPECT_EQ(l.doc->images[2].height, 6);
    EXPECT_EQ(l.doc->images[3].width, 15);
    // Counts the items that refer to a control picture, so that no picture is left without an item
    // that shows it.
    int pointing = 0;
    for (const auto& it : l.doc->items)
        if (it.kind == web::kItemImage && it.src.rfind("control#", 0) == 0) ++pointing;
    EXPECT_EQ(pointing, 4);
    const Laid plain = lay_out(page("<select style='appearance:none'><option>a</select>"));
    // Without the native appearance the select draws no arrow, so there is no picture at all.
    EXPECT_TRUE(plain.doc->images.empty());
}

TEST(ControlMarks, AccentColours) {
    struct Row {
        const char* what;
        const char* body;
        // Extra author CSS. A white body makes the page light; the rows without it are laid out as
        // dark pages.
        const char* css;
        // Expected fill of the checked box. The disabled row shows grey although accent-color asks
        // for red.
        uint32_t accent;
    } rows[] = {
        {"dark page, disabled", "<input type=checkbox checked disabled style='accent-color:red'>", "", 0xFF6B6B6B},
        {"light page, accent-color", "<input type=checkbox checked style='accent-color:red'>",
         "body { background: white }", 0xFFFF0000},
        {"light page, theme accent", "<input type=checkbox checked>", "body { background: white }", 0xFF0075FF},
        {"dark page, theme accent", "<input type=checkbox checked>", "", 0xFF99C8FF},
    };
    for (const Row& r : rows) {
        const Laid l = lay_out(page(r.body), r.css);
        ASSERT_EQ(l.doc->images.size(), 1u) << r.what;
        const auto& im = l.doc->images[0];
        // The pixel index below uses 13 as the row length, so another width would read the wrong
        // pixel. Row 1, column 6 is index 19.
        ASSERT_EQ(im.width, 13);
        // The top edge's middle is accent fill, clear of the tick.
        EXPECT_EQ(im.pixels[1 * 13 + 6], r.accent) << r.what;
    }
}

// Eight characters need 80 px, more than either control has. The text item keeps the full string
// and is cut by its clip rectangle.
TEST(ControlItems, LabelsAreClippedToTheirRoom) {
    const Laid l = lay_out(page("<input value=abcdefgh style='width:30px;padding:0;border:0'>"
                                "<select style='width:60px;padding:0;border:0'><option>abcdefgh</select>"));
    const web::DisplayItem* input = l.text("abcdefgh");
    ASSERT_NE(input, nullptr);
    EXPECT_EQ(input->clipped, 1);
    // The item itself is limited to the room as well, not only its clip.
    EXPECT_EQ(input->width, 30);
    EXPECT_EQ(input->clip.width, 30);
    // Both controls draw the same text, so the select's label is found as the item that is not the
    // input's, compared by address.
    const web::DisplayItem* select = nullptr;
    for (const auto& it : l.doc->items)
        if (it.kind == web::kItemText && it.text == "abcdefgh" && &it != input) select = &it;
    ASSERT_NE(select, nullptr);
    // 60 - 18 = 42.
    EXPECT_EQ(select->clip.width, 42) << "the arrow keeps 18 px";
}

// Two rows of 18 px give room for 36 px. "aa bb" is 5 characters and just fills 5 columns, while
// "dd ee ff" would have to break after "ee".
TEST(ControlItems, TextareaShowsTheLinesThatFit) {
    const Laid l = lay_out(page("<textarea rows=2 cols=5 style='padding:0;border:0'>aa bb\ncc\ndd ee ff</textarea>"));
    EXPECT_NE(l.text("aa bb"), nullptr);
    EXPECT_NE(l.text("cc"), nullptr);
    // Looks for the wrapped piece "dd ee", since the full source line would not appear as one item
    // in any case.
    EXPECT_EQ(l.text("dd ee"), nullptr) << "a third line does not fit two rows";
    EXPECT_EQ(l.text("cc")->y - l.text("aa bb")->y, 18);
}

}  // namespace
