// Conflict analysis: first-UIP learning, minimisation, block shrinking,
// the backjump level and LBD, activity bumps and the failed assumptions.
#include <gtest/gtest.h>

#include "learn/sat/sat_solver.h"

using namespace ovex::userland::velth;

namespace {

void decide(SatSolver& s, int32_t lit) {
    s.trail_lim.push_back(uint32_t(s.trail.size()));
    s.enqueue(lit_from_dimacs(lit), kNone);
}

std::vector<int32_t> dimacs(const std::vector<Lit>& lits) {
    std::vector<int32_t> out;
    for (Lit p : lits) out.push_back(lit_to_dimacs(p));
    return out;
}

// Adds a learnt clause as the search would, attached and listed.
ClauseRef add_learnt(SatSolver& s, const std::vector<int32_t>& lits) {
    std::vector<Lit> codes;
    for (int32_t l : lits) codes.push_back(lit_from_dimacs(l));
    ClauseRef c = s.alloc_clause(codes, true, 2);
    s.learnts.push_back(c);
    s.attach_clause(c);
    return c;
}

void expect_marks_clear(const SatSolver& s) {
    for (size_t v = 0; v < s.seen.size(); ++v) EXPECT_EQ(s.seen[v], 0) << v;
}

}  // namespace

TEST(SatAnalyze, OtherLiteralsAtLevelZeroLeaveAUnit) {
    SatSolver s;
    s.add_clause({-1, -3, 2});
    s.add_clause({-1, -2, -3});
    s.add_clause({3});
    decide(s, 1);
    const ClauseRef conflict = s.propagate();
    ASSERT_NE(conflict, kNone);
    Learnt l = s.analyze(conflict);
    EXPECT_EQ(dimacs(l.lits), std::vector<int32_t>{-1});
    EXPECT_EQ(l.backjump, 0u);
    EXPECT_EQ(l.lbd, 1u);
    expect_marks_clear(s);
    // The irredundant conflict clause was not bumped; both variables were.
    EXPECT_EQ(s.clause_activity(conflict), 0.0f);
    EXPECT_EQ(s.activity[1], 1.0);
    EXPECT_EQ(s.activity[2], 1.0);
    EXPECT_EQ(s.activity[3], 0.0);
}

TEST(SatAnalyze, MinimisationKeepsDecisionsAndDropsImpliedLiterals) {
    SatSolver s;
    s.add_clause({-1, 3});
    s.add_clause({-2, 4});
    s.add_clause({-1, -2, -3, -4});
    decide(s, 1);
    ASSERT_EQ(s.propagate(), kNone);
    decide(s, 2);
    const ClauseRef conflict = s.propagate();
    ASSERT_NE(conflict, kNone);
    Learnt l = s.analyze(conflict);
    // -3 follows from -1 through [-1, 3]; -1 is a decision and stays.
    EXPECT_EQ(dimacs(l.lits), (std::vector<int32_t>{-2, -1}));
    EXPECT_EQ(l.backjump, 1u);
    EXPECT_EQ(l.lbd, 2u);
    expect_marks_clear(s);
}

TEST(SatAnalyze, ALevelsBlockShrinksToItsUip) {
    SatSolver s;
    s.add_clause({-2, 3});
    s.add_clause({-2, 4});
    s.add_clause({-5, 6});
    s.add_clause({-5, 7});
    const ClauseRef k = add_learnt(s, {-6, -7, -1, -3, -4});
    decide(s, 1);
    ASSERT_EQ(s.propagate(), kNone);
    decide(s, 2);
    ASSERT_EQ(s.propagate(), kNone);
    decide(s, 5);
    const ClauseRef conflict = s.propagate();
    ASSERT_EQ(conflict, k);
    Learnt l = s.analyze(conflict);
    // -3 and -4 both on level 2 become that level's block UIP, -2; the
    // asserting literal stays first and a literal of level 2 comes second.
    EXPECT_EQ(dimacs(l.lits), (std::vector<int32_t>{-5, -2, -1}));
    EXPECT_EQ(l.backjump, 2u);
    EXPECT_EQ(l.lbd, 3u);
    // A learnt conflict clause is bumped.
    EXPECT_EQ(s.clause_activity(k), 1.0f);
    expect_marks_clear(s);
}

TEST(SatAnalyze, BumpsRescaleAndRespectTheHeap) {
    SatSolver s;
    s.reserve_vars(3);
    s.heap_pop();  // variable 1 leaves the heap
    ASSERT_EQ(s.heap_index[1], -1);
    std::vector<uint32_t> heap = s.order_heap;
    s.bump_var(1);
    EXPECT_EQ(s.activity[1], 1.0);
    EXPECT_EQ(s.order_heap, heap);
    s.bump_var(3);
    EXPECT_EQ(s.order_heap[0], 3u);
    s.var_inc = 1e100;
    s.bump_var(2);
    EXPECT_EQ(s.activity[2], 1e100);  // not above the bound yet
    s.var_inc = 2e100;
    s.bump_var(2);
    EXPECT_DOUBLE_EQ(s.activity[2], 3.0);
    EXPECT_DOUBLE_EQ(s.activity[1], 1e-100);
    EXPECT_DOUBLE_EQ(s.var_inc, 2.0);

    ClauseRef a = add_learnt(s, {1, 2}), b = add_learnt(s, {2, 3});
    s.bump_clause(b);
    s.cla_inc = 2e20f;
    s.bump_clause(a);
    EXPECT_FLOAT_EQ(s.clause_activity(a), 2.0f);
    EXPECT_FLOAT_EQ(s.clause_activity(b), 1e-20f);
    EXPECT_FLOAT_EQ(s.cla_inc, 2.0f);
}

TEST(SatAnalyze, FailedAssumptionsTraceBackToTheirDecisions) {
    SatSolver s;
    s.add_clause({4});
    s.add_clause({-1, -2, 3});
    s.add_clause({-4, -3, 5});
    s.analyze_final(lit_from_dimacs(4));
    EXPECT_EQ(s.failed_assumptions, std::vector<int32_t>{4});
    decide(s, 1);
    decide(s, 2);
    ASSERT_EQ(s.propagate(), kNone);
    // -5 found false: it rests on 3, which rests on the decisions 1 and 2.
    s.analyze_final(lit_from_dimacs(-5));
    EXPECT_EQ(s.failed_assumptions, (std::vector<int32_t>{-5, 1, 2}));
    s.analyze_final(lit_from_dimacs(-4));
    EXPECT_EQ(s.failed_assumptions, std::vector<int32_t>{-4});
    expect_marks_clear(s);
}
