/*
 * Grows an e-graph with equal forms until a round changes nothing or a limit stops it. Each round
 * first collects rule matches and list rewrites while no class changes, then adds the new forms,
 * merges them into the matched classes and rebuilds once. Rule texts are parsed once into patterns
 * whose variables are indexes into a four-slot array of class ids, where -1 means unbound. The
 * per-class fact that evaluation cannot fail guards rewrites that would drop an evaluation or add
 * one.
 */
#include "learn/egraph/rules.h"

#include <array>
#include <deque>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string_view>

namespace ovex::userland::velth {

namespace {

// The keys are views of string literals, which live as long as the program. The table is filled
// once, even with several threads calling, and is only read afterwards.
const std::map<std::string_view, TermOp>& pattern_ops() {
    static std::once_flag once;
    static std::map<std::string_view, TermOp> table;
    std::call_once(once, [] {
        table = {{"+", TermOp::Add},   {"-", TermOp::Sub},   {"*", TermOp::Mul},   {"%", TermOp::Mod},
                 {"neg", TermOp::Neg}, {"abs", TermOp::Abs}, {"==", TermOp::Eq},   {"!=", TermOp::Ne},
                 {"<", TermOp::Lt},    {">", TermOp::Gt},    {"<=", TermOp::Le},   {">=", TermOp::Ge},
                 {"and", TermOp::And}, {"or", TermOp::Or},   {"not", TermOp::Not}, {"sum", TermOp::Sum},
                 {"len", TermOp::Len}, {"max", TermOp::Max}, {"min", TermOp::Min}};
    });
    return table;
}

// Reads the built-in rule texts; a malformed one is a programming error.
class PatternReader {
public:
    PatternReader(std::string_view text, std::vector<std::string>& vars) : s_(text), vars_(vars) {}

    // Reads one pattern from pos_ and leaves pos_ just behind it, calling itself for each operand.
    // "(+ ?a 0)" becomes an Add with two children: variable 0 and the number 0.
    Pattern read() {
        skip();
        Pattern p;
        if (pos_ < s_.size() && s_[pos_] == '(') {
            ++pos_;
            std::string_view op = atom();
            auto it = pattern_ops().find(op);
            if (it == pattern_ops().end()) throw std::logic_error("unknown pattern operator");
            p.op = it->second;
            for (;;) {
                skip();
                if (pos_ >= s_.size()) throw std::logic_error("unclosed pattern");
                if (s_[pos_] == ')') {
                    ++pos_;
                    return p;
                }
                p.children.push_back(read());
            }
        }
        std::string_view a = atom();
        if (!a.empty() && a[0] == '?') {
            std::string name(a);
            // A variable seen before keeps its number, so a repeated ?a means the same class in
            // each place.
            for (size_t i = 0; i < vars_.size(); ++i)
                if (vars_[i] == name) p.var = int32_t(i);
            if (p.var < 0) {
                p.var = int32_t(vars_.size());
                vars_.push_back(name);
            }
            return p;
        }
        p.op = TermOp::Int;
        // A sign belongs to the atom, so "-1" is read as a number here, while a lone "-" is looked
        // up as an operator only after an opening bracket. stoll throws on an atom that does not
        // start as a number.
        p.value = std::stoll(std::string(a));
        return p;
    }

private:
    std::string_view s_;
    size_t pos_ = 0;
    std::vector<std::string>& vars_;

    void skip() {
        while (pos_ < s_.size() && s_[pos_] == ' ') ++pos_;
    }
    // Stops at a space or a closing bracket without consuming it, so in "0)" the atom is "0" and
    // read() still sees the end of its list.
    std::string_view atom() {
        size_t start = pos_;
        while (pos_ < s_.size() && s_[pos_] != ' ' && s_[pos_] != ')') ++pos_;
        return s_.substr(start, pos_ - start);
    }
};

// Both sides share vars, and the left side is read first, so "(- ?a ?b)" makes ?a 0 and ?b 1 for
// the right side too. A variable found only on the right would stay unbound after matching and
// leave instantiate() with class -1.
RewriteRule make_rule(const char* name, const char* lhs, const char* rhs, const char* cond = nullptr) {
    std::vector<std::string> vars;
    RewriteRule r;
    r.name = name;
    r.lhs = PatternReader(lhs, vars).read();
    r.rhs = PatternReader(rhs, vars).read();
    // Bindings has four slots, and a variable's number indexes it directly.
    if (vars.size() > 4) throw std::logic_error("a rule uses more than four variables");
    // cond is written with its question mark, as the names in vars are. Without it cond_var stays
    // -1 and the rule applies unconditionally.
    if (cond)
        for (size_t i = 0; i < vars.size(); ++i)
            if (vars[i] == cond) r.cond_var = int32_t(i);
    return r;
}

}  // namespace

// Order counts: a match stores its rule by index, and when a round reaches its match limit the
// later rules are not tried in it. Only "x * 0" has a condition, because only its right side drops
// a variable, and with it any failure in evaluating that operand.
const std::vector<RewriteRule>& rewrite_rules() {
    static std::once_flag once;
    static std::vector<RewriteRule> rules;
    std::call_once(once, [] {
        rules = {
            make_rule("commute +", "(+ ?a ?b)", "(+ ?b ?a)"),
            make_rule("commute *", "(* ?a ?b)", "(* ?b ?a)"),
            make_rule("associate + left to right", "(+ (+ ?a ?b) ?c)", "(+ ?a (+ ?b ?c))"),
            make_rule("associate + right to left", "(+ ?a (+ ?b ?c))", "(+ (+ ?a ?b) ?c)"),
            make_rule("associate * left to right", "(* (* ?a ?b) ?c)", "(* ?a (* ?b ?c))"),
            make_rule("associate * right to left", "(* ?a (* ?b ?c))", "(* (* ?a ?b) ?c)"),
            make_rule("x + 0", "(+ ?a 0)", "?a"),
            make_rule("x * 1", "(* ?a 1)", "?a"),
            make_rule("x - 0", "(- ?a 0)", "?a"),
            make_rule("x * -1", "(* ?a -1)", "(neg ?a)"),
            make_rule("x * 0", "(* ?a 0)", "0", "?a"),
            make_rule("--x", "(neg (neg ?a))", "?a"),
            make_rule("x - y as x + -y", "(- ?a ?b)", "(+ ?a (neg ?b))"),
            make_rule("x + -y as x - y", "(+ ?a (neg ?b))", "(- ?a ?b)"),
            make_rule("factor", "(+ (* ?a ?b) (* ?a ?c))", "(* ?a (+ ?b ?c))"),
        };
    });
    return rules;
}

namespace {

// The partial binding sets of each nesting level, kept across the calls of
// one match so that no level allocates anew for every node it tries. A
// deque, so that growing it leaves the levels in use where they are.
using MatchScratch = std::deque<std::vector<Bindings>>;

// Appends to out each extension of b that makes p match a node of the class, up to limit. For (+
// ?a 0) and a node Add(5, 7), the set starts as {b}, child 0 sets ?a to 5, and child 1 keeps that
// binding only if class 7 holds the number 0.
void ematch_at(EGraph& g, const Pattern& p, int32_t cls, const Bindings& b, std::vector<Bindings>& out, size_t limit,
               MatchScratch& scratch, size_t depth) {
    if (out.size() >= limit) return;
    int32_t k = g.find(cls);
    if (p.var >= 0) {
        int32_t bound = b[size_t(p.var)];
        // An unbound variable takes the class; a bound one must already stand for it. This is what
        // makes both ?a in the factor rule the same operand.
        if (bound < 0) {
            Bindings nb = b;
            nb[size_t(p.var)] = k;
            out.push_back(nb);
        } else if (g.find(bound) == k) {
            out.push_back(b);
        }
        return;
    }
    if (p.op == TermOp::Int) {
        for (const auto& n : g.classes[k])
            if (n.op == TermOp::Int && n.value == p.value) {
                out.push_back(b);
                // A number binds nothing, so one hit is enough and b is added once.
                return;
            }
        return;
    }
    while (scratch.size() < 2 * depth + 2) scratch.emplace_back();
    // Each depth owns two sets, so the recursive call at depth + 1 fills its own pair while this
    // level still walks *sets.
    std::vector<Bindings>* sets = &scratch[2 * depth];
    std::vector<Bindings>* next = &scratch[2 * depth + 1];
    // Index loop: matching below never changes the graph, but stays clear of
    // holding references across calls.
    for (size_t ni = 0; ni < g.classes[k].size(); ++ni) {
        const ENode& n = g.classes[k][ni];
        if (n.op != p.op || n.children.size() != p.children.size()) continue;
        // The set holds the bindings that fit the children handled so far. A nested child may
        // multiply them, the other kinds only thin them out, and an empty set gives up on the
        // node.
        sets->assign(1, b);
        for (size_t c = 0; c < p.children.size() && !sets->empty(); ++c) {
            const Pattern& pc = p.children[c];
            int32_t kid = g.classes[k][ni].children[c];
            // Variables and numbers keep or drop each partial binding without
            // growing the set, so they are done in place rather than by a
            // call per binding; the order of what is kept is the same.
            if (pc.var >= 0) {
                int32_t kk = g.find(kid);
                // Survivors slide down only once one has been dropped: copying
                // a binding over itself right after writing into it stalls
                // the load on that write.
                size_t kept = 0;
                const size_t count = sets->size();
                Bindings* all = sets->data();
                for (size_t j = 0; j < count; ++j) {
                    // The slot is written before the binding is moved down, so the copy carries
                    // the new value. If the second of three bindings fails, the third moves to
                    // index 1 and the resize keeps two.
                    int32_t& slot = all[j][size_t(pc.var)];
                    if (slot < 0) slot = kk;
                    else if (g.find(slot) != kk) continue;
                    if (kept != j) all[kept] = all[j];
                    ++kept;
                }
                sets->resize(kept);
                continue;
            }
            // Whether the class holds the number does not depend on the binding, so either the
            // whole set survives or none of it.
            if (pc.op == TermOp::Int) {
                bool has = false;
                for (const auto& m : g.classes[size_t(g.find(kid))])
                    if (m.op == TermOp::Int && m.value == pc.value) {
                        has = true;
                        break;
                    }
                if (!has) sets->clear();
                continue;
            }
            // Cleared first because it may still hold bindings from an earlier child or node, and
            // the recursive calls only append. The swap then exchanges pointers, so both vectors
            // keep their memory.
            next->clear();
            for (const auto& s : *sets) ematch_at(g, pc, kid, s, *next, limit, scratch, depth + 1);
            std::swap(sets, next);
        }
        for (const auto& s : *sets) {
            if (out.size() >= limit) return;
            out.push_back(s);
        }
    }
}

}  // namespace

// A single match with scratch of its own; saturate() calls ematch_at() directly to keep one
// scratch across calls. b may already bind some variables, and the rest must be -1.
void ematch(EGraph& g, const Pattern& p, int32_t cls, const Bindings& b, std::vector<Bindings>& out,
            size_t limit) {
    MatchScratch scratch;
    ematch_at(g, p, cls, b, out, limit, scratch, 0);
}

// Builds p bottom-up, since a node needs the class ids of its children. For (+ ?a (neg ?b)) with
// bindings 3 and 5, Neg(5) is added first, and its class becomes the second child of the Add.
int32_t instantiate(EGraph& g, const Pattern& p, const Bindings& b) {
    if (p.var >= 0) return g.find(b[size_t(p.var)]);
    if (p.op == TermOp::Int) {
        // A default ENode is already an Int, so only the value is set.
        ENode n;
        n.value = p.value;
        return g.add(std::move(n));
    }
    ENode n;
    n.op = p.op;
    for (const auto& c : p.children) n.children.push_back(instantiate(g, c, b));
    return g.add(std::move(n));
}

// Collects rewrites without adding or merging anything. It looks for a map over a map, a filter
// over a filter, the length of a map, and the sum of a map that multiplies by a constant factor:
// summing x * 3 over a list becomes 3 times the sum of the list.
void find_list_rewrites(EGraph& g, const NameSet& avoid, std::vector<ListRewrite>& out, size_t limit) {
    // extract() below reads these costs, and merges since the last run have made the old ones
    // stale.
    g.compute_costs();
    for (int32_t b = 0; b < int32_t(g.class_count()); ++b) {
        if (out.size() >= limit) return;
        if (g.find(b) != b) continue;
        for (size_t pi = 0; pi < g.classes[b].size(); ++pi) {
            const ENode p = g.classes[b][pi];
            if (p.op == TermOp::Map || p.op == TermOp::Filter) {
                int32_t inner_list = g.find(p.children[0]);
                std::vector<ENode> inners;
                for (const auto& q : g.classes[inner_list])
                    if (q.op == p.op) inners.push_back(q);
                for (const auto& q : inners) {
                    // Fusing maps substitutes the inner body into the outer
                    // one, which may drop it (fn (y) { return 1 }) and with
                    // it the inner failure; filters keep the inner test first.
                    if (p.op == TermOp::Map && !g.total[g.find(q.children[1])]) continue;
                    TermPtr inner = g.extract(q.children[1]);
                    TermPtr outer = g.extract(p.children[1]);
                    // The fusing functions work on terms, so both classes must have a function
                    // literal as their cheapest form; one extracted as a plain name is passed
                    // over.
                    if (!inner || !outer || inner->op != TermOp::Fn || outer->op != TermOp::Fn) continue;
                    ListRewrite r;
                    r.kind = ListRewrite::Fuse;
                    r.cls = b;
                    r.op = p.op;
                    r.list = q.children[0];
                    r.fn = p.op == TermOp::Map ? compose_map_fns(*inner, *outer, avoid)
                                               : conjoin_filter_fns(*inner, *outer, avoid);
                    out.push_back(std::move(r));
                }
            } else if (p.op == TermOp::Len) {
                for (const auto& r : g.classes[g.find(p.children[0])]) {
                    // The length does not depend on the mapped values, but the rewrite drops the
                    // calls, so the mapped function must be one that cannot fail.
                    if (r.op != TermOp::Map || !g.total[g.find(r.children[1])]) continue;
                    ListRewrite lr;
                    lr.kind = ListRewrite::Length;
                    lr.cls = b;
                    lr.list = r.children[0];
                    out.push_back(std::move(lr));
                }
            } else if (p.op == TermOp::Sum) {
                std::vector<ENode> maps;
                for (const auto& r : g.classes[g.find(p.children[0])])
                    if (r.op == TermOp::Map) maps.push_back(r);
                for (const auto& r : maps) {
                    std::vector<ENode> fns;
                    for (const auto& s : g.classes[g.find(r.children[1])])
                        if (s.op == TermOp::Fn) fns.push_back(s);
                    for (const auto& s : fns) {
                        // A name is a leaf, so its memo key has no child ids to bring up to date.
                        // If the parameter has no node in the graph, no body can multiply by it.
                        ENode param;
                        param.op = TermOp::Name;
                        param.name = s.name;
                        const int32_t* known = g.memo.find(param);
                        if (!known) continue;
                        int32_t x = g.find(*known);
                        std::vector<ENode> muls;
                        for (const auto& t : g.classes[g.find(s.children[0])])
                            if (t.op == TermOp::Mul) muls.push_back(t);
                        for (const auto& t : muls) {
                            // Either operand may be the parameter, so x * 3 and 3 * x are both
                            // found without waiting for the commute rule.
                            for (int side = 0; side < 2; ++side) {
                                int32_t factor = t.children[size_t(side)];
                                int32_t other = t.children[size_t(1 - side)];
                                // Over an empty list the factor was not evaluated at all, but
                                // after the rewrite it is, so it must be unable to fail.
                                if (g.find(other) != x || !g.total[g.find(factor)]) continue;
                                TermPtr ft = g.extract(factor);
                                // The factor moves out of the function, where its parameter has no
                                // meaning. This refuses x * x, whose factor is x itself.
                                if (!ft || free_names(*ft).count(g.names[size_t(s.name)])) continue;
                                ListRewrite lr;
                                lr.kind = ListRewrite::ScaledSum;
                                lr.cls = b;
                                lr.list = r.children[0];
                                lr.factor = factor;
                                out.push_back(std::move(lr));
                            }
                        }
                    }
                }
            }
        }
    }
}

// The ids were collected before this round's merges, so each passes through find() again before it
// becomes a child of a new node.
void apply_list_rewrite(EGraph& g, const ListRewrite& r) {
    switch (r.kind) {
        case ListRewrite::Fuse: {
            int32_t list = g.find(r.list);
            int32_t fn = g.add_term(*r.fn);
            g.merge(r.cls, g.add_node(r.op, {list, fn}, -1));
            break;
        }
        case ListRewrite::ScaledSum: {
            // The sum is added first because its class is an operand of the product, which then
            // joins the class of the original sum.
            int32_t s = g.add_node(TermOp::Sum, {g.find(r.list)}, -1);
            int32_t m = g.add_node(TermOp::Mul, {g.find(r.factor), s}, -1);
            g.merge(r.cls, m);
            break;
        }
        default: g.merge(r.cls, g.add_node(TermOp::Len, {g.find(r.list)}, -1)); break;
    }
}

// Ends with saturated set, with conflict set, or with neither when the node budget or the twelve
// rounds run out. max_nodes is checked before each application, and one application can add
// several nodes, so the graph may end somewhat above it.
SaturateResult saturate(EGraph& g, int64_t max_nodes, const NameSet& avoid) {
    SaturateResult res;
    const auto& rules = rewrite_rules();
    // Caps the matches of a round: with max_nodes at 1000, collecting stops once 4000 are held.
    size_t limit = size_t(max_nodes) * 4;
    bool budget = false;
    auto over = [&] { return int64_t(g.node_count()) > max_nodes; };
    const Bindings unbound{-1, -1, -1, -1};
    // Work lists kept from one iteration to the next, so that each refills
    // memory it already has.
    std::vector<Match> matches;
    std::vector<Bindings> found;
    MatchScratch scratch;
    // Filter has to be the last operator in TermOp, or a later one would index past the end of
    // with_op.
    constexpr size_t kOps = size_t(TermOp::Filter) + 1;
    std::array<std::vector<int32_t>, kOps> with_op;
    std::vector<int32_t> every;  // for a pattern that is a bare variable
    for (int32_t iteration = 1; iteration <= 12; ++iteration) {
        uint64_t before = g.changes;
        bool limit_hit = false;
        matches.clear();
        // Matching leaves the graph as it is, so one index of the classes
        // holding each operator serves every rule: a rule tries only the
        // classes its pattern's root can match, in the same ascending order.
        for (auto& list : with_op) list.clear();
        every.clear();
        for (int32_t c = 0; c < int32_t(g.class_count()); ++c) {
            if (g.find(c) != c) continue;
            every.push_back(c);
            // One bit per operator, so a class with several Add nodes is listed once under Add and
            // its matches are not collected twice. The mask has room for 32 operators.
            uint32_t seen = 0;
            for (const auto& n : g.classes[size_t(c)]) {
                uint32_t bit = uint32_t{1} << unsigned(n.op);
                if (seen & bit) continue;
                seen |= bit;
                with_op[size_t(n.op)].push_back(c);
            }
        }
        for (size_t ri = 0; ri < rules.size() && !limit_hit; ++ri) {
            const RewriteRule& rule = rules[ri];
            for (int32_t c : rule.lhs.var >= 0 ? every : with_op[size_t(rule.lhs.op)]) {
                found.clear();
                // Each call gets the full limit, so the last class tried may carry matches past
                // it, but the total stays below twice the limit.
                ematch_at(g, rule.lhs, c, unbound, found, limit, scratch, 0);
                for (const auto& b : found) {
                    // Tested while the facts still describe the graph being matched, before this
                    // round's merges begin.
                    if (rule.cond_var >= 0 && !g.total[g.find(b[size_t(rule.cond_var)])]) continue;
                    matches.push_back(Match{int64_t(ri), c, b});
                }
                if (matches.size() >= limit) {
                    // Matches may remain untried, so this round must not count as saturated even
                    // if it changes nothing.
                    limit_hit = true;
                    break;
                }
            }
        }
        std::vector<ListRewrite> lists;
        // Only maps, filters, lengths and sums start a list rewrite; a graph
        // without them has none, and the costs found for them would be
        // worked out again before extraction anyway.
        if (!with_op[size_t(TermOp::Map)].empty() || !with_op[size_t(TermOp::Filter)].empty() ||
            !with_op[size_t(TermOp::Len)].empty() || !with_op[size_t(TermOp::Sum)].empty())
            find_list_rewrites(g, avoid, lists, limit);
        if (lists.size() >= limit) limit_hit = true;
        for (const auto& m : matches) {
            if (over()) {
                budget = true;
                break;
            }
            // The right side is built first, then its class is merged with the matched one.
            // Bindings may name classes merged earlier in this loop, which instantiate() resolves
            // through find().
            g.merge(m.cls, instantiate(g, rules[size_t(m.rule)].rhs, m.bindings));
        }
        if (!budget)
            for (const auto& r : lists) {
                if (over()) {
                    budget = true;
                    break;
                }
                apply_list_rewrite(g, r);
            }
        // Runs once after all merges, and also after a budget stop, so the caller does not receive
        // a graph with its repairs still pending.
        g.rebuild();
        res.iterations = iteration;
        // Tested before saturation, so a conflict in a round that changes nothing more is still
        // reported.
        if (g.conflict) {
            res.conflict = true;
            return res;
        }
        // An unchanged graph proves saturation only if each match was collected and applied, hence
        // the two flags.
        if (g.changes == before && !limit_hit && !budget) {
            res.saturated = true;
            return res;
        }
        // The last application may have passed the budget with no check after it, so the count is
        // read again before another round.
        if (over()) budget = true;
        if (budget) return res;
    }
    return res;
}

}  // namespace ovex::userland::velth
