// A corpus of formulas in the SATLIB families, made from a seed, with the
// answer where the construction fixes it.
#pragma once

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace sat_corpus {

using Cnf = std::vector<std::vector<int32_t>>;

// A formula with a label for failure messages, made of a family name and mostly a size, as in
// "uf50". Tests compare an answer with known only when it is not negative.
struct Formula {
    std::string family;
    Cnf cnf;
    int known = -1;  // 1 sat, 0 unsat, -1 not fixed by the construction
};

// Gives a literal from -vars to vars and never 0, which ends a clause in DIMACS text. The variable
// and the sign take separate draws in a fixed order.
inline int32_t signed_lit(std::mt19937_64& rng, uint32_t vars) {
    const int32_t v = int32_t(1 + rng() % vars);
    return rng() & 1 ? v : -v;
}

// About 4.26 clauses per variable, 426 for n = 100, is close to where random 3-SAT turns from
// mostly satisfiable to mostly unsatisfiable, so the answer is left open.
inline Formula random_3sat(std::mt19937_64& rng, uint32_t n) {
    Formula f{"uf" + std::to_string(n), {}, -1};
    for (size_t i = 0; i < size_t(4.26 * n + 0.5); ++i) {
        std::vector<int32_t> c;
        // Redraws until three different variables are found, so n must be at least 3 for the loop
        // to end.
        while (c.size() < 3) {
            int32_t l = signed_lit(rng, n);
            bool clash = false;
            for (int32_t k : c) clash = clash || k == l || k == -l;
            if (!clash) c.push_back(l);
        }
        f.cnf.push_back(c);
    }
    return f;
}

// A 3-colourable graph (planted colours, edges only between classes):
// vertex v colour c is variable 3v + c + 1.
inline Formula flat_colouring(std::mt19937_64& rng, uint32_t vertices, uint32_t edges) {
    Formula f{"flat" + std::to_string(vertices), {}, 1};
    std::vector<int> colour(vertices);
    for (auto& c : colour) c = int(rng() % 3);
    // For example, vertex 2 with colour 1 is 3 * 2 + 1 + 1 = 8. The numbering starts at 1 and
    // leaves no gaps.
    auto var = [](uint32_t v, int c) { return int32_t(3 * v + uint32_t(c) + 1); };
    for (uint32_t v = 0; v < vertices; ++v) {
        // At least one colour per vertex, followed by three pairs that rule out two at once.
        f.cnf.push_back({var(v, 0), var(v, 1), var(v, 2)});
        for (int a = 0; a < 3; ++a)
            for (int b = a + 1; b < 3; ++b) f.cnf.push_back({-var(v, a), -var(v, b)});
    }
    for (uint32_t e = 0; e < edges;) {
        uint32_t a = uint32_t(rng() % vertices), b = uint32_t(rng() % vertices);
        // An edge inside a colour class is thrown away without advancing e. That keeps the planted
        // colouring a model and so known = 1 true, but the loop ends only if at least two colours
        // were drawn. The same edge may come up twice.
        if (a == b || colour[a] == colour[b]) continue;
        for (int c = 0; c < 3; ++c) f.cnf.push_back({-var(a, c), -var(b, c)});
        ++e;
    }
    return f;
}

// One pigeon more than there are holes, with each pigeon in some hole and no hole shared, is
// unsatisfiable. Two holes give 6 variables and 3 + 2 * 3 = 9 clauses; one hole gives just {1},
// {2} and {-1, -2}.
inline Formula pigeonhole(int holes) {
    Formula f{"php" + std::to_string(holes), {}, 0};
    const int pigeons = holes + 1;
    auto var = [&](int p, int h) { return int32_t(p * holes + h + 1); };
    for (int p = 0; p < pigeons; ++p) {
        std::vector<int32_t> c;
        for (int h = 0; h < holes; ++h) c.push_back(var(p, h));
        f.cnf.push_back(c);
    }
    for (int h = 0; h < holes; ++h)
        for (int p = 0; p < pigeons; ++p)
            for (int q = p + 1; q < pigeons; ++q) f.cnf.push_back({-var(p, h), -var(q, h)});
    return f;
}

// x1 xor ... xor xn through running parities t_i = t_(i-1) xor x_i, with
// the final parity fixed; two chains over the same inputs with opposite
// parities are unsatisfiable.
inline void parity_chain(Cnf& cnf, const std::vector<int32_t>& xs, int32_t& next_var, bool parity) {
    // The running parity starts as the first input itself, so xs must not be empty and n inputs
    // use n - 1 new variables.
    int32_t t = xs[0];
    for (size_t i = 1; i < xs.size(); ++i) {
        const int32_t u = next_var++, x = xs[i];
        // The four clauses state u = t xor x, each excluding one wrong combination. This one
        // excludes u true with t and x both false.
        cnf.push_back({-u, t, x});
        cnf.push_back({-u, -t, -x});
        cnf.push_back({u, -t, x});
        cnf.push_back({u, t, -x});
        t = u;
    }
    cnf.push_back({parity ? t : -t});
}

inline Formula parity(std::mt19937_64& rng, int32_t n, bool contradict) {
    Formula f{"parity" + std::to_string(n), {}, contradict ? 0 : 1};
    std::vector<int32_t> xs;
    for (int32_t i = 1; i <= n; ++i) xs.push_back(i);
    // parity_chain advances this counter by reference, so the two chains share no variable but the
    // inputs. With n = 8 they take 9 to 15 and 16 to 22.
    int32_t next = n + 1;
    const bool p = rng() & 1;
    parity_chain(f.cnf, xs, next, p);
    // The second chain adds the same inputs in another order. Their parity does not change, but
    // the partial sums differ, so a contradiction does not show link by link.
    std::shuffle(xs.begin(), xs.end(), rng);
    parity_chain(f.cnf, xs, next, contradict ? !p : p);
    return f;
}

// x1 = x2 = ... = xn in a shuffled chain of equivalences, with clauses over
// the chain's variables; fixing the two ends apart is unsatisfiable.
inline Formula equivalences(std::mt19937_64& rng, uint32_t n, bool contradict) {
    Formula f{"equiv" + std::to_string(n), {}, contradict ? 0 : -1};
    std::vector<int32_t> order;
    for (uint32_t i = 1; i <= n; ++i) order.push_back(int32_t(i));
    std::shuffle(order.begin(), order.end(), rng);
    for (size_t i = 1; i < order.size(); ++i) {
        // The two clauses make neighbours in the chain equal, each giving one direction of the
        // equivalence.
        f.cnf.push_back({order[i - 1], -order[i]});
        f.cnf.push_back({-order[i - 1], order[i]});
    }
    // The first two literals come from the chain and 20 further variables, the third only from
    // those 20. A braced list evaluates its elements from left to right, so the draws happen in a
    // fixed order, which function arguments would not promise.
    for (uint32_t i = 0; i < n; ++i) f.cnf.push_back({signed_lit(rng, n + 20), signed_lit(rng, n + 20), int32_t(n + 1 + rng() % 20)});
    if (contradict) {
        // The first variable is true and the last false, while the links carry the first one's
        // value to the end.
        f.cnf.push_back({order.front()});
        f.cnf.push_back({-order.back()});
    }
    return f;
}

// (a_i or b_j) for all i, j, with random 3-clauses beside them.
inline Formula products(std::mt19937_64& rng, int as, int bs, uint32_t extra) {
    Formula f{"product", {}, -1};
    // The a literals are 1 to as, the b literals follow up to as + bs, and the extra variables
    // appear only in the random clauses.
    const uint32_t vars = uint32_t(as + bs) + extra;
    for (int i = 1; i <= as; ++i)
        for (int j = 1; j <= bs; ++j) f.cnf.push_back({i, as + j});
    for (uint32_t k = 0; k < 3 * extra; ++k)
        f.cnf.push_back({signed_lit(rng, vars), signed_lit(rng, vars), signed_lit(rng, vars)});
    return f;
}

// One generator runs through all families, so a change to an early one alters the formulas after
// it. The result has 69 formulas, 30 + 12 + 7 + 8 + 6 + 6 in the order of the loops, and a test
// pins the answers by position.
inline std::vector<Formula> make_corpus(uint64_t seed) {
    std::mt19937_64 rng(seed);
    std::vector<Formula> out;
    for (uint32_t n : {50u, 75u, 100u, 125u, 150u, 175u})
        for (int i = 0; i < 5; ++i) out.push_back(random_3sat(rng, n));
    for (uint32_t v : {30u, 50u, 75u, 100u})
        for (int i = 0; i < 3; ++i) out.push_back(flat_colouring(rng, v, v * 2));
    for (int h = 1; h <= 7; ++h) out.push_back(pigeonhole(h));
    for (int32_t n : {8, 12, 16, 20})
        for (bool c : {false, true}) out.push_back(parity(rng, n, c));
    for (uint32_t n : {10u, 40u, 100u})
        for (bool c : {false, true}) out.push_back(equivalences(rng, n, c));
    for (int i = 0; i < 6; ++i) out.push_back(products(rng, 3 + i % 3, 4 + i % 4, 20 + 5 * uint32_t(i)));
    return out;
}

// Writes the formula as DIMACS text, with the highest variable in use as the header's count. {{1,
// -3}} becomes "p cnf 3 1" and then "1 -3 0".
inline std::string dimacs(const Cnf& cnf) {
    int32_t vars = 0;
    for (const auto& c : cnf)
        for (int32_t l : c) vars = std::max(vars, l < 0 ? -l : l);
    std::string s = "p cnf " + std::to_string(vars) + " " + std::to_string(cnf.size()) + "\n";
    for (const auto& c : cnf) {
        for (int32_t l : c) {
            s += std::to_string(l);
            s += ' ';
        }
        s += "0\n";
    }
    return s;
}

}  // namespace sat_corpus
