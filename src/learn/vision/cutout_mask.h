// Clean-up of a cut-out's 0/1 working mask: drop stray regions, close holes.
#pragma once

#include <cstdint>
#include <vector>

namespace ovex::userland::velth {

// Keeps the largest region (every one tying for it), or with keep_all every
// region at least 1/50 of the largest.
void keep_components(int32_t width, int32_t height, bool keep_all, std::vector<uint8_t>& mask);
// Sets every clear pixel that the edge cannot reach through 4-neighbours.
void fill_mask_holes(std::vector<uint8_t>& mask, int32_t width, int32_t height);

}  // namespace ovex::userland::velth
