// The square-frame detector on drawn markers and small hand-made pictures.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <random>
#include <string>
#include <vector>

#include "learn/vision/marker_code.h"
#include "learn/vision/marker_squares.h"

using namespace ovex::userland::velth;

namespace {

constexpr uint32_t kWhite = 0xFFFFFFFFu, kBlack = 0xFF000000u;

struct Pic {
    int32_t w, h;
    std::vector<uint32_t> px;
    Pic(int32_t w_, int32_t h_, uint32_t fill = kWhite) : w(w_), h(h_), px(size_t(w_) * size_t(h_), fill) {}
    // Fills x0 <= x < x1, y0 <= y < y1.
    Pic& box(int32_t x0, int32_t y0, int32_t x1, int32_t y1, uint32_t c = kBlack) {
        for (int32_t y = y0; y < y1; ++y)
            for (int32_t x = x0; x < x1; ++x) px[size_t(y) * size_t(w) + size_t(x)] = c;
        return *this;
    }
    Pic& frame(int32_t x0, int32_t y0, int32_t x1, int32_t y1, int32_t t) {
        box(x0, y0, x1, y1);
        return box(x0 + t, y0 + t, x1 - t, y1 - t, kWhite);
    }
};

void expect_corners(const MarkerSquare& q, std::vector<Point2> want, double tol) {
    for (size_t k = 0; k < 4; ++k) {
        EXPECT_NEAR(q.corners[k].x, want[k].x, tol) << "corner " << k;
        EXPECT_NEAR(q.corners[k].y, want[k].y, tol) << "corner " << k;
    }
}

}  // namespace

TEST(MarkerSquares, DrawnMarkerCornersLandOnTheFrameEdges) {
    int32_t n = 0;
    auto px = draw_marker(marker_codes()[0], 120, n);
    ASSERT_EQ(n, 160);  // a 20-pixel margin round the 120-pixel square
    auto found = find_marker_squares(px.data(), n, n, 1200);
    ASSERT_EQ(found.size(), 1u);
    expect_corners(found[0], {{20, 20}, {140, 20}, {140, 140}, {20, 140}}, 1e-3);
    EXPECT_NEAR(found[0].side, 120, 1e-3);
    EXPECT_TRUE(found[0].inside_brighter);

    // Shrunk by two, the corners still come back in source pixels.
    auto big = draw_marker(marker_codes()[7], 600, n);
    found = find_marker_squares(big.data(), n, n, 400);
    ASSERT_EQ(found.size(), 1u);
    expect_corners(found[0], {{100, 100}, {700, 100}, {700, 700}, {100, 700}}, 0.01);
}

TEST(MarkerSquares, WhatCountsAsAFrameAndItsHole) {
    // A 40-pixel frame 5 thick: the rough quad runs through the outer
    // boundary pixels' centres, 39 x 39.
    const double A = 39.0 * 39.0;
    struct Row {
        const char* what;
        Pic pic;
        size_t records;
        double inside_ratio;
    };
    Row rows[] = {
        {"one grey level", Pic(60, 60, 0xFF808080u), 0, 0},
        {"solid black square", Pic(60, 60).box(10, 10, 50, 50), 0, 0},
        {"frame, white inside", Pic(60, 60).frame(10, 10, 50, 50, 5), 1, 900 / A},
        {"frame touching the edge", Pic(60, 60).frame(0, 10, 40, 50, 5), 0, 0},
        // An enclosed black island is hole; a block joined to the frame is region.
        {"island inside", Pic(60, 60).frame(10, 10, 50, 50, 5).box(25, 25, 35, 35), 1, 900 / A},
        {"block on the frame", Pic(60, 60).frame(10, 10, 50, 50, 5).box(15, 25, 25, 35), 1, 800 / A},
    };
    for (Row& r : rows) {
        auto found = find_marker_squares(r.pic.px.data(), r.pic.w, r.pic.h, 1200);
        ASSERT_EQ(found.size(), r.records) << r.what;
        if (!r.records) continue;
        EXPECT_NEAR(found[0].inside_ratio, r.inside_ratio, 1e-12) << r.what;
        EXPECT_NEAR(found[0].fill, 1600 / A, 1e-12) << r.what;
        EXPECT_TRUE(found[0].inside_brighter) << r.what;
        expect_corners(found[0], {{10, 10}, {50, 10}, {50, 50}, {10, 50}}, 1e-3);
    }
}

TEST(MarkerSquares, NestedFramesComeOuterFirstAndTurnedOnesStartTopLeft) {
    Pic nested = Pic(100, 100).frame(10, 10, 90, 90, 5).frame(30, 30, 70, 70, 5);
    auto found = find_marker_squares(nested.px.data(), 100, 100, 1200);
    ASSERT_EQ(found.size(), 2u);
    expect_corners(found[0], {{10, 10}, {90, 10}, {90, 90}, {10, 90}}, 1e-3);
    expect_corners(found[1], {{30, 30}, {70, 30}, {70, 70}, {30, 70}}, 1e-3);
    EXPECT_NEAR(found[1].side, 40, 1e-3);

    // A frame turned by 30 degrees, drawn by pixel centres inside the turned
    // outline: corners within a pixel of the true ones, clockwise from the
    // corner with the smallest x + y.
    const double c = std::cos(std::numbers::pi / 6), s = std::sin(std::numbers::pi / 6), cx = 100, cy = 100;
    Pic turned(200, 200);
    for (int32_t y = 0; y < 200; ++y)
        for (int32_t x = 0; x < 200; ++x) {
            double dx = x + 0.5 - cx, dy = y + 0.5 - cy;
            double u = c * dx + s * dy, v = -s * dx + c * dy;
            double m = std::max(std::fabs(u), std::fabs(v));
            if (m < 50 && m >= 35) turned.px[size_t(y) * 200 + size_t(x)] = kBlack;
        }
    found = find_marker_squares(turned.px.data(), 200, 200, 1200);
    ASSERT_EQ(found.size(), 1u);
    std::vector<Point2> want;
    for (auto [u, v] : {std::pair{-50.0, -50.0}, {50.0, -50.0}, {50.0, 50.0}, {-50.0, 50.0}})
        want.push_back({cx + c * u - s * v, cy + s * u + c * v});
    // want[0] = (81.7, 31.7) has the smallest x + y; then clockwise.
    expect_corners(found[0], want, 0.75);
    EXPECT_NEAR(found[0].side, 100, 0.75);
}

TEST(MarkerSquares, TrianglesAndNoiseGiveNoSquare) {
    // A triangular frame 12 pixels thick: its rough quad puts two corners by
    // the apex, and two side lines along one edge of the triangle.
    for (double apex_x : {60.0, 140.0}) {
        const Point2 v[3] = {{30, 170}, {170, 170}, {apex_x, 30}};
        auto inset = [&](double x, double y) {  // distance inside the triangle
            double d = 1e9;
            for (int k = 0; k < 3; ++k) {
                const Point2 a = v[k], b = v[(k + 1) % 3];
                d = std::min(d, ((b.x - a.x) * (a.y - y) - (b.y - a.y) * (a.x - x)) / std::hypot(b.x - a.x, b.y - a.y));
            }
            return d;
        };
        Pic tri(200, 200);
        for (int32_t y = 0; y < 200; ++y)
            for (int32_t x = 0; x < 200; ++x) {
                const double d = inset(x + 0.5, y + 0.5);
                if (d >= 0 && d < 12) tri.px[size_t(y) * 200 + size_t(x)] = kBlack;
            }
        EXPECT_TRUE(find_marker_squares(tri.px.data(), 200, 200, 1200).empty()) << apex_x;
    }

    // Noise: the specks enclose holes, but their outlines are not straight,
    // and fits to them may put corners far off the picture.
    std::mt19937 rng(3);
    Pic noise(640, 480);
    for (uint32_t& c : noise.px) {
        const uint32_t g = rng() & 0xFF;
        c = 0xFF000000u | g << 16 | g << 8 | g;
    }
    for (const MarkerSquare& q : find_marker_squares(noise.px.data(), 640, 480, 1200))
        ADD_FAILURE() << "a square of side " << q.side << " at " << q.corners[0].x << ", " << q.corners[0].y;
}
