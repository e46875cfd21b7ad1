// The post passes against a numpy port (motion vectors, temporal
// anti-aliasing, depth of field, motion blur, bloom), the chain that runs
// them once per drawn frame, and the builtins r3d_post, r3d_grade and
// r3d_motion.
#include <cmath>
#include <filesystem>
#include <random>
#include <sstream>

#include "r3d/post/bloom.h"
#include "r3d/post/dof.h"
#include "r3d/post/motion.h"
#include "r3d/post/motion_blur.h"
#include "r3d/post/post_chain.h"
#include "r3d/post/taa.h"
#include "r3d/r3d_call.h"
#include "tensor/tensor.h"

using namespace r3d_test;

namespace {

// A folder of float32 planes that the port reads.
struct PortFolder {
    std::string dir = velth_test::temp_path("velth-post");
    PortFolder() { std::filesystem::create_directories(dir); }
    ~PortFolder() {
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
    void put(const char* name, const std::vector<float>& v) const {
        std::ofstream f(dir + "/" + name + ".f32", std::ios::binary);
        f.write(reinterpret_cast<const char*>(v.data()),
                static_cast<std::streamsize>(v.size() * sizeof(float)));
    }
    // The port's output for one pass, or empty when it failed.
    std::vector<float> run(const std::string& pass, const std::vector<double>& args) const {
        std::ostringstream cmd;
        cmd.precision(17);
        cmd << "/usr/bin/python3 '" << VELTH_SOURCE_DIR << "/tests/r3d/post_port.py' " << pass
            << " '" << dir << "'";
        for (double a : args) cmd << ' ' << a;
        auto out = velth_test::run_oracle(cmd.str(), "");
        if (!out || out->find("ok") == std::string::npos) return {};
        const std::string bytes = read_text(dir + "/out.f32");
        std::vector<float> v(bytes.size() / 4);
        std::memcpy(v.data(), bytes.data(), v.size() * 4);
        return v;
    }
};

std::shared_ptr<R3dTarget> planes(int32_t w, int32_t h) {
    auto t = make_r3d_target();
    t->width = w;
    t->height = h;
    const size_t n = static_cast<size_t>(w) * h;
    t->color.fill(n, 0);
    t->depth.fill(n, 0.0f);
    return t;
}

std::vector<float> noise(size_t n, uint32_t seed, float lo, float hi) {
    std::mt19937 g(seed);
    std::uniform_real_distribution<float> d(lo, hi);
    std::vector<float> v(n);
    for (float& x : v) x = d(g);
    return v;
}

std::vector<float> depth_of(const R3dTarget& t) {
    return std::vector<float>(t.depth.data(), t.depth.data() + t.depth.size());
}

void expect_near_all(const std::vector<float>& got, const std::vector<float>& want, double tol,
                     const std::string& what) {
    ASSERT_EQ(got.size(), want.size()) << what;
    size_t bad = 0;
    for (size_t i = 0; i < got.size(); ++i)
        if (!(std::fabs(got[i] - want[i]) <= tol)) {
            if (bad++ < 5)
                ADD_FAILURE() << what << " at " << i << ": " << got[i] << " vs " << want[i];
        }
    EXPECT_EQ(bad, 0u) << what;
}

}  // namespace

TEST(R3dPost, MatInverse) {
    const std::array<double, 12> m{0, -2, 0, 1, 3, 0, 0, 2, 0, 0, 0.5, -4};
    std::array<double, 12> inv{};
    ASSERT_TRUE(mat34_inverse(m, inv));
    // m · inv is the identity, translation included.
    const double p[3] = {0.3, -1.7, 2.5};
    double q[3], r[3];
    for (int k = 0; k < 3; ++k)
        q[k] = m[4 * k] * p[0] + m[4 * k + 1] * p[1] + m[4 * k + 2] * p[2] + m[4 * k + 3];
    for (int k = 0; k < 3; ++k)
        r[k] = inv[4 * k] * q[0] + inv[4 * k + 1] * q[1] + inv[4 * k + 2] * q[2] + inv[4 * k + 3];
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(r[k], p[k], 1e-12);
    // Singular: false, and out is left alone.
    std::array<double, 12> out{7};
    EXPECT_FALSE(mat34_inverse({1, 0, 0, 0, 0, 1e-10, 0, 0, 0, 0, 1e-9, 0}, out));
    EXPECT_EQ(out[0], 7);
}

// Things without triangle records move by their instance transforms: the
// delta previous x current^-1 takes a point back to where it was.
TEST(R3dPost, MotionOfInstancesByTheirTransforms) {
    auto t = planes(32, 24);
    const size_t n = 32 * 24;
    t->focal = 16;
    t->prev_focal = 16;
    t->prev_right = {0, -1, 0};
    t->prev_up = {0, 0, 1};
    t->prev_forward = {1, 0, 0};
    t->prev_camera_valid = true;
    t->frame_has_camera = true;
    t->ids_wanted = true;
    t->pixel_ids.assign(n, -1);
    t->pixel_motion.assign(n, -1);
    for (size_t i = 0; i < n; ++i) {
        const size_t x = i % 32;
        t->depth[i] = x < 24 ? 0.2f : 0.0f;
        if (x < 24) t->pixel_ids[i] = x < 12 ? 0 : 1;
    }
    // Instance 0 turned a quarter and moved one metre to the right; 1 is new.
    t->frame_transforms = {{0, -1, 0, 5, 1, 0, 0, -1, 0, 0, 1, 0},
                           {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0}};
    t->frame_ids = {10, 11};
    t->prev_transforms[10] = {0, -1, 0, 5, 1, 0, 0, 0, 0, 0, 1, 0};
    motion_pass(*t);
    ASSERT_EQ(t->motion.size(), 2 * n);
    for (size_t i = 0; i < n; ++i) {
        const size_t x = i % 32;
        EXPECT_NEAR(t->motion[2 * i], x < 12 ? 16.0 / 5 : 0.0, 1e-4) << i;
        EXPECT_NEAR(t->motion[2 * i + 1], 0, 1e-4) << i;
    }
    // Without a previous camera every vector is zero.
    t->prev_camera_valid = false;
    motion_pass(*t);
    for (float v : t->motion) ASSERT_EQ(v, 0.0f);
}

TEST(R3dPost, HaltonJitterAndItsReset) {
    EXPECT_EQ(halton(1, 2), 0.5);
    EXPECT_EQ(halton(3, 2), 0.75);
    EXPECT_NEAR(halton(2, 3), 2.0 / 3, 1e-15);
    EXPECT_NEAR(halton(3, 3), 1.0 / 9, 1e-15);
    EXPECT_NEAR(halton(4, 3), 4.0 / 9, 1e-15);
    velth_test::ScriptVm s;
    eval(s, "let t = r3d_target(8, 8)\nr3d_options(t, {taa: true})\n1");
    auto t = target_of(s, "t");
    // Each closed frame moves the jitter on: index k gives Halton(k + 1).
    for (uint32_t k = 1; k <= 9; ++k) {
        eval(s, "r3d_post(t)");
        const uint32_t n = k % 8 + 1;
        EXPECT_EQ(t->frame_counter, static_cast<int32_t>(k % 8));
        EXPECT_NEAR(t->taa_jitter[0], halton(n, 2) - 0.5, 1e-15) << k;
        EXPECT_NEAR(t->taa_jitter[1], halton(n, 3) - 0.5, 1e-15) << k;
    }
    // Below full fill the jitter is 0; turning taa off sets it to 0.
    eval(s, "r3d_options(t, {fill_scale: 0.5})\nr3d_post(t)");
    EXPECT_EQ(t->taa_jitter[0], 0);
    EXPECT_EQ(t->taa_jitter[1], 0);
    eval(s, "r3d_options(t, {fill_scale: 1})\nr3d_post(t)");
    EXPECT_NE(t->taa_jitter[0], 0);
    eval(s, "r3d_options(t, {taa: false})");
    EXPECT_EQ(t->taa_jitter[0], 0);
}

TEST(R3dPost, PassesThatLeaveTheFrameAlone) {
    auto t = planes(24, 20);
    const size_t n = 24 * 20;
    const auto colour = noise(3 * n, 1, 0, 4);
    const auto depth = noise(n, 2, 0.001f, 1);
    std::copy(depth.begin(), depth.end(), t->depth.data());
    // Depth of field with max_px 0: no pixel is out of focus.
    t->dof = {10, 5, 0};
    auto c = colour;
    dof_pass(*t, c);
    EXPECT_EQ(c, colour);
    // Motion blur with shutter 0: every velocity is 0.
    t->motion = noise(2 * n, 3, -20, 20);
    t->motion_blur = {0, 32, 8};
    blur_pass(*t, c);
    EXPECT_EQ(c, colour);
    // Without a motion buffer of the frame's size blur does nothing.
    t->motion_blur = {1, 32, 8};
    t->motion.resize(10);
    blur_pass(*t, c);
    EXPECT_EQ(c, colour);
    // Bloom of a single texel has no level to spread over.
    auto one = planes(1, 1);
    std::vector<float> px{5, 6, 7};
    bloom_pass(*one, px);
    EXPECT_EQ(px, (std::vector<float>{5, 6, 7}));
}

TEST(R3dPost, TentBlurKeepsTheLightAtTheBorders) {
    for (auto [w, h] : {std::pair{1, 1}, {1, 5}, {4, 3}, {7, 6}}) {
        auto img = noise(3 * static_cast<size_t>(w) * h, 9, 0, 10);
        double before = 0, after = 0;
        for (float v : img) before += v;
        tent_blur3(w, h, img);
        for (float v : img) after += v;
        EXPECT_NEAR(after, before, 1e-3 * before) << w << "x" << h;
    }
    // One texel in the middle of a 3 x 3 image: 1 2 1 / 2 4 2 / 1 2 1 over 16.
    std::vector<float> img(27, 0.0f);
    img[3 * 4] = 16;
    tent_blur3(3, 3, img);
    const float want[9] = {1, 2, 1, 2, 4, 2, 1, 2, 1};
    for (int i = 0; i < 9; ++i) EXPECT_FLOAT_EQ(img[3 * i], want[i]) << i;
    // upsample_add reads the source at (x / 2, y / 2).
    std::vector<float> src{1, 0, 0, 2, 0, 0}, dst(3 * 3 * 1, 0.0f);
    upsample_add(src, 2, 3, 1, 0.5, dst);
    EXPECT_EQ(dst[0], 0.5f);
    EXPECT_EQ(dst[3], 0.5f);
    EXPECT_EQ(dst[6], 1.0f);
}

TEST(R3dPost, PassesFollowTheNumpyPort) {
    REQUIRE_PYTHON_NUMPY();
    const int32_t W = 37, H = 29;
    const size_t n = static_cast<size_t>(W) * H;
    auto t = planes(W, H);
    // A near plane on the left, the focus plane in the middle, sky on the right.
    for (int32_t y = 0; y < H; ++y)
        for (int32_t x = 0; x < W; ++x)
            t->depth[static_cast<size_t>(y) * W + x] =
                x < 12 ? 1.0f / 2.5f : (x < 25 ? 0.1f : (y < 10 ? 0.0f : 1.0f / 60));
    const auto colour = noise(3 * n, 4, 0, 3);
    PortFolder port;
    port.put("colour", colour);
    port.put("depth", depth_of(*t));

    t->dof = {10, 5, 8};
    auto c = colour;
    dof_pass(*t, c);
    auto want = port.run("dof", {W, H, 10, 5, 8});
    expect_near_all(c, want, 1e-5, "dof");
    // The focus plane stays sharp; the far plane and the sky are blurred.
    size_t kept = 0, far_changed = 0, far = 0;
    for (int32_t y = 0; y < H; ++y)
        for (int32_t x = 0; x < W; ++x) {
            const size_t i = static_cast<size_t>(y) * W + x;
            const bool same = c[3 * i] == colour[3 * i];
            if (x >= 12 && x < 25) kept += same;
            if (x >= 25) {
                ++far;
                far_changed += !same;
            }
        }
    EXPECT_EQ(kept, 13u * H);
    EXPECT_GT(far_changed, far * 9 / 10);

    t->motion = noise(2 * n, 5, -9, 9);
    for (size_t i = 0; i < n / 3; ++i) t->motion[2 * i] = t->motion[2 * i + 1] = 0.1f;
    port.put("motion", t->motion);
    for (auto [shutter, max_px, taps] : {std::tuple{0.5, 32.0, 8.0}, {1.0, 3.0, 5.0}}) {
        t->motion_blur = {shutter, max_px, taps};
        c = colour;
        blur_pass(*t, c);
        expect_near_all(c, port.run("blur", {W, H, shutter, max_px, taps}), 1e-5, "blur");
    }

    // History from another frame, a rendered mask with gaps and a few
    // motions that leave the image or land on a different depth.
    t->history = noise(3 * n, 6, 0, 3);
    t->prev_depth = depth_of(*t);
    for (size_t i = 0; i < n; i += 7) t->prev_depth[i] *= 1.5f;
    t->motion = noise(2 * n, 7, -1.5, 1.5);
    t->motion[0] = 40;
    t->fill_step = 2;
    t->fill_mask.assign(n, 1);
    for (size_t i = 0; i < n; i += 3) t->fill_mask[i] = 0;
    std::vector<float> mask(t->fill_mask.begin(), t->fill_mask.end());
    port.put("motion", t->motion);
    port.put("history", t->history);
    port.put("prev_depth", t->prev_depth);
    port.put("mask", mask);
    const auto prev_depth = t->prev_depth;
    for (bool history : {false, true}) {
        t->history_valid = history;
        t->prev_depth = prev_depth;
        c = colour;
        taa_pass(*t, c);
        expect_near_all(c, port.run("taa", {W, H, 2, history ? 1.0 : 0.0, 1}), 1e-5, "taa");
        if (!history) {
            EXPECT_EQ(c, colour);
        }
        EXPECT_TRUE(t->history_valid);
        EXPECT_EQ(t->history, c);
        t->history = noise(3 * n, 6, 0, 3);
    }
}

namespace {

// A few bright texels on a dim HDR frame, read back linear after r3d_post.
std::vector<float> bloomed(velth_test::ScriptVm& s, int32_t w, int32_t h, double strength,
                           double radius, std::vector<float>& before) {
    std::ostringstream src;
    src << "let b = r3d_target(" << w << ", " << h << ", {hdr: true})\n"
        << "r3d_options(b, {bloom: [" << strength << ", " << radius << "]})\n1";
    eval(s, src.str());
    auto t = target_of(s, "b");
    const size_t n = static_cast<size_t>(w) * h;
    before = noise(3 * n, 11, 0, 0.2f);
    for (size_t i = 0; i < n; i += 13) before[3 * i] = before[3 * i + 2] = 40;
    t->hdr_color = before;
    t->frame_drawn = true;
    // The linear read-out runs the pending frame's effects first.
    Value v = eval(s, "r3d_pixels(b, \"linear\")");
    const auto bytes = bytes_of(v);
    std::vector<float> out(bytes.size() / 4);
    std::memcpy(out.data(), bytes.data(), bytes.size());
    return out;
}

}  // namespace

TEST(R3dPost, BloomFollowsTheNumpyPort) {
    REQUIRE_PYTHON_NUMPY();
    struct Row {
        int32_t w, h;
        double strength, radius;
    };
    const Row rows[] = {
        {40, 30, 0.04, 1.0}, {33, 17, 2.5, 0.6}, {9, 5, 1, 0}, {1, 1, 1, 1}, {1, 6, 0.5, 2}};
    for (const Row& r : rows) {
        velth_test::ScriptVm s;
        std::vector<float> before;
        const auto got = bloomed(s, r.w, r.h, r.strength, r.radius, before);
        PortFolder port;
        port.put("colour", before);
        const auto want = port.run(
            "bloom", {static_cast<double>(r.w), static_cast<double>(r.h), r.strength, r.radius});
        expect_near_all(got, want, 1e-5,
                        "bloom " + std::to_string(r.w) + "x" + std::to_string(r.h));
        if (r.w * r.h == 1) {
            EXPECT_EQ(got, before);
        }
    }
}
