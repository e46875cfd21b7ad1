// The paint step (plain colours, gradients, pattern tiles) and the clip and
// mask buffers it applies.
#include <algorithm>
#include <bit>
#include <climits>
#include <cmath>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "ui/svg/svg_internal.h"

namespace ovex::userland::velth {

namespace {

struct SvgGradientStop {
    float offset = 0;
    uint32_t colour = 0;
};

struct SvgGradient {
    bool radial = false, user_space = false;
    float x1 = 0, y1 = 0, x2 = 0, y2 = 0, cx = 0, cy = 0, r = 0, fx = 0, fy = 0;
    int spread = 0;
    SvgMatrix transform;
    std::vector<SvgGradientStop> stops;
};

struct SvgPatternTile {
    SvgCanvas tile{0, 0};
    SvgMatrix inverse;
    float origin_x = 0, origin_y = 0;
    // Tile pixels per pattern unit on each axis: the tile's rounded size over
    // the pattern's, so one tile spans exactly one period and the repeats do
    // not drift by the rounding.
    float scale_x = 1, scale_y = 1;
};

bool is_gradient(const SvgNode* e) { return e && (e->name == "lineargradient" || e->name == "radialgradient"); }

std::string gradient_chain_attr(const std::vector<const SvgNode*>& chain, std::string_view name) {
    for (const SvgNode* e : chain)
        if (e->has_attr(name)) return e->attr(name);
    return {};
}

bool has_active(const SvgViewport& vp, const SvgNode* server) {
    return std::find(vp.servers.begin(), vp.servers.end(), server) != vp.servers.end();
}

bool resolve_gradient(const SvgNode& root, std::string_view id, float vw, float vh, SvgGradient& out) {
    std::vector<const SvgNode*> chain;
    const SvgNode* e = find_element_by_id(root, id, 0);
    while (is_gradient(e) && chain.size() < 8) {
        chain.push_back(e);
        e = find_element_by_id(root, href_id(*e), 0);
    }
    if (chain.empty()) return false;
    SvgGradient g;
    g.radial = chain[0]->name == "radialgradient";
    g.user_space = squash_lower(gradient_chain_attr(chain, "gradientunits")) == "userspaceonuse";
    const float diag = std::sqrt((vw * vw + vh * vh) / 2);
    auto length = [&](std::string_view name, float box_default, float user_default, float reference) {
        const std::string v = gradient_chain_attr(chain, name);
        if (v.empty()) return g.user_space ? user_default : box_default;
        float x = float(svg_length(v));
        if (v.back() == '%') {
            x /= 100;
            if (g.user_space) x *= reference;
        }
        return x;
    };
    if (!g.radial) {
        g.x1 = length("x1", 0, 0, vw);
        g.y1 = length("y1", 0, 0, vh);
        g.x2 = length("x2", 1, vw, vw);
        g.y2 = length("y2", 0, 0, vh);
    } else {
        g.cx = length("cx", 0.5f, 0.5f * vw, vw);
        g.cy = length("cy", 0.5f, 0.5f * vh, vh);
        g.r = length("r", 0.5f, 0.5f * diag, diag);
        g.fx = length("fx", g.cx, g.cx, vw);
        g.fy = length("fy", g.cy, g.cy, vh);
        const float dx = g.fx - g.cx, dy = g.fy - g.cy, d = std::sqrt(dx * dx + dy * dy);
        if (g.r > 0 && d > 0.999f * g.r && d > 0) {
            g.fx = g.cx + dx / d * 0.999f * g.r;
            g.fy = g.cy + dy / d * 0.999f * g.r;
        }
    }
    g.transform = parse_transform(gradient_chain_attr(chain, "gradienttransform"));
    const std::string spread = squash_lower(gradient_chain_attr(chain, "spreadmethod"));
    g.spread = spread == "reflect" ? 1 : spread == "repeat" ? 2 : 0;
    for (const SvgNode* link : chain) {
        for (const auto& child : link->children) {
            if (!child->element || child->name != "stop") continue;
            SvgGradientStop s;
            const std::string& off = child->attr_ref("offset");
            if (!off.empty()) {
                s.offset = float(svg_atof(off));
                if (off.back() == '%') s.offset /= 100;
            }
            s.offset = std::clamp(s.offset, 0.0f, 1.0f);
            if (!g.stops.empty()) s.offset = std::max(s.offset, g.stops.back().offset);
            s.colour = 0xFF000000u;
            uint32_t c = 0;
            const std::string sc = svg_property(*child, "stop-color");
            if (!sc.empty() && svg_read_colour(sc, c)) s.colour = c;
            const std::string so = svg_property(*child, "stop-opacity");
            if (!so.empty()) {
                const float o = std::clamp(float(svg_atof(so)), 0.0f, 1.0f);
                s.colour = (s.colour & 0x00FFFFFFu) | (svg_round_byte(float(s.colour >> 24) * o) << 24);
            }
            g.stops.push_back(s);
        }
        if (!g.stops.empty()) break;
    }
    if (g.stops.empty()) return false;
    out = std::move(g);
    return true;
}

// Where (u, v) falls along the gradient, before spreading.
float gradient_offset(const SvgGradient& g, float u, float v) {
    float t = 0;
    if (!g.radial) {
        const float dx = g.x2 - g.x1, dy = g.y2 - g.y1, l = dx * dx + dy * dy;
        t = l > 0 ? ((u - g.x1) * dx + (v - g.y1) * dy) / l : 0;
    } else if (g.r <= 0) {
        t = 1;
    } else if (std::fabs(g.cx - g.fx) < 1e-9f && std::fabs(g.cy - g.fy) < 1e-9f) {
        t = std::sqrt((u - g.cx) * (u - g.cx) + (v - g.cy) * (v - g.cy)) / g.r;
    } else {
        const float ex = g.cx - g.fx, ey = g.cy - g.fy, px = u - g.fx, py = v - g.fy;
        const float a = ex * ex + ey * ey - g.r * g.r, b = -2 * (ex * px + ey * py), c = px * px + py * py;
        if (std::fabs(a) < 1e-9f) {
            t = std::fabs(b) < 1e-9f ? 1 : -c / b;
        } else {
            const float disc = b * b - 4 * a * c;
            if (disc < 0) {
                t = 1;
            } else {
                const float s = std::sqrt(disc);
                t = std::max((-b + s) / (2 * a), (-b - s) / (2 * a));
            }
        }
        if (t < 0) t = 1;
    }
    return t;
}

// gradient_offset over the pixel centres x0 + 0.5 ... of one row, each
// step the same operations in the same order, hoisted where the value is the
// same for the whole row; free of the per-pixel lookups, the loop pipelines.
void gradient_offsets(const SvgGradient& g, const SvgMatrix& m, int32_t x0, int32_t n, float yc, float* out) {
    // Locals throughout: the output cannot alias them, so the loops vectorise.
    const float ma = m.a, mb = m.b, me = m.e, mf = m.f, cy = m.c * yc, dy_ = m.d * yc;
    if (!g.radial) {
        const float gx = g.x1, gy = g.y1, dx = g.x2 - g.x1, dy = g.y2 - g.y1, l = dx * dx + dy * dy;
        if (!(l > 0)) {
            std::fill(out, out + n, 0.0f);
            return;
        }
        for (int32_t k = 0; k < n; ++k) {
            const float px = float(x0 + k) + 0.5f;
            const float u = ma * px + cy + me, v = mb * px + dy_ + mf;
            out[k] = ((u - gx) * dx + (v - gy) * dy) / l;
        }
        return;
    }
    const float ex = g.cx - g.fx, ey = g.cy - g.fy;
    const float a = ex * ex + ey * ey - g.r * g.r;
    const bool general = !(g.r <= 0) && !(std::fabs(g.cx - g.fx) < 1e-9f && std::fabs(g.cy - g.fy) < 1e-9f);
    if (!general || std::fabs(a) < 1e-9f) {
        for (int32_t k = 0; k < n; ++k) {
            float u = 0, v = 0;
            m.apply(float(x0 + k) + 0.5f, yc, u, v);
            out[k] = gradient_offset(g, u, v);
        }
        return;
    }
    const float a4 = 4 * a, a2 = 2 * a, fx = g.fx, fy = g.fy;
    int32_t k = 0;
#if defined(__SSE2__)
    // Four pixels at a time, lane by lane the operations of the loop below
    // (a square root of a negative is a NaN here, and that lane takes 1).
    {
        const __m128 vma = _mm_set1_ps(ma), vmb = _mm_set1_ps(mb), vme = _mm_set1_ps(me), vmf = _mm_set1_ps(mf);
        const __m128 vcy = _mm_set1_ps(cy), vdy = _mm_set1_ps(dy_), vfx = _mm_set1_ps(fx), vfy = _mm_set1_ps(fy);
        const __m128 vex = _mm_set1_ps(ex), vey = _mm_set1_ps(ey), va4 = _mm_set1_ps(a4), va2 = _mm_set1_ps(a2);
        const __m128 half = _mm_set1_ps(0.5f), minus2 = _mm_set1_ps(-2.0f), one = _mm_set1_ps(1.0f);
        const __m128 zero = _mm_setzero_ps(), sign = _mm_set1_ps(-0.0f);
        for (; k + 4 <= n; k += 4) {
            const __m128i xi = _mm_add_epi32(_mm_set1_epi32(x0 + k), _mm_set_epi32(3, 2, 1, 0));
            const __m128 px0 = _mm_add_ps(_mm_cvtepi32_ps(xi), half);
            const __m128 u = _mm_add_ps(_mm_add_ps(_mm_mul_ps(vma, px0), vcy), vme);
            const __m128 v = _mm_add_ps(_mm_add_ps(_mm_mul_ps(vmb, px0), vdy), vmf);
            const __m128 px = _mm_sub_ps(u, vfx), py = _mm_sub_ps(v, vfy);
            const __m128 b = _mm_mul_ps(minus2, _mm_add_ps(_mm_mul_ps(vex, px), _mm_mul_ps(vey, py)));
            const __m128 c = _mm_add_ps(_mm_mul_ps(px, px), _mm_mul_ps(py, py));
            const __m128 disc = _mm_sub_ps(_mm_mul_ps(b, b), _mm_mul_ps(va4, c));
            const __m128 sq = _mm_sqrt_ps(disc), nb = _mm_xor_ps(b, sign);
            const __m128 r1 = _mm_div_ps(_mm_add_ps(nb, sq), va2), r2 = _mm_div_ps(_mm_sub_ps(nb, sq), va2);
            const __m128 lt = _mm_cmplt_ps(r1, r2);
            __m128 t = _mm_or_ps(_mm_and_ps(lt, r2), _mm_andnot_ps(lt, r1));
            const __m128 neg_disc = _mm_cmplt_ps(disc, zero);
            t = _mm_or_ps(_mm_and_ps(neg_disc, one), _mm_andnot_ps(neg_disc, t));
            const __m128 neg_t = _mm_cmplt_ps(t, zero);
            t = _mm_or_ps(_mm_and_ps(neg_t, one), _mm_andnot_ps(neg_t, t));
            _mm_storeu_ps(out + k, t);
        }
    }
#endif
    for (; k < n; ++k) {
        const float px0 = float(x0 + k) + 0.5f;
        const float u = ma * px0 + cy + me, v = mb * px0 + dy_ + mf;
        const float px = u - fx, py = v - fy;
        const float b = -2 * (ex * px + ey * py), c = px * px + py * py;
        const float disc = b * b - a4 * c;
        float t = 1;
        if (!(disc < 0)) {
            const float s = std::sqrt(disc);
            const float r1 = (-b + s) / a2, r2 = (-b - s) / a2;
            t = r1 < r2 ? r2 : r1;
        }
        out[k] = t < 0 ? 1 : t;
    }
}

// The colour at t between stops i - 1 and i (t within their offsets): each
// channel mixed and rounded as svg_round_byte rounds.
inline uint32_t between_stops(const std::vector<SvgGradientStop>& s, size_t i, float t) {
    const float w = s[i].offset > s[i - 1].offset ? (t - s[i - 1].offset) / (s[i].offset - s[i - 1].offset) : 1;
#if defined(__SSE2__)
    // The four channels in one register, each lane the mix and rounding
    // below (a lane under 0 or a NaN clamps to 0, as the rounding makes it).
    const __m128i zero = _mm_setzero_si128();
    auto channels = [&](uint32_t c) {
        const __m128i bytes = _mm_cvtsi32_si128(int32_t(c));
        return _mm_cvtepi32_ps(_mm_unpacklo_epi16(_mm_unpacklo_epi8(bytes, zero), zero));
    };
    __m128 v = _mm_add_ps(_mm_mul_ps(_mm_set1_ps(w), channels(s[i].colour)),
                          _mm_mul_ps(_mm_set1_ps(1 - w), channels(s[i - 1].colour)));
    v = _mm_min_ps(_mm_max_ps(v, _mm_setzero_ps()), _mm_set1_ps(255.0f));
    const __m128i whole = _mm_cvttps_epi32(v);
    const __m128 up = _mm_cmpge_ps(_mm_sub_ps(v, _mm_cvtepi32_ps(whole)), _mm_set1_ps(0.5f));
    const __m128i rounded = _mm_sub_epi32(whole, _mm_castps_si128(up));  // a true lane is -1
    return uint32_t(_mm_cvtsi128_si32(_mm_packus_epi16(_mm_packs_epi32(rounded, rounded), zero)));
#else
    uint32_t out = 0;
    for (int shift = 0; shift < 32; shift += 8) {
        const float a = float((s[i].colour >> shift) & 0xFF), b = float((s[i - 1].colour >> shift) & 0xFF);
        out |= svg_round_byte(w * a + (1 - w) * b) << shift;
    }
    return out;
#endif
}

uint32_t gradient_colour_at(const SvgGradient& g, float t) {
    if (!std::isfinite(t)) t = 0;
    if (g.spread == 2) {
        t -= svg_floor(t);
    } else if (g.spread == 1) {
        // |t| mod 2 without the library call: halving, flooring and doubling
        // are exact for a finite float, and so is the remainder's subtraction.
        const float a = std::fabs(t);
        t = a - 2.0f * svg_floor(a * 0.5f);
        if (t > 1) t = 2 - t;
    }
    const auto& s = g.stops;
    if (t <= s.front().offset) return s.front().colour;
    if (t >= s.back().offset) return s.back().colour;
    size_t i = 1;
    while (i < s.size() && t > s[i].offset) ++i;
    return between_stops(s, i, t);
}

#if defined(__SSE2__)
// svg_floor lane by lane: a lane at or past 2^23 (or not finite) is itself.
inline __m128 floor_lanes(__m128 v) {
    const __m128 magnitude = _mm_castsi128_ps(_mm_set1_epi32(0x7FFFFFFF));
    const __m128 small = _mm_cmplt_ps(_mm_and_ps(v, magnitude), _mm_set1_ps(8388608.0f));
    const __m128 t = _mm_cvtepi32_ps(_mm_cvttps_epi32(v));
    const __m128 f = _mm_sub_ps(t, _mm_and_ps(_mm_cmpgt_ps(t, v), _mm_set1_ps(1.0f)));
    return _mm_or_ps(_mm_and_ps(small, f), _mm_andnot_ps(small, v));
}
#endif

// gradient_colour_at for each of `n` offsets, four at a time: lane by lane
// the same operations, so each colour is the one the call gives.
void gradient_colours(const SvgGradient& g, const float* t_in, int32_t n, uint32_t* out) {
    int32_t k = 0;
#if defined(__SSE2__)
    const auto& s = g.stops;
    const size_t ns = s.size();
    const __m128 magnitude = _mm_castsi128_ps(_mm_set1_epi32(0x7FFFFFFF));
    const __m128 inf = _mm_set1_ps(INFINITY), one = _mm_set1_ps(1.0f), two = _mm_set1_ps(2.0f);
    const __m128 front = _mm_set1_ps(s.front().offset), back = _mm_set1_ps(s.back().offset);
    alignas(16) float ts[4];
    alignas(16) int32_t seg[4];
    for (; k + 4 <= n; k += 4) {
        __m128 t = _mm_loadu_ps(t_in + k);
        t = _mm_and_ps(t, _mm_cmplt_ps(_mm_and_ps(t, magnitude), inf));  // not finite: 0
        if (g.spread == 2) {
            t = _mm_sub_ps(t, floor_lanes(t));
        } else if (g.spread == 1) {
            const __m128 a = _mm_and_ps(t, magnitude);
            t = _mm_sub_ps(a, _mm_mul_ps(two, floor_lanes(_mm_mul_ps(a, _mm_set1_ps(0.5f)))));
            const __m128 over = _mm_cmpgt_ps(t, one);
            t = _mm_or_ps(_mm_and_ps(over, _mm_sub_ps(two, t)), _mm_andnot_ps(over, t));
        }
        // Lane by lane: 0 takes the first stop, -1 the last, else the stop
        // the search ends at (one past the stops the offset passes).
        const int lo_mask = _mm_movemask_ps(_mm_cmple_ps(t, front));
        const int hi_mask = _mm_movemask_ps(_mm_cmpge_ps(t, back));
        __m128i idx = _mm_set1_epi32(1);
        for (size_t j = 1; j + 1 < ns; ++j)
            idx = _mm_sub_epi32(idx, _mm_castps_si128(_mm_cmpgt_ps(t, _mm_set1_ps(s[j].offset))));
        _mm_store_ps(ts, t);
        _mm_store_si128(reinterpret_cast<__m128i*>(seg), idx);
        for (int lane = 0; lane < 4; ++lane) {
            if (lo_mask & (1 << lane)) {
                out[k + lane] = s.front().colour;
                continue;
            }
            if (hi_mask & (1 << lane)) {
                out[k + lane] = s.back().colour;
                continue;
            }
            const size_t i = size_t(seg[lane]);
            out[k + lane] = between_stops(s, i, ts[lane]);
        }
    }
#endif
    for (; k < n; ++k) out[k] = gradient_colour_at(g, t_in[k]);
}

bool render_pattern_tile(const SvgNode& root, std::string_view id, const SvgState& state, SvgViewport& vp,
                         float min_x, float min_y, float max_x, float max_y, SvgPatternTile& out) {
    const SvgNode* p = find_element_by_id(root, id, 0);
    if (!p || p->name != "pattern") return false;
    // A pattern painting itself, directly or through other servers, falls
    // back to its colour instead of recursing without end.
    if (has_active(vp, p) || vp.servers.size() >= kSvgServerNesting) return false;
    const float bw = max_x - min_x, bh = max_y - min_y;
    auto value = [&](std::string_view name, float reference, bool user) {
        const std::string& v = p->attr_ref(name);
        float x = float(svg_length(v));
        if (!v.empty() && v.back() == '%') x = user ? x / 100 * reference : x / 100;
        return x;
    };
    float x, y, w, h;
    if (squash_lower(p->attr_ref("patternunits")) == "userspaceonuse") {
        x = value("x", vp.width, true);
        y = value("y", vp.height, true);
        w = value("width", vp.width, true);
        h = value("height", vp.height, true);
    } else {
        x = min_x + value("x", 0, false) * bw;
        y = min_y + value("y", 0, false) * bh;
        w = value("width", 0, false) * bw;
        h = value("height", 0, false) * bh;
    }
    if (!(w > 0) || !(h > 0)) return false;
    const SvgMatrix pm = state.transform.multiply(parse_transform(p->attr_ref("patterntransform")));
    SvgMatrix inv;
    if (!pm.invert(inv)) return false;
    float g = std::sqrt(std::fabs(pm.a * pm.d - pm.b * pm.c));
    if (!(g > 0) || !std::isfinite(g)) return false;
    const float tw = std::round(g * w), th = std::round(g * h);
    if (!(tw >= 1) || !(th >= 1)) return false;
    long tile_w = std::lroundf(std::min(tw, 1e9f)), tile_h = std::lroundf(std::min(th, 1e9f));
    if (tile_w > 1024 || tile_h > 1024 || double(tile_w) * double(tile_h) > 1048576.0) {
        g = float(g * std::sqrt(1048576.0 / (double(tile_w) * double(tile_h))));
        tile_w = std::max(1L, std::lroundf(g * w));
        tile_h = std::max(1L, std::lroundf(g * h));
        // A very long thin tile keeps its area near the limit, never its side.
        if (double(tile_w) * double(tile_h) > 4.0 * 1048576.0) return false;
    }
    const float kx = float(tile_w) / w, ky = float(tile_h) / h;
    // Charged once per element of its content: drawing the tile costs about
    // that many passes over its pixels.
    if (!take_scratch(vp, int64_t(tile_w) * tile_h * int64_t(p->children.size() + 1))) return false;
    const SvgMatrix k(kx, 0, 0, ky, -kx * x, -ky * y);
    SvgMatrix content = k;
    if (p->has_attr("viewbox")) {
        NumberCursor cur(p->attr_ref("viewbox"));
        float vb[4];
        for (float& f : vb)
            if (!cur.next_number(f)) return false;
        if (!(vb[2] > 0) || !(vb[3] > 0)) return false;
        content = k.multiply(viewbox_transform(vb[0], vb[1], vb[2], vb[3], w, h, p->attr_ref("preserveaspectratio")));
    } else if (squash_lower(p->attr_ref("patterncontentunits")) == "objectboundingbox") {
        content = k.multiply(SvgMatrix(bw, 0, 0, bh, min_x, min_y));
    }
    out.tile = SvgCanvas(int32_t(tile_w), int32_t(tile_h));
    SvgState ts;
    ts.color = state.color;
    ts.fill = SvgPaint{1, 0xFF000000u, {}};
    ts.transform = content;
    SvgViewport tvp = vp;
    tvp.servers.push_back(p);
    for (const auto& child : p->children) render_element(out.tile, *child, ts, tvp, 1, true);
    out.inverse = inv;
    out.origin_x = x;
    out.origin_y = y;
    out.scale_x = kx;
    out.scale_y = ky;
    return true;
}

// The key no column of the offset cache is trusted with (it starts every one).
constexpr uint32_t kNoOffset = 0xFFFFFFFFu;

// floor(v) mod n for an integral v, in 0..n-1: the remainder of the
// integer where it fits (in 32 bits, the quickest division), the library's
// fmod (exact too) where it does not.
int64_t wrap_index(float v, int64_t n) {
    int64_t k = 0;
    if (std::fabs(v) < 2.0e9f && n <= INT32_MAX) k = int32_t(v) % int32_t(n);
    else if (std::fabs(v) < 4.0e18f) k = int64_t(v) % n;
    else k = int64_t(std::fmod(double(v), double(n))) % n;
    return k < 0 ? k + n : k;
}

// A pattern's tile column (or row) for the floored coordinate `f`: from one
// sample to the next it changes by one or not at all, so the remainder is
// stepped rather than divided.
inline void step_tile_index(float f, int64_t n, bool& have, float& last_f, int64_t& last) {
    if (have && f == last_f) return;
    // Below 2^24 a float holds every integer, so one more is exact.
    const bool next = have && std::fabs(f) < 1.6e7f && f == last_f + 1;
    last = next ? (last + 1 == n ? 0 : last + 1) : wrap_index(f, n);
    last_f = f;
    have = true;
}

// svg_floor((ma * px + cyc + me - ox) * kx) at the pixel centres px of
// x0 ... x0 + n - 1, as integers; false (and `out` partly written) when one
// is not a finite value below 1.6e7, where a float's integers stop being
// exact steps of one.
bool tile_floors(float ma, float cyc, float me, float ox, float kx, int32_t x0, int32_t n, int32_t* out) {
    int32_t k = 0;
#if defined(__SSE2__)
    const __m128 vma = _mm_set1_ps(ma), vcy = _mm_set1_ps(cyc), vme = _mm_set1_ps(me), vox = _mm_set1_ps(ox);
    const __m128 vkx = _mm_set1_ps(kx), half = _mm_set1_ps(0.5f), one = _mm_set1_ps(1.0f);
    const __m128 limit = _mm_set1_ps(1.6e7f), magnitude = _mm_castsi128_ps(_mm_set1_epi32(0x7FFFFFFF));
    for (; k + 4 <= n; k += 4) {
        const __m128 px = _mm_add_ps(_mm_cvtepi32_ps(_mm_add_epi32(_mm_set1_epi32(x0 + k), _mm_set_epi32(3, 2, 1, 0))), half);
        const __m128 v = _mm_mul_ps(_mm_sub_ps(_mm_add_ps(_mm_add_ps(_mm_mul_ps(vma, px), vcy), vme), vox), vkx);
        // Every lane below the limit, so the truncation is exact and the
        // floor is it less one where it rounded up.
        if (_mm_movemask_ps(_mm_cmplt_ps(_mm_and_ps(v, magnitude), limit)) != 0xF) return false;
        const __m128 t = _mm_cvtepi32_ps(_mm_cvttps_epi32(v));
        const __m128 f = _mm_sub_ps(t, _mm_and_ps(_mm_cmpgt_ps(t, v), one));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + k), _mm_cvttps_epi32(f));
    }
#endif
    for (; k < n; ++k) {
        const float px = float(x0 + k) + 0.5f;
        const float f = svg_floor((ma * px + cyc + me - ox) * kx);
        if (!(std::fabs(f) < 1.6e7f)) return false;
        out[k] = int32_t(f);
    }
    return true;
}

}  // namespace

void paint_coverage(SvgCanvas& canvas, const SvgPaint& paint, float alpha, const SvgState& state, SvgViewport& vp,
                    float min_x, float min_y, float max_x, float max_y) {
    if (canvas.cover_x0 >= canvas.cover_x1) return;
    canvas.grow_drawn(canvas.cover_x0, canvas.cover_y0, canvas.cover_x1, canvas.cover_y1);
    SvgGradient grad;
    SvgMatrix grad_inv;
    bool use_grad = false, use_tile = false;
    SvgPatternTile tile;
    if (!paint.ref.empty() && vp.root && resolve_gradient(*vp.root, paint.ref, vp.width, vp.height, grad)) {
        const SvgMatrix box = grad.user_space ? SvgMatrix() : SvgMatrix(max_x - min_x, 0, 0, max_y - min_y, min_x, min_y);
        use_grad = state.transform.multiply(box).multiply(grad.transform).invert(grad_inv);
    } else if (!paint.ref.empty() && vp.root) {
        use_tile = render_pattern_tile(*vp.root, paint.ref, state, vp, min_x, min_y, max_x, max_y, tile);
    }
    const int32_t w = canvas.width, x0 = canvas.cover_x0, x1 = canvas.cover_x1;
    const bool solid = !use_grad && !use_tile;
    // svg_blend's own rule: an alpha rounding to 255 replaces the pixel.
    const uint32_t solid_alpha = svg_round_byte(float(paint.colour >> 24) * alpha);
    const bool opaque_fill = solid && !state.clip && !state.mask && solid_alpha >= 255;
    const uint32_t opaque_pixel = (paint.colour & 0x00FFFFFFu) | (solid_alpha << 24);
    // Without a mask the factor is the paint's alpha: a colour's blended
    // alpha, and whether it simply replaces the pixel, is known up front.
    auto blended_alpha = [&](uint32_t colour) { return svg_round_byte(float(colour >> 24) * alpha); };
    // A colour of blended alpha `a` onto the pixel `d` at `index`: at full
    // alpha, or onto an empty pixel, it simply replaces it.
    auto put = [&](uint32_t& d, size_t index, uint32_t colour, uint32_t a) {
        if (a >= 255 || (d >> 24) == 0) d = (colour & 0x00FFFFFFu) | (a << 24);
        else svg_blend(canvas, index, colour, alpha);
    };
    // The tile's rows whose every pixel blends to full alpha: painted from
    // them, a pixel is simply replaced by the opaque tile colour.
    std::vector<uint8_t> opaque_tile_rows(use_tile ? size_t(tile.tile.height) : 0, 0);
    for (int32_t r = 0; use_tile && r < tile.tile.height; ++r) {
        const uint32_t* p = tile.tile.pixels.data() + size_t(r) * size_t(tile.tile.width);
        bool all = true;
        for (int32_t c = 0; c < tile.tile.width && all; ++c) all = blended_alpha(p[c]) >= 255;
        opaque_tile_rows[size_t(r)] = all ? 1 : 0;
    }
    const bool plain = !state.clip && !state.mask;
    // Each column keeps the last offset met there and its colour: every row
    // of an axis-aligned linear gradient meets the same offsets. The colour
    // depends on the offset's bits alone, so a hit gives what the lookup would.
    struct OffsetColour {
        uint32_t t = kNoOffset, colour = 0;
        uint32_t alpha = 0;  // svg_blend's alpha for it without a mask
    };
    auto paint_row = [&](int32_t y, OffsetColour* seen, float* offsets, int32_t* columns, uint32_t* colours) {
        uint8_t* cov = canvas.coverage.data() + size_t(y) * size_t(w);
        uint32_t* row = canvas.pixels.data() + size_t(y) * size_t(w);
        const size_t base = size_t(y) * size_t(w);
        const float yc = float(y) + 0.5f;
        // Neighbouring samples often sit at the same offset (always, across
        // a gradient's stripes): its colour is looked up once.
        uint32_t last_t = 0, last_colour = 0;
        uint32_t last_alpha = 0;
        bool have_t = false;
        // Makes the sample at x's colour the last one, from the column's
        // slot when the offset changed (`run` is where this run's offsets start).
        auto take_colour = [&](int32_t x, int32_t run) {
            const uint32_t t = std::bit_cast<uint32_t>(offsets[x - run]);
            if (have_t && t == last_t) return;
            OffsetColour& slot = seen[x - x0];
            if (slot.t != t || t == kNoOffset) {
                slot.t = t;
                slot.colour = gradient_colour_at(grad, std::bit_cast<float>(t));
                slot.alpha = blended_alpha(slot.colour);
            }
            last_colour = slot.colour;
            last_alpha = slot.alpha;
            last_t = t;
            have_t = true;
        };
        // A pattern's tile column and row change by one or not at all from
        // one sample to the next: the remainders are stepped, not divided.
        float last_fc = 0, last_fr = 0;
        int64_t last_col = 0, last_row = 0;
        bool have_col = false, have_row = false;
        uint32_t last_src = 0, last_src_alpha = 0;
        int32_t x = x0;
        while (x < x1) {
            // Runs of uncovered pixels are skipped eight at a time.
            while (x + 8 <= x1) {
                uint64_t word;
                std::memcpy(&word, cov + x, 8);
                if (word) break;
                x += 8;
            }
            while (x < x1 && !cov[x]) ++x;
            if (x >= x1) break;
            int32_t e = x + 1;
            // The run's end, eight bytes at a time while none of them is zero.
            while (e + 8 <= x1) {
                uint64_t word;
                std::memcpy(&word, cov + e, 8);
                if ((word - 0x0101010101010101ull) & ~word & 0x8080808080808080ull) break;
                e += 8;
            }
            while (e < x1 && cov[e]) ++e;
            std::memset(cov + x, 0, size_t(e - x));
            if (opaque_fill) {
                // A plain opaque colour with nothing to clip or mask it sets
                // the whole run to itself.
                std::fill(row + x, row + e, opaque_pixel);
                x = e;
                continue;
            }
            const int32_t run = x;
            if (use_grad) gradient_offsets(grad, grad_inv, x, e - x, yc, offsets);
            if (use_grad && plain && grad.radial) {
                // A radial gradient's samples seldom share an offset: the
                // run's colours are made in one pass, four at a time.
                gradient_colours(grad, offsets, e - x, colours);
                uint32_t seen_colour = 0, seen_alpha = blended_alpha(0);
                for (int32_t k = 0; k < e - x; ++k) {
                    const uint32_t c = colours[k];
                    if (c != seen_colour) {
                        seen_colour = c;
                        seen_alpha = blended_alpha(c);
                    }
                    if (seen_alpha == 0) continue;
                    put(row[x + k], base + size_t(x + k), c, seen_alpha);
                }
                x = e;
                continue;
            }
            if (use_grad && plain && e - x > 1 &&
                std::memcmp(offsets, offsets + 1, sizeof(float) * size_t(e - x - 1)) == 0) {
                // Every sample of the run sits at one offset (a gradient that
                // runs down the rows): one colour, and an opaque one simply
                // fills the run as a plain colour does.
                const uint32_t t = std::bit_cast<uint32_t>(offsets[0]);
                if (!have_t || t != last_t) {
                    last_colour = gradient_colour_at(grad, offsets[0]);
                    last_alpha = blended_alpha(last_colour);
                    last_t = t;
                    have_t = true;
                }
                if (last_alpha >= 255) {
                    std::fill(row + x, row + e, (last_colour & 0x00FFFFFFu) | (last_alpha << 24));
                } else if (last_alpha != 0) {
                    for (int32_t k = x; k < e; ++k) put(row[k], base + size_t(k), last_colour, last_alpha);
                }
                x = e;
                continue;
            }
            if (use_grad && plain) {
                // Unclipped and unmasked, each sample takes the colour of
                // the previous one's offset, or its column's (every row of
                // an axis-aligned gradient meets the same offsets), or a
                // fresh one; in locals, so the loop keeps them in registers.
                OffsetColour* const slots = seen + (x - x0);
                uint32_t* const dst = row + x;
                const int32_t n = e - x;
                uint32_t prev_t = last_t, prev_colour = last_colour, prev_alpha = last_alpha;
                bool have_prev = have_t;
                for (int32_t k = 0; k < n; ++k) {
                    const uint32_t t = std::bit_cast<uint32_t>(offsets[k]);
                    if (!have_prev || t != prev_t) {
                        OffsetColour& slot = slots[k];
                        if (slot.t != t || t == kNoOffset) {
                            slot.t = t;
                            slot.colour = gradient_colour_at(grad, offsets[k]);
                            slot.alpha = blended_alpha(slot.colour);
                        }
                        prev_t = t;
                        prev_colour = slot.colour;
                        prev_alpha = slot.alpha;
                        have_prev = true;
                    }
                    if (prev_alpha == 0) continue;
                    put(dst[k], base + size_t(x + k), prev_colour, prev_alpha);
                }
                last_t = prev_t;
                last_colour = prev_colour;
                last_alpha = prev_alpha;
                have_t = have_prev;
                x = e;
                continue;
            }
            if (use_tile && plain) {
                const int64_t tw = tile.tile.width, th = tile.tile.height;
                // Locals, so that the writes below cannot make them reload;
                // each coordinate still takes the loop's operations in order.
                const float ma = tile.inverse.a, mb = tile.inverse.b, me = tile.inverse.e, mf = tile.inverse.f;
                const float cyc = tile.inverse.c * yc, dyc = tile.inverse.d * yc;
                const float ox = tile.origin_x, oy = tile.origin_y, kx = tile.scale_x, ky = tile.scale_y;
                const uint32_t* const tile_pixels = tile.tile.pixels.data();
                // Without a skew every sample of the row sits in one tile row.
                const bool one_row = mb == 0;
                if (one_row) {
                    const float v = mb * (float(x) + 0.5f) + dyc + mf;
                    const float fr = svg_floor((v - oy) * ky);
                    if (!std::isfinite(fr)) {
                        x = e;
                        continue;
                    }
                    step_tile_index(fr, th, have_row, last_fr, last_row);
                    // The run's floored columns first, four lanes at a time
                    // with the loop's operations in its order; while each is
                    // a float's exact integer, the columns are stepped in
                    // integers and the row copied or blended from one tile row.
                    if (tile_floors(ma, cyc, me, ox, kx, x, e - x, columns)) {
                        const uint32_t* const tile_row = tile_pixels + size_t(last_row * tw);
                        int32_t lf = columns[0];
                        int64_t col = wrap_index(float(lf), tw);
                        if (opaque_tile_rows[size_t(last_row)]) {
                            // Every sample of this tile row replaces the pixel.
                            for (int32_t k = 0; k < e - x; ++k) {
                                const int32_t f = columns[k];
                                if (f != lf) {
                                    col = f == lf + 1 ? (col + 1 == tw ? 0 : col + 1) : wrap_index(float(f), tw);
                                    lf = f;
                                }
                                row[x + k] = tile_row[col] | 0xFF000000u;
                            }
                            x = e;
                            continue;
                        }
                        uint32_t src_seen = last_src, src_alpha = last_src_alpha;
                        for (int32_t k = 0; k < e - x; ++k) {
                            const int32_t f = columns[k];
                            if (f != lf) {
                                col = f == lf + 1 ? (col + 1 == tw ? 0 : col + 1) : wrap_index(float(f), tw);
                                lf = f;
                            }
                            const uint32_t src = tile_row[col];
                            if ((src >> 24) == 0) continue;
                            if (src != src_seen) {
                                src_seen = src;
                                src_alpha = blended_alpha(src);
                            }
                            if (src_alpha == 0) continue;
                            put(row[x + k], base + size_t(x + k), src, src_alpha);
                        }
                        last_src = src_seen;
                        last_src_alpha = src_alpha;
                        x = e;
                        continue;
                    }
                }
                for (; x < e; ++x) {
                    const float px = float(x) + 0.5f;
                    const float u = ma * px + cyc + me;
                    const float fc = svg_floor((u - ox) * kx);
                    if (!std::isfinite(fc)) continue;
                    if (!one_row) {
                        const float v = mb * px + dyc + mf;
                        const float fr = svg_floor((v - oy) * ky);
                        if (!std::isfinite(fr)) continue;
                        step_tile_index(fr, th, have_row, last_fr, last_row);
                    }
                    step_tile_index(fc, tw, have_col, last_fc, last_col);
                    const uint32_t src = tile_pixels[size_t(last_row * tw + last_col)];
                    if ((src >> 24) == 0) continue;
                    // Tiles are mostly a few colours: each one's blended alpha once.
                    if (src != last_src) {
                        last_src = src;
                        last_src_alpha = blended_alpha(src);
                    }
                    if (last_src_alpha == 0) continue;
                    put(row[x], base + size_t(x), src, last_src_alpha);
                }
                continue;
            }
            if (solid) {
                // A plain colour through a clip or mask: an opaque one simply
                // replaces what the clip lets through, and a blend depends on
                // the pixel and the mask's byte alone, so the last is kept.
                const uint8_t* const clip = state.clip ? state.clip->data() : nullptr;
                const uint8_t* const mask = state.mask ? state.mask->data() : nullptr;
                const size_t clip_n = clip ? state.clip->size() : 0, mask_n = mask ? state.mask->size() : 0;
                uint32_t seen_in = 0, seen_out = 0, seen_m = 0;
                bool have_seen = false;
                for (; x < e; ++x) {
                    const size_t i = base + size_t(x);
                    if (clip && (i >= clip_n || !clip[i])) continue;
                    uint32_t& d = row[x];
                    const uint32_t m = mask ? (i < mask_n ? mask[i] : 0) : 255;
                    if (!mask && solid_alpha >= 255) {
                        d = opaque_pixel;
                        continue;
                    }
                    if (have_seen && d == seen_in && m == seen_m) {
                        d = seen_out;
                        continue;
                    }
                    seen_in = d;
                    seen_m = m;
                    float f = alpha;
                    if (mask) f *= float(m) / 255.0f;
                    svg_blend(canvas, i, paint.colour, f);
                    seen_out = d;
                    have_seen = true;
                }
                continue;
            }
            for (; x < e; ++x) {
                const size_t i = base + size_t(x);
                if (state.clip && (i >= state.clip->size() || !(*state.clip)[i])) continue;
                float f = alpha;
                if (state.mask) f *= float(i < state.mask->size() ? (*state.mask)[i] : 0) / 255.0f;
                uint32_t src = paint.colour;
                if (use_grad) {
                    take_colour(x, run);
                    if (!state.mask) {
                        // svg_blend's own first steps, with the alpha known:
                        // nothing to add, or a pixel simply replaced.
                        if (last_alpha == 0) continue;
                        uint32_t& d = row[x];
                        if (last_alpha >= 255 || (d >> 24) == 0) {
                            d = (last_colour & 0x00FFFFFFu) | (last_alpha << 24);
                            continue;
                        }
                    }
                    src = last_colour;
                } else if (use_tile) {
                    float u = 0, v = 0;
                    tile.inverse.apply(float(x) + 0.5f, yc, u, v);
                    const int64_t tw = tile.tile.width, th = tile.tile.height;
                    const float fc = svg_floor((u - tile.origin_x) * tile.scale_x);
                    const float fr = svg_floor((v - tile.origin_y) * tile.scale_y);
                    if (!std::isfinite(fc) || !std::isfinite(fr)) continue;
                    step_tile_index(fc, tw, have_col, last_fc, last_col);
                    step_tile_index(fr, th, have_row, last_fr, last_row);
                    src = tile.tile.pixels[size_t(last_row * tw + last_col)];
                    if ((src >> 24) == 0) continue;
                }
                svg_blend(canvas, i, src, f);
            }
        }
    };
    const uint64_t per_pixel = solid ? 1 : 8;
    // A gradient's bands are taller: each starts its column cache afresh.
    svg_for_rows(canvas.cover_y0, canvas.cover_y1, uint64_t(x1 - x0) * per_pixel, use_grad ? 64 : 8, [&](int32_t y0, int32_t y1) {
        std::vector<OffsetColour> seen(use_grad ? size_t(x1 - x0) : 0);
        std::vector<float> offsets(use_grad ? size_t(x1 - x0) : 0);
        std::vector<int32_t> columns(use_tile ? size_t(x1 - x0) : 0);
        std::vector<uint32_t> colours(use_grad ? size_t(x1 - x0) : 0);
        for (int32_t y = y0; y < y1; ++y) paint_row(y, seen.data(), offsets.data(), columns.data(), colours.data());
    });
    canvas.cover_x0 = canvas.cover_y0 = canvas.cover_x1 = canvas.cover_y1 = 0;
}

namespace {

void draw_clip_shape(const SvgNode& node, SvgMatrix m, SvgCanvas& scratch, const SvgNode& root,
                     const std::string& rule, int depth, int32_t& use_count) {
    if (depth > 16 || !node.element) return;
    if (node.has_attr("transform")) m = m.multiply(parse_transform(node.attr_ref("transform")));
    std::string own = svg_property(node, "clip-rule");
    const std::string& r = own.empty() ? rule : own;
    if (node.name == "use") {
        const SvgNode* target = find_element_by_id(root, href_id(node), 0);
        // Counted like the walk's expansions: nested use fans would otherwise
        // multiply without bound.
        if (target && ++use_count <= kSvgUseBudget)
            draw_clip_shape(*target, m.multiply(SvgMatrix(1, 0, 0, 1, float(svg_length(node.attr_ref("x"))),
                                                          float(svg_length(node.attr_ref("y"))))),
                            scratch, root, r, depth + 1, use_count);
        return;
    }
    auto contours = shape_contours(node);
    if (!contours.empty()) {
        for (auto& c : contours)
            for (auto& p : c.points) m.apply(p.x, p.y, p.x, p.y);
        scratch.cover_polygons(contours, squash_lower(r) == "evenodd");
    }
    for (const auto& child : node.children) draw_clip_shape(*child, m, scratch, root, r, depth + 1, use_count);
}

SvgBuffer zero_buffer(int32_t width, int32_t height) {
    return std::make_shared<SvgBytes>(size_t(width) * size_t(height));
}

}  // namespace

SvgBuffer build_clip_buffer(const SvgNode& clip_path, const SvgState& state, const SvgNode& element, SvgViewport& vp,
                            int32_t width, int32_t height) {
    SvgMatrix m = state.transform;
    if (squash_lower(clip_path.attr_ref("clippathunits")) == "objectboundingbox") {
        float x0 = 0, y0 = 0, x1 = 0, y1 = 0;
        if (!vp.root || !element_bounds(element, SvgMatrix(), x0, y0, x1, y1, *vp.root, 0, vp.use_count) ||
            !(x1 > x0) || !(y1 > y0))
            return zero_buffer(width, height);
        m = m.multiply(SvgMatrix(x1 - x0, 0, 0, y1 - y0, x0, y0));
    }
    if (clip_path.has_attr("transform")) m = m.multiply(parse_transform(clip_path.attr_ref("transform")));
    const std::string rule = svg_property(clip_path, "clip-rule");
    SvgCanvas scratch(width, height);
    const SvgNode& root = vp.root ? *vp.root : clip_path;
    for (const auto& child : clip_path.children) draw_clip_shape(*child, m, scratch, root, rule, 0, vp.use_count);
    return std::make_shared<SvgBytes>(std::move(scratch.coverage));
}

SvgBuffer build_mask_buffer(const SvgNode& mask, const SvgState& state, const SvgNode& element, SvgViewport& vp,
                            int32_t width, int32_t height) {
    // A mask met again inside its own content is ignored.
    if (has_active(vp, &mask) || vp.servers.size() >= kSvgServerNesting) return nullptr;
    auto buffer = std::make_shared<SvgBytes>(size_t(width) * size_t(height));
    float x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    const bool ok = vp.root && element_bounds(element, SvgMatrix(), x0, y0, x1, y1, *vp.root, 0, vp.use_count);
    const float bw = x1 - x0, bh = y1 - y0;
    float x, y, w, h;
    if (squash_lower(mask.attr_ref("maskunits")) == "userspaceonuse") {
        x = parse_number_or_percent(mask.attr_ref("x"), -0.1f * vp.width, true, vp.width);
        y = parse_number_or_percent(mask.attr_ref("y"), -0.1f * vp.height, true, vp.height);
        w = parse_number_or_percent(mask.attr_ref("width"), 1.2f * vp.width, true, vp.width);
        h = parse_number_or_percent(mask.attr_ref("height"), 1.2f * vp.height, true, vp.height);
    } else {
        if (!ok) return buffer;
        x = x0 + bw * parse_number_or_percent(mask.attr_ref("x"), -0.1f, false, 0);
        y = y0 + bh * parse_number_or_percent(mask.attr_ref("y"), -0.1f, false, 0);
        w = bw * parse_number_or_percent(mask.attr_ref("width"), 1.2f, false, 0);
        h = bh * parse_number_or_percent(mask.attr_ref("height"), 1.2f, false, 0);
    }
    if (!(w > 0) || !(h > 0)) return buffer;
    SvgMatrix content = state.transform;
    if (squash_lower(mask.attr_ref("maskcontentunits")) == "objectboundingbox") {
        if (!ok) return buffer;
        content = content.multiply(SvgMatrix(bw, 0, 0, bh, x0, y0));
    }
    // The content's canvas comes from the render's spare images and goes
    // back cleared where it was drawn: fresh, it cost a page fault per page.
    const size_t n = size_t(width) * size_t(height);
    SvgCanvas scratch(width, height, vp.images ? vp.images->take(n) : SvgPixels(n));
    SvgState ms;
    ms.color = state.color;
    ms.fill = SvgPaint{1, 0xFF000000u, {}};
    ms.transform = content;
    SvgViewport mvp = vp;
    mvp.servers.push_back(&mask);
    for (const auto& child : mask.children) render_element(scratch, *child, ms, mvp, 1, true);

    float cx[4], cy[4];
    state.transform.apply(x, y, cx[0], cy[0]);
    state.transform.apply(x + w, y, cx[1], cy[1]);
    state.transform.apply(x, y + h, cx[2], cy[2]);
    state.transform.apply(x + w, y + h, cx[3], cy[3]);
    const float lx = std::min({cx[0], cx[1], cx[2], cx[3]}), hx = std::max({cx[0], cx[1], cx[2], cx[3]});
    const float ly = std::min({cy[0], cy[1], cy[2], cy[3]}), hy = std::max({cy[0], cy[1], cy[2], cy[3]});
    if (!std::isfinite(lx) || !std::isfinite(hx) || !std::isfinite(ly) || !std::isfinite(hy)) return buffer;
    const int32_t c0 = int32_t(std::clamp(std::floor(lx), 0.0f, float(width)));
    const int32_t c1 = int32_t(std::clamp(std::ceil(hx), 0.0f, float(width)));
    const int32_t r0 = int32_t(std::clamp(std::floor(ly), 0.0f, float(height)));
    const int32_t r1 = int32_t(std::clamp(std::ceil(hy), 0.0f, float(height)));
    std::string mode = squash_lower(mask.attr_ref("mask-type"));
    if (mode.empty()) mode = squash_lower(svg_property(mask, "mask-type"));
    const bool alpha_mode = mode == "alpha";
    // Outside what the content drew every pixel is clear and leaves zero.
    const int32_t dc0 = std::max(c0, scratch.drawn[0]), dc1 = std::min(c1, scratch.drawn[2]);
    const int32_t dr0 = std::max(r0, scratch.drawn[1]), dr1 = std::min(r1, scratch.drawn[3]);
    if (dc0 < dc1 && dr0 < dr1) {
        // Pointers in locals: the byte stores below may alias anything, and
        // would make the loop reload whatever it reaches through references.
        const uint32_t* const pixels = scratch.pixels.data();
        uint8_t* const values = buffer->data();
        const size_t stride = size_t(width);
        svg_for_rows(dr0, dr1, uint64_t(dc1 - dc0) * 2, [&](int32_t y0, int32_t y1) {
            // A pixel's value depends on it alone, and mask content is mostly
            // runs of one colour: the last one's value is kept.
            uint32_t last_px = 0, last_value = 0;
            for (int32_t row = y0; row < y1; ++row) {
                const uint32_t* const src = pixels + size_t(row) * stride;
                uint8_t* const dst = values + size_t(row) * stride;
                for (int32_t col = dc0; col < dc1; ++col) {
                    const uint32_t px = src[col];
                    const uint32_t a = px >> 24;
                    if (a == 0) continue;
                    if (alpha_mode) {
                        dst[col] = uint8_t(a);
                        continue;
                    }
                    if (px != last_px) {
                        const float r = float((px >> 16) & 0xFF), g = float((px >> 8) & 0xFF), b = float(px & 0xFF);
                        const float lum = (0.7152f * g + 0.2126f * r + 0.0722f * b) / 255.0f;
                        last_value = svg_round_byte(lum * (float(a) / 255.0f) * 255.0f);
                        last_px = px;
                    }
                    dst[col] = uint8_t(last_value);
                }
            }
        });
    }
    if (vp.images) vp.images->give(std::move(scratch.pixels), width, height, scratch.drawn);
    return buffer;
}

}  // namespace ovex::userland::velth
