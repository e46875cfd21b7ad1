// The atmosphere's tables and the sky painted through pixels against an
// independent numpy port of the model; the lookups against hand values;
// r3d_sky's messages and the sky table's reuse.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <numbers>
#include <sstream>

#include "r3d/sky/atmosphere.h"
#include "r3d/sky/sky.h"
#include "r3d/raster/srgb.h"
#include "r3d/r3d_call.h"
#include "support/test_paths.h"

using namespace r3d_test;

namespace {

std::string port_path() {
    return std::string(VELTH_SOURCE_DIR) + "/tests/r3d/atmosphere_port.py";
}

std::vector<double> numbers_of(const std::string& text) {
    std::istringstream in(text);
    std::vector<double> v;
    double x;
    while (in >> x) v.push_back(x);
    return v;
}

// A target whose air holds flat tables, so that the lookups' arithmetic
// shows by itself.
std::shared_ptr<R3dTarget> flat_air(float trans, float sky) {
    auto t = make_r3d_target();
    t->air = std::make_shared<R3dAir>();
    t->air->transmittance.assign(64 * 256 * 3, trans);
    t->air->sky.assign(108 * 192 * 3, sky);
    t->air->sun_used = {0, 0, 1};
    t->air->altitude_used = 1;
    t->sun_light = 1 / std::numbers::pi;
    return t;
}

}  // namespace

TEST(R3dAtmosphere, TransmittanceEntriesAgainstHandValues) {
    struct Row {
        double turbidity;
        double r, g, b;
    };
    const Row rows[] = {{1, 0.9364, 0.8628, 0.7567}, {0, 0.9445, 0.8703, 0.7632}};
    for (const Row& w : rows) {
        R3dAir air;
        air.turbidity = w.turbidity;
        air_build_transmittance(air);
        ASSERT_EQ(air.transmittance.size(), 64u * 256u * 3u);
        EXPECT_NEAR(air.transmittance[0], w.r, 6e-5) << w.turbidity;
        EXPECT_NEAR(air.transmittance[1], w.g, 6e-5) << w.turbidity;
        EXPECT_NEAR(air.transmittance[2], w.b, 6e-5) << w.turbidity;
    }
}

TEST(R3dAtmosphere, FixedTablesMatchThePort) {
    REQUIRE_PYTHON_NUMPY();
    for (double turbidity : {0.0, 1.0, 7.5}) {
        R3dAir air;
        air.turbidity = turbidity;
        air_build_transmittance(air);
        air_build_multiscatter(air);
        std::ostringstream in;
        in << "atmosphere " << turbidity << " 1 0.001 0 0 1\ntranstable\nmstable\n";
        auto out = velth_test::run_oracle("/usr/bin/python3 '" + port_path() + "'", in.str());
        ASSERT_TRUE(out) << "the port failed";
        const auto v = numbers_of(*out);
        ASSERT_EQ(v.size(), air.transmittance.size() + air.second.size());
        double worst_t = 0, worst_m = 0;
        for (size_t i = 0; i < air.transmittance.size(); ++i)
            worst_t = std::max(worst_t, std::fabs(air.transmittance[i] - v[i]));
        for (size_t i = 0; i < air.second.size(); ++i) {
            const double want = v[air.transmittance.size() + i];
            worst_m = std::max(worst_m, std::fabs(air.second[i] - want) / std::max(want, 1e-6));
        }
        EXPECT_LT(worst_t, 1e-6) << turbidity;
        EXPECT_LT(worst_m, 1e-4) << turbidity;
    }
}

// Pixels toward the zenith, the horizon, near the sun (outside its disc)
// and away from it, against sky_radiance x sun_light x pi of the port.
TEST(R3dAtmosphere, PaintedSkyMatchesThePort) {
    REQUIRE_PYTHON_NUMPY();
    const double sun[3] = {0.8, 0.1, 0.45};
    double worst = 0;
    for (bool multiple : {false, true}) {
        struct View {
            double angle, pitch;
        };
        for (const View& cam : {View{7, 12}, View{187, 80}}) {
            velth_test::ScriptVm s;
            std::ostringstream src;
            src << "let t = r3d_target(96, 64, {hdr: true})\n"
                << "r3d_options(t, {sun: [" << sun[0] << ", " << sun[1] << ", " << sun[2]
                << "], sun_light: 1.3, atmosphere: {multiple: " << (multiple ? "true" : "false")
                << "}})\n"
                << "r3d_draw_tex(t, [], 90, {x: 0, y: 0, z: 30, angle: " << cam.angle
                << ", pitch: " << cam.pitch << "})\n"
                << "r3d_sky(t, nil, 0, 90) == t\n";
            ASSERT_EQ(outcome(s, src.str()), "true");
            const auto px = bytes_of(eval(s, "r3d_pixels(t, \"linear\")"));
            auto t = target_of(s, "t");
            ASSERT_TRUE(t && t->air);
            ASSERT_EQ(px.size(), 96u * 64u * 12u);
            const auto& m = t->view_to_world;
            const double len = std::sqrt(sun[0] * sun[0] + sun[1] * sun[1] + sun[2] * sun[2]);
            auto dir = [&](int x, int y, double d[3]) {
                const double vx = (x + 0.5 - 48) / t->focal, vy = -(y + 0.5 - 32) / t->focal;
                double l = 0;
                for (int r = 0; r < 3; ++r) {
                    d[r] = m[4 * r] * vx + m[4 * r + 1] * vy + m[4 * r + 2];
                    l += d[r] * d[r];
                }
                for (int r = 0; r < 3; ++r) d[r] /= std::sqrt(l);
            };
            // The pixels that come nearest to each of the four directions.
            int best[4] = {0, 0, 0, 0};
            double score[4] = {-1e9, -1e9, -1e9, -1e9};
            for (int y = 0; y < 64; ++y)
                for (int x = 0; x < 96; ++x) {
                    double d[3];
                    dir(x, y, d);
                    const double c = (d[0] * sun[0] + d[1] * sun[1] + d[2] * sun[2]) / len;
                    const double sc[4] = {d[2], -std::fabs(d[2] - 0.01), c < 0.999 ? c : -1e9, -c};
                    for (int k = 0; k < 4; ++k)
                        if (sc[k] > score[k]) {
                            score[k] = sc[k];
                            best[k] = y * 96 + x;
                        }
                }
            std::ostringstream in;
            in << "atmosphere 1 " << multiple << " 0.03 " << sun[0] << ' ' << sun[1] << ' '
               << sun[2] << '\n';
            for (int p : best) {
                double d[3];
                dir(p % 96, p / 96, d);
                in.precision(17);
                in << "sky " << d[0] << ' ' << d[1] << ' ' << d[2] << '\n';
            }
            auto out = velth_test::run_oracle("/usr/bin/python3 '" + port_path() + "'", in.str());
            ASSERT_TRUE(out) << "the port failed";
            const auto want = numbers_of(*out);
            ASSERT_EQ(want.size(), 12u);
            for (int k = 0; k < 4; ++k)
                for (int c = 0; c < 3; ++c) {
                    float got;
                    std::memcpy(&got, &px[(static_cast<size_t>(best[k]) * 3 + c) * 4], 4);
                    const double w = want[3 * k + c] * 1.3 * std::numbers::pi;
                    worst = std::max(worst, std::fabs(got - w) / w);
                    EXPECT_NEAR(got, w, 0.005 * w)
                        << "multiple " << multiple << " view " << cam.angle << " pixel " << k
                        << " channel " << c;
                }
        }
    }
    std::printf("painted sky against the port: worst relative difference %.2e\n", worst);
}

TEST(R3dAtmosphere, SkyTableKeptForTinySunMovesAndRebuiltOtherwise) {
    velth_test::ScriptVm s;
    eval(s, R"(
let t = r3d_target(32, 24, {hdr: true})
r3d_options(t, {sun: [0.6, 0, 0.8], atmosphere: {}})
let cam = {x: 0, y: 0, z: 2, angle: 0}
r3d_draw_tex(t, [], 90, cam)
0
)");
    auto t = target_of(s, "t");
    ASSERT_TRUE(t && t->air);
    EXPECT_EQ(t->air->sky_version, 1u);
    struct Step {
        const char* options;
        uint64_t version;
    };
    const Step steps[] = {
        {"{sun: [0.600003, 0.000002, 0.799998]}", 1},  // moves by 7e-6 in total
        {"{sun: [0.6, 0.00002, 0.8]}", 2},
        // The options alone leave the table; the next draw rebuilds it.
        {"{sun: [0, 0.6, 0.8]}", 3},
    };
    for (const Step& st : steps) {
        eval(s, std::string("r3d_options(t, ") + st.options + ")");
        EXPECT_EQ(t->air->sky_version, st.version - (st.version > 1 ? 1 : 0)) << st.options;
        eval(s, "r3d_draw_tex(t, [], 90, cam)");
        EXPECT_EQ(t->air->sky_version, st.version) << st.options;
    }
    // A camera below one metre above the ground sphere counts as one metre.
    eval(s, "r3d_options(t, {atmosphere: {ground_m: -500}})\nr3d_draw_tex(t, [], 90, cam)");
    EXPECT_DOUBLE_EQ(t->air->altitude_used, 0.001);
}

TEST(R3dAtmosphere, LookupsAgainstHandValues) {
    struct Ground {
        double r, mu, want;
    };
    const Ground ground[] = {
        {6361, -1, 1},
        {6361, 0, -1},
        {6400, 0.3, -1},
        {6400, -0.01, -1},  // passes over the ground sphere
        {6361, -0.1, 6361 * 0.1 - std::sqrt((0.01 - 1) * 6361.0 * 6361.0 + 6360.0 * 6360.0)},
    };
    for (const Ground& g : ground)
        EXPECT_NEAR(air_ground_distance(g.r, g.mu), g.want, 1e-9) << g.r << ' ' << g.mu;

    // In-scatter toward the sun takes h = 0.49, away from it h = 1.69:
    // p T + S with T = 0.5 and S = 0.1, k = 1.
    auto t = flat_air(0.5f, 0.1f);
    const double to_sun[3] = {0, 0, 1}, away[3] = {0, 0, -1};
    const double p049 = 0.91 / (4 * std::numbers::pi * 0.49 * 0.7);
    const double p169 = 0.91 / (4 * std::numbers::pi * 1.69 * 1.3);
    EXPECT_NEAR(p049, 0.2111239, 1e-6);
    EXPECT_NEAR(p169, 0.0329614, 1e-6);
    EXPECT_NEAR(air_inscatter(*t, to_sun)[1], p049 * 0.5 + 0.1, 1e-6);
    EXPECT_NEAR(air_inscatter(*t, away)[1], p169 * 0.5 + 0.1, 1e-6);
    // The sun below the camera's horizon: black sun, the zenith ambient kept.
    t->air->sun_used = {1, 0, -0.2};
    Rgb sunc, amb;
    air_sun_and_ambient(*t, sunc, amb);
    EXPECT_EQ(sunc[0], 0.0);
    EXPECT_NEAR(amb[0], 0.1, 1e-7);

    // The height fog: a horizontal ray is the density at its height times
    // the length; a rising one thins out.
    R3dAir& air = *t->air;
    air.fog_density = 0.002;
    air.fog_base_z = 10;
    air.fog_falloff_m = 100;
    const double level[3] = {1, 0, 0}, rising[3] = {0, 0.6, 0.8};
    EXPECT_NEAR(air_fog_depth(air, 60, level, 500), 0.002 * std::exp(-0.5) * 500, 1e-12);
    EXPECT_NEAR(air_fog_depth(air, 60, rising, 500),
                (1 - std::exp(-4.0)) * 0.002 * std::exp(-0.5) / 0.008, 1e-12);
}

TEST(R3dAtmosphere, SkyLookupMapping) {
    auto t = flat_air(1, 0);
    R3dAir& air = *t->air;
    // Row r holds 1000 r + column: the lookup's coordinates show directly.
    for (int r = 0; r < 108; ++r)
        for (int c = 0; c < 192; ++c)
            for (int k = 0; k < 3; ++k)
                air.sky[(static_cast<size_t>(r) * 192 + c) * 3 + k] = static_cast<float>(1000 * r + c);
    air.sun_used = {1, 0, 0};
    const double up[3] = {0, 0, 1}, over_up[3] = {0, 0, 3}, level[3] = {0, 1, 0},
                 mirror[3] = {0, -1, 0}, down[3] = {0, 0, -1}, behind[3] = {-1, 0, 1e-9};
    EXPECT_EQ(air_sky_radiance(air, over_up)[0], air_sky_radiance(air, up)[0]);
    EXPECT_EQ(air_sky_radiance(air, up)[0], air_sky_radiance(air, up)[0]);
    // Level and a quarter turn from the sun: row 53.5, column 95.5.
    EXPECT_NEAR(air_sky_radiance(air, level)[0], 53500 + 95.5, 1e-2);
    EXPECT_EQ(air_sky_radiance(air, level)[0], air_sky_radiance(air, mirror)[0]);
    // Straight down has no azimuth: column 0.
    EXPECT_NEAR(air_sky_radiance(air, down)[0], 107000, 1e-2);
    // Just above level, behind the sun: the last column, row 53.499.
    EXPECT_NEAR(air_sky_radiance(air, behind)[0], 53498.6 + 191, 0.1);
    // The transmittance row coordinate is clamped at both ends.
    for (int r = 0; r < 64; ++r)
        for (int c = 0; c < 256; ++c)
            for (int k = 0; k < 3; ++k)
                air.transmittance[(static_cast<size_t>(r) * 256 + c) * 3 + k] = static_cast<float>(r);
    EXPECT_EQ(air_transmittance(air, 6360, 0.5)[0], 0);
    EXPECT_EQ(air_transmittance(air, 6460, 0.5)[0], 63);
}

TEST(R3dAtmosphere, SkyMessages) {
    velth_test::ScriptVm s;
    eval(s, R"(
let t = r3d_target(16, 8, {hdr: true})
r3d_options(t, {sun: [0, 0.3, 1], atmosphere: {}})
let plain = r3d_target(16, 8)
0
)");
    const char* no_sky =
        "error: r3d_sky(): no texture: nil draws the scattered sky, which needs r3d_options "
        "atmosphere and a draw with a camera first";
    const Case cases[] = {
        {"r3d_sky(t, nil, 0, 90)", no_sky},
        {"r3d_sky(plain, nil, 0, 90)", no_sky},
        {"r3d_draw_tex(t, [], 90, {x: 0, y: 0, z: 2, angle: 0})\nr3d_sky(t, nil, 0, 90) == t",
         "true"},
        {"r3d_sky(t, nil, \"east\", 90)",
         "error: r3d_sky() wants a number, got a string"},
        {"r3d_stats(t).sky_on", "\"cpu\""},
    };
    expect_cases(s, cases);
}

TEST(R3dAtmosphere, PictureSkiesAsStripsAndOverTheScatteredSky) {
    velth_test::ScriptVm s;
    eval(s, R"(
let t = r3d_target(32, 24)
let opaque = bytes_from_hex("336699ff336699ff336699ff336699ff")
r3d_texture_rgba(t, 3, 2, 2, opaque)
let h = r3d_target(32, 24, {hdr: true})
r3d_texture_rgba(h, 3, 2, 2, bytes_from_hex("33669900336699003366990033669900"))
r3d_texture_rgba(h, 4, 2, 2, opaque)
r3d_options(h, {sun: [0.3, 0.4, 0.8], atmosphere: {}})
r3d_draw_tex(h, [], 90, {x: 0, y: 0, z: 2, angle: 0})
0
)");
    const Case cases[] = {
        {"r3d_sky(t, 3, 0, 179)", "error: r3d_sky(): fov_deg must be between 1 and 179"},
        {"r3d_sky(t, 3, 0, 1)", "error: r3d_sky(): fov_deg must be between 1 and 179"},
        {"r3d_sky(t, 7, 0, 90)", "error: r3d_sky(): texture 7 was not given to r3d_texture"},
        // Ids with no whole form are named as given.
        {"r3d_sky(t, 1e300, 0, 90)", "error: r3d_sky(): texture 1e+300 was not given to r3d_texture"},
        {"r3d_sky(t, -1e400, 0, 90)", "error: r3d_sky(): texture -inf was not given to r3d_texture"},
        {"r3d_sky(t, 1e400 - 1e400, 0, 90)", "error: r3d_sky(): texture nan was not given to r3d_texture"},
        {"r3d_sky(t, -9.3e18, 0, 90)", "error: r3d_sky(): texture -9.3e+18 was not given to r3d_texture"},
        {"r3d_sky(t, 3, \"n\", 90)", "error: r3d_sky() wants a number, got a string"},
        {"r3d_sky(t, 3.9, 0, 90) == t", "true"},
    };
    expect_cases(s, cases);
    auto t = target_of(s, "t");
    ASSERT_TRUE(t);
    // Every empty pixel of the 8-bit target took the picture, alpha 0.
    for (size_t i = 0; i < t->color.size(); ++i) ASSERT_EQ(t->color[i], 0x336699u) << i;
    // Over the scattered sky: a transparent picture leaves the sky alone,
    // an opaque one within its rows replaces it.
    auto h = target_of(s, "h");
    ASSERT_TRUE(h);
    eval(s, "r3d_sky(h, nil, 0, 90)");
    const std::vector<float> sky = h->hdr_color;
    eval(s, "r3d_sky(h, 3, 0, 90)");
    EXPECT_EQ(h->hdr_color, sky);
    // Picture rows 0..119: the horizon (row 100) and the sky above it; the
    // screen rows below reach past the picture.
    auto tall = std::make_shared<R3dTex>();
    tall->levels.resize(1);
    tall->levels[0].width = 2;
    tall->levels[0].height = 120;
    tall->levels[0].pixels.assign(240, 0xFF336699u);
    h->textures[4] = tall;
    eval(s, "r3d_sky(h, 4, 0, 90)");
    size_t replaced = 0;
    const float want = srgb_tables().byte_to_linear[0x33];
    for (size_t i = 0; i < h->color.size(); ++i)
        replaced += std::fabs(h->hdr_color[i * 3] - want) < 1e-6;
    EXPECT_GT(replaced, 0u);
    EXPECT_LT(replaced, h->color.size());  // rows outside the picture show the sky alone
}

// The air pass over a wall 5 m away, nearer than the volume's first slice:
// the colour is blended from no air at the camera toward slice 0's.
TEST(R3dAtmosphere, NearPixelsTakePartOfTheFirstSlice) {
    velth_test::ScriptVm s;
    eval(s, R"(
fn scene(opts) {
  let t = r3d_target(32, 32, {hdr: true})
  r3d_texture_rgba(t, 1, 1, 1, bytes_from_hex("808080ff"))
  r3d_options(t, opts)
  let wall = [{x0: 5, y0: -50, z0: -50, u0: 0, v0: 0, x1: 5, y1: 50, z1: -50, u1: 1, v1: 0,
               x2: 5, y2: 0, z2: 50, u2: 0, v2: 1, tex: 1, flags: 2}]
  r3d_draw_tex(t, wall, 90, {x: 0, y: 0, z: 2, angle: 0})
  return t
}
let plain = scene({sun: [0.6, 0.3, 0.7]})
let aired = scene({sun: [0.6, 0.3, 0.7], atmosphere: {}})
0
)");
    auto plain = target_of(s, "plain"), aired = target_of(s, "aired");
    ASSERT_TRUE(plain && aired && aired->air);
    ASSERT_EQ(aired->air->volume.size(), 32u * 32u * 32u * 6u);
    const int x = 20, y = 9;  // a cell centre: no blending between cells
    const size_t p = static_cast<size_t>(y) * 32 + x;
    ASSERT_GT(aired->depth[p], 0);
    const double z = 1 / aired->depth[p];
    const double vx = (x + 0.5 - 16) / aired->focal * z, vy = -(y + 0.5 - 16) / aired->focal * z;
    const double t = std::sqrt(vx * vx + vy * vy + z * z);
    const double sl = std::sqrt(t / 32000) * 32 - 1;
    ASSERT_LT(sl, 0);
    const double w0 = sl + 1;  // the weight of slice 0; the camera takes the rest
    const float* e = &aired->air->volume[(static_cast<size_t>(y) * 32 + x) * 6];
    for (int c = 0; c < 3; ++c) {
        const double before = plain->hdr_color[p * 3 + c];
        const double want = before * ((1 - w0) + w0 * e[3 + c]) + w0 * e[c];
        EXPECT_NEAR(aired->hdr_color[p * 3 + c], want, 1e-6 * want) << c;
        EXPECT_NE(aired->hdr_color[p * 3 + c], static_cast<float>(before)) << c;
    }
    EXPECT_GT(eval(s, "r3d_stats(aired).air_ms").to_real(), 0);
}

// Light shafts: added around the sun when it is ahead, geometry included;
// nothing when the sun is behind the camera.
TEST(R3dAtmosphere, ShaftsFollowTheSunAhead) {
    velth_test::ScriptVm s;
    eval(s, R"(
fn frame(sun, shafts) {
  let t = r3d_target(48, 32, {hdr: true})
  r3d_texture_rgba(t, 1, 1, 1, bytes_from_hex("808080ff"))
  r3d_options(t, {sun: sun, atmosphere: {shafts: shafts}})
  let post = [{x0: 30, y0: 1, z0: -5, u0: 0, v0: 0, x1: 30, y1: 3, z1: -5, u1: 1, v1: 0,
               x2: 30, y2: 2, z2: 40, u2: 0, v2: 1, tex: 1, flags: 2}]
  r3d_draw_tex(t, post, 90, {x: 0, y: 0, z: 2, angle: 0, pitch: 10})
  r3d_sky(t, nil, 0, 90)
  return t
}
let ahead0 = frame([1, 0.05, 0.25], 0)
let ahead2 = frame([1, 0.05, 0.25], 2)
let behind0 = frame([-1, 0, 0.25], 0)
let behind2 = frame([-1, 0, 0.25], 2)
0
)");
    auto a0 = target_of(s, "ahead0"), a2 = target_of(s, "ahead2");
    auto b0 = target_of(s, "behind0"), b2 = target_of(s, "behind2");
    ASSERT_TRUE(a0 && a2 && b0 && b2);
    EXPECT_EQ(b0->hdr_color, b2->hdr_color);
    size_t brighter = 0, drawn_brighter = 0;
    for (size_t i = 0; i < a0->color.size(); ++i) {
        const bool up = a2->hdr_color[i * 3] > a0->hdr_color[i * 3];
        ASSERT_GE(a2->hdr_color[i * 3], a0->hdr_color[i * 3]) << i;
        brighter += up;
        drawn_brighter += up && a2->depth[i] != 0;
    }
    EXPECT_GT(brighter, a0->color.size() / 4);
    EXPECT_GT(drawn_brighter, 0u);
}
