// Vanishing points of a picture's straight segments by length-weighted
// random consensus, the vertical one among them, the focal length from
// orthogonal pairs, and the camera's rotation refined against the scene's
// axes.
#pragma once

#include <string>
#include <vector>

#include "core/value/value.h"

namespace ovex::userland::velth {

Value vanishing_points_builtin(Vm& vm, std::vector<Value>& args, std::string& err);

}  // namespace ovex::userland::velth
