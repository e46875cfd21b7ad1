#include "vistarune/codec/block_codes.h"

#include <emmintrin.h>

#include <algorithm>
#include <cstdlib>

namespace ovex::vistarune {

namespace {

// Of the five neighbours of an index among those already coded, the left
// and upper ones, and the context all five make.
struct IndexNeighbours {
    int h, l;
    int context;
};

// The left and upper neighbours and the context of each index of a row,
// up null on the block's first row. Missing neighbours stand in for each
// other: left from above, above from left, the corners from above. Whole
// rows of 16 go as byte vectors.
void row_neighbours(const uint8_t* row, const uint8_t* up, int w, uint8_t left[16], uint8_t above[16],
                    uint8_t context[16]) {
    if (w == 16) {
        const __m128i r = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row));
        const __m128i first = _mm_cvtsi32_si128(0xFF), last = _mm_slli_si128(first, 15);
        __m128i h, l, ul, ur;
        if (up) {
            const __m128i u = _mm_loadu_si128(reinterpret_cast<const __m128i*>(up));
            h = _mm_or_si128(_mm_slli_si128(r, 1), _mm_and_si128(u, first));
            l = u;
            ul = _mm_or_si128(_mm_slli_si128(u, 1), _mm_and_si128(u, first));
            ur = _mm_or_si128(_mm_srli_si128(u, 1), _mm_and_si128(u, last));
        } else {
            h = _mm_slli_si128(r, 1);
            l = ul = ur = h;
        }
        const __m128i first_two = _mm_cvtsi32_si128(0xFFFF);
        const __m128i ll = _mm_or_si128(_mm_andnot_si128(first_two, _mm_slli_si128(r, 2)), _mm_and_si128(first_two, h));
        const __m128i c = _mm_or_si128(
            _mm_or_si128(_mm_and_si128(_mm_cmpeq_epi8(h, ll), _mm_set1_epi8(8)),
                         _mm_and_si128(_mm_cmpeq_epi8(l, ur), _mm_set1_epi8(4))),
            _mm_or_si128(_mm_and_si128(_mm_cmpeq_epi8(l, ul), _mm_set1_epi8(2)),
                         _mm_and_si128(_mm_cmpeq_epi8(h, l), _mm_set1_epi8(1))));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(left), h);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(above), l);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(context), c);
        return;
    }
    for (int j = 0; j < w; ++j) {
        const int h = j > 0 ? row[j - 1] : (up ? up[j] : 0);
        const int l = up ? up[j] : h;
        const int ul = (up && j > 0) ? up[j - 1] : l;
        const int ur = (up && j + 1 < w) ? up[j + 1] : l;
        const int ll = j >= 2 ? row[j - 2] : h;
        left[j] = uint8_t(h);
        above[j] = uint8_t(l);
        context[j] = uint8_t(8 * (h == ll) + 4 * (l == ur) + 2 * (l == ul) + (h == l));
    }
}

// 4 (above equals above-right) + 2 (above equals above-left) for each index
// of the row below up, the corners at the block's sides standing in as
// row_neighbours has them.
void upper_context(const uint8_t* up, int w, uint8_t upper[16]) {
    if (w == 16) {
        const __m128i u = _mm_loadu_si128(reinterpret_cast<const __m128i*>(up));
        const __m128i first = _mm_cvtsi32_si128(0xFF), last = _mm_slli_si128(first, 15);
        const __m128i ul = _mm_or_si128(_mm_slli_si128(u, 1), _mm_and_si128(u, first));
        const __m128i ur = _mm_or_si128(_mm_srli_si128(u, 1), _mm_and_si128(u, last));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(upper),
                         _mm_or_si128(_mm_and_si128(_mm_cmpeq_epi8(u, ur), _mm_set1_epi8(4)),
                                      _mm_and_si128(_mm_cmpeq_epi8(u, ul), _mm_set1_epi8(2))));
        return;
    }
    for (int j = 0; j < w; ++j) {
        const int ul = j > 0 ? up[j - 1] : up[j];
        const int ur = j + 1 < w ? up[j + 1] : up[j];
        upper[j] = uint8_t(4 * (up[j] == ur) + 2 * (up[j] == ul));
    }
}

// The first entry of the 64 equal to c, or -1; four entries a compare.
int cache_position_of(const uint32_t cache[64], uint32_t c) {
    const __m128i want = _mm_set1_epi32(int32_t(c));
    for (int e = 0; e < 64; e += 16) {
        int m = 0;
        for (int k = 0; k < 4; ++k) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(cache + e + 4 * k));
            m |= _mm_movemask_ps(_mm_castsi128_ps(_mm_cmpeq_epi32(v, want))) << (4 * k);
        }
        if (m) return e + __builtin_ctz(unsigned(m));
    }
    return -1;
}

uint32_t opaque_from_channels(uint32_t g, uint32_t rg, uint32_t bg) {
    return 0xFF000000u | (((g + rg) & 0xFF) << 16) | (g << 8) | ((g + bg) & 0xFF);
}

}  // namespace

void encode_palette_block(RangeEncoder& coder, ContextSet& ctx, uint32_t* rebuilt, int rebuilt_stride, int w,
                          int h, const uint32_t* palette, int n, const uint8_t* index) {
    coder.encode_tree5(ctx.palette_size, uint32_t(n - 1));
    uint32_t colours[32];
    for (int k = 0; k < n; ++k) {
        uint32_t c = palette[k];
        const int hit = cache_position_of(ctx.colour_cache, c);
        coder.encode_bit(ctx.palette_from_cache[k == 0 ? 0 : 1], hit >= 0);
        if (hit >= 0) {
            coder.encode_tree6(ctx.palette_cache_index, uint32_t(hit));
            colours[k] = c;
        } else {
            uint32_t r = (c >> 16) & 0xFF, g = (c >> 8) & 0xFF, b = c & 0xFF;
            coder.encode_tree8(ctx.colour_green, g);
            coder.encode_tree8(ctx.colour_red, (r - g) & 0xFF);
            coder.encode_tree8(ctx.colour_blue, (b - g) & 0xFF);
            colours[k] = c | 0xFF000000u;
            ctx.colour_cache[ctx.cache_position] = colours[k];
            ctx.cache_position = (ctx.cache_position + 1) & 63;
        }
    }
    if (n >= 2) {
        BitModel* tree = ctx.index_bits[palette_index_width(n) - 2];
        int d = palette_index_width(n);
        uint8_t left[16], above[16], context[16];
        for (int i = 0; i < h; ++i) {
            const uint8_t* row = index + i * w;
            row_neighbours(row, i > 0 ? row - w : nullptr, w, left, above, context);
            for (int j = 0; j < w; ++j) {
                const int v = row[j];
                const IndexNeighbours nb{left[j], above[j], context[j]};
                if (v == nb.h) {
                    coder.encode_bit(ctx.index_same_left[nb.context], false);
                    continue;
                }
                coder.encode_bit(ctx.index_same_left[nb.context], true);
                if (nb.h != nb.l) {
                    if (v == nb.l) {
                        coder.encode_bit(ctx.index_same_up[nb.context], false);
                        continue;
                    }
                    coder.encode_bit(ctx.index_same_up[nb.context], true);
                }
                coder.encode_tree(tree, d, uint32_t(v));
            }
        }
    }
    for (int i = 0; i < h; ++i)
        for (int j = 0; j < w; ++j) rebuilt[i * rebuilt_stride + j] = colours[n >= 2 ? index[i * w + j] : 0];
}

void decode_palette_block(RangeDecoder& coder, ContextSet& ctx, uint32_t* picture, int stride, int w, int h) {
    int n = int(coder.decode_tree5(ctx.palette_size)) + 1;
    uint32_t colours[32];
    for (int k = 0; k < n; ++k) {
        if (coder.decode_bit(ctx.palette_from_cache[k == 0 ? 0 : 1])) {
            colours[k] = ctx.colour_cache[coder.decode_tree6(ctx.palette_cache_index)];
        } else {
            uint32_t g = coder.decode_tree8(ctx.colour_green);
            uint32_t rg = coder.decode_tree8(ctx.colour_red);
            uint32_t bg = coder.decode_tree8(ctx.colour_blue);
            colours[k] = opaque_from_channels(g, rg, bg);
            ctx.colour_cache[ctx.cache_position] = colours[k];
            ctx.cache_position = (ctx.cache_position + 1) & 63;
        }
    }
    if (n == 1) {
        for (int i = 0; i < h; ++i)
            for (int j = 0; j < w; ++j) picture[i * stride + j] = colours[0];
        return;
    }
    int d = palette_index_width(n);
    BitModel* tree = ctx.index_bits[d - 2];
    uint8_t index[256];
    for (int i = 0; i < h; ++i) {
        // The row's last two indices stay in registers: read back from the
        // array they would wait on the store just made.
        const uint8_t* up = index + (i > 0 ? (i - 1) * w : 0);
        // The part of each context the row above decides; on the first row
        // the corners stand in for the left neighbour, so both terms hold.
        uint8_t upper[16];
        if (i > 0)
            upper_context(up, w, upper);
        else
            std::memset(upper, 6, sizeof upper);
        int left = 0, left2 = 0;
        for (int j = 0; j < w; ++j) {
            IndexNeighbours nb;
            nb.h = j > 0 ? left : (i > 0 ? up[j] : 0);
            nb.l = i > 0 ? up[j] : nb.h;
            const int ll = j >= 2 ? left2 : nb.h;
            nb.context = 8 * (nb.h == ll) + upper[j] + (nb.h == nb.l);
            int v;
            if (!coder.decode_bit(ctx.index_same_left[nb.context])) {
                v = nb.h;
            } else if (nb.h != nb.l && !coder.decode_bit(ctx.index_same_up[nb.context])) {
                v = nb.l;
            } else {
                v = std::min(int(coder.decode_tree(tree, d)), n - 1);
            }
            index[i * w + j] = uint8_t(v);
            left2 = left;
            left = v;
            picture[i * stride + j] = colours[v];
        }
    }
}

namespace {

// The prediction state of one exact block, shared by both sides so they
// cannot drift apart.
struct ExactPredictor {
    int last[3] = {0, 0, 0};  // green, red, blue

    struct Channel {
        int pred;
        int activity_class;
        int step;
    };

    static int byte_of(uint32_t p, int channel) {
        static constexpr int kShift[3] = {8, 16, 0};
        return int((p >> kShift[channel]) & 0xFF);
    }

    Channel predict(int channel, uint32_t left, uint32_t up, uint32_t upleft, int green_residual) const {
        int a = byte_of(left, channel), b = byte_of(up, channel), u = byte_of(upleft, channel);
        int mx = std::max(a, b), mn = std::min(a, b);
        int pred = u >= mx ? mn : (u <= mn ? mx : a + b - u);
        if (channel != 0) pred = std::clamp(pred + green_residual, 0, 255);
        int act = (mx - mn) + last[channel];
        int cls = act < 4 ? 0 : (act < 12 ? 1 : 2);
        int step = act < 20 ? act / 4 : 5;
        return {pred, cls, step};
    }
};

void exact_neighbours(const uint32_t* px, int stride, int i, int j, uint32_t& left, uint32_t& up,
                      uint32_t& upleft) {
    left = j > 0 ? px[i * stride + j - 1] : (i > 0 ? px[(i - 1) * stride] : 0xFF808080u);
    up = i > 0 ? px[(i - 1) * stride + j] : left;
    upleft = (i > 0 && j > 0) ? px[(i - 1) * stride + j - 1] : up;
}

}  // namespace

void encode_exact_block(RangeEncoder& coder, ContextSet& ctx, const uint32_t* input, int input_stride,
                        uint32_t* rebuilt, int rebuilt_stride, int w, int h) {
    ExactPredictor pr;
    for (int i = 0; i < h; ++i) {
        for (int j = 0; j < w; ++j) {
            // Neighbours come from the rebuilt block, which equals the input
            // made opaque: the same values the decoder holds.
            uint32_t left, up, upleft;
            exact_neighbours(rebuilt, rebuilt_stride, i, j, left, up, upleft);
            uint32_t src = input[i * input_stride + j];
            int green_residual = 0;
            for (int c = 0; c < 3; ++c) {
                ExactPredictor::Channel ch = pr.predict(c, left, up, upleft, green_residual);
                int res = ExactPredictor::byte_of(src, c) - ch.pred;
                coder.encode_bit(ctx.exact_zero[c][ch.activity_class], res != 0);
                if (res != 0) {
                    coder.encode_bit(ctx.exact_sign[c], res < 0);
                    coder.encode_gamma(ctx.exact_magnitude[c][ch.step], uint32_t(std::abs(res) - 1));
                }
                if (c == 0) green_residual = res;
                pr.last[c] = std::min(64, std::abs(res));
            }
            rebuilt[i * rebuilt_stride + j] = src | 0xFF000000u;
        }
    }
}

void decode_exact_block(RangeDecoder& coder, ContextSet& ctx, uint32_t* picture, int stride, int w, int h) {
    ExactPredictor pr;
    for (int i = 0; i < h; ++i) {
        for (int j = 0; j < w; ++j) {
            uint32_t left, up, upleft;
            exact_neighbours(picture, stride, i, j, left, up, upleft);
            int value[3];
            int green_residual = 0;
            for (int c = 0; c < 3; ++c) {
                ExactPredictor::Channel ch = pr.predict(c, left, up, upleft, green_residual);
                int res = 0;
                if (coder.decode_bit(ctx.exact_zero[c][ch.activity_class])) {
                    bool negative = coder.decode_bit(ctx.exact_sign[c]);
                    // A damaged stream can give magnitudes far beyond a byte;
                    // the value wraps below and last[] is capped, so nothing
                    // overflows.
                    int mag = int(coder.decode_gamma(ctx.exact_magnitude[c][ch.step])) + 1;
                    res = negative ? -mag : mag;
                }
                value[c] = (ch.pred + res) & 0xFF;
                if (c == 0) green_residual = res;
                pr.last[c] = std::min(64, std::abs(res));
            }
            picture[i * stride + j] = 0xFF000000u | (uint32_t(value[1]) << 16) | (uint32_t(value[0]) << 8) |
                                      uint32_t(value[2]);
        }
    }
}

}  // namespace ovex::vistarune
