// Frames written symbol by symbol, for what the encoder never makes: moves
// off the picture and coefficients at the dequantiser's limits.
#pragma once

#include <cstdint>
#include <vector>

#include "vistarune/codec/context_set.h"
#include "vistarune/codec/range_coder.h"
#include "vistarune/codec/transform.h"

namespace codec_crafted {

using namespace ovex::vistarune;

inline std::vector<uint8_t> frame_of(int w, int h, bool full, int quality, uint32_t number,
                                     const std::vector<std::vector<uint8_t>>& bands) {
    std::vector<uint8_t> f = {0xA7, uint8_t(full ? 1 : 0), uint8_t(w), uint8_t(w >> 8), uint8_t(h), uint8_t(h >> 8),
                              uint8_t(quality)};
    for (int i = 0; i < 4; ++i) f.push_back(uint8_t(number >> (8 * i)));
    for (auto& b : bands)
        for (int i = 0; i < 4; ++i) f.push_back(uint8_t(b.size() >> (8 * i)));
    for (auto& b : bands) f.insert(f.end(), b.begin(), b.end());
    return f;
}

inline void put_move(RangeEncoder& enc, ContextSet& ctx, int dx, int dy) {
    bool same = dx == ctx.last_dx && dy == ctx.last_dy;
    enc.encode_bit(ctx.same_move, same);
    if (same) return;
    enc.encode_signed_gamma(ctx.move_x_gamma, ctx.move_x_sign, dx);
    enc.encode_signed_gamma(ctx.move_y_gamma, ctx.move_y_sign, dy);
    ctx.last_dx = dx;
    ctx.last_dy = dy;
}

// One band (height <= 64) whose every block is a copy with the same move.
inline std::vector<uint8_t> copy_frame(int w, int h, int dx, int dy, bool full, uint32_t number) {
    std::vector<uint8_t> band;
    RangeEncoder enc(band);
    ContextSet ctx;
    int tiles = (w + 63) / 64;
    for (int t = 0; t < tiles; ++t) {
        enc.encode_bit(ctx.tile_flag[t == 0 ? 0 : 1], true);
        int bw = (std::min(64, w - t * 64) + 15) / 16, bh = (h + 15) / 16;
        for (int k = 0; k < bw * bh; ++k) {
            enc.encode_bit(ctx.block_mode[ctx.previous_mode][0], false);
            ctx.previous_mode = kCopy;
            put_move(enc, ctx, dx, dy);
        }
    }
    enc.flush();
    return frame_of(w, h, full, 22, number, {band});
}

// The coefficients of one 8x8 block, every one at the given level with the
// signs that make the inverse transform's sums largest.
inline void put_extreme_coefficients(RangeEncoder& enc, ContextSet& ctx, int plane, int& context, int level) {
    enc.encode_bit(ctx.coded_block[plane][context], true);
    context = 1;
    int chroma = plane == 0 ? 0 : 1;
    enc.encode_tree6(ctx.last_position[chroma], 63);
    int v = 0;
    for (int i = 63; i >= 0; --i) {
        int group = (plane == 0 ? 0 : 3) + (v == 0 ? 0 : (v <= 2 ? 1 : 2));
        if (i != 63) enc.encode_bit(ctx.significant[group][i == 0 ? 0 : i <= 5 ? 1 : i <= 14 ? 2 : i <= 27 ? 3 : i <= 44 ? 4 : 5], true);
        enc.encode_bit(ctx.greater_than_1[group], true);
        enc.encode_bit(ctx.greater_than_2[group], true);
        enc.encode_gamma(ctx.coefficient_remainder[chroma], uint32_t(level - 3));
        int n = kZigZag[i], vv = n / 8, u = n % 8;
        bool negative = (kDct8[vv][0] >= 0) != (kDct8[u][0] >= 0);
        enc.encode_direct(negative ? 1 : 0, 1);
        v = std::min(v + 2, 4);
    }
}

// A full 16x16 frame of one transform block whose every dequantised
// coefficient is clamped to +-32000, in all three planes.
inline std::vector<uint8_t> extreme_transform_frame(int quality, uint32_t number) {
    std::vector<uint8_t> band;
    RangeEncoder enc(band);
    ContextSet ctx;
    enc.encode_bit(ctx.tile_flag[0], true);
    enc.encode_bit(ctx.block_mode[1][0], true);
    enc.encode_bit(ctx.block_mode[1][1], true);
    enc.encode_bit(ctx.block_mode[1][2], false);
    enc.encode_bit(ctx.transform_fine, false);
    enc.encode_bit(ctx.transform_reference, false);
    for (int plane = 0; plane < 3; ++plane) {
        int context = 2;
        int blocks = (plane == 0 || quality < 15) ? 4 : 1;
        for (int b = 0; b < blocks; ++b) put_extreme_coefficients(enc, ctx, plane, context, 60000);
    }
    enc.flush();
    return frame_of(16, 16, true, quality, number, {band});
}

}  // namespace codec_crafted
