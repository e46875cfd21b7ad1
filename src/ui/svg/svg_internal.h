// What the SVG renderer's files share: the canvas, the graphics state, the
// geometry and the paint step.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "core/parallel/chunk_pool.h"
#include "hal/memory_hint.h"
#include "ui/svg/svg_math.h"
#include "ui/svg/svg_node.h"

namespace ovex::userland::velth {

struct SvgPoint {
    float x = 0, y = 0;
};

struct SvgContour {
    std::vector<SvgPoint> points;
    uint8_t closed = 0;
    void push(float x, float y) { points.push_back({x, y}); }
    void arc_to(float x0, float y0, float rx, float ry, float rotation, bool large, bool sweep, float x, float y);
};

// Takes zeroed memory from calloc and leaves value-initialised elements as
// they came: the system hands large blocks over as untouched zero pages, so
// a big canvas costs memory only where something is drawn. Only for
// trivially copyable elements that are never shrunk and regrown in place.
template <class T>
struct SvgZeroAllocator {
    using value_type = T;
    SvgZeroAllocator() = default;
    template <class U>
    SvgZeroAllocator(const SvgZeroAllocator<U>&) noexcept {}
    T* allocate(size_t n) {
        void* p = std::calloc(n ? n : 1, sizeof(T));
        if (!p) throw std::bad_alloc();
        // A canvas is written in large runs: large pages take far fewer faults.
        if (n * sizeof(T) >= (size_t(4) << 20)) ovex::hal::advise_large_buffer(p, n * sizeof(T));
        return static_cast<T*>(p);
    }
    void deallocate(T* p, size_t) noexcept { std::free(p); }
    template <class U>
    void construct(U*) noexcept {}  // calloc's zero already
    template <class U, class A, class... More>
    void construct(U* p, A&& a, More&&... more) {
        ::new (static_cast<void*>(p)) U(std::forward<A>(a), std::forward<More>(more)...);
    }
    template <class U>
    bool operator==(const SvgZeroAllocator<U>&) const noexcept {
        return true;
    }
};

using SvgPixels = std::vector<uint32_t, SvgZeroAllocator<uint32_t>>;
using SvgBytes = std::vector<uint8_t, SvgZeroAllocator<uint8_t>>;

// Full-canvas images one render hands from one filtered element to the
// next. Each comes back with the box its pixels may lie in and is cleared
// there, so a picture with many filtered elements clears the few pixels
// each used rather than taking and clearing whole fresh images. Used by the
// render's own thread only; a few are kept, the rest freed.
struct SvgImagePool {
    std::vector<SvgPixels> spare;
    SvgPixels take(size_t n) {
        for (size_t i = 0; i < spare.size(); ++i)
            if (spare[i].size() == n) {
                SvgPixels out = std::move(spare[i]);
                spare.erase(spare.begin() + ptrdiff_t(i));
                return out;
            }
        return SvgPixels(n);
    }
    // `box` is x0, y0, x1, y1: everything outside it must already be clear.
    void give(SvgPixels&& img, int32_t width, int32_t height, const int32_t box[4]) {
        // Enough for a filter chain's named results: one dropped here is one
        // the next filtered element takes fresh, a page fault per page.
        if (spare.size() >= 8 || img.empty() || width < 1 || size_t(width) * size_t(height) != img.size()) return;
        const int32_t x0 = std::clamp(box[0], 0, width), x1 = std::clamp(box[2], 0, width);
        const int32_t y0 = std::clamp(box[1], 0, height), y1 = std::clamp(box[3], 0, height);
        if (x0 < x1)
            for (int32_t y = y0; y < y1; ++y)
                std::fill(img.begin() + ptrdiff_t(size_t(y) * size_t(width) + size_t(x0)),
                          img.begin() + ptrdiff_t(size_t(y) * size_t(width) + size_t(x1)), 0u);
        spare.push_back(std::move(img));
    }
};

struct SvgState;
struct SvgViewport;

struct SvgCanvas {
    int32_t width = 0, height = 0;
    SvgPixels pixels;
    SvgBytes coverage;
    int32_t cover_x0 = 0, cover_y0 = 0, cover_x1 = 0, cover_y1 = 0;
    // x0, y0, x1, y1 of the part of `pixels` that may hold anything: a
    // filter clears all outside its region, so compositing looks no further.
    int32_t live[4] = {0, 0, 0, 0};
    // x0, y0, x1, y1 around every pixel painted or composited so far (empty
    // while x0 >= x1): the downsample reads nothing outside it.
    int32_t drawn[4] = {0, 0, 0, 0};
    void grow_drawn(int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
        if (x0 >= x1 || y0 >= y1) return;
        if (drawn[0] >= drawn[2]) {
            drawn[0] = x0;
            drawn[1] = y0;
            drawn[2] = x1;
            drawn[3] = y1;
            return;
        }
        drawn[0] = std::min(drawn[0], x0);
        drawn[1] = std::min(drawn[1], y0);
        drawn[2] = std::max(drawn[2], x1);
        drawn[3] = std::max(drawn[3], y1);
    }

    SvgCanvas(int32_t w, int32_t h)
        : width(w), height(h), pixels(size_t(w) * size_t(h)), coverage(size_t(w) * size_t(h)), live{0, 0, w, h} {}
    // A canvas over `clear`, which must hold w x h pixels, all zero.
    SvgCanvas(int32_t w, int32_t h, SvgPixels&& clear)
        : width(w), height(h), pixels(std::move(clear)), coverage(size_t(w) * size_t(h)), live{0, 0, w, h} {}
    // The same, over `clear_coverage` too (w x h bytes, all zero).
    SvgCanvas(int32_t w, int32_t h, SvgPixels&& clear, SvgBytes&& clear_coverage)
        : width(w), height(h), pixels(std::move(clear)), coverage(std::move(clear_coverage)), live{0, 0, w, h} {}
    void cover_span(int32_t x0, int32_t x1, int32_t y);  // columns x0..x1-1 of row y
    void grow_cover_bounds(int32_t x0, int32_t x1, int32_t y);
    void cover_polygons(const std::vector<SvgContour>& contours, bool even_odd);
    void cover_disc(float cx, float cy, float radius);
    // Sets one coverage byte when (x, y) lies inside, growing the bounds.
    void mark_pixel(int32_t x, int32_t y);
    // Runs `filter`'s primitives over this layer, which holds `element` drawn alone.
    void apply_filter(const SvgNode& filter, const SvgState& state, const SvgNode& element, SvgViewport& viewport);
    // Blends `layer` (same size) in through the state's clip and mask.
    void composite_layer(const SvgCanvas& layer, const SvgState& state);
};

struct SvgPaint {
    uint8_t kind = 0;
    uint32_t colour = 0xFF000000u;
    std::string ref;
};

using SvgBuffer = std::shared_ptr<const SvgBytes>;

struct SvgState {
    SvgPaint fill, stroke;
    float stroke_width = 1, fill_opacity = 1, stroke_opacity = 1, opacity = 1;
    uint32_t color = 0xFF000000u;
    SvgMatrix transform;
    SvgBuffer clip, mask;
    float font_size = 16;
    uint8_t bold = 0, italic = 0;
    std::string font_family;
    float letter_spacing = 0;
    uint8_t in_filter = 0;
};

struct SvgViewport {
    const SvgNode* root = nullptr;
    float width = 0, height = 0;
    int32_t use_count = 0;
    int32_t marker_count = 0;  // marker instances attempted in this render
    // Pattern tiles and mask contents being drawn around this point: one met
    // again inside its own content must not start over, and chains of
    // distinct ones stop at kSvgServerNesting.
    std::vector<const SvgNode*> servers;
    // Pixels of clip, mask and pattern scratch canvases this render may still
    // make, shared by the copies handed to tiles and masks: a hostile
    // document fanning out references cannot multiply the work without end.
    int64_t* scratch_budget = nullptr;
    SvgImagePool* images = nullptr;  // the render's spare filter images, if any
    // Pixels the render's filter primitives may still work over, shared like
    // the scratch budget: a long chain of primitives cannot run without end.
    int64_t* filter_budget = nullptr;
};

inline constexpr int64_t kSvgScratchBudget = int64_t(16) * 16777216;
// A picture's filters may together work over this many times its canvas's
// pixels, and never over more than the scratch budget's; a filter that
// would pass what is left is left off.
inline constexpr int64_t kSvgFilterCanvases = 64;

// Takes `pixels` from the render's scratch budget; false when it is spent.
inline bool take_scratch(SvgViewport& vp, int64_t pixels) {
    if (!vp.scratch_budget) return true;
    if (*vp.scratch_budget < pixels) {
        *vp.scratch_budget = 0;
        return false;
    }
    *vp.scratch_budget -= pixels;
    return true;
}

// lroundf (halves away from zero) without the library call, which showed as
// a third of the paint time; exact for |v| below 2^23, clamped to 0..255
// as every caller wants a channel byte.
inline uint32_t svg_round_byte(float v) {
    if (!(v > 0)) return 0;
    if (v >= 255) return 255;
    const int32_t i = int32_t(v);
    return uint32_t(i + (v - float(i) >= 0.5f ? 1 : 0));
}

// std::floor without the library call where the target has no rounding
// instruction; the same value for every float (a zero's sign aside, which
// no caller keeps). At and past 2^23 a float is already whole.
inline float svg_floor(float v) {
    if (!(std::fabs(v) < 8388608.0f)) return v;
    const float t = float(int32_t(v));
    return t > v ? t - 1 : t;
}

// A pixel index from a coordinate already floored or ceiled, limited to
// lo..hi before the cast: a huge, infinite or NaN value (NaN gives lo) never
// reaches the conversion, which has no answer for it.
template <class T>
inline int32_t svg_pixel_index(T v, int32_t lo, int32_t hi) {
    if (!(v > T(lo))) return lo;
    if (!(v < T(hi))) return hi;
    return int32_t(v);
}

// Below this much work (in the callers' units, about a sample painted) a
// loop runs on the calling thread: waking the workers costs more than a
// fraction of a millisecond of painting saves, above all on a busy machine.
inline constexpr uint64_t kSvgParallelWork = uint64_t(1) << 20;

// velth_for_chunks with the renderer's own threshold for small work, and
// chunks grown until each holds about that much: a worker woken for less
// spends more time waking and warming its caches than it saves, so a
// picture of a few milliseconds takes a few threads rather than all.
template <class F>
void svg_for_chunks(uint64_t total, uint64_t chunk, uint64_t work, F&& fn) {
    if (work < kSvgParallelWork) {
        for (uint64_t b = 0; b < total; b += chunk) fn(b, std::min(total, b + chunk), uint64_t(0));
        return;
    }
    const uint64_t pieces = std::max<uint64_t>(1, work / kSvgParallelWork);
    chunk = std::max(chunk, (total + pieces - 1) / pieces);
    velth_for_chunks(total, chunk, work, fn);
}

// Runs fn(y0, y1) over the rows [begin, end) in bands of `band` rows on the
// process's worker threads, `row_work` being a row's rough cost. Each pixel
// still takes the same steps whichever thread reaches it, so the picture
// does not depend on how the rows are shared out.
template <class F>
void svg_for_rows(int32_t begin, int32_t end, uint64_t row_work, int32_t band, F&& fn) {
    if (end <= begin) return;
    const uint64_t rows = uint64_t(end - begin);
    svg_for_chunks(rows, uint64_t(band), rows * row_work, [&](uint64_t b, uint64_t e, uint64_t) {
        fn(begin + int32_t(b), begin + int32_t(e));
    });
}

// The same in bands of eight rows.
template <class F>
void svg_for_rows(int32_t begin, int32_t end, uint64_t row_work, F&& fn) {
    svg_for_rows(begin, end, row_work, 8, std::forward<F>(fn));
}

inline constexpr int kSvgUseBudget = 256;
inline constexpr size_t kSvgServerNesting = 4;

// Source-over of `s`, its alpha scaled by `factor`, onto one pixel.
inline void svg_blend(SvgCanvas& canvas, size_t index, uint32_t s, float factor) {
    const uint32_t a = svg_round_byte(float(s >> 24) * factor);
    if (a == 0) return;
    const uint32_t n = (s & 0x00FFFFFFu) | (a << 24);
    uint32_t& d = canvas.pixels[index];
    if (a >= 255 || (d >> 24) == 0) {
        d = n;
        return;
    }
    const float sa = float(a) / 255.0f, da = float(d >> 24) / 255.0f, k = 1 - sa, oa = k * da + sa;
    auto channel = [&](int shift) {
        const float dc = float((d >> shift) & 0xFF), sc = float((n >> shift) & 0xFF);
        return svg_round_byte((dc * da * k + sc * sa) / oa) << shift;
    };
    d = (svg_round_byte(oa * 255) << 24) | channel(16) | channel(8) | channel(0);
}

// Attributes and references.
std::string style_declaration(const SvgNode& el, std::string_view name);
std::string svg_property(const SvgNode& el, std::string_view name);
bool parse_paint(std::string_view value, uint32_t current, SvgPaint& out);
std::string url_reference_id(std::string_view value);
float parse_opacity(std::string_view value, float fallback);
const SvgNode* find_element_by_id(const SvgNode& start, std::string_view id, int depth);
std::string href_id(const SvgNode& el);
SvgBuffer intersect_clips(const SvgBuffer& old_clip, const SvgBuffer& new_clip);
SvgBuffer multiply_masks(const SvgBuffer& old_mask, const SvgBuffer& new_mask);

// Geometry.
std::vector<SvgContour> shape_contours(const SvgNode& el);
std::vector<SvgContour> parse_path_data(std::string_view d);
void cubic_to(SvgContour& c, SvgPoint p0, SvgPoint p1, SvgPoint p2, SvgPoint p3);
void corner_arc(SvgContour& c, float cx, float cy, float rx, float ry, float start);
// `use_count` is the render's use budget, shared with the walk.
bool element_bounds(const SvgNode& el, const SvgMatrix& m, float& min_x, float& min_y, float& max_x, float& max_y,
                    const SvgNode& root, int depth, int32_t& use_count);

// Raster.
void stroke_segment(SvgCanvas& canvas, SvgPoint a, SvgPoint b, float half);
void stroke_contours(SvgCanvas& canvas, const std::vector<SvgContour>& contours, float width);

// The walk and the paint step.
void render_element(SvgCanvas& canvas, const SvgNode& el, SvgState state, SvgViewport& viewport, int depth,
                    bool used);
SvgBuffer build_clip_buffer(const SvgNode& clip_path, const SvgState& state, const SvgNode& element,
                            SvgViewport& viewport, int32_t width, int32_t height);
// Null when the mask is already being drawn further out (it is then ignored).
SvgBuffer build_mask_buffer(const SvgNode& mask, const SvgState& state, const SvgNode& element,
                            SvgViewport& viewport, int32_t width, int32_t height);
// Markers at the vertices of `contours`, already in canvas pixels.
void draw_markers(SvgCanvas& canvas, const SvgNode& el, const std::vector<SvgContour>& contours,
                  const SvgState& state, SvgViewport& viewport, int depth);
float marker_orient_angle(const SvgNode& marker, float direction, bool is_start);
void paint_coverage(SvgCanvas& canvas, const SvgPaint& paint, float alpha, const SvgState& state,
                    SvgViewport& viewport, float min_x, float min_y, float max_x, float max_y);

}  // namespace ovex::userland::velth
