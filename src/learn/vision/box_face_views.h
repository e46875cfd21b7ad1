// box_face_views: one face of a box of known size seen from two calibrated
// pictures, as the first shows it and as it would look see-through.
#pragma once

#include <string>
#include <vector>

#include "core/value/value.h"

namespace ovex::userland::velth {

// The colour at a real picture position, pixel centres at half-integers;
// 0 off the picture, else opaque with rounded bilinear channels.
uint32_t sample_colour_bilinear(const uint32_t* px, int32_t width, int32_t height, double x, double y);

Value box_face_views_builtin(Vm& vm, std::vector<Value>& args, std::string& err);

}  // namespace ovex::userland::velth
