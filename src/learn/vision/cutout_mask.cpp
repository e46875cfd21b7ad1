/*
 * Tidies a binary mask in place: regions are kept or cleared by their size against the largest,
 * and clear areas cut off from the border are filled.
 */
#include "learn/vision/cutout_mask.h"

#include <algorithm>

#include "learn/vision/picture_routines.h"

namespace ovex::userland::velth {

void keep_components(int32_t width, int32_t height, bool keep_all, std::vector<uint8_t>& mask) {
    std::vector<int32_t> labels;
    std::vector<uint64_t> sizes;
    // The mask is left alone when there is no region, as an empty list of sizes has no largest
    // element to read.
    if (label_components(mask, width, height, labels, sizes) == 0) return;
    const uint64_t largest = *std::max_element(sizes.begin(), sizes.end());
    for (size_t i = 0; i < mask.size(); ++i) {
        if (labels[i] < 0) continue;
        const uint64_t c = sizes[size_t(labels[i])];
        // Under keep_all a largest region of 1000 pixels keeps others from 20 up, since 20 * 50 =
        // 1000, while 19 * 50 = 950 falls short.
        mask[i] = (keep_all ? c * 50 >= largest : c == largest) ? 1 : 0;
    }
}

void fill_mask_holes(std::vector<uint8_t>& mask, int32_t width, int32_t height) {
    const size_t w = size_t(width), h = size_t(height);
    std::vector<uint8_t> outside(w * h, 0);
    std::vector<uint32_t> stack;
    auto seed = [&](size_t i) {
        if (mask[i] == 0 && !outside[i]) {
            // Marking before pushing puts a pixel on the stack at most once.
            outside[i] = 1;
            stack.push_back(uint32_t(i));
        }
    };
    for (size_t x = 0; x < w; ++x) seed(x), seed((h - 1) * w + x);
    for (size_t y = 0; y < h; ++y) seed(y * w), seed(y * w + w - 1);
    while (!stack.empty()) {
        const size_t i = stack.back();
        stack.pop_back();
        const size_t x = i % w, y = i / w;
        if (x > 0) seed(i - 1);
        if (x + 1 < w) seed(i + 1);
        if (y > 0) seed(i - w);
        if (y + 1 < h) seed(i + w);
    }
    for (size_t i = 0; i < mask.size(); ++i)
        if (mask[i] == 0 && !outside[i]) mask[i] = 1;
}

}  // namespace ovex::userland::velth
