// Textured spans of flat-lit parts: exact texture coordinates every 8
// pixels and linear steps between, the edge test skipped inside.
#pragma once

#include <cstdint>

#include "r3d/raster/setup.h"

namespace ovex::userland::velth {

struct R3dTarget;

// A flat-lit part with its per-channel lighting: a pixel becomes
// (texel * mul + add) * light, the texel linear in HDR targets and a byte
// in 8-bit ones (where light runs to 255).
struct FlatSpan {
    R3dTarget& t;
    const TriPart& part;
    double mul[3];
    double add[3];
};

// One row's columns first..last inclusive at row `row`; d holds the three
// edges' row values; columns ia..ib lie inside by more than a pixel.
void fill_flat_spans_hdr(const FlatSpan& s, int32_t first, int32_t last, int32_t row,
                         const double d[3], int32_t ia, int32_t ib, uint64_t& count);
void fill_flat_spans_8bit(const FlatSpan& s, int32_t first, int32_t last, int32_t row,
                          const double d[3], int32_t ia, int32_t ib, uint64_t& count);

}  // namespace ovex::userland::velth
