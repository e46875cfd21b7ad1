// SatSolver, the core: variables, clauses and their arena, watches and unit
// propagation, backtracking, garbage collection and the decision heap.
#include <algorithm>
#include <cstring>

#include "learn/sat/sat_solver.h"

namespace ovex::userland::velth {

// Keeps the clause database and the assignment that the other passes build on. Variables count
// from 1, with entry 0 a placeholder; variable v has the literals 2v and 2v + 1 (negated), and a
// value is 0 for true, 1 for false and 2 for unassigned. Clauses lie in one arena and are named by
// their offset. Enqueued literals go on the trail, propagate works through it from qhead using the
// watch lists, and cancel_until unwinds it and returns variables to the decision heap. Removal
// only marks a clause until collect_garbage compacts the arena.
SatSolver::SatSolver()
    : watches(2), var_value{2}, lit_value{2, 2}, saved_phase{1}, level{0}, reason{kNone}, activity{0.0},
      heap_index{-1}, seen{0}, shrink_stamp{0}, level_stamp{0}, target_phase{2} {}

// Arrays indexed by literal grow by two entries and those by variable by one, all in step. The
// saved phase 1 is the sign bit of the negative literal.
uint32_t SatSolver::new_var() {
    const uint32_t v = uint32_t(var_value.size());
    var_value.push_back(2);
    lit_value.push_back(2);
    lit_value.push_back(2);
    saved_phase.push_back(1);
    level.push_back(0);
    reason.push_back(kNone);
    activity.push_back(0.0);
    heap_index.push_back(-1);
    seen.push_back(0);
    target_phase.push_back(2);
    watches.resize(size_t(2) * v + 2);
    shrink_stamp.resize(size_t(v) + 1, 0);
    level_stamp.resize(size_t(v) + 1, 0);
    heap_insert(v);
    return v;
}

void SatSolver::reserve_vars(uint32_t n) {
    while (num_vars() < n) new_var();
}

// Returns false once the formula is contradictory, and from then on for every clause. A unit is
// enqueued at the current decision level, so it is a lasting fact only at level 0.
bool SatSolver::add_clause(const std::vector<int32_t>& input) {
    if (!ok) return false;
    std::vector<Lit> lits;
    lits.reserve(input.size());
    for (int32_t l : input) {
        if (l == 0) continue;
        // Negating in 64 bits keeps the smallest int32_t from overflowing.
        const uint32_t v = uint32_t(l > 0 ? int64_t(l) : -int64_t(l));
        while (num_vars() < v) new_var();
        lits.push_back(lit_from_dimacs(l));
    }
    // Sorting puts equal literals and complements side by side, so comparing with prev is enough:
    // 3, -3, 5 becomes 6, 7, 10, and 7 is 6 ^ 1.
    std::sort(lits.begin(), lits.end());
    std::vector<Lit> kept;
    Lit prev = kNone;
    for (Lit p : lits) {
        if (p == prev) continue;
        if (prev != kNone && p == (prev ^ 1)) return true;  // a tautology
        prev = p;
        if (lit_value[p] == 0 && level[lit_var(p)] == 0) return true;
        if (lit_value[p] == 1 && level[lit_var(p)] == 0) continue;
        kept.push_back(p);
    }
    if (kept.empty()) {
        ok = false;
        return false;
    }
    if (kept.size() == 1) {
        enqueue(kept[0], kNone);
        if (propagate() != kNone) {
            ok = false;
            return false;
        }
        return true;
    }
    const ClauseRef c = alloc_clause(kept, false, 0);
    clauses.push_back(c);
    attach_clause(c);
    return true;
}

// Layout: size, flags, lbd, activity, then the literals. In the flags bit 0 is learnt, bit 1
// removed, and the upper 16 bits hold the search position of propagate. Appending may move the
// arena, so pointers from clause_lits do not survive this call.
ClauseRef SatSolver::alloc_clause(const std::vector<Lit>& lits, bool learnt, uint32_t lbd) {
    const ClauseRef c = ClauseRef(arena.size());
    arena.push_back(uint32_t(lits.size()));
    arena.push_back(learnt ? 1u : 0u);
    arena.push_back(lbd);
    arena.push_back(0);  // the bits of 0.0f
    arena.insert(arena.end(), lits.begin(), lits.end());
    return c;
}

float SatSolver::clause_activity(ClauseRef c) const {
    float a;
    std::memcpy(&a, &arena[c + 3], 4);
    return a;
}

void SatSolver::set_clause_activity(ClauseRef c, float a) { std::memcpy(&arena[c + 3], &a, 4); }

// The list of a literal holds the clauses to visit when it becomes true, so each watch is filed
// under the complement. The other watched literal serves as blocker. The clause must have at least
// two literals.
void SatSolver::attach_clause(ClauseRef c) {
    const Lit c0 = arena[c + 4], c1 = arena[c + 5];
    const uint32_t w = arena[c] == 2 ? (c | kBinaryBit) : c;
    watches[c0 ^ 1].push_back({w, c1});
    watches[c1 ^ 1].push_back({w, c0});
}

// The old value is not checked, so p must be unassigned; a second call would put it on the trail
// twice.
void SatSolver::enqueue(Lit p, uint32_t why) {
    const uint32_t v = lit_var(p);
    var_value[v] = uint8_t(p & 1);
    lit_value[p] = 0;
    lit_value[p ^ 1] = 1;
    level[v] = int32_t(decision_level());
    reason[v] = why;
    trail.push_back(p);
}

ClauseRef SatSolver::propagate() {
    ClauseRef conflict = kNone;
    while (qhead < trail.size()) {
        const Lit p = trail[size_t(qhead++)];
        ++propagations;
        const Lit f = p ^ 1;
        std::vector<Watch>& ws = watches[p];
        // i reads and j writes: watches that stay are packed to the front, and those that moved to
        // another list are left out.
        size_t i = 0, j = 0;
        const size_t n = ws.size();
        while (i < n) {
            const Watch w = ws[i++];
            if (lit_value[w.blocker] == 0) {
                ws[j++] = w;
                continue;
            }
            // The blocker is the whole rest of a binary clause, so the arena need not be read.
            if (w.ref & kBinaryBit) {
                ws[j++] = w;
                if (lit_value[w.blocker] == 1) {
                    conflict = w.ref & ~kBinaryBit;
                    // On a conflict the unread watches must still be copied down, or the resize
                    // below would cut them off.
                    qhead = trail.size();
                    while (i < n) ws[j++] = ws[i++];
                } else {
                    // The reason of a binary implication is its false literal with the flag set,
                    // not a clause reference.
                    enqueue(w.blocker, kBinaryBit | f);
                }
                continue;
            }
            const ClauseRef c = w.ref;
            Lit* lits = clause_lits(c);
            const uint32_t size = arena[c];
            // The false literal goes to position 1, which leaves the other watch, the one that may
            // be implied, at 0.
            if (lits[0] == f) std::swap(lits[0], lits[1]);
            const Lit first = lits[0];
            if (first != w.blocker && lit_value[first] == 0) {
                ws[j++] = {c, first};
                continue;
            }
            uint32_t start = 2;
            // Longer clauses resume where the last replacement was found and then wrap round. With
            // size 6 and start 4 the order is 4, 5, 2, 3; found can use 0 for none because
            // positions begin at 2.
            if (size >= 4) {
                start = arena[c + 1] >> 16;
                if (start < 2 || start >= size) start = 2;
            }
            uint32_t found = 0;
            for (uint32_t k = start; k < size && !found; ++k)
                if (lit_value[lits[k]] != 1) found = k;
            for (uint32_t k = 2; k < start && !found; ++k)
                if (lit_value[lits[k]] != 1) found = k;
            if (found) {
                lits[1] = lits[found];
                lits[found] = f;
                // The new watch is not false, while f is, so this is never the list being walked
                // and ws stays valid.
                watches[lits[1] ^ 1].push_back({c, first});
                if (size >= 4) arena[c + 1] = (arena[c + 1] & 0xFFFFu) | (std::min<uint32_t>(found, 65535) << 16);
                continue;
            }
            ws[j++] = {c, first};
            if (lit_value[first] == 1) {
                conflict = c;
                qhead = trail.size();
                while (i < n) ws[j++] = ws[i++];
            } else {
                enqueue(first, c);
            }
        }
        ws.resize(j);
        if (conflict != kNone) break;
    }
    return conflict;
}

void SatSolver::cancel_until(uint32_t lvl) {
    if (lvl >= decision_level()) return;
    // trail_lim[lvl] is the trail length at which level lvl + 1 began. Values are undone from the
    // end, and each sign is kept as the saved phase.
    for (size_t i = trail.size(); i-- > trail_lim[lvl];) {
        const Lit p = trail[i];
        const uint32_t v = lit_var(p);
        var_value[v] = 2;
        lit_value[p] = 2;
        lit_value[p ^ 1] = 2;
        saved_phase[v] = uint8_t(p & 1);
        reason[v] = kNone;
        if (heap_index[v] == -1) heap_insert(v);
    }
    trail.resize(trail_lim[lvl]);
    trail_lim.resize(lvl);
    qhead = trail.size();
}

// Watches are left alone and propagate does not look at the mark, so a caller has to rebuild the
// lists before propagating.
void SatSolver::remove_clause(ClauseRef c) {
    arena[c + 1] |= 2;
    wasted += uint64_t(arena[c]) + 4;
}

// Moves every clause in the two lists, so removed ones must have been taken out beforehand, and no
// watch or clause reason may still name one.
void SatSolver::collect_garbage() {
    std::vector<uint32_t> fresh;
    fresh.reserve(size_t(arena.size() - wasted));
    auto move = [&](std::vector<ClauseRef>& list) {
        for (ClauseRef& c : list) {
            const ClauseRef to = ClauseRef(fresh.size());
            // The copy comes before the old header is overwritten, so the lbd in word 2 survives
            // in the new arena.
            fresh.insert(fresh.end(), arena.begin() + c, arena.begin() + c + arena[c] + 4);
            arena[c + 1] |= 2;
            arena[c + 2] = to;
            c = to;
        }
    };
    // Each old clause keeps its new place in word 2 for the watches and
    // reasons rewritten below.
    move(clauses);
    move(learnts);
    for (auto& ws : watches)
        for (Watch& w : ws) w.ref = (w.ref & kBinaryBit) | arena[(w.ref & ~kBinaryBit) + 2];
    for (Lit p : trail) {
        uint32_t& r = reason[lit_var(p)];
        // Binary reasons hold a literal, not an offset, and must not be translated.
        if (r != kNone && !(r & kBinaryBit)) r = arena[r + 2];
    }
    arena.swap(fresh);
    wasted = 0;
}

void SatSolver::heap_insert(uint32_t v) {
    heap_index[v] = int32_t(order_heap.size());
    order_heap.push_back(v);
    heap_sift_up(order_heap.size() - 1);
}

// v is held aside while smaller-ranked parents move down into the gap, each with its heap_index,
// and is written once at the end.
void SatSolver::heap_sift_up(size_t pos) {
    const uint32_t v = order_heap[pos];
    while (pos > 0) {
        const size_t parent = (pos - 1) / 2;
        if (!before(v, order_heap[parent])) break;
        order_heap[pos] = order_heap[parent];
        heap_index[order_heap[pos]] = int32_t(pos);
        pos = parent;
    }
    order_heap[pos] = v;
    heap_index[v] = int32_t(pos);
}

void SatSolver::heap_sift_down(size_t pos) {
    const uint32_t v = order_heap[pos];
    const size_t n = order_heap.size();
    for (;;) {
        size_t child = 2 * pos + 1;
        if (child >= n) break;
        if (child + 1 < n && before(order_heap[child + 1], order_heap[child])) ++child;
        if (!before(order_heap[child], v)) break;
        order_heap[pos] = order_heap[child];
        heap_index[order_heap[pos]] = int32_t(pos);
        pos = child;
    }
    order_heap[pos] = v;
    heap_index[v] = int32_t(pos);
}

// The heap must not be empty. If top was the only entry, last is the same variable, and the check
// below keeps its index at -1.
uint32_t SatSolver::heap_pop() {
    const uint32_t top = order_heap[0];
    heap_index[top] = -1;
    const uint32_t last = order_heap.back();
    order_heap.pop_back();
    if (!order_heap.empty()) {
        order_heap[0] = last;
        heap_index[last] = 0;
        heap_sift_down(0);
    }
    return top;
}

}  // namespace ovex::userland::velth
