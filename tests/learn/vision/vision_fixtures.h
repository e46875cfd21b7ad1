// Helpers shared by the vision tests.
#pragma once

#include <cstdint>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "learn/vision/vision_args.h"

namespace vision_test {

// A script list of [x, y] points, written to full precision.
inline std::string script_points(const std::vector<ovex::userland::velth::Point2>& pts) {
    std::ostringstream s;
    s.precision(17);
    s << "[";
    for (size_t i = 0; i < pts.size(); ++i) s << (i ? ", " : "") << "[" << pts[i].x << ", " << pts[i].y << "]";
    return s.str() + "]";
}

// A file of packed RGB bytes, as a peer script writes them, as opaque
// canvas pixels; empty when it does not hold `count` pixels.
inline std::vector<uint32_t> read_rgb(const std::string& path, size_t count) {
    std::ifstream in(path, std::ios::binary);
    std::string rgb((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<uint32_t> px;
    if (rgb.size() != count * 3) return px;
    px.resize(count);
    for (size_t i = 0; i < count; ++i)
        px[i] = 0xFF000000u | uint32_t(uint8_t(rgb[3 * i])) << 16 | uint32_t(uint8_t(rgb[3 * i + 1])) << 8 |
                uint8_t(rgb[3 * i + 2]);
    return px;
}

}  // namespace vision_test
