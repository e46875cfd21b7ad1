/*
 * Groups term nodes into classes of equals. parents links merged classes to their root, memo maps
 * a node to its class, and total and consts hold what is known of each class: that it cannot fail,
 * and its constant value. These per-class arrays share one index and grow together in add. merge
 * leaves child ids and memo keys out of date, so rebuild must follow a round of merges; it renews
 * the keys, joins classes that now share a node and refreshes the facts until nothing more joins.
 */
#include "learn/egraph/egraph.h"

#include <utility>

namespace ovex::userland::velth {

// The hash covers child ids, so a node's key changes when a child's class is merged into another;
// rebuild refills memo for that reason.
size_t ENodeHash::operator()(const ENode& n) const {
    uint64_t h = uint64_t(uint32_t(n.name)) * 0x165667b19e3779f9ULL;
    h ^= uint64_t(uint8_t(n.op)) * 0x9e3779b97f4a7c15ULL;
    h ^= uint64_t(n.value) * 0xc2b2ae3d27d4eb4fULL;
    for (int32_t c : n.children) h = (h ^ uint32_t(c)) * 0x9e3779b97f4a7c15ULL + (h >> 29);
    // The table probes from the low bits and tells nodes apart by the high
    // ones; class ids are small and close together, so mix both halves well
    // or neighbouring nodes pile into one run of slots.
    h ^= h >> 33;
    h *= 0xff51afd7ed558ccdULL;
    h ^= h >> 33;
    h *= 0xc4ceb9fe1a85ec53ULL;
    return size_t(h ^ (h >> 33));
}

int32_t EGraph::intern_name(const std::string& name) {
    auto it = name_ids.find(name);
    if (it != name_ids.end()) return it->second;
    int32_t id = int32_t(names.size());
    names.push_back(name);
    name_ids.emplace(name, id);
    return id;
}

int32_t EGraph::add(ENode&& node) {
    // Children become class roots first, so equal nodes make equal keys.
    for (auto& c : node.children) c = find(c);
    int32_t n = int32_t(parents.size());
    auto [known, fresh] = memo.try_emplace(node, n);
    // The recorded class may have been merged away since, so its root is returned.
    if (!fresh) return find(*known);
    parents.push_back(n);
    // Both facts read only the children's entries, so they can be worked out before the new class
    // has its own, but it must happen before the node is moved away.
    total.push_back(node_cannot_fail(node) ? 1 : 0);
    consts.push_back(fold_node(node));
    classes.emplace_back().push_back(std::move(node));
    ++changes;
    return n;
}

int32_t EGraph::add_node(TermOp op, std::vector<int32_t> children, int32_t name) {
    ENode n;
    n.op = op;
    n.name = name;
    n.children = std::move(children);
    return add(std::move(n));
}

int32_t EGraph::add_term(const Term& term) {
    ENode n;
    n.op = term.op;
    switch (term.op) {
        case TermOp::Name: n.name = intern_name(term.name); break;
        case TermOp::Fn:
            n.name = intern_name(term.name);
            n.children.push_back(add_term(*term.children[0]));
            break;
        case TermOp::Int: case TermOp::Bool: n.value = term.value; break;
        default:
            for (const auto& c : term.children) n.children.push_back(add_term(*c));
            break;
    }
    return add(std::move(n));
}

bool EGraph::merge(int32_t a, int32_t b) {
    a = find(a);
    b = find(b);
    if (a == b) return false;
    int32_t root = a, child = b;
    // The class with more nodes stays root, so fewer are moved; ids held elsewhere must go through
    // find afterwards.
    if (classes[b].size() > classes[a].size()) std::swap(root, child);
    parents[child] = root;
    auto& moved = classes[child];
    auto& into = classes[root];
    into.insert(into.end(), std::make_move_iterator(moved.begin()), std::make_move_iterator(moved.end()));
    std::vector<ENode>().swap(moved);
    // The members are equal, so one that cannot fail speaks for the whole class.
    total[root] = total[root] | total[child];
    ClassConst& rc = consts[root];
    const ClassConst& cc = consts[child];
    if (rc.present) {
        // Merging a class known as 2 with one known as 3 sets conflict and keeps the root's value.
        if (cc.present && (cc.is_bool != rc.is_bool || cc.value != rc.value)) conflict = 1;
    } else {
        rc = cc;
    }
    ++changes;
    return true;
}

void EGraph::rebuild() {
    for (;;) {
        memo.clear();
        // Merging is put off until the scan ends, as it would move nodes out of the lists being
        // walked.
        std::vector<std::pair<int32_t, int32_t>> pairs;
        for (int32_t a = 0; a < int32_t(parents.size()); ++a) {
            if (parents[a] != a) continue;
            // Kept nodes slide down in place, in their order.
            auto& nodes = classes[a];
            size_t kept = 0;
            for (size_t i = 0; i < nodes.size(); ++i) {
                ENode& node = nodes[i];
                for (auto& c : node.children) c = find(c);
                // After the classes of x and y merge, Neg(x) and Neg(y) give the same key. The
                // second one found is dropped, and if it sat in another class the two classes are
                // queued for merging.
                auto [known, fresh] = memo.try_emplace(node, a);
                if (fresh) {
                    if (kept != i) nodes[kept] = std::move(node);
                    ++kept;
                } else if (*known != a) {
                    pairs.emplace_back(*known, a);
                }
            }
            nodes.resize(kept);
        }
        bool merged = false;
        for (auto [g, a] : pairs) merged |= merge(g, a);
        bool refreshed = refresh_facts();
        if (!merged && !refreshed) return;
    }
}

namespace {

bool known_int(const ClassConst& c, int64_t& v) {
    if (!c.present || c.is_bool) return false;
    v = c.value;
    return true;
}

bool known_bool(const ClassConst& c, bool& v) {
    if (!c.present || !c.is_bool) return false;
    v = c.value != 0;
    return true;
}

ClassConst int_const(int64_t v) { return ClassConst{0, v, 1}; }
ClassConst bool_const(bool v) { return ClassConst{1, v ? 1 : 0, 1}; }

}  // namespace

ClassConst EGraph::fold_node(const ENode& n) {
    auto child = [&](size_t i) -> const ClassConst& { return consts[find(n.children[i])]; };
    int64_t a = 0, b = 0, r = 0;
    bool p = false, q = false;
    switch (n.op) {
        case TermOp::Int: return int_const(n.value);
        case TermOp::Bool: return bool_const(n.value != 0);
        case TermOp::Neg:
            if (known_int(child(0), a) && a != INT64_MIN) return int_const(-a);
            return {};
        case TermOp::Abs:
            if (known_int(child(0), a) && a != INT64_MIN) return int_const(a < 0 ? -a : a);
            return {};
        case TermOp::Not:
            if (known_bool(child(0), p)) return bool_const(!p);
            return {};
        case TermOp::And:
        case TermOp::Or: {
            bool is_and = n.op == TermOp::And;
            if (!known_bool(child(0), p)) return {};
            // The left side alone may decide. With only the right side known, as in And(x, false),
            // the node stays open, so an x that may fail is not folded away.
            if (p != is_and) return bool_const(p);  // false and _, true or _
            if (known_bool(child(1), q)) return bool_const(q);
            return {};
        }
        case TermOp::Add: case TermOp::Sub: case TermOp::Mul: case TermOp::Mod:
        case TermOp::Eq: case TermOp::Ne: case TermOp::Lt: case TermOp::Gt: case TermOp::Le: case TermOp::Ge:
            break;
        default: return {};
    }
    if (!known_int(child(0), a) || !known_int(child(1), b)) return {};
    switch (n.op) {
        case TermOp::Add: return __builtin_add_overflow(a, b, &r) ? ClassConst{} : int_const(r);
        case TermOp::Sub: return __builtin_sub_overflow(a, b, &r) ? ClassConst{} : int_const(r);
        case TermOp::Mul: return __builtin_mul_overflow(a, b, &r) ? ClassConst{} : int_const(r);
        case TermOp::Mod:
            if (b == 0) return {};
            // INT64_MIN % -1 overflows in C++, though the remainder by -1 is 0 for every a.
            if (b == -1) return int_const(0);
            return int_const(a % b);
        case TermOp::Eq: return bool_const(a == b);
        case TermOp::Ne: return bool_const(a != b);
        case TermOp::Lt: return bool_const(a < b);
        case TermOp::Gt: return bool_const(a > b);
        case TermOp::Le: return bool_const(a <= b);
        case TermOp::Ge: return bool_const(a >= b);
        default: return {};
    }
}

bool EGraph::node_cannot_fail(const ENode& n) {
    auto ok = [&](size_t i) { return total[find(n.children[i])] != 0; };
    switch (n.op) {
        case TermOp::Int: case TermOp::Bool: case TermOp::Name: return true;
        case TermOp::Fn: case TermOp::Neg: case TermOp::Not: case TermOp::Abs: case TermOp::Sum:
        case TermOp::Len:
            return ok(0);
        case TermOp::Mod: {
            // The divisor must be a known integer other than 0; an unknown one might be 0.
            const ClassConst& d = consts[find(n.children[1])];
            return ok(0) && d.present && !d.is_bool && d.value != 0;
        }
        case TermOp::Max: case TermOp::Min: return false;
        default:
            for (size_t i = 0; i < n.children.size(); ++i)
                if (!ok(i)) return false;
            return true;
    }
}

bool EGraph::refresh_facts() {
    // A class may come before the children its facts rest on, so passes repeat; facts only go from
    // unknown to known, which ends the loop.
    for (bool changed = true; changed;) {
        changed = false;
        for (int32_t i = 0; i < int32_t(parents.size()); ++i) {
            if (parents[i] != i) continue;
            for (const auto& node : classes[i]) {
                if (!total[i] && node_cannot_fail(node)) {
                    total[i] = 1;
                    changed = true;
                }
                ClassConst c = fold_node(node);
                if (!c.present) continue;
                ClassConst& have = consts[i];
                if (!have.present) {
                    have = c;
                    changed = true;
                } else if (have.is_bool != c.is_bool || have.value != c.value) {
                    conflict = 1;
                }
            }
        }
    }
    bool merged = false;
    // add appends classes below, so the bound is taken first; the new ones hold their literal
    // already.
    int32_t existing = int32_t(parents.size());
    for (int32_t i = 0; i < existing; ++i) {
        if (parents[i] != i || !consts[i].present) continue;
        // A copy, because add can reallocate consts.
        ClassConst c = consts[i];
        TermOp lit = c.is_bool ? TermOp::Bool : TermOp::Int;
        bool has = false;
        for (const auto& node : classes[i])
            if (node.op == lit && node.value == c.value) has = true;
        if (has) continue;
        ENode n;
        n.op = lit;
        n.value = c.value;
        int32_t l = add(std::move(n));
        // This joins Add(2, 3) with the class of the literal 5. A true result makes rebuild scan
        // again, since the merge leaves keys out of date.
        merged |= merge(i, l);
    }
    return merged;
}

}  // namespace ovex::userland::velth
