// The hull's surface: diagonal repairs, one vertex per crossed cell,
// outward winding, normals, volume and bounds.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <utility>
#include <vector>

#include "hull_fixtures.h"
#include "learn/vision/hull_surface.h"

using namespace ovex::userland::velth;
using namespace hull_test;

namespace {

HullGrid grid_with(std::initializer_list<std::array<int32_t, 3>> points, int32_t n = 8) {
    HullGrid g = hull_grid({0, 0, 0, double(n), double(n), double(n)}, n);
    for (const auto& p : points) g.occupancy[size_t(g.index(p[0], p[1], p[2]))] = 1;
    smooth_density(g, 0);
    return g;
}

float density_at(const HullGrid& g, int32_t x, int32_t y, int32_t z) { return g.density[size_t(g.index(x, y, z))]; }

// Every directed edge once and its reverse once: closed and consistently wound.
void expect_closed(const HullMesh& m) {
    std::map<std::pair<uint32_t, uint32_t>, int> edges;
    for (size_t k = 0; k < m.indices.size(); k += 3)
        for (size_t j = 0; j < 3; ++j) ++edges[{m.indices[k + j], m.indices[k + (j + 1) % 3]}];
    for (const auto& [e, n] : edges) {
        EXPECT_EQ(n, 1) << e.first << "->" << e.second;
        EXPECT_EQ(edges.count({e.second, e.first}), 1u) << e.first << "->" << e.second;
    }
    for (uint32_t i : m.indices) EXPECT_LT(i, m.positions.size());
}

}  // namespace

TEST(HullSurface, OneVoxelMakesAClosedOctahedralCell) {
    HullGrid g = grid_with({{4, 4, 4}});
    EXPECT_EQ(repair_density(g), 0u);
    HullMesh m;
    ASSERT_TRUE(extract_hull_surface(g, m));
    ASSERT_EQ(m.positions.size(), 8u);
    EXPECT_EQ(m.indices.size(), 36u);
    const auto c = g.centre(4, 4, 4);
    for (const auto& p : m.positions)
        for (size_t a = 0; a < 3; ++a) EXPECT_NEAR(std::fabs(p[a] - c[a]), g.cell / 6, 1e-12);
    expect_closed(m);
    EXPECT_GT(mesh_volume(m), 0);
    auto b = mesh_bounds(m);
    EXPECT_NEAR(b[0], c[0] - g.cell / 6, 1e-12);
    EXPECT_NEAR(b[5], c[2] + g.cell / 6, 1e-12);
    // Each normal points from the voxel's centre towards its vertex.
    for (size_t v = 0; v < 8; ++v) {
        double dot = 0;
        for (size_t a = 0; a < 3; ++a) dot += m.normals[v][a] * (m.positions[v][a] - c[a]);
        EXPECT_GT(dot, 0);
    }

    smooth_density(g, 1);  // the lone voxel falls to 1/27, under the level
    EXPECT_FALSE(extract_hull_surface(g, m));
}

TEST(HullSurface, RepairJoinsDiagonalNeighbours) {
    // A face diagonal in the plane z: corners 0 and 3 of cell (2, 2, 2).
    HullGrid face = grid_with({{2, 2, 2}, {3, 3, 2}});
    EXPECT_EQ(repair_density(face), 1u);
    EXPECT_FLOAT_EQ(density_at(face, 3, 2, 2), 0.51f);  // corner B
    EXPECT_EQ(density_at(face, 2, 3, 2), 0.0f);
    // The same pair the other way round: B and C inside fill A.
    HullGrid anti = grid_with({{3, 2, 2}, {2, 3, 2}});
    EXPECT_EQ(repair_density(anti), 1u);
    EXPECT_FLOAT_EQ(density_at(anti, 2, 2, 2), 0.51f);

    // A body diagonal: corner 1 is filled in the cell, then the face rule
    // of the next cell along x fills corner 3.
    HullGrid body = grid_with({{2, 2, 2}, {3, 3, 3}});
    EXPECT_EQ(repair_density(body), 2u);
    EXPECT_FLOAT_EQ(density_at(body, 3, 2, 2), 0.51f);
    EXPECT_FLOAT_EQ(density_at(body, 3, 3, 2), 0.51f);
    HullMesh m;
    ASSERT_TRUE(extract_hull_surface(body, m));
    expect_closed(m);
    EXPECT_GT(mesh_volume(m), 0);

    // A checkerboard plane needs several passes and stops by itself.
    HullGrid checker = hull_grid({0, 0, 0, 12, 12, 12}, 12);
    for (int32_t y = 1; y <= 12; ++y)
        for (int32_t x = 1; x <= 12; ++x)
            if ((x + y) % 2 == 0) checker.occupancy[size_t(checker.index(x, y, 6))] = 1;
    smooth_density(checker, 0);
    EXPECT_GT(repair_density(checker), 0u);
    EXPECT_EQ(repair_density(checker), 0u);
    ASSERT_TRUE(extract_hull_surface(checker, m));
    expect_closed(m);
}

TEST(HullSurface, SolidBlockIsClosedWithAxisNormalsAndItsVolume) {
    HullGrid g = hull_grid({0, 0, 0, 20, 20, 20}, 20);
    for (int32_t z = 4; z <= 15; ++z)
        for (int32_t y = 4; y <= 15; ++y)
            for (int32_t x = 4; x <= 15; ++x) g.occupancy[size_t(g.index(x, y, z))] = 1;
    smooth_density(g, 1);
    repair_density(g);
    HullMesh m;
    ASSERT_TRUE(extract_hull_surface(g, m));
    expect_closed(m);
    // Twelve cells on a side; the smoothed level sits near the block's faces.
    EXPECT_NEAR(mesh_volume(m), 12.0 * 12 * 12, 0.15 * 1728);
    const auto b = mesh_bounds(m);
    size_t flat = 0;
    for (size_t v = 0; v < m.positions.size(); ++v) {
        const auto& p = m.positions[v];
        // The middle of the top face: well away from the edges.
        if (p[2] > b[5] - 1e-9 && std::fabs(p[0] - 10) < 2 && std::fabs(p[1] - 10) < 2) {
            EXPECT_NEAR(m.normals[v][0], 0, 1e-12);
            EXPECT_NEAR(m.normals[v][1], 0, 1e-12);
            EXPECT_NEAR(m.normals[v][2], 1, 1e-12);
            ++flat;
        }
    }
    EXPECT_GT(flat, 0u);
}

TEST(HullSurface, SampleDensityIsTrilinearAndClamped) {
    HullGrid g = grid_with({{4, 4, 4}});
    EXPECT_DOUBLE_EQ(sample_density(g, 4, 4, 4), 1);
    EXPECT_DOUBLE_EQ(sample_density(g, 4.5, 4, 4), 0.5);
    EXPECT_DOUBLE_EQ(sample_density(g, 4.5, 4.5, 4.5), 0.125);
    EXPECT_DOUBLE_EQ(sample_density(g, -3, 4, 4), 0);
    EXPECT_DOUBLE_EQ(sample_density(g, 100, 100, 100), 0);
    EXPECT_DOUBLE_EQ(sample_density(g, std::nan(""), 4, 4), 0);
}
