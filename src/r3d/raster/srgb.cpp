/*
 * Converts sRGB values to linear light, fills the lookup tables used in both directions, and
 * computes a repeatable lattice noise. The double-precision curve is the source of all four
 * tables, which are built together on the first request and then shared read-only. Values inside
 * 0..1 go through the step table, while values from 1 up fall back to the curve itself. The noise
 * keeps no state, so equal coordinates give equal results.
 */
#include "r3d/raster/srgb.h"

#include <cmath>

namespace ovex::userland::velth {

double srgb_decode(double x) {
    return x <= 0.04045 ? x / 12.92 : std::pow((x + 0.055) / 1.055, 2.4);
}

namespace {

SrgbTables build_tables() {
    SrgbTables t{};
    for (int i = 0; i < 256; ++i) t.byte_to_linear[i] = static_cast<float>(srgb_decode(i / 255.0));
    for (int j = 0; j <= 1024; ++j) t.decode_steps[j] = static_cast<float>(srgb_decode(j / 1024.0));
    for (int k = 0; k < 255; ++k)
        t.thresholds[k] = static_cast<float>(srgb_decode((k + 0.5) / 255.0));
    for (int m = 0; m <= 4096; ++m) {
        const float v = static_cast<float>(m) / 4096.0f;
        int n = 0;
        while (n < 255 && t.thresholds[n] <= v) ++n;
        // The entry counts the thresholds at or below m / 4096, so an encoder starting there has
        // only to step upward. Entry 0 is 0 and entry 4096 is 255.
        t.encode_index[m] = static_cast<uint8_t>(n);
    }
    return t;
}

}  // namespace

const SrgbTables& srgb_tables() {
    static const SrgbTables tables = build_tables();
    return tables;
}

float srgb_to_linear(double x) {
    // Written as a negated test so that NaN gives 0 too.
    if (!(x > 0.0)) return 0.0f;
    if (x >= 1.0) return static_cast<float>(srgb_decode(x));
    const float* t = srgb_tables().decode_steps;
    const double s = x * 1024.0;
    const int i = static_cast<int>(s);
    // x is below 1 here, so i is at most 1023 and t[i + 1] stays in the table.
    return static_cast<float>(t[i] + (t[i + 1] - t[i]) * (s - i));
}

namespace {

double corner_value(uint32_t c) {
    const uint32_t m = (c ^ (c >> 13)) * 1274126177u;
    return static_cast<double>((m ^ (m >> 16)) & 0xFFFFFFu) / 16777215.0;
}

double smooth(double f) {
    return (3.0 - 2.0 * f) * f * f;
}

}  // namespace

double value_noise3(double x, double y, double z) {
    const double flx = std::floor(x), fly = std::floor(y), flz = std::floor(z);
    const int32_t i = static_cast<int32_t>(flx), j = static_cast<int32_t>(fly),
                  k = static_cast<int32_t>(flz);
    const double sx = smooth(x - i), sy = smooth(y - j), sz = smooth(z - k);
    const uint32_t h = static_cast<uint32_t>(i) * 374761393u +
                       static_cast<uint32_t>(j) * 668265263u +
                       static_cast<uint32_t>(k) * 2147483647u;
    double v[2][2][2];
    for (uint32_t dx = 0; dx < 2; ++dx)
        for (uint32_t dy = 0; dy < 2; ++dy)
            for (uint32_t dz = 0; dz < 2; ++dz)
                v[dx][dy][dz] =
                    corner_value(h + dx * 374761393u + dy * 668265263u + dz * 2147483647u);
    auto lerp = [](double a, double b, double t) { return a * (1.0 - t) + b * t; };
    const double x00 = lerp(v[0][0][0], v[1][0][0], sx), x10 = lerp(v[0][1][0], v[1][1][0], sx);
    const double x01 = lerp(v[0][0][1], v[1][0][1], sx), x11 = lerp(v[0][1][1], v[1][1][1], sx);
    return lerp(lerp(x00, x10, sy), lerp(x01, x11, sy), sz);
}

}  // namespace ovex::userland::velth
