// sat_solve as scripts call it, and the search on formulas with known
// answers: brute force on small ones, pigeonholes, budgets.
#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <sstream>

#include "learn/sat/sat_solver.h"
#include "support/script.h"

using namespace ovex::userland::velth;

namespace {

using Cnf = std::vector<std::vector<int32_t>>;

// Writes the formula as a list literal of the script language, so [[1, -2], [3]] reads back as the
// same clauses, and an empty formula becomes [].
std::string cnf_text(const Cnf& cnf) {
    std::ostringstream s;
    s << "[";
    for (size_t i = 0; i < cnf.size(); ++i) {
        s << (i ? ", " : "") << "[";
        for (size_t k = 0; k < cnf[i].size(); ++k) s << (k ? ", " : "") << cnf[i][k];
        s << "]";
    }
    return s.str() + "]";
}

// Pigeons p in holes h: each pigeon somewhere, no two in one hole.
Cnf pigeonhole(int pigeons, int holes) {
    Cnf cnf;
    // Numbers the pairs row by row from 1, since 0 is no literal. With 9 pigeons and 8 holes,
    // pigeon 8 in hole 7 is 8 * 8 + 7 + 1 = 72, the largest number.
    auto var = [&](int p, int h) { return int32_t(p * holes + h + 1); };
    for (int p = 0; p < pigeons; ++p) {
        std::vector<int32_t> c;
        for (int h = 0; h < holes; ++h) c.push_back(var(p, h));
        cnf.push_back(c);
    }
    // Each hole forbids each pair of pigeons once. For 9 pigeons and 8 holes that is 8 * 36 = 288
    // binary clauses beside the 9 long ones.
    for (int h = 0; h < holes; ++h)
        for (int p = 0; p < pigeons; ++p)
            for (int q = p + 1; q < pigeons; ++q) cnf.push_back({-var(p, h), -var(q, h)});
    return cnf;
}

bool holds(const Cnf& cnf, const std::vector<uint8_t>& model) {
    for (const auto& c : cnf) {
        bool any = false;
        for (int32_t l : c) any = any || (model[size_t(std::abs(l))] == 1) == (l > 0);
        if (!any) return false;
    }
    return true;
}

}  // namespace

TEST(SatSolve, TheBuiltinsRowsAsAScriptSeesThem) {
    velth_test::ScriptVm vm;
    // A sat model lists every variable up to the largest one named, as its number with a sign:
    // [[3]] also reports 1 and 2, both false. Fractions are cut towards zero, so 1.7 is literal 1
    // and -2.2 is -2. The odd second arguments in the last rows, a string, a negative number and
    // zero, still give a full answer.
    const struct {
        const char* call;
        const char* printed;
    } rows[] = {
        {"sat_solve([])", "{result: \"sat\", model: []}"},
        {"sat_solve([[]])", "{result: \"unsat\", model: []}"},
        {"sat_solve([[1], [], [2]])", "{result: \"unsat\", model: []}"},
        {"sat_solve([[1], [-1]])", "{result: \"unsat\", model: []}"},
        {"sat_solve([[1, -1]])", "{result: \"sat\", model: [-1]}"},
        {"sat_solve([[3]])", "{result: \"sat\", model: [-1, -2, 3]}"},
        {"sat_solve([[1.7, -2.2], [-1]])", "{result: \"sat\", model: [-1, -2]}"},
        {"sat_solve([bytes([2]), [-1]])", "{result: \"sat\", model: [-1, 2]}"},
        // 1 occurs only positively: eliminated, it is rebuilt true from its
        // saved clause once 2 took the default negative phase.
        {"sat_solve([[1, 2]], \"fast\")", "{result: \"sat\", model: [1, -2]}"},
        {"sat_solve([[1, 2]], -5)", "{result: \"sat\", model: [1, -2]}"},
        {"sat_solve([[1, 2]], 0)", "{result: \"sat\", model: [1, -2]}"},
    };
    for (const auto& r : rows) {
        auto run = vm.run(std::string("print(") + r.call + ")");
        ASSERT_TRUE(run.ok) << r.call << ": " << run.error;
        ASSERT_EQ(run.lines.size(), 1u);
        EXPECT_EQ(run.lines[0], r.printed) << r.call;
    }
    // 0.5 is refused because cutting it leaves 0, whereas 1.7 above passes as 1. Numbers past
    // 1000000000 in either direction get the same message.
    const struct {
        const char* call;
        const char* message;
    } bad[] = {
        {"sat_solve([[1, 0]])", "sat_solve(): a literal is a non-zero whole number"},
        {"sat_solve([[1000000001]])", "sat_solve(): a literal is a non-zero whole number"},
        {"sat_solve([[-1000000001]])", "sat_solve(): a literal is a non-zero whole number"},
        {"sat_solve([[0.5]])", "sat_solve(): a literal is a non-zero whole number"},
        {"sat_solve(\"x\")", "sat_solve() wants a list, got a string"},
        {"sat_solve([[1, \"a\"]])", "sat_solve() wants a list of whole numbers"},
        {"sat_solve()", "sat_solve() takes 1-2 argument(s), got 0"},
    };
    for (const auto& b : bad) {
        auto run = vm.run(b.call);
        EXPECT_FALSE(run.ok) << b.call;
        // Looks for the message inside the error, so that other text around it does not matter.
        EXPECT_NE(run.error.find(b.message), std::string::npos) << b.call << "\n  got: " << run.error;
    }
}

// Every variable up to the largest number costs memory, named or not, so
// large numbers need a formula of a size to match.
TEST(SatSolve, VariableNumbersAreBoundedByTheFormulasSize) {
    velth_test::ScriptVm vm;
    // The most a formula may number is the larger of 1000000 and 4 per literal. The long clause
    // has 299999 + 1 = 300000 literals, which allows exactly 1200000; changing its last literal to
    // -1200001 goes one past that.
    auto run = vm.run(R"vl(
let r = sat_solve([[1000000]])
print(r.result, len(r.model), r.model[0], r.model[999999])
let c = []
for i in range(299999) { push(c, 1) }
push(c, -1200000)
let big = sat_solve([c])
print(big.result, len(big.model))
c[299999] = -1200001
print(try_call(fn() { sat_solve([c]) }).error)
print(try_call(fn() { sat_solve([[1000001]]) }).error)
print(try_call(fn() { sat_solve([[2], [-1000000000]]) }).error)
)vl");
    ASSERT_TRUE(run.ok) << run.error;
    // The last row is within the range of a literal but not within the size rule: two literals
    // would allow 8, so the floor of 1000000 applies, and the message names that limit.
    const std::vector<std::string> want = {
        "sat 1000000 -1 1000000",
        "sat 1200000",
        "sat_solve(): variable 1200001 is past 1200000, the most a formula of 300000 literals may number (1000000, or 4 "
        "per literal)",
        "sat_solve(): variable 1000001 is past 1000000, the most a formula of 1 literals may number (1000000, or 4 per "
        "literal)",
        "sat_solve(): variable 1000000000 is past 1000000, the most a formula of 2 literals may number (1000000, or 4 "
        "per literal)",
    };
    EXPECT_EQ(run.lines, want);
}

// The script's second argument is the conflict budget. Nine pigeons in eight holes cannot be
// refuted within one conflict, so the answer is neither sat nor unsat, and the model is empty.
TEST(SatSolve, ABudgetOfOneOnAPigeonholeIsUnknown) {
    velth_test::ScriptVm vm;
    const std::string php = cnf_text(pigeonhole(9, 8));
    auto run = vm.run("print(sat_solve(" + php + ", 1))");
    ASSERT_TRUE(run.ok) << run.error;
    EXPECT_EQ(run.lines, std::vector<std::string>{"{result: \"unknown\", model: []}"});
    // The same run on the solver itself, to see the state it leaves behind.
    SatSolver s;
    for (const auto& c : pigeonhole(9, 8)) s.add_clause(c);
    s.conflict_budget = 1;
    EXPECT_EQ(s.solve({}), SolveResult::Unknown);
    // Giving up must also undo the decisions, so that the solver is back at level 0.
    EXPECT_EQ(s.decision_level(), 0u);
    // If there was a conflict, exactly one learnt clause must be listed; if there was none, the
    // list must be empty.
    EXPECT_EQ(s.learnts.size() + (s.conflicts ? 0u : 1u), 1u);
}

TEST(SatSolve, PigeonholesAreUnsatisfiableAndFitWhenThereIsRoom) {
    // For n = 1 the clauses are (1), (2) and (-1 -2), contradictory as soon as they are added. The
    // result of `add_clause` is not looked at, so `solve` itself has to answer Unsat.
    for (int n = 1; n <= 7; ++n) {
        SatSolver s;
        for (const auto& c : pigeonhole(n + 1, n)) s.add_clause(c);
        EXPECT_EQ(s.solve({}), SolveResult::Unsat) << n;
        // With as many holes as pigeons a placement exists. The model is checked against the
        // clauses, not compared with one expected placement.
        const Cnf fits = pigeonhole(n, n);
        SatSolver t;
        for (const auto& c : fits) t.add_clause(c);
        ASSERT_EQ(t.solve({}), SolveResult::Sat) << n;
        EXPECT_TRUE(holds(fits, t.model)) << n;
    }
}

TEST(SatSolve, RandomFormulasAgreeWithBruteForce) {
    std::mt19937_64 rng(180);
    int sat = 0, unsat = 0;
    for (int round = 0; round < 1500; ++round) {
        const uint32_t vars = 3 + uint32_t(rng() % 10);
        Cnf cnf;
        for (size_t i = 0, n = size_t(3.5 * vars) + rng() % (vars + 1); i < n; ++i) {
            std::vector<int32_t> c;
            // Widths run from 1 to 4, so units fix variables while the formula is still being
            // added.
            for (size_t k = 0, w = 1 + rng() % 4; k < w; ++k) c.push_back(int32_t(1 + rng() % vars) * (rng() & 1 ? 1 : -1));
            cnf.push_back(c);
        }
        bool truth = false;
        std::vector<uint8_t> m(vars + 1);
        for (uint32_t bits = 0; bits < (1u << vars) && !truth; ++bits) {
            for (uint32_t v = 1; v <= vars; ++v) m[v] = (bits >> (v - 1)) & 1;
            truth = holds(cnf, m);
        }
        SatSolver s;
        s.reserve_vars(vars);
        bool all = true;
        // The call stands before `all` so that it runs for every clause; the other way round, &&
        // would skip the rest after the first failure.
        for (const auto& c : cnf) all = s.add_clause(c) && all;
        // A contradiction met while adding already settles the answer, and `solve` is not called.
        const SolveResult r = all ? s.solve({}) : SolveResult::Unsat;
        ASSERT_EQ(r == SolveResult::Sat, truth) << round;
        if (truth) {
            EXPECT_TRUE(holds(cnf, s.model)) << round;
            ++sat;
        } else {
            ++unsat;
        }
    }
    EXPECT_GT(sat, 100);
    EXPECT_GT(unsat, 100);
}

// At 150 variables brute force is out of reach, so a Sat answer is checked through its model,
// while an Unsat answer is only accepted as a definite one.
TEST(SatSolve, LargerRandomThreeSatModelsHoldAndTheSearchSwitchesModes) {
    std::mt19937_64 rng(4260);
    int sat = 0;
    uint64_t most_conflicts = 0;
    for (int round = 0; round < 12; ++round) {
        const uint32_t vars = 150;
        Cnf cnf;
        // About 4.26 clauses per variable is where random 3-SAT turns from mostly satisfiable to
        // mostly unsatisfiable, and where the search is hardest.
        for (size_t i = 0; i < size_t(4.26 * vars); ++i) {
            std::vector<int32_t> c;
            for (int k = 0; k < 3; ++k) c.push_back(int32_t(1 + rng() % vars) * (rng() & 1 ? 1 : -1));
            cnf.push_back(c);
        }
        SatSolver s;
        s.reserve_vars(vars);
        for (const auto& c : cnf) s.add_clause(c);
        const SolveResult r = s.solve({});
        ASSERT_NE(r, SolveResult::Unknown);
        if (r == SolveResult::Sat) {
            EXPECT_TRUE(holds(cnf, s.model)) << round;
            ++sat;
        }
        most_conflicts = std::max(most_conflicts, s.conflicts);
    }
    // The cast is there because `uint64_t` is not the type %llu expects on every platform.
    std::printf("random 3-SAT n=150: %d of 12 sat, most conflicts %llu\n", sat, (unsigned long long)most_conflicts);
    EXPECT_GT(sat, 0);
    // Makes sure that at least one formula kept the search going for more than 1000 conflicts.
    EXPECT_GT(most_conflicts, 1000u);
}

TEST(SatSearch, LubyReduceAndBranching) {
    // The sequence is counted from 1. Position 2^k - 1 holds 2^(k-1), so 3, 7 and 15 hold 2, 4 and
    // 8, and the stretch after each such position starts again from the beginning.
    const uint64_t want[] = {1, 1, 2, 1, 1, 2, 4, 1, 1, 2, 1, 1, 2, 4, 8};
    for (uint64_t i = 1; i <= 15; ++i) EXPECT_EQ(luby(i), want[i - 1]) << i;

    // reduce_db: 3 candidates lose 1; a locked clause stays whatever its LBD.
    SatSolver s;
    s.reserve_vars(8);
    auto learnt = [&](std::vector<int32_t> lits, uint32_t lbd) {
        std::vector<Lit> codes;
        for (int32_t l : lits) codes.push_back(lit_from_dimacs(l));
        ClauseRef c = s.alloc_clause(codes, true, lbd);
        s.learnts.push_back(c);
        s.attach_clause(c);
        return c;
    };
    // This clause has the worst LBD of all and would be first to go if it were not in use as a
    // reason.
    ClauseRef locked = learnt({1, 2, 3}, 9);
    // The three candidates. Half of them rounded down is one, and the highest LBD loses, so `a`
    // goes.
    ClauseRef a = learnt({4, 5, 6}, 5), b = learnt({4, 6, 7}, 4), c = learnt({5, 7, 8}, 3);
    // A binary clause with LBD 2, which is not counted among the candidates: with it there would
    // be four, and two would go.
    learnt({1, 8}, 2);
    // Opens level 1 on an empty trail, so the values below are not facts of level 0. With 2 and 3
    // false, (1 2 3) forces 1, and being the reason for that value locks the clause.
    s.trail_lim.push_back(0);
    s.enqueue(lit_from_dimacs(-2), kNone);
    s.enqueue(lit_from_dimacs(-3), kNone);
    s.enqueue(lit_from_dimacs(1), locked);
    s.reduce_db();
    EXPECT_EQ(s.reductions, 1u);
    EXPECT_FALSE(s.clause_removed(locked));
    EXPECT_TRUE(s.clause_removed(a));
    EXPECT_FALSE(s.clause_removed(b));
    EXPECT_FALSE(s.clause_removed(c));
    // Five were learnt and one removed, so the list itself has shrunk too.
    EXPECT_EQ(s.learnts.size(), 4u);
    // A removed clause may not stay in any watch list. References to binary clauses carry an extra
    // bit, which is masked off before comparing.
    for (const auto& ws : s.watches)
        for (const Watch& w : ws) EXPECT_NE(w.ref & ~kBinaryBit, a);
    s.reduce_db();  // b and c: one removed, the higher LBD
    EXPECT_TRUE(s.clause_removed(b));
    s.reduce_db();  // c alone: none
    EXPECT_FALSE(s.clause_removed(c));

    // Stable mode decides by the target phase unless it is none.
    SatSolver p;
    p.reserve_vars(2);
    p.stable = true;
    // Entry 0 is unused; phase 0 is true, 1 is false, and 2 in `target_phase` means none.
    p.saved_phase = {1, 1, 0};
    p.target_phase = {2, 0, 2};
    // Variable 1 follows its target, true, against its saved phase of false. Variable 2 has no
    // target and falls back on its saved phase, also true. Each call takes its variable off the
    // heap, so the third finds nothing although no value was ever assigned.
    EXPECT_EQ(p.pick_branch_lit(), lit_from_dimacs(1));
    EXPECT_EQ(p.pick_branch_lit(), lit_from_dimacs(2));
    EXPECT_EQ(p.pick_branch_lit(), kNone);
}
