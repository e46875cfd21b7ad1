// How the encoder chooses each block's mode and prediction.
#include <immintrin.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "vistarune/codec/block_codes.h"
#include "vistarune/codec/encoder_impl.h"
#include "vistarune/codec/transform.h"

namespace ovex::vistarune {

void encode_move(RangeEncoder& coder, ContextSet& ctx, Move m) {
    bool same = m.dx == ctx.last_dx && m.dy == ctx.last_dy;
    coder.encode_bit(ctx.same_move, same);
    if (same) return;
    coder.encode_signed_gamma(ctx.move_x_gamma, ctx.move_x_sign, m.dx);
    coder.encode_signed_gamma(ctx.move_y_gamma, ctx.move_y_sign, m.dy);
    ctx.last_dx = m.dx;
    ctx.last_dy = m.dy;
}

namespace {

// Two rows of 16 pixels a step: a block is compared whole in eight steps.
__attribute__((target("avx2"))) bool blocks_equal16_avx2(const uint32_t* a, int a_stride, const uint32_t* b,
                                                         int b_stride, int h) {
    int i = 0;
    for (; i + 2 <= h; i += 2) {
        const uint32_t* p0 = a + size_t(i) * size_t(a_stride);
        const uint32_t* q0 = b + size_t(i) * size_t(b_stride);
        const uint32_t* p1 = p0 + a_stride;
        const uint32_t* q1 = q0 + b_stride;
        const __m256i d = _mm256_or_si256(
            _mm256_or_si256(_mm256_xor_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p0)),
                                             _mm256_loadu_si256(reinterpret_cast<const __m256i*>(q0))),
                            _mm256_xor_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p0 + 8)),
                                             _mm256_loadu_si256(reinterpret_cast<const __m256i*>(q0 + 8)))),
            _mm256_or_si256(_mm256_xor_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p1)),
                                             _mm256_loadu_si256(reinterpret_cast<const __m256i*>(q1))),
                            _mm256_xor_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p1 + 8)),
                                             _mm256_loadu_si256(reinterpret_cast<const __m256i*>(q1 + 8)))));
        if (!_mm256_testz_si256(d, d)) return false;
    }
    if (i < h) {
        const uint32_t* p = a + size_t(i) * size_t(a_stride);
        const uint32_t* q = b + size_t(i) * size_t(b_stride);
        const __m256i d =
            _mm256_or_si256(_mm256_xor_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)),
                                             _mm256_loadu_si256(reinterpret_cast<const __m256i*>(q))),
                            _mm256_xor_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 8)),
                                             _mm256_loadu_si256(reinterpret_cast<const __m256i*>(q + 8))));
        if (!_mm256_testz_si256(d, d)) return false;
    }
    return true;
}

}  // namespace

bool blocks_equal(const uint32_t* a, int a_stride, const uint32_t* b, int b_stride, int w, int h) {
    if (w == 16 && transform_path_active() == TransformPath::avx2)
        return blocks_equal16_avx2(a, a_stride, b, b_stride, h);
    if (w == 16) {
        // Whole rows of 16 pixels as four vector compares, with no call.
        for (int i = 0; i < h; ++i) {
            const __m128i* p = reinterpret_cast<const __m128i*>(a + size_t(i) * size_t(a_stride));
            const __m128i* q = reinterpret_cast<const __m128i*>(b + size_t(i) * size_t(b_stride));
            const __m128i e = _mm_and_si128(
                _mm_and_si128(_mm_cmpeq_epi32(_mm_loadu_si128(p), _mm_loadu_si128(q)),
                              _mm_cmpeq_epi32(_mm_loadu_si128(p + 1), _mm_loadu_si128(q + 1))),
                _mm_and_si128(_mm_cmpeq_epi32(_mm_loadu_si128(p + 2), _mm_loadu_si128(q + 2)),
                              _mm_cmpeq_epi32(_mm_loadu_si128(p + 3), _mm_loadu_si128(q + 3))));
            if (_mm_movemask_epi8(e) != 0xFFFF) return false;
        }
        return true;
    }
    for (int i = 0; i < h; ++i)
        if (std::memcmp(a + size_t(i) * size_t(a_stride), b + size_t(i) * size_t(b_stride), size_t(w) * 4) != 0)
            return false;
    return true;
}

namespace {

int luma(uint32_t p) { return int((p >> 16) & 0xFF) + 2 * int((p >> 8) & 0xFF) + int(p & 0xFF); }

bool usable(const BlockRect& r, Move m, int width, int height) {
    return r.x + m.dx >= 0 && r.y + m.dy >= 0 && r.x + m.dx + r.w <= width && r.y + m.dy + r.h <= height;
}

// Spread of luma over every other row: the cost of coding without a
// prediction. At most 8 x 16 lumas of at most 1020 each, so 32-bit sums
// hold, and the loops over the gathered lumas run as vector code.
int64_t intra_activity(const uint32_t* px, int stride, int w, int h) {
    int32_t lum[128];
    int count = 0;
    for (int i = 0; i < h; i += 2)
        for (int j = 0; j < w; ++j) lum[count++] = luma(px[i * stride + j]);
    int32_t sum = 0;
    for (int k = 0; k < count; ++k) sum += lum[k];
    const int32_t mean = sum / std::max(1, count);
    int32_t a = 0;
    for (int k = 0; k < count; ++k) a += std::abs(lum[k] - mean);
    return a;
}

// The first of the palette's n colours equal to c, or n; four at a compare.
// Entries past n in the last group are never taken.
int palette_position(const uint32_t palette[32], int n, uint32_t c) {
    const __m128i want = _mm_set1_epi32(int32_t(c));
    for (int e = 0; e < n; e += 4) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(palette + e));
        const int m = _mm_movemask_ps(_mm_castsi128_ps(_mm_cmpeq_epi32(v, want)));
        if (m) return std::min(n, e + __builtin_ctz(unsigned(m)));
    }
    return n;
}

// Difference to the reference at an offset over every other row; stops once
// it reaches limit, where the candidate has lost anyway (what it then gives
// is only known to be at least limit).
int64_t reference_cost_scalar(const uint32_t* in, int in_stride, const uint32_t* ref, int ref_stride, int w, int h,
                              int64_t limit) {
    int64_t s = 0;
    for (int i = 0; i < h; i += 2) {
        const uint32_t* a = in + i * in_stride;
        const uint32_t* b = ref + i * ref_stride;
        for (int j = 0; j < w; ++j) {
            int dg = int((a[j] >> 8) & 0xFF) - int((b[j] >> 8) & 0xFF);
            int dr = int((a[j] >> 16) & 0xFF) - int((b[j] >> 16) & 0xFF);
            int db = int(a[j] & 0xFF) - int(b[j] & 0xFF);
            s += std::abs(2 * dg + dr + db);
        }
        if (s >= limit) return s;
    }
    return s;
}

// The vector forms take whole 16-pixel rows; 2G + R + B is linear, so the
// difference of the two pixels' sums is the scalar's 2dG + dR + dB.

// Four pixels' differences, each counted twice (lanes 0 and 1 of a pair
// both hold it), as 32-bit lanes.
inline __m128i doubled_differences_sse2(const uint32_t* a, const uint32_t* b) {
    const __m128i zero = _mm_setzero_si128(), weights = _mm_set_epi16(0, 1, 2, 1, 0, 1, 2, 1);
    const __m128i pa = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a));
    const __m128i pb = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b));
    __m128i total = zero;
    for (int half = 0; half < 2; ++half) {
        const __m128i d = half ? _mm_sub_epi16(_mm_unpackhi_epi8(pa, zero), _mm_unpackhi_epi8(pb, zero))
                               : _mm_sub_epi16(_mm_unpacklo_epi8(pa, zero), _mm_unpacklo_epi8(pb, zero));
        const __m128i m = _mm_madd_epi16(d, weights);  // (dB + 2dG, dR) per pixel
        const __m128i v = _mm_add_epi32(m, _mm_shuffle_epi32(m, _MM_SHUFFLE(2, 3, 0, 1)));
        const __m128i sign = _mm_srai_epi32(v, 31);
        total = _mm_add_epi32(total, _mm_sub_epi32(_mm_xor_si128(v, sign), sign));
    }
    return total;
}

int64_t reference_cost_sse2(const uint32_t* in, int in_stride, const uint32_t* ref, int ref_stride, int h,
                            int64_t limit) {
    int64_t s = 0;
    for (int i = 0; i < h; i += 2) {
        const uint32_t* a = in + i * in_stride;
        const uint32_t* b = ref + i * ref_stride;
        __m128i row = _mm_setzero_si128();
        for (int j = 0; j < 16; j += 4) row = _mm_add_epi32(row, doubled_differences_sse2(a + j, b + j));
        row = _mm_add_epi32(row, _mm_shuffle_epi32(row, _MM_SHUFFLE(1, 0, 3, 2)));
        row = _mm_add_epi32(row, _mm_shuffle_epi32(row, _MM_SHUFFLE(2, 3, 0, 1)));
        s += _mm_cvtsi128_si32(row) / 2;
        if (s >= limit) return s;
    }
    return s;
}

// The lumas are differenced in 16 bits (at most 765 each) before their
// pairs are joined, which leaves one multiply-add of pairs per half row.
__attribute__((target("avx2"))) int64_t reference_cost_avx2(const uint32_t* in, int in_stride, const uint32_t* ref,
                                                            int ref_stride, int h, int64_t limit) {
    const __m256i weights = _mm256_set1_epi32(0x00010201), ones = _mm256_set1_epi16(1);
    int64_t s = 0;
    for (int i = 0; i < h; i += 2) {
        const uint32_t* a = in + i * in_stride;
        const uint32_t* b = ref + i * ref_stride;
        __m256i row = _mm256_setzero_si256();
        for (int j = 0; j < 16; j += 8) {
            const __m256i pa = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(a + j));
            const __m256i pb = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(b + j));
            const __m256i d = _mm256_sub_epi16(_mm256_maddubs_epi16(pa, weights), _mm256_maddubs_epi16(pb, weights));
            row = _mm256_add_epi32(row, _mm256_abs_epi32(_mm256_madd_epi16(d, ones)));
        }
        __m128i r = _mm_add_epi32(_mm256_castsi256_si128(row), _mm256_extracti128_si256(row, 1));
        r = _mm_add_epi32(r, _mm_shuffle_epi32(r, _MM_SHUFFLE(1, 0, 3, 2)));
        r = _mm_add_epi32(r, _mm_shuffle_epi32(r, _MM_SHUFFLE(2, 3, 0, 1)));
        s += _mm_cvtsi128_si32(r);
        if (s >= limit) return s;
    }
    return s;
}

int64_t reference_cost(const uint32_t* in, int in_stride, const uint32_t* ref, int ref_stride, int w, int h,
                       int64_t limit) {
    const TransformPath path = w == 16 ? transform_path_active() : TransformPath::scalar;
    if (path == TransformPath::avx2) return reference_cost_avx2(in, in_stride, ref, ref_stride, h, limit);
    if (path == TransformPath::sse2) return reference_cost_sse2(in, in_stride, ref, ref_stride, h, limit);
    return reference_cost_scalar(in, in_stride, ref, ref_stride, w, h, limit);
}

}  // namespace

void ScreenEncoder::Impl::encode_copy_block(RangeEncoder& coder, ContextSet& ctx, const BlockRect& r, Move m,
                                            uint8_t& qb, uint8_t new_qb, BandCounters& counters) {
    coder.encode_bit(ctx.block_mode[ctx.previous_mode][0], false);
    ctx.previous_mode = kCopy;
    encode_move(coder, ctx, m);
    const size_t W = size_t(reference.width);
    copy_rect(&rebuilt.pixels[size_t(r.y) * W + size_t(r.x)], W,
              &reference.pixels[size_t(r.y + m.dy) * W + size_t(r.x + m.dx)], W, r.w, r.h);
    qb = new_qb;
    ++counters.copied;
}

void ScreenEncoder::Impl::encode_block(RangeEncoder& coder, ContextSet& ctx, const BlockRect& r, uint8_t& qb,
                                       bool sharpening, BandCounters& counters) {
    const int W = input->width, H = input->height;
    const bool full = next_full;
    const uint32_t* in = &input->pixels[size_t(r.y) * size_t(W) + size_t(r.x)];
    auto at = [W](const Image& img, int x, int y) { return &img.pixels[size_t(y) * size_t(W) + size_t(x)]; };

    // 1. Copies of what the viewer already holds.
    if (!full && qb != 255) {
        if (!sharpening) {
            if (blocks_equal(in, W, at(last_input, r.x, r.y), W, r.w, r.h)) {
                encode_copy_block(coder, ctx, r, {0, 0}, qb, qb, counters);
                return;
            }
            for (int k = 0; k < moves.count; ++k) {
                Move m = moves.move[k];
                if (!usable(r, m, W, H)) continue;
                if (!blocks_equal(in, W, at(last_input, r.x + m.dx, r.y + m.dy), W, r.w, r.h)) continue;
                // The copy is only as good as the worst block it is taken from.
                int sx = r.x + m.dx, sy = r.y + m.dy;
                int corners[4][2] = {{sx, sy}, {sx + r.w - 1, sy}, {sx, sy + r.h - 1}, {sx + r.w - 1, sy + r.h - 1}};
                int worst = 0;
                for (auto& c : corners)
                    worst = std::max(
                        worst, int(block_quality_before[size_t(c[1] / 16) * size_t(blocks_across) + size_t(c[0] / 16)]));
                if (worst == 255) continue;
                encode_copy_block(coder, ctx, r, m, qb, uint8_t(worst), counters);
                return;
            }
        } else if (qb == 0) {
            encode_copy_block(coder, ctx, r, {0, 0}, qb, 0, counters);
            return;
        }
    }

    // 2. Distinct colours in order of first appearance, and the changes
    // along the raster.
    uint32_t palette[32] = {};
    uint8_t index[256];
    int colours = 0, changes = 0;
    bool too_many = false;
    int before_index = 0;
    for (int i = 0; i < r.h && !too_many; ++i) {
        for (int j = 0; j < r.w; ++j) {
            uint32_t p = in[i * W + j];
            bool first = i == 0 && j == 0;
            uint32_t before = first ? 0 : (j > 0 ? in[i * W + j - 1] : in[(i - 1) * W + r.w - 1]);
            if (!first && p == before) {
                // Most pixels repeat the one before: no search.
                index[i * r.w + j] = uint8_t(before_index);
                continue;
            }
            ++changes;
            int k = palette_position(palette, colours, p);
            if (k == colours) {
                if (colours == 32) {
                    too_many = true;
                    break;
                }
                palette[colours++] = p;
            }
            index[i * r.w + j] = uint8_t(k);
            before_index = k;
        }
    }

    uint32_t* out = &rebuilt.pixels[size_t(r.y) * size_t(W) + size_t(r.x)];

    // 3. Palette: always lossless, and cheap unless a tight frame has busy
    // few-coloured content.
    if (!too_many && (!tight || colours <= 4 || (colours <= 12 && changes < 90))) {
        coder.encode_bit(ctx.block_mode[ctx.previous_mode][0], true);
        coder.encode_bit(ctx.block_mode[ctx.previous_mode][1], false);
        ctx.previous_mode = kPalette;
        encode_palette_block(coder, ctx, out, W, r.w, r.h, palette, colours, index);
        qb = 0;
        ++counters.palette;
        return;
    }

    // 4. Transform at the frame's quality, or at 10 to sharpen.
    if (!sharpening || qb > 10) {
        const int P = sharpening ? 10 : quality;
        Move best{0, 0};
        bool has_reference = false;
        if (!full && qb != 255) {
            auto cost_of = [&](Move m, int64_t limit) {
                return reference_cost(in, W, at(reference, r.x + m.dx, r.y + m.dy), W, r.w, r.h, limit);
            };
            int64_t S = cost_of(best, INT64_MAX);
            if (!sharpening && S > 2 * r.w * r.h) {
                auto try_reference = [&](Move c) {
                    if (c == best || !usable(r, c, W, H)) return false;
                    int64_t cost = cost_of(c, S - 64);
                    if (cost + 64 < S) {
                        best = c;
                        S = cost + 64;
                        return true;
                    }
                    return false;
                };
                try_reference({ctx.last_dx, ctx.last_dy});
                for (int k = 0; k < moves.count; ++k) try_reference(moves.move[k]);
                // A centre the search has left lost to a cheaper one and
                // would lose again, so the step back to it is not tried.
                Move left_behind = best;
                auto try_new = [&](Move c) { return c != left_behind && try_reference(c); };
                for (int step = 8; step >= 1; step /= 2) {
                    for (int round = 0; round < 3; ++round) {
                        Move s = best;
                        bool improved = false;
                        improved |= try_new({s.dx + step, s.dy});
                        improved |= try_new({s.dx - step, s.dy});
                        improved |= try_new({s.dx, s.dy + step});
                        improved |= try_new({s.dx, s.dy - step});
                        if (!improved) break;
                        left_behind = s;
                    }
                }
            }
            has_reference = S < intra_activity(in, W, r.w, r.h);
        }
        coder.encode_bit(ctx.block_mode[ctx.previous_mode][0], true);
        coder.encode_bit(ctx.block_mode[ctx.previous_mode][1], true);
        coder.encode_bit(ctx.block_mode[ctx.previous_mode][2], false);
        ctx.previous_mode = kTransform;
        coder.encode_bit(ctx.transform_fine, P == 10);
        coder.encode_bit(ctx.transform_reference, has_reference);
        if (has_reference) encode_move(coder, ctx, best);
        const uint32_t* pred = has_reference ? at(reference, r.x + best.dx, r.y + best.dy) : nullptr;
        encode_transform_block(coder, ctx, P, in, W, pred, W, out, W, r.w, r.h);
        qb = uint8_t(std::max(P, 1));
        ++counters.transform;
        return;
    }

    // 5. Exact: the last step of sharpening.
    coder.encode_bit(ctx.block_mode[ctx.previous_mode][0], true);
    coder.encode_bit(ctx.block_mode[ctx.previous_mode][1], true);
    coder.encode_bit(ctx.block_mode[ctx.previous_mode][2], true);
    ctx.previous_mode = kExact;
    encode_exact_block(coder, ctx, in, W, out, W, r.w, r.h);
    qb = 0;
    ++counters.exact;
}

}  // namespace ovex::vistarune
