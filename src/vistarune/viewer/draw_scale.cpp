// Drawing the viewer's picture into a canvas: fitted (area averaging down,
// bilinear up) or one to one. The scale tables are built once per size and
// kept while the sizes repeat; the inner loops have an AVX2 form beside the
// portable one, with the same integer arithmetic and so the same pixels.
#include "vistarune/viewer/draw_scale.h"

#include <immintrin.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>

#include "crypto/cpu.h"
#include "vistarune/viewer/viewer.h"

namespace ovex::vistarune {

// Shares m source pixels among n outputs by overlap: output i covers c to e, a span of m / n, and
// a source pixel weighs its part of that span in 1024ths. For n = 2, m = 3 the span is 1.5: output
// 0 takes pixels 0 and 1 with 683 and 341, output 1 takes pixels 1 and 2 with 341 and 683, so
// first is {0, 1} and offset is {0, 2, 4}.
DrawWeights draw_weights(int32_t n, int32_t m) {
    DrawWeights out;
    out.first.resize(size_t(n));
    out.offset.resize(size_t(n) + 1);
    const double b = double(m) / double(n);
    for (int32_t i = 0; i < n; ++i) {
        const double c = i * b, e = std::min(c + b, double(m));
        const int32_t j0 = int32_t(c);
        out.first[size_t(i)] = j0;
        out.offset[size_t(i)] = int32_t(out.weight.size());
        int32_t sum = 0;
        // The 1e-9 keeps a rounding error in c + b from adding a pixel that the span merely
        // touches, and j < m keeps the taps inside the source.
        for (int32_t j = j0; j < m && e - 1e-9 > j; ++j) {
            const int32_t w =
                int32_t((std::min(double(j + 1), e) - std::max(double(j), c)) / b * 1024 + 0.5);
            out.weight.push_back(w);
            sum += w;
        }
        const size_t count = out.weight.size() - size_t(out.offset[size_t(i)]);
        // An output that found no tap still gets one of full weight, so neighbouring offsets
        // differ by at least 1.
        if (count == 0) {
            out.weight.push_back(1024);
        } else {
            // Rounded weights may miss 1024, which would shift the brightness of flat areas, so
            // the middle tap takes the difference. For n = 1, m = 3 three weights of 341 make 1023
            // and the middle one becomes 342. With 1500 taps each rounds to 1 and the middle one
            // ends at -475, a case weights_in_range looks for.
            out.weight[size_t(out.offset[size_t(i)]) + count / 2] += 1024 - sum;
        }
    }
    out.offset[size_t(n)] = int32_t(out.weight.size());
    return out;
}

namespace {

// Relaxed order is enough, since the value stands alone and announces no other data. A scale reads
// it once, so a change cannot switch loops halfway through a picture.
std::atomic<int> forced{int(DrawPath::automatic)};

// A forced avx2 is not checked against the processor here; draw_path_force refuses to store it
// where AVX2 does not run.
bool use_avx2() {
    const auto p = DrawPath(forced.load(std::memory_order_relaxed));
    if (p == DrawPath::automatic) return draw_avx2_available();
    return p == DrawPath::avx2;
}

// The vector loops work on whole groups of eight outputs; their tables are
// padded with outputs that read pixel 0 with weight 0.
size_t padded(int32_t n) {
    // Rounds up to a multiple of eight: 13 gives 16, and 16 stays 16.
    return (size_t(n) + 7) & ~size_t(7);
}

// Two neighbouring source positions and the share of b in 256ths, 0..255; a has the remaining 256
// - f.
struct Tap {
    int32_t a, b;
    uint32_t f;
};

// Maps the centre of output i into the source in 256ths of a pixel, then takes off 128 because
// source pixels have their centres at one half. For src = 2, n = 4 the values of G are 0, 64, 192
// and 320, so the last output has a = 1, f = 64.
std::vector<Tap> taps(int32_t src, int32_t n) {
    std::vector<Tap> t(static_cast<size_t>(n));
    for (int32_t i = 0; i < n; ++i) {
        const int64_t F = (int64_t(2 * i + 1) * src * 256) / (2 * int64_t(n));
        // Outputs whose centre lies before that of the first source pixel would go negative; they
        // stay on pixel 0.
        const int64_t G = F > 128 ? F - 128 : 0;
        const int32_t a = int32_t(std::min<int64_t>(src - 1, G >> 8));
        // At the far edge b is held to the last pixel and equals a, so the two shares add up to
        // that one pixel whatever f is.
        t[size_t(i)] = {a, std::min(src - 1, a + 1), uint32_t(G & 255)};
    }
    return t;
}

// Everything a scale from one size to another needs besides the pixels.
struct Plan {
    // Tells which tables are filled: the area averaging ones when true, the bilinear ones when
    // false. group_base serves both.
    bool down = false;
    // Source size, then output size. Together with down they are the key by which plan_for finds a
    // plan again.
    int32_t W = 0, H = 0, dw = 0, dh = 0;
    // Area averaging.
    DrawWeights cols, rows;
    // The vector form holds when every weight is 0..1024: then no sum
    // passes 32 bits and 32-bit lanes give the portable (64-bit) results.
    bool vector_ok = false;
    int32_t col_taps = 0;            // taps per output column in the vector tables, even
    int32_t row_taps = 0;            // most source rows behind one output row
    std::vector<int32_t> col_index;  // col_taps x padded(dw) sources
    std::vector<int32_t>
        col_pair;  // col_taps / 2 x padded(dw): weights of taps 2k, 2k+1 as two int16
    // Bilinear.
    std::vector<Tap> cx, cy;
    std::vector<int32_t> tap_a, tap_b, tap_pair;  // padded(dw): neighbours and (256 - f) | f << 16
    // Per group of eight outputs: the first of sixteen source pixels that
    // hold every tap of the group, read with two loads in place of gathers;
    // -1 where the taps spread wider or the sixteen would pass the row's end.
    std::vector<int32_t> group_base;
};

// Expects index as rows of padded(dw) entries, one row per tap, with the padding outputs already
// filled in, because they are scanned too. With width 20, a group reading pixels 4..19 gets base
// 4; one that starts at 5 would need 21 pixels and keeps -1.
void set_group_bases(Plan& p, const std::vector<int32_t>& index, size_t taps, int32_t width) {
    const size_t np = padded(p.dw);
    p.group_base.assign(np / 8, -1);
    for (size_t g = 0; g < np / 8; ++g) {
        int32_t lo = INT32_MAX, hi = INT32_MIN;
        for (size_t k = 0; k < taps; ++k)
            for (size_t i = g * 8; i < g * 8 + 8; ++i)
                lo = std::min(lo, index[k * np + i]), hi = std::max(hi, index[k * np + i]);
        if (hi - lo < 16 && int64_t(lo) + 16 <= width) p.group_base[g] = lo;
    }
}

// Besides the sums, the 16-bit multiply-add needs this: weights are stored as int16 halves. A
// large rounding correction in draw_weights can push a middle weight below 0.
bool weights_in_range(const DrawWeights& d) {
    return std::all_of(d.weight.begin(), d.weight.end(),
                       [](int32_t w) { return w >= 0 && w <= 1024; });
}

int32_t most_taps(const DrawWeights& d) {
    // Starts at 1, so the tables and the row ring sized from it are not empty.
    int32_t most = 1;
    for (size_t i = 0; i + 1 < d.offset.size(); ++i)
        most = std::max(most, d.offset[i + 1] - d.offset[i]);
    return most;
}

std::shared_ptr<const Plan> build_plan(bool down, int32_t W, int32_t H, int32_t dw, int32_t dh) {
    auto p = std::make_shared<Plan>();
    p->down = down, p->W = W, p->H = H, p->dw = dw, p->dh = dh;
    const size_t n = size_t(dw), np = padded(dw);
    if (down) {
        p->cols = draw_weights(dw, W);
        p->rows = draw_weights(dh, H);
        p->vector_ok = weights_in_range(p->cols) && weights_in_range(p->rows);
        p->row_taps = most_taps(p->rows);
        // Rounded up to even because the multiply-add takes taps in pairs: 3 taps become 4, the
        // last with weight 0.
        p->col_taps = (most_taps(p->cols) + 1) & ~1;
        const size_t K = size_t(p->col_taps);
        // Stored tap by tap, so the entries of eight neighbouring outputs for one tap lie side by
        // side and load as one vector.
        p->col_index.assign(K * np, 0);
        p->col_pair.assign(K / 2 * np, 0);
        for (size_t i = 0; i < n; ++i) {
            const int32_t c0 = p->cols.offset[i], count = p->cols.offset[i + 1] - c0;
            for (int32_t k = 0; k < count; ++k) {
                p->col_index[size_t(k) * np + i] = p->cols.first[i] + k;
                // The mask keeps the sign bits of a negative weight out of the other tap's half.
                const uint32_t w = uint32_t(p->cols.weight[size_t(c0 + k)]) & 0xFFFF;
                // The even tap goes in the low half and the odd one in the high half, the order
                // CHANNEL_PAIR gives the pixels: weights 683 and 341 are stored as 341 << 16 |
                // 683.
                p->col_pair[size_t(k / 2) * np + i] |= int32_t(k % 2 ? w << 16 : w);
            }
            // Unused taps read the first source again, with weight 0.
            for (size_t k = size_t(count); k < K; ++k) p->col_index[k * np + i] = p->cols.first[i];
        }
        // Padding outputs read the last output's first source, with weight 0.
        for (size_t i = n; i < np; ++i)
            for (size_t k = 0; k < K; ++k) p->col_index[k * np + i] = p->cols.first[n - 1];
        // Has to come after the padding is filled in: a stray index there would widen the range of
        // the last group.
        set_group_bases(*p, p->col_index, K, W);
    } else {
        p->cx = taps(W, dw);
        p->cy = taps(H, dh);
        // Both shares lie in 0..256 and add up to 256, so they fit the int16 halves and no sum
        // comes near 32 bits.
        p->vector_ok = true;
        p->tap_a.assign(np, 0);
        p->tap_b.assign(np, 0);
        p->tap_pair.assign(np, 0);
        for (size_t i = 0; i < n; ++i) {
            p->tap_a[i] = p->cx[i].a, p->tap_b[i] = p->cx[i].b;
            p->tap_pair[i] = int32_t((256 - p->cx[i].f) | p->cx[i].f << 16);
        }
        // tap_pair stays 0 for the padding, so these outputs read a valid pixel and come out as 0
        // before alpha is set.
        for (size_t i = n; i < np; ++i) p->tap_a[i] = p->tap_b[i] = p->cx[n - 1].a;
        // Neighbours a and then b, end to end: the two-tap layout set_group_bases expects.
        std::vector<int32_t> both(p->tap_a);
        both.insert(both.end(), p->tap_b.begin(), p->tap_b.end());
        set_group_bases(*p, both, 2, W);
    }
    return p;
}

// A viewer redraws at the same sizes frame after frame, and a few windows
// may draw at once from their script threads: a handful of plans, shared.
std::shared_ptr<const Plan> plan_for(bool down, int32_t W, int32_t H, int32_t dw, int32_t dh) {
    static std::mutex lock;
    // Guarded by lock, as is next. The plans themselves are const once built, so threads read them
    // without the lock.
    static std::array<std::shared_ptr<const Plan>, 6> held;
    static size_t next = 0;
    const auto same = [&](const std::shared_ptr<const Plan>& p) {
        return p && p->down == down && p->W == W && p->H == H && p->dw == dw && p->dh == dh;
    };
    {
        std::lock_guard<std::mutex> g(lock);
        for (const auto& p : held)
            if (same(p)) return p;
    }
    // Built outside the lock, so a slow build for one window does not hold up the others.
    auto built = build_plan(down, W, H, dw, dh);
    std::lock_guard<std::mutex> g(lock);
    // Another thread may have stored the same plan in the meantime; taking that one keeps
    // duplicates from pushing out other sizes.
    for (const auto& p : held)
        if (same(p)) return p;
    // The slots are overwritten in turn. A plan replaced while a scale still uses it lives on
    // through that caller's shared_ptr.
    held[next] = built;
    next = (next + 1) % held.size();
    return built;
}

// ---- Portable loops ----

void area_average(const Plan& plan, const Image& src, uint32_t* dst, int32_t bw, int32_t x,
                  int32_t y) {
    const DrawWeights &cols = plan.cols, &rows = plan.rows;
    const int32_t dw = plan.dw, dh = plan.dh;
    const size_t W = size_t(src.width);
    // Horizontal sums of one source row, cached by row: consecutive output
    // rows share their boundary source rows.
    const size_t n = size_t(dw);
    std::vector<uint32_t> cache_r(n), cache_g(n), cache_b(n);
    std::vector<uint64_t> ar(n), ag(n), ab(n);
    // No source row is -1, so the first one is summed. One cached row is enough because source
    // rows are visited in rising order: with 3 rows scaled to 2, the outputs use rows 0, 1 and
    // then 1, 2, and row 1 is summed once.
    int32_t cached = -1;
    for (int32_t oy = 0; oy < dh; ++oy) {
        // Half of 1 << 20, for rounding. Column and row weights each add up to 1024, so a finished
        // sum carries 20 bits of fraction.
        std::fill(ar.begin(), ar.end(), 524288);
        std::fill(ag.begin(), ag.end(), 524288);
        std::fill(ab.begin(), ab.end(), 524288);
        const int32_t r0 = rows.offset[size_t(oy)], r1 = rows.offset[size_t(oy) + 1];
        for (int32_t k = r0; k < r1; ++k) {
            const int32_t sy = rows.first[size_t(oy)] + (k - r0);
            const uint64_t wy = uint64_t(rows.weight[size_t(k)]);
            if (sy != cached) {
                const uint32_t* line = &src.pixels[size_t(sy) * W];
                for (int32_t ox = 0; ox < dw; ++ox) {
                    uint32_t r = 0, g = 0, b = 0;
                    const int32_t c0 = cols.offset[size_t(ox)], c1 = cols.offset[size_t(ox) + 1];
                    const uint32_t* p = line + cols.first[size_t(ox)];
                    for (int32_t c = c0; c < c1; ++c, ++p) {
                        const uint32_t wx = uint32_t(cols.weight[size_t(c)]);
                        r += ((*p >> 16) & 255) * wx, g += ((*p >> 8) & 255) * wx,
                            b += (*p & 255) * wx;
                    }
                    cache_r[size_t(ox)] = r, cache_g[size_t(ox)] = g, cache_b[size_t(ox)] = b;
                }
                cached = sy;
            }
            for (int32_t ox = 0; ox < dw; ++ox) {
                ar[size_t(ox)] += uint64_t(cache_r[size_t(ox)]) * wy;
                ag[size_t(ox)] += uint64_t(cache_g[size_t(ox)]) * wy;
                ab[size_t(ox)] += uint64_t(cache_b[size_t(ox)]) * wy;
            }
        }
        // Nothing is clipped here: the rectangle has to lie wholly inside the canvas, which
        // draw_picture checks before it scales.
        uint32_t* out = dst + size_t(y + oy) * size_t(bw) + size_t(x);
        // The clamp is tested in 64 bits, before the value is narrowed. Full white gives 255 << 20
        // plus the half, which is 255 too.
        const auto chan = [](uint64_t a) { return a >= (255ull << 20) ? 255u : uint32_t(a >> 20); };
        for (int32_t ox = 0; ox < dw; ++ox)
            out[ox] = 0xFF000000u | chan(ar[size_t(ox)]) << 16 | chan(ag[size_t(ox)]) << 8 |
                      chan(ab[size_t(ox)]);
    }
}

// Rows are interpolated horizontally into channels kept with 8 bits of
// fraction, so the picture is rounded once, after the vertical mix.
struct Wide {
    // 16 bits are just enough: the largest value is 255 * 256 = 65280.
    uint16_t r, g, b;
};

inline Wide mix_row(uint32_t p0, uint32_t p1, uint32_t f) {
    const uint32_t k = 256 - f;
    return {uint16_t(((p0 >> 16) & 255) * k + ((p1 >> 16) & 255) * f),
            uint16_t(((p0 >> 8) & 255) * k + ((p1 >> 8) & 255) * f),
            uint16_t((p0 & 255) * k + (p1 & 255) * f)};
}

// The second mix brings the fraction to 16 bits, hence the half of 32768 and the shift by 16. From
// 0 to 255 with f = 64 this is (65280 * 64 + 32768) >> 16 = 64.
inline uint32_t mix_rows(Wide a, Wide b, uint32_t f) {
    const uint32_t k = 256 - f;
    const uint32_t r = (a.r * k + b.r * f + 32768) >> 16, g = (a.g * k + b.g * f + 32768) >> 16,
                   bl = (a.b * k + b.b * f + 32768) >> 16;
    return 0xFF000000u | r << 16 | g << 8 | bl;
}

void bilinear(const Plan& plan, const Image& src, uint32_t* dst, int32_t bw, int32_t x, int32_t y) {
    const auto &cx = plan.cx, &cy = plan.cy;
    const size_t n = size_t(plan.dw);
    std::vector<Wide> row0(n), row1(n);
    // Which source rows row0 and row1 hold now; -1 is none. These must change together with the
    // buffers, or a later output row mixes the wrong lines.
    int32_t held0 = -1, held1 = -1;
    const auto lerp_row = [&](int32_t sy, std::vector<Wide>& out) {
        const uint32_t* line = &src.pixels[size_t(sy) * size_t(src.width)];
        for (size_t i = 0; i < n; ++i) out[i] = mix_row(line[cx[i].a], line[cx[i].b], cx[i].f);
    };
    for (int32_t oy = 0; oy < plan.dh; ++oy) {
        const Tap& t = cy[size_t(oy)];
        if (t.a != held0) {
            // Moving down by one source row turns the old lower row into the upper one, so it is
            // swapped in and not computed again.
            if (t.a == held1) {
                std::swap(row0, row1);
                std::swap(held0, held1);
            } else {
                lerp_row(t.a, row0);
                held0 = t.a;
            }
        }
        if (t.b != held1) {
            // At the bottom edge both neighbours are the same row. It is copied, since the mix
            // below reads both buffers.
            if (t.b == held0)
                row1 = row0;
            else
                lerp_row(t.b, row1);
            held1 = t.b;
        }
        uint32_t* out = dst + size_t(y + oy) * size_t(bw) + size_t(x);
        for (size_t i = 0; i < n; ++i) out[i] = mix_rows(row0[i], row1[i], t.f);
    }
}

// ---- AVX2 loops ----
// Few live vectors and no vector arguments between functions: the Windows
// build cannot rely on a 32-byte aligned stack for spills.

#define AVX2 __attribute__((target("avx2")))

// Channel c (shift 16, 8, 0) of p0 in the low half of each lane and of p1
// in the high half, ready for a multiply-add by (w0, w1).
#define CHANNEL_PAIR(p0, p1, shift)                                              \
    _mm256_or_si256(                                                             \
        _mm256_and_si256(_mm256_srli_epi32(p0, shift), _mm256_set1_epi32(0xFF)), \
        _mm256_and_si256(_mm256_slli_epi32(p1, 16 - shift), _mm256_set1_epi32(0xFF0000)))

// The pixels at idx: from the sixteen at line + base where the group has
// them (lo, hi loaded once per group), else gathered.
#define FETCH(idx, base, lo, hi)                                                                \
    ((base) >= 0                                                                                \
         ? _mm256_blendv_epi8(                                                                  \
               _mm256_permutevar8x32_epi32(lo, _mm256_sub_epi32(idx, _mm256_set1_epi32(base))), \
               _mm256_permutevar8x32_epi32(hi, _mm256_sub_epi32(idx, _mm256_set1_epi32(base))), \
               _mm256_cmpgt_epi32(_mm256_sub_epi32(idx, _mm256_set1_epi32(base)),               \
                                  _mm256_set1_epi32(7)))                                        \
         : _mm256_i32gather_epi32(reinterpret_cast<const int*>(line), idx, 4))

// Uses plan, line and g from the function around it. With base -1 both vectors are zero and FETCH
// does not look at them; it gathers from line instead.
#define LOAD_GROUP(base, lo, hi)                                                               \
    const int32_t base = plan.group_base[g / 8];                                               \
    const __m256i lo = base >= 0                                                               \
                           ? _mm256_loadu_si256(reinterpret_cast<const __m256i*>(line + base)) \
                           : _mm256_setzero_si256();                                           \
    const __m256i hi =                                                                         \
        base >= 0 ? _mm256_loadu_si256(reinterpret_cast<const __m256i*>(line + base + 8)) : lo

// Horizontal sums of one source row into three planes of padded(dw) lanes.
// The picture was just decoded elsewhere and is mostly not in this core's
// caches: the next source row is fetched while this one is summed.
AVX2 void area_row_avx2(const Plan& plan, const uint32_t* line, const uint32_t* next, uint32_t* hr,
                        uint32_t* hg, uint32_t* hb) {
    const size_t np = padded(plan.dw), pairs = size_t(plan.col_taps) / 2;
    for (size_t g = 0; g < np; g += 8) {
        LOAD_GROUP(base, lo, hi);
        // The last source row has no next one. A group without a base is skipped, as no single
        // address stands for its pixels.
        if (next && base >= 0)
            _mm_prefetch(reinterpret_cast<const char*>(next + base), _MM_HINT_T0);
        __m256i r = _mm256_setzero_si256(), gr = r, b = r;
        for (size_t k = 0; k < pairs; ++k) {
            const __m256i i0 = _mm256_loadu_si256(
                reinterpret_cast<const __m256i*>(&plan.col_index[2 * k * np + g]));
            const __m256i i1 = _mm256_loadu_si256(
                reinterpret_cast<const __m256i*>(&plan.col_index[(2 * k + 1) * np + g]));
            const __m256i w =
                _mm256_loadu_si256(reinterpret_cast<const __m256i*>(&plan.col_pair[k * np + g]));
            // With base 4, index 15 becomes 11. The permutes look at the low three bits, 3, and
            // the blend takes hi because 11 > 7: lane 3 of hi is pixel 4 + 8 + 3 = 15.
            const __m256i p0 = FETCH(i0, base, lo, hi), p1 = FETCH(i1, base, lo, hi);
            // Each 32-bit lane adds p0 * w0 + p1 * w1 for one channel. Over the whole row of taps
            // a lane reaches at most 255 * 1024 = 261120.
            r = _mm256_add_epi32(r, _mm256_madd_epi16(CHANNEL_PAIR(p0, p1, 16), w));
            gr = _mm256_add_epi32(gr, _mm256_madd_epi16(CHANNEL_PAIR(p0, p1, 8), w));
            b = _mm256_add_epi32(b, _mm256_madd_epi16(CHANNEL_PAIR(p0, p1, 0), w));
        }
        // Whole groups are written, so the planes must have room for padded(dw) values and not
        // just dw.
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(hr + g), r);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(hg + g), gr);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(hb + g), b);
    }
}

// Inlined: a vector passed by value goes through the stack on Windows.
AVX2 inline __attribute__((always_inline)) void store_tail(uint32_t* out, size_t g, size_t n,
                                                           __m256i px) {
    if (g + 8 <= n) {
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + g), px);
    } else {
        // The last group may reach past the picture. With n = 13 and g = 8 five pixels are copied,
        // and the canvas to the right, or the start of its next row, stays as it was.
        uint32_t tmp[8];
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(tmp), px);
        std::memcpy(out + g, tmp, (n - g) * sizeof(uint32_t));
    }
}

AVX2 void area_average_avx2(const Plan& plan, const Image& src, uint32_t* dst, int32_t bw,
                            int32_t x, int32_t y) {
    const size_t n = size_t(plan.dw), np = padded(plan.dw), R = size_t(plan.row_taps);
    // A ring of horizontal sums by source row: row s lives in slot s % R,
    // so the rows of one output row never evict one another.
    std::vector<uint32_t> ring(R * 3 * np);
    // Source row held by each slot, -1 for none. A row shared with the previous output row is
    // found here and not summed again.
    std::vector<int32_t> tag(R, -1);
    std::vector<const uint32_t*> planes(3 * R);
    const DrawWeights& rows = plan.rows;
    for (int32_t oy = 0; oy < plan.dh; ++oy) {
        const int32_t r0 = rows.offset[size_t(oy)], count = rows.offset[size_t(oy) + 1] - r0;
        for (int32_t k = 0; k < count; ++k) {
            const int32_t sy = rows.first[size_t(oy)] + k;
            const size_t slot = size_t(sy) % R;
            uint32_t* h = &ring[slot * 3 * np];
            if (tag[slot] != sy) {
                const uint32_t* line = &src.pixels[size_t(sy) * size_t(src.width)];
                // The pointer to the next row is for the prefetch; on the last source row it is
                // null, so that nothing beyond the picture is addressed.
                area_row_avx2(plan, line, sy + 1 < src.height ? line + src.width : nullptr, h,
                              h + np, h + 2 * np);
                tag[slot] = sy;
            }
            // Pointers for tap k of this output row, gathered first so that the loop below can
            // finish eight pixels at a time across the rows. The ring is not resized after this,
            // so they stay valid.
            planes[3 * size_t(k)] = h, planes[3 * size_t(k) + 1] = h + np,
                       planes[3 * size_t(k) + 2] = h + 2 * np;
        }
        uint32_t* out = dst + size_t(y + oy) * size_t(bw) + size_t(x);
        const int32_t* wy = &rows.weight[size_t(r0)];
        for (size_t g = 0; g < np; g += 8) {
            // Unsigned 32 bits hold the total: 255 * 1024 * 1024 + 524288 is about 268 million.
            // That relies on vector_ok, which scale checks before coming here.
            __m256i r = _mm256_set1_epi32(524288), gr = r, b = r;
            for (int32_t k = 0; k < count; ++k) {
                const __m256i w = _mm256_set1_epi32(wy[k]);
                const uint32_t* const* pl = &planes[3 * size_t(k)];
                r = _mm256_add_epi32(
                    r, _mm256_mullo_epi32(
                           _mm256_loadu_si256(reinterpret_cast<const __m256i*>(pl[0] + g)), w));
                gr = _mm256_add_epi32(
                    gr, _mm256_mullo_epi32(
                            _mm256_loadu_si256(reinterpret_cast<const __m256i*>(pl[1] + g)), w));
                b = _mm256_add_epi32(
                    b, _mm256_mullo_epi32(
                           _mm256_loadu_si256(reinterpret_cast<const __m256i*>(pl[2] + g)), w));
            }
            const __m256i top = _mm256_set1_epi32(255);
            // The shift and the limit of 255 match chan in area_average; a change to one must be
            // made in the other for equal pixels.
            r = _mm256_min_epu32(_mm256_srli_epi32(r, 20), top);
            gr = _mm256_min_epu32(_mm256_srli_epi32(gr, 20), top);
            b = _mm256_min_epu32(_mm256_srli_epi32(b, 20), top);
            const __m256i px =
                _mm256_or_si256(_mm256_set1_epi32(int32_t(0xFF000000u)),
                                _mm256_or_si256(_mm256_slli_epi32(r, 16),
                                                _mm256_or_si256(_mm256_slli_epi32(gr, 8), b)));
            store_tail(out, g, n, px);
        }
    }
}

// One source row mixed horizontally: channels with 8 bits of fraction.
AVX2 void lerp_row_avx2(const Plan& plan, const uint32_t* line, uint32_t* hr, uint32_t* hg,
                        uint32_t* hb) {
    const size_t np = padded(plan.dw);
    for (size_t g = 0; g < np; g += 8) {
        LOAD_GROUP(base, lo, hi);
        const __m256i ia = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(&plan.tap_a[g]));
        const __m256i ib = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(&plan.tap_b[g]));
        const __m256i w = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(&plan.tap_pair[g]));
        const __m256i p0 = FETCH(ia, base, lo, hi), p1 = FETCH(ib, base, lo, hi);
        // The two shares add up to 256, so a lane holds at most 65280, the same value mix_row
        // keeps in 16 bits.
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(hr + g),
                            _mm256_madd_epi16(CHANNEL_PAIR(p0, p1, 16), w));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(hg + g),
                            _mm256_madd_epi16(CHANNEL_PAIR(p0, p1, 8), w));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(hb + g),
                            _mm256_madd_epi16(CHANNEL_PAIR(p0, p1, 0), w));
    }
}

AVX2 void bilinear_avx2(const Plan& plan, const Image& src, uint32_t* dst, int32_t bw, int32_t x,
                        int32_t y) {
    const size_t n = size_t(plan.dw), np = padded(plan.dw);
    // Rows a and a + 1 go to different slots of two.
    std::vector<uint32_t> ring(2 * 3 * np);
    // Source row held by each of the two slots; -1 for none.
    int32_t tag[2] = {-1, -1};
    const __m256i half = _mm256_set1_epi32(32768);
    for (int32_t oy = 0; oy < plan.dh; ++oy) {
        const Tap& t = plan.cy[size_t(oy)];
        // Neighbouring rows differ in parity and so do not overwrite each other. At the bottom
        // edge a equals b: the second turn finds the tag set, and both pointers below lead to the
        // same slot.
        for (const int32_t sy : {t.a, t.b}) {
            if (tag[sy % 2] == sy) continue;
            uint32_t* h = &ring[size_t(sy % 2) * 3 * np];
            lerp_row_avx2(plan, &src.pixels[size_t(sy) * size_t(src.width)], h, h + np, h + 2 * np);
            tag[sy % 2] = sy;
        }
        const uint32_t *a = &ring[size_t(t.a % 2) * 3 * np], *b = &ring[size_t(t.b % 2) * 3 * np];
        uint32_t* out = dst + size_t(y + oy) * size_t(bw) + size_t(x);
        const __m256i f = _mm256_set1_epi32(int32_t(t.f)),
                      k = _mm256_set1_epi32(int32_t(256 - t.f));
        for (size_t g = 0; g < np; g += 8) {
// Plane c of both rows mixed by k and f with the rounding of mix_rows. The largest sum, 65280 *
// 256 + 32768, fits a 32-bit lane.
#define MIX(c)                                                                                 \
    _mm256_srli_epi32(                                                                         \
        _mm256_add_epi32(                                                                      \
            _mm256_add_epi32(                                                                  \
                _mm256_mullo_epi32(                                                            \
                    _mm256_loadu_si256(reinterpret_cast<const __m256i*>(a + c * np + g)), k),  \
                _mm256_mullo_epi32(                                                            \
                    _mm256_loadu_si256(reinterpret_cast<const __m256i*>(b + c * np + g)), f)), \
            half),                                                                             \
        16)
            const __m256i r = MIX(0), gr = MIX(1), bl = MIX(2);
#undef MIX
            const __m256i px =
                _mm256_or_si256(_mm256_set1_epi32(int32_t(0xFF000000u)),
                                _mm256_or_si256(_mm256_slli_epi32(r, 16),
                                                _mm256_or_si256(_mm256_slli_epi32(gr, 8), bl)));
            store_tail(out, g, n, px);
        }
    }
}

#undef CHANNEL_PAIR
#undef FETCH
#undef LOAD_GROUP
#undef AVX2

void scale(const Image& src, uint32_t* dst, int32_t bw, int32_t x, int32_t y, int32_t dw,
           int32_t dh, bool down) {
    // Holding the shared_ptr here keeps the plan alive even if another thread replaces its slot
    // during the draw.
    const auto plan = plan_for(down, src.width, src.height, dw, dh);
    // A plan with weights out of range takes the portable loops even when avx2 is forced.
    const bool vector = plan->vector_ok && use_avx2();
    if (down) {
        if (vector)
            area_average_avx2(*plan, src, dst, bw, x, y);
        else
            area_average(*plan, src, dst, bw, x, y);
    } else {
        if (vector)
            bilinear_avx2(*plan, src, dst, bw, x, y);
        else
            bilinear(*plan, src, dst, bw, x, y);
    }
}

// Limits instead of wrapping, so a far-off position keeps its sign and its side of the canvas.
int32_t saturate32(int64_t v) {
    return int32_t(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX));
}

}  // namespace

bool draw_avx2_available() {
    // Asked once and kept; the language makes this first initialisation safe to race on from
    // several threads.
    static const bool on = crypto::cpu_features_detected().avx2;
    return on;
}

bool draw_path_force(DrawPath path) {
    if (path == DrawPath::avx2 && !draw_avx2_available()) return false;
    forced.store(int(path), std::memory_order_relaxed);
    return true;
}

// Takes the box to fit into in x, y, w, h and gives back the rectangle the picture has in it. An
// empty picture or box returns false with them untouched; a rectangle that leaves the canvas
// returns false with them already updated.
bool draw_picture(const Image& P, uint32_t* buffer, int32_t bw, int32_t bh, int32_t& x, int32_t& y,
                  int32_t& w, int32_t& h) {
    const int32_t W = P.width, H = P.height;
    if (W < 1 || H < 1 || w < 1 || h < 1) return false;
    // The smaller ratio lets both sides fit. A 1920 x 1080 picture in an 800 x 600 box has t = 800
    // / 1920, so it becomes 800 x 450 and is centred 75 rows down.
    const double t = std::min(double(h) / H, double(w) / W);
    // At least 1 each, so a very thin picture does not vanish and the scale tables have an output.
    int32_t dw = std::max(1, int32_t(t * W + 0.5)), dh = std::max(1, int32_t(H * t + 0.5));
    // A result within one pixel of the picture's own size is drawn at that size if the box has
    // room, which spares the blur of a tiny scale: 100 x 50 in a 101 x 60 box stays 100 x 50.
    if (std::abs(dw - W) <= 1 && std::abs(dh - H) <= 1 && w >= W && h >= H) dw = W, dh = H;
    // Centred in 64 bits: a rectangle near the 32-bit limits must not wrap
    // into the canvas.
    const int64_t cx = int64_t(x) + (int64_t(w) - dw) / 2, cy = int64_t(y) + (int64_t(h) - dh) / 2;
    x = saturate32(cx), y = saturate32(cy), w = dw, h = dh;
    // Tested on the 64-bit values, not on the limited x and y. Past this point x and y are exact
    // and the pointer arithmetic below stays in the canvas.
    if (cx < 0 || cy < 0 || cx + dw > bw || cy + dh > bh) return false;
    if (dw == W && dh == H) {
        for (int32_t r = 0; r < H; ++r) {
            uint32_t* row = buffer + size_t(y + r) * size_t(bw) + size_t(x);
            const uint32_t* from = &P.pixels[size_t(r) * size_t(W)];
            for (int32_t c = 0; c < W; ++c) row[c] = from[c] | 0xFF000000u;
        }
    } else {
        // With t < 1 neither side is larger than the source, so an averaged output spans at least
        // one source pixel; from 1 up the picture is interpolated.
        scale(P, buffer, bw, x, y, dw, dh, t < 1);
    }
    return true;
}

// Shows a part of the picture without scaling. sx and sy are the wanted top left corner in the
// picture and come back limited to what can be shown.
bool draw_picture_unscaled(const Image& P, uint32_t* buffer, int32_t bw, int32_t bh, int32_t& x,
                           int32_t& y, int32_t& w, int32_t& h, int32_t& sx, int32_t& sy) {
    const int32_t W = P.width, H = P.height;
    if (W < 1 || w < 1 || h < 1) return false;
    const int32_t cw = std::min(W, w), ch = std::min(H, h);
    // For a picture 1920 wide in a box 800 wide sx ends in 0..1120, so 1500 becomes 1120. Where
    // the picture is narrower than the box, cw equals W, sx becomes 0 and the picture is centred.
    sx = sx > W - cw ? W - cw : (sx < 0 ? 0 : sx);
    sy = sy > H - ch ? H - ch : (sy < 0 ? 0 : sy);
    const int64_t cx = int64_t(x) + (int64_t(w) - cw) / 2, cy = int64_t(y) + (int64_t(h) - ch) / 2;
    x = saturate32(cx), y = saturate32(cy), w = cw, h = ch;
    // No partial drawing: a rectangle that is not wholly inside the canvas is refused, with the
    // position and the scroll values already updated.
    if (cx < 0 || cy < 0 || cx + cw > bw || cy + ch > bh) return false;
    for (int32_t r = 0; r < ch; ++r) {
        uint32_t* row = buffer + size_t(y + r) * size_t(bw) + size_t(x);
        // Steps by the full picture width W although just cw pixels are copied from each row.
        const uint32_t* from = &P.pixels[size_t(sy + r) * size_t(W) + size_t(sx)];
        for (int32_t c = 0; c < cw; ++c) row[c] = from[c] | 0xFF000000u;
    }
    return true;
}

}  // namespace ovex::vistarune
