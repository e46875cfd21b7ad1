// Rewrite rules over the e-graph and the loop that applies them until
// nothing changes or a limit is reached.
#pragma once

#include <array>
#include <string>
#include <vector>

#include "learn/egraph/egraph.h"
#include "learn/egraph/typing.h"

namespace ovex::userland::velth {

struct Pattern {
    TermOp op = TermOp::Int;
    int64_t value = 0;
    int32_t var = -1;
    std::vector<Pattern> children;
};

struct RewriteRule {
    std::string name;
    Pattern lhs;
    Pattern rhs;
    int32_t cond_var = -1;  // the rule applies only when this class cannot fail
};

using Bindings = std::array<int32_t, 4>;

struct Match {
    int64_t rule = 0;
    int32_t cls = -1;
    Bindings bindings{};
};

struct ListRewrite {
    enum Kind : int32_t { Fuse = 0, ScaledSum = 1, Length = 2 };
    int32_t kind = Fuse;
    int32_t cls = -1;
    TermOp op = TermOp::Map;
    int32_t list = -1;
    TermPtr fn;
    int32_t factor = -1;
};

struct SaturateResult {
    int32_t iterations = 0;
    bool saturated = false;
    bool conflict = false;
};

const std::vector<RewriteRule>& rewrite_rules();
void ematch(EGraph& g, const Pattern& p, int32_t cls, const Bindings& b, std::vector<Bindings>& out,
            size_t limit);
int32_t instantiate(EGraph& g, const Pattern& p, const Bindings& b);
void find_list_rewrites(EGraph& g, const NameSet& avoid, std::vector<ListRewrite>& out, size_t limit);
void apply_list_rewrite(EGraph& g, const ListRewrite& r);
SaturateResult saturate(EGraph& g, int64_t max_nodes, const NameSet& avoid);

}  // namespace ovex::userland::velth
