// Type check of expression terms and the pure operations on them that the
// rewriting needs: sizes, name sets, capture-free substitution and the
// fusion of nested map/filter function literals.
#pragma once

#include <set>
#include <string>
#include <vector>

#include "learn/egraph/term.h"

namespace ovex::userland::velth {

enum class ExprType : uint8_t { Number = 0, Boolean = 1, List = 2, Invalid = 3 };

struct TypeContext {
    std::vector<std::string> scope;  // parameters of enclosing fn literals, innermost last
    std::string message;             // the first message; later ones never replace it
};

using NameSet = std::set<std::string>;

ExprType type_of_term(const Term& term, TypeContext& ctx);
bool check_operand(const Term& term, ExprType expected, const char* what, TypeContext& ctx);

int64_t term_size(const Term& term);
void all_names(const Term& term, NameSet& names);
NameSet free_names(const Term& term);
std::string fresh_name(const NameSet& used);

// Replaces the free occurrences of name; renames a parameter that would
// capture one of the replacement's free names. used grows with each rename.
TermPtr substitute(const TermPtr& term, const std::string& name, const TermPtr& replacement,
                   const NameSet& replacement_free, NameSet& used);

// The fn of one map doing the work of map(map(list, f), g).
TermPtr compose_map_fns(const Term& f, const Term& g, const NameSet& avoid);
// The fn of one filter doing the work of filter(filter(list, f), g).
TermPtr conjoin_filter_fns(const Term& f, const Term& g, const NameSet& avoid);

}  // namespace ovex::userland::velth
