// Expression terms of the side-effect-free subset the simplifier rewrites:
// whole-number arithmetic, comparisons, boolean logic, five list functions
// and map/filter with one-parameter function literals.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ovex::userland::velth {

// The numbering is shared with the e-graph and the rule patterns.
enum class TermOp : uint8_t {
    Int = 0, Bool, Name, Fn, Add, Sub, Mul, Mod, Neg, Eq, Ne, Lt, Gt, Le, Ge,
    And, Or, Not, Abs, Sum, Len, Max, Min, Map, Filter,
};

struct Term;
using TermPtr = std::shared_ptr<const Term>;

// Immutable once built; children may be shared between trees.
struct Term {
    TermOp op = TermOp::Int;
    int64_t value = 0;
    std::string name;
    std::vector<TermPtr> children;
};

TermPtr make_term(TermOp op, std::vector<TermPtr> children = {}, int64_t value = 0,
                  std::string name = {});

bool terms_equal(const Term& a, const Term& b);

// The call name of abs..filter; empty for every other op.
std::string_view call_name(TermOp op);

struct ReadResult {
    TermPtr term;         // null when the text was refused
    std::string message;  // why, when term is null
};

ReadResult read_expression(std::string_view text);

// Source text with parentheses only where the reading order needs them.
std::string print_term(const Term& term, int level = 0);

}  // namespace ovex::userland::velth
