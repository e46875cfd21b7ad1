// The filter graph: the region and unit systems, the standard inputs, named
// results, subregion clipping, and the walk that runs each primitive (the
// primitives live in svg_filter_colour, _spatial, _noise and _lighting).
#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <memory>
#include <set>

#include "ui/svg/svg_filter_internal.h"

namespace ovex::userland::velth {

using namespace svg_fx;

namespace {

// Every named result is a full-canvas image; a small hostile file naming
// hundreds of them would otherwise ask for gigabytes.
constexpr size_t kMaxFilterImages = 32;
// The pipeline's own images: the two sources, the previous output and the
// one being made.
constexpr size_t kPipelineImages = 4;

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
    if (!state.clip && !state.mask) {
        // At full strength an opaque pixel, or one over nothing, is copied;
        // a blend depends on the two pixels alone, and filter output over a
        // plain background repeats the same pair, so the last one is kept.
        svg_for_rows(y0, y1, uint64_t(x1 - x0) * 2, [&](int32_t r0, int32_t r1) {
            uint32_t last_s = 0, last_d = 0, last_out = 0;
            bool have_last = false;
            for (int32_t y = r0; y < r1; ++y) {
                const size_t row = size_t(y) * size_t(width);
                for (size_t i = row + size_t(x0); i < row + size_t(x1) && i < n; ++i) {
                    const uint32_t s = layer.pixels[i];
                    if ((s >> 24) == 0) continue;
                    uint32_t& d = pixels[i];
                    if ((s >> 24) == 255 || (d >> 24) == 0) {
                        d = s;
                        continue;
                    }
                    if (have_last && s == last_s && d == last_d) {
                        d = last_out;
                        continue;
                    }
                    last_s = s;
                    last_d = d;
                    svg_blend(*this, i, s, 1.0f);
                    last_out = d;
                    have_last = true;
                }
            }
        });
        return;
    }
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
