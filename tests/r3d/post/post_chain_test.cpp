// The post chain as scripts meet it: effects run once per drawn frame and
// the frame is closed on every call; temporal anti-aliasing on real frames
// against the numpy port; motion vectors out through r3d_motion; r3d_post
// and r3d_grade; the same frames under any thread count.
#include "r3d/post/post_chain.h"

#include <cmath>
#include <filesystem>
#include <sstream>

#include "r3d/r3d_call.h"

using namespace r3d_test;

namespace {

std::vector<float> floats_of(const Value& v) {
    const auto b = v.as_bytes();
    std::vector<float> out(b.size() / 4);
    std::memcpy(out.data(), b.data(), out.size() * 4);
    return out;
}

void put(const std::string& dir, const char* name, const std::vector<float>& v) {
    std::ofstream f(dir + "/" + name + ".f32", std::ios::binary);
    f.write(reinterpret_cast<const char*>(v.data()),
            static_cast<std::streamsize>(v.size() * sizeof(float)));
}

std::vector<float> port(const std::string& dir, const std::string& pass,
                        const std::vector<double>& args) {
    std::ostringstream cmd;
    cmd.precision(17);
    cmd << "/usr/bin/python3 '" << VELTH_SOURCE_DIR << "/tests/r3d/post_port.py' " << pass << " '"
        << dir << "'";
    for (double a : args) cmd << ' ' << a;
    auto out = velth_test::run_oracle(cmd.str(), "");
    if (!out || out->find("ok") == std::string::npos) return {};
    return floats_of(make_bytes([&] {
        const std::string s = read_text(dir + "/out.f32");
        return std::vector<uint8_t>(s.begin(), s.end());
    }()));
}

std::vector<float> depth_of(const R3dTarget& t) {
    return std::vector<float>(t.depth.data(), t.depth.data() + t.depth.size());
}

// Lit, textured rows in front of a camera at the origin looking along +x.
const char* kScene = R"(
fn rows_of(seed) {
  let rows = []
  let s = seed
  for i in range(60) {
    s = (s * 1103515245 + 12345) % 2147483648
    let cx = 4 + s % 20
    s = (s * 1103515245 + 12345) % 2147483648
    let cy = (s % 16) - 8
    s = (s * 1103515245 + 12345) % 2147483648
    let cz = (s % 10) - 5
    rows = push(rows, {x0: cx, y0: cy, z0: cz, u0: 0, v0: 0, x1: cx, y1: cy - 3, z1: cz, u1: 4, v1: 0,
      x2: cx, y2: cy, z2: cz + 3, u2: 0, v2: 4, tex: 1, light: 120 + i})
  }
  return rows
}
let px = bytes(4 * 4 * 4)
for i in range(64) {
  bytes_set(px, i, "u8", (i * 97 + 13) % 256)
}
let rows = rows_of(5)
let cam = {x: 0, y: 0, z: 0, angle: 0}
fn target(hdr, opts) {
  let t = r3d_target(48, 36, {hdr: hdr})
  r3d_texture_rgba(t, 1, 4, 4, px)
  r3d_options(t, opts)
  return t
}
1
)";

// A quad at five metres that moves one metre to the right between frames.
const char* kQuad = R"(
fn f32s(xs) {
  let b = bytes(len(xs) * 4)
  for i in range(len(xs)) {
    bytes_set(b, i * 4, "f32le", xs[i])
  }
  return b
}
let quad = f32s([0, 1, -1, 0, -1, -1, 0, -1, 1, 0, 1, -1, 0, -1, 1, 0, 1, 1])
r3d_model(m, 1, {up: "z", nodes: [{}], prims: [{positions: quad, tex: 1, uvs: bytes(48)}]})
fn at(y) {
  r3d_clear(m, 0)
  r3d_draw_tex(m, [], 90, cam, [{model: 1, x: 5, y: y, z: 0, id: 3}])
  r3d_pixels(m)
  return 1
}
at(0)
at(-1)
)";

}  // namespace

TEST(R3dPostChain, TaaStartsFromTheFrameThenFollowsThePort) {
    REQUIRE_PYTHON_NUMPY();
    velth_test::ScriptVm s;
    eval(s, kScene);
    eval(s, "let p = target(true, {taa: true})\nlet q = target(true, {})\n1");
    auto t = target_of(s, "p");
    // The first frame after taa is switched on has no history.
    const auto with =
        floats_of(eval(s, "r3d_draw_tex(p, rows, 75, cam)\nr3d_pixels(p, \"linear\")"));
    const auto without =
        floats_of(eval(s, "r3d_draw_tex(q, rows, 75, cam)\nr3d_pixels(q, \"linear\")"));
    EXPECT_EQ(with, without);
    const std::string dir = velth_test::temp_path("velth-taa");
    std::filesystem::create_directories(dir);
    for (int frame = 0; frame < 2; ++frame) {
        eval(s, "r3d_clear(p, 0)\nr3d_draw_tex(p, rows, 75, cam)");
        // A static scene: the jittered frame reprojects onto itself.
        EXPECT_NE(t->taa_jitter[0], 0);
        put(dir, "colour", t->hdr_color);
        put(dir, "depth", depth_of(*t));
        put(dir, "history", t->history);
        put(dir, "prev_depth", t->prev_depth);
        const auto got = floats_of(eval(s, "r3d_pixels(p, \"linear\")"));
        for (float m : t->motion) ASSERT_NEAR(m, 0, 1e-4);
        put(dir, "motion", t->motion);
        const auto want = port(dir, "taa", {48, 36, 1, 1, 0});
        ASSERT_EQ(got.size(), want.size());
        size_t bad = 0;
        for (size_t i = 0; i < got.size(); ++i) bad += !(std::fabs(got[i] - want[i]) <= 1e-5);
        EXPECT_EQ(bad, 0u) << frame;
    }
    std::filesystem::remove_all(dir);
}

TEST(R3dPostChain, MotionVectorsOfCameraAndThings) {
    velth_test::ScriptVm s;
    eval(s, kScene);
    eval(s, "let m = target(false, {taa: true})\n1");
    auto t = target_of(s, "m");
    // Before any frame: zeros of the frame's shape, a tensor of three
    // dimensions that the matrix builtins refuse.
    EXPECT_EQ(outcome(s, "tensor_shape(r3d_motion(m))"), "[36, 48, 2]");
    EXPECT_EQ(outcome(s, "len(tensor_bytes(r3d_motion(m)))"), "13824");
    for (float v : floats_of(eval(s, "tensor_bytes(r3d_motion(m))"))) ASSERT_EQ(v, 0.0f);
    EXPECT_EQ(outcome(s, "tensor_matmul(r3d_motion(m), r3d_motion(m))").rfind("error: ", 0), 0u);
    EXPECT_EQ(outcome(s, "r3d_motion(m, 1)").rfind("error: ", 0), 0u);
    EXPECT_EQ(outcome(s, "r3d_motion(3)").rfind("error: r3d_motion() wants an r3d target", 0), 0u);

    // A rigid thing moved one metre to the right at five metres: f / 5
    // pixels to the right; nothing drawn around it keeps zero.
    eval(s, kQuad);
    const size_t n = 48 * 36;
    ASSERT_EQ(t->motion.size(), 2 * n);
    size_t on = 0;
    for (size_t i = 0; i < n; ++i) {
        if (t->depth[i] > 0) {
            ++on;
            EXPECT_NEAR(t->motion[2 * i], 24.0 / 5, 1e-3) << i;
            EXPECT_NEAR(t->motion[2 * i + 1], 0, 1e-3) << i;
        } else {
            EXPECT_NEAR(t->motion[2 * i], 0, 1e-6);
        }
    }
    EXPECT_GT(on, 50u);

    if (velth_test::windows_programs()) return;
    VELTH_REQUIRE_ORACLE("/usr/bin/python3 -c 'import numpy'");
    // The camera moves and turns: the port of the motion pass predicts the
    // vectors from the depth plane and the two cameras.
    eval(s, "r3d_clear(m, 0)\nr3d_draw_tex(m, rows, 75, cam)\nr3d_pixels(m)");
    const double f = t->focal;
    eval(s,
         "r3d_clear(m, 0)\nr3d_draw_tex(m, rows, 75, {x: 0.4, y: -0.3, z: 0.2, angle: 3, "
         "pitch: 2})");
    const double jx = t->taa_jitter[0], jy = t->taa_jitter[1];
    const std::string dir = velth_test::temp_path("velth-motion");
    std::filesystem::create_directories(dir);
    put(dir, "depth", depth_of(*t));
    // The vectors are made when the frame is read.
    const Value mv = eval(s, "r3d_pixels(m)\ntensor_bytes(r3d_motion(m))");
    const auto got = floats_of(mv);
    const auto want =
        port(dir, "motion", {48, 36, 3, 2, 0.4, -0.3, 0.2, f, 0, 0, 0, 0, 0, f, jx, jy, 0.5, 1});
    std::filesystem::remove_all(dir);
    ASSERT_EQ(got.size(), want.size());
    double worst = 0, largest = 0;
    for (size_t i = 0; i < got.size(); ++i) {
        worst = std::max(worst, std::fabs(static_cast<double>(got[i]) - want[i]));
        largest = std::max(largest, std::fabs(static_cast<double>(want[i])));
    }
    EXPECT_LT(worst, 1e-3);
    EXPECT_GT(largest, 1.0);
}

TEST(R3dPostChain, EffectsRunOncePerFrameAndEveryCallCloses) {
    velth_test::ScriptVm s;
    eval(s, kScene);
    eval(s,
         "let a = target(false, {})\nlet b = target(false, {})\n"
         "let c = target(false, {dof: [3, 1, 12]})\n1");
    // Bloom is an HDR effect (r3d_options refuses it on 8 bits): should it
    // be on, an 8-bit frame reads as if it were off.
    target_of(s, "a")->bloom_on = true;
    target_of(s, "a")->bloom = {5, 1};
    const char* frame = "r3d_draw_tex(%, rows, 75, cam)\nr3d_pixels(%)";
    auto draw = [&](const char* name) {
        std::string src = frame;
        for (size_t at; (at = src.find('%')) != std::string::npos;) src.replace(at, 1, name);
        return bytes_of(eval(s, src));
    };
    const auto plain = draw("b");
    EXPECT_EQ(draw("a"), plain);
    EXPECT_NE(draw("c"), plain);
    // A second post without a new frame runs no effect, but still closes.
    auto t = target_of(s, "c");
    eval(s, "r3d_options(c, {taa: true})\nr3d_draw_tex(c, rows, 75, cam, [])\nr3d_post(c)");
    const auto once = bytes_of(eval(s, "r3d_pixels(c)"));
    const int32_t counter = t->frame_counter;
    t->frame_transforms.push_back({});
    t->frame_ids.push_back(4);
    eval(s, "r3d_post(c)");
    EXPECT_EQ(bytes_of(eval(s, "r3d_pixels(c)")), once);
    EXPECT_EQ(t->frame_counter, (counter + 1) % 8);
    EXPECT_EQ(t->prev_transforms.size(), 1u);
    eval(s, "r3d_post(c)");
    EXPECT_TRUE(t->prev_transforms.empty());
    EXPECT_EQ(t->taa_ms, 0);
}

TEST(R3dPostChain, PostAndGradeBuiltins) {
    velth_test::ScriptVm s;
    eval(s, "let e = r3d_target(2, 1)\nlet h = r3d_target(2, 1, {hdr: true})\n1");
    const Case cases[] = {
        // 8-bit: without grade nothing changes; saturation 0 gives the
        // integer luma (54, 183, 19) / 256.
        {"r3d_clear(e, 0xC86432)\nr3d_grade(e) == e", "true"},
        {"bytes_hex(r3d_pixels(e))", "\"c86432ffc86432ff\""},
        {"r3d_options(e, {grade: [0, 0]})\nr3d_grade(e)\nbytes_hex(r3d_pixels(e))",
         "\"757575ff757575ff\""},
        // r3d_post grades an 8-bit target whose grade is on.
        {"r3d_clear(e, 0xC86432)\nr3d_post(e) == e\nbytes_hex(r3d_pixels(e))",
         "\"757575ff757575ff\""},
        // HDR: r3d_grade resolves, with the grade applied: 0.5 is 188; with
        // saturation 0 the grey of the Rec. 709 luminance.
        {"r3d_clear(h, 0)\nr3d_options(h, {grade: nil})\nr3d_grade(h) == h", "true"},
        {"r3d_post(1)",
         "error: r3d_post() wants an r3d target (r3d_target) as its first argument, "
         "got a int"},
        {"r3d_grade(nil)",
         "error: r3d_grade() wants an r3d target (r3d_target) as its first argument, got a nil"},
    };
    expect_cases(s, cases);
    auto h = target_of(s, "h");
    h->hdr_color = {0.5f, 0.5f, 0.5f, 1.0f, 0.0f, 0.0f};
    eval(s, "r3d_grade(h)");
    EXPECT_EQ(h->color[0] & 0xFFFFFF, 0xBCBCBCu);
    h->hdr_color = {1.0f, 0.0f, 0.0f, 0.0f, 1.0f, 0.0f};
    eval(s, "r3d_options(h, {grade: [0, 0]})\nr3d_grade(h)");
    // Grey at 0.2126 and 0.7152: sRGB bytes 127 and 220.
    EXPECT_EQ(h->color[0] & 0xFFFFFF, 0x7F7F7Fu);
    EXPECT_EQ(h->color[1] & 0xFFFFFF, 0xDCDCDCu);
}

// The same post-processed frames under VELTH_THREADS=1 and the default.
TEST(R3dPostChain, SameFramesWithOneThreadAndMany) {
    if (velth_test::windows_programs()) GTEST_SKIP() << "sets the thread count through the shell";
    const std::string scene = std::string(VELTH_SOURCE_DIR) + "/tests/r3d/post_scene.vl";
    const std::string cmd = "'" + std::string(velth_test::velth_exe()) + "' run '" + scene + "'";
    auto one = velth_test::run_shell("VELTH_THREADS=1 " + cmd);
    auto many = velth_test::run_shell(cmd);
    ASSERT_EQ(one.status, 0) << one.err;
    EXPECT_FALSE(one.out.empty());
    EXPECT_EQ(one.out, many.out);
    std::printf("post digests: %s", one.out.c_str());
}

// With sparse filling the triangles are drawn through a smaller target:
// their motion records are brought to full-size pixels.
TEST(R3dPostChain, MotionOfThingsDrawnSparsely) {
    velth_test::ScriptVm s;
    eval(s, kScene);
    eval(s, "let m = target(false, {taa: true, fill_scale: 0.5})\n1");
    eval(s, kQuad);
    auto t = target_of(s, "m");
    const size_t n = 48 * 36;
    ASSERT_EQ(t->motion.size(), 2 * n);
    size_t on = 0;
    for (size_t i = 0; i < n; ++i) {
        if (t->depth[i] > 0 && t->fill_mask[i]) {
            ++on;
            EXPECT_NEAR(t->motion[2 * i], 24.0 / 5, 1e-3) << i;
            EXPECT_NEAR(t->motion[2 * i + 1], 0, 1e-3) << i;
        }
    }
    EXPECT_GT(on, 10u);
}
