// Temporal anti-aliasing: each pixel blended with its reprojected history,
// the history clamped to the colours around the pixel.
#pragma once

#include <vector>

namespace ovex::userland::velth {

struct R3dTarget;

// Replaces `colour` (three floats a pixel) by its filtered version and
// keeps it, with the depth, as the next frame's history.
void taa_pass(R3dTarget& t, std::vector<float>& colour);

}  // namespace ovex::userland::velth
