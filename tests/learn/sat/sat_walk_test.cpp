// The local-search walk: what it walks, its seeded randomness, facts of
// level 0, and the phases it leaves.
#include <gtest/gtest.h>

#include <random>

#include "learn/sat/sat_solver.h"

using namespace ovex::userland::velth;

namespace {

// A satisfiable random 3-SAT formula: every clause holds under `plant`.
std::vector<std::vector<int32_t>> planted(uint32_t vars, size_t count, uint64_t seed, std::vector<bool>& plant) {
    std::mt19937_64 rng(seed);
    plant.assign(vars + 1, false);
    for (uint32_t v = 1; v <= vars; ++v) plant[v] = rng() & 1;
    std::vector<std::vector<int32_t>> cnf;
    while (cnf.size() < count) {
        std::vector<int32_t> c;
        bool holds = false;
        for (int k = 0; k < 3; ++k) {
            int32_t v = int32_t(1 + rng() % vars);
            int32_t l = rng() & 1 ? v : -v;
            holds = holds || (l > 0) == plant[size_t(v)];
            c.push_back(l);
        }
        if (holds) cnf.push_back(c);
    }
    return cnf;
}

}  // namespace

TEST(SatWalk, NothingToWalkChangesNothing) {
    SatSolver empty;
    empty.reserve_vars(3);
    EXPECT_FALSE(empty.walk());
    SatSolver s;
    s.add_clause({1});
    s.add_clause({1, 2, 3});  // satisfied at level 0 when added: not stored
    s.add_clause({2, 3});
    s.enqueue(lit_from_dimacs(3), kNone);
    s.propagate();
    const auto phases = s.saved_phase;
    s.propagations = 777;
    EXPECT_FALSE(s.walk());
    EXPECT_EQ(s.saved_phase, phases);
    EXPECT_EQ(s.walk_mark, 0u);
}

TEST(SatWalk, ASatisfyingStartFlipsNothing) {
    SatSolver s;
    s.add_clause({1, 2});
    s.add_clause({-1, 3});
    s.add_clause({2, -3});
    // Saved phases give 1 false, 2 true, 3 false: every clause holds.
    s.saved_phase = {1, 1, 0, 1};
    s.propagations = 500;
    EXPECT_TRUE(s.walk());
    EXPECT_EQ(s.saved_phase, (std::vector<uint8_t>{1, 1, 0, 1}));
    EXPECT_EQ(s.walk_mark, 500u);
}

TEST(SatWalk, FindsAPlantedModelAndRepeatsItselfForTheSameState) {
    std::vector<bool> plant;
    auto cnf = planted(60, 230, 4, plant);
    auto run = [&](uint64_t rephase) {
        SatSolver s;
        for (const auto& c : cnf) s.add_clause(c);
        s.rephase_count = rephase;
        bool found = s.walk();
        return std::make_pair(found, s.saved_phase);
    };
    auto [found, phases] = run(3);
    ASSERT_TRUE(found);
    // The saved phases now satisfy every clause.
    for (const auto& c : cnf) {
        bool holds = false;
        for (int32_t l : c) holds = holds || (phases[size_t(std::abs(l))] == 0) == (l > 0);
        EXPECT_TRUE(holds);
    }
    EXPECT_EQ(run(3).second, phases);
    EXPECT_NE(run(4).second, run(5).second);
}

TEST(SatWalk, FactsOfLevelZeroAreNeverFlipped) {
    std::vector<bool> plant;
    auto cnf = planted(40, 150, 9, plant);
    SatSolver s;
    for (const auto& c : cnf) s.add_clause(c);
    // Fix two variables against their saved phase (1, false).
    s.enqueue(lit_from_dimacs(1), kNone);
    s.enqueue(lit_from_dimacs(2), kNone);
    s.propagate();
    s.saved_phase[1] = s.saved_phase[2] = 1;
    s.walk();
    EXPECT_EQ(s.saved_phase[1], 1);
    EXPECT_EQ(s.saved_phase[2], 1);
    EXPECT_EQ(s.var_value[1], 0);
    // An unsatisfiable set under the facts ends within its effort limit.
    SatSolver u;
    u.add_clause({1, 2});
    u.enqueue(lit_from_dimacs(-1), kNone);
    u.enqueue(lit_from_dimacs(-2), kNone);
    EXPECT_FALSE(u.walk());
}
