// The stroker's rows: caps, joins and the mitre limit, degenerate
// polylines, dashes, and dash patterns that must end.
#include "ui/canvas/stroke.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <vector>

#include "ui/canvas/canvas.h"
#include "ui/canvas/raster.h"

using namespace ovex::userland::velth;

namespace {

std::shared_ptr<VelthCanvas> blank(int w, int h) {
    auto c = make_canvas();
    c->width = w, c->height = h;
    c->pixels.assign(static_cast<size_t>(w * h), 0);
    return c;
}

uint32_t alpha(const VelthCanvas& c, int x, int y) {
    return c.pixels[static_cast<size_t>(y * c.width + x)] >> 24;
}

// Contour sizes of an outline, in order.
std::vector<uint32_t> pieces(const RasterPath& p) {
    std::vector<uint32_t> n;
    uint32_t from = 0;
    for (uint32_t e : p.contour_ends) n.push_back(e - from), from = e;
    return n;
}

RasterPath outline(std::vector<PathPoint> pts, bool closed, double width, int cap, int join,
                   double limit = 10) {
    RasterPath out;
    stroke_path_outline(pts.data(), pts.size(), closed, width, cap, join, limit, out);
    return out;
}

// The two segments meeting at `deg` degrees: (0,0)-(20,0) and back out.
std::vector<PathPoint> corner(double deg) {
    double a = deg * 3.141592653589793 / 180;
    return {{0, 0}, {20, 0}, {20 - 20 * std::cos(a), 20 * std::sin(a)}};
}

}  // namespace

TEST(Stroker, OnePixelButtLineCoversTwoRowsByHalf) {
    auto c = blank(12, 10);
    c->line_cap = 0;
    c->stroke_line(0, 5, 10, 5, 0xFFFFFFFFu, 1);
    for (int y = 0; y < 10; ++y)
        for (int x = 0; x < 12; ++x)
            EXPECT_EQ(alpha(*c, x, y), (y == 4 || y == 5) && x < 10 ? 128u : 0u) << x << "," << y;
}

TEST(Stroker, CapsAtTheEnds) {
    // Round: a disc of radius 0.5 (8 points, the minimum) at each end.
    EXPECT_EQ(pieces(outline({{0, 5}, {10, 5}}, false, 1, 1, 1)), (std::vector<uint32_t>{4, 8, 8}));
    // Square: half a pixel beyond each end.
    auto c = blank(14, 10);
    c->line_cap = 2;
    c->stroke_line(2, 5, 10, 5, 0xFFFFFFFFu, 1);
    EXPECT_EQ(alpha(*c, 1, 4), 64u);
    EXPECT_EQ(alpha(*c, 10, 5), 64u);
    EXPECT_EQ(alpha(*c, 11, 5), 0u);
}

TEST(Stroker, JoinsAndTheMitreLimit) {
    // A right angle mitres (ratio about 1.41); 10 degrees exceed the default
    // limit of 10 (ratio about 11.5) and bevel; a limit of 12 mitres them.
    EXPECT_EQ(pieces(outline(corner(90), false, 2, 0, 0)), (std::vector<uint32_t>{4, 4, 4}));
    EXPECT_EQ(pieces(outline(corner(10), false, 2, 0, 0)), (std::vector<uint32_t>{4, 4, 3}));
    EXPECT_EQ(pieces(outline(corner(10), false, 2, 0, 0, 12)), (std::vector<uint32_t>{4, 4, 4}));
    EXPECT_EQ(pieces(outline(corner(10), false, 2, 0, 2, 12)), (std::vector<uint32_t>{4, 4, 3}));
    // Straight on: no join at all.
    EXPECT_EQ(pieces(outline({{0, 0}, {5, 0}, {10, 0}}, false, 2, 0, 0)),
              (std::vector<uint32_t>{4, 4}));
}

TEST(Stroker, DoublingBack) {
    // A round join draws a half disc beyond the turn; a mitre falls back to
    // a bevel, which has no area.
    auto round = blank(16, 10), mitre = blank(16, 10);
    round->line_cap = mitre->line_cap = 0;
    round->line_join = 1;
    mitre->line_join = 0;
    const PathPoint pts[] = {{2, 5}, {10, 5}, {4, 5}};
    round->stroke_polyline(pts, 3, false, 0xFFFFFFFFu, 4);
    mitre->stroke_polyline(pts, 3, false, 0xFFFFFFFFu, 4);
    EXPECT_GT(alpha(*round, 10, 5), 200u);
    EXPECT_GT(alpha(*round, 11, 4), 50u);
    EXPECT_EQ(alpha(*mitre, 10, 5), 0u);
    EXPECT_EQ(alpha(*mitre, 9, 5), 255u);
}

TEST(Stroker, DegenerateInput) {
    for (double w : {0.0, -1.0, std::nan("")})
        EXPECT_TRUE(outline({{0, 0}, {5, 5}}, false, w, 1, 1).points.empty()) << w;
    // All points the same within 1e-9: a dot with round or square caps.
    std::vector<PathPoint> same{{3, 3}, {3 + 1e-10, 3}, {3, 3 - 1e-10}};
    EXPECT_EQ(pieces(outline(same, false, 2, 1, 1)).size(), 1u);
    EXPECT_EQ(pieces(outline(same, false, 2, 2, 1)), (std::vector<uint32_t>{4}));
    EXPECT_TRUE(outline(same, false, 2, 0, 1).points.empty());
    // Non-finite points are passed over.
    EXPECT_EQ(pieces(outline({{0, 0}, {std::nan(""), 1}, {8, 0}}, false, 2, 0, 1)),
              (std::vector<uint32_t>{4}));
}

TEST(Stroker, ClosedPolylines) {
    // The repeated last point is dropped; the closing join is drawn and
    // there are no caps.
    auto closed = pieces(outline({{0, 0}, {10, 0}, {10, 10}, {0, 0}}, true, 2, 1, 2));
    EXPECT_EQ(closed, (std::vector<uint32_t>{4, 4, 4, 3, 3, 3}));
    // Two points closed: an open line with its caps.
    EXPECT_EQ(pieces(outline({{0, 0}, {10, 0}}, true, 2, 2, 2)), (std::vector<uint32_t>{4, 4, 4}));
}

TEST(Stroker, DashesCoverTheirLengths) {
    auto c = blank(30, 10);
    c->line_cap = 0;
    c->line_dash = {10};
    c->stroke_line(0, 5, 25, 5, 0xFFFFFFFFu, 2);
    for (int x = 0; x < 30; ++x)
        EXPECT_EQ(alpha(*c, x, 5), (x < 10 || (x >= 20 && x < 25)) ? 255u : 0u) << x;
    // The pattern follows the canvas scale.
    auto s = blank(30, 10);
    s->line_cap = 0;
    s->line_dash = {5};
    s->scale_x = s->scale_y = 2;
    s->stroke_line(0, 5, 25, 5, 0xFFFFFFFFu, 2);
    EXPECT_EQ(s->pixels, c->pixels);
}

TEST(Stroker, ZeroDashEntries) {
    // 0, 10 with round caps: one dot at the first point, then nothing.
    std::vector<PathPoint> line{{5, 5}, {45, 5}};
    RasterPath out;
    dash_outline(line.data(), 2, false, 2, 1, 1, 10, {0, 10}, 1, out);
    ASSERT_EQ(out.contour_ends.size(), 1u);
    for (const PathPoint& p : out.points) EXPECT_LT(std::hypot(p.x - 5, p.y - 5), 1.01);
    // All zero: solid.
    RasterPath solid, zeros;
    stroke_path_outline(line.data(), 2, false, 2, 1, 1, 10, solid);
    dash_outline(line.data(), 2, false, 2, 1, 1, 10, {0, 0}, 1, zeros);
    EXPECT_EQ(zeros.points.size(), solid.points.size());
}

TEST(Stroker, EveryAcceptedDashPatternEnds) {
    // Entries too small to move the dash position stroke solid, as an
    // all-zero pattern does.
    auto solid = blank(20, 20), tiny = blank(20, 20), scaled = blank(20, 20);
    solid->stroke_line(0, 0, 20, 20, 0xFFFFFFFFu, 1);
    tiny->line_dash = {1e-300};
    tiny->stroke_line(0, 0, 20, 20, 0xFFFFFFFFu, 1);
    EXPECT_EQ(tiny->pixels, solid->pixels);
    scaled->line_dash = {1};
    scaled->scale_x = scaled->scale_y = 1e-6;
    scaled->stroke_line(0, 0, 20, 20, 0xFFFFFFFFu, 1);
    EXPECT_EQ(scaled->pixels, solid->pixels);
    // A dash across a line far longer than any canvas comes back soon.
    auto far = blank(20, 20);
    far->line_dash = {1, 1};
    auto t0 = std::chrono::steady_clock::now();
    far->stroke_line(-1e12, 10, 1e12, 10, 0xFFFFFFFFu, 1);
    far->line_dash = {1.0 / 200};
    far->stroke_line(-1e15, 10, 1e15, 10, 0xFFFFFFFFu, 1);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(20));
}
