// The passes that paint with the atmosphere model.
#pragma once

#include <cstdint>
#include <functional>

#include "r3d/sky/atmosphere.h"

namespace ovex::userland::velth {

// The sky's colour toward unit world direction v, with or without the
// sun's disc, through the height fog.
Rgb sky_colour(const R3dTarget& t, const double v[3], bool disc);
// A picture laid over the sky: 0xAARRGGBB for a screen (column, row).
using SkyPicture = std::function<uint32_t(int, int)>;
// Every pixel no geometry covered gets the sky, with the picture over it by
// its alpha; then the light shafts.
void air_draw_sky(R3dTarget& t, double f, const SkyPicture* picture);
// The aerial-perspective volume for the last draw's camera, and the pass
// that lays it over the drawn pixels.
void air_volume(R3dTarget& t);
void air_pass(R3dTarget& t);

}  // namespace ovex::userland::velth
