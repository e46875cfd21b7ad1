// Text on canvases: font names to baked fonts and outline font ids,
// drawing in device pixels, and measuring.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "ui/canvas/canvas.h"
#include "ui/fonts/baked_layout.h"

namespace ovex::userland::velth {

struct CanvasFontChoice {
    const BakedFont* font;
    double scale;
    bool outline_wanted;
};

struct CanvasTextMetrics {
    double width = 0;
    int32_t height = 0;
    int32_t ascent = 0;
    int32_t descent = -1;
    int32_t line_height = 0;
};

CanvasFontChoice canvas_font_choice(const std::string& name, int size);
int canvas_font_style(const std::string& name, int size, double scale);
int baked_glyph_coverage(const uint8_t* atlas, const BakedGlyph& glyph, double fx, double fy);
CanvasTextMetrics measure_canvas_text_metrics(std::string_view text, const std::string& name, int size,
                                              double letter_spacing);
// Draws in device pixels (the fill gradient, when set, paints); the
// transform is not applied.
void draw_canvas_text(VelthCanvas& canvas, std::string_view text, double x, double y, uint32_t color,
                      const std::string& name, int size, double letter_spacing);
// Draws the text, shortened with "..." when wider than max_width.
void draw_canvas_text_fit(VelthCanvas& canvas, std::string_view text, double x, double y, double max_width,
                          uint32_t color, const std::string& name, int size);

}  // namespace ovex::userland::velth

namespace ovex::userland::velth {
class Vm;
// canvas_fill_text and its aliases, canvas_measure_text, canvas_set_font,
// canvas_set_letter_spacing, canvas_text_width and font_load.
void register_canvas_text_builtins(Vm& vm);
}  // namespace ovex::userland::velth
