// image_find_marker (one plain square target, with the blur of its edge)
// and markers_find (every coded square marker, with its id and corners).
#pragma once

#include <string>
#include <vector>

#include "core/value/value.h"

namespace ovex::userland::velth {

Value image_find_marker_builtin(Vm& vm, std::vector<Value>& args, std::string& err);
Value markers_find_builtin(Vm& vm, std::vector<Value>& args, std::string& err);

}  // namespace ovex::userland::velth
