// Shadow maps through pixels: an overhead sun's shadow of a box and a
// point light's cube shadow against their analytic footprints, the map
// counts of the light selection, the cascade blend, and the same frame
// under one thread and many.
#include <cmath>
#include <limits>

#include "r3d/light/shadow_lookup.h"
#include "r3d/r3d_call.h"
#include "support/test_paths.h"

using namespace r3d_test;

namespace {

const char* ground_and_box = R"(
let id = [1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0]
let t = r3d_target(240, 160)
r3d_mesh(t, 1, [{kind: "box", c: [0, 0, -0.5], r: [8, 8, 0.5], col: 0x606060, shine: 1}], {rest: id, cell: 0.5})
r3d_mesh(t, 2, [{kind: "box", c: [0, 0, 2], r: [1.5, 1, 0.5], round: 0.2, col: 0xFFFFFF, shine: 1}], {rest: id, cell: 0.2})
let cam = {x: 0, y: -9, z: 9, angle: 90, pitch: -45}
let things = [{mesh: 1, x: 0, y: 0, z: 0}, {mesh: 2, x: 0, y: 0, z: 0}]
fn frame() {
  r3d_clear(t, 0)
  r3d_clear_depth(t)
  r3d_draw_tex(t, [], 70, cam, things)
  return r3d_pixels(t)
}
)";

// The signed distance of the box above the ground (half sizes 1.5, 1,
// 0.5 about (0, 0, 2), edges rounded by 0.2).
double box_distance(double x, double y, double z) {
    const double v = 0.2;
    const double w[3] = {std::fabs(x) - 1.5 + v, std::fabs(y) - 1 + v, std::fabs(z - 2) - 0.5 + v};
    double out = 0;
    for (double c : w) out += std::max(c, 0.0) * std::max(c, 0.0);
    return std::sqrt(out) + std::min(std::max({w[0], w[1], w[2]}), 0.0) - v;
}

struct Footprint {
    size_t plane = 0, agree = 0, shadowed = 0;
    size_t stray = 0;  // shadowed outside the expected footprint
};

// Ground pixels (world z near 0) of the last frame: shadowed when they are
// clearly darker than in the frame without shadows; compared with
// `expected` at the pixel's world point.
template <class F>
Footprint compare(const R3dTarget& t, const std::vector<uint8_t>& lit,
                  const std::vector<uint8_t>& shadowed, F expected) {
    Footprint r;
    const double cx = t.width * 0.5, cy = t.height * t.center_y, fy = t.focal * t.y_scale;
    const auto& m = t.view_to_world;
    for (int py = 0; py < t.height; ++py)
        for (int px = 0; px < t.width; ++px) {
            const size_t i = static_cast<size_t>(py) * t.width + px;
            if (!(t.depth[i] > 0)) continue;
            const double z = 1 / t.depth[i];
            const double p[3] = {(px + 0.5 - cx) / t.focal * z, (cy - py - 0.5) / fy * z, z};
            double w[3];
            for (int r = 0; r < 3; ++r)
                w[r] = m[4 * r] * p[0] + m[4 * r + 1] * p[1] + m[4 * r + 2] * p[2] + m[4 * r + 3];
            if (std::fabs(w[2]) > 0.05) continue;
            ++r.plane;
            int drop = 0;
            for (int c = 0; c < 3; ++c) drop += lit[4 * i + c] - shadowed[4 * i + c];
            const bool dark = drop > 3 * 20;
            r.shadowed += dark;
            const bool want = expected(w[0], w[1]);
            r.agree += dark == want;
            r.stray += dark && !want;
        }
    return r;
}

}  // namespace

// The sun straight down: the box's shadow on the ground is its own
// footprint, a rounded rectangle.
TEST(R3dShadow, OverheadSunShadowIsTheBoxFootprint) {
    velth_test::ScriptVm s;
    eval(s, std::string(ground_and_box) + R"(
r3d_options(t, {sun: [0, 0, 1]})
let plain = frame()
r3d_options(t, {shadows: {cascades: 1, size: 2048, reach: 40, soft: 0, lights: 0}})
let dark = frame()
0
)");
    auto t = target_of(s, "t");
    ASSERT_TRUE(t);
    EXPECT_EQ(t->shadow_maps, 1);
    const auto lit = eval(s, "plain").as_bytes();
    const auto dark = eval(s, "dark").as_bytes();
    const Footprint f = compare(*t, lit, dark, [](double x, double y) {
        // Inside the rounded rectangle |x| <= 1.5, |y| <= 1, corners 0.2.
        const double dx = std::max(std::fabs(x) - 1.3, 0.0), dy = std::max(std::fabs(y) - 0.8, 0.0);
        return std::fabs(x) <= 1.5 && std::fabs(y) <= 1 && dx * dx + dy * dy <= 0.04;
    });
    ASSERT_GT(f.plane, 10000u);
    EXPECT_GT(f.shadowed, 400u);
    EXPECT_GE(static_cast<double>(f.agree), 0.98 * static_cast<double>(f.plane));
    std::printf("sun footprint: %zu of %zu ground pixels agree (%.2f %%), %zu shadowed\n", f.agree,
                f.plane, 100.0 * f.agree / f.plane, f.shadowed);
}

// A shadowed point light above the box: a ground point is in shadow when
// the segment from it to the light passes through the box.
TEST(R3dShadow, PointLightCubeShadowFollowsTheBox) {
    const char* body = R"(
r3d_options(t, {ambient: 0.05, shadows: {lights: 1, light_size: 1024, soft: SOFT}})
r3d_lights(t, [{x: 0.4, y: 0.3, z: 5, radius: 14, r: 2, g: 2, b: 2}])
let plain = frame()
r3d_lights(t, [{x: 0.4, y: 0.3, z: 5, radius: 14, r: 2, g: 2, b: 2, shadow: true}])
let dark = frame()
0
)";
    // One bilinear tap, then nine taps a texel and a half apart.
    for (const char* soft : {"0", "1.5"}) {
        velth_test::ScriptVm s;
        std::string src = std::string(ground_and_box) + body;
        src.replace(src.find("SOFT"), 4, soft);
        eval(s, src);
        auto t = target_of(s, "t");
        ASSERT_TRUE(t);
        EXPECT_EQ(t->shadow_maps, 6);
        const auto lit = eval(s, "plain").as_bytes();
        const auto dark = eval(s, "dark").as_bytes();
        const Footprint f = compare(*t, lit, dark, [](double x, double y) {
            const double L[3] = {0.4, 0.3, 5};
            for (int k = 1; k < 400; ++k) {
                const double a = k / 400.0;
                if (box_distance(x + (L[0] - x) * a, y + (L[1] - y) * a, L[2] * a) < 0) return true;
            }
            return false;
        });
        ASSERT_GT(f.plane, 10000u);
        EXPECT_GT(f.shadowed, 1000u);
        EXPECT_GE(static_cast<double>(f.agree), 0.98 * static_cast<double>(f.plane));
        std::printf(
            "cube footprint, soft %s: %zu of %zu ground pixels agree (%.2f %%), %zu shadowed\n",
            soft, f.agree, f.plane, 100.0 * f.agree / f.plane, f.shadowed);
    }
}

// A masked row over the ground: its transparent half lets the overhead
// sun through.
TEST(R3dShadow, TransparentTexelsLetTheSunThrough) {
    velth_test::ScriptVm s;
    eval(s, std::string(ground_and_box) + R"(
r3d_texture_rgba(t, 3, 2, 1, bytes_from_hex("ffffffffffffff00"))
let rows = [{x0: -1.5, y0: -1, z0: 2, u0: 0, v0: 0, x1: 1.5, y1: -1, z1: 2, u1: 2, v1: 0,
             x2: 1.5, y2: 1, z2: 2, u2: 2, v2: 1, tex: 3, flags: 5},
            {x0: -1.5, y0: -1, z0: 2, u0: 0, v0: 0, x1: 1.5, y1: 1, z1: 2, u1: 2, v1: 1,
             x2: -1.5, y2: 1, z2: 2, u2: 0, v2: 1, tex: 3, flags: 5}]
things = [{mesh: 1, x: 0, y: 0, z: 0}]
fn frame2() {
  r3d_clear(t, 0)
  r3d_clear_depth(t)
  r3d_draw_tex(t, rows, 70, cam, things)
  return r3d_pixels(t)
}
r3d_options(t, {sun: [0, 0, 1]})
let plain = frame2()
r3d_options(t, {shadows: {cascades: 1, size: 2048, reach: 40, soft: 0, lights: 0}})
let dark = frame2()
0
)");
    auto t = target_of(s, "t");
    ASSERT_TRUE(t);
    const auto lit = eval(s, "plain").as_bytes();
    const auto dark = eval(s, "dark").as_bytes();
    const Footprint f = compare(
        *t, lit, dark, [](double x, double y) { return x <= 0 && x >= -1.5 && std::fabs(y) <= 1; });
    ASSERT_GT(f.plane, 10000u);
    EXPECT_GT(f.shadowed, 300u);
    EXPECT_GE(static_cast<double>(f.agree), 0.98 * static_cast<double>(f.plane));
    // Under the transparent half the ground stays lit.
    EXPECT_LT(f.stray, f.shadowed / 20);
    std::printf("masked caster: %zu of %zu ground pixels agree (%.2f %%), %zu shadowed\n", f.agree,
                f.plane, 100.0 * f.agree / f.plane, f.shadowed);
}

// "shadow_maps" and "shadow_dropped" over cascades 1..4 and 0..17
// shadowed lights of equal weight under the lights setting.
TEST(R3dShadow, MapCountsOfTheLightSelection) {
    struct Row {
        int cascades, lights, shadowed;
        bool sun;
        int maps, dropped;
    };
    const Row rows[] = {
        {1, 0, 0, true, 1, 0},     {2, 4, 0, true, 2, 0},   {2, 0, 5, true, 2, 0},
        {3, 2, 5, true, 15, 3},    {4, 4, 5, true, 28, 1},  {1, 16, 16, true, 97, 0},
        {4, 16, 17, true, 100, 1}, {3, 2, 3, false, 12, 1}, {4, 1, 1, false, 6, 0},
    };
    velth_test::ScriptVm s;
    eval(s, "let t = r3d_target(32, 32)\n0");
    for (const Row& r : rows) {
        std::string lights = "[";
        for (int i = 0; i < r.shadowed; ++i)
            lights += "{x: 5, y: " + std::to_string(i % 5 - 2) + ", z: " + std::to_string(i / 5) +
                      ", radius: 50, r: 1, g: 1, b: 1, shadow: true}, ";
        // An unshadowed light and one wholly behind the camera take no cube.
        lights += "{x: 5, y: 0, z: 0, radius: 50, r: 9, g: 9, b: 9}, ";
        lights += "{x: -30, y: 0, z: 0, radius: 5, r: 9, g: 9, b: 9, shadow: true}]";
        const std::string src =
            "r3d_options(t, {sun: " + std::string(r.sun ? "[0.2, 0.1, 1]" : "nil") +
            ", shadows: {cascades: " + std::to_string(r.cascades) +
            ", size: 256, lights: " + std::to_string(r.lights) +
            ", light_size: 128}})\nr3d_lights(t, " + lights +
            ")\nr3d_draw_tex(t, [], 70, {x: 0, y: 0, z: 0, angle: 0})\nlet st = r3d_stats(t)\n"
            "[st.shadow_maps, st.shadow_dropped]";
        EXPECT_EQ(outcome(s, src),
                  "[" + std::to_string(r.maps) + ", " + std::to_string(r.dropped) + "]")
            << r.cascades << " cascades, lights " << r.lights << ", " << r.shadowed << " shadowed";
    }
    // Heaviest first; equal weights in list order. Weights 1, 2, 2, 0.5
    // give cubes to lights 1 and 2, in that order.
    eval(s, R"(
r3d_options(t, {sun: nil, shadows: {lights: 2, light_size: 128}})
r3d_lights(t, [{x: 5, y: 0, z: 0, radius: 50, r: 1, g: 1, b: 1, shadow: true},
               {x: 5, y: 1, z: 0, radius: 50, r: 2, g: 1, b: 1, shadow: true},
               {x: 5, y: -1, z: 0, radius: 50, r: 1, g: 2, b: 1, shadow: true},
               {x: 5, y: 0, z: 1, radius: 50, r: 0.5, g: 0, b: 0, shadow: true}])
r3d_draw_tex(t, [], 70, {x: 0, y: 0, z: 0, angle: 0})
0
)");
    auto t = target_of(s, "t");
    ASSERT_TRUE(t);
    EXPECT_EQ(join(std::vector<int>(t->cube_index.begin(), t->cube_index.end())), "-1 0 1 -1");
    // A frame without a camera builds no maps and reads none.
    eval(s, "r3d_draw_tex(t, [])\n0");
    EXPECT_TRUE(t->cascade_maps.empty());
    EXPECT_TRUE(t->light_maps.empty());
    EXPECT_EQ(t->shadow_maps, 0);
}

// Two cascades serving depths 0..10: fully shadowed and fully lit maps;
// the last tenth of the first blends into the second.
TEST(R3dShadow, CascadeChoiceAndBlend) {
    velth_test::ScriptVm s;
    eval(s, "let t = r3d_target(8, 8)\n0");
    auto t = target_of(s, "t");
    ASSERT_TRUE(t);
    t->shadow_size = 16;
    t->shadow_soft = 0;
    t->sun_view = {0, 0, -1};
    t->cascade_maps.resize(2);
    for (int k = 0; k < 2; ++k) {
        ShadowMap& c = t->cascade_maps[static_cast<size_t>(k)];
        c.near_z = 0;
        c.far_z = 10;
        c.texel = 0.01;
        c.to_map = {0, 0, 0, 8, 0, 0, 0, 8, 0, 0, 0, 0};
        c.depth.assign(256, k == 0 ? -std::numeric_limits<float>::infinity()
                                   : std::numeric_limits<float>::infinity());
    }
    const double n[3] = {0, 0, -1};
    struct Case {
        double z, visible;
    };
    for (const Case& c :
         {Case{5, 0}, Case{9, 0}, Case{9.5, 0.5}, Case{9.9, 0.9}, Case{10, 1}, Case{12, 1}}) {
        const double p[3] = {0, 0, c.z};
        EXPECT_NEAR(sun_shadow_visibility(*t, p, n), c.visible, 1e-9) << "depth " << c.z;
    }
    // Taps off the map read as lit; a far-away position is lit.
    const float map[4] = {0, 0, 0, 0};
    EXPECT_EQ(shadow_bilinear_tap(map, 2, 1, 1, 1), 0);
    EXPECT_EQ(shadow_bilinear_tap(map, 2, 1, 1, -1), 1);
    EXPECT_DOUBLE_EQ(shadow_bilinear_tap(map, 2, 2.0, 1, 1), 0.5);
    EXPECT_EQ(shadow_pcf(map, 2, 1e8, 1, 1, 0), 1);
    EXPECT_EQ(shadow_pcf(map, 2, std::nan(""), 1, 1, 1), 1);
}

// The same shadowed, lit, fogged frame of meshes under VELTH_THREADS=1
// and the default thread count.
TEST(R3dShadow, SameFrameWithOneThreadAndMany) {
    if (velth_test::windows_programs()) GTEST_SKIP() << "sets the thread count through the shell";
    const std::string scene = std::string(VELTH_SOURCE_DIR) + "/tests/r3d/shadow_scene.vl";
    const std::string cmd = "'" + std::string(velth_test::velth_exe()) + "' run '" + scene + "'";
    auto one = velth_test::run_shell("VELTH_THREADS=1 " + cmd);
    auto many = velth_test::run_shell(cmd);
    auto four = velth_test::run_shell("VELTH_THREADS=4 " + cmd);
    ASSERT_EQ(one.status, 0) << one.err;
    EXPECT_FALSE(one.out.empty());
    EXPECT_EQ(one.out, many.out);
    EXPECT_EQ(one.out, four.out);
    std::printf("shadowed frame digests: %s", one.out.c_str());
}
