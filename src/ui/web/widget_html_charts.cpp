// HTML of the charts, the plot and the canvas.
//
// Every printed number goes through `printed`, which sizes its text to fit:
// a long prefix, a huge point or a view box of wide numbers is written
// whole, never cut inside a tag or an entity.
#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "ui/canvas/canvas.h"
#include "ui/face/face.h"
#include "ui/pane_ui/face_pane.h"
#include "ui/pane_ui/web_pieces.h"
#include "ui/pane_ui/widget_values.h"
#include "ui/web/widget_html_kinds.h"

namespace ovex::userland::velth {

namespace {

using face::html_escape;

// Formats as printf does: first into a small buffer on the stack, then, when that was too short,
// into a string of the length the first pass reported. The attribute lets the compiler check the
// arguments against the format.
[[gnu::format(printf, 1, 2)]] std::string printed(const char* format, ...) {
    char small[128];
    va_list args;
    va_start(args, format);
    // The first vsnprintf uses up its argument list, so the second pass needs a copy taken
    // beforehand. The copy must be ended on each way out, the early return included.
    va_list again;
    va_copy(again, args);
    const int n = std::vsnprintf(small, sizeof small, format, args);
    va_end(args);
    std::string text;
    if (n < 0) {
        va_end(again);
        return text;
    }
    // The reported length leaves out the closing zero: 127 characters fit the buffer of 128, while
    // 128 need the second pass.
    if (static_cast<size_t>(n) < sizeof small) {
        text.assign(small, static_cast<size_t>(n));
    } else {
        // One byte more than the text, for the zero that vsnprintf writes; the second resize takes
        // it off again.
        text.resize(static_cast<size_t>(n) + 1);
        std::vsnprintf(text.data(), text.size(), format, again);
        text.resize(static_cast<size_t>(n));
    }
    va_end(again);
    return text;
}

// Writes the value as it stands, so it is for numbers, fixed texts and text that is already
// escaped. Free text goes through attr_escaped, or a quote in it would end the attribute early.
void attr(std::string& out, std::string_view name, const std::string& value) {
    out += ' ';
    out += name;
    out += "=\"";
    out += value;
    out += '"';
}

void attr_escaped(std::string& out, std::string_view name, const std::string& value) {
    attr(out, name, html_escape(value));
}

// "var(--role)" for the six roles a bar or a chart line may take.
std::string line_colour(const std::string& accent) {
    static constexpr std::string_view kRoles[] = {"ok", "warn", "bad", "accent", "ink", "dim"};
    for (std::string_view role : kRoles)
        if (accent == role) return "var(--" + accent + ")";
    std::string safe = css_safe(accent);
    // When css_safe leaves nothing of the text, the accent colour stands in, so the line is still
    // drawn in a theme colour.
    return safe.empty() ? "var(--accent)" : safe;
}

// Requires a Map, which render_widget_html has established before it calls a writer from its
// table. Null when the entry is absent.
const Value* top_entry(const Value& w, const char* key) { return w.map_obj()->find(key); }

std::string top_text(const Value& w, const char* key) {
    const Value* v = top_entry(w, key);
    return v ? v->to_text() : std::string();
}

// Looks the id up without adding an entry. The writers put the result into a hidden input, so a
// newly written fragment carries the value the pane holds.
std::string kept_text(const FacePane& pane, const std::string& id) {
    auto it = pane.web_fields.find(id);
    return it == pane.web_fields.end() ? std::string() : it->second;
}

// The action id of a callable option, "" when the option is not callable.
std::string option_action(HtmlCall& c, const char* option, const std::string& what, const std::string& id) {
    const Value* fn = widget_opt(c.w, option);
    if (!fn || !is_callable_value(*fn)) return "";
    // The second argument names the source of the action, such as: the plot "p1"'s on_click.
    return c.pane.action_id(*fn, what + " \"" + id + "\"'s " + option);
}

// ---- plot shape records ----

struct Shape {
    char kind = 0;
    // Indexed without a range check; parse_shapes guarantees 16 entries, so each Field name is a
    // valid index.
    std::vector<std::string> fields;
    const std::string& f(size_t i) const { return fields[i]; }
    // strtod gives 0 for an empty or non-numeric text and ignores what follows a number, so a bad
    // coordinate raises no error here.
    double num(size_t i) const { return std::strtod(fields[i].c_str(), nullptr); }
};

// The order is the order of the fields in a record, from kKey at 0 to kUnits at 15. Moving a name
// would read another field's text.
enum Field : size_t {
    kKey, kX, kY, kX2, kY2, kR, kFill, kStroke, kWidth, kDash, kAlpha, kLabel, kZoom, kSize, kBold, kUnits
};

// Records apart at 0x1E; the kind is the first byte, the fields are the
// texts after each 0x1F. Records with fewer than 15 fields are dropped.
std::vector<Shape> parse_shapes(const std::string& text) {
    std::vector<Shape> shapes;
    size_t start = 0;
    // The test lets start equal the size, so text after a last separator is seen as an empty
    // record; that one has no fields and is dropped. The loop ends because start becomes size + 1
    // after the last record.
    while (start <= text.size()) {
        size_t end = text.find('\x1E', start);
        if (end == std::string::npos) end = text.size();
        const std::string_view record(text.data() + start, end - start);
        Shape s;
        if (!record.empty()) s.kind = record[0];
        // Steps from one 0x1F to the next. A record of "c", 0x1F, "k1", 0x1F, "3" yields the
        // fields "k1" and "3", and two separators in a row yield an empty field. Text between the
        // first byte and the first separator is skipped.
        for (size_t at = record.find('\x1F'); at != std::string_view::npos;) {
            const size_t next = record.find('\x1F', at + 1);
            const size_t stop = next == std::string_view::npos ? record.size() : next;
            s.fields.emplace_back(record.substr(at + 1, stop - at - 1));
            at = next;
        }
        // Records kept have exactly 16 fields afterwards: fields beyond that are cut off, so the
        // index names above stay in range.
        if (s.fields.size() >= 15) {
            s.fields.resize(16);  // a 15-field record has an empty units field
            shapes.push_back(std::move(s));
        }
        start = end + 1;
    }
    return shapes;
}

// "%.6g" of the rect's least corner and its extent.
std::string rect_geometry(const Shape& s) {
    // The corners may come in either order, and SVG does not accept a negative width. From (5,2)
    // to (1,8) this gives x 1, y 2, width 4 and height 6.
    const double x = s.num(kX), y = s.num(kY), x2 = s.num(kX2), y2 = s.num(kY2);
    return printed(" x=\"%.6g\" y=\"%.6g\" width=\"%.6g\" height=\"%.6g\"", std::min(x, x2), std::min(y, y2),
                   std::fabs(x2 - x), std::fabs(y2 - y));
}

// The result is already escaped and belongs in attr; attr_escaped would escape its ampersands a
// second time.
std::string or_escaped(const std::string& text, const std::string& def) { return html_escape(text_or(text, def)); }

}  // namespace

// Serves two kinds. A chart is 120px high unless told otherwise, with a filled area and two range
// labels; a sparkline is 36px high and has the line alone.
bool html_chart(HtmlCall& c) {
    const bool chart = c.kind == "chart";
    std::vector<double> points;
    // An entry that is not a number counts as 0 instead of being left out, so the points after it
    // keep their places on the x axis.
    if (const Value* data = top_entry(c.w, "data"); data && data->tag == ValueTag::List)
        for (const Value& v : data->as_list()) points.push_back(v.is_number() ? v.to_real() : 0.0);
    const int64_t height = map_opt_int_or(c.w, "height", chart ? 120 : 36);
    const std::string colour = line_colour(map_opt_text(c.w, "accent"));

    std::string classes = chart ? "w-chart" : "w-spark";
    std::string style = "height:" + std::to_string(static_cast<int32_t>(height)) + "px;";
    widget_style_attrs(c.w, classes, style);
    c.out += "<div";
    attr(c.out, "class", classes);
    attr_escaped(c.out, "style", style);
    c.out += '>';
    // One point makes no line, and the spacing below divides by the count less one. The empty box
    // is still written, so the layout keeps its height.
    if (points.size() < 2) {
        c.out += "</div>";
        return true;
    }

    double lo = *std::min_element(points.begin(), points.end());
    double hi = *std::max_element(points.begin(), points.end());
    // Given limits replace those of the data. Points are not clamped to them, so a value beyond a
    // limit is drawn beyond the band used below.
    if (const Value* v = widget_opt(c.w, "min"); v && v->is_number()) lo = v->to_real();
    if (const Value* v = widget_opt(c.w, "max"); v && v->is_number()) hi = v->to_real();
    // A flat series has no extent to divide by. Data of 5, 5, 5 gets the range 4 to 6, which puts
    // its line in the middle at y 50.
    if (!(hi - lo >= 1e-9)) {
        lo -= 1;
        hi += 1;
    }
    std::string line;
    const double last = static_cast<double>(points.size() - 1);
    for (size_t i = 0; i < points.size(); ++i) {
        const double x = static_cast<double>(i) * 1000.0 / last;
        // SVG's y grows downwards, so the highest value gets the smallest y. The band runs from 96
        // up to 4, which leaves room for the stroke at both edges. Data of 0, 5, 10 gives
        // "0.0,96.0 500.0,50.0 1000.0,4.0".
        const double y = 96.0 - (points[i] - lo) / (hi - lo) * 92.0;
        line += printed("%s%.1f,%.1f", i ? " " : "", x, y);
    }
    // The fixed box of 1000 by 100 is stretched to whatever size the div has. The non-scaling
    // stroke on the line keeps its thickness even despite that.
    c.out += "<svg viewBox=\"0 0 1000 100\" preserveAspectRatio=\"none\">";
    // The two bottom corners close the line into an area that reaches the lower edge.
    if (chart) c.out += "<polygon points=\"0,100 " + line + " 1000,100\" fill=\"" + colour + "\" fill-opacity=\"0.14\"/>";
    c.out += "<polyline points=\"" + line + "\" fill=\"none\" stroke=\"" + colour + "\" stroke-width=\"" +
             (chart ? "2.5" : "2") + "\" vector-effect=\"non-scaling-stroke\" stroke-linejoin=\"round\"/></svg>";
    if (chart) {
        const std::string prefix = map_opt_text(c.w, "prefix");
        // The labels show the range used for drawing, not the data's own: the flat series of 5 is
        // labelled with 6 and 4.
        c.out += "<div class=\"ax\"><span>" + html_escape(prefix + face::format_number_grouped(hi)) + "</span><span>" +
                 html_escape(prefix + face::format_number_grouped(lo)) + "</span></div>";
    }
    c.out += "</div>";
    return true;
}

// Works in two passes over the shapes: the first finds the bounds for the view box, the second
// writes the elements. Anything but a string under "shapes" gives a plot with no shapes, which is
// still a complete fragment.
bool html_plot(HtmlCall& c) {
    const std::string id = top_text(c.w, "id");
    const Value* encoded = top_entry(c.w, "shapes");
    const std::vector<Shape> shapes =
        encoded && encoded->tag == ValueTag::String ? parse_shapes(encoded->as_string()) : std::vector<Shape>{};

    PlotBounds b;
    for (const Shape& s : shapes) {
        extend_bounds(b, s.f(kX), s.f(kY));
        if (s.kind == 'l' || s.kind == 'a') extend_bounds(b, s.f(kX2), s.f(kY2));
        // A circle's radius is in plot units, so its whole extent must be in view: centre 10,10
        // with radius 3 adds 7,7 and 13,13. A dot's radius is left out, since it is not written as
        // an SVG radius. extend_bounds takes texts, hence the printing.
        if (s.kind == 'c' && !s.f(kR).empty()) {
            const double x = s.num(kX), y = s.num(kY), r = s.num(kR);
            extend_bounds(b, printed("%.6f", x - r), printed("%.6f", y - r));
            extend_bounds(b, printed("%.6f", x + r), printed("%.6f", y + r));
        }
    }
    // With no point seen, fixed bounds stand in, so the view box still has an extent.
    if (!b.seen) b = PlotBounds{false, 0, 1, 0, 1};
    // A margin of 4% on each side: x from 0 to 50 gives 2, so the view starts at -2 and is 54
    // wide. The lower limit matters for a single point, where the extent is 0 and SVG would draw
    // nothing.
    const double px = std::max((b.max_x - b.min_x) * 0.04, 1e-6);
    const double py = std::max((b.max_y - b.min_y) * 0.04, 1e-6);
    const std::string view_box = printed("%.6g %.6g %.6g %.6g", b.min_x - px, b.min_y - py,
                                         b.max_x - b.min_x + 2 * px, b.max_y - b.min_y + 2 * py);

    const std::string click = option_action(c, "on_click", "the plot", id);
    const std::string drag = option_action(c, "on_drag", "the plot", id);
    const std::string drag_data = map_opt_text(c.w, "drag_data");

    std::string classes = "w-plot", style;
    widget_style_attrs(c.w, classes, style);
    if (const std::string bg = map_opt_text(c.w, "background"); !bg.empty())
        style += "background:" + css_role_colour(bg, "") + ";";
    const int64_t height = map_opt_int_or(c.w, "height", 0);

    std::string& out = c.out;
    out += "<div";
    attr(out, "class", classes);
    attr_escaped(out, "data-plot", id);
    // An empty action id means that there is no handler, and the attribute is then left out
    // altogether.
    if (!click.empty()) attr_escaped(out, "data-pact", click);
    if (!drag.empty()) attr_escaped(out, "data-pdrag", drag);
    if (!drag_data.empty()) attr_escaped(out, "data-pdragdata", drag_data);
    if (!style.empty()) attr_escaped(out, "style", style);
    out += "><svg";
    attr(out, "viewBox", view_box);
    // The same text as viewBox, so the starting view can still be read after viewBox itself is
    // changed in the browser.
    attr(out, "data-vb0", view_box);
    // Unlike the charts, a plot keeps one scale for x and y, so circles stay round.
    out += " preserveAspectRatio=\"xMidYMid meet\" xmlns=\"http://www.w3.org/2000/svg\"";
    if (height > 0) attr(out, "style", "max-height:" + std::to_string(static_cast<int32_t>(height)) + "px;");
    out += '>';

    // Elements are collected by layer and not in record order, because SVG paints later elements
    // over earlier ones.
    std::string circles, lines, dots, texts;
    auto colour = [](const std::string& field, const char* def) { return css_role_colour(field, def); };
    for (const Shape& s : shapes) {
        const bool bold = s.f(kBold) == "1";
        // The cases for c, r, l and a end in continue and skip the shared text part below; d and
        // the default end in break and go on to it.
        switch (s.kind) {
            case 'c':
                circles += "<circle class=\"pc\"";
                attr_escaped(circles, "cx", s.f(kX));
                attr_escaped(circles, "cy", s.f(kY));
                attr(circles, "r", or_escaped(s.f(kR), "1"));
                attr(circles, "fill", colour(s.f(kFill), "none"));
                attr(circles, "fill-opacity", or_escaped(s.f(kAlpha), "1"));
                attr(circles, "stroke", colour(s.f(kStroke), "none"));
                attr(circles, "stroke-width", or_escaped(s.f(kWidth), "1"));
                if (s.f(kDash) == "1") circles += " stroke-dasharray=\"4 4\"";
                circles += "/>";
                continue;
            case 'r':
                circles += "<rect" + rect_geometry(s);
                attr(circles, "fill", colour(s.f(kFill), "var(--dim)"));
                attr(circles, "fill-opacity", or_escaped(s.f(kAlpha), "1"));
                attr(circles, "stroke", colour(s.f(kStroke), "none"));
                attr(circles, "stroke-width", or_escaped(s.f(kWidth), "1"));
                circles += "/>";
                continue;
            case 'l': {
                // The "map" units add a class and round line ends; the coordinates are written the
                // same way for both.
                const bool map_units = s.f(kUnits) == "map";
                lines += "<line";
                if (map_units) lines += " class=\"mu\"";
                attr_escaped(lines, "x1", s.f(kX));
                attr_escaped(lines, "y1", s.f(kY));
                attr_escaped(lines, "x2", s.f(kX2));
                attr_escaped(lines, "y2", s.f(kY2));
                // A line without a stroke colour takes its fill colour, and with neither the dim
                // one.
                attr(lines, "stroke", colour(s.f(kStroke).empty() ? s.f(kFill) : s.f(kStroke), "var(--dim)"));
                attr(lines, "stroke-opacity", or_escaped(s.f(kAlpha), "1"));
                attr(lines, "stroke-width", or_escaped(s.f(kWidth), "1"));
                if (map_units) lines += " stroke-linecap=\"round\"";
                lines += "/>";
                continue;
            }
            case 'a':
                lines += "<rect" + rect_geometry(s) + " fill=\"none\"";
                attr(lines, "stroke", colour(s.f(kStroke), "var(--dim)"));
                attr(lines, "stroke-opacity", or_escaped(s.f(kAlpha), "1"));
                attr(lines, "stroke-width", or_escaped(s.f(kWidth), "1"));
                lines += "/>";
                if (!s.f(kLabel).empty()) {
                    // The label of an area carries the sorted corners instead of an x and y of its
                    // own: (5,2) to (1,8) gives "1 2 5 8". The record's fill colours this label,
                    // since the area itself is written unfilled.
                    const double x = s.num(kX), y = s.num(kY), x2 = s.num(kX2), y2 = s.num(kY2);
                    texts += "<text";
                    attr(texts, "data-area", printed("%.6g %.6g %.6g %.6g", std::min(x, x2), std::min(y, y2),
                                                     std::max(x, x2), std::max(y, y2)));
                    attr(texts, "data-z", or_escaped(s.f(kZoom), "0"));
                    attr(texts, "data-s", or_escaped(s.f(kSize), "12"));
                    attr(texts, "fill", colour(s.f(kFill), "var(--dim)"));
                    if (bold) texts += " font-weight=\"700\"";
                    texts += '>' + html_escape(s.f(kLabel)) + "</text>";
                }
                continue;
            case 'd': {
                dots += "<circle";
                attr_escaped(dots, "cx", s.f(kX));
                attr_escaped(dots, "cy", s.f(kY));
                // A circle of radius 0 is not painted. The wanted size, 5 by default, travels in
                // data-r for the page to apply.
                dots += " r=\"0\"";
                attr(dots, "data-r", or_escaped(s.f(kR), "5"));
                attr(dots, "fill", colour(s.f(kFill), "none"));
                attr(dots, "fill-opacity", or_escaped(s.f(kAlpha), "1"));
                attr(dots, "stroke", colour(s.f(kStroke), "none"));
                attr(dots, "stroke-width", or_escaped(s.f(kWidth), "1"));
                if (s.f(kDash) == "1") dots += " class=\"dash\"";
                if (!s.f(kKey).empty()) attr_escaped(dots, "data-key", s.f(kKey));
                // The tooltip shows the label, or the key when there is no label; with neither,
                // the element is closed without a title.
                const std::string& title = s.f(kLabel).empty() ? s.f(kKey) : s.f(kLabel);
                if (title.empty())
                    dots += "/>";
                else
                    dots += "><title>" + html_escape(title) + "</title></circle>";
                break;
            }
            default:
                break;
        }
        // Texts, and the labels of dots and of records of other letters.
        if (s.f(kLabel).empty()) continue;
        const bool text = s.kind == 't';
        texts += "<text";
        attr_escaped(texts, "x", s.f(kX));
        attr_escaped(texts, "y", s.f(kY));
        attr(texts, "data-z", or_escaped(s.f(kZoom), "0"));
        attr(texts, "data-s", or_escaped(s.f(kSize), "12"));
        // A dot passes the same radius as in its data-r, so the text can be kept clear of it;
        // other records pass a fixed -3.
        attr(texts, "data-dx", s.kind == 'd' ? or_escaped(s.f(kR), "5") : std::string("-3"));
        // The fill field colours a text record. For a dot it has already coloured the dot, so the
        // label is written in ink.
        attr(texts, "fill", text ? colour(s.f(kFill), "var(--ink)") : std::string("var(--ink)"));
        if (text) texts += " data-t=\"1\"";
        if (!s.f(kKey).empty()) attr_escaped(texts, "data-key", s.f(kKey));
        if (bold) texts += " font-weight=\"700\"";
        texts += '>' + html_escape(s.f(kLabel)) + "</text>";
    }
    // The order of the groups is the painting order: circles at the bottom, then lines, then dots,
    // with texts on top.
    out += "<g class=\"pl-c\">" + circles + "</g><g class=\"pl-l\">" + lines + "</g><g class=\"pl-d\">" + dots +
           "</g><g class=\"pl-t\">" + texts + "</g></svg>";
    // Two hidden inputs go with a plot. The first gets back the value the pane holds under the
    // plot's id; the second, under the id with "@at" added, starts empty in each new fragment.
    out += "<input type=\"hidden\"";
    attr_escaped(out, "data-id", id);
    attr_escaped(out, "value", kept_text(c.pane, id));
    out += "><input type=\"hidden\" data-at=\"1\"";
    attr_escaped(out, "data-id", id + "@at");
    out += " value=\"\"></div>";
    return true;
}

bool html_canvas(HtmlCall& c) {
    const std::string id = top_text(c.w, "id");
    const Value* handle = top_entry(c.w, "canvas");
    if (!handle) return false;
    int32_t width = 0, height = 0;
    std::vector<uint32_t>* pixels = nullptr;
    if (!canvas_pixels_arg(*handle, width, height, pixels, c.err, "ui.canvas")) return false;

    // Clamped while still 64 bits wide, so a huge number ends at 100 instead of wrapping when it
    // is narrowed. A quality of 5 becomes 10.
    const int quality = static_cast<int>(std::clamp<int64_t>(map_opt_int_or(c.w, "quality", 80), 10, 100));
    // The comparison is exact: another spelling, or no format at all, does not ask for JPEG.
    const bool jpeg = map_opt_text(c.w, "format") == "jpeg";
    const std::string& src = c.pane.picture_uri(id, static_cast<uint32_t>(width), static_cast<uint32_t>(height),
                                                *pixels, jpeg, quality);
    const std::string click = option_action(c, "on_click", "the canvas", id);

    std::string classes = "w-canvas", style;
    widget_style_attrs(c.w, classes, style);
    // The picture shrinks with a narrow pane and keeps its proportions. A height option adds an
    // upper limit and sets the width to auto, so the limit does not distort the picture either.
    std::string picture_style = "max-width:100%;height:auto;";
    if (const int64_t h = map_opt_int_or(c.w, "height", 0); h > 0)
        picture_style += "max-height:" + std::to_string(static_cast<int32_t>(h)) + "px;width:auto;";

    std::string& out = c.out;
    out += "<div";
    attr(out, "class", classes);
    if (!style.empty()) attr_escaped(out, "style", style);
    out += "><img";
    attr(out, "src", src);
    // The pixel size is given as attributes as well, so the browser knows the proportions before
    // the picture is decoded.
    attr(out, "width", std::to_string(width));
    attr(out, "height", std::to_string(height));
    out += " alt=\"\"";
    attr(out, "style", picture_style);
    if (!click.empty()) attr_escaped(out, "data-cact", click);
    out += "><input type=\"hidden\"";
    attr_escaped(out, "data-id", id);
    // As with the plot, the value held under this id is written back, so replacing the fragment
    // does not clear it.
    attr_escaped(out, "value", kept_text(c.pane, id));
    out += "></div>";
    return true;
}

}  // namespace ovex::userland::velth
