// The solver's storage and propagation core: adding clauses, watches,
// binary and long reasons, the saved search position, backtracking with
// saved phases, compaction and the decision heap.
#include <gtest/gtest.h>

#include <algorithm>

#include "learn/sat/sat_solver.h"

using namespace ovex::userland::velth;

namespace {

// Opens a level and then assigns the literal. The trail size must be stored before the enqueue, so
// that the level begins with its own decision. The reason kNone marks it as not implied, and
// propagation is left to the caller.
void decide(SatSolver& s, int32_t lit) {
    s.trail_lim.push_back(uint32_t(s.trail.size()));
    s.enqueue(lit_from_dimacs(lit), kNone);
}

// Copies the literals in stored order, because the tests check which ones sit in the two watched
// places.
std::vector<Lit> lits_of(SatSolver& s, ClauseRef c) {
    return std::vector<Lit>(s.clause_lits(c), s.clause_lits(c) + s.clause_size(c));
}

}  // namespace

TEST(SatCore, AddingClausesSimplifiesAtLevelZero) {
    SatSolver s;
    EXPECT_TRUE(s.add_clause({1, -1}));
    EXPECT_TRUE(s.clauses.empty());
    EXPECT_TRUE(s.add_clause({2, 2, 3}));
    ASSERT_EQ(s.clauses.size(), 1u);
    // Literal v has the code 2v and -v has 2v + 1, so 2 and 3 are stored as 4 and 6 with the
    // repeated 2 dropped. The complement of 4 is 5, the list looked at below.
    EXPECT_EQ(lits_of(s, s.clauses[0]), (std::vector<Lit>{4, 6}));
    // Watched first: the two smallest codes, so the lists of their
    // complements hold the clause, binary-flagged.
    ASSERT_EQ(s.watches[5].size(), 1u);
    EXPECT_EQ(s.watches[5][0].ref, s.clauses[0] | kBinaryBit);
    EXPECT_EQ(s.watches[5][0].blocker, 6u);

    EXPECT_TRUE(s.add_clause({1}));
    // 1 is already true, so -1 drops out and the unit 2 goes on the trail instead of into the
    // clause list.
    EXPECT_TRUE(s.add_clause({-1, 2}));
    EXPECT_EQ(s.clauses.size(), 1u);
    EXPECT_EQ(s.lit_value[lit_from_dimacs(2)], 0);
    // The clause is already satisfied by 1 and is not stored, but its variable 5 still counts.
    EXPECT_TRUE(s.add_clause({1, 5}));
    EXPECT_EQ(s.clauses.size(), 1u);
    EXPECT_EQ(s.num_vars(), 5u);
    // Reserving fewer variables than there are must not shrink the tables.
    s.reserve_vars(3);
    EXPECT_EQ(s.num_vars(), 5u);
    EXPECT_TRUE(s.add_clause({0, 7, 0}));
    EXPECT_EQ(s.num_vars(), 7u);

    SatSolver e;
    EXPECT_FALSE(e.add_clause({}));
    // Once the empty clause has been added the solver stays refuted, and even a harmless clause
    // returns false.
    EXPECT_FALSE(e.add_clause({1, 2}));
    EXPECT_FALSE(e.ok);
    SatSolver f;
    EXPECT_TRUE(f.add_clause({1}));
    EXPECT_FALSE(f.add_clause({-1}));
    EXPECT_FALSE(f.ok);
}

TEST(SatCore, BinaryReasonsNameTheOtherLiteralAndConflictsDropTheFlag) {
    SatSolver s;
    s.add_clause({1, 2});
    s.add_clause({-2, 3});
    decide(s, -1);
    EXPECT_EQ(s.propagate(), kNone);
    // A binary reason holds the flag and the code of the other literal, not a clause reference.
    // Deciding -1 forces 2 through {1, 2}, which names 1, and then 3 through {-2, 3}, which names
    // -2. The trail 3, 4, 6 is -1, 2, 3 in codes.
    EXPECT_EQ(s.reason[2], kBinaryBit | lit_from_dimacs(1));
    EXPECT_EQ(s.reason[3], kBinaryBit | lit_from_dimacs(-2));
    EXPECT_EQ(s.level[3], 1);
    EXPECT_EQ(s.trail, (std::vector<Lit>{3, 4, 6}));

    SatSolver t;
    t.add_clause({1, 2});
    t.add_clause({1, -2});
    decide(t, -1);
    const ClauseRef c = t.propagate();
    // Both clauses are watched on 1: the first forces 2 and the second is then false. The conflict
    // comes back as a plain reference, which can index the arena, unlike the flagged one in the
    // watch.
    EXPECT_EQ(c, t.clauses[1]);
    EXPECT_EQ(c & kBinaryBit, 0u);
    EXPECT_EQ(t.qhead, t.trail.size());
}

TEST(SatCore, LongReasonsPutTheImpliedLiteralFirst) {
    SatSolver s;
    s.add_clause({1, 2, 3, 4});
    decide(s, -1);
    decide(s, -2);
    decide(s, -3);
    // All three decisions are on the trail before this call. When the watch leaves 1, the literals
    // 2 and 3 are already false, so it can only move to 4, which is implied once 2 is processed.
    EXPECT_EQ(s.propagate(), kNone);
    const ClauseRef c = s.clauses[0];
    EXPECT_EQ(s.reason[4], c);
    EXPECT_EQ(s.clause_lits(c)[0], lit_from_dimacs(4));
    EXPECT_EQ(s.lit_value[s.clause_lits(c)[1]], 1);
    s.reserve_vars(5);
    decide(s, 5);
    EXPECT_EQ(s.propagate(), kNone);
    // Undoing keeps the phases and puts the variables back in the heap.
    s.cancel_until(9);
    // Level 9 lies above the current level 4, so nothing is undone: four decisions and the implied
    // 4 remain.
    EXPECT_EQ(s.trail.size(), 5u);
    s.cancel_until(0);
    EXPECT_TRUE(s.trail.empty());
    EXPECT_EQ(s.qhead, 0u);
    // Phases use the coding of the values, 0 for true and 1 for false; 2 in var_value means
    // unassigned.
    EXPECT_EQ(s.saved_phase[1], 1);
    EXPECT_EQ(s.saved_phase[4], 0);
    EXPECT_EQ(s.saved_phase[5], 0);
    for (uint32_t v = 1; v <= 5; ++v) {
        EXPECT_EQ(s.var_value[v], 2);
        EXPECT_EQ(s.reason[v], kNone);
    }
    for (uint32_t v = 1; v <= 5; ++v) EXPECT_NE(s.heap_index[v], -1);
}

TEST(SatCore, CancelKeepsLevelZeroFacts) {
    SatSolver s;
    s.add_clause({1});
    s.add_clause({-2, 3});
    decide(s, 2);
    s.propagate();
    s.cancel_until(0);
    // The unit 1 was assigned before any decision and stays. 2 and the implied 3 are undone, but
    // their phases remember that they were true.
    EXPECT_EQ(s.trail, std::vector<Lit>{lit_from_dimacs(1)});
    EXPECT_EQ(s.lit_value[lit_from_dimacs(1)], 0);
    EXPECT_EQ(s.saved_phase[2], 0);
    EXPECT_EQ(s.saved_phase[3], 0);
}

TEST(SatCore, TheSavedSearchPositionStopsAt65535) {
    SatSolver s;
    const int32_t n = 70000;
    std::vector<int32_t> clause;
    for (int32_t v = 1; v <= n; ++v) clause.push_back(v);
    s.add_clause(clause);
    // Starts level 1, so the assignments that follow are not level 0 facts.
    s.trail_lim.push_back(0);
    // Positions 2 to 66000 false, then the first watched literal.
    for (int32_t v = 3; v <= 66001; ++v) s.enqueue(lit_from_dimacs(-v), kNone);
    // The clause is watched on 1 and 2, so it is first visited here. The search then runs past all
    // the false positions and finds the literal 66002 at position 66001.
    s.enqueue(lit_from_dimacs(-1), kNone);
    EXPECT_EQ(s.propagate(), kNone);
    const ClauseRef c = s.clauses[0];
    // The upper 16 bits of this word hold the search position. 66001 does not fit and is held at
    // 65535; cut to 16 bits it would read 465. The lower half must stay untouched.
    EXPECT_EQ(s.arena[c + 1] >> 16, 65535u);
    EXPECT_EQ(s.arena[c + 1] & 0xFFFFu, 0u);
    // The new watch and the false literal 1 have changed places.
    EXPECT_EQ(s.clause_lits(c)[1], lit_from_dimacs(66002));
    EXPECT_EQ(s.clause_lits(c)[66001], lit_from_dimacs(1));
}

TEST(SatCore, CompactionForwardsWatchesAndReasons) {
    SatSolver s;
    s.add_clause({5, 6, 7});
    s.add_clause({1, 2, 3});
    s.add_clause({-3, 4});
    // The first clause is the one removed, so that both survivors have to move and every stored
    // reference to them changes.
    const ClauseRef gone = s.clauses[0];
    s.remove_clause(gone);
    // A clause takes four words besides its literals: 7 for three literals and 6 for two.
    EXPECT_EQ(s.wasted, 7u);
    // Callers clean removed clauses out of the watch lists first.
    for (auto& ws : s.watches)
        ws.erase(std::remove_if(ws.begin(), ws.end(), [&](const Watch& w) { return (w.ref & ~kBinaryBit) == gone; }),
                 ws.end());
    s.clauses.erase(s.clauses.begin());
    // The reason for 3 is set before compaction and refers to the old place of {1, 2, 3}, so it
    // must be forwarded along with the watches.
    decide(s, -1);
    decide(s, -2);
    EXPECT_EQ(s.propagate(), kNone);
    s.collect_garbage();
    EXPECT_EQ(s.wasted, 0u);
    EXPECT_EQ(s.arena.size(), 7u + 6u);
    EXPECT_EQ(s.clauses[0], 0u);
    EXPECT_EQ(s.reason[3], s.clauses[0]);
    EXPECT_EQ(lits_of(s, s.clauses[0])[0], lit_from_dimacs(3));
    // The moved clauses still propagate through their watches.
    s.cancel_until(0);
    // -4 forces -3 through the binary clause, and deciding -1 then leaves 2 as the last literal of
    // the long one.
    decide(s, -4);
    EXPECT_EQ(s.propagate(), kNone);
    EXPECT_EQ(s.lit_value[lit_from_dimacs(-3)], 0);
    decide(s, -1);
    EXPECT_EQ(s.propagate(), kNone);
    EXPECT_EQ(s.lit_value[lit_from_dimacs(2)], 0);
    EXPECT_EQ(s.reason[2], s.clauses[0]);
}

TEST(SatCore, TheHeapPopsByActivityThenByNumber) {
    SatSolver s;
    s.reserve_vars(6);
    s.activity = {0, 1.0, 5.0, 5.0, 0.5, 7.0, 1.0};
    // The activities were written directly, behind the heap's back, so the old order is void. The
    // heap is emptied and the indexes set to -1, the mark for a variable outside it, before the
    // variables go back in.
    s.order_heap.clear();
    for (uint32_t v = 1; v <= 6; ++v) s.heap_index[v] = -1;
    // In the equal pairs the larger number goes in first, 6 before 1 and 3 before 2, so the pop
    // order shows that ties go to the smaller number and not to the earlier insertion.
    for (uint32_t v : {4u, 6u, 1u, 3u, 2u, 5u}) s.heap_insert(v);
    std::vector<uint32_t> order;
    while (!s.order_heap.empty()) order.push_back(s.heap_pop());
    EXPECT_EQ(order, (std::vector<uint32_t>{5, 2, 3, 1, 6, 4}));
    for (uint32_t v = 1; v <= 6; ++v) EXPECT_EQ(s.heap_index[v], -1);
}
