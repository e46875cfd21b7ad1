// The shared picture routines: worked values, and masks against scipy.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "learn/vision/picture_routines.h"
#include "support/oracle.h"
#include "run_process.h"

using namespace ovex::userland::velth;

TEST(PictureRoutines, SampleGreyClampsAndWeighs) {
    // 2 x 2: white, black / grey 100 (alpha 0), red.
    const uint32_t px[4] = {0xFFFFFFFFu, 0xFF000000u, 0x00646464u, 0xFFFF0000u};
    struct Row {
        double x, y, want;
    };
    // Pixel centres sit at half coordinates, so (0.5, 0.5) is the middle of pixel (0, 0) and gives
    // its value unmixed. At (1.0, 0.5) the sample lies midway between 255 and 0, hence 127.5; at
    // (1.0, 1.0) all four pixels weigh a quarter each. Pure red counts 0.299 * 255, its luma
    // share.
    const Row rows[] = {
        {0.5, 0.5, 255}, {0, 0, 255}, {-3, -3, 255},     // clamped into pixel (0, 0)
        {2, 2, 0.299 * 255}, {9, 9, 0.299 * 255},        // the last pixel
        {1.0, 0.5, 127.5},                               // halfway along the top row
        {0.5, 1.5, 100},                                 // alpha ignored
        {1.0, 1.0, (255 + 0 + 100 + 0.299 * 255) / 4},
    };
    for (const Row& r : rows) EXPECT_NEAR(sample_grey(px, 2, 2, r.x, r.y), r.want, 1e-9) << r.x << "," << r.y;
    // Exact equality, not a tolerance: a sample at a pixel centre must bring in no rounding from
    // the interpolation.
    EXPECT_EQ(sample_grey(px, 2, 2, 0.5, 0.5), 255.0);
}

TEST(PictureRoutines, SrgbTableAndLab) {
    const float* t = srgb_linear_table();
    EXPECT_EQ(t[0], 0.0f);
    // The curve changes formula between these two entries: 10 / 255 = 0.0392 is still on the
    // straight part, 11 / 255 = 0.0431 already on the power part. Comparing floats exactly means
    // the table must be computed in the same precision and order as written here.
    EXPECT_EQ(t[10], 10.0f / 255.0f / 12.92f);
    EXPECT_EQ(t[11], std::pow((11.0f / 255.0f + 0.055f) / 1.055f, 2.4f));
    EXPECT_EQ(t[255], 1.0f);
    // A second call must hand back the same pointer, so a caller may keep the table without
    // copying it.
    EXPECT_EQ(srgb_linear_table(), t);

    Lab black = srgb_to_lab(0, 0, 0), white = srgb_to_lab(255, 255, 255);
    EXPECT_NEAR(black.L, 0, 1e-4);
    EXPECT_NEAR(black.a, 0, 1e-4);
    EXPECT_NEAR(black.b, 0, 1e-4);
    EXPECT_NEAR(white.L, 100, 1e-3);
    // The four-digit matrix leaves white a hundredth off neutral.
    EXPECT_NEAR(white.a, 0, 0.02);
    EXPECT_NEAR(white.b, 0, 0.02);
    // Only the low eight bits count; a saturated red is L 53.2, a 80.1, b 67.2.
    Lab red = srgb_to_lab(0x1FF, 0x100, 0x200);
    EXPECT_NEAR(red.L, 53.24, 0.05);
    EXPECT_NEAR(red.a, 80.09, 0.05);
    EXPECT_NEAR(red.b, 67.20, 0.05);
}

TEST(PictureRoutines, MorphAndLabelsOnSmallMasks) {
    // Masks are row-major, 5 wide and 4 high, so pixel (x, y) is byte y * 5 + x.
    std::vector<uint8_t> m(5 * 4, 0);
    m[0] = 1;  // a corner pixel
    auto d = m;
    morph_mask(d, 5, 4, 0, true);
    EXPECT_EQ(d, m);
    // Radius 1 means a 3 x 3 square. Around (0, 0) only the part inside the picture is written:
    // bytes 0, 1, 5 and 6.
    morph_mask(d, 5, 4, 1, true);
    const std::vector<uint8_t> corner = {1, 1, 0, 0, 0, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(d, corner);
    auto e = m;
    // The lone pixel has unset neighbours inside the picture, so erosion removes it even though it
    // sits in the corner.
    morph_mask(e, 5, 4, 1, false);
    EXPECT_EQ(e, std::vector<uint8_t>(20, 0));
    std::vector<uint8_t> full(20, 1);
    morph_mask(full, 5, 4, 2, false);
    EXPECT_EQ(full, std::vector<uint8_t>(20, 1));  // the border is not eroded

    std::vector<int32_t> labels;
    // The stale entry shows that the call replaces what the vector held instead of adding to it.
    std::vector<uint64_t> sizes = {9};
    EXPECT_EQ(label_components(std::vector<uint8_t>(20, 0), 5, 4, labels, sizes), 0u);
    EXPECT_EQ(labels, std::vector<int32_t>(20, -1));
    EXPECT_TRUE(sizes.empty());
    std::vector<uint8_t> diag(20, 0);
    // Bytes 1 and 7 are pixels (1, 0) and (2, 1). Regions join through shared edges only, so these
    // stay two, numbered in scan order from 0.
    diag[1] = diag[5 + 2] = 1;  // touching only at a corner
    EXPECT_EQ(label_components(diag, 5, 4, labels, sizes), 2u);
    EXPECT_EQ(labels[1], 0);
    EXPECT_EQ(labels[7], 1);
    EXPECT_EQ(sizes, (std::vector<uint64_t>{1, 1}));
    // One region over a large picture needs no deep call stack.
    std::vector<uint8_t> big(2000 * 2000, 1);
    EXPECT_EQ(label_components(big, 2000, 2000, labels, sizes), 1u);
    EXPECT_EQ(sizes[0], 4000000u);

    std::vector<double> v = {1, 5, 3, 4};
    // Sorted, the values are 1, 3, 4, 5. Index n / 2 = 2 must then hold 4, the upper of the two
    // middle values; the order of the others is not checked.
    median_select(v);
    EXPECT_EQ(v[2], 4);
}

TEST(PictureRoutines, LabelsJoinLongRunsAndTakeAnyNonZeroByteAsSet) {
    // Three bars that meet only in the bottom row, so they are one region
    // numbered by the bar at column 0; a run of its own in row 1. Set bytes
    // other than 1 count as set, and runs cross eight-byte stretches.
    const int32_t w = 20, h = 4;
    std::vector<uint8_t> m(size_t(w * h), 0);
    for (int32_t y = 0; y < 3; ++y) m[size_t(y * w)] = 1, m[size_t(y * w + 10)] = 255, m[size_t(y * w + 19)] = 7;
    // Columns 1 and 9 stay clear, and so does the row below, so this run touches neither the bar
    // at 0 nor the one at 10.
    for (int32_t x = 2; x < 9; ++x) m[size_t(w + x)] = 128;
    for (int32_t x = 0; x < w; ++x) m[size_t(3 * w + x)] = 9;
    std::vector<int32_t> labels;
    std::vector<uint64_t> sizes;
    ASSERT_EQ(label_components(m, w, h, labels, sizes), 2u);
    // The joined region has 3 bars * 3 rows + 20 bottom pixels = 29; the run covers x 2 to 8,
    // which is 7. The run must come out as label 1 although the bars at 10 and 19 are met before
    // it, so numbers left over by merging have to be closed up.
    EXPECT_EQ(sizes, (std::vector<uint64_t>{29, 7}));
    for (int32_t i = 0; i < w * h; ++i) {
        const int32_t want = m[size_t(i)] == 0 ? -1 : m[size_t(i)] == 128 ? 1 : 0;
        ASSERT_EQ(labels[size_t(i)], want) << "pixel " << i;
    }
}

TEST(PictureRoutinesPeer, LabelsAndMorphologyMatchScipy) {
    if (velth_test::windows_programs()) GTEST_SKIP() << "the peers are Linux programs; the Linux build meets them";
    const std::string peer = "/usr/bin/python3 -c 'import scipy.ndimage, numpy'";
    VELTH_REQUIRE_ORACLE(peer);
    const int w = 37, h = 23;
    // A fixed seed gives the same twenty masks on every run, so a failing mask number can be found
    // again.
    std::mt19937 rng(11);
    std::string input;
    std::vector<std::vector<uint8_t>> masks;
    for (int k = 0; k < 20; ++k) {
        std::vector<uint8_t> m;
        // From 30 percent for the first mask to 87 for the last, which covers scattered specks as
        // well as nearly full pictures with holes.
        int density = 30 + k * 3;  // percent
        for (int i = 0; i < w * h; ++i) m.push_back(uint8_t(int(rng() % 100) < density));
        masks.push_back(m);
        // The masks go out as bare bytes, one after another; the script's reshape to (-1, h, w)
        // cuts them apart again.
        input.append(m.begin(), m.end());
    }
    std::string path = velth_test::temp_path("velth-morph") + ".py";
    {
        // The stream lives in its own block so that the script is flushed and closed before
        // python3 opens it.
        std::ofstream f(path);
        f << "import sys, numpy as np, scipy.ndimage as nd\n"
             "data = np.frombuffer(sys.stdin.buffer.read(), dtype=np.uint8).reshape(-1, "
          << h << ", " << w << ")\n"
             "out = []\n"
             "for k, m in enumerate(data):\n"
             "    lab, n = nd.label(m)\n"
             "    out.append((lab.astype(np.int32) - 1).tobytes())\n"
             "    r = 1 + k % 3\n"
             "    s = np.ones((2 * r + 1, 2 * r + 1), bool)\n"
             "    out.append(nd.binary_erosion(m, s, border_value=1).astype(np.uint8).tobytes())\n"
             "    out.append(nd.binary_dilation(m, s, border_value=0).astype(np.uint8).tobytes())\n"
             "sys.stdout.buffer.write(b''.join(out))\n";
    }
    auto out = velth_test::run_oracle("/usr/bin/python3 " + path, input);
    std::remove(path.c_str());
    ASSERT_TRUE(out.has_value());
    // Each mask answers with its labels as int32, then the erosion and the dilation as bytes: 851
    // pixels * 6 = 5106 bytes.
    const size_t n = size_t(w * h), per = n * 4 + 2 * n;
    ASSERT_EQ(out->size(), per * masks.size());
    for (size_t k = 0; k < masks.size(); ++k) {
        const char* base = out->data() + k * per;
        std::vector<int32_t> want(n), labels;
        // Copied out because a character buffer need not be aligned for int32_t.
        std::memcpy(want.data(), base, n * 4);
        std::vector<uint64_t> sizes;
        label_components(masks[k], w, h, labels, sizes);
        // Whole vectors are compared, so the numbering must agree with scipy's and not just the
        // grouping. The script takes 1 off its labels to make the background -1.
        EXPECT_EQ(labels, want) << "mask " << k;
        // Must stay the same formula as r in the script, or the two sides use different squares.
        int32_t r = 1 + int32_t(k % 3);
        // morph_mask changes its argument in place, so each operation needs its own copy.
        auto e = masks[k], d = masks[k];
        morph_mask(e, w, h, r, false);
        morph_mask(d, w, h, r, true);
        EXPECT_EQ(e, std::vector<uint8_t>(base + n * 4, base + n * 5)) << "erosion " << k;
        EXPECT_EQ(d, std::vector<uint8_t>(base + n * 5, base + n * 6)) << "dilation " << k;
    }
}
