// graph_layout: places the points of a weighted graph in the plane so that
// their distances approach the wanted lengths. Pairs without an edge want
// their shortest path; the start is classical scaling, then stress
// majorization moves one point at a time. Deterministic: the start's
// random vectors come from a fixed seed.
#include <algorithm>
#include <cmath>
#include <functional>
#include <queue>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "core/decimal/decimal.h"
#include "core/vm/vm.h"
#include "hal/startup_code.h"
#include "text/text_tools.h"
#include "text/tools/graph_layout.h"

namespace ovex::userland::velth {

namespace {

Value fail(std::string& err, std::string msg) {
    err = std::move(msg);
    return make_nil();
}

double real_of(const Value& v) { return v.tag == ValueTag::Decimal ? decimal_to_real(v) : v.to_real(); }

// A whole number from an int, a real (truncated) or a decimal. Reals past
// the 64-bit range, and NaN, become -1: outside every range asked for.
int64_t whole_of(const Value& v) {
    if (v.tag == ValueTag::Decimal) return decimal_to_int(v);
    if (v.tag == ValueTag::Real) {
        const double r = v.as_real();
        if (!(r > -9.2e18 && r < 9.2e18)) return -1;
        return static_cast<int64_t>(r);
    }
    return v.as_int();
}

struct Layout {
    size_t n;
    std::vector<double> length, weight, sw;
    std::vector<uint8_t> direct, ceiling;
    std::vector<double> x, y;

    double& at(std::vector<double>& m, size_t i, size_t j) { return m[i * n + j]; }

    void stress(double& raw, double& normalised) const {
        double sum = 0, norm = 0;
        for (size_t i = 0; i < n; ++i)
            for (size_t j = i + 1; j < n; ++j) {
                const size_t e = i * n + j;
                if (!(sw[e] > 0)) continue;
                const double d = std::hypot(x[i] - x[j], y[i] - y[j]);
                double r = d - length[e];
                if (r < 0 && ceiling[e]) r = 0;
                sum += sw[e] * r * r;
                norm += sw[e] * length[e] * length[e];
            }
        raw = sum;
        normalised = norm > 0 ? sum / norm : 0;
    }
};

// The two leading eigenvectors of the double-centred squared lengths give
// the start: power iteration with deflation.
void classical_start(Layout& g) {
    const size_t n = g.n;
    double dmax = 0;
    bool any = false;
    for (size_t e = 0; e < n * n; ++e)
        if (g.weight[e] > 0) {
            dmax = any ? std::max(dmax, g.length[e]) : g.length[e];
            any = true;
        }
    if (!any) dmax = 1;
    const double far = (1.2 * dmax) * (1.2 * dmax);
    std::vector<double> B(n * n);
    for (size_t i = 0; i < n; ++i)
        for (size_t j = 0; j < n; ++j) {
            const size_t e = i * n + j;
            B[e] = i == j ? 0 : g.weight[e] > 0 ? g.length[e] * g.length[e] : far;
        }
    std::vector<double> row_mean(n, 0);
    double all = 0;
    for (size_t i = 0; i < n; ++i) {
        double s = 0;
        for (size_t j = 0; j < n; ++j) s += B[i * n + j];
        row_mean[i] = s / static_cast<double>(n);
        all += s;
    }
    all /= static_cast<double>(n) * static_cast<double>(n);
    for (size_t i = 0; i < n; ++i)
        for (size_t j = 0; j < n; ++j) {
            double& v = B[i * n + j];
            v = -0.5 * (v - row_mean[i] - row_mean[j] + all);
        }

    std::mt19937 rng(12345);
    std::vector<std::vector<double>> found;
    double eig[2] = {0, 0};
    std::vector<double> S(n);
    for (int k = 0; k < 2; ++k) {
        std::vector<double> v(n);
        for (size_t i = 0; i < n; ++i) {
            const uint64_t a = rng(), b = rng();
            const uint64_t bits = (b << 21) + (a >> 11);
            v[i] = static_cast<double>(bits) * 0x1p-53 * 2 - 1;
        }
        for (int it = 0; it < 300; ++it) {
            for (size_t i = 0; i < n; ++i) {
                double s = 0;
                const double* row = &B[i * n];
                for (size_t j = 0; j < n; ++j) s += row[j] * v[j];
                S[i] = s;
            }
            for (const auto& e : found) {
                double dot = 0;
                for (size_t i = 0; i < n; ++i) dot += S[i] * e[i];
                for (size_t i = 0; i < n; ++i) S[i] -= dot * e[i];
            }
            double norm = 0;
            for (double s : S) norm += s * s;
            norm = std::sqrt(norm);
            if (norm < 1e-12) break;
            double change = 0;
            for (size_t i = 0; i < n; ++i) {
                const double nv = S[i] / norm;
                change += std::fabs(nv - v[i]);
                v[i] = nv;
            }
            eig[k] = norm;
            if (change < 1e-9) break;
        }
        found.push_back(std::move(v));
    }
    const double sx = std::sqrt(std::max(eig[0], 0.0)), sy = std::sqrt(std::max(eig[1], 0.0));
    for (size_t i = 0; i < n; ++i) {
        // + 0.0: a zero scale places a point at 0, not at -0.
        g.x[i] = sx * found[0][i] + 0.0;
        g.y[i] = sy * found[1][i] + 0.0;
    }
}

// Moves the whole layout by the similarity that best maps the pinned
// points onto their pins (with two or more pins), then sets every pin.
void apply_pins(Layout& g, const std::vector<int>& pinned, const std::vector<double>& px,
                const std::vector<double>& py) {
    std::vector<size_t> ids;
    for (size_t i = 0; i < g.n; ++i)
        if (pinned[i]) ids.push_back(i);
    if (ids.size() >= 2) {
        double mx = 0, my = 0, mu = 0, mv = 0;
        for (size_t i : ids) {
            mx += g.x[i];
            my += g.y[i];
            mu += px[i];
            mv += py[i];
        }
        const double c = static_cast<double>(ids.size());
        mx /= c;
        my /= c;
        mu /= c;
        mv /= c;
        double Q = 0, rp = 0, rq = 0, fp = 0, fq = 0;
        for (size_t i : ids) {
            const double a = g.x[i] - mx, b = g.y[i] - my, u = px[i] - mu, v = py[i] - mv;
            Q += a * a + b * b;
            rp += u * a + v * b;
            rq += v * a - u * b;
            fp += u * a - v * b;
            fq += v * a + u * b;
        }
        if (Q > 1e-12) {
            const bool reflect = std::hypot(fp, fq) > std::hypot(rp, rq);
            const double p = (reflect ? fp : rp) / Q, q = (reflect ? fq : rq) / Q;
            for (size_t i = 0; i < g.n; ++i) {
                const double a = g.x[i] - mx;
                const double b = reflect ? -(g.y[i] - my) : g.y[i] - my;
                g.x[i] = p * a - q * b + mu;
                g.y[i] = q * a + p * b + mv;
            }
        }
    }
    for (size_t i : ids) {
        g.x[i] = px[i];
        g.y[i] = py[i];
    }
}

}  // namespace

GraphLayoutResult lay_out_graph(size_t n, const std::vector<GraphEdge>& edges,
                                const GraphLayoutOptions& options) {
    Layout g;
    g.n = n;
    g.length.assign(n * n, 0);
    g.weight.assign(n * n, 0);
    g.direct.assign(n * n, 0);
    g.ceiling.assign(n * n, 0);
    g.x.assign(n, 0);
    g.y.assign(n, 0);
    for (const GraphEdge& e : edges) {
        const size_t i = e.i, j = e.j;
        const double len = e.length, w = e.weight;
        if (i == j || !(len > 0) || !std::isfinite(len) || !(w > 0)) continue;
        if (!(w > g.weight[i * n + j])) continue;
        const uint8_t ceil = e.ceiling;
        for (size_t f : {i * n + j, j * n + i}) {
            g.length[f] = len;
            g.weight[f] = w;
            g.ceiling[f] = ceil;
        }
    }

    // Shortest paths over the edges alone fill the pairs without one.
    std::vector<std::vector<std::pair<size_t, double>>> near(n);
    for (size_t i = 0; i < n; ++i)
        for (size_t j = 0; j < n; ++j)
            if (i != j && g.weight[i * n + j] > 0) {
                g.direct[i * n + j] = 1;
                near[i].push_back({j, g.length[i * n + j]});
            }
    int64_t filled = 0, unreachable = 0;
    std::vector<double> dist(n);
    using Entry = std::pair<double, size_t>;
    for (size_t s = 0; s < n; ++s) {
        std::fill(dist.begin(), dist.end(), -1.0);
        dist[s] = 0;
        std::priority_queue<Entry, std::vector<Entry>, std::greater<Entry>> heap;
        heap.push({0.0, s});
        while (!heap.empty()) {
            const auto [d, u] = heap.top();
            heap.pop();
            if (d > dist[u] + 1e-12) continue;
            for (const auto& [v, len] : near[u]) {
                const double nd = d + len;
                if (dist[v] < 0 || nd < dist[v] - 1e-12) {
                    dist[v] = nd;
                    heap.push({nd, v});
                }
            }
        }
        for (size_t t = 0; t < n; ++t) {
            if (t == s || g.weight[s * n + t] > 0) continue;
            if (dist[t] > 0) {
                g.length[s * n + t] = dist[t];
                g.weight[s * n + t] = 1;
                if (s < t) ++filled;
            } else if (s < t) {
                ++unreachable;
            }
        }
    }

    const int64_t iters = options.iters;
    const double tol = options.tol, fill = options.fill;
    if (options.ceiling)
        for (size_t e = 0; e < n * n; ++e)
            if (g.weight[e] > 0 && !g.direct[e]) g.ceiling[e] = 1;
    std::vector<int> pinned(n, 0);
    std::vector<double> px(n, 0), py(n, 0);
    for (const GraphPin& pin : options.pins) {
        pinned[pin.i] = 1;
        px[pin.i] = pin.x;
        py[pin.i] = pin.y;
    }

    g.sw.assign(n * n, 0);
    for (size_t e = 0; e < n * n; ++e)
        if (g.weight[e] > 0 && g.length[e] > 0)
            g.sw[e] = (g.direct[e] ? g.weight[e] : fill) / (g.length[e] * g.length[e]);

    classical_start(g);
    apply_pins(g, pinned, px, py);

    double raw = 0, normalised = 0;
    g.stress(raw, normalised);
    int64_t sweeps = 0;
    while (true) {
        for (size_t i = 0; i < n; ++i) {
            if (pinned[i]) continue;
            double W = 0, X = 0, Y = 0;
            const double* swi = &g.sw[i * n];
            for (size_t j = 0; j < n; ++j) {
                const double w = swi[j];
                if (!(w > 0)) continue;
                double dx = g.x[i] - g.x[j], dy = g.y[i] - g.y[j];
                double d = std::hypot(dx, dy);
                if (d < 1e-9) {
                    // Coinciding points part along fixed small offsets.
                    dx = static_cast<double>((7 * i + j) % 13 + 1) * 1e-6;
                    dy = 1e-6;
                    d = std::hypot(dx, dy);
                }
                const double len = g.length[i * n + j];
                const double t = g.ceiling[i * n + j] && len >= d ? d : len;
                W += w;
                X += w * (t * dx / d + g.x[j]);
                Y += w * (t * dy / d + g.y[j]);
            }
            if (W > 0) {
                g.x[i] = X / W;
                g.y[i] = Y / W;
            }
        }
        const double previous = raw;
        g.stress(raw, normalised);
        ++sweeps;
        if (previous > 0 && (previous - raw) / previous < tol) break;
        if (sweeps >= iters) break;
    }

    GraphLayoutResult result;
    result.x = std::move(g.x);
    result.y = std::move(g.y);
    result.stress = normalised;
    result.raw_stress = raw;
    result.iterations = sweeps;
    result.filled = filled;
    result.unreachable = unreachable;
    return result;
}

namespace {

Value bi_graph_layout(Vm&, std::vector<Value>& args, std::string& err) {
    if (!args[0].is_number()) return fail(err, "graph_layout() wants n, how many points");
    const int64_t nn = whole_of(args[0]);
    if (nn < 1 || nn > 5000) return fail(err, "graph_layout(): n is 1 to 5000");
    const ListObj* edges = args[1].list_obj();
    if (!edges) return fail(err, "graph_layout() wants a list of edges [i, j, length, weight]");
    const size_t n = static_cast<size_t>(nn);

    // Every edge is checked before any work is done.
    for (size_t k = 0; k < edges->items.size(); ++k) {
        const ListObj* e = edges->items[k].list_obj();
        const std::string at = "graph_layout(): edge " + std::to_string(k);
        if (!e || e->items.size() < 3) return fail(err, at + " is not [i, j, length, weight]");
        if (!e->items[0].is_number() || !e->items[1].is_number() || !e->items[2].is_number())
            return fail(err, at + " wants numbers");
        const int64_t i = whole_of(e->items[0]), j = whole_of(e->items[1]);
        if (i < 0 || i >= nn || j < 0 || j >= nn)
            return fail(err, at + " names a point outside 0.." + std::to_string(nn - 1));
    }

    std::vector<GraphEdge> list;
    list.reserve(edges->items.size());
    for (const Value& ev : edges->items) {
        const auto& e = ev.list_obj()->items;
        GraphEdge edge;
        edge.i = static_cast<size_t>(whole_of(e[0]));
        edge.j = static_cast<size_t>(whole_of(e[1]));
        edge.length = real_of(e[2]);
        edge.weight = e.size() > 3 && e[3].is_number() ? real_of(e[3]) : 1.0;
        edge.ceiling = e.size() > 4 && truthy(e[4]);
        list.push_back(edge);
    }

    GraphLayoutOptions options;
    if (const MapObj* opts = args.size() > 2 ? args[2].map_obj() : nullptr) {
        if (const Value* v = opts->find("iters"); v && v->is_number()) {
            // Clamped as a real first, so huge values cannot overflow.
            const double r = std::trunc(real_of(*v));
            options.iters = std::isnan(r) ? 1 : static_cast<int64_t>(std::clamp(r, 1.0, 100000.0));
        }
        if (const Value* v = opts->find("tol"); v && v->is_number()) options.tol = std::max(real_of(*v), 0.0);
        if (const Value* v = opts->find("fill"); v && v->is_number()) options.fill = std::max(real_of(*v), 0.0);
        if (const Value* v = opts->find("ceiling"); v && truthy(*v)) options.ceiling = true;
        if (const Value* v = opts->find("pins"); v && v->list_obj())
            for (const Value& pv : v->list_obj()->items) {
                const ListObj* p = pv.list_obj();
                if (!p || p->items.size() < 3 || !p->items[0].is_number() || !p->items[1].is_number() ||
                    !p->items[2].is_number())
                    continue;
                const int64_t i = whole_of(p->items[0]);
                if (i < 0 || i >= nn) continue;
                options.pins.push_back({static_cast<size_t>(i), real_of(p->items[1]), real_of(p->items[2])});
            }
    }

    const GraphLayoutResult found = lay_out_graph(n, list, options);
    std::vector<Value> points;
    points.reserve(n);
    for (size_t i = 0; i < n; ++i) points.push_back(make_list({make_real(found.x[i]), make_real(found.y[i])}));
    auto out = new_map();
    out->set("points", make_list(std::move(points)));
    out->set("stress", make_real(found.stress));
    out->set("raw_stress", make_real(found.raw_stress));
    out->set("iterations", make_int(found.iterations));
    out->set("filled", make_int(found.filled));
    out->set("unreachable", make_int(found.unreachable));
    return make_object_value(ValueTag::Map, out);
}

}  // namespace

VELTH_STARTUP_CODE void register_graph_layout_builtin(Vm& vm) {
    vm.register_native("graph_layout", 2, 3, bi_graph_layout);
}

}  // namespace ovex::userland::velth
