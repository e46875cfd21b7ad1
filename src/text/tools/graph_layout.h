// graph_layout's work without the Vm: points of a weighted graph placed in
// the plane so that their distances approach the wanted lengths.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace ovex::userland::velth {

// Points are 0..n-1. An edge to itself, with a length that is not positive
// and finite, or with a weight not above 0 is passed over; of two edges
// between one pair the heavier wins.
struct GraphEdge {
    std::size_t i = 0, j = 0;
    double length = 0;
    double weight = 1;
    bool ceiling = false;  // the length is only a most: shorter is fine
};

struct GraphPin {
    std::size_t i = 0;
    double x = 0, y = 0;
};

struct GraphLayoutOptions {
    std::int64_t iters = 500;  // sweeps at most
    double tol = 0.00001;      // the relative stress gain below which it stops
    double fill = 1;           // the weight of a pair joined by a path only
    bool ceiling = false;      // every path-only pair a ceiling
    std::vector<GraphPin> pins;  // points held where given; a later pin of one point wins
};

struct GraphLayoutResult {
    std::vector<double> x, y;
    double stress = 0, raw_stress = 0;
    std::int64_t iterations = 0;
    std::int64_t filled = 0;       // pairs given their shortest path
    std::int64_t unreachable = 0;  // pairs with no path at all
};

// Every edge's points are below n. Deterministic for equal input.
GraphLayoutResult lay_out_graph(std::size_t n, const std::vector<GraphEdge>& edges,
                                const GraphLayoutOptions& options);

}  // namespace ovex::userland::velth
