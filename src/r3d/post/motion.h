// Screen-space motion vectors: for every pixel, where it is now minus
// where it was in the frame before, from the camera's movement and the
// movement of things and skinned surfaces.
#pragma once

#include <array>

namespace ovex::userland::velth {

struct R3dTarget;

// The inverse of an affine 3x4 matrix; false, with out untouched, when the
// determinant's magnitude is below 1e-18.
bool mat34_inverse(const std::array<double, 12>& m, std::array<double, 12>& out);

// Fills the target's motion buffer, two floats a pixel; zeros without a
// previous camera or a camera in this frame.
void motion_pass(R3dTarget& t);

}  // namespace ovex::userland::velth
