// Minimum s-t cut by augmenting paths over two search trees (one grown from
// the source, one from the sink) that are kept and repaired after every
// augmentation. Flat arrays of 32-bit indices keep a 2048 x 2048 pixel
// graph (about 33.5 million arcs) in memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace ovex::userland::velth {

class CutGraph {
public:
    struct Node {
        int32_t first = -1;   // newest arc leaving the node
        int32_t parent = -1;  // arc to the parent; kFree, kTerminal or kOrphan
        int32_t stamp = 0;
        int32_t dist = 0;
        double tcap = 0;  // > 0 from the source, < 0 minus the capacity to the sink
        uint8_t tree = 0;  // 0 source tree, 1 sink tree
        uint8_t queued = 0;
    };
    struct Arc {
        int32_t head = 0;
        int32_t next = -1;
        int32_t sister = 0;
        double residual = 0;
    };
    static constexpr int32_t kFree = -1;
    static constexpr int32_t kTerminal = -2;
    static constexpr int32_t kOrphan = -3;

    CutGraph(int32_t nodes, int64_t expected_edges);

    void set_terminal(int32_t node, double capacity) { nodes_[size_t(node)].tcap = capacity; }
    void add_edge(int32_t p, int32_t q, double capacity);
    void max_flow();
    // After max_flow: true for the nodes the source tree reaches.
    bool source_side(int32_t node) const {
        const Node& n = nodes_[size_t(node)];
        return n.parent != kFree && n.tree == 0;
    }

private:
    void activate(int32_t node);
    void make_orphan(int32_t node);
    void augment(int32_t middle);
    void adopt_orphans();

    std::vector<Node> nodes_;
    std::vector<Arc> arcs_;
    // First-in first-out queues as vectors with a read position: each is
    // compacted when the read position passes half of it.
    std::vector<int32_t> active_, orphans_;
    size_t active_at_ = 0, orphans_at_ = 0;
    int32_t time_ = 0;
};

}  // namespace ovex::userland::velth
