// The closed surface of a hull's density field at the 0.5 level: one vertex
// per crossed cell (a dual method), quads across every crossed grid edge,
// wound to face outwards, and the mesh's volume and bounds.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "learn/vision/hull_carve.h"

namespace ovex::userland::velth {

struct HullMesh {
    std::vector<std::array<double, 3>> positions;
    std::vector<std::array<double, 3>> normals;
    std::vector<uint32_t> indices;
};

// Joins inside regions that touch only across a face or body diagonal of a
// cell by lifting a point just over the level; returns the points lifted.
uint64_t repair_density(HullGrid& grid);
// Trilinear density at a real grid position (grid point i at i), clamped.
double sample_density(const HullGrid& grid, double gx, double gy, double gz);
// False when the level crosses no grid edge (no triangle at all).
bool extract_hull_surface(const HullGrid& grid, HullMesh& mesh);

double mesh_volume(const HullMesh& mesh);
// Smallest then largest coordinate on each axis.
std::array<double, 6> mesh_bounds(const HullMesh& mesh);

}  // namespace ovex::userland::velth
