/*
 * Checks the SVG renderer from the inside out: the raster primitives on a bare canvas, then path
 * and shape geometry as point lists, then whole documents rendered to pixels. The raster tests
 * fill or stroke contours and read the canvas's coverage or pixels, while the document tests go
 * through one helper that installs the markup readers and renders text. Colours are 32-bit values
 * with alpha on top, then red, green and blue, and are not premultiplied. The later tests also pin
 * how renders share kept memory, across runs and threads, and that self-referring or exploding
 * documents still finish.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <thread>
#include <vector>

#include "docs/markup/svg_tree.h"
#include "ui/svg/svg_internal.h"
#include "ui/svg/svg_render.h"

using namespace ovex::userland::velth;

namespace {

// Installs the readers on each call, so a test can run alone or in any order. The default colour
// is opaque black, which lets a pixel of 0 mean that nothing was painted there, not that something
// black was.
DecodedImage draw(const std::string& svg, int w, int h, uint32_t colour = 0xFF000000u) {
    ovex::userland::web::install_svg_readers();
    return render_svg_text(svg, w, h, colour);
}

// Rows are stored one after another, so (2, 1) in a 10 wide image is index 12. Nothing checks the
// range: x and y must lie inside an image that rendered.
uint32_t at(const DecodedImage& d, uint32_t x, uint32_t y) { return d.pixels[y * d.width + x]; }

// Lists pixels row by row, left to right. Expected lists compared with it must keep that order, y
// before x.
std::vector<std::pair<int, int>> covered(const SvgCanvas& c) {
    std::vector<std::pair<int, int>> out;
    for (int y = 0; y < c.height; ++y)
        for (int x = 0; x < c.width; ++x)
            if (c.coverage[size_t(y * c.width + x)]) out.push_back({x, y});
    return out;
}

// Pushes four corners without repeating the first, so the fill has to close the contour itself.
// The corners run (a,a), (b,a), (b,b), (a,b); that direction matters wherever windings add up or
// cancel.
SvgContour square(float a, float b) {
    SvgContour c;
    c.push(a, a);
    c.push(b, a);
    c.push(b, b);
    c.push(a, b);
    return c;
}

}  // namespace

TEST(SvgRaster, CoverageAtPixelCentres) {
    const std::vector<std::pair<int, int>> four{{1, 1}, {2, 1}, {1, 2}, {2, 2}};
    // A pixel counts when its centre is inside, however much of its area is. From 1.4 to 2.6 the
    // centres 1.5 and 2.5 are both inside on each axis, giving four pixels; from 1.6 to 2.4 there
    // is no centre at all, so nothing is set.
    struct Case {
        float a, b;
        bool covers_four;
    } cases[] = {{1, 3, true}, {1.4f, 2.6f, true}, {1.6f, 2.4f, false}};
    for (const auto& c : cases) {
        SvgCanvas canvas(5, 5);
        canvas.cover_polygons({square(c.a, c.b)}, false);
        const std::vector<std::pair<int, int>> none;
        EXPECT_EQ(covered(canvas), c.covers_four ? four : none) << c.a;
    }

    // Two squares in one path, the second the other way round: non-zero
    // leaves a hole only when the windings cancel; even-odd always does.
    SvgContour inner = square(2, 4), reversed;
    // The same corners walked backwards enclose the same area with the opposite winding sign.
    reversed.points.assign(inner.points.rbegin(), inner.points.rend());
    struct Overlap {
        bool even_odd, reverse_inner, hole;
    } overlaps[] = {{false, false, false}, {false, true, true}, {true, false, true}, {true, true, true}};
    for (const auto& o : overlaps) {
        SvgCanvas canvas(8, 8);
        canvas.cover_polygons({square(0, 6), o.reverse_inner ? reversed : inner}, o.even_odd);
        // Pixel (3, 3) has its centre at 3.5, inside both squares. Same direction gives winding 2,
        // filled under non-zero but not under even-odd; opposite directions give 0, a hole under
        // both.
        EXPECT_EQ(canvas.coverage[3 * 8 + 3] == 0, o.hole) << o.even_odd << o.reverse_inner;
        // Pixel (1, 1) lies in the outer square alone, so it stays filled in all four
        // combinations.
        EXPECT_EQ(canvas.coverage[1 * 8 + 1], 1);
    }

    // Two points enclose no area. The diagonal runs exactly through the centres (0.5, 0.5) to
    // (2.5, 2.5), and a fill must still leave them unset.
    SvgCanvas two(4, 4);
    SvgContour segment;
    segment.push(0, 0);
    segment.push(3, 3);
    two.cover_polygons({segment}, false);
    EXPECT_TRUE(covered(two).empty());
}

TEST(SvgRaster, StrokesAndBlend) {
    SvgContour line;
    line.push(0.5f, 2.5f);
    line.push(3.5f, 2.5f);
    // The line runs along y = 2.5, through the centres of row 2, so even a very thin stroke would
    // hit them. Empty coverage at width 0.1 therefore comes from a minimum width, which 0.11
    // passes. The canvas can be reused because the first stroke left it empty.
    SvgCanvas thin(5, 5);
    stroke_contours(thin, {line}, 0.1f);
    EXPECT_TRUE(covered(thin).empty());
    stroke_contours(thin, {line}, 0.11f);
    EXPECT_FALSE(covered(thin).empty());

    // A contour of a single point has no segment, yet its stroke is a disc as wide as the stroke:
    // width 6 gives radius 3. Pixel (7, 5) has its centre 2.5 across and 0.5 down from the point,
    // about 2.55 away.
    SvgContour dot;
    dot.push(5, 5);
    SvgCanvas disc(11, 11);
    stroke_contours(disc, {dot}, 6);
    EXPECT_EQ(disc.coverage[5 * 11 + 7], 1);   // inside the radius of 3
    EXPECT_EQ(disc.coverage[5 * 11 + 9], 0);   // beyond it
    EXPECT_EQ(disc.coverage[1 * 11 + 1], 0);   // round, not square

    // Discs set exactly the pixels whose centres lie within the radius, cut
    // at the canvas edges.
    const float discs[][3] = {{5, 5, 3}, {5.5f, 5.5f, 3}, {0.2f, 9.7f, 4.3f}, {5.25f, 4.75f, 0.5f}, {5, 5, 0.7071f},
                              {-2, 5, 3}, {5, 5, 40}, {10.9f, 0.1f, 2.2f}};
    // The cases put the centre on a pixel corner, on a pixel centre, near an edge and outside the
    // canvas. Radius 0.7071 at (5, 5) just misses: the nearest centres are at squared distance
    // 0.5, while the radius squared is about 0.49999, so no pixel is set.
    for (const auto& d : discs) {
        SvgCanvas got(11, 11);
        got.cover_disc(d[0], d[1], d[2]);
        for (int y = 0; y < 11; ++y)
            for (int x = 0; x < 11; ++x) {
                const float dx = float(x) + 0.5f - d[0], dy = float(y) + 0.5f - d[1];
                // Brute-force reference for every pixel. The comparison includes equality, so a
                // centre exactly on the rim counts as covered.
                EXPECT_EQ(got.coverage[size_t(y * 11 + x)], d[2] * d[2] >= dx * dx + dy * dy ? 1 : 0)
                    << d[0] << "," << d[1] << " r " << d[2] << " at " << x << "," << y;
            }
    }

    SvgCanvas px(2, 1);
    // Opaque blue under red at 128/255 gives red 0x80 and blue 0x7F, with alpha still full.
    px.pixels[0] = 0xFF0000FFu;
    svg_blend(px, 0, 0xFFFF0000u, 128.0f / 255.0f);
    EXPECT_EQ(px.pixels[0], 0xFF80007Fu);
    // Pixel 1 was never written and is fully transparent. Blending there must keep red at 0xFF and
    // put the strength in alpha alone; a premultiplied result would have red 0x80.
    svg_blend(px, 1, 0xFFFF0000u, 128.0f / 255.0f);
    EXPECT_EQ(px.pixels[1], 0x80FF0000u);
}

// Coordinates near the float limits: the differences between them have no
// float, and nothing may be written outside the canvas. What can still be
// placed is drawn; what cannot draws nothing.
TEST(SvgRaster, CoordinatesAtTheFloatLimits) {
    // The largest float is about 3.4e38, so each coordinate fits but the distance from -big to
    // big, 6e38, overflows to infinity.
    const float big = 3e38f, inf = INFINITY, nan = NAN;
    auto contour = [](std::initializer_list<SvgPoint> points) {
        SvgContour c;
        c.points.assign(points);
        return c;
    };
    // The band starts at x = 1 and runs off the right edge, covering columns 1 to 7 in rows 1 to
    // 4: 7 x 4 = 28. A single infinite or NaN point makes the whole contour draw nothing, finite
    // points included.
    struct Fill {
        SvgContour shape;
        int covered;  // of the 8 x 8 canvas; -1 where rounding decides
        const char* why;
    } fills[] = {
        {contour({{-big, -big}, {big, -big}, {0, big}}), 64, "a triangle around the canvas"},
        {contour({{-big, -big}, {big, big}, {-big, big}}), -1, "a diagonal past every float difference"},
        {contour({{1, 1}, {big, 1}, {big, 5}, {1, 5}}), 28, "a band out to the limit"},
        {contour({{1, 1}, {inf, 1}, {3, 5}}), 0, "an infinite point"},
        {contour({{1, 1}, {nan, 1}, {3, 5}}), 0, "a NaN point"},
    };
    for (const Fill& f : fills) {
        SvgCanvas canvas(8, 8);
        canvas.cover_polygons({f.shape}, false);
        // With -1 the count is not compared; the fill only has to run through.
        if (f.covered >= 0) {
            EXPECT_EQ(covered(canvas).size(), size_t(f.covered)) << f.why;
        }
    }

    // A stroke along a line longer than a float's square, and discs whose
    // radius squared has no float: far away they reach nothing.
    SvgCanvas line(8, 8);
    // Width 2 around y = 4 spans 3 to 5, which holds the centres of rows 3 and 4: two full rows of
    // 8 make 16.
    stroke_contours(line, {contour({{-big, 4}, {big, 4}})}, 2);
    EXPECT_EQ(covered(line).size(), 16u);
    EXPECT_EQ(line.coverage[3 * 8 + 0], 1);
    EXPECT_EQ(line.coverage[4 * 8 + 7], 1);
    SvgCanvas far(8, 8);
    // 2e19 squared is 4e38, past the float range. If it became infinity, a plain squared
    // comparison would accept pixels 1e30 away, hence one far disc on each axis.
    far.cover_disc(4, 1e30f, 2e19f);
    far.cover_disc(1e30f, 4, 2e19f);
    EXPECT_TRUE(covered(far).empty());
    SvgCanvas near(8, 8);
    // The same radius centred on the canvas must cover everything, so refusing all huge radii
    // would not pass.
    near.cover_disc(4, 4, 2e19f);
    EXPECT_EQ(covered(near).size(), 64u);

    // The same through the whole renderer, as an image or a canvas gets it.
    const DecodedImage d = draw(
        "<svg viewBox='0 0 64 64'><path d='M-1e38 -1e38 L1e38 1e38 L-1e38 1e38 Z'/>"
        "<path d='M-1e38 -1e38 L1e38 1e38' stroke='red' stroke-width='1e38'/>"
        "<path d='M-1e38 30 L1e38 30' stroke='blue' stroke-width='4'/></svg>",
        64, 64);
    ASSERT_TRUE(d.ok);
    // The blue stroke is last and spans y = 28 to 32, so row 30 must be blue at both ends whatever
    // the two huge diagonals beneath it painted.
    EXPECT_EQ(at(d, 5, 30), 0xFF0000FFu);
    EXPECT_EQ(at(d, 60, 30), 0xFF0000FFu);
}

TEST(SvgPath, CommandsRepeatsAndErrors) {
    // Reduces each contour to its point count and closed flag, enough to see where contours split
    // and how finely curves are cut.
    auto shape = [](const char* d) {
        std::vector<std::pair<size_t, bool>> out;
        for (const auto& c : parse_path_data(d)) out.push_back({c.points.size(), c.closed != 0});
        return out;
    };
    using V = std::vector<std::pair<size_t, bool>>;
    // After Z the current point is back at the start, so the next L opens a contour of its own:
    // (0, 0) and (0, 10), two points, left open.
    EXPECT_EQ(shape("M0 0 L10 0 L10 10 Z L0 10"), (V{{3, true}, {2, false}}));
    // An error drops the contour still being built but keeps those already closed. Here none was
    // closed, so the result is empty.
    EXPECT_EQ(shape("M0 0 L10 0 L10 10 X"), V{});
    EXPECT_EQ(shape("M0 0 L10 0 Z M5 5 L6 6 X"), (V{{2, true}}));
    // Z takes no numbers, so a number after it is an error, not a repeat.
    EXPECT_EQ(shape("M0 0 L10 0 Z 5"), (V{{2, true}}));
    // The start point plus 16 steps.
    EXPECT_EQ(shape("M0 0 C 1 1 2 2 3 3"), (V{{17, false}}));
    // Arc flags are single digits and need no separator: 0110 reads as flag 0, flag 1, then x =
    // 10. The result is the start point plus 24 steps.
    EXPECT_EQ(shape("M0 0 A5 5 0 0110 20"), (V{{25, false}}));
    // A flag other than 0 or 1 is an error, so the open contour is lost.
    EXPECT_EQ(shape("M0 0 A5 5 0 2 1 10 20"), V{});

    // Pairs after the first m are relative lines: (10, 10), then +20 across to (30, 10), then +20
    // down to (30, 30). The z closes without adding a fourth point.
    const auto tri = parse_path_data("m10 10 20 0 0 20 z");
    ASSERT_EQ(tri.size(), 1u);
    ASSERT_EQ(tri[0].points.size(), 3u);
    EXPECT_EQ(tri[0].points[1].x, 30);
    EXPECT_EQ(tri[0].points[2].y, 30);

    // Sixteen steps put t = 0.5 at index 8, where y is 2 x 0.5 x 0.5 x 10 = 5, half the control
    // point's height.
    const auto q = parse_path_data("M0 0 Q 5 10 10 0");
    EXPECT_NEAR(q[0].points[8].x, 5, 1e-4);  // t = 0.5
    EXPECT_NEAR(q[0].points[8].y, 5, 1e-4);

    // Radii too small for the end points grow until a half ellipse fits.
    const auto arc = parse_path_data("M0 0 A1 1 0 0 1 10 0");
    // The chord is 10 long, so radius 1 grows to 5 around (5, 0), and index 12 of 24 is the top of
    // the half circle. The absolute value leaves open which side it bulges to.
    EXPECT_NEAR(arc[0].points[12].x, 5, 1e-3);
    EXPECT_NEAR(std::fabs(arc[0].points[12].y), 5, 1e-3);
    // A zero radius turns the arc into a straight line, its two end points.
    const auto flat = parse_path_data("M0 0 A0 5 0 0 1 10 0");
    EXPECT_EQ(flat[0].points.size(), 2u);
}

TEST(SvgShapes, Geometry) {
    // This test calls the markup reader directly instead of rendering, so it has to install the
    // readers itself.
    ovex::userland::web::install_svg_readers();
    // Returns the contours of the root's first child by value, so they outlive the parsed
    // document, which ends with the lambda.
    auto first = [](const char* markup) {
        auto doc = svg_markup_reader()(markup);
        const SvgNode* svg = find_svg_element(*doc, "svg");
        return shape_contours(*svg->children.at(0));
    };
    EXPECT_TRUE(first("<svg><rect width='0' height='5'/></svg>").empty());
    // A radius this small is treated as none, leaving the four plain corners.
    EXPECT_EQ(first("<svg><rect width='10' height='5' rx='0.005'/></svg>")[0].points.size(), 4u);
    const auto rounded = first("<svg><rect width='40' height='40' rx='100'/></svg>")[0].points;
    ASSERT_EQ(rounded.size(), 36u);
    EXPECT_NEAR(rounded[0].x, 20, 1e-4);  // rx limited to half the width
    EXPECT_TRUE(first("<svg><circle r='0'/></svg>").empty());
    const auto circle = first("<svg><circle cx='5' cy='6' r='2'/></svg>")[0].points;
    ASSERT_EQ(circle.size(), 40u);
    // The outline starts at angle zero, the rightmost point: 5 + 2 = 7.
    EXPECT_NEAR(circle[0].x, 7, 1e-5);
    // The trailing 10 has no partner and is dropped, while the complete pairs before it stay.
    EXPECT_EQ(first("<svg><polyline points='0,0 10,0 10'/></svg>")[0].points.size(), 2u);
}

TEST(SvgEntry, SizesSupersamplingAndDefaults) {
    const std::string empty = "<svg viewBox='0 0 10 10'/>";
    EXPECT_EQ(draw(empty, 0, 10).error.message, "svg: no box to draw into");
    // 5000 is refused while 4096 below is accepted, so the size limit lies between them.
    EXPECT_EQ(draw(empty, 5000, 10).error.message, "svg: larger than this draws");
    const DecodedImage big = draw("<svg viewBox='0 0 4096 4096'><rect x='1' width='1' height='1' fill='red'/></svg>",
                                  4096, 4096);
    ASSERT_TRUE(big.ok);
    EXPECT_EQ(big.pixels[0], 0u);
    EXPECT_EQ(big.pixels[1], 0xFFFF0000u);  // s = 1: the pixel is whole

    // Five of nine samples of one output pixel.
    const DecodedImage five =
        draw("<svg viewBox='0 0 3 3'><path d='M0 0 H3 V1 H2 V2 H0 Z' fill='red'/></svg>", 1, 1);
    EXPECT_EQ(five.pixels[0], 0x8DFF0000u);

    // No size at all: 24 user units; an unset fill takes the caller's colour.
    const DecodedImage dflt = draw("<svg><rect width='12' height='24'/></svg>", 24, 24, 0xFFFFFFFFu);
    EXPECT_EQ(at(dflt, 5, 5), 0xFFFFFFFFu);
    EXPECT_EQ(at(dflt, 18, 5), 0u);

    // A root sized in units and no viewBox: its user space is the size in
    // pixels, and shapes sized in units land where the root's units say.
    const struct {
        const char* svg;
        uint32_t x_in, x_out;  // a column inside the red half and one past it
    } sized[] = {
        {"<svg width='72pt' height='72pt'><rect width='48' height='96' fill='red'/></svg>", 40, 56},
        {"<svg width='1in' height='1in'><rect width='0.5in' height='1in' fill='red'/></svg>", 40, 56},
        {"<svg width='25.4mm' height='25.4mm'><rect width='12.7mm' height='96' fill='red'/></svg>", 40, 56},
        {"<svg width='2.54cm' height='6pc'><rect width='3pc' height='100%' fill='red'/></svg>", 40, 56},
    };
    for (const auto& c : sized) {
        const DecodedImage d = draw(c.svg, 96, 96);
        ASSERT_TRUE(d.ok) << c.svg;
        EXPECT_EQ(at(d, c.x_in, 48), 0xFFFF0000u) << c.svg;
        EXPECT_EQ(at(d, c.x_out, 48), 0u) << c.svg;
    }
}

// A render's canvas memory serves the next one of the same size: nothing
// drawn, covered or filtered before may show through.
TEST(SvgEntry, NextRenderStartsClear) {
    // Leaves something in each kind of kept memory: half-transparent pixels, stroke coverage and a
    // filter image.
    const std::string busy =
        "<svg viewBox='0 0 10 10'><filter id='f'><feOffset dx='1'/></filter>"
        "<rect width='10' height='10' fill='red' fill-opacity='0.5'/>"
        "<rect width='10' height='10' fill='none' stroke='blue' stroke-width='3'/>"
        "<circle cx='5' cy='5' r='4' fill='lime' filter='url(#f)'/></svg>";
    const std::string one_dot = "<svg viewBox='0 0 10 10'><rect x='9' y='9' width='1' height='1' fill='red'/></svg>";
    for (int size : {10, 40, 400}) {
        ASSERT_TRUE(draw(busy, size, size).ok);
        const DecodedImage after = draw(one_dot, size, size);
        ASSERT_TRUE(after.ok);
        size_t lit = 0;
        for (uint32_t p : after.pixels) lit += p != 0;
        // The dot is one unit of ten, so its side is 1, 4 or 40 pixels. Its edges fall on pixel
        // borders, which makes the lit count exact; one leftover pixel would break it.
        const size_t side = size_t(size / 10);
        EXPECT_EQ(lit, side * side) << size;
        EXPECT_EQ(after.pixels.back(), 0xFFFF0000u) << size;
        EXPECT_EQ(after.pixels.front(), 0u) << size;
        // The filter image comes back clear too.
        const DecodedImage again = draw(busy, size, size);
        // The first of the pair runs after the dot, the second after the busy picture itself, so
        // equal pixels show that the preceding render has no influence.
        const DecodedImage fresh_order = draw(busy, size, size);
        EXPECT_EQ(again.pixels, fresh_order.pixels) << size;
    }
}

// The kept canvas and filter images are shared by every thread: renders on
// several threads at once, of sizes that hand the memory back and forth,
// each give the picture drawn alone.
TEST(SvgEntry, RendersOnManyThreadsAtOnce) {
    const std::string filtered =
        "<svg viewBox='0 0 10 10'><filter id='f'><feOffset dx='1' result='o'/><feMerge><feMergeNode "
        "in='o'/><feMergeNode in='SourceGraphic'/></feMerge></filter>"
        "<rect width='10' height='10' fill='red' fill-opacity='0.5'/>"
        "<circle cx='5' cy='5' r='4' fill='lime' filter='url(#f)'/></svg>";
    const int sizes[] = {24, 60, 24, 60};
    std::vector<DecodedImage> alone;
    // The reference pictures are drawn before any thread starts. This also installs the readers,
    // so the threads can call the renderer directly without installing concurrently.
    for (int size : sizes) alone.push_back(draw(filtered, size, size));
    // One counter per thread: each writes only its own element and the main thread reads them
    // after joining, so no lock is needed.
    std::vector<int> mismatches(4, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            for (int round = 0; round < 40; ++round) {
                // Neighbouring threads start on different sizes and each changes size every round,
                // while threads two apart ask for the same size.
                const int k = (t + round) % 4;
                const DecodedImage d = render_svg_text(filtered, sizes[k], sizes[k], 0xFF000000u);
                if (!d.ok || d.pixels != alone[size_t(k)].pixels) ++mismatches[size_t(t)];
            }
        });
    for (auto& th : threads) th.join();
    EXPECT_EQ(mismatches, std::vector<int>(4, 0));
}

TEST(SvgWalk, StateRules) {
    // Style beats the attribute unless its value is empty, and the first of two equal declarations
    // wins. An unresolved url() uses the colour after it. The line at y = 2.5 crosses the probed
    // pixel, but a fill alone paints nothing on a line.
    struct Case {
        const char* body;
        uint32_t expect;  // the pixel at (2, 2) of a 10 x 10 drawing
    } cases[] = {
        {"<rect width='10' height='10' style='fill:red;fill:blue'/>", 0xFFFF0000u},
        {"<rect width='10' height='10' fill='blue' style='fill: red'/>", 0xFFFF0000u},
        {"<rect width='10' height='10' fill='blue' style='fill:'/>", 0xFF0000FFu},
        {"<rect width='10' height='10' fill=' NONE '/>", 0u},
        {"<rect width='10' height='10' fill='rgba(0,0,0,0)'/>", 0u},
        {"<rect width='10' height='10' color='lime' fill='inherit'/>", 0xFF00FF00u},
        {"<rect width='10' height='10' fill='url(#g) red'/>", 0xFFFF0000u},
        {"<g visibility='hidden'><rect width='10' height='10' visibility='visible'/></g>", 0u},
        {"<g display='none'><rect width='10' height='10'/></g>", 0u},
        {"<polyline points='0,0 10,0 10,10 0,10' fill='red'/>", 0xFFFF0000u},
        {"<rect width='10' height='10' fill='red'/><polyline fill='#00f' points='1,1 9,1 9,9 1,9'/>", 0xFF0000FFu},
        {"<line x1='0' y1='2.5' x2='10' y2='2.5' fill='red'/>", 0u},
        {"<polygon points='0,0 10,0 10,10 0,10' fill='red'/>", 0xFFFF0000u},
        {"<use href='#nothing'/>", 0u},
        {"<symbol id='s'><rect width='10' height='10'/></symbol>", 0u},
        {"<defs><symbol id='s' viewBox='0 0 1 1'><rect width='1' height='1' fill='red'/></symbol></defs>"
         "<use href='#s'/>",
         0xFFFF0000u},
        {"<g transform='translate(5,0)'><rect width='4' height='10'/></g>", 0u},
        {"<svg x='0' viewBox='0 0 1 1' width='10' height='10'><rect width='1' height='1' fill='red'/></svg>",
         0xFFFF0000u},
    };
    for (const auto& c : cases) {
        const DecodedImage d = draw(std::string("<svg viewBox='0 0 10 10'>") + c.body + "</svg>", 10, 10);
        ASSERT_TRUE(d.ok);
        EXPECT_EQ(at(d, 2, 2), c.expect) << c.body;
    }

    // Group opacity goes into every shape: the overlap is more opaque.
    const DecodedImage op = draw(
        "<svg viewBox='0 0 10 10'><g opacity='0.5'><rect width='6' height='10' fill='red'/>"
        "<rect x='4' width='6' height='10' fill='red'/></g></svg>",
        10, 10);
    // 0.5 of 255 rounds to 128. In the overlap, columns 4 and 5, two half-opaque layers leave 0.5
    // x 0.5 uncovered, so alpha is near 191; blending the group as one picture would give 128
    // there too.
    EXPECT_EQ(at(op, 1, 1) >> 24, 128u);
    EXPECT_GT(at(op, 5, 1) >> 24, 128u);
}

TEST(SvgPaintServers, GradientsPatternsClipsMasks) {
    const std::string head = "<svg viewBox='0 0 10 10'><defs>";
    const DecodedImage lin = draw(head +
                                      "<linearGradient id='g'><stop offset='0' stop-color='red'/>"
                                      "<stop offset='1' stop-color='blue'/></linearGradient></defs>"
                                      "<rect width='10' height='10' fill='url(#g)'/></svg>",
                                  10, 10);
    // The mean t is 0.05, so red is 0.95 x 255 = 242 (0xF2) and blue 0.05 x 255 = 12 (0x0C).
    EXPECT_EQ(at(lin, 0, 0), 0xFFF2000Cu);  // samples at t = 1/60, 3/60, 5/60
    // Column 4 averages t = 0.45, and 0.55 x 255 is about 140.
    const uint32_t mid = at(lin, 4, 0);
    EXPECT_NEAR(double((mid >> 16) & 0xFF), 140, 10);
    EXPECT_GT(at(lin, 9, 0) & 0xFF, 0xF0u);

    // A self-referring gradient chain still resolves to its stops.
    const DecodedImage loop = draw(head +
                                       "<linearGradient id='g' href='#g'><stop offset='0' stop-color='lime'/>"
                                       "</linearGradient></defs><rect width='10' height='10' fill='url(#g)'/></svg>",
                                   10, 10);
    EXPECT_EQ(at(loop, 5, 5), 0xFF00FF00u);

    const DecodedImage pat = draw(head +
                                      "<pattern id='p' width='2' height='10' patternUnits='userSpaceOnUse'>"
                                      "<rect width='1' height='10' fill='red'/></pattern></defs>"
                                      "<rect width='10' height='10' fill='url(#p)'/></svg>",
                                  10, 10);
    // The tile is two units wide with only its left half painted, so even columns are red and odd
    // ones stay clear.
    EXPECT_EQ(at(pat, 0, 5), 0xFFFF0000u);
    EXPECT_EQ(at(pat, 1, 5), 0u);
    EXPECT_EQ(at(pat, 2, 5), 0xFFFF0000u);

    // In bounding-box units 0.5 means half of the 10 unit shape, so the clip ends at column 5. The
    // spaces inside url() must not stop the reference from resolving.
    const DecodedImage clip = draw(head +
                                       "<clipPath id='c' clipPathUnits='objectBoundingBox'>"
                                       "<rect width='0.5' height='1'/></clipPath></defs>"
                                       "<rect width='10' height='10' fill='red' clip-path='url( #c )'/></svg>",
                                   10, 10);
    EXPECT_EQ(at(clip, 2, 5), 0xFFFF0000u);
    EXPECT_EQ(at(clip, 7, 5), 0u);

    for (const char* mask_fill : {"white", "black", "#808080"}) {
        const DecodedImage m = draw(head + "<mask id='m'><rect x='-5' y='-5' width='20' height='20' fill='" +
                                        mask_fill + "'/></mask></defs>"
                                                    "<rect width='10' height='10' fill='red' mask='url(#m)'/></svg>",
                                    10, 10);
        // The mask's brightness scales alpha directly: 0x80 grey gives 128, with no gamma step
        // between.
        const uint32_t want = std::string(mask_fill) == "white" ? 255u : std::string(mask_fill) == "black" ? 0u : 128u;
        EXPECT_EQ(at(m, 5, 5) >> 24, want) << mask_fill;
    }
    // Mask content that paints past its own shapes (a flood over the filter
    // region, a group's layer) masks in all it paints; nothing outside it.
    const std::string flood =
        "<filter id='fl' filterUnits='userSpaceOnUse' x='0' y='0' width='10' height='6'>"
        "<feFlood flood-color='white'/></filter><rect x='1' y='1' width='1' height='1' filter='url(#fl)'/>";
    // The flood fills its 10 x 6 filter region although its rectangle is one unit in size, so (8,
    // 4) is masked in and (8, 8), below y = 6, is not.
    const struct MaskContent {
        const char* name;
        std::string content;
        uint32_t x, y, alpha;
    } contents[] = {
        {"a flood past its rect", flood, 8, 4, 255},
        {"below the flood", flood, 8, 8, 0},
        {"a group's layer", "<g opacity='0.5'><rect x='6' y='6' width='4' height='4' fill='white'/></g>", 8, 8, 128},
    };
    for (const auto& c : contents) {
        const DecodedImage m =
            draw(head + "<mask id='m' maskUnits='userSpaceOnUse' x='0' y='0' width='10' height='10'>" + c.content +
                     "</mask></defs><rect width='10' height='10' fill='red' mask='url(#m)'/></svg>",
                 10, 10);
        ASSERT_TRUE(m.ok) << c.name;
        EXPECT_NEAR(double(at(m, c.x, c.y) >> 24), double(c.alpha), 1.0) << c.name;
    }
}

TEST(SvgPaintServers, SelfReferenceAndUseBombsEnd) {
    // A pattern painted inside its own tile falls back to its colour.
    const DecodedImage pat = draw(
        "<svg viewBox='0 0 10 10'><pattern id='p' width='5' height='5' patternUnits='userSpaceOnUse'>"
        "<rect width='5' height='5' fill='url(#p) lime'/></pattern>"
        "<rect width='10' height='10' fill='url(#p)'/></svg>",
        10, 10);
    ASSERT_TRUE(pat.ok);
    // The outer fill uses the pattern; the reference inside the tile is refused and takes the lime
    // written after it.
    EXPECT_EQ(at(pat, 2, 2), 0xFF00FF00u);

    // A mask carried by its own content is ignored there.
    const DecodedImage mask = draw(
        "<svg viewBox='0 0 10 10'><mask id='m'><rect width='10' height='10' fill='white' mask='url(#m)'/></mask>"
        "<rect width='10' height='10' fill='red' mask='url(#m)'/></svg>",
        10, 10);
    ASSERT_TRUE(mask.ok);
    // If the inner reference hid the white rectangle instead of being ignored, the red would
    // vanish.
    EXPECT_EQ(at(mask, 5, 5), 0xFFFF0000u);

    // Ten levels of ten uses each under a bounding-box clip.
    std::string bomb = "<svg viewBox='0 0 10 10'><defs><rect id='l0' width='1' height='1'/>";
    // Each level multiplies by ten, so l10 stands for ten billion rectangles. The render can only
    // finish if it stops expanding, and the test therefore asks for success, not for particular
    // pixels.
    for (int level = 1; level <= 10; ++level) {
        bomb += "<g id='l" + std::to_string(level) + "'>";
        for (int i = 0; i < 10; ++i) bomb += "<use href='#l" + std::to_string(level - 1) + "'/>";
        bomb += "</g>";
    }
    bomb += "<clipPath id='c' clipPathUnits='objectBoundingBox'><use href='#l10'/></clipPath></defs>"
            "<g clip-path='url(#c)' mask='url(#c)'><use href='#l10'/></g></svg>";
    EXPECT_TRUE(draw(bomb, 16, 16).ok);

    // Distinct patterns fanning out three levels deep, each tile as large as
    // a tile may be, and elements each needing a whole-canvas clip: both end
    // once the render's scratch pixels are spent.
    std::string fan = "<svg viewBox='0 0 10 10'>";
    // The three ids differ, so the self-reference rule never applies. Each tile holds 30
    // rectangles filled by the next pattern, 30 x 30 = 900 uses of p3 under one p1 tile, and
    // scale(40) makes a tile 400 units wide. The third level is plain red and ends the chain.
    for (int level = 1; level <= 3; ++level) {
        fan += "<pattern id='p" + std::to_string(level) +
               "' width='10' height='10' patternUnits='userSpaceOnUse' patternTransform='scale(40)'>";
        for (int i = 0; i < 30; ++i)
            fan += level < 3 ? "<rect width='10' height='10' fill='url(#p" + std::to_string(level + 1) + ")'/>"
                             : "<rect width='10' height='10' fill='red'/>";
        fan += "</pattern>";
    }
    fan += "<clipPath id='c'><rect width='10' height='10'/></clipPath><rect width='10' height='10' fill='url(#p1)'/>";
    // The clip spans the whole drawing though each rectangle is one unit wide, so the cost lies in
    // the 3000 clips, not in the shapes.
    for (int i = 0; i < 3000; ++i) fan += "<rect width='1' height='1' clip-path='url(#c)'/>";
    EXPECT_TRUE(draw(fan + "</svg>", 200, 200).ok);
}
