// The filter pipeline: the region and unit systems, the standard inputs,
// named results, subregion clipping, and the primitives that work pixel by
// pixel (flood, offset, composite, merge, blend, colour matrix, component
// transfer, tile) or over
// neighbourhoods (blur, morphology, convolution, lighting), noise and displacement.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <memory>
#include <set>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "ui/svg/svg_internal.h"

namespace ovex::userland::velth {

namespace {

using FilterImage = SvgPixels;
using FilterPlanes = std::vector<float, SvgZeroAllocator<float>>;

// Every named result is a full-canvas image; a small hostile file naming
// hundreds of them would otherwise ask for gigabytes.
constexpr size_t kMaxFilterImages = 32;
// The pipeline's own images: the two sources, the previous output and the
// one being made.
constexpr size_t kPipelineImages = 4;

struct PremulColour {
    float r = 0, g = 0, b = 0, a = 0;
};

struct PixelRect {
    int32_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    bool contains(int32_t x, int32_t y) const { return x >= x0 && x < x1 && y >= y0 && y < y1; }
};

// A primitive's result and the box outside which it is clear.
struct MadeImage {
    FilterImage pixels;
    int32_t box[4] = {0, 0, 0, 0};
};

struct FilterInputs {
    FilterImage source_graphic, source_alpha;  // the alpha only when a primitive reads it
    // A named result and the previous output are often the same image:
    // shared, not copied.
    std::map<std::string, std::shared_ptr<MadeImage>> results;
    std::shared_ptr<MadeImage> last;  // null before the first primitive: the source graphic
};

struct FilterContext {
    int32_t w = 0, h = 0;
    SvgMatrix filter_transform, state_transform;
    float bbox_x = 0, bbox_y = 0, bbox_width = 0, bbox_height = 0;
    bool filter_user = false, primitive_user = true;
    float viewport_width = 0, viewport_height = 0;
    float region[4] = {0, 0, 0, 0};
    PixelRect region_pixels;
    float subregion[4] = {0, 0, 0, 0};
    PixelRect subregion_pixels;
    SvgImagePool* pool = nullptr;
};

// A clear image of the canvas's size, a spare one when the render has it.
FilterImage new_image(const FilterContext& ctx) {
    const size_t n = size_t(ctx.w) * size_t(ctx.h);
    return ctx.pool ? ctx.pool->take(n) : FilterImage(n);
}

// v / 255 for every byte: the same floats the division gives, looked up, as
// this runs for every pixel of every input.
struct ByteFractions {
    float of[256];
    ByteFractions() {
        for (int v = 0; v < 256; ++v) of[v] = float(v) / 255.0f;
    }
};
const ByteFractions kByte;

[[gnu::always_inline]] inline PremulColour unpack_premul(uint32_t p) {
    PremulColour c;
    c.a = kByte.of[p >> 24];
    c.r = kByte.of[(p >> 16) & 255] * c.a;
    c.g = kByte.of[(p >> 8) & 255] * c.a;
    c.b = kByte.of[p & 255] * c.a;
    return c;
}

// Inlined: it runs once for every pixel every primitive makes.
[[gnu::always_inline]] inline uint32_t pack_premul(PremulColour c) {
    const float a = std::clamp(c.a, 0.0f, 1.0f);
#if defined(__SSE2__)
    // The three colour channels in one register: the same divisions,
    // clamps and roundings as below, lane by lane (a NaN clamps to 0 here
    // and rounds to 0 below, and x / 1 is x).
    if (!(a > 0)) return 0;
    __m128 v = _mm_set_ps(0.0f, c.r, c.g, c.b);
    if (a != 1) v = _mm_div_ps(v, _mm_set1_ps(a));
    v = _mm_min_ps(_mm_max_ps(v, _mm_setzero_ps()), _mm_set1_ps(1.0f));
    v = _mm_mul_ps(v, _mm_set1_ps(255.0f));
    const __m128i whole = _mm_cvttps_epi32(v);
    const __m128 half = _mm_cmpge_ps(_mm_sub_ps(v, _mm_cvtepi32_ps(whole)), _mm_set1_ps(0.5f));
    const __m128i rounded = _mm_sub_epi32(whole, _mm_castps_si128(half));  // a true lane is -1
    const __m128i bytes = _mm_packus_epi16(_mm_packs_epi32(rounded, rounded), _mm_setzero_si128());
    return svg_round_byte(a * 255) << 24 | (uint32_t(_mm_cvtsi128_si32(bytes)) & 0x00FFFFFFu);
#else
    float r = 0, g = 0, b = 0;
    if (a == 1) {  // dividing by 1 changes nothing
        r = std::clamp(c.r, 0.0f, 1.0f);
        g = std::clamp(c.g, 0.0f, 1.0f);
        b = std::clamp(c.b, 0.0f, 1.0f);
    } else if (a > 0) {
        r = std::clamp(c.r / a, 0.0f, 1.0f);
        g = std::clamp(c.g / a, 0.0f, 1.0f);
        b = std::clamp(c.b / a, 0.0f, 1.0f);
    }
    return svg_round_byte(a * 255) << 24 | svg_round_byte(r * 255) << 16 | svg_round_byte(g * 255) << 8 |
           svg_round_byte(b * 255);
#endif
}

PixelRect filter_pixel_rect(const SvgMatrix& t, float x, float y, float w, float h, int32_t width, int32_t height) {
    const float xs[4] = {x, x + w, x, x + w}, ys[4] = {y, y, y + h, y + h};
    float lx = 0, ly = 0, hx = 0, hy = 0;
    for (int i = 0; i < 4; ++i) {
        float px, py;
        t.apply(xs[i], ys[i], px, py);
        if (i == 0 || px < lx) lx = px;
        if (i == 0 || py < ly) ly = py;
        if (i == 0 || px > hx) hx = px;
        if (i == 0 || py > hy) hy = py;
    }
    // Clamped as floats first, so a huge or NaN corner cannot overflow the cast.
    auto to_int = [](float v, int32_t hi) { return int32_t(std::clamp(v, 0.0f, float(hi))); };
    PixelRect r;
    r.x0 = std::isnan(lx) ? width : to_int(std::floor(lx), width);
    r.y0 = std::isnan(ly) ? height : to_int(std::floor(ly), height);
    r.x1 = std::isnan(hx) ? 0 : to_int(std::ceil(hx), width);
    r.y1 = std::isnan(hy) ? 0 : to_int(std::ceil(hy), height);
    return r;
}

const FilterImage& resolve_filter_input(const FilterInputs& in, const std::string& value) {
    if (value == "SourceGraphic") return in.source_graphic;
    if (value == "SourceAlpha") return in.source_alpha;
    const auto it = in.results.find(value);
    if (it != in.results.end()) return it->second->pixels;
    return in.last ? in.last->pixels : in.source_graphic;
}

const FilterImage& input_of(const SvgNode& p, const FilterInputs& in, std::string_view attr) {
    return resolve_filter_input(in, p.attr_ref(attr));
}

// Runs fn(y, x0, x1) over each row of the primitive's subregion, the rows
// shared over the worker threads. Outside the subregion a primitive's result
// is cleared anyway, so only these pixels are worth making.
template <class F>
void for_subregion(const FilterContext& ctx, uint64_t pixel_work, F&& fn) {
    const PixelRect& r = ctx.subregion_pixels;
    if (r.x0 >= r.x1) return;
    svg_for_rows(r.y0, r.y1, uint64_t(r.x1 - r.x0) * pixel_work, [&](int32_t y0, int32_t y1) {
        for (int32_t y = y0; y < y1; ++y) fn(y, r.x0, r.x1);
    });
}

// The input itself, as far as the subregion goes: a primitive that passes
// its input through makes no more than the others.
FilterImage copy_subregion(const FilterImage& src, const FilterContext& ctx) {
    FilterImage out = new_image(ctx);
    for_subregion(ctx, 1, [&](int32_t y, int32_t x0, int32_t x1) {
        const size_t row = size_t(y) * size_t(ctx.w);
        std::copy(src.begin() + ptrdiff_t(row + size_t(x0)), src.begin() + ptrdiff_t(row + size_t(x1)),
                  out.begin() + ptrdiff_t(row + size_t(x0)));
    });
    return out;
}

FilterImage fe_flood(const SvgNode& p, const FilterContext& ctx) {
    uint32_t colour = 0xFF000000u;
    const std::string text = svg_property(p, "flood-color");
    if (!text.empty() && !svg_read_colour(text, colour)) colour = 0xFF000000u;
    const float opacity = parse_opacity(svg_property(p, "flood-opacity"), 1);
    const uint32_t pixel = svg_round_byte(float(colour >> 24) * opacity) << 24 | (colour & 0x00FFFFFFu);
    FilterImage out = new_image(ctx);
    const PixelRect& r = ctx.subregion_pixels;
    for (int32_t y = r.y0; y < r.y1; ++y)
        std::fill(out.begin() + (size_t(y) * size_t(ctx.w) + size_t(r.x0)),
                  out.begin() + (size_t(y) * size_t(ctx.w) + size_t(r.x1)), pixel);
    return out;
}

// lroundf for a shift; out-of-range values are clamped first, as no shift
// beyond the canvas can show anything.
int32_t round_shift(float v) {
    if (!(v == v)) return 0;
    v = std::clamp(v, -1e7f, 1e7f);
    return int32_t(v < 0 ? -std::floor(-v + 0.5f) : std::floor(v + 0.5f));
}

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

template <typename Fn>
FilterImage per_pixel(const FilterContext& ctx, const FilterImage& a, const FilterImage& b, Fn fn) {
    FilterImage out = new_image(ctx);
    // Most of a layer is empty: both inputs empty give one answer, made once.
    const uint32_t empty = fn(PremulColour{}, PremulColour{});
    for_subregion(ctx, 4, [&](int32_t y, int32_t x0, int32_t x1) {
        // The result depends on the two pixels alone: a run of equal pairs
        // (a flat shape over a flat fill) is worked out once.
        uint32_t last_a = 0, last_b = 0, last_out = empty;
        for (int32_t x = x0; x < x1; ++x) {
            const size_t i = size_t(y) * size_t(ctx.w) + size_t(x);
            if (a[i] != last_a || b[i] != last_b) {
                last_a = a[i];
                last_b = b[i];
                last_out = last_a == 0 && last_b == 0 ? empty : fn(unpack_premul(last_a), unpack_premul(last_b));
            }
            out[i] = last_out;
        }
    });
    return out;
}

PremulColour scale(PremulColour c, float k) { return {c.r * k, c.g * k, c.b * k, c.a * k}; }
PremulColour add(PremulColour x, PremulColour y) { return {x.r + y.r, x.g + y.g, x.b + y.b, x.a + y.a}; }
PremulColour over(PremulColour a, PremulColour b) { return add(a, scale(b, 1 - a.a)); }

float arithmetic_channel(const float k[4], float i1, float i2) {
    return std::clamp(k[0] * i1 * i2 + k[1] * i1 + k[2] * i2 + k[3], 0.0f, 1.0f);
}

FilterImage fe_composite(const SvgNode& p, const FilterContext& ctx, const FilterInputs& in) {
    const std::string op = squash_lower(p.attr_ref("operator"));
    const FilterImage& a_img = input_of(p, in, "in");
    const FilterImage& b_img = input_of(p, in, "in2");
    if (op == "arithmetic") {
        float k[4];
        const char* names[4] = {"k1", "k2", "k3", "k4"};
        for (int i = 0; i < 4; ++i) k[i] = parse_float_or(p.attr_ref(names[i]), 0);
        FilterImage out = new_image(ctx);
        for_subregion(ctx, 4, [&](int32_t y, int32_t x0, int32_t x1) {
            uint32_t last_a = 0, last_b = 0, last_out = 0;
            bool have = false;
            for (int32_t x = x0; x < x1; ++x) {
                const size_t i = size_t(y) * size_t(ctx.w) + size_t(x);
                if (!have || a_img[i] != last_a || b_img[i] != last_b) {
                    last_a = a_img[i];
                    last_b = b_img[i];
                    have = true;
                    const PremulColour a = unpack_premul(last_a), b = unpack_premul(last_b);
                    last_out = pack_premul({arithmetic_channel(k, a.r, b.r), arithmetic_channel(k, a.g, b.g),
                                            arithmetic_channel(k, a.b, b.b), arithmetic_channel(k, a.a, b.a)});
                }
                out[i] = last_out;
            }
        });
        return out;
    }
    int mode = 0;
    if (op == "in") mode = 1;
    if (op == "out") mode = 2;
    if (op == "atop") mode = 3;
    if (op == "xor") mode = 4;
    return per_pixel(ctx, a_img, b_img, [mode](PremulColour a, PremulColour b) {
        switch (mode) {
        case 1:
            return pack_premul(scale(a, b.a));
        case 2:
            return pack_premul(scale(a, 1 - b.a));
        case 3: {
            PremulColour c = add(scale(a, b.a), scale(b, 1 - a.a));
            c.a = b.a;
            return pack_premul(c);
        }
        case 4:
            return pack_premul(add(scale(a, 1 - b.a), scale(b, 1 - a.a)));
        default:
            return pack_premul(over(a, b));
        }
    });
}

uint32_t merge_over(uint32_t d, uint32_t s) {
    const uint32_t sa8 = s >> 24;
    if (sa8 == 0) return d;
    if (sa8 == 255 || (d >> 24) == 0) return s;
    const float as = float(sa8) / 255.0f, ad = float(d >> 24) / 255.0f, ao = as + ad * (1 - as);
    auto channel = [&](int shift) {
        return svg_round_byte((float((d >> shift) & 255) * ad * (1 - as) + float((s >> shift) & 255) * as) / ao)
               << shift;
    };
    return svg_round_byte(ao * 255) << 24 | channel(16) | channel(8) | channel(0);
}

FilterImage fe_merge(const SvgNode& p, const FilterContext& ctx, const FilterInputs& in) {
    FilterImage out = new_image(ctx);
    std::vector<const FilterImage*> nodes;
    for (const auto& child : p.children)
        if (child->element && child->name == "femergenode") nodes.push_back(&input_of(*child, in, "in"));
    for_subregion(ctx, 2 * nodes.size() + 1, [&](int32_t y, int32_t x0, int32_t x1) {
        const size_t row = size_t(y) * size_t(ctx.w);
        for (const FilterImage* src : nodes)
            for (size_t i = row + size_t(x0); i < row + size_t(x1); ++i)
                if ((*src)[i] >> 24) out[i] = merge_over(out[i], (*src)[i]);
    });
    return out;
}

FilterImage fe_blend(const SvgNode& p, const FilterContext& ctx, const FilterInputs& in) {
    const std::string m = squash_lower(p.attr_ref("mode"));
    int mode = 0;
    if (m == "multiply") mode = 1;
    if (m == "screen") mode = 2;
    if (m == "darken") mode = 3;
    if (m == "lighten") mode = 4;
    return per_pixel(ctx, input_of(p, in, "in"), input_of(p, in, "in2"), [mode](PremulColour a, PremulColour b) {
        if (mode == 0) return pack_premul(over(a, b));
        auto channel = [&](float ca, float cb) {
            float term = 0;
            switch (mode) {
            case 1:
                term = ca * cb;
                break;
            case 2:
                term = ca * b.a + cb * a.a - ca * cb;
                break;
            case 3:
                term = std::min(ca * b.a, cb * a.a);
                break;
            default:
                term = std::max(ca * b.a, cb * a.a);
            }
            return (1 - b.a) * ca + (1 - a.a) * cb + term;
        };
        return pack_premul({channel(a.r, b.r), channel(a.g, b.g), channel(a.b, b.b), a.a + b.a - a.a * b.a});
    });
}

FilterImage fe_color_matrix(const SvgNode& p, const FilterContext& ctx, const FilterInputs& in) {
    const std::string type = squash_lower(p.attr_ref("type"));
    const std::vector<float> values = parse_number_list(p.attr_ref("values"));
    const FilterImage& src = input_of(p, in, "in");
    if (type == "luminancetoalpha") {
        FilterImage out = new_image(ctx);
        for_subregion(ctx, 2, [&](int32_t y, int32_t x0, int32_t x1) {
            for (size_t i = size_t(y) * size_t(ctx.w) + size_t(x0); i < size_t(y) * size_t(ctx.w) + size_t(x1); ++i) {
                const PremulColour c = unpack_premul(src[i]);
                out[i] = pack_premul({0, 0, 0, 0.2126f * c.r + 0.7152f * c.g + 0.0722f * c.b});
            }
        });
        return out;
    }
    float m[20] = {0};
    if (type == "matrix") {
        if (values.size() != 20) return copy_subregion(src, ctx);
        std::copy(values.begin(), values.end(), m);
    } else if (type == "saturate" || type == "huerotate") {
        float rows[3][3];
        if (type == "saturate") {
            const float s = values.empty() ? 1 : values[0];
            const float r[3][3] = {{0.213f + 0.787f * s, 0.715f - 0.715f * s, 0.072f - 0.072f * s},
                                   {0.213f - 0.213f * s, 0.715f + 0.285f * s, 0.072f - 0.072f * s},
                                   {0.213f - 0.213f * s, 0.715f - 0.715f * s, 0.072f + 0.928f * s}};
            std::copy(&r[0][0], &r[0][0] + 9, &rows[0][0]);
        } else {
            const float angle = (values.empty() ? 0 : values[0]) * 3.1415927f / 180;
            const float c = std::cos(angle), s = std::sin(angle);
            const float r[3][3] = {
                {0.213f + 0.787f * c - 0.213f * s, 0.715f - 0.715f * c - 0.715f * s, 0.072f - 0.072f * c + 0.928f * s},
                {0.213f - 0.213f * c + 0.143f * s, 0.715f + 0.285f * c + 0.140f * s, 0.072f - 0.072f * c - 0.283f * s},
                {0.213f - 0.213f * c - 0.787f * s, 0.715f - 0.715f * c + 0.715f * s, 0.072f + 0.928f * c + 0.072f * s}};
            std::copy(&r[0][0], &r[0][0] + 9, &rows[0][0]);
        }
        for (int k = 0; k < 3; ++k)
            for (int j = 0; j < 3; ++j) m[k * 5 + j] = rows[k][j];
        m[18] = 1;
    } else {
        return copy_subregion(src, ctx);
    }
    FilterImage out = new_image(ctx);
    for_subregion(ctx, 4, [&](int32_t y, int32_t x0, int32_t x1) {
        // A pixel's result depends on it alone: runs of one colour are worked out once.
        uint32_t last_in = 0, last_out = 0;
        bool have = false;
        for (size_t i = size_t(y) * size_t(ctx.w) + size_t(x0); i < size_t(y) * size_t(ctx.w) + size_t(x1); ++i) {
            // The matrix works on straight colour.
            const uint32_t px = src[i];
            if (have && px == last_in) {
                out[i] = last_out;
                continue;
            }
            const float c[4] = {kByte.of[(px >> 16) & 255], kByte.of[(px >> 8) & 255], kByte.of[px & 255],
                                kByte.of[px >> 24]};
            float o[4];
            for (int k = 0; k < 4; ++k)
                o[k] = std::clamp(m[k * 5] * c[0] + m[k * 5 + 1] * c[1] + m[k * 5 + 2] * c[2] + m[k * 5 + 3] * c[3] +
                                      m[k * 5 + 4],
                                  0.0f, 1.0f);
            out[i] = pack_premul({o[0] * o[3], o[1] * o[3], o[2] * o[3], o[3]});
            last_in = px;
            last_out = out[i];
            have = true;
        }
    });
    return out;
}

struct TransferFunction {
    int type = 0;  // identity, table, discrete, linear, gamma
    std::vector<float> table_values;
    float slope = 1, intercept = 0, amplitude = 1, exponent = 1, offset = 0;

    float evaluate(float c) const {
        const size_t n = table_values.size();
        float v = c;
        if (type == 1 && n == 1) {
            v = table_values[0];
        } else if (type == 1 && n > 1) {
            const float pos = c * float(n - 1);
            size_t k = pos <= 0 ? 0 : size_t(std::min(std::floor(pos), float(n - 2)));
            k = std::min(k, n - 2);
            v = table_values[k] + (pos - float(k)) * (table_values[k + 1] - table_values[k]);
        } else if (type == 2 && n > 0) {
            const float pos = c * float(n);
            const size_t k = pos <= 0 ? 0 : size_t(std::min(std::floor(pos), float(n - 1)));
            v = table_values[std::min(k, n - 1)];
        } else if (type == 3) {
            v = slope * c + intercept;
        } else if (type == 4) {
            v = amplitude * std::pow(c, exponent) + offset;
        }
        return std::clamp(v, 0.0f, 1.0f);
    }
};

FilterImage fe_component_transfer(const SvgNode& p, const FilterContext& ctx, const FilterInputs& in) {
    TransferFunction f[4];  // r, g, b, a
    static const char* const kNames[4] = {"fefuncr", "fefuncg", "fefuncb", "fefunca"};
    for (const auto& child : p.children) {
        if (!child->element) continue;
        int ch = -1;
        for (int k = 0; k < 4; ++k)
            if (child->name == kNames[k]) ch = k;
        if (ch < 0) continue;
        const std::string type = squash_lower(child->attr_ref("type"));
        TransferFunction& t = f[ch];
        if (type == "table" || type == "discrete") {
            t.type = type == "table" ? 1 : 2;
            t.table_values = parse_number_list(child->attr_ref("tablevalues"));
        } else if (type == "linear") {
            t.type = 3;
            t.slope = parse_float_or(child->attr_ref("slope"), 1);
            t.intercept = parse_float_or(child->attr_ref("intercept"), 0);
        } else if (type == "gamma") {
            t.type = 4;
            t.amplitude = parse_float_or(child->attr_ref("amplitude"), 1);
            t.exponent = parse_float_or(child->attr_ref("exponent"), 1);
            t.offset = parse_float_or(child->attr_ref("offset"), 0);
        }
    }
    const FilterImage& src = input_of(p, in, "in");
    // An opaque pixel's alpha, and so what its channels are scaled by, is
    // the same for all: each channel's result then depends on its own byte
    // alone (the packing treats the channels apart), worked out here once
    // per byte value by the same steps as below.
    const float one = kByte.of[255], opaque_a = f[3].evaluate(one);
    uint32_t opaque[3][256];
    uint32_t opaque_alpha = 0;
    for (int v = 0; v < 256; ++v)
        for (int k = 0; k < 3; ++k) {
            const float x = f[k].evaluate(one > 0 ? kByte.of[v] * one / one : 0) * opaque_a;
            const uint32_t packed = pack_premul({x, x, x, opaque_a});
            const int shift = 16 - 8 * k;
            opaque[k][v] = ((packed >> shift) & 255u) << shift;
            opaque_alpha = packed & 0xFF000000u;
        }
    FilterImage out = new_image(ctx);
    for_subregion(ctx, 8, [&](int32_t y, int32_t x0, int32_t x1) {
        // A pixel's result depends on it alone: runs of one colour are worked out once.
        uint32_t last_in = 0, last_out = 0;
        bool have = false;
        for (size_t i = size_t(y) * size_t(ctx.w) + size_t(x0); i < size_t(y) * size_t(ctx.w) + size_t(x1); ++i) {
            const uint32_t px = src[i];
            if (have && px == last_in) {
                out[i] = last_out;
                continue;
            }
            if ((px >> 24) == 255) {
                out[i] = opaque_alpha | opaque[0][(px >> 16) & 255] | opaque[1][(px >> 8) & 255] | opaque[2][px & 255];
                continue;
            }
            const PremulColour c = unpack_premul(px);
            const float a = f[3].evaluate(c.a);
            auto colour = [&](const TransferFunction& t, float v) { return t.evaluate(c.a > 0 ? v / c.a : 0) * a; };
            out[i] = pack_premul({colour(f[0], c.r), colour(f[1], c.g), colour(f[2], c.b), a});
            last_in = src[i];
            last_out = out[i];
            have = true;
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

// Perlin gradient noise over a 256-entry lattice, seeded by the minimal
// standard generator. Integer seeding and only add, multiply and sqrt on
// doubles, so every build draws the same noise to the bit.
struct TurbulenceState {
    int32_t seed = 1;
    int32_t lattice[514];
    double gradient[4][514][2];

    int32_t next() {
        seed = 16807 * (seed % 127773) - 2836 * (seed / 127773);
        if (seed <= 0) seed += 2147483647;
        return seed;
    }

    void init(int32_t s) {
        if (s < 1) s = 1 - (s % 2147483646);
        if (s == 2147483647) s = 2147483646;
        seed = s;
        for (int k = 0; k < 4; ++k)
            for (int i = 0; i < 256; ++i) {
                lattice[i] = i;
                const double gx = double((next() % 512) - 256) / 256;
                const double gy = double((next() % 512) - 256) / 256;
                const double len = std::sqrt(gx * gx + gy * gy);
                gradient[k][i][0] = len > 0 ? gx / len : 0;
                gradient[k][i][1] = len > 0 ? gy / len : 0;
            }
        for (int i = 255; i >= 1; --i) std::swap(lattice[i], lattice[next() % 256]);
        for (int i = 0; i < 258; ++i) {
            lattice[256 + i] = lattice[i];
            for (int k = 0; k < 4; ++k) {
                gradient[k][256 + i][0] = gradient[k][i][0];
                gradient[k][256 + i][1] = gradient[k][i][1];
            }
        }
    }

    struct Stitch {
        int64_t width = 0, height = 0, wrap_x = 0, wrap_y = 0;
    };

    // The four channels' noise at one point: the lattice cell and the
    // weights are the same for each, only the gradients differ.
    void noise4(double vx, double vy, const Stitch* st, double out[4]) const {
        const double tx = vx + 4096, ty = vy + 4096;
        int64_t bx0 = int64_t(tx), by0 = int64_t(ty);
        int64_t bx1 = bx0 + 1, by1 = by0 + 1;
        const double rx0 = tx - double(bx0), rx1 = rx0 - 1, ry0 = ty - double(by0), ry1 = ry0 - 1;
        if (st) {
            if (bx0 >= st->wrap_x) bx0 -= st->width;
            if (bx1 >= st->wrap_x) bx1 -= st->width;
            if (by0 >= st->wrap_y) by0 -= st->height;
            if (by1 >= st->wrap_y) by1 -= st->height;
        }
        bx0 &= 255;
        bx1 &= 255;
        by0 &= 255;
        by1 &= 255;
        const int32_t i = lattice[bx0], j = lattice[bx1];
        const int32_t b00 = lattice[i + by0], b10 = lattice[j + by0], b01 = lattice[i + by1], b11 = lattice[j + by1];
        const double sx = rx0 * rx0 * (3 - 2 * rx0), sy = ry0 * ry0 * (3 - 2 * ry0);
        for (int k = 0; k < 4; ++k) {
            const auto& g = gradient[k];
            double u = rx0 * g[b00][0] + ry0 * g[b00][1], v = rx1 * g[b10][0] + ry0 * g[b10][1];
            const double a = u + sx * (v - u);
            u = rx0 * g[b01][0] + ry1 * g[b01][1];
            v = rx1 * g[b11][0] + ry1 * g[b11][1];
            const double b = u + sx * (v - u);
            out[k] = a + sy * (b - a);
        }
    }

    // The frequencies and stitching that every point of one primitive shares.
    struct Setup {
        double fx = 0, fy = 0;
        int octaves = 1;
        bool fractal = false, stitch = false;
        Stitch st;
    };

    static Setup setup(double fx, double fy, int octaves, bool fractal, bool stitch, const double tile[4]) {
        Setup s;
        s.octaves = octaves;
        s.fractal = fractal;
        s.stitch = stitch;
        if (stitch) {
            auto adjust = [](double f, double size) {
                if (f == 0) return f;
                const double lo = std::floor(size * f) / size, hi = std::ceil(size * f) / size;
                return f / lo < hi / f ? lo : hi;
            };
            fx = adjust(fx, tile[2]);
            fy = adjust(fy, tile[3]);
            // Clamped as doubles: a hostile tile must not overflow the casts.
            auto trunc = [](double v) { return int64_t(std::clamp(v, -1e15, 1e15)); };
            s.st.width = trunc(tile[2] * fx + 0.5);
            s.st.wrap_x = trunc(tile[0] * fx + 4096 + double(s.st.width));
            s.st.height = trunc(tile[3] * fy + 0.5);
            s.st.wrap_y = trunc(tile[1] * fy + 4096 + double(s.st.height));
        }
        s.fx = fx;
        s.fy = fy;
        return s;
    }

    // The four channels' sums over the octaves at (x, y).
    void turbulence4(const Setup& s, double x, double y, double sum[4]) const {
        Stitch st = s.st;
        double vx = x * s.fx, vy = y * s.fy, ratio = 1;
        for (int k = 0; k < 4; ++k) sum[k] = 0;
        for (int o = 0; o < s.octaves; ++o) {
            double n[4];
            noise4(vx, vy, s.stitch ? &st : nullptr, n);
            for (int k = 0; k < 4; ++k) sum[k] += s.fractal ? n[k] / ratio : std::fabs(n[k]) / ratio;
            vx *= 2;
            vy *= 2;
            ratio *= 2;
            if (s.stitch) {
                st.width *= 2;
                st.height *= 2;
                st.wrap_x = 2 * st.wrap_x - 4096;
                st.wrap_y = 2 * st.wrap_y - 4096;
            }
        }
    }
};

SvgMatrix inverse_or_identity(const SvgMatrix& t) {
    SvgMatrix q;
    return t.invert(q) ? q : SvgMatrix();
}

FilterImage fe_turbulence(const SvgNode& p, const FilterContext& ctx) {
    FilterImage out = new_image(ctx);
    const std::vector<float> freq = parse_number_list(p.attr_ref("basefrequency"));
    const double fx = std::max(0.0f, freq.empty() ? 0 : freq[0]);
    const double fy = std::max(0.0f, freq.size() > 1 ? freq[1] : freq.empty() ? 0 : freq[0]);
    const float oct = parse_float_or(p.attr_ref("numoctaves"), 1);
    const int octaves = oct >= 10 ? 10 : oct < 1 ? 1 : int(oct);
    const double seed = std::clamp(svg_atof(p.attr_ref("seed")), -2147483646.0, 2147483646.0);
    auto state = std::make_unique<TurbulenceState>();
    state->init(int32_t(seed));
    const bool fractal = squash_lower(p.attr_ref("type")) == "fractalnoise";
    const bool stitch =
        squash_lower(p.attr_ref("stitchtiles")) == "stitch" && ctx.subregion[2] > 0 && ctx.subregion[3] > 0;
    const double tile[4] = {ctx.subregion[0], ctx.subregion[1], ctx.subregion[2], ctx.subregion[3]};
    const SvgMatrix q = inverse_or_identity(ctx.filter_transform);
    const TurbulenceState::Setup setup = TurbulenceState::setup(fx, fy, octaves, fractal, stitch, tile);
    const TurbulenceState& noise = *state;
    for_subregion(ctx, uint64_t(octaves) * 16, [&](int32_t y, int32_t x0, int32_t x1) {
        for (int32_t x = x0; x < x1; ++x) {
            float px, py;
            q.apply(float(x) + 0.5f, float(y) + 0.5f, px, py);
            double v[4];
            noise.turbulence4(setup, px, py, v);
            uint32_t bytes[4];
            for (int k = 0; k < 4; ++k) {
                const double b = fractal ? (v[k] * 255 + 255) / 2 : v[k] * 255;
                bytes[k] = b <= 0 ? 0 : b >= 255 ? 255 : uint32_t(b + 0.5);
            }
            out[size_t(y) * size_t(ctx.w) + size_t(x)] = bytes[3] << 24 | bytes[0] << 16 | bytes[1] << 8 | bytes[2];
        }
    });
    return out;
}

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
    const float fx0 = std::floor(ex), fy0 = std::floor(ey);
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
        const int64_t c0 = int64_t(std::floor(ex)), r0 = int64_t(std::floor(ey));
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
    for_subregion(ctx, 8, [&](int32_t y, int32_t x0, int32_t x1) {
        if (col_hi < 0 || row_clear(y)) return;
        for (int32_t x = x0; x < x1; ++x) {
            if (column_clear(x)) continue;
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

float number_or(const SvgNode& el, std::string_view name, float fallback) {
    const std::string& v = el.attr_ref(name);
    return v.empty() ? fallback : float(svg_atof(v));
}

// Diffuse or specular Phong shading of the input's alpha taken as a height
// field, with Sobel normals that go one-sided at the canvas edges.
FilterImage filter_lighting(const FilterImage& in, const SvgNode& p, bool specular, const FilterContext& ctx) {
    const int32_t w = ctx.w, h = ctx.h;
    FilterImage out = new_image(ctx);
    const float surface = number_or(p, "surfacescale", 1);
    const float constant = number_or(p, specular ? "specularconstant" : "diffuseconstant", 1);
    const float spec_exp = number_or(p, "specularexponent", 1);
    uint32_t colour = 0xFFFFFFFFu;
    const std::string lc = svg_property(p, "lighting-color");
    if (lc.empty() || !svg_read_colour(lc, colour)) colour = 0xFFFFFFFFu;
    const float cr = float((colour >> 16) & 255) / 255.0f, cg = float((colour >> 8) & 255) / 255.0f,
                cb = float(colour & 255) / 255.0f;
    const SvgNode* light = nullptr;
    for (const auto& child : p.children)
        if (child->element &&
            (child->name == "fedistantlight" || child->name == "fepointlight" || child->name == "fespotlight")) {
            light = child.get();
            break;
        }
    if (!light) return out;
    const int kind = light->name == "fedistantlight" ? 0 : light->name == "fepointlight" ? 1 : 2;
    float dir[3] = {0, 0, 0}, pos[3] = {0, 0, 0}, aim[3] = {0, 0, 0};
    float spot_exp = 1, cone = -2;
    if (kind == 0) {
        const double az = svg_atof(light->attr_ref("azimuth")) * 0.017453292519943295;
        const double el = svg_atof(light->attr_ref("elevation")) * 0.017453292519943295;
        dir[0] = float(std::cos(az) * std::cos(el));
        dir[1] = float(std::sin(az) * std::cos(el));
        dir[2] = float(std::sin(el));
    } else {
        pos[0] = float(svg_atof(light->attr_ref("x")));
        pos[1] = float(svg_atof(light->attr_ref("y")));
        pos[2] = float(svg_atof(light->attr_ref("z")));
        if (kind == 2) {
            spot_exp = number_or(*light, "specularexponent", 1);
            const float d[3] = {float(svg_atof(light->attr_ref("pointsatx"))) - pos[0],
                                float(svg_atof(light->attr_ref("pointsaty"))) - pos[1],
                                float(svg_atof(light->attr_ref("pointsatz"))) - pos[2]};
            const float len = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
            if (len > 0)
                for (int k = 0; k < 3; ++k) aim[k] = d[k] / len;
            if (light->has_attr("limitingconeangle"))
                cone = float(std::cos(svg_atof(light->attr_ref("limitingconeangle")) * 0.017453292519943295));
        }
    }
    const SvgMatrix& t = ctx.filter_transform;
    SvgMatrix q;
    if (std::fabs(t.a * t.d - t.b * t.c) < 1e-12f || !t.invert(q)) q = SvgMatrix();
    const std::vector<float> units = parse_number_list(p.attr_ref("kernelunitlength"));
    float kx = 0, ky = 0;
    if (!units.empty() && units[0] > 0) {
        kx = units[0];
        ky = units.size() > 1 && units[1] > 0 ? units[1] : kx;
        if (!ctx.primitive_user) {
            kx *= ctx.bbox_width;
            ky *= ctx.bbox_height;
        }
    } else {
        kx = std::sqrt(q.a * q.a + q.b * q.b);
        ky = std::sqrt(q.c * q.c + q.d * q.d);
    }
    if (!(kx > 0)) kx = 1;
    if (!(ky > 0)) ky = 1;
    auto alpha = [&](int64_t y, int64_t x) {
        x = std::clamp<int64_t>(x, 0, w - 1);
        y = std::clamp<int64_t>(y, 0, h - 1);
        return kByte.of[in[size_t(y) * size_t(w) + size_t(x)] >> 24];
    };
    for_subregion(ctx, 16, [&](int32_t i, int32_t j0, int32_t j1) {
        const int rc = i == 0 ? 0 : i == h - 1 ? 2 : 1;  // top, middle, bottom
        for (int32_t j = j0; j < j1; ++j) {
            const int cc = j == 0 ? 0 : j == w - 1 ? 2 : 1;  // left, middle, right
            // Columns (or rows) differenced, and the weights across them.
            const int64_t lo_x = cc == 0 ? j : j - 1, hi_x = cc == 2 ? j : j + 1;
            const int64_t lo_y = rc == 0 ? i : i - 1, hi_y = rc == 2 ? i : i + 1;
            // Away from the edges no index needs clamping: the same sums
            // straight from the three rows.
            auto inner = [&](int64_t y, int64_t x) { return kByte.of[in[size_t(y) * size_t(w) + size_t(x)] >> 24]; };
            auto column_weighted = [&](int64_t x) {
                if (rc == 1 && cc == 1) return inner(i - 1, x) + 2 * inner(i, x) + inner(i + 1, x);
                if (rc == 0) return 2 * alpha(i, x) + alpha(i + 1, x);
                if (rc == 2) return alpha(i - 1, x) + 2 * alpha(i, x);
                return alpha(i - 1, x) + 2 * alpha(i, x) + alpha(i + 1, x);
            };
            auto row_weighted = [&](int64_t y) {
                if (rc == 1 && cc == 1) return inner(y, j - 1) + 2 * inner(y, j) + inner(y, j + 1);
                if (cc == 0) return 2 * alpha(y, j) + alpha(y, j + 1);
                if (cc == 2) return alpha(y, j - 1) + 2 * alpha(y, j);
                return alpha(y, j - 1) + 2 * alpha(y, j) + alpha(y, j + 1);
            };
            const float sumx = column_weighted(hi_x) - column_weighted(lo_x);
            const float sumy = row_weighted(hi_y) - row_weighted(lo_y);
            const bool corner = rc != 1 && cc != 1;
            const float fx = corner ? 2.0f / 3 : rc != 1 ? 1.0f / 3 : cc != 1 ? 0.5f : 0.25f;
            const float fy = corner ? 2.0f / 3 : rc != 1 ? 0.5f : cc != 1 ? 1.0f / 3 : 0.25f;
            float n[3] = {-surface * fx / kx * sumx, -surface * fy / ky * sumy, 1};
            // On a flat surface the normal is already (0, 0, 1): its length
            // is exactly 1 and the division would change nothing.
            if (sumx != 0 || sumy != 0) {
                const float nl = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
                for (float& v : n) v /= nl;
            }
            float l[3] = {dir[0], dir[1], dir[2]};
            float lr = cr, lg = cg, lb = cb;
            if (kind != 0) {
                float px, py;
                q.apply(float(j) + 0.5f, float(i) + 0.5f, px, py);
                l[0] = pos[0] - px;
                l[1] = pos[1] - py;
                l[2] = pos[2] - surface * alpha(i, j);
                const double len = std::sqrt(double(l[0]) * l[0] + double(l[1]) * l[1] + double(l[2]) * l[2]);
                if (!(len > 0)) {
                    if (!specular) out[size_t(i) * size_t(w) + size_t(j)] = 0xFF000000u;
                    continue;
                }
                for (float& v : l) v = float(v / len);
                if (kind == 2) {
                    const float c = -(aim[0] * l[0] + aim[1] * l[1] + aim[2] * l[2]);
                    if (c < 0 || c < cone) {
                        lr = lg = lb = 0;
                    } else {
                        const float k = std::pow(c, spot_exp);
                        lr *= k;
                        lg *= k;
                        lb *= k;
                    }
                }
            }
            PremulColour px;
            if (!specular) {
                const float v = constant * (n[0] * l[0] + n[1] * l[1] + n[2] * l[2]);
                px = {std::clamp(v * lr, 0.0f, 1.0f), std::clamp(v * lg, 0.0f, 1.0f), std::clamp(v * lb, 0.0f, 1.0f),
                      1};
            } else {
                const float hv[3] = {l[0], l[1], l[2] + 1};
                const float hl = std::sqrt(hv[0] * hv[0] + hv[1] * hv[1] + hv[2] * hv[2]);
                float d = 0;
                if (hl > 0) {
                    const float x = (n[0] * hv[0] + n[1] * hv[1] + n[2] * hv[2]) / hl;
                    if (x > 0) d = constant * std::pow(x, spec_exp);
                }
                const float sr = d * lr, sg = d * lg, sb = d * lb;
                const float a = std::clamp(std::max({sr, sg, sb}), 0.0f, 1.0f);
                px = {a * sr, a * sg, a * sb, a};
            }
            out[size_t(i) * size_t(w) + size_t(j)] = pack_premul(px);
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
    velth_for_chunks(4, 1, uint64_t(4) * n * 6, [&](uint64_t b, uint64_t e, uint64_t) {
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

FilterImage fe_gaussian_blur(const SvgNode& p, const FilterContext& ctx, const FilterInputs& in) {
    const FilterImage& src = input_of(p, in, "in");
    const std::vector<float> sd = parse_number_list(p.attr_ref("stddeviation"));
    const float v = sd.empty() ? 0 : sd.size() == 1 ? sd[0] : (sd[0] + sd[1]) / 2;
    FilterImage out = new_image(ctx);
    if (!filter_gaussian_blur(src, out, ctx.w, ctx.h, filter_length_to_device(ctx, v), ctx.subregion_pixels))
        return copy_subregion(src, ctx);
    return out;
}

// Running maximum or minimum over a centred window of 2r + 1 with zeros
// past both ends, in blocks (prefix and suffix extremes), so the cost does
// not grow with the radius.
void extreme_line(const float* in, float* out, int32_t n, size_t stride, int32_t r, bool dilate,
                  std::vector<float>& g, std::vector<float>& hbuf) {
    const int64_t k = 2 * int64_t(r) + 1, len = int64_t(n) + 2 * int64_t(r);
    g.resize(size_t(len));
    hbuf.resize(size_t(len));
    auto pick = [dilate](float a, float b) { return dilate ? std::max(a, b) : std::min(a, b); };
    auto padded = [&](int64_t i) { return i < r || i >= int64_t(r) + n ? 0.0f : in[size_t(i - r) * stride]; };
    for (int64_t i = 0; i < len; ++i) g[size_t(i)] = i % k == 0 ? padded(i) : pick(g[size_t(i - 1)], padded(i));
    for (int64_t i = len - 1; i >= 0; --i)
        hbuf[size_t(i)] = (i % k == k - 1 || i == len - 1) ? padded(i) : pick(hbuf[size_t(i + 1)], padded(i));
    for (int32_t i = 0; i < n; ++i) out[size_t(i) * stride] = pick(hbuf[size_t(i)], g[size_t(int64_t(i) + k - 1)]);
}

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
    FilterPlanes planes(bn * 4), scratch(bn * 4);
    svg_for_rows(ey0, ey1, uint64_t(bw) * 2, [&](int32_t y0, int32_t y1) {
        for (int32_t y = y0; y < y1; ++y)
            for (int32_t x = ex0; x < ex1; ++x) {
                const PremulColour c = unpack_premul(src[size_t(y) * size_t(ctx.w) + size_t(x)]);
                const size_t at = size_t(y - ey0) * size_t(bw) + size_t(x - ex0);
                planes[at] = c.r;
                planes[bn + at] = c.g;
                planes[2 * bn + at] = c.b;
                planes[3 * bn + at] = c.a;
            }
    });
    const uint64_t h = uint64_t(bh), w = uint64_t(bw);
    // Rows of the four planes, then their columns, each line on its own.
    velth_for_chunks(4 * h, 16, 4 * bn * 4, [&](uint64_t b, uint64_t e, uint64_t) {
        std::vector<float> g, hb;
        for (uint64_t k = b; k < e; ++k) {
            const size_t at = size_t(k / h) * bn + size_t(k % h) * size_t(w);
            float* row = planes.data() + at;
            float* to = scratch.data() + at;
            if (dx == 0) std::copy(row, row + bw, to);
            else extreme_line(row, to, bw, 1, dx, dilate, g, hb);
        }
    });
    if (dy == 0) {
        planes.swap(scratch);
    } else {
        // Only the subregion's columns go down.
        const uint64_t cols = uint64_t(r.x1 - r.x0);
        velth_for_chunks(4 * cols, 16, 4 * bn * 4, [&](uint64_t b, uint64_t e, uint64_t) {
            std::vector<float> g, hb;
            for (uint64_t k = b; k < e; ++k) {
                const size_t at = size_t(k / cols) * bn + size_t(k % cols) + size_t(r.x0 - ex0);
                extreme_line(scratch.data() + at, planes.data() + at, bh, size_t(bw), dy, dilate, g, hb);
            }
        });
    }
    svg_for_rows(r.y0, r.y1, uint64_t(r.x1 - r.x0) * 4, [&](int32_t y0, int32_t y1) {
        for (int32_t y = y0; y < y1; ++y)
            for (int32_t x = r.x0; x < r.x1; ++x) {
                const size_t at = size_t(y - ey0) * size_t(bw) + size_t(x - ex0);
                out[size_t(y) * size_t(ctx.w) + size_t(x)] =
                    pack_premul({planes[at], planes[bn + at], planes[2 * bn + at], planes[3 * bn + at]});
            }
    });
    return out;
}

FilterImage run_primitive(const SvgNode& p, const FilterContext& ctx, const FilterInputs& in) {
    const std::string& n = p.name;
    if (n == "feflood") return fe_flood(p, ctx);
    if (n == "feoffset") return fe_offset(p, ctx, in);
    if (n == "fecomposite") return fe_composite(p, ctx, in);
    if (n == "femerge") return fe_merge(p, ctx, in);
    if (n == "feblend") return fe_blend(p, ctx, in);
    if (n == "fecolormatrix") return fe_color_matrix(p, ctx, in);
    if (n == "fegaussianblur") return fe_gaussian_blur(p, ctx, in);
    if (n == "femorphology") return fe_morphology(p, ctx, in);
    if (n == "feconvolvematrix") return fe_convolve_matrix(p, ctx, in);
    if (n == "fecomponenttransfer") return fe_component_transfer(p, ctx, in);
    if (n == "fetile") return fe_tile(p, ctx, in);
    if (n == "feturbulence") return fe_turbulence(p, ctx);
    if (n == "fedisplacementmap") return fe_displacement_map(p, ctx, in);
    if (n == "fediffuselighting" || n == "fespecularlighting")
        return filter_lighting(input_of(p, in, "in"), p, n == "fespecularlighting", ctx);
    return copy_subregion(input_of(p, in, "in"), ctx);
}

// Clears every pixel outside `r`. Only pixels that hold something are
// written, so the untouched, still shared zero pages of a fresh image stay so.
void clear_outside(FilterImage& img, const PixelRect& r, int32_t w, int32_t h) {
    auto clear = [](uint32_t* from, uint32_t* to) {
        for (uint32_t* p = from; p < to; ++p)
            if (*p) *p = 0;
    };
    svg_for_rows(0, h, uint64_t(w) / 8 + 1, [&](int32_t y0, int32_t y1) {
        for (int32_t y = y0; y < y1; ++y) {
            uint32_t* row = img.data() + size_t(y) * size_t(w);
            if (y < r.y0 || y >= r.y1 || r.x0 >= r.x1) {
                clear(row, row + w);
                continue;
            }
            clear(row, row + r.x0);
            clear(row + r.x1, row + w);
        }
    });
}

// Whether any primitive of `filter` reads the source's alpha.
bool reads_source_alpha(const SvgNode& node) {
    for (const auto& child : node.children) {
        if (!child->element) continue;
        if (child->attr_ref("in") == "SourceAlpha" || child->attr_ref("in2") == "SourceAlpha") return true;
        if (reads_source_alpha(*child)) return true;
    }
    return false;
}

}  // namespace

void SvgCanvas::apply_filter(const SvgNode& filter, const SvgState& state, const SvgNode& element, SvgViewport& vp) {
    if (width < 1 || height < 1) return;
    // Counted before any work: a filter whose named results would pass the
    // image budget is left off, as one without primitives is.
    std::set<std::string> names;
    bool any_primitive = false;
    for (const auto& child : filter.children) {
        if (!child->element) continue;
        any_primitive = true;
        if (!child->attr_ref("result").empty()) names.insert(child->attr_ref("result"));
        if (names.size() + kPipelineImages > kMaxFilterImages) return;
    }
    if (!any_primitive) return;

    FilterContext ctx;
    ctx.w = width;
    ctx.h = height;
    ctx.state_transform = state.transform;
    ctx.viewport_width = vp.width;
    ctx.viewport_height = vp.height;
    float x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    const bool has_geometry = element_bounds(element, SvgMatrix(), x0, y0, x1, y1, vp.root ? *vp.root : element, 0,
                                             vp.use_count);
    ctx.bbox_x = x0;
    ctx.bbox_y = y0;
    ctx.bbox_width = x1 - x0;
    ctx.bbox_height = y1 - y0;
    ctx.filter_user = squash_lower(filter.attr_ref("filterunits")) == "userspaceonuse";
    float* reg = ctx.region;
    if (ctx.filter_user) {
        ctx.filter_transform = state.transform;
        reg[0] = parse_number_or_percent(filter.attr_ref("x"), -0.1f * vp.width, true, vp.width);
        reg[1] = parse_number_or_percent(filter.attr_ref("y"), -0.1f * vp.height, true, vp.height);
        reg[2] = parse_number_or_percent(filter.attr_ref("width"), 1.2f * vp.width, true, vp.width);
        reg[3] = parse_number_or_percent(filter.attr_ref("height"), 1.2f * vp.height, true, vp.height);
    } else {
        if (!has_geometry) return;
        ctx.filter_transform =
            state.transform.multiply(SvgMatrix(ctx.bbox_width, 0, 0, ctx.bbox_height, ctx.bbox_x, ctx.bbox_y));
        reg[0] = parse_number_or_percent(filter.attr_ref("x"), -0.1f, false, 0);
        reg[1] = parse_number_or_percent(filter.attr_ref("y"), -0.1f, false, 0);
        reg[2] = parse_number_or_percent(filter.attr_ref("width"), 1.2f, false, 0);
        reg[3] = parse_number_or_percent(filter.attr_ref("height"), 1.2f, false, 0);
    }
    ctx.region_pixels = filter_pixel_rect(ctx.filter_transform, reg[0], reg[1], reg[2], reg[3], width, height);
    ctx.primitive_user = squash_lower(filter.attr_ref("primitiveunits")) != "objectboundingbox";

    static const char* const kSub[4] = {"x", "y", "width", "height"};
    auto subregion_of = [&](const SvgNode& p) {
        for (int k = 0; k < 4; ++k) {
            ctx.subregion[k] = reg[k];
            if (!p.has_attr(kSub[k])) continue;
            const float ref = k % 2 == 0 ? vp.width : vp.height;
            ctx.subregion[k] = parse_number_or_percent(p.attr_ref(kSub[k]), reg[k], ctx.filter_user, ref);
        }
        return filter_pixel_rect(ctx.filter_transform, ctx.subregion[0], ctx.subregion[1], ctx.subregion[2],
                                 ctx.subregion[3], width, height);
    };
    if (vp.filter_budget) {
        // The pixels the chain works over, taken before any work: a blur
        // runs over the whole canvas, every other primitive its subregion.
        int64_t work = 0;
        for (const auto& child : filter.children) {
            if (!child->element) continue;
            const PixelRect r = subregion_of(*child);
            work += child->name == "fegaussianblur" ? int64_t(width) * height
                                                     : int64_t(std::max(r.x1 - r.x0, 0)) * std::max(r.y1 - r.y0, 0);
        }
        if (work > *vp.filter_budget) return;
        *vp.filter_budget -= work;
    }

    ctx.pool = vp.images;
    // What the layer holds lies inside the box painted so far.
    const int32_t painted[4] = {drawn[0], drawn[1], drawn[2], drawn[3]};
    FilterInputs in;
    if (reads_source_alpha(filter)) {
        in.source_alpha = new_image(ctx);
        // Only the painted box holds anything to take the alpha of.
        const int32_t ax0 = std::clamp(painted[0], 0, width), ax1 = std::clamp(painted[2], 0, width);
        const int32_t ay0 = std::clamp(painted[1], 0, height), ay1 = std::clamp(painted[3], 0, height);
        if (ax0 < ax1)
            svg_for_rows(ay0, ay1, uint64_t(ax1 - ax0), [&](int32_t y0, int32_t y1) {
                for (int32_t y = y0; y < y1; ++y) {
                    const size_t row = size_t(y) * size_t(width);
                    for (size_t i = row + size_t(ax0); i < row + size_t(ax1); ++i)
                        if (pixels[i]) in.source_alpha[i] = pixels[i] & 0xFF000000u;
                }
            });
    }
    // The layer's pixels are the source from here on; the filter's output
    // replaces them at the end.
    in.source_graphic = std::move(pixels);
    PixelRect last_extent;
    // An image no step can read any more goes back to the render's spares.
    auto release = [&](std::shared_ptr<MadeImage>& image) {
        if (image && image.use_count() == 1 && vp.images)
            vp.images->give(std::move(image->pixels), width, height, image->box);
        image.reset();
    };
    for (const auto& child : filter.children) {
        if (!child->element) continue;
        const SvgNode& p = *child;
        ctx.subregion_pixels = subregion_of(p);
        FilterImage out = run_primitive(p, ctx, in);
        // Every primitive makes only its subregion's pixels: the rest is clear.
        const PixelRect& sr = ctx.subregion_pixels;
        auto made = std::make_shared<MadeImage>(MadeImage{std::move(out), {sr.x0, sr.y0, sr.x1, sr.y1}});
        if (!p.attr_ref("result").empty()) {
            std::shared_ptr<MadeImage> old = std::move(in.results[p.attr_ref("result")]);
            in.results[p.attr_ref("result")] = made;
            release(old);
        }
        std::shared_ptr<MadeImage> old = std::move(in.last);
        in.last = std::move(made);
        release(old);
        last_extent = ctx.subregion_pixels;
    }
    // An output already confined to a part of the region needs no clearing.
    const PixelRect& rg = ctx.region_pixels;
    const bool inside = last_extent.x0 >= last_extent.x1 || last_extent.y0 >= last_extent.y1 ||
                        (last_extent.x0 >= rg.x0 && last_extent.x1 <= rg.x1 && last_extent.y0 >= rg.y0 &&
                         last_extent.y1 <= rg.y1);
    if (!inside) clear_outside(in.last->pixels, rg, width, height);
    pixels = std::move(in.last->pixels);
    in.last.reset();
    for (auto& named : in.results) release(named.second);
    if (vp.images) {
        vp.images->give(std::move(in.source_graphic), width, height, painted);
        vp.images->give(std::move(in.source_alpha), width, height, painted);
    }
    live[0] = ctx.region_pixels.x0;
    live[1] = ctx.region_pixels.y0;
    live[2] = ctx.region_pixels.x1;
    live[3] = ctx.region_pixels.y1;
    drawn[0] = drawn[1] = drawn[2] = drawn[3] = 0;
    grow_drawn(live[0], live[1], live[2], live[3]);
}

void SvgCanvas::composite_layer(const SvgCanvas& layer, const SvgState& state) {
    const size_t n = std::min(pixels.size(), layer.pixels.size());
    const int32_t x0 = std::max(layer.live[0], 0), x1 = std::min({layer.live[2], width, layer.width});
    const int32_t y0 = std::max(layer.live[1], 0), y1 = std::min({layer.live[3], height, layer.height});
    if (x0 >= x1 || layer.width != width) return;
    grow_drawn(x0, y0, x1, y1);
    svg_for_rows(y0, y1, uint64_t(x1 - x0) * 2, [&](int32_t r0, int32_t r1) {
        for (int32_t y = r0; y < r1; ++y) {
            const size_t row = size_t(y) * size_t(width);
            for (size_t i = row + size_t(x0); i < row + size_t(x1) && i < n; ++i) {
                const uint32_t s = layer.pixels[i];
                if ((s >> 24) == 0) continue;
                if (state.clip && (i >= state.clip->size() || !(*state.clip)[i])) continue;
                const float f = state.mask ? float(i < state.mask->size() ? (*state.mask)[i] : 0) / 255.0f : 1.0f;
                svg_blend(*this, i, s, f);
            }
        }
    });
}

}  // namespace ovex::userland::velth
