// Pixel primitives of the vector icons: every shape computes its coverage
// from one distance per pixel, so icons stay crisp at any size without the
// canvas's path rasteriser. Touched pixels always end opaque.
#pragma once

#include <cstdint>
#include <vector>

namespace ovex::userland::velth::painters {

using IconPixels = std::vector<std::uint32_t>;

// A local frame: origin x, scale, cos and sin of the rotation, origin y.
struct IconFrame {
    float ox = 0, scale = 1, cos = 1, sin = 0, oy = 0;
};

struct IconPen {
    IconPixels* pixels = nullptr;
    int width = 0, height = 0;
    std::uint32_t colour = 0;
    float stroke = 1;
};

void icon_blend_pixel(IconPixels& pixels, int width, int height, int px, int py, std::uint32_t colour,
                      int coverage);
float icon_segment_distance(float px, float py, float x0, float y0, float x1, float y1);
void icon_stroke_segment(IconPixels& pixels, int width, int height, float x0, float y0, float x1, float y1,
                         std::uint32_t colour, float line_width, std::uint8_t honour_alpha);
// A colour of 0 means none, for the fill and for the ring.
void icon_disc(IconPixels& pixels, int width, int height, float cx, float cy, float radius, std::uint32_t fill,
               std::uint32_t ring, float ring_width);
// Points are (x, y) pairs; even-odd inside test.
void icon_polygon(IconPixels& pixels, int width, int height, const std::vector<float>& points,
                  std::uint32_t fill, std::uint32_t stroke, float stroke_width);
void icon_round_rect_outline(IconPixels& pixels, int width, int height, int x, int y, int w, int h, int radius,
                             std::uint32_t colour, float line_width);
// Filled and opaque, shaded from top to bottom.
void icon_round_rect(IconPixels& pixels, int width, int height, int x, int y, int w, int h, int radius,
                     std::uint32_t top, std::uint32_t bottom);
void icon_path_segment(const IconFrame& frame, const IconPen& pen, float su, float sv, float eu, float ev);
// Ten chords; growing angles turn clockwise on screen.
void icon_arc(const IconFrame& frame, const IconPen& pen, float cu, float cv, float radius, float from,
              float to);

}  // namespace ovex::userland::velth::painters
