// mesh_inflate: a closed cushion-shaped mesh from a silhouette mask, as a
// front and a back surface that share their outline.
#pragma once

#include <string>
#include <vector>

#include "core/value/value.h"

namespace ovex::userland::velth {

Value mesh_inflate_builtin(Vm& vm, std::vector<Value>& args, std::string& err);

}  // namespace ovex::userland::velth
