// The colour tables of the renderer: sRGB bytes and values in 0..1 to
// linear light and back, built once per process, and the small 3D value
// noise of the shading code.
#pragma once

#include <cstdint>

namespace ovex::userland::velth {

// Four tables back to back: scanning code reads the decode steps as entries
// 256 and up of the first, and the encode index as the bytes after the
// thresholds.
struct SrgbTables {
    float byte_to_linear[256];
    float decode_steps[1025];
    float thresholds[255];
    uint8_t encode_index[4097];
};

const SrgbTables& srgb_tables();

// The transfer function in double precision.
double srgb_decode(double x);
// A value in 0..1 (extrapolated above 1) to linear light.
float srgb_to_linear(double x);
// Linear light to the nearest byte in encoded terms; a value exactly on a
// threshold goes up.
inline uint8_t linear_to_srgb_byte(float t, const SrgbTables& s) {
    if (!(t > 0.0f)) return 0;
    if (t >= 1.0f) return 255;
    uint32_t j = s.encode_index[static_cast<int32_t>(t * 4096.0f)];
    while (j < 255 && t >= s.thresholds[j]) ++j;
    return static_cast<uint8_t>(j);
}
inline uint8_t linear_to_srgb_byte(float t) {
    return linear_to_srgb_byte(t, srgb_tables());
}

double value_noise3(double x, double y, double z);

}  // namespace ovex::userland::velth
