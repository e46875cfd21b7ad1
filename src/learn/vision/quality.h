// image_quality: brightness, dark and clipped shares, sharpness and noise
// of a picture's grey version.
#pragma once

#include <string>
#include <vector>

#include "core/value/value.h"

namespace ovex::userland::velth {

Value bi_image_quality(Vm& vm, std::vector<Value>& args, std::string& err);

}  // namespace ovex::userland::velth
