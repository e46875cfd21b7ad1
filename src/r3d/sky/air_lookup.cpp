// Lookups into the atmosphere's tables, called per pixel by the sky, air
// and fog passes: pure reads, computed in f64 over f32 tables.
#include <algorithm>
#include <cmath>
#include <numbers>

#include "r3d/sky/atmosphere.h"
#include "r3d/target.h"

namespace ovex::userland::velth {

namespace {

// Turns a radius, height or direction into table coordinates and reads the atmosphere's tables
// through one shared bilinear fetch; the fog helpers combine those reads with the sun and fog
// colours. The mappings must stay the inverse of those used to fill the tables. The sky, sun and
// altitude values come from the last update_sky, so that has to run first.
constexpr double pi = std::numbers::pi;

// Bilinear over a row-major table of RGB texels; u, v already clamped.
Rgb bilinear(const std::vector<float>& tab, int cols, int rows, double u, double v) {
    Rgb out{0, 0, 0};
    // A table not yet built reads as black instead of out of bounds.
    if (tab.size() < static_cast<size_t>(cols) * static_cast<size_t>(rows) * 3) return out;
    const int iu = static_cast<int>(u), iv = static_cast<int>(v);
    const int iu1 = std::min(iu + 1, cols - 1), iv1 = std::min(iv + 1, rows - 1);
    const double fu = u - iu, fv = v - iv;
    auto at = [&](int r, int c, int k) {
        return static_cast<double>(tab[(static_cast<size_t>(r) * cols + c) * 3 + k]);
    };
    for (int k = 0; k < 3; ++k) {
        const double a = at(iv, iu, k) + (at(iv, iu1, k) - at(iv, iu, k)) * fu;
        const double b = at(iv1, iu, k) + (at(iv1, iu1, k) - at(iv1, iu, k)) * fu;
        out[k] = a + (b - a) * fv;
    }
    return out;
}

}  // namespace

double air_ground_distance(double r, double mu) {
    if (mu >= 0) return -1;
    // Smaller root of d^2 + 2 r mu d + r^2 - ground^2 = 0. Straight down from r = 6361, D is
    // 6360^2 and the distance 1 km.
    const double D = (mu * mu - 1) * r * r + air_ground_r * air_ground_r;
    if (D < 0) return -1;
    return -r * mu - std::sqrt(D);
}

Rgb air_transmittance(const R3dAir& air, double r, double mu) {
    const double rho = std::sqrt(std::max(r * r - air_ground_r * air_ground_r, 0.0));
    const double dmax = rho + air_horizon, dmin = air_top_r - r;
    double xmu = 0;
    if (dmax > dmin) {
        // Columns run over the distance to the top of the air, from dmin straight up to dmax
        // grazing the ground. Rays that hit the ground have no entry, so callers test for that
        // first.
        const double d =
            std::sqrt(std::max((mu * mu - 1) * r * r + air_top_r * air_top_r, 0.0)) - r * mu;
        xmu = (d - dmin) / (dmax - dmin);
    }
    double u = xmu * 256 - 0.5, v = rho / air_horizon * 64 - 0.5;
    u = std::min(std::max(u, 0.0), 255.0);
    v = std::min(std::max(v, 0.0), 63.0);
    return bilinear(air.transmittance, 256, 64, u, v);
}

Rgb air_multiscatter(const R3dAir& air, double h, double mu) {
    if (!air.multiple) return {0, 0, 0};
    const double u = std::clamp((mu + 1) / 2 * 32 - 0.5, 0.0, 31.0);
    const double v = std::clamp(h / 100 * 32 - 0.5, 0.0, 31.0);
    return bilinear(air.second, 32, 32, u, v);
}

Rgb air_sky_radiance(const R3dAir& air, const double d[3]) {
    const double z = std::max(std::min(d[2], 1.0), -1.0);
    const double e = std::asin(z) / (pi / 2);
    const double az = std::atan2(d[1], d[0]) - std::atan2(air.sun_used[1], air.sun_used[0]);
    // Azimuth is taken from the sun's and folded to half a turn, as the sky mirrors about the
    // sun's vertical plane; 90 degrees gives u = 95.5.
    double u = std::fabs(std::remainder(az, 2 * pi)) * 192 / pi - 0.5;
    const double sign = e >= 0 ? 1.0 : -1.0;
    // The square root gives more rows to the horizon: e = 0 lands at 53.5, e = 0.25 already at
    // 26.5.
    double v = (0.5 - std::sqrt(std::fabs(e)) * sign * 0.5) * 108 - 0.5;
    u = std::min(std::max(u, 0.0), 191.0);
    v = std::min(std::max(v, 0.0), 107.0);
    return bilinear(air.sky, 192, 108, u, v);
}

double air_fog_depth(const R3dAir& air, double h, const double d[3], double length) {
    const double c = air.fog_density * std::exp(-(h - air.fog_base_z) / air.fog_falloff_m);
    const double k = d[2] / air.fog_falloff_m;
    // A nearly level ray would divide zero by zero below; its density is constant, so the depth is
    // density times length.
    if (std::fabs(k * length) < 1e-6) return c * length;
    return (1 - std::exp(-k * length)) * c / k;
}

void air_sun_and_ambient(const R3dTarget& t, Rgb& sun, Rgb& ambient) {
    const R3dAir& air = *t.air;
    const double r = air.altitude_used + air_ground_r, mu = air.sun_used[2];
    Rgb T{0, 0, 0};
    if (air_ground_distance(r, mu) < 0) T = air_transmittance(air, r, mu);
    const double up[3] = {0, 0, 1};
    const Rgb S = air_sky_radiance(air, up);
    const double k = t.sun_light * pi;
    for (int c = 0; c < 3; ++c) {
        sun[c] = k * air.fog_rgb[c] * T[c];
        ambient[c] = k * air.fog_rgb[c] * S[c];
    }
}

Rgb air_inscatter(const R3dTarget& t, const double d[3]) {
    const R3dAir& air = *t.air;
    const double r = air.altitude_used + air_ground_r, mu = air.sun_used[2];
    Rgb T{0, 0, 0};
    if (air_ground_distance(r, mu) < 0) T = air_transmittance(air, r, mu);
    const double up[3] = {0, 0, 1};
    const Rgb S = air_sky_radiance(air, up);
    const double k = t.sun_light * pi;
    const double cs = air.sun_used[0] * d[0] + air.sun_used[1] * d[1] + air.sun_used[2] * d[2];
    // Henyey-Greenstein phase with g = 0.3: 1.09 is 1 + g^2, 0.6 is 2g and 0.91 is 1 - g^2.
    // Looking at the sun scatters about 6.4 times as much as looking away.
    const double h = 1.09 - 0.6 * cs;
    const double p = 0.91 / (4 * pi * h * std::sqrt(h));
    Rgb out;
    for (int c = 0; c < 3; ++c) out[c] = (p * T[c] + S[c]) * k * air.fog_rgb[c];
    return out;
}

}  // namespace ovex::userland::velth
