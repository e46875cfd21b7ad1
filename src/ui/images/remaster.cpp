// canvas_remaster_modern and canvas_postprocess_modern: fixed looks with a
// glow and a vignette knob.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "core/decimal/decimal.h"
#include "core/vm/vm.h"
#include "hal/startup_code.h"
#include "hal/thread_exit.h"
#include "ui/canvas/canvas.h"
#include "ui/images/image_builtins.h"

namespace ovex::userland::velth {

namespace {

using Args = std::vector<Value>;

// Takes bits 16 to 23 as a plain int, so the callers' differences and weighted sums can go
// negative or above 255 without wrapping. The alpha byte is dropped here and in the two helpers
// below.
int R(std::uint32_t p) { return int(p >> 16 & 0xFF); }
int G(std::uint32_t p) { return int(p >> 8 & 0xFF); }
int B(std::uint32_t p) { return int(p & 0xFF); }
// The weights add up to 256, so the shift by 8 brings the result back to 0..255: white gives 255 *
// 256 >> 8 = 255.
int luma(std::uint32_t p) { return (150 * G(p) + 29 * B(p) + 77 * R(p)) >> 8; }
// Sum of the three channel differences, 0 to 765. Alpha does not count.
int distance(std::uint32_t a, std::uint32_t b) { return std::abs(R(a) - R(b)) + std::abs(G(a) - G(b)) + std::abs(B(a) - B(b)); }
// Each channel must already be in 0..255, or it spills into its neighbour. The top byte stays
// zero, so callers OR the alpha in themselves.
std::uint32_t rgb(int r, int g, int b) { return std::uint32_t(r) << 16 | std::uint32_t(g) << 8 | std::uint32_t(b); }

// The table is built on the first call and lives until the program ends, so the returned pointer
// stays valid. The curve lifts the middle and compresses the top: 255 gives 2.54 / 3.16 = 0.804,
// stored as 205, so white comes out as light grey.
const std::uint8_t* filmic() {
    static const auto t = [] {
        std::vector<std::uint8_t> v(256);
        for (int i = 0; i < 256; ++i) {
            const double x = i / 255.0;
            const double y = std::clamp(x * (2.51 * x + 0.03) / (x * (2.43 * x + 0.59) + 0.14), 0.0, 1.0);
            v[std::size_t(i)] = std::uint8_t(std::trunc(y * 255 + 0.5));
        }
        return v;
    }();
    return t.data();
}

// Built once, like the filmic table. It blends 65% of a smoothstep with 35% of a straight line,
// which deepens darks and lifts lights while 0 and 255 stay put: 51 becomes 35 and 204 becomes
// 220.
const std::uint8_t* s_curve() {
    static const auto t = [] {
        std::vector<std::uint8_t> v(256);
        for (int i = 0; i < 256; ++i) {
            const double x = i / 255.0;
            v[std::size_t(i)] = std::uint8_t(std::clamp(std::trunc(((3 - 2 * x) * x * x * 0.65 + 0.35 * x) * 255 + 0.5), 0.0, 255.0));
        }
        return v;
    }();
    return t.data();
}

// Glow added to a channel, as an index the tables hold: a negative, huge or
// NaN strength must not leave 0..255.
int glow_of(int base, double strength) {
    const double g = base * strength;
    // Only NaN differs from itself. Besides a NaN strength, a zero base times an infinite strength
    // ends up here. The clamp below runs while the value is still a double, because converting an
    // out-of-range double to int is undefined.
    if (!(g == g)) return 0;
    return int(std::clamp(std::trunc(g), -255.0, 255.0));
}
// The sum can run from -255 to 510, so it is clamped before it indexes a 256-entry table.
int table_index(int channel, int glow) { return std::clamp(channel + glow, 0, 255); }

// The vignette factor, kept in 0..1 so a strength above 1 cannot make a
// channel negative.
double vignette(double x, double y, double w, double h, double s) {
    // Squared distance from the centre divided by the squared distance to a corner, so the factor
    // is 1 in the middle and 1 - s at the top left corner: a strength of 0.14 leaves 0.86 there.
    const double f = 1 - (((x - w / 2) * (x - w / 2) + (y - h / 2) * (y - h / 2)) / ((w / 2) * (w / 2) + (h / 2) * (h / 2))) * s;
    return f == f ? std::clamp(f, 0.0, 1.0) : 0.0;
}

// Scratch space that remaster keeps between calls and only ever grows. copy and mask are indexed
// at source size; planes 0 to 2 hold the glow per channel and planes 3 to 5 the half-blurred
// result between the two blur passes.
struct RemasterBuffers {
    std::vector<std::uint32_t> copy;
    std::vector<std::uint8_t> mask;
    std::vector<std::uint16_t> planes[6];
};

// Works in three stages: a cleaned copy of the source plus a mask of glowing pixels, a 160 by 120
// glow map blurred in both directions, then a bilinear resize to the target that adds the glow,
// applies the filmic table and darkens the edges.
void remaster(VelthCanvas& dst, const VelthCanvas& src, double glow, double vig) {
    const int sw = src.width, sh = src.height, dw = dst.width, dh = dst.height;
    // Later code divides by the target size and clamps to size - 1, so both canvases need at least
    // one pixel each way.
    if (sw < 1 || sh < 1 || dw < 1 || dh < 1) return;
    RemasterBuffers& buf = hal::thread_owned<RemasterBuffers>();
    const std::size_t n = std::size_t(sw) * std::size_t(sh);
    // copy and mask grow together, so one size test covers both. They may be larger than n after a
    // bigger image, so loops must go by sw and sh, not by size().
    if (buf.copy.size() < n) buf.copy.resize(n), buf.mask.resize(n);
    for (auto& p : buf.planes)
        if (p.size() < 19200) p.resize(19200);
    const std::uint32_t* s = src.pixels.data();
    for (int y = 0; y < sh; ++y)
        for (int x = 0; x < sw; ++x) {
            const std::uint32_t c = s[std::size_t(y) * std::size_t(sw) + std::size_t(x)];
            // Neighbours past the border clamp to the edge, so a border pixel stands in for its
            // own missing neighbour. All reads come from the source, so the smoothing never feeds
            // on its own output.
            const std::uint32_t up = s[std::size_t(std::max(y - 1, 0)) * std::size_t(sw) + std::size_t(x)];
            const std::uint32_t down = s[std::size_t(std::min(y + 1, sh - 1)) * std::size_t(sw) + std::size_t(x)];
            const std::uint32_t left = s[std::size_t(y) * std::size_t(sw) + std::size_t(std::max(x - 1, 0))];
            const std::uint32_t right = s[std::size_t(y) * std::size_t(sw) + std::size_t(std::min(x + 1, sw - 1))];
            int r = R(c), g = G(c), b = B(c);
            // Decided on the source colour, before the recolouring below can darken it. Strong
            // green, blue well above red, and anything with luma above 200 will glow, and these
            // pixels also skip the smoothing.
            const bool m = (g > 140 && g > 1.3 * r && g > 1.3 * b) || (b > 160 && b > 1.4 * r) || luma(c) > 200;
            // Blue-dominant pixels, with blue above 1.375 times red and 1.25 times green, are
            // pulled to a darker navy. For example (40, 60, 120) passes the limits 55 and 75 and
            // becomes (33, 51, 63).
            if (b > 70 && b > (11 * r) >> 3 && b > (10 * g) >> 3) {
                r = std::clamp((2 * r + 20) / 3, 10, 65);
                g = std::clamp((2 * g + 35) / 3, 15, 85);
                b = std::clamp((135 * b) >> 8, 30, 115);
            }
            // The recoloured centre is compared with neighbours that still have their source
            // colours. In a flat area of (40, 60, 120) the distance is 7 + 9 + 57 = 73, so such a
            // pixel keeps its new colour unsmoothed.
            const std::uint32_t centre = rgb(r, g, b);
            const int most = std::max({distance(centre, up), distance(centre, down), distance(centre, left), distance(centre, right)});
            if (most < 48 && !m) {
                // The centre weighs 4 and each neighbour 1, eight in all, and the added 4 rounds
                // to nearest. A flat area keeps its value: (400 + 400 + 4) / 8 = 100.
                r = (4 * r + R(up) + R(down) + R(left) + R(right) + 4) / 8;
                g = (4 * g + G(up) + G(down) + G(left) + G(right) + 4) / 8;
                b = (4 * b + B(up) + B(down) + B(left) + B(right) + 4) / 8;
            }
            // The copy is made opaque, so the source's alpha does not reach the output.
            buf.copy[std::size_t(y) * std::size_t(sw) + std::size_t(x)] = 0xFF000000u | rgb(r, g, b);
            buf.mask[std::size_t(y) * std::size_t(sw) + std::size_t(x)] = m;
        }
    for (int gy = 0; gy < 120; ++gy)
        for (int gx = 0; gx < 160; ++gx) {
            // Picks one source pixel per glow cell without averaging. The product is widened to 64
            // bits so that a very wide source cannot overflow it.
            const int x = std::min(int(std::int64_t(gx) * sw / 160), sw - 1), y = std::min(int(std::int64_t(gy) * sh / 120), sh - 1);
            const std::size_t i = std::size_t(y) * std::size_t(sw) + std::size_t(x), cell = std::size_t(gy * 160 + gx);
            const std::uint32_t p = buf.copy[i];
            const bool on = buf.mask[i];
            // Masked pixels enter at three quarters of their value, 255 giving 191, and the rest
            // as black, so the blur spreads light only from the mask.
            buf.planes[0][cell] = std::uint16_t(on ? (3 * R(p)) >> 2 : 0);
            buf.planes[1][cell] = std::uint16_t(on ? (3 * G(p)) >> 2 : 0);
            buf.planes[2][cell] = std::uint16_t(on ? (3 * B(p)) >> 2 : 0);
        }
    // A box blur of 11 by 11 cells, done as a row pass into the spare plane and a column pass
    // back. The row pass must finish first, since the column pass reads rows above and below.
    for (int ch = 0; ch < 3; ++ch) {
        auto& a = buf.planes[ch];
        auto& t = buf.planes[ch + 3];
        for (int gy = 0; gy < 120; ++gy)
            for (int gx = 0; gx < 160; ++gx) {
                // Dividing by the cells actually summed keeps the borders from darkening: at gx 0
                // only cells 0 to 5 count, so the divisor is 6.
                int sum = 0, cnt = 0;
                for (int k = std::max(gx - 5, 0); k <= std::min(gx + 5, 159); ++k) sum += a[std::size_t(gy * 160 + k)], ++cnt;
                t[std::size_t(gy * 160 + gx)] = std::uint16_t(sum / cnt);
            }
        for (int gy = 0; gy < 120; ++gy)
            for (int gx = 0; gx < 160; ++gx) {
                int sum = 0, cnt = 0;
                for (int k = std::max(gy - 5, 0); k <= std::min(gy + 5, 119); ++k) sum += t[std::size_t(k * 160 + gx)], ++cnt;
                a[std::size_t(gy * 160 + gx)] = std::uint16_t(sum / cnt);
            }
    }
    const std::uint8_t* film = filmic();
    // Bilinear taps along one axis: the two indices and an 8-bit weight.
    auto taps = [](double pos, int size, int& i0, int& i1, int& w8) {
        // Position 2.25 gives indices 2 and 3 with weight 64 of 256. A position below 0 gets
        // weight 0, and at the far end both indices are the last one, so the weight no longer
        // matters.
        i0 = std::clamp(int(std::floor(pos)), 0, size - 1);
        i1 = std::clamp(i0 + 1, 0, size - 1);
        w8 = int(std::trunc(std::clamp(pos - i0, 0.0, 1.0) * 256 + 0.5));
    };
    auto mix = [](int p00, int p10, int p01, int p11, int wx, int wy) {
        // Each pair of weights adds up to 256, so equal inputs come back unchanged and the result
        // stays within the range of the four taps.
        const int top = (wx * p10 + (256 - wx) * p00) >> 8, bottom = (wx * p11 + (256 - wx) * p01) >> 8;
        return (wy * bottom + (256 - wy) * top) >> 8;
    };
    // Every source read is finished by now, since the loop below samples buf.copy. The same canvas
    // can therefore serve as source and target.
    std::uint32_t* out = dst.pixels.data();
    for (int y = 0; y < dh; ++y) {
        int y0, y1, wy, gy0, gy1, gwy;
        // The half-pixel offsets line up pixel centres: scaling 100 rows to 200, target row 1
        // samples at 1.5 * 100 / 200 - 0.5 = 0.25.
        taps((y + 0.5) * sh / dh - 0.5, sh, y0, y1, wy);
        taps(std::clamp((y + 0.5) * 120 / dh - 0.5, 0.0, 119.0), 120, gy0, gy1, gwy);
        for (int x = 0; x < dw; ++x) {
            int x0, x1, wx, gx0, gx1, gwx;
            taps((x + 0.5) * sw / dw - 0.5, sw, x0, x1, wx);
            taps(std::clamp((x + 0.5) * 160 / dw - 0.5, 0.0, 159.0), 160, gx0, gx1, gwx);
            auto P = [&](int xx, int yy) { return buf.copy[std::size_t(yy) * std::size_t(sw) + std::size_t(xx)]; };
            const std::uint32_t a = P(x0, y0), b = P(x1, y0), c = P(x0, y1), d = P(x1, y1);
            int ch[3] = {mix(R(a), R(b), R(c), R(d), wx, wy), mix(G(a), G(b), G(c), G(d), wx, wy), mix(B(a), B(b), B(c), B(d), wx, wy)};
            // Written as vig > 0 so that zero, negative and NaN strengths all skip the vignette.
            const double f = vig > 0 ? vignette(x, y, dw, dh, vig) : 1.0;
            for (int k = 0; k < 3; ++k) {
                const auto& pl = buf.planes[k];
                const int g = mix(pl[std::size_t(gy0 * 160 + gx0)], pl[std::size_t(gy0 * 160 + gx1)], pl[std::size_t(gy1 * 160 + gx0)],
                                  pl[std::size_t(gy1 * 160 + gx1)], gwx, gwy);
                // The glow goes in before the curve, so bright sums are compressed, and the
                // vignette comes after it, so it scales the final tone.
                int v = film[table_index(ch[k], glow_of(g, glow))];
                if (vig > 0) v = int(std::trunc(v * f));
                ch[k] = v;
            }
            out[std::size_t(y) * std::size_t(dw) + std::size_t(x)] = 0xFF000000u | rgb(ch[0], ch[1], ch[2]);
        }
    }
}

// Edits the canvas in place. It smooths a copy while keeping edges, extracts and blurs a glow at
// full size, then writes back each pixel with edge light, glow, S-curve and vignette.
void postprocess(VelthCanvas& c, double glow, double vig) {
    const int w = c.width, h = c.height;
    if (w < 1 || h < 1) return;
    const std::size_t n = std::size_t(w) * std::size_t(h);
    struct PostBuffers {
        std::vector<std::uint32_t> copy, smooth;
        std::vector<std::uint16_t> src[3], blur[3];
    };
    PostBuffers& post = hal::thread_owned<PostBuffers>();
    auto &copy = post.copy, &smooth = post.smooth;
    auto &src = post.src, &blur = post.blur;
    // All eight vectors grow together, so the size of copy speaks for the rest.
    if (copy.size() < n) {
        copy.resize(n), smooth.resize(n);
        for (int k = 0; k < 3; ++k) src[k].resize(n), blur[k].resize(n);
    }
    // Copies the canvas's whole pixel vector, so that vector must hold no more than w * h entries.
    std::copy(c.pixels.begin(), c.pixels.end(), copy.begin());
    auto at = [&](const std::vector<std::uint32_t>& v, int x, int y) {
        return v[std::size_t(std::clamp(y, 0, h - 1)) * std::size_t(w) + std::size_t(std::clamp(x, 0, w - 1))];
    };
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const std::uint32_t p = at(copy, x, y);
            const std::uint32_t nb[4] = {at(copy, x, y - 1), at(copy, x, y + 1), at(copy, x - 1, y), at(copy, x + 1, y)};
            // The centre weighs 4 and each neighbour 42 minus its colour distance, so close
            // colours blend and a neighbour 42 or more away is ignored, which keeps edges sharp.
            // The sum of weights is at least 4, so the division below is never by zero.
            int wsum = 4, r = 4 * R(p), g = 4 * G(p), b = 4 * B(p);
            for (std::uint32_t q : nb) {
                const int d = distance(p, q);
                if (d < 42) wsum += 42 - d, r += (42 - d) * R(q), g += (42 - d) * G(q), b += (42 - d) * B(q);
            }
            const std::size_t i = std::size_t(y) * std::size_t(w) + std::size_t(x);
            smooth[i] = (p & 0xFF000000u) | rgb(r / wsum, g / wsum, b / wsum);
            const std::uint32_t s = smooth[i];
            const int l = luma(s);
            const bool green = G(s) > 75 && G(s) > (11 * R(s)) >> 3 && G(s) > (12 * B(s)) >> 3;
            // k is a gain over 128. Green pixels get a fixed 120, others only the part of their
            // luma above 165. Green (40, 160, 60) gives a glow of (37, 150, 56).
            const int k = green ? 120 : l > 165 ? l - 165 : 0;
            src[0][i] = std::uint16_t(std::min((k * R(s)) >> 7, 255));
            src[1][i] = std::uint16_t(std::min((k * G(s)) >> 7, 255));
            src[2][i] = std::uint16_t(std::min((k * B(s)) >> 7, 255));
        }
    // Only the row half of the blur happens here; the column half is summed pixel by pixel in the
    // final loop, which needs every row of blur ready.
    for (int k = 0; k < 3; ++k)
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                int sum = 0, cnt = 0;
                for (int t = std::max(x - 5, 0); t <= std::min(x + 5, w - 1); ++t) sum += src[k][std::size_t(y) * std::size_t(w) + std::size_t(t)], ++cnt;
                blur[k][std::size_t(y) * std::size_t(w) + std::size_t(x)] = std::uint16_t(sum / cnt);
            }
    const std::uint8_t* curve = s_curve();
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const std::size_t i = std::size_t(y) * std::size_t(w) + std::size_t(x);
            const std::uint32_t s = smooth[i];
            // Fully transparent pixels are left exactly as they were on the canvas.
            if ((s >> 24) == 0) continue;
            int ch[3] = {R(s), G(s), B(s)};
            if (x > 0 && y > 0 && x < w - 1 && y < h - 1) {
                // Positive where the left or upper neighbour is brighter than the opposite one, so
                // only slopes facing one way are lightened. Left 100, right 60 and equal rows give
                // 120 >> 3 = 15, a boost of 225 >> 4 = 14; from 24 up the boost stays at 35.
                const int e = (3 * (luma(at(smooth, x - 1, y)) - luma(at(smooth, x + 1, y))) +
                               4 * (luma(at(smooth, x, y - 1)) - luma(at(smooth, x, y + 1)))) >> 3;
                if (e > 8) {
                    const int boost = std::min((e * e) >> 4, 35);
                    for (int& v : ch) v = std::min(v + boost, 255);
                }
            }
            const double f = vig > 0 ? vignette(x, y, w, h, vig) : 1.0;
            for (int k = 0; k < 3; ++k) {
                int sum = 0, cnt = 0;
                for (int t = std::max(y - 5, 0); t <= std::min(y + 5, h - 1); ++t) sum += blur[k][std::size_t(t) * std::size_t(w) + std::size_t(x)], ++cnt;
                int v = curve[table_index(ch[k], glow_of(sum / cnt, glow))];
                if (vig > 0) v = int(std::trunc(v * f));
                ch[k] = v;
            }
            // The canvas keeps its own alpha here, unlike in remaster.
            c.pixels[i] = (s & 0xFF000000u) | rgb(ch[0], ch[1], ch[2]);
        }
}

// An argument that is present but not a number counts as 0, which switches the effect off. The
// built-ins' defaults apply only when the argument is left out.
double number_or_zero(const Value& v) { return v.is_number() ? v.to_real() : 0.0; }

Value bi_canvas_remaster_modern(Vm&, Args& args, std::string& err) {
    const char* name = "canvas_remaster_modern";
    auto dst = canvas_from_arg(args[0], err, name);
    if (!dst) return make_nil();
    dst->mark_all_dirty();
    auto src = canvas_from_arg(args[1], err, name);
    if (!src) return make_nil();
    const double glow = args.size() > 2 ? number_or_zero(args[2]) : 0.35;
    // The vignette is the fifth argument, index 4, not the one right after the glow.
    const double vig = args.size() > 4 ? number_or_zero(args[4]) : 0.14;
    remaster(*dst, *src, glow, vig);
    return args[0];
}

Value bi_canvas_postprocess_modern(Vm&, Args& args, std::string& err) {
    auto c = canvas_from_arg(args[0], err, "canvas_postprocess_modern");
    if (!c) return make_nil();
    c->mark_all_dirty();
    const double glow = args.size() > 1 ? number_or_zero(args[1]) : 0.35;
    const double vig = args.size() > 2 ? number_or_zero(args[2]) : 0.2;
    postprocess(*c, glow, vig);
    return args[0];
}

}  // namespace

// The functions read args[0], and remaster also args[1], without checking the size, so the
// smallest counts given here must keep those arguments present.
VELTH_STARTUP_CODE void register_remaster_builtins(Vm& vm) {
    vm.register_native("canvas_remaster_modern", 2, 5, bi_canvas_remaster_modern);
    vm.register_native("canvas_postprocess_modern", 1, 3, bi_canvas_postprocess_modern);
}

}  // namespace ovex::userland::velth
