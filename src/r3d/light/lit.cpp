/*
 * Shades triangles with the classic sun, sky and rim model into either the packed 8-bit plane or
 * the linear float plane. fill_lit is one template for both, and the two functions at the end pick
 * its form. It first asks flat_lighting whether the part can be lit once at its centre; that
 * answer then feeds the textured spans or stands in for the per-pixel lighting. Ripple and
 * multiply parts leave the loop early, changing colours already in the plane. Shaded pixels pass
 * the edge, depth and alpha tests before depth, colour and ids are written.
 */
#include "r3d/light/lit.h"

#include <algorithm>
#include <cmath>

#include "r3d/light/env_lookup.h"
#include "r3d/raster/fill_common.h"
#include "r3d/raster/raster.h"
#include "r3d/raster/setup.h"
#include "r3d/light/shadow_lookup.h"
#include "r3d/raster/spans.h"
#include "r3d/raster/srgb.h"
#include "r3d/target.h"

namespace ovex::userland::velth {

using namespace fill;

namespace {

// Ripple and multiply together make the 0x18 mask that takes_pbr tests, so a change to either
// value has to be made there too.
constexpr uint16_t tri_ripple = 0x8;
constexpr uint16_t tri_multiply = 0x10;
constexpr uint16_t tri_bump = 0x80;


// The part's shine terms.
struct Shine {
    // The strength, the highlight's exponent, the cosine below which the per-pixel path drops the
    // highlight, and the glow added to the diffuse light.
    double s, n, cut, glow;
};

// The cut solves c^n = 0.0025 for c, which lets the pixel loop skip a pow whose result would be
// smaller than that. For a shine of 0.5, n is 45 and the cut about 0.875.
Shine shine_of(const TriPart& p) {
    const double s = p.shine;
    const double n = 70 * s + 10;
    return {s, n, std::pow(0.0025, 1 / n), 2.2 * p.glow};
}

// The texture level from the squared footprint, as the simple fill picks it.
int32_t texture_level(const R3dTarget& t, const TriPart& p, double u, double v, double z) {
    const R3dTex& tex = *p.texture;
    const int32_t levels = static_cast<int32_t>(tex.levels.size());
    if (!(t.mipmaps && levels >= 2)) return 0;
    const double scale = tex.texel_scale;
    // Quotient rule: u is uz / iz, so its screen derivative is (uz' - iz' * u) * z. The root below
    // turns the product of squared lengths into an area in texels per pixel.
    const double dudx = (p.uz[0] - p.iz[0] * u) * z, dudy = (p.uz[1] - p.iz[1] * u) * z;
    const double dvdx = (p.vz[0] - p.iz[0] * v) * z, dvdy = (p.vz[1] - p.iz[1] * v) * z;
    const double foot =
        std::sqrt((dudx * dudx + dvdx * dvdx) * (dudy * dudy + dvdy * dvdy)) * (scale * scale);
    if (!(foot > 1)) return 0;
    int e;
    std::frexp(foot, &e);
    // frexp gives foot = f * 2^e with f in [0.5, 1), so e - 1 is the whole part of log2(foot), and
    // halving it steps one level for each fourfold area. A foot of 20 has e = 5 and picks level 2.
    return std::min((e - 1) / 2, levels - 1);
}

// The texel under the pixel, detail applied; false when its alpha is below
// 128 (the pixel is left alone).
bool sample_texel(const R3dTarget& t, const TriPart& p, double uq, double vq, double z,
                  uint32_t& texel) {
    // Reads levels[0] unchecked, so the texture needs at least one level; fill_lit returns early
    // for one without. uq and vq are the plane values still divided by depth.
    const R3dTex& tex = *p.texture;
    const int32_t w0 = tex.levels[0].width, h0 = tex.levels[0].height;
    const double u = uq * z, v = vq * z;
    const double scale = tex.texel_scale;
    const int32_t level = texture_level(t, p, u, v, z);
    const TexImage& L = tex.levels[static_cast<size_t>(level)];
    texel =
        L.sample(u * scale * L.width / w0, v * scale * L.height / h0, !(p.flags & 0x4), t.bilinear);
    if ((texel >> 24) < 128) return false;
    if (p.detail) {
        const double dudx = (p.uz[0] - p.iz[0] * u) * z, dudy = (p.uz[1] - p.iz[1] * u) * z;
        const double dvdx = (p.vz[0] - p.iz[0] * v) * z, dvdy = (p.vz[1] - p.iz[1] * v) * z;
        // Unlike the one in texture_level, this footprint is left squared and without the texel
        // scale.
        const double foot = (dudx * dudx + dvdx * dvdx) * (dudy * dudy + dvdy * dvdy);
        texel = p.apply_detail(texel, u, v, foot, t.mipmaps, t.bilinear);
    }
    return true;
}

// Covers rows row_from up to but not including row_end. count grows by the pixels shaded here and
// is passed on to the span fills; ripple and multiply pixels are not counted.
template <bool Hdr>
void fill_lit(R3dTarget& t, const TriPart& p, int32_t row_from, int32_t row_end, uint64_t& count) {
    const bool textured = p.texture && !p.texture->levels.empty();
    if (p.texture && !textured) return;
    const ViewProjection pr = view_projection(t);
    const Shine sh = shine_of(p);
    const bool ripple = (p.flags & tri_ripple) != 0;
    const bool multiply = (p.flags & tri_multiply) != 0;
    const bool unlit = (p.flags & tri_unlit) != 0;
    // At full shine the bump's amplitude is zero, so the noise is skipped altogether.
    const bool bump = !textured && (p.flags & tri_bump) && sh.s < 1;
    const bool cascades = !t.cascade_maps.empty();
    const bool grids = t.frame_has_camera && !t.irradiance_grids.empty();
    // This test also guards the writes to pixel_motion, so the two planes have to be sized
    // together.
    const bool ids = t.ids_wanted && t.pixel_ids.size() == t.color.size();
    int32_t id_slot = -1, motion = -1;
    if (p.extra >= 0 && static_cast<size_t>(p.extra) < t.part_extras.size()) {
        id_slot = t.part_extras[static_cast<size_t>(p.extra)].id_group;
        motion = t.part_extras[static_cast<size_t>(p.extra)].motion;
    }
    FlatLighting fl;
    if (!ripple && !multiply) fl = flat_lighting(t, p);
    double albedo_base[3] = {0, 0, 0}, flat_colour[3] = {0, 0, 0};
    if (fl.flat) {
        for (int c = 0; c < 3; ++c) {
            albedo_base[c] = Hdr ? srgb_to_linear(fl.vertex[c]) : fl.vertex[c];
            flat_colour[c] = Hdr ? albedo_base[c] * fl.light[c] + fl.add[c] : fl.colour[c];
        }
    }
    const double sun[3] = {t.sun_view[0], t.sun_view[1], t.sun_view[2]};
    const double up[3] = {t.up_view[0], t.up_view[1], t.up_view[2]};
    const double a = t.ambient;
    const bool lights = p.light_count > 0 && !unlit;
    // Unlit and strongly glowing parts skip the distance ramp and keep full brightness.
    const bool full_ramp = unlit || p.glow >= 0.5;
    // A flat textured part with nothing per pixel left to light takes the
    // block-affine spans.
    const bool spans = fl.flat && textured && !lights && !cascades;
    FlatSpan span{t, p, {0, 0, 0}, {fl.add[0], fl.add[1], fl.add[2]}};
    // The 8-bit factor takes the division by 255 in advance, so a texel byte times mul equals the
    // per-pixel path's ch * vertex / 255 * light.
    for (int c = 0; c < 3; ++c)
        span.mul[c] = Hdr ? albedo_base[c] * fl.light[c] : fl.vertex[c] * fl.light[c] / 255;
    const float* lin = srgb_tables().byte_to_linear;
    uint32_t* colour_plane = t.color.data();
    float* depth = t.depth.data();
    float* hdr = t.hdr_color.data();
    const size_t width = static_cast<size_t>(t.width);
    // row_end is exclusive while y1 is inclusive: a box of rows 10 to 20 with row_end 16 fills 10
    // to 15.
    const int32_t y_from = std::max(p.y0, row_from), y_to = std::min(row_end - 1, p.y1);
    for (int32_t py = y_from; py <= y_to; ++py) {
        const double yc = py + 0.5;
        double d[3], left, right;
        int32_t from, to;
        if (!row_span(p, yc, d, from, to, left, right)) continue;
        if (spans) {
            // ia to ib are the pixels whose centres lie at least one pixel inside both ends: left
            // 10.2 and right 20.2 give 11 to 18. The caps keep a huge left or a hugely negative
            // right from overflowing the cast.
            int32_t ia = static_cast<int32_t>(std::min(std::ceil(left + 0.5), 2147483647.0));
            const int32_t ib =
                static_cast<int32_t>(std::max(std::floor(right - 1.5), -2147483648.0));
            // The row's centres lie exactly on a horizontal edge here, so the inner range is made
            // empty.
            for (int k = 0; k < 3; ++k)
                if (p.ea[k] == 0 && d[k] == 0) ia = 2147483647;
            if constexpr (Hdr)
                fill_flat_spans_hdr(span, from, to, py, d, ia, ib, count);
            else
                fill_flat_spans_8bit(span, from, to, py, d, ia, ib, count);
            continue;
        }
        const size_t row = static_cast<size_t>(py) * width;
        for (int32_t px = from; px <= to; ++px) {
            const double xc = px + 0.5;
            if (!edge_inside(p, 0, p.ea[0] * xc + d[0]) ||
                !edge_inside(p, 1, p.ea[1] * xc + d[1]) || !edge_inside(p, 2, p.ea[2] * xc + d[2]))
                continue;
            const size_t i = row + static_cast<size_t>(px);
            // m is 1 / z, so a larger value is nearer: a surface at depth 2 (0.5) replaces one at
            // depth 4 (0.25). The comparison is strict, so at equal depth the pixel drawn first
            // stays.
            const double m = at(p.iz, xc, yc);
            if (!(m > 0) || !(depth[i] < static_cast<float>(m))) continue;
            const double z = 1.0 / m;
            if (ripple) {
                // The source pixel moves sideways by at most 3 pixels, in a wave that runs down
                // the rows with time, and is clamped to the row.
                const int32_t shift =
                    static_cast<int32_t>(std::trunc(3 * std::sin(7 * t.time + 0.21 * py)));
                const int32_t sc = std::clamp(px + shift, 0, t.width - 1);
                const size_t si = row + static_cast<size_t>(sc);
                // A changing pattern of 110 to 173, used as a fraction of 256. At px 8, py 1 and
                // time 0 it is (69 ^ 2) & 63 = 7, plus 110, so the colour is scaled by 117 / 256.
                const uint32_t f =
                    ((static_cast<uint32_t>(7 * px + 13 * py +
                                            static_cast<int32_t>(std::trunc(40 * t.time))) ^
                      static_cast<uint32_t>(px >> 2)) &
                     63) +
                    110;
                if constexpr (Hdr) {
                    const float k = static_cast<float>(f) / 256.0f;
                    for (int c = 0; c < 3; ++c) hdr[3 * i + c] = hdr[3 * si + c] * k;
                } else {
                    const uint32_t s = colour_plane[si];
                    colour_plane[i] = ((s >> 16 & 0xFF) * f >> 8) << 16 |
                                      ((s >> 8 & 0xFF) * f >> 8) << 8 | ((s & 0xFF) * f >> 8);
                }
                // Ripple leaves depth and ids alone, so what lies beneath keeps its own.
                continue;
            }
            // The interpolated vertex colour tints what is already drawn. Depth is tested but not
            // written, and the 8-bit form keeps the top byte and rounds: 0.5 times 201 gives 101.
            if (multiply) {
                double c3[3];
                for (int c = 0; c < 3; ++c)
                    c3[c] = std::clamp(at(p.attr[static_cast<size_t>(c)], xc, yc) * z, 0.0, 1.0);
                if constexpr (Hdr) {
                    for (int c = 0; c < 3; ++c) hdr[3 * i + c] *= srgb_to_linear(c3[c]);
                } else {
                    const uint32_t s = colour_plane[i];
                    uint32_t out = s & 0xFF000000u;
                    for (int c = 0; c < 3; ++c) {
                        const int sh8 = 16 - 8 * c;
                        const double v = std::trunc(c3[c] * (s >> sh8 & 0xFF) + 0.5);
                        out |= static_cast<uint32_t>(v) << sh8;
                    }
                    colour_plane[i] = out;
                }
                continue;
            }
            double pos[3];
            pr.view(xc, yc, z, pos);
            double albedo[3], colour[3], nlight[3];
            if (fl.flat) {
                for (int c = 0; c < 3; ++c) {
                    albedo[c] = albedo_base[c];
                    colour[c] = flat_colour[c];
                    nlight[c] = fl.normal[c];
                }
                if (textured) {
                    uint32_t texel;
                    if (!sample_texel(t, p, at(p.uz, xc, yc), at(p.vz, xc, yc), z, texel)) continue;
                    for (int c = 0; c < 3; ++c) {
                        const uint32_t ch = texel >> (16 - 8 * c) & 0xFF;
                        albedo[c] = Hdr ? lin[ch] * albedo_base[c] : ch * fl.vertex[c] / 255.0;
                        colour[c] = albedo[c] * fl.light[c] + fl.add[c];
                    }
                }
                // The flat colour was computed in full sun, so the shadowed part is taken back
                // out: at a visibility of 0.25, three quarters of the sun's share and of the
                // highlight go. Ambient, sky, glow and rim stay.
                if (cascades &&
                    (fl.sun[0] > 0 || fl.sun[1] > 0 || fl.sun[2] > 0 || fl.highlight > 0)) {
                    const double k = 1 - sun_shadow_visibility(t, pos, fl.normal);
                    for (int c = 0; c < 3; ++c)
                        colour[c] -= (fl.sun[c] * albedo[c] + fl.highlight) * k;
                }
            } else {
                double r[3];
                for (int c = 0; c < 3; ++c)
                    r[c] = at(p.attr[3 + static_cast<size_t>(c)], xc, yc) * z;
                // The unbumped normal is kept for the shadow, grid and point light lookups; the
                // noise bends just the copy n used for sun, sky, rim and highlight.
                double nbase[3] = {r[0], r[1], r[2]};
                normalise(nbase);
                double n[3] = {nbase[0], nbase[1], nbase[2]};
                if (bump) {
                    double q[3];
                    for (int c = 0; c < 3; ++c)
                        q[c] = at(p.attr[6 + static_cast<size_t>(c)], xc, yc) * z * 1.3;
                    const double P0 = value_noise3(q[0], q[1], q[2]);
                    // The bump weakens with shine and fades out between 0.5 and 1: a shine of 0.2
                    // gives 1.32, a shine of 0.75 about 0.41.
                    const double amp = (1 - 0.6 * sh.s) * 1.5 * std::min(2 * (1 - sh.s), 1.0);
                    r[0] -= (value_noise3(q[0] + 0.35, q[1], q[2]) - P0) * amp;
                    r[1] -= (value_noise3(q[0], q[1], q[2] + 0.35) - P0) * amp;
                    r[2] -= (value_noise3(q[0], q[1] + 0.35, q[2]) - P0) * amp;
                    for (int c = 0; c < 3; ++c) n[c] = r[c];
                    normalise(n);
                }
                double v[3] = {-pos[0], -pos[1], -pos[2]};
                normalise(v);
                const double ns = dot3(n, sun);
                const double NdotL = std::max(ns, 0.0);
                const double sky = 0.18 * std::max(dot3(n, up), 0.0);
                // Light wraps past the terminator down to ns = -0.45. At ns = 0 wrap0 is 0.31 and
                // the excess over NdotL, times 0.55, adds 0.17 to red but less to green and blue,
                // which warms the edge.
                const double wrap0 = std::max((ns + 0.45) / 1.45, 0.0);
                const double rim = 0.3 * std::pow(1 - std::max(dot3(n, v), 0.0), 4);
                double highlight = 0;
                if (sh.s > 0) {
                    double h[3] = {sun[0] + v[0], sun[1] + v[1], sun[2] + v[2]};
                    // The floor avoids a division by zero when the view direction is exactly
                    // opposite the sun.
                    const double hl = std::sqrt(std::max(dot3(h, h), 1e-12));
                    const double c = std::max(dot3(n, h) / hl, 0.0);
                    if (c > sh.cut)
                        highlight = std::pow(c, sh.n) * 1.1 * sh.s * (0.75 * NdotL + 0.25);
                }
                for (int c = 0; c < 3; ++c) {
                    const double vc = at(p.attr[static_cast<size_t>(c)], xc, yc) * z;
                    albedo[c] = Hdr ? srgb_to_linear(vc) : vc;
                }
                if (textured) {
                    uint32_t texel;
                    if (!sample_texel(t, p, at(p.uz, xc, yc), at(p.vz, xc, yc), z, texel)) continue;
                    for (int c = 0; c < 3; ++c) {
                        const uint32_t ch = texel >> (16 - 8 * c) & 0xFF;
                        albedo[c] *= Hdr ? lin[ch] : ch / 255.0;
                    }
                }
                // With wrap0 at zero the sun's diffuse terms are zero as well, so the shadow
                // lookup is skipped.
                const double S = cascades && wrap0 > 0 ? sun_shadow_visibility(t, pos, nbase) : 1.0;
                const double A = S * NdotL * 0.95 + a;
                const double W = (wrap0 - NdotL) * 0.55 * S;
                double light[3] = {sky + A + W + sh.glow, sky + A + 0.45 * W + sh.glow,
                                   1.3 * sky + A + 0.3 * W + sh.glow};
                double w, E[3];
                // Fades from ambient plus sky to the grid's light by w, leaving sun and glow
                // alone; blue subtracts 1.3 * sky because that is what it was given. With a 0.2,
                // sky 0.1, E 2 and w 0.5, red gains (0.4 - 0.3) * 0.5 = 0.05.
                if (grids && irradiance_at(t, pos, nbase, w, E)) {
                    light[0] += (a * E[0] - (a + sky)) * w;
                    light[1] += (a * E[1] - (a + sky)) * w;
                    light[2] += (a * E[2] - (a + 1.3 * sky)) * w;
                }
                const double rims[3] = {0.9, 0.95, 1.1};
                for (int c = 0; c < 3; ++c) {
                    colour[c] = light[c] * albedo[c] + S * highlight + rims[c] * rim;
                    nlight[c] = nbase[c];
                }
            }
            // V is on the byte scale, so the HDR branch divides it out again. Point light is added
            // outside it and is not dimmed by the ramp.
            const double V = full_ramp ? 255.0 : 255.0 * light_ramp(t, p.light, z);
            double P[3] = {0, 0, 0};
            if (lights) point_light_factors(t, p, pos, nlight, P);
            // Depth is written after the alpha test above, so a texture's holes do not hide what
            // is drawn behind them later.
            depth[i] = static_cast<float>(m);
            if constexpr (Hdr) {
                for (int c = 0; c < 3; ++c)
                    hdr[3 * i + c] = static_cast<float>(V * colour[c] / 255 + P[c] * albedo[c]);
            } else {
                uint32_t out = 0;
                for (int c = 0; c < 3; ++c) {
                    const double q = std::clamp(P[c] * albedo[c] * 255 + V * colour[c], 0.0, 255.0);
                    out = out << 8 | static_cast<uint32_t>(q);
                }
                colour_plane[i] = out;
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

FlatLighting flat_lighting(const R3dTarget& t, const TriPart& p) {
    FlatLighting fl;
    const bool textured = p.texture != nullptr;
    if (!(p.flags & tri_flat) || (!textured && (p.flags & tri_bump)) ||
        (p.flags & (tri_ripple | tri_multiply)))
        return fl;
    // The box bounds are inclusive pixel indices, hence the half: columns 10 to 13 have their
    // centre at 12.0. This point may lie outside the triangle, where the plane of 1 / z can be
    // zero or negative; the part then falls back to per-pixel lighting.
    const double xc = (p.x0 + p.x1) / 2.0 + 0.5, yc = (p.y0 + p.y1) / 2.0 + 0.5;
    const double m = at(p.iz, xc, yc);
    if (!(m > 0)) return fl;
    const double z = 1 / m;
    double n[3];
    for (int c = 0; c < 3; ++c) {
        n[c] = at(p.attr[3 + static_cast<size_t>(c)], xc, yc) * z;
        fl.vertex[c] = at(p.attr[static_cast<size_t>(c)], xc, yc) * z;
    }
    normalise(n);
    double pos[3];
    view_projection(t).view(xc, yc, z, pos);
    double v[3] = {-pos[0], -pos[1], -pos[2]};
    normalise(v);
    const double sun[3] = {t.sun_view[0], t.sun_view[1], t.sun_view[2]};
    const double up[3] = {t.up_view[0], t.up_view[1], t.up_view[2]};
    const Shine sh = shine_of(p);
    const double ns = dot3(n, sun);
    const double NdotL = std::max(ns, 0.0);
    const double sky = 0.18 * std::max(dot3(n, up), 0.0);
    // No shadow enters here. The sun's share is stored apart in fl.sun and fl.highlight so that
    // fill_lit can remove it pixel by pixel.
    const double wrap = (std::max((ns + 0.45) / 1.45, 0.0) - NdotL) * 0.55;
    const double rim = 0.3 * std::pow(1 - std::max(dot3(n, v), 0.0), 4);
    double highlight = 0;
    if (sh.s > 0) {
        double h[3] = {sun[0] + v[0], sun[1] + v[1], sun[2] + v[2]};
        const double hl = std::sqrt(std::max(dot3(h, h), 1e-12));
        const double c = std::max(dot3(n, h) / hl, 0.0);
        highlight = std::pow(c, sh.n) * 1.1 * sh.s * (0.75 * NdotL + 0.25);
    }
    const double sunlit = 0.95 * NdotL, a = t.ambient;
    fl.light[0] = sunlit + a + sky + wrap + sh.glow;
    fl.light[1] = sunlit + a + sky + 0.45 * wrap + sh.glow;
    fl.light[2] = sunlit + a + 1.3 * sky + 0.3 * wrap + sh.glow;
    double w, E[3];
    if (irradiance_at(t, pos, n, w, E)) {
        fl.light[0] += (a * E[0] - (a + sky)) * w;
        fl.light[1] += (a * E[1] - (a + sky)) * w;
        fl.light[2] += (a * E[2] - (a + 1.3 * sky)) * w;
    }
    fl.add[0] = 0.9 * rim + highlight;
    fl.add[1] = 0.95 * rim + highlight;
    fl.add[2] = 1.1 * rim + highlight;
    // Has to match the sun terms inside fl.light; a term missing here would stay lit in shadow,
    // and an extra one would darken the ambient light.
    fl.sun[0] = sunlit + wrap;
    fl.sun[1] = sunlit + 0.45 * wrap;
    fl.sun[2] = sunlit + 0.3 * wrap;
    for (int c = 0; c < 3; ++c) {
        fl.colour[c] = fl.vertex[c] * fl.light[c] + fl.add[c];
        fl.normal[c] = n[c];
    }
    fl.highlight = highlight;
    // Set last, so each early return above hands back flat as false.
    fl.flat = true;
    return fl;
}

// Writes linear colour, so hdr_color must hold three floats a pixel.
void fill_lit_hdr(R3dTarget& t, const TriPart& part, int32_t row_from, int32_t row_end,
                  uint64_t& count) {
    fill_lit<true>(t, part, row_from, row_end, count);
}

void fill_lit_8bit(R3dTarget& t, const TriPart& part, int32_t row_from, int32_t row_end,
                   uint64_t& count) {
    fill_lit<false>(t, part, row_from, row_end, count);
}

}  // namespace ovex::userland::velth
