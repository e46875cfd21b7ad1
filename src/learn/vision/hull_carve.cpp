/*
 * Turns silhouettes into a voxel solid and then into a float field, with HullGrid as the state
 * that the steps share. hull_grid sizes it, carve_hull writes the occupancy,
 * keep_largest_component thins it and smooth_density derives the density from whatever the
 * occupancy then holds, so smoothing comes last. Carving leaves the outermost layer empty, and the
 * smoothing loops stay inside that layer so that their neighbour reads remain within the grid.
 */
#include "learn/vision/hull_carve.h"

#include <algorithm>
#include <cmath>

namespace ovex::userland::velth {

bool project_point(const HullView& view, const double p[3], double& u, double& v, double& depth) {
    const Camera& c = view.camera;
    const auto& R = c.rot;
    double x = R[0] * p[0] + R[1] * p[1] + R[2] * p[2] + c.t[0];
    double y = R[3] * p[0] + R[4] * p[1] + R[5] * p[2] + c.t[1];
    depth = R[6] * p[0] + R[7] * p[1] + R[8] * p[2] + c.t[2];
    // The negated comparison also turns away a NaN depth, and it keeps the divisions below from
    // meeting zero.
    if (!(depth > 1e-9)) return false;
    u = c.focal * x / depth + c.cx;
    v = c.focal * y / depth + c.cy;
    return true;
}

HullGrid hull_grid(const Box& box, int32_t res) {
    HullGrid g;
    double sx = box[3] - box[0], sy = box[4] - box[1], sz = box[5] - box[2];
    // A 4 x 2 x 1 box with res 4 gets cell 1 and counts of 6, 4 and 3: the voxels that cover each
    // side plus one padding layer at either end. A flat side still gets one inner voxel.
    g.cell = std::max({sx, sy, sz}) / res;
    // The ratio is at most res (the longest side), so the conversion is safe.
    auto count = [&](double s) { return std::max(int32_t(std::ceil(s / g.cell)), int32_t(1)) + 2; };
    g.nx = count(sx), g.ny = count(sy), g.nz = count(sz);
    g.min = {box[0], box[1], box[2]};
    g.occupancy.assign(g.size(), 0);
    return g;
}

namespace {

// The three rows of R times one coordinate, for every voxel along an axis:
// the projection's sums are then formed from these in the same order as
// project_point, so the carving sees exactly the same numbers.
struct AxisTerms {
    // r0 and r1 feed the camera-space x and y sums, r2 the depth.
    std::vector<double> r0, r1, r2;
};

AxisTerms axis_terms(const Camera& c, int axis, int32_t n, double lo, double cell) {
    AxisTerms a;
    a.r0.resize(size_t(n)), a.r1.resize(size_t(n)), a.r2.resize(size_t(n));
    for (int32_t i = 0; i < n; ++i) {
        // Must agree with HullGrid::centre: index 1 is half a cell inside the box, index 0 half a
        // cell outside.
        double p = lo + (i - 0.5) * cell;
        a.r0[size_t(i)] = c.rot[size_t(axis)] * p;
        a.r1[size_t(i)] = c.rot[size_t(3 + axis)] * p;
        a.r2[size_t(i)] = c.rot[size_t(6 + axis)] * p;
    }
    return a;
}

}  // namespace

HullGrid carve_hull(const std::vector<HullView>& views, const Box& box, int32_t res, int32_t misses) {
    HullGrid g = hull_grid(box, res);
    // Five views need 3 and four need 2. The floor of 1 leaves the grid empty when there are no
    // views, where 0 would fill it.
    const int32_t need = std::max(int32_t((views.size() + 1) / 2), int32_t(1));
    std::vector<std::array<AxisTerms, 3>> terms;
    terms.reserve(views.size());
    for (const HullView& v : views)
        terms.push_back({axis_terms(v.camera, 0, g.nx, g.min[0], g.cell), axis_terms(v.camera, 1, g.ny, g.min[1], g.cell),
                         axis_terms(v.camera, 2, g.nz, g.min[2], g.cell)});
    const size_t nv = views.size();
    for (int32_t z = 1; z <= g.nz - 2; ++z)
        for (int32_t y = 1; y <= g.ny - 2; ++y) {
            uint8_t* row = g.occupancy.data() + g.index(0, y, z);
            for (int32_t x = 1; x <= g.nx - 2; ++x) {
                int32_t seen = 0, missed = 0;
                for (size_t k = 0; k < nv; ++k) {
                    const HullView& view = views[k];
                    const Camera& c = view.camera;
                    const auto& tx = terms[k][0];
                    const auto& ty = terms[k][1];
                    const auto& tz = terms[k][2];
                    double depth = tx.r2[size_t(x)] + ty.r2[size_t(y)] + tz.r2[size_t(z)] + c.t[2];
                    // A view with the voxel behind it, or outside its mask's rectangle, counts
                    // neither as seen nor as missed.
                    if (!(depth > 1e-9)) continue;
                    double cx = tx.r0[size_t(x)] + ty.r0[size_t(y)] + tz.r0[size_t(z)] + c.t[0];
                    double cy = tx.r1[size_t(x)] + ty.r1[size_t(y)] + tz.r1[size_t(z)] + c.t[1];
                    double u = c.focal * cx / depth + c.cx;
                    double v = c.focal * cy / depth + c.cy;
                    // u in [0, w) exactly when floor(u) is a column; NaN fails too.
                    if (!(u >= 0 && u < view.mask_w && v >= 0 && v < view.mask_h)) continue;
                    ++seen;
                    // Truncation equals floor here because u and v were just shown to be
                    // non-negative.
                    size_t at = size_t(int64_t(v)) * size_t(view.mask_w) + size_t(int64_t(u));
                    // One miss too many settles the voxel, so the remaining views are skipped;
                    // `seen` is then incomplete, but the test on `missed` already fails.
                    if (view.mask[at] < 128 && ++missed > misses) break;
                }
                row[x] = (missed <= misses && seen >= need) ? 1 : 0;
            }
        }
    return g;
}

uint64_t keep_largest_component(HullGrid& g) {
    const size_t n = g.size();
    std::vector<int32_t> labels(n, -1);
    std::vector<uint64_t> sizes;
    // Indices fit 32 bits (at most 514^3 voxels), which halves the stack's
    // worst case on a hull that fills the box.
    std::vector<uint32_t> stack;
    const int64_t nx = g.nx, ny = g.ny, nz = g.nz, plane = nx * ny;
    for (size_t start = 0; start < n; ++start) {
        if (!g.occupancy[start] || labels[start] >= 0) continue;
        const int32_t piece = int32_t(sizes.size());
        // Voxels are labelled when pushed, not when popped, so each enters the stack once at most
        // and `count` is exact.
        labels[start] = piece;
        stack.push_back(uint32_t(start));
        uint64_t count = 0;
        while (!stack.empty()) {
            const int64_t i = stack.back();
            stack.pop_back();
            ++count;
            int64_t x = i % nx, y = (i / nx) % ny, z = i / plane;
            // `ok` is tested before j is used, which keeps reads inside the grid and stops a step
            // along x or y from wrapping into the next row or plane.
            auto visit = [&](bool ok, int64_t j) {
                if (ok && g.occupancy[size_t(j)] && labels[size_t(j)] < 0) {
                    labels[size_t(j)] = piece;
                    stack.push_back(uint32_t(j));
                }
            };
            visit(x > 0, i - 1);
            visit(x + 1 < nx, i + 1);
            visit(y > 0, i - nx);
            visit(y + 1 < ny, i + nx);
            visit(z > 0, i - plane);
            visit(z + 1 < nz, i + plane);
        }
        sizes.push_back(count);
    }
    if (sizes.empty()) return 0;
    size_t best = 0;
    for (size_t k = 1; k < sizes.size(); ++k)
        if (sizes[k] > sizes[best]) best = k;
    for (size_t i = 0; i < n; ++i) g.occupancy[i] = labels[i] == int32_t(best) ? 1 : 0;
    return sizes[best];
}

void smooth_density(HullGrid& g, int32_t smooth) {
    const size_t n = g.size();
    g.density.resize(n);
    for (size_t i = 0; i < n; ++i) g.density[i] = g.occupancy[i] ? 1.0f : 0.0f;
    if (smooth <= 0) return;
    std::vector<float> next(n);
    const int64_t steps[3] = {1, g.nx, int64_t(g.nx) * g.ny};
    for (int32_t pass = 0; pass < smooth; ++pass)
        for (int axis = 0; axis < 3; ++axis) {
            // The full copy carries over the border values that the loops below don't write. The
            // swap at the end of each axis exchanges the buffers, so `f` has to be fetched afresh
            // every time.
            next = g.density;
            const float* f = g.density.data();
            const int64_t s = steps[axis];
            for (int32_t z = 1; z <= g.nz - 2; ++z)
                for (int32_t y = 1; y <= g.ny - 2; ++y) {
                    int64_t base = g.index(0, y, z);
                    for (int32_t x = 1; x <= g.nx - 2; ++x) {
                        int64_t i = base + x;
                        // Reading `f` and writing `next` keeps already averaged neighbours out of
                        // the mean. A lone occupied voxel falls to 1/3, 1/9 and then 1/27 over the
                        // three axes of one pass, so it drops below the 0.5 level.
                        next[size_t(i)] = (f[i - s] + f[i] + f[i + s]) / 3.0f;
                    }
                }
            g.density.swap(next);
        }
}

}  // namespace ovex::userland::velth
