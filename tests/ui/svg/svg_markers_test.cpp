/*
 * Renders small SVG pictures with markers on paths and reads the pixels back to see where a marker
 * landed and how it was turned. A test builds a body around a marker of known shape, draw() wraps
 * it in an svg element and renders it, and painted_centroid() or single alpha reads judge the
 * result. The paths have no fill and no stroke, so whatever is painted comes from a marker.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "docs/markup/svg_tree.h"
#include "ui/svg/svg_render.h"

using namespace ovex::userland::velth;

namespace {

// The viewBox equals the size in pixels, so one user unit is one pixel and expected positions can
// be written in path coordinates. The readers are installed before each render, so no test depends
// on another having run first.
DecodedImage draw(const std::string& body, int w, int h) {
    ovex::userland::web::install_svg_readers();
    const std::string svg = "<svg xmlns='http://www.w3.org/2000/svg' width='" + std::to_string(w) + "' height='" +
                            std::to_string(h) + "' viewBox='0 0 " + std::to_string(w) + " " + std::to_string(h) +
                            "'>" + body + "</svg>";
    return render_svg_text(svg, w, h, 0xFF000000u);
}

// Mean position of the paint, weighted by alpha. When nothing was painted, weight is 0 and x and y
// stay 0 instead of being divided by it.
struct Centroid {
    double x = 0, y = 0, weight = 0;
};

// Over rows first_row..end_row-1, to single out one instance.
Centroid painted_centroid(const DecodedImage& d, uint32_t first_row = 0, uint32_t end_row = 1u << 30) {
    Centroid c;
    for (uint32_t y = first_row; y < d.height && y < end_row; ++y)
        for (uint32_t x = 0; x < d.width; ++x) {
            const double a = double(d.pixels[y * d.width + x] >> 24);
            // A pixel's paint is centred half a pixel in: equal alpha in columns 13 and 14 gives
            // 14.0, the line between them.
            c.x += a * (x + 0.5);
            c.y += a * (y + 0.5);
            c.weight += a;
        }
    if (c.weight > 0) {
        c.x /= c.weight;
        c.y /= c.weight;
    }
    return c;
}

// A 2 x 2 square whose centre sits 4 units along the marker's +x, so where
// it lands shows both the vertex and the angle the marker was turned to.
std::string pointer(const std::string& orient, const std::string& units = "userSpaceOnUse") {
    // The group g is no marker; ReferencesToOtherElementsDrawNothing points at it, and its 40 by
    // 40 square would leave plenty of paint if it were drawn.
    return "<defs><marker id='m' orient='" + orient + "' markerUnits='" + units +
           "' fill='red'><rect x='3' y='-1' width='2' height='2'/></marker><g id='g'><rect width='40' "
           "height='40'/></g></defs>";
}

}  // namespace

TEST(SvgMarkers, LandWhereTheContourTurns) {
    const double r = 4, d45 = 4 / std::sqrt(2.0);
    // At (30, 30) the closed path arrives at 90 degrees and its closing side leaves at 225;
    // halfway is 157.5, which puts the square's centre near (26.3, 31.5).
    const double a157 = 157.5 * 3.14159265 / 180;
    struct Case {
        const char* name;
        std::string body;
        double x, y;
        // The whole 48-row picture by default. The closed triangle has two mid markers, near y
        // 12.8 and y 31.5, so those cases split at row 20 to keep one out of the other's centroid.
        uint32_t first_row = 0, end_row = 48;
    } cases[] = {
        {"start along +x", pointer("auto") + "<path d='M10 10 L30 10 L30 30' fill='none' marker-start='url(#m)'/>",
         10 + r, 10},
        {"mid on the bisector", pointer("auto") + "<path d='M10 10 L30 10 L30 30' fill='none' marker-mid='url(#m)'/>",
         30 + d45, 10 + d45},
        {"end along +y", pointer("auto") + "<path d='M10 10 L30 10 L30 30' fill='none' marker-end='url(#m)'/>", 30,
         30 + r},
        {"start reversed", pointer("auto-start-reverse") +
                               "<path d='M10 10 L30 10 L30 30' fill='none' marker-start='url(#m)'/>",
         10 - r, 10},
        {"reverse leaves the end alone",
         pointer("auto-start-reverse") + "<path d='M10 10 L30 10 L30 30' fill='none' marker-end='url(#m)'/>", 30,
         30 + r},
        {"fixed orient", pointer("30") + "<path d='M10 10 L30 10 L30 30' fill='none' marker-end='url(#m)'/>",
         30 + r * std::cos(3.14159265 / 6), 30 + r * std::sin(3.14159265 / 6)},
        {"shorthand fills every kind of one vertex",
         pointer("auto") + "<path d='M10 10 L30 10' fill='none' marker-start='url(#m)'/>", 10 + r, 10},
        {"closed: end along the closing side",
         pointer("auto") + "<path d='M10 10 L30 10 L30 30 Z' fill='none' marker-end='url(#m)'/>", 10 - d45,
         10 - d45},
        {"closed: first mid on the bisector",
         pointer("auto") + "<path d='M10 10 L30 10 L30 30 Z' fill='none' marker-mid='url(#m)'/>", 30 + d45,
         10 + d45, 0, 20},
        {"closed: second mid bisects the closing side",
         pointer("auto") + "<path d='M10 10 L30 10 L30 30 Z' fill='none' marker-mid='url(#m)'/>",
         30 + r * std::cos(a157), 30 + r * std::sin(a157), 20},
        {"stroke-width units scale the content",
         pointer("auto", "strokeWidth") +
             "<path d='M10 10 L30 10 L30 30' fill='none' stroke-width='2' marker-end='url(#m)'/>",
         30, 30 + 2 * r},
    };
    for (const auto& c : cases) {
        const DecodedImage d = draw(c.body, 48, 48);
        ASSERT_TRUE(d.ok) << c.name;
        const Centroid got = painted_centroid(d, c.first_row, c.end_row);
        EXPECT_GT(got.weight, 0) << c.name;
        // With the centre 4 units out, 0.3 of a pixel amounts to about 4 degrees of turn.
        EXPECT_NEAR(got.x, c.x, 0.3) << c.name;
        EXPECT_NEAR(got.y, c.y, 0.3) << c.name;
    }
}

TEST(SvgMarkers, ClosedPathShowsStartAndEndAtTheFirstVertex) {
    const DecodedImage d =
        draw(pointer("auto") + "<path d='M10 10 L30 10 L30 30 Z' fill='none' marker-start='url(#m)' "
                               "marker-end='url(#m)'/>",
             48, 48);
    auto alpha = [&](uint32_t x, uint32_t y) { return d.pixels[y * d.width + x] >> 24; };
    EXPECT_GT(alpha(13, 9), 200u);  // start, along the first side: centred on (14, 10)
    EXPECT_GT(alpha(14, 10), 200u);
    // The square is turned 45 degrees here and covers about 97% of this pixel, so the bound sits
    // below full alpha.
    EXPECT_GT(alpha(7, 7), 200u);   // end, along the closing side: centred on (7.2, 7.2)
    // Both pixels lie where the mid markers of this triangle would paint, near (32.8, 12.8) and
    // (26.3, 31.5).
    EXPECT_EQ(alpha(32, 12), 0u);   // no mids asked for
    EXPECT_EQ(alpha(26, 31), 0u);
}

TEST(SvgMarkers, ReferencesToOtherElementsDrawNothing) {
    // An element of another kind, an id that nothing has, and no reference.
    for (const char* ref : {"url(#g)", "url(#missing)", "none"}) {
        const DecodedImage d = draw(pointer("auto") + "<path d='M10 10 L30 10 L30 30' fill='none' marker='" +
                                        std::string(ref) + "'/>",
                                    48, 48);
        EXPECT_EQ(painted_centroid(d).weight, 0) << ref;
    }
}

TEST(SvgMarkers, StopAfterTheBudgetOfInstances) {
    // 200 vertices, one pixel-sized square centred on each middle one.
    std::string points;
    // Vertex i sits at (2i + 0.5, 5.5), so its square fills pixel 2i of row 5 exactly and the odd
    // columns stay blank between neighbours.
    for (int i = 0; i < 200; ++i) points += std::to_string(2 * i) + ".5,5.5 ";
    const DecodedImage d = draw(
        "<defs><marker id='m' markerUnits='userSpaceOnUse' fill='red'><rect x='-0.5' y='-0.5' width='1' "
        "height='1'/></marker></defs><polyline points='" + points + "' fill='none' marker-mid='url(#m)'/>",
        400, 10);
    auto painted = [&](int x) { return (d.pixels[5 * d.width + uint32_t(x)] >> 24) > 128; };
    EXPECT_FALSE(painted(0));    // the start vertex has no mid marker
    EXPECT_TRUE(painted(2));     // the first
    EXPECT_TRUE(painted(256));   // the 128th
    EXPECT_FALSE(painted(258));  // the 129th
    // Column 396 is vertex 198, the last middle one: past the limit drawing ends for good.
    EXPECT_FALSE(painted(396));
}
