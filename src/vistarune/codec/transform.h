// The lossy block code: reversible YCoCg-R, a prediction, 8x8 integer DCTs
// with a quality-driven quantiser, and context-modelled coefficients. The
// encoder's reconstruction uses exactly the decoder's arithmetic.
#pragma once

#include <cstdint>

#include "vistarune/codec/context_set.h"

namespace ovex::vistarune {

// T[k][n] = round(4096 * c_k * cos((2n + 1) k pi / 16)).
extern const int32_t kDct8[8][8];
// Scan position -> natural index 8v + u, in the zig-zag order.
extern const uint8_t kZigZag[64];

// q[P][c][n] for quality P 0..47, c 0 luma / 1 chroma, natural index n.
using QuantTable = uint16_t[48][2][64];
const QuantTable& quant_table();

// Which loops the transforms, the quantiser and the encoder's prediction
// costs run: the plain ones or the SSE2 or AVX2 ones. Every path gives the
// same numbers; automatic takes the widest the processor has.
enum class TransformPath { automatic, scalar, sse2, avx2 };
// Test hook: false (and nothing changed) when the processor lacks the path.
bool transform_path_force(TransformPath path);
// The path automatic stands for on this processor.
TransformPath transform_path_best();
// The path in force (never automatic).
TransformPath transform_path_active();

// Both operate on 8x8 row-major blocks.
void forward_dct8(const int32_t in[64], int32_t out[64]);
// Sums are taken in 64 bits: dequantised coefficients near +-32000 would
// overflow 32-bit row sums, and a damaged frame can carry them.
void inverse_dct8(const int32_t in[64], int32_t out[64]);

struct YCoCg {
    int32_t y, co, cg;
};
inline YCoCg to_ycocg(uint32_t p) {
    int32_t r = int32_t((p >> 16) & 0xFF), g = int32_t((p >> 8) & 0xFF), b = int32_t(p & 0xFF);
    int32_t co = r - b;
    int32_t t = b + (co >> 1);
    int32_t cg = g - t;
    return {t + (cg >> 1), co, cg};
}
// Inverse with each channel clamped to a byte; the result is opaque.
inline uint32_t from_ycocg(int32_t y, int32_t co, int32_t cg) {
    int32_t t = y - (cg >> 1);
    int32_t g = cg + t;
    int32_t b = t - (co >> 1);
    int32_t r = b + co;
    auto clamp = [](int32_t v) { return uint32_t(v < 0 ? 0 : (v > 255 ? 255 : v)); };
    return 0xFF000000u | (clamp(r) << 16) | (clamp(g) << 8) | clamp(b);
}

// prediction: the reference picture's block (same size), or null for flat
// grey. Codes the three planes and writes the reconstruction into rebuilt.
void encode_transform_block(RangeEncoder& coder, ContextSet& ctx, int quality, const uint32_t* input,
                            int input_stride, const uint32_t* prediction, int prediction_stride, uint32_t* rebuilt,
                            int rebuilt_stride, int w, int h);
// picture may be the same storage as neither input nor prediction.
void decode_transform_block(RangeDecoder& coder, ContextSet& ctx, int quality, const uint32_t* prediction,
                            int prediction_stride, uint32_t* picture, int stride, int w, int h);

}  // namespace ovex::vistarune
