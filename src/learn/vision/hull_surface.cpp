/*
 * Turns the density field into a triangle mesh with one vertex in each cell that the 0.5 level
 * crosses and one quad around each crossed grid edge. repair_density edits the grid in place to
 * remove spots where the solid meets itself only diagonally, so it has to run before
 * extract_hull_surface to have any effect on the mesh. Extraction places the vertices, derives
 * normals from sample_density, and only then emits quads, because the normals decide the winding.
 * mesh_volume and mesh_bounds measure a finished mesh.
 */
#include "learn/vision/hull_surface.h"

#include <algorithm>
#include <cmath>

namespace ovex::userland::velth {

namespace {

constexpr float kLevel = 0.5f;
constexpr float kLifted = 0.51f;  // just over the level: inside from then on
// Bits 0, 1 and 2 of a corner number are its x, y and z offsets, so the ends of each edge differ
// in a single bit: four edges along x, then four along y, then four along z.
constexpr int kEdges[12][2] = {{0, 1}, {2, 3}, {4, 5}, {6, 7}, {0, 2}, {1, 3},
                               {4, 6}, {5, 7}, {0, 4}, {1, 5}, {2, 6}, {3, 7}};

// The grid offsets of a cell's eight corners, in corner order.
std::array<int64_t, 8> corner_offsets(const HullGrid& g) {
    std::array<int64_t, 8> o{};
    const int64_t sy = g.nx, sz = int64_t(g.nx) * g.ny;
    // With nx = ny = 10, corner 5 (binary 101) is one step in x and one in z, an offset of 1 + 100
    // = 101.
    for (int i = 0; i < 8; ++i) o[size_t(i)] = (i & 1) + ((i >> 1) & 1) * sy + ((i >> 2) & 1) * sz;
    return o;
}

}  // namespace

// Returns how many samples were raised. Samples are only ever lifted over the level, never
// lowered, so the solid can only grow.
uint64_t repair_density(HullGrid& g) {
    const auto off = corner_offsets(g);
    float* d = g.density.data();
    auto inside = [&](int64_t i) { return d[i] > kLevel; };
    // Faces holding corner 0, each as its corners A, B, C, D.
    constexpr int kFaces[3][4] = {{0, 1, 2, 3}, {0, 1, 4, 5}, {0, 2, 4, 6}};
    uint64_t total = 0;
    // A fill can create a new diagonal contact in a cell already visited, so sweeps repeat until
    // one changes nothing, with 16 as the limit.
    for (int pass = 0; pass < 16; ++pass) {
        uint64_t changed = 0;
        auto fill = [&](int64_t i) {
            d[i] = kLifted;
            ++changed;
        };
        for (int32_t z = 0; z + 1 < g.nz; ++z)
            for (int32_t y = 0; y + 1 < g.ny; ++y)
                for (int32_t x = 0; x + 1 < g.nx; ++x) {
                    const int64_t base = g.index(x, y, z);
                    // The three faces not holding corner 0 are covered when the next cell along
                    // each axis is visited.
                    for (const auto& f : kFaces) {
                        int64_t a = base + off[size_t(f[0])], b = base + off[size_t(f[1])];
                        int64_t c = base + off[size_t(f[2])], e = base + off[size_t(f[3])];
                        bool ia = inside(a), ib = inside(b), ic = inside(c), ie = inside(e);
                        // With A and D inside but B and C outside, the solid touches itself only
                        // across the face's diagonal; raising one of the outside corners joins the
                        // two.
                        if (ia && ie && !ib && !ic)
                            fill(b);
                        else if (ib && ic && !ia && !ie)
                            fill(a);
                    }
                    int count = 0;
                    for (int i = 0; i < 8; ++i) count += inside(base + off[size_t(i)]);
                    if (count != 2) continue;
                    // Corners i and 7 - i are opposite ends of a space diagonal. With just two
                    // corners inside, such a pair meets only through the middle of the cell.
                    for (int i = 0; i < 4; ++i)
                        if (inside(base + off[size_t(i)]) && inside(base + off[size_t(7 - i)])) {
                            // The pair 0 and 7 gets corner 1, any other pair gets corner 0. What
                            // remains is a diagonal across a face, such as 1 to 7, which the face
                            // test handles.
                            fill(base + off[i == 0 ? 1 : 0]);
                            break;
                        }
                }
        total += changed;
        if (changed == 0) break;
    }
    return total;
}

// Trilinear interpolation at a position in sample indices, where whole numbers fall on samples;
// positions beyond the grid are clamped to its edge.
double sample_density(const HullGrid& g, double gx, double gy, double gz) {
    const int32_t n[3] = {g.nx, g.ny, g.nz};
    double c[3] = {gx, gy, gz};
    int32_t i[3];
    double f[3];
    for (int a = 0; a < 3; ++a) {
        // Staying just under the last index leaves room for the upper neighbour: n = 10 gives hi =
        // 8.999, so i is at most 8. This relies on n being at least 2.
        double hi = n[a] - 1.001;
        // Written so that NaN lands on 0 rather than in an integer conversion.
        c[a] = c[a] > 0 ? (c[a] < hi ? c[a] : hi) : 0;
        i[a] = int32_t(c[a]);
        f[a] = c[a] - i[a];
    }
    double sum = 0;
    for (int k = 0; k < 8; ++k) {
        int32_t p[3];
        double w = 1;
        for (int a = 0; a < 3; ++a) {
            // Bit a of k picks the lower or upper sample on axis a, and the eight weights add up
            // to 1.
            int32_t o = (k >> a) & 1;
            p[a] = std::min(i[a] + o, n[a] - 1);
            w *= o ? f[a] : 1 - f[a];
        }
        sum += w * double(g.density[size_t(g.index(p[0], p[1], p[2]))]);
    }
    return sum;
}

bool extract_hull_surface(const HullGrid& g, HullMesh& mesh) {
    mesh = {};
    const auto off = corner_offsets(g);
    const float* d = g.density.data();
    const int64_t cx = g.nx - 1, cy = g.ny - 1, cz = g.nz - 1;
    // There is one cell fewer than samples on each axis; -1 marks a cell that the surface does not
    // cross.
    std::vector<int32_t> cell_vertex(size_t(cx * cy * cz), -1);
    auto cell_at = [&](int64_t x, int64_t y, int64_t z) { return (z * cy + y) * cx + x; };
    for (int32_t z = 0; z < cz; ++z)
        for (int32_t y = 0; y < cy; ++y)
            for (int32_t x = 0; x < cx; ++x) {
                const int64_t base = g.index(x, y, z);
                float dv[8];
                int k = 0;
                for (int i = 0; i < 8; ++i) {
                    dv[i] = d[base + off[size_t(i)]] - kLevel;
                    k += dv[i] > 0;
                }
                if (k == 0 || k == 8) continue;
                double sum[3] = {0, 0, 0};
                int edges = 0;
                for (const auto& e : kEdges) {
                    float da = dv[e[0]], db = dv[e[1]];
                    if ((da > 0) == (db > 0)) continue;
                    // The ends lie on different sides, so the divisor is not zero. With da = 0.1
                    // and db = -0.4 the crossing is at t = 0.2, and an end exactly on the level
                    // counts as outside.
                    double t = double(da / (da - db));
                    for (int a = 0; a < 3; ++a) {
                        int oa = (e[0] >> a) & 1, ob = (e[1] >> a) & 1;
                        sum[a] += oa + (ob - oa) * t;
                    }
                    ++edges;
                }
                const int32_t at[3] = {x, y, z};
                std::array<double, 3> p{};
                // The vertex is the mean of the cell's edge crossings; the -0.5 matches the sample
                // positions given by HullGrid::centre.
                for (int a = 0; a < 3; ++a) p[size_t(a)] = (sum[a] / edges + at[a] - 0.5) * g.cell + g.min[size_t(a)];
                cell_vertex[size_t(cell_at(x, y, z))] = int32_t(mesh.positions.size());
                mesh.positions.push_back(p);
            }
    mesh.normals.resize(mesh.positions.size());
    for (size_t v = 0; v < mesh.positions.size(); ++v) {
        double gp[3];
        // Inverts the mapping used to place the vertex, back to sample indices.
        for (int a = 0; a < 3; ++a) gp[a] = (mesh.positions[v][size_t(a)] - g.min[size_t(a)]) / g.cell + 0.5;
        double gx = sample_density(g, gp[0] + 0.5, gp[1], gp[2]) - sample_density(g, gp[0] - 0.5, gp[1], gp[2]);
        double gy = sample_density(g, gp[0], gp[1] + 0.5, gp[2]) - sample_density(g, gp[0], gp[1] - 0.5, gp[2]);
        double gz = sample_density(g, gp[0], gp[1], gp[2] + 0.5) - sample_density(g, gp[0], gp[1], gp[2] - 0.5);
        double len = std::sqrt(gx * gx + gy * gy + gz * gz);
        // Density falls towards the outside, so the negated gradient points outwards. A flat field
        // gives a zero normal instead of a division by zero.
        mesh.normals[v] = len > 0 ? std::array<double, 3>{-gx / len, -gy / len, -gz / len} : std::array<double, 3>{0, 0, 0};
    }
    auto emit = [&](int32_t q0, int32_t q1, int32_t q2, int32_t q3) {
        if (q0 < 0 || q1 < 0 || q2 < 0 || q3 < 0) return;
        const auto& p0 = mesh.positions[size_t(q0)];
        const auto& p1 = mesh.positions[size_t(q1)];
        const auto& p2 = mesh.positions[size_t(q2)];
        double e1[3], e2[3];
        for (int a = 0; a < 3; ++a) e1[a] = p1[size_t(a)] - p0[size_t(a)], e2[a] = p2[size_t(a)] - p0[size_t(a)];
        double f[3] = {e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2], e1[0] * e2[1] - e1[1] * e2[0]};
        double dot = 0;
        for (int a = 0; a < 3; ++a) {
            double nsum = mesh.normals[size_t(q0)][size_t(a)] + mesh.normals[size_t(q1)][size_t(a)] +
                          mesh.normals[size_t(q2)][size_t(a)] + mesh.normals[size_t(q3)][size_t(a)];
            dot += nsum * f[a];
        }
        const uint32_t a0 = uint32_t(q0), a1 = uint32_t(q1), a2 = uint32_t(q2), a3 = uint32_t(q3);
        // Compares the first triangle's cross product with the sum of the four normals and
        // reverses the order if it faces inwards. Both orders split the quad along q0 to q2, and a
        // zero or NaN dot keeps the given order.
        if (!(dot < 0))
            mesh.indices.insert(mesh.indices.end(), {a0, a1, a2, a0, a2, a3});
        else
            mesh.indices.insert(mesh.indices.end(), {a0, a3, a2, a0, a2, a1});
    };
    auto vert = [&](int64_t x, int64_t y, int64_t z) { return cell_vertex[size_t(cell_at(x, y, z))]; };
    const int64_t sy = g.nx, sz = int64_t(g.nx) * g.ny;
    for (int32_t z = 0; z < g.nz; ++z)
        for (int32_t y = 0; y < g.ny; ++y)
            for (int32_t x = 0; x < g.nx; ++x) {
                const int64_t i = g.index(x, y, z);
                const bool in = d[i] > kLevel;
                const bool inner_y = y >= 1 && y <= g.ny - 2, inner_z = z >= 1 && z <= g.nz - 2;
                const bool inner_x = x >= 1 && x <= g.nx - 2;
                // An edge whose ends lie on different sides gets a quad joining the four cells
                // around it. The inner tests make sure all four exist, so edges running along the
                // grid's boundary are passed over.
                if (inner_y && inner_z && x + 1 < g.nx && in != (d[i + 1] > kLevel))
                    emit(vert(x, y - 1, z - 1), vert(x, y, z - 1), vert(x, y, z), vert(x, y - 1, z));
                if (inner_x && inner_z && y + 1 < g.ny && in != (d[i + sy] > kLevel))
                    emit(vert(x - 1, y, z - 1), vert(x, y, z - 1), vert(x, y, z), vert(x - 1, y, z));
                if (inner_x && inner_y && z + 1 < g.nz && in != (d[i + sz] > kLevel))
                    emit(vert(x - 1, y - 1, z), vert(x, y - 1, z), vert(x, y, z), vert(x - 1, y, z));
            }
    return !mesh.indices.empty();
}

double mesh_volume(const HullMesh& m) {
    double v = 0;
    for (size_t k = 0; k + 2 < m.indices.size(); k += 3) {
        const auto& a = m.positions[m.indices[k]];
        const auto& b = m.positions[m.indices[k + 1]];
        const auto& c = m.positions[m.indices[k + 2]];
        double cr[3] = {b[1] * c[2] - b[2] * c[1], b[2] * c[0] - b[0] * c[2], b[0] * c[1] - b[1] * c[0]};
        // Adds the signed volume of the tetrahedron from the origin to each triangle. For a closed
        // mesh wound outwards the sum is the enclosed volume wherever the origin lies; inward
        // winding makes it negative.
        v += (a[0] * cr[0] + a[1] * cr[1] + a[2] * cr[2]) / 6;
    }
    return v;
}

std::array<double, 6> mesh_bounds(const HullMesh& m) {
    // An empty mesh returns these starting values, with each minimum above its maximum.
    std::array<double, 6> b{1e30, 1e30, 1e30, -1e30, -1e30, -1e30};
    for (const auto& p : m.positions)
        for (size_t a = 0; a < 3; ++a) b[a] = std::min(b[a], p[a]), b[a + 3] = std::max(b[a + 3], p[a]);
    return b;
}

}  // namespace ovex::userland::velth
