/*
 * Answers how lit a view-space point is by comparing its depth with stored shadow depths. The sun
 * path picks a cascade, moves the point into map space and filters there; the point-light path
 * picks a cube face and projects onto it. Both push the point along its normal and pull the
 * reference depth nearer to the light, so a surface does not shadow itself, and both end in
 * shadow_bilinear_tap. The projections must stay in step with the code that draws the maps.
 */
#include "r3d/light/shadow_lookup.h"

#include <algorithm>
#include <cmath>

#include "r3d/target.h"

namespace ovex::userland::velth {

// The order is +X, -X, +Y, -Y, +Z, -Z. The index doubles as the position of a face's texels in a
// cube's depth array, so the table, cube_face_of and the map builder must agree on it.
const CubeFace r3d_cube_faces[6] = {
    {{1, 0, 0}, {0, 0, -1}, {0, 1, 0}}, {{-1, 0, 0}, {0, 0, 1}, {0, 1, 0}},
    {{0, 1, 0}, {1, 0, 0}, {0, 0, -1}}, {{0, -1, 0}, {1, 0, 0}, {0, 0, 1}},
    {{0, 0, 1}, {1, 0, 0}, {0, 1, 0}},  {{0, 0, -1}, {-1, 0, 0}, {0, 1, 0}},
};

// Ties go to x, then y, then z: (1, 1, 0) gives face 0. The largest component wins, so the
// direction's other two stay within the face's 90 degree view.
int cube_face_of(const double d[3]) {
    const double ax = std::fabs(d[0]), ay = std::fabs(d[1]), az = std::fabs(d[2]);
    if (ax >= ay && ax >= az) return d[0] >= 0 ? 0 : 1;
    if (ay >= az) return d[1] >= 0 ? 2 : 3;
    return d[2] >= 0 ? 4 : 5;
}

namespace {

double dot3(const double a[3], const double b[3]) {
    return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}

// The slope bias factor of a surface whose normal makes cosine c with the
// light direction.
double slope(double c) {
    // The tangent of the angle, from its cosine: 0.6 gives 0.8 / 0.6 = 1.33. The floor avoids
    // dividing by zero at grazing angles, and the cap of 8 keeps the bias from growing without
    // limit there.
    c = std::max(std::fabs(c), 0.000001);
    return std::min(std::sqrt(std::max(1 - c * c, 0.0)) / c, 8.0);
}

// One tap on a cube face for the light-relative direction d (or lit when
// it lies within 0.3 of the light along the face's axis).
double face_tap(const float* faces, int32_t size, const double d[3], double tan, double soft) {
    const int f = cube_face_of(d);
    const CubeFace& F = r3d_cube_faces[f];
    const double P = dot3(d, F.axis);
    // 0.3 is also the plane at which casters are clipped when the faces are drawn, so nothing
    // nearer is stored.
    if (!(P > 0.3)) return 1;
    const double x = size * (dot3(d, F.u) / P * 0.5 + 0.5);
    const double y = size * (0.5 - dot3(d, F.v) / P * 0.5);
    // 2 * P / size is a texel's width at depth P. For size 512, P = 10, tan = 1 and soft = 0 the
    // bias is 1.5 * 0.039 = 0.059.
    const double ref = P - (tan * (soft + 1) + 0.5) * (2 * P / size);
    return shadow_bilinear_tap(faces + static_cast<size_t>(f) * size * size, size, x, y, ref);
}

}  // namespace

double shadow_bilinear_tap(const float* map, int32_t size, double x, double y, double ref) {
    // Texel centres sit at half positions. For x = 10.25, sx is 9.75, so column 9 weighs 0.25 and
    // column 10 weighs 0.75. Depths are compared first and the results blended, since blended
    // depths would invent surfaces between two casters.
    const double sx = x - 0.5, sy = y - 0.5;
    const double fx0 = std::floor(sx), fy0 = std::floor(sy);
    const double fx = sx - fx0, fy = sy - fy0;
    const int64_t x0 = static_cast<int64_t>(fx0), y0 = static_cast<int64_t>(fy0);
    auto lit = [&](int64_t cx, int64_t cy) {
        if (cx < 0 || cy < 0 || cx >= size || cy >= size) return 1.0;
        return ref > map[static_cast<size_t>(cy) * static_cast<size_t>(size) +
                         static_cast<size_t>(cx)]
                   ? 0.0
                   : 1.0;
    };
    const double top = lit(x0, y0) + (lit(x0 + 1, y0) - lit(x0, y0)) * fx;
    const double bottom = lit(x0, y0 + 1) + (lit(x0 + 1, y0 + 1) - lit(x0, y0 + 1)) * fx;
    return top + (bottom - top) * fy;
}

double shadow_pcf(const float* map, int32_t size, double x, double y, double ref, double soft) {
    // Also catches NaN. It must come before the tap, which converts the position to an integer.
    if (!(std::fabs(x) < 10000000.0) || !(std::fabs(y) < 10000000.0)) return 1;
    if (!(soft > 0)) return shadow_bilinear_tap(map, size, x, y, ref);
    double sum = 0;
    for (int j = -1; j <= 1; ++j)
        for (int i = -1; i <= 1; ++i)
            sum += shadow_bilinear_tap(map, size, x + i * soft, y + j * soft, ref);
    return sum / 9;
}

double cascade_shadow(const R3dTarget& t, const ShadowMap& c, const double p[3],
                      const double n[3]) {
    const size_t size = static_cast<size_t>(t.shadow_size);
    // A map whose size does not match the current setting reads as lit, which keeps the indexing
    // below in bounds.
    if (c.depth.size() != size * size) return 1;
    const double sun[3] = {t.sun_view[0], t.sun_view[1], t.sun_view[2]};
    const double tan = slope(dot3(n, sun));
    const double q[3] = {p[0] + n[0] * 1.5 * c.texel, p[1] + n[1] * 1.5 * c.texel,
                         p[2] + n[2] * 1.5 * c.texel};
    const auto& m = c.to_map;
    const double tx = m[0] * q[0] + m[1] * q[1] + m[2] * q[2] + m[3];
    const double ty = m[4] * q[0] + m[5] * q[1] + m[6] * q[2] + m[7];
    const double depth = m[8] * q[0] + m[9] * q[1] + m[10] * q[2] + m[11];
    // With tan = 1, soft = 1 and texels 0.1 wide the bias is 2.5 * 0.1 = 0.25. A wider filter
    // needs more, since its outer taps read depths further along the slope.
    const double ref = depth - (tan * (t.shadow_soft + 1) + 0.5) * c.texel;
    return shadow_pcf(c.depth.data(), t.shadow_size, tx, ty, ref, t.shadow_soft);
}

double sun_shadow_visibility(const R3dTarget& t, const double p[3], const double n[3]) {
    const size_t count = t.cascade_maps.size();
    if (count == 0 || !(p[2] < t.cascade_maps.back().far_z)) return 1;
    size_t i = 0;
    while (i + 1 < count && !(t.cascade_maps[i].far_z > p[2])) ++i;
    const ShadowMap& c = t.cascade_maps[i];
    const double v = cascade_shadow(t, c, p, n);
    if (i + 1 < count) {
        const double band = 0.1 * (c.far_z - c.near_z);
        // For a cascade from 10 to 20 the band is 1, so a point at 19.5 takes half of each map.
        // The last cascade has no successor and does not fade.
        if (band > 0 && p[2] > c.far_z - band) {
            const double next = cascade_shadow(t, t.cascade_maps[i + 1], p, n);
            return v + (next - v) * (p[2] - (c.far_z - band)) / band;
        }
    }
    return v;
}

double cube_shadow_visibility(const R3dTarget& t, int32_t cube, const double p[3],
                              const double n[3]) {
    // Lights without a cube carry index -1 and come out lit here.
    if (cube < 0 || static_cast<size_t>(cube) >= t.light_maps.size()) return 1;
    const ShadowMap& m = t.light_maps[static_cast<size_t>(cube)];
    const int32_t size = t.shadow_light_size;
    if (m.depth.size() != static_cast<size_t>(6) * size * size) return 1;
    const double d[3] = {p[0] - m.to_map[0], p[1] - m.to_map[1], p[2] - m.to_map[2]};
    const double L = std::sqrt(dot3(d, d));
    if (!(L >= 0.000000001)) return 1;
    const double tan = slope(-dot3(d, n) / L);
    // One and a half texels at distance L: for L = 8 and size 256 this is 0.094.
    const double step = 1.5 * 2 * L / size;
    const double s[3] = {d[0] + n[0] * step, d[1] + n[1] * step, d[2] + n[2] * step};
    const double soft = t.shadow_soft;
    if (!(soft > 0)) return face_tap(m.depth.data(), size, s, tan, soft);
    const CubeFace& F = r3d_cube_faces[cube_face_of(s)];
    const double P0 = dot3(s, F.axis);
    if (!(P0 > 0.3)) return 1;
    const double B = soft * 2 * P0 / size;
    double sum = 0;
    for (int j = -1; j <= 1; ++j)
        for (int i = -1; i <= 1; ++i) {
            double q[3];
            // Taps are spread in the face's plane, and face_tap chooses the face again for each
            // one, so a tap past an edge reads the neighbouring face.
            for (int k = 0; k < 3; ++k) q[k] = s[k] + (i * F.u[k] - j * F.v[k]) * B;
            sum += face_tap(m.depth.data(), size, q, tan, soft);
        }
    return sum / 9;
}

}  // namespace ovex::userland::velth
