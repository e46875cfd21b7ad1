// The canvas: a rectangle of 0xAARRGGBB pixels (straight alpha) with the
// drawing state the canvas builtins and the native painters share, and the
// linear-light blending every drawing operation ends in.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/value/value.h"

namespace ovex::userland::velth {

struct PathPoint {
    double x = 0, y = 0;
};
using PointList = std::vector<PathPoint>;

// A polygon for the rasteriser: contour i runs from the previous end (0 for
// the first) up to its own end and is closed implicitly.
struct RasterPath {
    std::vector<PathPoint> points;
    std::vector<uint32_t> contour_ends;
    void clear() {
        points.clear();
        contour_ends.clear();
    }
    // Ends the contour of the points appended since the last end.
    void close_contour() {
        uint32_t n = static_cast<uint32_t>(points.size());
        if (contour_ends.empty() ? n > 0 : contour_ends.back() != n) contour_ends.push_back(n);
    }
};

struct GradientStop {
    double offset = 0;
    uint32_t color = 0;
};

// A linear (kind 0) or radial (kind 1) gradient in canvas pixels, sampled
// through a 1024-entry table built lazily.
struct VelthGradient {
    int32_t kind = 0;
    double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    double cx = 0, cy = 0, r = 0;
    std::vector<GradientStop> stops;
    std::vector<uint32_t> lut;
    void build_lut();
};

std::shared_ptr<VelthGradient> make_gradient();
uint32_t gradient_color_at(const VelthGradient& g, double t);
// The gradient of a "gradient" handle; null with "<name>() expects a
// gradient handle" otherwise.
std::shared_ptr<VelthGradient> gradient_from_arg(const Value& v, std::string& err,
                                                 const char* name);
Value make_gradient_value(std::shared_ptr<VelthGradient> g);

struct CanvasSubpath {
    std::vector<PathPoint> points;  // canvas pixels, transform applied
    bool closed = false;
};

// What canvas_save pushes.
struct CanvasState {
    uint32_t fill_color;
    uint32_t stroke_color;
    std::shared_ptr<VelthGradient> fill_gradient;
    std::shared_ptr<VelthGradient> stroke_gradient;
    double line_width;
    double global_alpha;
    std::string font;
    int32_t font_px;
    double translate_x, translate_y;
    double scale_x, scale_y;
    double rotation;
    bool image_smoothing;
    int32_t line_cap;
    int32_t line_join;
    double miter_limit;
    double letter_spacing;
    std::vector<double> line_dash;
    int32_t composite;
    std::shared_ptr<std::vector<uint8_t>> clip_mask;
    bool clip_rect_on;
    int32_t clip_x0, clip_y0, clip_x1, clip_y1;
};

// The largest width or height a canvas takes: past it its pixels would be
// gigabytes.
inline constexpr int32_t kMaxCanvasSide = 16384;

struct VelthCanvas {
    int32_t width = 0;
    int32_t height = 0;
    std::vector<uint32_t> pixels;
    uint32_t fill_color = 0xFFFFFFFFu;
    uint32_t stroke_color = 0xFF000000u;
    std::shared_ptr<VelthGradient> fill_gradient;
    std::shared_ptr<VelthGradient> stroke_gradient;
    double line_width = 1.0;
    double global_alpha = 1.0;
    std::string font = "ui";
    int32_t font_px = 17;
    double letter_spacing = 0;
    double translate_x = 0, translate_y = 0;
    double scale_x = 1, scale_y = 1;
    double rotation = 0;
    bool image_smoothing = false;
    int32_t line_cap = 1;   // 0 butt, 1 round, 2 square
    int32_t line_join = 1;  // 0 miter, 1 round, 2 bevel
    double miter_limit = 10;
    std::vector<double> line_dash;
    int32_t composite = 0;  // 0 source-over, 1 lighter, 2 screen
    // Never changed in place: a new clip builds a new buffer, so saved
    // states keep the mask they saw.
    std::shared_ptr<std::vector<uint8_t>> clip_mask;
    bool clip_rect_on = false;
    int32_t clip_x0 = 0, clip_y0 = 0, clip_x1 = 0, clip_y1 = 0;
    bool dirty = false;
    int32_t dirty_x0 = 0, dirty_y0 = 0, dirty_x1 = 0, dirty_y1 = 0;
    std::vector<CanvasSubpath> subpaths;
    std::vector<CanvasSubpath> spare_point_lists;
    double current_x = 0, current_y = 0;
    std::vector<CanvasState> saved_states;

    PathPoint transform_point(double x, double y) const;
    void save();
    void restore();
    void mark_dirty(int32_t x0, int32_t y0, int32_t x1, int32_t y1);
    void mark_all_dirty();
    // The mask only counts while it matches the pixel count (a resized
    // pane keeps a stale one).
    const uint8_t* usable_mask() const {
        return clip_mask && clip_mask->size() == pixels.size() ? clip_mask->data() : nullptr;
    }
    uint8_t clip_coverage(size_t index) const {
        const uint8_t* m = usable_mask();
        return m ? m[index] : 255;
    }
    void blend_pixel(int32_t x, int32_t y, uint32_t color, double coverage);
    void blend_span_pixel(size_t index, uint32_t color, int32_t weight);

    // Paths (canvas pixels).
    void fill_path(const RasterPath& path, uint32_t color, bool even_odd);
    void clip_path(const RasterPath& path, bool even_odd);
    void stroke_outline(const PathPoint* points, size_t count, bool closed, double width,
                        RasterPath& out);
    void stroke_polyline(const PathPoint* points, size_t count, bool closed, uint32_t color,
                         double width);

    // Shapes in device pixels; the transform is not applied.
    void fill_rect(double x, double y, double w, double h, uint32_t color);
    void fill_circle(double cx, double cy, double r, uint32_t color);
    void fill_polygon(const PointList& points, uint32_t color);
    void fill_path_nonzero(const PointList& points, uint32_t color);
    void fill_round_rect(double x, double y, double w, double h, double r, uint32_t color);
    void stroke_line(double x1, double y1, double x2, double y2, uint32_t color, double width);
    void stroke_circle(double cx, double cy, double r, uint32_t color, double width);
    void stroke_ellipse(double cx, double cy, double rx, double ry, uint32_t color, double width);
    void stroke_rect(double x, double y, double w, double h, uint32_t color, double width);
};

// Shape outlines appended to a point list.
void ellipse_path(PointList& out, double cx, double cy, double rx, double ry);
void round_rect_path(PointList& out, double x, double y, double w, double h, double r);
// The calling thread's second scratch point list, emptied.
PointList& scratch_path2();

std::shared_ptr<VelthCanvas> make_canvas();
Value make_canvas_value(int32_t width, int32_t height, std::vector<uint32_t> pixels);
Value make_canvas_handle(std::shared_ptr<VelthCanvas> canvas);
// The canvas of a "canvas" handle; null with "<name>() expects a canvas
// handle as first argument" otherwise.
std::shared_ptr<VelthCanvas> canvas_from_arg(const Value& v, std::string& err, const char* name);
bool canvas_pixels_arg(const Value& v, int32_t& width, int32_t& height,
                       std::vector<uint32_t>*& pixels, std::string& err, const char* name);
uint32_t* canvas_pixels_for_write(const Value& v, int32_t& width, int32_t& height, std::string& err,
                                  const char* name);
bool canvas_pixels_of(const Value& v, std::vector<uint32_t>*& pixels, int32_t& width,
                      int32_t& height);

// One pixel, source-over: coverage 0..255, the colour's own alpha not used
// (callers fold it into the coverage); r/g/b_lin are its linear channels.
uint32_t blend_argb(uint32_t pixel, uint32_t color, uint32_t r_lin, uint32_t g_lin, uint32_t b_lin,
                    int32_t coverage);
// "lighter" (screen false) or "screen"; always opaque.
uint32_t blend_argb_mode(uint32_t pixel, uint32_t color, int32_t coverage, bool screen);

}  // namespace ovex::userland::velth
