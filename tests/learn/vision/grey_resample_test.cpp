// The four grey-pyramid routines on small images whose answers can be
// worked by hand.
#include <gtest/gtest.h>

#include <vector>

#include "learn/vision/grey_resample.h"

using namespace ovex::userland::velth;

// The routines' worked examples are in the detector's table of examples.

TEST(GreyResample, BoxMeanBorderTaps) {
    // Each pass averages only the taps inside: the middle of the top edge is
    // a 5 x 3 mean.
    std::vector<float> seven(7 * 7);
    for (size_t i = 0; i < seven.size(); ++i) seven[i] = float(i);
    const GreyPlane out = box_mean5(seven, 7, 7);
    EXPECT_EQ(out[3], 10);
    EXPECT_EQ(out[6], 12);          // corner (6, 0): columns 4..6, rows 0..2
    EXPECT_EQ(out[7 * 3 + 3], 24);  // the interior: the plain 5 x 5 mean
}

TEST(GreyResample, BlockMeanIsExactGrey) {
    // Every pixel 0xFF808080: grey 128 whatever the target size.
    std::vector<uint32_t> flat(13 * 9, 0xFF808080u);
    for (auto [dw, dh] : {std::pair{13, 9}, {4, 3}, {1, 1}, {16, 12}})
        EXPECT_EQ(grey_block_mean(flat.data(), 13, 9, dw, dh), GreyPlane(size_t(dw) * size_t(dh), 128.0f))
                << dw << "x" << dh;
    // Ten columns of greys 0..9 (blue only is 0.114 a level: use grey
    // pixels). From 10 to 4 columns the bounds are 0, 2, 5, 7, 10.
    std::vector<uint32_t> cols(10);
    for (uint32_t i = 0; i < 10; ++i) cols[i] = 0xFF000000u | (i * 20) << 16 | (i * 20) << 8 | (i * 20);
    EXPECT_EQ(grey_block_mean(cols.data(), 10, 1, 4, 1), (GreyPlane{10, 60, 110, 160}));
    // Mixed channels: (299 R + 587 G + 114 B) / 1000 exactly once.
    std::vector<uint32_t> one{0xFF0A141Eu};
    EXPECT_FLOAT_EQ(grey_block_mean(one.data(), 1, 1, 1, 1)[0], float((299 * 10 + 587 * 20 + 114 * 30) / 1000.0));
}

TEST(GreyResample, EnlargingTakesTheNearestPixel) {
    // Three columns to eight: the bounds give the first three blocks one
    // column each and leave the rest empty, past the source's end; those
    // read the last column instead of dividing by zero.
    std::vector<uint32_t> cols{0xFF0A0A0Au, 0xFF141414u, 0xFF1E1E1Eu};
    GreyPlane g = grey_block_mean(cols.data(), 3, 1, 8, 1);
    EXPECT_EQ(g, (GreyPlane{10, 20, 30, 30, 30, 30, 30, 30}));
    std::vector<uint32_t> rows{0xFF0A0A0Au, 0xFF141414u};
    EXPECT_EQ(grey_block_mean(rows.data(), 1, 2, 8, 8), [] {
        GreyPlane want(64, 20);
        for (size_t x = 0; x < 8; ++x) want[x] = 10;
        return want;
    }());
}
