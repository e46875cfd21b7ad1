// SatSolver, bounded variable elimination by resolution (frozen variables stay).
#include <algorithm>

#include "learn/sat/sat_solver.h"

namespace ovex::userland::velth {

// Removes variables by replacing all clauses that hold one with their resolvents on it, where that
// adds at most bound clauses. Candidates are taken cheapest first; each is tried in full before
// the formula is touched, so giving up costs nothing but time. The positive clauses of a removed
// variable are saved on elim_stack, from which extend_model later finds its value. Assigned
// literals are taken as permanent, so this belongs at level 0. Watches are out of date throughout
// and are rebuilt at the end; false means a contradiction.
bool SatSolver::eliminate_variables(const std::vector<uint32_t>& frozen, int32_t bound) {
    const uint64_t start_ticks = elim_ticks;
    const uint32_t n = num_vars();
    removed_var.resize(size_t(n) + 1, 0);
    std::vector<uint8_t> is_frozen(size_t(n) + 1, 0);
    for (uint32_t v : frozen)
        if (v <= n) is_frozen[v] = 1;

    auto has_true = [&](ClauseRef c) {
        const Lit* lits = clause_lits(c);
        for (uint32_t k = 0; k < clause_size(c); ++k)
            if (lit_value[lits[k]] == 0) return true;
        return false;
    };
    std::vector<std::vector<ClauseRef>> occ(size_t(2) * n + 2);
    for (ClauseRef c : clauses) {
        if (clause_removed(c)) continue;
        if (has_true(c)) {
            remove_clause(c);
            continue;
        }
        const Lit* lits = clause_lits(c);
        for (uint32_t k = 0; k < clause_size(c); ++k) occ[lits[k]].push_back(c);
    }

    // occ keeps removed clauses, so the live ones have to be counted.
    auto live = [&](Lit l) {
        uint64_t count = 0;
        for (ClauseRef c : occ[l]) count += !clause_removed(c);
        return count;
    };
    struct Candidate {
        uint64_t score;
        uint32_t var;
    };
    std::vector<Candidate> candidates;
    // The score is the number of pairs to resolve: 3 positive and 4 negative clauses make 12. A
    // variable with one sign only scores 0 and comes first, as it goes without any resolvent.
    // Scores are not renewed as clauses change.
    for (uint32_t v = 1; v <= n; ++v)
        if (var_value[v] == 2 && !is_frozen[v] && !removed_var[v]) candidates.push_back({live(2 * v) * live(2 * v + 1), v});
    std::sort(candidates.begin(), candidates.end(), [](const Candidate& a, const Candidate& b) {
        return a.score != b.score ? a.score < b.score : a.var < b.var;
    });

    std::vector<uint32_t> mark(size_t(2) * n + 2, 0), lit_pos(size_t(2) * n + 2, 0), stamp(size_t(2) * n + 2, 0);
    uint32_t mark_counter = 0, stamp_counter = 0;
    std::vector<ClauseRef> pos_cl, neg_cl;
    std::vector<uint8_t> pos_gate, neg_gate;
    std::vector<std::vector<Lit>> resolvents;
    for (const Candidate& cand : candidates) {
        if (elim_ticks - start_ticks > 40000000) break;
        const uint32_t v = cand.var;
        // A unit resolvent of an earlier candidate may have assigned this one.
        if (var_value[v] != 2) continue;
        const Lit pv = 2 * v, nv = 2 * v + 1;
        pos_cl.clear();
        neg_cl.clear();
        // Gathered afresh, since earlier eliminations have removed clauses, added resolvents to
        // occ and made literals true.
        for (ClauseRef c : occ[pv])
            if (!clause_removed(c) && !has_true(c)) pos_cl.push_back(c);
        for (ClauseRef c : occ[nv])
            if (!clause_removed(c) && !has_true(c)) neg_cl.push_back(c);
        if (pos_cl.empty() && neg_cl.empty()) continue;
        pos_gate.assign(pos_cl.size(), 0);
        neg_gate.assign(neg_cl.size(), 0);

        // A gate: one clause of one side whose other literals are each
        // the complement of a binary clause's literal on the other side.
        auto find_gate = [&](const std::vector<ClauseRef>& binaries, Lit bin_v, std::vector<uint8_t>& bin_gate,
                             const std::vector<ClauseRef>& longs, Lit long_v, std::vector<uint8_t>& long_gate) {
            // Raising the counter voids all earlier marks without clearing the array.
            ++mark_counter;
            for (size_t i = 0; i < binaries.size(); ++i) {
                if (clause_size(binaries[i]) != 2) continue;
                const Lit* lits = clause_lits(binaries[i]);
                const Lit other = lits[0] == bin_v ? lits[1] : lits[0];
                mark[other] = mark_counter;
                lit_pos[other] = uint32_t(i);
            }
            for (size_t i = 0; i < longs.size(); ++i) {
                const uint32_t size = clause_size(longs[i]);
                if (size <= 1) continue;
                const Lit* lits = clause_lits(longs[i]);
                bool all = true;
                // For v equal to a and b, the binaries (not v, a) and (not v, b) mark a and b, and
                // the long clause (v, not a, not b) passes because the complements of its other
                // literals are both marked.
                for (uint32_t k = 0; k < size && all; ++k)
                    if (lits[k] != long_v && mark[lits[k] ^ 1] != mark_counter) all = false;
                if (!all) continue;
                long_gate[i] = 1;
                for (uint32_t k = 0; k < size; ++k)
                    if (lits[k] != long_v) bin_gate[lit_pos[lits[k] ^ 1]] = 1;
                return true;
            }
            return false;
        };
        // Gate flags are written only on success, so the second try, with the sides exchanged,
        // starts from clean flags.
        bool gate = find_gate(neg_cl, nv, neg_gate, pos_cl, pv, pos_gate);
        if (!gate) gate = find_gate(pos_cl, pv, pos_gate, neg_cl, nv, neg_gate);
        // A gate leaves fewer pairs to resolve, so longer occurrence lists are affordable.
        const size_t limit = gate ? 64 : 16;
        if (pos_cl.size() > limit || neg_cl.size() > limit) continue;

        resolvents.clear();
        bool give_up = false;
        for (size_t a = 0; a < pos_cl.size() && !give_up; ++a)
            for (size_t b = 0; b < neg_cl.size() && !give_up; ++b) {
                // With a gate, only gate clauses against the others are needed: two gate clauses
                // give a tautology, and two others give a clause that the remaining resolvents
                // imply.
                if (gate && pos_gate[a] == neg_gate[b]) continue;
                ++stamp_counter;
                std::vector<Lit> r;
                bool dropped = false;
                // Adds the literals of c except skip to r, leaving out false and repeated ones. A
                // true literal or a complementary pair makes the resolvent always satisfied, and
                // it is dropped. From (v, a, b) and (not v, b, c) comes (a, b, c).
                auto take = [&](ClauseRef c, Lit skip) {
                    const Lit* lits = clause_lits(c);
                    for (uint32_t k = 0; k < clause_size(c); ++k) {
                        const Lit l = lits[k];
                        if (l == skip) continue;
                        if (lit_value[l] == 0 || (lit_value[l] == 2 && stamp[l ^ 1] == stamp_counter)) {
                            dropped = true;
                            return;
                        }
                        if (lit_value[l] == 2 && stamp[l] != stamp_counter) {
                            stamp[l] = stamp_counter;
                            r.push_back(l);
                        }
                    }
                    elim_ticks += clause_size(c);
                };
                take(pos_cl[a], pv);
                if (!dropped) take(neg_cl[b], nv);
                if (dropped) continue;
                if (r.size() > 32) {
                    give_up = true;
                    break;
                }
                resolvents.push_back(std::move(r));
                // With 3 and 4 clauses and bound 0, seven resolvents are accepted and an eighth
                // gives up.
                if (int64_t(resolvents.size()) > int64_t(pos_cl.size() + neg_cl.size()) + bound) give_up = true;
            }
        if (give_up) continue;

        for (const auto& r : resolvents) {
            // Both clauses came down to nothing but v and its complement, so the formula has no
            // solution.
            if (r.empty()) return false;
            if (r.size() == 1) {
                // Not propagated yet: until the end the unit acts through lit_value, in has_true
                // and in take.
                if (lit_value[r[0]] == 2) enqueue(r[0], kNone);
                else if (lit_value[r[0]] == 1) return false;
                continue;
            }
            const ClauseRef c = alloc_clause(r, false, 0);
            clauses.push_back(c);
            for (Lit l : r) occ[l].push_back(c);
        }
        // One side is enough. extend_model starts from false, which satisfies every negative
        // clause, and needs the positive ones to see whether true is required. Each is stored as
        // its size followed by its literals.
        const uint32_t first = uint32_t(elim_clauses.size());
        for (ClauseRef c : pos_cl) {
            elim_clauses.push_back(clause_size(c));
            const Lit* lits = clause_lits(c);
            elim_clauses.insert(elim_clauses.end(), lits, lits + clause_size(c));
        }
        elim_stack.push_back({v, first, uint32_t(elim_clauses.size())});
        for (ClauseRef c : pos_cl) remove_clause(c);
        for (ClauseRef c : neg_cl) remove_clause(c);
        removed_var[v] = 1;
        ++eliminated_count;
    }

    for (auto& ws : watches) ws.clear();
    std::vector<ClauseRef> kept;
    for (ClauseRef c : clauses)
        if (!clause_removed(c)) {
            kept.push_back(c);
            attach_clause(c);
        }
    clauses.swap(kept);
    // Units found above and false literals in the new clauses are dealt with here, by running the
    // whole trail over the fresh watches.
    qhead = 0;
    if (propagate() != kNone) return false;
    // Facts of level 0 may rest on clauses removed here; as facts they
    // need no reason, and compaction must not follow a removed one.
    for (Lit p : trail) reason[lit_var(p)] = kNone;
    if (wasted > arena.size() / 2) collect_garbage();
    return true;
}

}  // namespace ovex::userland::velth
