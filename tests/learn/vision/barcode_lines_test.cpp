// Scan profiles to runs, reversed runs, the sliding minimum and maximum,
// and the lines of one direction.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "barcode_symbols.h"
#include "learn/vision/barcode_lines.h"
#include "learn/vision/barcode_reader.h"

using namespace ovex::userland::velth;

TEST(BarcodeRuns, ThresholdAndEdges) {
    EXPECT_EQ(profile_runs(std::vector<float>(15, 0)).count(), 0u);
    EXPECT_FALSE(profile_runs(std::vector<float>(15, 0)).first_is_bar);
    // Contrast below 20 everywhere: one light run over the whole profile.
    std::vector<float> flat(100);
    for (size_t i = 0; i < flat.size(); ++i) flat[i] = 100 + float(i % 19);
    RunProfile r = profile_runs(flat);
    ASSERT_EQ(r.count(), 1u);
    EXPECT_FALSE(r.first_is_bar);
    EXPECT_FLOAT_EQ(r.widths[0], 100);
    // Steps between 200 and 0 with thresholds of 100 lie half way between
    // the samples; 16 samples have a window radius of 6, so every window
    // sees both greys.
    std::vector<float> step(16, 200);
    std::fill(step.begin() + 5, step.begin() + 11, 0.0f);
    r = profile_runs(step);
    ASSERT_EQ(r.count(), 3u);
    EXPECT_FALSE(r.first_is_bar);
    // The profile spans half a sample beyond its first and last samples.
    EXPECT_EQ(r.widths, (std::vector<float>{5, 6, 5}));
    EXPECT_EQ(r.starts, (std::vector<float>{-0.5f, 4.5f, 10.5f}));
    // The edge moves with the grey between: 0, 50, 200 puts it at 1 + 1/3.
    std::vector<float> ramp(16, 200);
    ramp[0] = 0, ramp[1] = 50;
    r = profile_runs(ramp);
    ASSERT_EQ(r.count(), 2u);
    EXPECT_NEAR(r.widths[0], 0.5f + 1 + 50.0f / 150.0f, 1e-5);
}

TEST(BarcodeRuns, ReversedRuns) {
    RunProfile r;
    r.widths = {3, 1, 4, 1, 5};
    r.starts = {0, 3, 4, 8, 9};
    r.first_is_bar = true;
    RunProfile back = reverse_runs(r);
    EXPECT_EQ(back.widths, (std::vector<float>{5, 1, 4, 1, 3}));
    EXPECT_EQ(back.starts, (std::vector<float>{0, 5, 6, 10, 11}));
    EXPECT_TRUE(back.first_is_bar);
    r.widths.pop_back(), r.starts.pop_back();
    EXPECT_FALSE(reverse_runs(r).first_is_bar);
    EXPECT_FALSE(reverse_runs(RunProfile{}).first_is_bar);
}

TEST(BarcodeRuns, WindowMinMaxMatchesBruteForce) {
    std::mt19937 rng(3);
    for (int n : {1, 2, 17, 300})
        for (int radius : {0, 1, 6, 40, 500}) {
            std::vector<float> p(static_cast<size_t>(n));
            for (float& v : p) v = float(rng() % 50);
            std::vector<float> lo, hi;
            window_min_max(p, radius, lo, hi);
            for (int k = 0; k < n; ++k) {
                const int a = std::max(0, k - radius), b = std::min(n - 1, k + radius);
                EXPECT_EQ(lo[size_t(k)], *std::min_element(p.begin() + a, p.begin() + b + 1));
                EXPECT_EQ(hi[size_t(k)], *std::max_element(p.begin() + a, p.begin() + b + 1));
            }
        }
}

TEST(BarcodeScanLines, DirectionsAndTally) {
    // Upright bars: horizontal lines (item 0) read them, vertical lines
    // (item 12) do not.
    int w = 0;
    const std::vector<int> m = barcode_test::code128_modules({104, 'L' - 32, 'i' - 32, 'n' - 32, 'e' - 32});
    std::vector<uint32_t> px = barcode_test::draw_bars(m, 2, 60, 12, w);
    GreyImage g = grey_over_white(px.data(), w, 60);
    TallyMap along, across;
    scan_angle(g, 0, 6, along);
    scan_angle(g, 12, 6, across);
    EXPECT_TRUE(across.empty());
    ASSERT_EQ(along.size(), 1u);
    const auto& [key, t] = *along.begin();
    EXPECT_EQ(key, (TallyKey{"code128", "Line"}));
    // 60 / 6 = 10 lines, each read forward only: the backward pass reads
    // symbols turned half a turn.
    EXPECT_EQ(t.count, 10);
    // The end points are the symbol's outer edges on the first line.
    EXPECT_NEAR(t.x0, 24, 1);
    EXPECT_NEAR(t.x1, float(w) - 24, 1);
    EXPECT_NEAR(t.y0, 60.0f * 1 / 11 - 30 + 30, 0.5);
    EXPECT_EQ(t.y0, t.y1);
    // Turned half a turn: read backward, the end points still in line order.
    std::vector<uint32_t> turned(px.rbegin(), px.rend());
    GreyImage gt = grey_over_white(turned.data(), w, 60);
    TallyMap back;
    scan_angle(gt, 0, 6, back);
    ASSERT_EQ(back.size(), 1u);
    EXPECT_EQ(back.begin()->second.count, 10);
    EXPECT_LT(back.begin()->second.x0, back.begin()->second.x1);
    EXPECT_NEAR(back.begin()->second.x0, 24, 1);
}
