// Screen-space reflections: the reflected view ray of every visible
// reflective pixel is marched through the depth buffer, and the colour it
// meets replaces the environment's reflection.
#pragma once

namespace ovex::userland::velth {

struct R3dTarget;

// The per-pixel planes the fill writes for reflective surfaces, in
// R3dTarget::ssr_planes: 1/z of the surface (0 for none), its unit normal in
// camera space (3 floats), roughness, the reflection weight (3 floats) and
// the environment's reflected colour (3 floats).
enum SsrPlane { ssr_depth = 0, ssr_normal = 1, ssr_roughness = 2, ssr_weight = 3, ssr_env = 4 };

// Sizes the planes to the target and marks every pixel as not reflective.
void prepare_ssr_planes(R3dTarget& t);
// Adds the reflections to the HDR colour; reads a copy taken first.
void ssr_pass(R3dTarget& t);

}  // namespace ovex::userland::velth
