/*
 * Fits parameters by minimising a sum of squared residuals. levenberg_marquardt builds the normal
 * equations from central differences of the residual callback, damps their diagonal and hands a
 * copy to gauss_jordan. A step is kept when it lowers the sum; otherwise the damping rises and the
 * same system is tried again. The caller's vector holds the best parameters so far, so stopping
 * early leaves the last accepted ones.
 */
#include "learn/vision/least_squares.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace ovex::userland::velth {

bool gauss_jordan(double* a, int n, double threshold) {
    const int w = n + 1;
    for (int c = 0; c < n; ++c) {
        int k = c;
        for (int r = c + 1; r < n; ++r)
            if (std::fabs(a[r * w + c]) > std::fabs(a[k * w + c])) k = r;
        if (std::fabs(a[k * w + c]) < threshold) return false;
        if (k != c)
            for (int j = 0; j < w; ++j) std::swap(a[c * w + j], a[k * w + j]);
        for (int i = 0; i < n; ++i) {
            // Clearing the rows above the pivot as well as below leaves a diagonal matrix, so no
            // back substitution is needed.
            if (i == c) continue;
            double f = a[i * w + c] / a[c * w + c];
            for (int j = c; j < w; ++j) a[i * w + j] -= f * a[c * w + j];
        }
    }
    return true;
}

namespace {

double sum_squares(const std::vector<double>& r) {
    double c = 0;
    for (double x : r) c += x * x;
    return c;
}

}  // namespace

double levenberg_marquardt(std::vector<double>& p, const ResidualFn& residuals, int max_iterations) {
    std::vector<double> r, rp, rm, rt;
    residuals(p, r);
    double c = sum_squares(r);
    const size_t m = r.size();
    const int n = int(p.size());
    double lambda = 0.001;
    std::vector<double> J(size_t(n) * m), A(size_t(n) * size_t(n + 1)), a(A.size());
    for (int iter = 0; iter < max_iterations; ++iter) {
        for (int j = 0; j < n; ++j) {
            // The step grows with the parameter: 500 gives 0.0005, while values within 1 of zero
            // give 0.000001.
            double h = std::max(std::fabs(p[size_t(j)]), 1.0) * 1e-6;
            std::vector<double> q = p;
            q[size_t(j)] = p[size_t(j)] + h;
            residuals(q, rp);
            q[size_t(j)] = p[size_t(j)] - h;
            residuals(q, rm);
            for (size_t i = 0; i < m; ++i) J[size_t(j) * m + i] = (rp[i] - rm[i]) / (2 * h);
        }
        for (int j = 0; j < n; ++j) {
            for (int k = 0; k < n; ++k) {
                double s = 0;
                for (size_t i = 0; i < m; ++i) s += J[size_t(j) * m + i] * J[size_t(k) * m + i];
                A[size_t(j * (n + 1) + k)] = s;
            }
            double g = 0;
            for (size_t i = 0; i < m; ++i) g += J[size_t(j) * m + i] * r[i];
            // The gradient is negated so that the solution is the change to add to p.
            A[size_t(j * (n + 1) + n)] = -g;
        }
        bool accepted = false;
        for (int attempt = 0; attempt < 10 && !accepted; ++attempt) {
            // Elimination overwrites its input, and A must survive for the next attempt with
            // another lambda.
            a = A;
            for (int k = 0; k < n; ++k) a[size_t(k * (n + 1) + k)] *= 1 + lambda;
            if (!gauss_jordan(a.data(), n, 1e-20)) {
                lambda *= 10;
                continue;
            }
            std::vector<double> trial = p;
            for (int k = 0; k < n; ++k) trial[size_t(k)] += a[size_t(k * (n + 1) + n)] / a[size_t(k * (n + 1) + k)];
            residuals(trial, rt);
            double ct = sum_squares(rt);
            // A trial whose sum is infinite or NaN counts as a failed step, so p never takes it.
            if (std::isfinite(ct) && ct < c) {
                p.swap(trial);
                r.swap(rt);
                c = ct;
                lambda = std::max(lambda / 10, 1e-12);
                accepted = true;
            } else {
                lambda *= 10;
            }
        }
        if (!accepted) break;
    }
    // Residuals come in pairs, so 8 of them with a sum of 4 give sqrt(4 / 4) = 1.
    return std::sqrt(c / double(std::max<size_t>(1, m / 2)));
}

}  // namespace ovex::userland::velth
