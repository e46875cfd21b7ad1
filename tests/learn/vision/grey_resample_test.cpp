// The four grey-pyramid routines on small images whose answers can be
// worked by hand.
#include <gtest/gtest.h>

#include <vector>

#include "learn/vision/grey_resample.h"

using namespace ovex::userland::velth;

TEST(GreyResample, WorkedRows) {
    struct Row {
        const char* what;
        GreyImage got;
        GreyImage want;
    };
    // Columns 0..2 and 2..4: the middle column counts in both blocks.
    const GreyImage five{1, 2, 3, 4, 5};
    const GreyImage ramp{0, 1, 2, 3, 4, 10, 11, 12, 13, 14, 20, 21, 22, 23, 24};
    std::vector<float> seven(7 * 7);
    for (size_t i = 0; i < seven.size(); ++i) seven[i] = float(i);
    const Row rows[] = {
            {"resize_area 5x1 to 2x1", resize_area(five, 5, 1, 2, 1), {2, 4}},
            {"resize_area to the same size", resize_area(ramp, 5, 3, 5, 3), ramp},
            {"halve_mean 5x3 uses the top-left 4x2", halve_mean(ramp, 5, 3), {5.5f, 7.5f}},
            {"box_mean5 of a constant", box_mean5(GreyImage(12, 7.25f), 4, 3), GreyImage(12, 7.25f)},
            {"box_mean5 corner is the 3x3 mean", {box_mean5(seven, 7, 7)[0]}, {8}},
            {"box_mean5 edge middle is a 5x3 mean", {box_mean5(seven, 7, 7)[3]}, {10}},
    };
    for (const Row& r : rows) EXPECT_EQ(r.got, r.want) << r.what;
}

TEST(GreyResample, BlockMeanIsExactGrey) {
    // Every pixel 0xFF808080: grey 128 whatever the target size.
    std::vector<uint32_t> flat(13 * 9, 0xFF808080u);
    for (auto [dw, dh] : {std::pair{13, 9}, {4, 3}, {1, 1}, {16, 12}})
        EXPECT_EQ(grey_block_mean(flat.data(), 13, 9, dw, dh), GreyImage(size_t(dw) * size_t(dh), 128.0f))
                << dw << "x" << dh;
    // Ten columns of greys 0..9 (blue only is 0.114 a level: use grey
    // pixels). From 10 to 4 columns the bounds are 0, 2, 5, 7, 10.
    std::vector<uint32_t> cols(10);
    for (uint32_t i = 0; i < 10; ++i) cols[i] = 0xFF000000u | (i * 20) << 16 | (i * 20) << 8 | (i * 20);
    EXPECT_EQ(grey_block_mean(cols.data(), 10, 1, 4, 1), (GreyImage{10, 60, 110, 160}));
    // Mixed channels: (299 R + 587 G + 114 B) / 1000 exactly once.
    std::vector<uint32_t> one{0xFF0A141Eu};
    EXPECT_FLOAT_EQ(grey_block_mean(one.data(), 1, 1, 1, 1)[0], float((299 * 10 + 587 * 20 + 114 * 30) / 1000.0));
}

TEST(GreyResample, EnlargingTakesTheNearestPixel) {
    // Three columns to eight: the bounds give the first three blocks one
    // column each and leave the rest empty, past the source's end; those
    // read the last column instead of dividing by zero.
    std::vector<uint32_t> cols{0xFF0A0A0Au, 0xFF141414u, 0xFF1E1E1Eu};
    GreyImage g = grey_block_mean(cols.data(), 3, 1, 8, 1);
    EXPECT_EQ(g, (GreyImage{10, 20, 30, 30, 30, 30, 30, 30}));
    std::vector<uint32_t> rows{0xFF0A0A0Au, 0xFF141414u};
    EXPECT_EQ(grey_block_mean(rows.data(), 1, 2, 8, 8), [] {
        GreyImage want(64, 20);
        for (size_t x = 0; x < 8; ++x) want[x] = 10;
        return want;
    }());
}
