/*
 * Solves dense linear systems by elimination, once for a script's own matrix and repeatedly for a
 * circuit. Both builtins check their arguments while filling an augmented matrix, and track the
 * largest coefficient so that the solver can judge a pivot against it. The solver destroys that
 * matrix, so the circuit loop assembles it afresh for each pass. A pass solves for the node
 * voltages with the diodes' present states, then turns the one diode that disagrees most with its
 * voltage. The loop ends when none disagrees, or with an error when the limit on switches is
 * reached.
 */
#include "learn/vision/dense_solver.h"

#include <algorithm>
#include <cmath>

#include "learn/vision/vision_args.h"

namespace ovex::userland::velth {

bool solve_dense(std::vector<double>& a, size_t n, double scale, std::vector<double>& x, double max_tolerance) {
    // The threshold follows the size of the coefficients: a scale of 1e6 gives 1e-6, but a
    // max_tolerance of 1e-10 would lower that to 1e-10.
    const double tol = std::min(std::max(scale, 1e-300) * 1e-12, max_tolerance);
    const size_t w = n + 1;
    for (size_t i = 0; i < n; ++i) {
        size_t piv = i;
        double best = std::fabs(a[i * w + i]);
        for (size_t k = i + 1; k < n; ++k)
            if (std::fabs(a[k * w + i]) > best) best = std::fabs(a[k * w + i]), piv = k;
        // Written as a negation so that a NaN pivot, which fails every comparison, is refused too.
        if (!(best > tol)) return false;
        if (piv != i)
            for (size_t j = 0; j < w; ++j) std::swap(a[i * w + j], a[piv * w + j]);
        const double inv = 1.0 / a[i * w + i];
        for (size_t k = i + 1; k < n; ++k) {
            const double f = inv * a[k * w + i];
            if (f == 0) continue;
            // Columns left of i are already eliminated in these rows, so the update starts at i;
            // it runs on to column n to carry the right-hand side along.
            for (size_t j = i; j < w; ++j) a[k * w + j] -= f * a[i * w + j];
        }
    }
    x.assign(n, 0.0);
    // Back substitution from the last row up: the x[j] with j > i are known by the time row i
    // needs them. The decrement inside the test lets the unsigned index stop after 0.
    for (size_t i = n; i-- > 0;) {
        double s = a[i * w + n];
        for (size_t j = i + 1; j < n; ++j) s -= a[i * w + j] * x[j];
        x[i] = s / a[i * w + i];
    }
    return true;
}

Value linear_solve_builtin(Vm&, std::vector<Value>& args, std::string& err) {
    const ListObj* A = args[0].list_obj();
    const ListObj* b = args[1].list_obj();
    if (!A || !b) {
        err = "linear_solve() wants A (a list of rows) and b (a list)";
        return make_nil();
    }
    const size_t n = A->items.size();
    if (n == 0 || b->items.size() != n) {
        err = "linear_solve(): A has " + std::to_string(n) + " rows and b " + std::to_string(b->items.size()) +
              " entries";
        return make_nil();
    }
    std::vector<double> aug(n * (n + 1));
    double scale = 0;
    for (size_t i = 0; i < n; ++i) {
        const ListObj* row = A->items[i].list_obj();
        if (!row || row->items.size() != n) {
            err = "linear_solve(): A is not square (row " + std::to_string(i) + ")";
            return make_nil();
        }
        for (size_t j = 0; j < n; ++j) {
            if (!row->items[j].is_number()) {
                err = "linear_solve(): A holds numbers only";
                return make_nil();
            }
            aug[i * (n + 1) + j] = number_value(row->items[j]);
            // The scale is taken from A alone, so large or small entries in b do not change which
            // pivots count as zero.
            scale = std::max(scale, std::fabs(aug[i * (n + 1) + j]));
        }
        if (!b->items[i].is_number()) {
            err = "linear_solve(): b holds numbers only";
            return make_nil();
        }
        aug[i * (n + 1) + n] = number_value(b->items[i]);
    }
    std::vector<double> x;
    // A singular matrix gives nil with err left untouched, which sets it apart from the malformed
    // arguments above.
    if (!solve_dense(aug, n, scale, x)) return make_nil();
    return reals_value(x.data(), n);
}

namespace {

// One circuit element between nodes a and b. The meaning of value depends on kind: a conductance
// for 'g', a current for 'i', a forward voltage for 'd'. The fields on_ohm and on are filled for
// diodes alone.
struct Element {
    char kind = '?';
    int32_t a = 0, b = 0;
    double value = 0, on_ohm = 0;
    bool on = false;
};

// A real truncated toward zero into 32 bits; out-of-range values and NaN
// become -1, which no range check accepts.
int32_t whole32(double v) {
    // The range is tested before the cast because converting a double that does not fit is
    // undefined. The lower bound lets -2147483648.5 through, as it truncates to the smallest
    // int32_t.
    if (!(v > -2147483649.0 && v < 2147483648.0)) return -1;
    return int32_t(v);
}

// A node pair held only by the 1e-9 leak must stay solvable however large
// the other conductances are, so the circuit's pivots are never refused
// above this.
constexpr double kLeakTolerance = 1e-10;

}  // namespace

Value circuit_dc_builtin(Vm&, std::vector<Value>& args, std::string& err) {
    const ListObj* list = args[2].list_obj();
    if (!args[0].is_number() || !args[1].is_number() || !list) {
        err = "circuit_dc(nodes, ground, elements)";
        return make_nil();
    }
    const int32_t nodes = whole32(number_value(args[0])), ground = whole32(number_value(args[1]));
    if (nodes < 1 || nodes > 20000 || ground < 0 || ground >= nodes) {
        err = "circuit_dc(): nodes is 1 or more and ground one of them";
        return make_nil();
    }
    std::vector<Element> elements;
    // Positions in elements rather than pointers, which would dangle when the vector grows.
    std::vector<size_t> diodes;
    for (const Value& item : list->items) {
        const ListObj* e = item.list_obj();
        if (!e || e->items.size() < 4 || e->items[0].tag != ValueTag::String) {
            err = "circuit_dc(): an element is [kind, a, b, ...]";
            return make_nil();
        }
        const std::string& kind = e->items[0].as_string();
        Element el;
        el.kind = kind.empty() ? '?' : kind[0];
        if (!e->items[1].is_number() || !e->items[2].is_number() || !e->items[3].is_number()) {
            err = "circuit_dc(): an element's nodes are 0 .. nodes - 1 and its value a number";
            return make_nil();
        }
        el.a = whole32(number_value(e->items[1]));
        el.b = whole32(number_value(e->items[2]));
        el.value = number_value(e->items[3]);
        if (el.a < 0 || el.a >= nodes || el.b < 0 || el.b >= nodes) {
            err = "circuit_dc(): an element's nodes are 0 .. nodes - 1 and its value a number";
            return make_nil();
        }
        // The whole string is compared because el.kind keeps just its first letter; otherwise "gx"
        // would pass as "g". An empty kind is refused here as well.
        if (kind != "g" && kind != "i" && kind != "d") {
            err = "circuit_dc(): an element's kind is \"g\", \"i\" or \"d\", not " + kind;
            return make_nil();
        }
        if (el.kind == 'd') {
            // The resistance must be above zero because its reciprocal is used as a conductance;
            // the negated test also turns NaN away.
            if (e->items.size() < 6 || !e->items[4].is_number() || !(number_value(e->items[4]) > 0)) {
                err = "circuit_dc(): a diode is [\"d\", anode, cathode, forward_v, on_ohm, on]";
                return make_nil();
            }
            el.on_ohm = number_value(e->items[4]);
            el.on = truthy(e->items[5]);
            diodes.push_back(elements.size());
        }
        elements.push_back(el);
    }
    // Bounds the switching, since turning one diode can upset another and the states could cycle.
    // Three diodes allow 4 * 3 + 25 = 37 switches.
    const int64_t limit = 4 * int64_t(diodes.size()) + 25;
    // Variable of each node; the ground has none.
    auto var = [ground](int32_t node) { return node < ground ? node : node - 1; };
    // With 4 nodes and ground 1, nodes 0, 2 and 3 become variables 0, 1 and 2. A circuit of the
    // ground alone has n = 0 and skips the solve.
    const size_t n = size_t(nodes - 1), w = n + 1;
    std::vector<double> aug, x, v(size_t(nodes), 0.0);
    int64_t passes = 0, switches = 0;
    for (;;) {
        ++passes;
        aug.assign(n * w, 0.0);
        // A tiny conductance from each node to ground gives a node that nothing else connects a
        // pivot of its own.
        for (size_t i = 0; i < n; ++i) aug[i * w + i] = 1e-9;
        double scale = 1e-9;
        auto conductance = [&](int32_t a, int32_t b, double g) {
            // Both ends on one node carry no current. Adding and then subtracting a large g on the
            // same diagonal entry could round the leak away.
            if (a == b) return;
            // The current g * (va - vb) leaves a and enters b, hence plus on the diagonal and
            // minus off it. Ground is at 0 V, so its row and column drop out.
            if (a != ground) aug[size_t(var(a)) * w + size_t(var(a))] += g;
            if (b != ground) aug[size_t(var(b)) * w + size_t(var(b))] += g;
            if (a != ground && b != ground) {
                aug[size_t(var(a)) * w + size_t(var(b))] -= g;
                aug[size_t(var(b)) * w + size_t(var(a))] -= g;
            }
        };
        // Feeds a current i into node a and draws it from node b.
        auto inject = [&](int32_t a, int32_t b, double i) {
            if (a != ground) aug[size_t(var(a)) * w + n] += i;
            if (b != ground) aug[size_t(var(b)) * w + n] -= i;
        };
        for (const Element& el : elements) {
            if (el.kind == 'g') {
                conductance(el.a, el.b, el.value);
                scale = std::max(scale, std::fabs(el.value));
            } else if (el.kind == 'i') {
                inject(el.a, el.b, el.value);
            } else if (el.on) {
                // A conducting diode passes g * (va - vb - value), so it becomes a conductance
                // plus a constant source. With 0.7 V and 10 ohms, g is 0.1 and the source 0.07. A
                // diode that is off adds nothing.
                const double g = 1 / el.on_ohm;
                conductance(el.a, el.b, g);
                inject(el.a, el.b, g * el.value);
                scale = std::max(scale, g);
            }
        }
        if (n > 0) {
            if (!solve_dense(aug, n, scale, x, kLeakTolerance)) {
                err = "circuit_dc(): the circuit has no solution";
                return make_nil();
            }
            for (int32_t node = 0; node < nodes; ++node) v[size_t(node)] = node == ground ? 0.0 : x[size_t(var(node))];
        }
        // Errors up to a microvolt are tolerated, so rounding cannot keep a diode turning at its
        // threshold.
        double worst = 1e-6;
        size_t flip = SIZE_MAX;
        for (size_t d : diodes) {
            const Element& el = elements[d];
            const double vd = v[size_t(el.a)] - v[size_t(el.b)];
            // A conducting diode is wrong when its voltage is below value, a blocking one when it
            // is above. On with 0.7 forward and vd = 0.5 is off by 0.2.
            const double off_by = el.on ? el.value - vd : vd - el.value;
            if (off_by > worst) worst = off_by, flip = d;
        }
        if (flip == SIZE_MAX) break;
        // A single diode turns per pass, because its change moves the voltages that the others
        // were judged by.
        elements[flip].on = !elements[flip].on;
        if (++switches >= limit) {
            err = "circuit_dc(): the circuit did not settle (diodes still turning after " + std::to_string(limit) +
                  " solves)";
            return make_nil();
        }
    }
    std::vector<Value> on;
    // The states come out in the order the diodes were listed, not by element position.
    for (size_t d : diodes) on.push_back(make_bool(elements[d].on));
    auto m = new_map();
    m->set("v", reals_value(v.data(), v.size()));
    m->set("on", make_list(std::move(on)));
    m->set("solves", make_int(passes));
    return make_map_value(std::move(m));
}

}  // namespace ovex::userland::velth
