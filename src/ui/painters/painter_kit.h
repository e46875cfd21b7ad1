// What every ready-made widget painter shares: reading its arguments by
// kind, the canvas and count checks, map fields, and text and outline
// helpers in device pixels.
#pragma once

#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/value/value.h"
#include "ui/canvas/canvas.h"
#include "ui/canvas/canvas_text.h"

namespace ovex::userland::velth::painters {

using Args = std::vector<Value>;

inline bool has(const Args& a, size_t i) { return i < a.size(); }

// Number: int, real or decimal as a double; any other value 0.
inline double num_at(const Args& a, size_t i, double absent = 0) {
    return has(a, i) ? a[i].to_real() : absent;
}
// Whole number: reals truncated, decimals converted; any other value 0.
inline int64_t whole_at(const Args& a, size_t i, int64_t absent = 0) {
    return has(a, i) ? a[i].to_int() : absent;
}
uint32_t color_at(const Args& a, size_t i, uint32_t fallback);
inline std::string text_at(const Args& a, size_t i) { return has(a, i) ? a[i].to_text() : std::string(); }
// Optional word: only a string counts.
inline std::string word_at(const Args& a, size_t i, const char* fallback) {
    return has(a, i) && a[i].tag == ValueTag::String ? a[i].as_string() : std::string(fallback);
}
inline bool flag_at(const Args& a, size_t i, bool absent = true) {
    return has(a, i) ? truthy(a[i]) : absent;
}

// Map fields: a missing key (or a value that is no map) gives the default.
const Value* field(const Value& map, const char* key);
std::string field_text(const Value& map, const char* key, const char* fallback);
bool field_flag(const Value& map, const char* key, bool fallback);
int64_t field_whole(const Value& map, const char* key, int64_t fallback);
double field_num(const Value& map, const char* key, double fallback);
inline bool is_map(const Value& v) { return v.map_obj() != nullptr; }
inline bool is_list(const Value& v) { return v.tag == ValueTag::List && v.list_obj() != nullptr; }

// The canvas of args[0] and the count check; null with the error set.
std::shared_ptr<VelthCanvas> begin_call(const Args& a, std::string& err, const char* name, size_t least,
                                        const char* usage);
// want_list_arg under `name`; false with the error set.
bool want_list(const Value& v, std::string& err, const char* name);

// Texts: widths are rounded up to whole pixels, as layout uses them.
double text_width(std::string_view text, const char* font, int px);
CanvasTextMetrics text_metrics(std::string_view text, const char* font, int px);
void text(VelthCanvas& c, std::string_view s, double x, double y, uint32_t color, const char* font, int px);
void text_fit(VelthCanvas& c, std::string_view s, double x, double y, double max_width, uint32_t color,
              const char* font, int px);
// A rounded-rectangle outline of width lw centred on the edge.
void outline_round_rect(VelthCanvas& c, double x, double y, double w, double h, double r, uint32_t color,
                        double lw);
void outline_rect(VelthCanvas& c, double x, double y, double w, double h, uint32_t color, double lw);

inline uint32_t pick(bool dark, uint32_t d, uint32_t l) { return dark ? d : l; }

// Shared painters, called by members that paint through each other.
void paint_card(VelthCanvas& c, double x, double y, double w, double h, double radius, uint32_t bg,
                uint32_t border, int64_t shadow_blur);
void paint_badge(VelthCanvas& c, double x, double y, std::string_view label, uint32_t bg, uint32_t fg,
                 double radius);
void paint_sparkline(VelthCanvas& c, double x, double y, double w, double h, const std::vector<Value>& data,
                     uint32_t line, uint32_t fill, double line_width);
// The canvas icon set: one named icon in the square box (x, y, size).
void paint_canvas_icon(VelthCanvas& c, double x, double y, double size, std::string_view name,
                       uint32_t color, double line_width = 2.0);

// The member callbacks, registered by register_painter_builtins.
#define VELTH_PAINTER(fn) Value fn(Vm& vm, std::vector<Value>& args, std::string& err)
VELTH_PAINTER(bi_draw_badge);
VELTH_PAINTER(bi_draw_card);
VELTH_PAINTER(bi_draw_progress_bar);
VELTH_PAINTER(bi_draw_button);
VELTH_PAINTER(bi_draw_icon);
VELTH_PAINTER(bi_draw_bar_chart);
VELTH_PAINTER(bi_draw_donut_chart);
VELTH_PAINTER(bi_draw_sparkline);
VELTH_PAINTER(bi_draw_metric_tile);
VELTH_PAINTER(bi_draw_menu_bar);
VELTH_PAINTER(bi_draw_tab_bar);
VELTH_PAINTER(bi_draw_toolbar);
VELTH_PAINTER(bi_draw_status_bar);
VELTH_PAINTER(bi_draw_window_frame);
VELTH_PAINTER(bi_draw_nav_tree);
VELTH_PAINTER(bi_draw_query_plan);
VELTH_PAINTER(bi_draw_data_grid);
VELTH_PAINTER(bi_draw_table_designer);
VELTH_PAINTER(bi_draw_connection_dialog);
VELTH_PAINTER(bi_draw_conflict);
VELTH_PAINTER(bi_draw_sql_editor);
VELTH_PAINTER(bi_draw_autocomplete_popup);
#undef VELTH_PAINTER

}  // namespace ovex::userland::velth::painters
