// SatSolver, conflict analysis: activity bumps, the learnt clause with its
// minimisation and shrinking, and the final conflict under assumptions.
#include <algorithm>
#include <cstddef>

#include "learn/sat/sat_solver.h"

namespace ovex::userland::velth {

void SatSolver::bump_var(uint32_t v) {
    activity[v] += var_inc;
    if (activity[v] > 1e100) {
        // All activities and the increment shrink by the same factor, so the ranking of variables,
        // and with it the heap order, is kept.
        for (size_t u = 1; u < activity.size(); ++u) activity[u] *= 1e-100;
        var_inc *= 1e-100;
    }
    // An activity only grows in a bump, so moving up is enough. An index of -1 means the variable
    // is not in the heap.
    if (heap_index[v] != -1) heap_sift_up(size_t(heap_index[v]));
}

// Rescales like bump_var, with a lower limit because these values are floats. Only clauses in
// learnts are scaled, so the caller checks clause_learnt first.
void SatSolver::bump_clause(ClauseRef c) {
    const float a = clause_activity(c) + cla_inc;
    set_clause_activity(c, a);
    if (a > 1e20f) {
        for (ClauseRef l : learnts) set_clause_activity(l, clause_activity(l) * 1e-20f);
        cla_inc *= 1e-20f;
    }
}

// Walks the trail backwards from the conflict and replaces literals of the current level by their
// reasons until one is left. With d = 5 and a conflict clause on levels 5, 5 and 3, open starts at
// 2 and the level 3 literal goes straight into learnt. seen must be all zero on entry and is zero
// again on return.
Learnt SatSolver::analyze(ClauseRef conflict) {
    Learnt out;
    std::vector<Lit>& learnt = out.lits;
    // Slot 0 is held for the current level's one remaining literal, which is known only after the
    // loop.
    learnt.push_back(kNone);
    const int32_t d = int32_t(decision_level());
    int64_t open = 0;
    size_t cursor = trail.size();
    uint32_t c = conflict;
    Lit p = kNone;
    bool first_pass = true;
    auto visit = [&](Lit q) {
        const uint32_t v = lit_var(q);
        if (seen[v] || level[v] == 0) return;
        seen[v] = 1;
        bump_var(v);
        if (level[v] < d) learnt.push_back(q);
        else ++open;
    };
    for (;;) {
        // A reason with this bit set carries the clause's other literal in its remaining bits, so
        // there is no clause to fetch.
        if (c & kBinaryBit) {
            visit(c & ~kBinaryBit);
        } else {
            if (clause_learnt(c)) bump_clause(c);
            const Lit* lits = clause_lits(c);
            for (uint32_t k = first_pass ? 0 : 1; k < clause_size(c); ++k) visit(lits[k]);
        }
        first_pass = false;
        do p = trail[--cursor];
        while (!seen[lit_var(p)]);
        c = reason[lit_var(p)];
        seen[lit_var(p)] = 0;
        if (--open <= 0) break;
        // Scans of a reason clause skip index 0 as the implied literal, both in the next round and
        // in lit_redundant, so p has to be moved there.
        if (!(c & kBinaryBit)) {
            Lit* lits = clause_lits(c);
            if (lits[0] != p)
                for (uint32_t k = 1; k < clause_size(c); ++k)
                    if (lits[k] == p) {
                        std::swap(lits[0], lits[k]);
                        break;
                    }
        }
    }
    // The trail holds p as true, and the learnt clause needs its negation.
    learnt[0] = p ^ 1;
    // Copied before literals are dropped, because their seen marks must still be cleared later.
    // lit_redundant appends the marks it adds.
    analyze_toclear = learnt;

    uint32_t abstract = 0;
    if (learnt.size() >= 2) {
        // One bit per level modulo 32. Levels 3 and 35 share bit 3, so a set bit may mislead and
        // only cost extra search, while a clear bit proves the level is absent from the clause.
        for (size_t k = 1; k < learnt.size(); ++k) abstract |= 1u << (uint32_t(level[lit_var(learnt[k])]) & 31);
        size_t keep = 1;
        // A decision has no reason and must stay. Dropped literals keep their seen mark, which is
        // sound because the remaining ones imply them.
        for (size_t k = 1; k < learnt.size(); ++k)
            if (reason[lit_var(learnt[k])] == kNone || !lit_redundant(learnt[k], abstract)) learnt[keep++] = learnt[k];
        learnt.resize(keep);
    }
    if (learnt.size() >= 3) {
        // Brings literals of equal level together, so each level forms one block for shrink_block.
        // The literal itself breaks ties, which makes the order repeatable.
        std::sort(learnt.begin() + 1, learnt.end(), [&](Lit a, Lit b) {
            const int32_t la = level[lit_var(a)], lb = level[lit_var(b)];
            return la != lb ? la > lb : a < b;
        });
        std::vector<Lit> shrunk(learnt.begin(), learnt.begin() + 1);
        for (size_t k = 1; k < learnt.size();) {
            size_t e = k;
            while (e < learnt.size() && level[lit_var(learnt[e])] == level[lit_var(learnt[k])]) ++e;
            Lit uip = kNone;
            if (e - k >= 2) uip = shrink_block(learnt, k, e, uint32_t(level[lit_var(learnt[k])]), abstract);
            if (uip != kNone) shrunk.push_back(uip);
            else shrunk.insert(shrunk.end(), learnt.begin() + std::ptrdiff_t(k), learnt.begin() + std::ptrdiff_t(e));
            k = e;
        }
        learnt.swap(shrunk);
    }
    // Has to wait until shrinking is done, since shrink_block reads these marks and can add more
    // through lit_redundant.
    for (Lit q : analyze_toclear) seen[lit_var(q)] = 0;

    if (learnt.size() > 1) {
        // The highest level after slot 0 goes to slot 1 and becomes the backjump target: levels 7,
        // 3, 5 are reordered to 7, 5, 3 and give 5.
        size_t best = 1;
        for (size_t k = 2; k < learnt.size(); ++k)
            if (level[lit_var(learnt[k])] > level[lit_var(learnt[best])]) best = k;
        std::swap(learnt[1], learnt[best]);
        out.backjump = uint32_t(level[lit_var(learnt[1])]);
    }
    // A new counter value makes all old stamps stale without clearing them. lbd counts distinct
    // levels, so 7, 5, 5, 3 gives 3.
    ++level_counter;
    for (Lit q : learnt) {
        const uint32_t l = uint32_t(level[lit_var(q)]);
        if (l < level_stamp.size() && level_stamp[l] != level_counter) {
            level_stamp[l] = level_counter;
            ++out.lbd;
        }
    }
    return out;
}

// Tells whether p follows from literals already marked, by following reasons until each path ends
// in a seen variable or at level 0. p itself must have a reason, which both callers check. Marks
// added by a successful search stay, so later searches can stop at them.
bool SatSolver::lit_redundant(Lit p, uint32_t abstract) {
    analyze_stack.clear();
    analyze_stack.push_back(p);
    const size_t top = analyze_toclear.size();
    while (!analyze_stack.empty()) {
        const Lit q = analyze_stack.back();
        analyze_stack.pop_back();
        const uint32_t r = reason[lit_var(q)];
        auto supply = [&](Lit s) {
            const uint32_t v = lit_var(s);
            if (seen[v] || level[v] == 0) return true;
            if (reason[v] != kNone && (abstract & (1u << (uint32_t(level[v]) & 31)))) {
                seen[v] = 1;
                analyze_stack.push_back(s);
                analyze_toclear.push_back(s);
                return true;
            }
            // Takes back only the marks of this call. Left in place, they would pass unproven
            // literals off as redundant.
            for (size_t k = top; k < analyze_toclear.size(); ++k) seen[lit_var(analyze_toclear[k])] = 0;
            analyze_toclear.resize(top);
            return false;
        };
        if (r & kBinaryBit) {
            if (!supply(r & ~kBinaryBit)) return false;
        } else {
            const Lit* lits = clause_lits(r);
            for (uint32_t k = 1; k < clause_size(r); ++k)
                if (!supply(lits[k])) return false;
        }
    }
    return true;
}

// Looks for a single literal of level u that can stand in for the whole block, walking that
// level's part of the trail backwards; kNone means the block stays as it is. open counts stamped
// variables not yet replaced by their reasons.
Lit SatSolver::shrink_block(const std::vector<Lit>& clause, size_t first, size_t end, uint32_t u, uint32_t abstract) {
    const uint32_t stamp = ++shrink_counter;
    for (size_t k = first; k < end; ++k) shrink_stamp[lit_var(clause[k])] = stamp;
    // u must be at least 1. analyze ensures this by never adding level 0 literals to the clause.
    const size_t b = trail_lim[u - 1];
    const size_t e = u == decision_level() ? trail.size() : trail_lim[u];
    size_t open = end - first;
    for (size_t i = e; i-- > b;) {
        const Lit c = trail[i];
        if (shrink_stamp[lit_var(c)] != stamp) continue;
        if (open == 1) return c ^ 1;
        const uint32_t r = reason[lit_var(c)];
        if (r == kNone) return kNone;
        --open;
        auto look = [&](Lit dl) {
            const uint32_t v = lit_var(dl);
            if (v == lit_var(c) || level[v] == 0) return true;
            const uint32_t lv = uint32_t(level[v]);
            if (lv == u) {
                if (shrink_stamp[v] != stamp) {
                    shrink_stamp[v] = stamp;
                    ++open;
                }
                return true;
            }
            // A literal from a lower level is acceptable only if the clause already covers it;
            // otherwise the replacement would need an extra literal.
            if (lv > u) return false;
            return seen[v] || (reason[v] != kNone && lit_redundant(dl, abstract));
        };
        if (r & kBinaryBit) {
            if (!look(r & ~kBinaryBit)) return kNone;
        } else {
            const Lit* lits = clause_lits(r);
            for (uint32_t k = 0; k < clause_size(r); ++k)
                if (!look(lits[k])) return kNone;
        }
    }
    return kNone;
}

// Starts with p and follows reasons back to the decisions it depends on, which are reported as the
// failed assumptions. Marks are cleared as the walk passes them.
void SatSolver::analyze_final(Lit p) {
    failed_assumptions.assign(1, lit_to_dimacs(p));
    // At decision level 0 there is no trail_lim[0] to stop at, and a variable fixed at level 0
    // depends on no decision.
    if (decision_level() == 0 || level[lit_var(p)] == 0) return;
    seen[lit_var(p)] = 1;
    for (size_t i = trail.size(); i-- > trail_lim[0];) {
        const uint32_t v = lit_var(trail[i]);
        if (!seen[v]) continue;
        seen[v] = 0;
        const uint32_t r = reason[v];
        if (r == kNone) {
            if (level[v] > 0) failed_assumptions.push_back(lit_to_dimacs(trail[i]));
        } else if (r & kBinaryBit) {
            if (level[lit_var(r & ~kBinaryBit)] > 0) seen[lit_var(r & ~kBinaryBit)] = 1;
        } else {
            const Lit* lits = clause_lits(r);
            for (uint32_t k = 1; k < clause_size(r); ++k)
                if (level[lit_var(lits[k])] > 0) seen[lit_var(lits[k])] = 1;
        }
    }
    // Covers the case where the walk did not meet p's variable; a leftover mark would make the
    // next analyze skip it.
    seen[lit_var(p)] = 0;
    std::sort(failed_assumptions.begin(), failed_assumptions.end());
    failed_assumptions.erase(std::unique(failed_assumptions.begin(), failed_assumptions.end()), failed_assumptions.end());
}

}  // namespace ovex::userland::velth
