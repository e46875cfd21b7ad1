// Painting with the atmosphere: the scattered sky behind the scene with the
// sun's disc, the light shafts that follow it, and the aerial perspective
// that dims drawn geometry by the air in front of it.
#include "r3d/sky/sky.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <numbers>
#include <functional>
#include <string>

#include "core/lang/builtin_args.h"
#include "core/parallel/chunk_pool.h"
#include "r3d/sky/atmosphere.h"
#include "r3d/light/env_cube.h"
#include "r3d/raster/srgb.h"
#include "r3d/r3d_builtins.h"
#include "r3d/target.h"

namespace ovex::userland::velth {

namespace {

constexpr double pi = std::numbers::pi;

double dot(const double a[3], const double b[3]) {
    return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}

double ms_from(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

// The last draw's camera, as the painting passes read it.
struct SkyCam {
    double right[3], up[3], forward[3], pos[3];
    double cx, cy, f, fy;
    double sun[3];
    Rgb sun_T;  // transmittance from the camera toward the sun
};

// Copies the camera and sun out of the target, so t.air must be set. view_to_world is a 3 x 4
// matrix stored by rows: its first three columns are the right, up and forward axes and the fourth
// is the position.
SkyCam sky_cam(const R3dTarget& t, double f) {
    SkyCam c{};
    const auto& m = t.view_to_world;
    for (int r = 0; r < 3; ++r) {
        c.right[r] = m[4 * r];
        c.up[r] = m[4 * r + 1];
        c.forward[r] = m[4 * r + 2];
        c.pos[r] = m[4 * r + 3];
    }
    // The jitter moves the projection centre, so every ray built from cx and cy shifts by the same
    // amount.
    c.cx = t.width * 0.5 + t.taa_jitter[0];
    c.cy = t.height * t.center_y + t.taa_jitter[1];
    c.f = f;
    c.fy = f * t.y_scale;
    const R3dAir& air = *t.air;
    for (int k = 0; k < 3; ++k) c.sun[k] = air.sun_used[k];
    const double r = air.altitude_used + air_ground_r;
    // When the direction to the sun meets the ground, sun_T is zero and the shafts scaled by it
    // add nothing.
    c.sun_T = air_ground_distance(r, c.sun[2]) >= 0 ? Rgb{0, 0, 0}
                                                     : air_transmittance(air, r, c.sun[2]);
    return c;
}

// The unit world direction of the camera ray through pixel (x, y).
void pixel_ray(const SkyCam& c, int x, int y, double out[3]) {
    // Screen y grows downward, hence the minus. Forward has weight 1, so vx and vy are slopes: a
    // pixel f to the right of the centre gives vx = 1, a ray 45 degrees off the axis.
    const double vx = (x + 0.5 - c.cx) / c.f, vy = -(y + 0.5 - c.cy) / c.fy;
    double len = 0;
    for (int k = 0; k < 3; ++k) {
        out[k] = c.right[k] * vx + c.up[k] * vy + c.forward[k];
        len += out[k] * out[k];
    }
    len = std::sqrt(len);
    for (int k = 0; k < 3; ++k) out[k] /= len;
}

// Blends by optical depth: 0 keeps the colour as it is, 1 keeps 37% of it, and a huge depth leaves
// only the light scattered in by the fog along v.
void fog_over(const R3dTarget& t, const double v[3], double depth, Rgb& colour) {
    const double q = std::exp(-depth);
    const Rgb in = air_inscatter(t, v);
    for (int k = 0; k < 3; ++k) colour[k] = q * colour[k] + (1 - q) * in[k];
}

// Builds a half-size mask of open sky glowing around the sun, smears it along lines toward the
// sun, and adds the result to the HDR plane. Geometry leaves zeros in the mask, and those gaps
// become the dark streaks between shafts.
void air_shafts(R3dTarget& t, const SkyCam& c) {
    const R3dAir& air = *t.air;
    if (!(air.shafts > 0)) return;
    const double d = dot(c.sun, c.forward);
    // The sun's screen position is found by dividing by d, so a sun behind the camera or almost
    // square to its axis is dropped before the division.
    if (d <= 0.05) return;
    const int W = t.width, H = t.height;
    int hw = W / 2, hh = H / 2;
    if (hw < 2) hw = 1;
    if (hh < 2) hh = 1;
    // The sun's place on the screen, halved to match the half-size mask. It may lie outside the
    // mask; the sampling loop copes with that.
    const double sx = (W * 0.5 + t.taa_jitter[0] + dot(c.sun, c.right) / d * c.f) * 0.5;
    const double sy = (H * t.center_y + t.taa_jitter[1] - c.fy * dot(c.sun, c.up) / d) * 0.5;
    const double rho = 0.35 * std::max(hw, hh);
    std::vector<float> mask(static_cast<size_t>(hw) * hh, 0.0f), shaft(mask.size(), 0.0f);
    for (int r = 0; r < hh; ++r)
        for (int col = 0; col < hw; ++col) {
            const size_t p = static_cast<size_t>(std::min(2 * r, H - 1)) * W + std::min(2 * col, W - 1);
            if (t.depth[p] != 0) continue;
            // The glow falls off as a Gaussian: 1 at the sun, 0.37 at distance rho, which is 35%
            // of the mask's longer side.
            const double D = std::hypot(col - sx, r - sy) / rho;
            mask[static_cast<size_t>(r) * hw + col] = static_cast<float>(std::exp(-D * D));
        }
    velth_for_chunks(static_cast<uint64_t>(hh), 8, static_cast<uint64_t>(hh) * hw * 32,
                     [&](uint64_t from, uint64_t end, uint64_t) {
                         for (uint64_t r = from; r < end; ++r)
                             for (int col = 0; col < hw; ++col) {
                                 // Each step covers 1/32 of the way to the sun, so the last sample
                                 // stops one step short. With col = 0 and sx = 64 the samples fall
                                 // at columns 0, 2, up to 62.
                                 const double stx = (sx - col) / 32, sty = (sy - r) / 32;
                                 double sum = 0, w = 1;
                                 for (int k = 0; k < 32; ++k) {
                                     const long px = std::lround(col + stx * k);
                                     const long py = std::lround(static_cast<double>(r) + sty * k);
                                     if (px >= 0 && px < hw && py >= 0 && py < hh)
                                         sum += mask[static_cast<size_t>(py) * hw + px] * w;
                                     // The weight decays even when a sample is off the mask, so it
                                     // depends only on the step number. The last of the 32 samples
                                     // weighs 0.96^31, about 0.28.
                                     w *= 0.96;
                                 }
                                 // Dividing by 32 and not by the sum of weights (about 18.2) caps
                                 // a fully lit pixel at about 0.57.
                                 shaft[r * hw + col] = static_cast<float>(sum / 32);
                             }
                     });
    const double k = t.sun_light * pi * air.shafts;
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            // Screen pixels share the mask value of their 2 x 2 block; the min keeps the last
            // column or row of an odd size inside the mask. The light is added to geometry as well
            // as to sky.
            const float v = shaft[static_cast<size_t>(std::min(y / 2, hh - 1)) * hw +
                                  std::min(x / 2, hw - 1)];
            if (!(v > 0)) continue;
            float* px = &t.hdr_color[(static_cast<size_t>(y) * W + x) * 3];
            for (int ch = 0; ch < 3; ++ch) px[ch] += static_cast<float>(k * c.sun_T[ch] * v);
        }
}

}  // namespace

Rgb sky_colour(const R3dTarget& t, const double v[3], bool disc) {
    const R3dAir& air = *t.air;
    Rgb colour = air_sky_radiance(air, v);
    const double k = t.sun_light * pi;
    for (int c = 0; c < 3; ++c) colour[c] *= k;
    const double* s = air.sun_used.data();
    // The disc is a cone of about 0.27 degrees around the sun. The divisor below is its solid
    // angle, about 2 * pi * (1 - 0.9999891), so the sun's light is spread over the disc and its
    // total does not depend on the disc's small size.
    if (disc && dot(v, s) > 0.9999891) {
        const double r = air.altitude_used + air_ground_r;
        if (air_ground_distance(r, s[2]) < 0) {
            const Rgb T = air_transmittance(air, r, s[2]);
            for (int c = 0; c < 3; ++c) colour[c] += T[c] * k / 6.847830018391049e-05;
        }
    }
    if (air.fog_on) {
        // Only a rising ray gets a computed fog depth. A level or falling one gets 1e30, for which
        // exp(-depth) is 0, so the fog hides the sky completely at and below the horizon.
        const double depth =
            v[2] > 0 ? air_fog_depth(air, t.view_to_world[11], v, 1000000) : 1e30;
        fog_over(t, v, depth, colour);
    }
    return colour;
}

// Needs t.air with its sky tables built. It assigns the empty pixels first and adds the shafts
// afterwards; the other way round, the assignment would wipe the shafts from the sky. An HDR plane
// that is too small leaves the frame untouched. The picture is called from inside the chunks, so
// it must bear calls from several threads at once.
void air_draw_sky(R3dTarget& t, double f, const SkyPicture* picture) {
    const SkyCam c = sky_cam(t, f);
    const auto& dec = srgb_tables();
    const int W = t.width, H = t.height;
    if (t.hdr_color.size() < static_cast<size_t>(W) * H * 3) return;
    velth_for_chunks(static_cast<uint64_t>(H), 8, static_cast<uint64_t>(W) * H * 4,
                     [&](uint64_t from, uint64_t end, uint64_t) {
                         for (uint64_t y = from; y < end; ++y)
                             for (int x = 0; x < W; ++x) {
                                 const size_t p = y * W + static_cast<size_t>(x);
                                 if (t.depth[p] != 0) continue;
                                 double v[3];
                                 pixel_ray(c, x, static_cast<int>(y), v);
                                 Rgb col = sky_colour(t, v, true);
                                 if (picture) {
                                     const uint32_t px = (*picture)(x, static_cast<int>(y));
                                     const double a = (px >> 24) / 255.0;
                                     if (a > 0)
                                         for (int k = 0; k < 3; ++k) {
                                             // The shift picks red, green, then blue as k goes 0,
                                             // 1, 2. The byte is turned into linear light before
                                             // blending, because col is linear too.
                                             const double b = dec.byte_to_linear[px >> (16 - 8 * k) & 0xFF];
                                             col[k] += (b * t.sky_light - col[k]) * a;
                                         }
                                 }
                                 for (int k = 0; k < 3; ++k)
                                     t.hdr_color[p * 3 + k] = static_cast<float>(col[k]);
                             }
                     });
    air_shafts(t, c);
    t.hdr_dirty = true;
}

// Fills a 32 x 32 x 32 grid over the view, six floats a cell: light scattered in between the
// camera and the cell, then the transmittance over that stretch. air_pass reads it with the same
// camera and far_m, so this has to run first and again after either changes.
void air_volume(R3dTarget& t) {
    R3dAir& air = *t.air;
    air.volume.assign(32 * 32 * 32 * 6, 0.0f);
    const SkyCam c = sky_cam(t, t.focal);
    const double far_km = air.far_m / 1000;
    std::vector<double> marks(32);
    // Slice distances grow with the square, which puts more slices near the camera. For a reach of
    // 32 km the first lies at 31.25 m, the sixteenth at 8 km and the last at 32 km.
    for (int k = 0; k < 32; ++k) marks[k] = ((k + 1) / 32.0) * ((k + 1) / 32.0) * far_km;
    const double k_sun = t.sun_light * pi;
    velth_for_chunks(1024, 4, 2621440, [&](uint64_t from, uint64_t end, uint64_t) {
        std::vector<Rgb> ml, mt;
        for (uint64_t a = from; a < end; ++a) {
            const int row = static_cast<int>(a / 32), col = static_cast<int>(a % 32);
            // The ray goes through the centre of the grid cell, which is where air_pass expects
            // the value when it interpolates.
            const double sx = (col + 0.5) / 32 * t.width, sy = (row + 0.5) / 32 * t.height;
            const double vx = (sx - c.cx) / c.f, vy = -(sy - c.cy) / c.fy;
            double v[3], len = 0;
            for (int k = 0; k < 3; ++k) {
                v[k] = c.right[k] * vx + c.up[k] * vy + c.forward[k];
                len += v[k] * v[k];
            }
            len = std::sqrt(len);
            for (double& x : v) x /= len;
            Rgb lum{0, 0, 0}, trans{1, 1, 1};
            // One march along the ray yields the values at all 32 marks in ml and mt; the totals
            // in lum and trans are not used here.
            air_integrate_ray(air, air.altitude_used, v, c.sun, far_km, 64, &marks, &ml, &mt, lum,
                              trans);
            for (int k = 0; k < 32; ++k) {
                // Slices are outermost, then rows, then columns. air_pass repeats this index, so
                // the two must change together.
                float* e = &air.volume[((static_cast<size_t>(k) * 32 + row) * 32 + col) * 6];
                for (int ch = 0; ch < 3; ++ch) {
                    e[ch] = static_cast<float>(ml[k][ch] * k_sun);
                    e[3 + ch] = static_cast<float>(mt[k][ch]);
                }
            }
        }
    });
}

// Lays the volume, then the height fog, over drawn pixels only; the empty ones get their air from
// the sky pass. The result is written back over its input, so a second run on the same frame would
// dim the geometry twice.
void air_pass(R3dTarget& t) {
    const R3dAir& air = *t.air;
    const SkyCam c = sky_cam(t, t.focal);
    const int W = t.width, H = t.height;
    if (t.hdr_color.size() < static_cast<size_t>(W) * H * 3 || air.volume.size() < 32 * 32 * 32 * 6)
        return;
    const double far_km = air.far_m / 1000;
    const double cam_z = c.pos[2];
    velth_for_chunks(static_cast<uint64_t>(H), 8, static_cast<uint64_t>(W) * H * 4,
                     [&](uint64_t from, uint64_t end, uint64_t) {
        for (uint64_t y = from; y < end; ++y)
            for (int x = 0; x < W; ++x) {
                const size_t p = y * W + static_cast<size_t>(x);
                const float q = t.depth[p];
                if (q == 0) continue;
                const double z = 1.0 / q;
                // Scaled by z, vx and vy are positions in view space here and not slopes. dist is
                // therefore the length along the ray, the measure the volume's slices use, and
                // exceeds z away from the centre.
                const double vx = (x + 0.5 - c.cx) / c.f * z;
                const double vy = -(static_cast<double>(y) + 0.5 - c.cy) / c.fy * z;
                const double dist = std::sqrt(vx * vx + vy * vy + z * z);
                // Cell values belong to cell centres, hence the -0.5. In the outer half cell the
                // clamp holds the edge value instead of extrapolating.
                const double gx = std::clamp((x + 0.5) / W * 32 - 0.5, 0.0, 31.0);
                const double gy = std::clamp((static_cast<double>(y) + 0.5) / H * 32 - 0.5, 0.0, 31.0);
                const int x0 = static_cast<int>(gx), y0 = static_cast<int>(gy);
                const int x1 = std::min(x0 + 1, 31), y1 = std::min(y0 + 1, 31);
                const double fx = gx - x0, fy = gy - y0;
                // Inverts the square spacing of the slices: a quarter of the reach gives
                // sqrt(0.25) * 32 - 1 = 15, the slice stored at (16 / 32)^2 of it. Beyond the
                // reach the last slice is used.
                const double s = std::sqrt(std::min(dist / 1000 / far_km, 1.0)) * 32 - 1;
                const double sf = std::floor(s);
                const int s0 = static_cast<int>(sf), s1 = std::min(s0 + 1, 31);
                const double ws = s - sf;
                double L[3] = {0, 0, 0}, T[3] = {0, 0, 0};
                auto slice = [&](int k, double w) {
                    if (w == 0) return;
                    // Slice -1 stands for the camera itself, where no air lies in between:
                    // transmittance 1 and no added light. Points nearer than the first slice blend
                    // toward it, so the effect starts from nothing.
                    if (k < 0) {
                        for (double& v : T) v += w;
                        return;
                    }
                    const double wc[4] = {(1 - fx) * (1 - fy), fx * (1 - fy), (1 - fx) * fy, fx * fy};
                    const int cs[4][2] = {{y0, x0}, {y0, x1}, {y1, x0}, {y1, x1}};
                    for (int n = 0; n < 4; ++n) {
                        const float* e =
                            &air.volume[((static_cast<size_t>(k) * 32 + cs[n][0]) * 32 + cs[n][1]) * 6];
                        for (int ch = 0; ch < 3; ++ch) {
                            L[ch] += w * wc[n] * e[ch];
                            T[ch] += w * wc[n] * e[3 + ch];
                        }
                    }
                };
                slice(s0, 1 - ws);
                slice(s1, ws);
                float* px = &t.hdr_color[p * 3];
                Rgb col{px[0], px[1], px[2]};
                for (int ch = 0; ch < 3; ++ch) col[ch] = col[ch] * T[ch] + L[ch];
                if (air.fog_on) {
                    double d[3];
                    for (int k = 0; k < 3; ++k)
                        d[k] = (c.right[k] * vx + c.up[k] * vy + c.forward[k] * z) / dist;
                    const double kk = d[2] / air.fog_falloff_m;
                    // Fog density at the camera's height. The depth below is the closed integral
                    // of a density that falls exponentially with height along the ray. For falloff
                    // 500, d[2] = 0.1 and dist 1000, kk * dist is 0.2 and the effective length
                    // 906. For a nearly level ray the quotient tends to 0 / 0, so its limit, dist,
                    // is used.
                    const double dens =
                        air.fog_density * std::exp(-(cam_z - air.fog_base_z) / air.fog_falloff_m);
                    const double depth = dens * (std::fabs(kk * dist) < 1e-6
                                                     ? dist
                                                     : (1 - std::exp(-kk * dist)) / kk);
                    fog_over(t, d, depth, col);
                }
                for (int ch = 0; ch < 3; ++ch) px[ch] = static_cast<float>(col[ch]);
            }
    });
    t.hdr_dirty = true;
}

namespace {

// The picture's column for each screen column and its row (before the
// texture's scale) for each screen row.
struct StripTables {
    std::vector<double> column, row;
};

StripTables strip_tables(const R3dTarget& t, const R3dTex& tex, double yaw, double f) {
    StripTables s;
    const double w0 = tex.levels[0].width, scale = tex.texel_scale;
    s.column.resize(static_cast<size_t>(t.width));
    s.row.resize(static_cast<size_t>(t.height));
    for (int x = 0; x < t.width; ++x) {
        const double deg = std::atan2(x + 0.5 - t.width * 0.5 - t.taa_jitter[0], f) * 57.29577951308232;
        // The scale cancels out, leaving 4 * w0 texels for a full turn, so the picture spans 90
        // degrees. With w0 = 512, a column 45 degrees from yaw lands on texel 256.
        s.column[static_cast<size_t>(x)] = ((deg - yaw) / 360 * 1024 * w0) / (scale * 256) * scale;
    }
    const double fy = f * t.y_scale;
    for (int y = 0; y < t.height; ++y) {
        // The pitch is added in radians. The clamp keeps the angle clear of pi / 2, where the
        // tangent below would run off to infinity.
        double a = std::atan2(t.height * t.center_y + t.taa_jitter[1] - (y + 0.5), fy) + t.pitch;
        a = std::clamp(a, -1.45, 1.45);
        // Row 100 is the horizon, and without pitch the screen spans 200 rows. At height 400 with
        // a centred view and no jitter, the top pixel row gives 0.25 and the bottom one 199.75.
        s.row[static_cast<size_t>(y)] = 100 - std::tan(a) * (200.0 / t.height) * fy;
    }
    return s;
}

double smooth(double v) {
    return (3 - 2 * v) * v * v;
}

// Weight 256 returns a and 0 returns b exactly. Only the three low bytes are mixed; the top byte
// comes out as 0.
uint32_t mix(uint32_t a, uint32_t b, int w) {
    uint32_t out = 0;
    for (int sh = 0; sh <= 16; sh += 8)
        out |= ((static_cast<uint32_t>(w) * (a >> sh & 0xFF) + static_cast<uint32_t>(256 - w) * (b >> sh & 0xFF)) >> 8)
               << sh;
    return out;
}

// The picture as a sky strip behind the scene, into the empty pixels.
void paint_strip(R3dTarget& t, R3dTex& tex, const StripTables& tab) {
    // Has to come before the loop, which reads the blurred copy from tex.second in its chunks.
    blur_wrap_rows(tex);
    const TexImage& img = tex.levels[0];
    const TexImage& blurred = tex.second;
    const int h = img.height;
    const int band = std::max(1, h / 8);
    const uint32_t top = average_rows_color(img, 0, band);
    const uint32_t bottom = average_rows_color(img, h - band, h);
    const double scale = tex.texel_scale;
    const int W = t.width;
    const bool hdr = t.hdr && t.hdr_color.size() >= static_cast<size_t>(W) * t.height * 3;
    const auto& dec = srgb_tables();
    velth_for_chunks(static_cast<uint64_t>(t.height), 32, static_cast<uint64_t>(W) * t.height,
                     [&](uint64_t from, uint64_t end, uint64_t) {
        for (uint64_t y = from; y < end; ++y) {
            const double v = tab.row[y] * scale;
            int B = 0, E = 0;
            uint32_t edge = 0;
            // B is the share of the blurred picture, rising from 0 at 60% of the height to 256 at
            // the top row and above. For h = 200, row 60 gives smooth(0.5) * 256 = 128.
            if (v < 0.6 * h) B = static_cast<int>(std::lround(smooth(std::min((0.6 * h - v) / (0.6 * h), 1.0)) * 256));
            const double pad = std::max(0.5 * h, 1.0);
            if (v < 0.25 * h) {
                // E is the share of the flat edge colour. For h = 200 it starts at row 50 and is
                // full at row -100, so the picture fades out past its own top; the other branch
                // mirrors this below the bottom.
                E = static_cast<int>(std::lround(smooth(std::min((0.25 * h - v) / (0.25 * h + pad), 1.0)) * 256));
                edge = top;
            } else if (v > h - 1 - 0.25 * h) {
                E = static_cast<int>(std::lround(smooth(std::min((v - (h - 1 - 0.25 * h)) / (0.25 * h + pad), 1.0)) * 256));
                edge = bottom;
            }
            // Sampling stays within the picture, while B and E are taken from the unclamped v and
            // go on changing beyond its edge.
            const double vr = std::clamp(v, 0.0, h - 0.51);
            for (int x = 0; x < W; ++x) {
                const size_t p = y * W + static_cast<size_t>(x);
                if (t.depth[p] != 0) continue;
                uint32_t px = edge;
                // At E = 256 the edge colour covers everything, so both samples are skipped.
                if (E <= 255) {
                    px = img.sample(tab.column[static_cast<size_t>(x)], vr, false, t.bilinear);
                    if (B > 0) px = mix(blurred.sample(tab.column[static_cast<size_t>(x)], vr, false, t.bilinear), px, B);
                    if (E > 0) px = mix(edge, px, E);
                }
                px &= 0xFFFFFF;
                t.color[p] = px;
                if (hdr)
                    for (int k = 0; k < 3; ++k)
                        t.hdr_color[p * 3 + k] =
                            static_cast<float>(dec.byte_to_linear[px >> (16 - 8 * k) & 0xFF] * t.sky_light);
            }
        }
    });
}

}  // namespace

Value bi_r3d_sky(Vm&, std::vector<Value>& args, std::string& err) {
    static const char* name = "r3d_sky";
    auto tp = r3d_target_arg(args[0], err, name, true);
    if (!tp) return make_nil();
    R3dTarget& t = *tp;
    // The scattered path needs the HDR plane and sky tables that an earlier draw has built;
    // otherwise a texture is painted as a plain strip.
    const bool scattered = t.hdr && t.air && !t.air->sky.empty();
    const auto start = std::chrono::steady_clock::now();
    if (args[1].is_nil()) {
        if (!scattered) {
            err = "r3d_sky(): no texture: nil draws the scattered sky, which needs r3d_options "
                  "atmosphere and a draw with a camera first";
            return make_nil();
        }
        // Yaw and field of view play no part in the scattered sky, but are still checked, so a
        // wrong argument fails in both forms of the call.
        if (!want_number_arg(args[2], err, name) || !want_number_arg(args[3], err, name))
            return make_nil();
        air_draw_sky(t, t.focal, nullptr);
        t.air_ms += ms_from(start);
        t.sky_on = "cpu";
        return args[0];
    }
    for (int i = 1; i <= 3; ++i)
        if (!want_number_arg(args[static_cast<size_t>(i)], err, name)) return make_nil();
    const int64_t id = args[1].to_int();
    const std::shared_ptr<R3dTex> tex = t.texture(id);
    if (!tex || tex->levels.empty() || tex->levels[0].pixels.empty()) {
        // A number with no whole form (NaN, an infinity, past 64 bits) is
        // named as it was given.
        const double given = args[1].to_real();
        const bool whole = std::fabs(given) < 9.2e18;
        err = "r3d_sky(): texture " + (whole ? std::to_string(id) : args[1].to_text()) +
              " was not given to r3d_texture";
        return make_nil();
    }
    const double fov = args[3].to_real();
    // Written as a negated range so that NaN, which fails both comparisons, is refused too.
    if (!(fov > 1 && fov < 179)) {
        err = "r3d_sky(): fov_deg must be between 1 and 179";
        return make_nil();
    }
    // Half the angle in radians is fov * pi / 360. A width of 640 at 90 degrees gives f = 320.
    const double f = t.width * 0.5 / std::tan(fov * pi / 360);
    const StripTables tab = strip_tables(t, *tex, args[2].to_real(), f);
    if (scattered) {
        const TexImage& img = tex->levels[0];
        const double scale = tex->texel_scale;
        const bool bilinear = t.bilinear;
        const SkyPicture picture = [&](int x, int y) -> uint32_t {
            const double v = tab.row[static_cast<size_t>(y)] * scale;
            // Alpha 0 outside the picture's rows lets the scattered sky show there, where
            // paint_strip would fade to an edge colour.
            if (v < 0 || v > img.height - 1) return 0;
            return img.sample(tab.column[static_cast<size_t>(x)], v, false, bilinear);
        };
        // The sky's rays use the last draw's focal length, while the picture's tables follow the
        // fov argument.
        air_draw_sky(t, t.focal, &picture);
        t.air_ms += ms_from(start);
    } else {
        paint_strip(t, *tex, tab);
    }
    t.sky_on = "cpu";
    return args[0];
}

}  // namespace ovex::userland::velth
