// graph_layout: exact recovery of a planar point set, the counts of filled
// and unreachable pairs against python3-networkx, and the option and
// error rules.
#include <cmath>
#include <cstdio>
#include <fstream>
#include <random>
#include <set>
#include <sstream>

#include "support/oracle.h"
#include "tools_support.h"

using namespace tooltest;

namespace {

Value layout(int64_t n, std::vector<Value> edges, Value options = make_nil()) {
    std::string err;
    Value r = call("graph_layout", {I(n), L(std::move(edges)), std::move(options)}, err);
    EXPECT_TRUE(err.empty()) << err;
    return r;
}

double field(const Value& r, const char* key) { return r.map_obj()->find(key)->to_real(); }

std::pair<double, double> point(const Value& r, size_t i) {
    const auto& p = r.map_obj()->find("points")->as_list()[i].as_list();
    return {p[0].as_real(), p[1].as_real()};
}

double dist(const Value& r, size_t i, size_t j) {
    auto [ax, ay] = point(r, i);
    auto [bx, by] = point(r, j);
    return std::hypot(ax - bx, ay - by);
}

TEST(GraphLayout, RecoversAPlanarPointSet) {
    std::mt19937 rng(111);
    std::uniform_real_distribution<double> u(-10, 10);
    std::vector<std::pair<double, double>> pts(30);
    for (auto& p : pts) p = {u(rng), u(rng)};
    std::vector<Value> edges;
    for (size_t i = 0; i < pts.size(); ++i)
        for (size_t j = i + 1; j < pts.size(); ++j)
            edges.push_back(L({I(int64_t(i)), I(int64_t(j)),
                               R(std::hypot(pts[i].first - pts[j].first, pts[i].second - pts[j].second))}));
    Value r = layout(30, edges, M({{"tol", R(0)}, {"iters", I(2000)}}));
    EXPECT_LT(field(r, "stress"), 1e-6);
    EXPECT_EQ(field(r, "filled"), 0);
    EXPECT_EQ(field(r, "unreachable"), 0);
    for (const Value& e : edges) {
        const auto& x = e.as_list();
        EXPECT_NEAR(dist(r, size_t(x[0].as_int()), size_t(x[1].as_int())), x[2].as_real(), 1e-4);
    }
    // The same input always gives the same result, bit for bit.
    EXPECT_EQ(layout(30, edges, M({{"tol", R(0)}, {"iters", I(2000)}})).repr(), r.repr());
}

TEST(GraphLayoutOracle, FilledAndUnreachableLikeNetworkx) {
    const std::string py = "/usr/bin/python3";
    VELTH_REQUIRE_ORACLE(py + " -c 'import networkx'");
    std::mt19937 rng(24);
    std::string input;
    std::vector<std::pair<int64_t, std::vector<Value>>> graphs;
    for (int g = 0; g < 6; ++g) {
        const int64_t n = 200 + g * 120;
        // About one edge per point: several components, some single points.
        std::set<std::pair<int64_t, int64_t>> seen;
        std::vector<Value> edges;
        std::ostringstream line;
        line << n;
        for (int64_t e = 0; e < n * 9 / 10; ++e) {
            int64_t i = int64_t(rng() % uint64_t(n)), j = int64_t(rng() % uint64_t(n));
            if (i == j || !seen.insert({std::min(i, j), std::max(i, j)}).second) continue;
            edges.push_back(L({I(i), I(j), R(1 + double(rng() % 5))}));
            line << " " << i << " " << j;
        }
        input += line.str() + "\n";
        graphs.emplace_back(n, std::move(edges));
    }
    auto out = velth_test::run_oracle(py + " " + VELTH_TEST_DATA + "/text/components.py", input);
    ASSERT_TRUE(out);
    std::istringstream lines(*out);
    for (auto& [n, edges] : graphs) {
        int64_t filled = -1, unreachable = -1;
        lines >> filled >> unreachable;
        Value r = layout(n, edges, M({{"iters", I(3)}}));
        EXPECT_EQ(field(r, "filled"), double(filled)) << n;
        EXPECT_EQ(field(r, "unreachable"), double(unreachable)) << n;
        EXPECT_LE(field(r, "iterations"), 3);
    }
}

TEST(GraphLayout, SmallGraphs) {
    Value one = layout(1, {});
    EXPECT_EQ(one.repr(),
              "{points: [[0.0, 0.0]], stress: 0.0, raw_stress: 0.0, iterations: 500, filled: 0, unreachable: 0}");
    // No edges: the raw stress is 0 from the start, so every sweep runs.
    EXPECT_EQ(field(layout(3, {}, M({{"iters", I(7)}})), "iterations"), 7);
    EXPECT_EQ(field(layout(3, {}, M({{"iters", I(0)}})), "iterations"), 1);
    EXPECT_EQ(field(layout(3, {}), "unreachable"), 3);
    // A path of three: one filled pair, wanting length 2.
    Value path = layout(3, {L({I(0), I(1), I(1)}), L({I(1), I(2), I(1)})}, M({{"tol", R(0)}}));
    EXPECT_EQ(field(path, "filled"), 1);
    EXPECT_NEAR(dist(path, 0, 2), 2, 1e-6);
    // Duplicate edges: the heavier wins; at equal weight the first stays.
    Value heavy = layout(2, {L({I(0), I(1), I(1), I(1)}), L({I(1), I(0), I(3), I(2)}), L({I(0), I(1), I(5), I(2)})});
    EXPECT_NEAR(dist(heavy, 0, 1), 3, 1e-6);
    // Ignored edges: zero, negative or infinite lengths, weight 0, a loop.
    Value ignored = layout(2, {L({I(0), I(1), I(0)}), L({I(0), I(1), I(-1)}), L({I(0), I(1), R(INFINITY)}),
                               L({I(0), I(1), I(2), I(0)}), L({I(1), I(1), I(2)})});
    EXPECT_EQ(field(ignored, "unreachable"), 1);
    // A ceiling pair only may not be longer: a triangle whose third side is
    // at most 10 keeps the straight path of 1 + 1.
    Value ceiling = layout(3, {L({I(0), I(1), I(1)}), L({I(1), I(2), I(1)}), L({I(0), I(2), I(10), I(1), make_bool(true)})});
    EXPECT_LE(dist(ceiling, 0, 2), 10 + 1e-9);
    EXPECT_NEAR(dist(ceiling, 0, 1), 1, 1e-3);
}

TEST(GraphLayout, Pins) {
    const std::vector<Value> path = {L({I(0), I(1), I(1)}), L({I(1), I(2), I(1)}), L({I(2), I(3), I(1)})};
    // One pin: placed there, no alignment.
    Value one = layout(4, path, M({{"pins", L({L({I(2), R(5), R(6)}), L({I(9), R(0), R(0)}), S("x")})}}));
    EXPECT_EQ(point(one, 2), std::make_pair(5.0, 6.0));
    // Two pins at the path's ends, as far apart as the path is long: the
    // layout lines up between them.
    Value two = layout(4, path, M({{"pins", L({L({I(0), R(0), R(0)}), L({I(3), R(0), R(3)})})}, {"tol", R(0)}}));
    EXPECT_EQ(point(two, 0), std::make_pair(0.0, 0.0));
    EXPECT_EQ(point(two, 3), std::make_pair(0.0, 3.0));
    EXPECT_NEAR(point(two, 1).second, 1, 1e-4);
    EXPECT_NEAR(point(two, 2).second, 2, 1e-4);
    EXPECT_NEAR(point(two, 1).first, 0, 1e-4);
}

TEST(GraphLayout, Errors) {
    const struct {
        std::vector<Value> args;
        const char* message;
    } rows[] = {
        {{S("3"), L({})}, "graph_layout() wants n, how many points"},
        {{I(0), L({})}, "graph_layout(): n is 1 to 5000"},
        {{I(5001), L({})}, "graph_layout(): n is 1 to 5000"},
        {{I(3), M({})}, "graph_layout() wants a list of edges [i, j, length, weight]"},
        {{I(3), L({L({I(0), I(1), I(1)}), L({I(0), I(1)})})}, "graph_layout(): edge 1 is not [i, j, length, weight]"},
        {{I(3), L({S("x")})}, "graph_layout(): edge 0 is not [i, j, length, weight]"},
        {{I(3), L({L({I(0), S("1"), I(1)})})}, "graph_layout(): edge 0 wants numbers"},
        {{I(3), L({L({I(0), I(3), I(1)})})}, "graph_layout(): edge 0 names a point outside 0..2"},
    };
    for (const auto& r : rows) EXPECT_EQ(show("graph_layout", r.args), std::string("error: ") + r.message);
    EXPECT_EQ(field(layout(3, {}, M({{"iters", I(1)}})), "iterations"), 1);
    // n truncates toward zero too.
    std::string err;
    Value four = call("graph_layout", {R(4.9), L({})}, err);
    EXPECT_EQ(four.map_obj()->find("points")->as_list().size(), 4u);
    // Reals truncate toward zero: -0.5 and 2.9 name points 0 and 2.
    EXPECT_EQ(field(layout(3, {L({R(-0.5), R(2.9), I(1)})}), "unreachable"), 2);
}

}  // namespace

namespace {

// A fixed graph of 40 points: a ring with chords, lengths from a simple
// generator so that every build makes the same input.
std::vector<Value> fixed_graph() {
    std::vector<Value> edges;
    uint32_t x = 7;
    auto next = [&x] {
        x = x * 1103515245u + 12345u;
        return (x >> 8) % 1000;
    };
    for (int64_t i = 0; i < 40; ++i) {
        edges.push_back(L({I(i), I((i + 1) % 40), R(1 + double(next()) / 500)}));
        if (i % 3 == 0) edges.push_back(L({I(i), I((i + 7) % 40), R(2 + double(next()) / 250), I(2)}));
    }
    return edges;
}

// Same layout on every build to 1e-9; the figures were made by the Linux build.
TEST(GraphLayout, MatchesTheStoredLayout) {
    Value r = layout(40, fixed_graph(), M({{"iters", I(200)}}));
    std::ifstream f(std::string(VELTH_TEST_DATA) + "/text/layout40.txt");
    ASSERT_TRUE(f) << "missing tests/data/text/layout40.txt";
    for (size_t i = 0; i < 40; ++i) {
        double want_x = 0, want_y = 0;
        ASSERT_TRUE(f >> want_x >> want_y);
        auto [gx, gy] = point(r, i);
        EXPECT_NEAR(gx, want_x, 1e-9) << i;
        EXPECT_NEAR(gy, want_y, 1e-9) << i;
    }
    double want_stress = 0;
    ASSERT_TRUE(f >> want_stress);
    EXPECT_NEAR(field(r, "raw_stress"), want_stress, 1e-9);
}

}  // namespace
