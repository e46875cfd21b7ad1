// The reflection pass on planes filled by hand: a mirror floor under a
// wall, the fades, hidden surfaces and rays that pass behind thin things.
#include <array>
#include <cmath>
#include <string>

#include "r3d/post/ssr.h"
#include "r3d/r3d_call.h"

using namespace r3d_test;

namespace {

constexpr int W = 256, H = 192;

// A camera-space scene: a floor 1 m below the eye (y = -1) in the lower
// half and a wall at z = 8 in the upper half, seen with f = 128. The wall is
// red (2, 0, 0) in the HDR colour; the floor reflects with weight 1 and its
// environment colour is (0, 0, 1).
struct Scene {
    std::shared_ptr<R3dTarget> t = make_r3d_target();
    Scene(double roughness = 0, double max_rough = 0.4) {
        t->width = W;
        t->height = H;
        t->hdr = true;
        t->focal = 128;
        t->ssr_max_rough = max_rough;
        const size_t n = static_cast<size_t>(W) * H;
        t->depth.fill(n, 0.0f);
        t->color.fill(n, 0);
        t->hdr_color.assign(n * 3, 0.0f);
        prepare_ssr_planes(*t);
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x) {
                const size_t p = static_cast<size_t>(y) * W + x;
                const double dy = -(y + 0.5 - H * 0.5) / 128;  // view ray's y per unit z
                double z = 8;
                if (dy < -1.0 / 8) z = -1 / dy;                 // the floor is nearer
                t->depth[p] = static_cast<float>(1 / z);
                if (z >= 8) {
                    t->hdr_color[p * 3] = 2;
                    continue;
                }
                t->ssr_planes[ssr_depth][p] = static_cast<float>(1 / z);
                float* nrm = &t->ssr_planes[ssr_normal][p * 3];
                nrm[0] = 0, nrm[1] = 1, nrm[2] = 0;
                t->ssr_planes[ssr_roughness][p] = static_cast<float>(roughness);
                for (int c = 0; c < 3; ++c) {
                    t->ssr_planes[ssr_weight][p * 3 + c] = 1;
                    t->ssr_planes[ssr_env][p * 3 + c] = c == 2 ? 1.0f : 0.0f;
                }
            }
    }
    const float* at(int x, int y) const { return &t->hdr_color[(static_cast<size_t>(y) * W + x) * 3]; }
};

}  // namespace

TEST(R3dSsr, MirrorFloorShowsTheWallAndRoughFloorTheEnvironment) {
    struct Row {
        double roughness, max_rough;
        bool reflects;
        const char* why;
    };
    const Row rows[] = {
        {0, 0.4, true, "a mirror"},
        {0.3, 0.4, true, "rough but below max_rough: faded, still red"},
        {0.5, 0.4, false, "rougher than max_rough: environment only"},
        {0.9, 0.2, true, "max_rough at or below 0.25 never fades"},
    };
    for (const Row& r : rows) {
        Scene s(r.roughness, r.max_rough);
        ssr_pass(*s.t);
        // Floor pixel near the centre column, a few rows below the horizon:
        // the reflected ray climbs to the wall.
        const float* c = s.at(128, 170);
        if (r.reflects) {
            EXPECT_GT(c[0], 0.5) << r.why;
            EXPECT_LT(c[2], 1.0) << r.why;
        } else {
            EXPECT_EQ(c[0], 0) << r.why;
            EXPECT_EQ(c[2], 1) << r.why;
        }
        // The wall itself is left alone.
        EXPECT_EQ(s.at(128, 20)[0], 2) << r.why;
    }
}

TEST(R3dSsr, FadesAtEdgesHiddenSurfacesAndThinThings) {
    Scene s;
    // A floor pixel hidden behind something nearer is not changed.
    const size_t hidden = static_cast<size_t>(160) * W + 40;
    s.t->depth[hidden] = 10;
    // A thin post 1 m from the eye over the columns 160..180 of the upper
    // half: the reflected rays of the floor below it pass far behind it.
    for (int y = 0; y < 97; ++y)
        for (int x = 160; x < 181; ++x) s.t->depth[static_cast<size_t>(y) * W + x] = 1.0f;
    ssr_pass(*s.t);
    EXPECT_EQ(s.t->hdr_color[hidden * 3 + 2], 0);
    // Behind the post by more than the allowance: no hit, the environment.
    const float* thin = s.at(170, 130);
    EXPECT_EQ(thin[0], 0);
    EXPECT_EQ(thin[2], 1);
    // The strength falls toward the left and right edges.
    const float* centre = s.at(60, 170);
    const float* edge = s.at(2, 170);
    EXPECT_GT(centre[0], edge[0]);
    EXPECT_GT(edge[2], centre[2]);
}

TEST(R3dSsr, RaysBackTowardTheCameraKeepTheEnvironment) {
    Scene s;
    // Normals facing the eye: V . R = -1 at the centre.
    for (size_t p = 0; p < static_cast<size_t>(W) * H; ++p) {
        float* n = &s.t->ssr_planes[ssr_normal][p * 3];
        n[0] = 0, n[1] = 0, n[2] = -1;
    }
    ssr_pass(*s.t);
    const float* c = s.at(128, 160);
    EXPECT_EQ(c[0], 0);
    EXPECT_EQ(c[2], 1);
}

// Through the whole frame: a metallic floor of a model under an emissive red
// wall, on a target with a blue environment. Just in front of the camera
// the floor shows the wall with the pass on, and the environment without it
// or when the floor is rougher than max_rough.
TEST(R3dSsr, MetallicFloorOfAFrameReflectsTheWall) {
    auto floor_colour = [](double roughness, bool ssr) {
        velth_test::ScriptVm s;
        eval(s, R"(
fn f32s(xs) {
  let b = bytes(len(xs) * 4)
  for i in range(len(xs)) {
    bytes_set(b, i * 4, "f32le", xs[i])
  }
  return b
}
let t = r3d_target(64, 48, {hdr: true})
r3d_texture_rgba(t, 1, 2, 2, bytes_from_hex("2040c0ff2040c0ff2040c0ff2040c0ff"))
r3d_options(t, {sun_light: 0, env: {sky: 1, light: 1}})
)" + std::string(ssr ? "r3d_options(t, {ssr: {max_rough: 0.4}})\n" : "") +
                    "let floor = f32s([-4, -4, -1, 4, -4, -1, 4, 4, -1, -4, -4, -1, 4, 4, -1, -4, 4, -1])\n"
                    "let wall = f32s([-3, -4, -1, -3, 4, -1, -3, 4, 3, -3, -4, -1, -3, 4, 3, -3, -4, 3])\n"
                    "r3d_model(t, 1, {nodes: [{}], up: \"z\", prims: [\n"
                    "  {positions: floor, material: {base_color: [1, 1, 1, 1], metallic: 1, roughness: " +
                    std::to_string(roughness) +
                    "}},\n"
                    "  {positions: wall, material: {base_color: [0, 0, 0, 1], emissive: [4, 0, 0], metallic: 0, "
                    "roughness: 1}}]})\n"
                    "r3d_draw_tex(t, [], 60, {x: 6, y: 0, z: 0.5, angle: 180}, [{model: 1, x: 0, y: 0, z: 0, light: "
                    "255}])\n0\n");
        const auto t = target_of(s, "t");
        const size_t p = 3 * (44 * 64 + 32);  // the floor near the camera
        return std::array<float, 3>{t->hdr_color[p], t->hdr_color[p + 1], t->hdr_color[p + 2]};
    };
    const auto mirror = floor_colour(0.1, true);
    EXPECT_GT(mirror[0], 3.0f);  // the wall's red, at a metal's full weight
    EXPECT_LT(mirror[2], 0.1f);
    for (const auto& env : {floor_colour(0.1, false), floor_colour(0.6, true)}) {
        EXPECT_LT(env[0], 0.05f);  // the blue environment, no red
        EXPECT_GT(env[2], 0.3f);
    }
}
