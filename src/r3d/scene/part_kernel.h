// Model things: one part per primitive, posed from the model's clips, run
// through the part kernel on the chunk pool and merged into the frame's
// pass lists where their thing stood.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "r3d/light/caster.h"
#include "r3d/frame/camera.h"
#include "r3d/scene/model.h"
#include "r3d/raster/motion_tri.h"
#include "r3d/raster/setup.h"

namespace ovex::userland::velth {

struct R3dTarget;

// A rigid primitive's world vertices, kept between frames while its part
// matrix and vertex count stay the same: x y z and the unit normal.
struct KeptPart {
    Mat34 matrix{};
    uint64_t count = 0;
    std::vector<double> world;  // six a vertex
};

struct ThingPart {
    const ModelPrim* prim = nullptr;
    std::shared_ptr<const std::vector<Mat34>> palette;
    Mat34 matrix{};  // node to world; zero for a skinned primitive
    float light = 1;
    uint32_t flags = 0;
    int pass = 0;
    size_t pass_mark = 0;
    KeptPart* cache = nullptr;
    std::vector<TriPart> tris;
    uint64_t submitted = 0;
    uint64_t clipped = 0;
    bool casts = false;
    bool shadow_only = false;
    std::vector<CTri> casters;
    int32_t id_group = -1;
    // The same thing's pose in the frame before, from the pose cache.
    std::shared_ptr<const std::vector<Mat34>> prev_palette;
    Mat34 prev_matrix{};
    bool has_prev = false;
    bool motion_wanted = false;
    std::vector<MotionTri> motion;
    std::vector<PartExtra> extras;
    bool failed = false;
};

// What the frame knows of one model thing.
struct ModelThing {
    const MapObj* map = nullptr;
    size_t index = 0;
    double x = 0, y = 0, z = 0, angle = 0;
    float light = 1;
    uint16_t flags = 0;  // the thing's flags, masked
    bool casts = false;
    int32_t id_group = -1;
    int64_t id = 0;  // the thing's id, meaningful with an id group
};

// The normal n through M's linear part: the cofactor matrix times the sign
// of det M, or the plain linear part when M is singular. Not normalised.
std::array<double, 3> transform_normal(const Mat34& m, const double n[3]);

// Culls and poses one model thing and appends its parts; false with err
// set when the thing names no stored model.
bool add_model_thing(R3dTarget& t, const R3dCam& cam, double focal, const ModelThing& thing,
                     const std::vector<TriPart>* pass_lists, std::vector<ThingPart>& parts,
                     std::string& err);

// Gives rigid primitives drawn once their cache entries, runs the kernel,
// and merges the outputs into the target: statistics, casters, extras and
// the three pass lists.
bool run_model_parts(R3dTarget& t, const R3dCam& cam, double focal, bool shadows,
                     std::vector<ThingPart>& parts, std::string& err);

}  // namespace ovex::userland::velth
