/*
 * Evaluates a signed distance field over a list of parts. part_set_distance is the entry point for
 * a whole list: it merges the solid parts in order, then subtracts the carving ones, calling
 * MeshPart::distance for each part that its bounding sphere does not rule out. Noise is added to
 * solids between those two steps, while carving parts stay smooth. The functions keep no state, so
 * results depend only on their arguments.
 */
#include "r3d/scene/mesh_field.h"

#include <algorithm>
#include <cmath>

#include "r3d/raster/srgb.h"

namespace ovex::userland::velth {

namespace {

// Zero counts as negative, which does no harm in distance(): each sign there multiplies the square
// of its own argument.
double sgn(double v) {
    return v > 0 ? 1.0 : -1.0;
}

double dist3(const double a[3], const double b[3]) {
    const double d0 = a[0] - b[0], d1 = a[1] - b[1], d2 = a[2] - b[2];
    return std::sqrt(d0 * d0 + d1 * d1 + d2 * d2);
}

}  // namespace

double MeshPart::distance(const double P[3], double& t) const {
    if (kind == 0) {
        const double ba[3] = {p1[0] - p0[0], p1[1] - p0[1], p1[2] - p0[2]};
        const double pa[3] = {P[0] - p0[0], P[1] - p0[1], P[2] - p0[2]};
        const double l2 = ba[0] * ba[0] + ba[1] * ba[1] + ba[2] * ba[2];
        const double y = pa[0] * ba[0] + pa[1] * ba[1] + pa[2] * ba[2];
        const double inv = 1 / std::max(1e-9, l2);
        t = std::clamp(y * inv, 0.0, 1.0);
        double x2 = 0;
        for (int k = 0; k < 3; ++k) {
            const double c = pa[k] * l2 - ba[k] * y;
            x2 += c * c;
        }
        // The comparisons pick the nearest feature: the sphere at p1, the sphere at p0, or the
        // slanted side between them. For ends (0,0,0) and (0,0,2), both radii 1, and P = (3,0,1),
        // x2 is 144 and the side case gives 12 * 0.25 - 1 = 2.
        const double rr = r0 - r1, a2 = l2 - rr * rr, z = y - l2;
        const double y2 = y * y * l2, z2 = z * z * l2;
        const double k = sgn(rr) * rr * rr * x2;
        if (k < sgn(z) * a2 * z2) return std::sqrt(x2 + z2) * inv - r1;
        if (k > sgn(y) * a2 * y2) return std::sqrt(x2 + y2) * inv - r0;
        return (std::sqrt(x2 * a2 * inv) + y * rr) * inv - r0;
    }
    const double o[3] = {P[0] - p0[0], P[1] - p0[1], P[2] - p0[2]};
    double q[3];
    for (int i = 0; i < 3; ++i)
        q[i] = axes[3 * i] * o[0] + axes[3 * i + 1] * o[1] + axes[3 * i + 2] * o[2];
    const double rx = radii[0], ry = radii[1], rz = radii[2];
    t = std::clamp((q[2] / rz + 1) * 0.5, 0.0, 1.0);
    if (kind == 1) {
        const double a = q[1] / ry, b = q[0] / rx, c = q[2] / rz;
        const double k0 = std::sqrt(a * a + b * b + c * c);
        const double e = q[1] / (ry * ry), f = q[0] / (rx * rx), g = q[2] / (rz * rz);
        const double k1 = std::sqrt(e * e + f * f + g * g);
        // An estimate that is exact for spheres: radius 2 and a point 4 away give k0 = 2, k1 = 1
        // and distance 2. At the centre k1 is 0, so the smallest radius stands in.
        if (k1 > 1e-12) return k0 * (k0 - 1) / k1;
        return -std::min({rx, ry, rz});
    }
    // The corner radius cannot exceed the smallest half-size, or the inner box would turn inside
    // out.
    const double v = std::min({round, rx, ry, rz});
    const double w[3] = {std::fabs(q[0]) - rx + v, std::fabs(q[1]) - ry + v,
                         std::fabs(q[2]) - rz + v};
    double out = 0;
    for (double c : w) out += std::max(c, 0.0) * std::max(c, 0.0);
    return std::sqrt(out) + std::min(std::max({w[0], w[1], w[2]}), 0.0) - v;
}

double fractal_noise3(double x, double y, double z) {
    double s = 0.3 * value_noise3(2.03 * x + 11.1, 2.03 * y, 2.03 * z);
    s += 0.55 * value_noise3(x, y, z);
    s += 0.15 * value_noise3(4.1 * x, 4.1 * y + 7.7, 4.1 * z);
    return s;
}

double part_set_distance(const std::vector<MeshPart>& parts, const double P[3]) {
    double f = 1e9;
    for (const MeshPart& p : parts) {
        if (p.carve) continue;
        const double s = dist3(P, p.centre);
        // A part at least blend farther than f changes nothing, as h would be 0 and the minimum
        // keeps f.
        if (s - p.reach > f + p.blend + p.rough) continue;
        double t;
        double d = p.distance(P, t);
        if (p.rough > 0) {
            const double n =
                fractal_noise3(13.7 * p.index + P[0] / p.velth, P[1] / p.velth, P[2] / p.velth);
            d -= (n - 0.5) * p.rough * 2;
        }
        if (p.blend <= 0) {
            f = std::min(f, d);
        } else {
            // Where both distances are 0 and blend is 0.8, h is 1 and f becomes -0.2, which fills
            // the joint.
            const double h = std::max(0.0, p.blend - std::fabs(f - d)) / p.blend;
            f = std::min(f, d) - h * h * p.blend * 0.25;
        }
    }
    for (const MeshPart& p : parts) {
        if (!p.carve) continue;
        const double s = dist3(P, p.centre);
        if (p.blend < s - p.reach) continue;
        double t;
        const double d = p.distance(P, t);
        // Cutting is max(f, -d) written as a negated minimum: f = -2 and d = -0.5 give 0.5, now
        // outside.
        const double m = std::min(d, -f);
        if (p.blend <= 0) {
            f = -m;
        } else {
            const double h = std::max(0.0, p.blend - std::fabs(-f - d)) / p.blend;
            f = -(m - h * h * p.blend * 0.25);
        }
    }
    return f;
}

void euler_matrix(double a, double b, double c, double out[9]) {
    constexpr double k = 0.017453292519943295;
    const double ca = std::cos(a * k), sa = std::sin(a * k);
    const double cb = std::cos(b * k), sb = std::sin(b * k);
    const double cg = std::cos(c * k), sg = std::sin(c * k);
    const double m[9] = {cb * ca,
                         sg * sb * ca - cg * sa,
                         sg * sa + cg * sb * ca,
                         cb * sa,
                         cg * ca + sg * sb * sa,
                         cg * sb * sa - sg * ca,
                         -sb,
                         sg * cb,
                         cg * cb};
    for (int i = 0; i < 9; ++i) out[i] = m[i];
}

}  // namespace ovex::userland::velth
