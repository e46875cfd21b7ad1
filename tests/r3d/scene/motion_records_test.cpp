// The motion and extra records the part kernel writes for model parts,
// the back-face flag of targets that draw back faces, and the pose caches
// that carry a thing's pose from one frame to the next.
#include <cmath>

#include "r3d/frame/camera.h"
#include "r3d/scene/part_kernel.h"
#include "r3d/r3d_call.h"

using namespace r3d_test;

namespace {

constexpr double kFocal = 16;

std::shared_ptr<R3dTarget> small_target() {
    auto t = make_r3d_target();
    t->width = t->height = 32;
    t->color.fill(32 * 32, 0);
    t->depth.fill(32 * 32, 0.0f);
    return t;
}

PrimVertex vertex(float x, float y, float z) {
    PrimVertex v;
    v.pos[0] = x;
    v.pos[1] = y;
    v.pos[2] = z;
    v.normal[0] = -1;
    v.color[0] = v.color[1] = v.color[2] = 1;
    return v;
}

// One triangle facing a camera at the origin that looks along +x.
ModelPrim facing_prim(float depth, bool reversed = false) {
    ModelPrim p;
    p.vertices = {vertex(depth, 0, 0), vertex(depth, -1, 0), vertex(depth, 0, 1)};
    p.indices = reversed ? std::vector<uint32_t>{0, 2, 1} : std::vector<uint32_t>{0, 1, 2};
    return p;
}

Mat34 moved(double x, double y, double z) {
    return {1, 0, 0, x, 0, 1, 0, y, 0, 0, 1, z};
}

ThingPart part_of(const ModelPrim& prim, const Mat34& m) {
    ThingPart p;
    p.prim = &prim;
    p.palette = std::make_shared<std::vector<Mat34>>();
    p.matrix = m;
    p.flags = 0x40;
    p.motion_wanted = true;
    p.id_group = 0;
    return p;
}

// The screen position the kernel gives a world point for the default camera.
void project(const R3dTarget& t, double wx, double wy, double wz, double& sx, double& sy) {
    sx = t.width * 0.5 + t.taa_jitter[0] + kFocal * (-wy) / wx;
    sy = t.height * t.center_y + t.taa_jitter[1] - kFocal * t.y_scale * wz / wx;
}

}  // namespace

TEST(R3dMotionRecords, RigidAndSkinnedPartsRecordWhereTheyWere) {
    auto t = small_target();
    t->taa_jitter = {0.25, -0.125};
    t->y_scale = 1.5;
    const ModelPrim rigid = facing_prim(5);
    ModelPrim skinned = facing_prim(6);
    skinned.skinned = true;
    for (auto& v : skinned.vertices) {
        v.joints[0] = 0;
        v.joints[1] = 1;
        v.weights[0] = v.weights[1] = 0.5f;
    }
    std::vector<ThingPart> parts;
    parts.push_back(part_of(rigid, moved(0, 0.5, 0)));
    parts.back().has_prev = true;
    parts.back().prev_matrix = moved(0, 0, 0.25);
    parts.push_back(part_of(skinned, Mat34{}));
    parts.back().palette =
        std::make_shared<std::vector<Mat34>>(std::vector<Mat34>{moved(0, 0, 0), moved(0, 0, 0.5)});
    parts.back().has_prev = true;
    parts.back().prev_palette =
        std::make_shared<std::vector<Mat34>>(std::vector<Mat34>{moved(0, 1, 0), moved(0, 0, 0)});
    // Records already in the target: the parts' indices are rebased past them.
    t->motion_tris.resize(1);
    t->part_extras.resize(2);
    R3dCam cam;
    std::string err;
    ASSERT_TRUE(run_model_parts(*t, cam, kFocal, false, parts, err)) << err;
    ASSERT_EQ(t->motion_tris.size(), 3u);
    ASSERT_EQ(t->part_extras.size(), 4u);
    EXPECT_EQ(t->part_extras[2].motion, 1);
    EXPECT_EQ(t->part_extras[3].motion, 2);
    for (const TriPart& tri : t->pass_lists[0]) EXPECT_GE(tri.extra, 2);

    struct Want {
        double now[3][3];   // world positions this frame
        double prev[3][3];  // and the frame before
    };
    const Want wants[2] = {
        // Rigid: now through the part matrix, before through the previous one.
        {{{5, 0.5, 0}, {5, -0.5, 0}, {5, 0.5, 1}}, {{5, 0, 0.25}, {5, -1, 0.25}, {5, 0, 1.25}}},
        // Skinned: half of each joint, now and before.
        {{{6, 0, 0.25}, {6, -1, 0.25}, {6, 0, 1.25}}, {{6, 0.5, 0}, {6, -0.5, 0}, {6, 0.5, 1}}},
    };
    for (int k = 0; k < 2; ++k) {
        const MotionTri& m = t->motion_tris[static_cast<size_t>(k) + 1];
        for (int q = 0; q < 3; ++q) {
            double sx, sy;
            const double* w = wants[k].now[q];
            project(*t, w[0], w[1], w[2], sx, sy);
            EXPECT_NEAR(m.sx[q], sx, 1e-9) << k << " " << q;
            EXPECT_NEAR(m.sy[q], sy, 1e-9) << k << " " << q;
            EXPECT_NEAR(m.iz[q], 1 / w[0], 1e-12);
            for (int e = 0; e < 3; ++e) EXPECT_NEAR(m.prev[3 * q + e], wants[k].prev[q][e], 1e-9);
        }
    }
}

TEST(R3dMotionRecords, NoPreviousPoseNearVerticesAndNoMotionWanted) {
    auto t = small_target();
    const ModelPrim far = facing_prim(5);
    ModelPrim near = facing_prim(5);
    near.vertices[0].pos[0] = 0.04f;
    std::vector<ThingPart> parts;
    // Without a previous pose the triangle stood where it stands.
    parts.push_back(part_of(far, moved(0, 0.5, 0)));
    // A vertex at 0.05 or nearer: setup clips it, but no motion record is
    // made, and without id or material no extra either.
    parts.push_back(part_of(near, mat34_identity));
    parts.back().id_group = -1;
    // Motion not wanted: the id group's extra alone.
    parts.push_back(part_of(far, mat34_identity));
    parts.back().motion_wanted = false;
    R3dCam cam;
    std::string err;
    ASSERT_TRUE(run_model_parts(*t, cam, kFocal, false, parts, err)) << err;
    ASSERT_EQ(t->motion_tris.size(), 1u);
    EXPECT_EQ(t->motion_tris[0].prev[0], 5);
    EXPECT_EQ(t->motion_tris[0].prev[1], 0.5);
    ASSERT_GT(parts[1].tris.size(), 0u);
    for (const TriPart& tri : parts[1].tris) EXPECT_EQ(tri.extra, -1);
    ASSERT_EQ(t->part_extras.size(), 2u);
    EXPECT_EQ(t->part_extras[1].motion, -1);
    EXPECT_EQ(t->part_extras[1].id_group, 0);
}

TEST(R3dMotionRecords, BackFacesDroppedOrFlagged) {
    const ModelPrim back = facing_prim(5, true);
    for (bool draws : {false, true}) {
        auto t = small_target();
        t->back_faces = draws;
        std::vector<ThingPart> parts;
        parts.push_back(part_of(back, mat34_identity));
        parts.back().casts = true;
        R3dCam cam;
        std::string err;
        ASSERT_TRUE(run_model_parts(*t, cam, kFocal, true, parts, err)) << err;
        // Casters are gathered either way.
        EXPECT_EQ(t->casters.size(), 1u);
        EXPECT_EQ(parts[0].submitted, draws ? 1u : 0u);
        EXPECT_EQ(t->tris, draws ? 1 : 0);
        EXPECT_EQ(t->pass_lists[0].empty(), !draws);
        for (const TriPart& tri : t->pass_lists[0]) EXPECT_TRUE(tri.flags & 0x200) << draws;
    }
}

namespace {

const char* kMoving = R"(
fn f32s(xs) {
  let b = bytes(len(xs) * 4)
  for i in range(len(xs)) {
    bytes_set(b, i * 4, "f32le", xs[i])
  }
  return b
}
let t = r3d_target(64, 48)
r3d_options(t, {taa: true})
r3d_texture_rgba(t, 1, 1, 1, bytes([255, 255, 255, 255]))
let tri = f32s([0, 0, 0, 0, -1, 0, 0, 0, 1])
r3d_model(t, 1, {up: "z", nodes: [{}], prims: [{positions: tri, tex: 1, uvs: bytes(24)}]})
let cam = {x: -5, y: 0, z: 0.2, angle: 0}
fn frame(x, id) {
  r3d_clear(t, 0)
  r3d_draw_tex(t, [], 60, cam, [{model: 1, x: x, y: 0, z: 0, id: id}])
  r3d_pixels(t)
  return 1
}
1
)";

}  // namespace

TEST(R3dMotionRecords, PoseCachesCarryAThingToTheNextFrame) {
    velth_test::ScriptVm s;
    eval(s, kMoving);
    auto t = target_of(s, "t");
    ASSERT_TRUE(t);
    // The read-out closes the frame: this frame's poses become the previous.
    eval(s, "frame(0, 7)");
    EXPECT_TRUE(t->pose_current.empty());
    ASSERT_EQ(t->pose_previous.count(7), 1u);
    EXPECT_EQ(t->pose_previous.at(7).prims.size(), 1u);
    EXPECT_EQ(t->pose_previous.at(7).prims[0][3], 0);
    // Drawn again one metre further: the records hold the old positions.
    eval(s, "r3d_draw_tex(t, [], 60, cam, [{model: 1, x: 1, y: 0, z: 0, id: 7}])");
    ASSERT_EQ(t->motion_tris.size(), 1u);
    EXPECT_EQ(t->motion_tris[0].prev[0], 0);
    EXPECT_EQ(t->motion_tris[0].prev[4], -1);
    EXPECT_NEAR(t->motion_tris[0].iz[0], 1.0 / 6, 1e-12);
    eval(s, "r3d_pixels(t)");
    // Another id has no previous pose: its triangle has not moved.
    eval(s, "r3d_draw_tex(t, [], 60, cam, [{model: 1, x: 2, y: 0, z: 0, id: 8}])");
    ASSERT_EQ(t->motion_tris.size(), 1u);
    EXPECT_EQ(t->motion_tris[0].prev[0], 2);
    eval(s, "r3d_pixels(t)");
    // A thing without an id keeps no pose.
    eval(s, "r3d_draw_tex(t, [], 60, cam, [{model: 1, x: 0, y: 0, z: 0}])\nr3d_pixels(t)");
    EXPECT_TRUE(t->pose_previous.empty());
}
