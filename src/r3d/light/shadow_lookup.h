// Shadow lookups of the per-pixel fills: how much of the sun, and of one
// shadowed point light, reaches a view-space point. 0 is fully shadowed,
// 1 lit; missing maps read as lit. The maps are built by build_shadow_maps
// before the bands are filled and only read here.
#pragma once

#include <cstdint>

namespace ovex::userland::velth {

struct R3dTarget;
struct ShadowMap;

// The 2 x 2 comparison filter at map position (x, y): a texel inside the
// map whose stored depth is below `ref` counts as shadowed.
double shadow_bilinear_tap(const float* map, int32_t size, double x, double y, double ref);
// One tap, or nine `soft` texels apart; lit far outside the map.
double shadow_pcf(const float* map, int32_t size, double x, double y, double ref, double soft);

// One cascade's visibility at p with unit normal n (view space).
double cascade_shadow(const R3dTarget& t, const ShadowMap& cascade, const double p[3],
                      const double n[3]);
// The sun's visibility at p: the first cascade whose far depth lies
// beyond p, blended into the next over the last tenth of its range.
double sun_shadow_visibility(const R3dTarget& t, const double p[3], const double n[3]);
// The visibility of the light whose cube is `cube` at p.
double cube_shadow_visibility(const R3dTarget& t, int32_t cube, const double p[3],
                              const double n[3]);

// The cube face of a light-relative direction: its axis and its U and V
// directions (texel x grows along U, texel y against V).
struct CubeFace {
    double axis[3], u[3], v[3];
};
extern const CubeFace r3d_cube_faces[6];
int cube_face_of(const double d[3]);

}  // namespace ovex::userland::velth
