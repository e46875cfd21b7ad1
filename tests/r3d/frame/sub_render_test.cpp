// Sub-renders: the sparse small-target frame, its spread into the full
// target, and cube captures.
#include <cmath>

#include "r3d/light/env_cube.h"
#include "r3d/frame/sub_render.h"
#include "r3d/r3d_call.h"

using namespace r3d_test;

namespace {

// Two walls across the whole view: near (x = 5) in the first list, far
// (x = 50) in the second.
const char* walls = R"(
let t = r3d_target(64, 48)
r3d_texture_rgba(t, 1, 1, 1, bytes_from_hex("ff0000ff"))
r3d_texture_rgba(t, 2, 1, 1, bytes_from_hex("0000ffff"))
fn wall(d, tex) {
  return [{x0: d, y0: 0 - d * 3, z0: 0 - d * 3, u0: 0, v0: 0, x1: d, y1: d * 3, z1: 0 - d * 3, u1: 1, v1: 0,
           x2: d, y2: 0, z2: d * 3, u2: 0, v2: 1, tex: tex, flags: 2}]
}
let near = wall(5, 1)
let far = wall(50, 2)
let cam = {x: 0, y: 0, z: 0, angle: 0}
0
)";

}  // namespace

TEST(R3dSubRender, HalfFillDrawsAQuarterAndSpreads) {
    velth_test::ScriptVm s;
    eval(s, walls);
    auto t = target_of(s, "t");
    ASSERT_TRUE(t);
    const int64_t full = eval(s, "r3d_draw_tex(t, far, 90, cam)\nr3d_stats(t).pixels").to_int();
    EXPECT_EQ(full, 64 * 48);
    eval(s, "r3d_clear(t)\nr3d_options(t, {taa: true, fill_scale: 0.5})");
    const int64_t part = eval(s, "r3d_draw_tex(t, far, 90, cam)\nr3d_stats(t).pixels").to_int();
    EXPECT_EQ(part, 32 * 24);
    // Every full-size pixel took the small frame's colour; the drawn
    // sample position (0, 0) is marked.
    size_t blue = 0, marked = 0;
    for (size_t i = 0; i < t->color.size(); ++i) {
        blue += (t->color[i] & 0xFFFFFF) == 0x0000FF;
        marked += t->fill_mask[i];
    }
    EXPECT_EQ(blue, t->color.size());
    EXPECT_EQ(marked, 32u * 24u);
    EXPECT_EQ(t->fill_mask[0], 1);
    EXPECT_EQ(t->fill_mask[1], 0);
    EXPECT_EQ(t->fill_mask[64], 0);
    // A farther small frame leaves nearer full-size pixels alone; an
    // equally near one does not overwrite them either.
    eval(s, "r3d_clear(t)\nr3d_options(t, {taa: false})\nr3d_draw_tex(t, near, 90, cam)");
    const float near_depth = t->depth[100];
    eval(s, "r3d_options(t, {taa: true})\nr3d_draw_tex(t, far, 90, cam)");
    EXPECT_EQ(t->depth[100], near_depth);
    EXPECT_EQ(t->color[100] & 0xFFFFFF, 0xFF0000u);
    // A sub-target draws directly.
    t->sub_target = true;
    EXPECT_EQ(eval(s, "r3d_clear(t)\nr3d_draw_tex(t, far, 90, cam)\nr3d_stats(t).pixels").to_int(),
              64 * 48);
}

TEST(R3dSubRender, CubeCaptureSeesTheWallAndTheEnvironment) {
    velth_test::ScriptVm s;
    eval(s, std::string(walls) + "let main = r3d_target(8, 8, {hdr: true})\nr3d_texture_rgba(main, 1, 1, 1, bytes_from_hex(\"ff0000ff\"))\n0");
    auto main = target_of(s, "main");
    ASSERT_TRUE(main);
    // The main target's environment: 0.25 everywhere.
    auto env = std::make_shared<EnvCube>();
    env->size = 4;
    env->levels[0].assign(6 * 16 * 3, 0.25f);
    main->env_cube = env;
    auto sub = make_sub_target(*main, 8);
    std::vector<float> colour, dist;
    uint64_t back = 0;
    std::string err;
    Value near = *s.vm->get_global("near");
    ASSERT_TRUE(draw_cube_faces(*s.vm, *main, sub, 0, 0, 0, near, make_nil(), colour, &back, err, &dist))
        << err;
    ASSERT_EQ(colour.size(), 6u * 64u * 3u);
    // Face 0 (+x) centre: the wall at 5 m, and its distance.
    const size_t centre = 3 * 8 + 3;
    EXPECT_NEAR(dist[centre], 5 * std::sqrt(1 + 2 * 0.125 * 0.125), 0.01);
    EXPECT_GT(colour[centre * 3], 0.5);
    // Face 1 (-x) saw nothing: the environment and no distance.
    EXPECT_NEAR(colour[(64 + centre) * 3 + 1], 0.25, 1e-6);
    EXPECT_GE(dist[64 + centre], 1e29);
    EXPECT_EQ(back, 0u);
    // A failing face stops the capture with the renderer's message.
    Value bad = make_list({make_int(1)});
    EXPECT_FALSE(draw_cube_faces(*s.vm, *main, sub, 0, 0, 0, bad, make_nil(), colour, &back, err, &dist));
    EXPECT_FALSE(err.empty());
}

// The small frame shares the atmosphere: it builds the sky and the
// environment cube, which the full-size target takes back.
TEST(R3dSubRender, SmallFrameBuildsTheSkyAndCubeForTheTarget) {
    velth_test::ScriptVm s;
    eval(s, R"(
let t = r3d_target(32, 24, {hdr: true})
r3d_options(t, {sun: [0.4, 0.2, 0.8], atmosphere: {}, taa: true, fill_scale: 0.5})
r3d_draw_tex(t, [], 90, {x: 0, y: 0, z: 2, angle: 0})
0
)");
    auto t = target_of(s, "t");
    ASSERT_TRUE(t && t->air);
    EXPECT_EQ(t->air->sky_version, 1u);
    ASSERT_TRUE(t->env_cube);
    EXPECT_EQ(t->env_cube->size, 64);
    EXPECT_EQ(outcome(s, "r3d_sky(t, nil, 0, 90) == t"), "true");
}
