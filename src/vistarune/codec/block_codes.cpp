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

void encode_palette_block(RangeEncoder& shared, ContextSet& ctx, uint32_t* rebuilt, int rebuilt_stride, int w,
                          int h, const uint32_t* palette, int n, const uint8_t* index) {
    RangeEncoder coder(shared);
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
    shared.resume_from(coder);
    for (int i = 0; i < h; ++i)
        for (int j = 0; j < w; ++j) rebuilt[i * rebuilt_stride + j] = colours[n >= 2 ? index[i * w + j] : 0];
}

void decode_palette_block(RangeDecoder& shared, ContextSet& ctx, uint32_t* picture, int stride, int w, int h) {
    RangeDecoder coder(shared);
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
        shared.resume_from(coder);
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
    shared.resume_from(coder);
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

namespace {

// One channel (byte at shift) of eight pixels as 16-bit lanes.
inline __m128i channel8(const uint32_t* p, int shift) {
    const __m128i byte = _mm_set1_epi32(0xFF);
    const __m128i lo = _mm_and_si128(_mm_srli_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), shift), byte);
    const __m128i hi =
        _mm_and_si128(_mm_srli_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 4)), shift), byte);
    return _mm_packs_epi32(lo, hi);
}

// The residuals of a block 16 wide and their coding contexts, all taken
// from the input before any symbol is coded: the neighbours the predictor
// reads are the rebuilt block, which is the input made opaque. The clamped
// gradient a + b - u held between min(a, b) and max(a, b) is the
// predictor's median; `last` is the previous pixel's capped magnitude, so
// each activity is the spread plus the capped magnitudes shifted one pixel
// along the raster.
struct ExactPlan {
    int16_t res[3][256];
    uint8_t cls[3][256];
    uint8_t step[3][256];
};

void plan_exact_block16(const uint32_t* input, int stride, int h, ExactPlan& plan) {
    static constexpr int kShift[3] = {8, 16, 0};
    alignas(16) int16_t spread[3][256];
    alignas(16) int16_t magnitude[3][264];  // from index 1; index 0 is the first pixel's "last", 0
    const __m128i zero = _mm_setzero_si128(), top = _mm_set1_epi16(255), cap = _mm_set1_epi16(64);
    for (int i = 0; i < h; ++i) {
        const uint32_t* row = input + i * stride;
        const uint32_t* up = i > 0 ? row - stride : nullptr;
        __m128i green_res[2];
        for (int c = 0; c < 3; ++c) {
            const __m128i x0 = channel8(row, kShift[c]), x1 = channel8(row + 8, kShift[c]);
            // The left neighbour of the row's first pixel: the first pixel
            // above, or grey on the block's first row.
            const __m128i first = up ? _mm_cvtsi32_si128(int(row[-stride] >> kShift[c]) & 0xFF) : _mm_cvtsi32_si128(0x80);
            const __m128i a0 = _mm_or_si128(_mm_slli_si128(x0, 2), first);
            const __m128i a1 = _mm_or_si128(_mm_slli_si128(x1, 2), _mm_srli_si128(x0, 14));
            __m128i b0 = a0, b1 = a1, u0 = a0, u1 = a1;
            if (up) {
                b0 = channel8(up, kShift[c]);
                b1 = channel8(up + 8, kShift[c]);
                u0 = _mm_or_si128(_mm_slli_si128(b0, 2), _mm_and_si128(b0, _mm_cvtsi32_si128(0xFFFF)));
                u1 = _mm_or_si128(_mm_slli_si128(b1, 2), _mm_srli_si128(b0, 14));
            }
            const __m128i x[2] = {x0, x1}, a[2] = {a0, a1}, b[2] = {b0, b1}, u[2] = {u0, u1};
            for (int half = 0; half < 2; ++half) {
                const __m128i mx = _mm_max_epi16(a[half], b[half]), mn = _mm_min_epi16(a[half], b[half]);
                __m128i pred =
                    _mm_min_epi16(_mm_max_epi16(_mm_sub_epi16(_mm_add_epi16(a[half], b[half]), u[half]), mn), mx);
                if (c != 0) pred = _mm_min_epi16(_mm_max_epi16(_mm_add_epi16(pred, green_res[half]), zero), top);
                const __m128i res = _mm_sub_epi16(x[half], pred);
                if (c == 0) green_res[half] = res;
                const int at = 16 * i + 8 * half;
                _mm_storeu_si128(reinterpret_cast<__m128i*>(&plan.res[c][at]), res);
                _mm_store_si128(reinterpret_cast<__m128i*>(&spread[c][at]), _mm_sub_epi16(mx, mn));
                const __m128i mag = _mm_min_epi16(_mm_max_epi16(res, _mm_sub_epi16(zero, res)), cap);
                _mm_storeu_si128(reinterpret_cast<__m128i*>(&magnitude[c][at + 1]), mag);
            }
        }
    }
    const int n = 16 * h;
    const __m128i three = _mm_set1_epi16(3), eleven = _mm_set1_epi16(11), five = _mm_set1_epi16(5);
    for (int c = 0; c < 3; ++c) {
        magnitude[c][0] = 0;
        for (int k = 0; k < n; k += 16) {
            __m128i cls[2], step[2];
            for (int half = 0; half < 2; ++half) {
                const int at = k + 8 * half;
                const __m128i act =
                    _mm_add_epi16(_mm_load_si128(reinterpret_cast<const __m128i*>(&spread[c][at])),
                                  _mm_loadu_si128(reinterpret_cast<const __m128i*>(&magnitude[c][at])));
                // 0 below 4, 1 below 12, else 2; compares give -1 where true.
                cls[half] = _mm_sub_epi16(_mm_sub_epi16(zero, _mm_cmpgt_epi16(act, three)), _mm_cmpgt_epi16(act, eleven));
                step[half] = _mm_min_epi16(_mm_srli_epi16(act, 2), five);
            }
            _mm_storeu_si128(reinterpret_cast<__m128i*>(&plan.cls[c][k]), _mm_packus_epi16(cls[0], cls[1]));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(&plan.step[c][k]), _mm_packus_epi16(step[0], step[1]));
        }
    }
}

}  // namespace

void encode_exact_block(RangeEncoder& shared, ContextSet& ctx, const uint32_t* input, int input_stride,
                        uint32_t* rebuilt, int rebuilt_stride, int w, int h) {
    RangeEncoder coder(shared);
    if (w == 16) {
        ExactPlan plan;
        plan_exact_block16(input, input_stride, h, plan);
        for (int i = 0; i < h; ++i)
            for (int j = 0; j < 16; ++j) rebuilt[i * rebuilt_stride + j] = input[i * input_stride + j] | 0xFF000000u;
        for (int k = 0; k < 16 * h; ++k) {
            for (int c = 0; c < 3; ++c) {
                const int res = plan.res[c][k];
                coder.encode_bit(ctx.exact_zero[c][plan.cls[c][k]], res != 0);
                if (res != 0) {
                    coder.encode_bit(ctx.exact_sign[c], res < 0);
                    coder.encode_gamma(ctx.exact_magnitude[c][plan.step[c][k]], uint32_t(std::abs(res) - 1));
                }
            }
        }
        shared.resume_from(coder);
        return;
    }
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
    shared.resume_from(coder);
}

void decode_exact_block(RangeDecoder& shared, ContextSet& ctx, uint32_t* picture, int stride, int w, int h) {
    RangeDecoder coder(shared);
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
    shared.resume_from(coder);
}

}  // namespace ovex::vistarune
