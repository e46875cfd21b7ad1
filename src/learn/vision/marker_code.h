// The square markers' codes: a 4 x 4 grid of data cells inside a one-cell
// black frame, 31 ids whose codes stay far apart in every orientation.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/value/value.h"

namespace ovex::userland::velth {

// The code of each id, made once per process on first use, then read only.
const std::vector<uint16_t>& marker_codes();
// The code turned a quarter turn: new bit 4r + c is old bit 4c + (3 - r).
uint16_t rotate_marker_code(uint16_t code);
// The number of bits in which two codes differ.
int marker_code_distance(uint16_t a, uint16_t b);
// The marker of `code` drawn side x side pixels inside a white margin of
// round(side / 6): a square canvas of side + 2 margin pixels, ARGB.
std::vector<uint32_t> draw_marker(uint16_t code, int32_t side, int32_t& canvas_side);

// The marker_image builtin (id, side).
Value marker_image_builtin(Vm& vm, std::vector<Value>& args, std::string& err);

}  // namespace ovex::userland::velth
