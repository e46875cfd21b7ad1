// The depth maps that shadow the sun (cascades of an orthographic map that
// follows the camera) and the chosen point lights (six-face cubes), drawn
// once per frame from the frame's shadow casters before the bands are
// filled. Cascades hold the light depth of the nearest caster, cube faces
// the nearest caster's distance along the face's axis; both start at
// +infinity. Up to 4 cascades of 4096 x 4096 floats (256 MiB) and 16 cubes
// of 6 x 2048 x 2048 floats can be asked for by the shadows option.
#pragma once

namespace ovex::userland::velth {

struct R3dTarget;
struct R3dCam;

// Reads t.casters, t.view_lights, the sun and the shadow settings; fills
// t.cascade_maps, t.light_maps, t.cube_index and the shadow statistics.
void build_shadow_maps(R3dTarget& t, const R3dCam& cam, double focal);

}  // namespace ovex::userland::velth
