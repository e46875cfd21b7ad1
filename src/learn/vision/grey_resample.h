// Resampling and smoothing of float grey images (row-major, grey levels
// 0..255), the building blocks of the feature and tracking pyramids. No
// routine reports errors: callers pass sizes of at least 1.
#pragma once

#include <cstdint>
#include <vector>

namespace ovex::userland::velth {

using GreyPlane = std::vector<float>;

// Area-average resize: each output pixel is the mean of the source block it
// covers; blocks of a non-integer scale overlap by one pixel.
GreyPlane resize_area(const GreyPlane& src, int32_t sw, int32_t sh, int32_t dw, int32_t dh);
// The same into a caller-owned dw x dh buffer, which must not be src.
void resize_area_into(const float* src, int32_t sw, int32_t sh, int32_t dw, int32_t dh, float* out);
// Means of 2 x 2 blocks; an odd last row or column is dropped.
GreyPlane halve_mean(const GreyPlane& src, int32_t w, int32_t h);
// 5 x 5 box mean, horizontal pass first; at the border each pass averages
// only the taps inside the image.
GreyPlane box_mean5(const GreyPlane& src, int32_t w, int32_t h);
// box_mean5 a row at a time, for callers that smooth only the rows they
// read: the horizontal pass of one row, then the vertical pass over the n
// horizontal rows from y - 2 to y + 2 that lie inside the image.
void box_mean5_row_h(const float* src_row, int32_t w, float* out_row);
void box_mean5_row_v(const float* const* rows, int32_t n, int32_t w, float* out_row);
// ARGB pixels to grey, resized by block means in the same pass, exact in
// integers up to one division. An empty block (a side being enlarged)
// takes the nearest source pixel's grey.
GreyPlane grey_block_mean(const uint32_t* pixels, int32_t sw, int32_t sh, int32_t dw, int32_t dh);

// Whether this processor runs 256-bit vector code; the hot loops keep a
// second build for it, with the same operations in the same order.
bool cpu_has_avx2();

}  // namespace ovex::userland::velth
