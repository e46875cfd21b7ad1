// The surface of r3d_mesh's parts: the distance field sampled on a grid
// of cubic cells, its zero surface extracted with surface nets, and every
// vertex moved onto the surface and given a normal, colour, shine, glow
// and two bone weights.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "r3d/scene/assets.h"
#include "r3d/scene/mesh_field.h"

namespace ovex::userland::velth {

inline constexpr uint64_t r3d_mesh_max_samples = 25165824;

// Fills the vertices and indices of `out` (bones: the rest count); false
// with err set when the part list gives no sampling box or too large a
// grid.
bool build_mesh_surface(const std::vector<MeshPart>& parts, int32_t bones, double cell,
                        R3dMesh& out, std::string& err);

}  // namespace ovex::userland::velth
