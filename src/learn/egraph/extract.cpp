// EGraph extraction: the cheapest term of each class, by bottom-up costs.
#include "learn/egraph/egraph.h"

namespace ovex::userland::velth {

// Repeats passes over the classes until none gets cheaper. A node costs 1 plus its children's
// costs, so a node that contains its own class can never be the cheapest form of it.
void EGraph::compute_costs() {
    size_t n = parents.size();
    cost.assign(n, no_cost);
    best.assign(n, -1);
    extracted.assign(n, nullptr);
    for (bool changed = true; changed;) {
        changed = false;
        for (int32_t i = 0; i < int32_t(n); ++i) {
            if (parents[i] != i) continue;
            const auto& list = classes[i];
            for (int32_t k = 0; k < int32_t(list.size()); ++k) {
                int64_t c = 1;
                for (int32_t ch : list[k].children) {
                    int64_t cc = cost[find(ch)];
                    // A child without a cost yet rules the node out for this pass only; a later
                    // pass tries it again.
                    if (cc >= no_cost) {
                        c = no_cost;
                        break;
                    }
                    c += cc;
                }
                // Three children below no_cost still sum to less than 2^63, so the sum cannot
                // overflow before this cap.
                if (c > no_cost) c = no_cost;
                // Strictly less, so that ties keep the earlier node and the loop ends.
                if (c < cost[i]) {
                    cost[i] = c;
                    best[i] = k;
                    changed = true;
                }
            }
        }
    }
}

// Needs compute_costs() to have run since the graph last changed. Recursion ends because each
// child of a best node costs less than the node; a class with no finite term gives null.
TermPtr EGraph::extract(int32_t id) {
    int32_t k = find(id);
    if (extracted[k]) return extracted[k];
    if (best[k] < 0) return nullptr;
    // Copy: extracting children may not touch this class's list, but the
    // node is small and this keeps the code obviously safe.
    ENode node = classes[k][best[k]];
    TermPtr t;
    switch (node.op) {
        case TermOp::Name: t = make_term(TermOp::Name, {}, 0, names[node.name]); break;
        case TermOp::Int: case TermOp::Bool: t = make_term(node.op, {}, node.value); break;
        default: {
            std::vector<TermPtr> kids;
            for (int32_t c : node.children) {
                TermPtr sub = extract(c);
                if (!sub) return nullptr;
                kids.push_back(std::move(sub));
            }
            t = make_term(node.op, std::move(kids), 0, node.op == TermOp::Fn ? names[node.name] : std::string());
            break;
        }
    }
    extracted[k] = t;
    return t;
}

}  // namespace ovex::userland::velth
