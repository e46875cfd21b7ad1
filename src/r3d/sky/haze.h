// Distance haze: drawn pixels blended toward the haze colour by distance
// beyond the haze start.
#pragma once

namespace ovex::userland::velth {

struct R3dTarget;

void apply_haze(R3dTarget& t);

}  // namespace ovex::userland::velth
