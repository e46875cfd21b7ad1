// The border band of a rounded rectangle with each pixel's exact covered
// area, computed analytically; the stroker serves what it does not cover.
#pragma once

#include <cstdint>
#include <utility>

#include "ui/canvas/canvas.h"

namespace ovex::userland::velth {

struct RoundRect {
    double x = 0, y = 0, w = 0, h = 0, r = 0;

    bool contains(double px, double py) const;
    // Horizontal distance between the box side and the outline at height v.
    double row_inset(double v) const;
    // The smallest and largest inset over pixel row i.
    std::pair<double, double> row_span_insets(int32_t i) const;
    // Area of pixel (a, b) inside the shape, 0..1.
    double pixel_coverage(int32_t a, int32_t b) const;
    // Integral of the left (false) or right (true) edge over heights p..q;
    // m picks the straight part or the corner.
    double edge_integral(bool right, double p, double q, double m) const;
};

double arc_area_antiderivative(double t, double r);

void fill_round_rect_smooth(VelthCanvas& canvas, double x, double y, double w, double h,
                            double radius, uint32_t color, double width);

}  // namespace ovex::userland::velth
