// Straight segments of a picture: Sobel gradients on a bounded grey grid,
// regions grown from the strongest cells while their directions agree, and
// the thin, long regions fitted by weighted principal axes.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "core/value/value.h"

namespace ovex::userland::velth {

// x1, y1, x2, y2, length in picture pixels; the ends run along
// (cos phi, sin phi) with phi in (-pi/2, pi/2].
using Segment = std::array<double, 5>;

// max_side is the grid's longer side in cells, min_length in picture pixels.
std::vector<Segment> find_segments(const uint32_t* pixels, int32_t width, int32_t height, int32_t max_side,
                                   double min_length);

Value image_lines_builtin(Vm& vm, std::vector<Value>& args, std::string& err);

}  // namespace ovex::userland::velth
