// The shape fillers of the face painter (rectangles, anti-aliased
// polygons, ellipses, thick lines), the damage rectangles of a redraw and
// the pushers of a few draw items.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ui/face/eval.h"
#include "ui/face/face.h"

namespace ovex::userland::face {

// An area of `clip_w` x `clip_h` placed at (off_x, off_y) in the buffer;
// shapes are given in area coordinates and written only inside both.
struct PaintTarget {
    std::int32_t clip_w = 0, clip_h = 0;
    std::int32_t off_x = 0, off_y = 0;
    std::int32_t width = 0, height = 0;
    std::vector<std::uint32_t>* pixels = nullptr;
};

// Opaque colours fill whole rows; others blend at their alpha; alpha 0
// paints nothing.
void fill_rect(PaintTarget& t, std::int32_t x, std::int32_t y, std::int32_t w, std::int32_t h,
               std::uint32_t colour);
// Even-odd, four sub-scanlines per row, exact span coverage across. A
// shape with a point that is not finite or lies beyond 2^24 draws nothing,
// as does one wider than 8192 columns.
void fill_polygon(PaintTarget& t, const float* points, std::size_t count, std::uint32_t colour);
void fill_polygon(PaintTarget& t, const std::vector<float>& points, std::uint32_t colour);
void ellipse_points(double cx, double cy, double rx, double ry, std::vector<float>& out);
// A quadrilateral of half width max(width / 2, 0.5); round caps above 2.5.
void stroke_line(PaintTarget& t, double x1, double y1, double x2, double y2, double width, std::uint32_t colour);

struct DamageRect {
    std::int32_t x0, y0, x1, y1;  // x1, y1 exclusive
};
// The device rectangle an item covers at `scale`, grown by ceil(3 * scale)
// (and for a line by its half width) and clipped to the frame.
void add_damage(const DrawItem& item, double scale, std::int32_t frame_w, std::int32_t frame_h,
                std::vector<DamageRect>& out);

void push_draw_item(std::vector<DrawItem>& list, std::uint8_t kind, std::int32_t x, std::int32_t y,
                    std::int32_t w, std::int32_t h, std::int32_t radius, std::uint32_t colour);
void push_icon(std::vector<DrawItem>& list, std::int32_t x, std::int32_t y, std::int32_t size,
               const std::string& name, std::uint32_t colour);
// The soft shadow of the rectangle, its core 4 pixels lower.
void push_halo(std::vector<DrawItem>& list, std::int32_t x, std::int32_t y, std::int32_t w, std::int32_t h,
               std::int32_t radius);

// A kind-5 line from (xa, ya) to (xb, yb): its box, the direction in aux
// when exactly one of the steps is negative, the width as its radius.
void push_line(std::vector<DrawItem>& list, std::int32_t xa, std::int32_t ya, std::int32_t xb, std::int32_t yb,
               std::int32_t width, std::uint32_t colour, std::uint8_t style);
// The part of the segment inside the rectangle (left, top, w, h) as a line
// item; nothing when none of it is inside.
void draw_clipped_line(std::vector<DrawItem>& list, std::int32_t ax, std::int32_t ay, std::int32_t bx,
                       std::int32_t by, std::int32_t width, std::uint32_t colour, std::int32_t left, std::int32_t top,
                       std::int32_t w, std::int32_t h);

// A picture point to the screen: the picture's visible part (vx, vy, vw,
// vh) is shown at (ox, oy) in dw x dh.
struct ScreenMap {
    double ox = 0, oy = 0, dw = 1, dh = 1, vx = 0, vy = 0, vw = 1, vh = 1;
};
void map_to_screen(const ScreenMap& m, double px, double py, std::int32_t& x, std::int32_t& y);

struct LabelRect {
    std::int32_t x0, y0, x1, y1;
};
// The first of eight spots around the anchor that overlaps no taken
// rectangle (the one at `skip` aside), clamped into the area; the first
// spot when all overlap. The chosen rectangle joins the taken list.
void place_label(std::int32_t ax, std::int32_t ay, std::int32_t w, std::int32_t h, std::int32_t d, int skip,
                 std::int32_t left, std::int32_t top, std::int32_t width, std::int32_t height,
                 std::vector<LabelRect>& taken, std::int32_t& out_x, std::int32_t& out_y);
// Even-odd crossing test over (x, y) pairs.
bool point_in_polygon(const float* points, std::size_t count, double x, double y);
// Alpha (0 counts as opaque) times the opacity; RGB kept.
std::uint32_t fade_colour(std::uint32_t colour, double opacity);
// The default for an empty text, else the number strtod reads at its start.
double number_or(const std::string& text, double def);
std::string prefixed_number_text(const std::string& prefix, double x);

// The colour of edge i of a picture's marked quadrilateral of `corners`
// corners: `warn` for the edges its "warn" option lists (comma-separated
// numbers), else accent; without "warn" and "links", edges past the
// corners (an unclosed shape) are in `warn`.
std::uint32_t edge_colour(const Widget& w, std::size_t i, std::size_t corners);
// The first bound expression of that name evaluated as text, else the plain
// option.
std::string widget_opt_text(Ev& ev, const Widget& w, const std::string& name, const std::string& def);
// Argument i of a paint-area shape: a whole-word number as it is, else the
// word evaluated as an expression; the default when there is no such word
// or it does not parse. A "paint" or "draw" child names its shape in its
// first word, so its arguments start one word later.
double paint_arg_number(Ev& ev, const Widget& shape, std::size_t i, double def);
// An empty column marked as a flyout sheet, which the overlay painter lays
// a flyout's content out in.
std::shared_ptr<Widget> make_flyout_sheet();

}  // namespace ovex::userland::face
