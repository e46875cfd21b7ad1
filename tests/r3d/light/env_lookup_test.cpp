// The cube faces, cube reads and the reflection lookup with probes,
// against hand values on small constant cubes.
#include <cmath>

#include "r3d/light/env_cube.h"
#include "r3d/light/env_lookup.h"
#include "r3d/r3d_call.h"

using namespace r3d_test;

namespace {

// A cube whose level i is the constant (i + 1) * 10 on every face.
std::shared_ptr<EnvCube> level_cube(int n) {
    auto c = std::make_shared<EnvCube>();
    c->size = n;
    for (int i = 0; i < 5; ++i) {
        const int m = std::max(1, n >> i);
        c->levels[i].assign(static_cast<size_t>(6) * m * m * 3, static_cast<float>((i + 1) * 10));
    }
    return c;
}

// Level 0 only, face f at the value face_values[f].
std::shared_ptr<EnvCube> face_cube(int n, const float face_values[6]) {
    auto c = std::make_shared<EnvCube>();
    c->size = n;
    c->levels[0].resize(static_cast<size_t>(6) * n * n * 3);
    for (int f = 0; f < 6; ++f)
        std::fill(c->levels[0].begin() + static_cast<long>(f) * n * n * 3,
                  c->levels[0].begin() + static_cast<long>(f + 1) * n * n * 3, face_values[f]);
    return c;
}

R3dProbe probe(double lo, double hi, std::shared_ptr<EnvCube> cube) {
    R3dProbe p;
    p.x0 = p.y0 = p.z0 = lo;
    p.x1 = p.y1 = p.z1 = hi;
    p.done = true;
    p.cube = std::move(cube);
    return p;
}

double lookup(const R3dTarget& t, double x, double y, double z, double rx = 1, double ry = 0,
              double rz = 0, double rough = 0) {
    const double p[3] = {x, y, z}, r[3] = {rx, ry, rz};
    double c[3] = {-1, -1, -1};
    reflection_lookup(t, p, r, rough, c);
    return c[0];
}

}  // namespace

TEST(R3dEnvLookup, CubeFacesMatchTheirTable) {
    const double want[6][9] = {
        {0, -1, 0, 0, 0, 1, 1, 0, 0},  {0, 1, 0, 0, 0, 1, -1, 0, 0}, {1, 0, 0, 0, 0, 1, 0, 1, 0},
        {-1, 0, 0, 0, 0, 1, 0, -1, 0}, {0, -1, 0, -1, 0, 0, 0, 0, 1}, {0, -1, 0, 1, 0, 0, 0, 0, -1},
    };
    const CubeView* f = cube_faces();
    for (int i = 0; i < 6; ++i)
        for (int k = 0; k < 3; ++k) {
            EXPECT_NEAR(f[i].right[k], want[i][k], 1e-15) << i;
            EXPECT_NEAR(f[i].up[k], want[i][3 + k], 1e-15) << i;
            EXPECT_NEAR(f[i].forward[k], want[i][6 + k], 1e-15) << i;
        }
    // Ties go to x, then y; zero picks the positive face.
    const double ties[][3] = {{1, 1, 1}, {0, -1, -1}, {0, 0, 0}, {-0.0, 0, 0}};
    const int face[] = {0, 3, 0, 0};
    for (int i = 0; i < 4; ++i) EXPECT_EQ(cube_face_index(ties[i]), face[i]) << i;
}

TEST(R3dEnvLookup, RoughSamplesBlendLevels) {
    auto cube = level_cube(16);
    const double d[3] = {0.3, -0.2, 0.9};
    struct Row {
        double roughness, want;
    };
    const Row rows[] = {{0, 10}, {0.25, 20}, {0.3, 0.8 * 20 + 0.2 * 30}, {0.99, 0.04 * 40 + 0.96 * 50},
                        {1, 50}, {3, 50}, {-1, 10}};
    for (const Row& r : rows)
        EXPECT_NEAR(env_sample_rough(*cube, d, r.roughness)[1], r.want, 1e-5) << r.roughness;
    // Bilinear within a face, clamped at its edges, with no filtering across.
    EnvCube two;
    two.size = 2;
    two.levels[0].assign(6 * 4 * 3, 0.0f);
    const float face0[4] = {1, 2, 3, 4};  // rows from the top, columns along right (-y)
    for (int i = 0; i < 4; ++i)
        for (int c = 0; c < 3; ++c) two.levels[0][i * 3 + c] = face0[i];
    const double centre[3] = {1, 0, 0}, corner[3] = {1, -0.999, 0.999}, none[3] = {0, 0, 0};
    EXPECT_NEAR(env_face_sample(two.levels[0], 2, centre)[0], 2.5, 1e-9);
    EXPECT_NEAR(env_face_sample(two.levels[0], 2, corner)[0], 2, 1e-9);
    EXPECT_EQ(env_face_sample(two.levels[0], 2, none)[0], 0);
}

TEST(R3dEnvLookup, ProbesNestFadeAndFallBack) {
    auto t = make_r3d_target();
    t->env_cube = level_cube(4);  // global colour 10 at roughness 0
    t->env_ready = true;
    auto two = level_cube(4), three = level_cube(4);
    for (auto& l : two->levels) std::fill(l.begin(), l.end(), 20.0f);
    for (auto& l : three->levels) std::fill(l.begin(), l.end(), 30.0f);
    t->probes.push_back(probe(-10, 10, two));
    t->probes.push_back(probe(-2, 2, three));
    auto idle = probe(-1, 1, three);
    idle.done = false;
    t->probes.push_back(idle);
    struct Row {
        double x, y, z, want;
        const char* why;
    };
    const Row rows[] = {
        {0, 0, 0, 30, "the smaller of two nested boxes"},
        {5, 0, 0, 20, "only the big box"},
        {10, 0, 0, 10, "on the x face: fade 0"},
        {9, 0, 0, 15, "half way into the fade band"},
        {8, 0, 0, 20, "a tenth of the extent inside"},
        {0, 0, 9.9, 20, "z takes no part in the fade"},
        {11, 0, 0, 10, "outside every box"},
    };
    for (const Row& r : rows) EXPECT_NEAR(lookup(*t, r.x, r.y, r.z), r.want, 1e-4) << r.why;
    // Equal boxes: the first in the list wins.
    t->probes.insert(t->probes.begin(), probe(-2, 2, two));
    EXPECT_NEAR(lookup(*t, 0, 0, 0), 20, 1e-4);
    // No environment: the global colour is black and a probe-less point
    // answers none.
    t->env_ready = false;
    double c[3];
    const double p[3] = {50, 0, 0}, r[3] = {1, 0, 0};
    EXPECT_FALSE(reflection_lookup(*t, p, r, 0, c));
    EXPECT_EQ(c[0], 0);
}

TEST(R3dEnvLookup, DepthMarchFindsTheWallAndFallsBackBehindIt) {
    auto t = make_r3d_target();
    t->env_cube = level_cube(4);
    t->env_ready = true;
    const float faces[6] = {7, 1, 9, 1, 1, 1};  // +x 7, +y 9
    auto cube = face_cube(32, faces);
    cube->depth.assign(6 * 32 * 32, 5.0f);  // a sphere of walls 5 m from the centre
    t->probes.push_back(probe(-10, 10, cube));
    // From (0, 4, 0) along +x the box point (10, 4, 0) reads face +x; the
    // wall is met near (3, 4, 0), which reads face +y.
    EXPECT_NEAR(lookup(*t, 0, 4, 0), 9, 1e-4);
    // Nothing drawn anywhere: the box point lies behind no surface, so the
    // global colour stays.
    std::fill(cube->depth.begin(), cube->depth.end(), 1e30f);
    EXPECT_NEAR(lookup(*t, 0, 4, 0), 10, 1e-4);
    // Without depth the box point decides.
    cube->depth.clear();
    EXPECT_NEAR(lookup(*t, 0, 4, 0), 7, 1e-4);
}

TEST(R3dEnvLookup, NoGridMeansNoIrradiance) {
    auto t = make_r3d_target();
    const double p[3] = {0, 0, 1}, n[3] = {0, 0, 1};
    double w = -1, e[3] = {-1, -1, -1};
    EXPECT_FALSE(irradiance_at(*t, p, n, w, e));
}

// A mirror floor lying exactly on a probe box's floor, its points rebuilt
// along the view rays as the fill rebuilds them from depth: they round to
// either side of the floor's height, and every one must still take the
// probe, with no rows broken into streaks of the global colour.
TEST(R3dEnvLookup, AFloorOnTheBoxFloorTakesTheProbeEverywhere) {
    auto t = make_r3d_target();
    t->env_cube = level_cube(4);  // global colour 10
    t->env_ready = true;
    auto inner = level_cube(4);
    for (auto& l : inner->levels) std::fill(l.begin(), l.end(), 20.0f);
    struct Floor {
        double height, eye[3];
    };
    const Floor floors[] = {{0, {0.3, -9, 4}}, {1.1, {-2.7, -13, 6.35}}, {-37.25, {5, 120, -30.5}}};
    for (const Floor& f : floors) {
        R3dProbe p = probe(-10, 10, inner);
        p.z0 = f.height;
        p.z1 = f.height + 10;
        t->probes.assign(1, p);
        int global = 0, switches = 0, streaked_rows = 0;
        for (int row = 0; row < 40; ++row) {
            double last = 0;
            const int before = switches;
            for (int col = 0; col < 200; ++col) {
                const double aim[3] = {-5 + col * 0.05, -5 + row * 0.25, f.height};
                double d[3], len = 0;
                for (int a = 0; a < 3; ++a) len += (aim[a] - f.eye[a]) * (aim[a] - f.eye[a]);
                for (int a = 0; a < 3; ++a) d[a] = (aim[a] - f.eye[a]) / std::sqrt(len);
                const double along = (f.height - f.eye[2]) / d[2];
                const double x = f.eye[0] + along * d[0], y = f.eye[1] + along * d[1], z = f.eye[2] + along * d[2];
                const double c = lookup(*t, x, y, z, d[0], d[1], -d[2]);
                global += c != 20;
                switches += col > 0 && c != last;
                last = c;
            }
            streaked_rows += switches > before;
        }
        EXPECT_EQ(global, 0) << "floor at " << f.height;
        EXPECT_EQ(switches, 0) << "floor at " << f.height;
        EXPECT_EQ(streaked_rows, 0) << "floor at " << f.height;
    }
}
