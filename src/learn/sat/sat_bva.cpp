// SatSolver, bounded variable addition: a new variable that replaces a grid of
// clauses sharing literals, when that makes the formula smaller.
#include <algorithm>
#include <queue>

#include "learn/sat/sat_solver.h"

namespace ovex::userland::velth {

namespace {

// Shrinks the formula by finding grids of a times k clauses, k remainders each paired with the
// same a literals, and replacing each grid with a + k clauses over a new variable. The search runs
// on a copy of the short clauses, hashed over sorted literals so that a grid member can be looked
// up again. A priority queue offers frequent literals first; a grid grows greedily around one, and
// its replacement goes back into the copy and the queue. Only then are the differences carried to
// the solver, the watches rebuilt and the facts propagated again; false means a contradiction.
uint64_t clause_hash(const std::vector<Lit>& lits) {
    uint64_t h = 0x14650FB0739D0383ULL;
    for (Lit l : lits) h = (h ^ l) * 0x100000001B3ULL;
    return h;
}

// The small irredundant clauses, with occurrence lists and a hash table
// to find a clause by its literals.
struct BvaClauseDb {
    struct Entry {
        uint32_t size, start;
        uint8_t alive;
        // The ClauseRef of a clause copied from the solver, or -1 for one made during the search.
        // The sign later decides what to remove and what to allocate.
        int64_t origin;
        uint64_t hash;
    };
    std::vector<Entry> entries;
    std::vector<Lit> pool;
    std::vector<std::vector<uint32_t>> occ;
    // Live clauses per literal; occ may still list dead ones, so its lengths cannot stand in for
    // this.
    std::vector<int32_t> count;
    // Open addressing with linear probing. The size stays a power of two so that the mask works,
    // and dead clauses keep their slots so that no probe chain is cut.
    std::vector<int32_t> slots = std::vector<int32_t>(1024, -1);

    void grow(size_t lits) {
        if (occ.size() < lits) {
            occ.resize(lits);
            count.resize(lits, 0);
        }
    }
    const Lit* lits(uint32_t c) const { return pool.data() + entries[c].start; }

    void insert_slot(uint32_t c) {
        const size_t mask = slots.size() - 1;
        size_t i = size_t(entries[c].hash) & mask;
        while (slots[i] != -1) i = (i + 1) & mask;
        slots[i] = int32_t(c);
    }

    void add(std::vector<Lit> l, int64_t origin) {
        std::sort(l.begin(), l.end());
        const uint32_t c = uint32_t(entries.size());
        for (Lit x : l) {
            occ[x].push_back(c);
            ++count[x];
        }
        entries.push_back({uint32_t(l.size()), uint32_t(pool.size()), 1, origin, clause_hash(l)});
        pool.insert(pool.end(), l.begin(), l.end());
        // The table stays at most half full, so a probe in find always meets a -1. The 513th
        // clause doubles 1024 slots to 2048, and the rebuild inserts that clause too.
        if (2 * entries.size() > slots.size()) {
            slots.assign(slots.size() * 2, -1);
            for (uint32_t k = 0; k < entries.size(); ++k) insert_slot(k);
        } else {
            insert_slot(c);
        }
    }

    int64_t find(std::vector<Lit> l) const {
        std::sort(l.begin(), l.end());
        const uint64_t h = clause_hash(l);
        const size_t mask = slots.size() - 1;
        for (size_t i = size_t(h) & mask; slots[i] != -1; i = (i + 1) & mask) {
            const Entry& e = entries[size_t(slots[i])];
            if (e.alive && e.hash == h && e.size == l.size() && std::equal(l.begin(), l.end(), lits(uint32_t(slots[i]))))
                return slots[i];
        }
        return -1;
    }
};

}  // namespace

bool SatSolver::bounded_variable_addition() {
    BvaClauseDb db;
    db.grow(size_t(2) * num_vars() + 2);
    for (ClauseRef c : clauses) {
        if (clause_removed(c) || clause_size(c) > 5) continue;
        const Lit* lits = clause_lits(c);
        bool free = true;
        for (uint32_t k = 0; k < clause_size(c) && free; ++k) free = lit_value[lits[k]] == 2;
        if (free) db.add(std::vector<Lit>(lits, lits + clause_size(c)), int64_t(c));
    }
    if (db.entries.empty()) return true;

    // The work limit grows with the copy: 100000 literals allow 1500000 steps, and the cap of
    // 80000000 is reached at 15800000 literals.
    const uint64_t limit = std::min<uint64_t>(5 * (uint64_t(db.pool.size()) + 200000), 80000000);
    uint64_t steps = 0;
    std::priority_queue<std::pair<int32_t, Lit>> queue;
    for (Lit l = 2; l < db.count.size(); ++l)
        if (db.count[l] > 2) queue.push({db.count[l], l});
    std::vector<uint32_t> lit_stamp(db.count.size(), 0), cls_stamp;
    uint32_t lit_counter = 0, cls_counter = 0;

    while (steps < limit && !queue.empty()) {
        const auto [c, l] = queue.top();
        queue.pop();
        // Queue entries are not updated when counts change. A stale one is pushed again with its
        // present count, or dropped once fewer than 3 clauses are left.
        if (c != db.count[l]) {
            if (db.count[l] >= 3) queue.push({db.count[l], l});
            continue;
        }
        // The grid kept through the loop: for every clause in mcls and every m in mlit, the clause
        // with l replaced by m is in the copy as well. It starts as one column, l itself.
        std::vector<Lit> mlit = {l};
        std::vector<uint32_t> mcls;
        for (uint32_t k : db.occ[l])
            if (db.entries[k].alive) mcls.push_back(k);
        if (mcls.size() < 2) continue;
        cls_stamp.resize(db.entries.size(), 0);
        for (;;) {
            std::vector<std::pair<Lit, uint32_t>> pairs;
            for (uint32_t cl : mcls) {
                // Stopping here leaves pairs incomplete but each one true, so a grid built from
                // them is still valid, only perhaps smaller.
                if (steps >= limit) break;
                const Lit* cl_lits = db.lits(cl);
                const uint32_t size = db.entries[cl].size;
                // A partner must hold every literal of cl but l, so it is enough to search the
                // list of the rarest of them.
                Lit lmin = kNone;
                for (uint32_t k = 0; k < size; ++k)
                    if (cl_lits[k] != l && (lmin == kNone || db.count[cl_lits[k]] < db.count[lmin])) lmin = cl_lits[k];
                if (lmin == kNone) continue;
                ++lit_counter;
                for (uint32_t k = 0; k < size; ++k)
                    if (cl_lits[k] != l) lit_stamp[cl_lits[k]] = lit_counter;
                auto& list = db.occ[lmin];
                size_t keep = 0;
                for (size_t i = 0; i < list.size(); ++i) {
                    const uint32_t d = list[i];
                    if (!db.entries[d].alive) continue;
                    list[keep++] = d;
                    ++steps;
                    if (d == cl || db.entries[d].size != size) continue;
                    steps += size;
                    const Lit* d_lits = db.lits(d);
                    Lit only = kNone;
                    int unstamped = 0;
                    for (uint32_t k = 0; k < size; ++k)
                        if (lit_stamp[d_lits[k]] != lit_counter) {
                            ++unstamped;
                            only = d_lits[k];
                        }
                    // Sizes are equal, so a single unstamped literal means d is cl with l
                    // exchanged for that literal. The complement of l is no use as a column.
                    if (unstamped == 1 && only != l && lit_var(only) != lit_var(l)) pairs.push_back({only, cl});
                }
                list.resize(keep);
            }
            std::sort(pairs.begin(), pairs.end());
            // Duplicate clauses in the copy can yield the same pair twice, which would inflate the
            // count below.
            pairs.erase(std::unique(pairs.begin(), pairs.end()), pairs.end());
            ++cls_counter;
            for (uint32_t cl : mcls) cls_stamp[cl] = cls_counter;
            Lit lmax = kNone;
            int32_t best = 0;
            for (size_t i = 0; i < pairs.size();) {
                size_t e = i;
                int32_t n = 0;
                while (e < pairs.size() && pairs[e].first == pairs[i].first) {
                    n += cls_stamp[pairs[e].second] == cls_counter;
                    ++e;
                }
                steps += e - i;
                const Lit cand = pairs[i].first;
                bool clash = false;
                for (Lit m : mlit) clash = clash || lit_var(m) == lit_var(cand);
                if (!clash && (lmax == kNone || n > best)) {
                    lmax = cand;
                    best = n;
                }
                i = e;
            }
            // A grid of a literals and k clauses saves a * k - a - k clauses, that is k * (a - 1)
            // - a. Adding lmax leaves best rows and a + 1 columns, saving (best - 1) * a - 1;
            // growth stops unless that is strictly more.
            const int64_t a = int64_t(mlit.size()), k = int64_t(mcls.size());
            // In 64 bits: the products overflow 32 for long occurrence lists.
            if (lmax == kNone || (int64_t(best) - 1) * a - 1 <= k * (a - 1) - a) break;
            std::vector<uint32_t> next;
            for (const auto& [lit, cl] : pairs)
                if (lit == lmax && cls_stamp[cl] == cls_counter) next.push_back(cl);
            ++cls_counter;
            for (uint32_t cl : next) cls_stamp[cl] = cls_counter;
            mcls.swap(next);
            mlit.push_back(lmax);
        }
        const int64_t a = int64_t(mlit.size()), k = int64_t(mcls.size());
        // A grid of 2 by 2 trades 4 clauses for 4 and is skipped; 2 by 3 trades 6 for 5 and is
        // taken.
        if (a < 2 || k * (a - 1) - a <= 0) continue;

        const uint32_t x = new_var();
        db.grow(size_t(2) * x + 2);
        lit_stamp.resize(db.count.size(), 0);
        // The remainders are copied out first, because db.add can move the pool that db.lits
        // points into.
        std::vector<std::vector<Lit>> rest;
        for (uint32_t cl : mcls) {
            std::vector<Lit> r;
            for (uint32_t j = 0; j < db.entries[cl].size; ++j)
                if (db.lits(cl)[j] != l) r.push_back(db.lits(cl)[j]);
            rest.push_back(r);
        }
        // Each remainder gets x, and each column literal m gets a clause with the negation of x.
        // Resolving the two on x gives back every clause of the grid, so none of the old ones is
        // needed.
        for (const auto& r : rest) {
            std::vector<Lit> with = r;
            with.push_back(2 * x);
            db.add(with, -1);
        }
        for (Lit m : mlit) db.add({2 * x + 1, m}, -1);
        for (Lit m : mlit)
            for (const auto& r : rest) {
                std::vector<Lit> want = r;
                want.push_back(m);
                const int64_t found = db.find(want);
                if (found < 0) continue;
                db.entries[size_t(found)].alive = 0;
                for (uint32_t j = 0; j < db.entries[size_t(found)].size; ++j) --db.count[db.lits(uint32_t(found))[j]];
            }
        ++bva_added;
        // Counts have changed, and l left the queue when it was popped, so the literals touched
        // are offered again, the negation of x among them.
        auto push = [&](Lit p) {
            if (db.count[p] > 2) queue.push({db.count[p], p});
        };
        for (Lit m : mlit) push(m);
        for (const auto& r : rest)
            for (Lit p : r) push(p);
        push(2 * x + 1);
    }
    if (bva_added == 0) return true;

    // A clause both made and killed during the search matches neither branch, and so never reaches
    // the arena.
    for (const auto& e : db.entries) {
        if (!e.alive && e.origin >= 0) {
            remove_clause(ClauseRef(e.origin));
        } else if (e.alive && e.origin < 0) {
            std::vector<Lit> l(db.pool.begin() + e.start, db.pool.begin() + e.start + e.size);
            clauses.push_back(alloc_clause(l, false, 0));
        }
    }
    std::vector<ClauseRef> kept;
    for (ClauseRef c : clauses)
        if (!clause_removed(c)) kept.push_back(c);
    clauses.swap(kept);
    for (auto& ws : watches) ws.clear();
    for (ClauseRef c : clauses) attach_clause(c);
    // The new watches may sit on literals that are already false. Running the whole trail through
    // propagate again moves them or derives what follows.
    qhead = 0;
    if (propagate() != kNone) return false;
    // A reason may name a clause just removed, which collect_garbage would not have moved; facts
    // of level 0 can do without one.
    for (Lit p : trail) reason[lit_var(p)] = kNone;
    if (wasted > arena.size() / 2) collect_garbage();
    return true;
}

}  // namespace ovex::userland::velth
