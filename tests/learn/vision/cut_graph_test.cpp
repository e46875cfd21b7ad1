// The minimum cut solver against a fixture of 1,000 seeded small graphs
// whose cuts the peer's maximum-flow routines found, and on hand-made cases.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "learn/vision/cut_graph.h"

using ovex::userland::velth::CutGraph;

namespace {

struct Problem {
    std::vector<double> tcap;
    std::vector<int32_t> p, q;
    std::vector<double> w;
};

// The cut value of the side the solver chose: the terminal arcs and the
// edges it severs.
double cut_value(const Problem& g, const CutGraph& cut) {
    double v = 0;
    for (size_t i = 0; i < g.tcap.size(); ++i) {
        const bool s = cut.source_side(int32_t(i));
        if (!s && g.tcap[i] > 0) v += g.tcap[i];
        if (s && g.tcap[i] < 0) v -= g.tcap[i];
    }
    for (size_t e = 0; e < g.p.size(); ++e)
        if (cut.source_side(g.p[e]) != cut.source_side(g.q[e])) v += g.w[e];
    return v;
}

CutGraph solve(const Problem& g) {
    CutGraph cut(int32_t(g.tcap.size()), int64_t(g.p.size()));
    for (size_t i = 0; i < g.tcap.size(); ++i) cut.set_terminal(int32_t(i), g.tcap[i]);
    for (size_t e = 0; e < g.p.size(); ++e) cut.add_edge(g.p[e], g.q[e], g.w[e]);
    cut.max_flow();
    return cut;
}

std::string sides(const CutGraph& cut, size_t n) {
    std::string s;
    for (size_t i = 0; i < n; ++i) s += cut.source_side(int32_t(i)) ? '1' : '0';
    return s;
}

}  // namespace

TEST(CutGraph, MatchesThePeerOnSeededGraphs) {
    std::ifstream in(std::string(VELTH_TEST_DATA) + "/vision/cut_graphs.txt");
    ASSERT_TRUE(in.good());
    std::string line;
    std::getline(in, line);  // the header
    int cases = 0, unique = 0, same_side = 0;
    while (std::getline(in, line)) {
        std::istringstream head(line);
        size_t n = 0;
        double value = 0;
        int is_unique = 0;
        std::string side;
        head >> n >> value >> is_unique >> side;
        Problem g;
        std::getline(in, line);
        std::istringstream caps(line);
        for (double c; caps >> c;) g.tcap.push_back(c);
        std::getline(in, line);
        std::istringstream edges(line);
        for (int32_t p, q; edges >> p >> q;) {
            double w = 0;
            edges >> w;
            g.p.push_back(p), g.q.push_back(q), g.w.push_back(w);
        }
        ASSERT_EQ(g.tcap.size(), n) << "case " << cases;
        CutGraph cut = solve(g);
        EXPECT_EQ(cut_value(g, cut), value) << "case " << cases;
        if (is_unique) {
            ++unique;
            same_side += sides(cut, n) == side;
            EXPECT_EQ(sides(cut, n), side) << "case " << cases;
        }
        ++cases;
    }
    EXPECT_EQ(cases, 1000);
    std::printf("cut graphs: %d solved with the peer's value, %d of %d unique cuts on the same source side\n", cases,
                same_side, unique);
}

TEST(CutGraph, HandMadeCases) {
    struct Case {
        const char* what;
        Problem g;
        std::string side;
    };
    const std::vector<Case> cases = {
            {"a lone node without a terminal arc is on the sink side", {{0}, {}, {}, {}}, "0"},
            {"terminal arcs alone, all from the source", {{2, 1, 7}, {}, {}, {}}, "111"},
            {"fixed labels outweigh their edges", {{1e9, -1e9, 0}, {0, 1, 0}, {2, 2, 1}, {4, 3, 1}}, "101"},
            // Flow 3 saturates the source arc: the first node is orphaned,
            // finds no new parent and both end on the sink side.
            {"a used-up source arc frees its node", {{3, -10}, {0}, {1}, {5}}, "00"},
            {"a weak edge is cut, not the terminal arcs", {{8, -8}, {0}, {1}, {1}}, "10"},
            {"a strong chain carries the source's label", {{5, 0, 0, -1}, {0, 1, 2}, {1, 2, 3}, {9, 9, 9}}, "1111"},
    };
    for (const Case& c : cases) {
        CutGraph cut = solve(c.g);
        EXPECT_EQ(sides(cut, c.g.tcap.size()), c.side) << c.what;
    }
}

TEST(CutGraph, LongPathsAndGridsKeepTheirTreesConsistent) {
    // A 60 x 60 grid: the left column from the source, the right to the sink,
    // a weak vertical seam in the middle. The cut must follow the seam.
    const int32_t n = 60;
    Problem g;
    g.tcap.assign(size_t(n * n), 0);
    for (int32_t y = 0; y < n; ++y) g.tcap[size_t(y * n)] = 1e9, g.tcap[size_t(y * n + n - 1)] = -1e9;
    for (int32_t y = 0; y < n; ++y)
        for (int32_t x = 0; x < n; ++x) {
            const int32_t i = y * n + x;
            if (x + 1 < n) g.p.push_back(i), g.q.push_back(i + 1), g.w.push_back(x == 29 ? 1 : 10);
            if (y + 1 < n) g.p.push_back(i), g.q.push_back(i + n), g.w.push_back(10);
        }
    CutGraph cut = solve(g);
    EXPECT_EQ(cut_value(g, cut), 60.0);
    for (int32_t y = 0; y < n; ++y)
        for (int32_t x = 0; x < n; ++x) ASSERT_EQ(cut.source_side(y * n + x), x <= 29) << x << "," << y;
}
