// Propagation and learning together: a plain decide-propagate-learn loop
// over these routines, on random small formulas, against brute force. Every
// learnt clause must follow from the formula, and the answers must agree.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <random>

#include "learn/sat/sat_solver.h"

using namespace ovex::userland::velth;

namespace {

using Cnf = std::vector<std::vector<int32_t>>;

// Variable v is bit v - 1 of `bits`. An empty clause is never satisfied, and a formula without
// clauses always is.
bool satisfies(const Cnf& cnf, uint32_t bits) {
    for (const auto& c : cnf) {
        bool any = false;
        for (int32_t l : c) {
            bool value = (bits >> (std::abs(l) - 1)) & 1;
            if ((l > 0) == value) any = true;
        }
        if (!any) return false;
    }
    return true;
}

// Every model of the formula satisfies the clause.
bool implied(const Cnf& cnf, const std::vector<Lit>& clause, uint32_t vars) {
    // An unsatisfiable formula implies every clause, so this is trivially true in such rounds. The
    // cost is 2^vars for each learnt clause, which is why the formulas stay at 12 variables or
    // fewer.
    for (uint32_t bits = 0; bits < (1u << vars); ++bits) {
        if (!satisfies(cnf, bits)) continue;
        std::vector<int32_t> c;
        for (Lit p : clause) c.push_back(lit_to_dimacs(p));
        if (!satisfies({c}, bits)) return false;
    }
    return true;
}

// True for sat, with the model in `bits`.
bool search(SatSolver& s, const Cnf& cnf, uint32_t vars, uint32_t& bits, int& learnt_count) {
    if (!s.ok) return false;
    for (;;) {
        const ClauseRef conflict = s.propagate();
        if (conflict != kNone) {
            // No decision is left to take back, so the formula is unsatisfiable. Clearing `ok`
            // makes a later call return false at once.
            if (s.decision_level() == 0) {
                s.ok = false;
                return false;
            }
            // Analysis reads the trail and its reasons as they stood at the conflict, so it has to
            // come before `cancel_until`.
            Learnt l = s.analyze(conflict);
            EXPECT_TRUE(implied(cnf, l.lits, vars));
            ++learnt_count;
            // After the backjump `lits[0]` is unassigned and the other literals are still false,
            // so the learnt clause forces `lits[0]`. Enqueued before the backjump, it would meet
            // its own opposite value.
            s.cancel_until(l.backjump);
            if (l.lits.size() == 1) {
                // A single literal needs no stored clause: it has no reason and holds as a fact of
                // level 0.
                s.enqueue(l.lits[0], kNone);
            } else {
                // The clause is stored, listed and watched before its reference becomes the reason
                // for the literal it forces.
                const ClauseRef c = s.alloc_clause(l.lits, true, l.lbd);
                s.learnts.push_back(c);
                s.attach_clause(c);
                s.enqueue(l.lits[0], c);
            }
            continue;
        }
        uint32_t next = 0;
        // The heap may still hold variables that propagation has assigned meanwhile. They are
        // popped and skipped until one with value 2, unassigned, comes up.
        while (!s.order_heap.empty()) {
            const uint32_t v = s.heap_pop();
            if (s.var_value[v] == 2) {
                next = v;
                break;
            }
        }
        // Variables are numbered from 1, so 0 means that the heap ran dry: everything is assigned
        // without a conflict, and that is a model.
        if (!next) {
            bits = 0;
            for (uint32_t v = 1; v <= vars; ++v)
                if (s.var_value[v] == 0) bits |= 1u << (v - 1);
            return true;
        }
        // The new level begins at the present trail length, so this must precede the enqueue or
        // the decision would belong to the level below. The literal code is 2v plus the phase,
        // where 1 means negative: variable 3 with phase 1 gives 7, which is -3.
        s.trail_lim.push_back(uint32_t(s.trail.size()));
        s.enqueue(2 * next + s.saved_phase[next], kNone);
    }
}

}  // namespace

TEST(SatLearning, RandomFormulasAgreeWithBruteForce) {
    std::mt19937_64 rng(1811);
    int sat = 0, unsat = 0, learnt = 0;
    for (int round = 0; round < 1500; ++round) {
        // Mostly 3-literal clauses near the hard ratio, some shorter.
        const uint32_t vars = 4 + uint32_t(rng() % 9);
        // Between 3.5 and 4.5 clauses per variable, for example 14 to 18 for 4 variables, so that
        // both answers come up often.
        const size_t count = size_t(3.5 * vars) + rng() % (vars + 1);
        Cnf cnf;
        for (size_t i = 0; i < count; ++i) {
            std::vector<int32_t> c;
            const size_t width = rng() % 8 == 0 ? 2 : 3;
            for (size_t k = 0; k < width; ++k) {
                int32_t v = int32_t(1 + rng() % vars);
                c.push_back(rng() & 1 ? v : -v);
            }
            cnf.push_back(c);
        }
        bool truth = false;
        for (uint32_t bits = 0; bits < (1u << vars) && !truth; ++bits) truth = satisfies(cnf, bits);
        SatSolver s;
        // Variables that no clause happens to name must exist too, since `search` reads the value
        // of each one up to `vars`.
        s.reserve_vars(vars);
        for (const auto& c : cnf) s.add_clause(c);
        uint32_t model = 0;
        const bool got = search(s, cnf, vars, model, learnt);
        ASSERT_EQ(got, truth) << round;
        if (got) {
            EXPECT_TRUE(satisfies(cnf, model)) << round;
            ++sat;
        } else {
            ++unsat;
        }
        // `search` clears `ok` whenever it answers unsat, so only satisfiable rounds get here,
        // with a full trail still in place.
        if (round % 10 == 0 && s.ok) {
            // Compacted, with learnt clauses in the arena and reasons on the
            // trail, the solver searches again to the same answer.
            s.collect_garbage();
            // Undoes the decisions only after the compaction, so that reasons on the trail had to
            // survive it. Without this step every variable would keep its value and the second
            // search would hand back the old model without searching.
            s.cancel_until(0);
            int more = 0;
            ASSERT_EQ(search(s, cnf, vars, model, more), truth) << round;
            if (truth) {
                EXPECT_TRUE(satisfies(cnf, model)) << round;
            }
        }
    }
    // These floors guard the generator: a change that made nearly all formulas fall on one side
    // would leave half of the solver untested.
    EXPECT_GT(sat, 100);
    EXPECT_GT(unsat, 100);
    std::printf("%d sat, %d unsat, %d clauses learnt\n", sat, unsat, learnt);
    EXPECT_GT(learnt, 1000);
}
