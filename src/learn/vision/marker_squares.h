// Finding dark square frames around lighter insides: the frames of square
// markers and of plain square targets. Reads no ids.
#pragma once

#include <cstdint>
#include <vector>

#include "learn/vision/vision_args.h"

namespace ovex::userland::velth {

struct MarkerSquare {
    // Source-picture coordinates, clockwise on the picture from the corner
    // with the smallest x + y.
    Point2 corners[4];
    double side = 0;           // square root of the corners' area, source pixels
    double fill = 0;           // (region + hole pixels) / rough quad area
    double inside_ratio = 0;   // hole pixels / rough quad area
    double centre_offset = 0;  // centroid distance / sqrt(rough quad area)
    bool inside_brighter = false;
};

// Works on a grey copy no larger than max_side either way; the records come
// in the raster order of each region's first working pixel.
std::vector<MarkerSquare> find_marker_squares(const uint32_t* pixels, int32_t width, int32_t height,
                                              int32_t max_side);

}  // namespace ovex::userland::velth
