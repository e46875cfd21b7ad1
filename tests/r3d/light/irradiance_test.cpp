// Irradiance grids: the readers' messages, a bake under a uniform sky, a
// buried probe, the grid lookup and its use by the frame's shading.
#include <cmath>
#include <numbers>

#include "r3d/light/env_cube.h"
#include "r3d/light/irradiance.h"
#include "r3d/r3d_call.h"
#include "tensor/tensor.h"

using namespace r3d_test;

namespace {

// Exercises irradiance grids from the script interface down to the shaded pixel. Grids are checked
// and stored on the target by r3d_irradiance, and r3d_bake_irradiance returns probe data as a
// tensor without storing it. A probe is a row of 28 floats: 27 harmonic coefficients, interleaved
// by colour channel, then a weight that is 0 for a probe to be ignored. The bakes are compared
// with a uniform sky and a closed box, the lookup with grids filled by hand, and a small rendered
// sphere shows that frames use the stored grids.
TEST(R3dIrradiance, GridMessages) {
    velth_test::ScriptVm s;
    eval(s, "let t = r3d_target(8, 8)\n"
            "fn g(count, data) { return {corner: [0, 0, 0], cell: [1, 1, 1], count: count, data: data} }\n1");
    // A successful call answers the total number of probes: 2 * 2 * 2 = 8, and 8 + 3 = 11 for two
    // grids. The size limit is checked before the data, so 4096 * 4096 probes with nil data report
    // the limit, while 2000 * 2000 = 4000000 is still allowed and goes on to complain about the
    // tensor.
    const Case cases[] = {
        {"r3d_irradiance(t, [g([2, 2, 2], tensor_zeros([8, 28]))])", "8"},
        {"r3d_irradiance(t, [g([2, 2, 2], tensor_zeros([8, 28])), g([3, 1, 1], tensor_zeros([3, 28]))])", "11"},
        {"r3d_irradiance(t, [g([2, 2, 2], tensor_zeros([8, 27]))])",
         "error: r3d_irradiance(): grid 0's data wants a tensor [8, 28], got one of shape [8, 27]"},
        {"r3d_irradiance(t, [g([1, 1, 1], tensor_zeros([1, 28])), g([2, 1, 1], 5)])",
         "error: r3d_irradiance(): grid 1's data wants a tensor [2, 28]"},
        {"r3d_irradiance(t, [{corner: [0, 0, 0], cell: [1, 1, 1], count: [1, 1, 1]}])",
         "error: r3d_irradiance(): grid 0's data wants a tensor [1, 28]"},
        {"r3d_irradiance(t, [g([4096, 4096, 1], nil)])",
         "error: r3d_irradiance(): grid 0 has more than 4 million probes"},
        {"r3d_irradiance(t, [g([2000, 2000, 1], nil)])",
         "error: r3d_irradiance(): grid 0's data wants a tensor [4000000, 28]"},
        {"r3d_irradiance(t, [g([1.5, 1, 1], nil)])",
         "error: r3d_irradiance(): grid 0's count wants whole numbers from 1 to 4096"},
        {"r3d_irradiance(t, [g([0, 1, 1], nil)])",
         "error: r3d_irradiance(): grid 0's count wants whole numbers from 1 to 4096"},
        {"r3d_irradiance(t, [g([1, 1], nil)])", "error: r3d_irradiance(): grid 0's count wants [nx, ny, nz]"},
        {"r3d_irradiance(t, [{corner: [0, 0, 0], cell: [1, 0, 1], count: [1, 1, 1]}])",
         "error: r3d_irradiance(): grid 0's cell wants [dx, dy, dz], each above 0"},
        {"r3d_irradiance(t, [{corner: [0, \"a\", 0], cell: [1, 1, 1], count: [1, 1, 1]}])",
         "error: r3d_irradiance(): grid 0's corner wants [x, y, z]"},
        {"r3d_irradiance(t, [5])", "error: r3d_irradiance(): grid 0 wants a map {corner, cell, count, data}"},
        {"r3d_irradiance(t, [1, 2, 3, 4, 5, 6, 7, 8, 9])", "error: r3d_irradiance(): at most 8 grids"},
        {"r3d_irradiance(t, 5)", "error: r3d_irradiance() wants a list, got a int"},
        {"r3d_irradiance(t, [])", "0"},
    };
    expect_cases(s, cases);
    auto t = target_of(s, "t");
    // The last case in the table passes an empty list, which clears the grids stored by the
    // earlier successes.
    EXPECT_TRUE(t->irradiance_grids.empty());
    // A failed call keeps what the target had.
    eval(s, "r3d_irradiance(t, [g([3, 1, 1], tensor_zeros([3, 28]))])\n1");
    EXPECT_EQ(outcome(s, "r3d_irradiance(t, [g([3, 1, 1], tensor_zeros([3, 28])), 7])"),
              "error: r3d_irradiance(): grid 1 wants a map {corner, cell, count, data}");
    ASSERT_EQ(t->irradiance_grids.size(), 1u);
    EXPECT_EQ(t->irradiance_grids[0].nx, 3);

    // The grid's data may be nil here, as the bake produces it. An unknown mesh at the origin is
    // an error that carries the prefixes of both builtins, yet the same mesh at x = 50 with a
    // camera_reach of 10 raises none. Bounces of 8.9 pass where 9 is refused.
    const Case bake[] = {
        {"r3d_bake_irradiance(t, 5, 1, 10, [])",
         "error: r3d_bake_irradiance(): the grid wants a map {corner, cell, count, data}"},
        {"r3d_bake_irradiance(t, g([1, 1, 4097], nil), 1, 10, [])",
         "error: r3d_bake_irradiance(): the grid's count wants whole numbers from 1 to 4096"},
        {"r3d_bake_irradiance(t, g([1, 1, 1], nil), 0, 10, [])",
         "error: r3d_bake_irradiance(): bounces wants 1 to 8"},
        {"r3d_bake_irradiance(t, g([1, 1, 1], nil), 9, 10, [])",
         "error: r3d_bake_irradiance(): bounces wants 1 to 8"},
        {"r3d_bake_irradiance(t, g([1, 1, 1], nil), \"one\", 10, [])",
         "error: r3d_bake_irradiance() wants a number, got a string"},
        {"r3d_bake_irradiance(t, g([1, 1, 1], nil), 1, 0, [])",
         "error: r3d_bake_irradiance(): camera_reach wants a number of metres above 0"},
        {"r3d_bake_irradiance(t, g([1, 1, 1], nil), 1, 10, nil)",
         "error: r3d_bake_irradiance(): things wants a list (as r3d_draw_tex takes)"},
        {"r3d_bake_irradiance(t, g([1, 1, 1], nil), 1, 10, [{mesh: 3, x: 0, y: 0, z: 0}])",
         "error: r3d_bake_irradiance(): r3d_draw_tex(): thing 0 names mesh 3, which r3d_mesh was not given"},
        {"tensor_shape(r3d_bake_irradiance(t, g([1, 1, 1], nil), 8.9, 10, [{mesh: 3, x: 50, y: 0, z: 0}]))",
         "[1, 28]"},
    };
    expect_cases(s, bake);
    // The target's own grids are left as they were.
    ASSERT_EQ(t->irradiance_grids.size(), 1u);
}

// Under a sky of one radiance L every probe of an open scene sees L all
// round: weight 1 and E(n) = pi L for every normal.
TEST(R3dIrradiance, BakeUnderAUniformSky) {
    velth_test::ScriptVm s;
    // The eight texels share one colour whose three channels differ, so swapped channels would
    // show up. The grid has 2 * 2 * 2 = 8 probes and the scene holds no things that could block
    // the sky.
    eval(s, "let t = r3d_target(8, 8, {hdr: true})\n"
            "r3d_texture_rgba(t, 1, 4, 2, bytes_from_hex(\"b4783cffb4783cffb4783cffb4783cffb4783cffb4783cffb4783cffb4783cff\"))\n"
            "r3d_options(t, {env: {sky: 1, light: 1.5}})\n"
            "let data = r3d_bake_irradiance(t, {corner: [0, 0, 0], cell: [1, 2, 1], count: [2, 2, 2]}, 2, 10, [])\n1");
    auto t = target_of(s, "t");
    // No frame was drawn in this script, so the cube has to come from the bake itself.
    ASSERT_TRUE(t->env_cube);
    // With a uniform sky, the first texel of the sharpest level stands for the radiance in every
    // direction.
    const float* L = t->env_cube->levels[0].data();
    // The radiance is a divisor below, so a black sky must stop the test here.
    ASSERT_GT(L[0], 0.0f);
    const Value data = *s.vm->get_global("data");
    const TensorObj* d = tensor_of(data);
    ASSERT_TRUE(d);
    ASSERT_EQ(d->shape, (std::vector<int64_t>{8, 28}));
    // Besides four axes there are two oblique unit vectors, such as (-0.48, 0.6, 0.64), which
    // bring the mixed harmonic terms into play.
    const double normals[][3] = {{0, 0, 1}, {0, 0, -1}, {1, 0, 0}, {0, -1, 0}, {0.6, 0, 0.8}, {-0.48, 0.6, 0.64}};
    double worst = 0;
    for (int p = 0; p < 8; ++p) {
        const float* probe = &d->data[static_cast<size_t>(p) * 28];
        // Nothing hides the sky from an open probe, so its weight is exactly 1.
        EXPECT_EQ(probe[27], 1.0f);
        std::array<double, 27> sh;
        // The coefficients are widened from float to the array of doubles that sh_irradiance
        // takes.
        for (int k = 0; k < 27; ++k) sh[static_cast<size_t>(k)] = probe[k];
        for (const auto& n : normals) {
            const Rgb E = sh_irradiance(sh, n);
            for (int c = 0; c < 3; ++c)
                worst = std::max(worst, std::fabs(E[c] / (std::numbers::pi * L[c]) - 1));
        }
    }
    std::printf("uniform sky: L = (%.4f, %.4f, %.4f), worst |E / (pi L) - 1| = %.2e\n", L[0], L[1], L[2], worst);
    EXPECT_LT(worst, 0.01);
}

TEST(R3dIrradiance, ABuriedProbeComesBackDark) {
    velth_test::ScriptVm s;
    // A closed cube 4 m across, wound outward, around the first probe.
    eval(s, "let t = r3d_target(8, 8, {hdr: true})\n"
            "let xs = [-2, -2, -2, -2, 2, 2, -2, 2, -2, -2, -2, -2, -2, -2, 2, -2, 2, 2, 2, -2, -2, 2, 2, -2, 2, 2, 2, "
            "2, -2, -2, 2, 2, 2, 2, -2, 2, -2, -2, -2, 2, -2, 2, -2, -2, 2, -2, -2, -2, 2, -2, -2, 2, -2, 2, -2, 2, "
            "-2, -2, 2, 2, 2, 2, 2, -2, 2, -2, 2, 2, 2, 2, 2, -2, -2, -2, -2, 2, 2, -2, 2, -2, -2, -2, -2, -2, -2, "
            "2, -2, 2, 2, -2, -2, -2, 2, 2, -2, 2, 2, 2, 2, -2, -2, 2, 2, 2, 2, -2, 2, 2]\n"
            "let b = bytes(len(xs) * 4)\nfor i in range(len(xs)) { bytes_set(b, i * 4, \"f32le\", xs[i]) }\n"
            "r3d_model(t, 1, {nodes: [{}], prims: [{positions: b}]})\n"
            "let data = r3d_bake_irradiance(t, {corner: [0, 0, 0], cell: [10, 1, 1], count: [2, 1, 1]}, 1, 100, "
            "[{model: 1, x: 0, y: 0, z: 0}])\n1");
    const TensorObj* d = tensor_of(*s.vm->get_global("data"));
    ASSERT_TRUE(d);
    // The weight and all the coefficients must be exactly 0, not merely small, so that a lookup
    // can leave the probe out.
    for (int k = 0; k < 28; ++k) EXPECT_EQ(d->data[static_cast<size_t>(k)], 0.0f) << k;
    // The probe outside the cube is lit.
    EXPECT_EQ(d->data[28 + 27], 1.0f);
}

// A grid whose probes hold a constant radiance per probe.
IrradianceGrid constant_grid(int nx, int ny, int nz, double value) {
    // Corner and cell keep their defaults, which the tests below rely on as the origin and a
    // spacing of 1: five probes on an axis then cover 0 to 4.
    IrradianceGrid g;
    g.nx = nx;
    g.ny = ny;
    g.nz = nz;
    g.data.assign(static_cast<size_t>(nx * ny * nz) * 28, 0.0f);
    for (int p = 0; p < nx * ny * nz; ++p) {
        float* q = &g.data[static_cast<size_t>(p) * 28];
        // A constant radiance v projects onto the first harmonic, 0.282095, as v * 0.282095 * 4
        // pi, about 3.545 for v = 1. The other coefficients stay 0, and the irradiance comes out
        // as pi * v for any normal.
        for (int c = 0; c < 3; ++c) q[c] = static_cast<float>(value * 0.282095 * 4 * std::numbers::pi);
        q[27] = 1;
    }
    return g;
}

TEST(R3dIrradiance, LookupContainsFadesAndSkipsDarkProbes) {
    auto t = make_r3d_target();
    const double up[3] = {0, 0, 1};
    double fade = -1, E[3];
    // With no grids on the target the lookup reports a miss.
    EXPECT_FALSE(irradiance_grid_lookup(*t, up, up, fade, E));
    t->irradiance_grids.push_back(constant_grid(5, 5, 5, 1.0));
    struct At {
        double p[3];
        bool found;
        double fade;
    };
    static const At cases[] = {
        {{2, 2, 2}, true, 1},      // the middle
        {{0.5, 2, 2}, true, 0.5},  // in the outer layer of cells
        {{4, 4, 4}, true, 0},      // on the far corner
        {{-0.01, 2, 2}, false, 0},
        {{2, 4.01, 2}, false, 0},
    };
    for (const At& c : cases) {
        // The coordinate sums (6, 4.5, 12, 3.99 and 8.01) all differ, so the trace tells which row
        // failed.
        SCOPED_TRACE(c.p[0] + c.p[1] + c.p[2]);
        const bool found = irradiance_grid_lookup(*t, c.p, up, fade, E);
        EXPECT_EQ(found, c.found);
        // On a miss, fade and E are not looked at.
        if (!found) continue;
        EXPECT_NEAR(fade, c.fade, 1e-12);
        // Fade is reported apart from the light: at (0.5, 2, 2) it is 0.5, yet E is still the full
        // pi.
        EXPECT_NEAR(E[0], std::numbers::pi, 1e-4);
    }
    // Dark probes (weight 0) are left out of the mean; with all eight of
    // a cell dark there is no grid light.
    IrradianceGrid& g = t->irradiance_grids[0];
    // Five probes an axis is odd, so odd indices form a checkerboard and a cell has four dark
    // corners and four lit ones. The dark ones hold a coefficient of 100, which would push the
    // mean far from pi if it were counted.
    for (int p = 0; p < 125; ++p)
        if (p % 2) g.data[static_cast<size_t>(p) * 28] = 100, g.data[static_cast<size_t>(p) * 28 + 27] = 0;
    // The middle of a cell, so its eight corners count equally before the dark ones drop out.
    const double mid[3] = {2.5, 2.5, 2.5};
    ASSERT_TRUE(irradiance_grid_lookup(*t, mid, up, fade, E));
    EXPECT_NEAR(E[0], std::numbers::pi, 1e-4);
    // This clears the weights along with the coefficients, so no corner is left to average and the
    // lookup must miss.
    for (float& v : g.data) v = 0;
    EXPECT_FALSE(irradiance_grid_lookup(*t, mid, up, fade, E));
    // An axis of one probe holds points within half a cell of it; the first
    // grid holding the point is the one used.
    t->irradiance_grids.assign(1, constant_grid(3, 3, 1, 2.0));
    // This grid also holds both points below, so the value tells which one answered: 2 pi for the
    // flat grid, 5 pi for this one.
    t->irradiance_grids.push_back(constant_grid(3, 3, 3, 5.0));
    // The single layer lies at z = 0 with a spacing of 1, so it holds z up to and including 0.5;
    // at 0.51 the lookup moves on to the second grid.
    const double flat_in[3] = {1, 1, 0.5}, flat_out[3] = {1, 1, 0.51};
    ASSERT_TRUE(irradiance_grid_lookup(*t, flat_in, up, fade, E));
    EXPECT_NEAR(E[1], 2 * std::numbers::pi, 1e-4);
    // The axis with one probe adds no fade: z is at its limit, but x and y are a full cell from
    // the edge.
    EXPECT_NEAR(fade, 1, 1e-12);
    ASSERT_TRUE(irradiance_grid_lookup(*t, flat_out, up, fade, E));
    EXPECT_NEAR(E[1], 5 * std::numbers::pi, 1e-4);
}

// The frame's physically based shading takes its ambient light from the
// grid when one holds the surface.
TEST(R3dIrradiance, FramesAreLitByTheGrid) {
    velth_test::ScriptVm s;
    // The sphere sits 4 ahead of the camera, inside a grid that spans x from 0 to 10 and y and z
    // from -10 to 10 with 2 * 3 * 3 = 18 probes. Adding the one-row tensor to the zeros repeats it
    // for every probe. Function centre clears, redraws and returns the first byte of pixel (8, 8),
    // at offset (8 * 16 + 8) * 4 = 544.
    eval(s, "let t = r3d_target(16, 16, {hdr: true})\nr3d_options(t, {shading: \"pbr\"})\n"
            "r3d_mesh(t, 1, [{kind: \"ellipsoid\", c: [0, 0, 0], r: [1, 1, 1], col: 0x808080}], "
            "{rest: [1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0], cell: 0.25})\n"
            "let cam = {x: 0, y: 0, z: 0, angle: 0}\n"
            "fn centre() { r3d_clear(t)\n r3d_draw_tex(t, [], 90, cam, [{mesh: 1, x: 4, y: 0, z: 0}])\n"
            "return bytes_get(r3d_pixels(t), (8 * 16 + 8) * 4, \"u8\") }\n"
            "fn grid(v) { return [{corner: [0, -10, -10], cell: [10, 10, 10], count: [2, 3, 3], "
            "data: tensor_zeros([18, 28]) + tensor_from([[v, v, v, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, "
            "0, 0, 0, 0, 0, 0, 0, 1]])}] }\n1");
    // Taken before any grid is set, as the reference for the first comparison and the last.
    const int64_t plain = eval(s, "centre()").as_int();
    // These probes hold no light but have weight 1, so they count as valid black ones instead of
    // being skipped like buried probes.
    eval(s, "r3d_irradiance(t, grid(0))\n1");
    const int64_t dark = eval(s, "centre()").as_int();
    eval(s, "r3d_irradiance(t, grid(20))\n1");
    const int64_t bright = eval(s, "centre()").as_int();
    std::printf("centre pixel: no grid %lld, dark grid %lld, bright grid %lld\n", static_cast<long long>(plain),
                static_cast<long long>(dark), static_cast<long long>(bright));
    // A valid dark grid has to displace the ordinary ambient light; if it were ignored, the two
    // values would be equal.
    EXPECT_LT(dark, plain);
    EXPECT_GT(bright, dark);
    eval(s, "r3d_irradiance(t, [])\n1");
    // The match is exact: once the list is emptied, nothing of the grids may linger in the target.
    EXPECT_EQ(eval(s, "centre()").as_int(), plain);
}

}  // namespace
