// The text builtins of canvases, and font_load.
#include <cmath>

#include "core/vm/vm.h"
#include "hal/startup_code.h"
#include "ui/canvas/builtin_util.h"
#include "ui/canvas/canvas.h"
#include "ui/canvas/canvas_text.h"
#include "ui/canvas/colors.h"
#include "ui/fonts/font_cache.h"

namespace ovex::userland::velth {

namespace {

using Args = std::vector<Value>;

bool is_string(const Value& v) { return v.tag == ValueTag::String; }
std::string text_of(const Value& v) { return is_string(v) ? v.as_string() : v.to_text(); }
// Anything but a number gives 0, which text_size_px raises to 1 and canvas_font_choice reads as
// the baked size.
int size_of(const Value& v) { return v.is_number() ? static_cast<int>(int_arg(v)) : 0; }

// Glyphs are scaled evenly, so the two axis scales are averaged. Signs are dropped, so a mirrored
// axis still gives a positive size: -2 and 1 give 1.5.
double mean_scale(const VelthCanvas& c) { return (std::fabs(c.scale_x) + std::fabs(c.scale_y)) / 2; }

// Canvas size to device pixels: 17 at a mean scale of 1.5 is 25.5 and becomes 26. Never below 1.
int text_size_px(const VelthCanvas& c, int size) {
    return std::max(1, static_cast<int>(std::lround(mean_scale(c) * size)));
}

// A divisor of 1 gives integers; any other gives reals, because values measured in device pixels
// rarely divide evenly.
Value metrics_map(const CanvasTextMetrics& m, double divide) {
    auto map = new_map();
    auto put = [&](const char* k, double v) {
        map->set(k, divide == 1 ? make_int(static_cast<int64_t>(v)) : make_real(v / divide));
    };
    // Rounded up first because the integer conversion would cut the fraction off: 20.2 is reported
    // as 21.
    put("width", divide == 1 ? std::ceil(m.width) : m.width);
    put("height", m.height);
    put("ascent", m.ascent);
    if (m.descent >= 0) put("descent", m.descent);
    map->set("line_height", make_int(m.line_height));
    return make_map_value(map);
}

// Arguments are canvas, text, x, y and then optional colour, font and size, each falling back to
// the canvas state. The canvas is returned so that calls can be chained.
Value bi_canvas_fill_text(Vm&, Args& args, std::string& err) {
    const char* name = "canvas_fill_text";
    auto cv = canvas_from_arg(args[0], err, name);
    if (!cv) return make_nil();
    VelthCanvas& c = *cv;
    if (!want_numbers(args, 2, 3, err, name)) return make_nil();
    const std::string text = text_of(args[1]);
    // A colour that cannot be read also ends up as the current fill colour.
    const uint32_t color = has_arg(args, 4) ? parse_css_color(args[4], c.fill_color) : c.fill_color;
    const std::string font = has_arg(args, 5) && is_string(args[5]) ? args[5].as_string() : c.font;
    const int size = has_arg(args, 6) ? size_of(args[6]) : c.font_px;
    // Only the anchor point goes through the transform. draw_canvas_text works in device pixels,
    // so size and spacing are scaled separately on the next line.
    const PathPoint at = c.transform_point(real_arg(args[2]), real_arg(args[3]));
    draw_canvas_text(c, text, at.x, at.y, color, font, text_size_px(c, size), c.letter_spacing * mean_scale(c));
    return args[0];
}

// Accepts two forms: canvas first, then text, font and size; or text first with no canvas, which
// measures unscaled and without spacing.
Value bi_canvas_measure_text(Vm&, Args& args, std::string& err) {
    // A first argument that is no canvas selects the second form, so the lookup's error text is
    // thrown away.
    std::string ignored;
    auto cv = canvas_from_arg(args[0], ignored, "canvas_measure_text");
    if (!cv) {
        const std::string font = has_arg(args, 1) && is_string(args[1]) ? args[1].as_string() : "ui";
        const int size = has_arg(args, 2) && args[2].is_number() ? size_of(args[2]) : 17;
        return metrics_map(measure_canvas_text_metrics(text_of(args[0]), font, size, 0), 1);
    }
    VelthCanvas& c = *cv;
    // Registration allows a single argument for the form without a canvas, so this form has to
    // check for its text itself.
    if (!has_arg(args, 1)) {
        err = "canvas_measure_text(): the text is missing";
        return make_nil();
    }
    const std::string font = has_arg(args, 2) ? (is_string(args[2]) ? args[2].as_string() : "") : c.font;
    const int size = has_arg(args, 3) ? size_of(args[3]) : c.font_px;
    const double m = mean_scale(c);
    if (m == 1) return metrics_map(measure_canvas_text_metrics(text_of(args[1]), font, size, c.letter_spacing), 1);
    // Measured at the size it would be drawn, then divided back into canvas units: at scale 2, a
    // size of 17 is measured at 34 and a width of 100 is reported as 50.
    CanvasTextMetrics t = measure_canvas_text_metrics(text_of(args[1]), font, text_size_px(c, size), c.letter_spacing * m);
    return metrics_map(t, m);
}

// Changes only what has the right type: a font that is no string, or a size that is no number,
// leaves the old value without an error.
Value bi_canvas_set_font(Vm&, Args& args, std::string& err) {
    auto cv = canvas_from_arg(args[0], err, "canvas_set_font");
    if (!cv) return make_nil();
    if (is_string(args[1])) cv->font = args[1].as_string();
    if (has_arg(args, 2) && args[2].is_number()) cv->font_px = static_cast<int32_t>(int_arg(args[2]));
    return args[0];
}

Value bi_canvas_set_letter_spacing(Vm&, Args& args, std::string& err) {
    const char* name = "canvas_set_letter_spacing";
    auto cv = canvas_from_arg(args[0], err, name);
    if (!cv) return make_nil();
    if (!want_numbers(args, 1, 1, err, name)) return make_nil();
    // Kept in canvas units; drawing and measuring multiply it by the mean scale when they use it.
    cv->letter_spacing = real_arg(args[1]);
    return args[0];
}

Value bi_canvas_text_width(Vm&, Args& args, std::string& err) {
    auto cv = canvas_from_arg(args[0], err, "canvas_text_width");
    if (!cv) return make_nil();
    if (!is_string(args[1])) {
        err = "canvas_text_width(): the text is a string";
        return make_nil();
    }
    const double m = mean_scale(*cv);
    const int size = m == 1 ? cv->font_px : text_size_px(*cv, cv->font_px);
    CanvasTextMetrics t = measure_canvas_text_metrics(args[1].as_string(), cv->font, size, cv->letter_spacing * m);
    // Rounded up in device pixels before dividing, so the result can be fractional: 41.2 at scale
    // 2 becomes 42 and then 21.
    return make_real(std::ceil(t.width) / m);
}

// Hands the font data to the font cache under the given name. canvas_font_style asks the cache for
// a name first, so a known name takes precedence over the built-in choice.
Value bi_font_load(Vm&, Args& args, std::string& err) {
    if (!is_string(args[0]) || args[0].as_string().empty()) {
        err = "font_load(): the first argument is the name to draw it by";
        return make_nil();
    }
    const std::string& name = args[0].as_string();
    std::vector<uint8_t> bytes;
    if (args[1].tag == ValueTag::Bytes) bytes = args[1].as_bytes();
    else if (is_string(args[1])) bytes.assign(args[1].as_string().begin(), args[1].as_string().end());
    else {
        err = std::string("font_load(): the font is bytes, found a ") + type_name(args[1].tag);
        return make_nil();
    }
    if (font_load_bytes(bytes.data(), bytes.size(), name) < 0) {
        err = "font_load(): " + name + " is not a TrueType outline font";
        return make_nil();
    }
    return make_bool(true);
}

}  // namespace

// The handlers index their required arguments without checking, so the minimum counts given here
// must not be lowered on their own.
VELTH_STARTUP_CODE void register_canvas_text_builtins(Vm& vm) {
    // Four names share one handler, so the stroke name fills the glyphs as the others do.
    for (const char* n : {"canvas_fill_text", "canvas_draw_text", "canvas_stroke_text", "cv_draw_text"})
        vm.register_native(n, 4, 7, bi_canvas_fill_text);
    vm.register_native("canvas_measure_text", 1, 4, bi_canvas_measure_text);
    vm.register_native("canvas_set_font", 2, 3, bi_canvas_set_font);
    vm.register_native("canvas_set_letter_spacing", 2, 2, bi_canvas_set_letter_spacing);
    vm.register_native("canvas_text_width", 2, 2, bi_canvas_text_width);
    vm.register_native("font_load", 2, 2, bi_font_load);
}

}  // namespace ovex::userland::velth
