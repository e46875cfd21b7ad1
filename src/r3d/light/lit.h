// The classic lit fill: sun with a wrapped terminator, sky, ambient, glow,
// a Blinn highlight and a rim term, then the light-level ramp, point
// lights and sun shadows. Untextured parts and textured general parts go
// here on 8-bit targets always and on HDR targets unless they take the
// physically based fill.
#pragma once

#include <cstdint>

namespace ovex::userland::velth {

struct R3dTarget;
struct TriPart;

// A part lit once at its centre (all fields per channel r, g, b).
struct FlatLighting {
    bool flat = false;
    double colour[3] = {0, 0, 0};  // vertex * light + add
    double light[3] = {0, 0, 0};   // the diffuse light
    double add[3] = {0, 0, 0};     // rim and highlight
    double vertex[3] = {0, 0, 0};  // sRGB-encoded, as stored
    double normal[3] = {0, 0, 1};
    double sun[3] = {0, 0, 0};  // the share of the light that the sun's shadow removes
    double highlight = 0;
};

// The lighting of a flat part (flag 0x100, no noise bump, no ripple or
// multiply) at its box centre; `flat` false sends it to the per-pixel path.
FlatLighting flat_lighting(const R3dTarget& t, const TriPart& part);

void fill_lit_hdr(R3dTarget& t, const TriPart& part, int32_t row_from, int32_t row_end,
                  uint64_t& count);
void fill_lit_8bit(R3dTarget& t, const TriPart& part, int32_t row_from, int32_t row_end,
                   uint64_t& count);

}  // namespace ovex::userland::velth
