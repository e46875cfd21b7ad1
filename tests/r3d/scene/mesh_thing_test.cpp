// Mesh things of r3d_draw_tex: a posed two-bone mesh's silhouette against
// a numpy port of its skinning and of the camera's projection, and the
// thing's refusals.
#include <cstring>
#include <sstream>

#include "r3d/r3d_call.h"
#include "support/test_paths.h"

using namespace r3d_test;

namespace {

template <class T>
std::vector<T> items(const Value& map, const char* key) {
    const auto& b = map.map_obj()->find(key)->as_bytes();
    std::vector<T> out(b.size() / 4);
    std::memcpy(out.data(), b.data(), out.size() * 4);
    return out;
}

const char* two_bones = R"(
let t = r3d_target(200, 150)
let rest = [1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 1.2]
r3d_mesh(t, 7, [{kind: "limb", a: [0, 0, 0], b: [0, 0, 1.2], r0: 0.3},
                {kind: "limb", bone: 1, a: [0, 0, 0], b: [0, 0, 1], r0: 0.25, r1: 0.15},
                {kind: "ellipsoid", bone: 1, c: [0, 0, 1.1], r: [0.3, 0.2, 0.25]}],
         {rest: rest, cell: 0.08})
let cam = {x: 0, y: 0, z: 1, angle: 0, pitch: 10}
)";

}  // namespace

// Bone 1 bends 60 degrees about y at the elbow; the thing is turned 30
// degrees, scaled 1.5 and placed ahead of the camera.
TEST(R3dMeshThing, PosedTwoBoneSilhouetteMatchesPort) {
    REQUIRE_PYTHON_NUMPY();
    velth_test::ScriptVm s;
    eval(s, std::string(two_bones) + R"(
let c = 0.5
let sn = 0.8660254037844386
let bones = [1, 0, 0, 0.1, 0, 1, 0, 0, 0, 0, 1, 0, c, 0, sn, 0.1, 0, 1, 0, 0, 0 - sn, 0, c, 1.2]
r3d_draw_tex(t, [], 80, cam, [{mesh: 7, x: 5, y: 0.5, z: -0.5, angle: 30, scale: 1.5, bones: bones}])
let d = r3d_mesh_data(t, 7)
0
)");
    auto t = target_of(s, "t");
    ASSERT_TRUE(t);
    Value d = eval(s, "d");
    const auto pos = items<float>(d, "positions");
    const auto joints = items<int32_t>(d, "joints");
    const auto weights = items<float>(d, "weights");
    const auto idx = items<uint32_t>(d, "indices");
    ASSERT_GT(pos.size(), 300u);
    std::ostringstream in;
    in.precision(17);
    in << R"({"W": 200, "H": 150, "fov": 80, "cam": {"x": 0, "y": 0, "z": 1, "angle": 0, "pitch": 10},)"
       << R"( "thing": {"x": 5, "y": 0.5, "z": -0.5, "angle": 30, "scale": 1.5},)"
       << R"( "rest": [1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 1.2],)"
       << R"( "bones": [1, 0, 0, 0.1, 0, 1, 0, 0, 0, 0, 1, 0, 0.5, 0, 0.8660254037844386, 0.1, 0, 1,)"
       << R"( 0, 0, -0.8660254037844386, 0, 0.5, 1.2]})" << '\n';
    for (size_t i = 0; i < pos.size() / 3; ++i)
        in << "v " << pos[3 * i] << ' ' << pos[3 * i + 1] << ' ' << pos[3 * i + 2] << ' '
           << joints[4 * i] << ' ' << joints[4 * i + 1] << ' ' << weights[4 * i] << '\n';
    for (size_t k = 0; k + 2 < idx.size(); k += 3)
        in << "f " << idx[k] << ' ' << idx[k + 1] << ' ' << idx[k + 2] << '\n';
    const std::string port = std::string(VELTH_SOURCE_DIR) + "/tests/r3d/mesh_thing_port.py";
    auto out = velth_test::run_oracle("/usr/bin/python3 '" + port + "'", in.str());
    ASSERT_TRUE(out) << "the numpy port failed";
    std::istringstream r(*out);
    size_t theirs = 0, ours = 0, both = 0;
    std::string row;
    for (int y = 0; y < t->height && std::getline(r, row); ++y)
        for (int x = 0; x < t->width && x < static_cast<int>(row.size()); ++x) {
            const bool a = t->depth[static_cast<size_t>(y) * t->width + x] > 0;
            const bool b = row[static_cast<size_t>(x)] == '1';
            ours += a;
            theirs += b;
            both += a && b;
        }
    ASSERT_GT(theirs, 1000u);
    EXPECT_GE(static_cast<double>(both), 0.99 * static_cast<double>(theirs));
    EXPECT_GE(static_cast<double>(both), 0.99 * static_cast<double>(ours));
    std::printf("posed mesh: port %zu pixels, ours %zu, both %zu (%.2f %% of the port's)\n", theirs,
                ours, both, 100.0 * both / theirs);
}

// Identity bones (or none) draw the mesh in its model pose; a bent pose
// moves the pixels. The thing's refusals name it.
TEST(R3dMeshThing, PosesAndRefusals) {
    velth_test::ScriptVm s;
    eval(s, std::string(two_bones) + R"(
fn frame(thing) {
  r3d_clear(t, 0)
  r3d_clear_depth(t)
  r3d_draw_tex(t, [], 80, cam, [thing])
  return sha256(r3d_pixels(t))
}
let id2 = [1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0]
0
)");
    EXPECT_EQ(outcome(s,
                      "frame({mesh: 7, x: 5, y: 0, z: 0}) == frame({mesh: 7, x: 5, y: 0, z: 0, "
                      "bones: id2})"),
              "true");
    // Skinning takes a vertex through its rest matrix's inverse, then the
    // posed bone: a part hung on a bone raised by 0.8 draws where the same
    // part built in model space draws when the bone is posed at its rest
    // matrix, and in its bone's own space (0.8 lower) under identity bones.
    EXPECT_EQ(outcome(s, "r3d_mesh(t, 20, [{kind: \"ellipsoid\", c: [0, 0, 0], r: [0.4, 0.3, "
                         "0.5]}], {rest: [1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0.8], cell: 0.1})\n"
                         "r3d_mesh(t, 21, [{kind: \"ellipsoid\", c: [0, 0, 0.8], r: [0.4, 0.3, "
                         "0.5]}], {rest: id2, cell: 0.1})\n"
                         "let posed = frame({mesh: 20, x: 4, y: 0, z: 0, bones: [1, 0, 0, 0, 0, 1, "
                         "0, 0, 0, 0, 1, 0.8]})\nlet model = frame({mesh: 21, x: 4, y: 0, z: 0})\n"
                         "let bare = frame({mesh: 20, x: 4, y: 0, z: 0})\n"
                         "[posed == model, bare == frame({mesh: 21, x: 4, y: 0, z: -0.8}), bare == "
                         "model]"),
              "[true, true, false]");
    // Bones beyond the mesh's count are ignored unchecked.
    EXPECT_EQ(outcome(s,
                      "frame({mesh: 7, x: 5, y: 0, z: 0}) == frame({mesh: 7, x: 5, y: 0, z: 0, "
                      "bones: id2 + [\"x\", nil]})"),
              "true");
    EXPECT_EQ(outcome(s,
                      "frame({mesh: 7, x: 5, y: 0, z: 0}) == frame({mesh: 7, x: 5, y: 0, z: 0, "
                      "bones: [1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 1, 0, 0, 0.5, 0, 1, 0, 0, 0, "
                      "0, 1, 0]})"),
              "false");
    // Behind the camera: nothing drawn, nothing counted; beyond far_m:
    // counted.
    eval(s, "frame({mesh: 7, x: -20, y: 0, z: 0})\n0");
    auto t = target_of(s, "t");
    ASSERT_TRUE(t);
    EXPECT_EQ(t->tris, 0);
    EXPECT_EQ(t->culled_things, 0);
    eval(s, "r3d_options(t, {far_m: 10})\nframe({mesh: 7, x: 40, y: 0, z: 0})\n0");
    EXPECT_EQ(t->culled_things, 1);
    eval(s, "r3d_options(t, {far_m: 0})\n0");
    const Case cases[] = {
        {"r3d_draw_tex(t, [], 80, cam, [{mesh: 8, x: 5, y: 0, z: 0}])",
         "error: r3d_draw_tex(): thing 0 names mesh 8, which r3d_mesh was not given"},
        {"r3d_draw_tex(t, [], 80, cam, [{mesh: 7, x: 5, y: 0, z: 0}, {mesh: 7, x: 5, y: 0, z: 0, "
         "bones: 5}])",
         "error: r3d_draw_tex(): thing 1's bones wants a list of numbers"},
        {"r3d_draw_tex(t, [], 80, cam, [{mesh: 7, x: 5, y: 0, z: 0, bones: [1, 0, \"a\"]}])",
         "error: r3d_draw_tex(): thing 0's bones wants numbers"},
    };
    expect_cases(s, cases);
}

// A closed mesh turns about half its faces away: dropped on an ordinary
// target, kept with the back-face flag on one that draws back faces.
TEST(R3dMeshThing, BackFacesDroppedOrFlagged) {
    velth_test::ScriptVm s;
    eval(s, std::string(two_bones) + "r3d_draw_tex(t, [], 80, cam, [{mesh: 7, x: 5, y: 0, z: 0}])\n0");
    auto t = target_of(s, "t");
    ASSERT_TRUE(t);
    const int front = t->tris;
    ASSERT_GT(front, 0);
    t->back_faces = true;
    eval(s, "r3d_clear(t, 0)\nr3d_clear_depth(t)\nr3d_draw_tex(t, [], 80, cam, [{mesh: 7, x: 5, y: 0, z: 0}])\n0");
    EXPECT_GT(t->tris, front + front / 2);
}
