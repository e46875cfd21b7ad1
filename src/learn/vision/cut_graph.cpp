/*
 * Computes the cut by growing two trees through arcs with spare capacity until they touch.
 * Terminals and edges go in first, then max_flow runs, and only then does source_side have
 * meaning. Inside max_flow a queue of active nodes drives growth; a touch hands its arc to
 * augment, which pushes flow and orphans nodes whose link to the parent is used up; adopt_orphans
 * then reattaches or frees them. time_ tells the repair which stored distances were checked in the
 * current step.
 */
#include "learn/vision/cut_graph.h"

#include <algorithm>
#include <limits>

namespace ovex::userland::velth {

namespace {

// The caller must check that the queue is not empty. Read entries are erased in bulk, so the cost
// of moving the rest stays low per pop.
int32_t pop_front(std::vector<int32_t>& q, size_t& at) {
    int32_t v = q[at++];
    if (at == q.size()) {
        q.clear();
        at = 0;
    } else if (at > 4096 && at * 2 > q.size()) {
        q.erase(q.begin(), q.begin() + std::ptrdiff_t(at));
        at = 0;
    }
    return v;
}

}  // namespace

CutGraph::CutGraph(int32_t nodes, int64_t expected_edges) : nodes_(size_t(std::max(nodes, 0))) {
    arcs_.reserve(size_t(std::max<int64_t>(expected_edges, 0)) * 2);
}

void CutGraph::add_edge(int32_t p, int32_t q, double capacity) {
    const int32_t e = int32_t(arcs_.size());
    // The two directions are sister arcs at e and e + 1, both with the full capacity, so cutting
    // the edge costs the same either way. Each arc goes to the front of its node's list.
    arcs_.push_back({q, nodes_[size_t(p)].first, e + 1, capacity});
    nodes_[size_t(p)].first = e;
    arcs_.push_back({p, nodes_[size_t(q)].first, e, capacity});
    nodes_[size_t(q)].first = e + 1;
}

void CutGraph::activate(int32_t node) {
    Node& n = nodes_[size_t(node)];
    if (n.queued) return;
    n.queued = 1;
    active_.push_back(node);
}

// tree is left as it was, because adopt_orphans searches for a new parent on that side.
void CutGraph::make_orphan(int32_t node) {
    nodes_[size_t(node)].parent = kOrphan;
    orphans_.push_back(node);
}

void CutGraph::max_flow() {
    for (size_t i = 0; i < nodes_.size(); ++i) {
        Node& n = nodes_[i];
        if (n.tcap != 0) {
            n.tree = n.tcap > 0 ? 0 : 1;
            n.parent = kTerminal;
            n.stamp = 0;
            n.dist = 1;
            activate(int32_t(i));
        } else {
            n.parent = kFree;
        }
    }
    int32_t current = -1;
    for (;;) {
        int32_t i = -1;
        // The node whose scan was cut short by an augmentation goes on growing, unless the repair
        // freed it. Nodes freed while queued are skipped below.
        if (current >= 0 && nodes_[size_t(current)].parent != kFree) {
            i = current;
        } else {
            while (active_at_ < active_.size()) {
                int32_t c = pop_front(active_, active_at_);
                nodes_[size_t(c)].queued = 0;
                if (nodes_[size_t(c)].parent != kFree) {
                    i = c;
                    break;
                }
            }
            if (i < 0) break;
        }
        current = -1;
        Node& ni = nodes_[size_t(i)];
        const bool from_source = ni.tree == 0;
        int32_t middle = -1;
        for (int32_t a = ni.first; a >= 0; a = arcs_[size_t(a)].next) {
            const Arc& arc = arcs_[size_t(a)];
            // Flow runs away from the source and towards the sink, so a sink-tree node needs
            // capacity on the arc coming in from its neighbour.
            const double cap = from_source ? arc.residual : arcs_[size_t(arc.sister)].residual;
            if (!(cap > 0)) continue;
            Node& nj = nodes_[size_t(arc.head)];
            if (nj.parent == kFree) {
                nj.tree = ni.tree;
                nj.parent = arc.sister;
                nj.stamp = ni.stamp;
                nj.dist = ni.dist + 1;
                activate(arc.head);
            } else if (nj.tree != ni.tree) {
                // The middle arc is kept pointing from source tree to sink tree, whichever side
                // found it, as augment relies on.
                middle = from_source ? a : arc.sister;
                break;
            } else if (nj.stamp <= ni.stamp && nj.dist > ni.dist) {
                nj.parent = arc.sister;
                nj.stamp = ni.stamp;
                nj.dist = ni.dist + 1;
            }
        }
        ++time_;
        if (middle < 0) continue;
        augment(middle);
        // Growth tests parent against kFree only and would take an orphan for a tree member, so
        // orphans must be settled before the next scan.
        adopt_orphans();
        current = i;
    }
    active_.clear();
    active_at_ = 0;
}

void CutGraph::augment(int32_t middle) {
    const int32_t s0 = arcs_[size_t(arcs_[size_t(middle)].sister)].head;
    const int32_t t0 = arcs_[size_t(middle)].head;
    // b becomes the smallest capacity on the whole path. With 5 on the middle arc, 3 left at the
    // source, 4 at the sink and no other arcs, b is 3: the source link drops to 0 and its node is
    // orphaned, while the sink link keeps -1.
    double b = arcs_[size_t(middle)].residual;
    int32_t x = s0;
    for (;;) {
        const int32_t p = nodes_[size_t(x)].parent;
        if (p == kTerminal) {
            b = std::min(b, nodes_[size_t(x)].tcap);
            break;
        }
        // The parent arc points from child to parent, so on the source side the flow uses its
        // sister.
        b = std::min(b, arcs_[size_t(arcs_[size_t(p)].sister)].residual);
        x = arcs_[size_t(p)].head;
    }
    x = t0;
    for (;;) {
        const int32_t p = nodes_[size_t(x)].parent;
        if (p == kTerminal) {
            b = std::min(b, -nodes_[size_t(x)].tcap);
            break;
        }
        b = std::min(b, arcs_[size_t(p)].residual);
        x = arcs_[size_t(p)].head;
    }
    arcs_[size_t(middle)].residual -= b;
    arcs_[size_t(arcs_[size_t(middle)].sister)].residual += b;
    x = s0;
    for (;;) {
        const int32_t p = nodes_[size_t(x)].parent;
        if (p == kTerminal) {
            nodes_[size_t(x)].tcap -= b;
            if (nodes_[size_t(x)].tcap <= 0) make_orphan(x);
            break;
        }
        Arc& up = arcs_[size_t(p)];
        Arc& down = arcs_[size_t(up.sister)];
        up.residual += b;
        down.residual -= b;
        const int32_t next = up.head;
        if (down.residual <= 0) make_orphan(x);
        x = next;
    }
    x = t0;
    for (;;) {
        const int32_t p = nodes_[size_t(x)].parent;
        if (p == kTerminal) {
            nodes_[size_t(x)].tcap += b;
            if (nodes_[size_t(x)].tcap >= 0) make_orphan(x);
            break;
        }
        Arc& down = arcs_[size_t(p)];
        arcs_[size_t(down.sister)].residual += b;
        down.residual -= b;
        const int32_t next = down.head;
        if (down.residual <= 0) make_orphan(x);
        x = next;
    }
}

void CutGraph::adopt_orphans() {
    constexpr int32_t kInfinite = std::numeric_limits<int32_t>::max();
    while (orphans_at_ < orphans_.size()) {
        const int32_t i = pop_front(orphans_, orphans_at_);
        Node& ni = nodes_[size_t(i)];
        const uint8_t tree = ni.tree;
        int32_t best = -1, best_d = kInfinite;
        for (int32_t a = ni.first; a >= 0; a = arcs_[size_t(a)].next) {
            const Arc& arc = arcs_[size_t(a)];
            const double towards = tree == 0 ? arcs_[size_t(arc.sister)].residual : arc.residual;
            if (!(towards > 0)) continue;
            const int32_t j = arc.head;
            if (nodes_[size_t(j)].tree != tree || nodes_[size_t(j)].parent == kFree) continue;
            int32_t d = 0;
            bool valid = true;
            // Walks up from the candidate to prove that it still hangs from a terminal. A node
            // already stamped in this step ends the walk early; an orphan or free node on the way
            // makes the candidate invalid.
            for (int32_t x = j;;) {
                Node& nx = nodes_[size_t(x)];
                if (nx.stamp == time_) {
                    d += nx.dist;
                    break;
                }
                ++d;
                if (nx.parent == kTerminal) {
                    nx.stamp = time_;
                    nx.dist = 1;
                    break;
                }
                if (nx.parent < 0) {
                    valid = false;
                    break;
                }
                x = arcs_[size_t(nx.parent)].head;
            }
            if (!valid) continue;
            // Stores the distances just counted so that later walks can stop here: if the count
            // for j was 3, j gets 3, its parent 2, and the root already has 1.
            int32_t mark = d;
            for (int32_t x = j; nodes_[size_t(x)].stamp != time_;) {
                Node& nx = nodes_[size_t(x)];
                nx.stamp = time_;
                nx.dist = mark--;
                x = arcs_[size_t(nx.parent)].head;
            }
            if (d < best_d) best_d = d, best = a;
        }
        if (best >= 0) {
            ni.parent = best;
            ni.stamp = time_;
            ni.dist = best_d + 1;
            continue;
        }
        // With no parent left the node goes free. Neighbours that could reach it are made active
        // to claim it again, and its children join the queue this loop is emptying.
        ni.parent = kFree;
        for (int32_t a = ni.first; a >= 0; a = arcs_[size_t(a)].next) {
            const Arc& arc = arcs_[size_t(a)];
            const int32_t j = arc.head;
            Node& nj = nodes_[size_t(j)];
            if (nj.tree != tree || nj.parent == kFree) continue;
            const double from_j = tree == 0 ? arcs_[size_t(arc.sister)].residual : arc.residual;
            if (from_j > 0) activate(j);
            if (nj.parent >= 0 && arcs_[size_t(nj.parent)].head == i) make_orphan(j);
        }
    }
    orphans_.clear();
    orphans_at_ = 0;
}

}  // namespace ovex::userland::velth
