/*
 * Builds 3 x 3 projective maps by turning each point pair into two linear equations in eight
 * unknowns, with the ninth entry pinned to 1, and solving the 8 x 9 system through gauss_jordan.
 * The four-point route solves its equations directly. The least-squares route first rescales both
 * point sets, sums normal equations over the pairs and then undoes the scaling with mul3.
 */
#include "learn/vision/homography.h"

#include <cmath>

#include "learn/vision/least_squares.h"

namespace ovex::userland::velth {

namespace {

using Augmented = double[8][9];

// Solves the eight unknowns; the first of equal pivots wins, so results
// depend on nothing but the order of the equations.
bool eliminate(Augmented a, double threshold, double* g) {
    // The pivots are left undivided on the diagonal, so each unknown is its row's last column over
    // its own pivot.
    if (!gauss_jordan(&a[0][0], 8, threshold)) return false;
    for (int k = 0; k < 8; ++k) g[k] = a[k][8] / a[k][k];
    return true;
}

void mul3(const double* a, const double* b, double* out) {
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            out[r * 3 + c] = a[r * 3] * b[c] + a[r * 3 + 1] * b[3 + c] + a[r * 3 + 2] * b[6 + c];
}

}  // namespace

bool homography_from_4(const Point2* from, const Point2* to, Homography& h) {
    Augmented a;
    for (int i = 0; i < 4; ++i) {
        double x = from[i].x, y = from[i].y, u = to[i].x, v = to[i].y;
        // Multiplying out u = (g0 x + g1 y + g2) / (g6 x + g7 y + 1) gives this row; the next does
        // the same for v.
        double r0[9] = {x, y, 1, 0, 0, 0, -x * u, -y * u, u};
        double r1[9] = {0, 0, 0, x, y, 1, -x * v, -y * v, v};
        for (int j = 0; j < 9; ++j) a[2 * i][j] = r0[j], a[2 * i + 1][j] = r1[j];
    }
    double g[8];
    if (!eliminate(a, 1e-12, g)) return false;
    for (int k = 0; k < 8; ++k) h[k] = g[k];
    h[8] = 1;
    return true;
}

Similarity normalising_similarity(const std::vector<Point2>& points) {
    Similarity t;
    if (points.empty()) return t;
    double mx = 0, my = 0;
    for (const Point2& p : points) mx += p.x, my += p.y;
    double n = static_cast<double>(points.size());
    mx /= n, my /= n;
    double d = 0;
    for (const Point2& p : points) d += std::hypot(p.x - mx, p.y - my);
    d /= n;
    // Brings the mean distance from the centroid to sqrt(2): a mean of 100 gives s = 0.01414.
    // Coinciding points have d = 0 and keep scale 1.
    t.s = d > 0 ? std::sqrt(2.0) / d : 1.0;
    t.tx = -t.s * mx;
    t.ty = -t.s * my;
    return t;
}

bool homography_least_squares(const std::vector<Point2>& from, const std::vector<Point2>& to,
                              Homography& h) {
    if (from.size() < 4 || from.size() != to.size()) return false;
    Similarity ts = normalising_similarity(from), td = normalising_similarity(to);
    double m[8][8] = {}, r[8] = {};
    for (size_t i = 0; i < from.size(); ++i) {
        double x = ts.s * from[i].x + ts.tx, y = ts.s * from[i].y + ts.ty;
        double u = td.s * to[i].x + td.tx, v = td.s * to[i].y + td.ty;
        double a1[8] = {x, y, 1, 0, 0, 0, -u * x, -u * y};
        double a2[8] = {0, 0, 0, x, y, 1, -v * x, -v * y};
        for (int p = 0; p < 8; ++p) {
            // Summing the normal equations pair by pair keeps the system 8 x 8 however many pairs
            // there are.
            for (int q = 0; q < 8; ++q) m[p][q] += a1[p] * a1[q] + a2[p] * a2[q];
            r[p] += a1[p] * u + a2[p] * v;
        }
    }
    Augmented a;
    for (int p = 0; p < 8; ++p) {
        for (int q = 0; q < 8; ++q) a[p][q] = m[p][q];
        a[p][8] = r[p];
    }
    double g[8];
    if (!eliminate(a, 1e-14, g)) return false;
    double hn[9] = {g[0], g[1], g[2], g[3], g[4], g[5], g[6], g[7], 1};
    double s_mat[9] = {ts.s, 0, ts.tx, 0, ts.s, ts.ty, 0, 0, 1};
    double d_inv[9] = {1 / td.s, 0, -td.tx / td.s, 0, 1 / td.s, -td.ty / td.s, 0, 0, 1};
    double hs[9], out[9];
    // The fit relates rescaled points, so raw ones pass through s_mat first and d_inv last.
    mul3(hn, s_mat, hs);
    mul3(d_inv, hs, out);
    for (int k = 0; k < 9; ++k) h[k] = out[k] / out[8];
    return true;
}

}  // namespace ovex::userland::velth
