// Heights that inflate a flat mask like a cushion: each inside pixel rises
// on a circular profile under the largest disc that fits the shape around
// it, so wide parts swell and thin parts stay flat; the outline stays at 0.
#pragma once

#include <cstdint>
#include <vector>

namespace ovex::userland::velth {

// Exact 1-D squared distance transform (lower envelope of parabolas) of n
// values spaced `stride` apart, in place.
void squared_distance_1d(double* f, int32_t n, int64_t stride);
// Euclidean distance of each inside pixel to the nearest outside pixel,
// capped by the distance to the picture's edge; 0 outside.
std::vector<float> distance_map(const std::vector<uint8_t>& inside, int32_t w, int32_t h);

struct InflatedMask {
    std::vector<float> height;
    std::vector<uint8_t> rim;  // inside pixels with a 4-neighbour outside the shape or picture
};
InflatedMask inflate_heights(const std::vector<uint8_t>& inside, int32_t w, int32_t h, int32_t smooth);

}  // namespace ovex::userland::velth
