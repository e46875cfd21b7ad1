// The plot and photo kinds: the packed shapes text, a plot's mapping from
// data to pixels, segment clipping, and the two layouts.
#pragma once

#include <cstdint>
#include <string>

#include "ui/face/layout.h"

namespace ovex::userland::face {

// The plot's world is always this wide; its height follows the data.
constexpr double kPlotWorldWidth = 10000;

// Replaces the list with the shapes of the text (records split at 0x1E,
// fields at 0x1F) and bounds padded by 4% of each span.
void parse_plot_shapes(const std::string& text, PlotShapeList& list);

// Cuts the segment to [left, right] x [top, bottom] (parametric clipping);
// false when no part of it is inside.
bool clip_segment(double& ax, double& ay, double& bx, double& by, double left, double top, double right,
                  double bottom);

// How many one-pixel rings a stroke of this width asks for: 1 for a width
// that is not a finite number.
std::int64_t stroke_rings(double width);

// The rings [first, last) of `rings` concentric one-pixel rings grown out
// from radius s around (cx, cy) that can touch the rectangle
// [x0, x1] x [y0, y1]; the others would paint only outside it.
void ring_span(std::int64_t rings, std::int64_t s, double cx, double cy, double x0, double y0, double x1, double y1,
               std::int64_t& first, std::int64_t& last);

std::int32_t layout_plot(Layout& lay, const Widget& w, std::int32_t x, std::int32_t y, std::int32_t width,
                         std::int32_t avail, std::uint32_t depth);
std::int32_t layout_photo(Layout& lay, const Widget& w, std::int32_t x, std::int32_t y, std::int32_t width,
                          std::int32_t avail, std::uint32_t depth);

// "x,y;x,y;...": a piece with a "," gives a point (strtod of its start and
// of the text after the first ","), other pieces are skipped.
std::vector<std::pair<double, double>> read_point_list(const std::string& text);

}  // namespace ovex::userland::face
