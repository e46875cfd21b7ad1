// Square-frame detector on arbitrary pictures: the first four bytes give
// the size and working side, the rest the pixels (repeated to fill). Every
// record's corners are finite and its measures in range.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "learn/vision/marker_squares.h"

using namespace ovex::userland::velth;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 5) return 0;
    const int32_t w = 1 + data[0] % 96, h = 1 + data[1] % 96;
    const int32_t max_side = 8 + (data[2] | data[3] << 8) % 200;
    std::vector<uint32_t> px(size_t(w) * size_t(h));
    for (size_t i = 0; i < px.size(); ++i) {
        const uint8_t g = data[4 + i % (size - 4)];
        // Mostly black and white, as frames are, with the byte's grey between.
        const uint8_t v = g < 64 ? 0 : g > 192 ? 255 : g;
        px[i] = 0xFF000000u | uint32_t(v) << 16 | uint32_t(v) << 8 | v;
    }
    for (const MarkerSquare& q : find_marker_squares(px.data(), w, h, max_side)) {
        for (const Point2& p : q.corners)
            if (!std::isfinite(p.x) || !std::isfinite(p.y)) std::abort();
        if (!(q.fill >= 0.85 && q.fill <= 1.15) || !(q.side >= 0)) std::abort();
    }
    return 0;
}
