// The physically based fill: its split-sum table, the metal and wet rules
// of a shaded point, and material parts of a model drawn through it.
#include "r3d/light/pbr.h"

#include <cmath>

#include "r3d/raster/setup.h"
#include "r3d/r3d_call.h"

using namespace r3d_test;

TEST(R3dPbr, BrdfTableEntries) {
    const BrdfLut& lut = brdf_lut();
    struct Row {
        int row, col;
        double scale, bias;
    } rows[] = {{0, 31, 1.0000, 0.0000},
                {0, 0, 0.0803, 0.9108},
                {16, 16, 0.8282, 0.0192},
                {31, 31, 0.3258, 0.0001}};
    for (const auto& r : rows) {
        const size_t i = static_cast<size_t>(2 * (32 * r.row + r.col));
        EXPECT_NEAR(lut[i], r.scale, 5e-5) << r.row << " " << r.col;
        EXPECT_NEAR(lut[i + 1], r.bias, 5e-5) << r.row << " " << r.col;
    }
    BrdfLut again{};
    build_brdf_lut(again);
    EXPECT_EQ(again, lut);
}

namespace {

std::shared_ptr<R3dTarget> bare_target() {
    auto t = make_r3d_target();
    t->hdr = true;
    t->ambient = 0.16;
    t->up_view = {0, 1, 0};
    t->sun_view = {0, 0.6, -0.8};
    t->sun_light = 0;
    return t;
}

// The table's pair for a roughness seen head-on, read as the fill reads it.
std::array<double, 2> head_on(double roughness) {
    const BrdfLut& lut = brdf_lut();
    const double row = std::clamp(roughness * 32 - 0.5, 0.0, 31.0);
    const int r0 = static_cast<int>(row), r1 = std::min(r0 + 1, 31);
    const double f = row - r0;
    std::array<double, 2> out;
    for (int k = 0; k < 2; ++k)
        out[static_cast<size_t>(k)] = lut[static_cast<size_t>(2 * (32 * r0 + 31) + k)] * (1 - f) +
                                      lut[static_cast<size_t>(2 * (32 * r1 + 31) + k)] * f;
    return out;
}

}  // namespace

TEST(R3dPbr, MetalHasNoDiffuseTerm) {
    auto t = bare_target();
    TriPart part;
    const double p[3] = {0, 0, 5};
    PbrSurface s;
    const double albedo[3] = {0.8, 0.5, 0.2};
    for (int c = 0; c < 3; ++c) s.albedo[c] = albedo[c];
    s.roughness = 0.5;
    s.n[2] = s.ng[2] = -1;  // facing the camera, sideways to up
    const auto sb = head_on(0.5);
    const double V = t->ambient;
    double metal[3], plastic[3];
    s.metallic = 1;
    pbr_shade(*t, part, s, p, false, metal);
    s.metallic = 0;
    pbr_shade(*t, part, s, p, false, plastic);
    for (int c = 0; c < 3; ++c) {
        // Only the reflection, tinted by the albedo.
        EXPECT_NEAR(metal[c], (albedo[c] * sb[0] + sb[1]) * V, 1e-12) << c;
        EXPECT_NEAR(plastic[c], albedo[c] * V + (0.04 * sb[0] + sb[1]) * V, 1e-12) << c;
    }
    // Head-on sun on a white metal: D Vis pi NdotL = 0.25 / a2 and nothing
    // diffuse; the white dielectric adds its (1 - F) albedo / pi share.
    t->sun_light = 1;
    t->sun_view = {0, 0, -1};
    for (double& a : s.albedo) a = 1;
    const double a2 = std::pow(0.5, 4);
    s.metallic = 1;
    pbr_shade(*t, part, s, p, false, metal);
    s.metallic = 0;
    pbr_shade(*t, part, s, p, false, plastic);
    for (int c = 0; c < 3; ++c) {
        EXPECT_NEAR(metal[c], 0.25 / a2 + (sb[0] + sb[1]) * V, 1e-9) << c;
        EXPECT_NEAR(plastic[c], 0.04 * 0.25 / a2 + 0.96 + V + (0.04 * sb[0] + sb[1]) * V, 1e-9)
            << c;
    }
    // sun_light 0 switches the sun off.
    t->sun_light = 0;
    s.metallic = 1;
    pbr_shade(*t, part, s, p, false, metal);
    EXPECT_NEAR(metal[0], (sb[0] + sb[1]) * V, 1e-12);
}

TEST(R3dPbr, WetCutsTheRoughnessOfUpwardFacesOnly) {
    auto t = bare_target();
    struct Row {
        double wet, ny, roughness;
        double want_roughness, want_albedo;
    } rows[] = {
        {1, 1, 0.5, 0.1, 0.7},       // a floor: a fifth, 70 percent
        {1, 1, 0.1, 0.045, 0.7},     // never below 0.045
        {0.5, 0.8, 0.5, 0.3, 0.85},  // above 0.7: still a floor
        {1, 0.7, 0.5, 0.5, 1},       // a slope at 0.7 is a wall
        {1, 0, 0.5, 0.5, 1},         // a wall
        {0, 1, 0.5, 0.5, 1},         // dry
    };
    for (const auto& r : rows) {
        t->wet = r.wet;
        PbrSurface s;
        s.ng[0] = std::sqrt(1 - r.ny * r.ny);
        s.ng[1] = r.ny;
        s.ng[2] = 0;
        s.roughness = r.roughness;
        apply_wet(*t, s);
        EXPECT_NEAR(s.roughness, r.want_roughness, 1e-12) << r.wet << " " << r.ny;
        EXPECT_NEAR(s.albedo[0], r.want_albedo, 1e-12) << r.wet << " " << r.ny;
    }
}

// A material primitive of a model on an HDR target goes through this fill:
// a black, glowing face comes out as its emissive factor plus the sky's
// reflection, whatever the classic fill would make of it.
TEST(R3dPbr, MaterialPartsOfModelsTakeThisFill) {
    velth_test::ScriptVm s;
    eval(s, R"(
fn f32s(xs) {
  let b = bytes(len(xs) * 4)
  for i in range(len(xs)) {
    bytes_set(b, i * 4, "f32le", xs[i])
  }
  return b
}
let t = r3d_target(32, 32, {hdr: true})
r3d_options(t, {sun_light: 0})
let quad = f32s([0, -1, -1, 0, 1, -1, 0, 1, 1, 0, -1, -1, 0, 1, 1, 0, -1, 1])
r3d_model(t, 1, {nodes: [{}], up: "z", prims: [{positions: quad, material: {base_color: [0, 0, 0, 1], emissive: [5, 4, 3], metallic: 0, roughness: 1}}]})
r3d_draw_tex(t, [], 60, {x: 6, y: 0, z: 0, angle: 180}, [{model: 1, x: 0, y: 0, z: 0, light: 255}])
1
)");
    const auto t = target_of(s, "t");
    const size_t centre = 3 * (16 * 32 + 16);
    const float* px = t->hdr_color.data() + centre;
    // Seen head-on, black albedo: F0 = 0.04 and only the bias term of the
    // table and the emissive factor remain; no diffuse.
    const BrdfLut& lut = brdf_lut();
    const double V = t->ambient;  // the face is a wall: no sky share
    const double spec = (0.04 * lut[2 * (32 * 31 + 31)] + lut[2 * (32 * 31 + 31) + 1]) * V;
    const double ramp = 1.0;
    const double emissive[3] = {5, 4, 3};
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(px[c], emissive[c] + spec * ramp, 2e-3) << c;
}
