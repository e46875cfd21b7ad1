// Dense solvers for the small systems of the geometry builtins.
#pragma once

#include <functional>
#include <vector>

namespace ovex::userland::velth {

// Gauss-Jordan elimination with partial pivoting on n rows of n + 1
// doubles (the matrix and the right-hand side), in place; the first of
// equal pivots wins. False, part-eliminated, when a pivot is below
// `threshold`. Unknown k is then a[k][n] / a[k][k].
bool gauss_jordan(double* a, int n, double threshold);

// Fills the residuals for the parameters; the same count on every call.
using ResidualFn = std::function<void(const std::vector<double>& params, std::vector<double>& residuals)>;

// Damped least squares with a numerical Jacobian; returns the RMS distance
// per (x, y) residual pair for the parameters it leaves.
double levenberg_marquardt(std::vector<double>& params, const ResidualFn& residuals, int max_iterations);

}  // namespace ovex::userland::velth
