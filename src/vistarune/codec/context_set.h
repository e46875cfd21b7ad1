// Every adaptive model of one band, with the band's small scalar state. Made
// fresh for each band on both sides, so bands code and decode independently.
#pragma once

#include <cstdint>

#include "vistarune/codec/range_coder.h"

namespace ovex::vistarune {

struct ContextSet {
    // Scalar state.
    uint32_t colour_cache[64];
    int cache_position = 0;
    int previous_mode = 1;
    int32_t last_dx = 0;
    int32_t last_dy = 0;

    // Model groups.
    BitModel tile_flag[3];
    BitModel block_mode[4][3];
    BitModel same_move;
    BitModel move_x_gamma[20];
    BitModel move_y_gamma[20];
    BitModel move_x_sign;
    BitModel move_y_sign;
    BitModel palette_size[32];
    BitModel palette_from_cache[2];
    BitModel palette_cache_index[64];
    BitModel colour_green[256];
    BitModel colour_red[256];   // red - green
    BitModel colour_blue[256];  // blue - green
    BitModel index_same_left[16];
    BitModel index_same_up[16];
    BitModel index_bits[4][32];  // index widths 2..5
    BitModel transform_fine;
    BitModel transform_reference;
    BitModel coded_block[3][3];       // plane, context
    BitModel last_position[2][64];    // luma, chroma
    BitModel significant[6][16];      // context group, position class
    BitModel greater_than_1[6];
    BitModel greater_than_2[6];
    BitModel coefficient_remainder[2][20];
    BitModel exact_zero[3][3];        // channel, activity class
    BitModel exact_magnitude[3][6][20];
    BitModel exact_sign[3];

    ContextSet() {
        for (auto& c : colour_cache) c = 0xFF000000u;
    }
};

enum BlockMode { kCopy = 0, kPalette = 1, kTransform = 2, kExact = 3 };

}  // namespace ovex::vistarune
