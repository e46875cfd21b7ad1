// A NaN given for a numeric option takes the option's default (it lies in
// no range to clamp into), and a NaN crop is refused.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "builtin_call.h"
#include "learn/vision/cutout.h"
#include "learn/vision/difference.h"
#include "learn/vision/quantize.h"
#include "learn/vision/resample.h"

using namespace ovex::userland::velth;
using vision_test::call;
using vision_test::canvas;
using vision_test::options;

namespace {

// A plain 48 by 40 ground with a 20 by 18 block well away from the border. The block's blue varies
// by at most 39 above 0x20, so the sum never carries into green.
std::vector<uint32_t> blob_picture() {
    std::vector<uint32_t> px(48 * 40, 0xFF3C5AA0u);
    for (int y = 12; y < 30; ++y)
        for (int x = 14; x < 34; ++x) px[size_t(y * 48 + x)] = 0xFFC05020u + uint32_t((x * 7 + y * 3) % 40);
    return px;
}

}  // namespace

// Each option is set to NaN on its own and the result compared with a run that leaves the option
// out. Equal masks mean the NaN took the same path as a missing value.
TEST(NanOptions, TakeTheDefault) {
    const Value nan = make_real(std::nan(""));
    const auto px = blob_picture();
    auto plain = call(bi_image_cutout, {canvas(48, 40, px)});
    ASSERT_TRUE(plain.err.empty()) << plain.err;
    // One key at a time, so a failure names the option that caused it.
    for (const char* key : {"max_side", "iterations", "smoothness", "margin"}) {
        auto r = call(bi_image_cutout, {canvas(48, 40, px), options({{key, nan}})});
        ASSERT_TRUE(r.err.empty()) << key << ": " << r.err;
        EXPECT_EQ(r.bytes("mask"), plain.bytes("mask")) << key;
    }
    // A black 6 by 6 square in the corner gives the comparison a real difference to work on; two
    // equal pictures could hide an option that went wrong.
    auto other = px;
    for (int y = 2; y < 8; ++y)
        for (int x = 2; x < 8; ++x) other[size_t(y * 48 + x)] = 0xFF000000u;
    auto diff = call(bi_image_difference, {canvas(48, 40, px), canvas(48, 40, other)});
    ASSERT_TRUE(diff.err.empty()) << diff.err;
    for (const char* key : {"ncc", "ratio", "chroma", "shift"}) {
        auto r = call(bi_image_difference, {canvas(48, 40, px), canvas(48, 40, other), options({{key, nan}})});
        ASSERT_TRUE(r.err.empty()) << key << ": " << r.err;
        EXPECT_EQ(r.bytes("mask"), diff.bytes("mask")) << key;
    }
    const Value pal = make_bytes({0, 0, 0, 255, 255, 255});
    // Alphas 128 and 127 sit on either side of the default threshold, so the expected mask {1, 0}
    // pins it between them. A threshold left as NaN would make each comparison false and treat
    // both pixels alike.
    std::vector<uint32_t> half = {0x80FFFFFFu, 0x7FFFFFFFu};
    auto q = call(bi_image_quantize, {canvas(2, 1, half), pal, options({{"alpha", nan}})});
    EXPECT_EQ(q.bytes("mask"), (std::vector<uint8_t>{1, 0}));
    // A crop has no default to fall back on here: the NaN has to end in an error, not in a
    // picture.
    auto crop = call(bi_image_resample, {canvas(48, 40, px), make_int(4), make_int(4), options({{"x", nan}})});
    EXPECT_EQ(crop.err, "image_resample(): the crop is not inside the picture");
}
