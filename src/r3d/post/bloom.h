// Bloom: the whole HDR frame spread over a pyramid of halved levels,
// blurred and summed back, and added to the frame at a small strength.
#pragma once

#include <cstdint>
#include <vector>

namespace ovex::userland::velth {

struct R3dTarget;

// 3 x 3 tent blur of an RGB float image in place; the border texels
// spread their light over the neighbours that exist, so none is lost.
void tent_blur3(int32_t w, int32_t h, std::vector<float>& image);
// destination (w x h) += weight x the source texel at (x / 2, y / 2).
void upsample_add(const std::vector<float>& source, int32_t source_w, int32_t w, int32_t h,
                  double weight, std::vector<float>& destination);

void bloom_pass(R3dTarget& t, std::vector<float>& colour);

}  // namespace ovex::userland::velth
