// HTML of the photo: the picture in an SVG whose view box shows the zoomed
// part, the marks, links and handles over it, and the hidden inputs that
// carry the points, the view centre and the zoom back.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <utility>
#include <vector>

#include "hal/number_text.h"
#include "ui/canvas/canvas.h"
#include "ui/face/face.h"
#include "ui/face/hits.h"
#include "ui/pane_ui/face_pane.h"
#include "ui/pane_ui/web_pieces.h"
#include "ui/pane_ui/widget_values.h"
#include "ui/web/widget_html_kinds.h"

namespace ovex::userland::velth {

namespace {

// "%.1f" of any double: the widest needs some 312 bytes.
std::string one_decimal(double x) {
    char buf[400];
    std::snprintf(buf, sizeof buf, "%.1f", x);
    return buf;
}

// Held to lo ... hi; a NaN (a posted "nan" reads as one) is held to lo.
double hold(double v, double lo, double hi) {
    if (!(v >= lo)) return lo;
    return v > hi ? hi : v;
}

std::vector<std::string> split_on(const std::string& text, char sep) {
    std::vector<std::string> pieces;
    size_t start = 0;
    for (;;) {
        const size_t at = text.find(sep, start);
        pieces.push_back(text.substr(start, at == std::string::npos ? std::string::npos : at - start));
        if (at == std::string::npos) return pieces;
        start = at + 1;
    }
}

std::string string_entry(const MapObj* m, const char* key) {
    const Value* v = m->find(key);
    return v && v->tag == ValueTag::String ? v->as_string() : std::string();
}

}  // namespace

bool html_photo(HtmlCall& c) {
    const MapObj* m = c.w.map_obj();
    const Value* idv = m->find("id");
    const std::string id = idv ? idv->to_text() : std::string();

    int32_t pw = 0, ph = 0;
    std::string uri;
    const Value* src = m->find("src");
    if (src && src->tag != ValueTag::String) {
        std::vector<uint32_t>* pixels = nullptr;
        if (!canvas_pixels_arg(*src, pw, ph, pixels, c.err, "ui.photo")) return false;
        uri = c.pane.picture_uri("photo:" + id, static_cast<uint32_t>(pw), static_cast<uint32_t>(ph), *pixels,
                                 false, 0);
    } else {
        const std::string path = src ? src->as_string() : std::string();
        const PictureFile* file = picture_file_uri(c.pane, path);
        if (!file) {
            c.out += "<div class=\"w-text\" style=\"color:var(--bad)\">The picture " + face::html_escape(path) +
                     " could not be read</div>";
            return true;
        }
        pw = file->width;
        ph = file->height;
        uri = file->uri;
    }

    // A photo's posted texts are read whether or not the id is kept.
    const std::string points_text = photo_opt(c.pane, id, string_entry(m, "points"));
    const std::vector<std::pair<double, double>> points = face::parse_points(points_text);
    const std::string kept_zoom = photo_opt(c.pane, id + "@zoom", "");
    const std::string kept_view = photo_opt(c.pane, id + "@view", "");
    const std::string zoom_text = kept_zoom.empty() ? map_opt_text(c.w, "zoom") : kept_zoom;
    const double zoom = hold(zoom_text.empty() ? 1.0 : hal::parse_double(zoom_text.c_str(), nullptr), 1, 8);

    const double W = pw, H = ph;
    const double vw = W / zoom, vh = H / zoom;
    double cx = W / 2, cy = H / 2;
    if (const auto view = face::parse_points(kept_view); !view.empty()) {
        cx = view[0].first;
        cy = view[0].second;
    }
    const double x0 = hold(cx - vw / 2, 0, W - vw);
    const double y0 = hold(cy - vh / 2, 0, H - vh);

    std::string act;
    if (const Value* fn = widget_opt(c.w, "on_change"); fn && is_callable_value(*fn))
        act = c.pane.action_id(*fn, "the photo \"" + id + "\"'s on_change");

    std::string cls = "w-photo";
    std::string style;
    widget_style_attrs(c.w, cls, style);
    std::string& out = c.out;
    out += "<div class=\"" + cls + "\"";
    put_attr(out, "data-photo", id);
    out += " data-pw=\"" + std::to_string(pw) + "\" data-ph=\"" + std::to_string(ph) + "\"";
    if (!act.empty()) put_attr(out, "data-pact", act);
    if (widget_opt_on(c.w, "live")) out += " data-live=\"1\"";
    if (!style.empty()) put_attr(out, "style", style);
    out += "><svg viewBox=\"" + one_decimal(x0) + " " + one_decimal(y0) + " " + one_decimal(vw) + " " +
           one_decimal(vh) + "\" preserveAspectRatio=\"xMidYMid meet\"";
    if (const int32_t height = static_cast<int32_t>(map_opt_int_or(c.w, "height", 0)); height >= 1)
        out += " style=\"max-height:" + std::to_string(height) + "px\"";
    // The data URL is Base64 behind a fixed prefix: nothing in it to escape.
    out += "><image href=\"" + uri + "\" x=\"0\" y=\"0\" width=\"" + std::to_string(pw) + "\" height=\"" +
           std::to_string(ph) + "\" preserveAspectRatio=\"none\"/>";

    const std::string marks = string_entry(m, "marks");
    std::vector<std::vector<std::string>> mark_fields;
    if (!marks.empty())
        for (const std::string& mark : split_on(marks, ';')) mark_fields.push_back(split_on(mark, '|'));
    out += "<g>";
    for (const auto& f : mark_fields) {
        if (f.size() < 4) continue;
        for (const char* kind : {"ph-ms", "ph-mk"}) {
            out += "<line class=\"";
            out += kind;
            out += '"';
            put_attr(out, "x1", f[0]);
            put_attr(out, "y1", f[1]);
            put_attr(out, "x2", f[2]);
            put_attr(out, "y2", f[3]);
            out += "/>";
        }
    }
    out += "</g><g>";

    const std::string warn = string_entry(m, "warn");
    const std::string links = string_entry(m, "links");
    const auto count = static_cast<int64_t>(points.size());
    int64_t n = map_opt_int_or(c.w, "quad", 0);
    n = n < 0 ? 0 : (n > count ? count : n);
    if (n >= 2)
        for (int64_t i = 0; i < n; ++i) photo_link_svg(points, out, n, warn, links, i, (i + 1) % n);
    if (!links.empty())
        for (const std::string& piece : split_on(links, ';')) {
            const size_t dash = piece.find('-');
            if (dash == std::string::npos) continue;
            const int64_t a = std::strtoll(piece.substr(0, dash).c_str(), nullptr, 10);
            const int64_t b = std::strtoll(piece.c_str() + dash + 1, nullptr, 10);
            photo_link_svg(points, out, n, warn, links, a, b);
        }
    out += "</g><g>";
    for (const auto& f : mark_fields) {
        if (f.size() < 5 || f[4].empty()) continue;
        out += "<text class=\"ph-mt\"";
        put_attr(out, "data-x", f[2]);
        put_attr(out, "data-y", f[3]);
        out += '>' + face::html_escape(f[4]) + "</text>";
    }
    out += "</g><g>";
    const std::string labels_text = string_entry(m, "labels");
    const std::vector<std::string> labels = split_on(labels_text, ',');
    for (int64_t i = 0; i < count; ++i) {
        const auto& p = points[static_cast<size_t>(i)];
        const bool amber = face::list_in_csv(static_cast<uint64_t>(i), static_cast<uint64_t>(n), warn, links);
        out += amber ? "<g class=\"ph-h amber\"" : "<g class=\"ph-h\"";
        out += " data-i=\"" + std::to_string(i) + "\" data-x=\"" + one_decimal(p.first) + "\" data-y=\"" +
               one_decimal(p.second) + "\">";
        out += "<circle class=\"ph-o\"/><circle class=\"ph-r\"/><circle class=\"ph-d\"/>";
        if (static_cast<size_t>(i) < labels.size() && !labels[static_cast<size_t>(i)].empty())
            out += "<rect class=\"ph-tb\"/><text class=\"ph-t\">" +
                   face::html_escape(labels[static_cast<size_t>(i)]) + "</text>";
        out += "</g>";
    }
    out += "</g></svg><input type=\"hidden\"";
    put_attr(out, "data-id", id);
    put_attr(out, "value", points_text);
    out += "><input type=\"hidden\"";
    put_attr(out, "data-id", id + "@view");
    put_attr(out, "value", kept_view);
    out += "><input type=\"hidden\"";
    put_attr(out, "data-id", id + "@zoom");
    put_attr(out, "value", kept_zoom);
    out += "></div>";
    return true;
}

}  // namespace ovex::userland::velth
