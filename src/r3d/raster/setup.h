// Triangle setup: near clipping, face normal, light choice, projection
// and the edge functions and attribute planes of each fan triangle.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "r3d/scene/assets.h"

namespace ovex::userland::velth {

struct R3dTarget;

struct ViewVertex {
    double x = 0, y = 0, z = 0;
    double u = 0, v = 0;
    double r = 0, g = 0, b = 0;
    double nx = 0, ny = 0, nz = 0;
    double ex = 0, ey = 0, ez = 0;
    float shine = 0, glow = 0;
};

// A plane over pixel coordinates: d/dx, d/dy and the value at (0, 0).
using PlanePx = std::array<double, 3>;

struct TriPart {
    int32_t x0 = 0, x1 = 0, y0 = 0, y1 = 0;
    double ea[3] = {0, 0, 0}, eb[3] = {0, 0, 0}, ec[3] = {0, 0, 0};
    PlanePx iz{}, uz{}, vz{};
    std::array<PlanePx, 9> attr{};
    float shine = 0, glow = 0;
    R3dTex* texture = nullptr;
    R3dTex* detail = nullptr;
    float detail_repeats = 0;
    int32_t detail_gain = 0;
    float light = 1;
    uint16_t flags = 0;
    uint8_t light_count = 0;
    uint8_t lights[8] = {};
    int32_t extra = -1;
    float normal[3] = {0, 0, -1};

    // The detail texture laid over a base texel at level-0 texel (u, v)
    // with the base's squared footprint.
    uint32_t apply_detail(uint32_t colour, double u, double v, double footprint, bool mips,
                          bool bilinear) const;
};

struct PartExtra {
    R3dMat* material = nullptr;
    float tangent_sign = 1;
    int32_t id_group = -1;
    int32_t motion = -1;
};

inline constexpr uint16_t tri_unlit = 0x2;
inline constexpr uint16_t tri_general = 0x40;
inline constexpr uint16_t tri_flat = 0x100;
inline constexpr uint16_t tri_back = 0x200;

void setup_triangle(const R3dTarget& t, const ViewVertex in[3], double focal, R3dTex* texture,
                    float light, uint16_t flags, std::vector<TriPart>& out, uint64_t& clipped);

// One fan triangle's box, edges and planes; false when it is dropped
// (degenerate or off the picture). `attrs` is null or nine triples of
// per-vertex attribute / z values.
bool edge_setup(const R3dTarget& t, const double sx[3], const double sy[3], const double iz[3],
                const double uz[3], const double vz[3], TriPart& part,
                const std::array<double, 3>* attrs);

}  // namespace ovex::userland::velth
