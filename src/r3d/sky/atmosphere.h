// The physical atmosphere: the medium at a height, the ray integrator, the
// three tables kept in R3dAir and the lookups that read them. Lengths are
// kilometres and positions radii from the earth's centre inside the model.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

namespace ovex::userland::velth {

struct R3dAir;
struct R3dTarget;

using Rgb = std::array<double, 3>;

inline constexpr double air_ground_r = 6360.0;
inline constexpr double air_top_r = 6460.0;
inline constexpr double air_horizon = 1132.2543883774529;  // sqrt(top^2 - ground^2)

struct AirMedium {
    double rayleigh[3];
    double mie;
    double extinction[3];
};

AirMedium air_medium(const R3dAir& air, double h);
// Distance to the ground sphere from radius r along cosine mu, or -1.
double air_ground_distance(double r, double mu);
Rgb air_transmittance(const R3dAir& air, double r, double mu);
Rgb air_multiscatter(const R3dAir& air, double h, double mu);
Rgb air_sky_radiance(const R3dAir& air, const double d[3]);
double air_fog_depth(const R3dAir& air, double h, const double d[3], double length);
void air_sun_and_ambient(const R3dTarget& t, Rgb& sun, Rgb& ambient);
Rgb air_inscatter(const R3dTarget& t, const double d[3]);

// One ray through the air: luminance (for a sun of unit illuminance) and
// transmittance, at the end and at each ascending mark distance.
struct AirRay {
    double r0 = 0;
    double v[3] = {0, 0, 1}, s[3] = {0, 0, 1};
    double phase_r = 0, phase_m = 0;
    Rgb lum{0, 0, 0}, trans{1, 1, 1};
};
void air_integrate_segment(const R3dAir& air, AirRay& ray, double t0, double t1);
void air_integrate_ray(const R3dAir& air, double altitude, const double v[3], const double s[3],
                       double length, int steps, const std::vector<double>* marks,
                       std::vector<Rgb>* mark_lum, std::vector<Rgb>* mark_trans, Rgb& lum,
                       Rgb& trans);

void air_build_transmittance(R3dAir& air);
void air_build_multiscatter(R3dAir& air);
// Builds the fixed tables when empty and the sky table when the sun or
// the camera's altitude moved; the camera is the last draw's.
void update_sky(R3dTarget& t);
// The camera's altitude in km as the model takes it.
double air_camera_altitude(const R3dTarget& t);

}  // namespace ovex::userland::velth
