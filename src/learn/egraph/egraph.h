// An e-graph: classes of expression forms known to be equal, with two facts
// per class kept current (the known constant, and whether evaluating the
// class can fail), both used to guard rewrites.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "learn/egraph/node_memo.h"
#include "learn/egraph/term.h"

namespace ovex::userland::velth {

// A node's child classes. Nearly every node has at most three, kept in place:
// the graph makes and compares nodes by the million, and a heap block for
// each would cost more than the matching itself.
class NodeKids {
public:
    NodeKids() = default;
    NodeKids(std::vector<int32_t>&& ids) : n_(uint32_t(ids.size())) {
        if (n_ <= inline_count)
            std::copy(ids.begin(), ids.end(), small_);
        else
            big_ = std::move(ids);
    }
    size_t size() const { return n_; }
    bool empty() const { return n_ == 0; }
    int32_t* begin() { return n_ <= inline_count ? small_ : big_.data(); }
    int32_t* end() { return begin() + n_; }
    const int32_t* begin() const { return n_ <= inline_count ? small_ : big_.data(); }
    const int32_t* end() const { return begin() + n_; }
    int32_t& operator[](size_t i) { return begin()[i]; }
    int32_t operator[](size_t i) const { return begin()[i]; }
    void push_back(int32_t id) {
        if (n_ < inline_count) {
            small_[n_++] = id;
            return;
        }
        if (n_ == inline_count) big_.assign(small_, small_ + inline_count);
        big_.push_back(id);
        ++n_;
    }
    bool operator==(const NodeKids& o) const {
        if (n_ != o.n_) return false;
        const int32_t *a = begin(), *b = o.begin();
        for (uint32_t i = 0; i < n_; ++i)
            if (a[i] != b[i]) return false;
        return true;
    }

private:
    static constexpr uint32_t inline_count = 3;
    uint32_t n_ = 0;
    int32_t small_[inline_count] = {};
    std::vector<int32_t> big_;  // all of them, once there are more than fit in place
};

struct ENode {
    TermOp op = TermOp::Int;
    int64_t value = 0;
    int32_t name = -1;
    NodeKids children;

    bool operator==(const ENode& o) const {
        return op == o.op && value == o.value && name == o.name && children == o.children;
    }
};

struct ENodeHash {
    size_t operator()(const ENode& n) const;
};

struct ClassConst {
    uint8_t is_bool = 0;
    int64_t value = 0;
    uint8_t present = 0;
};

inline constexpr int64_t no_cost = 0x1fffffffffffffff;

class EGraph {
public:
    std::vector<int32_t> parents;
    std::vector<std::vector<ENode>> classes;
    std::vector<uint8_t> total;
    std::vector<ClassConst> consts;
    NodeMemo<ENode, ENodeHash> memo;
    std::vector<std::string> names;
    std::unordered_map<std::string, int32_t> name_ids;
    uint64_t changes = 0;
    uint8_t conflict = 0;
    // Extraction state.
    std::vector<int64_t> cost;
    std::vector<int32_t> best;
    std::vector<TermPtr> extracted;

    int32_t find(int32_t id);
    int32_t intern_name(const std::string& name);
    int32_t add(ENode node);
    int32_t add_node(TermOp op, std::vector<int32_t> children, int32_t name = -1);
    int32_t add_term(const Term& term);
    bool merge(int32_t a, int32_t b);
    void rebuild();
    ClassConst fold_node(const ENode& node);
    bool node_cannot_fail(const ENode& node);
    bool refresh_facts();

    // Smallest-term extraction: fills cost and best, then builds terms.
    void compute_costs();
    TermPtr extract(int32_t id);

    size_t node_count() const { return memo.size(); }
    size_t class_count() const { return parents.size(); }
};

}  // namespace ovex::userland::velth
