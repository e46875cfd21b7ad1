// A conflict-driven clause-learning SAT solver for one solve: literal
// codes, the clause arena, watch lists with blockers, propagation,
// backtracking with saved phases, and conflict analysis.
#pragma once

#include <cstdint>
#include <vector>

namespace ovex::userland::velth {

// Variable v positive is 2v, negative 2v + 1.
using Lit = uint32_t;
// Index of a clause's first word in the arena.
using ClauseRef = uint32_t;
inline constexpr uint32_t kNone = 0xFFFFFFFFu;
inline constexpr uint32_t kBinaryBit = 0x80000000u;

inline Lit lit_from_dimacs(int32_t l) { return l > 0 ? Lit(l) * 2 : Lit(-int64_t(l)) * 2 + 1; }
inline int32_t lit_to_dimacs(Lit p) { return (p & 1) ? -int32_t(p >> 1) : int32_t(p >> 1); }
inline uint32_t lit_var(Lit p) { return p >> 1; }

// Low 32 bits: the clause reference, bit 31 set for a binary clause; high
// 32 bits: the blocker literal.
struct Watch {
    uint32_t ref;
    Lit blocker;
};

enum class SolveResult : uint8_t { Sat = 0, Unsat = 1, Unknown = 2 };

// An eliminated variable and the range of `elim_clauses` holding the
// clauses it occurred in positively (each as its size, then its literals).
struct ElimEntry {
    uint32_t var;
    uint32_t start, end;
};

struct Learnt {
    std::vector<Lit> lits;
    uint32_t backjump = 0;
    uint32_t lbd = 0;
};

// The Luby sequence 1, 1, 2, 1, 1, 2, 4, ... at position i >= 1.
uint64_t luby(uint64_t i);

class SatSolver {
public:
    SatSolver();

    // Variables and clauses (sat_core.cpp).
    uint32_t new_var();
    void reserve_vars(uint32_t n);
    uint32_t num_vars() const { return uint32_t(var_value.size() - 1); }
    bool add_clause(const std::vector<int32_t>& lits);

    // The clause arena, propagation and backtracking (sat_core.cpp).
    ClauseRef alloc_clause(const std::vector<Lit>& lits, bool learnt, uint32_t lbd);
    void attach_clause(ClauseRef ref);
    void enqueue(Lit p, uint32_t why);
    ClauseRef propagate();
    void cancel_until(uint32_t level);
    void remove_clause(ClauseRef ref);
    void collect_garbage();
    uint32_t decision_level() const { return uint32_t(trail_lim.size()); }

    // The decision heap (sat_core.cpp).
    void heap_insert(uint32_t v);
    void heap_sift_up(size_t pos);
    uint32_t heap_pop();

    // Conflict analysis (sat_analyze.cpp).
    Learnt analyze(ClauseRef conflict);
    bool lit_redundant(Lit p, uint32_t abstract);
    Lit shrink_block(const std::vector<Lit>& clause, size_t first, size_t end, uint32_t u, uint32_t abstract);
    void bump_var(uint32_t v);
    void bump_clause(ClauseRef ref);
    void analyze_final(Lit p);

    // A local search from the saved phases over the irredundant clauses;
    // its best assignment becomes the saved phases (sat_walk.cpp).
    bool walk();

    // One pass of bounded variable elimination at level 0; false when it
    // proves the formula unsatisfiable (sat_eliminate.cpp).
    bool eliminate_variables(const std::vector<uint32_t>& frozen, int32_t bound);
    // Replaces sets of clauses (m or R_j) by (x or R_j) and (-x or m) over a
    // new variable x where that shortens the formula; false on a conflict
    // (sat_bva.cpp).
    bool bounded_variable_addition();

    // Preprocessing (sat_preprocess.cpp).
    // Equivalent-literal substitution over the binary clauses; the
    // assumptions' variables are frozen. False when unsatisfiable.
    bool substitute_equivalences(const std::vector<Lit>& assumptions);
    // Substitution, variable addition and elimination with growing bounds,
    // once; false when the formula is unsatisfiable.
    bool run_preprocessing(const std::vector<Lit>& assumptions);
    // Gives eliminated and substituted variables values after a sat answer.
    void extend_model();

    // The search: focused and stable modes, restarts, rephasing and
    // learnt-clause reduction under the conflict budget (sat_search.cpp).
    SolveResult solve(const std::vector<int32_t>& assumptions);
    Lit pick_branch_lit();
    uint32_t reuse_trail_level();
    void rephase();
    void reduce_db();

    // Clause words: size, flags (bit 0 learnt, bit 1 removed, bits 16-31
    // the saved search position), LBD, activity (a float's bits), literals.
    uint32_t clause_size(ClauseRef c) const { return arena[c]; }
    Lit* clause_lits(ClauseRef c) { return arena.data() + c + 4; }
    bool clause_learnt(ClauseRef c) const { return arena[c + 1] & 1; }
    bool clause_removed(ClauseRef c) const { return arena[c + 1] & 2; }
    float clause_activity(ClauseRef c) const;
    void set_clause_activity(ClauseRef c, float a);

    std::vector<uint32_t> arena;
    uint64_t wasted = 0;
    std::vector<ClauseRef> clauses, learnts;
    std::vector<std::vector<Watch>> watches;
    std::vector<uint8_t> var_value, lit_value, saved_phase;
    std::vector<int32_t> level;
    std::vector<uint32_t> reason;
    std::vector<Lit> trail;
    std::vector<uint32_t> trail_lim;
    uint64_t qhead = 0;
    std::vector<double> activity;
    double var_inc = 1.0;
    double var_decay = 0.8;
    uint32_t seed = 0;
    double restart_margin = 1.25;
    double var_decay_max = 0.95;
    uint64_t luby_unit = 1024;
    float cla_inc = 1.0f;
    std::vector<uint32_t> order_heap;
    std::vector<int32_t> heap_index;
    std::vector<uint8_t> seen;
    std::vector<uint32_t> shrink_stamp;
    uint32_t shrink_counter = 0;
    std::vector<uint32_t> level_stamp;
    uint32_t level_counter = 0;
    std::vector<Lit> analyze_stack, analyze_toclear;
    bool ok = true;
    uint64_t propagations = 0, conflicts = 0, eliminated_count = 0, elim_ticks = 0, bva_added = 0;
    std::vector<uint8_t> removed_var;
    std::vector<ElimEntry> elim_stack;
    std::vector<uint32_t> elim_clauses;
    std::vector<Lit> repr;
    bool preprocess = true, preprocessed = false;
    std::vector<uint8_t> model;  // 1 for true, per variable
    uint64_t reductions = 0;
    double lbd_fast = 0, lbd_slow = 0;
    uint64_t conflicts_since_restart = 0;
    bool stable = false;
    uint64_t next_mode_switch = 1000, mode_interval = 1000;
    uint64_t luby_index = 0, next_luby_restart = 0;
    uint64_t target_assigned = 0;
    std::vector<uint8_t> best_phase;
    uint64_t best_assigned = 0;
    uint64_t next_rephase = 1000, rephase_count = 0;
    uint64_t next_reduce = 2000, reduce_increment = 300;
    uint64_t conflict_budget = 0;
    uint64_t walk_mark = 0;
    std::vector<uint8_t> target_phase;
    std::vector<int32_t> failed_assumptions;

private:
    // The decision heap (sat_core.cpp).
    bool before(uint32_t a, uint32_t b) const {
        return activity[a] > activity[b] || (activity[a] == activity[b] && a < b);
    }
    void heap_sift_down(size_t pos);
};

}  // namespace ovex::userland::velth
