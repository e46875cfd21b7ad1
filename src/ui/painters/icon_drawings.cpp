// The drawings of the 69 vector icons. Each is straight-line code over the
// icon primitives; h (half the size) is the unit of every coordinate, and
// points are offsets from the icon's centre. An icon only ever blends its
// colours over what was there: no drawing paints a backing of its own.
#include "ui/painters/icon_drawings.h"

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <vector>

namespace ovex::userland::velth::painters {

namespace {

// Angles are in radians. As y grows downwards on the canvas, a growing angle turns clockwise on
// screen wherever a drawing uses cos for x and sin for y.
constexpr float kPi = 3.14159265358979f;

// The base stroke width of an icon: k·size, never below the floor.
float base(const IconCall& c, float k, float floor) { return std::max(k * c.size, floor); }

// A polyline through points given as pixel offsets from the centre.
void line_px(const IconCall& c, std::uint32_t colour, float width, std::initializer_list<float> pts) {
    // The values are x, y pairs, so n points give n - 1 segments, and a single point draws
    // nothing. The outline is not closed by itself: a closed shape has to repeat its first point
    // at the end.
    const float* p = pts.begin();
    const std::size_t n = pts.size() / 2;
    for (std::size_t i = 1; i < n; ++i) {
        icon_stroke_segment(*c.pixels, c.width, c.height, c.cx + p[2 * i - 2], c.cy + p[2 * i - 1],
                            c.cx + p[2 * i], c.cy + p[2 * i + 1], colour, width, 0);
    }
}

// A polyline through points given in units of h.
void line(const IconCall& c, std::uint32_t colour, float width, std::initializer_list<float> pts) {
    const float* p = pts.begin();
    const std::size_t n = pts.size() / 2;
    const float h = c.h;
    // Same walk as line_px, with h applied to the offset before the centre is added. Stroke width
    // is not scaled here and stays in pixels.
    for (std::size_t i = 1; i < n; ++i) {
        icon_stroke_segment(*c.pixels, c.width, c.height, c.cx + p[2 * i - 2] * h, c.cy + p[2 * i - 1] * h,
                            c.cx + p[2 * i] * h, c.cy + p[2 * i + 1] * h, colour, width, 0);
    }
}

// Circle outline with nothing inside, since the fill colour is 0. Unlike line, the centre and
// radius are in pixels, so callers multiply by h themselves.
void ring(const IconCall& c, float ax, float ay, float r, float w) {
    icon_disc(*c.pixels, c.width, c.height, c.cx + ax, c.cy + ay, r, 0, c.colour, w);
}
// Filled disc without an outline. The colour is a parameter because some icons use the accent here
// and others the main colour.
void dot(const IconCall& c, std::uint32_t colour, float ax, float ay, float r) {
    icon_disc(*c.pixels, c.width, c.height, c.cx + ax, c.cy + ay, r, colour, 0, 0);
}
// Accent disc with a 1 px outline in the main colour. Drawings call it after their lines, so that
// it lies on top of the crossing or track it marks.
void knob(const IconCall& c, float ax, float ay, float r) {
    icon_disc(*c.pixels, c.width, c.height, c.cx + ax, c.cy + ay, r, c.accent, c.colour, 1);
}

// Strokes joining n + 1 points of a curve, pixel offsets from the centre.
template <typename F>
void curve(const IconCall& c, std::uint32_t colour, float width, int n, F point) {
    // point(i, x, y) must write both outputs for every i from 0 to n. It is called once per index
    // in rising order, and the curve is n straight strokes.
    float px, py;
    point(0, px, py);
    for (int i = 1; i <= n; ++i) {
        float qx, qy;
        point(i, qx, qy);
        icon_stroke_segment(*c.pixels, c.width, c.height, c.cx + px, c.cy + py, c.cx + qx, c.cy + qy, colour,
                            width, 0);
        // The end of this stroke becomes the start of the next, so the pieces meet exactly.
        px = qx;
        py = qy;
    }
}

// Converting a float outside int's range is undefined in C++, so such values give 0. The bound is
// the largest float below 2^31. NaN fails both comparisons, and the negated test sends it to 0 as
// well. The fraction is dropped towards zero: 3.9 gives 3 and -3.9 gives -3.
int trunc_int(float v) {
    if (!(v > -2147483520.0f && v < 2147483520.0f)) return 0;
    return static_cast<int>(v);
}
// Same guard as trunc_int, but it rounds to the nearest integer, with halves going away from zero:
// 2.5 gives 3 and -2.5 gives -3.
int round_int(float v) {
    if (!(v > -2147483520.0f && v < 2147483520.0f)) return 0;
    return static_cast<int>(std::lround(v));
}

// --------------------------------------------------------------- drawings

void terminal(const IconCall& c) {
    // The floor keeps small icons legible: at size 16 the factor gives 1.44, so 1.6 is used, while
    // at size 32 it gives 2.88.
    const float w = base(c, 0.09f, 1.6f);
    line(c, c.colour, w, {-0.7f, -0.55f, -0.1f, -0.2f, -0.7f, 0.15f});
    line(c, c.accent, 1.1f * w, {0.15f, 0.35f, 0.75f, 0.35f});
}

// The brackets take the main colour and the slash between them the accent.
void code(const IconCall& c) {
    const float w = base(c, 0.085f, 1.5f);
    line(c, c.colour, w, {-0.4f, -0.48f, -0.8f, 0, -0.4f, 0.48f});
    line(c, c.accent, w, {0.16f, -0.56f, -0.16f, 0.56f});
    line(c, c.colour, w, {0.4f, -0.48f, 0.8f, 0, 0.4f, 0.48f});
}

// The ring's radius of 0.8 h matches the sides at x = -0.8 and 0.8, so those numbers belong
// together. The lower rims are shallow V shapes of two strokes, not arcs.
void database(const IconCall& c) {
    const float w = base(c, 0.08f, 1.4f), h = c.h;
    ring(c, 0, -0.5f * h, 0.8f * h, w);
    line(c, c.colour, w, {-0.8f, -0.5f, -0.8f, 0.5f});
    line(c, c.colour, w, {0.8f, -0.5f, 0.8f, 0.5f});
    line(c, c.colour, w, {-0.8f, 0, 0, 0.24f, 0.8f, 0});
    line(c, c.colour, w, {-0.8f, 0.5f, 0, 0.74f, 0.8f, 0.5f});
    dot(c, c.accent, 0, -0.5f * h, 0.32f * h);
}

void globe(const IconCall& c) {
    const float w = base(c, 0.08f, 1.4f);
    ring(c, 0, 0, 0.8f * c.h, w);
    line(c, c.colour, w, {-0.8f, 0, 0.8f, 0});
    line(c, c.colour, w, {0, -0.8f, 0, 0.8f});
    // Each meridian is two straight strokes bending at the equator.
    line(c, c.accent, w, {0, -0.8f, -0.4f, 0, 0, 0.8f});
    line(c, c.accent, w, {0, -0.8f, 0.4f, 0, 0, 0.8f});
}

void mail(const IconCall& c) {
    const float w = base(c, 0.08f, 1.4f), r0 = base(c, 0.09f, 1.8f);
    // One stroke path runs round the envelope and on to the fold as the left half of the flap. The
    // next line adds the right half, ending on the same point.
    line(c, c.colour, w, {-0.8f, -0.575f, 0.8f, -0.575f, 0.8f, 0.575f, -0.8f, 0.575f, -0.8f, -0.575f, 0, 0.115f});
    line(c, c.colour, w, {0.8f, -0.575f, 0, 0.115f});
    dot(c, c.accent, 0, 0.092f * c.h, r0);
}

void sliders(const IconCall& c) {
    const float w = base(c, 0.085f, 1.5f), r0 = base(c, 0.12f, 2.2f), h = c.h;
    line(c, c.colour, 0.8f * w, {-0.6f, -0.7f, -0.6f, 0.7f});
    line(c, c.colour, 0.8f * w, {0, -0.7f, 0, 0.7f});
    line(c, c.colour, 0.8f * w, {0.6f, -0.7f, 0.6f, 0.7f});
    // The knobs share the x positions of the tracks above and are drawn after them, to cover the
    // line beneath.
    knob(c, -0.6f * h, -0.28f * h, r0);
    knob(c, 0, 0.35f * h, r0);
    knob(c, 0.6f * h, -0.14f * h, r0);
}

void gear(const IconCall& c) {
    const float w = base(c, 0.08f, 1.5f), h = c.h;
    std::vector<float> pts;
    // Eight teeth of four points with two floats each make 64 values.
    pts.reserve(64);
    // Turns a radius in units of h and an angle into canvas pixels. The centre is added here
    // because icon_polygon, unlike line, gets no centre.
    auto at = [&](float r, float a) {
        pts.push_back(c.cx + r * h * std::cos(a));
        pts.push_back(c.cy + r * h * std::sin(a));
    };
    for (int k = 0; k < 8; ++k) {
        // Teeth sit every 0.785 rad. Each is 0.6 rad wide at its root and 0.34 at its tip, which
        // leaves a valley of about 0.185 rad. The four points run in rising angle, so the outline
        // never crosses itself.
        const float centre = static_cast<float>(k) * kPi / 4;
        at(0.64f, centre - 0.3f);
        at(0.88f, centre - 0.17f);
        at(0.88f, centre + 0.17f);
        at(0.64f, centre + 0.3f);
    }
    icon_polygon(*c.pixels, c.width, c.height, pts, 0, c.colour, w);
    ring(c, 0, 0, 0.26f * h, w);
}

void flame(const IconCall& c) {
    const float w = base(c, 0.085f, 1.5f);
    // The last point repeats the first to close the outline.
    line(c, c.colour, w, {0, -0.85f, -0.7f, 0.2f, 0, 0.8f, 0.65f, 0.3f, 0, -0.85f});
    dot(c, c.accent, 0, 0.25f * c.h, 0.3f * c.h);
}

void box(const IconCall& c) {
    const float w = base(c, 0.08f, 1.4f);
    // The lid is a closed rhombus. The three uprights below each drop 0.64 from its left, front
    // and right corners, and the last path joins their feet.
    line(c, c.colour, w, {0, -0.64f, 0.72f, -0.28f, 0, 0.08f, -0.72f, -0.28f, 0, -0.64f});
    line(c, c.colour, w, {-0.72f, -0.28f, -0.72f, 0.36f});
    line(c, c.colour, w, {0, 0.08f, 0, 0.72f});
    line(c, c.colour, w, {0.72f, -0.28f, 0.72f, 0.36f});
    line(c, c.colour, w, {-0.72f, 0.36f, 0, 0.72f, 0.72f, 0.36f});
}

// The table frame with a lightning stroke. It is drawn over whatever is
// beneath: a backing fill would show as a dark square on light themes and
// coloured buttons, and would fill the browser's icon masks solid.
void sql(const IconCall& c) {
    const float w = base(c, 0.075f, 1.3f), h = c.h;
    // The frame is placed in whole pixels. With the centre at 12, 12 and h 12 it starts at 3, 4
    // and measures 18 by 14, the 14.4 being cut.
    const int left = trunc_int(c.cx - 0.75f * h), top = trunc_int(c.cy - 0.6f * h);
    const int bw = trunc_int(1.5f * h), bh = trunc_int(1.2f * h);
    icon_round_rect_outline(*c.pixels, c.width, c.height, left, top, bw, bh, 2, c.colour, w);
    // The header rule lies 32% of the way down the frame, and the column rule 40% of the way
    // across.
    line(c, c.colour, w, {-0.75f, -0.216f, 0.75f, -0.216f});
    line(c, c.colour, w, {-0.15f, -0.6f, -0.15f, 0.6f});
    // Given in pixels because the last point stops exactly 1 px above the frame's nominal bottom,
    // at any size.
    line_px(c, c.accent, 1.2f * w, {0.3f * h, -0.06f * h, 0.075f * h, 0.24f * h, 0.525f * h, 0.18f * h, 0.225f * h,
                                    0.6f * h - 1});
}

void nodes(const IconCall& c) {
    const float w = base(c, 0.07f, 1.2f), r0 = base(c, 0.11f, 2.0f), h = c.h;
    line(c, c.colour, w, {0, -0.75f, -0.75f, 0});
    line(c, c.colour, w, {0, -0.75f, 0.75f, 0});
    line(c, c.colour, w, {0, 0.75f, -0.75f, 0});
    line(c, c.colour, w, {0, 0.75f, 0.75f, 0});
    line(c, c.colour, 0.8f * w, {-0.75f, 0, 0.75f, 0});
    // The knobs come after all the links and hide the ends that meet beneath them.
    knob(c, 0, -0.75f * h, r0);
    knob(c, 0, 0.75f * h, r0);
    knob(c, -0.75f * h, 0, r0);
    knob(c, 0.75f * h, 0, r0);
}

void search(const IconCall& c) {
    const float w = base(c, 0.09f, 1.6f), h = c.h;
    ring(c, -0.2f * h, -0.2f * h, 0.45f * h, w);
    // The handle starts on the lens's rim: at 45 degrees that is -0.2 + 0.45 * 0.7071, or about
    // 0.118. It has to be worked out again if the ring changes.
    line(c, c.colour, 1.3f * w, {0.11815f, 0.11815f, 0.75f, 0.75f});
}

void play(const IconCall& c) {
    const float w = base(c, 0.1f, 1.8f);
    // An outlined triangle, closed by returning to its first corner.
    line(c, c.colour, w, {-0.39f, -0.65f, 0.65f, 0, -0.39f, 0.65f, -0.39f, -0.65f});
}

void stop(const IconCall& c) {
    const float h = c.h;
    // Width and height share one truncated value, so the shape stays square at every size. Fill
    // and outline have the same colour.
    const int side = trunc_int(1.1f * h);
    icon_round_rect(*c.pixels, c.width, c.height, trunc_int(c.cx - 0.55f * h), trunc_int(c.cy - 0.55f * h), side,
                    side, 2, c.colour, c.colour);
}

void close(const IconCall& c) {
    const float w = base(c, 0.09f, 1.6f);
    line(c, c.colour, w, {-0.65f, -0.65f, 0.65f, 0.65f});
    line(c, c.colour, w, {0.65f, -0.65f, -0.65f, 0.65f});
}

void minimize(const IconCall& c) { line(c, c.colour, base(c, 0.1f, 1.8f), {-0.7f, 0, 0.7f, 0}); }

void maximize(const IconCall& c) {
    const float w = base(c, 0.08f, 1.4f), h = c.h;
    // One truncated side serves both directions, as in stop.
    const int side = trunc_int(1.3f * h);
    icon_round_rect_outline(*c.pixels, c.width, c.height, trunc_int(c.cx - 0.65f * h), trunc_int(c.cy - 0.65f * h),
                            side, side, 2, c.colour, w);
}

// A shaft, then two barbs that both end at the shaft's tip, so moving the tip means editing three
// lines. The other three arrows are this shape flipped or turned.
void arrow_up(const IconCall& c) {
    const float w = base(c, 0.085f, 1.5f);
    line(c, c.colour, w, {0, 0.6f, 0, -0.6f});
    line(c, c.colour, w, {-0.45f, -0.15f, 0, -0.6f});
    line(c, c.colour, w, {0.45f, -0.15f, 0, -0.6f});
}

void arrow_down(const IconCall& c) {
    const float w = base(c, 0.085f, 1.5f);
    line(c, c.colour, w, {0, -0.6f, 0, 0.6f});
    line(c, c.colour, w, {-0.45f, 0.15f, 0, 0.6f});
    line(c, c.colour, w, {0.45f, 0.15f, 0, 0.6f});
}

void arrow_left(const IconCall& c) {
    const float w = base(c, 0.085f, 1.5f);
    line(c, c.colour, w, {0.6f, 0, -0.6f, 0});
    line(c, c.colour, w, {-0.15f, -0.45f, -0.6f, 0});
    line(c, c.colour, w, {-0.15f, 0.45f, -0.6f, 0});
}

void arrow_right(const IconCall& c) {
    const float w = base(c, 0.085f, 1.5f);
    line(c, c.colour, w, {-0.6f, 0, 0.6f, 0});
    line(c, c.colour, w, {0.15f, -0.45f, 0.6f, 0});
    line(c, c.colour, w, {0.15f, 0.45f, 0.6f, 0});
}

void return_arrow(const IconCall& c) {
    const float w = base(c, 0.085f, 1.5f);
    // The path goes down, turns the corner and runs left to the tip, where the two barbs meet at
    // 45 degrees.
    line(c, c.colour, w, {0.5f, -0.5f, 0.5f, 0.2f, -0.6f, 0.2f});
    line(c, c.colour, w, {-0.25f, -0.15f, -0.6f, 0.2f});
    line(c, c.colour, w, {-0.25f, 0.55f, -0.6f, 0.2f});
}

void command(const IconCall& c) {
    const float w = base(c, 0.08f, 1.4f), h = c.h;
    line(c, c.colour, w, {-0.3f, -0.3f, 0.3f, -0.3f, 0.3f, 0.3f, -0.3f, 0.3f, -0.3f, -0.3f});
    // The loops are centred on the square's corners. Neighbouring centres are 0.6 h apart and the
    // radii add up to 0.48 h, which leaves 0.12 h for the strokes.
    ring(c, -0.3f * h, -0.3f * h, 0.24f * h, w);
    ring(c, 0.3f * h, -0.3f * h, 0.24f * h, w);
    ring(c, -0.3f * h, 0.3f * h, 0.24f * h, w);
    ring(c, 0.3f * h, 0.3f * h, 0.24f * h, w);
}

void check(const IconCall& c) {
    line(c, c.colour, base(c, 0.095f, 1.7f), {-0.6f, 0, -0.1f, 0.5f, 0.7f, -0.5f});
}

void sparkle(const IconCall& c) {
    const float w = base(c, 0.09f, 1.6f);
    line(c, c.colour, w, {0, -0.8f, 0, 0.8f});
    line(c, c.colour, w, {-0.8f, 0, 0.8f, 0});
    // Drawn last, so that the accent covers the crossing of the two strokes.
    dot(c, c.accent, 0, 0, 0.24f * c.h);
}

void user(const IconCall& c) {
    const float h = c.h;
    dot(c, c.colour, 0, -0.32f * h, 0.38f * h);
    // The shoulders use a fixed 2.2 px stroke that doesn't follow the icon's size.
    line(c, c.colour, 2.2f, {-0.85f, 0.7f, -0.425f, 0.5f, 0.425f, 0.5f, 0.85f, 0.7f});
}

// The power ring leaves a 6-pixel gap at the top for its stem. The gap is
// left unpainted rather than painted over, so the icon never shows a
// square of some other colour behind the stem.
void power(const IconCall& c) {
    const float w = base(c, 0.09f, 1.6f), h = c.h;
    const float radius = 0.75f * h;
    // Top-left pixel of the 6 by 6 gap: 3 px left of the centre and 2 px above the ring's centre
    // line at its top.
    const int gx = trunc_int(c.cx - 3), gy = trunc_int(c.cy - 0.75f * h - 2);
    // Half the side of the square that is scanned. It reaches past the ring by its stroke width
    // and 1.5 px, so the soft outer edge is not cut off.
    const float m = radius + w + 1.5f;
    // The range is clamped to the canvas while still in floats. An icon wholly outside it ends up
    // with its first bound above its last.
    const float xa = std::max(std::trunc(c.cx - m), 0.0f), xb = std::min(std::trunc(c.cx + m), c.width - 1.0f);
    const float ya = std::max(std::trunc(c.cy - m), 0.0f), yb = std::min(std::trunc(c.cy + m), c.height - 1.0f);
    // An empty range stops here, and so does a NaN centre, which fails the comparison. Inside, the
    // bounds lie on the canvas, so the casts to int are well defined.
    if (xa <= xb && ya <= yb) {
        for (int y = static_cast<int>(ya); y <= static_cast<int>(yb); ++y) {
            for (int x = static_cast<int>(xa); x <= static_cast<int>(xb); ++x) {
                // Pixels in the gap are skipped before any blending, which keeps whatever was
                // there.
                if (x >= gx && x - gx < 6 && y >= gy && y - gy < 6) continue;
                // Distances are taken from the middle of the pixel, hence the half.
                const float dx = x + 0.5f - c.cx, dy = y + 0.5f - c.cy;
                const float d = std::sqrt(dx * dx + dy * dy);
                // Soft edge about one pixel wide. With w 2, a pixel up to 0.5 px from the ring's
                // line is fully covered, one at 1 px gets 0.5 (alpha 127), and from 1.5 px on it
                // gets nothing.
                const float cov = std::clamp(w * 0.5f + 0.5f - std::fabs(d - radius), 0.0f, 1.0f);
                if (cov > 0)
                    icon_blend_pixel(*c.pixels, c.width, c.height, x, y, c.colour, static_cast<int>(cov * 255));
            }
        }
    }
    // The stem runs through the gap, from 1 px above the ring's line to 1 px above the centre.
    line_px(c, c.colour, 1.1f * w, {0, -0.75f * h - 1, 0, -1});
}

// forward is the same drawing with every x negated, so a change to one needs the mirrored change
// in the other.
void reply(const IconCall& c) {
    const float w = base(c, 0.085f, 1.5f);
    line(c, c.colour, w, {0.6f, 0.4f, 0.6f, -0.25f, 0.1f, -0.5f, -0.65f, -0.5f});
    line(c, c.colour, w, {-0.3f, -0.85f, -0.65f, -0.5f});
    line(c, c.colour, w, {-0.3f, -0.15f, -0.65f, -0.5f});
}

void reply_all(const IconCall& c) {
    const float w = base(c, 0.08f, 1.4f);
    line(c, c.colour, w, {0.7f, 0.35f, 0.7f, -0.25f, 0.2f, -0.45f, -0.75f, -0.45f});
    line(c, c.colour, w, {-0.45f, -0.75f, -0.75f, -0.45f});
    line(c, c.colour, w, {-0.45f, -0.15f, -0.75f, -0.45f});
    // The second arrowhead is the first one moved right by 0.6 and drawn in the accent.
    line(c, c.accent, w, {0.15f, -0.75f, -0.15f, -0.45f});
    line(c, c.accent, w, {0.15f, -0.15f, -0.15f, -0.45f});
}

void forward(const IconCall& c) {
    const float w = base(c, 0.085f, 1.5f);
    line(c, c.colour, w, {-0.6f, 0.4f, -0.6f, -0.25f, -0.1f, -0.5f, 0.65f, -0.5f});
    line(c, c.colour, w, {0.3f, -0.85f, 0.65f, -0.5f});
    line(c, c.colour, w, {0.3f, -0.15f, 0.65f, -0.5f});
}

void flag(const IconCall& c) {
    const float w = base(c, 0.085f, 1.5f);
    line(c, c.colour, 1.1f * w, {-0.55f, -0.75f, -0.55f, 0.8f});
    // The pennant is a closed triangle whose base lies on the pole.
    line(c, c.accent, w, {-0.55f, -0.75f, 0.6f, -0.4125f, -0.55f, 0, -0.55f, -0.75f});
}

void trash(const IconCall& c) {
    const float w = base(c, 0.08f, 1.4f);
    line(c, c.colour, w, {-0.9f, -0.45f, 0.9f, -0.45f});
    line(c, c.colour, w, {-0.3f, -0.7f, 0.3f, -0.7f});
    // The walls lean inwards from 0.75 to 0.6, and the two ribs lean the same way with a thinner
    // stroke.
    line(c, c.colour, w, {-0.75f, -0.45f, -0.6f, 0.7f});
    line(c, c.colour, w, {0.75f, -0.45f, 0.6f, 0.7f});
    line(c, c.colour, w, {-0.6f, 0.7f, 0.6f, 0.7f});
    line(c, c.colour, 0.8f * w, {-0.2625f, -0.25f, -0.1875f, 0.55f});
    line(c, c.colour, 0.8f * w, {0.2625f, -0.25f, 0.1875f, 0.55f});
}

void archive(const IconCall& c) {
    const float w = base(c, 0.08f, 1.4f), h = c.h;
    // The lid overhangs the body by exactly 1 px on each side at any size, which is why it is
    // given in pixels.
    const float l = -0.65f * h - 1, r = 0.65f * h + 1;
    line_px(c, c.colour, w, {l, -0.5f * h, r, -0.5f * h, r, -0.15f * h, l, -0.15f * h, l, -0.5f * h});
    // The body is left open at the top, as the lid's lower edge closes it.
    line(c, c.colour, w, {-0.65f, -0.15f, -0.65f, 0.5f, 0.65f, 0.5f, 0.65f, -0.15f});
    line(c, c.accent, w, {-0.25f, 0.1f, 0.25f, 0.1f});
}

void refresh(const IconCall& c) {
    const float w = base(c, 0.09f, 1.6f), h = c.h;
    const float r = 0.6f * h;
    // The arc starts at -45 degrees and sweeps 288 degrees clockwise in 28 strokes, leaving a gap
    // of 72 degrees.
    curve(c, c.colour, w, 28, [&](int i, float& x, float& y) {
        const float a = static_cast<float>(i) * 5.0265484f / 28 - 0.78539819f;
        x = r * std::cos(a);
        y = r * std::sin(a);
    });
    // The angle where the arc ends, 5.0265 - 0.7854 rad or 243 degrees. It has to follow any
    // change to the start or the sweep, or the arrowhead comes loose.
    const float th = 4.2411504f;
    const float tx = r * std::cos(th), ty = r * std::sin(th);
    // Unit vectors at the tip: ux, uy points along the direction of travel and nx, ny straight out
    // from the centre.
    const float ux = -std::sin(th), uy = std::cos(th), nx = std::cos(th), ny = std::sin(th);
    const float k = 0.42f * h;
    // Each barb goes back along the travel by 0.8 k and sideways by 0.75 k, one outwards and one
    // inwards. With h 12, k is 5.04, so that is about 4 px back and 3.8 px aside.
    line_px(c, c.colour, w, {tx, ty, tx - k * (0.8f * ux - 0.75f * nx), ty - k * (0.8f * uy - 0.75f * ny)});
    line_px(c, c.colour, w, {tx, ty, tx - k * (0.8f * ux + 0.75f * nx), ty - k * (0.8f * uy + 0.75f * ny)});
}

void copy(const IconCall& c) {
    const float w = base(c, 0.09f, 1.6f), k = base(c, 0.08f, 2.0f), h = c.h;
    // The front sheet, from -0.67 h to 0.33 h across and -0.41 h to 0.75 h down. The rear sheet
    // has the same size, moved by 0.34 h to the right and up.
    icon_round_rect_outline(*c.pixels, c.width, c.height, round_int(c.cx - 0.67f * h), round_int(c.cy - 0.41f * h),
                            round_int(h), round_int(1.16f * h), round_int(k), c.colour, w);
    // Only the part of the rear sheet that shows is drawn. This edge stops one stroke width above
    // the front sheet, and the bottom edge stops one stroke width to its right, so nothing has to
    // be erased.
    line_px(c, c.colour, w, {-0.33f * h, -0.41f * h - w, -0.33f * h, -0.75f * h + k});
    line_px(c, c.colour, w, {-0.33f * h + k, -0.75f * h, 0.67f * h - k, -0.75f * h});
    line_px(c, c.colour, w, {0.67f * h, -0.75f * h + k, 0.67f * h, 0.41f * h - k});
    line_px(c, c.colour, w, {0.67f * h - k, 0.41f * h, 0.33f * h + w, 0.41f * h});
    // The rear sheet's three visible corners are cut with short diagonals of k, the value that
    // rounds the front sheet.
    line_px(c, c.colour, w, {-0.33f * h, -0.75f * h + k, -0.33f * h + k, -0.75f * h});
    line_px(c, c.colour, w, {0.67f * h - k, -0.75f * h, 0.67f * h, -0.75f * h + k});
    line_px(c, c.colour, w, {0.67f * h, 0.41f * h - k, 0.67f * h - k, 0.41f * h});
}

void sun(const IconCall& c) {
    const float w = base(c, 0.08f, 1.4f), h = c.h;
    dot(c, c.colour, 0, 0, 0.38f * h);
    for (int k = 0; k < 8; ++k) {
        const float a = static_cast<float>(k) * kPi / 4, ca = std::cos(a), sa = std::sin(a);
        // Eight rays, 45 degrees apart. They begin at 0.55 h, clear of the disc's edge at 0.38 h.
        line_px(c, c.colour, w, {0.55f * h * ca, 0.55f * h * sa, 0.85f * h * ca, 0.85f * h * sa});
    }
}

void moon(const IconCall& c) { dot(c, c.colour, 0, 0, 0.7f * c.h); }

void paperclip(const IconCall& c) {
    // The path below is written upright. The tilt of 0.7 rad, about 40 degrees, is handed over as
    // a cosine and a sine.
    const IconFrame f{c.cx, c.h, std::cos(0.7f), std::sin(0.7f), c.cy};
    const IconPen pen{c.pixels, c.width, c.height, c.colour, base(c, 0.08f, 1.4f)};
    icon_path_segment(f, pen, -0.3f, -0.25f, -0.3f, 0.45f);
    // Each piece starts where the one before ended, so the wire is continuous: the first segment
    // stops at -0.3, 0.45, which is this arc's point at angle pi, and the arc ends at 0.3, 0.45.
    // The next arcs keep the same rule with radii 0.23 and 0.16, so no number can change alone.
    icon_arc(f, pen, 0, 0.45f, 0.3f, kPi, 0);
    icon_path_segment(f, pen, 0.3f, 0.45f, 0.3f, -0.55f);
    icon_arc(f, pen, 0.07f, -0.55f, 0.23f, 0, -kPi);
    icon_path_segment(f, pen, -0.16f, -0.55f, -0.16f, 0.3f);
    icon_arc(f, pen, 0, 0.3f, 0.16f, kPi, 0);
    icon_path_segment(f, pen, 0.16f, 0.3f, 0.16f, -0.3f);
}

void plus(const IconCall& c) {
    const float w = base(c, 0.09f, 1.6f);
    // Both bars reach 0.62 from the centre, the same as in minus, so the two icons match in width.
    line(c, c.colour, w, {-0.62f, 0, 0.62f, 0});
    line(c, c.colour, w, {0, -0.62f, 0, 0.62f});
}

void minus(const IconCall& c) { line(c, c.colour, base(c, 0.1f, 1.7f), {-0.62f, 0, 0.62f, 0}); }

void funnel(const IconCall& c) {
    const float w = base(c, 0.082f, 1.4f);
    line(c, c.colour, w, {-0.72f, -0.62f, 0.72f, -0.62f});
    line(c, c.colour, w, {-0.72f, -0.62f, -0.16f, 0.12f});
    line(c, c.colour, w, {0.72f, -0.62f, 0.16f, 0.12f});
    line(c, c.colour, w, {-0.16f, 0.12f, -0.16f, 0.66f});
    line(c, c.colour, w, {0.16f, 0.12f, 0.16f, 0.45f});
    // The spout's left side is longer than its right, so this closing stroke slants.
    line(c, c.colour, w, {-0.16f, 0.66f, 0.16f, 0.45f});
}

void download(const IconCall& c) {
    const float w = base(c, 0.085f, 1.5f);
    line(c, c.colour, w, {0, -0.75f, 0, 0.18f});
    line(c, c.colour, w, {-0.3575f, -0.22f, 0, 0.18f});
    line(c, c.colour, w, {0.3575f, -0.22f, 0, 0.18f});
    // The tray's floor and its two short walls. The arrow's tip stops at 0.18, above the floor at
    // 0.5.
    line(c, c.colour, w, {-0.55f, 0.5f, 0.55f, 0.5f});
    line(c, c.colour, w, {-0.55f, 0.2f, -0.55f, 0.5f});
    line(c, c.colour, w, {0.55f, 0.2f, 0.55f, 0.5f});
}

void skip_back(const IconCall& c) {
    const float w = base(c, 0.09f, 1.6f);
    // The bar comes first, then an open arrowhead pointing at it. skip_forward is the same with
    // every x negated.
    line(c, c.colour, w, {-0.6f, -0.6f, -0.6f, 0.6f});
    line(c, c.colour, w, {0.6f, -0.6f, -0.21f, 0});
    line(c, c.colour, w, {0.6f, 0.6f, -0.21f, 0});
}

void skip_forward(const IconCall& c) {
    const float w = base(c, 0.09f, 1.6f);
    line(c, c.colour, w, {0.6f, -0.6f, 0.6f, 0.6f});
    line(c, c.colour, w, {-0.6f, -0.6f, 0.21f, 0});
    line(c, c.colour, w, {-0.6f, 0.6f, 0.21f, 0});
}

void columns(const IconCall& c) {
    const float w = base(c, 0.075f, 1.3f);
    line(c, c.colour, w, {-0.68f, -0.68f, 0.68f, -0.68f});
    line(c, c.colour, w, {-0.68f, 0.68f, 0.68f, 0.68f});
    line(c, c.colour, w, {-0.68f, -0.68f, -0.68f, 0.68f});
    // The middle divider. The other four strokes are the sides of the square.
    line(c, c.colour, w, {0, -0.68f, 0, 0.68f});
    line(c, c.colour, w, {0.68f, -0.68f, 0.68f, 0.68f});
}

void plug(const IconCall& c) {
    const float w = base(c, 0.085f, 1.5f);
    ring(c, 0.12f * c.h, 0, 0.5f * c.h, w);
    // The prongs end on the ring: at this height its left side lies at 0.12 - 0.418, or about
    // -0.30, and the stroke covers the small overlap.
    line(c, c.colour, w, {-0.85f, -0.275f, -0.28f, -0.275f});
    line(c, c.colour, w, {-0.85f, 0.275f, -0.28f, 0.275f});
}

// chevron_right is this shape with x and y swapped, so both have the same size, and a tree row
// that opens or closes only seems to turn its arrow.
void chevron_down(const IconCall& c) {
    const float w = base(c, 0.09f, 1.5f);
    line(c, c.colour, w, {-0.5f, -0.28f, 0, 0.28f});
    line(c, c.colour, w, {0.5f, -0.28f, 0, 0.28f});
}

void chevron_up(const IconCall& c) {
    const float w = base(c, 0.09f, 1.5f);
    line(c, c.colour, w, {-0.5f, 0.28f, 0, -0.28f});
    line(c, c.colour, w, {0.5f, 0.28f, 0, -0.28f});
}

void camera(const IconCall& c) {
    const float w = base(c, 0.08f, 1.4f);
    // A single closed outline takes in the body and the hump on top of it.
    line(c, c.colour, w,
         {-0.72f, -0.38f, -0.28f, -0.38f, -0.2f, -0.58f, 0.2f, -0.58f, 0.28f, -0.38f, 0.72f, -0.38f, 0.72f, 0.52f,
          -0.72f, 0.52f, -0.72f, -0.38f});
    ring(c, 0, 0.09f * c.h, 0.26f * c.h, w);
}

void warning(const IconCall& c) {
    const float w = base(c, 0.085f, 1.5f);
    line(c, c.colour, w, {0, -0.82f, 0.92f, 0.72f, -0.92f, 0.72f, 0, -0.82f});
    line(c, c.colour, 1.1f * w, {0, -0.3f, 0, 0.18f});
    // The dot of the exclamation mark: a stroke just 0.04 h long, widened so that it reads as a
    // point.
    line(c, c.colour, 1.3f * w, {0, 0.42f, 0, 0.46f});
}

void map(const IconCall& c) {
    const float w = base(c, 0.08f, 1.4f), h = c.h;
    // The sheet has three equal panels with folds at -t and t. Its edges zigzag between a and b:
    // where the top edge is at -b the bottom is at a, and where it is at -a the bottom is at b. So
    // all four uprights are a + b long.
    const float a = 0.8f * h, t = 0.8f * h / 3, b = 0.576f * h;
    line_px(c, c.colour, w, {-a, -b, -t, -a});
    line_px(c, c.colour, w, {-a, a, -t, b});
    line_px(c, c.colour, w, {-t, -a, t, -b});
    line_px(c, c.colour, w, {-t, b, t, a});
    line_px(c, c.colour, w, {t, -b, a, -a});
    line_px(c, c.colour, w, {t, a, a, b});
    line_px(c, c.colour, w, {-a, -b, -a, a});
    line_px(c, c.colour, w, {-t, -a, -t, b});
    line_px(c, c.colour, w, {t, -b, t, a});
    line_px(c, c.colour, w, {a, -a, a, b});
}

void mic(const IconCall& c) {
    const float w = base(c, 0.09f, 1.6f), h = c.h;
    // The corner radius is half the width, which makes the ends fully round and gives a capsule.
    icon_round_rect_outline(*c.pixels, c.width, c.height, round_int(c.cx - 0.25f * h), round_int(c.cy - 0.78f * h),
                            round_int(0.5f * h), round_int(0.92f * h), round_int(0.25f * h), c.colour, w);
    // A half circle from right to left through the bottom. Its lowest point is -0.08 h + 0.5 h =
    // 0.42 h, just where the stand begins.
    curve(c, c.colour, w, 12, [&](int i, float& x, float& y) {
        const float a = static_cast<float>(i) * kPi / 12;
        x = 0.5f * h * std::cos(a);
        y = -0.08f * h + 0.5f * h * std::sin(a);
    });
    line(c, c.colour, w, {0, 0.42f, 0, 0.74f});
    line(c, c.colour, w, {-0.32f, 0.74f, 0.32f, 0.74f});
}

void menu(const IconCall& c) {
    const float w = base(c, 0.09f, 1.6f);
    line(c, c.colour, w, {-0.62f, -0.45f, 0.62f, -0.45f});
    line(c, c.colour, w, {-0.62f, 0, 0.62f, 0});
    line(c, c.colour, w, {-0.62f, 0.45f, 0.62f, 0.45f});
}

void chat(const IconCall& c) {
    const float w = base(c, 0.09f, 1.6f), h = c.h;
    icon_round_rect_outline(*c.pixels, c.width, c.height, round_int(c.cx - 0.72f * h), round_int(c.cy - 0.62f * h),
                            round_int(1.44f * h), round_int(h), round_int(0.32f * h), c.colour, w);
    // The tail starts and ends half a stroke above the bubble's lower edge, so its ends merge with
    // that edge instead of poking out below it.
    line_px(c, c.colour, w, {-0.4032f * h, 0.38f * h - 0.5f * w, -0.5472f * h, 0.72f * h, -0.0288f * h,
                             0.38f * h - 0.5f * w});
}

void send(const IconCall& c) {
    const float w = base(c, 0.1f, 1.7f);
    line(c, c.colour, w, {0, 0.62f, 0, -0.62f});
    line(c, c.colour, w, {-0.5f, -0.12f, 0, -0.62f});
    line(c, c.colour, w, {0.5f, -0.12f, 0, -0.62f});
}

void eye(const IconCall& c) {
    const float w = base(c, 0.08f, 1.4f), h = c.h;
    // The upper and the lower lid are the same curve with the sign of y flipped.
    for (float side : {-1.0f, 1.0f}) {
        curve(c, c.colour, w, 14, [&](int i, float& x, float& y) {
            // u goes from -1 to 1 over the 15 points. At both ends 1 - u * u is 0, so the lids
            // meet in the corners. At i = 7, u is 0 and the lid is at its full 0.52 h.
            const float u = -1 + static_cast<float>(i) / 7;
            x = 0.85f * h * u;
            y = side * 0.52f * h * (1 - u * u);
        });
    }
    ring(c, 0, 0, 0.3f * h, w);
    dot(c, c.colour, 0, 0, 0.12f * h);
}

void eye_off(const IconCall& c) {
    // Builds on eye, so the two icons cannot drift apart. The slash goes on top.
    eye(c);
    line(c, c.colour, base(c, 0.08f, 1.4f), {-0.75f, 0.75f, 0.75f, -0.75f});
}

void monitor(const IconCall& c) {
    const float w = base(c, 0.08f, 1.4f);
    line(c, c.colour, w, {-0.85f, -0.7f, 0.85f, -0.7f, 0.85f, 0.38f, -0.85f, 0.38f, -0.85f, -0.7f});
    line(c, c.colour, w, {0, 0.38f, 0, 0.68f});
    line(c, c.colour, w, {-0.42f, 0.7f, 0.42f, 0.7f});
}

void folder(const IconCall& c) {
    // One closed outline, with the tab as the raised part at the upper left.
    line(c, c.colour, base(c, 0.08f, 1.4f),
         {-0.85f, -0.62f, -0.26f, -0.62f, -0.12f, -0.36f, 0.85f, -0.36f, 0.85f, 0.66f, -0.85f, 0.66f, -0.85f, -0.62f});
}

void chevron_right(const IconCall& c) {
    const float w = base(c, 0.09f, 1.5f);
    line(c, c.colour, w, {-0.28f, -0.5f, 0.28f, 0});
    line(c, c.colour, w, {-0.28f, 0.5f, 0.28f, 0});
}

void pencil(const IconCall& c) {
    const float w = base(c, 0.09f, 1.6f);
    line(c, c.colour, w, {0.35f, -0.75f, -0.55f, 0.15f});
    line(c, c.colour, w, {0.75f, -0.35f, -0.15f, 0.55f});
    line(c, c.colour, w, {0.35f, -0.75f, 0.75f, -0.35f});
    // The last two strokes taper from the ends of the parallel barrel sides to one shared point.
    line(c, c.colour, w, {-0.55f, 0.15f, -0.7f, 0.7f});
    line(c, c.colour, w, {-0.15f, 0.55f, -0.7f, 0.7f});
}

void share(const IconCall& c) {
    const float w = base(c, 0.09f, 1.6f), h = c.h;
    line(c, c.colour, w, {-0.5f, 0, 0.5f, -0.55f});
    line(c, c.colour, w, {-0.5f, 0, 0.5f, 0.55f});
    // The discs sit on the ends of the two links and are drawn after them to cover the joints.
    dot(c, c.colour, -0.5f * h, 0, 0.2f * h);
    dot(c, c.colour, 0.5f * h, -0.55f * h, 0.2f * h);
    dot(c, c.colour, 0.5f * h, 0.55f * h, 0.2f * h);
}

void more(const IconCall& c) {
    // A radius here rather than a stroke width. The floor keeps the three dots from vanishing at
    // small sizes.
    const float r0 = base(c, 0.065f, 1.3f), h = c.h;
    dot(c, c.colour, 0, -0.5f * h, r0);
    dot(c, c.colour, 0, 0, r0);
    dot(c, c.colour, 0, 0.5f * h, r0);
}

void speaker(const IconCall& c) {
    const float w = base(c, 0.09f, 1.6f), h = c.h;
    line(c, c.colour, w, {-0.72f, -0.26f, -0.38f, -0.26f});
    line(c, c.colour, w, {-0.72f, 0.26f, -0.38f, 0.26f});
    line(c, c.colour, w, {-0.72f, -0.26f, -0.72f, 0.26f});
    line(c, c.colour, w, {-0.38f, -0.26f, 0.02f, -0.6f});
    line(c, c.colour, w, {-0.38f, 0.26f, 0.02f, 0.6f});
    line(c, c.colour, w, {0.02f, -0.6f, 0.02f, 0.6f});
    // Two sound waves around a common centre at 0.08 h. Each spans about 48.6 degrees above and
    // below the horizontal, in ten strokes.
    for (float r : {0.32f * h, 0.62f * h}) {
        curve(c, c.colour, w, 10, [&](int i, float& x, float& y) {
            const float a = static_cast<float>(i) * 1.6964601f / 10 - 0.84823006f;
            x = 0.08f * h + r * std::cos(a);
            y = r * std::sin(a);
        });
    }
}

void printer(const IconCall& c) {
    const float w = base(c, 0.08f, 1.4f), r0 = base(c, 0.055f, 1.4f), h = c.h;
    line(c, c.colour, w, {-0.475f, -0.3024f, -0.475f, -0.88f, 0.475f, -0.88f, 0.475f, -0.3024f});
    line(c, c.colour, w, {-0.8f, -0.3024f, 0.8f, -0.3024f, 0.8f, 0.4176f});
    line(c, c.colour, w, {-0.8f, 0.4176f, 0.8f, 0.4176f});
    line(c, c.colour, w, {-0.8f, 0.4176f, -0.8f, -0.3024f});
    line(c, c.colour, w, {-0.475f, 0.4176f, -0.475f, 0.92f, 0.475f, 0.92f, 0.475f, 0.4176f});
    // The two text lines lie 38% and 68% of the way down the printed sheet, which runs from 0.4176
    // to 0.92. The second is shorter, like the end of a paragraph.
    line(c, c.accent, 0.85f * w, {-0.304f, 0.608512f, 0.304f, 0.608512f});
    line(c, c.accent, 0.85f * w, {-0.304f, 0.759232f, 0.171f, 0.759232f});
    dot(c, c.accent, 0.58f * h, -0.072f * h, r0);
}

void layers(const IconCall& c) {
    const float w = base(c, 0.08f, 1.4f);
    // Three equal rhombi, 0.52 apart and 0.26 high on either side of their centres, so the lower
    // tip of one touches the upper tip of the next.
    line(c, c.colour, w, {-0.775f, -0.52f, 0, -0.78f, 0.775f, -0.52f, 0, -0.26f, -0.775f, -0.52f});
    line(c, c.accent, w, {-0.775f, 0, 0, -0.26f, 0.775f, 0, 0, 0.26f, -0.775f, 0});
    line(c, c.accent, w, {-0.775f, 0.52f, 0, 0.26f, 0.775f, 0.52f, 0, 0.78f, -0.775f, 0.52f});
}

void card(const IconCall& c) {
    const float w = base(c, 0.08f, 1.4f);
    line(c, c.colour, w, {-0.83f, -0.57f, 0.83f, -0.57f, 0.83f, 0.57f, -0.83f, 0.57f, -0.83f, -0.57f});
    // A thicker accent stroke serves as the stripe, and the small closed rectangle below it is the
    // chip.
    line(c, c.accent, 1.7f * w, {-0.83f, -0.2964f, 0.83f, -0.2964f});
    line(c, c.colour, 0.85f * w,
         {-0.6308f, -0.0228f, -0.2988f, -0.0228f, -0.2988f, 0.2736f, -0.6308f, 0.2736f, -0.6308f, -0.0228f});
}

void phone(const IconCall& c) {
    const float w = base(c, 0.18f, 2.0f), h = c.h;
    // The handle is a quarter circle from pi to pi / 2, running from -0.6 h, -0.42 h to 0.42 h,
    // 0.6 h. The two discs after it sit near these ends and have to move along with them.
    curve(c, c.colour, w, 12, [&](int i, float& x, float& y) {
        const float a = kPi - static_cast<float>(i) * (kPi / 2) / 12;
        x = 0.42f * h + 1.02f * h * std::cos(a);
        y = -0.42f * h + 1.02f * h * std::sin(a);
    });
    dot(c, c.colour, -0.54f * h, -0.5f * h, 0.27f * h);
    dot(c, c.colour, 0.5f * h, 0.54f * h, 0.27f * h);
}

void bars(const IconCall& c) {
    const float w = base(c, 0.08f, 1.4f);
    line(c, c.colour, w, {-0.8f, 0.8f, 0.8f, 0.8f});
    // The bars are open at the bottom because the baseline closes them. Their heights are 0.68,
    // 1.08 and 1.48, each 0.4 more than the last.
    line(c, c.colour, w, {-0.576f, 0.8f, -0.576f, 0.12f, -0.304f, 0.12f, -0.304f, 0.8f});
    line(c, c.colour, w, {-0.136f, 0.8f, -0.136f, -0.28f, 0.136f, -0.28f, 0.136f, 0.8f});
    line(c, c.colour, w, {0.304f, 0.8f, 0.304f, -0.68f, 0.576f, -0.68f, 0.576f, 0.8f});
}

// The position in this table is the icon's number less one, so inserting or moving an entry
// renumbers those after it. Too many entries will not compile, but too few leave null pointers at
// the end without an error.
constexpr IconDrawing kDrawings[kIconCount] = {
        terminal,  code,       database,     globe,         mail,      sliders,   gear,        flame,     box,
        sql,       nodes,      search,       play,          stop,      close,     minimize,    maximize,  arrow_up,
        arrow_down, arrow_left, arrow_right, return_arrow,  command,   check,     sparkle,     user,      power,
        reply,     reply_all,  forward,      flag,          trash,     archive,   refresh,     copy,      sun,
        moon,      paperclip,  plus,         minus,         funnel,    download,  skip_back,   skip_forward,
        columns,   plug,       chevron_down, chevron_up,    camera,    warning,   map,         mic,       menu,
        chat,      send,       eye,          eye_off,       monitor,   folder,    chevron_right, pencil,  share,
        more,      speaker,    printer,      layers,        card,      phone,     bars,
};

}  // namespace

// Icon numbers start at 1: 1 gives terminal and 12 gives search. Zero, negative numbers and those
// above kIconCount give a null pointer, which the caller must test for before calling the result.
IconDrawing builtin_icon_drawing(int icon) {
    if (icon < 1 || icon > kIconCount) return nullptr;
    return kDrawings[icon - 1];
}

}  // namespace ovex::userland::velth::painters
