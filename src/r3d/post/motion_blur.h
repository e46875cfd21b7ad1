// Motion blur: pixels smeared along the motion vectors, searching as far
// as the fastest motion of the 16 x 16 tiles around them.
#pragma once

#include <vector>

namespace ovex::userland::velth {

struct R3dTarget;

void blur_pass(R3dTarget& t, std::vector<float>& colour);

}  // namespace ovex::userland::velth
