// Vertex colours from the views' pictures: visibility, facing, spreading.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "hull_fixtures.h"
#include "learn/vision/hull_colour.h"
#include "learn/vision/hull_surface.h"

using namespace ovex::userland::velth;
using namespace hull_test;

namespace {

// Two blocks, one above the other, not touching.
HullMesh stacked_blocks() {
    HullGrid g = hull_grid({0, 0, 0, 20, 20, 20}, 20);
    for (int32_t z = 3; z <= 17; ++z) {
        if (z >= 9 && z <= 11) continue;
        for (int32_t y = 4; y <= 15; ++y)
            for (int32_t x = 4; x <= 15; ++x) g.occupancy[size_t(g.index(x, y, z))] = 1;
    }
    smooth_density(g, 1);
    repair_density(g);
    HullMesh m;
    EXPECT_TRUE(extract_hull_surface(g, m));
    return m;
}

void expect_colour(const std::array<double, 3>& got, const std::array<double, 3>& want, size_t v) {
    for (size_t c = 0; c < 3; ++c) EXPECT_NEAR(got[c], want[c], 1e-12) << "vertex " << v << " channel " << c;
}

}  // namespace

TEST(HullColour, SeenVerticesTakeThePictureAndHiddenPiecesStayGrey) {
    const HullMesh m = stacked_blocks();
    const std::vector<uint8_t> mask(200 * 200, 255);
    const std::vector<uint32_t> red(200 * 200, 0xFFFF0000u);
    // Far above and looking straight down: the lower block is hidden and its
    // sides are seen edge-on.
    HullView view = hull_view(look_at({10, 10, 1000}, {10, 10, 0}, 10000, 100, 100, {0, 1, 0}), 200, 200, mask);
    view.image = red.data(), view.image_w = 200, view.image_h = 200;
    std::vector<std::array<double, 3>> colours;
    const uint64_t coloured = colour_hull_vertices({view}, m, 1.0, colours);
    ASSERT_EQ(colours.size(), m.positions.size());
    EXPECT_GT(coloured, 0u);
    EXPECT_LT(coloured, m.positions.size() / 2);
    size_t upper = 0, lower = 0;
    for (size_t v = 0; v < m.positions.size(); ++v) {
        const auto& c = colours[v];
        if (m.positions[v][2] > 10) {
            // Seen, or reached through the block's own surface.
            expect_colour(c, {1, 0, 0}, v);
            ++upper;
        } else {
            expect_colour(c, {0.5, 0.5, 0.5}, v);
            ++lower;
        }
    }
    EXPECT_GT(upper, 0u);
    EXPECT_GT(lower, 0u);

    // The same view without its picture adds nothing.
    view.image = nullptr;
    EXPECT_EQ(colour_hull_vertices({view}, m, 1.0, colours), 0u);
    for (const auto& c : colours) EXPECT_EQ(c, (std::array<double, 3>{0.5, 0.5, 0.5}));
}

TEST(HullColour, ViewsBlendByFacingAndPicturesReadInTheMaskFrame) {
    const HullMesh m = stacked_blocks();
    // A mask 1280 wide renders into a buffer of 640; the picture is read at
    // camera pixels all the same. Left half red, right half blue.
    const int32_t w = 1280, h = 960;
    const std::vector<uint8_t> mask(size_t(w) * h, 255);
    std::vector<uint32_t> pic(size_t(w) * h);
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) pic[size_t(y) * w + size_t(x)] = x < w / 2 ? 0xFFFF0000u : 0xFF0000FFu;
    HullView view = hull_view(look_at({10, 10, 1000}, {10, 10, 0}, 20000, 640, 480, {0, 1, 0}), w, h, mask);
    view.image = pic.data(), view.image_w = w, view.image_h = h;
    std::vector<std::array<double, 3>> colours;
    ASSERT_GT(colour_hull_vertices({view}, m, 1.0, colours), 0u);
    size_t checked = 0;
    for (size_t v = 0; v < m.positions.size(); ++v) {
        const auto& p = m.positions[v];
        if (p[2] < 17 || std::fabs(p[0] - 10) < 1.5) continue;  // the top face, off the split
        // x to the right in the picture is world +x here.
        expect_colour(colours[v], p[0] < 10 ? std::array<double, 3>{1, 0, 0} : std::array<double, 3>{0, 0, 1}, v);
        ++checked;
    }
    EXPECT_GT(checked, 20u);
}
