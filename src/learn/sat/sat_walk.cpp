// SatSolver, local search: a random walk over full assignments whose best
// phases seed the next descent.
#include <algorithm>
#include <cmath>

#include "learn/sat/sat_solver.h"

namespace ovex::userland::velth {

// Flips one variable at a time in a randomly chosen false clause, favouring flips that break few
// others, until no clause is false or the tick limit is hit. The best assignment seen goes back to
// the saved phases in both cases.
bool SatSolver::walk() {
    const uint32_t n = num_vars();
    std::vector<uint8_t> cur(size_t(n) + 1, 0);
    // Here 1 means true, the reverse of the phase coding where 0 is true.
    for (uint32_t v = 1; v <= n; ++v) cur[v] = var_value[v] == 2 ? (saved_phase[v] == 0) : (var_value[v] == 0);

    std::vector<ClauseRef> w;
    for (ClauseRef c : clauses) {
        if (clause_removed(c)) continue;
        bool satisfied = false;
        const Lit* lits = clause_lits(c);
        // Clauses true by fixed values cannot become false during the walk, so they are left out.
        for (uint32_t k = 0; k < clause_size(c) && !satisfied; ++k) satisfied = lit_value[lits[k]] == 0;
        if (!satisfied) w.push_back(c);
    }
    if (w.empty()) return false;

    std::vector<std::vector<uint32_t>> occ(size_t(2) * n + 2);
    uint64_t total_lits = 0;
    for (uint32_t i = 0; i < w.size(); ++i) {
        const Lit* lits = clause_lits(w[i]);
        for (uint32_t k = 0; k < clause_size(w[i]); ++k) occ[lits[k]].push_back(i);
        total_lits += clause_size(w[i]);
    }
    auto is_true = [&](Lit l) { return cur[lit_var(l)] == ((l & 1) == 0); };
    // pos[i] is the index of clause i in unsat, or -1 while it has a true literal. It allows
    // removal without a search.
    std::vector<int32_t> num_true(w.size(), 0), pos(w.size(), -1);
    std::vector<uint32_t> unsat;
    for (uint32_t i = 0; i < w.size(); ++i) {
        const Lit* lits = clause_lits(w[i]);
        for (uint32_t k = 0; k < clause_size(w[i]); ++k) num_true[i] += is_true(lits[k]);
        if (num_true[i] == 0) {
            pos[i] = int32_t(unsat.size());
            unsat.push_back(i);
        }
    }
    const double average = double(total_lits) / double(w.size());
    const double cb = average <= 3.5 ? 2.06 : average <= 4.5 ? 3.0 : average <= 5.5 ? 3.7 : 5.1;
    double table[64];
    // Weights fall steeply with the break count: at cb = 2.06, 0 breaks give about 1.24 and 1
    // break about 0.27.
    for (int b = 0; b < 64; ++b) table[b] = std::pow(double(b) + 0.9, -cb);

    uint64_t x = ((uint64_t(seed) << 40) ^ (rephase_count * 0x9E3779B97F4A7C15ULL)) ^ 0x5851F42D4C957F2DULL;
    // The xorshift steps below would keep a zero state at zero for ever.
    if (x == 0) x = 0x9E3779B97F4A7C15ULL;
    auto draw = [&] {
        x ^= x >> 12;
        x ^= x << 25;
        x ^= x >> 27;
        return x * 0x2545F4914F6CDD1DULL;
    };

    std::vector<uint8_t> best = cur;
    size_t best_unsat = unsat.size();
    // Effort follows the propagations since the last walk, with a floor by clause count. For
    // 1000000 propagations and 50 clauses the limit is max(120000, 50000) = 120000 ticks.
    const uint64_t limit = std::max<uint64_t>(20000 + (propagations - walk_mark) / 10,
                                              std::min<uint64_t>(1000 * uint64_t(w.size()), 1100000));
    walk_mark = propagations;
    uint64_t ticks = 0;
    std::vector<double> weight;
    while (!unsat.empty()) {
        const uint32_t ci = unsat[size_t(draw() % unsat.size())];
        const ClauseRef c = w[ci];
        const Lit* lits = clause_lits(c);
        const uint32_t size = clause_size(c);
        weight.assign(size, 0.0);
        double sum = 0;
        for (uint32_t k = 0; k < size; ++k) {
            const Lit l = lits[k];
            // Fixed variables keep weight 0, so they are not picked.
            if (var_value[lit_var(l)] != 2) continue;
            uint32_t breaks = 0;
            // Flipping l makes its negation false, which breaks exactly the clauses whose single
            // true literal that was.
            for (uint32_t j : occ[l ^ 1]) breaks += num_true[j] == 1;
            weight[k] = table[std::min<uint32_t>(breaks, 63)];
            sum += weight[k];
            ticks += occ[l ^ 1].size() + 1;
        }
        if (sum > 0) {
            // The top 53 bits scaled by 2^-53 give a fraction in [0, 1), so t starts below or at
            // the sum.
            double t = double(draw() >> 11) * 0x1.0p-53 * sum;
            // Rounding may leave t above 0 after the last weight: the last
            // literal that can move is taken then, never a fixed one.
            uint32_t pick = size;
            for (uint32_t k = 0; k < size; ++k) {
                if (weight[k] <= 0) continue;
                pick = k;
                t -= weight[k];
                if (t <= 0) break;
            }
            // Every literal of an unsatisfied clause is false: the flip
            // makes the picked one true.
            const Lit picked = lits[pick];
            cur[lit_var(picked)] = (picked & 1) == 0;
            for (uint32_t j : occ[picked]) {
                if (num_true[j]++ == 0) {
                    // The last entry fills the hole. Setting pos[j] to -1 must come last, because
                    // j may itself be that entry.
                    const uint32_t last = unsat.back();
                    unsat[size_t(pos[j])] = last;
                    pos[last] = pos[j];
                    unsat.pop_back();
                    pos[j] = -1;
                }
            }
            for (uint32_t j : occ[picked ^ 1]) {
                if (--num_true[j] == 0) {
                    pos[j] = int32_t(unsat.size());
                    unsat.push_back(j);
                }
            }
            ticks += occ[picked ^ 1].size() + occ[picked].size();
            if (unsat.size() < best_unsat) {
                best_unsat = unsat.size();
                best = cur;
            }
        } else {
            // A clause false on facts of level 0 alone can never be
            // mended; counting the try keeps the walk bounded.
            ++ticks;
        }
        if (ticks >= limit) break;
    }
    for (uint32_t v = 1; v <= n; ++v)
        if (var_value[v] == 2) saved_phase[v] = best[v] ? 0 : 1;
    return best_unsat == 0;
}

}  // namespace ovex::userland::velth
