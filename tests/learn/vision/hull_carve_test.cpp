// Carving voxels from silhouettes, keeping the largest piece and smoothing
// it into a density field.
#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <vector>

#include "hull_fixtures.h"
#include "learn/vision/hull_carve.h"

using namespace ovex::userland::velth;
using namespace hull_test;

namespace {

const Box kCube = {-1, -1, -1, 1, 1, 1};

// Sees the whole cube from +z, or (away) has it behind the camera.
Camera cube_camera(bool away, double offset = 0) {
    return look_at({offset, 0, 10}, {offset, 0, away ? 20.0 : 0.0}, 100, 32, 32, {0, 1, 0});
}

uint64_t occupied(const HullGrid& g) {
    return uint64_t(std::count(g.occupancy.begin(), g.occupancy.end(), uint8_t(1)));
}

}  // namespace

TEST(HullCarve, GridFromBoxAndResolution) {
    struct Case {
        Box box;
        int32_t res;
        double cell;
        int32_t nx, ny, nz;
    } cases[] = {
        {{0, 0, 0, 100, 50, 25}, 160, 0.625, 162, 82, 42},
        {{0, 0, 0, 100, 100, 100}, 160, 0.625, 162, 162, 162},
        {{0, 0, 0, 64, 64, 0.001}, 16, 4, 18, 18, 3},  // a thin axis keeps one inner voxel
        {{-5, 0, 0, 5, 3, 1}, 16, 0.625, 18, 7, 4},
    };
    for (const Case& c : cases) {
        HullGrid g = hull_grid(c.box, c.res);
        EXPECT_DOUBLE_EQ(g.cell, c.cell);
        EXPECT_EQ(g.nx, c.nx);
        EXPECT_EQ(g.ny, c.ny);
        EXPECT_EQ(g.nz, c.nz);
        EXPECT_EQ(g.occupancy.size(), size_t(c.nx) * size_t(c.ny) * size_t(c.nz));
        // Voxel 1 lies half a cell inside the min face.
        EXPECT_DOUBLE_EQ(g.centre(1, 1, 1)[0], c.box[0] + 0.5 * c.cell);
    }
}

TEST(HullCarve, HowManyViewsMustSeeAVoxel) {
    const std::vector<uint8_t> full(64 * 64, 255);
    struct Case {
        int facing, away;
        bool kept;
    } cases[] = {{1, 0, true}, {1, 1, true}, {2, 2, true}, {1, 3, false}, {3, 2, true}, {2, 3, false}};
    for (const Case& c : cases) {
        std::vector<HullView> views;
        for (int i = 0; i < c.facing; ++i) views.push_back(hull_view(cube_camera(false, 0.01 * i), 64, 64, full));
        for (int i = 0; i < c.away; ++i) views.push_back(hull_view(cube_camera(true), 64, 64, full));
        HullGrid g = carve_hull(views, kCube, 16, 0);
        EXPECT_EQ(occupied(g), c.kept ? 16u * 16u * 16u : 0u) << c.facing << " facing, " << c.away << " away";
        // The outer layer is never occupied.
        EXPECT_EQ(g.occupancy[size_t(g.index(0, 5, 5))], 0);
        EXPECT_EQ(g.occupancy[size_t(g.index(17, 5, 5))], 0);
    }
}

TEST(HullCarve, SilhouetteThresholdAndAllowedMisses) {
    for (uint8_t byte : {uint8_t(128), uint8_t(127)}) {
        std::vector<uint8_t> mask(64 * 64, byte);
        HullGrid g = carve_hull({hull_view(cube_camera(false), 64, 64, mask)}, kCube, 16, 0);
        EXPECT_EQ(occupied(g), byte == 128 ? 4096u : 0u) << int(byte);
    }
    const std::vector<uint8_t> full(64 * 64, 255), empty(64 * 64, 0);
    std::vector<HullView> views = {hull_view(cube_camera(false), 64, 64, full),
                                   hull_view(cube_camera(false, 0.02), 64, 64, empty),
                                   hull_view(cube_camera(false, 0.04), 64, 64, full)};
    EXPECT_EQ(occupied(carve_hull(views, kCube, 16, 0)), 0u);
    EXPECT_EQ(occupied(carve_hull(views, kCube, 16, 1)), 4096u);

    // Only the voxels whose centres fall in the set pixels stay.
    std::vector<uint8_t> half(64 * 64, 0);
    for (int y = 0; y < 64; ++y)
        for (int x = 32; x < 64; ++x) half[size_t(y * 64 + x)] = 255;
    HullGrid g = carve_hull({hull_view(cube_camera(false), 64, 64, half)}, kCube, 16, 0);
    EXPECT_EQ(occupied(g), 4096u / 2);
    EXPECT_EQ(g.occupancy[size_t(g.index(16, 8, 8))], 1);  // x > 0 projects right of the centre
    EXPECT_EQ(g.occupancy[size_t(g.index(1, 8, 8))], 0);
}

TEST(HullCarve, KeepsTheLargestSixConnectedPiece) {
    auto grid = [] { return hull_grid({0, 0, 0, 20, 20, 20}, 20); };
    auto line = [](HullGrid& g, int32_t y, int32_t z, int32_t from, int32_t n) {
        for (int32_t x = from; x < from + n; ++x) g.occupancy[size_t(g.index(x, y, z))] = 1;
    };
    HullGrid g = grid();
    line(g, 2, 2, 1, 10);
    line(g, 9, 9, 1, 12);
    EXPECT_EQ(keep_largest_component(g), 12u);
    EXPECT_EQ(occupied(g), 12u);
    EXPECT_EQ(g.occupancy[size_t(g.index(1, 9, 9))], 1);

    HullGrid tie = grid();
    line(tie, 9, 9, 1, 10);
    line(tie, 2, 2, 1, 10);  // first in index order: it wins the tie
    EXPECT_EQ(keep_largest_component(tie), 10u);
    EXPECT_EQ(tie.occupancy[size_t(tie.index(1, 2, 2))], 1);
    EXPECT_EQ(tie.occupancy[size_t(tie.index(1, 9, 9))], 0);

    // Touching along an edge or at a corner does not join.
    HullGrid diag = grid();
    line(diag, 5, 5, 3, 2);
    diag.occupancy[size_t(diag.index(5, 6, 5))] = 1;  // edge neighbour of (4, 5, 5)
    diag.occupancy[size_t(diag.index(6, 7, 6))] = 1;  // corner neighbour of that
    EXPECT_EQ(keep_largest_component(diag), 2u);
    EXPECT_EQ(occupied(diag), 2u);

    HullGrid none = grid();
    EXPECT_EQ(keep_largest_component(none), 0u);
}

TEST(HullCarve, ALargeSolidIsLabelledWithoutDeepRecursion) {
    HullGrid g = hull_grid({0, 0, 0, 1, 1, 1}, 200);
    for (int32_t z = 1; z < g.nz - 1; ++z)
        for (int32_t y = 1; y < g.ny - 1; ++y)
            for (int32_t x = 1; x < g.nx - 1; ++x) g.occupancy[size_t(g.index(x, y, z))] = 1;
    EXPECT_EQ(keep_largest_component(g), 200u * 200u * 200u);
}

TEST(HullCarve, SmoothingIsSeparableAndLeavesTheOuterLayer) {
    HullGrid g = hull_grid({0, 0, 0, 9, 9, 9}, 9);
    g.occupancy[size_t(g.index(5, 5, 5))] = 1;
    g.occupancy[size_t(g.index(1, 1, 1))] = 1;
    smooth_density(g, 0);
    std::vector<float> bare = g.density;
    for (size_t i = 0; i < bare.size(); ++i) EXPECT_EQ(bare[i], g.occupancy[i] ? 1.0f : 0.0f);
    smooth_density(g, 1);
    EXPECT_FLOAT_EQ(g.density[size_t(g.index(5, 5, 5))], 1.0f / 27);
    EXPECT_FLOAT_EQ(g.density[size_t(g.index(6, 6, 6))], 1.0f / 27);
    EXPECT_FLOAT_EQ(g.density[size_t(g.index(5, 5, 7))], 0.0f);
    // Outer voxels are copied, never filtered: the corner voxel's mass does
    // not leak out of the grid.
    EXPECT_EQ(g.density[size_t(g.index(0, 1, 1))], 0.0f);
    EXPECT_FLOAT_EQ(g.density[size_t(g.index(2, 2, 2))], 1.0f / 27);
    float sum = std::accumulate(g.density.begin(), g.density.end(), 0.0f);
    EXPECT_NEAR(sum, 1.0f + 8.0f / 27, 1e-5);  // the corner voxel keeps only its inner part
}
