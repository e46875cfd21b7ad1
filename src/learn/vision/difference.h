// image_difference: where two pictures of one view really differ, after a
// gain a channel, a smooth brightness surface and a small shift are allowed.
#pragma once

#include <string>
#include <vector>

#include "core/value/value.h"

namespace ovex::userland::velth {

Value bi_image_difference(Vm& vm, std::vector<Value>& args, std::string& err);

}  // namespace ovex::userland::velth
