// Irradiance grids: lattices of probes holding the incoming light as nine
// RGB harmonics, handed to a target by scripts or baked from the scene
// with the target's own renderer, and looked up by the frame's shading.
#pragma once

#include <array>
#include <string>
#include <vector>

#include "core/value/value.h"

namespace ovex::userland::velth {

struct R3dTarget;
struct IrradianceGrid;

// Reads {corner, cell, count} ("data" is left alone); messages start with
// the prefix.
bool read_irradiance_grid(const Value& v, IrradianceGrid& grid, const std::string& prefix,
                          std::string& err);

// The harmonics of a radiance cube of six n x n faces, three floats a
// texel, face by face and row by row.
std::array<double, 27> cube_to_sh9(const std::vector<float>& rgb, int n);

// The grid light at world point p with unit world normal n: the fade
// toward it and the irradiance; false where no grid gives light.
bool irradiance_grid_lookup(const R3dTarget& t, const double p[3], const double n[3], double& fade,
                            double irradiance[3]);

}  // namespace ovex::userland::velth
