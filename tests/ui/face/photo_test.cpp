// The photo kind: the drawn box and visible part under zoom, view and the
// height cap; the overlay of marks, outline, links and handles with their
// colours; label places; and reading a picture through the host once.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "ui/face/kinds_plot.h"
#include "ui/face/rasterize.h"
#include "ui/images/decoded_image.h"

namespace {

namespace face = ovex::userland::face;
using Opts = std::vector<std::pair<std::string, std::string>>;

// The fill is one opaque colour because these tests check where things are drawn, not which pixel
// is taken. Both sides are widened before the product, so it is not formed in 32 bits.
std::shared_ptr<face::Bitmap> picture(std::int32_t w, std::int32_t h) {
    auto b = std::make_shared<face::Bitmap>();
    b->width = w;
    b->height = h;
    b->pixels.assign(static_cast<std::size_t>(w) * static_cast<std::size_t>(h), 0xff336699u);
    return b;
}

// A pane holding one photo at (16, 16), the pane width less 32 wide.
struct Pane {
    // Open to the tests, which put shared pictures, fields and host hooks in place before show(),
    // since show() already runs a layout that reads them.
    face::Runtime rt;
    // Runs again for each Pane a test builds, so registering the kinds has to stand being repeated
    // within one process.
    Pane() { face::register_plot_kinds(); }
    // Loads a face with this one widget, lays it out and returns the height the widget took: the
    // content height less the 16 pixels of padding above and below. A 1000 x 800 picture in the
    // default pane is drawn 500 x 400, so content_height is 432 and the result 400.
    std::int32_t show(Opts opts, std::int32_t pane_w = 532) {
        auto w = std::make_shared<face::Widget>();
        w->kind = "photo";
        w->opts = std::move(opts);
        face::FaceSpec spec;
        spec.roots = {w};
        rt.load(std::move(spec));
        rt.layout(16, pane_w, 4000);
        return rt.content_height - 32;
    }
    // The pointer leads into the runtime's draw list, so use it before the next layout rebuilds
    // that list. It is null when no item has the kind, which is how tests check that no picture
    // (kind 7) was drawn.
    const face::DrawItem* first(std::uint8_t kind) const {
        for (const auto& d : rt.impl->draw_list) {
            if (d.kind == kind) return &d;
        }
        return nullptr;
    }
    // Copies the strokes in drawing order. Callers depend on that order, as each segment is a dark
    // stroke followed directly by its coloured one.
    std::vector<face::DrawItem> lines() const {
        std::vector<face::DrawItem> out;
        for (const auto& d : rt.impl->draw_list) {
            if (d.kind == 5) out.push_back(d);
        }
        return out;
    }
    // The handle rings drawn in a point's own colour (24 x 24, radius 12).
    std::vector<face::DrawItem> handles() const {
        std::vector<face::DrawItem> out;
        for (const auto& d : rt.impl->draw_list) {
            // One such ring is expected for each point inside the visible part, so the count tells
            // how many points were kept. Its x and y are the ring's corner; adding the radius of
            // 12 gives the point itself.
            if (d.kind == 3 && d.radius == 12) out.push_back(d);
        }
        return out;
    }
    std::vector<face::DrawItem> texts(const std::string& t) const {
        std::vector<face::DrawItem> out;
        for (const auto& d : rt.impl->draw_list) {
            // The whole text has to match, so a label that was shortened or joined with other text
            // would not be found.
            if (d.kind == 4 && d.text == t) out.push_back(d);
        }
        return out;
    }
};

TEST(PhotoLayout, DrawnBoxAndVisiblePartUnderZoomViewAndHeight) {
    // The fields x, w and h are the drawn box in pane pixels; src is the part of the picture in
    // whole pixels and visible the same part before truncation. Zoom 20 is held to 8: 1000 / 8 is
    // 125 wide, starting at (1000 - 125) / 2 = 437.5, so src has 437. For the height cap, 200 x
    // 100 would be 500 x 250; a height of 60 makes it 120 wide, moved right by (500 - 120) / 2 =
    // 190.
    struct Case {
        const char* what;
        std::int32_t pw, ph;
        Opts opts;
        const char* zoom_field;
        const char* view;
        std::int32_t x, w, h;
        std::int32_t src[4];
        double visible[4];
    } cases[] = {
        {"zoom 2 at 250,200", 1000, 800, {{"id", "ph"}}, "2", "250,200", 16, 500, 400, {0, 0, 500, 400},
         {0, 0, 500, 400}},
        {"zoom 20 is 8, centred", 1000, 800, {{"id", "ph"}}, "20", "", 16, 500, 400, {437, 350, 125, 100},
         {437.5, 350, 125, 100}},
        {"zoom 0.5 is 1", 1000, 800, {{"id", "ph"}}, "0.5", "", 16, 500, 400, {0, 0, 1000, 800}, {0, 0, 1000, 800}},
        {"no number is 1", 1000, 800, {{"id", "ph"}, {"zoom", "3"}}, "abc", "", 16, 500, 400, {0, 0, 1000, 800},
         {0, 0, 1000, 800}},
        {"empty field: the option", 1000, 800, {{"id", "ph"}, {"zoom", "4"}}, "", "", 16, 500, 400,
         {375, 300, 250, 200}, {375, 300, 250, 200}},
        {"a corner view is clamped inside", 1000, 800, {{"id", "ph"}}, "4", "990,790", 16, 500, 400,
         {750, 600, 250, 200}, {750, 600, 250, 200}},
        {"a view below zero is clamped", 1000, 800, {{"id", "ph"}}, "4", "-50,10;600,600", 16, 500, 400,
         {0, 0, 250, 200}, {0, 0, 250, 200}},
        {"without an id the fields are not read", 1000, 800, {{"zoom", "2"}}, "8", "0,0", 16, 500, 400,
         {250, 200, 500, 400}, {250, 200, 500, 400}},
        {"height cap narrows and centres", 200, 100, {{"id", "ph"}, {"height", "60"}}, "", "", 16 + 190, 120, 60,
         {0, 0, 200, 100}, {0, 0, 200, 100}},
        {"a height above the natural one changes nothing", 200, 100, {{"id", "ph"}, {"height", "900"}}, "", "", 16,
         500, 250, {0, 0, 200, 100}, {0, 0, 200, 100}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Pane p;
        p.rt.set_shared("pic", picture(c.pw, c.ph));
        // Both fields go in before show() and are set for rows without an id too. There the zoom
        // option 2 has to win over the field's 8, as no id links the widget to "ph".
        p.rt.impl->fields["ph@zoom"] = c.zoom_field;
        p.rt.impl->fields["ph@view"] = c.view;
        Opts o = c.opts;
        o.push_back({"src", "pic"});
        EXPECT_EQ(p.show(o), c.h);
        const face::DrawItem* d = p.first(7);
        ASSERT_NE(d, nullptr);
        EXPECT_EQ(d->x, c.x);
        EXPECT_EQ(d->y, 16);
        EXPECT_EQ(d->w, c.w);
        EXPECT_EQ(d->h, c.h);
        EXPECT_EQ(d->src_x, c.src[0]);
        EXPECT_EQ(d->src_y, c.src[1]);
        EXPECT_EQ(d->src_w, c.src[2]);
        EXPECT_EQ(d->src_h, c.src[3]);
        // Rows that have an id list it first. Without one the layout keeps its state under the
        // empty string, so the lookups below still find the visible part and the picture size.
        const std::string id = c.opts[0].first == "id" ? c.opts[0].second : "";
        const auto v = p.rt.impl->visible_parts[id];
        // Compared as doubles because the visible part keeps its fraction, 437.5 in the zoom 20
        // row, where the drawn item has whole pixels.
        for (int i = 0; i < 4; ++i) EXPECT_DOUBLE_EQ(v[i], c.visible[i]) << i;
        const auto s = p.rt.impl->content_sizes[id];
        EXPECT_EQ(s.first, c.pw);
        EXPECT_EQ(s.second, c.ph);
        // The widget's box is the drawn rectangle.
        bool boxed = false;
        for (const auto& hb : p.rt.hit_boxes) {
            // Boxes without a widget have to be passed over before the kind is read. In the height
            // cap row the box must be 120 wide at 206, not the 500 pixels the pane offers, so the
            // empty sides do not count as the photo.
            boxed |= hb.whole && hb.widget && hb.widget->kind == "photo" && hb.x == c.x && hb.w == c.w && hb.h == c.h;
        }
        EXPECT_TRUE(boxed);
    }
}

TEST(PhotoLayout, AMissingPictureIsOneLineAndNoState) {
    // Neither source is shared and no host hook is set, so both fail. The empty name leaves two
    // spaces in a row in the message, and the exact comparison expects them.
    for (const char* src : {"", "gone.png"}) {
        Pane p;
        const std::int32_t h = p.show({{"id", "ph"}, {"src", src}});
        const std::string want = std::string("The picture ") + src + " could not be read";
        ASSERT_EQ(p.texts(want).size(), 1u) << src;
        EXPECT_EQ(p.texts(want)[0].colour, face::current_palette().bad);
        EXPECT_EQ(h, face::line_height(face::ui_font(13, false, false)) + 2);
        // Uses count() because operator[] would itself create the entry whose absence is being
        // checked.
        EXPECT_EQ(p.rt.impl->visible_parts.count("ph"), 0u);
        EXPECT_EQ(p.first(7), nullptr);
    }
}

TEST(PhotoLayout, AFileIsReadAndDecodedOnceAndABadOneEveryTime) {
    // A real encoded PNG, so the passing row goes through the same decoder as a file from disk
    // would.
    std::vector<std::uint32_t> px(30 * 20, 0xff00ff00u);
    const auto png = ovex::userland::velth::encode_png(px.data(), 30, 20);
    // The widget is laid out three times, so reads is 1 when the decoded picture is kept and 3
    // when a failure is not remembered. An empty result from the hook counts as a failure, like
    // bytes that do not decode.
    struct Case {
        std::string bytes;
        int reads;
        bool shown;
    } cases[] = {{std::string(png.begin(), png.end()), 1, true}, {"not a picture", 3, false}, {"", 3, false}};
    for (const Case& c : cases) {
        Pane p;
        int reads = 0;
        face::HostBindings host;
        host.read_text_file = [&](const std::string& path) {
            EXPECT_EQ(path, "shot.png");
            ++reads;
            return c.bytes;
        };
        // Has to come before show(), whose layout makes the first read.
        p.rt.set_host(std::move(host));
        p.show({{"id", "ph"}, {"src", "shot.png"}});
        // The second and third layouts change nothing in the face; they are there to show whether
        // the file is read again.
        p.rt.layout(16, 532, 4000);
        p.rt.layout(16, 532, 4000);
        EXPECT_EQ(reads, c.reads);
        EXPECT_EQ(p.first(7) != nullptr, c.shown);
        if (c.shown) {
            EXPECT_EQ(p.rt.impl->content_sizes["ph"].first, 30);
            // The small picture is scaled up to the full 500 pixels. Integer division gives 10000
            // / 30 = 333 for the height.
            EXPECT_EQ(p.first(7)->h, 500 * 20 / 30);
        }
    }
}

TEST(PhotoOverlay, PointsMapThroughZoomAndView) {
    // 1000 x 800 at width 500, zoom 2 about (600, 500): the visible part
    // starts at (350, 300) and one picture pixel is one pane pixel.
    Pane p;
    p.rt.set_shared("pic", picture(1000, 800));
    p.rt.impl->fields["ph@zoom"] = "2";
    p.rt.impl->fields["ph@view"] = "600,500";
    // The visible part is 350..850 by 300..700, so a point's place is its coordinates less (350,
    // 300). That leaves (849, 699) at (499, 399), the last pixel inside, while 349.5 gives -0.5,
    // which rounds to -1 and falls outside.
    p.show({{"id", "ph"}, {"src", "pic"}, {"points", "600,500;351.5,300.4;10,10;849,699;349.5,400;600,299.5"}});
    const auto h = p.handles();
    // (10, 10) is far outside; half a pixel left of or above the visible
    // part rounds away from it, to the pixel before the picture's edge.
    ASSERT_EQ(h.size(), 3u);
    // The second point has offsets 1.5 and 0.4, which round to 2 and 0; plain truncation would
    // give 1 and fail here.
    const std::int32_t want[3][2] = {{16 + 250, 16 + 200}, {16 + 2, 16 + 0}, {16 + 499, 16 + 399}};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(h[static_cast<std::size_t>(i)].x + 12, want[i][0]) << i;
        EXPECT_EQ(h[static_cast<std::size_t>(i)].y + 12, want[i][1]) << i;
    }
    // The field takes the option's text unchanged, with the points that are not drawn and their
    // fractions, so changing the view later loses none of them.
    EXPECT_EQ(p.rt.impl->fields["ph"], "600,500;351.5,300.4;10,10;849,699;349.5,400;600,299.5")
        << "the option seeds the field";
}

TEST(PhotoOverlay, ThePointsOptionSeedsTheFieldOnlyOnce) {
    Pane p;
    p.rt.set_shared("pic", picture(100, 100));
    // A field that already has a value wins over the points option, so points a user has moved are
    // not put back by a layout.
    p.rt.impl->fields["ph"] = "10,10";
    p.show({{"id", "ph"}, {"src", "pic"}, {"points", "50,50;60,60"}}, 132);
    EXPECT_EQ(p.handles().size(), 1u);
    EXPECT_EQ(p.rt.impl->fields["ph"], "10,10");
    Pane q;  // without an id the option is the points
    q.rt.set_shared("pic", picture(100, 100));
    // A record that does not parse is dropped without ending the list: the point after "junk"
    // still gets its handle.
    q.show({{"src", "pic"}, {"points", "50,50;junk;60,60"}}, 132);
    EXPECT_EQ(q.handles().size(), 2u);
}

TEST(PhotoOverlay, OutlineLinksAndColours) {
    // At half size these corners all fall inside the drawn picture, so no stroke is cut and all
    // four handles appear in each row.
    const std::string pts = "100,100;300,100;300,300;100,300";
    const std::uint32_t accent = face::current_palette().accent, warn = face::current_palette().warn;
    // With quad alone the first points up to its number are accent and the rest warn; quad 9 is
    // limited to the 4 points there are. In the links row "1-9" names no ninth point and "x" is no
    // pair, so two links remain. The link 0-2 stays accent although point 2 itself is warn.
    struct Case {
        const char* what;
        Opts opts;
        std::size_t segments;                 // each drawn twice
        std::vector<std::uint32_t> coloured;  // the over-strokes in order
        std::vector<std::uint32_t> points;
    } cases[] = {
        {"quad 1 draws no outline", {{"quad", "1"}}, 0, {}, {accent, warn, warn, warn}},
        {"quad 2 goes there and back", {{"quad", "2"}}, 2, {accent, accent}, {accent, accent, warn, warn}},
        {"quad 9 is the point count", {{"quad", "9"}}, 4, {accent, accent, accent, accent}, {accent, accent, accent, accent}},
        {"links skip missing points; warn lists colours",
         {{"links", "0-2;1-9;x;3-1"}, {"warn", "3, 2"}},
         2,
         {accent, warn},
         {accent, accent, warn, warn}},
        {"links alone: everything accent", {{"links", "0-1"}, {"quad", "1"}}, 1, {accent}, {accent, accent, accent, accent}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Pane p;
        p.rt.set_shared("pic", picture(1000, 800));
        Opts o = {{"id", "ph"}, {"src", "pic"}, {"points", pts}};
        for (const auto& e : c.opts) o.push_back(e);
        p.show(o);
        const auto lines = p.lines();
        // Stops the test on a wrong count, as the loop below indexes the strokes in pairs.
        ASSERT_EQ(lines.size(), 2 * c.segments);
        for (std::size_t i = 0; i < c.segments; ++i) {
            // The even stroke is the dark one, 4 wide, and the odd one on top is 2 wide in the
            // segment's colour, leaving a dark rim that keeps it readable on a picture of similar
            // colour.
            EXPECT_EQ(lines[2 * i].colour, 0xb0000000u);
            EXPECT_EQ(lines[2 * i].radius, 4);
            EXPECT_EQ(lines[2 * i + 1].colour, c.coloured[i]) << i;
            EXPECT_EQ(lines[2 * i + 1].radius, 2);
            EXPECT_EQ(lines[2 * i].flags, 0) << "photo strokes ignore their alpha";
        }
        const auto h = p.handles();
        ASSERT_EQ(h.size(), c.points.size());
        for (std::size_t i = 0; i < h.size(); ++i) EXPECT_EQ(h[i].colour, c.points[i]) << i;
    }
}

TEST(PhotoOverlay, SegmentsAreCutAtThePictureEdge) {
    // Zoom 2 about the centre of 1000 x 800 shows 250..750 x 200..600.
    Pane p;
    p.rt.set_shared("pic", picture(1000, 800));
    p.rt.impl->fields["ph@zoom"] = "2";
    // The side from (500, 0) back to (0, 400) meets the visible part in one point, its corner
    // (250, 200), and is still drawn. The second mark, "5|5", has too few parts and adds nothing,
    // which leaves four segments and so eight strokes.
    p.show({{"id", "ph"}, {"src", "pic"}, {"points", "0,400;500,400;500,0"}, {"quad", "3"},
            {"marks", "0|0|1000|800|M;5|5"}});
    const auto lines = p.lines();
    // The mark's diagonal, then the triangle's three sides.
    ASSERT_EQ(lines.size(), 8u);
    for (const auto& d : lines) {
        EXPECT_GE(d.x, 16);
        EXPECT_GE(d.y, 16);
        // For a stroke w and h are the way from its start to its end, so this sum is the other end
        // and must not pass the last drawn column, 515.
        EXPECT_LE(d.x + d.w, 16 + 499);
        EXPECT_LE(d.y + d.h, 16 + 399);
    }
    // The mark: width 3 dark, then width 1 yellow, corner to corner.
    EXPECT_EQ(lines[0].radius, 3);
    EXPECT_EQ(lines[1].colour, 0xffffd60au);
    // (-234, -184)-(766, 616) enters at (16, 16) and leaves through the
    // bottom row 415 at x 514.75, truncated.
    EXPECT_EQ(lines[1].x, 16);
    EXPECT_EQ(lines[1].y, 16);
    // The bottom row is reached 599 / 800 of the way along, at -234 + 748.75 = 514.75. Truncated
    // that is 514, which is 498 from the start at 16.
    EXPECT_EQ(lines[1].w, 498);
    EXPECT_EQ(lines[1].h, 399);
    EXPECT_EQ(p.handles().size(), 1u) << "only (500, 400) is inside";
    EXPECT_TRUE(p.texts("M").empty()) << "the mark's end (1000, 800) is outside: no label";
}

TEST(PhotoLabels, PlacesAvoidHandlesAndEarlierLabels) {
    // The expected places are computed from this font's line height and text width, so it has to
    // be the font the labels are drawn in.
    const face::FontKey f = face::ui_font(11, true, false);
    const std::int32_t lh = face::line_height(f);
    // One point in the middle of a 500 x 400 picture: first spot, right of
    // the handle and above it.
    {
        Pane p;
        p.rt.set_shared("pic", picture(500, 400));
        p.show({{"id", "ph"}, {"src", "pic"}, {"points", "250,200"}, {"labels", "Ann"},
                {"marks", "0|0|280|198|Mk"}});
        const std::int32_t px = 16 + 250, py = 16 + 200;
        // A label's box is its text line plus 4 in height and, further down, the text width plus
        // 8.
        const std::int32_t bh = lh + 4;
        const auto t = p.texts("Ann");
        ASSERT_EQ(t.size(), 1u);
        // The box begins 15 to the right of the point, clear of the 12 pixel ring, and the text
        // begins 4 inside the box.
        EXPECT_EQ(t[0].x, px + 15 + 4);
        // The box ends 4 above the point, and its text sits 1 below the box's top edge.
        EXPECT_EQ(t[0].y, py - bh - 4 + 1);
        EXPECT_EQ(t[0].colour, 0xffffffffu);
        // The mark label (gap 3) ends just right of that label: its first
        // spot overlaps it, so it goes to the second, below its anchor.
        const auto m = p.texts("Mk");
        ASSERT_EQ(m.size(), 1u);
        EXPECT_EQ(m[0].x, 16 + 280 + 3 + 3);
        // The second spot lies the gap of 3 below the mark's end, plus 1 from the box edge to the
        // text.
        EXPECT_EQ(m[0].y, 16 + 198 + 4);
        EXPECT_EQ(m[0].colour, 0xffffd60au);
    }
    // Handles every 20 pixels fill the picture: no spot is free, so the
    // label takes its first spot, clamped into the picture.
    {
        std::string pts;
        // Six rows of six points, row by row, so point 28 is row 4, column 4. The text ends with a
        // semicolon, and the empty record after it must not add a point.
        for (int y = 0; y <= 100; y += 20) {
            for (int x = 0; x <= 100; x += 20) pts += std::to_string(x) + "," + std::to_string(y) + ";";
        }
        Pane p;
        p.rt.set_shared("pic", picture(100, 100));
        // Thirty-five commas separate 36 labels. Inserting after the first 28 commas fills label
        // 28 and leaves the others empty.
        std::string labels(35, ',');
        labels.insert(28, "Corner");  // point 28: (80, 80)
        p.show({{"id", "ph"}, {"src", "pic"}, {"points", pts}, {"labels", labels}}, 132);
        const auto t = p.texts("Corner");
        ASSERT_EQ(t.size(), 1u);
        const std::int32_t bw = face::text_width("Corner", f) + 8, bh = lh + 4;
        // The inner max keeps the upper bound from dropping below 16 when the label is wider than
        // the picture; std::clamp is undefined when its bounds are reversed.
        const std::int32_t left = std::clamp(16 + 80 + 15, 16, std::max(16, 16 + 100 - bw));
        const std::int32_t top = std::clamp(16 + 80 - bh - 4, 16, std::max(16, 16 + 100 - bh));
        EXPECT_LT(left, 16 + 80 + 15) << "the spot was clamped";
        EXPECT_EQ(t[0].x, left + 4);
        EXPECT_EQ(t[0].y, top + 1);
    }
}

}  // namespace
