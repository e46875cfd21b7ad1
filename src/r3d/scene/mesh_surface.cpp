/*
 * Turns a list of parts into a triangle mesh through a sampled Grid. build_mesh_surface boxes the
 * non-carving parts, samples part_set_distance over the box, puts one vertex in a cube whose
 * corners differ in sign, and joins the vertices of four neighbouring cubes into a quad where a
 * grid edge crosses the surface. shade_vertex then finishes the vertices in parallel chunks,
 * needing just the parts and a start position. Negative distance means inside throughout, and the
 * cube pass must end before shading because it fixes the vertex count.
 */
#include "r3d/scene/mesh_surface.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "core/parallel/chunk_pool.h"

namespace ovex::userland::velth {

namespace {

// A corner number holds its offsets as bits: bit 0 is x, bit 1 is y, bit 2 is z. The two corners
// of a pair differ in one bit, so the rows run four x edges, four y edges, four z edges.
constexpr int edge_corners[12][2] = {{0, 1}, {2, 3}, {4, 5}, {6, 7}, {0, 2}, {1, 3},
                                     {4, 6}, {5, 7}, {0, 4}, {1, 5}, {2, 6}, {3, 7}};

// Samples lie with x running fastest, then y, then z: with nx = 10 and ny = 5, the point (1, 2, 3)
// is at 1 + 10 * (2 + 5 * 3) = 171.
struct Grid {
    double lo[3];
    double cell;
    int64_t nx, ny, nz;
    std::vector<float> field;
    size_t at(int64_t i, int64_t j, int64_t k) const {
        return static_cast<size_t>(i + nx * (j + ny * k));
    }
    bool inside(size_t s) const { return field[s] < 0; }  // NaN is outside
};

// Central differences, left undivided: g is the true gradient times 2w, so a caller that needs the
// slope itself must divide by 2w.
void gradient(const std::vector<MeshPart>& parts, const double P[3], double w, double g[3]) {
    for (int a = 0; a < 3; ++a) {
        double hi[3] = {P[0], P[1], P[2]}, lo[3] = {P[0], P[1], P[2]};
        hi[a] += w;
        lo[a] -= w;
        g[a] = part_set_distance(parts, hi) - part_set_distance(parts, lo);
    }
}

struct Candidate {
    double d, t;
    const MeshPart* part;
};

void shade_vertex(const std::vector<MeshPart>& parts, int32_t bones, double cell,
                  const std::array<double, 3>& start, MeshVertex& out,
                  std::vector<Candidate>& cands, std::vector<double>& acc) {
    const double w = cell * 0.25;
    double P[3] = {start[0], start[1], start[2]};
    double g[3];
    // Two Newton steps pull the point onto the zero surface. G is the squared slope, so the step
    // is gradient * e / G: with a slope of 2 and e = 0.2 the point moves 0.2 * 2 / 4 = 0.1.
    for (int round = 0; round < 2; ++round) {
        const double e = part_set_distance(parts, P);
        gradient(parts, P, w, g);
        const double G = (g[0] * g[0] + g[1] * g[1] + g[2] * g[2]) / (4 * w * w);
        // Where the field is flat the division would blow up, so the point stays put.
        if (G > 1e-9)
            for (int a = 0; a < 3; ++a) P[a] -= g[a] * (e / (2 * w) / G);
    }
    gradient(parts, P, w, g);
    const double gl = std::sqrt(g[0] * g[0] + g[1] * g[1] + g[2] * g[2]);
    double N[3] = {0, 0, 1};
    if (gl > 1e-12)
        for (int a = 0; a < 3; ++a) N[a] = g[a] / gl;
    cands.clear();
    double h = 1e9;
    for (const MeshPart& p : parts) {
        if (p.carve) continue;
        const double dc[3] = {P[0] - p.centre[0], P[1] - p.centre[1], P[2] - p.centre[2]};
        // Centre distance less reach estimates how near the part can be. Parts more than 6 beyond
        // the nearest so far are skipped, as their exponential weights would be negligible.
        if (std::sqrt(dc[0] * dc[0] + dc[1] * dc[1] + dc[2] * dc[2]) - p.reach > h + 6) continue;
        double t;
        const double d = p.distance(P, t);
        h = std::min(h, d);
        cands.push_back({d, t, &p});
    }
    double l = 0.8;
    // The exact comparison works because h was copied from one of these distances; on a tie the
    // earlier part gives its blend.
    for (const Candidate& c : cands)
        if (c.d == h) {
            l = c.part->blend;
            break;
        }
    std::fill(acc.begin(), acc.end(), 0.0);
    double sum_c[3] = {0, 0, 0}, sum_s = 0, sum_g = 0, sum_w = 0;
    for (const Candidate& c : cands) {
        const MeshPart& p = *c.part;
        const double m = std::min(l, p.blend);
        // Width of the colour blend. It is 0.35 for m from 0.35 to 1, grows above that (m = 2
        // gives 0.7) and shrinks fast below, so m = 0.0875 gives 0.35 * 0.125 = 0.04375. The floor
        // of 0.01 keeps the division below finite.
        const double U =
            m >= 0.35 ? std::max(0.35 * m, 0.35) : std::fmax(0.35 * std::pow(m / 0.35, 1.5), 0.01);
        // The nearest part weighs exactly 1 and the others less, so the exponent cannot overflow.
        const double W = std::exp((h - c.d) / U);
        double col[3];
        for (int k = 0; k < 3; ++k) {
            // Shifts of 16, 8 and 0 take red, green and blue from a packed colour: 0xFF8000 gives
            // 255, 128, 0.
            const int sh = 16 - 8 * k;
            col[k] = (p.col >> sh & 0xFF) * (1 - c.t) + (p.col2 >> sh & 0xFF) * c.t;
        }
        if (p.mottle > 0) {
            // The index offset gives parts different patterns. Noise of 0.5 leaves the colour
            // alone; 0.75 with a mottle of 0.5 scales it by 1.225.
            const double n = fractal_noise3(3.1 * p.index + P[0] * (1 / p.velth),
                                            P[1] * (1 / p.velth), P[2] * (1 / p.velth));
            for (double& v : col) v *= (n - 0.5) * p.mottle * 1.8 + 1;
        }
        for (int k = 0; k < 3; ++k) sum_c[k] += col[k] * W;
        sum_s += p.shine * W;
        sum_g += p.glow * W;
        sum_w += W;
        // Bones blend with their own width, rising with the square of q: m = 0.185 gives q = 0.5
        // and S = 0.3. p.bone must be below the bone count, since it indexes acc.
        const double q = std::clamp((m - 0.02) / 0.33, 0.0, 1.0);
        const double S = std::max(1.2 * q * q, 0.01);
        acc[static_cast<size_t>(p.bone)] += std::exp((h - c.d) / S);
    }
    int32_t a = 0;
    for (int32_t b = 1; b < bones; ++b)
        if (acc[static_cast<size_t>(b)] > acc[static_cast<size_t>(a)]) a = b;
    // The runner-up search starts from the lowest index other than a. With a single bone both
    // slots name it, and the two weights still add up to 1.
    int32_t b = a;
    if (bones > 1) {
        b = a == 0 ? 1 : 0;
        for (int32_t c = 0; c < bones; ++c)
            if (c != a && acc[static_cast<size_t>(c)] > acc[static_cast<size_t>(b)]) b = c;
    }
    const double total = acc[static_cast<size_t>(a)] + acc[static_cast<size_t>(b)];
    const double weight = total > 0 ? acc[static_cast<size_t>(a)] / total : 1.0;
    // Darkens creases: a probe 2.5 out along the normal reads 2.5 on an open flat surface, while a
    // reading of 1.5 between parts scales the colour by 0.6, and never below 0.35.
    const double probe[3] = {P[0] + 2.5 * N[0], P[1] + 2.5 * N[1], P[2] + 2.5 * N[2]};
    const double o = std::clamp(part_set_distance(parts, probe) / 2.5, 0.35, 1.0);
    const double T = std::max(sum_w, 1e-9);
    for (int k = 0; k < 3; ++k) {
        out.pos[k] = static_cast<float>(P[k]);
        out.normal[k] = static_cast<float>(N[k]);
        out.color[k] = static_cast<float>(sum_c[k] / T / 255 * o);
    }
    out.shine = static_cast<float>(sum_s / T);
    out.glow = static_cast<float>(sum_g / T);
    out.j0 = static_cast<uint8_t>(a);
    out.j1 = static_cast<uint8_t>(b);
    out.w0 = static_cast<float>(weight);
}

}  // namespace

// Both refusals come before the first write to out, so a failed call leaves the mesh as it was.
bool build_mesh_surface(const std::vector<MeshPart>& parts, int32_t bones, double cell,
                        R3dMesh& out, std::string& err) {
    double lo[3] = {1e9, 1e9, 1e9}, hi[3] = {-1e9, -1e9, -1e9};
    bool any = false;
    for (const MeshPart& p : parts) {
        if (p.carve) continue;
        any = true;
        // The two extra cells leave a margin of samples around the parts, because the quad loop
        // below does not visit the grid's border.
        const double e = p.blend + p.reach + 2 * cell;
        for (int a = 0; a < 3; ++a) {
            lo[a] = std::min(lo[a], p.centre[a] - e);
            hi[a] = std::max(hi[a], p.centre[a] + e);
        }
    }
    if (!any) {
        err = "r3d_mesh(): every part carves; nothing is left to mesh";
        return false;
    }
    Grid g;
    g.cell = cell;
    int64_t dims[3];
    for (int a = 0; a < 3; ++a) {
        g.lo[a] = lo[a];
        // One more sample than cells: a side of 9.8 with a cell of 0.5 takes 20 cells and 21
        // samples.
        const double n = std::trunc(std::ceil((hi[a] - lo[a]) / cell)) + 1;
        // A box too large (or not finite) for 32-bit dimensions is refused
        // before the product is taken.
        if (!(n >= 1 && n <= 2147483647.0)) {
            err = "r3d_mesh(): too fine a cell for the model's size";
            return false;
        }
        dims[a] = static_cast<int64_t>(n);
    }
    g.nx = dims[0];
    g.ny = dims[1];
    g.nz = dims[2];
    // Taken in double because three 31-bit sizes can overflow 64 bits. Passing this limit makes
    // the integer product below exact and keeps vertex numbers within int32_t.
    const double count =
        static_cast<double>(g.nx) * static_cast<double>(g.ny) * static_cast<double>(g.nz);
    if (count > static_cast<double>(r3d_mesh_max_samples)) {
        err = "r3d_mesh(): too fine a cell for the model's size";
        return false;
    }
    const size_t samples = static_cast<size_t>(g.nx * g.ny * g.nz);
    g.field.assign(samples, 0.0f);
    // A z slice writes its own samples and no others, so slices can run in any order.
    velth_for_chunks(static_cast<uint64_t>(g.nz), 1, samples * 8,
                     [&](uint64_t first, uint64_t end, uint64_t) {
                         for (uint64_t k = first; k < end; ++k)
                             for (int64_t j = 0; j < g.ny; ++j)
                                 for (int64_t i = 0; i < g.nx; ++i) {
                                     const double P[3] = {g.lo[0] + i * cell, g.lo[1] + j * cell,
                                                          g.lo[2] + static_cast<double>(k) * cell};
                                     g.field[g.at(i, j, static_cast<int64_t>(k))] =
                                         static_cast<float>(part_set_distance(parts, P));
                                 }
                     });
    // Maps a cube, named by its lowest corner, to its vertex number; -1 means the surface does not
    // cross it.
    std::vector<int32_t> cube(samples, -1);
    std::vector<std::array<double, 3>> positions;
    for (int64_t k = 0; k + 1 < g.nz; ++k)
        for (int64_t j = 0; j + 1 < g.ny; ++j)
            for (int64_t i = 0; i + 1 < g.nx; ++i) {
                float v[8];
                int inside = 0;
                for (int c = 0; c < 8; ++c) {
                    v[c] = g.field[g.at(i + (c & 1), j + (c >> 1 & 1), k + (c >> 2))];
                    inside += v[c] < 0;
                }
                if (inside == 0 || inside == 8) continue;
                double sum[3] = {0, 0, 0};
                int crossings = 0;
                for (const auto& e : edge_corners) {
                    const float va = v[e[0]], vb = v[e[1]];
                    if ((va < 0) == (vb < 0)) continue;
                    // Fraction of the edge at which the field reaches zero: va = -1 and vb = 3
                    // give 0.25. The signs differ here, so the divisor is not zero.
                    const double t = va / static_cast<double>(va - vb);
                    for (int a = 0; a < 3; ++a) {
                        const int ca = e[0] >> a & 1, cb = e[1] >> a & 1;
                        // Along the two axes the edge does not follow, ca equals cb and is added
                        // as it is: edge {1, 3} at t = 0.25 adds (1, 0.25, 0).
                        sum[a] += ca + (cb - ca) * t;
                    }
                    ++crossings;
                }
                const double inv = 1.0 / crossings;
                const double idx[3] = {static_cast<double>(i), static_cast<double>(j),
                                       static_cast<double>(k)};
                std::array<double, 3> p;
                for (int a = 0; a < 3; ++a) p[a] = g.lo[a] + (idx[a] + sum[a] * inv) * cell;
                cube[g.at(i, j, k)] = static_cast<int32_t>(positions.size());
                positions.push_back(p);
            }
    out.indices.clear();
    // Starts at 1 because a quad reaches back to the cubes at i - 1, j - 1 and k - 1.
    for (int64_t k = 1; k + 1 < g.nz; ++k)
        for (int64_t j = 1; j + 1 < g.ny; ++j)
            for (int64_t i = 1; i + 1 < g.nx; ++i) {
                const size_t s = g.at(i, j, k);
                const bool in = g.inside(s);
                for (int axis = 0; axis < 3; ++axis) {
                    const size_t nb = axis == 0   ? g.at(i + 1, j, k)
                                      : axis == 1 ? g.at(i, j + 1, k)
                                                  : g.at(i, j, k + 1);
                    if (in == g.inside(nb)) continue;
                    // The four cubes around the edge, in ring order f, gg, h, o, so that the
                    // diagonal from f to h splits the quad into two triangles.
                    size_t f, gg, h = g.at(i, j, k), o;
                    if (axis == 0) {
                        f = g.at(i, j - 1, k - 1);
                        gg = g.at(i, j, k - 1);
                        o = g.at(i, j - 1, k);
                    } else if (axis == 1) {
                        f = g.at(i - 1, j, k - 1);
                        gg = g.at(i - 1, j, k);
                        o = g.at(i, j, k - 1);
                    } else {
                        f = g.at(i - 1, j - 1, k);
                        gg = g.at(i, j - 1, k);
                        o = g.at(i - 1, j, k);
                    }
                    const int32_t vf = cube[f], vg = cube[gg], vh = cube[h], vo = cube[o];
                    // A cube without a vertex drops the quad, as -1 would become a huge index when
                    // cast.
                    if (vf < 0 || vg < 0 || vh < 0 || vo < 0) continue;
                    const uint32_t F = static_cast<uint32_t>(vf), G = static_cast<uint32_t>(vg),
                                   H = static_cast<uint32_t>(vh), O = static_cast<uint32_t>(vo);
                    // Winding follows the side that is outside, so the cross product of a
                    // triangle's edges points out of the solid; draw_mesh_thing culls by that.
                    if (in)
                        out.indices.insert(out.indices.end(), {F, G, H, F, H, O});
                    else
                        out.indices.insert(out.indices.end(), {F, H, G, F, O, H});
                }
            }
    out.vertices.assign(positions.size(), MeshVertex{});
    velth_for_chunks(positions.size(), 256, positions.size() * 64,
                     [&](uint64_t first, uint64_t end, uint64_t) {
                         // Scratch belongs to the chunk, so vertices reuse its memory without
                         // sharing it between threads.
                         std::vector<Candidate> cands;
                         std::vector<double> acc(static_cast<size_t>(std::max(bones, 1)), 0.0);
                         for (uint64_t v = first; v < end; ++v)
                             shade_vertex(parts, std::max(bones, 1), cell, positions[v],
                                          out.vertices[v], cands, acc);
                     });
    return true;
}

}  // namespace ovex::userland::velth
