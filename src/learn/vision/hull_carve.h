// Carving a solid out of calibrated silhouettes: the voxels that enough
// views see inside their masks, reduced to the largest 6-connected piece
// and softened into a density field whose 0.5 level is the surface.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "learn/vision/camera.h"
#include "learn/vision/vision_args.h"

namespace ovex::userland::velth {

// One view; the mask and the picture are borrowed from the caller's values.
struct HullView {
    Camera camera;
    int32_t mask_w = 0;
    int32_t mask_h = 0;
    const uint8_t* mask = nullptr;
    int32_t image_w = 0;
    int32_t image_h = 0;
    const uint32_t* image = nullptr;  // ARGB words, or null for no picture
};

// Voxel (x, y, z) is centred at min + (i - 0.5) * cell on each axis, so the
// outermost layer lies just outside the box and is never occupied.
struct HullGrid {
    double cell = 0;
    std::array<double, 3> min{};
    int32_t nx = 0;
    int32_t ny = 0;
    int32_t nz = 0;
    std::vector<uint8_t> occupancy;
    std::vector<float> density;

    size_t size() const { return size_t(nx) * size_t(ny) * size_t(nz); }
    int64_t index(int32_t x, int32_t y, int32_t z) const {
        return (int64_t(z) * ny + y) * nx + x;
    }
    std::array<double, 3> centre(int32_t x, int32_t y, int32_t z) const {
        return {min[0] + (x - 0.5) * cell, min[1] + (y - 0.5) * cell, min[2] + (z - 0.5) * cell};
    }
};

// The pinhole projection; `depth` is written even when the point is not in
// front, (u, v) only when it is.
bool project_point(const HullView& view, const double p[3], double& u, double& v, double& depth);

// The grid for a box whose longest side gets `res` voxels, all empty.
HullGrid hull_grid(const Box& box, int32_t res);
// Occupies the inner voxels that at least half the views (rounded up) see
// and that at most `misses` of them see outside their silhouettes.
HullGrid carve_hull(const std::vector<HullView>& views, const Box& box, int32_t res, int32_t misses);
// Keeps the largest 6-connected piece (the first found among equal ones)
// and returns its voxel count; 0 when nothing is occupied.
uint64_t keep_largest_component(HullGrid& grid);
// Density from the occupancy with `smooth` passes of a separable 3-tap box.
void smooth_density(HullGrid& grid, int32_t smooth);

}  // namespace ovex::userland::velth
