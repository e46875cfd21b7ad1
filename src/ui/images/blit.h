// Moving pixels between canvases through the destination's transform and
// clip, and the three-pass box blur; both run on the chunk pool.
#pragma once

#include <cstdint>

namespace ovex::userland::velth {

struct VelthCanvas;

void blit_canvas(VelthCanvas& dst, const VelthCanvas& src, std::int32_t dx, std::int32_t dy, std::int32_t sx,
                 std::int32_t sy, std::int32_t sw, std::int32_t sh, double alpha);

void blur_canvas_box(VelthCanvas& canvas, int radius);

// The three box radii that approximate a Gaussian of sigma.
void blur_box_radii(int sigma, int radii[3]);

}  // namespace ovex::userland::velth
