// The damage of one frame: which device rectangles changed between two
// draw lists.
#pragma once

#include <cstdint>
#include <vector>

#include "ui/face/face.h"
#include "ui/face/paint_routines.h"

namespace ovex::userland::face {

// Every field that can change a pixel, the picture's source rectangle
// included.
bool same_item(const DrawItem& a, const DrawItem& b);

// The merged damage between two lists at `scale` in a frame of
// width x height; empty when the lists are equal. Rectangles within
// 8 pixels of each other are merged, and damage over 60 % of the frame
// becomes the whole frame.
std::vector<DamageRect> frame_damage(const std::vector<DrawItem>& before, const std::vector<DrawItem>& after,
                                     double scale, std::int32_t width, std::int32_t height);

}  // namespace ovex::userland::face
