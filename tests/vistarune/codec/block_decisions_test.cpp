#include <gtest/gtest.h>

#include <vector>

#include "vistarune/codec/encoder_impl.h"
#include "vistarune/codec/transform.h"

using namespace ovex::vistarune;

// Blocks at the picture's foot are cut short, so every height from 1 to 16
// is compared; one pixel differing anywhere in the block, or a row beyond it
// differing, must give the right answer on every path.
TEST(BlocksEqual, OnePixelAnywhereDecidesOnEveryPath) {
    const int stride = 40;
    std::vector<uint32_t> a(size_t(stride) * 18), b(a.size());
    for (size_t i = 0; i < a.size(); ++i) a[i] = b[i] = 0xFF000000u | uint32_t(i * 2654435761u >> 8);
    std::vector<TransformPath> paths = {TransformPath::scalar, TransformPath::sse2};
    if (transform_path_best() == TransformPath::avx2) paths.push_back(TransformPath::avx2);
    for (TransformPath path : paths) {
        ASSERT_TRUE(transform_path_force(path));
        for (int w : {16, 7}) {
            for (int h = 1; h <= 16; ++h) {
                SCOPED_TRACE(testing::Message() << "path " << int(path) << ", " << w << "x" << h);
                // b's block starts 3 pixels in, rows the same stride apart.
                const uint32_t* pa = &a[3];
                const uint32_t* pb = &b[3];
                EXPECT_TRUE(blocks_equal(pa, stride, pb, stride, w, h));
                for (int y = 0; y < h; ++y)
                    for (int x = 0; x < w; ++x) {
                        uint32_t& p = b[size_t(3 + y * stride + x)];
                        p ^= 0x00010000u;
                        EXPECT_FALSE(blocks_equal(pa, stride, pb, stride, w, h)) << x << "," << y;
                        p ^= 0x00010000u;
                    }
                // Pixels just outside the block do not count.
                b[size_t(3 + h * stride)] ^= 1;
                b[size_t(3 + w)] ^= 1;
                b[2] ^= 1;
                EXPECT_TRUE(blocks_equal(pa, stride, pb, stride, w, h));
                b[size_t(3 + h * stride)] ^= 1;
                b[size_t(3 + w)] ^= 1;
                b[2] ^= 1;
            }
        }
    }
    transform_path_force(TransformPath::automatic);
}
