/*
 * Types terms and provides the name handling that fusing nested map and filter calls depends on.
 * Typing recurses through type_of_term and check_operand, which share a TypeContext holding the
 * parameters in scope and the first message. The fusions collect the names in use, rename the
 * inner parameter if it would clash, and then substitute into the outer body. Terms are never
 * modified: each operation returns new nodes and may reuse old subtrees.
 */
#include "learn/egraph/typing.h"

#include <algorithm>

namespace ovex::userland::velth {

namespace {

void note(TypeContext& ctx, std::string msg) {
    if (ctx.message.empty()) ctx.message = std::move(msg);
}

ExprType both(const Term& t, ExprType operand, ExprType result, const char* what, TypeContext& ctx) {
    if (!check_operand(*t.children[0], operand, what, ctx)) return ExprType::Invalid;
    if (!check_operand(*t.children[1], operand, what, ctx)) return ExprType::Invalid;
    return result;
}

ExprType one(const Term& t, ExprType operand, ExprType result, const char* what, TypeContext& ctx) {
    return check_operand(*t.children[0], operand, what, ctx) ? result : ExprType::Invalid;
}

}  // namespace

ExprType type_of_term(const Term& t, TypeContext& ctx) {
    switch (t.op) {
        case TermOp::Int: return ExprType::Number;
        case TermOp::Bool: return ExprType::Boolean;
        case TermOp::Name:
            // Types follow from names alone: a free xs is the list, and every other name is a
            // number. Parameters are numbers as well, because map and filter hand over list
            // elements.
            if (std::find(ctx.scope.begin(), ctx.scope.end(), t.name) != ctx.scope.end())
                return ExprType::Number;
            return t.name == "xs" ? ExprType::List : ExprType::Number;
        case TermOp::Fn: note(ctx, "a fn outside map or filter"); return ExprType::Invalid;
        case TermOp::Add: case TermOp::Sub: case TermOp::Mul: case TermOp::Mod:
            return both(t, ExprType::Number, ExprType::Number, "+ - * %", ctx);
        case TermOp::Eq: case TermOp::Ne: case TermOp::Lt: case TermOp::Gt: case TermOp::Le: case TermOp::Ge:
            return both(t, ExprType::Number, ExprType::Boolean, "a comparison", ctx);
        case TermOp::And: case TermOp::Or:
            return both(t, ExprType::Boolean, ExprType::Boolean, "and/or", ctx);
        case TermOp::Not: return one(t, ExprType::Boolean, ExprType::Boolean, "not", ctx);
        case TermOp::Neg: case TermOp::Abs: return one(t, ExprType::Number, ExprType::Number, "- or abs", ctx);
        case TermOp::Sum: case TermOp::Len: case TermOp::Max: case TermOp::Min:
            return one(t, ExprType::List, ExprType::Number, "sum/len/max/min", ctx);
        case TermOp::Map: case TermOp::Filter: {
            if (!check_operand(*t.children[0], ExprType::List, "map/filter", ctx)) return ExprType::Invalid;
            const Term& fn = *t.children[1];
            if (fn.op != TermOp::Fn) {
                note(ctx, "map and filter take a fn");
                return ExprType::Invalid;
            }
            // Inside such a fn, xs would mean a number instead of the list.
            if (fn.name == "xs") {
                note(ctx, "a fn parameter named xs");
                return ExprType::Invalid;
            }
            bool is_map = t.op == TermOp::Map;
            // The parameter is visible only while the body is checked. The pop runs on failure
            // too, so scope is balanced when the caller goes on.
            ctx.scope.push_back(fn.name);
            bool ok = check_operand(*fn.children[0], is_map ? ExprType::Number : ExprType::Boolean,
                                    is_map ? "map's fn" : "filter's fn", ctx);
            ctx.scope.pop_back();
            return ok ? ExprType::List : ExprType::Invalid;
        }
    }
    return ExprType::Invalid;
}

bool check_operand(const Term& term, ExprType expected, const char* what, TypeContext& ctx) {
    ExprType got = type_of_term(term, ctx);
    // No message is added here, because the check that failed deeper down has already left one.
    if (got == ExprType::Invalid) return false;
    if (got == expected) return true;
    std::string msg = "an operand of ";
    msg += what;
    msg += " has the wrong type";
    note(ctx, std::move(msg));
    return false;
}

// Counts occurrences, so a subtree shared in memory adds its size each time it appears. map(xs, fn
// (a) { return a + 1 }) counts 6, with the fn itself as one node.
int64_t term_size(const Term& t) {
    int64_t n = 1;
    for (const auto& c : t.children) n += term_size(*c);
    return n;
}

void all_names(const Term& t, NameSet& names) {
    if (t.op == TermOp::Name || t.op == TermOp::Fn) names.insert(t.name);
    for (const auto& c : t.children) all_names(*c, names);
}

namespace {

void collect_free(const Term& t, NameSet& out) {
    if (t.op == TermOp::Name) {
        out.insert(t.name);
        return;
    }
    if (t.op == TermOp::Fn) {
        // The body gets its own set so that erasing the parameter cannot remove the same name
        // found free elsewhere. In a + sum(map(xs, fn (a) { return a })) the first a stays free.
        NameSet body;
        collect_free(*t.children[0], body);
        body.erase(t.name);
        out.insert(body.begin(), body.end());
        return;
    }
    for (const auto& c : t.children) collect_free(*c, out);
}

// Step 2 of both fusions: f's parameter is renamed when it would be captured
// by g's body.
void prepare_inner(const Term& f, const Term& g, NameSet& used, std::string& x, TermPtr& fb) {
    x = f.name;
    fb = f.children[0];
    // Take f as fn (a) { return a + 1 } and g as fn (b) { return b * a }. The a in g belongs to
    // the surroundings, so f's parameter becomes v and the fused body is (v + 1) * a. When both
    // parameters have the same name, the matches in g's body are its own parameter, which the
    // substitution replaces anyway.
    if (x != g.name && free_names(*g.children[0]).count(x)) {
        std::string x2 = fresh_name(used);
        used.insert(x2);
        fb = substitute(fb, x, make_term(TermOp::Name, {}, 0, x2), NameSet{x2}, used);
        x = x2;
    }
}

// Bound names count as well as free ones, so a fresh name cannot collide with a parameter deeper
// inside f or g.
NameSet fusion_used(const Term& f, const Term& g, const NameSet& avoid) {
    NameSet used = avoid;
    all_names(f, used);
    all_names(g, used);
    used.insert("xs");
    return used;
}

}  // namespace

NameSet free_names(const Term& t) {
    NameSet out;
    collect_free(t, out);
    return out;
}

// Tries v, then v1, v2 and so on; with {v, v1} in use it gives v2. The name is not reserved here:
// a caller must insert it into used, or the next call returns it again.
std::string fresh_name(const NameSet& used) {
    if (!used.count("v")) return "v";
    for (uint64_t i = 1;; ++i) {
        std::string candidate = "v";
        candidate += std::to_string(i);
        if (!used.count(candidate)) return candidate;
    }
}

TermPtr substitute(const TermPtr& term, const std::string& name, const TermPtr& replacement,
                   const NameSet& replacement_free, NameSet& used) {
    const Term& t = *term;
    switch (t.op) {
        case TermOp::Name: return t.name == name ? replacement : term;
        case TermOp::Int: case TermOp::Bool: return term;
        case TermOp::Fn: {
            // The inner fn binds the same name, so the occurrences in its body are not free and
            // must stay.
            if (t.name == name) return term;
            if (replacement_free.count(t.name)) {
                std::string p2 = fresh_name(used);
                used.insert(p2);
                // The parameter is renamed before the replacement goes in; the other way round,
                // the replacement's own names would be renamed too. Putting y * 2 for x in fn (y)
                // { return x + y } first gives x + v and then fn (v) { return y * 2 + v }.
                TermPtr body = substitute(t.children[0], t.name, make_term(TermOp::Name, {}, 0, p2),
                                          NameSet{p2}, used);
                body = substitute(body, name, replacement, replacement_free, used);
                return make_term(TermOp::Fn, {body}, 0, p2);
            }
            return make_term(TermOp::Fn, {substitute(t.children[0], name, replacement, replacement_free, used)},
                             0, t.name);
        }
        default: {
            std::vector<TermPtr> kids;
            kids.reserve(t.children.size());
            for (const auto& c : t.children) kids.push_back(substitute(c, name, replacement, replacement_free, used));
            return make_term(t.op, std::move(kids), t.value, t.name);
        }
    }
}

TermPtr compose_map_fns(const Term& f, const Term& g, const NameSet& avoid) {
    NameSet used = fusion_used(f, g, avoid);
    std::string x;
    TermPtr fb;
    prepare_inner(f, g, used, x, fb);
    // Puts f's whole body where g used its parameter: a + 1 followed by b * 2 gives fn (a) {
    // return (a + 1) * 2 }. If g uses its parameter twice, f's body appears twice, so the fused
    // term can be larger.
    TermPtr body = substitute(g.children[0], g.name, fb, free_names(*fb), used);
    return make_term(TermOp::Fn, {body}, 0, x);
}

TermPtr conjoin_filter_fns(const Term& f, const Term& g, const NameSet& avoid) {
    NameSet used = fusion_used(f, g, avoid);
    std::string x;
    TermPtr fb;
    prepare_inner(f, g, used, x, fb);
    // Only the parameter is replaced here, since both tests look at the same element: a > 0 and b
    // < 9 become a > 0 and a < 9, with f's test kept on the left as the inner filter ran first.
    TermPtr gb = substitute(g.children[0], g.name, make_term(TermOp::Name, {}, 0, x), NameSet{x}, used);
    return make_term(TermOp::Fn, {make_term(TermOp::And, {fb, gb})}, 0, x);
}

}  // namespace ovex::userland::velth
