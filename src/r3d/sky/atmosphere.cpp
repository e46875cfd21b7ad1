// The atmosphere's model: Rayleigh and Mie scattering and an ozone layer
// over a spherical earth, integrated into tables that the passes read with
// one bilinear lookup per pixel.
#include "r3d/sky/atmosphere.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "core/parallel/chunk_pool.h"
#include "r3d/target.h"

namespace ovex::userland::velth {

namespace {

// Models how air scatters and absorbs sunlight and bakes the result into tables. The transmittance
// table comes first, because the multiple-scattering build reads it for the sun's light, and the
// sky table needs both. The ray integrator walks the air segment by segment, carrying luminance
// and remaining transmittance in an AirRay. update_sky drives the order and refills the sky table
// when the view of the sun changes enough.
constexpr double pi = std::numbers::pi;
// Per kilometre at height 0, for red, green and blue; air_medium thins them with height.
constexpr double rayleigh_scat[3] = {5.802e-3, 13.558e-3, 33.1e-3};
constexpr double ozone_abs[3] = {0.65e-3, 1.881e-3, 0.085e-3};

double rayleigh_phase(double c) {
    // The factor is 3 / (16 pi), which makes the phase integrate to 1 over the sphere.
    return 0.05968310365946075 * (1 + c * c);
}
double mie_phase(double c) {
    // Henyey-Greenstein with g = 0.8, a strong forward peak: 1.64 is 1 + g^2, 1.6 is 2g and 0.36
    // is 1 - g^2.
    const double k = 1.64 - 1.6 * c;
    return 0.36 / (4 * pi * k * std::sqrt(k));
}

// The sun's light reaching radius r with cosine mu; none when the ground
// is in the way.
Rgb sun_reaching(const R3dAir& air, double r, double mu) {
    // The ground test has to come first, since the table would return a clear-sky value for a
    // blocked ray.
    if (air_ground_distance(r, mu) >= 0) return {0, 0, 0};
    return air_transmittance(air, r, mu);
}

}  // namespace

AirMedium air_medium(const R3dAir& air, double h) {
    AirMedium m{};
    const double ray = std::exp(-h / 8.0), mie = std::exp(-h / 1.2);
    // A tent from 10 to 40 km that peaks at 25; at 32.5 km it is 0.5. Ozone absorbs without
    // scattering, so it enters extinction alone.
    const double ozone = std::max(0.0, 1 - std::fabs(h - 25) / 15);
    m.mie = 3.996e-3 * air.turbidity * mie;
    // Larger than the scattering coefficient above; the difference is light the haze absorbs.
    const double mie_ext = 8.396e-3 * air.turbidity * mie;
    for (int c = 0; c < 3; ++c) {
        m.rayleigh[c] = rayleigh_scat[c] * ray;
        m.extinction[c] = m.rayleigh[c] + mie_ext + ozone_abs[c] * ozone;
    }
    return m;
}

// Samples the medium once, at the segment's midpoint, and treats it as uniform over the segment.
// Calls must go outward along the ray, as each starts from the transmittance the last one left.
void air_integrate_segment(const R3dAir& air, AirRay& ray, double t0, double t1) {
    const double dt = t1 - t0;
    // Lets air_integrate_ray pass empty segments, as when a mark falls exactly on a step's end or
    // on another mark.
    if (dt <= 0) return;
    const double t = 0.5 * (t0 + t1);
    // The origin is the earth's centre and the ray starts at height r0 on the z axis, so z is up
    // at the camera.
    const double p[3] = {t * ray.v[0], t * ray.v[1], t * ray.v[2] + ray.r0};
    const double r = std::sqrt(p[0] * p[0] + p[1] * p[1] + p[2] * p[2]);
    const double h = r - air_ground_r;
    const AirMedium m = air_medium(air, h);
    const double mus = (p[0] * ray.s[0] + p[1] * ray.s[1] + p[2] * ray.s[2]) / r;
    const Rgb T = sun_reaching(air, r, mus);
    const Rgb psi = air_multiscatter(air, h, mus);
    for (int c = 0; c < 3; ++c) {
        const double S = (T[c] * ray.phase_m + psi[c]) * m.mie +
                         (T[c] * ray.phase_r + psi[c]) * m.rayleigh[c];
        const double sigma = m.extinction[c];
        // Exact integral of exp(-sigma x) over the segment, so a long step through dense air
        // cannot add more light than it should; with no extinction it is just dt.
        const double a = sigma > 0 ? (1 - std::exp(-sigma * dt)) / sigma : dt;
        // Must precede the update of trans: the light is dimmed by the air in front of the
        // segment, while a already covers the air inside it.
        ray.lum[c] += S * ray.trans[c] * a;
        ray.trans[c] *= std::exp(-sigma * dt);
    }
}

// lum and trans are read as well as written, so a caller starting afresh passes 0 and 1. Marks
// must ascend, and mark_lum and mark_trans must be given whenever marks is not empty.
void air_integrate_ray(const R3dAir& air, double altitude, const double v[3], const double s[3],
                       double length, int steps, const std::vector<double>* marks,
                       std::vector<Rgb>* mark_lum, std::vector<Rgb>* mark_trans, Rgb& lum,
                       Rgb& trans) {
    AirRay ray;
    ray.r0 = altitude + air_ground_r;
    for (int k = 0; k < 3; ++k) {
        ray.v[k] = v[k];
        ray.s[k] = s[k];
    }
    ray.lum = lum;
    ray.trans = trans;
    double L = length;
    // A negative length means as far as the air goes: to the ground if the ray meets it, else to
    // the top of the atmosphere.
    if (L < 0) {
        L = air_ground_distance(ray.r0, v[2]);
        if (!(L >= 0))
            L = std::sqrt(std::max(0.0, ray.r0 * ray.r0 * (v[2] * v[2] - 1) + air_top_r * air_top_r)) -
                ray.r0 * v[2];
    }
    const double cs = v[0] * s[0] + v[1] * s[1] + v[2] * s[2];
    ray.phase_r = rayleigh_phase(cs);
    ray.phase_m = mie_phase(cs);
    const size_t nm = marks ? marks->size() : 0;
    if (nm) {
        mark_lum->assign(nm, Rgb{0, 0, 0});
        mark_trans->assign(nm, Rgb{1, 1, 1});
    }
    size_t next = 0;
    double prev = 0;
    for (int i = 1; i <= steps; ++i) {
        const double f = static_cast<double>(i) / steps;
        // Squared spacing makes steps short near the camera: with 4 steps and L = 16 they end at
        // 1, 4, 9 and 16.
        const double ti = L * f * f;
        // A mark inside the step splits it, so the stored values belong to the mark's exact
        // distance and no stretch is integrated twice.
        while (next < nm && (*marks)[next] <= ti) {
            const double m = (*marks)[next];
            air_integrate_segment(air, ray, prev, m);
            prev = std::max(prev, m);
            (*mark_lum)[next] = ray.lum;
            (*mark_trans)[next] = ray.trans;
            ++next;
        }
        air_integrate_segment(air, ray, prev, ti);
        prev = std::max(prev, ti);
    }
    // Marks beyond the ray's end take its final values.
    for (; next < nm; ++next) {
        (*mark_lum)[next] = ray.lum;
        (*mark_trans)[next] = ray.trans;
    }
    lum = ray.lum;
    trans = ray.trans;
}

void air_build_transmittance(R3dAir& air) {
    air.transmittance.assign(64 * 256 * 3, 0.0f);
    const double H = air_horizon;
    for (int r = 0; r < 64; ++r) {
        // Inverse of the mapping in air_transmittance, taken at texel centres; the two have to
        // change together.
        const double rho = (r + 0.5) / 64 * H;
        const double R = std::sqrt(rho * rho + air_ground_r * air_ground_r);
        const double dmin = air_top_r - R, dmax = rho + H;
        for (int c = 0; c < 256; ++c) {
            const double d = dmin + (c + 0.5) / 256 * (dmax - dmin);
            // Law of cosines for a ray of length d from R to the top, since H^2 - rho^2 equals
            // top^2 - R^2. The clamp absorbs rounding at both ends.
            const double mu =
                d <= 0 ? 1.0 : std::clamp((H * H - rho * rho - d * d) / (2 * R * d), -1.0, 1.0);
            double depth[3] = {0, 0, 0};
            for (int j = 0; j < 40; ++j) {
                const double t = (j + 0.5) / 40 * d;
                const double h = std::sqrt(t * t + R * R + 2 * R * mu * t) - air_ground_r;
                const AirMedium m = air_medium(air, h);
                for (int k = 0; k < 3; ++k) depth[k] += m.extinction[k] * d / 40;
            }
            for (int k = 0; k < 3; ++k)
                air.transmittance[(static_cast<size_t>(r) * 256 + c) * 3 + k] =
                    static_cast<float>(std::exp(-depth[k]));
        }
    }
}

// For each height and sun cosine, averages 64 directions of 20 steps each for the light scattered
// once, L2, and the share of light scattered again, F. Needs the transmittance table.
void air_build_multiscatter(R3dAir& air) {
    std::vector<float> table(32 * 32 * 3, 0.0f);
    for (int i = 0; i < 32; ++i) {
        const double R = air_ground_r + (i + 0.5) * 100 / 32;
        for (int j = 0; j < 32; ++j) {
            const double mus = (j + 0.5) * 2 / 32 - 1;
            const double s[3] = {std::sqrt(1 - mus * mus), 0, mus};
            double L2[3] = {0, 0, 0}, F[3] = {0, 0, 0};
            for (int k = 0; k < 64; ++k) {
                // Even steps in z cover equal areas of the sphere, and turning by the golden angle
                // spreads the azimuths, so the directions weigh the same.
                const double z = 1 - (k + 0.5) * 2 / 64;
                const double az = k * 2.3999632297286535;
                const double sz = std::sqrt(1 - z * z);
                const double dir[3] = {std::cos(az) * sz, std::sin(az) * sz, z};
                const double disc = (z * z - 1) * R * R + air_ground_r * air_ground_r;
                double g = -1, len;
                if (z < 0 && disc >= 0) {
                    g = -R * z - std::sqrt(disc);
                    len = g;
                } else {
                    len = std::sqrt(std::max(0.0, (z * z - 1) * R * R + air_top_r * air_top_r)) - z * R;
                }
                const double dt = len / 20;
                double tau[3] = {1, 1, 1}, l2[3] = {0, 0, 0}, f[3] = {0, 0, 0};
                for (int n = 0; n < 20; ++n) {
                    const double t = (n + 0.5) * dt;
                    const double p[3] = {t * dir[0], t * dir[1], t * dir[2] + R};
                    const double r = std::sqrt(p[0] * p[0] + p[1] * p[1] + p[2] * p[2]);
                    const AirMedium m = air_medium(air, r - air_ground_r);
                    const double mu = (p[0] * s[0] + p[1] * s[1] + p[2] * s[2]) / r;
                    const Rgb T = sun_reaching(air, r, mu);
                    for (int c = 0; c < 3; ++c) {
                        const double sigma = m.extinction[c], sc = m.rayleigh[c] + m.mie;
                        const double a = sigma > 0 ? (1 - std::exp(-sigma * dt)) / sigma : dt;
                        l2[c] += T[c] * tau[c] * sc / (4 * pi) * a;
                        f[c] += tau[c] * sc * a;
                        tau[c] *= std::exp(-sigma * dt);
                    }
                }
                // Rays that end on the ground add sunlight reflected from a matte surface with
                // albedo 0.3, dimmed by the air on the way back.
                if (g >= 0) {
                    const double p[3] = {g * dir[0], g * dir[1], g * dir[2] + R};
                    const double r = std::sqrt(p[0] * p[0] + p[1] * p[1] + p[2] * p[2]);
                    const double mug = (p[0] * s[0] + p[1] * s[1] + p[2] * s[2]) / r;
                    if (air_ground_distance(r, mug) < 0) {
                        const Rgb T = air_transmittance(air, r, mug);
                        for (int c = 0; c < 3; ++c)
                            l2[c] += tau[c] * T[c] * std::max(mug, 0.0) * 0.3 / pi;
                    }
                }
                for (int c = 0; c < 3; ++c) {
                    L2[c] += l2[c] / 64;
                    F[c] += f[c] / 64;
                }
            }
            // Sums all further bounces as the series 1 + F + F^2 and so on, which is 1 / (1 - F):
            // F = 0.5 doubles L2. The floor keeps the divisor above zero.
            for (int c = 0; c < 3; ++c)
                table[(static_cast<size_t>(i) * 32 + j) * 3 + c] =
                    static_cast<float>(L2[c] / std::max(1 - F[c], 1e-6));
        }
    }
    air.second = std::move(table);
}

double air_camera_altitude(const R3dTarget& t) {
    const double ground = t.air ? t.air->ground_m : 0.0;
    // Metres to kilometres, held at least 1 m above the ground sphere: a camera at 1500 with
    // ground_m 500 gives 2 km.
    return std::max((t.view_to_world[11] + ground) / 1000, 0.001);
}

void update_sky(R3dTarget& t) {
    if (!t.air) return;
    R3dAir& air = *t.air;
    if (air.transmittance.empty()) air_build_transmittance(air);
    if (air.second.empty()) air_build_multiscatter(air);
    const double sl2 = std::max(t.sun_dir[0] * t.sun_dir[0] + t.sun_dir[1] * t.sun_dir[1] +
                                    t.sun_dir[2] * t.sun_dir[2],
                                1e-24);
    const double len = std::sqrt(sl2);
    const double sun[3] = {t.sun_dir[0] / len, t.sun_dir[1] / len, t.sun_dir[2] / len};
    const double a = air_camera_altitude(t);
    const double moved = std::fabs(sun[0] - air.sun_used[0]) + std::fabs(sun[1] - air.sun_used[1]) +
                         std::fabs(sun[2] - air.sun_used[2]);
    // Compares with the values of the last rebuild, not the last frame, so slow drift adds up
    // until it passes 1 m or the sun threshold.
    if (!air.sky.empty() && std::fabs(a - air.altitude_used) <= 0.001 && moved <= 1e-5) return;
    air.sun_used = {sun[0], sun[1], sun[2]};
    air.altitude_used = a;
    air.sky.assign(108 * 192 * 3, 0.0f);
    const double sun_az = std::atan2(sun[1], sun[0]);
    // Each chunk writes its own rows and reads just the two finished tables, so no locking is
    // needed. The work figure is 108 rows x 192 columns x 30 steps.
    velth_for_chunks(108, 1, 622080, [&](uint64_t from, uint64_t end, uint64_t) {
        for (uint64_t r = from; r < end; ++r) {
            const double e0 = 0.5 - (static_cast<double>(r) + 0.5) / 108;
            const double sign = e0 > 0 ? 1.0 : (e0 < 0 ? -1.0 : 0.0);
            // Undoes the square root in air_sky_radiance: e0 = 0.25 gives a quarter of the way up,
            // 22.5 degrees.
            const double el = sign * (2 * e0) * (2 * e0) * pi / 2;
            const double ce = std::cos(el), se = std::sin(el);
            for (int c = 0; c < 192; ++c) {
                const double phi = (c + 0.5) / 192 * pi + sun_az;
                const double dir[3] = {std::cos(phi) * ce, std::sin(phi) * ce, se};
                Rgb lum{0, 0, 0}, trans{1, 1, 1};
                air_integrate_ray(air, a, dir, sun, -1, 30, nullptr, nullptr, nullptr, lum, trans);
                float* out = &air.sky[(r * 192 + static_cast<uint64_t>(c)) * 3];
                for (int k = 0; k < 3; ++k) out[k] = static_cast<float>(lum[k]);
            }
        }
    });
    // Advances with each rebuild and stays put on the early return, so an unchanged number means
    // unchanged sky texels.
    ++air.sky_version;
}

}  // namespace ovex::userland::velth
