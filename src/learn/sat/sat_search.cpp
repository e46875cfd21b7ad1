// SatSolver, the search: branching, restarts (Luby), trail reuse, rephasing,
// learnt-clause reduction and solve() under assumptions.
#include <algorithm>

#include "learn/sat/sat_solver.h"

namespace ovex::userland::velth {

// Finds the smallest k with 2^k - 1 >= i. If i is exactly that end, the value is 2^(k-1);
// otherwise the prefix of 2^(k-1) - 1 positions is cut off and the search repeats. For i = 6, k is
// 3 and i becomes 3, which ends a block with k = 2, so the result is 2. Position 0 would never
// leave the loop, so callers count from 1.
uint64_t luby(uint64_t i) {
    auto smallest_k = [](uint64_t x) {
        int k = 1;
        while (((uint64_t(1) << k) - 1) < x) ++k;
        return k;
    };
    int k = smallest_k(i);
    while (((uint64_t(1) << k) - 1) != i) {
        i -= (uint64_t(1) << (k - 1)) - 1;
        k = smallest_k(i);
    }
    return uint64_t(1) << (k - 1);
}

// The heap may still hold assigned or removed variables, so these are dropped as they surface.
// Phase 0 gives the positive literal 2v and phase 1 the negative one. In stable mode the target
// phase wins over the saved one unless it is 2, meaning unset. solve() takes kNone as a complete
// assignment.
Lit SatSolver::pick_branch_lit() {
    while (!order_heap.empty()) {
        const uint32_t v = heap_pop();
        if (var_value[v] != 2 || (v < removed_var.size() && removed_var[v])) continue;
        if (stable && target_phase[v] != 2) return 2 * v + target_phase[v];
        return 2 * v + saved_phase[v];
    }
    return kNone;
}

// Returns how many levels a restart can keep, because the search would only repeat those
// decisions. With decision activities 9, 7, 3 and 5 on top of the heap, the result is 2. Ties keep
// the level.
uint32_t SatSolver::reuse_trail_level() {
    while (!order_heap.empty()) {
        const uint32_t v = order_heap[0];
        if (var_value[v] == 2 && !(v < removed_var.size() && removed_var[v])) break;
        // Stale entries must go first, or the comparison below would use a variable that cannot be
        // the next decision.
        heap_pop();
    }
    if (order_heap.empty()) return decision_level();
    const double a = activity[order_heap[0]];
    for (uint32_t i = 0; i < decision_level(); ++i)
        if (a > activity[lit_var(trail[trail_lim[i]])]) return i;
    return decision_level();
}

void SatSolver::rephase() {
    // walk() treats assigned variables as fixed, so only the facts of level 0 may remain on the
    // trail.
    cancel_until(0);
    const uint64_t k = rephase_count++;
    best_phase.resize(var_value.size(), 2);
    switch (k % 6) {
        case 0:
        case 3:
            for (size_t v = 1; v < var_value.size(); ++v)
                if (best_phase[v] != 2) saved_phase[v] = best_phase[v];
            break;
        case 1:
        case 4: walk(); break;
        case 2:
            for (size_t v = 1; v < var_value.size(); ++v) saved_phase[v] = 1;
            break;
        default:
            for (size_t v = 1; v < var_value.size(); ++v) saved_phase[v] ^= 1;
            break;
    }
    for (size_t v = 1; v < var_value.size(); ++v) target_phase[v] = saved_phase[v];
    // Clearing both records lets the next conflict in stable mode store a fresh prefix, even one
    // shorter than before.
    target_assigned = best_assigned = 0;
    // The gap grows with the count: a first rephase at conflict 1000 sets the next to 1 * 1000 +
    // 1000 + 1000 = 3000.
    next_rephase = rephase_count * 1000 + conflicts + 1000;
}

void SatSolver::reduce_db() {
    ++reductions;
    std::vector<ClauseRef> candidates;
    for (ClauseRef c : learnts) {
        if (arena[c + 2] <= 2) continue;
        const Lit first = clause_lits(c)[0];
        // A clause that is the reason for its true first literal must stay, since conflict
        // analysis may still follow that reference. This matters because solve() can call here
        // above level 0.
        if (lit_value[first] == 0 && reason[lit_var(first)] == c) continue;
        candidates.push_back(c);
    }
    // Worst clauses come first: high LBD, then low activity. The reference breaks ties, so the
    // order is total and repeatable. Of 7 candidates, the first 3 are removed.
    std::sort(candidates.begin(), candidates.end(), [&](ClauseRef a, ClauseRef b) {
        if (arena[a + 2] != arena[b + 2]) return arena[a + 2] > arena[b + 2];
        if (clause_activity(a) != clause_activity(b)) return clause_activity(a) < clause_activity(b);
        return a < b;
    });
    for (size_t i = 0; i < candidates.size() / 2; ++i) remove_clause(candidates[i]);
    std::vector<ClauseRef> kept;
    for (ClauseRef c : learnts)
        if (!clause_removed(c)) kept.push_back(c);
    // Both the learnt list and the watches are filtered while the removed flags can still be read
    // at the old references, before garbage collection.
    learnts.swap(kept);
    for (auto& ws : watches)
        ws.erase(std::remove_if(ws.begin(), ws.end(), [&](const Watch& w) { return clause_removed(w.ref & ~kBinaryBit); }),
                 ws.end());
    if (wasted > arena.size() / 2) collect_garbage();
}

SolveResult SatSolver::solve(const std::vector<int32_t>& assumption_input) {
    model.clear();
    failed_assumptions.clear();
    if (!ok) return SolveResult::Unsat;
    std::vector<Lit> assumptions;
    for (int32_t a : assumption_input) {
        // Widening before the negation keeps the most negative int32_t from overflowing.
        const uint32_t v = uint32_t(a > 0 ? int64_t(a) : -int64_t(a));
        while (num_vars() < v) new_var();
        assumptions.push_back(lit_from_dimacs(a));
    }
    // Still at level 0, so a conflict here refutes the formula itself; clearing ok makes later
    // calls return Unsat at once.
    if (propagate() != kNone) {
        ok = false;
        return SolveResult::Unsat;
    }
    for (Lit a : assumptions)
        if (lit_var(a) < removed_var.size() && removed_var[lit_var(a)]) return SolveResult::Unknown;
    if (preprocess && !preprocessed) {
        if (!run_preprocessing(assumptions)) {
            ok = false;
            return SolveResult::Unsat;
        }
    }
    const uint64_t start = conflicts;
    // The budget counts conflicts of this call only, and 0 means no limit.
    auto spent = [&] { return conflict_budget != 0 && conflicts - start >= conflict_budget; };
    for (;;) {
        const ClauseRef conflict = propagate();
        if (conflict != kNone) {
            ++conflicts;
            ++conflicts_since_restart;
            if (decision_level() == 0) {
                ok = false;
                return SolveResult::Unsat;
            }
            if (stable) {
                // The start of the last level is the length of the trail that held without
                // conflict. With trail_lim 0, 4, 9 and 15 literals on the trail, n is 9 and only
                // those 9 phases are recorded.
                const uint64_t n = trail_lim.back();
                if (n > best_assigned) {
                    best_assigned = n;
                    best_phase.resize(var_value.size(), 2);
                    for (size_t i = 0; i < n; ++i) best_phase[lit_var(trail[i])] = uint8_t(trail[i] & 1);
                }
                if (n > target_assigned) {
                    target_assigned = n;
                    for (size_t i = 0; i < n; ++i) target_phase[lit_var(trail[i])] = uint8_t(trail[i] & 1);
                }
            }
            Learnt l = analyze(conflict);
            cancel_until(l.backjump);
            if (l.lits.size() == 1) {
                cancel_until(0);
                enqueue(l.lits[0], kNone);
            } else {
                const ClauseRef c = alloc_clause(l.lits, true, l.lbd);
                learnts.push_back(c);
                attach_clause(c);
                bump_clause(c);
                // The first literal is the one the clause now implies; reduce_db() relies on it
                // being at position 0 when it looks for reasons.
                enqueue(l.lits[0], c);
            }
            // Growing the increment stands in for shrinking every activity: at a decay of 0.8 the
            // next bump weighs 1.25 times as much.
            var_inc /= var_decay;
            cla_inc /= 0.999f;
            if (conflicts % 5000 == 0 && var_decay < var_decay_max) var_decay += 0.01;
            lbd_fast += (double(l.lbd) - lbd_fast) * (1.0 / 32);
            lbd_slow += (double(l.lbd) - lbd_slow) * (1.0 / 4096);
            // Early on, both averages follow the latest LBD, so they do not have to climb from 0.
            if (conflicts < 32) lbd_fast = lbd_slow = double(l.lbd);
            if (spent()) {
                cancel_until(0);
                return SolveResult::Unknown;
            }
            continue;
        }
        if (spent()) {
            cancel_until(0);
            return SolveResult::Unknown;
        }
        if (conflicts >= next_mode_switch) {
            stable = !stable;
            mode_interval *= 2;
            // Phases double in length: switches at conflicts 1000, 3000 and 7000 if none is
            // delayed.
            next_mode_switch = conflicts + mode_interval;
            target_assigned = 0;
            if (stable) {
                luby_index = 1;
                next_luby_restart = conflicts + luby(1) * luby_unit;
            }
            cancel_until(0);
        }
        if (stable) {
            if (conflicts >= next_rephase) {
                rephase();
                continue;
            }
            if (conflicts >= next_luby_restart) {
                conflicts_since_restart = 0;
                ++luby_index;
                next_luby_restart = conflicts + luby(luby_index) * luby_unit;
                cancel_until(reuse_trail_level());
            }
        } else if (conflicts_since_restart >= 50 && lbd_fast > lbd_slow * restart_margin) {
            conflicts_since_restart = 0;
            cancel_until(reuse_trail_level());
        }
        if (conflicts >= next_reduce) {
            // Computed before reduce_db() raises the count, so the gaps run 2000, 2300, 2600 and
            // so on.
            next_reduce = reduce_increment * reductions + conflicts + 2000;
            reduce_db();
        }
        Lit next = kNone;
        bool assumption_step = false;
        // Assumption i is decided at level i + 1. One that already holds still gets an empty
        // level, which keeps this numbering; after a restart the loop resumes at the first level
        // lost.
        while (decision_level() < assumptions.size()) {
            const Lit a = assumptions[decision_level()];
            if (lit_value[a] == 0) {
                trail_lim.push_back(uint32_t(trail.size()));
                continue;
            }
            if (lit_value[a] == 1) {
                // The trail must still be intact here, so the analysis comes before backtracking.
                analyze_final(a);
                cancel_until(0);
                return SolveResult::Unsat;
            }
            next = a;
            assumption_step = true;
            break;
        }
        if (!assumption_step) next = pick_branch_lit();
        if (next == kNone) {
            // The values are copied before cancel_until(0) undoes the assignment.
            model.assign(var_value.size(), 0);
            for (size_t v = 1; v < var_value.size(); ++v) model[v] = var_value[v] == 0;
            extend_model();
            cancel_until(0);
            return SolveResult::Sat;
        }
        // The level opens before the enqueue, so trail[trail_lim[i]] is the decision that
        // reuse_trail_level() reads.
        trail_lim.push_back(uint32_t(trail.size()));
        enqueue(next, kNone);
    }
}

}  // namespace ovex::userland::velth
