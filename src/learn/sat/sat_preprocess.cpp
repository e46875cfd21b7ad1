// SatSolver, preprocessing: equivalent-literal substitution, the order of the
// simplifying passes, and extending a model to the variables they removed.
#include <algorithm>

#include "learn/sat/sat_solver.h"

namespace ovex::userland::velth {

// Simplifies the formula before search and later undoes this for the model. Binary clauses are
// read as implications, and literals that imply each other in a cycle are merged into one.
// run_preprocessing does this first, then variable addition, then elimination, with the variables
// of assumptions kept throughout. extend_model goes the other way: eliminated variables first,
// merged ones last, because a representative may itself have been eliminated. repr, elim_stack and
// elim_clauses carry what it needs, and false from a pass means a contradiction.
bool SatSolver::substitute_equivalences(const std::vector<Lit>& assumptions) {
    const uint32_t n = num_vars();
    repr.resize(size_t(n) + 1);
    // repr[v] is the literal equal to the positive literal of v; 2 * v means v stands for itself.
    for (uint32_t v = 0; v <= n; ++v) repr[v] = 2 * v;
    std::vector<uint8_t> frozen(size_t(n) + 1, 0);
    for (Lit a : assumptions)
        if (lit_var(a) <= n) frozen[lit_var(a)] = 1;

    const size_t lits = size_t(2) * n + 2;
    std::vector<std::vector<Lit>> succ(lits);
    for (ClauseRef c : clauses) {
        if (clause_removed(c) || clause_size(c) != 2) continue;
        const Lit a = clause_lits(c)[0], b = clause_lits(c)[1];
        if (lit_value[a] != 2 || lit_value[b] != 2) continue;
        // The clause (a, b) says that not a implies b and not b implies a.
        succ[a ^ 1].push_back(b);
        succ[b ^ 1].push_back(a);
    }

    // Tarjan's components, with an explicit stack of (node, next successor).
    std::vector<uint32_t> index(lits, 0), low(lits, 0);
    std::vector<uint8_t> on_stack(lits, 0);
    std::vector<Lit> stack;
    std::vector<std::pair<Lit, size_t>> call;
    uint32_t counter = 0;
    uint64_t substituted = 0;
    for (Lit root = 2; root < lits; ++root) {
        // A literal without successors lies on no cycle and need not start a search.
        if (index[root] || succ[root].empty()) continue;
        call.push_back({root, 0});
        index[root] = low[root] = ++counter;
        stack.push_back(root);
        on_stack[root] = 1;
        while (!call.empty()) {
            auto& [node, next] = call.back();
            if (next < succ[node].size()) {
                const Lit w = succ[node][next++];
                if (!index[w]) {
                    index[w] = low[w] = ++counter;
                    stack.push_back(w);
                    on_stack[w] = 1;
                    // This may move call and leave node and next dangling; the continue below
                    // fetches them again.
                    call.push_back({w, 0});
                } else if (on_stack[w]) {
                    low[node] = std::min(low[node], index[w]);
                }
                continue;
            }
            const Lit done = node;
            call.pop_back();
            // The step a recursive version would take on return: the parent learns how far back
            // its child could reach.
            if (!call.empty()) low[call.back().first] = std::min(low[call.back().first], low[done]);
            // Equality means nothing on the stack before done can be reached, so everything above
            // it is one component.
            if (low[done] != index[done]) continue;
            std::vector<Lit> comp;
            Lit w;
            do {
                w = stack.back();
                stack.pop_back();
                on_stack[w] = 0;
                comp.push_back(w);
            } while (w != done);
            if (comp.size() < 2) continue;
            // The lowest variable becomes the representative. The mirrored component of
            // complements picks the same variable, so both write the same repr values.
            Lit t = comp[0];
            for (Lit m : comp)
                if (lit_var(m) < lit_var(t)) t = m;
            for (Lit m : comp) {
                if (m == t) continue;
                // A literal equivalent to its own complement leaves no solution.
                if (lit_var(m) == lit_var(t)) return false;
                if (!frozen[lit_var(m)] && !frozen[lit_var(t)]) {
                    // The sign of m is moved over to t. If m is 9 (not 4) and t is 4 (variable 2),
                    // then repr[4] is 5: variable 4 equals not 2.
                    repr[lit_var(m)] = t ^ (m & 1);
                    ++substituted;
                }
            }
        }
    }
    if (!substituted) return true;

    auto resolve = [&](Lit g) {
        for (int step = 0; step < 64 && repr[lit_var(g)] != 2 * lit_var(g); ++step) g = repr[lit_var(g)] ^ (g & 1);
        return g;
    };
    // The rewriting below looks repr up once per literal, so each entry must already name a final
    // representative.
    for (uint32_t v = 1; v <= n; ++v)
        if (repr[v] != 2 * v) repr[v] = resolve(repr[v]);

    std::vector<ClauseRef> rewritten, gone;
    for (ClauseRef c : clauses) {
        if (clause_removed(c)) continue;
        const Lit* cl = clause_lits(c);
        bool plain = true;
        for (uint32_t k = 0; k < clause_size(c) && plain; ++k) plain = repr[lit_var(cl[k])] == 2 * lit_var(cl[k]);
        if (plain) {
            rewritten.push_back(c);
            continue;
        }
        gone.push_back(c);
        std::vector<Lit> out;
        bool drop = false;
        for (uint32_t k = 0; k < clause_size(c) && !drop; ++k) {
            // Merging can make literals meet. With repr[4] = 5 the clause (4, 2) becomes the
            // literals 5 and 4, a tautology, and is dropped; repeats are kept once and false
            // literals left out.
            const Lit y = repr[lit_var(cl[k])] ^ (cl[k] & 1);
            if (lit_value[y] == 0) drop = true;
            else if (lit_value[y] == 1) continue;
            else if (std::find(out.begin(), out.end(), y ^ 1) != out.end()) drop = true;
            else if (std::find(out.begin(), out.end(), y) == out.end()) out.push_back(y);
        }
        if (drop) continue;
        if (out.empty()) return false;
        if (out.size() == 1) {
            if (lit_value[out[0]] == 2) enqueue(out[0], kNone);
            continue;
        }
        // alloc_clause may move the arena: `cl` is not used after this.
        rewritten.push_back(alloc_clause(out, false, 0));
    }
    // The clauses that expressed the equivalences go here too, so from now on only repr holds
    // them.
    for (ClauseRef c : gone) remove_clause(c);
    clauses.swap(rewritten);
    // The mark keeps eliminate_variables from taking up a variable that no longer occurs.
    removed_var.resize(size_t(n) + 1, 0);
    for (uint32_t v = 1; v <= n; ++v)
        if (repr[v] != 2 * v) removed_var[v] = 1;
    for (auto& ws : watches) ws.clear();
    for (ClauseRef c : clauses) attach_clause(c);
    qhead = 0;
    return propagate() == kNone;
}

bool SatSolver::run_preprocessing(const std::vector<Lit>& assumptions) {
    preprocessed = true;
    std::vector<uint32_t> frozen;
    for (Lit a : assumptions) frozen.push_back(lit_var(a));
    if (!substitute_equivalences(assumptions)) return false;
    if (!bounded_variable_addition()) return false;
    if (!eliminate_variables(frozen, 0)) return false;
    // Growth is allowed in steps of 1, 2, 4, 8 and 16 until a round removes nothing. It is skipped
    // after variable addition, which it could undo: the new variable of a 2 by 3 grid has 5
    // clauses and 6 resolvents, too many for bound 0 but not for bound 1.
    for (int32_t b = 1; bva_added == 0 && b <= 16; b *= 2) {
        const uint64_t before = eliminated_count;
        if (!eliminate_variables(frozen, b)) return false;
        if (eliminated_count == before) break;
    }
    return true;
}

void SatSolver::extend_model() {
    model.resize(size_t(num_vars()) + 1, 0);
    auto is_true = [&](Lit l) { return model[lit_var(l)] != (l & 1); };
    // Backwards, because a saved clause may hold variables eliminated later, and those must have
    // their values first.
    for (size_t e = elim_stack.size(); e-- > 0;) {
        const ElimEntry& entry = elim_stack[e];
        // False satisfies all the removed negative clauses. Only a positive clause that no other
        // literal satisfies forces true, and the resolvents ensure that the negative clauses then
        // hold without this variable.
        model[entry.var] = 0;
        for (uint32_t i = entry.start; i < entry.end;) {
            const uint32_t size = elim_clauses[i];
            bool satisfied = false;
            for (uint32_t k = 0; k < size; ++k) {
                const Lit l = elim_clauses[i + 1 + k];
                if (lit_var(l) != entry.var && is_true(l)) satisfied = true;
            }
            i += size + 1;
            if (!satisfied) {
                model[entry.var] = 1;
                break;
            }
        }
    }
    // repr may be shorter than model, since variable addition comes after it, and is empty if no
    // substitution ran; the loop then does nothing.
    for (uint32_t v = 1; v < repr.size(); ++v)
        if (repr[v] != 2 * v) model[v] = is_true(repr[v]) ? 1 : 0;
}

}  // namespace ovex::userland::velth
