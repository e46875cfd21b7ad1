// The classic lit fill and the point-light factor rule, pixel by pixel
// against a python port, and the fill's overlay and clamping rules.
#include "r3d/light/lit.h"

#include <cmath>
#include <numbers>
#include <sstream>

#include "r3d/raster/raster.h"
#include "r3d/raster/setup.h"
#include "r3d/r3d_call.h"

using namespace r3d_test;

namespace {

std::string port_path() {
    return std::string(VELTH_SOURCE_DIR) + "/tests/r3d/lit_port.py";
}

// Runs the port over every pixel the frame covered; its "count worst bad".
void expect_port(const R3dTarget& t, std::ostringstream& in, size_t min_pixels) {
    size_t covered = 0;
    const bool hdr = t.hdr && t.hdr_color.size() == 3 * t.color.size();
    for (int y = 0; y < t.height; ++y)
        for (int x = 0; x < t.width; ++x) {
            const size_t i = static_cast<size_t>(y) * t.width + x;
            if (t.depth[i] == 0) continue;
            if (hdr)
                in << "pxf " << x << ' ' << y << ' ' << t.hdr_color[3 * i] << ' '
                   << t.hdr_color[3 * i + 1] << ' ' << t.hdr_color[3 * i + 2] << '\n';
            else
                in << "px " << x << ' ' << y << ' ' << (t.color[i] & 0xFFFFFF) << '\n';
            ++covered;
        }
    ASSERT_GE(covered, min_pixels);
    auto out = velth_test::run_oracle("/usr/bin/python3 '" + port_path() + "'", in.str());
    ASSERT_TRUE(out) << "the port failed";
    std::istringstream r(*out);
    size_t count = 0, bad = 0;
    double worst = 0;
    r >> count >> worst >> bad;
    EXPECT_EQ(count, covered);
    EXPECT_EQ(bad, 0u) << "pixels beyond the tolerance of the port; worst " << worst;
    std::printf("lit port: %zu pixels, worst difference %g\n", count, worst);
}

void put_header(std::ostringstream& in, const char* mode, const R3dTarget& t, double level,
                double shine, double glow) {
    in.precision(17);
    in << mode << ' ' << t.width << ' ' << t.height << ' ' << t.focal << ' ' << t.width * 0.5 << ' '
       << t.height * t.center_y << ' ' << t.focal * t.y_scale << ' ' << t.ambient << ' ' << level
       << ' ' << t.light_fall << ' ' << t.light_gain << ' ' << t.light_lift << ' ' << shine << ' '
       << glow << '\n'
       << "sun " << t.sun_view[0] << ' ' << t.sun_view[1] << ' ' << t.sun_view[2] << '\n'
       << "up " << t.up_view[0] << ' ' << t.up_view[1] << ' ' << t.up_view[2] << '\n';
    for (const R3dLight& L : t.view_lights)
        in << "light " << L.x << ' ' << L.y << ' ' << L.z << ' ' << L.radius << ' ' << L.r << ' '
           << L.g << ' ' << L.b << '\n';
}

// A quad of four view-space corners set up as two parts of one list.
std::vector<TriPart> quad_parts(R3dTarget& t, const ViewVertex c[4], R3dTex* tex, float level,
                                uint16_t flags) {
    std::vector<TriPart> parts;
    uint64_t clipped = 0;
    const ViewVertex a[3] = {c[0], c[1], c[2]}, b[3] = {c[0], c[2], c[3]};
    setup_triangle(t, a, t.focal, tex, level, flags, parts, clipped);
    setup_triangle(t, b, t.focal, tex, level, flags, parts, clipped);
    return parts;
}

ViewVertex corner(double x, double y, double z, double nx, double ny, double nz) {
    ViewVertex v;
    v.x = x;
    v.y = y;
    v.z = z;
    v.r = v.g = v.b = 1;
    v.nx = nx;
    v.ny = ny;
    v.nz = nz;
    return v;
}

}  // namespace

// A white row plane under two point lights at light level 0 with no
// distance fall-off: the simple fill's factor is the ramp's 1/32 plus the
// light-factor rule at the face normal.
TEST(R3dLit, PointLitRowPlaneMatchesPort) {
    REQUIRE_PYTHON_NUMPY();
    velth_test::ScriptVm s;
    eval(s, R"(
let t = r3d_target(96, 64)
let px = bytes(4)
for i in range(4) { bytes_set(px, i, "u8", 255) }
r3d_texture_rgba(t, 1, 1, 1, px)
r3d_options(t, {light_fall: 0, bilinear: false})
r3d_lights(t, [{x: 6, y: 1, z: -0.6, radius: 7, r: 1.5, g: 0.9, b: 0.4},
               {x: 12, y: -4, z: 0.5, radius: 9, r: 0.3, g: 0.8, b: 1.6}])
let rows = [{x0: 1, y0: 12, z0: -1.5, u0: 0, v0: 0, x1: 30, y1: 12, z1: -1.5, u1: 1, v1: 0,
             x2: 30, y2: -12, z2: -1.5, u2: 1, v2: 1, tex: 1, light: 0},
            {x0: 1, y0: 12, z0: -1.5, u0: 0, v0: 0, x1: 30, y1: -12, z1: -1.5, u1: 1, v1: 1,
             x2: 1, y2: -12, z2: -1.5, u2: 0, v2: 1, tex: 1, light: 0}]
r3d_draw_tex(t, rows, 90, {x: 0, y: 0, z: 0, angle: 0})
0
)");
    auto t = target_of(s, "t");
    ASSERT_TRUE(t);
    ASSERT_EQ(t->view_lights.size(), 2u);
    std::ostringstream in;
    put_header(in, "plain", *t, 0, 0, 0);
    // World (x, y, z) seen by the camera at the origin looking along +x is
    // view (-y, z, x).
    const double w[4][3] = {{1, 12, -1.5}, {30, 12, -1.5}, {30, -12, -1.5}, {1, -12, -1.5}};
    for (auto& c : w) in << "vert " << -c[1] << ' ' << c[2] << ' ' << c[0] << " 1 1 1 0 0 0\n";
    in << "tri 0 1 2\ntri 0 2 3\n";
    expect_port(*t, in, 1500);
}

// A white untextured plane whose vertex normals lean apart, so that it is
// lit per pixel: sun, sky, wrap, ambient, highlight, rim, the level-0
// ramp and two point lights.
TEST(R3dLit, PerPixelLitPlaneMatchesPort) {
    REQUIRE_PYTHON_NUMPY();
    // 8-bit: bytes within one step; HDR: linear floats, unclamped; then the
    // value-noise bump of an untextured 0x80 part.
    struct Run {
        const char* opts;
        const char* mode;
        uint16_t flags;
    };
    std::vector<uint32_t> smooth, bumped;
    for (const Run& run :
         {Run{"", "lit", 0x40}, Run{", {hdr: true}", "lithdr", 0x40}, Run{"", "litbump", 0x80}}) {
        velth_test::ScriptVm s;
        eval(s, std::string("let t = r3d_target(96, 64") + run.opts + ")\n0");
        auto t = target_of(s, "t");
        ASSERT_TRUE(t);
        t->focal = 48 / std::tan(35 * std::numbers::pi / 180);
        t->light_fall = 0;
        t->sun_view = {0.3, 0.8, -0.52};
        const double l = std::sqrt(0.09 + 0.64 + 0.52 * 0.52);
        for (double& c : t->sun_view) c /= l;
        t->up_view = {0, 1, 0};
        t->view_lights = {{-1, 0.2, 5, 1.4, 0.9, 0.6, 6, 0}, {2.5, 0.5, 9, 0.4, 0.7, 1.3, 8, 0}};
        const ViewVertex c[4] = {corner(-6, -1, 2, 0.1, 1, 0), corner(6, -1, 2, -0.1, 1, 0.05),
                                 corner(6, -1, 16, 0, 1, -0.1), corner(-6, -1, 16, 0.05, 1, 0.1)};
        ViewVertex shiny[4];
        for (int k = 0; k < 4; ++k) {
            shiny[k] = c[k];
            shiny[k].shine = 0.4f;
            shiny[k].ex = c[k].x * 0.7;
            shiny[k].ey = c[k].z * 0.5;
            shiny[k].ez = c[k].y + 3;
        }
        auto parts = quad_parts(*t, shiny, nullptr, 0.0f, run.flags);
        ASSERT_EQ(parts.size(), 2u);
        EXPECT_FALSE(parts[0].flags & tri_flat);
        rasterise_bands(*t, parts);
        std::ostringstream in;
        put_header(in, run.mode, *t, 0, 0.4, 0);
        for (const auto& v : shiny)
            in << "vert " << v.x << ' ' << v.y << ' ' << v.z << " 1 1 1 " << v.nx << ' ' << v.ny
               << ' ' << v.nz << ' ' << v.ex << ' ' << v.ey << ' ' << v.ez << '\n';
        in << "tri 0 1 2\ntri 0 2 3\n";
        expect_port(*t, in, 1500);
        if (!t->hdr)
            (run.flags & 0x80 ? bumped : smooth)
                .assign(t->color.data(), t->color.data() + t->color.size());
    }
    // The bump moves many of the plane's pixels (point lights use the
    // unbumped normal, so not all).
    size_t moved = 0;
    for (size_t i = 0; i < smooth.size() && i < bumped.size(); ++i) moved += smooth[i] != bumped[i];
    EXPECT_GT(moved, 500u);
}

// Flat parts, overlays and clamping on small screen-filling quads.
TEST(R3dLit, FlatOverlaysAndClamps) {
    velth_test::ScriptVm s;
    eval(s, "let t = r3d_target(32, 16)\nlet h = r3d_target(32, 16, {hdr: true})\n0");
    auto t = target_of(s, "t");
    auto h = target_of(s, "h");
    ASSERT_TRUE(t && h);
    for (auto* x : {t.get(), h.get()}) {
        x->focal = 16;
        x->light_fall = 0;
    }
    auto plane = [](double nz, double r) {
        std::array<ViewVertex, 4> q = {corner(-4, -4, 2, 0, 0, nz), corner(4, -4, 2, 0, 0, nz),
                                       corner(4, 4, 2, 0, 0, nz), corner(-4, 4, 2, 0, 0, nz)};
        for (auto& v : q) v.r = v.g = v.b = r;
        return q;
    };
    // A flat untextured part with no lights draws one colour everywhere:
    // vertex * light + add, times the ramp.
    auto q = plane(-1, 0.5);
    auto parts = quad_parts(*t, q.data(), nullptr, 1.0f, 0);
    ASSERT_TRUE(parts[0].flags & tri_flat);
    const FlatLighting fl = flat_lighting(*t, parts[0]);
    ASSERT_TRUE(fl.flat);
    rasterise_bands(*t, parts);
    const uint32_t first = t->color[0];
    uint32_t want = 0;
    for (int c = 0; c < 3; ++c)
        want = want << 8 | static_cast<uint32_t>(std::clamp(255 * fl.colour[c], 0.0, 255.0));
    EXPECT_EQ(first, want);
    size_t same = 0;
    for (size_t i = 0; i < t->color.size(); ++i) same += t->color[i] == first;
    EXPECT_EQ(same, t->color.size());

    // Multiply by white leaves the pixels; by black blackens them. Depth and
    // count stay as they were.
    for (size_t i = 0; i < t->color.size(); ++i) t->color[i] = 0x00C08040;
    const float depth0 = t->depth[0];
    auto near = plane(-1, 1.0);
    for (auto& v : near) v.z = 1;
    auto mult = quad_parts(*t, near.data(), nullptr, 1.0f, 0x10);
    EXPECT_EQ(rasterise_bands(*t, mult), 0u);
    EXPECT_EQ(t->color[40], 0x00C08040u);
    EXPECT_EQ(t->depth[0], depth0);
    for (auto& v : near) v.r = v.g = v.b = 0;
    mult = quad_parts(*t, near.data(), nullptr, 1.0f, 0x10);
    rasterise_bands(*t, mult);
    EXPECT_EQ(t->color[40], 0u);

    // Ripple at time 0: row 0 copies each pixel from its own column scaled
    // by (((7 column) xor (column >> 2)) & 63) + 110 over 256.
    for (size_t i = 0; i < t->color.size(); ++i) t->color[i] = 0x00FFFFFF;
    t->time = 0;
    auto rip = quad_parts(*t, near.data(), nullptr, 1.0f, 0x8);
    EXPECT_EQ(rasterise_bands(*t, rip), 0u);
    for (uint32_t x : {0u, 5u, 17u, 31u}) {
        const uint32_t f = (((7 * x) ^ (x >> 2)) & 63) + 110;
        const uint32_t c = 255 * f >> 8;
        EXPECT_EQ(t->color[x], c << 16 | c << 8 | c) << "column " << x;
    }

    // A glowing part (glow 0.5 and more: full ramp) well above 1: the 8-bit
    // target clamps at 255, the HDR target keeps the value.
    auto bright = plane(-1, 1.0);
    for (auto& v : bright) v.glow = 2;
    for (auto* x : {t.get(), h.get()}) {
        std::fill(x->depth.data(), x->depth.data() + x->depth.size(), 0.0f);
        auto b = quad_parts(*x, bright.data(), nullptr, 1.0f, 0);
        rasterise_bands(*x, b);
    }
    EXPECT_EQ(t->color[100] & 0xFFFFFF, 0xFFFFFFu);
    EXPECT_GT(h->hdr_color[300], 1.0f);
}

// A flat textured general part draws the same through the block-affine
// spans (no point lights, no cascades) as through the per-pixel path that
// a point light of no colour forces: (texel * vertex * light + add) * ramp.
TEST(R3dLit, FlatTexturedSpansAgreeWithThePerPixelPath) {
    velth_test::ScriptVm s;
    eval(s, "let t = r3d_target(40, 30)\n0");
    auto t = target_of(s, "t");
    ASSERT_TRUE(t);
    t->focal = 20;
    auto tex = make_r3d_tex();
    tex->levels.push_back(TexImage{2, 2, {0xFF80C040u, 0xFF80C040u, 0xFF80C040u, 0xFF80C040u}});
    std::array<ViewVertex, 4> q = {corner(-3, -2, 2, 0.2, 0.3, -1), corner(3, -2, 4, 0.2, 0.3, -1),
                                   corner(3, 2, 4, 0.2, 0.3, -1), corner(-3, 2, 2, 0.2, 0.3, -1)};
    const double uv[4][2] = {{0, 0}, {4, 0}, {4, 4}, {0, 4}};
    for (int k = 0; k < 4; ++k) {
        q[k].r = 0.9;
        q[k].g = 0.6;
        q[k].b = 0.3;
        q[k].u = uv[k][0];
        q[k].v = uv[k][1];
    }
    auto frame = [&](bool light) {
        std::fill(t->depth.data(), t->depth.data() + t->depth.size(), 0.0f);
        std::fill(t->color.data(), t->color.data() + t->color.size(), 0u);
        t->view_lights.clear();
        if (light) t->view_lights.push_back({0, 0, 3, 0, 0, 0, 50, 0});
        auto parts = quad_parts(*t, q.data(), tex.get(), 0.7f, 0x40);
        EXPECT_TRUE(parts[0].flags & tri_flat);
        EXPECT_EQ(parts[0].light_count, light ? 1 : 0);
        const uint64_t n = rasterise_bands(*t, parts);
        return std::make_pair(
            n, std::vector<uint32_t>(t->color.data(), t->color.data() + t->color.size()));
    };
    const auto spans = frame(false);
    const auto exact = frame(true);
    ASSERT_GT(spans.first, 300u);
    EXPECT_EQ(spans.first, exact.first);
    int worst = 0;
    for (size_t i = 0; i < spans.second.size(); ++i)
        for (int sh = 0; sh < 24; sh += 8)
            worst = std::max(worst, std::abs(static_cast<int>(spans.second[i] >> sh & 0xFF) -
                                             static_cast<int>(exact.second[i] >> sh & 0xFF)));
    EXPECT_LE(worst, 1);
}
