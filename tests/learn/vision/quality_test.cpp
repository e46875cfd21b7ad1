// image_quality on uniform, noisy and blurred pictures.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "builtin_call.h"
#include "learn/vision/quality.h"

using namespace ovex::userland::velth;
using vision_test::call;
using vision_test::canvas;

namespace {

// Clamping keeps noise from spilling into the neighbouring channels: 300 becomes 0xFFFFFFFF and -5
// becomes 0xFF000000. Alpha is always opaque.
uint32_t grey(int v) {
    const uint32_t g = uint32_t(std::clamp(v, 0, 255));
    return 0xFF000000u | g << 16 | g << 8 | g;
}

}  // namespace

TEST(ImageQuality, UniformPictures) {
    struct Case {
        uint32_t colour;
        double brightness, dark, clipped;
    } cases[] = {
            {grey(0), 0, 1, 0},
            {grey(255), 1, 0, 1},
            {grey(128), 128.0 / 255, 0, 0},
            {0x00FFFFFFu, 1, 0, 1},  // transparent pixels rated by their colour
    };
    for (const Case& c : cases) {
        // 8 x 8 is the smallest size accepted, one more than the short side refused below.
        auto r = call(bi_image_quality, {canvas(8, 8, std::vector<uint32_t>(64, c.colour))});
        ASSERT_TRUE(r.err.empty()) << r.err;
        EXPECT_NEAR(r.real("brightness"), c.brightness, 1e-6);
        EXPECT_EQ(r.real("dark"), c.dark);
        EXPECT_EQ(r.real("clipped"), c.clipped);
        EXPECT_EQ(r.real("sharpness"), 0.0);
        EXPECT_EQ(r.real("noise"), 0.0);
        EXPECT_EQ(r.key("w")->as_int(), 8);
    }
    // Each side is tried at 7 with the other at 100, so a long side cannot make up for a short
    // one.
    for (auto [w, h] : {std::pair{7, 100}, std::pair{100, 7}}) {
        auto r = call(bi_image_quality, {canvas(w, h, std::vector<uint32_t>(size_t(w * h), grey(9)))});
        EXPECT_TRUE(r.value.is_nil());
        EXPECT_EQ(r.err, "image_quality(): the picture is smaller than 8x8");
    }
    EXPECT_EQ(call(bi_image_quality, {make_nil()}).err, "image_quality() expects a canvas handle as first argument");
}

TEST(ImageQuality, NoiseOnASmoothRampIsMeasured) {
    // A float grey ramp with Gaussian noise of sigma 0.02, written through
    // the 8-bit channels (their rounding adds about 0.001).
    std::mt19937 rng(3);
    std::normal_distribution<double> noise(0, 0.02);
    const int w = 400, h = 300;
    std::vector<uint32_t> px(size_t(w * h));
    // The ramp runs from 0.2 to just under 0.8, ten sigma from either end, so clamping in grey
    // does not flatten the noise. Its slope is 0.6 / 400 = 0.0015 a pixel, small beside the sigma
    // of 0.02.
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) px[size_t(y * w + x)] = grey(int(std::lround((0.2 + 0.6 * x / w + noise(rng)) * 255)));
    auto r = call(bi_image_quality, {canvas(w, h, px)});
    ASSERT_TRUE(r.err.empty()) << r.err;
    std::printf("noise of a ramp with sigma 0.02: %.5f\n", r.real("noise"));
    // Rounding to 8 bits has a deviation of 1 / 255 / sqrt(12), about 0.0011, which added in
    // squares lifts 0.02 only to 0.02003, well within the tolerance.
    EXPECT_NEAR(r.real("noise"), 0.02, 0.002);
}
