// The flat path against its peers: a numpy port of the fill rules (exact
// but for the sum order of the depth interpolation) and Mesa's software GL
// drawing the same screen triangles; and a fixed scene whose bytes both
// builds must give.
#include <cmath>
#include <numbers>
#include <sstream>

#include "r3d/r3d_call.h"

using namespace r3d_test;

namespace {

// One triangle in view space: c holds x, y, z for corners 0, 1 and 2 in turn, and em has one bit
// for each edge to outline. scene() makes the list once, and rows_of() and port_input() turn that
// same list into script rows and into text, so r3d and the port start from identical doubles.
struct Tri {
    double c[9];
    int64_t col, em;
};

// 300 triangles on a 320 x 240 target under fov 70: mostly constant-depth
// ones of either winding, some off screen, some cut or dropped at the near
// plane, one outlined.
std::vector<Tri> scene() {
    // Half of 70 degrees is 70 * pi / 360 radians, so focal is 160 / tan(35 deg), about 228.5
    // pixels.
    const double W = 320, H = 240, focal = (W * 0.5) / std::tan(70.0 * std::numbers::pi / 360.0);
    // The seed is fixed and the values are drawn in sequence, so adding, dropping or moving a draw
    // changes every later triangle and with it the digests at the end.
    Rng r{12345};
    std::vector<Tri> out;
    for (int i = 0; i < 300; ++i) {
        const double mx = r.in(-80, W + 80), my = r.in(-80, H + 80), size = r.in(4, 110);
        double sx[3], sy[3], z[3];
        const double zc = r.in(1, 30);
        for (int k = 0; k < 3; ++k) {
            sx[k] = mx + r.in(-size, size);
            sy[k] = my + r.in(-size, size);
            z[k] = zc;
        }
        // Swapping corners 1 and 2 flips the winding; the depths need no swap because they are
        // still equal here.
        if (r.next() < 0.5) {
            std::swap(sx[1], sx[2]);
            std::swap(sy[1], sy[2]);
        }
        // Each of these three cases hits 12 of the 300 triangles: all corners nearer than the near
        // plane at 0.05, then one corner behind it, then two. Together 36 triangles get clipped.
        if (i % 25 == 3) z[0] = z[1] = z[2] = r.in(0.005, 0.049);
        if (i % 25 == 7) z[1] = -0.5;
        if (i % 25 == 11) z[0] = z[2] = r.in(-3, 0.04);
        Tri t;
        for (int k = 0; k < 3; ++k) {
            // Undoes the projection, with y flipped because screen rows run downwards. It scales
            // by zc and not by z[k], so a corner moved to the near plane keeps its view x and y
            // and changes in depth alone.
            t.c[3 * k] = (sx[k] - W * 0.5) / focal * zc;
            t.c[3 * k + 1] = (H * 0.5 - sy[k]) / focal * zc;
            t.c[3 * k + 2] = z[k];
        }
        // The OR keeps each channel at 16 or more, so no triangle is black.
        t.col = static_cast<int64_t>(r.next() * 0xFFFFFF) | 0x101010;
        // Triangle 150 is in none of the near-plane cases, and 7 flags all three of its edges.
        t.em = i == 150 ? 7 : 0;
        out.push_back(t);
    }
    return out;
}

Value rows_of(const std::vector<Tri>& tris) {
    // The order must follow the layout of Tri::c, three coordinates to a corner.
    static const char* keys[9] = {"x0", "y0", "z0", "x1", "y1", "z1", "x2", "y2", "z2"};
    std::vector<Value> rows;
    for (const Tri& t : tris) {
        auto m = new_map();
        for (int k = 0; k < 9; ++k) m->set(keys[k], make_real(t.c[k]));
        m->set("col", make_int(t.col));
        m->set("em", make_int(t.em));
        rows.push_back(make_map_value(m));
    }
    return make_list(std::move(rows));
}

// Writes a header of width, height and field of view, then eleven numbers a line. Seventeen digits
// bring a double back exactly. The r3d_draw call passes no field of view, so the comparison holds
// only while its default equals the 70 written here.
std::string port_input(const std::vector<Tri>& tris) {
    std::ostringstream s;
    s.precision(17);
    s << "320 240 70\n";
    for (const Tri& t : tris) {
        for (double c : t.c) s << c << ' ';
        s << t.col << ' ' << t.em << '\n';
    }
    return s.str();
}

TEST(R3dFlatPeers, RandomTrianglesMatchThePortAndTheSoftwareGl) {
    REQUIRE_PYTHON_NUMPY();
    const auto tris = scene();
    velth_test::ScriptVm s;
    std::string err;
    Value t = call(s, "r3d_target", {make_int(320), make_int(240)}, err);
    ASSERT_EQ(err, "");
    Value filled = call(s, "r3d_draw", {t, rows_of(tris)}, err);
    ASSERT_EQ(err, "");
    auto target = r3d_target_arg(t, err, "test", false);

    // A prefix for file names, not a directory: the pixel plane, the screen triangles and the GL
    // picture each add their own ending.
    const std::string dir = velth_test::temp_path("velth-r3d-flat");
    const std::string plane = dir + ".u32", screen = dir + ".tris";
    const std::string port = std::string(VELTH_SOURCE_DIR) + "/tests/r3d/flat_port.py";
    // The port reads the triangles as its input, leaves its pixels and projected triangles in the
    // two files and returns four counters as text.
    auto counters = velth_test::run_oracle(
        "/usr/bin/python3 '" + port + "' '" + plane + "' '" + screen + "'", port_input(tris));
    ASSERT_TRUE(counters) << "the numpy port failed";
    std::istringstream c(*counters);
    int64_t tris_n, filled_n, clipped_n, pixels_n;
    c >> tris_n >> filled_n >> clipped_n >> pixels_n;
    EXPECT_EQ(target->tris, tris_n);
    EXPECT_EQ(target->filled, filled_n);
    EXPECT_EQ(filled.as_int(), filled_n);
    EXPECT_EQ(target->clipped, clipped_n);
    // Guards the scene itself: without enough clipped triangles the equal counters would prove
    // little about the near plane.
    EXPECT_GT(clipped_n, 20);
    const std::string want = read_text(plane);
    // The size must be right before the loop copies four bytes for each pixel out of the string.
    ASSERT_EQ(want.size(), 320u * 240u * 4u);
    size_t differ = 0;
    for (size_t i = 0; i < 320 * 240; ++i) {
        uint32_t w;
        std::memcpy(&w, want.data() + 4 * i, 4);
        differ += target->color[i] != w;
    }
    // Only the sum order of the depth interpolation may differ: a few
    // pixels where two triangles meet at nearly equal depth.
    EXPECT_LE(differ, 8u);
    // Ties the tolerance to the colours: if no pixel differs, the counts of written pixels must be
    // equal too.
    EXPECT_LE(std::llabs(target->pixels - pixels_n), static_cast<long long>(differ));
    std::printf(
        "flat port: %lld triangles, %lld filled, %lld clipped, %lld pixels; %zu pixels differ\n",
        static_cast<long long>(tris_n), static_cast<long long>(filled_n),
        static_cast<long long>(clipped_n), static_cast<long long>(pixels_n), differ);

    // The same screen triangles through llvmpipe.
    const std::string gl_out = dir + ".rgb";
    const std::string gl = std::string(VELTH_SOURCE_DIR) + "/tests/r3d/llvmpipe_draw.py";
    // GL gets the triangles the port projected, so the file has to be read before it is removed
    // below.
    auto ran =
        velth_test::run_oracle("/usr/bin/python3 '" + gl + "' '" + gl_out + "'", read_text(screen));
    std::remove(plane.c_str());
    std::remove(screen.c_str());
    // The picture file is removed here as well, so a run without the driver leaves nothing behind.
    if (!ran) {
        std::remove(gl_out.c_str());
        VELTH_PEER_MISSING("libgl1-mesa-dri") << "llvmpipe through EGL";
    }
    const std::string rgb = read_text(gl_out);
    std::remove(gl_out.c_str());
    ASSERT_EQ(rgb.size(), 320u * 240u * 3u);
    size_t agree = 0;
    for (size_t i = 0; i < 320 * 240; ++i) {
        const uint32_t p = target->color[i];
        // The cast matters where char is signed: a red of 0xC8 would otherwise read as -56 and
        // match nothing.
        agree += static_cast<uint8_t>(rgb[3 * i]) == (p >> 16 & 0xFF) &&
                 static_cast<uint8_t>(rgb[3 * i + 1]) == (p >> 8 & 0xFF) &&
                 static_cast<uint8_t>(rgb[3 * i + 2]) == (p & 0xFF);
    }
    const double share = agree / (320.0 * 240.0);
    std::printf("llvmpipe agrees on %zu of %d pixels (%.3f %%)\n", agree, 320 * 240, 100 * share);
    // Of 76800 pixels, at most 384 may differ.
    EXPECT_GE(share, 0.995);
}

// Folds in one byte at a time, so the digest depends on order as well as content. The product
// wraps modulo 2^64, as unsigned arithmetic does, and an empty vector gives the starting value.
uint64_t fnv1a(const std::vector<uint8_t>& b) {
    uint64_t h = 1469598103934665603ull;
    for (uint8_t c : b) h = (h ^ c) * 1099511628211ull;
    return h;
}

// Both builds draw this scene to the same bytes.
TEST(R3dFlatPeers, AFixedSceneGivesTheSameBytesOnEveryBuild) {
    const auto tris = scene();
    velth_test::ScriptVm s;
    std::string err;
    auto opts = new_map();
    opts->set("hdr", make_bool(true));
    Value t = call(s, "r3d_target", {make_int(320), make_int(240)}, err);
    Value h = call(s, "r3d_target", {make_int(64), make_int(48), make_map_value(opts)}, err);
    call(s, "r3d_draw", {t, rows_of(tris)}, err);
    ASSERT_EQ(err, "");
    // The first 40 include six of the near-plane triangles but not the outlined one.
    std::vector<Tri> few(tris.begin(), tris.begin() + 40);
    call(s, "r3d_clear", {h, make_int(0x204060)}, err);
    call(s, "r3d_draw", {h, rows_of(few), make_real(100)}, err);
    ASSERT_EQ(err, "");
    const auto rgba = bytes_of(call(s, "r3d_pixels", {t}, err));
    auto grade = new_map();
    grade->set("grade", make_list({make_real(0.4), make_real(0.3)}));
    grade->set("exposure", make_real(1.7));
    // Set after the draw, so grade and exposure can act only on reading out the finished picture.
    call(s, "r3d_options", {h, make_map_value(grade)}, err);
    const auto hdr_rgba = bytes_of(call(s, "r3d_pixels", {h}, err));
    const auto linear = bytes_of(call(s, "r3d_pixels", {h, make_string("linear")}, err));
    // Printed before the checks, so a failing run shows all three digests.
    std::printf("scene digests: %016llx %016llx %016llx\n",
                static_cast<unsigned long long>(fnv1a(rgba)),
                static_cast<unsigned long long>(fnv1a(hdr_rgba)),
                static_cast<unsigned long long>(fnv1a(linear)));
    // These pin the exact bytes: any change to scene(), the options or the fill that alters one
    // byte needs new values.
    EXPECT_EQ(fnv1a(rgba), 0xa98b6f2b68606ce6ull);
    EXPECT_EQ(fnv1a(hdr_rgba), 0x163a415e2e6c3398ull);
    EXPECT_EQ(fnv1a(linear), 0x2ae6b22ef75480faull);
}

}  // namespace
