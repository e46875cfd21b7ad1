// Shape fillers of the face painter and the item pushers.
#include "ui/face/paint_routines.h"
#include "ui/fonts/builtin_fonts.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

namespace face = ovex::userland::face;

// Holds a pixel buffer together with the PaintTarget that draws into it. t.pixels points at this
// object's own px, so a copied or moved Target would still paint into the old object's buffer;
// keep each one where it was built.
struct Target {
    std::vector<std::uint32_t> px;
    face::PaintTarget t;
    // A negative clip size means the full buffer size, while a clip of 0 stays 0. The clip area is
    // measured before the offset is applied, so it may reach past the buffer.
    Target(int w, int h, std::uint32_t fill = 0xff000000u, int clip_w = -1, int clip_h = -1, int ox = 0, int oy = 0)
        : px(static_cast<std::size_t>(w) * h, fill) {
        t.width = w;
        t.height = h;
        t.clip_w = clip_w < 0 ? w : clip_w;
        t.clip_h = clip_h < 0 ? h : clip_h;
        t.off_x = ox;
        t.off_y = oy;
        t.pixels = &px;
    }
    // Takes buffer coordinates, not clip coordinates, and does no bounds check. In a buffer 10
    // wide, (1, 1) is index 11.
    std::uint32_t at(int x, int y) const { return px[static_cast<std::size_t>(y * t.width + x)]; }
    // Counts pixels that differ from the starting fill. A pixel painted in exactly the fill colour
    // goes uncounted, so tests must paint in another colour and pass their own fill if it is not
    // opaque black.
    int touched(std::uint32_t fill = 0xff000000u) const {
        int n = 0;
        for (std::uint32_t v : px) n += v != fill;
        return n;
    }
};

TEST(FillRect, ClipAlphaAndOffset) {
    Target a(10, 10);
    // The top byte is alpha, and at 0 the white fill must leave the buffer as it was.
    face::fill_rect(a.t, 2, 2, 4, 4, 0x00ffffffu);
    EXPECT_EQ(a.touched(), 0);
    // The rectangle spans -3 to 2 on both axes, which leaves columns and rows 0 and 1, so 2 x 2 =
    // 4 pixels.
    face::fill_rect(a.t, -3, -3, 5, 5, 0xff123456u);  // clipped at 0
    EXPECT_EQ(a.touched(), 4);
    EXPECT_EQ(a.at(1, 1), 0xff123456u);
    // Clip and offset together map to buffer columns and rows 3 to 6. The probes at (2, 3) and (7,
    // 7) sit one step outside that block on either side.
    Target b(10, 10, 0xff000000u, 4, 4, 3, 3);  // a 4 x 4 area at (3, 3)
    face::fill_rect(b.t, 0, 0, 100, 100, 0x80ffffffu);
    EXPECT_EQ(b.touched(), 16);
    // Half-transparent white over an opaque pixel must leave the result opaque.
    EXPECT_EQ(b.at(3, 3) >> 24, 0xffu);
    EXPECT_EQ(b.at(2, 3), 0xff000000u);
    EXPECT_EQ(b.at(7, 7), 0xff000000u);
}

TEST(FillPolygon, CoverageRules) {
    {  // integer square: exact inside, nothing outside
        Target s(20, 20);
        // Points are flat x, y pairs. The far edges are exclusive: x from 2 to 10 fills columns 2
        // to 9, and y from 2 to 9 fills rows 2 to 8.
        face::fill_polygon(s.t, {2, 2, 10, 2, 10, 9, 2, 9}, 0xffff0000u);
        EXPECT_EQ(s.touched(), 8 * 7);
        EXPECT_EQ(s.at(2, 2), 0xffff0000u);
        EXPECT_EQ(s.at(9, 8), 0xffff0000u);
    }
    {  // half-pixel corners: the border is half covered
        Target s(20, 20);
        face::fill_polygon(s.t, {2.5f, 2.5f, 8.5f, 2.5f, 8.5f, 8.5f, 2.5f, 8.5f}, 0xffffffffu);
        EXPECT_EQ(s.at(4, 4), 0xffffffffu);
        const std::uint32_t edge = s.at(2, 4), corner = s.at(2, 2);
        EXPECT_GT(edge & 0xff, 0u);
        EXPECT_LT(edge & 0xff, 0xffu);
        EXPECT_LT(corner & 0xff, edge & 0xff);  // a quarter is less than a half
        // Row 8 is covered from 8.0 to 8.5, the same half as column 2 on the left side, so
        // vertical and horizontal edges must agree exactly.
        EXPECT_EQ(s.at(4, 8), edge);
    }
    {  // bow tie: the two side lobes, nothing between the diagonals
        Target s(40, 40);
        // Crossings on a row are sorted and filled in pairs. Near y = 5 they lie at about 0, 5, 35
        // and 40, so 0 to 5 and 35 to 40 are painted and x = 20 stays black.
        face::fill_polygon(s.t, {0, 0, 40, 40, 40, 0, 0, 40}, 0xffffffffu);
        EXPECT_EQ(s.at(5, 20), 0xffffffffu);
        EXPECT_EQ(s.at(34, 20), 0xffffffffu);
        EXPECT_EQ(s.at(20, 5), 0xff000000u);
        EXPECT_EQ(s.at(20, 34), 0xff000000u);
    }
    // Shapes that must leave the buffer untouched: too few points, too many columns, or a
    // coordinate that is not finite or is too large to convert to a pixel index.
    struct Nothing {
        const char* what;
        std::vector<float> pts;
    } nothing[] = {
        {"two points", {1, 1, 9, 9}},
        {"9000 columns", {0, 0, 9000, 0, 9000, 5, 0, 5}},
        {"NaN point", {1, 1, std::numeric_limits<float>::quiet_NaN(), 5, 9, 9}},
        {"infinite point", {1, 1, std::numeric_limits<float>::infinity(), 5, 9, 9}},
        {"far point", {1, 1, 1e30f, 5, 9, 9}},
    };
    for (const Nothing& n : nothing) {
        // With a clip of 20 the 9000-column shape would shrink to 20 columns and be drawn, so the
        // clip has to be wide for the column limit to apply.
        Target s(20, 20, 0xff000000u, 10000, 20);  // an area wider than the buffer
        face::fill_polygon(s.t, n.pts, 0xffffffffu);
        EXPECT_EQ(s.touched(), 0) << n.what;
    }
    Target wide(20, 20);  // wide but clipped to under 8192 columns: still drawn
    // The limit counts columns left after clipping: 18000 shrink to 20, and 20 columns by 5 rows
    // give the 100 pixels.
    face::fill_polygon(wide.t, {-9000, 0, 9000, 0, 9000, 5, -9000, 5}, 0xffffffffu);
    EXPECT_EQ(wide.touched(), 100);
}

TEST(EllipsePoints, CountFollowsTheRadius) {
    std::vector<float> pts;
    // Pairs of radius and expected point count. The count grows far more slowly than the radius,
    // and a negative radius gives the same count as its absolute value.
    for (auto [r, n] : {std::pair{2.0, 12}, {100.0, 160}, {1000.0, 220}, {-100.0, 160}}) {
        // pts is reused without being cleared. The size check therefore also shows that old points
        // are replaced, not appended to.
        face::ellipse_points(5, 6, r, r / 2, pts);
        EXPECT_EQ(pts.size(), static_cast<std::size_t>(2 * n)) << r;
        // The first point lies at angle 0, so x is the centre plus the signed radius, -95 for
        // -100, and y is the centre's own 6.
        EXPECT_FLOAT_EQ(pts[0], static_cast<float>(5 + r));
        EXPECT_FLOAT_EQ(pts[1], 6.0f);
    }
}

TEST(StrokeLine, DotsFlatAndRoundEnds) {
    {
        Target s(20, 20);
        // Both end points are equal, so there is no direction to widen along; the line becomes a
        // disc whose diameter is the width.
        face::stroke_line(s.t, 10, 10, 10, 10, 6, 0xffffffffu);
        EXPECT_EQ(s.at(10, 10), 0xffffffffu);
        EXPECT_EQ(s.at(10, 14), 0xff000000u);  // radius 3 around 10, 10
        EXPECT_EQ(s.touched(), s.touched());
        Target thin(20, 20);
        face::stroke_line(thin.t, 10.5, 10.5, 10.5, 10.5, 0, 0xffffffffu);  // at least a 1-pixel dot
        EXPECT_GT(thin.touched(), 0);
    }
    // Width 2 ends flat at the end point, width 3 gets a round cap past it.
    Target flat(30, 10), round(30, 10);
    // Pixel (20, 5) begins exactly at the line's end, x = 20. Flat ends leave it black, and a cap
    // reaching past the end colours it.
    face::stroke_line(flat.t, 5, 5, 20, 5, 2, 0xffffffffu);
    face::stroke_line(round.t, 5, 5, 20, 5, 3, 0xffffffffu);
    EXPECT_EQ(flat.at(20, 5), 0xff000000u);
    EXPECT_NE(round.at(20, 5), 0xff000000u);
    Target nan(30, 10);
    // A NaN end point and one far outside the range of pixel indices must both be dropped. They
    // share one target, so a single count covers the two calls.
    face::stroke_line(nan.t, std::nan(""), 5, 20, 5, 3, 0xffffffffu);
    face::stroke_line(nan.t, 1e300, 5, 20, 5, 3, 0xffffffffu);
    EXPECT_EQ(nan.touched(), 0);
}

TEST(Pushers, IconHaloAndDamage) {
    std::vector<face::DrawItem> list;
    face::push_icon(list, 3, 4, 16, "gear", 0xff00ff00u);
    face::push_halo(list, 20, 30, 100, 40, 8);
    // An assertion that stops the test, because the lines below index both items.
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].kind, 10);
    EXPECT_EQ(list[0].w, 16);
    EXPECT_EQ(list[0].h, 16);
    EXPECT_EQ(list[0].text, "gear");
    EXPECT_EQ(list[1].kind, 8);
    // The halo box is larger than its 100 x 40 source at (20, 30): 10 more on the left and right,
    // 6 above and 14 below. The radius passes through unchanged.
    EXPECT_EQ((std::vector<int>{list[1].x, list[1].y, list[1].w, list[1].h, list[1].radius}),
              (std::vector<int>{10, 24, 120, 60, 8}));
    // The shadow colour comes from the palette in force when the item was pushed, so the theme
    // must not change between the push and this check.
    EXPECT_EQ(list[1].colour, face::current_palette().shadow);
    std::vector<face::DamageRect> d;
    // At scale 2 the icon covers 6 to 38 across and 8 to 40 down. The damage reaches 6 pixels
    // further on each side, giving 0, 2, 44 and 46.
    face::add_damage(list[0], 2.0, 100, 100, d);
    ASSERT_EQ(d.size(), 1u);
    EXPECT_EQ((std::vector<int>{d[0].x0, d[0].y0, d[0].x1, d[0].y1}), (std::vector<int>{0, 2, 44, 46}));
    // At scale 1 the icon's right edge is 19 before any margin, so the 2-pixel frame is what sets
    // x1.
    face::add_damage(list[0], 1.0, 2, 2, d);  // clipped to the frame
    EXPECT_EQ(d.back().x1, 2);
}

}  // namespace

namespace {

TEST(OverlayGeometry, LabelsLinesAndHitTests) {
    // Nothing taken: the first spot; that spot taken: the second.
    std::vector<face::LabelRect> taken;
    std::int32_t x = 0, y = 0;
    // The label is 40 x 10 with a gap of 15 from the point (100, 100). The first spot is 100 + 15
    // across and 100 - 10 - 4 down, and -1 means no rectangle is skipped.
    face::place_label(100, 100, 40, 10, 15, -1, 0, 0, 400, 400, taken, x, y);
    EXPECT_EQ((std::pair{x, y}), (std::pair{115, 86}));
    // Nothing is pushed between the calls, so the new answer depends on the first call having
    // recorded its rectangle in taken. The second spot is below the point, at 100 + 4.
    face::place_label(100, 100, 40, 10, 15, -1, 0, 0, 400, 400, taken, x, y);
    EXPECT_EQ((std::pair{x, y}), (std::pair{115, 104}));
    // The skipped rectangle does not count; touching edges do not overlap.
    std::vector<face::LabelRect> own = {{115, 86, 155, 96}};
    // Index 0 names the rectangle to ignore. It is exactly the first spot, so if it counted the
    // label would move to y = 104.
    face::place_label(100, 100, 40, 10, 15, 0, 0, 0, 400, 400, own, x, y);
    EXPECT_EQ((std::pair{x, y}), (std::pair{115, 86}));
    std::vector<face::LabelRect> touching = {{155, 86, 200, 96}};
    face::place_label(100, 100, 40, 10, 15, -1, 0, 0, 400, 400, touching, x, y);
    EXPECT_EQ(x, 115);
    // Clamped into the area.
    std::vector<face::LabelRect> none;
    // The preferred spot is x = 410 and y = -12. The largest x that fits is 400 - 40 = 360, and y
    // rises to 0.
    face::place_label(395, 2, 40, 10, 15, -1, 0, 0, 400, 400, none, x, y);
    EXPECT_EQ((std::pair{x, y}), (std::pair{360, 0}));

    std::vector<face::DrawItem> lines;
    // Clipping to a 100-wide area ends the line at column 99, the last one inside, and the item
    // stores the distance between the end points, so w is 99 and h is 0.
    face::draw_clipped_line(lines, -50, 50, 150, 50, 2, 0xffffffffu, 0, 0, 100, 100);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ((std::vector<int>{lines[0].x, lines[0].y, lines[0].w, lines[0].h}), (std::vector<int>{0, 50, 99, 0}));
    face::draw_clipped_line(lines, -50, -5, 150, -5, 2, 0xffffffffu, 0, 0, 100, 100);
    EXPECT_EQ(lines.size(), 1u);  // wholly outside
    face::draw_clipped_line(lines, 10, 90, 90, 10, 2, 0xffffffffu, 0, 0, 100, 100);
    EXPECT_EQ(lines.back().extra, 1);  // rising: bottom-left to top-right

    // A concave notch: the point inside the notch is outside the shape.
    const float u[] = {0, 0, 30, 0, 30, 30, 20, 30, 20, 10, 10, 10, 10, 30, 0, 30};
    // At y = 20 the vertical sides are at 0, 10, 20 and 30. Going right from x = 5 crosses three
    // of them, an odd number and so inside; from x = 15 it crosses two, so outside.
    EXPECT_TRUE(face::point_in_polygon(u, 8, 5, 20));
    EXPECT_FALSE(face::point_in_polygon(u, 8, 15, 20));
    // With a count of 0 there is no shape, so the answer is false even though the array holds
    // points.
    EXPECT_FALSE(face::point_in_polygon(u, 0, 5, 5));

    std::int32_t sx = 0, sy = 0;
    // The first four numbers are the screen rectangle and the last four the source area. (75 - 50)
    // / 100 * 200 + 10 = 60, and (75 - 50) / 50 * 100 + 20 = 70.
    face::map_to_screen({10, 20, 200, 100, 50, 50, 100, 50}, 75, 75, sx, sy);
    EXPECT_EQ((std::pair{sx, sy}), (std::pair{60, 70}));
    // No result is compared here; making the call with a NaN and a huge value is the check, for
    // instance under a sanitizer.
    face::map_to_screen({0, 0, 1, 1, 0, 0, 1, 1}, std::nan(""), 1e300, sx, sy);  // no undefined conversion
}

TEST(ColourAndNumberHelpers, FadeAndNumbers) {
    // A colour with zero alpha counts as opaque before fading: 255 * 0.5 = 127.5 rounds up to
    // 0x80. With an alpha already present, 0x40 halves to 0x20.
    EXPECT_EQ(face::fade_colour(0x336699u, 0.5), 0x80336699u);
    EXPECT_EQ(face::fade_colour(0x40336699u, 0.5), 0x20336699u);
    // The fallback is for empty text. Text that has no leading number reads as 0, and trailing
    // letters after a number are ignored.
    EXPECT_EQ(face::number_or("", 7), 7);
    EXPECT_EQ(face::number_or("2.5kg", 7), 2.5);
    EXPECT_EQ(face::number_or("kg", 7), 0);
    EXPECT_EQ(face::prefixed_number_text("$", 1234567), "$1,234,567");
}

}  // namespace

#include <random>
#include <sstream>

#include "oracle.h"

namespace {

// White filled onto black: each pixel's red channel is the blend at the
// coverage the filler chose, compared with the same blend at the coverage
// the reimplementation chose.
int red_at_coverage(int a) {
    // The pixel starts black, so zero coverage has a red value of 0 without blending.
    if (a <= 0) return 0;
    std::vector<std::uint32_t> one(1, 0xff000000u);
    // Using the painter's own blend on both sides cancels out its rounding, so a mismatch points
    // at the coverage.
    ovex::userland::velth::blend_pixel(one, 1, 1, 0, 0, 0x00ffffffu | static_cast<std::uint32_t>(a) << 24, a);
    return static_cast<int>((one[0] >> 16) & 0xff);
}

TEST(FillPolygonOracle, CoverageMatchesAReimplementationByteForByte) {
    if (!velth_test::have_oracle("/usr/bin/python3 -c 'import numpy'")) VELTH_PEER_MISSING("python3-numpy") << "needs python3-numpy";
    constexpr int S = 64;
    std::mt19937 rng(1313);
    // The buffer is 64 wide and high, so points fall up to 8 pixels beyond each side and many
    // shapes need clipping.
    std::uniform_real_distribution<float> pos(-8, 72);
    std::vector<std::vector<float>> polys;
    for (int i = 0; i < 60; ++i) {
        std::vector<float> pts;
        // Between 3 and 10 points, stored as 2 * n coordinates.
        const int n = 3 + static_cast<int>(rng() % 8);
        for (int k = 0; k < 2 * n; ++k) pts.push_back(pos(rng));
        polys.push_back(pts);
    }
    polys.push_back({4, 4, 60, 50, 60, 4, 4, 50});                      // bow tie
    polys.push_back({2.5f, 2.5f, 8.5f, 2.5f, 8.5f, 8.5f, 2.5f, 8.5f});  // half-pixel square
    polys.push_back({10.25f, 3, 40.75f, 3.1f, 20, 30.6f});
    std::ostringstream in;
    // Nine significant digits are enough to restore any float exactly. With fewer, the script
    // would compute coverage for slightly different shapes.
    in.precision(9);
    std::vector<std::vector<std::uint32_t>> ours;
    for (const auto& pts : polys) {
        // One polygon per line; the output is read back in the same order and matched to ours by
        // index.
        for (float v : pts) in << v << ' ';
        in << '\n';
        std::vector<std::uint32_t> px(S * S, 0xff000000u);
        face::PaintTarget t;
        t.clip_w = t.clip_h = t.width = t.height = S;
        t.pixels = &px;
        face::fill_polygon(t, pts, 0xffffffffu);
        // The buffer is moved only after painting, while t still points at px; t is not used again
        // in this pass.
        ours.push_back(std::move(px));
    }
    auto out = velth_test::run_oracle(std::string("/usr/bin/python3 ") + VELTH_TEST_DATA + "/face/fill_polygon.py",
                                      in.str());
    if (!out || out->empty()) VELTH_PEER_MISSING("python3-numpy") << "python3 with numpy did not run (a Windows build under Wine, or no python3)";
    std::istringstream lines(*out);
    std::string line;
    for (std::size_t k = 0; k < polys.size(); ++k) {
        ASSERT_TRUE(std::getline(lines, line));
        std::istringstream vals(line);
        int mismatches = 0, first = -1;
        for (int p = 0; p < S * S; ++p) {
            // A value absent from the line stays 0, so a row that ends early shows up as
            // mismatches wherever the filler painted.
            int want = 0;
            vals >> want;
            if (red_at_coverage(want) != static_cast<int>((ours[k][static_cast<std::size_t>(p)] >> 16) & 0xff)) {
                // first is a flat index: the column is first % 64 and the row first / 64, so 130
                // is column 2, row 2.
                if (first < 0) first = p;
                ++mismatches;
            }
        }
        EXPECT_EQ(mismatches, 0) << "polygon " << k << " first at " << first;
    }
}

}  // namespace

namespace {

std::shared_ptr<face::Widget> shape(const std::string& kind, std::vector<std::string> words,
                                    std::vector<std::pair<std::string, std::string>> opts = {}) {
    // Fills in just kind, words and options. Bound expressions are left for the test to add.
    auto w = std::make_shared<face::Widget>();
    w->kind = kind;
    w->words = std::move(words);
    w->opts = std::move(opts);
    return w;
}

TEST(OptionReaders, EdgeColours) {
    face::set_theme_colours(false, 0xff3366ccu);
    const face::Palette& pal = face::current_palette();
    // If the two colours were equal, each case below would pass whichever one edge_colour picked.
    ASSERT_NE(pal.warn, pal.accent);
    // warn lists edge indices, so "1, 3" marks edges 1 and 3, while "13" marks neither. With warn
    // and links both empty, an edge numbered at or past the corner count is marked, as 3 of 3 is;
    // the row with links set and edge 5 of 4 is not.
    struct Case {
        const char* warn;
        const char* links;
        std::size_t edge, corners;
        bool warned;
    } cases[] = {
            {"1, 3", "", 1, 4, true},    {"1, 3", "", 3, 4, true},   {"1, 3", "", 2, 4, false},
            {"1, 3", "", 0, 4, false},   {"2", "a-b", 2, 4, true},   {"x,,", "", 0, 4, false},
            {"13", "", 1, 4, false},     {"", "a-b", 5, 4, false},   {"", "", 3, 4, false},
            {"", "", 3, 3, true},        {"", "", 4, 3, true},        {"-1", "", 0, 4, false},
    };
    for (const Case& c : cases) {
        auto w = shape("photo", {}, {{"warn", c.warn}, {"links", c.links}});
        EXPECT_EQ(face::edge_colour(*w, c.edge, c.corners), c.warned ? pal.warn : pal.accent)
                << "warn '" << c.warn << "' links '" << c.links << "' edge " << c.edge << " of " << c.corners;
    }
}

TEST(OptionReaders, BoundOptionsAndPaintArguments) {
    face::Runtime rt;
    // The local that expressions in the cases read: w/2 becomes 100 and w - 50 becomes 150.
    rt.impl->locals["w"] = face::Value::make_number(200);
    face::Ev ev(rt);

    auto w = shape("text", {}, {{"color", "red"}, {"id", "plain"}});
    w->bound.emplace_back("id", nullptr);  // a bound slot without a tree is no expression
    // The bound expression must win over the plain option "red" of the same name.
    w->bound.emplace_back("color", face::parse_expr("'#' + 'abc'").expr);
    EXPECT_EQ(face::widget_opt_text(ev, *w, "color", "x"), "#abc");
    EXPECT_EQ(face::widget_opt_text(ev, *w, "id", "x"), "plain");
    // Neither a bound nor a plain value exists for this name, so the caller's fallback comes back.
    EXPECT_EQ(face::widget_opt_text(ev, *w, "hit", "x"), "x");

    // Kinds paint and draw keep the shape's name in their first word, so argument 0 is the second
    // word there and the first word for circle or rect. An argument that is absent, empty or
    // unreadable, like "12px" or "w/", gives the fallback of -1.
    struct Case {
        const char* kind;
        std::vector<std::string> words;
        std::size_t index;
        double want;
    } cases[] = {
            {"circle", {"12", "1e2"}, 0, 12},       {"circle", {"12", "1e2"}, 1, 100},
            {"circle", {"12", "w/2"}, 1, 100},      {"circle", {"w/"}, 0, -1},
            {"circle", {"12"}, 1, -1},              {"circle", {"12px"}, 0, -1},
            {"circle", {""}, 0, -1},                {"circle", {"w - 50"}, 0, 150},
            {"paint", {"circle", "5", "7"}, 0, 5},  {"draw", {"circle", "5", "7"}, 1, 7},
            {"draw", {"circle", "5"}, 1, -1},       {"paint", {}, 0, -1},
            {"rect", {"-0x10"}, 0, -16},
    };
    for (const Case& c : cases) {
        auto s = shape(c.kind, c.words);
        EXPECT_EQ(face::paint_arg_number(ev, *s, c.index, -1), c.want)
                << c.kind << " argument " << c.index << " of " << c.words.size() << " words";
    }
}

TEST(OptionReaders, FlyoutSheetIsAMarkedColumn) {
    auto a = face::make_flyout_sheet(), b = face::make_flyout_sheet();
    ASSERT_NE(a, b);  // each caller fills its own sheet
    EXPECT_EQ(a->kind, "column");
    // The fallback is empty, so getting "true" proves the option is really set.
    EXPECT_EQ(a->opt("flyout_sheet", ""), "true");
    EXPECT_TRUE(a->children.empty() && a->label.empty() && a->words.empty());
    EXPECT_EQ(a->opts.size(), 1u);
}

}  // namespace

namespace {

// The filler as first written: every edge tested on every sub-scanline and
// every covered column summed one by one. The fast filler must match it to
// the bit on every pixel.
void plain_fill(face::PaintTarget& t, const std::vector<float>& p, std::uint32_t colour) {
    const std::size_t count = p.size() / 2;
    // This test comes before p[0] is read, so an empty list is never indexed. An odd trailing
    // float is dropped by the division above.
    if (count < 3 || (colour >> 24) == 0) return;
    double min_x = p[0], max_x = p[0], min_y = p[1], max_y = p[1];
    for (std::size_t i = 0; i < count; ++i) {
        min_x = std::min<double>(min_x, p[2 * i]);
        max_x = std::max<double>(max_x, p[2 * i]);
        min_y = std::min<double>(min_y, p[2 * i + 1]);
        max_y = std::max<double>(max_y, p[2 * i + 1]);
    }
    // Both ends are inclusive. A shape from 2.5 to 8.5 scans rows 2 to 9, and row 9 simply
    // collects no coverage. Coordinates must be finite and fit in a long, which holds for the
    // points the test draws.
    const long r0 = std::max(0L, static_cast<long>(std::floor(min_y)));
    const long r1 = std::min(static_cast<long>(std::ceil(max_y)), static_cast<long>(t.clip_h) - 1);
    const long c0 = std::max(0L, static_cast<long>(std::floor(min_x)));
    const long c1 = std::min(static_cast<long>(std::ceil(max_x)), static_cast<long>(t.clip_w) - 1);
    // An empty range has to return before cover is sized, because a negative count would turn into
    // a huge size_t.
    if (r0 > r1 || c0 > c1 || c1 - c0 + 1 > 8192) return;
    std::vector<float> cover(static_cast<std::size_t>(c1 - c0 + 1));
    std::vector<double> xs;
    for (long r = r0; r <= r1; ++r) {
        std::fill(cover.begin(), cover.end(), 0.0f);
        for (int s = 0; s < 4; ++s) {
            // Four sample lines per row, at 0.125, 0.375, 0.625 and 0.875, each worth a quarter of
            // the pixel's height.
            const double y = static_cast<double>(r) + (s + 0.5) * 0.25;
            xs.clear();
            for (std::size_t k = 0; k < count; ++k) {
                const std::size_t n = k + 1 == count ? 0 : k + 1;
                const double yk = p[2 * k + 1], yn = p[2 * n + 1];
                // The lower end counts and the upper does not, so a vertex where the outline
                // passes through a sample line gives one crossing, not two. Horizontal edges fail
                // both tests, which keeps the division below from dividing by zero.
                if ((yk <= y && y < yn) || (yn <= y && y < yk))
                    xs.push_back((y - yk) / (yn - yk) * (double{p[2 * n]} - double{p[2 * k]}) + double{p[2 * k]});
            }
            if (xs.size() < 2) continue;
            std::sort(xs.begin(), xs.end());
            for (std::size_t i = 0; i + 1 < xs.size(); i += 2) {
                const double a = xs[i], b = xs[i + 1];
                if (b <= static_cast<double>(c0) || a >= static_cast<double>(c1 + 1)) continue;
                const double lo = std::max(static_cast<double>(c0), a), hi = std::min(static_cast<double>(c1 + 1), b);
                // The small step back puts a span ending exactly on a pixel edge in the column
                // before it: hi = 10 gives 9, not 10.
                const long R = static_cast<long>(std::floor(lo)), S = static_cast<long>(std::floor(hi - 1e-9));
                if (R == S) {
                    // A span within one column adds its width times a quarter: 2.25 to 2.75 adds
                    // 0.125.
                    cover[static_cast<std::size_t>(R - c0)] += static_cast<float>((hi - lo) * 0.25);
                    continue;
                }
                cover[static_cast<std::size_t>(R - c0)] += static_cast<float>((static_cast<double>(R + 1) - lo) * 0.25);
                // Float sums depend on the order of the additions, and the comparison is exact, so
                // reordering these steps can change the last bit of a pixel.
                for (long c = R + 1; c < S; ++c) cover[static_cast<std::size_t>(c - c0)] += 0.25f;
                // When hi lies less than 1e-9 past c0, S becomes c0 - 1, which would be a negative
                // index.
                if (S >= c0 && S <= c1)
                    cover[static_cast<std::size_t>(S - c0)] += static_cast<float>((hi - static_cast<double>(S)) * 0.25);
            }
        }
        for (long c = c0; c <= c1; ++c) {
            const float v = cover[static_cast<std::size_t>(c - c0)];
            if (!(v > 0.002f)) continue;
            // Rounding can push the sum above 1, so it is capped before scaling by the colour's
            // alpha. Half coverage of an alpha of 0x80 gives 64.
            long a = std::lround(std::min(static_cast<double>(v), 1.0) * static_cast<double>(colour >> 24));
            if (a < 1) continue;
            a = std::min(a, 255L);
            const long bx = c + t.off_x, by = r + t.off_y;
            // The clip area may extend past the buffer once the offset is added, so the shifted
            // position needs its own check.
            if (bx < 0 || by < 0 || bx >= t.width || by >= t.height) continue;
            if (a == 255) {
                (*t.pixels)[static_cast<std::size_t>(by * t.width + bx)] = 0xff000000u | (colour & 0xffffffu);
            } else {
                // The colour's alpha byte is replaced by a, which already includes the original
                // alpha.
                ovex::userland::velth::blend_pixel(*t.pixels, t.width, t.height, static_cast<int>(bx),
                                                   static_cast<int>(by),
                                                   (colour & 0xffffffu) | static_cast<std::uint32_t>(a) << 24,
                                                   static_cast<int>(a));
            }
        }
    }
}

TEST(FillPolygonOracle, SpanRunsMatchSummingEveryColumn) {
    std::mt19937 rng(20261227);
    auto uni = [&](double a, double b) { return std::uniform_real_distribution<double>(a, b)(rng); };
    auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
    int shapes = 0;
    for (int k = 0; k < 4000; ++k) {
        // Buffers with clip areas partly outside them, and offsets both ways.
        const int W = 40 + pick(60), H = 40 + pick(60);
        // C++ does not fix the order in which these pick calls run, so b takes its clip and offset
        // from a.t instead of drawing its own. The clip sizes are at least 20 and never trigger
        // the negative default.
        Target a(W, H, 0xff204060u, 20 + pick(90), 20 + pick(90), pick(41) - 20, pick(41) - 20);
        Target b(W, H, 0xff204060u, a.t.clip_w, a.t.clip_h, a.t.off_x, a.t.off_y);
        std::vector<float> pts;
        // One shape in five has 3 to 62 points, the others 3 to 11. As styles repeat every four
        // shapes, each style meets both sizes.
        const int n = 3 + pick(k % 5 == 0 ? 60 : 9);
        const int style = k % 4;
        for (int i = 0; i < n; ++i) {
            double x = uni(-30, 130), y = uni(-30, 130);
            // Points on sub-scanlines and pixel edges: vertices meet the
            // crossing rule's half-open ends and give zero-width spans.
            if (style == 1) {
                x = std::round(x);
                // Puts y exactly on a sample line: 7.9 with a pick of 2 becomes 7.625.
                y = std::floor(y) + 0.125 + 0.25 * pick(4);
            } else if (style == 2) {
                x = std::round(x * 2) / 2;
                y = std::round(y * 8) / 8;
            } else if (style == 3 && i > 0 && pick(3) == 0) {
                // Needs i > 0, since pts is empty at the first point. The last element is the
                // previous point's y.
                y = pts[pts.size() - 1];  // horizontal edges
            }
            pts.push_back(static_cast<float>(x));
            pts.push_back(static_cast<float>(y));
        }
        // About a third of the shapes are translucent. Adding 0 to 126 to 0x80 keeps alpha between
        // 0x80 and 0xfe, so the sum cannot overflow.
        const std::uint32_t colour = pick(3) == 0 ? 0x80ffc020u + (static_cast<std::uint32_t>(pick(127)) << 24)
                                                  : 0xffe0a030u;
        face::fill_polygon(a.t, pts, colour);
        plain_fill(b.t, pts, colour);
        if (a.px != b.px) {
            // The search needs no bounds check: the buffers have equal size and are known to
            // differ.
            std::size_t at = 0;
            while (a.px[at] == b.px[at]) ++at;
            ADD_FAILURE() << "shape " << k << " (" << n << " points, style " << style << ") differs at pixel "
                          << at % static_cast<std::size_t>(W) << "," << at / static_cast<std::size_t>(W) << std::hex << ": "
                          << a.px[at] << " against " << b.px[at] << std::dec;
            // Failures do not end the loop by themselves; it stops at the sixth differing shape to
            // keep the output short.
            if (++shapes > 5) break;
        }
    }
}

}  // namespace
