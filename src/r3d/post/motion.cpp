/*
 * Works out how far the content of each pixel has moved on the screen since the previous frame.
 * motion_pass rebuilds the point seen at a pixel from its depth, finds where that point was
 * before, and projects it through the previous camera. The earlier place comes from a recorded
 * triangle if there is one, else from an instance's change of transform, which needs mat34_inverse
 * and mul, else the point counts as still. It has to run while the target still holds both frames'
 * transforms and cameras.
 */
#include "r3d/post/motion.h"

#include <cmath>
#include <unordered_map>
#include <vector>

#include "core/parallel/chunk_pool.h"
#include "r3d/target.h"

namespace ovex::userland::velth {

using M34 = std::array<double, 12>;

// Inverts the 3 x 3 part by cofactors, then derives the translation from it. Matrices are stored
// by rows, with the translation in entries 3, 7 and 11.
bool mat34_inverse(const M34& m, M34& out) {
    const double a = m[0], b = m[1], c = m[2], d = m[4], e = m[5], f = m[6], g = m[8], h = m[9],
                 i = m[10];
    const double A = e * i - f * h, B = f * g - d * i, C = d * h - e * g;
    const double det = a * A + b * B + c * C;
    // Written as a negated comparison so that a NaN determinant is refused as well.
    if (!(std::fabs(det) >= 1e-18)) return false;
    const double s = 1.0 / det;
    M34 r{};
    r[0] = A * s;
    r[1] = (c * h - b * i) * s;
    r[2] = (b * f - c * e) * s;
    r[4] = B * s;
    r[5] = (a * i - c * g) * s;
    r[6] = (c * d - a * f) * s;
    r[8] = C * s;
    r[9] = (b * g - a * h) * s;
    r[10] = (a * e - b * d) * s;
    // The new translation is the old one sent through the inverted 3 x 3 part and negated. A scale
    // of 2 with an offset of 6 becomes a scale of 0.5 with an offset of -3.
    for (int row = 0; row < 3; ++row)
        r[4 * row + 3] = -(r[4 * row] * m[3] + r[4 * row + 1] * m[7] + r[4 * row + 2] * m[11]);
    // The result is built aside and copied last, so m and out may be the same matrix.
    out = r;
    return true;
}

namespace {

// Applies b first, then a. The fourth row is taken as 0 0 0 1, which is why a's translation enters
// the last column only.
M34 mul(const M34& a, const M34& b) {
    M34 o{};
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 4; ++c) {
            double s = a[4 * r] * b[c] + a[4 * r + 1] * b[4 + c] + a[4 * r + 2] * b[8 + c];
            if (c == 3) s += a[4 * r + 3];
            o[4 * r + c] = s;
        }
    return o;
}

inline double dot(const double a[3], const std::array<double, 3>& b) {
    return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}

}  // namespace

void motion_pass(R3dTarget& t) {
    const int32_t W = t.width, H = t.height;
    const size_t n = static_cast<size_t>(W) * static_cast<size_t>(H);
    // Clearing comes before the early return and the skips below: a pixel that is passed over must
    // read as no motion, not as the last frame's value.
    t.motion.assign(2 * n, 0.0f);
    if (!t.prev_camera_valid || !t.frame_has_camera || n == 0) return;
    // Each instance's delta takes a point on it now to where it was.
    std::vector<M34> delta(t.frame_transforms.size());
    std::vector<uint8_t> has_delta(t.frame_transforms.size(), 0);
    for (size_t k = 0; k < t.frame_transforms.size() && k < t.frame_ids.size(); ++k) {
        auto prev = t.prev_transforms.find(t.frame_ids[k]);
        M34 inv;
        // An instance that is new in this frame, or whose transform cannot be inverted, gets no
        // delta and its points are treated as standing still.
        if (prev == t.prev_transforms.end() || !mat34_inverse(t.frame_transforms[k], inv)) continue;
        // The inverse takes a point from the world back to the instance, and the previous
        // transform puts it where the instance used to be.
        delta[k] = mul(prev->second, inv);
        has_delta[k] = 1;
    }
    const auto& v = t.view_to_world;
    const double right[3] = {v[0], v[4], v[8]}, up[3] = {v[1], v[5], v[9]},
                 fwd[3] = {v[2], v[6], v[10]}, pos[3] = {v[3], v[7], v[11]};
    const double f = t.focal, fy = f * t.y_scale;
    const double cx = W * 0.5, cy = H * t.center_y;
    const double jx = t.taa_jitter[0], jy = t.taa_jitter[1];
    const double fp = t.prev_focal;
    // Both per-pixel buffers must cover the frame exactly; otherwise objects' own movement is
    // ignored and just the camera's counts.
    const bool objects = t.ids_wanted && t.pixel_ids.size() == n && t.pixel_motion.size() == n;
    const float* depth = t.depth.data();
    float* out = t.motion.data();
    const auto& tris = t.motion_tris;
    const auto& ids = t.pixel_ids;
    const auto& tri_of = t.pixel_motion;
    const R3dTarget& c = t;
    velth_for_chunks(
        static_cast<uint64_t>(H), 16, static_cast<uint64_t>(n) * 4,
        [&](uint64_t first, uint64_t end, uint64_t) {
            for (uint64_t yy = first; yy < end; ++yy) {
                const int32_t y = static_cast<int32_t>(yy);
                for (int32_t x = 0; x < W; ++x) {
                    const size_t i =
                        static_cast<size_t>(y) * static_cast<size_t>(W) + static_cast<size_t>(x);
                    const double q = depth[i];
                    // The jitter is taken out of the pixel position here and again in the final
                    // difference, so an unmoved view gives zero motion.
                    const double a = (x + 0.5 - jx - cx) / f, b = -(y + 0.5 - jy - cy) / fy;
                    double P[3];
                    // The ray has length 1 along fwd, not unit length, so dividing it by q = 1 / z
                    // lands at depth z.
                    for (int k = 0; k < 3; ++k) P[k] = a * right[k] + b * up[k] + fwd[k];
                    // Where nothing was drawn, P stays a bare direction with no camera position
                    // added or subtracted. Such a background shifts when the camera turns but not
                    // when it travels.
                    if (q > 0) {
                        for (int k = 0; k < 3; ++k) P[k] = pos[k] + P[k] / q;
                        bool done = false;
                        if (objects) {
                            const int32_t ti = tri_of[i];
                            if (ti >= 0 && static_cast<size_t>(ti) < tris.size()) {
                                const MotionTri& m = tris[static_cast<size_t>(ti)];
                                const double px = x + 0.5, py = y + 0.5;
                                const double denom = (m.sy[1] - m.sy[2]) * (m.sx[0] - m.sx[2]) +
                                                     (m.sx[2] - m.sx[1]) * (m.sy[0] - m.sy[2]);
                                // A triangle seen edge-on has no usable screen weights; the
                                // instance's delta is tried instead.
                                if (std::fabs(denom) > 1e-12) {
                                    const double l1 = ((m.sy[1] - m.sy[2]) * (px - m.sx[2]) +
                                                       (m.sx[2] - m.sx[1]) * (py - m.sy[2])) /
                                                      denom;
                                    const double l2 = ((m.sy[2] - m.sy[0]) * (px - m.sx[2]) +
                                                       (m.sx[0] - m.sx[2]) * (py - m.sy[2])) /
                                                      denom;
                                    // Screen weights are scaled by iz and divided by their sum,
                                    // which makes the interpolation perspective-correct. Weights
                                    // of 0.5 and 0.5 with iz of 1 and 0.25 become 0.5 and 0.125,
                                    // so the nearer corner counts for 0.8 and the other for 0.2.
                                    const double w[3] = {l1 * m.iz[0], l2 * m.iz[1],
                                                         (1 - l1 - l2) * m.iz[2]};
                                    const double L = w[0] + w[1] + w[2];
                                    if (std::fabs(L) > 1e-12) {
                                        for (int k = 0; k < 3; ++k)
                                            P[k] = (w[0] * m.prev[k] + w[1] * m.prev[3 + k] +
                                                    w[2] * m.prev[6 + k]) /
                                                   L;
                                        done = true;
                                    }
                                }
                            }
                            const int32_t inst = ids[i];
                            // The triangle's earlier positions replace P outright, so the delta
                            // must not be applied on top of them.
                            if (!done && inst >= 0 &&
                                static_cast<size_t>(inst) < has_delta.size() &&
                                has_delta[static_cast<size_t>(inst)]) {
                                const M34& D = delta[static_cast<size_t>(inst)];
                                // The loop overwrites P while each row still needs all three old
                                // coordinates, hence the copies.
                                const double p0 = P[0], p1 = P[1], p2 = P[2];
                                for (int k = 0; k < 3; ++k)
                                    P[k] = D[4 * k] * p0 + D[4 * k + 1] * p1 + D[4 * k + 2] * p2 +
                                           D[4 * k + 3];
                            }
                        }
                        for (int k = 0; k < 3; ++k) P[k] -= c.prev_position[static_cast<size_t>(k)];
                    }
                    const double e = dot(P, c.prev_forward);
                    // A point behind the previous camera, or almost in its plane, has no sensible
                    // projection and keeps its zero motion.
                    if (!(e > 1e-6)) continue;
                    const double dx = (x + 0.5 - jx) - (W * 0.5 + dot(P, c.prev_right) / e * fp);
                    // Rows are counted downwards while prev_up points up, so the projected height
                    // is subtracted. This mirrors the minus sign in b.
                    const double dy =
                        (y + 0.5 - jy) - (H * c.center_y - dot(P, c.prev_up) / e * fp * c.y_scale);
                    out[2 * i] = static_cast<float>(dx);
                    out[2 * i + 1] = static_cast<float>(dy);
                }
            }
        });
}

}  // namespace ovex::userland::velth
