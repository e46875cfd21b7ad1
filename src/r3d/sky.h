// The passes that paint with the atmosphere model.
#pragma once

#include "r3d/atmosphere.h"

namespace ovex::userland::velth {

// The sky's colour toward unit world direction v, with or without the
// sun's disc, through the height fog.
Rgb sky_colour(const R3dTarget& t, const double v[3], bool disc);
// Every pixel no geometry covered gets the sky; then the light shafts.
void air_draw_sky(R3dTarget& t, double f);
// The aerial-perspective volume for the last draw's camera, and the pass
// that lays it over the drawn pixels.
void air_volume(R3dTarget& t);
void air_pass(R3dTarget& t);

}  // namespace ovex::userland::velth
