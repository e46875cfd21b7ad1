// The flat-triangle path: camera-space triangles clipped at the near
// plane, projected and filled with a 1/z depth test.
#pragma once

#include <cstdint>

namespace ovex::userland::velth {

struct R3dTarget;

inline constexpr double r3d_near_z = 0.05;

// The pixel box of a screen triangle, clamped to the picture; false when
// it lies wholly outside.
bool screen_bounds(int32_t width, int32_t height, const double xs[3], const double ys[3],
                   int32_t& x_from, int32_t& x_to, int32_t& y_from, int32_t& y_to);

// One screen-space triangle: corners (x, y, 1/z) and the outline flag of
// each edge i -> i + 1. Counts it in `filled` when it reaches the picture.
void fill_flat_triangle(R3dTarget& t, const double x[3], const double y[3], const double w[3],
                        const bool outline[3], uint32_t color);

}  // namespace ovex::userland::velth
