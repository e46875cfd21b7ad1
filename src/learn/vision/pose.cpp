/*
 * Recovers where a camera stands from the homography of a flat object, then improves the answer
 * against measured points. pose_from_homography needs cam.focal, cx and cy set beforehand;
 * focal_from_homography can estimate the focal from the same matrix. The resulting rotation and
 * translation are the kind of start refine_pose needs. It steps a flat parameter vector, turns it
 * back into a Camera through camera_at and scores each trial with reprojection_residuals.
 */
#include "learn/vision/pose.h"

#include <algorithm>
#include <numbers>
#include <cmath>

#include "learn/vision/least_squares.h"

namespace ovex::userland::velth {

namespace {

using Vec3 = std::array<double, 3>;

Vec3 cross(const Vec3& a, const Vec3& b) {
    return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}
double norm(const Vec3& a) { return std::sqrt(a[0] * a[0] + a[1] * a[1] + a[2] * a[2]); }
Vec3 unit(const Vec3& a) {
    double n = norm(a);
    return {a[0] / n, a[1] / n, a[2] / n};
}

// The camera of parameter vector p (rotation vector, translation, focal).
Camera camera_at(const Camera& base, const double* p, bool with_focal) {
    // Starting from base carries over cx and cy, and the focal too when it is not being refined.
    Camera c = base;
    rotation_from_vector(p, c.rot.data());
    c.t = {p[3], p[4], p[5]};
    if (with_focal) c.focal = p[6];
    return c;
}

}  // namespace

double focal_from_homography(const Homography& h, double cx, double cy) {
    // With the centre removed, the first two columns must be perpendicular and equally long once
    // divided by the focal. Each condition is linear in the squared focal, with factors a and b,
    // and f2 is the least-squares answer to both.
    double u1x = h[0] - cx * h[6], u1y = h[3] - cy * h[6];
    double u2x = h[1] - cx * h[7], u2y = h[4] - cy * h[7];
    double a = h[6] * h[7], b = h[6] * h[6] - h[7] * h[7];
    double d = a * a + b * b;
    // Both factors vanish when h[6] and h[7] do, that is when the plane faces the camera squarely;
    // the perspective then tells nothing about the focal.
    if (d <= 1e-30) return 0;
    double f2 = -(((u1x * u1x + u1y * u1y) - (u2x * u2x + u2y * u2y)) * b + (u1x * u2x + u1y * u2y) * a) / d;
    return f2 > 0 ? std::sqrt(f2) : 0;
}

bool pose_from_homography(const Homography& h, Camera& cam) {
    const double F = cam.focal, cx = cam.cx, cy = cam.cy;
    // Undoing the focal and centre leaves the two rotation columns and the translation, all times
    // one unknown scale.
    Vec3 c1 = {(h[0] - h[6] * cx) / F, (h[3] - h[6] * cy) / F, h[6]};
    Vec3 c2 = {(h[1] - h[7] * cx) / F, (h[4] - h[7] * cy) / F, h[7]};
    Vec3 c3 = {(h[2] - h[8] * cx) / F, (h[5] - h[8] * cy) / F, h[8]};
    double n1 = norm(c1), n2 = norm(c2);
    if (n1 < 1e-12 || n2 < 1e-12) return false;
    // Brings the average length of the two columns to 1: lengths 3 and 5 give k = 0.25, hence 0.75
    // and 1.25.
    double k = 2 / (n1 + n2);
    // The plane's origin in front of the camera.
    if (h[8] * k < 0) k = -k;
    Vec3 r1, r2;
    for (size_t i = 0; i < 3; ++i) r1[i] = k * c1[i], r2[i] = k * c2[i], cam.t[i] = k * c3[i];
    Vec3 r3 = unit(cross(r1, r2));
    // Noise leaves r1 and r2 not quite perpendicular, so the pair is rebuilt evenly around their
    // sum s, with q at right angles to it in the same plane. For r1 = x and r2 = y, s is (1, 1) /
    // root2 and q is (-1, 1) / root2, which gives x and y back.
    Vec3 s = unit({r1[0] + r2[0], r1[1] + r2[1], r1[2] + r2[2]});
    Vec3 q = unit(cross(r3, s));
    const double root2 = std::sqrt(2.0);
    for (size_t i = 0; i < 3; ++i) {
        cam.rot[i * 3] = (s[i] - q[i]) / root2;
        cam.rot[i * 3 + 1] = (s[i] + q[i]) / root2;
        cam.rot[i * 3 + 2] = r3[i];
    }
    return true;
}

std::array<double, 3> rotation_to_vector(const std::array<double, 9>& R) {
    // Rounding can push the cosine slightly past 1, where acos would return NaN.
    double m = std::clamp((R[0] + R[4] + R[8] - 1) / 2, -1.0, 1.0);
    double a = std::acos(m);
    if (a < 1e-9) return {0, 0, 0};
    // Near a half turn the off-diagonal differences used below vanish along with sin(a). The
    // diagonal still holds the axis, each entry being twice a squared component minus 1.
    if (std::fabs(a - std::numbers::pi) < 1e-6) {
        double x = std::sqrt(std::max((R[0] + 1) / 2, 0.0)) * a;
        double y = std::sqrt(std::max((R[4] + 1) / 2, 0.0)) * a;
        double z = std::sqrt(std::max((R[8] + 1) / 2, 0.0)) * a;
        if (R[1] < 0) y = -y;
        if (R[2] < 0) z = -z;
        return {x, y, z};
    }
    // Each difference is 2 sin(a) times an axis component. A quarter turn about z has R[3] - R[1]
    // = 2 and k = pi / 4, giving a z of pi / 2.
    double k = a / (2 * std::sin(a));
    return {(R[7] - R[5]) * k, (R[2] - R[6]) * k, (R[3] - R[1]) * k};
}

double reprojection_residuals(const Camera& cam, const std::vector<std::array<double, 3>>& world,
                              const std::vector<Point2>& picture, std::vector<double>& residuals) {
    residuals.resize(world.size() * 2);
    double sum = 0;
    const auto& R = cam.rot;
    for (size_t i = 0; i < world.size(); ++i) {
        const auto& X = world[i];
        double xc = R[0] * X[0] + R[1] * X[1] + R[2] * X[2] + cam.t[0];
        double yc = R[3] * X[0] + R[4] * X[1] + R[5] * X[2] + cam.t[1];
        double zc = R[6] * X[0] + R[7] * X[1] + R[8] * X[2] + cam.t[2];
        // A point not in front of the camera gets a huge but finite miss, so a trial pose that
        // puts it there scores badly without a division by zero.
        double u = 1e6, v = 1e6;
        if (zc > 1e-9) {
            u = cam.focal * xc / zc + cam.cx;
            v = cam.focal * yc / zc + cam.cy;
        }
        residuals[2 * i] = u - picture[i].x;
        residuals[2 * i + 1] = v - picture[i].y;
        sum += residuals[2 * i] * residuals[2 * i] + residuals[2 * i + 1] * residuals[2 * i + 1];
    }
    return sum;
}

double refine_pose(Camera& cam, const std::vector<std::array<double, 3>>& world,
                   const std::vector<Point2>& picture, bool refine_focal) {
    // With six parameters p[6] is carried along but never stepped.
    const int n = refine_focal ? 7 : 6;
    auto rv = rotation_to_vector(cam.rot);
    double p[7] = {rv[0], rv[1], rv[2], cam.t[0], cam.t[1], cam.t[2], cam.focal};
    std::vector<double> r, rp, rm, rc;
    double c = reprojection_residuals(camera_at(cam, p, refine_focal), world, picture, r);
    double lambda = 0.001;
    const size_t m = r.size();
    std::vector<double> J(size_t(n) * m);
    for (int iter = 0; iter < 60; ++iter) {
        for (int i = 0; i < n; ++i) {
            // Step sizes follow each parameter's scale: fixed for the rotation, relative for the
            // rest. A focal of 1000 is moved by 1 each way.
            double e = i < 3 ? 1e-6 : i < 6 ? std::max(std::fabs(p[i]), 1.0) * 1e-4 : std::max(p[6], 1.0) * 1e-3;
            double q[7];
            std::copy(p, p + 7, q);
            q[i] = p[i] + e;
            reprojection_residuals(camera_at(cam, q, refine_focal), world, picture, rp);
            q[i] = p[i] - e;
            reprojection_residuals(camera_at(cam, q, refine_focal), world, picture, rm);
            for (size_t k = 0; k < m; ++k) J[size_t(i) * m + k] = (rp[k] - rm[k]) / (2 * e);
        }
        // The normal equations J J^T and -J r, with J holding one row per parameter. The minus
        // sign makes the solution point downhill.
        double A[7][7] = {}, g[7] = {};
        for (int i = 0; i < n; ++i) {
            for (int j = 0; j < n; ++j)
                for (size_t k = 0; k < m; ++k) A[i][j] += J[size_t(i) * m + k] * J[size_t(j) * m + k];
            for (size_t k = 0; k < m; ++k) g[i] -= J[size_t(i) * m + k] * r[k];
        }
        bool accepted = false;
        for (int attempt = 0; attempt < 8 && !accepted; ++attempt) {
            double a[7 * 8];
            for (int i = 0; i < n; ++i) {
                for (int j = 0; j < n; ++j) a[i * (n + 1) + j] = A[i][j];
                // A larger lambda gives a shorter, more cautious step. The system is copied afresh
                // for each attempt, since the elimination works in place.
                a[i * (n + 1) + i] *= 1 + lambda;
                a[i * (n + 1) + n] = g[i];
            }
            if (!gauss_jordan(a, n, 1e-18)) {
                lambda *= 10;
                continue;
            }
            double cand[7];
            std::copy(p, p + 7, cand);
            for (int i = 0; i < n; ++i) cand[i] = p[i] + a[i * (n + 1) + n] / a[i * (n + 1) + i];
            // A focal this small is treated like a worse fit: more damping and another try.
            if (refine_focal && cand[6] <= 1) {
                lambda *= 10;
                continue;
            }
            double cc = reprojection_residuals(camera_at(cam, cand, refine_focal), world, picture, rc);
            // Only a strict improvement is taken, so the cost never rises, and a NaN cost is
            // refused too. r is swapped along with p because the next gradient needs the residuals
            // of the accepted pose.
            if (cc < c) {
                std::copy(cand, cand + 7, p);
                r.swap(rc);
                c = cc;
                lambda = std::max(lambda / 10, 1e-9);
                accepted = true;
            } else {
                lambda *= 10;
            }
        }
        // Eight refusals in a row end the search at the best pose found.
        if (!accepted) break;
    }
    cam = camera_at(cam, p, refine_focal);
    // Divides by points, not coordinates: a single point missed by (3, 4) gives 5. world must not
    // be empty.
    return std::sqrt(c / double(world.size()));
}

Value camera_value(const Camera& cam, double rms) {
    auto m = new_map();
    m->set("focal", make_real(cam.focal));
    m->set("cx", make_real(cam.cx));
    m->set("cy", make_real(cam.cy));
    m->set("rot", reals_value(cam.rot.data(), 9));
    m->set("t", reals_value(cam.t.data(), 3));
    auto pos = camera_centre(cam);
    m->set("pos", reals_value(pos.data(), 3));
    m->set("rms_px", make_real(rms));
    return make_map_value(std::move(m));
}

}  // namespace ovex::userland::velth
