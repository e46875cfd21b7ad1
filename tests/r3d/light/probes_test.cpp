// r3d_probe as a script uses it: its messages, the redraw schedule, and
// things kept out of the probe's cube.
#include <cmath>

#include "r3d/light/env_cube.h"
#include "r3d/r3d_call.h"

using namespace r3d_test;

// The failing calls run first and must leave the list empty. The good calls after them share one
// VM and target, so each step builds on the list the last one left.
TEST(R3dProbe, MessagesAndTheList) {
    velth_test::ScriptVm s;
    eval(s, "let t = r3d_target(16, 16, {hdr: true})\nlet plain = r3d_target(8, 8)\n0");
    const char* box = "box: [-1, -1, -1, 1, 1, 1]";
    auto set = [&](const std::string& fields) {
        return std::string("r3d_probe(t, 1, {x: 0, y: 0, z: 0, ") + fields + "})";
    };
    // The first row removes an id that was never set, which is no error and returns the id. Rows
    // that test one field give valid values for the others, so only that field's rule can fail:
    // box [0, 0, 0, 0, 1, 1] fails because x1 = x0 leaves no width.
    const Case cases[] = {
        {"r3d_probe(t, 1, nil)", "1"},
        {"r3d_probe(plain, 1, {x: 0, y: 0, z: 0, box: [0, 0, 0, 1, 1, 1]})",
         "error: r3d_probe(): wants an hdr target (r3d_target's {hdr: true})"},
        {"r3d_probe(t, \"a\", nil)", "error: r3d_probe() wants a number, got a string"},
        {"r3d_probe(t, 1, 5)",
         "error: r3d_probe(): the probe wants a map {x, y, z, box, size, every} or nil"},
        {"r3d_probe(t, 1, {x: 0, y: 0, box: [0, 0, 0, 1, 1, 1]})",
         "error: r3d_probe(): wants numbers x, y and z"},
        {"r3d_probe(t, 1, {x: 0, y: 0, z: \"0\", box: [0, 0, 0, 1, 1, 1]})",
         "error: r3d_probe(): wants numbers x, y and z"},
        {"r3d_probe(t, 1, {x: 0, y: 0, z: 0})",
         "error: r3d_probe(): box wants [x0, y0, z0, x1, y1, z1], each end past its start"},
        {"r3d_probe(t, 1, {x: 0, y: 0, z: 0, box: [0, 0, 0, 0, 1, 1]})",
         "error: r3d_probe(): box wants [x0, y0, z0, x1, y1, z1], each end past its start"},
        {"r3d_probe(t, 1, {x: 0, y: 0, z: 0, box: [0, 0, 0, 1, 1]})",
         "error: r3d_probe(): box wants [x0, y0, z0, x1, y1, z1], each end past its start"},
        {"r3d_probe(t, 1, {x: 0, y: 0, z: 0, box: [0, 0, 0, 1, 1, 1], size: 48})",
         "error: r3d_probe(): size wants 16, 32, 64, 128, 256 or 512"},
        {"r3d_probe(t, 1, {x: 0, y: 0, z: 0, box: [0, 0, 0, 1, 1, 1], size: 1024})",
         "error: r3d_probe(): size wants 16, 32, 64, 128, 256 or 512"},
        {"r3d_probe(t, 1, {x: 0, y: 0, z: 0, box: [0, 0, 0, 1, 1, 1], every: 1.5})",
         "error: r3d_probe(): every wants a whole number 0 or above"},
        {"r3d_probe(t, 1, {x: 0, y: 0, z: 0, box: [0, 0, 0, 1, 1, 1], every: -1})",
         "error: r3d_probe(): every wants a whole number 0 or above"},
        {"r3d_probe(t, 1, {x: 0, y: 0, z: 0, box: [0, 0, 0, 1, 1, 1], radius: 2})",
         "error: r3d_probe(): no field radius (x, y, z, box, size, every)"},
    };
    expect_cases(s, cases);
    auto t = target_of(s, "t");
    ASSERT_TRUE(t);
    EXPECT_TRUE(t->probes.empty()) << "a failed r3d_probe changes nothing";
    EXPECT_EQ(outcome(s, set(std::string(box) + ", size: 32")), "1");
    // The call returns the id as given, 2.9, but the entry is filed under the whole part, tag 2.
    EXPECT_EQ(outcome(s, "r3d_probe(t, 2.9, {x: 0, y: 0, z: 0, box: [0, 0, 0, 1, 1, 1]})"), "2.9");
    EXPECT_EQ(outcome(s, "r3d_probe(t, 3, {x: 0, y: 0, z: 0, box: [0, 0, 0, 1, 1, 1]})"), "3");
    // This has the tag of the 2.9 entry and so replaces it in place: the tags stay 1, 2, 3 and the
    // list doesn't grow to four.
    EXPECT_EQ(outcome(s, "r3d_probe(t, 2, {x: 5, y: 0, z: 0, box: [0, 0, 0, 9, 1, 1], every: 4})"),
              "2");
    ASSERT_EQ(t->probes.size(), 3u);
    EXPECT_EQ(t->probes[0].face_size, 32);
    EXPECT_EQ(t->probes[1].tag, 2);  // kept its place
    EXPECT_EQ(t->probes[1].x, 5);
    EXPECT_EQ(t->probes[1].every, 4);
    // A nil probe removes the entry and the later ones move down, so tag 2 is then at index 0.
    EXPECT_EQ(outcome(s, "r3d_probe(t, 1, nil)"), "1");
    ASSERT_EQ(t->probes.size(), 2u);
    EXPECT_EQ(t->probes[0].tag, 2);
    // Ids too large for a whole number, infinite or NaN name one probe of
    // their own, the same for all of them, and never one of the others.
    for (const char* id : {"1e300", "1e400", "-1e400", "1e400 - 1e400"}) {
        // 1e400 overflows to infinity, and infinity minus infinity is NaN. The first pass adds the
        // shared entry at index 2; the later passes replace it, so the size stays 3.
        eval(s, std::string("r3d_probe(t, ") + id + ", {x: 0, y: 0, z: 0, box: [0, 0, 0, 1, 1, 1]})");
        ASSERT_EQ(t->probes.size(), 3u) << id;
        EXPECT_EQ(t->probes[0].tag, 2) << id;
        EXPECT_EQ(t->probes[1].tag, 3) << id;
    }
    eval(s, "r3d_probe(t, 1e400 - 1e400, nil)");
    EXPECT_EQ(t->probes.size(), 2u);
}

// A red wall 6 m along +x; probes at the origin.
const char* wall_scene = R"(
let t = r3d_target(24, 16, {hdr: true})
r3d_texture_rgba(t, 1, 1, 1, bytes_from_hex("ff0000ff"))
let wall = [{x0: 6, y0: -9, z0: -9, u0: 0, v0: 0, x1: 6, y1: 9, z1: -9, u1: 1, v1: 0,
             x2: 6, y2: 0, z2: 9, u2: 0, v2: 1, tex: 1, flags: 2}]
let cam = {x: 0, y: 0, z: 0, angle: 180}
0
)";

// probe_draws is a running total, so a repeated number means that the frame kept the cube it had.
// The total carries over from the first schedule into the second.
TEST(R3dProbe, EveryZeroDrawsOnceAndEveryThreeEachThirdFrame) {
    velth_test::ScriptVm s;
    eval(s, wall_scene);
    // Without an every field the probe acts as with 0: one draw in the first frame, none in the
    // next three.
    eval(s, "r3d_probe(t, 1, {x: 0, y: 0, z: 0, box: [-8, -8, -8, 8, 8, 8], size: 16})");
    std::vector<int> once, third;
    for (int frame = 0; frame < 4; ++frame)
        once.push_back(static_cast<int>(eval(s, "r3d_draw_tex(t, wall, 90, cam)\nr3d_stats(t).probe_draws").to_int()));
    EXPECT_EQ(join(once), "1 1 1 1");
    // Setting id 1 again makes the next frame draw, so the total starts at 2. With every 3, frames
    // 0, 3 and 6 draw and give 2, 3 and 4.
    eval(s, "r3d_probe(t, 1, {x: 0, y: 0, z: 0, box: [-8, -8, -8, 8, 8, 8], size: 16, every: 3})");
    for (int frame = 0; frame < 7; ++frame)
        third.push_back(static_cast<int>(eval(s, "r3d_draw_tex(t, wall, 90, cam)\nr3d_stats(t).probe_draws").to_int()));
    EXPECT_EQ(join(third), "2 2 2 3 3 3 4");
    // Without a camera no probe is drawn.
    EXPECT_EQ(eval(s, "r3d_draw_tex(t, wall, 90)\nr3d_stats(t).probe_draws").to_int(), 4);
    auto t = target_of(s, "t");
    ASSERT_TRUE(t && t->probes[0].cube);
    const EnvCube& cube = *t->probes[0].cube;
    // Face +x sees the red wall 6 m away at its centre.
    const double ahead[3] = {1, 0, 0};
    // The camera looks along -x, away from the wall, so this also shows that the cube doesn't
    // depend on the camera's view.
    EXPECT_NEAR(env_depth_fetch(cube, ahead), 6, 0.05);
    const Rgb red = env_sample_rough(cube, ahead, 0);
    EXPECT_GT(red[0], 0.5);
    EXPECT_LT(red[1], 0.01);
    const double behind[3] = {-1, 0, 0};
    // A direction that meets nothing reads as a huge depth, not as 0.
    EXPECT_GE(env_depth_fetch(cube, behind), 1e29);
}

TEST(R3dProbe, ThingsWithProbeFalseStayOutOfTheCube) {
    velth_test::ScriptVm s;
    eval(s, std::string(wall_scene) + R"(
r3d_mesh(t, 5, [{kind: "ellipsoid", c: [0, 0, 0], r: [1, 1, 1], col: 0x00FF00}],
         {rest: [1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0], cell: 0.25})
r3d_probe(t, 1, {x: 0, y: 0, z: 0, box: [-8, -8, -8, 8, 8, 8], size: 16})
0
)");
    auto t = target_of(s, "t");
    ASSERT_TRUE(t);
    const double ahead[3] = {1, 0, 0};
    struct Row {
        const char* thing;
        double depth;
    };
    // The ellipsoid has radius 1 and its centre at x = 3, so its near side is 3 - 1 = 2 from the
    // probe. When it is left out, the wall at 6 is the first hit.
    const Row rows[] = {{"{mesh: 5, x: 3, y: 0, z: 0}", 2}, {"{mesh: 5, x: 3, y: 0, z: 0, probe: false}", 6}};
    for (const Row& r : rows) {
        // A probe without every draws only once, so it must be set again in each pass; otherwise
        // the second row would read the first row's cube, depth 2 instead of 6.
        eval(s, "r3d_probe(t, 1, {x: 0, y: 0, z: 0, box: [-8, -8, -8, 8, 8, 8], size: 16})");
        eval(s, std::string("r3d_clear(t)\nr3d_draw_tex(t, wall, 90, {x: -20, y: 0, z: 0, angle: 0}, [") + r.thing + "])");
        ASSERT_TRUE(t->probes[0].cube);
        EXPECT_NEAR(env_depth_fetch(*t->probes[0].cube, ahead), r.depth, 0.1) << r.thing;
        // The frame itself draws the thing either way.
        EXPECT_GT(t->pixels, 0);
    }
}
