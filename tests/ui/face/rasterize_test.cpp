// The draw-list rasteriser: each kind's rules as tables, and the
// anti-aliased kinds against python3-cairo painting the same shapes.
#include "ui/face/rasterize.h"

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>

#include "oracle.h"
#include "ui/face/paint_routines.h"
#include "ui/fonts/builtin_fonts.h"

namespace {

namespace face = ovex::userland::face;
namespace fonts = ovex::userland::velth;

// Fields not passed here keep their defaults, and tests set extra, the second colour or the
// picture afterwards. For a line, kind 5, w and h are the offset to the far end and radius is the
// thickness: 10, 10, 40, 30 with radius 4 runs from 10,10 to 50,40.
face::DrawItem item(std::uint8_t kind, int x, int y, int w, int h, std::uint32_t colour, int radius = 0) {
    face::DrawItem d;
    d.kind = kind;
    d.x = x;
    d.y = y;
    d.w = w;
    d.h = h;
    d.colour = colour;
    d.radius = radius;
    return d;
}

// A scene on a background of our choosing (the palette's bg is restored).
struct Scene {
    std::vector<face::DrawItem> items;
    std::vector<face::PaintCmd> cmds;
    face::RasterScene scene;
    // Member initialisers run before the constructor body, so this copy is taken before bg
    // changes. When two scenes live in one block the second saves the first one's background, and
    // destruction in reverse order still ends at the original palette.
    face::Palette saved = face::current_palette();
    Scene(int w, int h, std::uint32_t bg) {
        face::current_palette().bg = bg;
        // The raster scene points at this object's own vectors, so a copied or moved Scene would
        // still paint from the old one. Items may be added at any time before paint().
        scene.items = &items;
        scene.cmds = &cmds;
        scene.layout_w = w;
        scene.layout_h = h;
    }
    ~Scene() { face::current_palette() = saved; }
    // Here w and h are the size of the device buffer, while the constructor takes the layout size;
    // they differ once scale is not 1. The buffer starts as zeros, so a background pixel has to
    // come from rasterize() itself.
    std::vector<std::uint32_t> paint(int w, int h, double scale = 1.0, int ox = 0, int oy = 0) {
        std::vector<std::uint32_t> px(static_cast<std::size_t>(w) * h, 0);
        face::rasterize(scene, px, w, h, ox, oy, scale);
        return px;
    }
};

TEST(Rasterize, OpaqueAndClearColoursAreWrittenTranslucentOnesBlend) {
    struct Case {
        const char* what;
        std::uint8_t kind;
        std::uint32_t colour;
        std::uint32_t want;
    } cases[] = {
        {"rect alpha 0x80 blends", 0, 0x80ff0000u, 0},
        {"rect alpha 0 is written as is", 0, 0x00ff0000u, 0x00ff0000u},
        {"rect opaque", 0, 0xffff0000u, 0xffff0000u},
        {"rounded alpha 0 written", 2, 0x00ff0000u, 0x00ff0000u},
        {"rounded alpha 0x80 blends", 2, 0x80ff0000u, 0},
    };
    for (const Case& c : cases) {
        Scene s(20, 20, 0xffffffffu);
        // The item covers 2 to 17 both ways, so pixel 10,10 is far from the rounded corners and
        // shows the colour rule without edge coverage. The radius is passed for the plain
        // rectangles too.
        s.items.push_back(item(c.kind, 2, 2, 16, 16, c.colour, 3));
        auto px = s.paint(20, 20);
        const std::uint32_t centre = px[10 * 20 + 10];
        // A want of 0 marks the rows whose result is computed by a blend instead of being written
        // in the table.
        if (c.want != 0) {
            EXPECT_EQ(centre, c.want) << c.what;
        } else {
            // Half red over white in linear light: opaque, red full, the
            // others between, the same as one gamma-correct blend.
            std::vector<std::uint32_t> one(1, 0xffffffffu);
            // The item's alpha goes in as the coverage of an opaque red, which must give the same
            // pixel.
            fonts::blend_pixel(one, 1, 1, 0, 0, 0xffff0000u, 0x80);
            EXPECT_EQ(centre, one[0]) << c.what;
            EXPECT_EQ(centre >> 24, 0xffu);
        }
    }
}

TEST(Rasterize, RoundedRadiusIsLimitedToHalfTheShorterSide) {
    // An opaque and a translucent colour, since the test above shows that one is written and the
    // other blended. The shorter side is 10, so a radius of 30 must paint the same as 5.
    for (std::uint32_t colour : {0xff00ff00u, 0x9000ff00u}) {
        Scene a(64, 64, 0xff000000u), b(64, 64, 0xff000000u);
        a.items.push_back(item(2, 5, 5, 10, 40, colour, 30));
        b.items.push_back(item(2, 5, 5, 10, 40, colour, 5));
        EXPECT_EQ(a.paint(64, 64), b.paint(64, 64)) << std::hex << colour;
    }
}

TEST(Rasterize, RingProgressRunsClockwiseFromTwelve) {
    const std::uint32_t base = 0xff0000ffu, done = 0xffff0000u;
    auto ring = [&](int aux) {
        Scene s(60, 60, 0xff000000u);
        face::DrawItem d = item(11, 0, 0, 60, 60, base, 6);
        // Progress is counted in ten-thousandths of a turn: 2500 is a quarter, from twelve to
        // three o'clock.
        d.extra = aux;
        face::set_item_colour2(d, done);
        s.items.push_back(d);
        return s.paint(60, 60);
    };
    auto px = ring(2500);
    // This reads px by reference with rows of 60, so it no longer fits once px holds the 61 wide
    // paint below.
    auto at = [&](int x, int y) { return px[y * 60 + x]; };
    // Mid-ring points (radius 27 from the centre 30, 30).
    EXPECT_EQ(at(49, 10), done);  // between 12 and 3 o'clock
    EXPECT_EQ(at(10, 49), base);  // between 6 and 9
    EXPECT_EQ(at(49, 49), base);  // between 3 and 6
    EXPECT_EQ(at(10, 10), base);
    // Aux 0 paints colour2 only where u is exactly 0: the column straight
    // above the centre, which an odd width puts on pixel centres.
    Scene s(61, 61, 0xff000000u);
    face::DrawItem d = item(11, 0, 0, 61, 61, base, 6);
    face::set_item_colour2(d, done);
    s.items.push_back(d);
    px = s.paint(61, 61);
    // A pixel in the expected column adds 1 and a stray one adds 1000, so a total of 6 proves both
    // the count and the place. Six is the ring's width: rows 0 to 5 of column 30.
    int done_pixels = 0;
    for (int y = 0; y < 61; ++y)
        for (int x = 0; x < 61; ++x)
            if (px[static_cast<std::size_t>(y * 61 + x)] == done) done_pixels += x == 30 && y < 30 ? 1 : 1000;
    EXPECT_EQ(done_pixels, 6);
}

TEST(Rasterize, PicturesScaleByNearestNeighbourAndCrop) {
    auto pic = std::make_shared<face::Bitmap>();
    pic->width = 100;
    pic->height = 50;
    // Each pixel holds its own coordinates, y in the green byte and x in the blue, so a wrong
    // sample shows where it was read. Source 28,16 is 0xff00101c.
    for (int y = 0; y < 50; ++y)
        for (int x = 0; x < 100; ++x) pic->pixels.push_back(0xff000000u | static_cast<std::uint32_t>(y << 8 | x));
    auto src = [&](int x, int y) { return pic->pixels[static_cast<std::size_t>(y * 100 + x)]; };
    {
        Scene s(200, 100, 0xff000000u);
        // No source rectangle is set, so the whole picture is stretched to twice its size: 57,33
        // reads source 28,16.
        face::DrawItem d = item(7, 0, 0, 200, 100, 0);
        d.picture = pic;
        s.items.push_back(d);
        auto px = s.paint(200, 100);
        for (auto [x, y] : {std::pair{0, 0}, {1, 1}, {57, 33}, {199, 99}})
            EXPECT_EQ(px[static_cast<std::size_t>(y * 200 + x)], src(x / 2, y / 2)) << x << "," << y;
    }
    for (double scale : {1.0, 2.0}) {
        Scene s(40, 20, 0xff000000u);
        face::DrawItem d = item(7, 0, 0, 40, 20, 0);
        d.picture = pic;
        // A 20 by 10 cut from 10,10, drawn at twice its size. The far corner 39,19 reads source
        // 29,19, the last pixel of the cut.
        d.src_x = 10;
        d.src_y = 10;
        d.src_w = 20;
        d.src_h = 10;
        s.items.push_back(d);
        const int k = static_cast<int>(scale);
        auto px = s.paint(40 * k, 20 * k, scale);
        for (auto [x, y] : {std::pair{0, 0}, {39, 19}, {17, 6}}) {
            // The points are in layout units, so row and column are both multiplied by k, and a
            // device row holds 40 * k pixels. Both scales must find the same source pixel.
            EXPECT_EQ(px[static_cast<std::size_t>(y * k * 40 * k + x * k)], src(10 + x / 2, 10 + y / 2))
                << x << "," << y << " at " << scale;
        }
    }
}

TEST(Rasterize, ScaleCullingAndEmptyPaints) {
    // At 1.5 an item at x 1, w 1 lands on device x 2, width 1.
    {
        Scene s(4, 1, 0xff000000u);
        s.items.push_back(item(0, 1, 0, 1, 1, 0xffffffffu));
        // The item spans 1.5 to 3 on the device. Column 3 staying black shows that its width of
        // 1.5 is not rounded up to 2.
        auto px = s.paint(6, 2, 1.5);
        EXPECT_EQ(px[1], 0xff000000u);
        EXPECT_EQ(px[2], 0xffffffffu);
        EXPECT_EQ(px[3], 0xff000000u);
    }
    // A shadow of alpha 0 paints nothing; a disc of radius 5000 neither.
    {
        Scene s(40, 40, 0xff101010u);
        s.items.push_back(item(8, 0, 0, 40, 40, 0x00ffffffu, 4));
        s.scene.paint_area = true;
        s.scene.area_w = 40;
        s.scene.area_h = 40;
        face::PaintCmd disc = face::PaintCmd::init();
        disc.kind = 3;
        disc.x = disc.y = 20;
        // A disc this large around 20,20 would cover the whole area if it were drawn, so one
        // unchanged background proves that both the shadow and the disc are skipped.
        disc.a = 5000;
        s.cmds.push_back(disc);
        // ASSERT stops at the first wrong pixel instead of reporting up to 1600 of them.
        for (std::uint32_t v : s.paint(40, 40)) ASSERT_EQ(v, 0xff101010u);
    }
    // A zero-size item is never culled: a zero-length line still paints its dot.
    {
        Scene s(40, 40, 0xff000000u);
        s.items.push_back(item(5, 20, 20, 0, 0, 0xffffffffu, 4));
        auto px = s.paint(40, 40);
        EXPECT_EQ(px[20 * 40 + 20], 0xffffffffu);
    }
    // Offsets move everything, the background included.
    {
        Scene s(10, 10, 0xff222222u);
        s.items.push_back(item(0, 2, 2, 3, 3, 0xffffffffu));
        // The offset of -2 brings the item's corner to device 0,0. Device 3,3 is then layout 5,5,
        // just past the item, which ends at 4.
        auto px = s.paint(4, 4, 1.0, -2, -2);
        EXPECT_EQ(px[0], 0xffffffffu);
        EXPECT_EQ(px[3 * 4 + 3], 0xff222222u);
    }
}

TEST(Rasterize, PaintAreaCommands) {
    // The area covers columns 5 to 24 and rows 4 to 13. Commands count from its corner, so the
    // grid at 0,4 starts at pixel 5,8.
    Scene s(30, 20, 0xff000000u);
    s.scene.paint_area = true;
    s.scene.area_x = 5;
    s.scene.area_y = 4;
    s.scene.area_w = 20;
    s.scene.area_h = 10;
    face::PaintCmd fill = face::PaintCmd::init();
    // The fill is given no position or size and still reaches the last pixel of the area.
    fill.kind = 0;
    fill.colour = 0xff0000ffu;
    face::PaintCmd grad = face::PaintCmd::init();
    grad.kind = 9;
    grad.x = 0;
    grad.y = 0;
    // Eleven columns make ten steps from blue 0 to blue 200, so each step is 20 and column 5 is
    // exactly 100.
    grad.a = 11;
    grad.b = 2;
    grad.width = 1;  // columns
    grad.colour = 0xff000000u;
    grad.colour2 = 0xff0000c8u;
    face::PaintCmd grid = face::PaintCmd::init();
    grid.kind = 10;
    grid.x = 0;
    grid.y = 4;
    // Four by two pixels for two columns and one row: each cell is 2 by 2, and pixel 7,9 falls in
    // the second.
    grid.a = 4;
    grid.b = 2;
    grid.columns = 2;
    grid.rows = 1;
    grid.values = {0.0, 1.0};
    // Painted in this order: the gradient and the grid lie on top of the fill, which would hide
    // them if it came last.
    s.cmds = {fill, grad, grid};
    auto px = s.paint(30, 20);
    auto at = [&](int x, int y) { return px[static_cast<std::size_t>(y * 30 + x)]; };
    EXPECT_EQ(at(4, 4), 0xff000000u);   // outside the area
    EXPECT_EQ(at(24, 13), 0xff0000ffu); // last area pixel
    EXPECT_EQ(at(25, 13), 0xff000000u);
    EXPECT_EQ(at(5, 4) & 0xff, 0u);     // gradient column 0
    EXPECT_EQ(at(10, 4) & 0xff, 100u);  // column 5 of 11: half way
    EXPECT_EQ(at(15, 5) & 0xff, 200u);
    EXPECT_EQ(at(5, 8), 0xff00c8ffu);   // value 0: green 200, blue ff
    EXPECT_EQ(at(7, 9), 0xffff00ffu);   // value 1: red ff
}

// Coverage of a white shape painted on black, decoded from linear light.
std::vector<double> coverage(const std::vector<std::uint32_t>& px, bool srgb) {
    // On black, a white shape's red channel is its coverage. Where the blend was done in linear
    // light the byte has to be decoded first; where it was done in sRGB, dividing by 255 is
    // enough.
    const auto& g = fonts::gamma_tables();
    std::vector<double> out;
    for (std::uint32_t v : px) {
        const unsigned r = (v >> 16) & 0xff;
        out.push_back(srgb ? r / 255.0 : g.to_linear[r] / 65535.0);
    }
    return out;
}

TEST(RasterizeOracle, AntiAliasedKindsMatchCairo) {
    const char* py = "/usr/bin/python3";
    if (!velth_test::have_oracle(std::string(py) + " -c 'import cairo'")) VELTH_PEER_MISSING("python3-cairo") << "needs python3-cairo";
    constexpr int S = 64;
    struct Case {
        const char* what;
        std::function<void(Scene&)> build;
        // The shape in the words of the cairo script, one line per case; empty when the points are
        // to be taken from the command itself.
        const char* cairo;
        double edge;  // largest coverage difference allowed at edges
        bool srgb = false;  // blended in sRGB (the icon stroke), not in linear light
    };
    // The area fills the canvas from its corner, so command coordinates are also pixel coordinates
    // and can be handed to cairo unchanged.
    auto area = [](Scene& s) {
        s.scene.paint_area = true;
        s.scene.area_w = S;
        s.scene.area_h = S;
    };
    // What a and b mean depends on the kind: the radius in a for a disc, both radii for an
    // ellipse, the far end for a stroke. The colour stays as init() gives it, and the comparison
    // relies on that being white.
    auto cmd = [](std::uint8_t kind, double x, double y, double a, double b, double width = 0) {
        face::PaintCmd c = face::PaintCmd::init();
        c.kind = kind;
        c.x = x;
        c.y = y;
        c.a = a;
        c.b = b;
        c.width = width;
        return c;
    };
    const std::uint32_t white = 0xffffffffu;
    // Paint-area polygons take four samples per pixel row, so a shallow
    // edge is off by up to an eighth; flattened circles and the caps of
    // thick strokes (blended over the body) add a little more.
    constexpr double kPolygonEdge = 0.16;
    // Everything else stays within 0.08 of cairo's exact area coverage.
    constexpr double kEdge = 0.08;
    std::vector<Case> cases = {
        {"rectangle", [&](Scene& s) { s.items.push_back(item(0, 3, 4, 20, 11, white)); }, "rect 3 4 20 11", 0},
        {"rounded rectangle", [&](Scene& s) { s.items.push_back(item(2, 5, 5, 40, 30, white, 8)); },
         "rrect 5 5 40 30 8", kEdge},
        {"rounded outline", [&](Scene& s) { s.items.push_back(item(3, 5, 5, 40, 30, white, 8)); },
         "rring 5 5 40 30 8", kEdge},
        {"line", [&](Scene& s) { s.items.push_back(item(5, 10, 10, 40, 30, white, 4)); }, "line 10 10 50 40 4",
         kEdge, true},
        {"ring",
         [&](Scene& s) {
             // Both colours are white, so the place where progress ends cannot show and the whole
             // ring is compared. The 40 wide box at 8 gives cairo the centre 28 and the outer
             // radius 20.
             face::DrawItem d = item(11, 8, 8, 40, 40, white, 6);
             face::set_item_colour2(d, white);
             d.extra = 5000;
             s.items.push_back(d);
         },
         "ring 28 28 20 6", kEdge},
        {"area disc", [&](Scene& s) { area(s); s.cmds.push_back(cmd(3, 32, 32, 28, 0)); }, "circle 32 32 28", kPolygonEdge},
        {"area ellipse", [&](Scene& s) { area(s); s.cmds.push_back(cmd(7, 32, 32, 28, 14)); },
         "ellipse 32 32 28 14", kPolygonEdge},
        {"area thin stroke", [&](Scene& s) { area(s); s.cmds.push_back(cmd(4, 5, 50, 60, 20, 2)); },
         "seg 5 50 60 20 2", kEdge},
        {"area thick stroke", [&](Scene& s) { area(s); s.cmds.push_back(cmd(4, 8, 8, 50, 40, 7)); },
         "seg 8 8 50 40 7", kPolygonEdge},
        {"area bow tie",
         [&](Scene& s) {
             area(s);
             face::PaintCmd c = cmd(6, 0, 0, 0, 0);
             // The outline crosses itself, so this also compares how the two sides fill a
             // self-crossing polygon.
             c.points = {4, 4, 60, 50, 60, 4, 4, 50};
             s.cmds.push_back(c);
         },
         "poly 4 4 60 50 60 4 4 50", kEdge},
        {"area star",
         [&](Scene& s) {
             area(s);
             face::PaintCmd c = cmd(6, 0, 0, 0, 0);
             for (int i = 0; i < 10; ++i) {
                 // Even points lie at radius 29 and odd ones at 12, 36 degrees apart, starting
                 // straight up at 32,3.
                 const double r = i % 2 ? 12 : 29, t = i * 3.14159265358979 / 5;
                 c.points.push_back(static_cast<float>(32 + r * std::sin(t)));
                 c.points.push_back(static_cast<float>(32 - r * std::cos(t)));
             }
             s.cmds.push_back(c);
         },
         "", kPolygonEdge},
    };
    std::ostringstream in;
    std::vector<std::vector<double>> ours;
    // All shapes are painted and described first, so that one run of the script answers for the
    // whole table. The answers are matched by position, so both sides must keep the order of
    // cases.
    for (Case& c : cases) {
        Scene s(S, S, 0xff000000u);
        c.build(s);
        ours.push_back(coverage(s.paint(S, S), c.srgb));
        if (std::string(c.cairo).empty()) {  // a polygon: hand cairo the same points
            in << "poly";
            // build() has just added the polygon, so it is the last command. The stream prints six
            // significant digits, far finer than the tolerance.
            for (float v : s.cmds.back().points) in << ' ' << v;
            in << '\n';
        } else {
            in << c.cairo << '\n';
        }
    }
    auto out = velth_test::run_oracle(std::string(py) + " " + VELTH_TEST_DATA + "/face/cairo_shapes.py", in.str());
    ASSERT_TRUE(out.has_value());
    std::istringstream lines(*out);
    for (std::size_t k = 0; k < cases.size(); ++k) {
        std::string line;
        ASSERT_TRUE(std::getline(lines, line)) << cases[k].what;
        std::istringstream vals(line);
        double worst_edge = 0;
        int interior_bad = 0, outside_bad = 0;
        for (int p = 0; p < S * S; ++p) {
            // Cairo's coverage comes in thousandths, row by row. If a line is short, milli stays 0
            // and whatever we painted there counts as outside.
            int milli = 0;
            vals >> milli;
            const double want = milli / 1000.0, got = ours[k][static_cast<std::size_t>(p)];
            // Pixels are sorted by cairo's value: fully covered ones must be full here too, empty
            // ones may hold no more than the edge tolerance, and only those between count towards
            // the worst edge. The plain rectangle has a tolerance of 0, since whole coordinates
            // leave no partly covered pixels.
            if (want >= 0.999) {
                interior_bad += got < 0.999;
            } else if (want <= 0.001) {
                outside_bad += got > cases[k].edge + 0.001;
            } else {
                worst_edge = std::max(worst_edge, std::fabs(got - want));
            }
        }
        // Counts and the worst difference are checked once per shape, so a bad shape gives at most
        // three failures instead of one for each pixel.
        EXPECT_EQ(interior_bad, 0) << cases[k].what;
        EXPECT_EQ(outside_bad, 0) << cases[k].what;
        EXPECT_LE(worst_edge, cases[k].edge + 1e-9) << cases[k].what;
    }
}

}  // namespace
