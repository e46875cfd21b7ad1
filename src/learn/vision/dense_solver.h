// A dense linear solver and the two builtins on it: linear_solve, and
// circuit_dc, the DC operating point of conductances, current sources and
// diodes.
#pragma once

#include <limits>
#include <string>
#include <vector>

#include "core/value/value.h"

namespace ovex::userland::velth {

// Gaussian elimination with partial pivoting on an n x (n + 1) augmented
// matrix, in place. A pivot not above max(scale, 1e-300) * 1e-12, or above
// `max_tolerance` when that is smaller, makes the system singular: false.
bool solve_dense(std::vector<double>& augmented, size_t n, double scale, std::vector<double>& x,
                 double max_tolerance = std::numeric_limits<double>::infinity());

Value linear_solve_builtin(Vm& vm, std::vector<Value>& args, std::string& err);
Value circuit_dc_builtin(Vm& vm, std::vector<Value>& args, std::string& err);

}  // namespace ovex::userland::velth
