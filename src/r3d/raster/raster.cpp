/*
 * Fills prepared triangles into the target's depth, colour and id buffers, with the picture split
 * into bands of rows that run in parallel. rasterise_bands lists the parts that touch each band,
 * and every band sends its list through fill_part_hdr or fill_part_8bit, which choose a filler
 * from the part's flags, texture and material. The fillers here test pixel centres against the
 * three edges, then 1/z against the stored depth. Brightness comes from light_ramp, with
 * point_light_factors added on top.
 */
#include "r3d/raster/raster.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "core/parallel/chunk_pool.h"
#include "r3d/raster/fill_common.h"
#include "r3d/light/lit.h"
#include "r3d/light/pbr.h"
#include "r3d/light/shadow_lookup.h"
#include "r3d/raster/srgb.h"
#include "r3d/target.h"

namespace ovex::userland::velth {

using namespace fill;

double light_ramp(const R3dTarget& t, double level, double z) {
    double k = 60 - level * 63.75 - t.light_fall / std::max(1.0, z);
    k = std::clamp(k, 0.0, 31.0);
    const double f = 1 - k * 0.03125 * t.light_gain + t.light_lift;
    return std::clamp(f, 0.0, 1.0);
}

// f must be filled before the call, and the sum may pass 1. n has to be of unit length for c to be
// the cosine of the angle to the light.
void point_light_factors(const R3dTarget& t, const TriPart& part, const double p[3],
                         const double n[3], double f[3]) {
    for (int i = 0; i < part.light_count; ++i) {
        const R3dLight& L = t.view_lights[part.lights[i]];
        const double d[3] = {L.x - p[0], L.y - p[1], L.z - p[2]};
        const double d2 = d[0] * d[0] + d[1] * d[1] + d[2] * d[2];
        const double r2 = L.radius * L.radius;
        // Lights at or beyond their radius drop out here, which also keeps a zero radius from
        // reaching the division by r2.
        if (d2 >= r2) continue;
        const double len = std::sqrt(std::max(d2, 0.000001));
        const double c = (d[0] * n[0] + d[1] * n[1] + d[2] * n[2]) / len;
        if (!(c > 0)) continue;
        const double w = 1 - d2 / r2;
        // Fades smoothly to zero at the radius. A surface squarely facing a light at half its
        // radius gets w = 0.75 and a = 0.5625; near a grazing angle about 0.35 of that is left.
        double a = w * w * (0.65 * c + 0.35);
        const size_t li = part.lights[i];
        if (li < t.cube_index.size() && t.cube_index[li] >= 0)
            a *= cube_shadow_visibility(t, t.cube_index[li], p, n);
        f[0] += a * L.r;
        f[1] += a * L.g;
        f[2] += a * L.b;
    }
}

namespace {


// Steps 1/z, u/z and v/z along each row and divides per pixel, which keeps the texture
// perspective-correct. Only rows row_from to row_end - 1 are touched, so two bands never write the
// same pixel.
template <bool Hdr>
void fill_textured(R3dTarget& t, const TriPart& p, int32_t row_from, int32_t row_end,
                   uint64_t& count) {
    const R3dTex& tex = *p.texture;
    if (tex.levels.empty()) return;
    const int32_t w0 = tex.levels[0].width, h0 = tex.levels[0].height;
    const double scale = tex.texel_scale;
    const int32_t levels = static_cast<int32_t>(tex.levels.size());
    const bool mips = t.mipmaps && levels >= 2;
    const bool wrap = !(p.flags & 0x4);
    const bool bilinear = t.bilinear;
    const bool tested = (p.flags & 0x1) || (p.flags & 0x8);
    const bool shade = (p.flags & 0x8) != 0;
    const bool unlit = (p.flags & tri_unlit) != 0;
    // pixel_motion is written under this same test, so it has to be sized together with pixel_ids.
    const bool ids = t.ids_wanted && t.pixel_ids.size() == t.color.size();
    int32_t id_slot = -1, motion = -1;
    if (p.extra >= 0 && static_cast<size_t>(p.extra) < t.part_extras.size()) {
        id_slot = t.part_extras[static_cast<size_t>(p.extra)].id_group;
        motion = t.part_extras[static_cast<size_t>(p.extra)].motion;
    }
    const ViewProjection sc = view_projection(t);
    const double normal[3] = {p.normal[0], p.normal[1], p.normal[2]};
    const float* lin = srgb_tables().byte_to_linear;
    uint32_t* colour = t.color.data();
    float* depth = t.depth.data();
    float* hdr = t.hdr_color.data();
    const size_t width = static_cast<size_t>(t.width);
    const int32_t y_from = std::max(p.y0, row_from), y_to = std::min(row_end - 1, p.y1);
    for (int32_t py = y_from; py <= y_to; ++py) {
        const double yc = py + 0.5;
        double d[3];
        int32_t from, to;
        if (!row_span(p, yc, d, from, to)) continue;
        const double x0 = from + 0.5;
        double m = p.iz[0] * x0 + p.iz[1] * yc + p.iz[2];
        double uq = p.uz[0] * x0 + p.uz[1] * yc + p.uz[2];
        double vq = p.vz[0] * x0 + p.vz[1] * yc + p.vz[2];
        const size_t row = static_cast<size_t>(py) * width;
        for (int32_t px = from; px <= to; ++px, m += p.iz[0], uq += p.uz[0], vq += p.vz[0]) {
            const double xc = px + 0.5;
            if (!edge_inside(p, 0, p.ea[0] * xc + d[0]) ||
                !edge_inside(p, 1, p.ea[1] * xc + d[1]) || !edge_inside(p, 2, p.ea[2] * xc + d[2]))
                continue;
            const size_t i = row + static_cast<size_t>(px);
            // A larger 1/z is nearer. The strict comparison leaves a pixel with the earlier part
            // at equal depth, and the negated form also rejects a NaN.
            if (!(m > 0) || !(depth[i] < static_cast<float>(m))) continue;
            const double z = 1.0 / m;
            const double u = uq * z, v = vq * z;
            int32_t level = 0;
            if (mips) {
                // The quotient rule gives the change of u and v per pixel in x and y; foot
                // multiplies the two step lengths, measured in texels.
                const double dudx = (p.uz[0] - p.iz[0] * u) * z, dudy = (p.uz[1] - p.iz[1] * u) * z;
                const double dvdx = (p.vz[0] - p.iz[0] * v) * z, dvdy = (p.vz[1] - p.iz[1] * v) * z;
                const double foot =
                    std::sqrt((dudx * dudx + dvdx * dvdx) * (dudy * dudy + dvdy * dvdy)) *
                    (scale * scale);
                if (foot > 1) {
                    int e;
                    std::frexp(foot, &e);
                    // Each level quarters the texel area: a foot of 4 is 0.5 * 2^3, so e = 3 and
                    // level 1, while 16 gives e = 5 and level 2.
                    level = std::min((e - 1) / 2, levels - 1);
                }
            }
            const TexImage& L = tex.levels[static_cast<size_t>(level)];
            const uint32_t texel =
                L.sample(u * scale * L.width / w0, v * scale * L.height / h0, wrap, bilinear);
            if (tested) {
                if ((texel >> 24) < 128) continue;
                if (shade) {
                    // A shade part darkens the colour already there by a patterned 140 to 171
                    // parts in 256 and writes no depth, ids or count. At px = py = 0 the factor is
                    // 140, so a byte of 200 becomes 109. What it darkens depends on the parts
                    // drawn before it.
                    const uint32_t f = ((static_cast<uint32_t>(13 * py + 7 * px) ^
                                         static_cast<uint32_t>(px >> 2)) &
                                        31) +
                                       140;
                    if constexpr (Hdr) {
                        const float k = static_cast<float>(f) / 256.0f;
                        for (int c = 0; c < 3; ++c) hdr[3 * i + static_cast<size_t>(c)] *= k;
                    } else {
                        const uint32_t c = colour[i];
                        colour[i] = ((c >> 16 & 0xFF) * f >> 8) << 16 |
                                    ((c >> 8 & 0xFF) * f >> 8) << 8 | ((c & 0xFF) * f >> 8);
                    }
                    continue;
                }
            }
            double fac[3] = {1, 1, 1};
            if (!unlit) {
                const double r = light_ramp(t, p.light, z);
                fac[0] = fac[1] = fac[2] = r;
                if (p.light_count) {
                    const double pos[3] = {(xc - sc.cx) / sc.focal * z, (sc.cy - yc) / sc.fy * z,
                                           z};
                    point_light_factors(t, p, pos, normal, fac);
                }
            }
            depth[i] = static_cast<float>(m);
            const uint32_t ch[3] = {texel >> 16 & 0xFF, texel >> 8 & 0xFF, texel & 0xFF};
            if constexpr (Hdr) {
                for (int c = 0; c < 3; ++c)
                    hdr[3 * i + static_cast<size_t>(c)] = static_cast<float>(lin[ch[c]] * fac[c]);
            } else {
                uint32_t out = 0;
                for (int c = 0; c < 3; ++c) {
                    // Point lights can raise a factor above 1, hence the cap. The test on q turns
                    // a negative or NaN value into 0 before the unsigned cast.
                    const double q = std::min(ch[c] * fac[c], 255.0);
                    out = out << 8 | static_cast<uint32_t>(q > 0 ? q : 0);
                }
                colour[i] = out;
            }
            if (ids) {
                t.pixel_ids[i] = id_slot;
                t.pixel_motion[i] = motion;
            }
            ++count;
        }
    }
}

}  // namespace

// Scans the whole box and reads no texture, so transparent texels still count as solid. An HDR
// target gets -1 in all three channels of each pixel taken, while an 8-bit target keeps its old
// colour.
void fill_depth_only(R3dTarget& t, const TriPart& p, int32_t row_from, int32_t row_end,
                     uint64_t& count) {
    const size_t width = static_cast<size_t>(t.width);
    float* depth = t.depth.data();
    const bool hdr = t.hdr && t.hdr_color.size() == 3 * t.depth.size();
    const int32_t y_from = std::max(p.y0, row_from), y_to = std::min(row_end - 1, p.y1);
    for (int32_t py = y_from; py <= y_to; ++py) {
        const double yc = py + 0.5;
        for (int32_t px = p.x0; px <= p.x1; ++px) {
            const double xc = px + 0.5;
            bool in = true;
            for (int k = 0; k < 3 && in; ++k)
                in = edge_inside(p, k, p.ea[k] * xc + p.eb[k] * yc + p.ec[k]);
            if (!in) continue;
            const double m = p.iz[0] * xc + p.iz[1] * yc + p.iz[2];
            const size_t i = static_cast<size_t>(py) * width + static_cast<size_t>(px);
            if (!(m > 0) || !(depth[i] < static_cast<float>(m))) continue;
            depth[i] = static_cast<float>(m);
            if (hdr) t.hdr_color[3 * i] = t.hdr_color[3 * i + 1] = t.hdr_color[3 * i + 2] = -1.0f;
            ++count;
        }
    }
}

// Untextured and general parts take the classic lit fill; on HDR targets
// material parts, and with "pbr" shading the lit ones too, take the
// physically based fill.
void fill_part_8bit(R3dTarget& t, const TriPart& part, int32_t row_from, int32_t row_end,
                    uint64_t& count) {
    // Tested first, so a back part stays depth-only whatever texture it carries.
    if (part.flags & tri_back) return fill_depth_only(t, part, row_from, row_end, count);
    if (!part.texture || (part.flags & tri_general))
        return fill_lit_8bit(t, part, row_from, row_end, count);
    fill_textured<false>(t, part, row_from, row_end, count);
}

void fill_part_hdr(R3dTarget& t, const TriPart& part, int32_t row_from, int32_t row_end,
                   uint64_t& count) {
    if (part.flags & tri_back) return fill_depth_only(t, part, row_from, row_end, count);
    if (takes_pbr(t, part)) return fill_pbr(t, part, row_from, row_end, count);
    if (!part.texture || (part.flags & tri_general))
        return fill_lit_hdr(t, part, row_from, row_end, count);
    fill_textured<true>(t, part, row_from, row_end, count);
}

// The result counts writes, so a pixel covered again by a nearer part counts twice. Within a band
// the parts keep their order in `parts`, so equal depths and shade parts come out the same
// whichever worker runs the band.
uint64_t rasterise_bands(R3dTarget& t, const std::vector<TriPart>& parts) {
    if (parts.empty() || t.height <= 0) return 0;
    // Rounds up: 100 rows make 7 bands, the last holding rows 96 to 99.
    const int32_t bands = (t.height + r3d_band_rows - 1) / r3d_band_rows;
    std::vector<std::vector<uint32_t>> lists(static_cast<size_t>(bands));
    for (size_t i = 0; i < parts.size(); ++i) {
        const TriPart& p = parts[i];
        if (p.y1 < 0 || p.y0 >= t.height) continue;
        // A box over rows 10 to 40 goes into bands 0, 1 and 2; the clamps keep a box that
        // overhangs the picture within `lists`.
        const int32_t b0 = std::max(p.y0, 0) / r3d_band_rows;
        const int32_t b1 = std::min(p.y1, t.height - 1) / r3d_band_rows;
        for (int32_t b = b0; b <= b1; ++b)
            lists[static_cast<size_t>(b)].push_back(static_cast<uint32_t>(i));
    }
    // One counter slot per lane: pool workers are lanes 1.., the caller 0.
    std::vector<uint64_t> lanes(chunk_worker_count() + 1, 0);
    // Without three floats per pixel in hdr_color the 8-bit path runs, even when t.hdr is set.
    const bool hdr = t.hdr && t.hdr_color.size() == 3 * t.color.size();
    const uint64_t work = static_cast<uint64_t>(t.width) * static_cast<uint64_t>(t.height);
    velth_for_chunks(static_cast<uint64_t>(bands), 1, work,
                     [&](uint64_t first, uint64_t end, uint64_t lane) {
                         uint64_t count = 0;
                         for (uint64_t b = first; b < end; ++b) {
                             const int32_t r0 = static_cast<int32_t>(b) * r3d_band_rows;
                             const int32_t r1 = std::min(r0 + r3d_band_rows, t.height);
                             for (uint32_t idx : lists[b]) {
                                 if (hdr)
                                     fill_part_hdr(t, parts[idx], r0, r1, count);
                                 else
                                     fill_part_8bit(t, parts[idx], r0, r1, count);
                             }
                         }
                         lanes[std::min<size_t>(lane, lanes.size() - 1)] += count;
                     });
    uint64_t total = 0;
    for (uint64_t n : lanes) total += n;
    return total;
}

}  // namespace ovex::userland::velth
