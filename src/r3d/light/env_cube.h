// Cube maps of linear radiance: the six face orientations every cube
// shares, sampling with roughness, prefiltering, spherical harmonics, and
// the target's environment cube built from its sky.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "r3d/sky/atmosphere.h"

namespace ovex::userland::velth {

struct EnvCube;
struct R3dTex;
struct TexImage;

// World-space unit vectors of one cube view.
struct CubeView {
    double right[3], up[3], forward[3];
};
void make_cube_faces(CubeView out[6]);
const CubeView* cube_faces();
int cube_face_index(const double d[3]);

// Bilinear on one face of a level of `size` texels a side; black behind.
Rgb env_face_sample(const std::vector<float>& level, int32_t size, const double d[3]);
// The depth texel under d; 1e30 behind the face.
double env_depth_fetch(const EnvCube& cube, const double d[3]);
Rgb env_sample_rough(const EnvCube& cube, const double d[3], double roughness);

// The nine-term harmonic projection of a cube's level 0 (27 values).
std::array<double, 27> env_project_sh(const EnvCube& cube);
// Irradiance for unit normal n from harmonics.
Rgb sh_irradiance(const std::array<double, 27>& sh, const double n[3]);
// Fills levels 1..4 from level 0, and with `with_sh` the harmonics.
void env_finish(EnvCube& cube, bool with_sh);

// Makes the target's environment cube when its inputs changed and sets
// env_ready.
void make_env_cube(R3dTarget& t);

// The horizontally blurred copy of a panorama, made once per size; the mean
// colour 0x00RRGGBB of rows [first, end).
void blur_wrap_rows(R3dTex& texture);
uint32_t average_rows_color(const TexImage& picture, int32_t first, int32_t end);

}  // namespace ovex::userland::velth
