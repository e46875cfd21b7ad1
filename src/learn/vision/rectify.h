// Resampling of a picture through a homography from result pixels to
// source positions, bilinear with clamped edges.
#pragma once

#include <cstdint>
#include <vector>

#include "learn/vision/vision_args.h"

namespace ovex::userland::velth {

// A w x h_out picture: each result pixel centre maps through `h` into the
// source; centres that land outside it (or nowhere) stay transparent black.
std::vector<uint32_t> rectify_pixels(const std::vector<uint32_t>& src, int32_t sw, int32_t sh,
                                     const Homography& h, int32_t w, int32_t h_out);

// For tests: keep to the path every x86-64 processor has, so it is checked
// on machines that would take the wider one.
void rectify_portable_path_only(bool on);

}  // namespace ovex::userland::velth
