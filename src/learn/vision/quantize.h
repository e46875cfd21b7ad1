// image_quantize: each opaque-enough pixel's nearest palette colour in
// L*a*b*, optionally with error diffusion.
#pragma once

#include <string>
#include <vector>

#include "core/value/value.h"

namespace ovex::userland::velth {

Value bi_image_quantize(Vm& vm, std::vector<Value>& args, std::string& err);

}  // namespace ovex::userland::velth
