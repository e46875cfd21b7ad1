// r3d_boxes: axis-aligned boxes from tensor rows, each visible face shaded
// by its direction, depth-tested and written with its id.
#include "r3d/items/boxes.h"

#include <algorithm>
#include <cmath>

#include "core/lang/builtin_args.h"
#include "core/parallel/chunk_pool.h"
#include "core/vm/vm.h"
#include "r3d/raster/flat.h"
#include "r3d/r3d_builtins.h"
#include "r3d/raster/srgb.h"
#include "tensor/tensor.h"

namespace ovex::userland::velth {

namespace {

// An eye outside the box sees at most three faces, one of each opposite pair. A face cut by the
// near plane has at most five corners, which is three triangles, so 3 x 3 = 9.
constexpr int tris_per_box = 9;

// A box corner in camera space, before the division by depth.
struct Corner {
    double right, up, depth;
};

// The constant of the edge P -> Q, computed in one order for both
// directions so that a shared edge gives exactly opposite values.
double edge_constant(double xp, double yp, double xq, double yq) {
    // For (1,2) to (3,4) this gives 1*4 - 3*2 = -2, and the reverse edge takes the other branch
    // and gives exactly 2. Swapping the operands without the branch could round differently under
    // fused arithmetic.
    if (xq > xp || (xq == xp && yq > yp)) return xp * yq - xq * yp;
    return -(xq * yp - xp * yq);
}

}  // namespace

// Turns a screen triangle into three edge functions a x + b y + c, positive inside, and a plane
// for inverse depth. Returns false for a triangle with almost no area or one screen_bounds
// rejects; out may then be partly written.
bool box_tri_setup(int32_t width, int32_t height, const double sx[3], const double sy[3],
                   const double iz[3], uint32_t colour, int32_t id, BoxTri& out) {
    const double area = (sy[2] - sy[0]) * (sx[1] - sx[0]) - (sy[1] - sy[0]) * (sx[2] - sx[0]);
    // Written as a negated test so that a NaN area is rejected too.
    if (!(std::fabs(area) >= 1e-9)) return false;
    // Flips all three edges of a triangle wound the other way, so that inside is positive for
    // either winding.
    const double s = area > 0 ? 1.0 : -1.0;
    if (!screen_bounds(width, height, sx, sy, out.x_min, out.x_max, out.y_min, out.y_max)) return false;
    for (int e = 0; e < 3; ++e) {
        const int p = e, q = (e + 1) % 3;
        out.a[e] = s * (sy[p] - sy[q]);
        out.b[e] = s * (sx[q] - sx[p]);
        out.c[e] = s * edge_constant(sx[p], sy[p], sx[q], sy[q]);
    }
    const double A = std::fabs(area);
    // Edge e faces corner (e + 2) % 3 and equals the full area there, hence iz[2] pairs with edge
    // 0. Inverse depth is linear on screen, so three numbers describe it exactly, with no division
    // per pixel.
    out.z_dx = (iz[2] * out.a[0] + iz[0] * out.a[1] + iz[1] * out.a[2]) / A;
    out.z_dy = (iz[2] * out.b[0] + iz[0] * out.b[1] + iz[1] * out.b[2]) / A;
    out.z_0 = (iz[2] * out.c[0] + iz[0] * out.c[1] + iz[1] * out.c[2]) / A;
    out.colour = colour;
    out.id = id;
    for (int k = 0; k < 3; ++k) {
        out.sx[k] = sx[k];
        out.sy[k] = sy[k];
        out.iz[k] = iz[k];
    }
    return true;
}

// Works on rows in parallel and then gathers the triangles in row order, so the result does not
// depend on how the threads were scheduled.
BoxSetup box_triangles(int32_t width, int32_t height, const float* rows, uint64_t count,
                       uint64_t cols, const ItemView& V) {
    // Each row owns a fixed range of nine slots, which lets the threads write without locks.
    std::vector<BoxTri> slots(count * tris_per_box);
    std::vector<uint8_t> made(count, 0), clips(count, 0), skipped(count, 0);
    const double C[3] = {V.cam.x, V.cam.y, V.cam.z};
    velth_for_chunks(count, 256, 64 * count, [&](uint64_t b, uint64_t e, uint64_t) {
        for (uint64_t i = b; i < e; ++i) {
            const float* row = rows + i * cols;
            bool finite = true;
            // Tests only the box and its colour; row_id deals with an id that is not finite.
            for (int k = 0; k < 9; ++k) finite = finite && std::isfinite(row[k]);
            if (!finite) {
                skipped[i] = 1;
                continue;
            }
            // The two corners may come in any order.
            const double xl = std::min(row[0], row[3]), xh = std::max(row[0], row[3]);
            const double yl = std::min(row[1], row[4]), yh = std::max(row[1], row[4]);
            const double zl = std::min(row[2], row[5]), zh = std::max(row[2], row[5]);
            const int32_t id = cols == 10 ? row_id(row[9]) : 0;
            struct Face {
                bool visible;
                double shade;
                double p[4][3];
            };
            // A face shows only when the eye is strictly beyond its plane, so an eye inside the
            // box sees none. With z from 0 to 2 and the eye at z = 5, only the top of that pair is
            // drawn. Shade is fixed by direction, from 1.0 on top to 0.4 below.
            const Face faces[6] = {
                {C[2] > zh, 1.0, {{xl, yl, zh}, {xh, yl, zh}, {xh, yh, zh}, {xl, yh, zh}}},
                {C[2] < zl, 0.4, {{xl, yl, zl}, {xl, yh, zl}, {xh, yh, zl}, {xh, yl, zl}}},
                {C[1] < yl, 0.74, {{xl, yl, zl}, {xh, yl, zl}, {xh, yl, zh}, {xl, yl, zh}}},
                {C[1] > yh, 0.74, {{xh, yh, zl}, {xl, yh, zl}, {xl, yh, zh}, {xh, yh, zh}}},
                {C[0] > xh, 0.56, {{xh, yl, zl}, {xh, yh, zl}, {xh, yh, zh}, {xh, yl, zh}}},
                {C[0] < xl, 0.56, {{xl, yh, zl}, {xl, yl, zl}, {xl, yl, zh}, {xl, yh, zh}}},
            };
            BoxTri* out = &slots[i * tris_per_box];
            int n_out = 0;
            for (const Face& f : faces) {
                if (!f.visible) continue;
                Corner q[4];
                bool all_front = true;
                for (int k = 0; k < 4; ++k) {
                    V.to_camera(f.p[k][0], f.p[k][1], f.p[k][2], q[k].right, q[k].up, q[k].depth);
                    all_front = all_front && q[k].depth >= item_near;
                }
                Corner poly[8];
                int n = 0;
                if (all_front) {
                    for (int k = 0; k < 4; ++k) poly[n++] = q[k];
                } else {
                    // Counts each visible face with a corner nearer than item_near, including one
                    // that is then cut away entirely.
                    ++clips[i];
                    for (int k = 0; k < 4; ++k) {
                        const Corner& A = q[k];
                        const Corner& B = q[(k + 1) % 4];
                        const bool a_in = A.depth >= item_near, b_in = B.depth >= item_near;
                        // Walks the outline, keeping corners in front and adding a point wherever
                        // an edge crosses the near plane.
                        if (a_in) poly[n++] = A;
                        if (a_in != b_in) {
                            // The ends lie on different sides, so the divisor is not zero. From
                            // depth 1.05 to -0.95 it is -1 / -2 = 0.5, halfway along.
                            const double s = (item_near - A.depth) / (B.depth - A.depth);
                            poly[n++] = {A.right + (B.right - A.right) * s, A.up + (B.up - A.up) * s,
                                         item_near};
                        }
                    }
                }
                // A face wholly behind the near plane leaves no corners.
                if (n < 3) continue;
                double sx[8], sy[8], iz[8];
                for (int k = 0; k < n; ++k) {
                    sx[k] = V.screen_x(poly[k].right, poly[k].depth);
                    sy[k] = V.screen_y(poly[k].up, poly[k].depth);
                    iz[k] = 1.0 / poly[k].depth;
                }
                uint32_t colour = 0;
                for (int k = 0; k < 3; ++k) {
                    const double c = std::max(std::min(static_cast<double>(row[6 + k]), 1.0), 0.0);
                    // Rounds to the nearest byte: 0.5 on a y side is 0.5 * 0.74 * 255 + 0.5 =
                    // 94.85, stored as 94. Red ends up in the high byte, blue in the low one.
                    const double v = std::min(255.0, c * f.shade * 255 + 0.5);
                    colour |= static_cast<uint32_t>(v) << (16 - 8 * k);
                }
                // Splits the outline into a fan around corner 0. A rejected triangle does not
                // advance n_out, so its slot is used again.
                for (int k = 1; k + 1 < n && n_out < tris_per_box; ++k) {
                    const double tx[3] = {sx[0], sx[k], sx[k + 1]}, ty[3] = {sy[0], sy[k], sy[k + 1]},
                                 tz[3] = {iz[0], iz[k], iz[k + 1]};
                    if (box_tri_setup(width, height, tx, ty, tz, colour, id, out[n_out])) ++n_out;
                }
            }
            made[i] = static_cast<uint8_t>(n_out);
        }
    });
    BoxSetup s;
    for (uint64_t i = 0; i < count; ++i) {
        if (skipped[i]) {
            ++s.skipped;
            continue;
        }
        // Counts every finite row, even a box with no visible face or one off screen.
        ++s.drawn;
        s.clipped += clips[i];
        s.tris.insert(s.tris.end(), slots.begin() + static_cast<ptrdiff_t>(i * tris_per_box),
                      slots.begin() + static_cast<ptrdiff_t>(i * tris_per_box + made[i]));
    }
    return s;
}

namespace {

// Draws the part of one triangle that lies in rows first to last. Bands do not share rows, so
// several can run at once on the same buffers.
void box_face_spans(R3dTarget& t, const BoxTri& tri, int32_t first, int32_t last, int64_t& count,
                    bool ids, bool hdr) {
    const int32_t W = t.width;
    const float* lin = srgb_tables().byte_to_linear;
    for (int32_t row = std::max(tri.y_min, first); row <= std::min(last, tri.y_max); ++row) {
        const double y = row + 0.5;
        double k[3];
        double l = tri.x_min + 0.5, r = tri.x_max + 0.5;
        bool empty = false;
        for (int e = 0; e < 3; ++e) {
            // With y fixed, each edge becomes a x + k, which bounds the row on the left when a > 0
            // and on the right when a < 0.
            k[e] = tri.b[e] * y + tri.c[e];
            if (tri.a[e] == 0) {
                // A horizontal edge rules out the whole row or nothing; k = 0 is left to the tie
                // rule below.
                if (k[e] < 0) empty = true;
            } else if (tri.a[e] > 0) {
                l = std::max(l, -k[e] / tri.a[e]);
            } else {
                r = std::min(r, -k[e] / tri.a[e]);
            }
        }
        if (empty || l > r) continue;
        // In doubles first: a nearly vertical edge may put l or r far away.
        const int64_t from = static_cast<int64_t>(std::max<double>(tri.x_min, std::floor(l - 0.5) - 1));
        // The span is one pixel wider than computed on each side, so rounding in the divisions
        // cannot lose a pixel. The exact edge test below decides.
        const int64_t to = static_cast<int64_t>(std::min<double>(std::ceil(r - 0.5) + 1, tri.x_max));
        for (int64_t px = from; px <= to; ++px) {
            const double X = px + 0.5;
            bool inside = true;
            for (int e = 0; e < 3 && inside; ++e) {
                const double E = tri.a[e] * X + k[e];
                // A centre exactly on an edge counts only for one direction of that edge. The
                // neighbouring triangle holds the same edge with exactly opposite numbers, so a
                // shared edge is neither drawn twice nor left with gaps.
                inside = E > 0 || (E == 0 && (tri.a[e] > 0 || (tri.a[e] == 0 && tri.b[e] < 0)));
            }
            if (!inside) continue;
            const float inv_z = static_cast<float>(tri.z_dx * X + tri.z_dy * y + tri.z_0);
            const size_t i = static_cast<size_t>(row) * static_cast<size_t>(W) + static_cast<size_t>(px);
            // Larger is nearer. Equal depth keeps what was drawn first, and a NaN is rejected.
            if (!(t.depth[i] < inv_z)) continue;
            t.depth[i] = inv_z;
            t.color[i] = tri.colour;
            if (hdr) {
                float* h = &t.hdr_color[i * 3];
                h[0] = lin[tri.colour >> 16 & 0xFF];
                h[1] = lin[tri.colour >> 8 & 0xFF];
                h[2] = lin[tri.colour & 0xFF];
            }
            if (ids) {
                // The id is stored with the depth it was drawn at, so the two always describe the
                // same surface.
                t.box_ids[i] = static_cast<uint32_t>(tri.id);
                t.box_id_depth[i] = inv_z;
            }
            ++count;
        }
    }
}

}  // namespace

// Checks every argument before touching the pixels, sets up all the triangles, then fills them in
// bands of 16 rows. Returns the number of rows with finite values, not the number of boxes seen on
// screen.
Value bi_r3d_boxes(Vm&, std::vector<Value>& args, std::string& err) {
    const char* name = "r3d_boxes";
    auto tp = r3d_target_arg(args[0], err, name, true);
    if (!tp) return make_nil();
    R3dTarget& t = *tp;
    t.frame_drawn = true;
    const auto start = std::chrono::steady_clock::now();
    const TensorObj* rows =
        read_row_tensor(args[1], err, name, "the boxes as a tensor [N, 9] or [N, 10]", "the boxes are");
    if (!rows) return make_nil();
    const auto& shape = rows->shape;
    if (shape.size() != 2 || (shape[1] != 9 && shape[1] != 10)) {
        err = std::string(name) +
              "() wants a tensor [N, 9] or [N, 10] (x0 y0 z0 x1 y1 z1 r g b [id] a row), got one of shape " +
              shape_text(shape);
        return make_nil();
    }
    R3dCam cam;
    if (!read_camera(args[2], cam, err, name)) return make_nil();
    double fov = 0;
    if (!read_fov(args[3], fov, err, name)) return make_nil();
    const uint64_t n = static_cast<uint64_t>(shape[0]), cols = static_cast<uint64_t>(shape[1]);
    if (cols == 10 && !check_row_ids(*rows, err, name)) return make_nil();
    const size_t pixels = static_cast<size_t>(t.width) * static_cast<size_t>(t.height);
    // The id buffers are made by the first call that brings ids, or again when the size no longer
    // matches.
    if (cols == 10 && t.box_ids.size() != pixels) {
        t.box_ids.assign(pixels, 0);
        t.box_id_depth.assign(pixels, 0.0f);
    }
    const ItemView V = item_view(t, cam, fov, true);
    t.tris = t.filled = t.clipped = t.pixels = t.skipped = 0;
    t.drawn_on_gpu = false;
    t.gpu_then_cpu = false;

    BoxSetup s = box_triangles(t.width, t.height, rows->data.data(), n, cols, V);
    t.skipped = static_cast<int64_t>(s.skipped);
    t.clipped = static_cast<int64_t>(s.clipped);
    t.tris = t.filled = static_cast<int64_t>(s.tris.size());
    const auto set_up = std::chrono::steady_clock::now();
    t.setup_ms = ms_between(start, set_up);
    const int32_t H = t.height, W = t.width;
    // Rounded up: 100 rows make 7 bands, the last holding rows 96 to 99.
    const uint64_t bands = static_cast<uint64_t>((H + 15) / 16);
    std::vector<std::vector<uint32_t>> band_tris(bands);
    // Lists a triangle in each band it touches, so rows 10 to 40 put it in bands 0, 1 and 2. Lists
    // keep the triangle order, which settles equal depths the same way on every run. The indexing
    // needs y_min and y_max to be on screen.
    for (size_t k = 0; k < s.tris.size(); ++k)
        for (int32_t b = s.tris[k].y_min / 16; b <= s.tris[k].y_max / 16; ++b)
            band_tris[static_cast<size_t>(b)].push_back(static_cast<uint32_t>(k));
    // Once the buffers exist, boxes without an id column write 0 into them, so an older id does
    // not show through a nearer box.
    const bool ids = t.box_ids.size() == pixels;
    const bool hdr = t.hdr && t.hdr_color.size() == pixels * 3;
    const size_t lanes = static_cast<size_t>(chunk_worker_count()) + 1;
    std::vector<int64_t> counts(lanes, 0);
    velth_for_chunks(bands, 1, static_cast<uint64_t>(W) * static_cast<uint64_t>(H),
                     [&](uint64_t b0, uint64_t b1, uint64_t worker) {
                         // Each worker counts in its own slot, and the slots are added up after
                         // the fill, so no atomic counter is needed.
                         int64_t& c = counts[std::min<size_t>(worker, lanes - 1)];
                         for (uint64_t b = b0; b < b1; ++b) {
                             const int32_t first = static_cast<int32_t>(b * 16);
                             const int32_t last = std::min(first + 16, H) - 1;
                             for (uint32_t k : band_tris[b]) box_face_spans(t, s.tris[k], first, last, c, ids, hdr);
                         }
                     });
    for (int64_t c : counts) t.pixels += c;
    t.fill_ms = ms_between(set_up, std::chrono::steady_clock::now());
    return make_int(static_cast<int64_t>(s.drawn));
}

}  // namespace ovex::userland::velth
