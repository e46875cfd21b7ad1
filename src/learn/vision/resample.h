// image_resample: a new size for a picture or a crop of it, by area
// averaging when shrinking and bilinear interpolation when enlarging,
// with colours weighted by alpha.
#pragma once

#include <string>
#include <vector>

#include "core/value/value.h"

namespace ovex::userland::velth {

Value bi_image_resample(Vm& vm, std::vector<Value>& args, std::string& err);

}  // namespace ovex::userland::velth
