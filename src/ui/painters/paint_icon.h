// The vector icon painter: one of 69 line icons by number, centred on a
// point, at any size. The drawings themselves register in the table that
// `icon_drawing` reads; an icon without a drawing paints nothing.
#pragma once

#include <cstdint>

#include "ui/painters/icon_primitives.h"

namespace ovex::userland::velth::painters {

constexpr int kIconCount = 69;

// What one drawing gets: the buffer, the centre, the half size h (the unit
// of every drawing), the full size and both colours.
struct IconCall {
    IconPixels* pixels;
    int width, height;
    float cx, cy, h, size;
    std::uint32_t colour, accent;
};
using IconDrawing = void (*)(const IconCall&);

// The drawing of icon 1..69, or null.
IconDrawing icon_drawing(int icon);
// Installs the drawing of one icon (numbers outside 1..69 are ignored).
void set_icon_drawing(int icon, IconDrawing drawing);

// An accent of 0 stands for the colour.
void paint_icon(IconPixels& pixels, int width, int height, int centre_x, int centre_y, int icon, int size,
                std::uint32_t colour, std::uint32_t accent = 0);

}  // namespace ovex::userland::velth::painters
