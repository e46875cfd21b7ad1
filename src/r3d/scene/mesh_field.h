// The signed distance field of r3d_mesh's solid parts: limbs (round cones
// between two points), ellipsoids and rounded boxes, joined smoothly in
// list order, roughened by fractal noise, then cut by the carving parts.
// Negative inside, positive outside, roughly the distance to the surface.
#pragma once

#include <cstdint>
#include <vector>

namespace ovex::userland::velth {

struct MeshPart {
    int32_t kind = 0;  // 0 limb, 1 ellipsoid, 2 box
    int32_t bone = 0;
    double p0[3] = {0, 0, 0};  // limb end A, or the centre, model space
    double p1[3] = {0, 0, 0};  // limb end B
    double r0 = 0, r1 = 0;
    double axes[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};  // model offset -> the part's own axes
    double radii[3] = {1, 1, 1};
    double round = 0.6;
    double blend = 0.8;
    double rough = 0;
    double velth = 4;  // the noise feature size, at least 0.5
    bool carve = false;
    uint32_t col = 0x808080, col2 = 0x808080;
    double mottle = 0, shine = 0, glow = 0;
    double centre[3] = {0, 0, 0};
    double reach = 0;  // bounding radius + rough
    int32_t index = 0;

    // The distance from P to this part's own surface, and t in 0..1, the
    // position along the part for its colour gradient.
    double distance(const double P[3], double& t) const;
};

double part_set_distance(const std::vector<MeshPart>& parts, const double P[3]);
double fractal_noise3(double x, double y, double z);
// Rz(a) * Ry(b) * Rx(c), degrees, row-major.
void euler_matrix(double a, double b, double c, double out[9]);

}  // namespace ovex::userland::velth
