// Corner features at several scales: a 9-of-16 segment test, a Harris
// score, 3 x 3 suppression and a per-level budget, each kept point with an
// intensity-centroid orientation and a 256-bit descriptor of rotated pixel
// pair comparisons on a smoothed level.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "core/value/value.h"

namespace ovex::userland::velth {

struct Keypoint {
    float x = 0;  // input-picture pixels, pixel centres at the integers
    float y = 0;
    float angle = 0;  // radians, -pi..pi
    float size = 0;   // patch diameter in input-picture pixels
    std::array<uint8_t, 32> desc{};  // bit i is bit i % 8 of byte i / 8
};

struct SamplingPair {
    int32_t x1, y1, x2, y2;
};

// The 256 descriptor pairs from a fixed seed, built once per process.
std::vector<SamplingPair> build_sampling_pairs();
const std::vector<SamplingPair>& sampling_pairs();

// How many points level `level` may keep out of `max` shared by `levels`.
int64_t level_budget(int64_t max, int32_t levels, int32_t level);

std::vector<Keypoint> detect_features(const std::vector<uint32_t>& pixels, int32_t width, int32_t height,
                                      int64_t max_side, int64_t max, int64_t threshold, int64_t levels);

Value image_features_builtin(Vm& vm, std::vector<Value>& args, std::string& err);

}  // namespace ovex::userland::velth
