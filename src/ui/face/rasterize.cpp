/*
 * Turns draw items and paint commands into pixels in a buffer the caller owns. Control starts in
 * rasterize, which fills the background, then scales, culls and positions the items and passes
 * them to paint_item; the paint-area commands follow through paint_command, so they land on top.
 * Both dispatch on a numeric kind, either to a local shape painter or to the font, icon and
 * polygon helpers. The local shape painters first cut their box to the target and then work out
 * one colour or coverage value per pixel. The icon lookup pointer is the one piece of state kept
 * between calls, and it is atomic so that it can be installed while another thread paints.
 */
#include "ui/face/rasterize.h"

#include <algorithm>
#include <atomic>
#include <cmath>

#include "ui/face/paint_routines.h"
#include "ui/fonts/builtin_fonts.h"
#include "ui/fonts/text_run.h"
#include "ui/painters/icon_primitives.h"
#include "ui/painters/paint_icon.h"

namespace ovex::userland::face {

namespace fonts = ovex::userland::velth;
namespace icons = ovex::userland::velth::painters;

namespace {

std::atomic<IconLookup> g_icon_lookup{nullptr};

using Pixels = std::vector<std::uint32_t>;

// Saturates instead of overflowing, since converting an out-of-range double to an integer is
// undefined. The negated test also catches NaN, which fails both comparisons and ends up as the
// smallest int. Halves round away from zero, so 2.5 gives 3 and -2.5 gives -3.
std::int32_t round_i(double v) {
    if (!(v > -2147483648.0 && v < 2147483647.0)) return v > 0 ? 2147483647 : -2147483647 - 1;
    return static_cast<std::int32_t>(std::lround(v));
}

web::FontKey font_of(const FontKey& k, float size) {
    web::FontKey f;
    f.px = size;
    f.bold = (k.flags & kFontBold) ? 1 : 0;
    f.italic = (k.flags & kFontItalic) ? 1 : 0;
    f.mono = (k.flags & kFontMono) ? 1 : 0;
    return f;
}

// Rounds both edges and takes the size from their difference, so items that share an edge in
// layout still share it after scaling. With s = 1.5, x = 1 and w = 1 become 2 and 1 (edges 2 and
// 3), and the neighbour at x = 2, w = 1 starts at 3 and becomes 2 wide (edges 3 and 5). Rounding
// the widths on their own would open gaps or overlaps.
DrawItem rescaled(const DrawItem& d, double s) {
    DrawItem o = d;
    o.x = round_i(s * d.x);
    o.y = round_i(s * d.y);
    o.w = std::max(0, round_i(s * (static_cast<double>(d.x) + d.w)) - o.x);
    o.h = std::max(0, round_i(s * (static_cast<double>(d.y) + d.h)) - o.y);
    o.radius = round_i(s * d.radius);
    // Text keeps a whole size of at least 1, however small the scale.
    o.font.size = static_cast<float>(std::max(1L, std::lround(s * d.font.size)));
    return o;
}

struct Box {
    std::int32_t x0, y0, x1, y1;  // clipped to the target, x1/y1 exclusive
};

// Takes 64-bit input so that X + w cannot overflow for boxes near the int limits. A box wholly
// outside has both edges clamped to the same side and comes out empty, so the callers' loops do
// not run. For X = -5, w = 20 and width = 10 the result spans 0 to 10.
Box clip_box(std::int64_t X, std::int64_t Y, std::int64_t w, std::int64_t h, std::int32_t width,
             std::int32_t height) {
    Box b;
    b.x0 = static_cast<std::int32_t>(std::clamp<std::int64_t>(X, 0, width));
    b.y0 = static_cast<std::int32_t>(std::clamp<std::int64_t>(Y, 0, height));
    b.x1 = static_cast<std::int32_t>(std::clamp<std::int64_t>(X + w, 0, width));
    b.y1 = static_cast<std::int32_t>(std::clamp<std::int64_t>(Y + h, 0, height));
    return b;
}

// Fills a box or rounded box whose colour is partly transparent. The colour's alpha is multiplied
// by the pixel's coverage and handed over as the blend amount, which is why the colour itself is
// passed on as opaque.
void blended_box(Pixels& px, std::int32_t width, std::int32_t height, const DrawItem& d, std::int32_t X,
                 std::int32_t Y) {
    const unsigned alpha = d.colour >> 24;
    // Limiting the radius to half the shorter side keeps q <= w - q and q <= h - q, which the
    // clamps below need as valid bounds. Kind 0 has square corners whatever its radius field
    // holds.
    const std::int32_t q = d.kind == 2 ? std::max(0, std::min(d.radius, std::min(d.w, d.h) / 2)) : 0;
    const std::uint32_t opaque = d.colour | 0xff000000u;
    const Box b = clip_box(X, Y, d.w, d.h, width, height);
    for (std::int32_t py = b.y0; py < b.y1; ++py) {
        for (std::int32_t pxl = b.x0; pxl < b.x1; ++pxl) {
            double cov = 1;
            if (q >= 1) {
                // Measures from the pixel centre to the nearest point of the rectangle inset by q.
                // That distance is 0 except in the four corners, where it becomes the distance to
                // the corner's centre.
                const double lx = pxl + 0.5 - X, ly = py + 0.5 - Y;
                const double nx = std::clamp(lx, static_cast<double>(q), static_cast<double>(d.w - q));
                const double ny = std::clamp(ly, static_cast<double>(q), static_cast<double>(d.h - q));
                const double dist = std::hypot(lx - nx, ly - ny);
                // Coverage falls from 1 to 0 across one pixel around the arc. With q = 4 a
                // distance of 4 gives 0.5, so an alpha of 128 blends at 64.
                cov = dist == 0 ? 1 : std::clamp(q + 0.5 - dist, 0.0, 1.0);
            }
            const long a = std::lround(cov * alpha);
            if (a >= 1) fonts::blend_pixel(px, width, height, pxl, py, opaque, static_cast<int>(a));
        }
    }
}

// Expects x and y already clipped to the target. The index test protects the end of the buffer,
// but an x beyond the width would still land in the next row. Full coverage stores c as it is, top
// byte included.
void put(Pixels& px, std::int32_t width, std::int32_t height, std::int32_t x, std::int32_t y, std::uint32_t c,
         long a) {
    if (a >= 255) {
        const std::size_t i = static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x);
        if (i < px.size()) px[i] = c;
    } else if (a >= 1) {
        fonts::blend_pixel(px, width, height, x, y, c, static_cast<int>(a));
    }
}

// Soft shadow (kind 8) and gradient (kind 9): one signed distance to the
// inner rounded rectangle per pixel.
void shadow_or_gradient(Pixels& px, std::int32_t width, std::int32_t height, const DrawItem& d, std::int32_t X,
                        std::int32_t Y, double scale) {
    const bool shadow = d.kind == 8;
    // A shadow's box includes the margin it fades over, 10 layout pixels on each side. The inner
    // rectangle I..J by K..B is where it has full strength. The item is already in device pixels,
    // so the margin has to be scaled to match.
    const double O = shadow ? 10 * scale : 0;
    const double I = X + O, K = Y + O, J = static_cast<double>(X) + d.w - O, B = static_cast<double>(Y) + d.h - O;
    const double iw = J - I, ih = B - K;
    const double r = std::max(0.0, std::min(static_cast<double>(d.radius), std::min(iw, ih) / 2));
    // Centre and half extents of the inner rectangle with the corner radius taken off, the form
    // the distance formula below works with.
    const double cx = (I + J) / 2, cy = (K + B) / 2, ex = iw / 2 - r, ey = ih / 2 - r;
    const unsigned A = d.colour >> 24;
    if (shadow && A == 0) return;
    // The casting element is taken to sit this far above the shadow's inner rectangle, so the
    // shadow shows mostly below it.
    const double lift = 4 * scale;
    const Box b = clip_box(X, Y, d.w, d.h, width, height);
    const std::uint32_t c1 = d.colour, c2 = item_colour2(d);
    for (std::int32_t py = b.y0; py < b.y1; ++py) {
        const double yc = py + 0.5;
        // Columns the casting element covers on this row are left alone.
        double skip_lo = 1, skip_hi = 0;
        if (shadow) {
            // Rows between the element's rounded corners skip its full width.
            if (yc >= K - lift + r && yc < B - lift - r) {
                skip_lo = std::ceil(I);
                skip_hi = std::floor(J);
            } else if (yc >= K - lift && yc < B - lift) {
                // Rows through the corners skip just the part between the arcs. The pixels next to
                // the arcs are still shaded, so no unpainted notch shows beside a rounded corner.
                skip_lo = std::ceil(I + r);
                skip_hi = std::floor(J - r);
            }
        }
        std::uint32_t row_colour = c1;
        if (!shadow) {
            // Position from top (0) to bottom (1) at the row's centre. Channels are mixed once per
            // row: 0 to 200 at t = 0.5 gives 100. The alpha bytes of both colours are ignored and
            // the result is opaque.
            const double t = std::clamp((yc - K) / std::max(ih, 1.0), 0.0, 1.0);
            row_colour = 0xff000000u;
            for (int shift : {16, 8, 0}) {
                const double p = (c1 >> shift) & 0xffu, q = (c2 >> shift) & 0xffu;
                row_colour |= static_cast<std::uint32_t>(std::lround(p + t * (q - p))) << shift;
            }
        }
        for (std::int32_t pxl = b.x0; pxl < b.x1; ++pxl) {
            if (pxl >= skip_lo && pxl < skip_hi) continue;
            const double dx = std::fabs(pxl + 0.5 - cx) - ex, dy = std::fabs(yc - cy) - ey;
            // Signed distance to the rounded rectangle: negative inside, 0 on the outline,
            // positive outside. The first term handles the corners, the second the interior.
            const double sd = std::hypot(std::max(dx, 0.0), std::max(dy, 0.0)) + std::min(0.0, std::max(dx, dy)) - r;
            long a;
            if (shadow) {
                // Squaring the linear falloff makes the shadow fade out softly. With O = 10 and A
                // = 80, a pixel 5 outside has f = 0.5 and gets 80 * 0.25 = 20. The lower bound of
                // 1 keeps a tiny scale from dividing by almost nothing.
                const double f = sd <= 0 ? 1 : 1 - std::min(1.0, sd / std::max(O, 1.0));
                a = std::lround(f * f * A);
            } else {
                a = std::lround(255 * std::clamp(0.5 - sd, 0.0, 1.0));
            }
            put(px, width, height, pxl, py, row_colour, a);
        }
    }
}

// Draws a progress ring. The item's radius field holds the band's thickness and its extra field
// the finished share in ten-thousandths, so 2500 paints a quarter in the second colour and the
// rest in the first. The outer radius comes from the width alone.
void ring(Pixels& px, std::int32_t width, std::int32_t height, const DrawItem& d, std::int32_t X, std::int32_t Y) {
    const double cx = X + 0.5 * d.w, cy = Y + 0.5 * d.h, R = 0.5 * d.w;
    const double t = std::max(1, d.radius), ri = std::max(0.0, R - t);
    // The band is described by its middle radius and half thickness, so one absolute difference
    // covers both edges. With R = 20 and t = 4, mid is 18 and half is 2, and a pixel centre at
    // distance 20 gets coverage 0.5.
    const double mid = (R + ri) / 2, half = (R - ri) / 2;
    const double p = std::clamp(item_aux(d) / 10000.0, 0.0, 1.0);
    const Box b = clip_box(X, Y, d.w, d.h, width, height);
    for (std::int32_t py = b.y0; py < b.y1; ++py) {
        for (std::int32_t pxl = b.x0; pxl < b.x1; ++pxl) {
            const double dx = pxl + 0.5 - cx, dy = py + 0.5 - cy;
            const double cov = std::clamp(half + 0.5 - std::fabs(std::hypot(dx, dy) - mid), 0.0, 1.0);
            if (cov <= 0) continue;
            // Passing dx and -dy puts zero at the top and makes the angle grow clockwise, because
            // y points down. The right-hand side gives 0.25; the left half comes out negative and
            // is moved up by one turn.
            double u = std::atan2(dx, -dy) / 6.28318530717958;
            if (u < 0) u += 1;
            const std::uint32_t c = u <= p ? item_colour2(d) : d.colour;
            const long a = std::lround(cov * (c >> 24));
            if (a >= 1) fonts::blend_pixel(px, width, height, pxl, py, c | 0xff000000u, static_cast<int>(a));
        }
    }
}

// Copies a bitmap, or a part of it, stretched to the item's box by nearest-pixel sampling. The
// size checks come first because the loops index both buffers directly.
void picture(Pixels& px, std::int32_t width, std::int32_t height, const DrawItem& d, std::int32_t X, std::int32_t Y) {
    const Bitmap* pic = d.picture.get();
    if (!pic || pic->width <= 0 || pic->height <= 0 || d.w <= 0 || d.h <= 0) return;
    if (pic->pixels.size() < static_cast<std::size_t>(pic->width) * static_cast<std::size_t>(pic->height)) return;
    std::int64_t sx0 = d.src_x, sy0 = d.src_y, sw = d.src_w, sh = d.src_h;
    // A source width below 1 selects the whole bitmap, whatever the other source fields hold.
    if (d.src_w < 1) sx0 = 0, sy0 = 0, sw = pic->width, sh = pic->height;
    // The visible columns and rows counted from the item's own corner, worked out in 64 bits.
    // These limits are what keep the direct store below inside the target.
    const std::int64_t c0 = std::max<std::int64_t>(0, -std::int64_t{X});
    const std::int64_t c1 = std::min<std::int64_t>(std::int64_t{width} - X, d.w);
    const std::int64_t r0 = std::max<std::int64_t>(0, -std::int64_t{Y});
    const std::int64_t r1 = std::min<std::int64_t>(d.h, std::int64_t{height} - Y);
    for (std::int64_t r = r0; r < r1; ++r) {
        const std::int64_t ty = std::int64_t{Y} + r;
        // Integer scaling from target row to source row; columns work alike. A source 16 wide
        // drawn 32 wide reads column 2 for k = 5. Samples outside the bitmap are skipped, so an
        // oversized source rectangle leaves those pixels untouched.
        const std::int64_t sy = sy0 + (sh * r) / d.h;
        if (sy < 0 || sy >= pic->height) continue;
        for (std::int64_t k = c0; k < c1; ++k) {
            const std::int64_t sx = sx0 + (sw * k) / d.w;
            if (sx < 0 || sx >= pic->width) continue;
            const std::uint32_t c = pic->pixels[static_cast<std::size_t>(sy * pic->width + sx)];
            const unsigned a = c >> 24;
            if (a == 0) continue;
            const std::int32_t tx = static_cast<std::int32_t>(X + k);
            if (a == 255) {
                px[static_cast<std::size_t>(ty) * static_cast<std::size_t>(width) + static_cast<std::size_t>(tx)] = c;
            } else {
                fonts::blend_pixel(px, width, height, tx, static_cast<int>(ty), c, static_cast<int>(a));
            }
        }
    }
}

void paint_item(Pixels& px, std::int32_t width, std::int32_t height, const DrawItem& d, std::int32_t X,
                std::int32_t Y, double scale) {
    const unsigned alpha = d.colour >> 24;
    // Plain fills with partial alpha take the blending path; fully opaque ones, and those with
    // alpha 0, go on to the plain fill routines in the switch.
    if ((d.kind == 0 || d.kind == 2) && alpha != 0 && alpha != 255) {
        blended_box(px, width, height, d, X, Y);
        return;
    }
    switch (d.kind) {
        case 0: fonts::fill_rect_pixels(px, width, height, X, Y, d.w, d.h, d.colour); break;
        case 1: fonts::stroke_rect_pixels(px, width, height, X, Y, d.w, d.h, d.colour); break;
        case 2: fonts::fill_round_rect_pixels(px, width, height, X, Y, d.w, d.h, d.radius, d.colour); break;
        case 3: fonts::stroke_round_rect_pixels(px, width, height, X, Y, d.w, d.h, d.radius, d.colour); break;
        case 4: {
            // A clip rectangle far larger than a target, so item text is not cut to its own box.
            constexpr std::int32_t kFar = 1 << 28;
            fonts::draw_text_run(px, width, height, X, Y, d.text, d.colour, font_of(d.font, d.font.size),
                                 fonts::ClipRect{-kFar, -kFar, kFar, kFar});
            break;
        }
        case 5: {
            const float x0 = static_cast<float>(X), x1 = static_cast<float>(std::int64_t{X} + d.w);
            float y0 = static_cast<float>(Y), y1 = static_cast<float>(std::int64_t{Y} + d.h);
            // A line runs from the top left to the bottom right of its box. A nonzero extra field
            // swaps the ends vertically for the other diagonal, since width and height alone
            // cannot express it.
            if (item_aux(d) != 0) std::swap(y0, y1);
            icons::icon_stroke_segment(px, width, height, x0, y0, x1, y1, d.colour,
                                       static_cast<float>(std::max(1, d.radius)), item_honours_alpha(d) ? 1 : 0);
            break;
        }
        case 7: picture(px, width, height, d, X, Y); break;
        case 8:
        case 9: shadow_or_gradient(px, width, height, d, X, Y, scale); break;
        case 10:
            // The position is the centre of the box and the width is the icon's size. The text
            // field carries the icon's name.
            icons::paint_icon(px, width, height, static_cast<int>(X + d.w / 2), static_cast<int>(Y + d.h / 2),
                              face_icon_number(d.text), d.w, d.colour);
            break;
        case 11: ring(px, width, height, d, X, Y); break;
        default: break;
    }
}

// Mixes the four channels, alpha included, for f from 0 to 1. Fractions are cut off, not rounded:
// 0 to 255 at f = 0.5 gives 127. The end values come out exact.
std::uint32_t lerp_colour(std::uint32_t a, std::uint32_t b, double f) {
    std::uint32_t out = 0;
    for (int shift : {24, 16, 8, 0}) {
        const double ca = (a >> shift) & 0xffu, cb = (b >> shift) & 0xffu;
        out |= static_cast<std::uint32_t>(static_cast<int>(ca + f * (cb - ca)) & 0xff) << shift;
    }
    return out;
}

// Paints one command whose coordinates are relative to the paint area and already scaled. The
// meaning of a, b and width depends on the kind: a size, an end point, a radius or a flag. The
// scratch vector is reused between commands to save allocations.
void paint_command(PaintTarget& t, const PaintCmd& c, double scale, bool bold, std::vector<float>& scratch) {
    auto ri = [](double v) { return round_i(v); };
    switch (c.kind) {
        case 0: fill_rect(t, 0, 0, t.clip_w, t.clip_h, c.colour); break;
        case 1: fill_rect(t, ri(c.x), ri(c.y), ri(c.a), ri(c.b), c.colour); break;
        case 2: {
            const std::int32_t x = ri(c.x), y = ri(c.y), w = ri(c.a), h = ri(c.b);
            fill_rect(t, x, y, w, 1, c.colour);
            fill_rect(t, x, y + h - 1, w, 1, c.colour);
            fill_rect(t, x, y, 1, h, c.colour);
            fill_rect(t, x + w - 1, y, 1, h, c.colour);
            break;
        }
        case 3:
            // Written as a negation so that a NaN radius is refused too. The upper limit bounds
            // the work for one shape and applies after scaling.
            if (!(c.a > 0) || c.a > 4096) break;
            ellipse_points(c.x, c.y, c.a, c.a, scratch);
            fill_polygon(t, scratch, c.colour);
            break;
        case 4: stroke_line(t, c.x, c.y, c.a, c.b, c.width <= 0 ? 1.0 : c.width, c.colour); break;
        case 5: {
            const std::int32_t x = ri(c.x), y = ri(c.y);
            if (y + scale * c.font_size < 0 || y > t.clip_h) break;
            web::FontKey f;
            f.px = static_cast<float>(c.font_size);
            f.bold = bold ? 1 : 0;
            // Text is drawn straight into the target, so the area's offset is added here and the
            // clip rectangle is given in target coordinates. This keeps text from running out of
            // the paint area.
            fonts::draw_text_run(*t.pixels, t.width, t.height, x + t.off_x, y + t.off_y, c.text, c.colour, f,
                                 fonts::ClipRect{t.off_x, t.off_y, t.off_x + t.clip_w, t.off_y + t.clip_h});
            break;
        }
        case 6: fill_polygon(t, c.points, c.colour); break;
        case 7:
            if (!(c.a > 0) || !(c.b > 0) || c.a > 4096 || c.b > 4096) break;
            ellipse_points(c.x, c.y, c.a, c.b, scratch);
            fill_polygon(t, scratch, c.colour);
            break;
        case 8: {
            if (c.points.size() < 6) break;
            const double x0 = c.points[0], y0 = c.points[1], x1 = c.points[2], y1 = c.points[3];
            const double x2 = c.points[4], y2 = c.points[5];
            const double span = std::fabs(x1 - x0) + std::fabs(y1 - y0) + std::fabs(x2 - x0) + std::fabs(y2 - y0);
            // A quadratic curve drawn as straight pieces, about one per 6 units of control-point
            // span, between 8 and 160. A span of 300 gives 50 pieces. A NaN passes through the
            // clamp, and the finite test then falls back to 8 before the integer conversion.
            const double clamped = std::clamp(span / 6, 8.0, 160.0);
            const int n = std::isfinite(clamped) ? static_cast<int>(clamped) : 8;
            double px = x0, py = y0;
            for (int i = 1; i <= n; ++i) {
                const double u = static_cast<double>(i) / n, v = 1 - u;
                const double qx = v * v * x0 + 2 * v * u * x1 + u * u * x2;
                const double qy = v * v * y0 + 2 * v * u * y1 + u * u * y2;
                stroke_line(t, px, py, qx, qy, c.width, c.colour);
                px = qx;
                py = qy;
            }
            break;
        }
        case 9: {
            const std::int32_t x = ri(c.x), y = ri(c.y), w = ri(c.a), h = ri(c.b);
            // For this kind width is a direction flag, not a thickness: above 0.5 the colour
            // changes from left to right, otherwise from top to bottom.
            const bool columns = c.width > 0.5;
            const std::int32_t n = columns ? w : h;
            for (std::int32_t k = 0; k < n; ++k) {
                // Dividing by n - 1 gives the last strip exactly the second colour. A single strip
                // would divide by zero and takes the first colour instead.
                const double f = n < 2 ? 0.0 : static_cast<double>(k) / (n - 1);
                const std::uint32_t col = lerp_colour(c.colour, c.colour2, f);
                if (columns) fill_rect(t, x + k, y, 1, h, col);
                else fill_rect(t, x, y + k, w, 1, col);
            }
            break;
        }
        case 10: {
            const std::int32_t x = ri(c.x), y = ri(c.y), w = ri(c.a), h = ri(c.b);
            if (w <= 0 || h <= 0) break;
            // Values form a grid stored row by row. Without a column count they are treated as a
            // single row.
            const std::int64_t cols = c.columns < 1 ? static_cast<std::int64_t>(c.values.size()) : c.columns;
            const std::int64_t rows = std::max<std::int32_t>(1, c.rows);
            if (cols < 1) break;
            // Clips to the paint area here; the tests in the loops then clip to the target, which
            // may hold just a part of the area. Both are needed before the direct store.
            const std::int64_t ya = std::max<std::int64_t>(0, y), yb = std::min<std::int64_t>(std::int64_t{y} + h, t.clip_h);
            const std::int64_t xa = std::max<std::int64_t>(0, x), xb = std::min<std::int64_t>(std::int64_t{x} + w, t.clip_w);
            for (std::int64_t py = ya; py < yb; ++py) {
                const std::int64_t by = py + t.off_y;
                if (by < 0 || by >= t.height) continue;
                const std::int64_t row = (py - y) * rows / h;
                for (std::int64_t pxl = xa; pxl < xb; ++pxl) {
                    const std::int64_t bx = pxl + t.off_x;
                    if (bx < 0 || bx >= t.width) continue;
                    // Maps a pixel to its cell: with w = 100 and 4 columns, pixel 60 falls in
                    // column 2. Cells missing from the values count as 0, as does NaN.
                    const std::int64_t col = (pxl - x) * cols / w;
                    const std::size_t vi = static_cast<std::size_t>(row * cols + col);
                    double v = vi < c.values.size() ? c.values[vi] : 0.0;
                    v = std::isnan(v) ? 0.0 : std::clamp(v, 0.0, 1.0);
                    // Blue stays at 255 while red rises and green falls. A value of 0.5 gives red
                    // 127 and green 100.
                    const std::uint32_t red = static_cast<std::uint32_t>(255 * v);
                    const std::uint32_t green = static_cast<std::uint32_t>(200 * (1 - v));
                    (*t.pixels)[static_cast<std::size_t>(by * t.width + bx)] = 0xff0000ffu | red << 16 | green << 8;
                }
            }
            break;
        }
        default: break;
    }
}

}  // namespace

// The release store pairs with the acquire load in face_icon_number, so whatever the installing
// thread set up before this call is visible to a painting thread that sees the pointer. Storing
// null brings back the numeric names.
void set_icon_lookup(IconLookup lookup) { g_icon_lookup.store(lookup, std::memory_order_release); }

int face_icon_number(const std::string& name) {
    if (IconLookup f = g_icon_lookup.load(std::memory_order_acquire)) return f(name);
    // At most three digits are accepted, so the sum below stays within 999 and cannot overflow.
    // One character that is not a digit makes the whole name 0.
    if (name.empty() || name.size() > 3) return 0;
    int n = 0;
    for (char ch : name) {
        if (ch < '0' || ch > '9') return 0;
        n = n * 10 + (ch - '0');
    }
    return n;
}

void rasterize(const RasterScene& scene, Pixels& pixels, std::int32_t width, std::int32_t height,
               std::int32_t offset_x, std::int32_t offset_y, double scale) {
    if (width <= 0 || height <= 0) return;
    // The buffer must hold at least width * height pixels, because several painters store without
    // checking. A smaller one is left untouched.
    if (pixels.size() < static_cast<std::size_t>(width) * static_cast<std::size_t>(height)) return;
    if (!(scale > 0) || !std::isfinite(scale)) scale = 1.0;
    const bool rescale = scale != 1.0;
    // Just the scaled layout rectangle is cleared; target pixels outside it keep their contents.
    fonts::fill_rect_pixels(pixels, width, height, offset_x, offset_y, round_i(scale * scene.layout_w),
                            round_i(scale * scene.layout_h), current_palette().bg);
    if (scene.items) {
        DrawItem scaled;
        for (const DrawItem& item : *scene.items) {
            const DrawItem* d = &item;
            if (rescale) {
                scaled = rescaled(item, scale);
                d = &scaled;
            }
            // 64-bit sums, since offset and position together may exceed an int. An item whose
            // width and height are both below 1 is not culled by its box.
            const std::int64_t X = std::int64_t{offset_x} + d->x, Y = std::int64_t{offset_y} + d->y;
            // Strokes reach past their box (a line by half its width, an
            // outline of zero size by one pixel); culling by the bare box
            // would drop them from a damaged tile they still touch.
            const std::int64_t bleed = d->kind == 5 ? std::max(1, d->radius) / 2 + 2 : d->kind == 1 ? 1 : 0;
            if ((d->w >= 1 || d->h >= 1) && (X - bleed > width || Y - bleed > height || X + d->w + bleed < 0 ||
                                             Y + d->h + bleed < 0))
                continue;
            // Positions past the int range cannot reach the target.
            if (X < -(std::int64_t{1} << 30) || Y < -(std::int64_t{1} << 30) || X > (1 << 30) || Y > (1 << 30)) continue;
            paint_item(pixels, width, height, *d, static_cast<std::int32_t>(X), static_cast<std::int32_t>(Y), scale);
        }
    }
    if (!scene.paint_area || !scene.cmds || scene.cmds->empty()) return;
    // The area is put in a DrawItem so that rescaled rounds its edges the same way as those of the
    // items around it.
    DrawItem area;
    area.x = scene.area_x;
    area.y = scene.area_y;
    area.w = scene.area_w;
    area.h = scene.area_h;
    if (rescale) area = rescaled(area, scale);
    PaintTarget t;
    t.clip_w = area.w;
    t.clip_h = area.h;
    t.off_x = offset_x + area.x;
    t.off_y = offset_y + area.y;
    t.width = width;
    t.height = height;
    t.pixels = &pixels;
    std::vector<float> scratch;
    PaintCmd copy;
    for (const PaintCmd& cmd : *scene.cmds) {
        const PaintCmd* c = &cmd;
        if (rescale) {
            copy = cmd;
            copy.x *= scale;
            copy.y *= scale;
            copy.a *= scale;
            copy.b *= scale;
            // Kind 9 uses width as a flag, so it must not be scaled: at scale 0.5 a flag of 1
            // would become 0.5 and turn the gradient's direction.
            if (copy.kind != 9) copy.width *= scale;
            for (float& p : copy.points) p = static_cast<float>(p * scale);
            copy.font_size = static_cast<std::int32_t>(std::max(1L, std::lround(scale * cmd.font_size)));
            c = &copy;
        }
        // Bold is decided from the unscaled size so that zooming does not change the weight. A
        // size of 12 at scale 2 is drawn at 24 but stays regular.
        paint_command(t, *c, scale, cmd.font_size >= 20, scratch);
    }
}

// Fills a scene with pointers into the runtime, so the runtime's lists must not change during the
// call. Without an impl there are no items and no paint area, and just the background is painted.
void rasterize(const Runtime& rt, Pixels& pixels, std::int32_t width, std::int32_t height, std::int32_t offset_x,
               std::int32_t offset_y, double scale) {
    RasterScene scene;
    if (rt.impl) {
        scene.items = &rt.impl->draw_list;
        scene.paint_area = rt.impl->paint_laid_out != 0;
        scene.area_x = rt.impl->paint_x;
        scene.area_y = rt.impl->paint_y;
        scene.area_w = rt.impl->paint_width;
        scene.area_h = rt.impl->paint_height;
    }
    scene.layout_w = rt.width;
    scene.layout_h = rt.height;
    scene.cmds = &rt.paint_cmds;
    rasterize(scene, pixels, width, height, offset_x, offset_y, scale);
}

}  // namespace ovex::userland::face
