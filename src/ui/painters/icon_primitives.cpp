/*
 * Draws anti-aliased shapes straight into a 32-bit pixel buffer. A shape's box is clipped to the
 * buffer, the distance from a pixel's centre to the shape's edge becomes a coverage, and
 * icon_blend_pixel mixes the colour in by that amount. Polygon strokes, the straight sides of
 * outlines and arcs are cut into segments for icon_stroke_segment, while the two round rectangles
 * share paint_corners. Arcs and path segments first pass through an IconFrame that turns, scales
 * and moves them into pixels. No state is kept between calls, so overlapping shapes stack in call
 * order.
 */
#include "ui/painters/icon_primitives.h"

#include <algorithm>
#include <cmath>

namespace ovex::userland::velth::painters {

// Mixes the three colour channels by coverage out of 255 and ignores the alpha byte of `colour`.
// Coverage 128 with an old channel of 100 and a new one of 200 gives (100 * 127 + 200 * 128) / 255
// = 150. Positions outside the buffer are dropped, so callers need not clip first.
void icon_blend_pixel(IconPixels& pixels, int width, int height, int px, int py, std::uint32_t colour,
                      int coverage) {
    if (px < 0 || px >= width || py < 0 || py >= height || coverage <= 0) return;
    const unsigned a = static_cast<unsigned>(std::min(coverage, 255));
    // Formed in 64 bits because py * width can exceed an int. The check against the vector's real
    // size covers a width and height that describe more pixels than it holds.
    const std::uint64_t index = static_cast<std::uint64_t>(py) * static_cast<std::uint64_t>(width) +
                                static_cast<std::uint64_t>(px);
    if (index >= pixels.size()) return;
    const std::uint32_t old = pixels[index];
    auto mix = [&](int shift) {
        const unsigned o = (old >> shift) & 0xffu, c = (colour >> shift) & 0xffu;
        return ((o * (255u - a) + c * a) / 255u) << shift;
    };
    pixels[index] = 0xff000000u | mix(16) | mix(8) | mix(0);
}

// Projects the point onto the line as a fraction t of the segment's length, then measures to the
// nearest point of the segment.
float icon_segment_distance(float px, float py, float x0, float y0, float x1, float y1) {
    const float dx = x1 - x0, dy = y1 - y0;
    const float len = dx * dx + dy * dy;
    // A segment shorter than a thousandth of a pixel counts as a point, which also keeps the
    // division below away from zero.
    if (len < 1e-6f) return std::sqrt((px - x0) * (px - x0) + (py - y0) * (py - y0));
    float t = ((px - x0) * dx + (py - y0) * dy) / len;
    // Past either end the nearest point is the end itself, and this is what gives strokes their
    // round caps.
    t = std::max(std::min(t, 1.0f), 0.0f);
    // Measured from the segment's start, so that moving a shape by whole
    // pixels never changes its coverage (a damaged tile repaints exactly).
    const float qx = (px - x0) - t * dx, qy = (py - y0) - t * dy;
    return std::sqrt(qx * qx + qy * qy);
}

namespace {

// Float bounds to int by truncation, as the scan boxes are defined; values
// past the int range (or NaN) leave an empty box.
bool scan_range(float lo, float hi, int limit, int& a, int& b) {
    // The argument order matters: with NaN first, std::max and std::min hand the NaN on, so the
    // negated test below rejects it before the cast to int. A limit of 0 makes hi at most -1 and
    // fails the same test.
    lo = std::max(lo, 0.0f);
    hi = std::min(hi, static_cast<float>(limit - 1));
    if (!(lo <= hi)) return false;
    a = static_cast<int>(lo);
    b = static_cast<int>(hi);
    return true;
}

// NaN comes out as 0, because the outer std::max keeps its first argument when the comparison
// fails.
float clamp01(float v) { return std::max(0.0f, std::min(v, 1.0f)); }

}  // namespace

void icon_stroke_segment(IconPixels& pixels, int width, int height, float x0, float y0, float x1, float y1,
                         std::uint32_t colour, float line_width, std::uint8_t honour_alpha) {
    int xa, xb, ya, yb;
    if (!scan_range(std::min(x0, x1) - line_width - 1.5f, std::max(x0, x1) + line_width + 1.5f, width, xa, xb))
        return;
    if (!scan_range(std::min(y0, y1) - line_width - 1.5f, std::max(y0, y1) + line_width + 1.5f, height, ya, yb))
        return;
    const float half = line_width * 0.5f;
    const unsigned alpha = colour >> 24;
    // An alpha of 0 counts as opaque even when alpha is honoured, so a plain 0xRRGGBB colour still
    // shows.
    const float strength = honour_alpha && alpha != 0 ? static_cast<float>(alpha) : 255.0f;
    for (int y = ya; y <= yb; ++y) {
        for (int x = xa; x <= xb; ++x) {
            const float d = icon_segment_distance(x + 0.5f, y + 0.5f, x0, y0, x1, y1);
            // Coverage falls from 1 to 0 over one pixel around the stroke's edge. With a line
            // width of 2, a pixel centre 0.5 from the line gets 1, one at distance 1 gets 0.5 (127
            // of 255), and from 1.5 on nothing is painted.
            const float c = std::max(std::min(half + 0.5f - d, 1.0f), 0.0f);
            if (c > 0) icon_blend_pixel(pixels, width, height, x, y, colour, static_cast<int>(c * strength));
        }
    }
}

void icon_disc(IconPixels& pixels, int width, int height, float cx, float cy, float radius, std::uint32_t fill,
               std::uint32_t ring, float ring_width) {
    if (fill == 0 && (ring == 0 || !(ring_width > 0))) return;
    // The box reaches past the ring's outer edge, so the soft rim is not cut off.
    const float m = radius + ring_width + 1.5f;
    int xa, xb, ya, yb;
    if (!scan_range(std::trunc(cx - m), std::trunc(cx + m), width, xa, xb)) return;
    if (!scan_range(std::trunc(cy - m), std::trunc(cy + m), height, ya, yb)) return;
    for (int y = ya; y <= yb; ++y) {
        for (int x = xa; x <= xb; ++x) {
            const float dx = x + 0.5f - cx, dy = y + 0.5f - cy;
            const float d = std::sqrt(dx * dx + dy * dy);
            if (fill != 0) {
                const float c = clamp01(radius + 0.5f - d);
                if (c > 0) icon_blend_pixel(pixels, width, height, x, y, fill, static_cast<int>(c * 255));
            }
            if (ring != 0 && ring_width > 0) {
                // The ring is centred on the radius, half inside and half outside, and is blended
                // after the fill so that it lies on top. With radius 10 and ring width 2,
                // distances 9.5 to 10.5 are fully covered and 11 gets half.
                const float c = clamp01(ring_width * 0.5f + 0.5f - std::fabs(d - radius));
                if (c > 0) icon_blend_pixel(pixels, width, height, x, y, ring, static_cast<int>(c * 255));
            }
        }
    }
}

void icon_polygon(IconPixels& pixels, int width, int height, const std::vector<float>& points,
                  std::uint32_t fill, std::uint32_t stroke, float stroke_width) {
    // An odd trailing value is ignored, and fewer than three points draw neither fill nor stroke.
    const std::size_t n = points.size() / 2;
    if (n < 3) return;
    float min_x = static_cast<float>(width), min_y = static_cast<float>(height), max_x = 0, max_y = 0;
    for (std::size_t i = 0; i < n; ++i) {
        min_x = std::min(min_x, points[2 * i]);
        max_x = std::max(max_x, points[2 * i]);
        min_y = std::min(min_y, points[2 * i + 1]);
        max_y = std::max(max_y, points[2 * i + 1]);
    }
    int xa, xb, ya, yb;
    if (fill != 0 && scan_range(std::floor(min_x - 1), std::ceil(max_x + 1), width, xa, xb) &&
        scan_range(std::floor(min_y - 1), std::ceil(max_y + 1), height, ya, yb)) {
        for (int y = ya; y <= yb; ++y) {
            const float py = y + 0.5f;
            for (int x = xa; x <= xb; ++x) {
                const float px = x + 0.5f;
                bool inside = false;
                float d = 1e9f;
                // Starting with the last point as the previous one closes the shape, so callers
                // need not repeat the first point.
                std::size_t prev = n - 1;
                for (std::size_t cur = 0; cur < n; prev = cur++) {
                    const float cx = points[2 * cur], cy = points[2 * cur + 1];
                    const float qx = points[2 * prev], qy = points[2 * prev + 1];
                    // An edge counts only when its ends lie on different sides of the pixel's row,
                    // so qy - cy is never zero here. The strict comparison on both ends makes a
                    // vertex shared by two edges count once when the outline passes through it.
                    if ((cy > py) != (qy > py) && px < (qx - cx) * (py - cy) / (qy - cy) + cx) inside = !inside;
                    d = std::min(d, icon_segment_distance(px, py, qx, qy, cx, cy));
                }
                // Signed distance, negative inside. A pixel centre on the edge gets coverage 0.5,
                // one 0.25 inside gets 0.75 (191 of 255), and one 0.5 or more outside gets none.
                const float s = inside ? -d : d;
                const float c = std::max(std::min(0.5f - s, 1.0f), 0.0f);
                if (c > 0) icon_blend_pixel(pixels, width, height, x, y, fill, static_cast<int>(c * 255));
            }
        }
    }
    if (stroke != 0 && stroke_width > 0) {
        // Each side is stroked on its own after the fill; the round caps of neighbouring sides
        // fill the joints.
        std::size_t prev = n - 1;
        for (std::size_t cur = 0; cur < n; prev = cur++) {
            icon_stroke_segment(pixels, width, height, points[2 * prev], points[2 * prev + 1], points[2 * cur],
                                points[2 * cur + 1], stroke, stroke_width, 0);
        }
    }
}

namespace {

// Clamps before narrowing to int, so the cast cannot lose bits; a negative limit gives an empty
// range.
int clip_to(std::int64_t v, int limit) { return static_cast<int>(std::clamp<std::int64_t>(v, 0, std::max(limit, 0))); }

// At most half the shorter side, so the corner squares never overlap: 20 x 9 with a radius of 8
// gives 4. A negative radius becomes 0.
int corner_radius(int w, int h, int radius) { return std::max(0, std::min({radius, h / 2, w / 2})); }

// The four r x r corner squares, with coverage from the distance to each
// corner's centre; rows of the row colour come from `colour_at`. Corner
// positions are summed in 64 bits: a box near the int range's end must not
// wrap around onto the buffer.
template <class Coverage, class Colour>
void paint_corners(IconPixels& pixels, int width, int height, std::int64_t x, std::int64_t y, std::int64_t w,
                   std::int64_t h, std::int64_t r, Coverage coverage, Colour colour_at) {
    // The order is top left, top right, bottom left, bottom right in all four arrays. Each centre
    // is the inner corner of its square, where the rounding starts.
    const std::int64_t cxs[4] = {x + r, x + w - r, x + r, x + w - r};
    const std::int64_t cys[4] = {y + r, y + r, y + h - r, y + h - r};
    const std::int64_t x0s[4] = {x, x + w - r, x, x + w - r};
    const std::int64_t y0s[4] = {y, y, y + h - r, y + h - r};
    for (int k = 0; k < 4; ++k) {
        const int ya = clip_to(y0s[k], height), yb = clip_to(y0s[k] + r, height);
        const int xa = clip_to(x0s[k], width), xb = clip_to(x0s[k] + r, width);
        for (int py = ya; py < yb; ++py) {
            for (int px = xa; px < xb; ++px) {
                const float dx = px + 0.5f - static_cast<float>(cxs[k]);
                const float dy = py + 0.5f - static_cast<float>(cys[k]);
                const float c = coverage(std::sqrt(dx * dx + dy * dy));
                if (c > 0) icon_blend_pixel(pixels, width, height, px, py, colour_at(py), static_cast<int>(c * 255));
            }
        }
    }
}

}  // namespace

void icon_round_rect_outline(IconPixels& pixels, int width, int height, int x, int y, int w, int h, int radius,
                             std::uint32_t colour, float line_width) {
    if (w <= 0 || h <= 0) return;
    const int r = corner_radius(w, h, radius);
    const float fx = static_cast<float>(x), fy = static_cast<float>(y);
    const float fr = static_cast<float>(r), fw = static_cast<float>(w), fh = static_cast<float>(h);
    // The sides run half a pixel inside the box, through the centres of its outermost pixels. With
    // x = 10 and w = 20 the vertical sides lie at 10.5 and 29.5, so a line width of 1 fills
    // columns 10 and 29 fully and leaves their neighbours untouched.
    icon_stroke_segment(pixels, width, height, fx + fr, fy + 0.5f, fx + fw - fr, fy + 0.5f, colour, line_width, 0);
    icon_stroke_segment(pixels, width, height, fx + fr, fy + fh - 0.5f, fx + fw - fr, fy + fh - 0.5f, colour,
                        line_width, 0);
    icon_stroke_segment(pixels, width, height, fx + 0.5f, fy + fr, fx + 0.5f, fy + fh - fr, colour, line_width, 0);
    icon_stroke_segment(pixels, width, height, fx + fw - 0.5f, fy + fr, fx + fw - 0.5f, fy + fh - fr, colour,
                        line_width, 0);
    if (r < 1) return;
    // The ring's radius is r - 0.5 because the sides are inset by half a pixel; with r itself the
    // arcs would not meet them.
    paint_corners(
        pixels, width, height, x, y, w, h, r,
        [&](float d) { return clamp01(line_width * 0.5f + 0.5f - std::fabs(d - (fr - 0.5f))); },
        [&](int) { return colour; });
}

void icon_round_rect(IconPixels& pixels, int width, int height, int x, int y, int w, int h, int radius,
                     std::uint32_t top, std::uint32_t bottom) {
    if (w <= 0 || h <= 0) return;
    const int r = corner_radius(w, h, radius);
    auto row_colour = [&](int row) {
        // The first row gets `top` and the last gets `bottom`; a single row gets `top`, which
        // avoids dividing by zero. For a channel going from 0 to 100 over 5 rows, the second row
        // has t = 0.25 and the value 25.
        float t = h > 1 ? static_cast<float>(std::int64_t{row} - y) / static_cast<float>(h - 1) : 0.0f;
        t = std::max(std::min(t, 1.0f), 0.0f);
        std::uint32_t out = 0xff000000u;
        for (int shift : {16, 8, 0}) {
            const float a = static_cast<float>((top >> shift) & 0xffu);
            const float b = static_cast<float>((bottom >> shift) & 0xffu);
            const int v = std::clamp(static_cast<int>(t * (b - a) + a + 0.5f), 0, 255);
            out |= static_cast<std::uint32_t>(v) << shift;
        }
        return out;
    };
    auto band = [&](std::int64_t y0, std::int64_t y1, std::int64_t x0, std::int64_t x1) {
        const int ya = clip_to(y0, height), yb = clip_to(y1, height);
        const int xa = clip_to(x0, width), xb = clip_to(x1, width);
        for (int py = ya; py < yb; ++py) {
            const std::uint32_t c = row_colour(py);
            for (int px = xa; px < xb; ++px) icon_blend_pixel(pixels, width, height, px, py, c, 255);
        }
    };
    const std::int64_t X = x, Y = y, R = r;
    // The three bands and the corner squares tile the box without overlap. For a 20 x 10 box at 0,
    // 0 with radius 3, rows 3 to 6 are filled across the full width, and rows 0 to 2 and 7 to 9
    // only in columns 3 to 16.
    band(Y + R, Y + h - R, X, X + w);
    band(Y, Y + R, X + R, X + w - R);
    band(Y + h - R, Y + h, X + R, X + w - R);
    if (r < 1) return;
    const float fr = static_cast<float>(r);
    paint_corners(
        pixels, width, height, x, y, w, h, r, [&](float d) { return clamp01(fr + 0.5f - d); }, row_colour);
}

// Rotates, then scales, then moves both ends into pixels. The pen's stroke is not scaled, so it is
// a width in pixels whatever the frame. With scale 10, origin (50, 50), cos 0 and sin 1, the point
// (0.5, 0) lands at (50, 55), a quarter turn clockwise as y grows downwards.
void icon_path_segment(const IconFrame& f, const IconPen& pen, float su, float sv, float eu, float ev) {
    if (!pen.pixels) return;
    auto map_x = [&](float u, float v) { return (f.cos * u - f.sin * v) * f.scale + f.ox; };
    auto map_y = [&](float u, float v) { return (f.sin * u + f.cos * v) * f.scale + f.oy; };
    icon_stroke_segment(*pen.pixels, pen.width, pen.height, map_x(su, sv), map_y(su, sv), map_x(eu, ev),
                        map_y(eu, ev), pen.colour, pen.stroke, 0);
}

// Angles are in radians. For a full circle each chord spans 36 degrees and strays inwards by about
// 5% of the radius, roughly one pixel at a radius of 20.
void icon_arc(const IconFrame& frame, const IconPen& pen, float cu, float cv, float radius, float from, float to) {
    auto at = [&](int i) { return static_cast<float>(i) * (to - from) / 10.0f + from; };
    for (int i = 0; i < 10; ++i) {
        // Both ends come from the same formula, so one chord ends exactly where the next begins.
        const float a = at(i), b = at(i + 1);
        icon_path_segment(frame, pen, std::cos(a) * radius + cu, std::sin(a) * radius + cv,
                          std::cos(b) * radius + cu, std::sin(b) * radius + cv);
    }
}

}  // namespace ovex::userland::velth::painters
