/*
 * Gives shading its indirect light from what the target already holds. The diffuse lookup carries
 * a view-space point and normal into world space and leaves the interpolation to
 * irradiance_grid_lookup. The reflection lookup starts from the environment cube, picks the
 * tightest finished probe around the point, finds where the ray meets the surroundings that probe
 * recorded, and blends the two colours. Both only read the target, so the cubes, probes and grids
 * have to be in place before shading starts.
 */
#include "r3d/light/env_lookup.h"

#include <algorithm>
#include <cmath>

#include "r3d/light/env_cube.h"
#include "r3d/light/irradiance.h"
#include "r3d/target.h"

namespace ovex::userland::velth {

namespace {

double length3(const double a[3]) {
    return std::sqrt(a[0] * a[0] + a[1] * a[1] + a[2] * a[2]);
}

// Whether v lies in lo..hi, the bounds widened by a millionth of their
// size: a point rebuilt from depth on a surface that lies on a box face (a
// mirror floor at the box's floor) rounds to either side of it, and must
// fall inside everywhere, not in streaks.
bool within(double v, double lo, double hi) {
    const double slack = 1e-6 * (1 + std::max(std::fabs(lo), std::fabs(hi)));
    return v >= lo - slack && v <= hi + slack;
}

// The smallest-volume done probe whose box holds p (bounds inclusive); the
// first on a tie.
const R3dProbe* probe_at(const R3dTarget& t, const double p[3]) {
    const R3dProbe* best = nullptr;
    double best_volume = 0;
    for (const R3dProbe& pr : t.probes) {
        if (!pr.done || !pr.cube) continue;
        if (!within(p[0], pr.x0, pr.x1) || !within(p[1], pr.y0, pr.y1) || !within(p[2], pr.z0, pr.z1))
            continue;
        const double v = (pr.x1 - pr.x0) * (pr.y1 - pr.y0) * (pr.z1 - pr.z0);
        if (!best || v < best_volume) {
            best = &pr;
            best_volume = v;
        }
    }
    return best;
}

}  // namespace

bool irradiance_at(const R3dTarget& t, const double p[3], const double n[3], double& weight,
                   double irradiance[3]) {
    if (!t.frame_has_camera || t.irradiance_grids.empty()) return false;
    // The grids stand in the world: the point and normal leave view space.
    const auto& M = t.view_to_world;
    double pw[3], nw[3];
    for (int a = 0; a < 3; ++a) {
        pw[a] = M[4 * a] * p[0] + M[4 * a + 1] * p[1] + M[4 * a + 2] * p[2] + M[4 * a + 3];
        nw[a] = M[4 * a] * n[0] + M[4 * a + 1] * n[1] + M[4 * a + 2] * n[2];
    }
    // Scale in the matrix would change the normal's length, so it is made unit again; a near-zero
    // normal stays as it is rather than being divided by almost nothing.
    const double l = std::sqrt(nw[0] * nw[0] + nw[1] * nw[1] + nw[2] * nw[2]);
    if (l > 1e-12)
        for (double& c : nw) c /= l;
    return irradiance_grid_lookup(t, pw, nw, weight, irradiance);
}

bool reflection_lookup(const R3dTarget& t, const double p[3], const double r[3], double roughness,
                       double colour[3]) {
    const bool has_env = t.env_ready && t.env_cube;
    Rgb global{0, 0, 0};
    if (has_env) global = env_sample_rough(*t.env_cube, r, roughness);
    // Written before any return, so a false result still leaves a defined colour: black without an
    // environment.
    for (int c = 0; c < 3; ++c) colour[c] = global[c];
    const R3dProbe* pr = probe_at(t, p);
    if (!pr) return has_env;
    const double lo[3] = {pr->x0, pr->y0, pr->z0}, hi[3] = {pr->x1, pr->y1, pr->z1};
    const double centre[3] = {pr->x, pr->y, pr->z};
    // Distance along r to the box wall: the nearest exit over the three axes. With x0 = 0, x1 = 4,
    // p.x = 1 and r.x = 0.5, the x axis gives 6.
    double g = 1e300;
    for (int a = 0; a < 3; ++a) {
        if (std::fabs(r[a]) < 1e-12) continue;
        g = std::min(g, r[a] > 0 ? (hi[a] - p[a]) / r[a] : (lo[a] - p[a]) / r[a]);
    }
    if (g >= 1e300) g = 0;
    double v[3];
    for (int a = 0; a < 3; ++a) v[a] = p[a] + g * r[a] - centre[a];
    const EnvCube& cube = *pr->cube;
    if (!cube.depth.empty() && g > 0) {
        const double e = 2.0 / cube.size;
        double pc[3];
        for (int a = 0; a < 3; ++a) pc[a] = p[a] - centre[a];
        // Starts about four texels away from p so the ray does not hit its own surface: at size 64
        // and 2 units from the centre, 2 * 4 * 0.03125 = 0.25.
        const double s0 = std::min(std::max(0.1, length3(pc)) * 4 * e, g);
        auto point = [&](double w, double q[3]) {
            for (int a = 0; a < 3; ++a) q[a] = pc[a] + w * r[a];
        };
        double w_prev = s0;
        bool hit = false;
        for (int i = 1; i <= 24 && !hit; ++i) {
            const double f = i / 24.0;
            // Squared spacing puts the steps densest near p; step 12 of 24 has covered a quarter
            // of the span.
            const double w = (g - s0) * f * f + s0;
            double q[3];
            point(w, q);
            const double D = length3(q);
            if (D < 0.000001) continue;
            const double I = env_depth_fetch(cube, q);
            // A hit lies behind the recorded depth by no more than the texel error plus the last
            // step. Anything deeper is passing behind an object, and the march goes on.
            if (D >= I && 2 * e * D + (w - w_prev) >= D - I) {
                double a0 = w_prev, a1 = w;
                for (int k = 0; k < 5; ++k) {
                    const double mid = 0.5 * (a0 + a1);
                    double m[3];
                    point(mid, m);
                    if (env_depth_fetch(cube, m) <= length3(m))
                        a1 = mid;
                    else
                        a0 = mid;
                }
                point(a1, v);
                hit = true;
            }
            w_prev = w;
        }
        if (!hit) {
            const double stored = env_depth_fetch(cube, v);
            // With no hit, the wall point serves only if the probe saw it; when something nearer
            // hides it or no depth was recorded, the environment colour stands.
            if (stored < length3(v) * (1 - 2 * e) || stored >= 1e29) return has_env;
        }
    }
    const Rgb probe = env_sample_rough(cube, v, roughness);
    double w = 1;
    // Fades over the outer tenth of x and y only: 0.5 from a side of a box 10 wide gives weight
    // 0.5.
    for (int a = 0; a < 2; ++a) {
        const double extent = hi[a] - lo[a];
        if (extent > 0) w = std::min(w, std::min(hi[a] - p[a], p[a] - lo[a]) / (0.1 * extent));
    }
    w = std::clamp(w, 0.0, 1.0);
    for (int c = 0; c < 3; ++c) colour[c] = global[c] + (probe[c] - global[c]) * w;
    return true;
}

}  // namespace ovex::userland::velth
