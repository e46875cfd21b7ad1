// The physically based fill of HDR targets: metallic-roughness surfaces lit
// by the sun and point lights through a GGX microfacet model, with ambient
// light from the sky level and a split-sum table.
#pragma once

#include <array>
#include <cstdint>

namespace ovex::userland::velth {

struct R3dTarget;
struct TriPart;

// 32 x 32 pairs (scale, bias): row = roughness, column = cos(view angle).
using BrdfLut = std::array<float, 2 * 32 * 32>;
void build_brdf_lut(BrdfLut& out);
const BrdfLut& brdf_lut();

// One shaded point's surface, in view space.
struct PbrSurface {
    double albedo[3] = {1, 1, 1};
    double metallic = 0;
    double roughness = 1;
    double ao = 1;
    double n[3] = {0, 0, 1};   // shading normal
    double ng[3] = {0, 0, 1};  // geometric normal
    double emissive[3] = {0, 0, 0};
};

// The wet option: upward faces get smoother and darker.
void apply_wet(const R3dTarget& t, PbrSurface& s);
// The pixel's linear colour at view point p (the part gives its lights and
// light level); `ramp` says whether the light-level ramp applies.
// With `handed`, a reflection the screen-space pass takes over this frame is
// left out of `out` and described there instead (its weight, the light
// ramp included, and the environment's colour as its fallback).
struct ReflectionHandOff {
    bool taken = false;
    double weight[3] = {0, 0, 0}, env[3] = {0, 0, 0};
};
void pbr_shade(const R3dTarget& t, const TriPart& part, const PbrSurface& s, const double p[3],
               bool ramp, double out[3], ReflectionHandOff* handed = nullptr);

// True when the part takes this fill on an HDR target.
bool takes_pbr(const R3dTarget& t, const TriPart& part);
void fill_pbr(R3dTarget& t, const TriPart& part, int32_t row_from, int32_t row_end,
              uint64_t& count);

}  // namespace ovex::userland::velth
