// Small picture routines the vision builtins share. None reports errors:
// callers guarantee the sizes (width and height at least 1, masks of
// width x height bytes holding 0 or 1).
#pragma once

#include <cstdint>
#include <vector>

namespace ovex::userland::velth {

struct Lab {
    float L = 0;
    float a = 0;
    float b = 0;
};

// The grey level (0..255) at a real position, bilinear between pixel
// centres and clamped at the edges; alpha is ignored.
double sample_grey(const uint32_t* pixels, int32_t width, int32_t height, double x, double y);
// sRGB byte to linear light, built once on first use.
const float* srgb_linear_table();
Lab srgb_to_lab(uint32_t red, uint32_t green, uint32_t blue);
// Erosion or dilation by a square window of side 2 radius + 1, clipped at
// the edges.
void morph_mask(std::vector<uint8_t>& mask, int32_t width, int32_t height, int32_t radius, bool dilate);
// 4-connected regions of the set pixels, numbered in raster order of their
// first pixel; -1 labels clear pixels.
uint32_t label_components(const std::vector<uint8_t>& mask, int32_t width, int32_t height,
                          std::vector<int32_t>& labels, std::vector<uint64_t>& sizes);
// Puts the value an ascending sort would put at index n / 2 there.
void median_select(std::vector<double>& values);

}  // namespace ovex::userland::velth
