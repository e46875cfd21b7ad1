// The entry (viewport, supersampling, box downsampling) and the element
// walk that hands the graphics state down the tree.
#include "ui/svg/svg_render.h"

#include <cmath>
#include <mutex>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "ui/svg/svg_internal.h"
#include "ui/svg/svg_text.h"

namespace ovex::userland::velth {

namespace {

bool read_viewbox(const std::string& text, float vb[4]) {
    if (text.empty()) return false;
    NumberCursor cur(text);
    for (int i = 0; i < 4; ++i)
        if (!cur.next_number(vb[i])) return false;
    return vb[2] > 0 && vb[3] > 0;
}

const std::string& viewbox_attr(const SvgNode& el) {
    const std::string& lower = el.attr_ref("viewbox");
    return lower.empty() ? el.attr_ref("viewBox") : lower;
}

bool never_drawn(const std::string& name) {
    static const char* const kNames[] = {"defs",   "clippath", "mask",  "lineargradient", "radialgradient",
                                         "pattern", "marker",  "style", "title",          "desc",
                                         "metadata", "filter", "script"};
    for (const char* n : kNames)
        if (name == n) return true;
    return false;
}

SvgMatrix translation(float x, float y) { return SvgMatrix(1, 0, 0, 1, x, y); }

// Canvas memory the last renders left, all zero, for the next render of any
// thread. A fresh canvas of many megabytes cost the kernel a fault and a page
// clear per page on every render; these are cleared only where the picture
// was drawn, and mostly while the downsample reads them anyway. Filter and
// mask images are kept too, as a filter chain holds several at once. One
// store for the process, under a lock: renders on many threads keep no more
// than one does, and a thread's end frees nothing (nor runs any destructor).
struct CanvasStore {
    std::mutex lock;
    SvgPixels pixels;
    SvgBytes coverage;
    std::vector<SvgPixels> images;  // most recent first
};
// Spare images kept beside the canvas: enough for a filter chain's named
// results at the largest canvas, which is 64 MB an image.
constexpr size_t kKeptImages = 8;
constexpr size_t kKeptImageBytes = size_t(192) << 20;

CanvasStore& canvas_store() {
    static CanvasStore* const store = new CanvasStore;  // never destroyed, so never used after it
    return *store;
}

// The canvas, from the store when its size matches, and the store's spare
// images of that size for the render's pool.
SvgCanvas stored_canvas(int32_t w, int32_t h, SvgImagePool& images) {
    const size_t n = size_t(w) * size_t(h);
    SvgPixels pixels;
    SvgBytes coverage;
    {
        CanvasStore& st = canvas_store();
        std::lock_guard<std::mutex> hold(st.lock);
        if (st.pixels.size() == n) pixels = std::move(st.pixels);
        if (st.coverage.size() == n) coverage = std::move(st.coverage);
        st.pixels = SvgPixels();
        st.coverage = SvgBytes();
        for (size_t i = 0; i < st.images.size();) {
            if (st.images[i].size() == n && images.spare.size() < kKeptImages) {
                images.spare.push_back(std::move(st.images[i]));
                st.images.erase(st.images.begin() + ptrdiff_t(i));
            } else {
                ++i;
            }
        }
    }
    if (pixels.size() != n) pixels = SvgPixels(n);
    if (coverage.size() != n) coverage = SvgBytes(n);
    return SvgCanvas(w, h, std::move(pixels), std::move(coverage));
}

// Keeps `canvas`'s memory and the pool's spare images for the next render;
// its pixels must already be clear. Coverage is left set only inside its
// bounds (painting clears what it reads), so that box is all there is to clear.
void store_canvas(SvgCanvas& canvas, SvgImagePool& images) {
    if (canvas.cover_x0 < canvas.cover_x1)
        for (int32_t y = canvas.cover_y0; y < canvas.cover_y1; ++y)
            std::fill_n(canvas.coverage.begin() + ptrdiff_t(size_t(y) * size_t(canvas.width) + size_t(canvas.cover_x0)),
                        canvas.cover_x1 - canvas.cover_x0, uint8_t(0));
    std::vector<SvgPixels> dropped;  // freed outside the lock
    CanvasStore& st = canvas_store();
    std::lock_guard<std::mutex> hold(st.lock);
    st.pixels = std::move(canvas.pixels);
    st.coverage = std::move(canvas.coverage);
    // This render's images first, then those left from others while they fit.
    std::vector<SvgPixels> kept = std::move(images.spare);
    for (auto& img : st.images) kept.push_back(std::move(img));
    st.images.clear();
    size_t bytes = 0;
    for (auto& img : kept) {
        const size_t b = img.size() * sizeof(uint32_t);
        if (st.images.size() < kKeptImages && bytes + b <= kKeptImageBytes) {
            bytes += b;
            st.images.push_back(std::move(img));
        } else {
            dropped.push_back(std::move(img));
        }
    }
}

void apply_presentation(const SvgNode& el, SvgState& st) {
    const std::string color = svg_property(el, "color");
    if (!color.empty() && squash_lower(color) != "currentcolor") {
        uint32_t c = 0;
        if (svg_read_colour(color, c)) st.color = c;
    }
    apply_font_properties(el, st);
    const std::string fill = svg_property(el, "fill");
    if (!fill.empty()) parse_paint(fill, st.color, st.fill);
    const std::string stroke = svg_property(el, "stroke");
    if (!stroke.empty()) parse_paint(stroke, st.color, st.stroke);
    const std::string sw = svg_property(el, "stroke-width");
    if (!sw.empty()) {
        const float w = float(svg_length(sw));
        if (w >= 0) st.stroke_width = w;
    }
    st.fill_opacity = parse_opacity(svg_property(el, "fill-opacity"), st.fill_opacity);
    st.stroke_opacity = parse_opacity(svg_property(el, "stroke-opacity"), st.stroke_opacity);
    st.opacity *= parse_opacity(svg_property(el, "opacity"), 1);
    if (el.has_attr("transform")) st.transform = st.transform.multiply(parse_transform(el.attr_ref("transform")));
}

void draw_geometry(SvgCanvas& canvas, const SvgNode& el, const SvgState& st, SvgViewport& vp, int depth) {
    std::vector<SvgContour> contours = shape_contours(el);
    if (contours.empty()) return;
    float x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    bool first = true;
    for (auto& c : contours)
        for (auto& p : c.points) {
            if (first) {
                x0 = x1 = p.x;
                y0 = y1 = p.y;
                first = false;
            }
            x0 = std::min(x0, p.x);
            x1 = std::max(x1, p.x);
            y0 = std::min(y0, p.y);
            y1 = std::max(y1, p.y);
            st.transform.apply(p.x, p.y, p.x, p.y);
        }
    if (st.fill.kind != 0 && el.name != "line") {
        canvas.cover_polygons(contours, squash_lower(svg_property(el, "fill-rule")) == "evenodd");
        paint_coverage(canvas, st.fill, st.fill_opacity * st.opacity, st, vp, x0, y0, x1, y1);
    }
    if (st.stroke.kind != 0 && st.stroke_width > 0) {
        const SvgMatrix& m = st.transform;
        stroke_contours(canvas, contours, st.stroke_width * std::sqrt(std::fabs(m.a * m.d - m.c * m.b)));
        paint_coverage(canvas, st.stroke, st.stroke_opacity * st.opacity, st, vp, x0, y0, x1, y1);
    }
    draw_markers(canvas, el, contours, st, vp, depth);
}

}  // namespace

void render_element(SvgCanvas& canvas, const SvgNode& el, SvgState st, SvgViewport& vp, int depth, bool used) {
    if (depth > 32 || !el.element) return;
    if (never_drawn(el.name) || (el.name == "symbol" && !used)) return;
    if (squash_lower(svg_property(el, "display")) == "none") return;
    if (squash_lower(svg_property(el, "visibility")) == "hidden") return;
    // A filtered element is drawn into its layer from the state its parent
    // handed down, so its own attributes apply there once.
    const std::string filter_id = st.in_filter ? std::string() : url_reference_id(svg_property(el, "filter"));
    const SvgNode* filter = filter_id.empty() || !vp.root ? nullptr : find_element_by_id(*vp.root, filter_id, 0);
    if (filter && filter->name != "filter") filter = nullptr;
    SvgState parent_state;
    if (filter) parent_state = st;
    apply_presentation(el, st);
    if (!st.in_filter && vp.root) {
        const std::string clip_id = url_reference_id(svg_property(el, "clip-path"));
        const SvgNode* clip = clip_id.empty() ? nullptr : find_element_by_id(*vp.root, clip_id, 0);
        // Past the scratch budget an element that needs a clip or mask
        // buffer is not drawn, as if the buffer were empty.
        const int64_t scratch = int64_t(canvas.width) * canvas.height;
        if (clip && clip->name == "clippath") {
            if (!take_scratch(vp, scratch)) return;
            st.clip = intersect_clips(st.clip, build_clip_buffer(*clip, st, el, vp, canvas.width, canvas.height));
        }
        const std::string mask_id = url_reference_id(svg_property(el, "mask"));
        const SvgNode* mask = mask_id.empty() ? nullptr : find_element_by_id(*vp.root, mask_id, 0);
        if (mask && mask->name == "mask") {
            if (!take_scratch(vp, scratch)) return;
            if (SvgBuffer m = build_mask_buffer(*mask, st, el, vp, canvas.width, canvas.height))
                st.mask = multiply_masks(st.mask, m);
        }
        if (filter) {
            if (!take_scratch(vp, scratch)) return;
            const size_t n = size_t(canvas.width) * size_t(canvas.height);
            SvgCanvas layer(canvas.width, canvas.height, vp.images ? vp.images->take(n) : SvgPixels(n));
            parent_state.in_filter = 1;
            parent_state.clip = nullptr;
            parent_state.mask = nullptr;
            render_element(layer, el, parent_state, vp, depth, used);
            layer.apply_filter(*filter, st, el, vp);
            canvas.composite_layer(layer, st);
            if (vp.images) vp.images->give(std::move(layer.pixels), layer.width, layer.height, layer.drawn);
            return;
        }
    }
    if (el.name == "use") {
        const SvgNode* target = vp.root ? find_element_by_id(*vp.root, href_id(el), 0) : nullptr;
        if (!target) return;
        if (++vp.use_count > kSvgUseBudget) return;
        st.transform = st.transform.multiply(
            translation(parse_length_or(el.attr_ref("x"), 0), parse_length_or(el.attr_ref("y"), 0)));
        float vb[4];
        if (target->name == "symbol" && read_viewbox(target->attr_ref("viewbox"), vb)) {
            const float w = parse_length_or(el.attr_ref("width"), vp.width);
            const float h = parse_length_or(el.attr_ref("height"), vp.height);
            st.transform = st.transform.multiply(
                viewbox_transform(vb[0], vb[1], vb[2], vb[3], w, h, target->attr_ref("preserveaspectratio")));
        }
        render_element(canvas, *target, st, vp, depth + 1, true);
        return;
    }
    if (el.name == "svg" && &el != vp.root) {
        st.transform = st.transform.multiply(
            translation(parse_length_or(el.attr_ref("x"), 0), parse_length_or(el.attr_ref("y"), 0)));
        float vb[4];
        if (read_viewbox(el.attr_ref("viewbox"), vb)) {
            const float w = parse_length_or(el.attr_ref("width"), vb[2]);
            const float h = parse_length_or(el.attr_ref("height"), vb[3]);
            st.transform = st.transform.multiply(
                viewbox_transform(vb[0], vb[1], vb[2], vb[3], w, h, el.attr_ref("preserveaspectratio")));
        }
    }
    if (el.name == "text") {
        draw_text(canvas, el, st, vp);
        return;
    }
    draw_geometry(canvas, el, st, vp, depth);
    for (const auto& child : el.children) render_element(canvas, *child, st, vp, depth + 1, false);
}

DecodedImage render_svg(const SvgNode& root, int width, int height, uint32_t colour) {
    if (width < 1 || height < 1) return decoded_image_fail(error_kind::invalid, "svg: no box to draw into");
    if (width > 4096 || height > 4096) return decoded_image_fail(error_kind::invalid, "svg: larger than this draws");
    float vb[4] = {0, 0, 0, 0};
    if (!read_viewbox(viewbox_attr(root), vb)) {
        vb[0] = vb[1] = 0;
        const std::string& w = root.attr_ref("width");
        const std::string& h = root.attr_ref("height");
        vb[2] = w.empty() ? 24 : float(svg_length(w));
        vb[3] = h.empty() ? 24 : float(svg_length(h));
        if (!(vb[2] > 0) || !(vb[3] > 0)) vb[2] = vb[3] = 24;
    }
    int s = 3;
    while (s > 1 && uint64_t(s) * uint64_t(s) * uint64_t(width) * uint64_t(height) > 16777216u) --s;
    SvgImagePool images;
    SvgCanvas canvas = stored_canvas(width * s, height * s, images);
    SvgState st;
    st.color = colour;
    st.fill = SvgPaint{1, colour, {}};
    st.stroke = SvgPaint{0, colour, {}};
    st.transform = viewbox_transform(vb[0], vb[1], vb[2], vb[3], float(width * s), float(height * s),
                                     root.attr_ref("preserveaspectratio"));
    SvgViewport vp;
    vp.root = &root;
    vp.width = vb[2];
    vp.height = vb[3];
    int64_t scratch_budget = kSvgScratchBudget;
    vp.scratch_budget = &scratch_budget;
    vp.images = &images;
    int64_t filter_budget = std::min(kSvgFilterCanvases * int64_t(canvas.width) * canvas.height, kSvgScratchBudget);
    vp.filter_budget = &filter_budget;
    render_element(canvas, root, st, vp, 0, false);

    std::vector<uint32_t> out(size_t(width) * size_t(height), 0);
    const uint32_t ss = uint32_t(s * s);
    // Outside what was drawn every sample is empty, and so is the picture.
    const int ox0 = canvas.drawn[0] / s, oy0 = canvas.drawn[1] / s;
    const int ox1 = std::min(width, (canvas.drawn[2] + s - 1) / s);
    const int oy1 = std::min(height, (canvas.drawn[3] + s - 1) / s);
    if (ox0 >= ox1) {
        store_canvas(canvas, images);
        return decoded_image_ok(uint32_t(width), uint32_t(height), std::move(out));
    }
    // Each sample is cleared once read, leaving the canvas clear for the next
    // render: nothing outside the drawn box was ever written. This is one
    // output pixel from its s x s samples.
    auto pixel = [&](int y, int x) {
        // Nine equal samples average to themselves.
        if (s == 3) {
            uint32_t* p0 = canvas.pixels.data() + size_t(y * 3) * size_t(canvas.width) + size_t(x * 3);
            uint32_t* p1 = p0 + canvas.width;
            uint32_t* p2 = p1 + canvas.width;
            const uint32_t v = p0[0];
            if (((p0[1] ^ v) | (p0[2] ^ v) | (p1[0] ^ v) | (p1[1] ^ v) | (p1[2] ^ v) | (p2[0] ^ v) |
                 (p2[1] ^ v) | (p2[2] ^ v)) == 0) {
                if (v >> 24) out[size_t(y) * size_t(width) + size_t(x)] = v;
                if (v) p0[0] = p0[1] = p0[2] = p1[0] = p1[1] = p1[2] = p2[0] = p2[1] = p2[2] = 0;
                return;
            }
#if defined(__SSE2__)
            // The sums below, two samples a step: each channel times
            // the alpha fits 16 bits, the sums 32. Samples of one
            // colour divide back to that colour, so the division
            // alone gives what the loop's shortcut does.
            const __m128i zero = _mm_setzero_si128();
            const __m128i colour_lanes = _mm_set_epi16(0, -1, -1, -1, 0, -1, -1, -1);
            const __m128i alpha_one = _mm_set_epi16(1, 0, 0, 0, 1, 0, 0, 0);
            __m128i acc = zero;
            auto add_two = [&](__m128i two) {
                const __m128i w16 = _mm_unpacklo_epi8(two, zero);
                __m128i k = _mm_shufflehi_epi16(_mm_shufflelo_epi16(w16, 0xFF), 0xFF);
                k = _mm_or_si128(_mm_and_si128(k, colour_lanes), alpha_one);
                const __m128i prod = _mm_mullo_epi16(w16, k);
                acc = _mm_add_epi32(acc, _mm_add_epi32(_mm_unpacklo_epi16(prod, zero),
                                                       _mm_unpackhi_epi16(prod, zero)));
            };
            add_two(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p0)));
            add_two(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p1)));
            add_two(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p2)));
            add_two(_mm_unpacklo_epi32(_mm_cvtsi32_si128(int32_t(p0[2])), _mm_cvtsi32_si128(int32_t(p1[2]))));
            add_two(_mm_cvtsi32_si128(int32_t(p2[2])));
            p0[0] = p0[1] = p0[2] = p1[0] = p1[1] = p1[2] = p2[0] = p2[1] = p2[2] = 0;
            alignas(16) uint32_t sum[4];
            _mm_store_si128(reinterpret_cast<__m128i*>(sum), acc);
            const uint32_t as = sum[3], a = as / 9;
            if (a == 0) return;
            out[size_t(y) * size_t(width) + size_t(x)] =
                (a << 24) | ((sum[2] / as) << 16) | ((sum[1] / as) << 8) | (sum[0] / as);
            return;
#endif
        }
        // At most 9 x 255 x 255 in a sum: 32 bits hold it, and divide faster.
        uint32_t as = 0, rs = 0, gs = 0, bs = 0;
        // Samples that are empty or all one colour (a shape's edge over
        // nothing) average to that colour: no division needed.
        uint32_t only = 0;
        bool one_colour = true;
        for (int j = 0; j < s; ++j)
            for (int i = 0; i < s; ++i) {
                uint32_t& sample = canvas.pixels[size_t(y * s + j) * size_t(canvas.width) + size_t(x * s + i)];
                const uint32_t p = sample;
                sample = 0;
                const uint32_t a = p >> 24;
                if (a == 0) continue;
                if (only == 0) only = p;
                else if (p != only) one_colour = false;
                as += a;
                rs += ((p >> 16) & 0xFF) * a;
                gs += ((p >> 8) & 0xFF) * a;
                bs += (p & 0xFF) * a;
            }
        const uint32_t a = as / ss;
        if (as == 0 || a == 0) return;
        out[size_t(y) * size_t(width) + size_t(x)] =
            one_colour ? (a << 24) | (only & 0x00FFFFFFu)
                       : (a << 24) | ((rs / as) << 16) | ((gs / as) << 8) | (bs / as);
    };
    svg_for_rows(oy0, oy1, uint64_t(ox1 - ox0) * ss, [&](int32_t row0, int32_t row1) {
        for (int y = row0; y < row1; ++y) {
            int x = ox0;
#if defined(__SSE2__)
            // Four output pixels at a time while their 36 samples are all one
            // value (inside a shape, or nothing at all): that value is each
            // pixel, as the single pixel's shortcut gives.
            if (s == 3) {
                uint32_t* const row_samples = canvas.pixels.data() + size_t(y * 3) * size_t(canvas.width);
                while (x + 4 <= ox1) {
                    uint32_t* p0 = row_samples + size_t(x * 3);
                    uint32_t* p1 = p0 + canvas.width;
                    uint32_t* p2 = p1 + canvas.width;
                    const uint32_t v = p0[0];
                    const __m128i vv = _mm_set1_epi32(int32_t(v));
                    auto same = [&](const uint32_t* p) {
                        const __m128i* q = reinterpret_cast<const __m128i*>(p);
                        return _mm_and_si128(_mm_and_si128(_mm_cmpeq_epi32(_mm_loadu_si128(q), vv),
                                                           _mm_cmpeq_epi32(_mm_loadu_si128(q + 1), vv)),
                                             _mm_cmpeq_epi32(_mm_loadu_si128(q + 2), vv));
                    };
                    if (_mm_movemask_epi8(_mm_and_si128(_mm_and_si128(same(p0), same(p1)), same(p2))) != 0xFFFF) {
                        for (int k = 0; k < 4; ++k) pixel(y, x + k);
                        x += 4;
                        continue;
                    }
                    if (v >> 24)
                        _mm_storeu_si128(reinterpret_cast<__m128i*>(out.data() + size_t(y) * size_t(width) + size_t(x)),
                                         vv);
                    if (v) {
                        const __m128i zero = _mm_setzero_si128();
                        for (uint32_t* p : {p0, p1, p2}) {
                            __m128i* q = reinterpret_cast<__m128i*>(p);
                            _mm_storeu_si128(q, zero);
                            _mm_storeu_si128(q + 1, zero);
                            _mm_storeu_si128(q + 2, zero);
                        }
                    }
                    x += 4;
                }
            }
#endif
            for (; x < ox1; ++x) pixel(y, x);
        }
    });
    store_canvas(canvas, images);
    return decoded_image_ok(uint32_t(width), uint32_t(height), std::move(out));
}

SvgDocument read_svg_document(std::string_view text) {
    SvgDocument doc;
    const SvgMarkupReader reader = svg_markup_reader();
    if (!reader) return doc;
    doc.tree = reader(text);
    if (doc.tree) doc.svg = find_svg_element(*doc.tree, "svg");
    return doc;
}

DecodedImage render_svg_text(std::string_view text, int width, int height, uint32_t colour) {
    const SvgDocument doc = read_svg_document(text);
    if (!doc.svg) return decoded_image_fail(error_kind::invalid, "svg: no svg element");
    return render_svg(*doc.svg, width, height, colour);
}

}  // namespace ovex::userland::velth
