// Solid flat-shaded boxes from tensor rows: the visible faces of each box
// clipped at the near plane and cut into screen triangles, then filled in
// bands with a depth test, writing depth, colour and the box id plane.
#pragma once

#include <cstdint>
#include <vector>

#include "r3d/items/items.h"

namespace ovex::userland::velth {

// One screen triangle ready to fill: edge functions positive inside, the
// plane of 1 / view depth, the pixel box, colour and id; and the corners
// it was set up from.
struct BoxTri {
    double a[3], b[3], c[3];
    double z_dx, z_dy, z_0;
    int32_t x_min, x_max, y_min, y_max;
    uint32_t colour;
    int32_t id;
    double sx[3], sy[3], iz[3];
};

// False when the triangle is degenerate or lies wholly off the target.
bool box_tri_setup(int32_t width, int32_t height, const double sx[3], const double sy[3],
                   const double iz[3], uint32_t colour, int32_t id, BoxTri& out);

struct BoxSetup {
    std::vector<BoxTri> tris;  // in box order, then face and fan order
    uint64_t drawn = 0, skipped = 0, clipped = 0;
};

// The triangles of every box row (9 or 10 floats) seen through the view.
BoxSetup box_triangles(int32_t width, int32_t height, const float* rows, uint64_t count,
                       uint64_t cols, const ItemView& view);

}  // namespace ovex::userland::velth
