// The two lossless block codes: a small palette with modelled indices, and
// an exact code that predicts each channel from its neighbours.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "vistarune/codec/context_set.h"

namespace ovex::vistarune {

// Copies a w x h rectangle of pixels. Rows of a whole block (16 pixels) go
// as fixed-size copies, which compile inline rather than as library calls.
inline void copy_rect(uint32_t* dst, size_t dst_stride, const uint32_t* src, size_t src_stride, int w, int h) {
    if (w == 16) {
        for (int i = 0; i < h; ++i) std::memcpy(dst + size_t(i) * dst_stride, src + size_t(i) * src_stride, 64);
        return;
    }
    for (int i = 0; i < h; ++i) std::memcpy(dst + size_t(i) * dst_stride, src + size_t(i) * src_stride, size_t(w) * 4);
}

// Index width for n palette colours.
inline int palette_index_width(int n) { return n <= 4 ? 2 : n <= 8 ? 3 : n <= 16 ? 4 : 5; }

// palette: n (1..32) distinct colours in order of first appearance; index:
// w x h entries, each pixel's palette index. Writes the opaque colours into
// rebuilt.
void encode_palette_block(RangeEncoder& coder, ContextSet& ctx, uint32_t* rebuilt, int rebuilt_stride, int w,
                          int h, const uint32_t* palette, int n, const uint8_t* index);
void decode_palette_block(RangeDecoder& coder, ContextSet& ctx, uint32_t* picture, int stride, int w, int h);

void encode_exact_block(RangeEncoder& coder, ContextSet& ctx, const uint32_t* input, int input_stride,
                        uint32_t* rebuilt, int rebuilt_stride, int w, int h);
void decode_exact_block(RangeDecoder& coder, ContextSet& ctx, uint32_t* picture, int stride, int w, int h);

}  // namespace ovex::vistarune
