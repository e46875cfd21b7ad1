// HTML of the display widgets: date pickers, tiles, Markdown, headings,
// icons, rings, signals, badges, progress bars and gauges.
#include <cmath>
#include <cstdio>
#include <initializer_list>
#include <string>
#include <vector>

#include "text/markdown/markdown.h"
#include "ui/face/face.h"
#include "ui/pane_ui/face_pane.h"
#include "ui/pane_ui/web_pieces.h"
#include "ui/pane_ui/widget_values.h"
#include "ui/web/widget_html_kinds.h"

namespace ovex::userland::velth {

namespace {

namespace md = markup;

// Appends text with HTML escaping, for element content such as labels and values. The builders
// append straight to one output string, so text that comes from a widget has to pass through here
// or through put_attr at the point where it is added.
void put_text(std::string& out, const std::string& text) { out += face::html_escape(text); }

// The class list holds only our words and pieces escaped where they were
// added; the style holds the unfiltered "style" option, so it is escaped
// here as a whole.
void put_class_style(std::string& out, const std::string& cls, const std::string& style) {
    out += " class=\"";
    out += cls;
    out += '"';
    if (!style.empty()) put_attr(out, "style", style);
}

// Exact, case-sensitive match against a short word list. An empty string matches none of the lists
// used here, so an accent that is not set takes the other branch in the callers.
bool one_of(const std::string& t, std::initializer_list<const char*> words) {
    for (const char* w : words)
        if (t == w) return true;
    return false;
}

// A number option when it is one, else the default.
double opt_number(const Value& w, const char* name, double def) {
    // Text that merely looks like a number does not count: the option must hold a number value, or
    // the default is used.
    const Value* v = widget_opt(w, name);
    return v && v->is_number() ? v->to_real() : def;
}

// Looks up a key directly in the widget's own map. The map pointer is used without a test, so the
// widget passed in must be a map. The result is null when the key is absent.
const Value* top(const Value& w, const char* key) { return w.map_obj()->find(key); }

std::string top_text(const Value& w, const char* key) {
    const Value* v = top(w, key);
    return v ? v->to_text() : std::string();
}

// A missing key reads as 0. Unlike opt_number, a value that is there is converted whatever its
// type, so callers have no default of their own to give.
double top_number(const Value& w, const char* key) {
    const Value* v = top(w, key);
    return v ? v->to_real() : 0;
}

// The filled share of a meter, held to 0 ... 1; NaN counts as full.
double fill_fraction(double v, double lo, double hi) {
    // An empty or reversed range gives 0, which also avoids dividing by zero. With lo 0 and hi
    // 100, a value of 25 gives 0.25, 130 is cut to 1 and -5 is raised to 0.
    double f = lo < hi ? (v - lo) / (hi - lo) : 0;
    // The comparison is written so that NaN fails it and becomes 1. Turning it round to test for f
    // > 1 would let NaN through to the next line, which would make it 0.
    f = f < 1 ? f : 1;
    return f > 0 ? f : 0;
}

std::string role_or_safe(const std::string& accent, std::initializer_list<const char*> roles,
                         const char* fallback) {
    // A known role becomes a reference to the theme's variable, so "ok" gives var(--ok). Other
    // text goes through css_safe, and the fallback is used when nothing is left of it, which
    // includes an accent that is not set.
    if (one_of(accent, roles)) return "var(--" + accent + ")";
    std::string safe = css_safe(accent);
    return safe.empty() ? std::string(fallback) : safe;
}

// Short decimal text for SVG coordinates: at most six significant digits and no trailing zeros, so
// 73.5 stays "73.5" and 80.0 becomes "80".
std::string num_g(double x) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%g", x);
    return buf;
}

std::string markdown_html(const std::string& text) { return md::markdown_to_html(md::parse_markdown(text)); }

// Drawn with currentColor, so the icon follows the text colour of the box around it. This constant
// and the next are finished markup and are appended without escaping.
constexpr const char* kCalendarSvg =
    "<svg class=\"w-dp-icon\" viewBox=\"0 0 24 24\" fill=\"none\" stroke=\"currentColor\" stroke-width=\"2\" "
    "stroke-linecap=\"round\" stroke-linejoin=\"round\"><rect x=\"3\" y=\"4\" width=\"18\" height=\"18\" rx=\"3\" "
    "ry=\"3\"/><line x1=\"16\" y1=\"2\" x2=\"16\" y2=\"6\"/><line x1=\"8\" y1=\"2\" x2=\"8\" y2=\"6\"/><line x1=\"3\" "
    "y1=\"10\" x2=\"21\" y2=\"10\"/></svg>";
constexpr const char* kChevronSvg =
    "<svg class=\"w-dp-chevron\" viewBox=\"0 0 24 24\" fill=\"none\" stroke=\"currentColor\" stroke-width=\"2\">"
    "<polyline points=\"6 9 12 15 18 9\"/></svg>";

}  // namespace

// Builds a visible box that shows the date and a hidden input that holds the value under the
// widget's id. The data-* attributes on the wrapper carry the mode, limits and presets flag to the
// page, so their names are a contract with the client script.
bool html_datepicker(HtmlCall& c) {
    const std::string id = top_text(c.w, "id");
    std::string value;
    auto kept = c.pane.web_fields.find(id);
    // The kept text counts only when the id is in both web_fields and held_fields. Once it counts
    // it replaces the "value" option even when it is empty, so a date the user cleared stays
    // cleared on the next render.
    if (kept != c.pane.web_fields.end() && c.pane.held_fields.count(id)) {
        value = kept->second;
    } else {
        value = map_opt_text(c.w, "value");
    }
    std::string mode = map_opt_text(c.w, "mode");
    if (mode.empty()) mode = "single";
    const bool range = mode == "range";
    const std::string label = map_opt_text(c.w, "label");
    std::string placeholder = map_opt_text(c.w, "placeholder");
    if (placeholder.empty()) placeholder = range ? "Select date range..." : "Select date...";
    const std::string min = map_opt_text(c.w, "min"), max = map_opt_text(c.w, "max");
    // An explicit "presets" option decides either way, so a range picker can switch them off.
    // Without the option, a range picker has presets and other modes do not.
    const bool presets = widget_opt(c.w, "presets") ? widget_opt_on(c.w, "presets") : range;
    std::string act;
    if (const Value* fn = widget_opt(c.w, "on_change"); fn && is_callable_value(*fn))
        act = c.pane.action_id(*fn, "the datepicker \"" + id + "\"'s on_change");
    const int32_t width = opt_int(c.w, "width", 0);

    std::string cls = "w-datepicker-wrap";
    // A fixed width also needs flex:none, or a flex row could still stretch or shrink the box. A
    // width of 0 means not set and leaves the size to the stylesheet.
    std::string style = width != 0 ? "width:" + std::to_string(width) + "px;flex:none;" : std::string();
    widget_style_attrs(c.w, cls, style);
    std::string& out = c.out;
    out += "<div";
    put_class_style(out, cls, style);
    out += " data-dp=\"1\"";
    put_attr(out, "data-mode", mode);
    if (!min.empty()) put_attr(out, "data-min", min);
    if (!max.empty()) put_attr(out, "data-max", max);
    if (presets) out += " data-presets=\"1\"";
    out += '>';
    if (!label.empty()) {
        out += "<div class=\"w-dp-label\">";
        put_text(out, label);
        out += "</div>";
    }
    out += "<div class=\"w-dp-box\" tabindex=\"0\" role=\"combobox\" aria-expanded=\"false\">";
    out += kCalendarSvg;
    // An empty value changes two things together: the span gets the "empty" class and shows the
    // placeholder, and the clear button below goes without its "show" class.
    out += value.empty() ? "<span class=\"w-dp-display empty\">" : "<span class=\"w-dp-display\">";
    put_text(out, value.empty() ? placeholder : value);
    out += "</span>";
    if (range) out += "<span class=\"w-dp-badge\"></span>";
    out += value.empty() ? "<button type=\"button\" class=\"w-dp-clear\""
                         : "<button type=\"button\" class=\"w-dp-clear show\"";
    out += " title=\"Clear\" aria-label=\"Clear\">&times;</button>";
    out += kChevronSvg;
    // The hidden input gets the real value, not the placeholder, so an unset picker holds an empty
    // string. The data-act attribute is left out when on_change holds no function.
    out += "</div><input type=\"hidden\" class=\"w-dp-val\"";
    put_attr(out, "data-id", id);
    put_attr(out, "value", value);
    if (!act.empty()) put_attr(out, "data-act", act);
    out += "></div>";
    return true;
}

bool html_tile(HtmlCall& c) {
    const std::string accent = map_opt_text(c.w, "accent");
    // The three tone words are styled through a class on the tile. Another accent is treated as a
    // CSS colour and set on the value's own div, so it colours the number and leaves the rest of
    // the tile alone.
    const bool tone = one_of(accent, {"ok", "warn", "bad"});
    std::string cls = "w-tile", style;
    if (tone) (cls += ' ') += accent;
    widget_style_attrs(c.w, cls, style);
    std::string& out = c.out;
    out += "<div";
    put_class_style(out, cls, style);
    out += "><div class=\"tv\"";
    if (!tone && !accent.empty()) put_attr(out, "style", "color:" + css_safe(accent));
    out += '>';
    put_text(out, top_text(c.w, "value"));
    out += "</div><div class=\"tl\">";
    put_text(out, c.label);
    out += "</div>";
    if (const std::string sub = map_opt_text(c.w, "sub"); !sub.empty()) {
        // The accent goes into the class unescaped, which holds only because tone limits it to
        // "ok", "warn" or "bad". Widening the condition would put free text into the markup.
        out += tone ? "<div class=\"sub " + accent + "\">" : std::string("<div class=\"sub\">");
        put_text(out, sub);
        out += "</div>";
    }
    out += "</div>";
    return true;
}

bool html_markdown(HtmlCall& c) {
    std::string cls = "w-md", style;
    if (widget_opt_on(c.w, "dim")) cls += " dim";
    if (const int32_t size = opt_int(c.w, "size", 0); size != 0) style += "font-size:" + std::to_string(size) + "px;";
    // The colour is filtered first and then compared with the theme names, so "warn" becomes
    // var(--warn) while other text that survives css_safe is used as a CSS colour.
    if (const std::string colour = css_safe(map_opt_text(c.w, "color")); !colour.empty())
        style += one_of(colour, {"ok", "warn", "bad", "accent", "dim"}) ? "color:var(--" + colour + ");"
                                                                        : "color:" + colour + ";";
    widget_style_attrs(c.w, cls, style);
    c.out += "<div";
    put_class_style(c.out, cls, style);
    c.out += '>';
    // The label is Markdown source and the converter returns HTML, so the result is appended as it
    // is. Escaping it here would show the tags as text.
    c.out += markdown_html(c.label);
    c.out += "</div>";
    return true;
}

bool html_heading(HtmlCall& c) {
    std::string cls = "w-heading", style;
    // A size of zero or below writes no font size and leaves it to the stylesheet.
    if (const int32_t size = opt_int(c.w, "size", 0); size > 0) style += "font-size:" + std::to_string(size) + "px;";
    widget_style_attrs(c.w, cls, style);
    c.out += "<div";
    put_class_style(c.out, cls, style);
    c.out += '>';
    put_text(c.out, c.label);
    c.out += "</div>";
    return true;
}

bool html_icon(HtmlCall& c) {
    int32_t size = opt_int(c.w, "size", 20);
    // The size is held to 8 ... 256 before the picture is made, because it sets both the pixels of
    // the PNG and the width and height attributes: 1000 becomes 256 and 2 becomes 8.
    size = size > 256 ? 256 : size;
    size = size < 8 ? 8 : size;
    std::string colour_text = map_opt_text(c.w, "color");
    if (colour_text.empty()) colour_text = map_opt_text(c.w, "accent");
    // The colour is drawn into the PNG, so it has to be resolved to a number here; a CSS variable
    // could not reach inside the image. "color" is tried first, then "accent", then the default.
    const std::uint32_t colour = face::colour_by_name(colour_text, 0xFFE6ECF1u);
    std::string cls = "w-icon", style;
    widget_style_attrs(c.w, cls, style);
    const std::string s = std::to_string(size);
    std::string& out = c.out;
    out += "<img";
    out += " class=\"";
    out += cls;
    out += '"';
    // The label serves twice: it names the icon to draw and is the alternative text of the image.
    put_attr(out, "alt", c.label);
    out += " width=\"" + s + "\" height=\"" + s + "\"";
    if (!style.empty()) put_attr(out, "style", style);
    out += " src=\"data:image/png;base64,";
    out += icon_png_base64(c.label, size, colour);
    out += "\">";
    return true;
}

bool html_ring(HtmlCall& c) {
    const double v = top_number(c.w, "value");
    const double f = fill_fraction(v, opt_number(c.w, "min", 0), opt_number(c.w, "max", 100));
    const int32_t size = opt_int(c.w, "size", 160);
    // The stroke defaults to a twelfth of the size but not less than 6: size 160 gives 13, while
    // size 48 gives 4 and so uses 6.
    const int32_t thick = opt_int(c.w, "thickness", size / 12 > 6 ? size / 12 : 6);
    const std::string stroke =
        role_or_safe(map_opt_text(c.w, "accent"), {"ok", "warn", "bad", "accent", "ink", "dim"}, "var(--accent)");
    // SVG centres a stroke on its path, so half the thickness lies outside the radius. Taking the
    // thickness off the size keeps the outer edge inside the view box: (160 - 13) * 0.5 = 73.5.
    const double r = (size - thick) * 0.5;
    const double circ = r * 6.28318530717958;
    const std::string cx = num_g(size * 0.5), rr = num_g(r), t = std::to_string(thick), s = std::to_string(size);
    // Written piece by piece: a long accent must never cut the markup.
    std::string& out = c.out;
    // Two circles share one centre and radius: a grey track, then the arc. The arc is one dash of
    // circ * f followed by a gap of a full turn, so at half full and size 160 it is "230.907
    // 461.814". An SVG circle starts at three o'clock, and the turn by -90 degrees moves the start
    // to the top.
    out += "<svg class=\"w-ring\" width=\"" + s + "\" height=\"" + s + "\" viewBox=\"0 0 " + s + " " + s +
           "\"><circle cx=\"" + cx + "\" cy=\"" + cx + "\" r=\"" + rr +
           "\" fill=\"none\" stroke=\"rgba(127,127,127,.3)\" stroke-width=\"" + t + "\"/><circle cx=\"" + cx +
           "\" cy=\"" + cx + "\" r=\"" + rr + "\" fill=\"none\" stroke=\"" + stroke + "\" stroke-width=\"" + t +
           "\" stroke-dasharray=\"" + num_g(circ * f) + " " + num_g(circ) + "\" transform=\"rotate(-90 " + cx + " " +
           cx + ")\"/>";
    std::string centre = map_opt_text(c.w, "text");
    if (centre.empty()) centre = top_text(c.w, "value");
    out += "<text x=\"50%\" y=\"50%\" text-anchor=\"middle\" dominant-baseline=\"middle\" fill=\"currentColor\" "
           "font-size=\"" +
           std::to_string(size / 5 > 14 ? size / 5 : 14) + "\" font-weight=\"700\">";
    put_text(out, centre);
    out += "</text></svg>";
    return true;
}

bool html_signal(HtmlCall& c) {
    const double f = fill_fraction(top_number(c.w, "value"), opt_number(c.w, "min", -80), opt_number(c.w, "max", -40));
    // Counts the lit bars, rounding up so that a small share still lights one. With the default
    // range, -60 gives f = 0.5 and 2 bars, and -69 gives 0.275 and also 2. The 1e-9 stops rounding
    // error just above a whole number from lighting an extra bar.
    const int lit = static_cast<int>(std::ceil(f * 4 - 1e-9));
    const char* colour = lit >= 3 ? "var(--ok)" : lit == 2 ? "var(--accent)" : lit == 1 ? "var(--warn)" : "var(--bad)";
    const int32_t size = opt_int(c.w, "size", 18);
    const int32_t bar = size / 5 > 2 ? size / 5 : 2;
    std::string& out = c.out;
    out += "<span class=\"w-signal\"";
    put_attr(out, "title", top_text(c.w, "value"));
    out += " style=\"display:inline-flex;align-items:flex-end;gap:2px;height:" + std::to_string(size) + "px\">";
    for (int i = 0; i < 4; ++i) {
        // Bars rise in quarters of the size, in whole pixels: size 18 gives 4, 9, 13 and 18. The
        // product is taken in 64 bits so that a large size cannot overflow before the division.
        const int64_t h = (static_cast<int64_t>(i + 1) * size) / 4;
        out += "<i style=\"display:block;width:" + std::to_string(bar) + "px;height:" + std::to_string(h) +
               "px;border-radius:1px;background:" + (i < lit ? colour : "rgba(127,127,127,.35)") + "\"></i>";
    }
    out += "</span>";
    return true;
}

bool html_badge(HtmlCall& c) {
    const std::string accent = map_opt_text(c.w, "accent");
    std::string cls = "w-badge", style;
    // The four theme names become classes. Another accent is handed to the stylesheet through the
    // custom property --c instead.
    if (one_of(accent, {"ok", "warn", "bad", "accent"})) {
        (cls += ' ') += accent;
    } else if (!accent.empty()) {
        style += "--c:" + css_safe(accent) + ";";
    }
    if (widget_opt_on(c.w, "dot")) cls += " dot";
    widget_style_attrs(c.w, cls, style);
    c.out += "<span";
    put_class_style(c.out, cls, style);
    c.out += '>';
    put_text(c.out, c.label);
    c.out += "</span>";
    return true;
}

bool html_progress(HtmlCall& c) {
    const Value* value = top(c.w, "value");
    const double v = value ? value->to_real() : 0;
    const double f = fill_fraction(v, opt_number(c.w, "min", 0), opt_number(c.w, "max", 100));
    const std::string label = map_opt_text(c.w, "label");
    const std::string colour =
        role_or_safe(map_opt_text(c.w, "accent"), {"ok", "warn", "bad", "accent", "ink", "dim"}, "var(--accent)");
    char width[64];
    // fill_fraction has already held f to 0 ... 1, so this yields "0.0" to "100.0", with no NaN or
    // negative width.
    std::snprintf(width, sizeof width, "%.1f", f * 100);
    std::string cls = "w-bar", style;
    widget_style_attrs(c.w, cls, style);
    std::string& out = c.out;
    out += "<div";
    put_class_style(out, cls, style);
    out += '>';
    const bool progress = c.kind == "progress";
    // The kind "progress" has its text row even without a label; another kind that uses this
    // builder gets the row only when it has one.
    if (!label.empty() || progress) {
        std::string text = map_opt_text(c.w, "text");
        if (text.empty() && progress) {
            // The "text" option wins when set. Otherwise a progress bar shows its share rounded to
            // a whole percent: f = 0.125 gives "13%" while the bar itself is 12.5% wide.
            text = std::to_string(static_cast<int64_t>(f * 100 + 0.5)) + "%";
        } else if (text.empty()) {
            // Other kinds show the value itself between prefix and suffix. Numbers get digit
            // grouping, other values their plain text, and a missing value an empty string.
            const std::string number =
                value && value->is_number() ? face::format_number_grouped(v) : value ? value->to_text() : "";
            text = map_opt_text(c.w, "prefix") + number + map_opt_text(c.w, "suffix");
        }
        out += "<div class=\"bl\"><span>";
        put_text(out, label);
        out += "</span><span class=\"bv\">";
        put_text(out, text);
        out += "</span></div>";
    }
    out += "<div class=\"bt\"><div class=\"bf\" style=\"width:";
    out += width;
    out += "%;background:" + colour + "\"></div></div></div>";
    return true;
}

}  // namespace ovex::userland::velth
