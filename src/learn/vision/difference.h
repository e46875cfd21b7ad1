// image_difference: where two pictures of one view really differ, after a
// gain a channel, a smooth brightness surface and a small shift are allowed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "core/value/value.h"

namespace ovex::userland::velth {

struct DifferenceOptions {
    double min_ncc = 0.6;      // a textured patch at least this alike is the same
    double ratio = 1.6;        // the largest brightness ratio a flat patch may differ by
    double max_chroma = 0.06;  // the largest chromaticity step a flat patch may differ by
    int32_t shift = 3;         // pixels a patch may have moved each way
};

struct DifferenceResult {
    std::size_t compared = 0;  // pixels opaque in both pictures
    std::size_t changed = 0;   // of those, the ones marked in the mask
    double gains[3] = {1, 1, 1};
    std::vector<std::uint8_t> mask;  // 255 where changed, a byte a pixel
};

// Two W x H ARGB pictures of one view; false when no pixel is opaque in both.
bool image_difference(const std::uint32_t* a, const std::uint32_t* b, std::int32_t W, std::int32_t H,
                      const DifferenceOptions& options, DifferenceResult& out);

Value bi_image_difference(Vm& vm, std::vector<Value>& args, std::string& err);

}  // namespace ovex::userland::velth
