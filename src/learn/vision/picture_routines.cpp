#include "learn/vision/picture_routines.h"

#include <algorithm>
#include <cmath>

namespace ovex::userland::velth {

namespace {

double grey_of(uint32_t p) {
    return 0.299 * double((p >> 16) & 0xFFu) + 0.587 * double((p >> 8) & 0xFFu) + 0.114 * double(p & 0xFFu);
}

float lab_f(float t) { return t > 0.008856f ? std::cbrt(t) : 7.787f * t + 16.0f / 116.0f; }

}  // namespace

double sample_grey(const uint32_t* pixels, int32_t width, int32_t height, double x, double y) {
    double px = x - 0.5, py = y - 0.5;
    if (px > width - 1) px = width - 1;
    else if (px < 0) px = 0;
    if (py > height - 1) py = height - 1;
    else if (py < 0) py = 0;
    int32_t ix = int32_t(px), iy = int32_t(py);
    double fx = px - ix, fy = py - iy;
    int32_t ix1 = std::min(ix + 1, width - 1), iy1 = std::min(iy + 1, height - 1);
    auto g = [&](int32_t cx, int32_t cy) { return grey_of(pixels[size_t(cy) * size_t(width) + size_t(cx)]); };
    return (1 - fy) * ((1 - fx) * g(ix, iy) + fx * g(ix1, iy)) + fy * ((1 - fx) * g(ix, iy1) + fx * g(ix1, iy1));
}

const float* srgb_linear_table() {
    // A function-local static: its initialisation is thread-safe, and the
    // table lives until the process ends.
    static const struct Table {
        float v[256];
        Table() {
            for (int i = 0; i < 256; ++i) {
                float c = float(i) / 255.0f;
                v[i] = c <= 0.04045f ? c / 12.92f : std::pow((c + 0.055f) / 1.055f, 2.4f);
            }
        }
    } table;
    return table.v;
}

Lab srgb_to_lab(uint32_t red, uint32_t green, uint32_t blue) {
    const float* t = srgb_linear_table();
    float r = t[red & 0xFFu], g = t[green & 0xFFu], b = t[blue & 0xFFu];
    float X = (0.4124f * r + 0.3576f * g + 0.1805f * b) / 0.95047f;
    float Y = 0.2126f * r + 0.7152f * g + 0.0722f * b;
    float Z = (0.0193f * r + 0.1192f * g + 0.9505f * b) / 1.08883f;
    float fx = lab_f(X), fy = lab_f(Y), fz = lab_f(Z);
    return {116.0f * fy - 16.0f, 500.0f * (fx - fy), 200.0f * (fy - fz)};
}

void morph_mask(std::vector<uint8_t>& mask, int32_t width, int32_t height, int32_t radius, bool dilate) {
    if (radius <= 0) return;
    const uint8_t start = dilate ? 0 : 1;
    auto combine = [dilate](uint8_t acc, uint8_t v) { return uint8_t(dilate ? (acc | v) : (acc & v)); };
    std::vector<uint8_t> scratch(mask.size());
    const size_t w = size_t(width);
    for (int32_t y = 0; y < height; ++y)
        for (int32_t x = 0; x < width; ++x) {
            uint8_t acc = start;
            for (int32_t k = std::max(0, x - radius); k <= std::min(width - 1, x + radius); ++k)
                acc = combine(acc, mask[size_t(y) * w + size_t(k)]);
            scratch[size_t(y) * w + size_t(x)] = acc;
        }
    for (int32_t y = 0; y < height; ++y)
        for (int32_t x = 0; x < width; ++x) {
            uint8_t acc = start;
            for (int32_t k = std::max(0, y - radius); k <= std::min(height - 1, y + radius); ++k)
                acc = combine(acc, scratch[size_t(k) * w + size_t(x)]);
            mask[size_t(y) * w + size_t(x)] = acc;
        }
}

uint32_t label_components(const std::vector<uint8_t>& mask, int32_t width, int32_t height,
                          std::vector<int32_t>& labels, std::vector<uint64_t>& sizes) {
    const size_t w = size_t(width), n = w * size_t(height);
    labels.assign(n, -1);
    sizes.clear();
    // An explicit stack: one region may cover the whole picture.
    std::vector<size_t> stack;
    for (size_t seed = 0; seed < n; ++seed) {
        if (!mask[seed] || labels[seed] >= 0) continue;
        const int32_t region = int32_t(sizes.size());
        uint64_t count = 0;
        labels[seed] = region;
        stack.push_back(seed);
        while (!stack.empty()) {
            size_t p = stack.back();
            stack.pop_back();
            ++count;
            size_t x = p % w, y = p / w;
            auto visit = [&](size_t q) {
                if (mask[q] && labels[q] < 0) {
                    labels[q] = region;
                    stack.push_back(q);
                }
            };
            if (x > 0) visit(p - 1);
            if (x + 1 < w) visit(p + 1);
            if (y > 0) visit(p - w);
            if (y + 1 < size_t(height)) visit(p + w);
        }
        sizes.push_back(count);
    }
    return uint32_t(sizes.size());
}

void median_select(std::vector<double>& values) {
    std::nth_element(values.begin(), values.begin() + std::ptrdiff_t(values.size() / 2), values.end());
}

}  // namespace ovex::userland::velth
