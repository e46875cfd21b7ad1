// visual_hull: a closed, coloured triangle mesh of an object from
// calibrated views with silhouette masks and a box known to hold it.
#pragma once

#include <string>
#include <vector>

#include "core/value/value.h"

namespace ovex::userland::velth {

Value visual_hull_builtin(Vm& vm, std::vector<Value>& args, std::string& err);

}  // namespace ovex::userland::velth
