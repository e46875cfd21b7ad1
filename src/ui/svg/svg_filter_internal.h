// What the filter pipeline's files share: the images a primitive reads and
// makes, the context it runs in, the colour packing every pixel goes
// through, and the primitives the graph runs.
#pragma once

#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "ui/svg/svg_internal.h"

namespace ovex::userland::velth::svg_fx {
using FilterImage = SvgPixels;
using FilterPlanes = std::vector<float, SvgZeroAllocator<float>>;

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
inline FilterImage new_image(const FilterContext& ctx) {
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
inline const ByteFractions kByte;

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

inline PremulColour scale(PremulColour c, float k) { return {c.r * k, c.g * k, c.b * k, c.a * k}; }
inline PremulColour add(PremulColour x, PremulColour y) { return {x.r + y.r, x.g + y.g, x.b + y.b, x.a + y.a}; }

inline const FilterImage& resolve_filter_input(const FilterInputs& in, const std::string& value) {
    if (value == "SourceGraphic") return in.source_graphic;
    if (value == "SourceAlpha") return in.source_alpha;
    const auto it = in.results.find(value);
    if (it != in.results.end()) return it->second->pixels;
    return in.last ? in.last->pixels : in.source_graphic;
}

inline const FilterImage& input_of(const SvgNode& p, const FilterInputs& in, std::string_view attr) {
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
inline FilterImage copy_subregion(const FilterImage& src, const FilterContext& ctx) {
    FilterImage out = new_image(ctx);
    for_subregion(ctx, 1, [&](int32_t y, int32_t x0, int32_t x1) {
        const size_t row = size_t(y) * size_t(ctx.w);
        std::copy(src.begin() + ptrdiff_t(row + size_t(x0)), src.begin() + ptrdiff_t(row + size_t(x1)),
                  out.begin() + ptrdiff_t(row + size_t(x0)));
    });
    return out;
}

inline SvgMatrix inverse_or_identity(const SvgMatrix& t) {
    SvgMatrix q;
    return t.invert(q) ? q : SvgMatrix();
}

// The primitives, each making a full-canvas image clear outside the subregion.
FilterImage fe_flood(const SvgNode& p, const FilterContext& ctx);
FilterImage fe_composite(const SvgNode& p, const FilterContext& ctx, const FilterInputs& in);
FilterImage fe_merge(const SvgNode& p, const FilterContext& ctx, const FilterInputs& in);
FilterImage fe_blend(const SvgNode& p, const FilterContext& ctx, const FilterInputs& in);
FilterImage fe_color_matrix(const SvgNode& p, const FilterContext& ctx, const FilterInputs& in);
FilterImage fe_component_transfer(const SvgNode& p, const FilterContext& ctx, const FilterInputs& in);
FilterImage fe_offset(const SvgNode& p, const FilterContext& ctx, const FilterInputs& in);
FilterImage fe_tile(const SvgNode& p, const FilterContext& ctx, const FilterInputs& in);
FilterImage fe_displacement_map(const SvgNode& p, const FilterContext& ctx, const FilterInputs& in);
FilterImage fe_convolve_matrix(const SvgNode& p, const FilterContext& ctx, const FilterInputs& in);
FilterImage fe_gaussian_blur(const SvgNode& p, const FilterContext& ctx, const FilterInputs& in);
FilterImage fe_morphology(const SvgNode& p, const FilterContext& ctx, const FilterInputs& in);
FilterImage fe_turbulence(const SvgNode& p, const FilterContext& ctx);
FilterImage filter_lighting(const FilterImage& in, const SvgNode& p, bool specular, const FilterContext& ctx);

}  // namespace ovex::userland::velth::svg_fx
