/*
 * Builds a closed mesh from a mask of one byte per pixel. The builtin checks its arguments, gets
 * heights from inflate_heights and makes one front vertex per inside pixel, plus a mirrored back
 * vertex for those off the rim. It then smooths the outline and cuts each 2x2 block of pixels into
 * front and back triangles. Both surfaces index the same vertex list, and their normals are summed
 * together before write_mesh_map splits them into separate maps.
 */
#include "learn/vision/mesh_inflate.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "core/lang/builtin_args.h"
#include "learn/vision/mask_inflate.h"
#include "learn/vision/mesh_bytes.h"
#include "learn/vision/vision_args.h"

namespace ovex::userland::velth {

namespace {

struct InflateVertex {
    float x, y, z, u, v;
};

using Normal = std::array<float, 3>;

// One surface's mesh map: vertices renumbered in order of first use.
Value write_mesh_map(const std::vector<InflateVertex>& verts, const std::vector<Normal>& normals,
                     const std::vector<uint32_t>& tris, bool front) {
    // Maps a shared vertex index to its place in this surface's arrays; -1 means not written yet.
    // Vertices that no triangle of this surface uses are left out.
    std::vector<int32_t> local(verts.size(), -1);
    std::vector<uint8_t> pos, nrm, uvs, idx;
    int32_t count = 0;
    for (uint32_t g : tris) {
        if (local[g] < 0) {
            local[g] = count++;
            const InflateVertex& v = verts[g];
            // Depth goes first, then across, then up. Normals use the same order, and as it is a
            // cyclic shift of the axes the triangle winding still holds.
            append_float(pos, v.z), append_float(pos, v.x), append_float(pos, v.y);
            const Normal& n = normals[g];
            float len = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
            if (len > 0) {
                append_float(nrm, n[2] / len), append_float(nrm, n[0] / len), append_float(nrm, n[1] / len);
            } else {
                // The sum can be zero where flat front and back triangles cancel, as on a strip
                // two pixels wide. The normal then points straight along the depth axis.
                append_float(nrm, front ? 1.0f : -1.0f), append_float(nrm, 0), append_float(nrm, 0);
            }
            append_float(uvs, v.u), append_float(uvs, v.v);
        }
        append_u32(idx, uint32_t(local[g]));
    }
    auto m = new_map();
    m->set("vertex_count", make_int(count));
    m->set("positions", make_bytes(std::move(pos)));
    m->set("normals", make_bytes(std::move(nrm)));
    m->set("uvs", make_bytes(std::move(uvs)));
    m->set("indices", make_bytes(std::move(idx)));
    return make_map_value(std::move(m));
}

void accumulate_normals(const std::vector<InflateVertex>& v, const std::vector<uint32_t>& tris,
                        std::vector<Normal>& sums) {
    for (size_t k = 0; k + 2 < tris.size(); k += 3) {
        const InflateVertex &a = v[tris[k]], &b = v[tris[k + 1]], &c = v[tris[k + 2]];
        float e1[3] = {b.x - a.x, b.y - a.y, b.z - a.z}, e2[3] = {c.x - a.x, c.y - a.y, c.z - a.z};
        // The cross product is left unnormalised: its length is twice the triangle's area, so
        // larger triangles weigh more in a vertex's sum.
        Normal n = {e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2], e1[0] * e2[1] - e1[1] * e2[0]};
        for (int j = 0; j < 3; ++j)
            for (size_t a2 = 0; a2 < 3; ++a2) sums[tris[k + size_t(j)]][a2] += n[a2];
    }
}

}  // namespace

// Needs at least three arguments: mask, width and height. The options map in fourth place may set
// thickness and smooth. A failure fills err and returns nil.
Value mesh_inflate_builtin(Vm&, std::vector<Value>& args, std::string& err) {
    if (args[0].tag != ValueTag::Bytes) {
        err = std::string("mesh_inflate() wants the mask as bytes, got a ") + type_name(args[0].tag);
        return make_nil();
    }
    if (!want_number_arg(args[1], err, "mesh_inflate") || !want_number_arg(args[2], err, "mesh_inflate"))
        return make_nil();
    const auto& mask = args[0].bytes_obj()->data;
    const int64_t w64 = args[1].to_int(), h64 = args[2].to_int();
    // The range tests come first, so the product is formed only for sides up to 4096. It is then
    // at most 16777216, and pixel indices fit in int32_t.
    if (w64 < 3 || w64 > 4096 || h64 < 3 || h64 > 4096 || uint64_t(w64 * h64) != mask.size()) {
        err = "mesh_inflate(): the mask is " + std::to_string(mask.size()) + " bytes, not w*h (" + std::to_string(w64) +
              "x" + std::to_string(h64) + ", each 3..4096)";
        return make_nil();
    }
    const int32_t w = int32_t(w64), h = int32_t(h64);
    const MapObj* opts = map_arg_at(args, 3);
    double thick = opt_number(opts, "thickness", 1);
    // NaN is caught before the clamp, which would pass it through; for smooth it would then reach
    // an integer cast.
    thick = std::isnan(thick) ? 1 : std::clamp(thick, 0.01, 4.0);
    double sm = opt_number(opts, "smooth", 2);
    const int32_t smooth = std::isnan(sm) ? 2 : int32_t(std::clamp(sm, 0.0, 20.0));

    const size_t n = mask.size();
    std::vector<uint8_t> inside(n);
    size_t count = 0;
    int32_t lowest = -1;
    // Bytes of 128 and up are inside. The scan runs row by row, so lowest ends as the last row
    // with an inside pixel.
    for (size_t i = 0; i < n; ++i)
        if ((inside[i] = mask[i] >= 128 ? 1 : 0)) ++count, lowest = int32_t(i / size_t(w));
    if (count < 4) {
        err = "mesh_inflate(): the mask has nothing inside";
        return make_nil();
    }
    const InflatedMask hm = inflate_heights(inside, w, h, smooth);

    std::vector<InflateVertex> verts;
    std::vector<int32_t> front(n, -1), back(n, -1);
    for (int32_t r = 0; r < h; ++r)
        for (int32_t c = 0; c < w; ++c) {
            size_t i = size_t(r) * size_t(w) + size_t(c);
            if (!inside[i]) continue;
            front[i] = int32_t(verts.size());
            // x is centred on the picture and y points up from the lowest inside row: with w = 4,
            // columns 0 and 3 land at -1.5 and 1.5. The uvs sit at pixel centres.
            verts.push_back({float(c + 0.5 - w * 0.5), float(lowest - r), float(double(hm.height[i]) * thick),
                             float((c + 0.5) / w), float((r + 0.5) / h)});
        }
    for (size_t i = 0; i < n; ++i) {
        // Rim pixels reuse the front vertex, which joins the two surfaces without a gap. Outside
        // pixels keep -1 in both tables.
        if (inside[i] && !hm.rim[i]) {
            back[i] = int32_t(verts.size());
            InflateVertex v = verts[size_t(front[i])];
            v.z = -v.z;
            verts.push_back(v);
        } else {
            back[i] = front[i];
        }
    }
    // The outline drifts half way towards its rim neighbours each pass,
    // which rounds off the staircase of the pixel grid.
    std::vector<InflateVertex> next;
    for (int32_t pass = 0; pass < smooth; ++pass) {
        next = verts;
        for (int32_t r = 0; r < h; ++r)
            for (int32_t c = 0; c < w; ++c) {
                size_t i = size_t(r) * size_t(w) + size_t(c);
                if (!hm.rim[i]) continue;
                double sx = 0, sy = 0;
                int k = 0;
                for (int32_t y = std::max(r - 1, 0); y <= std::min(r + 1, h - 1); ++y)
                    for (int32_t x = std::max(c - 1, 0); x <= std::min(c + 1, w - 1); ++x) {
                        size_t j = size_t(y) * size_t(w) + size_t(x);
                        if (j == i || !hm.rim[j]) continue;
                        sx += verts[size_t(front[j])].x, sy += verts[size_t(front[j])].y, ++k;
                    }
                // A rim pixel with fewer than two rim neighbours, such as the tip of a line, stays
                // put instead of being pulled inwards.
                if (k < 2) continue;
                InflateVertex& v = next[size_t(front[i])];
                // Moving the one shared vertex moves the outline of both surfaces. Its uv stays,
                // so the picture stretches with it.
                v.x = float(0.5 * verts[size_t(front[i])].x + 0.5 * (sx / k));
                v.y = float(0.5 * verts[size_t(front[i])].y + 0.5 * (sy / k));
            }
        verts.swap(next);
    }
    std::vector<uint32_t> ftris, btris;
    for (int32_t r = 0; r + 1 < h; ++r)
        for (int32_t c = 0; c + 1 < w; ++c) {
            const size_t tl = size_t(r) * size_t(w) + size_t(c), tr = tl + 1, bl = tl + size_t(w), br = bl + 1;
            // Bits are TL 1, TR 2, BL 4, BR 8. A block with three inside corners, say 1 + 2 + 4 =
            // 7, gives one triangle per surface; with two or fewer it gives none.
            const int mask4 = inside[tl] | inside[tr] << 1 | inside[bl] << 2 | inside[br] << 3;
            // The first three corners are the front triangle, anticlockwise seen from +z. The last
            // three are the same corners with two swapped, so the back faces the other way.
            auto add = [&](size_t a, size_t b, size_t cc, size_t d, size_t e, size_t f) {
                ftris.insert(ftris.end(), {uint32_t(front[a]), uint32_t(front[b]), uint32_t(front[cc])});
                btris.insert(btris.end(), {uint32_t(back[d]), uint32_t(back[e]), uint32_t(back[f])});
            };
            switch (mask4) {
                case 15:
                    add(tl, bl, br, tl, br, bl);
                    add(tl, br, tr, tl, tr, br);
                    break;
                case 7: add(tl, bl, tr, tl, tr, bl); break;    // TL, TR, BL
                case 11: add(tl, br, tr, tl, tr, br); break;   // TL, TR, BR
                case 13: add(tl, bl, br, tl, br, bl); break;   // TL, BL, BR
                case 14: add(tr, bl, br, tr, br, bl); break;   // TR, BL, BR
                default: break;
            }
        }
    if (ftris.empty()) {
        err = "mesh_inflate(): the mask is too thin to make a surface of (a line a cell wide)";
        return make_nil();
    }
    std::vector<Normal> sums(verts.size(), Normal{0, 0, 0});
    // Both surfaces go into the same sums before either map is written, so shared outline vertices
    // get equal normals on both sides, apart from the zero-sum case.
    accumulate_normals(verts, ftris, sums);
    accumulate_normals(verts, btris, sums);
    float top = 0;
    for (const InflateVertex& v : verts) top = std::max(top, v.z);
    auto out = new_map();
    out->set("front", write_mesh_map(verts, sums, ftris, true));
    out->set("back", write_mesh_map(verts, sums, btris, false));
    // Counts each shared outline vertex once, so it can differ from the sum of the two maps' own
    // counts.
    out->set("vertex_count", make_int(int64_t(verts.size())));
    out->set("tris", make_int(int64_t((ftris.size() + btris.size()) / 3)));
    out->set("width", make_int(w));
    // Counted from the top row of the mask, including empty rows above the shape; width is
    // likewise the whole mask's.
    out->set("height", make_int(lowest + 1));
    out->set("depth", make_real(2.0 * double(top)));
    return make_map_value(std::move(out));
}

}  // namespace ovex::userland::velth
