// Colour clustering and colour mixtures: seeding, the fixed twelve passes,
// and the mixture's price of a colour.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "learn/vision/colour_mixture.h"

using namespace ovex::userland::velth;

TEST(ClusterColours, SeedingAndCounts) {
    EXPECT_TRUE(cluster_colours({}, 5).empty());
    // One repeated colour: seeding stops after the first centre.
    auto same = cluster_colours(std::vector<Lab>(50, Lab{40, 10, -5}), 5);
    ASSERT_EQ(same.size(), 1u);
    EXPECT_EQ(same[0].count, 50u);
    EXPECT_EQ(same[0].spread, 0.0f);
    // Fewer colours than k.
    EXPECT_EQ(cluster_colours({{0, 0, 0}, {50, 0, 0}, {100, 0, 0}}, 5).size(), 3u);
    // Two groups within distance 1 of each other are never split.
    std::vector<Lab> close;
    for (int i = 0; i < 20; ++i) close.push_back({50, 0, 0}), close.push_back({50.6f, 0.5f, 0});
    EXPECT_EQ(cluster_colours(close, 5).size(), 1u);
}

TEST(ClusterColours, FindsSeparatedGroupsWithTheirSpread) {
    std::vector<Lab> c;
    for (int i = 0; i < 30; ++i) {
        const float d = float(i % 3) - 1;  // -1, 0, 1 around each centre
        c.push_back({20 + d, 0, 0});
        c.push_back({80, 30 + d, 0});
    }
    auto k = cluster_colours(c, 2);
    ASSERT_EQ(k.size(), 2u);
    // Seeded from the colour nearest the mean (the first group's, on the
    // tie the earliest), then the farthest.
    EXPECT_NEAR(k[0].centre.L, 20, 1e-4);
    EXPECT_NEAR(k[1].centre.a, 30, 1e-4);
    EXPECT_EQ(k[0].count, 30u);
    EXPECT_NEAR(k[0].spread, std::sqrt(2.0 / 3.0), 1e-5);
}

TEST(ColourMixture, FitAndCost) {
    ColourMixture m;
    fit_colour_mixture(m, std::vector<Lab>(100, Lab{60, -20, 10}), 5);
    ASSERT_EQ(m.size(), 1u);
    EXPECT_DOUBLE_EQ(m[0].weight, 1.0);
    EXPECT_DOUBLE_EQ(m[0].mean[0], 60.0);
    // The added 1 on the diagonal: covariance identity, cost 0 at the mean.
    for (int e = 0; e < 9; ++e) EXPECT_NEAR(m[0].inverse[e], e % 4 == 0 ? 1.0 : 0.0, 1e-12);
    EXPECT_NEAR(mixture_cost(m, {60, -20, 10}), 0.0, 1e-12);
    EXPECT_NEAR(mixture_cost(m, {62, -20, 10}), 2.0, 1e-9);
    // Far from every component the cost stays finite.
    EXPECT_TRUE(std::isfinite(mixture_cost(m, {1e6f, 1e6f, 1e6f})));

    // Colours along a line still give an invertible covariance.
    std::vector<Lab> line;
    for (int i = 0; i < 200; ++i) line.push_back({float(i % 50), 0, 0});
    fit_colour_mixture(m, line, 1);
    ASSERT_EQ(m.size(), 1u);
    EXPECT_TRUE(std::isfinite(m[0].log_det));
    EXPECT_NEAR(m[0].inverse[4], 1.0, 1e-9);

    // Two groups: each colour is cheaper under the mixture fitted to it.
    std::vector<Lab> a, b;
    for (int i = 0; i < 300; ++i) {
        a.push_back({30 + float(i % 7), 5, 5});
        b.push_back({70, -30 + float(i % 5), 40});
    }
    ColourMixture ma, mb;
    fit_colour_mixture(ma, a, 5);
    fit_colour_mixture(mb, b, 5);
    double w = 0;
    for (const MixtureComponent& c : ma) w += c.weight;
    EXPECT_LE(w, 1.0 + 1e-12);
    EXPECT_LT(mixture_cost(ma, {33, 5, 5}), mixture_cost(mb, {33, 5, 5}));
    EXPECT_LT(mixture_cost(mb, {70, -28, 40}), mixture_cost(ma, {70, -28, 40}));
}

TEST(ColourMixture, LongListsAreSubsampledForTheSeedsOnly) {
    // 40,000 colours: stride 2 for the seeds. The odd entries alone hold a
    // second colour, so only the refit over the whole list sees it.
    std::vector<Lab> c;
    for (int i = 0; i < 40000; ++i) c.push_back(i % 2 ? Lab{90, 0, 0} : Lab{10, 0, 0});
    ColourMixture m;
    fit_colour_mixture(m, c, 5);
    ASSERT_EQ(m.size(), 1u);
    EXPECT_DOUBLE_EQ(m[0].weight, 1.0);
    EXPECT_NEAR(m[0].mean[0], 50.0, 1e-9);
}
