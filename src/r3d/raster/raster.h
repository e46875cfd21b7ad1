// The band rasteriser: each band of rows is filled by one worker, part
// after part, so the depth test needs no lock.
#pragma once

#include <cstdint>
#include <vector>

#include "r3d/raster/setup.h"

namespace ovex::userland::velth {

struct R3dTarget;

inline constexpr int32_t r3d_band_rows = 16;

// The light-level ramp at depth z: 0..1.
double light_ramp(const R3dTarget& t, double level, double z);

// Adds the part's point lights at view point p with normal n to f.
void point_light_factors(const R3dTarget& t, const TriPart& part, const double p[3],
                         const double n[3], double f[3]);

void fill_part_8bit(R3dTarget& t, const TriPart& part, int32_t row_from, int32_t row_end,
                    uint64_t& count);
void fill_part_hdr(R3dTarget& t, const TriPart& part, int32_t row_from, int32_t row_end,
                   uint64_t& count);
void fill_depth_only(R3dTarget& t, const TriPart& part, int32_t row_from, int32_t row_end,
                     uint64_t& count);

// Rasterises `parts` in bands on the chunk pool; the pixels written.
uint64_t rasterise_bands(R3dTarget& t, const std::vector<TriPart>& parts);

}  // namespace ovex::userland::velth
