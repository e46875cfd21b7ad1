// Shadow-casting triangles that a frame gathers for the shadow builder.
#pragma once

#include <memory>

#include "r3d/scene/assets.h"
#include "r3d/raster/setup.h"

namespace ovex::userland::velth {

struct CTri {
    double p[9] = {};  // view-space corners: x, y, z of corner 0, 1, 2
    double u[3] = {}, v[3] = {};
    // Kept only for textures with transparent texels: an opaque caster
    // never needs its texels looked up.
    std::shared_ptr<R3dTex> tex;
    bool wrap = true;  // texture coordinates repeat rather than clamp
};

CTri make_ctri(const ViewVertex& a, const ViewVertex& b, const ViewVertex& c,
               const std::shared_ptr<R3dTex>& tex, bool wrap);

}  // namespace ovex::userland::velth
