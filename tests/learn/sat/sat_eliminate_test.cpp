// Bounded variable elimination: one-sided variables, gates, occurrence
// limits, units and the empty resolvent, frozen variables.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <random>
#include <set>

#include "learn/sat/sat_solver.h"

using namespace ovex::userland::velth;

namespace {

using ClauseSet = std::set<std::vector<int32_t>>;

// Literals go out as signed DIMACS numbers, sorted within each clause, so a comparison depends
// neither on the order the solver keeps its literals in nor on the order of the clauses. Being a
// set, it merges equal clauses; tests that care about the number look at `clauses.size()` instead.
ClauseSet live_clauses(SatSolver& s) {
    ClauseSet out;
    for (ClauseRef c : s.clauses) {
        std::vector<int32_t> lits;
        for (uint32_t k = 0; k < s.clause_size(c); ++k) lits.push_back(lit_to_dimacs(s.clause_lits(c)[k]));
        std::sort(lits.begin(), lits.end());
        out.insert(lits);
    }
    return out;
}

SatSolver with(const std::vector<std::vector<int32_t>>& cnf) {
    SatSolver s;
    for (const auto& c : cnf) s.add_clause(c);
    return s;
}

}  // namespace

// The first argument lists frozen variables by number, the second is how far the clause count may
// grow. Variable 1 occurs only positively, so there is nothing to resolve: both its clauses leave
// and only (2 3) stays.
TEST(SatEliminate, AOneSidedVariableGoesWithItsClausesSaved) {
    SatSolver s = with({{1, 2}, {1, 3}, {2, 3}});
    // Brings 4 and 5 into being although no clause names them.
    s.reserve_vars(5);
    ASSERT_TRUE(s.eliminate_variables({2, 3}, 0));
    EXPECT_EQ(s.removed_var[1], 1);
    EXPECT_EQ(s.eliminated_count, 1u);
    EXPECT_EQ(live_clauses(s), (ClauseSet{{2, 3}}));
    ASSERT_EQ(s.elim_stack.size(), 1u);
    EXPECT_EQ(s.elim_stack[0].var, 1u);
    // `elim_clauses` is one flat array shared by all eliminated variables; the stack entry marks
    // its slice as a half-open range [start, end).
    std::vector<uint32_t> saved(s.elim_clauses.begin() + s.elim_stack[0].start,
                                s.elim_clauses.begin() + s.elim_stack[0].end);
    // Each saved clause is its length followed by its literals, here with the eliminated
    // variable's literal in front. A positive literal of v is coded 2v, so the slice reads 2, 2,
    // 4, 2, 2, 6.
    EXPECT_EQ(saved, (std::vector<uint32_t>{2, lit_from_dimacs(1), lit_from_dimacs(2), 2, lit_from_dimacs(1),
                                            lit_from_dimacs(3)}));
    // Variables 4 and 5 are in no clause: not eliminated.
    EXPECT_EQ(s.removed_var[4], 0);
    EXPECT_EQ(s.removed_var[5], 0);
    EXPECT_NE(s.heap_index[5], -1);
    // The watches were rebuilt for what is left.
    size_t watches = 0;
    for (const auto& ws : s.watches) watches += ws.size();
    // One clause is left, and it is watched by two literals.
    EXPECT_EQ(watches, 2u);
}

// Gate clauses are resolved only with clauses outside the gate: (1 -2 -3) with (-1 5) gives (-3 -2
// 5), and (1 4) with the two gate binaries gives (2 4) and (3 4).
TEST(SatEliminate, AnAndGateResolvesOnlyAgainstTheRest) {
    // 1 = 2 AND 3, with (1, 4) and (-1, 5) beside the gate.
    SatSolver s = with({{1, -2, -3}, {-1, 2}, {-1, 3}, {1, 4}, {-1, 5}});
    ASSERT_TRUE(s.eliminate_variables({2, 3, 4, 5}, 0));
    EXPECT_EQ(s.removed_var[1], 1);
    // (4 5), from the two clauses outside the gate, is rightly absent because the others imply it:
    // with 4 false, 2 and 3 must be true, and then (-3 -2 5) forces 5.
    EXPECT_EQ(live_clauses(s), (ClauseSet{{-3, -2, 5}, {2, 4}, {3, 4}}));
}

TEST(SatEliminate, OccurrenceLimitsOf16And64) {
    std::vector<std::vector<int32_t>> wide;
    // Seventeen positive clauses, one more than 16. With no negative clause there would be no
    // resolvent at all, and the bound of 1000 is generous, so only the occurrence limit can keep
    // variable 1.
    for (int32_t i = 2; i <= 18; ++i) wide.push_back({1, i});
    std::vector<uint32_t> others;
    for (uint32_t v = 2; v <= 40; ++v) others.push_back(v);
    SatSolver s = with(wide);
    ASSERT_TRUE(s.eliminate_variables(others, 1000));
    EXPECT_EQ(s.removed_var[1], 0);
    EXPECT_EQ(s.clauses.size(), 17u);
    // A gate lifts the limit: 17 positive clauses, one of them the gate.
    std::vector<std::vector<int32_t>> gated = {{1, -30, -31}, {-1, 30}, {-1, 31}};
    for (int32_t i = 2; i <= 17; ++i) gated.push_back({1, i});
    SatSolver g = with(gated);
    ASSERT_TRUE(g.eliminate_variables(others, 16));
    EXPECT_EQ(g.removed_var[1], 1);
    // The 16 clauses outside the gate each resolve with (-1 30) and (-1 31), which makes 32. They
    // replace 19 clauses, a growth of 13: within the bound of 16 above, past the bound of 0 below.
    EXPECT_EQ(g.clauses.size(), 32u);
    // Without room for its 32 resolvents the bound keeps it.
    SatSolver tight = with(gated);
    ASSERT_TRUE(tight.eliminate_variables(others, 0));
    EXPECT_EQ(tight.removed_var[1], 0);
}

TEST(SatEliminate, UnitsAreEnqueuedAndAnEmptyResolventIsUnsatisfiable) {
    // (1 2) and (-1 2) resolve to (2) alone, a unit that becomes a value on the trail instead of a
    // stored clause.
    SatSolver s = with({{1, 2}, {-1, 2}, {2, 3, 4}});
    ASSERT_TRUE(s.eliminate_variables({2, 3, 4}, 0));
    EXPECT_EQ(s.removed_var[1], 1);
    // In `lit_value` 0 stands for true.
    EXPECT_EQ(s.lit_value[lit_from_dimacs(2)], 0);
    // Nothing of the eliminated variable is left in the clauses.
    for (ClauseRef c : s.clauses)
        for (uint32_t k = 0; k < s.clause_size(c); ++k) EXPECT_NE(lit_var(s.clause_lits(c)[k]), 1u);

    SatSolver u = with({{1, 2}, {-1, 2}});
    // With 2 already false, the resolvent (2) has no literal left that could hold, so elimination
    // itself must report the contradiction.
    u.enqueue(lit_from_dimacs(-2), kNone);
    EXPECT_FALSE(u.eliminate_variables({2}, 0));
}

// Variable 1 is as one-sided here as in the first test and would go at bound 0; only its place in
// the frozen list keeps it.
TEST(SatEliminate, FrozenVariablesStay) {
    SatSolver s = with({{1, 2}, {1, 3}});
    ASSERT_TRUE(s.eliminate_variables({1, 2, 3}, 0));
    EXPECT_EQ(s.eliminated_count, 0u);
    EXPECT_EQ(s.clauses.size(), 2u);
}

TEST(SatEliminate, RandomFormulasKeepTheirSatisfiability) {
    std::mt19937_64 rng(1877);
    // Tries all assignments, with variable v in bit v - 1. At most 11 variables occur, so that is
    // 2048 assignments at worst.
    auto brute = [](const std::vector<std::vector<int32_t>>& cnf, uint32_t vars) {
        for (uint32_t bits = 0; bits < (1u << vars); ++bits) {
            bool all = true;
            for (const auto& c : cnf) {
                bool any = false;
                for (int32_t l : c) any = any || (((bits >> (std::abs(l) - 1)) & 1) == (l > 0 ? 1u : 0u));
                all = all && any;
                if (!all) break;
            }
            if (all) return true;
        }
        return false;
    };
    int eliminated = 0;
    for (int round = 0; round < 600; ++round) {
        const uint32_t vars = 4 + uint32_t(rng() % 8);
        std::vector<std::vector<int32_t>> cnf;
        const size_t count = size_t(2 * vars) + rng() % (3 * vars);
        for (size_t i = 0; i < count; ++i) {
            std::vector<int32_t> c;
            // Variables are drawn with repetition, so clauses such as (3 3) or (3 -3) turn up and
            // exercise duplicates and tautologies as well.
            for (size_t k = 0, w = 2 + rng() % 2; k < w; ++k) {
                int32_t v = int32_t(1 + rng() % vars);
                c.push_back(rng() & 1 ? v : -v);
            }
            cnf.push_back(c);
        }
        const bool truth = brute(cnf, vars);
        SatSolver s;
        s.reserve_vars(vars);
        for (const auto& c : cnf) s.add_clause(c);
        // Adding clauses can already expose a contradiction, for example (1 1) beside (-1 -1).
        // `ok` is false then and elimination is not run.
        bool still = s.ok;
        // The bounds rise on the same solver, so each pass works on what the earlier ones left,
        // until one of them reports a contradiction.
        for (int32_t bound : {0, 1, 2, 4, 8, 16})
            if (still) still = s.eliminate_variables({}, bound);
        if (still) {
            // What is left, with the facts of level 0, decides the same.
            std::vector<std::vector<int32_t>> left;
            for (ClauseRef c : s.clauses) {
                std::vector<int32_t> lits;
                for (uint32_t k = 0; k < s.clause_size(c); ++k) lits.push_back(lit_to_dimacs(s.clause_lits(c)[k]));
                left.push_back(lits);
            }
            // A literal fixed at level 0 is no longer spelled out by the clauses, so it joins as a
            // unit; without these the remainder could look satisfiable when it is not.
            for (Lit p : s.trail) left.push_back({lit_to_dimacs(p)});
            still = brute(left, vars);
        }
        // Only satisfiability is compared. Eliminated variables are in no remaining clause, so a
        // model of the rest need not satisfy the input as it stands.
        ASSERT_EQ(still, truth) << round;
        eliminated += int(s.eliminated_count);
    }
    // Keeps the test from passing on rounds in which next to nothing was eliminated.
    EXPECT_GT(eliminated, 500);
}
