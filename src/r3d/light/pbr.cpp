// The physically based fill. The split-sum table stands in for integrating
// the environment's specular response per pixel; texture footprints are
// worked out only for parts that have some texture.
#include "r3d/light/pbr.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "r3d/light/env_lookup.h"
#include "r3d/raster/fill_common.h"
#include "r3d/raster/raster.h"
#include "r3d/raster/setup.h"
#include "r3d/light/shadow_lookup.h"
#include "r3d/raster/srgb.h"
#include "r3d/post/ssr.h"
#include "r3d/target.h"

namespace ovex::userland::velth {

using namespace fill;

namespace {

constexpr double pi = std::numbers::pi;

// Swaps halves, bytes, nibbles, pairs and then single bits. Scaled by 2^-32 the result spreads
// successive indices evenly over [0, 1): 1 gives 0.5, 2 gives 0.25 and 3 gives 0.75.
uint32_t reverse_bits(uint32_t b) {
    b = (b << 16) | (b >> 16);
    b = ((b & 0x00FF00FFu) << 8) | ((b & 0xFF00FF00u) >> 8);
    b = ((b & 0x0F0F0F0Fu) << 4) | ((b & 0xF0F0F0F0u) >> 4);
    b = ((b & 0x33333333u) << 2) | ((b & 0xCCCCCCCCu) >> 2);
    return ((b & 0x55555555u) << 1) | ((b & 0xAAAAAAAAu) >> 1);
}

// The texel of one material texture at normalised (u, v), its level chosen
// from the footprint of the normalised derivatives.
uint32_t material_texel(const R3dTarget& t, const R3dTex& tex, double u, double v,
                        const double d[4]) {
    // d holds du/dx, dv/dx, du/dy and dv/dy, scaled here by this texture's own size, so maps of
    // different sizes each pick their own level. Derivatives of 1/256 along each axis on a 1024 x
    // 1024 map give a foot of 16 and level 2.
    const double W0 = tex.levels[0].width, H0 = tex.levels[0].height;
    const double fx = (d[1] * H0) * (d[1] * H0) + (d[0] * W0) * (d[0] * W0);
    const double fy = (d[3] * H0) * (d[3] * H0) + (d[2] * W0) * (d[2] * W0);
    const double foot = std::sqrt(fy * fx);
    int32_t level = 0;
    const auto levels = static_cast<int32_t>(tex.levels.size());
    if (t.mipmaps && levels >= 2 && foot > 1) {
        int e;
        std::frexp(foot, &e);
        level = std::min((e - 1) / 2, levels - 1);
    }
    const TexImage& L = tex.levels[static_cast<size_t>(level)];
    return L.sample(u * L.width, v * L.height, true, t.bilinear);
}

// Whether the specular ambient has a cube to look in: the environment's,
// or a reflection probe drawn already.
bool reflection_source(const R3dTarget& t) {
    if (t.env_ready && t.env_cube) return true;
    for (const R3dProbe& pr : t.probes)
        if (pr.done && pr.cube) return true;
    return false;
}

// Writes pixel i's reflection inputs to the screen-space pass's planes.
void hand_to_ssr(R3dTarget& t, size_t i, double m, const double n[3], double roughness,
                 const ReflectionHandOff& h) {
    // Only the depth plane's size is checked. The other planes have to be sized with it, three
    // floats a pixel for normal, weight and environment.
    if (t.ssr_planes[ssr_depth].size() <= i) return;
    t.ssr_planes[ssr_depth][i] = static_cast<float>(m);
    t.ssr_planes[ssr_roughness][i] = static_cast<float>(roughness);
    for (int c = 0; c < 3; ++c) {
        t.ssr_planes[ssr_normal][3 * i + static_cast<size_t>(c)] = static_cast<float>(n[c]);
        t.ssr_planes[ssr_weight][3 * i + static_cast<size_t>(c)] = static_cast<float>(h.weight[c]);
        t.ssr_planes[ssr_env][3 * i + static_cast<size_t>(c)] = static_cast<float>(h.env[c]);
    }
}

// c counts from red: 0 reads bits 16 to 23, 1 green and 2 blue.
double channel(uint32_t texel, int c) {
    return (texel >> (16 - 8 * c) & 0xFF) / 255.0;
}

}  // namespace

// Rows run over roughness and columns over the cosine to the viewer, two floats an entry. A and B
// are the scale and bias that pbr_shade applies to F0, so this layout and its entry lambda must
// change together.
void build_brdf_lut(BrdfLut& out) {
    for (int i = 0; i < 32; ++i) {
        // The roughness floor is the same 0.045 that the shading clamps to.
        const double r = std::max((i + 0.5) / 32, 0.045), a2 = r * r * r * r;
        for (int j = 0; j < 32; ++j) {
            const double c = (j + 0.5) / 32;
            const double v[3] = {std::sqrt(1 - c * c), 0, c};
            double A = 0, B = 0;
            for (uint32_t l = 0; l < 1024; ++l) {
                // The half offset keeps x1 strictly between 0 and 1, so ct stays above zero and
                // the division by it below holds.
                const double x1 = (l + 0.5) / 1024;
                const double x2 = reverse_bits(l) * 0x1p-32;
                const double ct = std::sqrt((1 - x1) / (x1 * (a2 - 1) + 1));
                const double st = std::sqrt(std::max(1 - ct * ct, 0.0));
                const double phi = 2 * pi * x2;
                const double h[3] = {st * std::cos(phi), st * std::sin(phi), ct};
                const double vh = dot3(v, h);
                // The normal is the z axis, so this is the z component of the view vector mirrored
                // about h.
                const double nl = 2 * vh * ct - c;
                // Directions below the surface add nothing but still count in the division by
                // 1024.
                if (!(vh > 0 && nl > 0)) continue;
                const double vis = 0.5 / (c * std::sqrt(nl * nl * (1 - a2) + a2) +
                                          nl * std::sqrt(c * c * (1 - a2) + a2));
                // The half vectors are drawn in proportion to the GGX distribution, so D cancels
                // and this weight remains. Splitting off Fc then lets F0 be applied after the
                // table is built.
                const double G = vis * 4 * nl * vh / ct, Fc = std::pow(1 - vh, 5);
                A += (1 - Fc) * G;
                B += Fc * G;
            }
            out[static_cast<size_t>(2 * (32 * i + j))] = static_cast<float>(A / 1024);
            out[static_cast<size_t>(2 * (32 * i + j) + 1)] = static_cast<float>(B / 1024);
        }
    }
}

// The first call pays for 32 * 32 * 1024 samples; later calls return the same table. The language
// makes sure that it is built once even when threads arrive together.
const BrdfLut& brdf_lut() {
    static const BrdfLut table = [] {
        BrdfLut t{};
        build_brdf_lut(t);
        return t;
    }();
    return table;
}

// Goes by the interpolated normal ng, not the normal-mapped one, so small bumps on a floor do not
// make it patchy. At wet 0.5 a roughness of 0.5 becomes 0.3 and albedo is scaled by 0.85.
void apply_wet(const R3dTarget& t, PbrSurface& s) {
    const double up[3] = {t.up_view[0], t.up_view[1], t.up_view[2]};
    if (!(t.wet > 0) || !(dot3(s.ng, up) > 0.7)) return;
    s.roughness = std::max((1 - 0.8 * t.wet) * s.roughness, 0.045);
    for (double& a : s.albedo) a *= 1 - 0.3 * t.wet;
}

// p is the view-space position, and s.n and s.ng must be unit vectors. With handed null, the
// environment's reflection is always added to out.
void pbr_shade(const R3dTarget& t, const TriPart& part, const PbrSurface& s, const double p[3],
               bool ramp, double out[3], ReflectionHandOff* handed) {
    const double* n = s.n;
    double v[3] = {-p[0], -p[1], -p[2]};
    normalise(v);
    // The floor keeps the visibility term's denominator above zero for normals that face away from
    // the viewer.
    const double NdotV = std::max(dot3(n, v), 0.0001);
    // The fourth power is GGX's squared alpha. It must not be zero, or D becomes 0 / 0 where h
    // meets the normal; the 0.045 floor on roughness prevents that.
    const double a2 = s.roughness * s.roughness * s.roughness * s.roughness;
    double F0[3], diffuse[3];
    for (int c = 0; c < 3; ++c) {
        // Metals take their reflectance from albedo and lose their diffuse part: an albedo of 0.8
        // at metallic 0.5 gives F0 0.42 and diffuse 0.4.
        F0[c] = 0.04 + (s.albedo[c] - 0.04) * s.metallic;
        diffuse[c] = (1 - s.metallic) * s.albedo[c];
    }
    // The response of light arriving along l, per channel.
    auto respond = [&](const double l[3], double NdotL, double r[3]) {
        double h[3] = {v[0] + l[0], v[1] + l[1], v[2] + l[2]};
        normalise(h);
        const double nh = std::max(dot3(n, h), 0.0);
        const double q = nh * nh * (a2 - 1) + 1;
        const double D = a2 / (pi * q * q);
        // Vis already contains the division by 4 * NdotL * NdotV, so F * D * Vis is the whole
        // specular term. The callers multiply by NdotL themselves.
        const double Vis = 0.5 / (NdotL * std::sqrt(NdotV * NdotV * (1 - a2) + a2) +
                                  NdotV * std::sqrt(NdotL * NdotL * (1 - a2) + a2));
        const double fc = std::pow(1 - std::fabs(dot3(v, h)), 5);
        for (int c = 0; c < 3; ++c) {
            const double F = F0[c] + (1 - F0[c]) * fc;
            r[c] = F * D * Vis + (1 - F) * diffuse[c] / pi;
        }
    };
    double sum[3] = {0, 0, 0};
    if (t.sun_light > 0) {
        const double sun[3] = {t.sun_view[0], t.sun_view[1], t.sun_view[2]};
        const double NdotL = dot3(n, sun);
        if (NdotL > 0) {
            double r[3];
            respond(sun, NdotL, r);
            double sc[3];
            // The factor pi cancels the one in the diffuse term, so sun_light 1 shining straight
            // on gives roughly the albedo back.
            for (int c = 0; c < 3; ++c) sc[c] = r[c] * t.sun_light * pi * NdotL;
            // Skips the shadow lookup where there is no sunlight to remove. The lookup gets ng, so
            // normal map detail does not shift it.
            if (!t.cascade_maps.empty() && (sc[0] > 0 || sc[1] > 0 || sc[2] > 0)) {
                const double k = sun_shadow_visibility(t, p, s.ng);
                for (double& x : sc) x *= k;
            }
            for (int c = 0; c < 3; ++c) sum[c] += sc[c];
        }
    }
    for (int i = 0; i < part.light_count; ++i) {
        const size_t li = part.lights[i];
        if (li >= t.view_lights.size()) continue;
        const R3dLight& L = t.view_lights[li];
        const double d[3] = {L.x - p[0], L.y - p[1], L.z - p[2]};
        const double d2 = dot3(d, d), r2 = L.radius * L.radius;
        // Also catches a radius of zero before the division by r2.
        if (d2 >= r2) continue;
        const double len = std::sqrt(std::max(d2, 1e-12));
        const double l[3] = {d[0] / len, d[1] / len, d[2] / len};
        const double NdotL = dot3(n, l);
        if (!(NdotL > 0)) continue;
        // Fades smoothly to zero at the radius: with radius 10 at distance 5, f is 0.75 and the
        // factor 0.5625 * pi.
        const double f = 1 - d2 / r2;
        double k = f * f * pi;
        // A negative or absent index means that the light has no shadow cube and stays unshadowed.
        if (li < t.cube_index.size() && t.cube_index[li] >= 0)
            k *= cube_shadow_visibility(t, t.cube_index[li], p, s.ng);
        double r[3];
        respond(l, NdotL, r);
        const double colour[3] = {L.r, L.g, L.b};
        for (int c = 0; c < 3; ++c) sum[c] += r[c] * k * colour[c] * NdotL;
    }
    const double up[3] = {t.up_view[0], t.up_view[1], t.up_view[2]};
    const double V = 0.18 * std::max(dot3(n, up), 0.0) + t.ambient;
    const BrdfLut& lut = brdf_lut();
    // Table entries sit at half steps, hence the - 0.5: a roughness of 0.5 lands on row 15.5 and
    // blends rows 15 and 16 equally. The clamp holds the border entries beyond their centres.
    const double col = std::clamp(NdotV * 32 - 0.5, 0.0, 31.0),
                 row = std::clamp(s.roughness * 32 - 0.5, 0.0, 31.0);
    const int c0 = static_cast<int>(col), r0 = static_cast<int>(row);
    const int c1 = std::min(c0 + 1, 31), r1 = std::min(r0 + 1, 31);
    const double fc = col - c0, fr = row - r0;
    auto entry = [&](int r, int c, int k) {
        return static_cast<double>(lut[static_cast<size_t>(2 * (32 * r + c) + k)]);
    };
    double scale_bias[2];
    for (int k = 0; k < 2; ++k)
        scale_bias[k] = (entry(r0, c0, k) * (1 - fc) + entry(r0, c1, k) * fc) * (1 - fr) +
                        (entry(r1, c0, k) * (1 - fc) + entry(r1, c1, k) * fc) * fr;
    double amb[3];
    // The plain ambient is the fallback; where a grid answers, it is blended towards the grid's
    // irradiance by w, so w = 1 replaces it fully.
    for (int c = 0; c < 3; ++c) amb[c] = V > 0 ? diffuse[c] * V * s.ao : 0.0;
    double w, G[3];
    if (irradiance_at(t, p, n, w, G))
        for (int c = 0; c < 3; ++c)
            amb[c] += (G[c] * diffuse[c] / pi * t.ambient * s.ao - amb[c]) * w;
    double spec[3] = {0, 0, 0};
    bool to_ssr = false;
    double weight[3], env[3] = {0, 0, 0};
    for (int c = 0; c < 3; ++c) weight[c] = (F0[c] * scale_bias[0] + scale_bias[1]) * s.ao;
    if (reflection_source(t)) {
        // The mirrored view ray, looked up in world space.
        const double vn = dot3(v, n);
        // Uses the raw dot product, as the floor in NdotV would bend the mirrored ray.
        const double r[3] = {2 * vn * n[0] - v[0], 2 * vn * n[1] - v[1], 2 * vn * n[2] - v[2]};
        const auto& M = t.view_to_world;
        double pw[3], rw[3];
        for (int a = 0; a < 3; ++a) {
            // The position takes the matrix's translation column and the direction must not.
            pw[a] = M[4 * a] * p[0] + M[4 * a + 1] * p[1] + M[4 * a + 2] * p[2] + M[4 * a + 3];
            rw[a] = M[4 * a] * r[0] + M[4 * a + 1] * r[1] + M[4 * a + 2] * r[2];
        }
        reflection_lookup(t, pw, rw, s.roughness, env);
        // When the reflection is handed over, spec stays zero, otherwise it would be counted twice
        // once the screen-space pass adds its own.
        to_ssr = handed && t.ssr_frame && s.roughness <= t.ssr_max_rough;
        if (!to_ssr)
            for (int c = 0; c < 3; ++c) spec[c] = env[c] * weight[c];
    } else {
        // With no cube to look in, sky and ambient stand in for the reflected light.
        for (int c = 0; c < 3; ++c) spec[c] = V > 0 ? weight[c] * V : 0.0;
    }
    const double U = ramp ? light_ramp(t, part.light, p[2]) : 1.0;
    if (to_ssr) {
        handed->taken = true;
        for (int c = 0; c < 3; ++c) {
            // out is scaled by the ramp without this share, so the weight has to carry U itself.
            handed->weight[c] = U != 1 ? weight[c] * U : weight[c];
            handed->env[c] = env[c];
        }
    }
    // Emission is added after the ramp and so is not dimmed with distance.
    for (int c = 0; c < 3; ++c) out[c] = (sum[c] + amb[c] + spec[c]) * U + s.emissive[c];
}

// A part with a material gets this fill on any HDR target, even with t.pbr off. The rest need
// t.pbr, must be untextured or general, and must not ripple or multiply (0x18).
bool takes_pbr(const R3dTarget& t, const TriPart& part) {
    if (!t.hdr) return false;
    if (part.extra >= 0 && static_cast<size_t>(part.extra) < t.part_extras.size() &&
        t.part_extras[static_cast<size_t>(part.extra)].material)
        return true;
    return t.pbr && (!part.texture || (part.flags & tri_general)) && !(part.flags & 0x18);
}

void fill_pbr(R3dTarget& t, const TriPart& p, int32_t row_from, int32_t row_end, uint64_t& count) {
    const PartExtra* extra = p.extra >= 0 && static_cast<size_t>(p.extra) < t.part_extras.size()
                                 ? &t.part_extras[static_cast<size_t>(p.extra)]
                                 : nullptr;
    const R3dMat* mat = extra ? extra->material : nullptr;
    const float sign = extra ? extra->tangent_sign : 1.0f;
    // A glow of 0.5 or more turns the ramp off just for parts without a material.
    const bool ramp = !(p.flags & tri_unlit) && !(!mat && p.glow >= 0.5f);
    const R3dTex* base = p.texture && !p.texture->levels.empty() ? p.texture : nullptr;
    if (p.texture && !base) return;
    // Hands out raw pointers, so the material has to keep its textures alive until the fill
    // returns. An empty texture counts as absent.
    auto usable = [](const std::shared_ptr<R3dTex>& x) {
        return x && !x->levels.empty() ? x.get() : nullptr;
    };
    const R3dTex* mr = mat ? usable(mat->mr_tex) : nullptr;
    const R3dTex* nt = mat ? usable(mat->normal_tex) : nullptr;
    const R3dTex* ot = mat ? usable(mat->occlusion_tex) : nullptr;
    const R3dTex* et = mat ? usable(mat->emissive_tex) : nullptr;
    const bool any_texture = base || mr || nt || ot || et;
    // Without a base texture the sizes are 1, so the coordinates are taken as already normalised.
    const double W0 = base ? base->levels[0].width : 1, H0 = base ? base->levels[0].height : 1;
    const float* lin = srgb_tables().byte_to_linear;
    const double cx = t.width * 0.5 + t.taa_jitter[0], cy = t.height * t.center_y + t.taa_jitter[1];
    const double fy = t.focal * t.y_scale;
    const bool ids = t.ids_wanted && t.pixel_ids.size() == t.color.size();
    const int32_t id_slot = extra ? extra->id_group : -1, motion = extra ? extra->motion : -1;
    const size_t width = static_cast<size_t>(t.width);
    float* depth = t.depth.data();
    float* hdr = t.hdr_color.data();
    const int32_t y_from = std::max(p.y0, row_from), y_to = std::min(row_end - 1, p.y1);
    for (int32_t py = y_from; py <= y_to; ++py) {
        const double yc = py + 0.5;
        for (int32_t px = std::max(p.x0, 0); px <= std::min(p.x1, t.width - 1); ++px) {
            const double xc = px + 0.5;
            bool in = true;
            for (int k = 0; k < 3 && in; ++k)
                in = edge_inside(p, k, p.ea[k] * xc + p.eb[k] * yc + p.ec[k]);
            if (!in) continue;
            const size_t i = static_cast<size_t>(py) * width + static_cast<size_t>(px);
            const double m = at(p.iz, xc, yc);
            if (!(m > 0) || !(depth[i] < static_cast<float>(m))) continue;
            const double z = 1.0 / m;
            PbrSurface s;
            double u = 0, v = 0, d[4] = {0, 0, 0, 0};
            if (any_texture) {
                const double ut = at(p.uz, xc, yc) * z, vt = at(p.vz, xc, yc) * z;
                // Base texels become normalised coordinates here, which lets the material's maps
                // share u, v and d whatever their size.
                u = ut / W0;
                v = vt / H0;
                d[0] = (p.uz[0] - p.iz[0] * ut) * z / W0;
                d[1] = (p.vz[0] - p.iz[0] * vt) * z / H0;
                d[2] = (p.uz[1] - p.iz[1] * ut) * z / W0;
                d[3] = (p.vz[1] - p.iz[1] * vt) * z / H0;
            }
            for (int c = 0; c < 3; ++c) {
                const double vc = at(p.attr[static_cast<size_t>(c)], xc, yc) * z;
                // With a material the vertex colour is used as linear and scaled; without one it
                // is decoded from sRGB.
                s.albedo[c] =
                    mat ? vc * mat->base_color[static_cast<size_t>(c)] : srgb_to_linear(vc);
            }
            if (base) {
                const uint32_t texel = material_texel(t, *base, u, v, d);
                // Leaves before any write, so cut-out texels keep the old depth and colour.
                if ((texel >> 24) < 128) continue;
                for (int c = 0; c < 3; ++c) s.albedo[c] *= lin[texel >> (16 - 8 * c) & 0xFF];
            }
            if (mat) {
                s.metallic = mat->metallic;
                s.roughness = mat->roughness;
                if (mr) {
                    const uint32_t texel = material_texel(t, *mr, u, v, d);
                    // Green scales roughness and blue scales metallic.
                    s.roughness = channel(texel, 1) * mat->roughness;
                    s.metallic = channel(texel, 2) * mat->metallic;
                }
                if (ot)
                    s.ao = (channel(material_texel(t, *ot, u, v, d), 0) - 1) *
                               mat->occlusion_strength +
                           1;
            } else {
                // Turns the classic highlight's exponent n = 70 * shine + 10 into a roughness
                // through (2 / (n + 2))^0.25; a shine of 1 gives about 0.40.
                s.roughness = p.shine > 0 ? std::pow(2 / (70 * p.shine + 12), 0.25) : 1.0;
            }
            s.roughness = std::clamp(s.roughness, 0.045, 1.0);
            s.metallic = std::clamp(s.metallic, 0.0, 1.0);
            for (int c = 0; c < 3; ++c)
                s.ng[c] = at(p.attr[3 + static_cast<size_t>(c)], xc, yc) * z;
            normalise(s.ng);
            for (int c = 0; c < 3; ++c) s.n[c] = s.ng[c];
            if (nt) {
                double tg[3];
                for (int c = 0; c < 3; ++c)
                    tg[c] = at(p.attr[6 + static_cast<size_t>(c)], xc, yc) * z;
                // Interpolation can tilt the tangent, so its part along ng is removed before the
                // frame is built.
                const double tn = dot3(tg, s.ng);
                double T[3] = {tg[0] - tn * s.ng[0], tg[1] - tn * s.ng[1], tg[2] - tn * s.ng[2]};
                normalise(T);
                const double B[3] = {sign * (T[1] * s.ng[2] - T[2] * s.ng[1]),
                                     sign * (T[2] * s.ng[0] - T[0] * s.ng[2]),
                                     sign * (T[0] * s.ng[1] - T[1] * s.ng[0])};
                const uint32_t texel = material_texel(t, *nt, u, v, d);
                // Bytes map to -1 to 1. The scale acts on the two sideways components alone, so a
                // larger value steepens the bumps.
                const double X = (channel(texel, 0) * 2 - 1) * mat->normal_scale;
                const double Y = (channel(texel, 1) * 2 - 1) * mat->normal_scale;
                const double Zt = channel(texel, 2) * 2 - 1;
                for (int c = 0; c < 3; ++c) s.n[c] = X * T[c] + Y * B[c] + Zt * s.ng[c];
                normalise(s.n);
            }
            // Has to follow the roughness clamp and come before the emission, since a part without
            // a material derives its glow from the dampened albedo.
            apply_wet(t, s);
            if (mat) {
                for (int c = 0; c < 3; ++c) s.emissive[c] = mat->emissive[static_cast<size_t>(c)];
                if (et) {
                    const uint32_t texel = material_texel(t, *et, u, v, d);
                    for (int c = 0; c < 3; ++c) s.emissive[c] *= lin[texel >> (16 - 8 * c) & 0xFF];
                }
            } else {
                for (int c = 0; c < 3; ++c) s.emissive[c] = s.albedo[c] * 2.2 * p.glow;
            }
            // Undoes the projection, jitter included. Rows grow downwards and view y upwards,
            // hence cy - yc.
            const double pos[3] = {(xc - cx) / t.focal * z, (cy - yc) / fy * z, z};
            double out[3];
            ReflectionHandOff handed;
            pbr_shade(t, p, s, pos, ramp, out, &handed);
            depth[i] = static_cast<float>(m);
            // The wetted roughness and the mapped normal are passed on, so that the reflection
            // matches the surface just shaded.
            if (handed.taken) hand_to_ssr(t, i, m, s.n, s.roughness, handed);
            for (int c = 0; c < 3; ++c)
                hdr[3 * i + static_cast<size_t>(c)] = static_cast<float>(out[c]);
            if (ids) {
                t.pixel_ids[i] = id_slot;
                t.pixel_motion[i] = motion;
            }
            ++count;
        }
    }
}

}  // namespace ovex::userland::velth
