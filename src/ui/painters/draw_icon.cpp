// The canvas icon set: small icons drawn in box units through the canvas's
// own strokes and fills, so its anti-aliasing, clip and compositing apply.
#include <cmath>
#include <algorithm>
#include <cstring>

#include "ui/canvas/round_rect_band.h"
#include "ui/painters/painter_kit.h"

namespace ovex::userland::velth::painters {

namespace {

// Turns an icon name into a few strokes and fills on a canvas. Shapes are written as fractions of
// a square box, and IconBox scales and shifts them to canvas coordinates while carrying the one
// colour and line width they share. paint_canvas_icon limits the line width, builds that box and
// walks a chain of exact name comparisons to the matching drawing. Other painters can call it
// directly, and bi_draw_icon is the script's way in. Within an icon, later shapes paint over
// earlier ones.
constexpr double kPi = 3.14159265358979;

// Holds the canvas by reference and owns nothing, so it must not outlive the call that made it. In
// box units (0, 0) is the top left corner and (1, 1) the bottom right; lw is not scaled by s.
struct IconBox {
    VelthCanvas& c;
    double x, y, s;
    uint32_t color;
    double lw;

    PathPoint at(double u, double v) const { return {x + u * s, y + v * s}; }
    void line(double u0, double v0, double u1, double v1) const {
        c.stroke_line(x + u0 * s, y + v0 * s, x + u1 * s, y + v1 * s, color, lw);
    }
    // Same ends as line(), but sent through the polyline stroker as an open two-point path.
    void stroke(double u0, double v0, double u1, double v1) const {
        const PathPoint pts[2] = {at(u0, v0), at(u1, v1)};
        c.stroke_polyline(pts, 2, false, color, lw);
    }
    // Sixteen chords, each stroked by itself; degrees grow clockwise.
    void arc(double cu, double cv, double r, double from, double to) const {
        for (int i = 0; i < 16; ++i) {
            // 0.0625 is one sixteenth of the sweep. From -50 to 50 each chord spans 6.25 degrees,
            // the first running from -50 to -43.75. The end angle uses the same formula as the
            // next start, so neighbouring chords meet exactly.
            const double a0 = (from + i * (to - from) * 0.0625) * kPi / 180;
            const double a1 = (from + (i + 1) * (to - from) * 0.0625) * kPi / 180;
            stroke(cu + r * std::cos(a0), cv + r * std::sin(a0), cu + r * std::cos(a1), cv + r * std::sin(a1));
        }
    }
    void path(std::initializer_list<PathPoint> uv) const {
        if (uv.size() < 3) return;
        // The points are appended without clearing, so this relies on scratch_path2() handing over
        // an empty list; leftovers would become part of the outline.
        PointList& pts = scratch_path2();
        for (const PathPoint& p : uv) pts.push_back(at(p.x, p.y));
        c.fill_path_nonzero(pts, color);
    }
    void polygon(std::initializer_list<PathPoint> uv) const {
        PointList pts;
        for (const PathPoint& p : uv) pts.push_back(at(p.x, p.y));
        c.fill_polygon(pts, color);
    }
    void circle(double u, double v, double r) const { c.stroke_circle(x + u * s, y + v * s, r * s, color, lw); }
    // Unlike the other shapes, the radius is in canvas units and not scaled by s, so callers
    // multiply by size themselves or tie it to the line width. The colour is passed in too, which
    // lets a dot differ from the rest of the icon.
    void dot(double u, double v, double r_px, uint32_t col) const {
        c.fill_circle(x + u * s, y + v * s, r_px, col);
    }
    void ellipse(double u, double v, double rx, double ry) const {
        c.stroke_ellipse(x + u * s, y + v * s, rx * s, ry * s, color, lw);
    }
    void rect(double u, double v, double w, double h) const { c.stroke_rect(x + u * s, y + v * s, w * s, h * s, color, lw); }
    void box(double u, double v, double w, double h) const { c.fill_rect(x + u * s, y + v * s, w * s, h * s, color); }
    // The corner radius is a fixed 2 canvas units, so corners look relatively sharper on larger
    // icons.
    void rounded(double u, double v, double w, double h) const {
        fill_round_rect_smooth(c, x + u * s, y + v * s, w * s, h * s, 2, color, lw);
    }
    void rounded_fill(double u, double v, double w, double h) const {
        c.fill_round_rect(x + u * s, y + v * s, w * s, h * s, 2, color);
    }
};

// Lets several names share one drawing; the match is exact and case-sensitive.
bool is_one_of(std::string_view name, std::initializer_list<const char*> names) {
    for (const char* n : names)
        if (name == n) return true;
    return false;
}

// Shared by both speaker icons, so the body stays in place when one is swapped for the other.
void speaker_body(const IconBox& b) {
    b.path({{0.12, 0.38}, {0.28, 0.38}, {0.48, 0.2}, {0.48, 0.8}, {0.28, 0.62}, {0.12, 0.62}});
}

}  // namespace

// An unknown name is not an error; it falls through to the plain dot at the end.
void paint_canvas_icon(VelthCanvas& c, double x, double y, double size, std::string_view n, uint32_t color,
                       double lw) {
    // Every point an icon draws lies in its box. Once half the line width
    // spans the box and the canvas together, each stroke already covers
    // every pixel, so a wider line paints the same picture; the stroker's
    // round joins on a large outline would cost in proportion to the width.
    const double span = std::hypot(std::max(x + size, double(c.width)) - std::min(x, 0.0),
                                   std::max(y + size, double(c.height)) - std::min(y, 0.0));
    // For an icon inside a 300 by 400 canvas the span is 500, so the limit is 1004 and a width of
    // 5000 is cut to that. Half of 1004 still exceeds the span.
    if (lw > 2 * span + 4) lw = 2 * span + 4;
    const IconBox b{c, x, y, size, color, lw};
    if (n == "check") {
        b.stroke(0.2, 0.5, 0.45, 0.75);
        b.stroke(0.45, 0.75, 0.8, 0.25);
    } else if (is_one_of(n, {"chevron_right", "arrow_right"})) {
        b.line(0.35, 0.25, 0.65, 0.5);
        b.line(0.65, 0.5, 0.35, 0.75);
    } else if (is_one_of(n, {"chevron_down", "arrow_down"})) {
        b.line(0.25, 0.35, 0.5, 0.65);
        b.line(0.5, 0.65, 0.75, 0.35);
    } else if (is_one_of(n, {"cross", "close"})) {
        b.line(0.25, 0.25, 0.75, 0.75);
        b.line(0.75, 0.25, 0.25, 0.75);
    } else if (n == "search") {
        b.circle(0.45, 0.45, 0.25);
        b.line(0.65, 0.65, 0.85, 0.85);
    } else if (n == "star") {
        b.circle(0.5, 0.5, 0.35);
        b.dot(0.5, 0.5, 0.15 * size, color);
    } else if (is_one_of(n, {"warning", "alert"})) {
        b.line(0.5, 0.15, 0.15, 0.85);
        b.line(0.15, 0.85, 0.85, 0.85);
        b.line(0.85, 0.85, 0.5, 0.15);
        b.line(0.5, 0.4, 0.5, 0.65);
        // The dot follows the line width, not the icon size, so it stays in proportion to the bar
        // above it: 1.5 line widths across.
        b.dot(0.5, 0.75, 0.75 * lw, color);
    } else if (is_one_of(n, {"graph", "chart"})) {
        b.line(0.2, 0.8, 0.8, 0.8);
        b.line(0.2, 0.8, 0.2, 0.2);
        b.line(0.2, 0.7, 0.45, 0.45);
        b.line(0.45, 0.45, 0.65, 0.55);
        b.line(0.65, 0.55, 0.8, 0.3);
    } else if (n == "play") {
        b.polygon({{0.3, 0.2}, {0.75, 0.5}, {0.3, 0.8}});
    } else if (n == "pause") {
        b.box(0.25, 0.2, 0.18, 0.6);
        b.box(0.57, 0.2, 0.18, 0.6);
    } else if (is_one_of(n, {"database", "db"})) {
        // The side lines at 0.15 and 0.85 are the ellipse's extremes, 0.5 minus and plus 0.35, so
        // they meet the curves without a gap. Change the radius and the lines together.
        b.ellipse(0.5, 0.25, 0.35, 0.14);
        b.line(0.15, 0.25, 0.15, 0.75);
        b.line(0.85, 0.25, 0.85, 0.75);
        b.ellipse(0.5, 0.5, 0.35, 0.14);
        b.ellipse(0.5, 0.75, 0.35, 0.14);
    } else if (n == "table") {
        b.rect(0.15, 0.15, 0.7, 0.7);
        b.line(0.15, 0.38, 0.85, 0.38);
        b.line(0.48, 0.38, 0.48, 0.85);
        b.line(0.15, 0.62, 0.85, 0.62);
    } else if (n == "view") {
        b.line(0.15, 0.5, 0.5, 0.25);
        b.line(0.5, 0.25, 0.85, 0.5);
        b.line(0.85, 0.5, 0.5, 0.75);
        b.line(0.5, 0.75, 0.15, 0.5);
        b.dot(0.5, 0.5, 0.14 * size, color);
    } else if (is_one_of(n, {"key", "pk"})) {
        b.circle(0.35, 0.38, 0.2);
        b.line(0.48, 0.5, 0.82, 0.82);
        b.line(0.7, 0.7, 0.8, 0.6);
        b.line(0.58, 0.58, 0.68, 0.48);
    } else if (is_one_of(n, {"query", "sql"})) {
        b.rect(0.2, 0.15, 0.6, 0.7);
        b.line(0.32, 0.35, 0.68, 0.35);
        b.line(0.32, 0.5, 0.68, 0.5);
        b.line(0.32, 0.65, 0.52, 0.65);
    } else if (is_one_of(n, {"server", "connect"})) {
        // The two units are drawn before the lights so that the lights stay on top.
        b.rounded(0.15, 0.2, 0.7, 0.25);
        b.rounded(0.15, 0.55, 0.7, 0.25);
        // The status lights stay green whatever the icon's colour.
        b.dot(0.75, 0.32, 0.05 * size, 0xFF22C55Eu);
        b.dot(0.75, 0.67, 0.05 * size, 0xFF22C55Eu);
    } else if (n == "refresh") {
        b.circle(0.5, 0.5, 0.28);
        b.line(0.65, 0.22, 0.8, 0.32);
        b.line(0.75, 0.15, 0.8, 0.32);
    } else if (n == "filter") {
        b.polygon({{0.18, 0.25}, {0.82, 0.25}, {0.56, 0.55}, {0.56, 0.82}, {0.44, 0.76}, {0.44, 0.55}});
    } else if (n == "export") {
        b.line(0.2, 0.6, 0.2, 0.8);
        b.line(0.2, 0.8, 0.8, 0.8);
        b.line(0.8, 0.8, 0.8, 0.6);
        // Same tray as the import icon; only the arrow head differs, at the top end of the shaft
        // here and at the bottom end there.
        b.line(0.5, 0.65, 0.5, 0.2);
        b.line(0.32, 0.35, 0.5, 0.2);
        b.line(0.68, 0.35, 0.5, 0.2);
    } else if (n == "import") {
        b.line(0.2, 0.6, 0.2, 0.8);
        b.line(0.2, 0.8, 0.8, 0.8);
        b.line(0.8, 0.8, 0.8, 0.6);
        b.line(0.5, 0.2, 0.5, 0.65);
        b.line(0.32, 0.5, 0.5, 0.65);
        b.line(0.68, 0.5, 0.5, 0.65);
    } else if (is_one_of(n, {"function", "routine", "fx"})) {
        b.line(0.42, 0.2, 0.32, 0.8);
        b.line(0.22, 0.45, 0.52, 0.45);
        b.line(0.58, 0.45, 0.78, 0.75);
        b.line(0.78, 0.45, 0.58, 0.75);
    } else if (is_one_of(n, {"model", "er"})) {
        b.rect(0.15, 0.18, 0.32, 0.32);
        b.rect(0.53, 0.5, 0.32, 0.32);
        // Joins the middle of the first box's right edge, 0.15 + 0.32 = 0.47 across and 0.18 +
        // 0.16 = 0.34 down, to the middle of the second box's left edge at 0.53, 0.66.
        b.line(0.47, 0.34, 0.53, 0.66);
    } else if (n == "pointer") {
        b.path({{0.3, 0.12}, {0.3, 0.8}, {0.45, 0.66}, {0.56, 0.9}, {0.67, 0.85}, {0.56, 0.61}, {0.76, 0.61}});
    } else if (n == "pointers") {
        b.path({{0.1, 0.08}, {0.1, 0.58}, {0.21, 0.48}, {0.29, 0.66}, {0.37, 0.62}, {0.29, 0.45}, {0.44, 0.45}});
        b.path({{0.48, 0.3}, {0.48, 0.86}, {0.6, 0.75}, {0.69, 0.95}, {0.78, 0.9}, {0.69, 0.72}, {0.86, 0.72}});
    } else if (n == "eye") {
        b.ellipse(0.5, 0.5, 0.38, 0.22);
        b.dot(0.5, 0.5, 0.1 * size, color);
    } else if (n == "speaker") {
        speaker_body(b);
        // Zero degrees points right, so -50 to 50 opens away from the body. Both waves are centred
        // on its wide edge at 0.48, and the outer one reaches 0.8.
        b.arc(0.48, 0.5, 0.16, -50, 50);
        b.arc(0.48, 0.5, 0.32, -50, 50);
    } else if (n == "speaker_off") {
        speaker_body(b);
        b.stroke(0.62, 0.38, 0.86, 0.62);
        b.stroke(0.86, 0.38, 0.62, 0.62);
    } else if (n == "lock") {
        b.rounded_fill(0.24, 0.44, 0.52, 0.42);
        // With v growing downwards, 180 to 360 passes over the top, peaking at 0.36 - 0.17 = 0.19.
        // The arc ends at 0.33 and 0.67, where the two legs continue down to 0.45, just inside the
        // body that starts at 0.44.
        b.arc(0.5, 0.36, 0.17, 180, 360);
        b.stroke(0.33, 0.36, 0.33, 0.45);
        b.stroke(0.67, 0.36, 0.67, 0.45);
    } else if (is_one_of(n, {"gauge", "gauge_slow", "gauge_fast"})) {
        // 270 points straight up, and the other two lean 55 degrees to the left and right of it.
        // Only three names reach this branch, so the last case is "gauge_fast".
        const double deg = n == "gauge" ? 270 : n == "gauge_slow" ? 215 : 325;
        const double a = deg * kPi / 180;
        b.arc(0.5, 0.66, 0.36, 180, 360);
        // For 270 degrees the needle ends at 0.5, 0.36, short of the dial, whose radius is 0.36
        // against the needle's 0.3.
        b.stroke(0.5, 0.66, 0.5 + 0.3 * std::cos(a), 0.66 + 0.3 * std::sin(a));
        b.dot(0.5, 0.66, 0.06 * size, color);
    } else if (n == "fit") {
        b.rounded(0.1, 0.22, 0.8, 0.56);
        // Two chevrons facing inwards, with their tips at 0.36 and 0.64.
        b.stroke(0.24, 0.38, 0.36, 0.5);
        b.stroke(0.36, 0.5, 0.24, 0.62);
        b.stroke(0.76, 0.38, 0.64, 0.5);
        b.stroke(0.64, 0.5, 0.76, 0.62);
    } else if (n == "actual_size") {
        b.rounded(0.1, 0.22, 0.8, 0.56);
        // Two figures of 1 with a colon between them, drawn from strokes and dots so that no font
        // is needed.
        b.stroke(0.3, 0.36, 0.36, 0.33);
        b.stroke(0.36, 0.33, 0.36, 0.67);
        b.stroke(0.58, 0.36, 0.64, 0.33);
        b.stroke(0.64, 0.33, 0.64, 0.67);
        b.dot(0.5, 0.42, 0.035 * size, color);
        b.dot(0.5, 0.58, 0.035 * size, color);
    } else if (n == "fullscreen") {
        // Four corner brackets with their bends at the outer points 0.16 and 0.84. The exit icon
        // keeps the same arm length but puts the bends at 0.36 and 0.64, so its brackets face the
        // other way.
        b.stroke(0.16, 0.36, 0.16, 0.16);
        b.stroke(0.16, 0.16, 0.36, 0.16);
        b.stroke(0.64, 0.16, 0.84, 0.16);
        b.stroke(0.84, 0.16, 0.84, 0.36);
        b.stroke(0.84, 0.64, 0.84, 0.84);
        b.stroke(0.84, 0.84, 0.64, 0.84);
        b.stroke(0.36, 0.84, 0.16, 0.84);
        b.stroke(0.16, 0.84, 0.16, 0.64);
    } else if (n == "fullscreen_exit") {
        b.stroke(0.16, 0.36, 0.36, 0.36);
        b.stroke(0.36, 0.36, 0.36, 0.16);
        b.stroke(0.64, 0.16, 0.64, 0.36);
        b.stroke(0.64, 0.36, 0.84, 0.36);
        b.stroke(0.84, 0.64, 0.64, 0.64);
        b.stroke(0.64, 0.64, 0.64, 0.84);
        b.stroke(0.36, 0.84, 0.36, 0.64);
        b.stroke(0.36, 0.64, 0.16, 0.64);
    } else if (n == "keyboard") {
        b.rounded(0.08, 0.28, 0.84, 0.46);
        // Two rows of five keys, 0.14 apart and 0.06 wide. They run from 0.19 to 0.81, leaving
        // 0.11 to the case on both sides.
        for (double row : {0.37, 0.48})
            for (double col : {0.19, 0.33, 0.47, 0.61, 0.75}) b.box(col, row, 0.06, 0.06);
        b.stroke(0.32, 0.63, 0.68, 0.63);
    } else if (n == "power") {
        // Sweeps 300 degrees and leaves a 60 degree gap centred on the top, which the upright
        // stroke passes through.
        b.arc(0.5, 0.54, 0.3, -60, 240);
        b.stroke(0.5, 0.14, 0.5, 0.5);
    } else if (is_one_of(n, {"terminal", "console"})) {
        b.rect(0.15, 0.15, 0.7, 0.7);
        b.line(0.28, 0.35, 0.45, 0.5);
        b.line(0.45, 0.5, 0.28, 0.65);
        b.line(0.52, 0.65, 0.72, 0.65);
    } else if (n == "monitor") {
        b.rounded(0.12, 0.18, 0.76, 0.5);
        b.stroke(0.5, 0.68, 0.5, 0.8);
        b.stroke(0.32, 0.82, 0.68, 0.82);
    } else if (n == "folder") {
        // The tab reaches down to 0.4 while the body starts at 0.3; the overlap hides the tab's
        // lower rounded corners.
        b.rounded_fill(0.15, 0.2, 0.35, 0.2);
        b.rounded_fill(0.15, 0.3, 0.7, 0.5);
    } else {
        b.dot(0.5, 0.5, 0.3 * size, color);
    }
}

// Colour and line width are optional, defaulting to opaque white and 2. The canvas argument is
// returned on success and nil on failure.
Value bi_draw_icon(Vm&, Args& a, std::string& err) {
    auto cv = begin_call(a, err, "draw_icon", 5, "draw_icon wants (cv, x, y, size, icon_name, [color, line_width])");
    if (!cv) return make_nil();
    paint_canvas_icon(*cv, num_at(a, 1), num_at(a, 2), num_at(a, 3), a[4].as_string(), color_at(a, 5, 0xFFFFFFFFu),
                      num_at(a, 6, 2.0));
    return a[0];
}

}  // namespace ovex::userland::velth::painters
