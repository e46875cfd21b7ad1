// Whole frames of r3d_draw_tex: against Mesa's llvmpipe drawing the same
// perspective textured triangles, distance haze against a python port,
// and the same frame under one thread and under many.
#include "r3d/frame/camera.h"

#include <cmath>
#include <numbers>
#include <sstream>

#include "r3d/r3d_call.h"
#include "support/test_paths.h"

using namespace r3d_test;

namespace {

// Runs r3d_draw_tex from scripts and checks the state it leaves in the target. The larger tests
// compare whole pictures with another renderer, a Python model or the same scene at other thread
// counts; the smaller ones read statistics, camera vectors, the id plane and shadow casters.
// Several follow one path: a script builds the target t, target_of fetches the object behind it,
// and further scripts draw while the C++ side inspects its fields in between. num prints 17
// significant digits, enough for another program to read back the same double.
std::string num(double v) {
    char b[40];
    std::snprintf(b, sizeof b, "%.17g", v);
    return b;
}

}  // namespace

// 200 perspective triangles with an 8 x 8 texture, nearest, no mipmaps,
// unlit: both windings, random depths per vertex, some cut by the near
// plane, texture coordinates that wrap.
TEST(R3dFrame, TexturedRowsAgreeWithLlvmpipe) {
    if (velth_test::windows_programs())
        GTEST_SKIP() << "the peers are Linux programs; the Linux build meets them";
    VELTH_REQUIRE_ORACLE(
        "/usr/bin/python3 -c 'import ctypes; ctypes.CDLL(\"libEGL.so.1\"); "
        "ctypes.CDLL(\"libGL.so.1\")'");
    constexpr int W = 320, H = 240;
    // The fixed seed gives the same texture and triangles on each run, so the agreement limit at
    // the end is judged on one known picture.
    Rng r{2024};
    std::vector<uint32_t> texels(64);
    // The OR with 0x202020 keeps each channel at 0x20 or more, so no texel is black and a textured
    // pixel can be told from one left at 0.
    for (auto& t : texels)
        t = 0xFF000000u | (static_cast<uint32_t>(r.next() * 0xFFFFFF) | 0x202020);
    // Half the width over the tangent of half of 75 degrees, about 208.5 pixels. The angle must
    // match the 75 passed to r3d_draw_tex below, or the peer draws at another scale.
    const double focal = (W * 0.5) / std::tan(75.0 * std::numbers::pi / 360.0);
    // The same triangles are written twice: rows is script text with view-space corners, gl is the
    // peer's input with clip-space corners.
    std::ostringstream rows, gl;
    gl << W << ' ' << H << " 8 8\n";
    for (size_t i = 0; i < texels.size(); ++i) gl << (i ? " " : "") << texels[i];
    gl << '\n';
    // Texels are stored as red, green, blue, alpha bytes, using shifts of 16, 8 and 0. For k = 3
    // the shift would be -8, which C++ leaves undefined, so the conditional picks the constant 255
    // there.
    rows << "let pal = bytes(64 * 4)\n";
    for (size_t i = 0; i < 64; ++i)
        for (int k = 0; k < 4; ++k)
            rows << "bytes_set(pal, " << 4 * i + static_cast<size_t>(k) << ", \"u8\", "
                 << ((k == 3) ? 255u : (texels[i] >> (16 - 8 * k) & 0xFF)) << ")\n";
    rows << "let t = r3d_target(" << W << ", " << H
         << ")\nr3d_options(t, {bilinear: false, mipmaps: false})\n"
         << "r3d_texture_rgba(t, 5, 8, 8, pal)\nlet rows = [\n";
    const double n = 0.05, f = 1000;
    int cut = 0;
    for (int i = 0; i < 200; ++i) {
        // Centre offsets scale with depth, up to 0.6 and 0.45 of zc. The view reaches 160 / 208.5
        // = 0.77 sideways and 120 / 208.5 = 0.58 up and down, so the centres land inside the
        // picture at any depth.
        const double zc = r.in(1.5, 30);
        const double mx = r.in(-0.6, 0.6) * zc, my = r.in(-0.45, 0.45) * zc,
                     size = r.in(0.05, 0.5) * zc;
        double p[3][5];
        for (auto& v : p) {
            v[0] = mx + r.in(-size, size);
            v[1] = my + r.in(-size, size);
            // This takes at most a quarter off zc, so corners start out at a depth of 1.125 or
            // more. Corners before the near plane come from the two overrides below.
            v[2] = zc + r.in(-size, size) * 0.5;
            v[3] = r.in(-8, 24);
            v[4] = r.in(-8, 24);
        }
        if (i % 20 == 5) p[0][2] = -1;               // one vertex behind the eye
        if (i % 20 == 13) p[1][2] = p[2][2] = 0.01;  // two in front of the near plane
        if (i % 20 == 5 || i % 20 == 13) ++cut;
        rows << "{";
        for (int k = 0; k < 3; ++k) {
            const char* names[5] = {"x", "y", "z", "u", "v"};
            for (int j = 0; j < 5; ++j) rows << names[j] << k << ": " << num(p[k][j]) << ", ";
            const double z = p[k][2];
            // Clip coordinates with w equal to the view depth, so the peer's division by w gives
            // the perspective. The depth formula maps z = n to -1 and z = f to 1 after that
            // division, which puts the peer's near plane at 0.05. Texture coordinates are in
            // texels here and in whole textures there, hence the division by 8.
            gl << num(focal * p[k][0] / (W * 0.5)) << ' ' << num(focal * p[k][1] / (H * 0.5)) << ' '
               << num((f + n) / (f - n) * z - 2 * f * n / (f - n)) << ' ' << num(z) << ' '
               << num(p[k][3] / 8) << ' ' << num(p[k][4] / 8) << (k < 2 ? " " : "\n");
        }
        rows << "tex: 5, flags: 2},\n";
    }
    rows << "]\nr3d_draw_tex(t, rows, 75)";
    velth_test::ScriptVm s;
    const Value drawn = eval(s, rows.str());
    auto t = target_of(s, "t");
    ASSERT_TRUE(t);
    // The overrides hit 10 triangles each, 20 of the 200, so this shows that near-plane clipping
    // really ran.
    EXPECT_GT(t->clipped, 15);
    const std::string out = velth_test::temp_path("velth-r3d-tex") + ".rgb";
    const std::string script = std::string(VELTH_SOURCE_DIR) + "/tests/r3d/llvmpipe_tex.py";
    auto ran = velth_test::run_oracle("/usr/bin/python3 '" + script + "' '" + out + "'", gl.str());
    ASSERT_TRUE(ran) << "llvmpipe did not draw";
    const std::string want = read_text(out);
    std::remove(out.c_str());
    // 320 * 240 * 3 = 230400 bytes; the indexing in the loop below relies on this.
    ASSERT_EQ(want.size(), static_cast<size_t>(W * H * 3));
    size_t agree = 0, covered = 0;
    for (size_t i = 0; i < static_cast<size_t>(W * H); ++i) {
        const uint32_t c = t->color[i];
        // The cast to uint8_t comes first because plain char may be signed: a byte of 0xC8 would
        // otherwise widen to 0xFFFFFFC8 and overwrite the other channels.
        const uint32_t g = static_cast<uint32_t>(static_cast<uint8_t>(want[3 * i])) << 16 |
                           static_cast<uint32_t>(static_cast<uint8_t>(want[3 * i + 1])) << 8 |
                           static_cast<uint8_t>(want[3 * i + 2]);
        // The top byte takes part in the comparison and is 0 in g, so an agreeing pixel of the
        // target has 0 there too. Pixels that both sides left at 0 count as agreeing.
        agree += c == g;
        covered += c != 0;
    }
    const double share = static_cast<double>(agree) / (W * H);
    std::printf(
        "llvmpipe textured: %lld parts filled, %lld clipped, %zu pixels covered, %zu of %d agree "
        "(%.3f%%)\n",
        static_cast<long long>(drawn.as_int()), static_cast<long long>(t->clipped), covered, agree,
        W * H, share * 100);
    // Two empty pictures would agree completely, so more than 25600 pixels must be covered as
    // well. The share of 0.99 lets up to 768 of the 76800 pixels differ.
    EXPECT_GT(covered, static_cast<size_t>(W * H / 3));
    EXPECT_GE(share, 0.99);
}

// A row filling the left three quarters of the picture at one depth, with
// and without haze, 8-bit and HDR, for depths on both sides of the start.
TEST(R3dFrame, HazeMatchesThePythonPort) {
    REQUIRE_PYTHON_NUMPY();
    // The haze runs from 10 to 55: 4 lies before the start, 10 on it, 10.02 just past it, and 60
    // and beyond past the end. The first entry has to be nearer than 10, for the reason given at
    // haze_linear below.
    const double depths[] = {4, 10, 10.02, 13.5, 25, 60, 240, 1e5};
    std::ostringstream in, ours;
    for (int hdr = 0; hdr < 2; ++hdr) {
        velth_test::ScriptVm s;
        // plane builds two triangles whose corners scale with z, from -z to z / 2 across and 25 /
        // 32 * z up and down, so the same pixels are covered at each depth. The columns to the
        // right stay at depth 0.
        eval(s, std::string("let t = r3d_target(64, 48") + (hdr ? ", {hdr: true}" : "") +
                    ")\nlet px = bytes_from_hex(\"c87d32ff\")\nr3d_texture_rgba(t, 1, 1, 1, px)\n"
                    "fn plane(z) {\n  let a = -32 / 32 * z\n  let b = 16 / 32 * z\n  let c = 25 / "
                    "32 * z\n"
                    "  return [{x0: a, y0: -c, z0: z, u0: 0, v0: 0, x1: b, y1: -c, z1: z, u1: 0, "
                    "v1: 0, x2: b, y2: c, "
                    "z2: z, u2: 0, v2: 0, tex: 1, flags: 2},\n"
                    "    {x0: a, y0: -c, z0: z, u0: 0, v0: 0, x1: b, y1: c, z1: z, u1: 0, v1: 0, "
                    "x2: a, y2: c, z2: z, "
                    "u2: 0, v2: 0, tex: 1, flags: 2}]\n}\n1");
        auto t = target_of(s, "t");
        ASSERT_TRUE(t);
        // Two draws per depth, both after the same clear: the first without haze becomes the
        // port's input, the second with haze is the result under test.
        for (double z : depths) {
            // Without haze: the colours and depths the haze starts from.
            eval(s, "r3d_options(t, {haze: nil})\nr3d_clear(t, 0x204060)\nr3d_draw_tex(t, plane(" +
                        num(z) + "))");
            in << "frame " << hdr << " 0.3 0.5 0.9 10 55\n";
            // Read before the second draw sets the haze, so these values are the ones the target
            // holds from the depth before. At the first depth this test has not set a haze yet,
            // but the port does not use the values there, since 1 / 4 is not below 1 / 10.
            if (hdr)
                in << num(t->haze_linear[0]) << ' ' << num(t->haze_linear[1]) << ' '
                   << num(t->haze_linear[2]) << '\n';
            // One line per pixel. The port reads exactly 64 * 48 lines before it looks for the
            // next frame header.
            for (size_t i = 0; i < t->depth.size(); ++i) {
                in << num(t->depth[i]);
                if (hdr) {
                    for (int k = 0; k < 3; ++k)
                        in << ' ' << num(t->hdr_color[3 * i + static_cast<size_t>(k)]);
                } else {
                    in << ' ' << t->color[i];
                }
                in << '\n';
            }
            eval(s,
                 "r3d_options(t, {haze: [0.3, 0.5, 0.9, 10, 55]})\nr3d_clear(t, "
                 "0x204060)\nr3d_draw_tex(t, plane(" +
                     num(z) + "))");
            for (size_t i = 0; i < t->depth.size(); ++i) {
                if (hdr) {
                    for (int k = 0; k < 3; ++k)
                        ours << (k ? " " : "") << num(t->hdr_color[3 * i + static_cast<size_t>(k)]);
                } else {
                    ours << t->color[i];
                }
                ours << '\n';
            }
        }
    }
    // The 8-bit haze looks up its weight by inverse depth in 1025 entries: z = 25 gives 10240 / 25
    // = 409.6, entry 409, weight 162 of 256, and a red of 200 moves towards 77 as (200 * 94 + 77 *
    // 162) >> 8 = 122. HDR evaluates the exponential per pixel instead. The float32 casts belong
    // to the result, because an exact match needs rounding at the same steps.
    const char* port = R"(
import math, sys
import numpy as np
f32 = np.float32
lines = sys.stdin.read().split("\n")
i = 0
out = []
while i < len(lines) and lines[i].startswith("frame"):
    _, hdr, r, g, b, start, end = lines[i].split()
    i += 1
    hdr, start, end = hdr == "1", float(start), float(end)
    cols = [min(max(float(c), 0.0), 1.0) for c in (r, g, b)]
    if hdr:
        lin = [f32(float(v)) for v in lines[i].split()]
        i += 1
    else:
        rgb = [int(math.floor(c * 255 + 0.5)) for c in cols]
        table = []
        for k in range(1025):
            z = 1e30 if k == 0 else start * 1024 / k
            w = min(1 - math.exp(-3 * max(z - start, 0) / (end - start)), 1) * 256
            table.append(int(math.floor(w + 0.5)))
    for _ in range(64 * 48):
        f = lines[i].split()
        i += 1
        d = f32(float(f[0]))
        if hdr:
            c = [f32(float(v)) for v in f[1:4]]
            if d != 0 and not (float(d) >= 1 / start):
                e = math.exp((1 / float(d) - start) * -3 / (end - start))
                w = f32(1 - e)
                c = [f32(c[k] + f32(f32(lin[k] - c[k]) * w)) for k in range(3)]
            out.append(" ".join("%.17g" % float(v) for v in c))
        else:
            c = int(f[1])
            if d != 0 and not (d >= f32(1 / start)):
                k = min(int(f32(d * f32(start * 1024))), 1024)
                t = table[k]
                if t:
                    ch = [(c >> 16) & 255, (c >> 8) & 255, c & 255]
                    ch = [(ch[j] * (256 - t) + rgb[j] * t) >> 8 for j in range(3)]
                    c = (c & 0xFF000000) | ch[0] << 16 | ch[1] << 8 | ch[2]
            out.append(str(c))
print("\n".join(out))
)";
    auto want = python(port, in.str());
    ASSERT_TRUE(want) << "the python port failed";
    // Comparing text here means comparing exact values: HDR numbers are printed with 17 digits on
    // both sides, so a difference in the last bit fails.
    EXPECT_EQ(ours.str(), *want);
    // Depth-0 pixels keep their colour; hazed ones moved.
    size_t kept = 0, moved = 0;
    std::istringstream a(ours.str()), b(in.str());
    (void)b;
    // 2113632 is the clear colour 0x204060. An HDR line holds three numbers and cannot equal it,
    // so those lines count as moved.
    for (std::string l; std::getline(a, l);) (l == "2113632" ? kept : moved)++;
    EXPECT_GT(kept, 0u);
    EXPECT_GT(moved, 0u);
}

// The same frame under VELTH_THREADS=1 and the default thread count.
TEST(R3dFrame, SameFrameWithOneThreadAndMany) {
    if (velth_test::windows_programs()) GTEST_SKIP() << "sets the thread count through the shell";
    const std::string scene = std::string(VELTH_SOURCE_DIR) + "/tests/r3d/frame_scene.vl";
    const std::string cmd = "'" + std::string(velth_test::velth_exe()) + "' run '" + scene + "'";
    auto one = velth_test::run_shell("VELTH_THREADS=1 " + cmd);
    auto many = velth_test::run_shell(cmd);
    auto four = velth_test::run_shell("VELTH_THREADS=4 " + cmd);
    ASSERT_EQ(one.status, 0) << one.err;
    // Without this check, three runs that printed nothing would pass as equal.
    EXPECT_FALSE(one.out.empty());
    EXPECT_EQ(one.out, many.out);
    EXPECT_EQ(one.out, four.out);
    std::printf("frame digests: %s", one.out.c_str());
}

TEST(R3dFrame, StatisticsCameraLimitsAndLightLevels) {
    velth_test::ScriptVm s;
    // sq returns one triangle at depth 2, and centre reads the first byte of pixel (8, 8), at
    // offset (8 * 16 + 8) * 4 = 544.
    eval(s,
         "let t = r3d_target(16, 16)\nr3d_options(t, {light_fall: 0})\nr3d_texture_rgba(t, 1, 1, "
         "1, bytes_from_hex(\"c8c8c8ff\"))\n"
         "fn sq(light, flags) {\n  return [{x0: -2, y0: -2, z0: 2, u0: 0, v0: 0, x1: 2, y1: -2, "
         "z1: 2, u1: 0, v1: 0, "
         "x2: 2, y2: 2, z2: 2, u2: 0, v2: 0, tex: 1, light: light, flags: flags}]\n}\n"
         "fn centre() { return bytes_get(r3d_pixels(t), (8 * 16 + 8) * 4, \"u8\") }\n1");
    auto t = target_of(s, "t");
    ASSERT_TRUE(t);
    // An empty frame resets the statistics and still counts as drawn.
    eval(s, "r3d_draw_tex(t, sq(255, 0))\n1");
    EXPECT_GT(t->pixels, 0);
    // Reset by hand, because the draw above may have set it; true afterwards then comes from the
    // empty frame.
    t->frame_drawn = false;
    EXPECT_EQ(outcome(s, "r3d_draw_tex(t, [])"), "0");
    EXPECT_EQ(t->pixels, 0);
    EXPECT_EQ(t->tris, 0);
    EXPECT_TRUE(t->frame_drawn);
    // Light levels clamp to 0..255; 0x209 loses 0x200 and is drawn in the
    // alpha-tested pass like 0x9 (shade over an opaque texel darkens).
    auto centre_with = [&](const std::string& light, const std::string& flags) {
        // Colour and depth are both cleared, so an earlier square can neither hide this one nor
        // show through it.
        return outcome(s, "r3d_clear(t, 0xFFFFFF)\nr3d_clear_depth(t)\nr3d_draw_tex(t, sq(" +
                              light + ", " + flags + "))\ncentre()");
    };
    EXPECT_EQ(centre_with("300", "0"), centre_with("255", "0"));
    EXPECT_EQ(centre_with("-5", "0"), centre_with("0", "0"));
    EXPECT_NE(centre_with("0", "0"), centre_with("255", "0"));
    EXPECT_EQ(centre_with("255", "0x209"), centre_with("255", "0x9"));
    EXPECT_EQ(t->pixels, 0);  // shading darkens without writing
    // Pitch and roll limits; the sun in view space is a unit vector, here
    // the world's up direction.
    t->sun_on = true;
    // Length 3 on purpose: the expected sun_view values below are those of a unit vector, so they
    // fail if the direction is not normalised.
    t->sun_dir = {0, 0, 3};
    eval(s, "r3d_draw_tex(t, [], 90, {x: 0, y: 0, z: 0, angle: 0, pitch: 120, roll: -60})\n1");
    // The requested pitch of 120 is drawn as 85. World up then has sin(85) = 0.996 along the view
    // direction, and the remaining cos(85) = 0.087 is split by the 45 degree roll into two parts
    // of 0.062.
    EXPECT_NEAR(t->pitch, 85 * std::numbers::pi / 180, 1e-12);
    EXPECT_NEAR(t->sun_view[2], std::sin(85 * std::numbers::pi / 180), 1e-12);
    const double c85 = std::cos(85 * std::numbers::pi / 180), r45 = std::sqrt(0.5);
    EXPECT_NEAR(t->up_view[1], r45 * c85, 1e-12);  // roll -60 drawn as -45
    EXPECT_NEAR(t->sun_view[0], r45 * c85, 1e-12);
    EXPECT_NEAR(t->sun_view[1], t->up_view[1], 1e-12);
    EXPECT_TRUE(t->frame_has_camera);
    // A nil camera must also undo what the previous frame left: the flag goes false and the pitch
    // returns from 85 degrees to 0.
    eval(s, "r3d_draw_tex(t, [], 90, nil)\n1");
    EXPECT_FALSE(t->frame_has_camera);
    EXPECT_EQ(t->pitch, 0);
}

TEST(R3dFrame, ThingsWithIdsFillTheIdPlane) {
    velth_test::ScriptVm s;
    // The camera stands 40 back at height 4, level with the middle of an 8 high sprite at the
    // origin, which therefore covers the picture's centre. The second thing, at y = 30, is in view
    // as well but has no id.
    eval(s,
         "let t = r3d_target(32, 32)\nr3d_options(t, {taa: true})\n"
         "r3d_texture(t, 0, 8, 8, bytes(64), bytes_fill(bytes(768), 90))\n"
         "r3d_sprite_set(t, 1, [{tex: 0, left: 4, top: 8}])\n"
         "r3d_draw_tex(t, [], 90, {x: -40, y: 0, z: 4, angle: 0}, [{set: 1, x: 0, y: 0, z: 0, id: "
         "42.7, flags: 2}, "
         "{set: 1, x: 0, y: 30, z: 0, flags: 2}])");
    auto t = target_of(s, "t");
    ASSERT_TRUE(t);
    ASSERT_EQ(t->pixel_ids.size(), 32u * 32u);
    // The id 42.7 is stored as 42. The plane holds positions in this list, not the ids themselves:
    // 0 at the centre stands for 42, and -1 marks a pixel without an id.
    EXPECT_EQ(t->frame_ids, std::vector<int64_t>{42});
    ASSERT_EQ(t->part_extras.size(), 1u);  // one pass touched
    EXPECT_EQ(t->part_extras[0].id_group, 0);
    EXPECT_EQ(t->pixel_ids[16 * 32 + 16], 0);
    EXPECT_EQ(t->pixel_ids[0], -1);
    // Two triangles for each of the two sprites, so the thing without an id was drawn too.
    EXPECT_EQ(t->tris, 4);
}

TEST(R3dFrame, SphereOutsideTheViewVolume) {
    auto t = make_r3d_target();
    t->width = 200;
    t->height = 100;
    const double f = 100;  // 90 degrees across
    struct Row {
        double x, y, z, r;
        bool outside;
    };
    // With a focal length of 100 on 200 x 100 pixels, the sides of the view lie at x = z and its
    // top and bottom at y = z / 2. A sphere that still touches the view is not outside: at x =
    // -10.5 the centre is 0.5 / sqrt(2) = 0.35 past the left plane, less than its radius of 1. At
    // z = -3 a radius of 2 stays behind the eye, while 4 reaches past it.
    const Row rows[] = {
        {0, 0, 10, 1, false},  {0, 0, -3, 2, true},   {0, 0, -3, 4, false},
        {-30, 0, 10, 1, true}, {30, 0, 10, 1, true},  {-10.5, 0, 10, 1, false},
        {0, 30, 10, 1, true},  {0, -30, 10, 1, true}, {0, 4, 10, 1, false},
    };
    for (const Row& r : rows)
        EXPECT_EQ(sphere_outside(*t, f, r.x, r.y, r.z, r.r), r.outside)
            << r.x << " " << r.y << " " << r.z;
}

// Corners far out of range, at the eye, or overflowing to infinity: only
// the one sound triangle is drawn, and nothing is written outside the
// picture (the sanitizer build checks the writes).
TEST(R3dFrame, HostileCornersAndRectangles) {
    velth_test::ScriptVm s;
    eval(
        s,
        "let t = r3d_target(16, 16)\nr3d_texture(t, 0, 2, 2, bytes(4), bytes_fill(bytes(768), 9))\n"
        "r3d_sprite_set(t, 0, [{tex: 0, left: 1e300, top: -1e300}])\n"
        "fn tri(a, b, c) {\n  return {x0: a, y0: b, z0: c, u0: 1e300, v0: -1e300, x1: -a, y1: b, "
        "z1: c, u1: 0, v1: 0, "
        "x2: 0, y2: -b, z2: 1, u2: 0, v2: 0, tex: 0}\n}\n1");
    // tri mirrors its first corner to -a, so with 1e308 the width between the corners is 2e308,
    // beyond the largest double of about 1.8e308, and becomes infinite. The triangle counted by
    // the first case is tri(1, 1, 0.05). The blits must return the target as usual for huge,
    // negative and vanishing sizes.
    const Case cases[] = {
        {"r3d_draw_tex(t, [tri(1e308, 1e308, 1), tri(1e308, 1, 1e-300), tri(1, 1, 0.05), "
         "tri(-1e200, 5, -1e200)])",
         "1"},
        {"r3d_draw_tex(t, [], 90, {x: 0, y: 0, z: 0, angle: 1e300}, [{set: 0, x: 1e300, y: 0, z: "
         "0}, {set: 0, x: 5, "
         "y: 0, z: 0, angle: -1e308}])",
         "0"},
        {"r3d_blit(t, 0, -1e300, -1e300, 1e301, 1e301, 255) == t", "true"},
        {"r3d_blit(t, 0, 1e300, 0, 4, 4, -1e300) == t", "true"},
        {"r3d_blit(t, 0, 3, 3, 1e-300, 1e-300, 255) == t", "true"},
    };
    expect_cases(s, cases);
}

// Shadow casters: rows and sprites that cast, in view space, with the
// texture kept only when it has transparent texels and the row's wrap.
TEST(R3dFrame, ShadowCastersOfRowsAndSprites) {
    velth_test::ScriptVm s;
    eval(s,
         "let t = r3d_target(32, 32)\nr3d_options(t, {shadows: {}})\n"
         "r3d_texture_rgba(t, 1, 1, 1, bytes_from_hex(\"c8c8c8ff\"))\n"
         "r3d_texture_rgba(t, 2, 1, 1, bytes_from_hex(\"c8c8c880\"))\n"
         "r3d_sprite_set(t, 1, [{tex: 2, left: 0, top: 1}])\n"
         "let cam = {x: 1, y: 2, z: 0.5, angle: 30, pitch: 10}\n"
         "fn row(tex, flags) {\n  return {x0: 6, y0: 2, z0: 0, u0: 0.25, v0: 1.5, x1: 6, y1: 3, "
         "z1: 0, u1: 2, v1: 3, x2: 6, y2: 2, z2: 1, u2: -1, v2: 7, tex: tex, flags: flags}\n}\n1");
    auto t = target_of(s, "t");
    ASSERT_TRUE(t);
    struct Row {
        const char* draw;
        size_t casters;
        bool tex, wrap;
    };
    // The half-transparent texture 2 is kept by its casters, while the opaque texture 1 leaves a
    // null pointer. Flag 0x4 turns wrapping off, and 0x8 or 0x10 stops a row or sprite from
    // casting. A sprite casts two triangles unless cast is false. Where casters is 0, the tex and
    // wrap columns are not tested.
    const Row rows[] = {
        {"[row(1, 0)], 90, cam", 1, false, true},
        {"[row(2, 0x4)], 90, cam", 1, true, false},
        {"[row(2, 0x201)], 90, cam", 1, true, true},
        {"[row(1, 0x8)], 90, cam", 0, false, false},
        {"[row(1, 0x10)], 90, cam", 0, false, false},
        {"[row(1, 0)]", 0, false, false},  // no camera: no shadows
        {"[], 90, cam, [{set: 1, x: 8, y: 2, z: 0}]", 2, true, false},
        {"[], 90, cam, [{set: 1, x: 8, y: 2, z: 0, cast: true}]", 2, true, false},
        {"[], 90, cam, [{set: 1, x: 8, y: 2, z: 0, cast: false}]", 0, false, false},
        {"[], 90, cam, [{set: 1, x: 8, y: 2, z: 0, flags: 8}]", 0, false, false},
        {"[], 90, cam, [{set: 1, x: 8, y: 2, z: 0, flags: 0x10}]", 0, false, false},
        {"[], 90, cam, [{set: 1, x: -500, y: 2, z: 0}]", 0, false, false},  // culled
    };
    for (const Row& r : rows) {
        eval(s, std::string("r3d_draw_tex(t, ") + r.draw + ")\n1");
        // The target is shared by the rows, so these counts also show that the list starts afresh
        // with each draw instead of growing.
        ASSERT_EQ(t->casters.size(), r.casters) << r.draw;
        for (const CTri& c : t->casters) {
            EXPECT_EQ(c.tex != nullptr, r.tex) << r.draw;
            EXPECT_EQ(c.wrap, r.wrap) << r.draw;
        }
    }
    // The corners are the view positions the triangle was set up with.
    eval(s, "r3d_draw_tex(t, [row(1, 0)], 90, cam)\n1");
    ASSERT_EQ(t->casters.size(), 1u);
    R3dCam cam;
    std::string err;
    ASSERT_TRUE(read_camera(eval(s, "cam"), cam, err, "test")) << err;
    const double world[3][5] = {{6, 2, 0, 0.25, 1.5}, {6, 3, 0, 2, 3}, {6, 2, 1, -1, 7}};
    for (int k = 0; k < 3; ++k) {
        double v[3];
        // The eye position is subtracted first because to_view takes an offset from the camera.
        // The expected corners are thus computed apart from the draw and allowed a rounding error
        // of 1e-12.
        cam.to_view(world[k][0] - cam.x, world[k][1] - cam.y, world[k][2] - cam.z, v);
        for (int a = 0; a < 3; ++a) EXPECT_NEAR(t->casters[0].p[3 * k + a], v[a], 1e-12);
        // Texture coordinates pass through without arithmetic, so they are compared exactly.
        EXPECT_EQ(t->casters[0].u[k], world[k][3]);
        EXPECT_EQ(t->casters[0].v[k], world[k][4]);
    }
    // Without shadows nothing is gathered; a cast that is not a boolean is
    // refused.
    eval(s, "r3d_options(t, {shadows: nil})\nr3d_draw_tex(t, [row(1, 0)], 90, cam)\n1");
    // The draw before this one left a caster in the list, so an empty list shows that old entries
    // are dropped too.
    EXPECT_TRUE(t->casters.empty());
    EXPECT_EQ(outcome(s, "r3d_draw_tex(t, [], 90, cam, [{set: 1, x: 8, y: 2, z: 0, cast: 1}])"),
              "error: r3d_draw_tex(): thing 0's cast wants true or false");
}

// The view-to-world transform undoes the camera for any point, and a frame
// without a camera keeps the last one's.
TEST(R3dFrame, ViewToWorldUndoesTheCamera) {
    velth_test::ScriptVm s;
    eval(s, "let t = r3d_target(8, 8)\n1");
    auto t = target_of(s, "t");
    ASSERT_TRUE(t);
    auto to_world = [&](const double v[3], double out[3]) {
        // Three rows of four, stored row by row: the first three entries of a row rotate and the
        // fourth, at index 3, 7 or 11, adds the eye position.
        const auto& m = t->view_to_world;
        for (int r = 0; r < 3; ++r)
            out[r] = m[4 * r] * v[0] + m[4 * r + 1] * v[1] + m[4 * r + 2] * v[2] + m[4 * r + 3];
    };
    {
        // Before any camera: the default one looks along +x with z up.
        const double fwd[3] = {0, 0, 1}, up[3] = {0, 1, 0}, right[3] = {1, 0, 0};
        // View axes are right, up, forward. With the default camera, forward becomes world +x, up
        // becomes +z and right becomes -y.
        double w[3];
        to_world(fwd, w);
        EXPECT_EQ(w[0], 1);
        to_world(up, w);
        EXPECT_EQ(w[2], 1);
        to_world(right, w);
        EXPECT_EQ(w[1], -1);
    }
    // Pitch and roll stay within the limits of 85 and 45 degrees, angles go beyond -180, and the
    // last camera leaves pitch and roll out.
    const char* cams[] = {
        "{x: 3, y: -2, z: 1.5, angle: 37, pitch: 20, roll: -10}",
        "{x: -100, y: 7, z: 0, angle: -190, pitch: -80, roll: 45}",
        "{x: 0, y: 0, z: 0, angle: 90}",
    };
    const double points[][3] = {{0, 0, 0}, {5, -3, 2}, {-40, 12, -7}};
    for (const char* c : cams) {
        eval(s, std::string("r3d_draw_tex(t, [], 90, ") + c + ")\n1");
        R3dCam cam;
        std::string err;
        ASSERT_TRUE(read_camera(eval(s, c), cam, err, "test")) << err;
        for (const auto& p : points) {
            double v[3], w[3];
            // Into view space with the camera's own code, then back with the target's matrix;
            // getting the point back shows that the two agree on both rotation and eye position.
            cam.to_view(p[0] - cam.x, p[1] - cam.y, p[2] - cam.z, v);
            to_world(v, w);
            for (int a = 0; a < 3; ++a) EXPECT_NEAR(w[a], p[a], 1e-9) << c;
        }
        double up[3];
        // Up is a direction, so the eye position is not subtracted here as it is for points.
        cam.to_view(0, 0, 1, up);
        for (int a = 0; a < 3; ++a) EXPECT_NEAR(t->view_up[a], up[a], 1e-15) << c;
    }
    // Taken after the last camera in the list, whose 90 degree angle differs from the default
    // view, so a reset to the default would be noticed.
    const auto kept = t->view_to_world;
    const auto kept_up = t->view_up;
    eval(s, "r3d_draw_tex(t, [])\n1");
    EXPECT_EQ(t->view_to_world, kept);
    EXPECT_EQ(t->view_up, kept_up);
}
