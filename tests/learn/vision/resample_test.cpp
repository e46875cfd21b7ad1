// image_resample: area averaging, bilinear enlarging, alpha weighting,
// crops and the refused sizes.
#include <gtest/gtest.h>

#include <vector>

#include "builtin_call.h"
#include "learn/vision/resample.h"

using namespace ovex::userland::velth;
using vision_test::call;
using vision_test::canvas;
using vision_test::options;

namespace {

std::vector<uint32_t> gradient(int32_t w, int32_t h) {
    std::vector<uint32_t> px(size_t(w) * size_t(h));
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x)
            px[size_t(y * w + x)] = 0xFF000000u | uint32_t(x * 6 % 256) << 16 | uint32_t(y * 5 % 256) << 8 | 77u;
    return px;
}

std::vector<uint32_t> run(const std::vector<uint32_t>& px, int32_t w, int32_t h, Value nw, Value nh,
                          Value crop = make_nil()) {
    std::vector<Value> args = {canvas(w, h, px), nw, nh};
    if (!crop.is_nil()) args.push_back(crop);
    auto c = call(bi_image_resample, args);
    EXPECT_TRUE(c.err.empty()) << c.err;
    return vision_test::pixels_of(c.value);
}

}  // namespace

TEST(ImageResample, SameSizeReturnsThePixels) {
    auto px = gradient(37, 23);
    px[5] = 0x00123456u;  // fully transparent: comes back as 0
    auto out = run(px, 37, 23, make_int(37), make_int(23));
    px[5] = 0;
    EXPECT_EQ(out, px);
}

TEST(ImageResample, HalvingAveragesBlocksByAlpha) {
    std::vector<uint32_t> px(100 * 100, 0xFF204060u);
    // One opaque red and three transparent pixels in the first block.
    px[0] = 0xFFFF0000u, px[1] = 0x0000FF00u, px[100] = 0x000000FFu, px[101] = 0x00FFFFFFu;
    // A block of two greys: (10 + 20) / 2 with equal alpha.
    px[2] = 0xFF0A0A0Au, px[3] = 0xFF141414u, px[102] = 0xFF0A0A0Au, px[103] = 0xFF141414u;
    auto out = run(px, 100, 100, make_int(50), make_int(50));
    ASSERT_EQ(out.size(), 2500u);
    EXPECT_EQ(out[0], 0x40FF0000u);  // red at alpha lround(0.25 * 255) = 64
    EXPECT_EQ(out[1], 0xFF0F0F0Fu);
    EXPECT_EQ(out[2], 0xFF204060u);
}

TEST(ImageResample, EnlargingInterpolatesBetweenCentres) {
    // 2 x 2 to 4 x 4: the outer pixels repeat the edge colours.
    std::vector<uint32_t> px = {0xFF000000u, 0xFF000080u, 0xFF000000u, 0xFF000080u};
    auto out = run(px, 2, 2, make_int(4), make_int(4));
    for (int y = 0; y < 4; ++y) {
        EXPECT_EQ(out[size_t(y * 4)] & 255, 0u);
        EXPECT_EQ(out[size_t(y * 4 + 1)] & 255, 32u);  // a quarter of the way
        EXPECT_EQ(out[size_t(y * 4 + 2)] & 255, 96u);
        EXPECT_EQ(out[size_t(y * 4 + 3)] & 255, 128u);
    }
    // 100 x 100 to 50 x 300: area mode on both axes, a third of a row each.
    auto tall = run(gradient(100, 100), 100, 100, make_int(50), make_int(300));
    EXPECT_EQ(tall.size(), 50u * 300u);
    // Target rows 0, 1 and 2 each cover a third of source row 0.
    for (int i = 0; i < 50; ++i) {
        EXPECT_EQ(tall[size_t(i)], tall[size_t(50 + i)]);
        EXPECT_EQ(tall[size_t(i)], tall[size_t(100 + i)]);
    }
    EXPECT_NE(tall[150], tall[0]);
}

TEST(ImageResample, CropsAndSizes) {
    // The crop {0.5, 0.5, 1, 1} to 1 x 1: a quarter of each of the four
    // pixels around the first block's centre.
    std::vector<uint32_t> px(4 * 4, 0xFF000000u);
    px[0] = 0xFF000010u, px[1] = 0xFF000020u, px[4] = 0xFF000030u, px[5] = 0xFF000040u;
    auto one = run(px, 4, 4, make_int(1), make_int(1),
                   options({{"x", make_real(0.5)}, {"y", make_real(0.5)}, {"w", make_int(1)}, {"h", make_int(1)}}));
    EXPECT_EQ(one[0], 0xFF000028u);
    // A crop without keys is the whole picture; a list is no crop at all.
    auto g = gradient(20, 10);
    EXPECT_EQ(run(g, 20, 10, make_int(10), make_int(5), options({})), run(g, 20, 10, make_int(10), make_int(5)));
    EXPECT_EQ(run(g, 20, 10, make_int(10), make_int(5), make_list({make_int(3)})),
              run(g, 20, 10, make_int(10), make_int(5)));
    // A real size is truncated.
    EXPECT_EQ(run(g, 20, 10, make_real(16384.9), make_int(1)).size(), 16384u);

    struct Case {
        std::vector<Value> args;
        const char* message;
    } cases[] = {
            {{make_int(1), make_int(2), make_int(2)}, "image_resample() expects a canvas handle as first argument"},
            {{canvas(20, 10, g), make_string("9"), make_int(2)}, "image_resample() wants a number, got a string"},
            {{canvas(20, 10, g), make_int(2), make_nil()}, "image_resample() wants a number, got a nil"},
            {{canvas(20, 10, g), make_int(0), make_int(2)}, "image_resample(): the new size is 1..16384 each way"},
            {{canvas(20, 10, g), make_int(2), make_int(16385)}, "image_resample(): the new size is 1..16384 each way"},
            {{canvas(60, 10, gradient(60, 10)), make_int(2), make_int(2),
              options({{"x", make_real(10.5)}, {"w", make_int(50)}})},
             "image_resample(): the crop is not inside the picture"},
            {{canvas(20, 10, g), make_int(2), make_int(2), options({{"w", make_int(0)}})},
             "image_resample(): the crop is not inside the picture"},
            {{canvas(20, 10, g), make_int(2), make_int(2), options({{"y", make_real(-0.1)}})},
             "image_resample(): the crop is not inside the picture"},
    };
    for (const Case& c : cases) {
        auto r = call(bi_image_resample, c.args);
        EXPECT_TRUE(r.value.is_nil());
        EXPECT_EQ(r.err, c.message);
    }
}
