// Lending a resolved frame to native readers (canvas_draw_r3d).
#pragma once

#include <cstdint>
#include <memory>

#include "core/value/value.h"

namespace ovex::userland::velth {

struct R3dTarget;

// The 8-bit plane of the target behind `v`, resolved; false when `v` is no
// target or the resolve failed. `keep` holds the target while the caller
// reads the pixels.
bool r3d_frame_pixels(const Value& v, const uint32_t*& pixels, int32_t& width, int32_t& height,
                      std::shared_ptr<R3dTarget>& keep);

}  // namespace ovex::userland::velth
