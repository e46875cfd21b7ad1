// image_cutout: the subject of a photo cut from its background by iterated
// colour mixtures and minimum graph cuts on a reduced working copy.
#pragma once

#include <string>
#include <vector>

#include "core/value/value.h"

namespace ovex::userland::velth {

Value bi_image_cutout(Vm& vm, std::vector<Value>& args, std::string& err);

}  // namespace ovex::userland::velth
