/*
 * Shared helpers for the widget painters, and the table that registers the draw_* builtins. The
 * helpers check a call's canvas and argument count, read optional arguments and map fields with
 * fallbacks, and measure and draw text and outlines on the canvas. They keep no state of their
 * own.
 */
#include "ui/painters/painter_kit.h"

#include <span>

#include "core/lang/builtin_args.h"
#include "hal/startup_code.h"
#include "ui/canvas/colors.h"
#include "ui/canvas/round_rect_band.h"
#include "ui/painters/painter_builtins.h"

namespace ovex::userland::velth::painters {

// The fallback serves twice: for an absent argument, and as the parser's own fallback for one that
// is there.
uint32_t color_at(const Args& a, size_t i, uint32_t fallback) {
    return has(a, i) ? parse_css_color(a[i], fallback) : fallback;
}

// Null both when the value is not a map and when the key is not found, so the field_* readers
// below give their fallback in either case. A field that is found is converted as it stands,
// whatever its type.
const Value* field(const Value& map, const char* key) {
    const MapObj* m = map.map_obj();
    return m ? m->find(key) : nullptr;
}
std::string field_text(const Value& map, const char* key, const char* fallback) {
    const Value* v = field(map, key);
    return v ? v->to_text() : std::string(fallback);
}
bool field_flag(const Value& map, const char* key, bool fallback) {
    const Value* v = field(map, key);
    return v ? truthy(*v) : fallback;
}
int64_t field_whole(const Value& map, const char* key, int64_t fallback) {
    const Value* v = field(map, key);
    return v ? v->to_int() : fallback;
}
double field_num(const Value& map, const char* key, double fallback) {
    const Value* v = field(map, key);
    return v ? v->to_real() : fallback;
}

// A null result means the builtin must stop. The empty check comes first because a[0] is read
// next, and the canvas is checked before the count, so a bad first argument is reported ahead of
// missing later ones.
std::shared_ptr<VelthCanvas> begin_call(const Args& a, std::string& err, const char* name, size_t least,
                                        const char* usage) {
    if (a.empty()) {
        err = usage;
        return nullptr;
    }
    auto c = canvas_from_arg(a[0], err, name);
    if (!c) return nullptr;
    if (a.size() < least) {
        err = usage;
        return nullptr;
    }
    return c;
}

bool want_list(const Value& v, std::string& err, const char* name) { return want_list_arg(v, err, name); }

// Rounded up to whole pixels, so a box laid out from this width is not narrower than the text.
double text_width(std::string_view s, const char* font, int px) {
    return std::ceil(measure_canvas_text_metrics(s, font, px, 0).width);
}
// Only the width is rounded up; the other metrics stay as measured.
CanvasTextMetrics text_metrics(std::string_view s, const char* font, int px) {
    CanvasTextMetrics m = measure_canvas_text_metrics(s, font, px, 0);
    m.width = std::ceil(m.width);
    return m;
}
namespace {

// The text painter turns pen positions into ints; a position this far out
// shows nothing on any canvas, so it is not handed over.
bool placeable(double x, double y) { return std::fabs(x) < 1e7 && std::fabs(y) < 1e7; }

}  // namespace

// NaN positions are skipped too, since they fail both comparisons in placeable.
void text(VelthCanvas& c, std::string_view s, double x, double y, uint32_t color, const char* font, int px) {
    if (s.empty() || !placeable(x, y)) return;
    draw_canvas_text(c, s, x, y, color, font, px, 0);
}
void text_fit(VelthCanvas& c, std::string_view s, double x, double y, double max_width, uint32_t color,
              const char* font, int px) {
    // The negated comparison turns away a NaN width as well as one of 8 or less.
    if (s.empty() || !(max_width > 8) || !placeable(x, y)) return;
    // The fitter shortens one character at a time, measuring each prefix.
    // Handing it only a prefix that is already too wide gives the same
    // result and keeps a long text (a whole list's display text) from
    // costing its length squared.
    for (size_t n = 64; n < s.size(); n *= 2) {
        while (n < s.size() && (static_cast<uint8_t>(s[n]) & 0xC0) == 0x80) ++n;
        // No tested prefix was too wide, so the whole text goes to the fitter.
        if (n >= s.size()) break;
        // Prefixes roughly double from 64 bytes, each moved forward past UTF-8 continuation bytes
        // so that no character is split. If 64 bytes measure 150 and 128 measure 300 against a
        // limit of 200, the fitter gets the first 128 bytes. The prefix must be wider than the
        // limit, or the fitter would see a text that fits and not shorten it.
        if (measure_canvas_text_metrics(s.substr(0, n), font, px, 0).width > max_width) {
            s = s.substr(0, n);
            break;
        }
    }
    draw_canvas_text_fit(c, s, x, y, max_width, color, font, px);
}
void outline_round_rect(VelthCanvas& c, double x, double y, double w, double h, double r, uint32_t color,
                        double lw) {
    fill_round_rect_smooth(c, x, y, w, h, r, color, lw);
}
void outline_rect(VelthCanvas& c, double x, double y, double w, double h, uint32_t color, double lw) {
    // Four bands with square corners: a stroked ring would send the whole
    // inside of a large panel through the scan converter.
    const double hw = lw * 0.5;
    // Without a positive line width, or with a box no larger than the line, the side bands would
    // have no height or the bands would overlap, so the general stroke takes over. NaN sizes also
    // end up here.
    if (!(lw > 0) || !(w > lw) || !(h > lw)) {
        c.stroke_rect(x, y, w, h, color, lw);
        return;
    }
    // The bands are centred on the box's edges and the side bands stop where the top and bottom
    // ones begin, so no spot is painted twice and a translucent colour stays even. For a 100 x 50
    // box at 10, 10 with line width 2, the top band covers y 9 to 11, the sides 11 to 59 and the
    // bottom 59 to 61.
    c.fill_rect(x - hw, y - hw, w + lw, lw, color);
    c.fill_rect(x - hw, y + h - hw, w + lw, lw, color);
    c.fill_rect(x - hw, y + hw, lw, h - lw, color);
    c.fill_rect(x + w - hw, y + hw, lw, h - lw, color);
}

}  // namespace ovex::userland::velth::painters

namespace ovex::userland::velth {

VELTH_STARTUP_CODE void register_painter_builtins(Vm& vm) {
    using namespace painters;
    // Static, so the rows are shared by every Vm passed in and outlive the call.
    static const BuiltinRow rows[] = {
        {"draw_autocomplete_popup", 6, 7, bi_draw_autocomplete_popup},
        {"draw_badge", 4, 7, bi_draw_badge},
        {"draw_bar_chart", 6, 9, bi_draw_bar_chart},
        {"draw_button", 6, 8, bi_draw_button},
        {"draw_card", 5, 9, bi_draw_card},
        {"draw_conflict", 6, 7, bi_draw_conflict},
        {"draw_connection_dialog", 6, 8, bi_draw_connection_dialog},
        {"draw_data_grid", 7, 17, bi_draw_data_grid},
        {"draw_donut_chart", 6, 7, bi_draw_donut_chart},
        {"draw_icon", 5, 7, bi_draw_icon},
        {"draw_menu_bar", 5, 7, bi_draw_menu_bar},
        {"draw_metric_tile", 7, 11, bi_draw_metric_tile},
        {"draw_nav_tree", 6, 9, bi_draw_nav_tree},
        {"draw_progress_bar", 6, 9, bi_draw_progress_bar},
        {"draw_query_plan", 6, 7, bi_draw_query_plan},
        {"draw_sparkline", 6, 9, bi_draw_sparkline},
        {"draw_sql_editor", 6, 10, bi_draw_sql_editor},
        {"draw_status_bar", 9, 11, bi_draw_status_bar},
        {"draw_tab_bar", 5, 7, bi_draw_tab_bar},
        {"draw_table_designer", 6, 9, bi_draw_table_designer},
        {"draw_toolbar", 5, 7, bi_draw_toolbar},
        {"draw_window_frame", 6, 8, bi_draw_window_frame},
    };
    register_rows(vm, rows);
}

}  // namespace ovex::userland::velth
