// The gesture steps that the pointer entry points call: the hold and swipe
// of a press, the photo and plot presses, and the end of a plot dot drag.
#pragma once

#include <cstdint>

#include "ui/face/face.h"

namespace ovex::userland::face {

// A press arms the hold of the top-most widget under it.
void hold_start(Runtime& rt, std::int32_t x, std::int32_t y);
// A press picks the swipeable panel under it as the swipe candidate.
void swipe_start(Runtime& rt, std::int32_t x, std::int32_t y);
// A move while the candidate stands: starts or follows the swipe.
void swipe_track(Runtime& rt, std::int32_t x, std::int32_t y);
// The release: fires the swipe past its threshold, else springs back.
void swipe_end(Runtime& rt);
// Presses on a photo and a plot: a mark, dot or pan drag starts, or false.
bool photo_press(Runtime& rt, const Widget& w, const HitBox& box, std::int32_t x, std::int32_t y);
bool plot_press(Runtime& rt, const Widget& w, const HitBox& box, std::int32_t x, std::int32_t y);
// The release of a plot dot drag: the dot's key and dropped position.
void plot_dot_drag_end(Runtime& rt);

}  // namespace ovex::userland::face
