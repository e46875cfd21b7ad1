/*
 * Fills one row of a textured triangle in blocks of eight pixels, dividing by 1/z only at the two
 * ends of a block and interpolating between them. The two fill_flat_spans functions are the entry
 * points and share the fill_spans template, which fetches texels with sample_fast, lays the detail
 * texture over them with apply_detail and writes depth, colour and ids. Blocks where 1/z is not
 * positive at both ends are computed pixel by pixel instead.
 */
#include "r3d/raster/spans.h"

#include <algorithm>
#include <cmath>

#include "r3d/raster/raster.h"
#include "r3d/raster/srgb.h"
#include "r3d/target.h"

namespace ovex::userland::velth {

namespace {

// Keeps a coordinate small enough for the later cast to int64_t. NaN and infinity become 0; a huge
// value is reduced by whole repeats, so 2000000003 with n = 256 becomes 3. The result may be
// negative, which wrap_by handles.
double tame(double c, int32_t n) {
    if (std::fabs(c) < 1e9) return c;
    if (!std::isfinite(c)) return 0.0;
    return std::fmod(c, static_cast<double>(n));
}

// inv must be 1 / n. For n = 64, -1 wraps to 63 and 130 to 2. The product with inv can round
// across a whole number and put the quotient off by one, which the two corrections repair.
int64_t wrap_by(int64_t c, int32_t n, double inv) {
    if (c >= 0 && c < n) return c;
    c -= static_cast<int64_t>(n) * static_cast<int64_t>(std::floor(static_cast<double>(c) * inv));
    if (c < 0) c += n;
    if (c >= n) c -= n;
    return c;
}

// p is a squared texel area, so a level spans a factor of 16: 15 stays at level 0, 16 gives e = 5
// and level 1, 256 gives e = 9 and level 2. A NaN falls to level 0.
int32_t level_of(double p, int32_t levels) {
    if (!(p > 1)) return 0;
    int e;
    std::frexp(p, &e);
    return std::min((e - 1) / 4, levels - 1);
}

// A centre exactly on an edge goes to one side only. The neighbour across a shared edge has ea and
// eb negated, so where ea = 4 accepts the pixel, its -4 refuses it, leaving neither a gap nor a
// double write.
bool inside(const TriPart& p, int k, double e) {
    return e > 0 || (e == 0 && (p.ea[k] > 0 || (p.ea[k] == 0 && p.eb[k] < 0)));
}

}  // namespace

uint32_t TexImage::sample_fast(double x, double y, double inv_w, double inv_h,
                               bool bilinear) const {
    x = tame(x, width);
    y = tame(y, height);
    if (!bilinear) {
        const int64_t c = wrap_by(static_cast<int64_t>(std::floor(x)), width, inv_w);
        const int64_t r = wrap_by(static_cast<int64_t>(std::floor(y)), height, inv_h);
        return pixels[static_cast<size_t>(r * width + c)];
    }
    // Texel centres sit at half coordinates, so the shift by 0.5 makes the fractions measure the
    // distance from the centre of t00.
    const double sx = x - 0.5, sy = y - 0.5;
    const double fsx = std::floor(sx), fsy = std::floor(sy);
    const int64_t c0 = wrap_by(static_cast<int64_t>(fsx), width, inv_w);
    const int64_t r0 = wrap_by(static_cast<int64_t>(fsy), height, inv_h);
    const int64_t c1 = c0 + 1 == width ? 0 : c0 + 1, r1 = r0 + 1 == height ? 0 : r0 + 1;
    const uint32_t t00 = pixels[static_cast<size_t>(r0 * width + c0)];
    const uint32_t t10 = pixels[static_cast<size_t>(r0 * width + c1)];
    const uint32_t t01 = pixels[static_cast<size_t>(r1 * width + c0)];
    const uint32_t t11 = pixels[static_cast<size_t>(r1 * width + c1)];
    // The integer blend below writes a fixed alpha of 255, so it serves only four fully opaque
    // texels; other cases go to the general sampler.
    if ((t00 & t10 & t01 & t11) >> 24 != 0xFF) return sample(x, y, true, true);
    const uint32_t fx = static_cast<uint32_t>((sx - fsx) * 256),
                   fy = static_cast<uint32_t>((sy - fsy) * 256);
    // The weights sum to 256, so a uniform colour comes through unchanged. fx = 128 and fy = 64
    // give w11 = 32, w00 = 96, w01 = 32 and w10 = 96.
    const uint32_t w11 = (fx * fy) >> 8, w00 = 256 - fx - fy + w11, w01 = fy - w11, w10 = fx - w11;
    uint32_t out = 0xFF000000u;
    for (int sh = 0; sh <= 16; sh += 8) {
        const uint32_t s = w00 * (t00 >> sh & 0xFF) + w10 * (t10 >> sh & 0xFF) +
                           w01 * (t01 >> sh & 0xFF) + w11 * (t11 >> sh & 0xFF);
        out |= (s >> 8) << sh;
    }
    return out;
}

uint32_t TriPart::apply_detail(uint32_t colour, double u, double v, double footprint, bool mips,
                               bool bilinear) const {
    if (!detail || detail->levels.empty() || !texture || texture->levels.empty()) return colour;
    const TexImage& d0 = detail->levels[0];
    const TexImage& b0 = texture->levels[0];
    // Detail texels per base texel: a 64-wide detail repeated 8 times over a 256-wide base gives
    // 2.
    const float hs = static_cast<float>(d0.width) * detail_repeats / static_cast<float>(b0.width);
    const float vs = static_cast<float>(d0.height) * detail_repeats / static_cast<float>(b0.height);
    int32_t m = 0;
    const int32_t levels = static_cast<int32_t>(detail->levels.size());
    if (mips && levels >= 2) {
        const double q = static_cast<double>(hs) * hs * footprint * vs * vs;
        // With five levels the detail stops from level 2 on; with two or three it is not applied
        // at all while mips are on.
        m = level_of(q, levels);
        // The detail fades out over the three coarsest levels.
        if (m >= levels - 3) return colour;
    }
    const TexImage& L = detail->levels[static_cast<size_t>(m)];
    const uint32_t t = L.sample_fast(static_cast<double>(L.width) / d0.width * hs * u,
                                     static_cast<double>(L.height) / d0.height * vs * v,
                                     1.0 / L.width, 1.0 / L.height, bilinear);
    const uint64_t lum = (77 * (t >> 16 & 0xFF) + 150 * (t >> 8 & 0xFF) + 29 * (t & 0xFF)) >> 8;
    // The texel's brightness times the gain scales the colour, with 65536 as neutral: brightness
    // 128 and gain 512 leave 100 at 100. The product can outgrow 32 bits, hence the wide type. A
    // gain of zero or less gives black.
    const uint64_t k = lum * static_cast<uint32_t>(std::max(detail_gain, 0));
    uint32_t out = colour & 0xFF000000u;
    for (int sh = 0; sh <= 16; sh += 8) {
        const uint64_t kc = k * (colour >> sh & 0xFF);
        out |= static_cast<uint32_t>(kc >= 0xFF0000 ? 255 : kc >> 16) << sh;
    }
    return out;
}

namespace {

// Covers the pixels first to last of one row. d holds each edge function's value for the row
// without its x term. The caller must know that ia to ib lie within all three edges, because those
// pixels skip the edge test in the block path.
template <bool Hdr>
void fill_spans(const FlatSpan& s, int32_t first, int32_t last, int32_t row, const double d[3],
                int32_t ia, int32_t ib, uint64_t& count) {
    R3dTarget& t = s.t;
    const TriPart& p = s.part;
    if (!p.texture || p.texture->levels.empty()) return;
    const R3dTex& tex = *p.texture;
    const int32_t w0 = tex.levels[0].width, h0 = tex.levels[0].height;
    const int32_t levels = static_cast<int32_t>(tex.levels.size());
    const bool mips = t.mipmaps && levels >= 2;
    const bool bilinear = t.bilinear;
    const bool full_light = (p.flags & tri_unlit) || p.glow >= 0.5f;
    const double yc = row + 0.5;
    const size_t base = static_cast<size_t>(row) * static_cast<size_t>(t.width);
    const bool ids = t.ids_wanted && t.pixel_ids.size() == t.color.size();
    int32_t id_slot = -1, motion = -1;
    if (p.extra >= 0 && static_cast<size_t>(p.extra) < t.part_extras.size()) {
        id_slot = t.part_extras[static_cast<size_t>(p.extra)].id_group;
        motion = t.part_extras[static_cast<size_t>(p.extra)].motion;
    }
    const float* lin = srgb_tables().byte_to_linear;
    auto plane = [&](const PlanePx& q, double xc) { return q[0] * xc + q[1] * yc + q[2]; };
    auto light_at = [&](double z) { return full_light ? 1.0 : light_ramp(t, p.light, z); };
    auto footprint = [&](double u, double v, double z) {
        const double dudx = (p.uz[0] - p.iz[0] * u) * z, dudy = (p.uz[1] - p.iz[1] * u) * z;
        const double dvdx = (p.vz[0] - p.iz[0] * v) * z, dvdy = (p.vz[1] - p.iz[1] * v) * z;
        return (dudx * dudx + dvdx * dvdx) * (dudy * dudy + dvdy * dvdy);
    };
    auto write = [&](size_t i, double m, uint32_t texel, double light) {
        t.depth[i] = static_cast<float>(m);
        const uint32_t ch[3] = {texel >> 16 & 0xFF, texel >> 8 & 0xFF, texel & 0xFF};
        if constexpr (Hdr) {
            for (int c = 0; c < 3; ++c)
                t.hdr_color[3 * i + static_cast<size_t>(c)] =
                    static_cast<float>((lin[ch[c]] * s.mul[c] + s.add[c]) * light);
        } else {
            uint32_t out = 0;
            for (int c = 0; c < 3; ++c) {
                // The sum is scaled by 255 here, so mul has to bring bytes down to 0..1: with mul
                // = 1/255, add = 0 and light = 0.5, a byte of 201 becomes 100.
                const double q =
                    std::clamp((ch[c] * s.mul[c] + s.add[c]) * light * 255.0, 0.0, 255.0);
                out = out << 8 | static_cast<uint32_t>(q);
            }
            t.color[i] = out;
        }
        if (ids) {
            t.pixel_ids[i] = id_slot;
            t.pixel_motion[i] = motion;
        }
        ++count;
    };
    auto edges_pass = [&](double xc) {
        return inside(p, 0, p.ea[0] * xc + d[0]) && inside(p, 1, p.ea[1] * xc + d[1]) &&
               inside(p, 2, p.ea[2] * xc + d[2]);
    };
    for (int32_t a = first; a <= last; a += 8) {
        const int32_t e = std::min(a + 7, last);
        const double ma = plane(p.iz, a + 0.5), me = plane(p.iz, e + 0.5);
        // 1/z is linear along the row, so positive ends mean a positive value at every pixel
        // between them. Otherwise u and v cannot be interpolated from the ends.
        if (!(ma > 0) || !(me > 0)) {
            // The block crosses the eye plane: every pixel exactly.
            for (int32_t c = a; c <= e; ++c) {
                const double xc = c + 0.5, m = plane(p.iz, xc);
                const size_t i = base + static_cast<size_t>(c);
                if (!(m > 0) || !edges_pass(xc) || !(t.depth[i] < static_cast<float>(m))) continue;
                const double z = 1.0 / m, u = plane(p.uz, xc) * z, v = plane(p.vz, xc) * z;
                const double fp = footprint(u, v, z);
                const int32_t lv = mips ? level_of(fp, levels) : 0;
                const TexImage& L = tex.levels[static_cast<size_t>(lv)];
                uint32_t texel = L.sample_fast(u * L.width / w0, v * L.height / h0, 1.0 / L.width,
                                               1.0 / L.height, bilinear);
                if ((texel >> 24) < 128) continue;
                if (p.detail) texel = p.apply_detail(texel, u, v, fp, mips, bilinear);
                write(i, m, texel, light_at(z));
            }
            continue;
        }
        const double za = 1.0 / ma, ze = 1.0 / me;
        const double ua = plane(p.uz, a + 0.5) * za, va = plane(p.vz, a + 0.5) * za;
        const double ue = plane(p.uz, e + 0.5) * ze, ve = plane(p.vz, e + 0.5) * ze;
        // Measured at the first pixel only; the whole block shares this footprint and mip level.
        const double fp = footprint(ua, va, za);
        const int32_t lv = mips ? level_of(fp, levels) : 0;
        const TexImage& L = tex.levels[static_cast<size_t>(lv)];
        const double sxu = static_cast<double>(L.width) / w0,
                     syv = static_cast<double>(L.height) / h0;
        const double inv_w = 1.0 / L.width, inv_h = 1.0 / L.height;
        const double span = e > a ? static_cast<double>(e - a) : 1.0;
        // Eight pixels have seven steps between them. A last block of one pixel has e equal to a
        // and takes zero steps.
        const double du = (e > a) ? (ue - ua) * sxu / span : 0,
                     dv = (e > a) ? (ve - va) * syv / span : 0;
        const double la = light_at(za) * 255, le = light_at(ze) * 255;
        const double dl = (e > a) ? (le - la) / span : 0;
        double lu = ua * sxu, lv_ = va * syv, light = la, m = ma;
        for (int32_t c = a; c <= e; ++c, lu += du, lv_ += dv, light += dl, m += p.iz[0]) {
            const double xc = c + 0.5;
            const size_t i = base + static_cast<size_t>(c);
            if ((c < ia || c > ib) && !edges_pass(xc)) continue;
            if (!(m > 0) || !(t.depth[i] < static_cast<float>(m))) continue;
            uint32_t texel = L.sample_fast(lu, lv_, inv_w, inv_h, bilinear);
            // Skipped before write, so a transparent texel leaves the depth open for what lies
            // behind.
            if ((texel >> 24) < 128) continue;
            // lu and lv_ are in texels of the chosen level; the division brings them back to level
            // 0, as apply_detail expects.
            if (p.detail) texel = p.apply_detail(texel, lu / sxu, lv_ / syv, fp, mips, bilinear);
            write(i, m, texel, light / 255.0);
        }
    }
}

}  // namespace

void fill_flat_spans_hdr(const FlatSpan& s, int32_t first, int32_t last, int32_t row,
                         const double d[3], int32_t ia, int32_t ib, uint64_t& count) {
    fill_spans<true>(s, first, last, row, d, ia, ib, count);
}

void fill_flat_spans_8bit(const FlatSpan& s, int32_t first, int32_t last, int32_t row,
                          const double d[3], int32_t ia, int32_t ib, uint64_t& count) {
    fill_spans<false>(s, first, last, row, d, ia, ib, count);
}

}  // namespace ovex::userland::velth
