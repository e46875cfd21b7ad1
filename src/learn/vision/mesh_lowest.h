// mesh_lowest: how low a mesh reaches under each of many poses (a rotation
// and a stretch of its own z axis), without building the moved copies.
#pragma once

#include <string>
#include <vector>

#include "core/value/value.h"

namespace ovex::userland::velth {

Value mesh_lowest_builtin(Vm& vm, std::vector<Value>& args, std::string& err);

}  // namespace ovex::userland::velth
