// sat_solve: a fresh solver per call, its answer checked against the
// clauses exactly as the script gave them.
#include <algorithm>
#include <cstdlib>
#include <string>

#include "core/lang/builtin_args.h"
#include "learn/sat/sat_solver.h"
#include "learn/sketch/sketch_builtins.h"
#include "learn/sketch/sketch_common.h"

namespace ovex::userland::velth {

namespace {

// The solver keeps some two hundred bytes for every variable up to the
// largest number named, used or not, so one large literal would cost
// gigabytes. Numbers up to this many are always taken; past it a formula
// must be big enough to have a use for them.
constexpr uint64_t kFreeVariables = 1000000;
constexpr uint64_t kVariablesPerLiteral = 4;

}  // namespace

Value bi_sat_solve(Vm&, std::vector<Value>& args, std::string& err) {
    if (!want_list_arg(args[0], err, "sat_solve")) return make_nil();
    SatSolver solver;
    std::vector<std::vector<int32_t>> cnf;
    std::vector<int64_t> raw;
    uint32_t n = 0;
    uint64_t literals = 0;
    for (const Value& item : args[0].as_list()) {
        if (!want_int_list(item, raw, err, "sat_solve")) return make_nil();
        std::vector<int32_t> clause;
        clause.reserve(raw.size());
        for (int64_t l : raw) {
            if (l == 0 || l < -1000000000 || l > 1000000000) {
                err = "sat_solve(): a literal is a non-zero whole number";
                return make_nil();
            }
            clause.push_back(int32_t(l));
            n = std::max(n, uint32_t(std::llabs(l)));
        }
        literals += clause.size();
        cnf.push_back(std::move(clause));
    }
    const uint64_t most = std::max(kFreeVariables, kVariablesPerLiteral * literals);
    if (n > most) {
        err = "sat_solve(): variable " + std::to_string(n) + " is past " + std::to_string(most) +
              ", the most a formula of " + std::to_string(literals) + " literals may number (" +
              std::to_string(kFreeVariables) + ", or " + std::to_string(kVariablesPerLiteral) + " per literal)";
        return make_nil();
    }
    solver.reserve_vars(n);
    bool all = true;
    for (const auto& c : cnf) all = solver.add_clause(c) && all;
    if (args.size() > 1 && args[1].is_number()) {
        const int64_t budget = args[1].to_int();
        if (budget > 0) solver.conflict_budget = uint64_t(budget);
    }
    const SolveResult answer = all ? solver.solve({}) : SolveResult::Unsat;
    auto map = new_map();
    map->set("result", make_string(answer == SolveResult::Sat ? "sat" : answer == SolveResult::Unsat ? "unsat" : "unknown"));
    std::vector<int64_t> model;
    if (answer == SolveResult::Sat) {
        model.resize(n);
        for (uint32_t v = 1; v <= n; ++v) model[v - 1] = solver.model[v] ? int64_t(v) : -int64_t(v);
        for (const auto& c : cnf) {
            bool satisfied = false;
            for (int32_t l : c) satisfied = satisfied || (l > 0) == (model[size_t(std::abs(l)) - 1] > 0);
            if (!satisfied) {
                err = "sat_solve(): the solver's model fails a clause (a bug)";
                return make_nil();
            }
        }
    }
    map->set("model", int_list_value(model));
    return make_object_value(ValueTag::Map, std::move(map));
}

}  // namespace ovex::userland::velth
