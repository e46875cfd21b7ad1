// Drawing the scene again through the frame renderer into a temporary
// target: the six faces of a cube around a point, and a frame drawn at a
// fraction of the size and spread into the full-size target.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/value/value.h"

namespace ovex::userland::velth {

class Vm;
struct R3dTarget;

// Colour (three floats a texel) and, when asked, distance outputs hold
// 6 x E x E texels, E the sub-target's width.
bool draw_cube_faces(Vm& vm, const R3dTarget& main, const std::shared_ptr<R3dTarget>& sub,
                     double x, double y, double z, const Value& rows, const Value& things,
                     std::vector<float>& colour, uint64_t* back_faces, std::string& err,
                     std::vector<float>* distance);

Value draw_smaller(Vm& vm, const std::shared_ptr<R3dTarget>& target, std::vector<Value>& args,
                   double fov_deg, std::string& err);

}  // namespace ovex::userland::velth
