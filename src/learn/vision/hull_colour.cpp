/*
 * Colours mesh vertices in two stages. For each usable view, add_view projects the vertices, has
 * render_depth draw the triangles into a small depth buffer, and adds weighted picture samples for
 * the vertices that pass the visibility and facing tests. colour_hull_vertices then divides the
 * sums by the weights and spreads the colours along mesh edges to the vertices left over. The sums
 * and weights build up across views, while the projections and the depth buffer are scratch
 * storage refilled for each one.
 */
#include "learn/vision/hull_colour.h"

#include <algorithm>
#include <cmath>

namespace ovex::userland::velth {

namespace {

// The depth of a pixel no triangle covered; it is far enough that the visibility test passes
// there.
constexpr float kEmpty = 1e30f;

int32_t image_channel(const HullView& v, int32_t x, int32_t y, int shift) {
    return int32_t((v.image[size_t(y) * size_t(v.image_w) + size_t(x)] >> shift) & 255u);
}

// u and v end up in depth buffer pixels, not mask pixels, and mean something only when `front` is
// set.
struct Projected {
    bool front = false;
    double u = 0, v = 0, depth = 0;
};

// Draws the mesh's nearest depths into a bw x bh buffer.
void render_depth(const HullMesh& mesh, const std::vector<Projected>& pr, int32_t bw, int32_t bh,
                  std::vector<float>& buf) {
    for (size_t k = 0; k + 2 < mesh.indices.size(); k += 3) {
        const Projected& a = pr[mesh.indices[k]];
        const Projected& b = pr[mesh.indices[k + 1]];
        const Projected& c = pr[mesh.indices[k + 2]];
        // There is no clipping: a triangle with any corner not in front is left out whole, as that
        // corner has no usable u and v.
        if (!a.front || !b.front || !c.front) continue;
        double den = (a.v - c.v) * (c.u - b.u) + (b.v - c.v) * (a.u - c.u);
        // `den` is twice the signed area on screen, so edge-on triangles are dropped before the
        // division, and NaN with them.
        if (!(std::fabs(den) >= 1e-12)) continue;
        double lo_v = std::floor(std::min({a.v, b.v, c.v})), hi_v = std::ceil(std::max({a.v, b.v, c.v}));
        double lo_u = std::floor(std::min({a.u, b.u, c.u})), hi_u = std::ceil(std::max({a.u, b.u, c.u}));
        // Clamped as reals first, so a far-off vertex cannot overflow the conversion.
        int32_t r0 = int32_t(std::max(lo_v, 0.0)), r1 = int32_t(std::min(hi_v, double(bh - 1)));
        int32_t c0 = int32_t(std::max(lo_u, 0.0)), c1 = int32_t(std::min(hi_u, double(bw - 1)));
        for (int32_t py = r0; py <= r1; ++py) {
            double y = py + 0.5;
            for (int32_t px = c0; px <= c1; ++px) {
                double x = px + 0.5;
                double la = ((b.v - c.v) * (x - c.u) + (c.u - b.u) * (y - c.v)) / den;
                double lb = ((c.v - a.v) * (x - c.u) + (a.u - c.u) * (y - c.v)) / den;
                double lc = 1 - la - lb;
                // The slight tolerance keeps pixel centres on an edge shared by two triangles from
                // being lost to rounding in both.
                if (la < -1e-6 || lb < -1e-6 || lc < -1e-6) continue;
                float z = float(la * a.depth + lb * b.depth + lc * c.depth);
                float& cellv = buf[size_t(py) * size_t(bw) + size_t(px)];
                if (cellv > z) cellv = z;
            }
        }
    }
}

void add_view(const HullView& view, const HullMesh& mesh, double cell, std::vector<std::array<double, 3>>& sums,
              std::vector<double>& weights, std::vector<Projected>& pr, std::vector<float>& buf) {
    // The buffer is at most 640 wide and never larger than the mask: 1280 x 960 gives s = 0.5 and
    // 640 x 480, while a mask 320 wide keeps s = 1.
    const double s = std::min(640.0 / view.mask_w, 1.0);
    const int32_t bw = std::max(int32_t(s * view.mask_w), int32_t(1));
    const int32_t bh = std::max(int32_t(view.mask_h * s), int32_t(1));
    buf.assign(size_t(bw) * size_t(bh), kEmpty);
    const size_t n = mesh.positions.size();
    pr.assign(n, {});
    for (size_t i = 0; i < n; ++i) {
        Projected& p = pr[i];
        p.front = project_point(view, mesh.positions[i].data(), p.u, p.v, p.depth);
        p.u *= s, p.v *= s;
    }
    render_depth(mesh, pr, bw, bh, buf);
    auto centre = camera_centre(view.camera);
    for (size_t i = 0; i < n; ++i) {
        const Projected& p = pr[i];
        if (!p.front) continue;
        if (!(p.u >= 0 && p.u < bw && p.v >= 0 && p.v < bh)) continue;
        const int32_t ix = int32_t(p.u), iy = int32_t(p.v);
        // The nearest depth in the 3 x 3 block decides, so a vertex right beside a closer part
        // counts as hidden. The slack of 1.5 cells allows for depth changes across the vertex's
        // own surface.
        float zmin = kEmpty;
        for (int32_t y = std::max(iy - 1, 0); y <= std::min(iy + 1, bh - 1); ++y)
            for (int32_t x = std::max(ix - 1, 0); x <= std::min(ix + 1, bw - 1); ++x)
                zmin = std::min(zmin, buf[size_t(y) * size_t(bw) + size_t(x)]);
        if (p.depth > double(zmin) + 1.5 * cell) continue;
        const auto& pos = mesh.positions[i];
        const auto& nrm = mesh.normals[i];
        double d[3] = {centre[0] - pos[0], centre[1] - pos[1], centre[2] - pos[2]};
        double len = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
        double cosine = (d[0] * nrm[0] + d[1] * nrm[1] + d[2] * nrm[2]) / len;
        // Drops views more than about 87 degrees off the normal. A zero normal gives cosine 0 and
        // fails too, as does the NaN from a vertex at the camera centre.
        if (!(cosine > 0.05)) continue;
        // The cube favours frontal views: one head-on weighs 1, one at 60 degrees 0.125.
        const double w = cosine * cosine * cosine;
        // Splits a coordinate into two neighbouring pixels and a blend fraction, clamped at the
        // borders: with size 4, -0.3 gives pixels 0 and 1 with f = 0, and 3.4 gives pixel 3 twice.
        auto axis = [](double c, int32_t size, int32_t& i0, int32_t& i1, double& f) {
            double fl = std::floor(c);
            fl = fl < 0 ? 0 : (fl > size - 1 ? size - 1 : fl);
            i0 = int32_t(fl);
            f = std::clamp(c - fl, 0.0, 1.0);
            i1 = std::min(i0 + 1, size - 1);
        };
        int32_t x0, x1, y0, y1;
        double fx, fy;
        // Dividing by s undoes the buffer scaling, and the 0.5 shifts to coordinates in which
        // whole numbers are pixel centres.
        axis(p.u / s - 0.5, view.image_w, x0, x1, fx);
        axis(p.v / s - 0.5, view.image_h, y0, y1, fy);
        const int shifts[3] = {16, 8, 0};
        for (int ch = 0; ch < 3; ++ch) {
            int sh = shifts[ch];
            double value = (1 - fy) * ((1 - fx) * image_channel(view, x0, y0, sh) + fx * image_channel(view, x1, y0, sh)) +
                           fy * ((1 - fx) * image_channel(view, x0, y1, sh) + fx * image_channel(view, x1, y1, sh));
            sums[i][size_t(ch)] += value * w / 255;
        }
        weights[i] += w;
    }
}

}  // namespace

uint64_t colour_hull_vertices(const std::vector<HullView>& views, const HullMesh& mesh, double cell,
                              std::vector<std::array<double, 3>>& colours) {
    const size_t n = mesh.positions.size();
    std::vector<std::array<double, 3>> sums(n, {0, 0, 0});
    std::vector<double> weights(n, 0);
    std::vector<Projected> pr;
    std::vector<float> buf;
    for (const HullView& v : views)
        if (v.image && v.image_w > 0 && v.image_h > 0 && v.mask_w > 0 && v.mask_h > 0)
            add_view(v, mesh, cell, sums, weights, pr, buf);
    // Mid-grey remains on vertices that no coloured vertex can reach along the edges.
    colours.assign(n, {0.5, 0.5, 0.5});
    std::vector<uint8_t> marked(n, 0);
    uint64_t coloured = 0;
    for (size_t i = 0; i < n; ++i)
        if (weights[i] > 0) {
            ++coloured;
            marked[i] = 1;
            for (size_t c = 0; c < 3; ++c) colours[i][c] = sums[i][c] / weights[i];
        }
    if (coloured == 0) return 0;
    std::vector<std::vector<uint32_t>> near(n);
    for (size_t k = 0; k + 2 < mesh.indices.size(); k += 3) {
        uint32_t a = mesh.indices[k], b = mesh.indices[k + 1], c = mesh.indices[k + 2];
        // One direction per triangle edge is enough on a closed, consistently wound mesh, since
        // the triangle across the edge adds the reverse.
        near[a].push_back(b), near[b].push_back(c), near[c].push_back(a);
    }
    std::vector<uint32_t> noted;
    do {
        noted.clear();
        for (size_t i = 0; i < n; ++i) {
            if (marked[i]) continue;
            double acc[3] = {0, 0, 0};
            uint32_t count = 0;
            for (uint32_t j : near[i])
                if (marked[j]) {
                    for (size_t c = 0; c < 3; ++c) acc[c] += colours[j][c];
                    ++count;
                }
            if (count == 0) continue;
            for (size_t c = 0; c < 3; ++c) colours[i][c] = acc[c] / count;
            noted.push_back(uint32_t(i));
        }
        // Marking waits until the sweep is over, so colour advances one ring of neighbours per
        // round and does not depend on vertex order. The loop ends because every further round
        // must have marked a new vertex.
        for (uint32_t i : noted) marked[i] = 1;
    } while (!noted.empty());
    return coloured;
}

}  // namespace ovex::userland::velth
