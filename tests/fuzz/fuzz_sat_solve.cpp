// Formulas of up to 12 variables from the bytes: the solver's answer must
// match brute force, and every model must satisfy every clause.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "learn/sat/sat_solver.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace ovex::userland::velth;
    if (size < 1) return 0;
    const uint32_t vars = 1 + data[0] % 12;
    // Each byte is a literal (variable from the low bits, sign from bit 7);
    // a byte of value 0 ends the clause.
    std::vector<std::vector<int32_t>> cnf(1);
    for (size_t i = 1; i < size && cnf.size() < 200; ++i) {
        if (data[i] == 0) {
            cnf.emplace_back();
            continue;
        }
        const int32_t v = int32_t(1 + (data[i] & 0x7F) % vars);
        cnf.back().push_back(data[i] & 0x80 ? -v : v);
    }
    auto holds = [&](const std::vector<uint8_t>& m) {
        for (const auto& c : cnf) {
            bool any = false;
            for (int32_t l : c) any = any || (m[size_t(std::abs(l))] == 1) == (l > 0);
            if (!any) return false;
        }
        return true;
    };
    bool truth = false;
    std::vector<uint8_t> m(vars + 1, 0);
    for (uint32_t bits = 0; bits < (1u << vars) && !truth; ++bits) {
        for (uint32_t v = 1; v <= vars; ++v) m[v] = (bits >> (v - 1)) & 1;
        truth = holds(m);
    }
    SatSolver s;
    s.reserve_vars(vars);
    bool all = true;
    for (const auto& c : cnf) all = s.add_clause(c) && all;
    const SolveResult r = all ? s.solve({}) : SolveResult::Unsat;
    if ((r == SolveResult::Sat) != truth || r == SolveResult::Unknown) std::abort();
    if (r == SolveResult::Sat && !holds(s.model)) std::abort();
    return 0;
}
