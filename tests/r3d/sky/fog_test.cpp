// r3d_fog against a float32 port of its row kernel over rows at known
// depths, its option rules and its message table; r3d_lights' messages.
#include <cstring>
#include <sstream>

#include "r3d/r3d_call.h"
#include "support/test_paths.h"

using namespace r3d_test;

namespace {

// Rows of four colours at depths 3 to 800 m, some of the picture left
// empty, seen by a camera above the fog's base.
const char* scene = R"(
let t = r3d_target(96, 64)
let px = bytes_from_hex("ff2040ff40c080ff8080ffffe0e0e0ff")
r3d_texture_rgba(t, 1, 2, 2, px)
r3d_options(t, {bilinear: false})
let rows = []
let depths = [3, 12, 40, 150, 800]
for k in range(len(depths)) {
  let d = depths[k]
  let y0 = d * (0.75 - k * 0.3)
  let y1 = y0 - d * 0.28
  rows = push(rows, {x0: d, y0: y0, z0: 20 - d * 0.5, u0: 0, v0: 0, x1: d, y1: y1, z1: 20 - d * 0.5, u1: 2, v1: 0,
                     x2: d, y2: y1, z2: 20 + d * 0.5, u2: 2, v2: 2, tex: 1, flags: 2})
}
let cam = {x: 0, y: 0, z: 20, angle: 0, pitch: 4}
r3d_draw_tex(t, rows, 75, {x: 0, y: 0, z: 20, angle: 0, pitch: 4})
0
)";

}  // namespace

// Each option set gets its own Vm and a newly drawn scene. The picture goes to fog_port.py as text
// before r3d_fog runs, since the fog writes over the colours in place; the fogged colours are then
// compared with the port's numbers pixel by pixel.
TEST(R3dFog, RowKernelMatchesFloat32Port) {
    REQUIRE_PYTHON_NUMPY();
    // One option set written twice: map is the script text for r3d_fog, port the same values as
    // plain numbers. The port string has to spell out the defaults that map leaves out, so a
    // changed default in r3d_fog needs a change here too.
    struct Opts {
        const char* map;
        const char* port;  // density base height far sun colour sun_colour glow strength
    };
    const Opts runs[] = {
        {"{}", "0.0006 0 250 40000 0 0 1 0.7 0.75 0.8 0 0 0 8 1"},
        {"{density: 0.004, base: 5, height: 60, far: 3000, color: [0.9, 0.5, 0.2], sun: [1, 0.2, "
         "0.3], sun_color: [0.8, 0.9, 1.5], glow: 3, strength: 0.8}",
         "0.004 5 60 3000 1 0.2 0.3 0.9 0.5 0.2 0.8 0.9 1.5 3 0.8"},
        // Clamped: strength above 1, colours outside 0..1; a zero sun.
        {"{density: 0.02, strength: 5, color: [2, -1, 0.5], sun: [0, 0, 0], sun_color: [1, 1, 1]}",
         "0.02 0 250 40000 0 0 0 2 -1 0.5 1 1 1 8 5"},
    };
    for (const Opts& o : runs) {
        velth_test::ScriptVm s;
        eval(s, scene);
        auto t = target_of(s, "t");
        ASSERT_TRUE(t);
        // The leading numbers are camera x, y, z, angle and pitch, then the field of view. They
        // repeat the script's cam and the 75 passed to r3d_fog, so these must change together.
        // center_y and y_scale are read from the target after the draw.
        std::ostringstream in;
        in << "0 0 20 0 4 75 " << t->center_y << ' ' << t->y_scale << ' ' << o.port << '\n'
           << t->width << ' ' << t->height << '\n';
        size_t empty = 0, depths = 0;
        for (size_t i = 0; i < t->color.size(); ++i) {
            uint32_t bits;
            // The depth travels as its 32-bit pattern, so no digits are lost in decimal text and
            // the port starts from the same float.
            std::memcpy(&bits, &t->depth[i], 4);
            in << t->color[i] << ' ' << bits << '\n';
            (t->depth[i] > 0 ? depths : empty)++;
        }
        // Of the 96 x 64 = 6144 pixels, enough must be drawn (depth above 0) and enough empty.
        // Without these floors a scene that drew nothing could still match the port.
        ASSERT_GT(depths, 1000u);
        ASSERT_GT(empty, 500u);
        EXPECT_EQ(outcome(s, std::string("r3d_fog(t, ") + o.map + ", cam, 75) == t"), "true");
        const std::string port = std::string(VELTH_SOURCE_DIR) + "/tests/r3d/fog_port.py";
        auto out = velth_test::run_oracle("/usr/bin/python3 '" + port + "'", in.str());
        ASSERT_TRUE(out) << "the port failed";
        std::istringstream r(*out);
        size_t off = 0, worst = 0, changed = 0;
        for (size_t i = 0; i < t->color.size(); ++i) {
            // A failed read leaves 0 here, so port output that ends early shows up as pixels that
            // are off instead of passing unseen.
            uint32_t want = 0;
            r >> want;
            const uint32_t got = t->color[i];
            size_t d = 0;
            // Compares the four bytes separately and keeps the largest gap. For got 0xFF405060 and
            // want 0xFF415060 the gap is 1, found at shift 16, where subtracting the whole words
            // would give 65536.
            for (int sh = 0; sh < 32; sh += 8)
                d = std::max<size_t>(
                    d, static_cast<size_t>(std::abs(static_cast<int>(got >> sh & 0xFF) -
                                                    static_cast<int>(want >> sh & 0xFF))));
            worst = std::max(worst, d);
            // A gap of 1 passes; 2 or more in one channel counts the pixel as off.
            off += d > 1;
            changed += got != 0;
        }
        EXPECT_EQ(off, 0u) << o.map;
        EXPECT_GT(changed, 0u);
        std::printf("fog %s: %zu pixels, worst step %zu\n", o.map, t->color.size(), worst);
    }
}

// One Vm serves the whole test and the steps build on each other. The density 0 call and the
// refused calls are checked against the hash in before, so the "thick" call, which does fog t, has
// to come last. It then clears colour and depth and redraws, so that the default fog starts from
// the same picture.
TEST(R3dFog, OptionsAndMessages) {
    velth_test::ScriptVm s;
    eval(s, std::string(scene) +
                "let h = r3d_target(8, 8, {hdr: true})\nlet before = "
                "sha256(r3d_pixels(t))\n0");
    // fog_on reads "none" until a fog call is accepted; the density 0 call turns it to "cpu"
    // although it changes no byte.
    EXPECT_EQ(outcome(s, "r3d_stats(t).fog_on"), "\"none\"");
    // density 0 leaves every byte as it was; a density that is not a
    // number keeps the default.
    EXPECT_EQ(outcome(s, "r3d_fog(t, {density: 0}, cam, 75)\nsha256(r3d_pixels(t)) == before"),
              "true");
    EXPECT_EQ(outcome(s, "r3d_stats(t).fog_on"), "\"cpu\"");
    // Some rows pin the order of checks and the limits. With both sun and color wrong the message
    // names color, though sun is written first. The fov values 1 and 179 are themselves refused,
    // as are height 0 and glow 0, while density 0 was accepted above.
    const Case cases[] = {
        {"r3d_fog(5, {}, cam, 75)",
         "error: r3d_fog() wants an r3d target (r3d_target) as its first argument, got a int"},
        {"r3d_fog(h, {}, cam, 75)",
         "error: r3d_fog(): an hdr target takes r3d_options' atmosphere for its fog"},
        {"r3d_fog(t, [], cam, 75)",
         "error: r3d_fog(): opts is a map {density, base, height, color, sun, sun_color, glow, "
         "far, strength}"},
        {"r3d_fog(t, {}, cam, \"75\")", "error: r3d_fog() wants a number, got a string"},
        {"r3d_fog(t, {color: [1, 2]}, cam, 75)", "error: r3d_fog(): color wants 3 numbers"},
        {"r3d_fog(t, {sun: 5, color: [1, 2, \"x\"]}, cam, 75)",
         "error: r3d_fog(): color wants 3 numbers"},
        {"r3d_fog(t, {sun: [0, 1]}, cam, 75)", "error: r3d_fog(): sun wants 3 numbers"},
        {"r3d_fog(t, {sun_color: \"red\"}, cam, 75)",
         "error: r3d_fog(): sun_color wants 3 numbers"},
        {"r3d_fog(t, {density: -1}, cam, 75)",
         "error: r3d_fog(): density is at least 0; height, far and glow above 0"},
        {"r3d_fog(t, {height: 0}, cam, 75)",
         "error: r3d_fog(): density is at least 0; height, far and glow above 0"},
        {"r3d_fog(t, {far: -5}, cam, 75)",
         "error: r3d_fog(): density is at least 0; height, far and glow above 0"},
        {"r3d_fog(t, {glow: 0}, cam, 75)",
         "error: r3d_fog(): density is at least 0; height, far and glow above 0"},
        {"r3d_fog(t, {}, cam, 1)", "error: r3d_fog(): fov_deg must be between 1 and 179"},
        {"r3d_fog(t, {}, cam, 179)", "error: r3d_fog(): fov_deg must be between 1 and 179"},
        {"r3d_fog(t, {}, {x: 0}, 75)",
         "error: r3d_fog(): the camera wants numbers x, y, z and angle"},
        {"r3d_fog(t, {}, 5, 75)", "error: r3d_fog(): the camera wants a map {x, y, z, angle}"},
    };
    expect_cases(s, cases);
    // A refused call leaves the pixels as they were.
    EXPECT_EQ(outcome(s, "sha256(r3d_pixels(t)) == before"), "true");
    // "thick" is ignored: the same as the default.
    EXPECT_EQ(outcome(s,
                      "r3d_fog(t, {density: \"thick\"}, cam, 75)\nlet a = "
                      "sha256(r3d_pixels(t))\nr3d_clear(t, 0)\nr3d_clear_depth(t)\nr3d_draw_tex(t, "
                      "rows, 75, cam)\nr3d_fog(t, {}, "
                      "cam, 75)\na == sha256(r3d_pixels(t))"),
              "true");
}

TEST(R3dLights, Messages) {
    velth_test::ScriptVm s;
    eval(s, "let t = r3d_target(8, 8)\n0");
    // The call's result is the number of lights kept, so entries with radii 0, 2 and -1 give 1.
    // The closing row with an empty list removes that kept light, which the emptiness check after
    // the table depends on.
    const Case cases[] = {
        {"r3d_lights(5, [])",
         "error: r3d_lights() wants an r3d target (r3d_target) as its first argument, got a int"},
        {"r3d_lights(t, {})", "error: r3d_lights() wants a list, got a map"},
        {"r3d_lights(t, [{x: 0, y: 0, z: 0, radius: 1, r: 1, g: 1, b: 1}, 5])",
         "error: r3d_lights(): light 1 is a int, not a map"},
        {"r3d_lights(t, [{x: 0, y: 0, z: 0, radius: 1, r: 1, g: 1}])",
         "error: r3d_lights(): light 0 needs numbers x y z radius r g b"},
        {"r3d_lights(t, [{x: 0, y: \"0\", z: 0, radius: 1, r: 1, g: 1, b: 1}])",
         "error: r3d_lights(): light 0 needs numbers x y z radius r g b"},
        {"r3d_lights(t, [{x: 0, y: 0, z: 0, radius: 1, r: 1, g: 1, b: 1, shadow: 1}])",
         "error: r3d_lights(): light 0's shadow wants true or false"},
        // Radius 0, below 0 or NaN is dropped without a message; the index
        // still counts it.
        {"r3d_lights(t, [{x: 0, y: 0, z: 0, radius: 0, r: 1, g: 1, b: 1}, {x: 0, y: 0, z: 0, "
         "radius: 2, r: 1, g: 1, b: 1, shadow: true}, {x: 0, y: 0, z: 0, radius: -1, r: 1, g: 1, "
         "b: 1}])",
         "1"},
        {"r3d_lights(t, [{x: 0, y: 0, z: 0, radius: 0, r: 1, g: 1, b: 1}, {x: 0, y: 0, z: 0, "
         "radius: 3, r: 1, g: 1, b: 1}, 7])",
         "error: r3d_lights(): light 2 is a int, not a map"},
        {"r3d_lights(t, [])", "0"},
    };
    expect_cases(s, cases);
    auto t = target_of(s, "t");
    ASSERT_TRUE(t);
    EXPECT_TRUE(t->lights.empty());
    eval(s, "r3d_lights(t, [{x: 1, y: 2, z: 3, radius: 4, r: 5, g: 6, b: 7, shadow: true}])\n0");
    EXPECT_EQ(outcome(s, "r3d_lights(t, [{x: 1}])"),
              "error: r3d_lights(): light 0 needs numbers x y z radius r g b");
    // The refused call left the list as it was.
    ASSERT_EQ(t->lights.size(), 1u);
    EXPECT_EQ(t->lights[0].radius, 4);
    EXPECT_TRUE(t->lights[0].shadow);
}
