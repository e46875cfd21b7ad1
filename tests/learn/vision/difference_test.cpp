// image_difference on drawn pictures: sizes, transparency and the smallest
// pictures. The photo cases are in the peer tests.
#include <gtest/gtest.h>

#include <vector>

#include "builtin_call.h"
#include "learn/vision/difference.h"

using namespace ovex::userland::velth;
using vision_test::call;
using vision_test::canvas;

TEST(ImageDifference, Failures) {
    auto r = call(bi_image_difference,
                  {canvas(10, 8, std::vector<uint32_t>(80, ~0u)), canvas(8, 10, std::vector<uint32_t>(80, ~0u))});
    EXPECT_TRUE(r.value.is_nil());
    EXPECT_EQ(r.err, "image_difference(): the pictures are 10x8 and 8x10: resample one to the other first");
    // Alpha below 128 in either picture: nothing in common.
    r = call(bi_image_difference, {canvas(4, 4, std::vector<uint32_t>(16, 0x7FFFFFFFu)),
                                   canvas(4, 4, std::vector<uint32_t>(16, ~0u))});
    EXPECT_EQ(r.err, "image_difference(): the pictures have no pixel in common");
    r = call(bi_image_difference, {canvas(4, 4, std::vector<uint32_t>(16, ~0u)), make_int(1)});
    EXPECT_EQ(r.err, "image_difference() expects a canvas handle as first argument");
}

TEST(ImageDifference, PlainPicturesAndTransparency) {
    // Identical flat pictures: nothing changed, gains 1.
    std::vector<uint32_t> a(30 * 20, 0xFF608040u);
    auto r = call(bi_image_difference, {canvas(30, 20, a), canvas(30, 20, a)});
    ASSERT_TRUE(r.err.empty()) << r.err;
    EXPECT_EQ(r.real("changed"), 0.0);
    EXPECT_EQ(r.real("compared"), 1.0);
    for (const Value& g : r.key("gain")->as_list()) EXPECT_NEAR(g.to_real(), 1.0, 1e-6);
    EXPECT_EQ(r.key("w")->as_int(), 30);

    // A dark block is changed; the transparent corner of the second
    // picture is never marked and not compared.
    std::vector<uint32_t> wide(60 * 40, 0xFF608040u), b = wide;
    for (int y = 15; y < 25; ++y)
        for (int x = 25; x < 35; ++x) b[size_t(y * 60 + x)] = 0xFF101010u;
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x) b[size_t(y * 60 + x)] = 0x00000000u;
    r = call(bi_image_difference, {canvas(60, 40, wide), canvas(60, 40, b)});
    ASSERT_TRUE(r.err.empty()) << r.err;
    const auto& mask = r.bytes("mask");
    size_t inside = 0, far = 0;
    for (int y = 0; y < 40; ++y)
        for (int x = 0; x < 60; ++x) {
            const bool set = mask[size_t(y * 60 + x)] != 0;
            inside += set && x >= 25 && x < 35 && y >= 15 && y < 25;
            // Beyond a rim of 2, a shifted window clears the block.
            far += set && (x < 23 || x >= 37 || y < 13 || y >= 27);
        }
    EXPECT_EQ(inside, 100u);
    EXPECT_EQ(far, 0u);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x) EXPECT_EQ(mask[size_t(y * 60 + x)], 0);
    EXPECT_DOUBLE_EQ(r.real("compared"), (2400.0 - 16) / 2400);

    // Fewer than 9 pixels: no window is full enough, so all are changed.
    std::vector<uint32_t> tiny(4, 0xFF808080u);
    r = call(bi_image_difference, {canvas(2, 2, tiny), canvas(2, 2, tiny)});
    EXPECT_EQ(r.real("changed"), 1.0);
}
