/*
 * Adds reflections to the HDR colour by marching each reflective pixel's mirrored view ray through
 * the depth buffer. prepare_ssr_planes sizes and resets the planes before the fill writes them;
 * ssr_pass then copies the colour and runs ssr_pixel over the rows in parallel. Where a ray finds
 * no usable hit, the environment colour stored by the fill is added instead, so ssr_pass is needed
 * for that share too. Depths are 1/z throughout, with 0 for nothing drawn.
 */
#include "r3d/post/ssr.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "core/parallel/chunk_pool.h"
#include "r3d/target.h"

namespace ovex::userland::velth {

namespace {

struct SsrView {
    double cx, cy, f, fy;
    int W, H;
    const float* depth;
    bool inside(double sx, double sy) const { return sx >= 0 && sx < W && sy >= 0 && sy < H; }
    // Truncates to a pixel index, so callers check inside() first.
    float depth_at(double sx, double sy) const {
        return depth[static_cast<size_t>(static_cast<int>(sy)) * W + static_cast<int>(sx)];
    }
};

void ssr_pixel(R3dTarget& t, const SsrView& v, const std::vector<float>& copy, int x, int y) {
    const size_t p = static_cast<size_t>(y) * v.W + x;
    const float rv = t.ssr_planes[ssr_depth][p];
    // Skips pixels without a reflective surface, and those where another surface has since taken
    // over the depth; the exact comparison relies on both planes holding the same float.
    if (rv == 0 || rv != v.depth[p]) return;
    const double z = 1.0 / rv;
    const double P[3] = {(x + 0.5 - v.cx) / v.f * z, -(y + 0.5 - v.cy) / v.fy * z, z};
    const double pl = std::sqrt(P[0] * P[0] + P[1] * P[1] + P[2] * P[2]);
    const double V[3] = {P[0] / pl, P[1] / pl, P[2] / pl};
    const float* N = &t.ssr_planes[ssr_normal][p * 3];
    const double vn = V[0] * N[0] + V[1] * N[1] + V[2] * N[2];
    const double R[3] = {V[0] - 2 * vn * N[0], V[1] - 2 * vn * N[1], V[2] - 2 * vn * N[2]};
    const double rough = t.ssr_planes[ssr_roughness][p];
    const double mr = t.ssr_max_rough;
    // Full strength up to roughness 0.25, then a linear fade to 0 at the maximum: rough 0.45 with
    // a maximum of 0.65 gives 0.5. The test on mr also avoids a division by zero.
    const double a = (rough <= 0.25 || mr <= 0.25) ? 1.0 : std::max(0.0, (mr - rough) / (mr - 0.25));
    // Fades out rays that turn back towards the viewer: a cosine of 0 or more gives 1, -0.2 gives
    // 0.5, -0.4 gives 0.
    const double k = std::clamp((V[0] * R[0] + V[1] * R[1] + V[2] * R[2] + 0.4) / 0.4, 0.0, 1.0);
    const double s = a * k;
    double h[3] = {0, 0, 0}, w = 0;
    if (s > 0) {
        double step = z * 0.01 + 0.02, t1 = step, t0 = 0;
        auto at = [&](double tt, double q[3], double& sx, double& sy) {
            for (int i = 0; i < 3; ++i) q[i] = P[i] + R[i] * tt;
            sx = q[0] * v.f / q[2] + v.cx;
            sy = v.cy - q[1] * v.fy / q[2];
        };
        bool candidate = false;
        for (int tested = 1;; ++tested) {
            double q[3], sx, sy;
            at(t1, q, sx, sy);
            if (q[2] <= 0.05 || !v.inside(sx, sy)) break;
            const float d = v.depth_at(sx, sy);
            if (d > 0 && q[2] >= 1.0 / d) {
                candidate = true;
                break;
            }
            if (tested >= t.ssr_steps) break;
            // Steps grow with distance: at z = 10 the ray is tested at 0.12, then at 0.258.
            step *= 1.15;
            t0 = t1;
            t1 += step;
        }
        if (candidate) {
            // Bisection keeps t0 in front of the surface and t1 behind it; five halvings narrow
            // the last step to 1/32.
            for (int i = 0; i < 5; ++i) {
                const double mid = 0.5 * (t0 + t1);
                double q[3], sx, sy;
                at(mid, q, sx, sy);
                bool behind = false;
                if (q[2] > 0.05 && v.inside(sx, sy)) {
                    const float d = v.depth_at(sx, sy);
                    behind = d > 0 && q[2] >= 1.0 / d;
                }
                (behind ? t1 : t0) = mid;
            }
            double q[3], sx, sy;
            at(t1, q, sx, sy);
            if (q[2] > 0.05 && v.inside(sx, sy)) {
                const float d = v.depth_at(sx, sy);
                const double D = d > 0 ? 1.0 / d : 1e300;
                // Rejects a ray that passed well behind a thin object: at D = 10 and step 0.12 the
                // gap must stay under 0.42.
                if (D * 0.02 + 0.1 + step > q[2] - D) {
                    const size_t hp = static_cast<size_t>(static_cast<int>(sy)) * v.W + static_cast<int>(sx);
                    for (int c = 0; c < 3; ++c) h[c] = copy[hp * 3 + c];
                    const double m = std::min({sx, v.W - sx, sy, v.H - sy});
                    // Hits fade out near the border: on a 1920 x 1080 target, 54 pixels from the
                    // edge gives half weight.
                    w = s * std::clamp(m / (0.1 * std::min(v.W, v.H)), 0.0, 1.0);
                }
            }
        }
    }
    const float* e = &t.ssr_planes[ssr_env][p * 3];
    const float* r = &t.ssr_planes[ssr_weight][p * 3];
    float* out = &t.hdr_color[p * 3];
    for (int c = 0; c < 3; ++c) out[c] += static_cast<float>(((h[c] - e[c]) * w + e[c]) * r[c]);
}

}  // namespace

void prepare_ssr_planes(R3dTarget& t) {
    const size_t n = static_cast<size_t>(t.width) * static_cast<size_t>(t.height);
    const size_t per[5] = {1, 3, 1, 3, 3};
    for (int i = 0; i < 5; ++i) t.ssr_planes[i].resize(n * per[i]);
    // Resetting this plane is enough, since ssr_pixel reads the others only where it is nonzero.
    std::fill(t.ssr_planes[ssr_depth].begin(), t.ssr_planes[ssr_depth].end(), 0.0f);
}

void ssr_pass(R3dTarget& t) {
    const int W = t.width, H = t.height;
    const size_t n = static_cast<size_t>(W) * static_cast<size_t>(H);
    const size_t per[5] = {1, 3, 1, 3, 3};
    for (int i = 0; i < 5; ++i)
        if (t.ssr_planes[i].size() < n * per[i]) return;
    if (t.hdr_color.size() < n * 3 || t.depth.size() < n) return;
    // Rays read other pixels while rows are being written, so without the copy the result would
    // depend on thread order.
    const std::vector<float> copy(t.hdr_color.begin(), t.hdr_color.begin() + static_cast<long>(n * 3));
    // Has to match the jittered projection the frame was drawn with, so the pass belongs before
    // close_frame moves the jitter on.
    const SsrView v{W * 0.5 + t.taa_jitter[0], H * t.center_y + t.taa_jitter[1], t.focal,
                    t.focal * t.y_scale, W, H, t.depth.data()};
    velth_for_chunks(static_cast<uint64_t>(H), 8, n * 8, [&](uint64_t from, uint64_t end, uint64_t) {
        for (uint64_t y = from; y < end; ++y)
            for (int x = 0; x < W; ++x) ssr_pixel(t, v, copy, x, static_cast<int>(y));
    });
    t.hdr_dirty = true;
}

}  // namespace ovex::userland::velth
