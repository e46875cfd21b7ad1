// The shape fillers of the face painter (rectangles, anti-aliased
// polygons, ellipses, thick lines), the damage rectangles of a redraw and
// the pushers of a few draw items.
#pragma once

#include <cstdint>
#include <vector>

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

}  // namespace ovex::userland::face
