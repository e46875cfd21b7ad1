// The frame options of a render target: r3d_options walks its map and
// applies one key at a time; the structured keys (lists and maps) have
// their own rules.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "core/value/value.h"

namespace ovex::userland::velth {

struct R3dTarget;

// One entry of the walk; false with the message when the value is refused
// (the target is then unchanged by this entry).
bool apply_plain_option(R3dTarget& t, const std::string& key, const Value& v, std::string& err,
                        bool& known);
bool apply_structured_option(R3dTarget& t, const std::string& key, const Value& v, std::string& err,
                             bool& known);

// The 8-bit tone curve of a grade strength.
void build_grade_curve(double strength, std::array<uint8_t, 256>& out);

// Halves away from zero.
double round_half_away(double x);

}  // namespace ovex::userland::velth
