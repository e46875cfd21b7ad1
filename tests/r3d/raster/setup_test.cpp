// Triangle setup: near clipping, winding, shared edges and the choice of
// point lights.
#include "r3d/raster/setup.h"

#include "r3d/raster/flat.h"
#include "r3d/target.h"
#include "r3d/r3d_call.h"

using namespace r3d_test;

namespace {

std::shared_ptr<R3dTarget> target(int32_t w, int32_t h) {
    auto t = make_r3d_target();
    t->width = w;
    t->height = h;
    const size_t n = static_cast<size_t>(w) * static_cast<size_t>(h);
    t->color.fill(n, 0);
    t->depth.fill(n, 0.0f);
    return t;
}

ViewVertex vx(double x, double y, double z, double u = 0, double v = 0) {
    ViewVertex p;
    p.x = x;
    p.y = y;
    p.z = z;
    p.u = u;
    p.v = v;
    return p;
}

R3dTex* dummy_texture() {
    static R3dTex tex;
    return &tex;
}

}  // namespace

TEST(R3dSetup, NearClippingGivesRecordsAndCounts) {
    auto t = target(64, 64);
    struct Row {
        double z0, z1, z2;
        size_t records;
        uint64_t clipped;
    };
    const Row rows[] = {
        {1, 1, 1, 1, 0},       {0.05, 1, 2, 1, 0},  // exactly on the near plane is inside
        {-1, 1, 1, 2, 1},                           // one behind: a quadrilateral
        {-1, -1, 1, 1, 1},                          // two behind: a smaller triangle
        {-1, -1, 0.049, 0, 1},                      // all behind
    };
    for (const Row& r : rows) {
        const ViewVertex v[3] = {vx(-0.5, -0.5, r.z0), vx(0.5, -0.5, r.z1), vx(0, 0.9, r.z2)};
        std::vector<TriPart> out;
        uint64_t clipped = 0;
        setup_triangle(*t, v, 32, dummy_texture(), 1, 0, out, clipped);
        EXPECT_EQ(out.size(), r.records) << r.z0 << " " << r.z1 << " " << r.z2;
        EXPECT_EQ(clipped, r.clipped) << r.z0 << " " << r.z1 << " " << r.z2;
        for (const TriPart& p : out) EXPECT_EQ(p.texture, dummy_texture());
    }
    // A sliver and a triangle off the picture make nothing and are not clipped.
    std::vector<TriPart> out;
    uint64_t clipped = 0;
    const ViewVertex sliver[3] = {vx(0, 0, 1), vx(0.1, 0, 1), vx(0.2, 0, 1)};
    setup_triangle(*t, sliver, 32, dummy_texture(), 1, 0, out, clipped);
    const ViewVertex away[3] = {vx(50, 0, 1), vx(51, 0, 1), vx(50, 1, 1)};
    setup_triangle(*t, away, 32, dummy_texture(), 1, 0, out, clipped);
    EXPECT_TRUE(out.empty());
    EXPECT_EQ(clipped, 0u);
}

TEST(R3dSetup, WindingAndSharedEdges) {
    auto t = target(64, 64);
    double sx[3] = {3.2, 40.7, 20.1}, sy[3] = {5.5, 12.25, 50.9};
    const double one[3] = {1, 1, 1};
    TriPart a, b;
    ASSERT_TRUE(edge_setup(*t, sx, sy, one, one, one, a, nullptr));
    // Reversed winding: vertices 0, 2, 1; edge k of one is an edge of the other.
    const double rx[3] = {sx[0], sx[2], sx[1]}, ry[3] = {sy[0], sy[2], sy[1]};
    ASSERT_TRUE(edge_setup(*t, rx, ry, one, one, one, b, nullptr));
    EXPECT_EQ(a.x0, b.x0);
    EXPECT_EQ(a.x1, b.x1);
    EXPECT_EQ(a.y0, b.y0);
    EXPECT_EQ(a.y1, b.y1);
    // a's edge (p0, p1) is b's edge (p2, p0) with the same orientation inside.
    const int pairs[3][2] = {{0, 2}, {1, 1}, {2, 0}};
    for (const auto& pr : pairs) {
        EXPECT_EQ(a.ea[pr[0]], b.ea[pr[1]]);
        EXPECT_EQ(a.eb[pr[0]], b.eb[pr[1]]);
        EXPECT_EQ(a.ec[pr[0]], b.ec[pr[1]]);
    }
    // A neighbour across edge (p1, p2) with the same winding gets exactly
    // the opposite coefficients.
    const double nx[3] = {sx[2], sx[1], 55.3}, ny[3] = {sy[2], sy[1], 48.1};
    TriPart c;
    ASSERT_TRUE(edge_setup(*t, nx, ny, one, one, one, c, nullptr));
    EXPECT_EQ(c.ea[0], -a.ea[1]);
    EXPECT_EQ(c.eb[0], -a.eb[1]);
    EXPECT_EQ(c.ec[0], -a.ec[1]);
    // The planes interpolate: 1/z at a vertex is its own value.
    const double iz[3] = {0.5, 0.25, 0.125};
    ASSERT_TRUE(edge_setup(*t, sx, sy, iz, one, one, a, nullptr));
    for (int k = 0; k < 3; ++k)
        EXPECT_NEAR(a.iz[0] * sx[k] + a.iz[1] * sy[k] + a.iz[2], iz[k], 1e-12);
}

TEST(R3dSetup, LightChoice) {
    auto t = target(64, 64);
    // A triangle facing the camera in the plane z = 2.
    const ViewVertex v[3] = {vx(-1, -1, 2), vx(1, -1, 2), vx(0, 1, 2)};
    auto choose = [&](R3dTex* tex, uint16_t flags) {
        std::vector<TriPart> out;
        uint64_t clipped = 0;
        setup_triangle(*t, v, 32, tex, 1, flags, out, clipped);
        EXPECT_EQ(out.size(), 1u);
        std::vector<int> got;
        for (int i = 0; i < out[0].light_count; ++i) got.push_back(out[0].lights[i]);
        return join(got);
    };
    // Twelve lights of equal weight in front: the first eight.
    for (int i = 0; i < 12; ++i) t->view_lights.push_back({0, 0, 1.5, 1, 1, 1, 2, 0});
    EXPECT_EQ(choose(dummy_texture(), 0), "0 1 2 3 4 5 6 7");
    // Heavier later lights win, and the result is in list order.
    t->view_lights[10].r = 3;
    t->view_lights[3].g = 2;
    EXPECT_EQ(choose(dummy_texture(), 0), "0 1 2 3 4 5 6 10");
    t->view_lights.clear();
    // Grazing the box (d^2 = r^2) is out; behind the face only for untextured.
    t->view_lights.push_back({0, 0, 1, 1, 1, 1, 1, 0});    // box at z = 2: d = 1
    t->view_lights.push_back({0, 0, 2.5, 1, 1, 1, 1, 0});  // behind the face
    t->view_lights.push_back({0, 0, 1.2, 1, 1, 1, 1, 0});  // in front, reaching
    EXPECT_EQ(choose(dummy_texture(), 0), "2");
    EXPECT_EQ(choose(nullptr, 0), "1 2");
    EXPECT_EQ(choose(dummy_texture(), tri_general), "1 2");
    EXPECT_EQ(choose(dummy_texture(), tri_unlit), "");
    std::vector<TriPart> out;
    uint64_t clipped = 0;
    setup_triangle(*t, v, 32, dummy_texture(), 1, 0, out, clipped);
    EXPECT_FLOAT_EQ(out[0].normal[2], -1.0f);
    EXPECT_EQ(out[0].flags & tri_flat, 0);
    EXPECT_EQ(out[0].shine, 0.0f);
    // Untextured with equal colours and normals is flat.
    out.clear();
    setup_triangle(*t, v, 32, nullptr, 1, 0, out, clipped);
    EXPECT_EQ(out[0].flags & tri_flat, tri_flat);
}
