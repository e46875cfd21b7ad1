#include "ui/pane_ui/web_pieces.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>

#include "crypto/base64.h"
#include "hal/number_text.h"
#include "text/markup_values.h"
#include "ui/face/face.h"
#include "ui/face/hits.h"
#include "ui/icons/icon_names.h"
#include "ui/images/decoded_image.h"
#include "ui/painters/icon_drawings.h"
#include "ui/pane_ui/face_pane.h"

namespace ovex::userland::velth {

std::string css_safe(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (unsigned char ch : text) {
        const bool keep = (ch < 0x80 && std::isalnum(ch)) || ch == ' ' || ch == '#' || ch == '%' || ch == '(' ||
                          ch == ')' || ch == ',' || ch == '-' || ch == '.';
        if (keep) out += static_cast<char>(ch);
    }
    return out;
}

std::string css_role_colour(const std::string& colour, const std::string& def) {
    if (colour.empty()) return def;
    if (colour == "ink" || colour == "dim" || colour == "accent" || colour == "ok" || colour == "warn" ||
        colour == "bad")
        return "var(--" + colour + ")";
    if (colour == "panel") return "var(--panel-solid)";
    return css_safe(colour);
}

std::string text_or(const std::string& text, const std::string& def) { return text.empty() ? def : text; }

std::vector<std::string> split_commas(const std::string& text) {
    std::vector<std::string> pieces;
    size_t start = 0;
    for (;;) {
        const size_t comma = text.find(',', start);
        pieces.push_back(text.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
        if (comma == std::string::npos) return pieces;
        start = comma + 1;
    }
}

void widget_style_attrs(const Value& widget, std::string& classes, std::string& style) {
    std::string cls = map_opt_text(widget, "class");
    if (cls.empty()) cls = map_opt_text(widget, "cls");
    if (!cls.empty()) {
        classes += ' ';
        classes += face::html_escape(cls);
    }
    const std::string theme = map_opt_text(widget, "theme");
    if (!theme.empty()) {
        classes += " theme-";
        classes += face::html_escape(theme);
    }
    if (widget_opt_on(widget, "shadow")) style += "box-shadow:0 4px 14px rgba(0,0,0,.45);";
    const std::string gradient = map_opt_text(widget, "gradient");
    const size_t comma = gradient.find(',');
    if (comma != std::string::npos)
        style.append("background:linear-gradient(")
            .append(css_safe(gradient.substr(0, comma)))
            .append(",")
            .append(css_safe(gradient.substr(comma + 1)))
            .append(");");
    // The style text stays unfiltered; whoever writes it into an attribute
    // escapes it there.
    const std::string own = map_opt_text(widget, "style");
    if (!own.empty()) {
        if (!style.empty() && style.back() != ';') style += ';';
        style += own;
        if (style.back() != ';') style += ';';
    }
}

bool link_scheme(const std::string& text) {
    if (text.size() > 2000) return false;
    for (unsigned char ch : text)
        if (ch < 33 || ch == '"' || ch == '<' || ch == '>' || ch == '`' || ch == 127) return false;
    if (text.size() >= 2 && text[0] == '/' && text[1] != '/') return true;
    auto starts = [&](const char* prefix) {
        size_t i = 0;
        for (; prefix[i]; ++i)
            if (i >= text.size() || std::tolower(static_cast<unsigned char>(text[i])) != prefix[i]) return false;
        return true;
    };
    return starts("tel:") || starts("sms:") || starts("mailto:") || starts("http://") || starts("https://");
}

std::string format_1(double x) {
    // Sized by a first call: "%.1f" of a huge coordinate runs past 300 digits.
    const int n = std::snprintf(nullptr, 0, "%.1f", x);
    std::string out(n > 0 ? std::size_t(n) : 0, '\0');
    if (n > 0) std::snprintf(out.data(), out.size() + 1, "%.1f", x);
    return out;
}

std::string photo_opt(const FacePane& pane, const std::string& key, const std::string& def) {
    auto it = pane.web_fields.find(key);
    return it == pane.web_fields.end() ? def : it->second;
}

std::string icon_png_base64(const std::string& name, int size, std::uint32_t argb) {
    const int side = 2 * size;
    painters::IconPixels pixels(static_cast<size_t>(side) * side, 0);
    painters::paint_icon(pixels, side, side, size, size, icon_id(name), side, 0xFFFFFFFFu);
    // The painter leaves touched pixels opaque with the coverage in the grey
    // level; move it into alpha so the edges survive as a mask or picture.
    const std::uint32_t rgb = argb & 0xFFFFFFu;
    const std::uint32_t a0 = argb >> 24;
    for (std::uint32_t& px : pixels) {
        const std::uint32_t coverage = px & 0xFFu;
        px = coverage ? (((coverage * a0 + 127) / 255) << 24) | rgb : 0;
    }
    const std::vector<std::uint8_t> png = encode_png(pixels.data(), side, side);
    return crypto::base64_encode(png);
}

std::string menu_icon_html(const std::string& name, int size) {
    const std::string url = "url(data:image/png;base64," + icon_png_base64(name, size, 0xFFFFFFFFu) + ")";
    const std::string s = std::to_string(size);
    return "<span class=\"w-menu-icon\" style=\"width:" + s + "px;height:" + s + "px;-webkit-mask-image:" + url +
           ";mask-image:" + url + "\"></span>";
}

void extend_bounds(PlotBounds& b, const std::string& x, const std::string& y) {
    if (x.empty() || y.empty()) return;
    const double px = hal::parse_double(x.c_str());
    const double py = hal::parse_double(y.c_str());
    if (!b.seen) {
        b = PlotBounds{true, px, px, py, py};
        return;
    }
    if (px < b.min_x) b.min_x = px;
    if (px > b.max_x) b.max_x = px;
    if (py < b.min_y) b.min_y = py;
    if (py > b.max_y) b.max_y = py;
}

void photo_link_svg(const std::vector<std::pair<double, double>>& points, std::string& out, std::int64_t quad,
                    const std::string& warn, const std::string& links, std::int64_t a, std::int64_t b) {
    const auto n = static_cast<std::int64_t>(points.size());
    if (a < 0 || b < 0 || a >= n || b >= n) return;
    const auto& pa = points[static_cast<size_t>(a)];
    const auto& pb = points[static_cast<size_t>(b)];
    const std::string shared = "data-a=\"" + std::to_string(a) + "\" data-b=\"" + std::to_string(b) + "\" x1=\"" +
                               format_1(pa.first) + "\" y1=\"" + format_1(pa.second) + "\" x2=\"" +
                               format_1(pb.first) + "\" y2=\"" + format_1(pb.second) + "\"";
    const bool amber = face::list_in_csv(static_cast<std::uint64_t>(a), static_cast<std::uint64_t>(quad < 0 ? 0 : quad),
                                         warn, links);
    out += "<line class=\"ph-ls\" " + shared + "/><line class=\"ph-l" + (amber ? " amber" : "") + "\" " + shared +
           "/>";
}

void add_unique_text(std::vector<std::string>& words, const std::string& word) {
    for (const std::string& w : words)
        if (w == word) return;
    words.push_back(word);
}

namespace {

std::string upper(std::string s) {
    for (char& ch : s) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    return s;
}

std::string accept_word(const std::string& p) {
    if (p == "image/*") return "a picture";
    if (p == "audio/*") return "a sound";
    if (p == "video/*") return "a video";
    if (p == "image/jpeg" || p == "image/jpg" || p == ".jpg" || p == ".jpeg") return "JPEG";
    if (p == "application/pdf") return "PDF";
    if (p == "text/csv") return "CSV";
    if (p == "text/plain" || p == ".txt") return "text";
    if (p == ".xlsx" || p == "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet") return "Excel";
    if (p == ".docx" || p == "application/vnd.openxmlformats-officedocument.wordprocessingml.document") return "Word";
    if (p[0] == '.') return upper(p.substr(1));
    const size_t slash = p.find('/');
    if (slash != std::string::npos) return upper(p.substr(slash + 1));
    return upper(p);
}

}  // namespace

std::string file_accept_text(const std::string& accept) {
    std::vector<std::string> words;
    for (std::string piece : split_commas(accept)) {
        const size_t a = piece.find_first_not_of(' ');
        if (a == std::string::npos) continue;
        piece = piece.substr(a, piece.find_last_not_of(' ') - a + 1);
        for (char& ch : piece) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        add_unique_text(words, accept_word(piece));
    }
    std::string out;
    for (size_t i = 0; i < words.size(); ++i) {
        if (i > 0) out += i + 1 == words.size() ? " or " : ", ";
        out += words[i];
    }
    return out;
}

std::string element_bind(const Value& element) {
    const MapObj* m = element.map_obj();
    const Value* attrs = m ? m->find("attrs") : nullptr;
    const MapObj* am = attrs ? attrs->map_obj() : nullptr;
    const Value* bind = am ? am->find("bind") : nullptr;
    return bind && bind->tag == ValueTag::String ? bind->as_string() : std::string();
}

int markup_attr_hook(FacePane& pane, const Value& element, const std::string& tag, const std::string& name,
                     const Value& value, std::string& out, std::string& err) {
    const bool callable = value.tag == ValueTag::Fn || value.tag == ValueTag::Native;
    if (!callable) {
        if (name == "bind") {
            if (value.tag != ValueTag::String || value.as_string().empty()) {
                err = "bind names a field: a string";
                return -1;
            }
            const std::string& field = value.as_string();
            out += " data-id=\"" + face::html_escape(field) + "\"";
            if (pane.held_fields.count(field)) {
                auto it = pane.web_fields.find(field);
                out += " value=\"" + face::html_escape(it == pane.web_fields.end() ? "" : it->second) + "\"";
            }
            return 1;
        }
        if (name == "value") {
            const std::string bind = element_bind(element);
            return !bind.empty() && pane.held_fields.count(bind) ? 1 : 0;
        }
        return 0;
    }
    std::string text = markup_text(element);
    if (text.size() > 40) text.resize(40);
    const std::string origin = "the <" + tag + "> \"" + text + "\"'s " + name;
    if (name == "on_click" || name == "on_change") {
        out += " data-act=\"" + face::html_escape(pane.action_id(value, origin)) + "\"";
        return 1;
    }
    if (name == "on_enter") {
        out += " data-enter=\"" + face::html_escape(pane.action_id(value, origin)) + "\"";
        return 1;
    }
    err = "a function here is an action: on_click, on_change or on_enter";
    return -1;
}

}  // namespace ovex::userland::velth
