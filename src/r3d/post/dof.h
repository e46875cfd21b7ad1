// Depth of field: pixels blurred by their circle of confusion, gathered
// on a half-size grid and blended back where they are out of focus.
#pragma once

#include <vector>

namespace ovex::userland::velth {

struct R3dTarget;

// The circle of confusion, in pixels, of a pixel at depth q (1 / z).
double circle_of_confusion(double q, double focus_m, double range_m, double max_px);

void dof_pass(R3dTarget& t, std::vector<float>& colour);

}  // namespace ovex::userland::velth
