/*
 * Estimates the homography that carries the points of a onto the points of b, paired by index. The
 * search and the refits both count support through collect_inliers and both discard maps that
 * homography_plausible refuses, so a refit replaces the current map only after passing the same
 * gate as a sample.
 */
#include "learn/vision/ransac.h"

#include <algorithm>
#include <cmath>

#include "learn/vision/homography.h"

namespace ovex::userland::velth {

// Needs b to be at least as long as a. Matches are appended to indices without clearing it; a null
// pointer means count only.
size_t collect_inliers(const std::vector<Point2>& a, const std::vector<Point2>& b, const Homography& h,
                       double tolerance, std::vector<size_t>* indices) {
    size_t count = 0;
    for (size_t j = 0; j < a.size(); ++j) {
        double w = h[6] * a[j].x + h[7] * a[j].y + h[8];
        double u = (h[0] * a[j].x + h[1] * a[j].y + h[2]) / w;
        double v = (h[3] * a[j].x + h[4] * a[j].y + h[5]) / w;
        // Written so that a distance that is not a number is never within.
        if (tolerance >= std::hypot(u - b[j].x, v - b[j].y)) {
            ++count;
            if (indices) indices->push_back(j);
        }
    }
    return count;
}

bool homography_plausible(const Homography& h, double W, double H) {
    const double cx[4] = {0, W, W, 0}, cy[4] = {0, 0, H, H};
    Point2 p[4];
    for (int k = 0; k < 4; ++k) {
        double w = h[6] * cx[k] + h[7] * cy[k] + h[8];
        p[k] = {(h[0] * cx[k] + h[1] * cy[k] + h[2]) / w, (h[3] * cx[k] + h[4] * cy[k] + h[5]) / w};
        // A corner with w at or below zero lies on or beyond the map's horizon.
        if (w <= 0 || !std::isfinite(p[k].x) || !std::isfinite(p[k].y)) return false;
    }
    for (int k = 0; k < 4; ++k) {
        const Point2 &a = p[k], &q = p[(k + 1) % 4], &r = p[(k + 2) % 4];
        // Each turn between consecutive edges must be positive, which keeps the corner order. The
        // negated test also refuses NaN.
        if (!((q.x - a.x) * (r.y - q.y) - (q.y - a.y) * (r.x - q.x) > 0)) return false;
    }
    double area = 0;
    for (int k = 0; k < 4; ++k) area += p[k].x * p[(k + 1) % 4].y - p[(k + 1) % 4].x * p[k].y;
    // The loop sums twice the area. A 1000 x 500 frame must map to more than 500 square units.
    return area / 2 > 0.001 * W * H;
}

// On false, h and inliers may still hold a rejected result, so callers must go by the return
// value.
bool ransac_homography(const std::vector<Point2>& a, const std::vector<Point2>& b, double W, double H,
                       double tolerance, int64_t iterations, int64_t min_inliers, Homography& h,
                       std::vector<size_t>& inliers) {
    h = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    inliers.clear();
    const size_t n = a.size();
    if (n < 4 || iterations <= 0) return false;
    // The xorshift below would stay at zero forever from a zero state; a pair count cannot equal
    // this constant, so the seed is nonzero.
    uint64_t s = uint64_t(n) ^ 0xD1B54A32D192ED03ull;
    auto draw = [&]() {
        s ^= s << 13;
        s ^= s >> 7;
        s ^= s << 17;
        return size_t(s % n);
    };
    size_t best = 0;
    for (int64_t it = 0; it < iterations; ++it) {
        size_t idx[4];
        for (int k = 0; k < 4; ++k) {
            // Redraws until the index is new, which can succeed because n is at least 4.
            size_t d;
            do d = draw();
            while (std::find(idx, idx + k, d) != idx + k);
            idx[k] = d;
        }
        Point2 from[4], to[4];
        for (int k = 0; k < 4; ++k) from[k] = a[idx[k]], to[k] = b[idx[k]];
        Homography cand;
        if (!homography_from_4(from, to, cand) || !homography_plausible(cand, W, H)) continue;
        size_t count = collect_inliers(a, b, cand, tolerance, nullptr);
        if (count > best) {
            best = count;
            h = cand;
        }
    }
    if (best < 4) return false;
    // A tolerance of 10 gives 10, 5, 3; one of 4 gives 4, 3, 3; one of 2 stays at 2.
    const double tols[3] = {tolerance, std::max(tolerance / 2, std::min(tolerance, 3.0)), std::min(tolerance, 3.0)};
    const size_t need = size_t(std::max<int64_t>(min_inliers, 4));
    for (double t : tols) {
        std::vector<size_t> idx;
        collect_inliers(a, b, h, t, &idx);
        // Stopping here keeps the last accepted map.
        if (idx.size() < need) break;
        std::vector<Point2> sa, sb;
        for (size_t j : idx) sa.push_back(a[j]), sb.push_back(b[j]);
        Homography refit;
        if (!homography_least_squares(sa, sb, refit) || !homography_plausible(refit, W, H)) break;
        h = refit;
    }
    // The final inliers are judged at the caller's tolerance, not the tightened one.
    size_t count = collect_inliers(a, b, h, tolerance, &inliers);
    return int64_t(count) >= min_inliers && homography_plausible(h, W, H);
}

}  // namespace ovex::userland::velth
