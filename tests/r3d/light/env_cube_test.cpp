// The environment cube: harmonics of a uniform sky against a numpy port
// and E(n) = pi L, prefiltered levels, reuse by key and rebuilds, and the
// cube made from the atmosphere.
#include <cmath>
#include <cstdio>
#include <numbers>
#include <sstream>

#include "r3d/light/env_cube.h"
#include "r3d/sky/sky.h"
#include "r3d/r3d_call.h"
#include "r3d/raster/srgb.h"
#include "support/test_paths.h"

using namespace r3d_test;

namespace {

// Builds environment cubes by running small scripts and compares their contents with closed forms,
// a Python port and the atmosphere function. The script here gives the target a 2 by 2 texture of
// one grey as its sky, and the draw call with no things is what makes the cube. Tests then read
// env_cube and env_ready straight from the target. Whether a cube was reused or rebuilt is judged
// by the address of the object after a further draw.
const char* grey_sky = R"(
let t = r3d_target(48, 32, {hdr: true})
let px = bytes_from_hex("808080ff808080ff808080ff808080ff")
r3d_texture_rgba(t, 1, 2, 2, px)
r3d_options(t, {env: {sky: 1, light: 1.5}})
let cam = {x: 0, y: 0, z: 2, angle: 0}
r3d_draw_tex(t, [], 90, cam)
0
)";

}  // namespace

TEST(R3dEnvCube, UniformSkyGivesPiTimesItsRadiance) {
    velth_test::ScriptVm s;
    eval(s, grey_sky);
    auto t = target_of(s, "t");
    ASSERT_TRUE(t && t->env_cube);
    EXPECT_TRUE(t->env_ready);
    ASSERT_EQ(t->env_cube->size, 128);
    // The sky's radiance is the linear value of byte 0x80, about 0.216, times the light factor
    // 1.5, so L is about 0.324 and pi L about 1.017.
    const double L = srgb_tables().byte_to_linear[0x80] * 1.5;
    const double normals[6][3] = {{1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}, {0, 0, -1}};
    double worst = 0;
    for (const auto& n : normals) {
        const Rgb e = sh_irradiance(t->env_cube->sh, n);
        for (int c = 0; c < 3; ++c) {
            worst = std::max(worst, std::fabs(e[c] / (std::numbers::pi * L) - 1));
            EXPECT_NEAR(e[c], std::numbers::pi * L, 0.01 * std::numbers::pi * L);
        }
    }
    std::printf("E(n) of a uniform sky: worst relative difference from pi L %.2e\n", worst);
    // Every prefiltered level of a uniform cube is that radiance too.
    for (int i = 1; i <= 4; ++i) {
        // Level i has faces of 128 >> i texels a side, so level 4 holds 6 * 8 * 8 * 3 = 1152
        // floats.
        const auto& level = t->env_cube->levels[i];
        ASSERT_EQ(level.size(), static_cast<size_t>(6 * (128 >> i) * (128 >> i) * 3));
        // The stride 97 is not a multiple of 3, so successive samples move through the three
        // colour channels; level 4 gets 12 samples.
        for (size_t k = 0; k < level.size(); k += 97) ASSERT_NEAR(level[k], L, 1e-5) << i;
    }
}

TEST(R3dEnvCube, HarmonicsMatchThePort) {
    REQUIRE_PYTHON_NUMPY();
    velth_test::ScriptVm s;
    eval(s, grey_sky);
    auto t = target_of(s, "t");
    ASSERT_TRUE(t && t->env_cube);
    const double L = srgb_tables().byte_to_linear[0x80] * 1.5;
    std::ostringstream in;
    // Seventeen significant digits carry a double through text unchanged, so the port works from
    // exactly the same L.
    in.precision(17);
    in << 128 << ' ' << L;
    auto out = velth_test::run_oracle(
        "/usr/bin/python3 '" + std::string(VELTH_SOURCE_DIR) + "/tests/r3d/env_cube_port.py'", in.str());
    ASSERT_TRUE(out) << "the port failed";
    std::istringstream r(*out);
    // The port's output is read in order: nine coefficients first, then one irradiance for each
    // normal below, whose order must match the port's.
    for (int k = 0; k < 9; ++k) {
        double want;
        r >> want;
        // Coefficients are interleaved by channel, so 3 * k is the first channel of coefficient k,
        // enough for a grey sky. The max keeps an absolute tolerance of 1e-6 for coefficients near
        // 0.
        EXPECT_NEAR(t->env_cube->sh[3 * k], want, 1e-6 * std::max(1.0, std::fabs(want))) << k;
    }
    const double normals[6][3] = {{1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}, {0, 0, -1}};
    for (const auto& n : normals) {
        double want;
        r >> want;
        EXPECT_NEAR(sh_irradiance(t->env_cube->sh, n)[1], want, 1e-6 * want);
        // The port is itself held to pi L, so an error shared by both sides would still show.
        EXPECT_NEAR(want, std::numbers::pi * L, 0.01 * std::numbers::pi * L);
    }
}

TEST(R3dEnvCube, KeptForTheSameSkyAndRebuiltForANewLight) {
    velth_test::ScriptVm s;
    eval(s, grey_sky);
    auto t = target_of(s, "t");
    ASSERT_TRUE(t && t->env_cube);
    const EnvCube* first = t->env_cube.get();
    const double up[3] = {0, 0, 1};
    // Read now, because the change of light below replaces the cube.
    const double e1 = sh_irradiance(t->env_cube->sh, up)[0];
    eval(s, "r3d_draw_tex(t, [], 90, cam)");
    EXPECT_EQ(t->env_cube.get(), first);
    eval(s, "r3d_options(t, {env: {sky: 1, light: 3}})\nr3d_draw_tex(t, [], 90, cam)");
    EXPECT_NE(t->env_cube.get(), first);
    // Irradiance is linear in the light factor, so going from 1.5 to 3 must double it.
    EXPECT_NEAR(sh_irradiance(t->env_cube->sh, up)[0], 2 * e1, 1e-6 * e1);
    // Turned off, the next frame has no environment light.
    eval(s, "r3d_options(t, {env: nil})\nr3d_draw_tex(t, [], 90, cam)");
    // The flag is what tells whether the environment applies; a cube pointer alone does not.
    EXPECT_FALSE(t->env_ready);
}

TEST(R3dEnvCube, AtmosphereCubeHoldsTheSkyColour) {
    velth_test::ScriptVm s;
    eval(s, R"(
let t = r3d_target(32, 24, {hdr: true})
r3d_options(t, {sun: [0.5, 0.2, 0.6], sun_light: 2, atmosphere: {}})
let cam = {x: 0, y: 0, z: 2, angle: 0}
r3d_draw_tex(t, [], 90, cam)
0
)");
    auto t = target_of(s, "t");
    ASSERT_TRUE(t && t->env_cube && t->env_ready);
    ASSERT_EQ(t->env_cube->size, 64);
    // Texel (row 10, column 40) of face 2 (+y).
    const CubeView& F = cube_faces()[2];
    // Texel centres sit at half steps: column 40 gives sx = 0.265625, and row 10 gives sy =
    // 0.671875, with the sign turned because rows run from the top.
    const double sx = 40.5 / 64 * 2 - 1, sy = 1 - 10.5 / 64 * 2;
    double d[3], l = 0;
    for (int k = 0; k < 3; ++k) {
        d[k] = sx * F.right[k] + sy * F.up[k] + F.forward[k];
        l += d[k] * d[k];
    }
    // The face vectors add up to a point on the cube, whose length is above 1, so it is normalised
    // before the sky is asked for that direction.
    for (double& x : d) x /= std::sqrt(l);
    const Rgb want = air_sky_radiance(*t->air, d);
    // The layout is face, row, column, channel: (2 * 64 + 10) * 64 + 40 = texel 8872, hence float
    // 26616.
    const float* got = &t->env_cube->levels[0][((2 * 64 + 10) * 64 + 40) * 3];
    // Under sun_light 2 the cube stores the air's radiance times 2 pi.
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(got[c], want[c] * 2 * std::numbers::pi, 1e-6 * got[c] + 1e-9);
    // The same sky keeps the cube; a new sky version rebuilds it.
    const EnvCube* first = t->env_cube.get();
    eval(s, "r3d_draw_tex(t, [], 90, cam)");
    EXPECT_EQ(t->env_cube.get(), first);
    eval(s, "r3d_options(t, {sun: [0.5, -0.2, 0.6]})\nr3d_draw_tex(t, [], 90, cam)");
    EXPECT_NE(t->env_cube.get(), first);
}
