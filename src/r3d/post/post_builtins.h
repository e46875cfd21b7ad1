// r3d_post, r3d_grade and r3d_motion: finishing a frame on demand, and the
// frame's motion vectors as a tensor.
#pragma once

#include <string>
#include <vector>

#include "core/value/value.h"

namespace ovex::userland::velth {

class Vm;

Value bi_r3d_post(Vm& vm, std::vector<Value>& args, std::string& err);
Value bi_r3d_grade(Vm& vm, std::vector<Value>& args, std::string& err);
Value bi_r3d_motion(Vm& vm, std::vector<Value>& args, std::string& err);

}  // namespace ovex::userland::velth
