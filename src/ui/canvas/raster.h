// Exact-area scan conversion of multi-contour polygons, row by row, into
// span sinks that paint a canvas or build its clip mask; and the segment
// counts with which curves and arcs are flattened (0.1 pixel).
#pragma once

#include <cstdint>
#include <vector>

#include "ui/canvas/canvas.h"

namespace ovex::userland::raster {

class RowSink {
  public:
    virtual ~RowSink() = default;
    // Coverage 0..1 of columns x0 .. x1 - 1 of row y.
    virtual void paint_span(int32_t y, int32_t x0, int32_t x1, const float* coverage) = 0;
};

}  // namespace ovex::userland::raster

namespace ovex::userland::velth {

// Paints rows into a canvas with a colour or a gradient.
class PaintSink final : public raster::RowSink {
  public:
    PaintSink(VelthCanvas& canvas, uint32_t color, VelthGradient* gradient);
    void paint_span(int32_t y, int32_t x0, int32_t x1, const float* coverage) override;
    double opacity() const { return opacity_; }

  private:
    uint32_t gradient_color(int32_t px, int32_t py, bool source_over) const;

    VelthCanvas* canvas_;
    uint32_t color_;
    VelthGradient* gradient_;
    uint32_t r_lin_, g_lin_, b_lin_;
    double opacity_;
    const uint8_t* mask_;
    double ldx_ = 0, ldy_ = 0, lx0_ = 0, ly0_ = 0;
};

// Multiplies rows into a new clip mask.
class ClipSink final : public raster::RowSink {
  public:
    ClipSink(std::vector<uint8_t>* out, const uint8_t* old, int32_t width)
        : out_(out), old_(old), width_(width) {}
    void paint_span(int32_t y, int32_t x0, int32_t x1, const float* coverage) override;

  private:
    std::vector<uint8_t>* out_;
    const uint8_t* old_;
    int32_t width_;
};

// The accumulation buffer of one scan: (w + 2) cells a row, h rows.
struct EdgeAccumulator {
    float* cells;
    int32_t w, h, stride;
};

void fill_path_coverage(const RasterPath& path, int32_t width, int32_t height,
                        raster::RowSink& sink, bool even_odd);
void accumulate_edge_coverage(EdgeAccumulator& acc, double xa, double ya, double xb, double yb);

// The calling thread's scratch polygon, emptied.
RasterPath& scratch_path();

int32_t arc_segments(double radius, double sweep);
int32_t bezier_segments(PathPoint p0, PathPoint p1, PathPoint p2, PathPoint p3);
int32_t quadratic_segments(PathPoint p0, PathPoint p1, PathPoint p2);

}  // namespace ovex::userland::velth
