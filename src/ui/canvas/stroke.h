// Strokes as outlines: one quadrilateral per segment, one piece per join and
// per cap, all wound the same way, so a non-zero fill paints their union
// once. The outline is never merged into one boundary.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "ui/canvas/canvas.h"

namespace ovex::userland::velth {

struct StrokeSegment {
    PathPoint p, q;  // start, end
    PathPoint d;     // unit direction
    PathPoint n;     // (-d.y, d.x) times half the width
};

// Cap codes 0 butt, 1 round, 2 square; join codes 0 miter, 1 round, 2 bevel.
void stroke_path_outline(const PathPoint* points, size_t count, bool closed, double width,
                         int32_t cap, int32_t join, double miter_limit, RasterPath& out);
void stroke_join(int32_t join, double h, RasterPath& out, double miter_limit,
                 const StrokeSegment& a, const StrokeSegment& b);
void stroke_cap(int32_t cap, RasterPath& out, double h, PathPoint point, PathPoint direction,
                PathPoint offset);
void round_join_arc(RasterPath& out, PathPoint centre, double radius);
// Closes the contour of the points appended since `start`, wound
// positively; fewer than 3 points are removed.
void finish_contour(RasterPath& path, size_t start);

// The dash splitter: `pattern` as the canvas holds it, `scale` the factor
// its lengths are multiplied by. Each dash is stroked open into `out`.
void dash_outline(const PathPoint* points, size_t count, bool closed, double width, int32_t cap,
                  int32_t join, double miter_limit, const std::vector<double>& pattern,
                  double scale, RasterPath& out);

}  // namespace ovex::userland::velth
