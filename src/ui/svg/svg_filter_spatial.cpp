// The primitives that move pixels or read their neighbourhoods: offset,
// tile, displacement, convolution, blur and morphology.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "ui/svg/svg_filter_internal.h"

namespace ovex::userland::velth::svg_fx {

namespace {

// lroundf for a shift; out-of-range values are clamped first, as no shift
// beyond the canvas can show anything.
int32_t round_shift(float v) {
    if (!(v == v)) return 0;
    v = std::clamp(v, -1e7f, 1e7f);
    return int32_t(v < 0 ? -std::floor(-v + 0.5f) : std::floor(v + 0.5f));
}

// Float scratch kept on its thread for the next filter: a fresh block of a
// few megabytes cost a page fault per page on every render, a third of a
// small picture's time. Larger blocks are made and freed each time, so a
// thread keeps no more than kKeptFloats.
constexpr size_t kKeptFloats = size_t(4) << 20;  // 16 MB
class MorphologyPlanes {
public:
    explicit MorphologyPlanes(size_t n) {
        Kept& k = kept();
        if (n <= kKeptFloats && !k.busy) {
            if (k.size < n) {
                k.block.reset();  // the old block goes first: never both at once
                k.size = 0;
                k.block.reset(new float[n]);
                k.size = n;
            }
            k.busy = true;
            data_ = k.block.get();
            borrowed_ = true;
        } else {
            own_.reset(new float[n]);
            data_ = own_.get();
        }
    }
    ~MorphologyPlanes() {
        if (borrowed_) kept().busy = false;
    }
    MorphologyPlanes(const MorphologyPlanes&) = delete;
    MorphologyPlanes& operator=(const MorphologyPlanes&) = delete;
    float* data() const { return data_; }

private:
    struct Kept {
        std::unique_ptr<float[]> block;
        size_t size = 0;
        bool busy = false;
    };
    static Kept& kept() {
        thread_local Kept k;
        return k;
    }
    std::unique_ptr<float[]> own_;
    float* data_ = nullptr;
    bool borrowed_ = false;
};

}  // namespace

FilterImage fe_offset(const SvgNode& p, const FilterContext& ctx, const FilterInputs& in) {
    float dx = float(svg_atof(p.attr_ref("dx"))), dy = float(svg_atof(p.attr_ref("dy")));
    if (!ctx.primitive_user) {
        dx *= ctx.bbox_width;
        dy *= ctx.bbox_height;
    }
    const SvgMatrix& m = ctx.state_transform;
    const int32_t sx = round_shift(m.a * dx + m.c * dy), sy = round_shift(m.b * dx + m.d * dy);
    const FilterImage& src = input_of(p, in, "in");
    FilterImage out = new_image(ctx);
    for_subregion(ctx, 1, [&](int32_t y, int32_t x0, int32_t x1) {
        const int64_t from_y = int64_t(y) - sy;
        if (from_y < 0 || from_y >= ctx.h) return;
        for (int32_t x = x0; x < x1; ++x) {
            const int64_t from_x = int64_t(x) - sx;
            if (from_x < 0 || from_x >= ctx.w) continue;
            out[size_t(y) * size_t(ctx.w) + size_t(x)] = src[size_t(from_y) * size_t(ctx.w) + size_t(from_x)];
        }
    });
    return out;
}

FilterImage fe_tile(const SvgNode& p, const FilterContext& ctx, const FilterInputs& in) {
    const FilterImage& src = input_of(p, in, "in");
    // The box of pixels with any alpha, found row by row over the threads.
    const int32_t w = ctx.w, h = ctx.h;
    std::vector<int32_t> first(size_t(h), w), last(size_t(h), -1);
    svg_for_rows(0, h, uint64_t(w), [&](int32_t y0, int32_t y1) {
        for (int32_t y = y0; y < y1; ++y) {
            const uint32_t* row = src.data() + size_t(y) * size_t(w);
            int32_t a = 0, b = w - 1;
            while (a < w && !(row[a] >> 24)) ++a;
            if (a == w) continue;
            while (!(row[b] >> 24)) --b;
            first[size_t(y)] = a;
            last[size_t(y)] = b;
        }
    });
    int32_t tx0 = w, ty0 = h, tx1 = -1, ty1 = -1;
    for (int32_t y = 0; y < h; ++y)
        if (last[size_t(y)] >= 0) {
            tx0 = std::min(tx0, first[size_t(y)]);
            tx1 = std::max(tx1, last[size_t(y)]);
            ty0 = std::min(ty0, y);
            ty1 = std::max(ty1, y);
        }
    FilterImage out = new_image(ctx);
    if (tx1 < 0) return out;
    const int32_t tw = tx1 - tx0 + 1, th = ty1 - ty0 + 1;
    auto wrap = [](int32_t v, int32_t m) { return ((v % m) + m) % m; };
    for_subregion(ctx, 1, [&](int32_t y, int32_t x0, int32_t x1) {
        const uint32_t* from = src.data() + size_t(ty0 + wrap(y - ty0, th)) * size_t(w) + size_t(tx0);
        uint32_t* to = out.data() + size_t(y) * size_t(w);
        // The tile's row from where x0 falls in it, then whole rows, each
        // piece one copy.
        int32_t x = x0, k = wrap(x0 - tx0, tw);
        while (x < x1) {
            const int32_t n = std::min(tw - k, x1 - x);
            std::memcpy(to + x, from + k, size_t(n) * sizeof(uint32_t));
            x += n;
            k = 0;
        }
    });
    return out;
}

namespace {

int parse_channel_selector(std::string_view value) {
    const std::string v = squash_lower(value);
    if (v == "r") return 0;
    if (v == "g") return 1;
    if (v == "b") return 2;
    return 3;
}

float channel_value(uint32_t m, int k) {
    const int shift = k == 0 ? 16 : k == 1 ? 8 : k == 2 ? 0 : 24;
    return kByte.of[(m >> shift) & 255];
}

PremulColour filter_sample_bilinear(const FilterImage& img, int32_t w, int32_t h, float x, float y) {
    const float ex = x - 0.5f, ey = y - 0.5f;
    if (!(std::fabs(ex) < 1e8f) || !(std::fabs(ey) < 1e8f)) return {};
    const float fx0 = svg_floor(ex), fy0 = svg_floor(ey);
    const float tx = ex - fx0, ty = ey - fy0;
    const int64_t x0 = int64_t(fx0), y0 = int64_t(fy0);
    const float weights[4] = {(1 - tx) * (1 - ty), tx * (1 - ty), (1 - tx) * ty, tx * ty};
    // The sums held in locals rather than a struct the compiler keeps in
    // memory; an empty sample adds nothing to these non-negative sums.
    float sr = 0, sg = 0, sb = 0, sa = 0;
    for (int i = 0; i < 4; ++i) {
        const int64_t sx = x0 + (i & 1), sy = y0 + (i >> 1);
        if (sx < 0 || sy < 0 || sx >= w || sy >= h) continue;
        const uint32_t p = img[size_t(sy) * size_t(w) + size_t(sx)];
        if (p == 0) continue;
        const float a = kByte.of[p >> 24];
        const float r = kByte.of[(p >> 16) & 255] * a, g = kByte.of[(p >> 8) & 255] * a, b = kByte.of[p & 255] * a;
        sr += r * weights[i];
        sg += g * weights[i];
        sb += b * weights[i];
        sa += a * weights[i];
    }
    return {sr, sg, sb, sa};
}

}  // namespace

FilterImage fe_displacement_map(const SvgNode& p, const FilterContext& ctx, const FilterInputs& in) {
    const FilterImage& src = input_of(p, in, "in");
    const FilterImage& map = input_of(p, in, "in2");
    const float sc = parse_float_or(p.attr_ref("scale"), 0);
    const float sx = ctx.primitive_user ? sc : sc * ctx.bbox_width;
    const float sy = ctx.primitive_user ? sc : sc * ctx.bbox_height;
    const int cx = parse_channel_selector(p.attr_ref("xchannelselector"));
    const int cy = parse_channel_selector(p.attr_ref("ychannelselector"));
    const SvgMatrix& t = ctx.filter_transform;
    const SvgMatrix q = inverse_or_identity(t);
    FilterImage out = new_image(ctx);
    // Each source row's first and last painted column. A sample whose four
    // neighbours all miss them sums to nothing, and the pixel it would make
    // is the clear one already there.
    const int32_t w = ctx.w, h = ctx.h;
    std::vector<int32_t> lo(size_t(h), w), hi(size_t(h), -1);
    svg_for_rows(0, h, uint64_t(w), [&](int32_t y0, int32_t y1) {
        for (int32_t y = y0; y < y1; ++y) {
            const uint32_t* row = src.data() + size_t(y) * size_t(w);
            int32_t a = 0, b = w - 1;
            while (a < w && !row[a]) ++a;
            if (a == w) continue;
            while (!row[b]) --b;
            lo[size_t(y)] = a;
            hi[size_t(y)] = b;
        }
    });
    auto misses = [&](float dx, float dy) {
        const float ex = dx - 0.5f, ey = dy - 0.5f;
        if (!(std::fabs(ex) < 1e8f) || !(std::fabs(ey) < 1e8f)) return true;
        const int64_t c0 = int64_t(svg_floor(ex)), r0 = int64_t(svg_floor(ey));
        for (int64_t r = r0; r <= r0 + 1; ++r)
            if (r >= 0 && r < h && lo[size_t(r)] <= c0 + 1 && hi[size_t(r)] >= c0) return false;
        return true;
    };
    // With no rotation or skew a pixel's sample lies within half the scale
    // of where the pixel itself maps: rows, and columns, whose every possible
    // sample misses what the source holds are left clear without looking at
    // the map. The bounds carry two pixels of slack for the rounding.
    const bool axis = t.b == 0 && t.c == 0 && q.b == 0 && q.c == 0;
    std::vector<int32_t> rows_before(size_t(h) + 1, 0);
    int32_t col_lo = w, col_hi = -1;
    for (int32_t r = 0; r < h; ++r) {
        rows_before[size_t(r) + 1] = rows_before[size_t(r)] + (hi[size_t(r)] >= 0 ? 1 : 0);
        col_lo = std::min(col_lo, lo[size_t(r)]);
        col_hi = std::max(col_hi, hi[size_t(r)]);
    }
    const float reach_x = std::fabs(t.a) * 0.5f * std::fabs(sx), reach_y = std::fabs(t.d) * 0.5f * std::fabs(sy);
    auto row_clear = [&](int32_t y) {
        if (!axis) return false;
        const float c = t.d * (q.d * (float(y) + 0.5f) + q.f) + t.f;
        const float slack = 2 + 1e-3f * (std::fabs(c) + reach_y);
        const float a = std::floor(c - reach_y - 1.5f - slack), b = std::ceil(c + reach_y + 0.5f + slack);
        if (!(a <= b) || !(std::fabs(a) < 1e8f) || !(std::fabs(b) < 1e8f)) return false;
        const int32_t r0 = int32_t(std::clamp(a, 0.0f, float(h))), r1 = int32_t(std::clamp(b + 1, 0.0f, float(h)));
        return rows_before[size_t(r1)] == rows_before[size_t(r0)];
    };
    auto column_clear = [&](int32_t x) {
        if (!axis) return false;
        const float c = t.a * (q.a * (float(x) + 0.5f) + q.e) + t.e;
        const float slack = 2 + 1e-3f * (std::fabs(c) + reach_x);
        return c + reach_x + 0.5f + slack < float(col_lo) || c - reach_x - 1.5f - slack > float(col_hi);
    };
    // A column's test is the same on every row: worked out once.
    std::vector<uint8_t> clear_columns(size_t(w), 0);
    if (axis)
        for (int32_t x = ctx.subregion_pixels.x0; x < ctx.subregion_pixels.x1; ++x)
            clear_columns[size_t(x)] = column_clear(x) ? 1 : 0;
    for_subregion(ctx, 8, [&](int32_t y, int32_t x0, int32_t x1) {
        if (col_hi < 0 || row_clear(y)) return;
        for (int32_t x = x0; x < x1; ++x) {
            if (clear_columns[size_t(x)]) continue;
            const size_t i = size_t(y) * size_t(ctx.w) + size_t(x);
            const uint32_t m = map[i];
            float px, py;
            q.apply(float(x) + 0.5f, float(y) + 0.5f, px, py);
            px += (channel_value(m, cx) - 0.5f) * sx;
            py += (channel_value(m, cy) - 0.5f) * sy;
            float dx, dy;
            t.apply(px, py, dx, dy);
            if (misses(dx, dy)) continue;
            out[i] = pack_premul(filter_sample_bilinear(src, ctx.w, ctx.h, dx, dy));
        }
    });
    return out;
}

FilterImage fe_convolve_matrix(const SvgNode& p, const FilterContext& ctx, const FilterInputs& in) {
    const FilterImage& src = input_of(p, in, "in");
    const std::vector<float> order = parse_number_list(p.attr_ref("order"));
    // Orders past 64 cannot match a kernel of at most 64 numbers.
    auto order_of = [](float v) { return v >= 65 ? int64_t(65) : v < 1 ? int64_t(1) : int64_t(v); };
    const int64_t ox = order_of(order.empty() ? 3 : order[0]);
    const int64_t oy = order.size() > 1 ? order_of(order[1]) : ox;
    const std::vector<float> kernel = parse_number_list(p.attr_ref("kernelmatrix"));
    if (int64_t(kernel.size()) != ox * oy) return copy_subregion(src, ctx);
    float divisor = 0;
    if (p.has_attr("divisor")) {
        divisor = parse_float_or(p.attr_ref("divisor"), 0);
    } else {
        for (float k : kernel) divisor += k;
        if (divisor == 0) divisor = 1;
    }
    if (divisor == 0) divisor = 1;
    const float bias = parse_float_or(p.attr_ref("bias"), 0);
    auto target = [&](std::string_view name, int64_t o) {
        if (!p.has_attr(name)) return o / 2;
        return int64_t(std::clamp(parse_float_or(p.attr_ref(name), 0), -1e6f, 1e6f));
    };
    const int64_t tx = target("targetx", ox), ty = target("targety", oy);
    const std::string edge = squash_lower(p.attr_ref("edgemode"));
    const int mode = edge == "wrap" ? 1 : edge == "none" ? 2 : 0;
    const bool preserve_alpha = squash_lower(p.attr_ref("preservealpha")) == "true";
    const int64_t w = ctx.w, h = ctx.h;
    FilterImage out = new_image(ctx);
    for_subregion(ctx, uint64_t(ox * oy) * 2, [&](int32_t row, int32_t x0, int32_t x1) {
        const int64_t y = row;
        for (int64_t x = x0; x < x1; ++x) {
            PremulColour sum;
            for (int64_t i = 0; i < oy; ++i)
                for (int64_t j = 0; j < ox; ++j) {
                    const float k = kernel[size_t((oy - 1 - i) * ox + (ox - 1 - j))];
                    if (k == 0) continue;
                    int64_t sx = x - tx + j, sy = y - ty + i;
                    if (mode == 1) {
                        sx = ((sx % w) + w) % w;
                        sy = ((sy % h) + h) % h;
                    } else if (mode == 2) {
                        if (sx < 0 || sy < 0 || sx >= w || sy >= h) continue;
                    } else {
                        sx = std::clamp<int64_t>(sx, 0, w - 1);
                        sy = std::clamp<int64_t>(sy, 0, h - 1);
                    }
                    sum = add(sum, scale(unpack_premul(src[size_t(sy * w + sx)]), k));
                }
            float a = sum.a / divisor + bias;
            PremulColour c{sum.r / divisor + a * bias, sum.g / divisor + a * bias, sum.b / divisor + a * bias, a};
            if (preserve_alpha) c.a = kByte.of[src[size_t(y * w + x)] >> 24];
            out[size_t(y * w + x)] = pack_premul(c);
        }
    });
    return out;
}

namespace {

float filter_length_to_device(const FilterContext& ctx, float v) {
    const SvgMatrix& m = ctx.state_transform;
    const float s = std::sqrt(std::fabs(m.a * m.d - m.c * m.b));
    return ctx.primitive_user ? v * s : v * ctx.bbox_width * s;
}

// One centred box pass of radius r over n samples spaced `stride` apart,
// edge samples repeated: a running sum, so any radius costs the same.
void box_line(const float* in, float* out, int32_t n, size_t stride, int32_t r) {
    auto sample = [&](int64_t i) { return in[size_t(std::clamp<int64_t>(i, 0, n - 1)) * stride]; };
    auto at = [&](int64_t i) { return in[size_t(i) * stride]; };
    // The first window in closed form: the repeated first sample, the
    // samples on the canvas, the repeated last one.
    const int64_t on_canvas = std::min<int64_t>(r, n - 1);
    double sum = double(r) * sample(0) + double(r - on_canvas) * sample(n - 1);
    for (int64_t i = 0; i <= on_canvas; ++i) sum += sample(i);
    const double scale = 1.0 / double(2 * int64_t(r) + 1);
    // Where both ends of the window lie on the line no clamp is needed;
    // the steps are the same either way.
    const int64_t inner_lo = r, inner_hi = int64_t(n) - int64_t(r) - 1;
    for (int32_t i = 0; i < n; ++i) {
        out[size_t(i) * stride] = float(sum * scale);
        if (i >= inner_lo && i < inner_hi) sum += at(int64_t(i) + r + 1) - at(int64_t(i) - r);
        else sum += sample(int64_t(i) + r + 1) - sample(int64_t(i) - r);
    }
}

// Blurs `img` into `out`, which is written only inside `keep`; false (and
// nothing written) when the deviation is too small to blur at all.
// box_line over four lines at once: four running sums that do not wait on
// each other, each taking exactly box_line's steps.
void box_lines4(const float* const src[4], float* const dst[4], int32_t n, int32_t r) {
    auto sample = [&](int k, int64_t i) { return src[k][size_t(std::clamp<int64_t>(i, 0, n - 1))]; };
    const int64_t on_canvas = std::min<int64_t>(r, n - 1);
    double sum[4];
    for (int k = 0; k < 4; ++k) {
        sum[k] = double(r) * sample(k, 0) + double(r - on_canvas) * sample(k, n - 1);
        for (int64_t i = 0; i <= on_canvas; ++i) sum[k] += sample(k, i);
    }
    const double scale = 1.0 / double(2 * int64_t(r) + 1);
    const int64_t inner_lo = r, inner_hi = int64_t(n) - int64_t(r) - 1;
    for (int32_t i = 0; i < n; ++i) {
        if (i >= inner_lo && i < inner_hi) {
            const size_t add = size_t(int64_t(i) + r + 1), drop = size_t(int64_t(i) - r);
            for (int k = 0; k < 4; ++k) {
                dst[k][i] = float(sum[k] * scale);
                sum[k] += src[k][add] - src[k][drop];
            }
        } else {
            for (int k = 0; k < 4; ++k) {
                dst[k][i] = float(sum[k] * scale);
                sum[k] += sample(k, int64_t(i) + r + 1) - sample(k, int64_t(i) - r);
            }
        }
    }
}

// One box pass of radius r across and then down a w x h plane, in place.
// Each row is run across just before the pass down first needs it, into a
// ring of the 2r + 2 rows that pass still reads, so the plane is read and
// written once a pass; every sum takes the steps box_line and box_columns
// take over whole planes.
void box_pass(float* plane, int32_t w, int32_t h, int32_t r) {
    const int64_t slots = std::min<int64_t>(2 * int64_t(r) + 2, h);
    std::vector<float> ring(size_t(slots) * size_t(w));
    std::vector<float> last(static_cast<size_t>(w));
    int64_t made = 0;  // rows run across so far
    auto make_until = [&](int64_t j) {
        for (; made + 4 <= j + 1; made += 4) {
            const float* from[4];
            float* to[4];
            for (int k = 0; k < 4; ++k) {
                from[k] = plane + size_t(made + k) * size_t(w);
                to[k] = ring.data() + size_t((made + k) % slots) * size_t(w);
            }
            box_lines4(from, to, w, r);
        }
        for (; made <= j; ++made)
            box_line(plane + size_t(made) * size_t(w), ring.data() + size_t(made % slots) * size_t(w), w, 1, r);
    };
    auto row = [&](int64_t j) { return ring.data() + size_t(std::clamp<int64_t>(j, 0, h - 1) % slots) * size_t(w); };
    const int64_t on_canvas = std::min<int64_t>(r, h - 1);
    make_until(on_canvas);
    // The last row across, for the first window's closed form.
    box_line(plane + size_t(h - 1) * size_t(w), last.data(), w, 1, r);
    std::vector<double> sum(static_cast<size_t>(w));
    const float* first = row(0);
    for (int32_t c = 0; c < w; ++c) sum[size_t(c)] = double(r) * first[c] + double(r - on_canvas) * last[size_t(c)];
    for (int64_t i = 0; i <= on_canvas; ++i) {
        const float* a = row(i);
        for (int32_t c = 0; c < w; ++c) sum[size_t(c)] += a[c];
    }
    const double scale = 1.0 / double(2 * int64_t(r) + 1);
    for (int32_t i = 0; i < h; ++i) {
        // Rows up to i + r + 1 are across, so row i of the plane is free.
        make_until(std::min<int64_t>(int64_t(i) + r + 1, h - 1));
        float* o = plane + size_t(i) * size_t(w);
        const float* add = row(int64_t(i) + r + 1);
        const float* drop = row(int64_t(i) - r);
        for (int32_t c = 0; c < w; ++c) {
            o[c] = float(sum[size_t(c)] * scale);
            sum[size_t(c)] += add[c] - drop[c];
        }
    }
}

bool filter_gaussian_blur(const FilterImage& img, FilterImage& out, int32_t w, int32_t h, float sigma,
                          const PixelRect& keep) {
    if (!(sigma >= 0.5f) || w < 1 || h < 1) return false;
    const size_t n = size_t(w) * size_t(h);
    FilterPlanes planes(n * 4);
    const double s2 = double(sigma) * double(sigma);
    const double ideal = std::sqrt(12 * s2 / 3 + 1);
    int64_t wl = int64_t(std::min(ideal, 1e9));
    if (wl % 2 == 0) --wl;
    if (wl < 1) wl = 1;
    const int64_t wu = wl + 2;
    const double mf = (12 * s2 - 3.0 * double(wl) * double(wl) - 12.0 * double(wl) - 9) / (-4.0 * double(wl) - 4);
    const int64_t m = std::clamp<int64_t>(int64_t(std::lround(std::clamp(mf, -1e9, 1e9))), 0, 3);
    // The planes are blurred each on its own, all three passes at a time.
    svg_for_chunks(4, 1, uint64_t(4) * n * 6, [&](uint64_t b, uint64_t e, uint64_t) {
        for (uint64_t ch = b; ch < e; ++ch) {
            // This plane's channel, premultiplied as unpack_premul does it.
            float* plane = planes.data() + ch * n;
            const int shift = ch == 0 ? 16 : ch == 1 ? 8 : 0;
            for (size_t i = 0; i < n; ++i) {
                const uint32_t p = img[i];
                if (p == 0) continue;
                const float a = kByte.of[p >> 24];
                plane[i] = ch == 3 ? a : kByte.of[(p >> shift) & 255] * a;
            }
            for (int k = 0; k < 3; ++k) {
                const int32_t r = int32_t(((k < m ? wl : wu) - 1) / 2);
                if (r > 0) box_pass(plane, w, h, r);
            }
        }
    });
    svg_for_rows(keep.y0, keep.y1, uint64_t(std::max(keep.x1 - keep.x0, 0)) * 4, [&](int32_t y0, int32_t y1) {
        for (int32_t y = y0; y < y1; ++y)
            for (size_t i = size_t(y) * size_t(w) + size_t(keep.x0); i < size_t(y) * size_t(w) + size_t(keep.x1); ++i)
                out[i] = pack_premul({planes[i], planes[n + i], planes[2 * n + i], planes[3 * n + i]});
    });
    return true;
}

}  // namespace

FilterImage fe_gaussian_blur(const SvgNode& p, const FilterContext& ctx, const FilterInputs& in) {
    const FilterImage& src = input_of(p, in, "in");
    const std::vector<float> sd = parse_number_list(p.attr_ref("stddeviation"));
    const float v = sd.empty() ? 0 : sd.size() == 1 ? sd[0] : (sd[0] + sd[1]) / 2;
    FilterImage out = new_image(ctx);
    if (!filter_gaussian_blur(src, out, ctx.w, ctx.h, filter_length_to_device(ctx, v), ctx.subregion_pixels))
        return copy_subregion(src, ctx);
    return out;
}

namespace {

// Running maximum or minimum over a centred window of 2r + 1 with zeros
// past both ends, in blocks (prefix and suffix extremes), so the cost does
// not grow with the radius.
void extreme_line(const float* in, float* out, int32_t n, size_t stride, int32_t r, bool dilate,
                  std::vector<float>& g, std::vector<float>& hbuf) {
    const int64_t k = 2 * int64_t(r) + 1, len = int64_t(n) + 2 * int64_t(r);
    g.resize(size_t(len));
    hbuf.resize(size_t(len));
    auto pick = [dilate](float a, float b) { return dilate ? std::max(a, b) : std::min(a, b); };
    // The padded line once, into `hbuf` (each suffix extreme below reads
    // its own slot before writing it), so the scans below neither branch on
    // the ends nor divide to find their blocks.
    float* const p = hbuf.data();
    std::fill(p, p + r, 0.0f);
    for (int32_t i = 0; i < n; ++i) p[size_t(r) + size_t(i)] = in[size_t(i) * stride];
    std::fill(p + int64_t(r) + n, p + len, 0.0f);
    float* const pre = g.data();
    for (int64_t b0 = 0; b0 < len; b0 += k) {
        const int64_t b1 = std::min(len, b0 + k);
        pre[b0] = p[b0];
        for (int64_t i = b0 + 1; i < b1; ++i) pre[i] = pick(pre[i - 1], p[i]);
    }
    for (int64_t b0 = 0; b0 < len; b0 += k) {
        const int64_t b1 = std::min(len, b0 + k);
        for (int64_t i = b1 - 2; i >= b0; --i) p[i] = pick(p[i + 1], p[i]);
    }
    for (int32_t i = 0; i < n; ++i) out[size_t(i) * stride] = pick(p[size_t(i)], pre[size_t(int64_t(i) + k - 1)]);
}

}  // namespace

FilterImage fe_morphology(const SvgNode& p, const FilterContext& ctx, const FilterInputs& in) {
    const bool dilate = squash_lower(p.attr_ref("operator")) == "dilate";
    const std::vector<float> radius = parse_number_list(p.attr_ref("radius"));
    const float rx = radius.empty() ? 0 : radius[0], ry = radius.size() > 1 ? radius[1] : rx;
    auto device = [&](float v, int32_t extent) {
        const float d = filter_length_to_device(ctx, v);
        if (!(d >= 1)) return int32_t(0);
        // Windows wider than the canvas all see the same pixels and zeros.
        return int32_t(std::min(std::floor(d + 0.5f), float(extent)));
    };
    const int32_t dx = device(rx, ctx.w), dy = device(ry, ctx.h);
    const FilterImage& src = input_of(p, in, "in");
    if (dx == 0 && dy == 0) return copy_subregion(src, ctx);
    FilterImage out = new_image(ctx);
    // Maxima and minima are exact whichever way they are grouped, so only
    // the subregion is made, from the pixels its windows reach (past the
    // canvas, zeros as before).
    const PixelRect& r = ctx.subregion_pixels;
    if (r.x0 >= r.x1 || r.y0 >= r.y1) return out;
    const int32_t ex0 = std::max(0, r.x0 - dx), ex1 = int32_t(std::min<int64_t>(ctx.w, int64_t(r.x1) + dx));
    const int32_t ey0 = std::max(0, r.y0 - dy), ey1 = int32_t(std::min<int64_t>(ctx.h, int64_t(r.y1) + dy));
    const int32_t bw = ex1 - ex0, bh = ey1 - ey0;
    const size_t bn = size_t(bw) * size_t(bh);
    // Every value of both is written before it is read: no zeroing.
    MorphologyPlanes kept(bn * 8);
    float* planes_at = kept.data();
    float* scratch_at = planes_at + bn * 4;
    svg_for_rows(ey0, ey1, uint64_t(bw) * 2, [&](int32_t y0, int32_t y1) {
        for (int32_t y = y0; y < y1; ++y)
            for (int32_t x = ex0; x < ex1; ++x) {
                const PremulColour c = unpack_premul(src[size_t(y) * size_t(ctx.w) + size_t(x)]);
                const size_t at = size_t(y - ey0) * size_t(bw) + size_t(x - ex0);
                planes_at[at] = c.r;
                planes_at[bn + at] = c.g;
                planes_at[2 * bn + at] = c.b;
                planes_at[3 * bn + at] = c.a;
            }
    });
    const uint64_t h = uint64_t(bh), w = uint64_t(bw);
    // Rows of the four planes, then their columns, each line on its own.
    svg_for_chunks(4 * h, 16, 4 * bn * 4, [&](uint64_t b, uint64_t e, uint64_t) {
        std::vector<float> g, hb;
        for (uint64_t k = b; k < e; ++k) {
            const size_t at = size_t(k / h) * bn + size_t(k % h) * size_t(w);
            float* row = planes_at + at;
            float* to = scratch_at + at;
            if (dx == 0) std::copy(row, row + bw, to);
            else extreme_line(row, to, bw, 1, dx, dilate, g, hb);
        }
    });
    if (dy == 0) {
        std::swap(planes_at, scratch_at);
    } else {
        // Only the subregion's columns go down.
        const uint64_t cols = uint64_t(r.x1 - r.x0);
        svg_for_chunks(4 * cols, 16, 4 * bn * 4, [&](uint64_t b, uint64_t e, uint64_t) {
            std::vector<float> g, hb;
            for (uint64_t k = b; k < e; ++k) {
                const size_t at = size_t(k / cols) * bn + size_t(k % cols) + size_t(r.x0 - ex0);
                extreme_line(scratch_at + at, planes_at + at, bh, size_t(bw), dy, dilate, g, hb);
            }
        });
    }
    svg_for_rows(r.y0, r.y1, uint64_t(r.x1 - r.x0) * 4, [&](int32_t y0, int32_t y1) {
        for (int32_t y = y0; y < y1; ++y)
            for (int32_t x = r.x0; x < r.x1; ++x) {
                const size_t at = size_t(y - ey0) * size_t(bw) + size_t(x - ex0);
                out[size_t(y) * size_t(ctx.w) + size_t(x)] =
                    pack_premul({planes_at[at], planes_at[bn + at], planes_at[2 * bn + at], planes_at[3 * bn + at]});
            }
    });
    return out;
}

}  // namespace ovex::userland::velth::svg_fx
