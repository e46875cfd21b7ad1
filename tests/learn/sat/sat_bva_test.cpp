// Bounded variable addition: the product pattern it shortens, what it
// leaves alone, and that the formula keeps its satisfiability.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <random>
#include <set>

#include "learn/sat/sat_solver.h"

using namespace ovex::userland::velth;

namespace {

using Cnf = std::vector<std::vector<int32_t>>;
using ClauseSet = std::set<std::vector<int32_t>>;

// Sorts the literals and collects the clauses in a set, so that comparisons depend neither on
// watch order nor on clause order. Equal clauses merge into one.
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

// The results of add_clause are not looked at; a formula refuted while it is being added shows in
// s.ok.
SatSolver with(const Cnf& cnf) {
    SatSolver s;
    for (const auto& c : cnf) s.add_clause(c);
    return s;
}

// Tries all 2^vars assignments, with variable v in bit v - 1, so vars must stay below 32. Bits 101
// make 1 and 3 true and 2 false, and the clause {-2} then holds. An empty clause makes the formula
// false, and a formula without clauses is true.
bool brute(const Cnf& cnf, uint32_t vars) {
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
}

}  // namespace

TEST(SatBva, SixProductClausesBecomeFive) {
    // The product of {1, 2} and {3, 4, 5} takes 2 * 3 = 6 clauses. With the new variable 6 it
    // takes 2 + 3 = 5: 6 joined to each of 3, 4, 5, and -6 joined to each of 1 and 2.
    SatSolver s = with({{1, 3}, {1, 4}, {1, 5}, {2, 3}, {2, 4}, {2, 5}});
    ASSERT_TRUE(s.bounded_variable_addition());
    EXPECT_EQ(s.bva_added, 1u);
    EXPECT_EQ(s.num_vars(), 6u);
    EXPECT_EQ(live_clauses(s), (ClauseSet{{3, 6}, {4, 6}, {5, 6}, {-6, 1}, {-6, 2}}));
    // Propagation runs on the rewritten clauses.
    s.trail_lim.push_back(0);
    // With 6 false, {3, 6} must force 3, which works only if the new clauses are watched. A
    // lit_value of 0 means true.
    s.enqueue(lit_from_dimacs(-6), kNone);
    EXPECT_EQ(s.propagate(), kNone);
    EXPECT_EQ(s.lit_value[lit_from_dimacs(3)], 0);
}

TEST(SatBva, WhatItLeavesAlone) {
    // No literal occurs more than twice.
    SatSolver four = with({{1, 3}, {1, 4}, {2, 3}, {2, 4}});
    // A rewrite would save nothing here: 2 * 2 clauses against 2 + 2.
    ASSERT_TRUE(four.bounded_variable_addition());
    EXPECT_EQ(four.bva_added, 0u);
    EXPECT_EQ(four.num_vars(), 4u);
    // The product pattern in clauses of six literals.
    Cnf wide;
    for (int32_t m : {1, 2})
        for (int32_t r : {3, 4, 5}) wide.push_back({m, r, 10, 11, 12, 13});
    // This is the 2 by 3 pattern that is rewritten above, with four more literals shared by all
    // its clauses.
    SatSolver w = with(wide);
    ASSERT_TRUE(w.bounded_variable_addition());
    EXPECT_EQ(w.bva_added, 0u);
    // The pattern with a literal assigned at level 0 in every clause.
    Cnf fixed;
    for (int32_t m : {1, 2})
        for (int32_t r : {3, 4, 5}) fixed.push_back({m, r, 7});
    SatSolver f = with(fixed);
    // Enqueued after the clauses are in, so add_clause could not strip the 7, and with no
    // trail_lim entry, so the assignment belongs to level 0.
    f.enqueue(lit_from_dimacs(-7), kNone);
    ASSERT_TRUE(f.bounded_variable_addition());
    EXPECT_EQ(f.bva_added, 0u);
    EXPECT_EQ(f.clauses.size(), 6u);
}

TEST(SatBva, RandomProductsKeepTheirSatisfiability) {
    std::mt19937_64 rng(1866);
    uint64_t added = 0;
    for (int round = 0; round < 300; ++round) {
        const uint32_t vars = 6 + uint32_t(rng() % 5);
        Cnf cnf;
        // A product of a few literals with a few remainders, then noise.
        std::vector<int32_t> ms, rs;
        // Draws may repeat or oppose each other, so a pair {m, r} can also come out as a unit or a
        // tautology.
        for (int i = 0, n = 2 + int(rng() % 2); i < n; ++i) ms.push_back(int32_t(1 + rng() % vars) * (rng() & 1 ? 1 : -1));
        for (int i = 0, n = 3 + int(rng() % 2); i < n; ++i) rs.push_back(int32_t(1 + rng() % vars) * (rng() & 1 ? 1 : -1));
        for (int32_t m : ms)
            for (int32_t r : rs) cnf.push_back({m, r});
        for (size_t i = 0, n = vars + rng() % (2 * vars); i < n; ++i) {
            std::vector<int32_t> c;
            for (int k = 0; k < 3; ++k) c.push_back(int32_t(1 + rng() % vars) * (rng() & 1 ? 1 : -1));
            cnf.push_back(c);
        }
        const bool truth = brute(cnf, vars);
        SatSolver s = with(cnf);
        // A false from either step counts as unsatisfiable: the formula was refuted while being
        // added or during the rewrite.
        bool still = s.ok && s.bounded_variable_addition();
        if (still) {
            Cnf left;
            for (const auto& c : live_clauses(s)) left.push_back(c);
            // Level 0 facts live on the trail and not in the clause list. Without these units the
            // rest could be satisfiable when the input is not.
            for (Lit p : s.trail) left.push_back({lit_to_dimacs(p)});
            // Counts the added variables too, and each of them doubles the assignments to try.
            // Only satisfiability is compared, as the models now range over more variables.
            still = brute(left, s.num_vars());
        }
        ASSERT_EQ(still, truth) << round;
        added += s.bva_added;
    }
    // Guards against a test that passes because the rewrite hardly ever fires.
    EXPECT_GT(added, 50u);
}
