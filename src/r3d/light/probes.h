// Reflection probes: boxes whose surfaces reflect a cube drawn from inside
// the scene, redrawn on a schedule.
#pragma once

#include <string>
#include <vector>

#include "core/value/value.h"

namespace ovex::userland::velth {

class Vm;
struct R3dTarget;

// Draws every probe that is due, before the frame itself; false with err
// when a cube view fails.
bool render_probe(Vm& vm, R3dTarget& t, const std::vector<Value>& args, std::string& err);

}  // namespace ovex::userland::velth
