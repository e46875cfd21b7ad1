// A mesh thing of r3d_draw_tex: the stored mesh skinned by the thing's
// bones, turned by its yaw, scaled and placed, then set up as triangles
// of the frame's pass lists and, when it casts, as shadow casters.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/value/value.h"

namespace ovex::userland::velth {

struct R3dTarget;
struct R3dCam;
struct R3dMesh;
struct TriPart;

struct MeshThing {
    size_t index = 0;  // the thing's place in the list, for messages
    double x = 0, y = 0, z = 0;
    double angle = 0;  // yaw, degrees
    float level = 1;   // light level
    uint16_t flags = 0;
    bool casts = false;
    double forward = 0, lateral = 0, half = 0;  // culling, as the frame measures
};

// False with err set when the thing's bones are malformed.
bool draw_mesh_thing(R3dTarget& t, const R3dCam& cam, double focal, const R3dMesh& mesh,
                     const MapObj& thing, const MeshThing& at, std::vector<TriPart>* pass,
                     uint64_t& clipped, std::string& err);

}  // namespace ovex::userland::velth
