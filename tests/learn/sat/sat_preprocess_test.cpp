// Preprocessing: equivalent literals, the pipeline, and the model
// extension that gives removed variables values satisfying the input.
#include <gtest/gtest.h>

#include <cstdlib>
#include <random>

#include "learn/sat/sat_solver.h"

using namespace ovex::userland::velth;

namespace {

using Cnf = std::vector<std::vector<int32_t>>;

SatSolver with(const Cnf& cnf) {
    SatSolver s;
    for (const auto& c : cnf) s.add_clause(c);
    return s;
}

// `model` is indexed by variable number with entry 0 unused. The byte 1 is true, and any other
// value reads as false.
bool holds(const Cnf& cnf, const std::vector<uint8_t>& model) {
    for (const auto& c : cnf) {
        bool any = false;
        for (int32_t l : c) any = any || (model[size_t(std::abs(l))] == 1) == (l > 0);
        if (!any) return false;
    }
    return true;
}

// The first assignment (as model bytes) that satisfies `cnf`, if any.
bool first_model(const Cnf& cnf, uint32_t vars, std::vector<uint8_t>& model) {
    // Assignments are tried in counting order with variable 1 as the lowest bit. When none fits,
    // `model` is left at the last one tried, so callers use it only after a true result.
    model.assign(vars + 1, 0);
    for (uint32_t bits = 0; bits < (1u << vars); ++bits) {
        for (uint32_t v = 1; v <= vars; ++v) model[v] = (bits >> (v - 1)) & 1;
        if (holds(cnf, model)) return true;
    }
    return false;
}

}  // namespace

TEST(SatPreprocess, EquivalentLiteralsAreReplacedByTheSmallerVariable) {
    // (1 -2) says that 2 implies 1 and (-1 2) that 1 implies 2, so the two are equal. `repr` maps
    // a variable to the literal standing for it, and a variable that stays maps to its own
    // positive literal.
    SatSolver s = with({{1, -2}, {-1, 2}, {2, 3, 4}});
    ASSERT_TRUE(s.substitute_equivalences({}));
    EXPECT_EQ(s.repr[2], lit_from_dimacs(1));
    EXPECT_EQ(s.repr[1], lit_from_dimacs(1));
    EXPECT_EQ(s.removed_var[2], 1);
    // The two binaries became tautologies; the long clause names 1 now.
    ASSERT_EQ(s.clauses.size(), 1u);
    EXPECT_EQ(s.clause_lits(s.clauses[0])[0], lit_from_dimacs(1));
    // Variable 2 starts out false here on purpose: `extend_model` has to overwrite it with the
    // value of 1.
    s.model = {0, 1, 0, 0, 0};
    s.extend_model();
    EXPECT_EQ(s.model[2], 1);
    // Opposite signs: 2 equals -1.
    SatSolver t = with({{1, 2}, {-1, -2}});
    ASSERT_TRUE(t.substitute_equivalences({}));
    // (1 2) makes -1 imply 2, and (-1 -2) makes 2 imply -1, so the representative carries the
    // sign.
    EXPECT_EQ(t.repr[2], lit_from_dimacs(-1));
}

TEST(SatPreprocess, ALiteralWithItsComplementIsUnsatisfiable) {
    // All four sign patterns over two variables: 1 implies 2, 2 implies -1, -1 implies 2 and 2
    // implies 1. Thus 1 and -1 land in one equivalence class, which no assignment can satisfy.
    SatSolver s = with({{1, 2}, {-1, -2}, {1, -2}, {-1, 2}});
    EXPECT_FALSE(s.substitute_equivalences({}));
}

TEST(SatPreprocess, AssignedLiteralsAndAssumptionsStopSubstitution) {
    SatSolver s = with({{1, -2}, {-1, 2}});
    // Variable 1 has a value but nothing is propagated, so 2 is still open. The equivalence is
    // nevertheless left alone, and 2 keeps itself as representative.
    s.enqueue(lit_from_dimacs(1), kNone);
    ASSERT_TRUE(s.substitute_equivalences({}));
    EXPECT_EQ(s.repr[2], lit_from_dimacs(2));
    SatSolver a = with({{1, -2}, {-1, 2}});
    // Assumptions are passed as literals, unlike the variable numbers that `eliminate_variables`
    // takes. The caller's -2 must keep its meaning, so variable 2 may not be replaced, and both
    // clauses stay.
    ASSERT_TRUE(a.substitute_equivalences({lit_from_dimacs(-2)}));
    EXPECT_EQ(a.repr[2], lit_from_dimacs(2));
    EXPECT_EQ(a.clauses.size(), 2u);
}

TEST(SatPreprocess, AnEliminatedVariableWithItsClausesSatisfiedIsFalse) {
    SatSolver s = with({{1, 2}, {1, 3}, {2, 3}});
    ASSERT_TRUE(s.eliminate_variables({2, 3}, 0));
    // Elimination was called on its own, so the test supplies the identity mapping for
    // `extend_model`: each variable represents itself as 2v.
    s.repr = {0, 2, 4, 6};
    // With 2 and 3 true, the saved clauses (1 2) and (1 3) hold without 1, which is therefore
    // turned from true to false.
    s.model = {0, 1, 1, 1};
    s.extend_model();
    EXPECT_EQ(s.model[1], 0);
    // Now 2 is false, so the saved clause (1 2) can only hold with 1 true.
    s.model = {0, 1, 0, 1};
    s.extend_model();
    EXPECT_EQ(s.model[1], 1);
}

TEST(SatPreprocess, EliminationBoundsGrowOnlyWithoutAddedVariables) {
    // The product pattern makes a variable: only the bound-0 pass follows.
    Cnf product = {{1, 3}, {1, 4}, {1, 5}, {2, 3}, {2, 4}, {2, 5}};
    // These six clauses are every pairing of {1, 2} with {3, 4, 5}. One new variable expresses
    // them in five: two clauses tie it to 1 and 2, three to 3, 4 and 5.
    SatSolver s = with(product);
    ASSERT_TRUE(s.run_preprocessing({}));
    EXPECT_TRUE(s.preprocessed);
    EXPECT_EQ(s.bva_added, 1u);
    std::vector<uint8_t> model;
    Cnf left;
    for (ClauseRef c : s.clauses) {
        std::vector<int32_t> lits;
        for (uint32_t k = 0; k < s.clause_size(c); ++k) lits.push_back(lit_to_dimacs(s.clause_lits(c)[k]));
        left.push_back(lits);
    }
    // The remainder is solved over `num_vars()`, which counts the added variable as well. The
    // check against `product` below looks only at the input's own variables 1 to 5.
    ASSERT_TRUE(first_model(left, s.num_vars(), model));
    s.model = model;
    s.extend_model();
    EXPECT_TRUE(holds(product, s.model));
}

TEST(SatPreprocess, RandomFormulasExtendToModelsOfTheInput) {
    std::mt19937_64 rng(1833);
    int sat = 0, unsat = 0;
    uint64_t removed = 0;
    for (int round = 0; round < 500; ++round) {
        const uint32_t vars = 4 + uint32_t(rng() % 7);
        Cnf cnf;
        for (size_t i = 0, n = size_t(2 * vars) + rng() % (3 * vars); i < n; ++i) {
            std::vector<int32_t> c;
            for (size_t k = 0, w = 2 + rng() % 2; k < w; ++k) c.push_back(int32_t(1 + rng() % vars) * (rng() & 1 ? 1 : -1));
            cnf.push_back(c);
        }
        // Chains of equivalences give the substitution work.
        for (int i = 0; i < 2; ++i) {
            // Each pair of clauses forces a and b to be equal. Both draws may hit the same
            // variable, and then the clauses are mere tautologies.
            int32_t a = int32_t(1 + rng() % vars), b = int32_t(1 + rng() % vars);
            cnf.push_back({a, -b});
            cnf.push_back({-a, b});
        }
        std::vector<uint8_t> model;
        const bool truth = first_model(cnf, vars, model);
        SatSolver s = with(cnf);
        s.reserve_vars(vars);
        // A contradiction found while adding clauses leaves `ok` false, and the pipeline is
        // skipped.
        bool still = s.ok && s.run_preprocessing({});
        if (still) {
            Cnf left;
            for (ClauseRef c : s.clauses) {
                std::vector<int32_t> lits;
                for (uint32_t k = 0; k < s.clause_size(c); ++k) lits.push_back(lit_to_dimacs(s.clause_lits(c)[k]));
                left.push_back(lits);
            }
            for (Lit p : s.trail) left.push_back({lit_to_dimacs(p)});
            // The model found here gives removed variables arbitrary values, since no remaining
            // clause mentions them. `extend_model` has to put them right before the input formula
            // can be checked.
            still = first_model(left, s.num_vars(), model);
            if (still) {
                s.model = model;
                s.extend_model();
                EXPECT_TRUE(holds(cnf, s.model)) << round;
            }
        }
        ASSERT_EQ(still, truth) << round;
        (truth ? sat : unsat)++;
        // The flags are 0 or 1, so their sum counts the removed variables; the floor at the end
        // shows that the pipeline really had work to do.
        for (uint8_t r : s.removed_var) removed += r;
    }
    EXPECT_GT(sat, 50);
    EXPECT_GT(unsat, 50);
    EXPECT_GT(removed, 300u);
}
