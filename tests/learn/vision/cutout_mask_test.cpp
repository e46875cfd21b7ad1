// The cut-out mask's clean-up: stray regions and holes.
#include <gtest/gtest.h>

#include <numeric>
#include <string>
#include <vector>

#include "learn/vision/cutout_mask.h"

using namespace ovex::userland::velth;

namespace {

// A mask from rows of '#' (set) and '.' (clear).
std::vector<uint8_t> from_rows(const std::vector<std::string>& rows) {
    std::vector<uint8_t> m;
    for (const std::string& r : rows)
        for (char c : r) m.push_back(c == '#');
    return m;
}

size_t set_count(const std::vector<uint8_t>& m) { return size_t(std::accumulate(m.begin(), m.end(), 0)); }

// A mask of width 100 with a block of `a` pixels in rows 0.. and one of `b`
// pixels from row 50, each filled row by row from column 0.
std::vector<uint8_t> two_regions(int a, int b) {
    std::vector<uint8_t> m(100 * 100, 0);
    for (int i = 0; i < a; ++i) m[size_t(i / 40 * 100 + i % 40)] = 1;
    for (int i = 0; i < b; ++i) m[size_t((50 + i / 40) * 100 + 50 + i % 40)] = 1;
    return m;
}

}  // namespace

TEST(KeepComponents, LargestAndAll) {
    struct Case {
        int a, b;
        bool all;
        size_t kept;
    } cases[] = {
            {1000, 1000, false, 2000},  // a tie for the largest keeps both
            {1000, 999, false, 1000},
            {1000, 20, true, 1020},  // 20 x 50 = 1000
            {1000, 19, true, 1000},
    };
    for (const Case& c : cases) {
        auto m = two_regions(c.a, c.b);
        keep_components(100, 100, c.all, m);
        EXPECT_EQ(set_count(m), c.kept) << c.a << " and " << c.b << (c.all ? " all" : " largest");
    }
    std::vector<uint8_t> empty(64, 0);
    keep_components(8, 8, false, empty);
    EXPECT_EQ(set_count(empty), 0u);
}

TEST(FillMaskHoles, RingsAndGaps) {
    auto ring = from_rows({".......", ".#####.", ".#...#.", ".#...#.", ".#####.", "......."});
    fill_mask_holes(ring, 7, 6);
    EXPECT_EQ(ring, from_rows({".......", ".#####.", ".#####.", ".#####.", ".#####.", "......."}));

    // A one-pixel gap joins the hole to the outside.
    auto gap = from_rows({".......", ".##.##.", ".#...#.", ".#####.", "......."});
    auto before = gap;
    fill_mask_holes(gap, 7, 5);
    EXPECT_EQ(gap, before);

    // Joined to the edge only at a corner: filled.
    auto corner = from_rows({"###.", "##.#", "#.##", "####"});
    fill_mask_holes(corner, 4, 4);
    EXPECT_EQ(set_count(corner), 15u);  // (3,0) touches the edge itself and stays

    std::vector<uint8_t> empty(30, 0);
    fill_mask_holes(empty, 6, 5);
    EXPECT_EQ(set_count(empty), 0u);
}
