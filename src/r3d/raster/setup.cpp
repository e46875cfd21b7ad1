/*
 * Turns one view-space triangle into at most two screen parts ready for filling. setup_triangle
 * clips against the near plane, picks up to eight point lights, projects the corners and cuts the
 * resulting polygon into a fan. edge_setup then gives each fan triangle its pixel box, three edge
 * functions and the planes of the values divided by z. A fan triangle that edge_setup rejects is
 * taken off `out` again.
 */
#include "r3d/raster/setup.h"

#include <algorithm>
#include <cmath>

#include "r3d/raster/flat.h"
#include "r3d/target.h"

namespace ovex::userland::velth {

namespace {

// Lets loops treat the vertex as an array, so the 14 doubles of ViewVertex must stay together,
// first and in order: 0-2 position, 3-4 u and v, 5-7 r g b, 8-10 nx ny nz, 11-13 ex ey ez.
double* doubles(ViewVertex& v) {
    return &v.x;
}
const double* doubles(const ViewVertex& v) {
    return &v.x;
}

// x_a y_b - x_b y_a in one order per edge, so that the neighbour sharing
// the edge computes exactly the opposite value.
double edge_constant(double xa, double ya, double xb, double yb) {
    // From (1, 2) to (3, 5) this gives 5 - 6 = -1; the reverse edge takes the line below, forms
    // the same 5 - 6 and negates it to 1.
    if (xb > xa || (xb == xa && yb > ya)) return (xa * yb) - (ya * xb);
    return -((ya * xb) - (xa * yb));
}

}  // namespace

bool edge_setup(const R3dTarget& t, const double sx[3], const double sy[3], const double iz[3],
                const double uz[3], const double vz[3], TriPart& part,
                const std::array<double, 3>* attrs) {
    // Twice the signed area. Multiplying the edges by its sign s makes them positive inside for
    // either winding, so nothing is culled by facing here.
    const double a = (sy[2] - sy[0]) * (sx[1] - sx[0]) - (sy[1] - sy[0]) * (sx[2] - sx[0]);
    if (!(std::fabs(a) > 1e-9)) return false;
    const double s = a > 0 ? 1.0 : -1.0;
    if (!screen_bounds(t.width, t.height, sx, sy, part.x0, part.x1, part.y0, part.y1)) return false;
    // Edge k runs from vertex k to vertex k + 1.
    for (int k = 0; k < 3; ++k) {
        const int j = (k + 1) % 3;
        part.ea[k] = (sy[k] - sy[j]) * s;
        part.eb[k] = (sx[j] - sx[k]) * s;
        part.ec[k] = edge_constant(sx[k], sy[k], sx[j], sy[j]) * s;
    }
    const double inv = 1.0 / std::fabs(a);
    // The edge opposite vertex 0 is edge 1, opposite 1 is 2, opposite 2 is 0.
    auto plane = [&](const double q[3]) {
        // Each edge function divided by |a| is the weight of the vertex opposite. For corners
        // (0,0), (4,0), (0,4) with values 1, 0.5, 0.5, a is 16 and the x slope is (-4 * 1 + 4 *
        // 0.5) / 16 = -0.125, with 1 at the origin.
        return PlanePx{(part.ea[1] * q[0] + part.ea[2] * q[1] + part.ea[0] * q[2]) * inv,
                       (part.eb[1] * q[0] + part.eb[2] * q[1] + part.eb[0] * q[2]) * inv,
                       (part.ec[1] * q[0] + part.ec[2] * q[1] + part.ec[0] * q[2]) * inv};
    };
    part.iz = plane(iz);
    part.uz = plane(uz);
    part.vz = plane(vz);
    if (attrs)
        for (int k = 0; k < 9; ++k) part.attr[static_cast<size_t>(k)] = plane(attrs[k].data());
    return true;
}

void setup_triangle(const R3dTarget& t, const ViewVertex in[3], double focal, R3dTex* texture,
                    float light, uint16_t flags, std::vector<TriPart>& out, uint64_t& clipped) {
    constexpr double near = r3d_near_z;
    const bool inside[3] = {in[0].z >= near, in[1].z >= near, in[2].z >= near};
    const int count = inside[0] + inside[1] + inside[2];
    if (count == 0) {
        // `clipped` counts triangles dropped here as well as those cut below.
        ++clipped;
        return;
    }
    ViewVertex poly[4];
    int n = 0;
    if (count == 3) {
        poly[0] = in[0];
        poly[1] = in[1];
        poly[2] = in[2];
        n = 3;
    } else {
        ++clipped;
        for (int i = 0; i < 3; ++i) {
            const ViewVertex& a = in[i];
            const ViewVertex& b = in[(i + 1) % 3];
            if (inside[i]) poly[n++] = a;
            if (inside[i] != inside[(i + 1) % 3]) {
                // The ends lie on different sides of the plane, so the divisor is not zero. From z
                // = 0.01 to 0.09, k is 0.5. shine and glow are not blended but stay those of a.
                const double k = (near - a.z) / (b.z - a.z);
                ViewVertex c = a;
                double* cd = doubles(c);
                const double* ad = doubles(a);
                const double* bd = doubles(b);
                for (int d = 0; d < 14; ++d) cd[d] = ad[d] + k * (bd[d] - ad[d]);
                // Removes the rounding left by the blend, so the new corner lies exactly on the
                // near plane.
                c.z = near;
                poly[n++] = c;
            }
        }
    }

    float face[3] = {0, 0, -1};
    uint8_t light_count = 0;
    uint8_t chosen[8] = {};
    const bool lit = !t.view_lights.empty() && !(flags & tri_unlit);
    if (lit) {
        const double e1[3] = {poly[1].x - poly[0].x, poly[1].y - poly[0].y, poly[1].z - poly[0].z};
        const double e2[3] = {poly[2].x - poly[0].x, poly[2].y - poly[0].y, poly[2].z - poly[0].z};
        double nv[3] = {e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2],
                        e1[0] * e2[1] - e1[1] * e2[0]};
        const double len = std::sqrt(nv[0] * nv[0] + nv[1] * nv[1] + nv[2] * nv[2]);
        if (len > 1e-12) {
            for (double& c : nv) c /= len;
            // The eye is at the origin, so a positive dot means the normal points away; it is
            // flipped to face the viewer.
            if (nv[0] * poly[0].x + nv[1] * poly[0].y + nv[2] * poly[0].z > 0)
                for (double& c : nv) c = -c;
            for (int k = 0; k < 3; ++k) face[k] = static_cast<float>(nv[k]);
        }
        double lo[3] = {1e300, 1e300, 1e300}, hi[3] = {-1e300, -1e300, -1e300};
        for (int i = 0; i < n; ++i) {
            const double* p = doubles(poly[i]);
            for (int k = 0; k < 3; ++k) {
                lo[k] = std::min(lo[k], p[k]);
                hi[k] = std::max(hi[k], p[k]);
            }
        }
        struct Cand {
            double weight;
            uint8_t index;
        };
        Cand cands[255];
        int accepted = 0;
        // Such parts are lit with the one face normal, so a light behind the plane adds nothing.
        // Parts with per-vertex normals skip the test, as those may lean away from the face.
        const bool facing_test = texture && !(flags & tri_general);
        for (size_t li = 0; li < t.view_lights.size() && accepted < 255; ++li) {
            const R3dLight& L = t.view_lights[li];
            const double c[3] = {L.x, L.y, L.z};
            double d2 = 0;
            for (int k = 0; k < 3; ++k) {
                // Distance from the light to the box along one axis, zero within it: for a box
                // from 1 to 3, a light at 5 gives 2. The box encloses the polygon, so no light
                // that reaches the polygon is lost.
                const double d = std::max({c[k] - hi[k], lo[k] - c[k], 0.0});
                d2 += d * d;
            }
            const double r2 = L.radius * L.radius;
            if (!(d2 < r2)) continue;
            if (facing_test) {
                const double dot = (c[0] - poly[0].x) * face[0] + (c[1] - poly[0].y) * face[1] +
                                   (c[2] - poly[0].z) * face[2];
                if (!(dot > 0)) continue;
            }
            const double f = 1 - d2 / r2;
            cands[accepted++] = {f * f * std::max({L.r, L.g, L.b}), static_cast<uint8_t>(li)};
        }
        if (accepted > 8) {
            // Heaviest first; equal weights keep list order.
            std::partial_sort(cands, cands + 8, cands + accepted, [](const Cand& x, const Cand& y) {
                return x.weight > y.weight || (x.weight == y.weight && x.index < y.index);
            });
            accepted = 8;
        }
        for (int i = 0; i < accepted; ++i) chosen[i] = cands[i].index;
        // Back to list order, so triangles with the same lights add them up in the same order.
        std::sort(chosen, chosen + accepted);
        light_count = static_cast<uint8_t>(accepted);
    }

    const double cx = t.width * 0.5 + t.taa_jitter[0];
    const double cy = t.height * t.center_y + t.taa_jitter[1];
    const double fy = focal * t.y_scale;
    const bool attribute_path = !texture || (flags & tri_general);
    double sx[4], sy[4], iz[4], uz[4], vz[4];
    double per[9][4];
    for (int i = 0; i < n; ++i) {
        // Clipping has left z at or above the near plane, so the division holds. Values divided by
        // z are linear across the screen, which is what lets edge_setup describe them as planes.
        const double w = 1.0 / poly[i].z;
        iz[i] = w;
        sx[i] = cx + focal * poly[i].x * w;
        sy[i] = cy - fy * poly[i].y * w;
        uz[i] = poly[i].u * w;
        vz[i] = poly[i].v * w;
        if (attribute_path) {
            const double* d = doubles(poly[i]);
            for (int k = 0; k < 9; ++k) per[k][i] = d[5 + k] * w;
        }
    }
    for (int i = 2; i < n; ++i) {
        const int ix[3] = {0, i - 1, i};
        const double fx3[3] = {sx[0], sx[i - 1], sx[i]}, fy3[3] = {sy[0], sy[i - 1], sy[i]};
        const double fi[3] = {iz[0], iz[i - 1], iz[i]}, fu[3] = {uz[0], uz[i - 1], uz[i]},
                     fv[3] = {vz[0], vz[i - 1], vz[i]};
        TriPart& part = out.emplace_back();
        for (int k = 0; k < 3; ++k) part.normal[k] = face[k];
        uint16_t f = flags;
        if (attribute_path) {
            std::array<double, 3> triples[9];
            for (int k = 0; k < 9; ++k) triples[k] = {per[k][0], per[k][i - 1], per[k][i]};
            if (!edge_setup(t, fx3, fy3, fi, fu, fv, part, triples)) {
                out.pop_back();
                continue;
            }
            part.shine = (poly[0].shine + poly[i - 1].shine + poly[i].shine) / 3.0f;
            part.glow = (poly[0].glow + poly[i - 1].glow + poly[i].glow) / 3.0f;
            bool same = true;
            // Compares colour and normal only, elements 5 to 10, and needs exact equality at all
            // three corners.
            for (int d = 5; d <= 10 && same; ++d) {
                const double v0 = doubles(poly[ix[0]])[d];
                same = v0 == doubles(poly[ix[1]])[d] && v0 == doubles(poly[ix[2]])[d];
            }
            if (same) f |= tri_flat;
        } else if (!edge_setup(t, fx3, fy3, fi, fu, fv, part, nullptr)) {
            out.pop_back();
            continue;
        }
        part.texture = texture;
        part.light = light;
        part.flags = f;
        part.light_count = light_count;
        for (int k = 0; k < 8; ++k) part.lights[k] = chosen[k];
    }
}

}  // namespace ovex::userland::velth
