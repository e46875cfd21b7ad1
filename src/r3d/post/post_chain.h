// Finishing a drawn frame once: the screen effects r3d_options switched on
// (motion vectors, temporal anti-aliasing, depth of field, motion blur and
// bloom), then closing the frame so the next one can measure motion
// against it.
#pragma once

#include <cstdint>

namespace ovex::userland::velth {

struct R3dTarget;

// Runs the effects on a pending frame, closes it, and grades an 8-bit
// target whose grade is on.
void post_chain(R3dTarget& t);

// The radical inverse of n in the base: 0.5, 0.25, 0.75 .. for base 2.
double halton(uint32_t n, uint32_t base);

}  // namespace ovex::userland::velth
