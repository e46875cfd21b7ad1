// An e-graph: classes of expression forms known to be equal, with two facts
// per class kept current (the known constant, and whether evaluating the
// class can fail), both used to guard rewrites.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <vector>

#include "learn/egraph/node_memo.h"
#include "learn/egraph/term.h"

namespace ovex::userland::velth {

// A node's child classes, kept in place: no operator of the language read
// here takes more than two operands, and the graph makes, copies and
// compares nodes by the million, so a node is a small plain value.
class NodeKids {
public:
    static constexpr uint32_t capacity = 3;

    NodeKids() = default;
    NodeKids(std::initializer_list<int32_t> ids) {
        for (int32_t id : ids) push_back(id);
    }
    NodeKids(const std::vector<int32_t>& ids) {
        for (int32_t id : ids) push_back(id);
    }
    size_t size() const { return n_; }
    bool empty() const { return n_ == 0; }
    int32_t* begin() { return ids_; }
    int32_t* end() { return ids_ + n_; }
    const int32_t* begin() const { return ids_; }
    const int32_t* end() const { return ids_ + n_; }
    int32_t& operator[](size_t i) { return ids_[i]; }
    int32_t operator[](size_t i) const { return ids_[i]; }
    void push_back(int32_t id) {
        if (n_ == capacity) throw std::logic_error("an e-graph node with more than three operands");
        ids_[n_++] = id;
    }
    bool operator==(const NodeKids& o) const {
        if (n_ != o.n_) return false;
        for (uint32_t i = 0; i < n_; ++i)
            if (ids_[i] != o.ids_[i]) return false;
        return true;
    }

private:
    uint32_t n_ = 0;
    int32_t ids_[capacity] = {};
};

struct ENode {
    TermOp op = TermOp::Int;
    int32_t name = -1;
    int64_t value = 0;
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

    // Inline: matching and adding look classes up far more often than
    // anything else the graph does.
    int32_t find(int32_t id) {
        int32_t* up = parents.data();
        while (up[id] != id) {
            up[id] = up[up[id]];
            id = up[id];
        }
        return id;
    }
    int32_t intern_name(const std::string& name);
    int32_t add(ENode&& node);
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
