// Distances, maximal discs and heights of an inflated mask.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "learn/vision/mask_inflate.h"

using namespace ovex::userland::velth;

namespace {

std::vector<uint8_t> rows(const std::vector<const char*>& picture, int32_t& w, int32_t& h) {
    h = int32_t(picture.size());
    w = int32_t(std::string(picture[0]).size());
    std::vector<uint8_t> in;
    for (const char* r : picture)
        for (const char* c = r; *c; ++c) in.push_back(*c == '#');
    return in;
}

}  // namespace

TEST(MaskInflate, FullThreeByThree) {
    int32_t w, h;
    auto in = rows({"###", "###", "###"}, w, h);
    auto d = distance_map(in, w, h);
    for (int32_t i = 0; i < 9; ++i) EXPECT_EQ(d[size_t(i)], i == 4 ? 2.0f : 1.0f) << i;
    auto m = inflate_heights(in, w, h, 0);
    EXPECT_FLOAT_EQ(m.height[4], std::sqrt(3.75f));
    for (int32_t i = 0; i < 9; ++i) {
        EXPECT_EQ(m.rim[size_t(i)], i == 4 ? 0 : 1) << i;
        if (i != 4) {
            EXPECT_EQ(m.height[size_t(i)], 0.0f) << i;
        }
    }
    // Smoothing cannot lift the pinned outline, and pulls the centre down.
    auto s = inflate_heights(in, w, h, 1);
    EXPECT_LT(s.height[4], m.height[4]);
    EXPECT_GT(s.height[4], 0);
    EXPECT_EQ(s.height[0], 0.0f);
}

TEST(MaskInflate, DistancesAgainstBruteForce) {
    std::mt19937 rng(5);
    for (int round = 0; round < 20; ++round) {
        const int32_t w = 3 + int32_t(rng() % 30), h = 3 + int32_t(rng() % 30);
        std::vector<uint8_t> in(size_t(w) * size_t(h));
        for (auto& b : in) b = rng() % 5 != 0;
        auto d = distance_map(in, w, h);
        for (int32_t r = 0; r < h; ++r)
            for (int32_t c = 0; c < w; ++c) {
                double best = std::min({double(w - c), double(c + 1), double(h - r), double(r + 1)});
                for (int32_t y = 0; y < h; ++y)
                    for (int32_t x = 0; x < w; ++x)
                        if (!in[size_t(y) * size_t(w) + size_t(x)]) best = std::min(best, std::hypot(x - c, y - r));
                const size_t i = size_t(r) * size_t(w) + size_t(c);
                EXPECT_FLOAT_EQ(d[i], in[i] ? float(best) : 0.0f) << round << " at " << c << "," << r;
            }
    }
}

TEST(MaskInflate, RimDiagonalsAndBands) {
    int32_t w, h;
    // The middle pixel's only outside neighbour is diagonal.
    auto in = rows({".####", "#####", "#####", "#####", "#####"}, w, h);
    auto d = distance_map(in, w, h);
    auto m = inflate_heights(in, w, h, 0);
    EXPECT_FLOAT_EQ(d[size_t(1 * w + 1)], std::sqrt(2.0f));
    EXPECT_EQ(m.rim[size_t(1 * w + 1)], 0);
    EXPECT_EQ(m.rim[size_t(0 * w + 1)], 1);  // next to the outside pixel
    EXPECT_EQ(m.rim[size_t(4 * w + 2)], 1);  // next to the picture's edge only
    EXPECT_EQ(m.rim[size_t(2 * w + 2)], 0);

    // A band five pixels wide along a long strip: every cross-section away
    // from the ends is the same.
    std::vector<const char*> band(9, "..............................");
    for (int r = 2; r <= 6; ++r) band[size_t(r)] = "..############################";
    in = rows(band, w, h);
    d = distance_map(in, w, h);
    m = inflate_heights(in, w, h, 2);
    for (int32_t c = 8; c < 22; ++c) {
        EXPECT_EQ(d[size_t(4 * w + c)], 3.0f) << c;
        for (int32_t r = 2; r <= 6; ++r) EXPECT_EQ(m.height[size_t(r * w + c)], m.height[size_t(r * w + 8)]) << c << "," << r;
    }
    EXPECT_GT(m.height[size_t(4 * w + 10)], m.height[size_t(3 * w + 10)]);
}

TEST(MaskInflate, SquaredDistanceOneDimension) {
    // Two seeds: every entry becomes the squared distance to the nearer.
    std::vector<double> f = {1e20, 0, 1e20, 1e20, 1e20, 1e20, 0, 1e20};
    squared_distance_1d(f.data(), 8, 1);
    EXPECT_EQ(f, (std::vector<double>{1, 0, 1, 4, 4, 1, 0, 1}));
    // At a stride, leaving the entries between alone.
    std::vector<double> g = {0, 7, 5, 7, 1e20, 7};
    squared_distance_1d(g.data(), 3, 2);
    EXPECT_EQ(g, (std::vector<double>{0, 7, 1, 7, 4, 7}));
}
