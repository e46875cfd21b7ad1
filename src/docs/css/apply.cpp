#include "docs/css/apply.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <unordered_map>
#include <vector>

#include "docs/css/background.h"
#include "docs/css/color.h"
#include "docs/css/css_text.h"
#include "docs/css/transform_props.h"
#include "docs/css/flex_props.h"
#include "hal/number_text.h"
#include "hal/utf8.h"

namespace ovex::userland::web {

namespace {

constexpr int32_t kRem = 15;

struct Ctx {
    Style& s;
    const Declaration& d;
    const Style& parent;
    std::string_view value;
    float em;
    std::string lowered;
    bool lowered_made = false;

    const std::string& lower() {
        if (!lowered_made) lowered = css_lower(value), lowered_made = true;
        return lowered;
    }
    std::string trimmed_lower() { return std::string(css_trim(lower())); }
    float own_em() const { return s.font_size > 0 ? s.font_size : em; }
    CssLength length(std::string_view text) const { return parse_length(text, em, kRem); }
    int32_t px(std::string_view text) const { return length_to_px(length(text), 0); }
};

using Handler = void (*)(Ctx&);
using Copier = void (*)(Style&, const Style&);

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

// A number from the very start of the text.
bool number_at_start(std::string_view text, float& n, size_t& end) {
    end = 0;
    return parse_css_number(text, end, n);
}

bool complete_number(std::string_view text, float& n) {
    size_t end = 0;
    return number_at_start(text, n, end) && end == text.size();
}

bool visible(uint32_t c) { return (c >> 24) != 0; }

// Colours start with a letter or '#': numbers and lengths skip the colour
// reader, which the shadow and border lists would otherwise call per token.
bool read_colour(std::string_view token, uint32_t& out) {
    if (token.empty()) return false;
    const char c = token[0];
    if ((c >= '0' && c <= '9') || c == '-' || c == '+' || c == '.') return false;
    return parse_style_color(token, out);
}

int side_of(std::string_view name, std::string_view prefix) {
    const std::string_view rest = name.substr(prefix.size());
    if (rest == "top") return 0;
    if (rest == "right") return 1;
    if (rest == "bottom") return 2;
    return 3;
}

// --- animations and transitions ---------------------------------------

template <int Slot>
void anim(Ctx& c) {
    if (!c.s.anim_decls) c.s.anim_decls = std::make_shared<AnimDecls>();
    c.s.anim_decls->texts[Slot] = std::string(c.value);
}

// --- box and layout ----------------------------------------------------

void h_display(Ctx& c) {
    const std::string& v = c.lower();
    Style& s = c.s;
    s.display_inline = 0;
    s.flow_root = v == "flow-root" ? 1 : 0;
    if (v == "none") {
        s.display = Display::kNone;
        s.hidden = 1;
        return;
    }
    s.hidden = 0;
    if (v == "flex") s.display = Display::kFlex;
    else if (v == "grid" || v == "inline-grid") s.display = Display::kGrid, s.display_inline = v[0] == 'i';
    else if (v == "block" || v == "flow-root") s.display = Display::kBlock;
    else if (v == "inline") s.display = Display::kInline;
    else if (v == "inline-flex") s.display = Display::kFlex, s.display_inline = 1;
    else if (v == "inline-block") s.display = Display::kInlineBlock;
    else if (v == "list-item") s.display = Display::kListItem;
    else if (v == "table" || v == "inline-table") s.display = Display::kTable;
    else if (v == "table-row") s.display = Display::kTableRow;
    else if (v == "table-cell") s.display = Display::kTableCell;
    else if (v == "table-row-group" || v == "table-header-group" || v == "table-footer-group" || v == "contents")
        s.display = Display::kBlock;
}

void h_visibility(Ctx& c) {
    if (c.lower() == "hidden" || c.lower() == "collapse") c.s.hidden = 1;
}

void h_position(Ctx& c) {
    const std::string v = c.trimmed_lower();
    if (v == "static") c.s.position = Position::kStatic;
    else if (v == "relative") c.s.position = Position::kRelative;
    else if (v == "absolute") c.s.position = Position::kAbsolute;
    else if (v == "fixed") c.s.position = Position::kFixed;
    else if (v == "sticky" || v == "-webkit-sticky") c.s.position = Position::kSticky;
}

void h_inset_side(Ctx& c) { c.s.inset[side_of(c.d.name, "")] = c.length(c.value); }

// One to four values over top, right, bottom, left.
template <typename T>
void spread(const T* v, size_t n, T out[4]) {
    if (n == 1) out[0] = out[1] = out[2] = out[3] = v[0];
    else if (n == 2) out[0] = out[2] = v[0], out[1] = out[3] = v[1];
    else if (n == 3) out[0] = v[0], out[1] = out[3] = v[1], out[2] = v[2];
    else out[0] = v[0], out[1] = v[1], out[2] = v[2], out[3] = v[3];
}

void h_inset(Ctx& c) {
    const auto tokens = split_css_tokens(css_trim(c.value));
    if (tokens.empty()) {
        for (CssLength& l : c.s.inset) l = CssLength{};
        return;
    }
    CssLength v[4];
    const size_t n = std::min<size_t>(tokens.size(), 4);
    for (size_t i = 0; i < n; ++i) v[i] = c.length(tokens[i]);
    spread(v, n, c.s.inset);
}

void h_float(Ctx& c) {
    const std::string v = c.trimmed_lower();
    if (v == "left" || v == "inline-start") c.s.float_side = FloatSide::kLeft;
    else if (v == "right" || v == "inline-end") c.s.float_side = FloatSide::kRight;
    else if (v == "none") c.s.float_side = FloatSide::kNone;
}

void h_clear(Ctx& c) {
    const std::string v = c.trimmed_lower();
    if (v == "left" || v == "inline-start") c.s.clear = Clear::kLeft;
    else if (v == "right" || v == "inline-end") c.s.clear = Clear::kRight;
    else if (v == "both") c.s.clear = Clear::kBoth;
    else if (v == "none") c.s.clear = Clear::kNone;
}

void h_z_index(Ctx& c) {
    const std::string v = c.trimmed_lower();
    if (v == "auto") {
        c.s.z_index = 0;
        c.s.has_z_index = 0;
        return;
    }
    float n = 0;
    size_t end = 0;
    if (!number_at_start(v, n, end)) return;
    c.s.z_index = round_half_away(n);
    c.s.has_z_index = 1;
}

void h_overflow(Ctx& c) {
    const auto tokens = split_css_tokens(c.trimmed_lower());
    if (tokens.empty()) return;
    c.s.overflow_x = overflow_code(tokens[0]);
    c.s.overflow_y = overflow_code(tokens.size() > 1 ? tokens[1] : tokens[0]);
}

void h_overflow_x(Ctx& c) { c.s.overflow_x = overflow_code(c.trimmed_lower()); }
void h_overflow_y(Ctx& c) { c.s.overflow_y = overflow_code(c.trimmed_lower()); }

template <CssLength Style::*Field>
void h_size(Ctx& c) {
    c.s.*Field = c.length(c.value);
}

void h_box_sizing(Ctx& c) { c.s.border_box = c.trimmed_lower() == "border-box" ? 1 : 0; }

void h_margin(Ctx& c) { parse_box_edges(c.value, c.em, c.s.margin, c.s.margin_auto); }
void h_padding(Ctx& c) { parse_box_edges(c.value, c.em, c.s.padding, nullptr); }

void h_margin_side(Ctx& c) {
    const int side = side_of(c.d.name, "margin-");
    c.s.margin[side] = c.px(c.value);
    c.s.margin_auto[side] = is_auto_value(c.value);
}

void h_padding_side(Ctx& c) { c.s.padding[side_of(c.d.name, "padding-")] = c.px(c.value); }

// A border shorthand's words: none, a width and a colour.
struct BorderTokens {
    bool off = false, have_width = false, have_color = false;
    int32_t width = 0;
    uint32_t color = 0;
};
BorderTokens read_border_tokens(std::string_view value, float em) {
    BorderTokens b;
    for (const std::string& token : split_css_tokens(value)) {
        const std::string t = css_lower(token);
        if (t == "none" || t == "hidden") {
            b.off = true;
        } else if (t == "solid" || t == "dashed" || t == "dotted" || t == "double" || t == "groove" ||
                   t == "ridge" || t == "inset" || t == "outset") {
            continue;
        } else if (t == "thin" || t == "medium" || t == "thick") {
            b.width = t == "thin" ? 1 : t == "medium" ? 2 : 4;
            b.have_width = true;
        } else {
            const CssLength l = parse_length(token, em, kRem);
            if (l.kind == kLengthPx) {
                b.width = round_half_away(l.value);
                b.have_width = true;
            } else if (read_colour(token, b.color)) {
                b.have_color = true;
            }
        }
    }
    return b;
}

void h_border(Ctx& c) {
    const BorderTokens b = read_border_tokens(c.value, c.em);
    const bool off = b.off, have_width = b.have_width, have_color = b.have_color;
    const int32_t width = b.width;
    const uint32_t color = b.color;
    const std::string& name = c.d.name;
    if (have_color) c.s.border_color = color;
    if (name == "border-color") return;
    const int32_t w = off ? 0 : have_width ? width : name == "border-style" ? 1 : 0;
    if (name == "border" || name == "border-width" || name == "border-style") {
        for (int32_t& e : c.s.border_width) e = w;
    } else {
        c.s.border_width[side_of(name, "border-")] = w;
    }
}

void h_border_radius(Ctx& c) {
    int32_t r = 0;
    for (const std::string& t : split_css_tokens(c.value)) {
        if (contains(t, "/")) continue;
        if (contains(t, "%")) r = 9999;
        else r = std::max(r, c.px(t));
    }
    if (r > 0) c.s.border_radius = r;
}

// The first layer of a box-shadow value when it may draw (not none, not
// inset), split into its colour and up to four length tokens; false when
// it cannot draw.
struct ShadowTokens {
    bool have_color = false;
    uint32_t color = 0;
    std::vector<std::string> lengths;
};
bool read_shadow_tokens(std::string_view value, ShadowTokens& out) {
    const std::string v = css_lower(css_trim(value));
    if (v.empty() || v == "none") return false;
    // Only the first shadow of a list is drawn.
    const std::string first(css_trim(first_css_layer(css_trim(value))));
    if (contains(css_lower(first), "inset")) return false;
    for (std::string& t : split_css_tokens(first)) {
        if (!out.have_color && read_colour(t, out.color)) {
            out.have_color = true;
        } else if (out.lengths.size() < 4) {
            out.lengths.push_back(std::move(t));
        }
    }
    return out.lengths.size() >= 2;
}

void h_box_shadow(Ctx& c) {
    ShadowTokens shadow;
    if (!read_shadow_tokens(c.value, shadow)) {
        c.s.has_shadow = 0;
        return;
    }
    std::vector<int32_t> lengths;
    for (const std::string& t : shadow.lengths) lengths.push_back(c.px(t));
    c.s.has_shadow = 1;
    c.s.shadow_x = lengths[0];
    c.s.shadow_y = lengths[1];
    c.s.shadow_blur = lengths.size() > 2 ? std::max(lengths[2], 0) : 0;
    c.s.shadow_spread = lengths.size() > 3 ? lengths[3] : 0;
    c.s.shadow_color = shadow.have_color ? shadow.color : 0x40000000u;
}

void h_opacity(Ctx& c) {
    const std::string_view v = css_trim(c.value);
    double n = 0;
    // An unreadable value is an invalid declaration: writing 0 would make
    // the element and its text vanish.
    if (!leading_decimal(v, n)) return;
    if (!v.empty() && v.back() == '%') n /= 100;
    c.s.opacity = static_cast<float>(std::clamp(n, 0.0, 1.0));
}

void h_vertical_align(Ctx& c) {
    const std::string v = c.trimmed_lower();
    static const char* const kWords[] = {"baseline", "top", "middle", "bottom", "text-top", "text-bottom", "sub", "super"};
    for (uint8_t i = 0; i < 8; ++i) {
        if (v == kWords[i]) {
            c.s.vertical_align = i;
            return;
        }
    }
    if (!v.empty() && ((v[0] >= '0' && v[0] <= '9') || v[0] == '-' || v[0] == '.')) {
        c.s.vertical_align = 8;
        c.s.vertical_align_length = c.length(c.value);
    }
}

// --- text and fonts ----------------------------------------------------

void h_color(Ctx& c) {
    if (c.lower() == "currentcolor") {
        c.s.color = c.parent.color;
        return;
    }
    uint32_t col = 0;
    if (parse_style_color(c.value, col) && visible(col)) c.s.color = col;
}

void h_accent_color(Ctx& c) {
    const std::string& v = c.lower();
    uint32_t col = 0;
    if (v == "auto") c.s.accent_color = 0;
    else if (v == "currentcolor") c.s.accent_color = c.s.color;
    else if (parse_style_color(c.value, col) && visible(col)) c.s.accent_color = col;
}

void h_appearance(Ctx& c) { c.s.appearance_none = c.lower() == "none" ? 1 : 0; }

void h_font_size(Ctx& c) {
    const std::string& v = c.lower();
    static const std::pair<const char*, float> kNamed[] = {{"xx-small", 9}, {"x-small", 11}, {"small", 13},
                                                           {"medium", 15},  {"large", 18},   {"x-large", 22},
                                                           {"xx-large", 28}};
    if (v == "smaller") {
        c.s.font_size = c.em * 5 / 6;
        return;
    }
    if (v == "larger") {
        c.s.font_size = c.em * 6 / 5;
        return;
    }
    for (const auto& [name, size] : kNamed) {
        if (v == name) {
            c.s.font_size = size;
            return;
        }
    }
    const CssLength l = c.length(c.value);
    if (l.kind == kLengthPx) c.s.font_size = l.value + l.offset;
    else if (l.kind == kLengthPercent) c.s.font_size = l.value * c.em / 100;
    else return;
    c.s.font_size = std::clamp(c.s.font_size, 0.0f, 64.0f);
}

// bold for 600 and above; false when the text is no weight number.
bool weight_number(std::string_view t, uint8_t& bold) {
    float n = 0;
    if (!complete_number(t, n) || n < 1 || n > 1000) return false;
    bold = n >= 600 ? 1 : 0;
    return true;
}

void h_font_weight(Ctx& c) {
    const std::string& v = c.lower();
    if (v == "bold" || v == "bolder") c.s.bold = 1;
    else if (v == "normal" || v == "lighter") c.s.bold = 0;
    else weight_number(v, c.s.bold);
}

void h_font_style(Ctx& c) { c.s.italic = c.lower() == "italic" || c.lower() == "oblique" ? 1 : 0; }

void h_font_family(Ctx& c) { map_font_family(c.s, c.lower()); }

void h_font(Ctx& c) {
    Style& s = c.s;
    for (const std::string& token : split_css_tokens(c.value)) {
        const std::string t = css_lower(token);
        if (t == "bold" || t == "bolder") s.bold = 1;
        else if (t == "normal") s.bold = 0;
        weight_number(t, s.bold);
        if (t == "italic" || t == "oblique") s.italic = 1;
        const size_t slash = t.find('/');
        const CssLength size = c.length(std::string_view(t).substr(0, slash));
        if (size.kind == kLengthPx && size.value >= 4 && size.value <= 128) {
            s.font_size = size.value + size.offset;
            if (slash != std::string::npos) {
                const std::string_view lh = std::string_view(t).substr(slash + 1);
                float n = 0;
                size_t end = 0;
                if (number_at_start(lh, n, end)) {
                    if (css_trim(lh.substr(end)).empty()) {
                        s.line_height_factor = n;
                        s.line_height = round_half_away(static_cast<double>(n) * s.font_size);
                    } else {
                        const CssLength l = parse_length(lh, static_cast<float>(round_half_away(s.font_size)), kRem);
                        if (l.kind == kLengthPx) s.line_height = round_half_away(l.value + l.offset);
                    }
                }
            }
        }
        if (contains(t, "monospace") || contains(t, "courier") || contains(t, "consolas") || contains(t, "mono"))
            s.font_monospace = 1;
    }
    map_font_family(s, c.lower());
}

void h_line_height(Ctx& c) {
    const std::string& v = c.lower();
    if (v == "normal") {
        c.s.line_height = 0;
        c.s.line_height_factor = 0;
        return;
    }
    float n = 0;
    size_t end = 0;
    if (number_at_start(v, n, end) && css_trim(std::string_view(v).substr(end)).empty()) {
        c.s.line_height_factor = n;
        c.s.line_height = round_half_away(static_cast<double>(n) * c.own_em());
        return;
    }
    const CssLength l = parse_length(c.value, c.own_em(), kRem);
    if (l.kind == kLengthPx) c.s.line_height = round_half_away(l.value);
    else if (l.kind == kLengthPercent) c.s.line_height = round_half_away(static_cast<double>(l.value) * c.own_em() / 100);
    else return;
    c.s.line_height_factor = 0;
}

void h_letter_spacing(Ctx& c) {
    const std::string v = c.trimmed_lower();
    float out = 0;
    if (v != "normal") {
        const CssLength l = c.length(v);
        if (l.kind == kLengthPx) out = l.value + l.offset;
    }
    c.s.letter_spacing = out;
}

void h_text_align(Ctx& c) {
    const std::string& v = c.lower();
    c.s.text_align = v == "center"                 ? TextAlign::kCenter
                    : v == "right" || v == "end" ? TextAlign::kRight
                    : v == "justify"             ? TextAlign::kJustify
                                                 : TextAlign::kLeft;
}

void h_text_decoration(Ctx& c) {
    const std::string& v = c.lower();
    if (contains(v, "underline")) c.s.underline = 1;
    if (contains(v, "line-through")) c.s.line_through = 1;
    if (contains(v, "none")) c.s.underline = c.s.line_through = 0;
}

void h_text_transform(Ctx& c) {
    const std::string v = c.trimmed_lower();
    c.s.text_transform = v == "uppercase" ? 1 : v == "lowercase" ? 2 : v == "capitalize" ? 3 : 0;
}

void h_text_overflow(Ctx& c) { c.s.text_ellipsis = contains(c.lower(), "ellipsis") ? 1 : 0; }

void h_white_space(Ctx& c) {
    const std::string& v = c.lower();
    c.s.white_space = v == "pre" || v == "pre-wrap" || v == "break-spaces" ? WhiteSpace::kPre
                    : v == "nowrap"                                      ? WhiteSpace::kNowrap
                    : v == "pre-line"                                    ? WhiteSpace::kPreLine
                                                                         : WhiteSpace::kNormal;
}

void h_break_inside(Ctx& c) { c.s.break_inside_avoid = c.lower() == "avoid" || c.lower() == "avoid-page" ? 1 : 0; }

void h_list_style(Ctx& c) { c.s.list_marker = contains(c.lower(), "none") ? 0 : 1; }

bool hex_digit(char ch, uint32_t& v) {
    if (ch >= '0' && ch <= '9') return v = static_cast<uint32_t>(ch - '0'), true;
    ch = static_cast<char>(ch | 0x20);
    if (ch >= 'a' && ch <= 'f') return v = static_cast<uint32_t>(ch - 'a' + 10), true;
    return false;
}

// What is no scalar value shows as the replacement character.
void append_code_point(std::string& out, uint32_t cp) {
    if (cp == 0 || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = 0xFFFD;
    ovex::hal::append_utf8(out, cp);
}

void h_content(Ctx& c) {
    const std::string_view v = css_trim(c.value);
    const std::string lower = css_lower(v);
    if (lower == "none" || lower == "normal") {
        c.s.has_content = 0;
        return;
    }
    std::string text;
    size_t i = 0;
    while (i < v.size()) {
        const char ch = v[i];
        if (css_space(ch)) {
            ++i;
            continue;
        }
        if (ch == '\'' || ch == '"') {
            ++i;
            while (i < v.size() && v[i] != ch) {
                if (v[i] != '\\' || i + 1 >= v.size()) {
                    text += v[i++];
                    continue;
                }
                ++i;
                uint32_t cp = 0, digit = 0;
                size_t n = 0;
                while (n < 6 && i < v.size() && hex_digit(v[i], digit)) cp = cp * 16 + digit, ++i, ++n;
                if (n == 0) {
                    text += v[i++];
                } else {
                    append_code_point(text, cp);
                    if (i < v.size() && css_space(v[i])) ++i;
                }
            }
            if (i < v.size()) ++i;  // the closing quote
        } else if (lower.compare(i, 5, "attr(") == 0) {
            const size_t close = v.find(')', i + 5);
            if (close == std::string_view::npos) break;
            text += '\x01';
            text += css_trim(v.substr(i + 5, close - i - 5));
            text += '\x02';
            i = close + 1;
        } else {
            while (i < v.size() && !css_space(v[i])) ++i;
        }
        c.s.has_content = 1;
    }
    c.s.content_text = std::move(text);
}

// --- backgrounds and replaced content ----------------------------------

void h_background(Ctx& c) {
    Style& s = c.s;
    const std::string& name = c.d.name;
    if (name == "background") {
        s.has_background = 0;
        s.gradient_kind = 0;
        parse_background_shorthand(s, c.value, c.em, kRem);
    } else if (name == "background-image") {
        s.gradient_kind = 0;
        s.bg_image.clear();
        std::string url;
        if (extract_css_url(c.value, url)) s.bg_image = url;
    }
    const std::string& lower = c.lower();
    const size_t g = lower.find("linear-gradient(");
    if (g != std::string::npos) {
        const size_t from = g + 16;
        const size_t close = lower.find(')', from);
        if (close != std::string::npos) {
            std::string inner = lower.substr(from, close - from);
            std::replace(inner.begin(), inner.end(), ',', ' ');
            std::vector<uint32_t> stops;
            for (const std::string& t : split_css_tokens(inner)) {
                uint32_t col = 0;
                if (parse_style_color(t, col) && visible(col)) stops.push_back(col);
            }
            if (stops.size() >= 2) {
                s.gradient_kind = 1;
                s.gradient_from = stops.front();
                s.gradient_to = stops.back();
                s.background_color = stops.front();
                s.has_background = 1;
                return;
            }
        }
    }
    for (const std::string& t : split_css_tokens(last_css_layer(c.value))) {
        uint32_t col = 0;
        if (css_lower(css_trim(t)) == "currentcolor") col = s.color;
        else if (!read_colour(t, col)) continue;
        if (visible(col)) {
            s.background_color = col;
            s.has_background = 1;
        } else {
            s.has_background = 0;
        }
        return;
    }
    if (lower == "none" || lower == "transparent") s.has_background = 0;
}

void h_background_repeat(Ctx& c) { c.s.bg_repeat = parse_bg_repeat(first_layer_tokens(c.value), 3); }

void h_background_size(Ctx& c) { parse_background_size(c.s, first_layer_tokens(c.value), c.em, kRem); }

void h_background_position(Ctx& c) {
    parse_bg_position(first_layer_tokens(c.value), c.em, kRem, c.s.bg_pos_x_pct, c.s.bg_pos_y_pct, c.s.bg_pos_x_px,
                      c.s.bg_pos_y_px);
}

void h_object_position(Ctx& c) {
    float x_px = 0, y_px = 0;
    parse_bg_position(first_layer_tokens(c.value), c.em, kRem, c.s.object_position_x, c.s.object_position_y, x_px,
                      y_px);
}

void h_mask_image(Ctx& c) {
    c.s.mask_image.clear();
    const size_t at = c.value.find("url(");
    if (at == std::string_view::npos) return;
    const size_t close = c.value.find(')', at + 4);
    if (close == std::string_view::npos) return;
    std::string_view url = css_trim(c.value.substr(at + 4, close - at - 4));
    if (url.size() > 1 && (url.front() == '\'' || url.front() == '"') && url.back() == url.front())
        url = url.substr(1, url.size() - 2);
    c.s.mask_image = std::string(url);
}

void h_object_fit(Ctx& c) {
    const std::string& v = c.lower();
    c.s.object_fit = v == "contain" ? 1 : v == "cover" ? 2 : v == "none" ? 3 : v == "scale-down" ? 4 : 0;
}

double ratio_part(std::string_view text) {
    double n = 0;
    leading_decimal(css_trim(text), n);
    return n;
}

void h_aspect_ratio(Ctx& c) {
    const std::string& v = c.lower();
    const size_t slash = v.find('/');
    if (slash != std::string::npos) {
        const double a = ratio_part(std::string_view(v).substr(0, slash));
        const double b = ratio_part(std::string_view(v).substr(slash + 1));
        if (a > 0 && b > 0) c.s.aspect_ratio = static_cast<float>(a / b);
        return;
    }
    const double a = ratio_part(v);
    if (a > 0) c.s.aspect_ratio = static_cast<float>(a);
}

void h_transform_family(Ctx& c) { apply_transform_property(c.s, c.d.name, c.value, c.em, c.own_em()); }

// --- the CSS-wide keywords' copies -------------------------------------

template <auto... Fields>
void copy_fields(Style& to, const Style& from) {
    ((to.*Fields = from.*Fields), ...);
}

template <int Side>
void copy_margin_side(Style& to, const Style& from) {
    to.margin[Side] = from.margin[Side];
    to.margin_auto[Side] = from.margin_auto[Side];
}
template <int Side>
void copy_padding_side(Style& to, const Style& from) {
    to.padding[Side] = from.padding[Side];
}
template <int Side>
void copy_inset_side(Style& to, const Style& from) {
    to.inset[Side] = from.inset[Side];
}
template <int Side>
void copy_border_side(Style& to, const Style& from) {
    to.border_width[Side] = from.border_width[Side];
}

void copy_all_margins(Style& to, const Style& from) {
    std::copy(std::begin(from.margin), std::end(from.margin), to.margin);
    std::copy(std::begin(from.margin_auto), std::end(from.margin_auto), to.margin_auto);
}
void copy_all_paddings(Style& to, const Style& from) {
    std::copy(std::begin(from.padding), std::end(from.padding), to.padding);
}
void copy_border(Style& to, const Style& from) {
    std::copy(std::begin(from.border_width), std::end(from.border_width), to.border_width);
    to.border_color = from.border_color;
}

constexpr auto copy_bg_color = copy_fields<&Style::background_color, &Style::has_background>;
constexpr auto copy_bg_image = copy_fields<&Style::bg_image, &Style::gradient_kind, &Style::gradient_from,
                                           &Style::gradient_to, &Style::gradient_angle>;
constexpr auto copy_bg_position =
    copy_fields<&Style::bg_pos_x_pct, &Style::bg_pos_x_px, &Style::bg_pos_y_pct, &Style::bg_pos_y_px>;
constexpr auto copy_bg_repeat = copy_fields<&Style::bg_repeat>;
constexpr auto copy_bg_size = copy_fields<&Style::bg_size_mode, &Style::bg_size_x, &Style::bg_size_y>;

void copy_background(Style& to, const Style& from) {
    copy_bg_color(to, from);
    copy_bg_image(to, from);
    copy_bg_position(to, from);
    copy_bg_repeat(to, from);
    copy_bg_size(to, from);
}

}  // namespace

using Overrides = bool (*)(std::string_view value);

struct PropertyEntry {
    Handler handler = nullptr;
    Copier copier = nullptr;
    int32_t slot = -1;
    // Null: no declaration of the name counts as overriding.
    Overrides overrides = nullptr;
    // Declarations of the name it holds for write more than the
    // overriding ones do, so are applied all the same.
    Overrides kept = nullptr;
    // The slot of a property whose field the handler reads, or -1.
    int32_t reads = -1;
    // A handler kept beside its own family's code.
    void (*outside)(const PropertyInput&) = nullptr;
};

namespace {

const std::unordered_map<std::string_view, PropertyEntry>& property_index() {
    static const std::unordered_map<std::string_view, PropertyEntry> index = [] {
        std::unordered_map<std::string_view, PropertyEntry> m;
        auto add = [&](std::string_view name, Handler h, Copier c = nullptr) {
            m[name] = {h, c, static_cast<int32_t>(m.size()), nullptr, nullptr, -1};
        };
        add("transition", anim<kAnimTransition>);
        add("transition-property", anim<kAnimTransitionProperty>);
        add("transition-duration", anim<kAnimTransitionDuration>);
        add("transition-timing-function", anim<kAnimTransitionTimingFunction>);
        add("transition-delay", anim<kAnimTransitionDelay>);
        add("animation", anim<kAnimAnimation>);
        add("animation-name", anim<kAnimAnimationName>);
        add("animation-duration", anim<kAnimAnimationDuration>);
        add("animation-timing-function", anim<kAnimAnimationTimingFunction>);
        add("animation-delay", anim<kAnimAnimationDelay>);
        add("animation-iteration-count", anim<kAnimAnimationIterationCount>);
        add("animation-direction", anim<kAnimAnimationDirection>);
        add("animation-fill-mode", anim<kAnimAnimationFillMode>);
        add("animation-play-state", anim<kAnimAnimationPlayState>);

        add("display", h_display, copy_fields<&Style::display>);
        add("visibility", h_visibility);
        add("position", h_position, copy_fields<&Style::position>);
        add("top", h_inset_side, copy_inset_side<0>);
        add("right", h_inset_side, copy_inset_side<1>);
        add("bottom", h_inset_side, copy_inset_side<2>);
        add("left", h_inset_side, copy_inset_side<3>);
        add("inset", h_inset);
        add("float", h_float, copy_fields<&Style::float_side>);
        add("clear", h_clear, copy_fields<&Style::clear>);
        add("z-index", h_z_index, copy_fields<&Style::z_index, &Style::has_z_index>);
        add("overflow", h_overflow, copy_fields<&Style::overflow_x, &Style::overflow_y>);
        add("overflow-x", h_overflow_x, copy_fields<&Style::overflow_x>);
        add("overflow-y", h_overflow_y, copy_fields<&Style::overflow_y>);
        add("width", h_size<&Style::width>, copy_fields<&Style::width>);
        add("height", h_size<&Style::height>, copy_fields<&Style::height>);
        add("min-width", h_size<&Style::min_width>, copy_fields<&Style::min_width>);
        add("min-height", h_size<&Style::min_height>, copy_fields<&Style::min_height>);
        add("max-width", h_size<&Style::max_width>, copy_fields<&Style::max_width>);
        add("max-height", h_size<&Style::max_height>, copy_fields<&Style::max_height>);
        add("box-sizing", h_box_sizing, copy_fields<&Style::border_box>);
        add("margin", h_margin, copy_all_margins);
        add("margin-top", h_margin_side, copy_margin_side<0>);
        add("margin-right", h_margin_side, copy_margin_side<1>);
        add("margin-bottom", h_margin_side, copy_margin_side<2>);
        add("margin-left", h_margin_side, copy_margin_side<3>);
        add("padding", h_padding, copy_all_paddings);
        add("padding-top", h_padding_side, copy_padding_side<0>);
        add("padding-right", h_padding_side, copy_padding_side<1>);
        add("padding-bottom", h_padding_side, copy_padding_side<2>);
        add("padding-left", h_padding_side, copy_padding_side<3>);
        add("border", h_border, copy_border);
        add("border-top", h_border, copy_border_side<0>);
        add("border-right", h_border, copy_border_side<1>);
        add("border-bottom", h_border, copy_border_side<2>);
        add("border-left", h_border, copy_border_side<3>);
        add("border-width", h_border);
        add("border-color", h_border);
        add("border-style", h_border);
        add("border-top-width", nullptr, copy_border_side<0>);
        add("border-right-width", nullptr, copy_border_side<1>);
        add("border-bottom-width", nullptr, copy_border_side<2>);
        add("border-left-width", nullptr, copy_border_side<3>);
        add("border-radius", h_border_radius, copy_fields<&Style::border_radius>);
        add("border-top-left-radius", h_border_radius);
        add("border-top-right-radius", h_border_radius);
        add("border-bottom-left-radius", h_border_radius);
        add("border-bottom-right-radius", h_border_radius);
        add("box-shadow", h_box_shadow);
        add("opacity", h_opacity, copy_fields<&Style::opacity>);
        add("vertical-align", h_vertical_align, copy_fields<&Style::vertical_align, &Style::vertical_align_length>);

        add("color", h_color, copy_fields<&Style::color>);
        add("accent-color", h_accent_color, copy_fields<&Style::accent_color>);
        add("appearance", h_appearance, copy_fields<&Style::appearance_none>);
        add("-webkit-appearance", h_appearance, copy_fields<&Style::appearance_none>);
        add("-moz-appearance", h_appearance);
        add("font", h_font);
        add("font-size", h_font_size, copy_fields<&Style::font_size>);
        add("font-weight", h_font_weight, copy_fields<&Style::bold>);
        add("font-style", h_font_style, copy_fields<&Style::italic>);
        add("font-family", h_font_family,
            copy_fields<&Style::font_monospace, &Style::font_serif, &Style::font_arial>);
        add("line-height", h_line_height, copy_fields<&Style::line_height, &Style::line_height_factor>);
        add("letter-spacing", h_letter_spacing, copy_fields<&Style::letter_spacing>);
        add("text-align", h_text_align, copy_fields<&Style::text_align>);
        add("text-decoration", h_text_decoration, copy_fields<&Style::underline, &Style::line_through>);
        add("text-decoration-line", h_text_decoration, copy_fields<&Style::underline, &Style::line_through>);
        add("text-transform", h_text_transform, copy_fields<&Style::text_transform>);
        add("text-overflow", h_text_overflow, copy_fields<&Style::text_ellipsis>);
        add("white-space", h_white_space, copy_fields<&Style::white_space>);
        add("break-inside", h_break_inside, copy_fields<&Style::break_inside_avoid>);
        add("page-break-inside", h_break_inside, copy_fields<&Style::break_inside_avoid>);
        add("list-style", h_list_style, copy_fields<&Style::list_marker>);
        add("list-style-type", h_list_style, copy_fields<&Style::list_marker>);
        add("content", h_content);

        add("background", h_background, copy_background);
        add("background-color", h_background, copy_bg_color);
        add("background-image", h_background, copy_bg_image);
        add("background-position", h_background_position, copy_bg_position);
        add("background-position-x", nullptr, copy_fields<&Style::bg_pos_x_pct, &Style::bg_pos_x_px>);
        add("background-position-y", nullptr, copy_fields<&Style::bg_pos_y_pct, &Style::bg_pos_y_px>);
        add("background-repeat", h_background_repeat, copy_bg_repeat);
        add("background-size", h_background_size, copy_bg_size);
        add("mask-image", h_mask_image);
        add("-webkit-mask-image", h_mask_image);
        add("object-fit", h_object_fit);
        add("object-position", h_object_position);
        add("aspect-ratio", h_aspect_ratio);
        add("transform", h_transform_family,
            copy_fields<&Style::transforms, &Style::translate_x, &Style::translate_y, &Style::has_translate>);
        add("translate", h_transform_family,
            copy_fields<&Style::translate_x, &Style::translate_y, &Style::has_translate>);
        add("rotate", h_transform_family, copy_fields<&Style::rotate>);
        add("scale", h_transform_family, copy_fields<&Style::scale_x, &Style::scale_y>);
        add("transform-origin", h_transform_family,
            copy_fields<&Style::transform_origin_x, &Style::transform_origin_y>);
        add("perspective-origin", h_transform_family,
            copy_fields<&Style::perspective_origin_x, &Style::perspective_origin_y>);
        add("perspective", h_transform_family, copy_fields<&Style::perspective>);
        add("transform-style", h_transform_family, copy_fields<&Style::preserve_3d>);
        add("backface-visibility", h_transform_family, copy_fields<&Style::backface_hidden>);
        for (const FlexGridProperty& p : flex_grid_properties()) {
            add(p.name, nullptr, p.copier);
            m[p.name].outside = p.handler;
        }
        // Handlers that, given a value they can read, write all of their
        // fields from the value and the parent alone, and whose fields no
        // other handler reads.
        auto always = [](std::string_view) { return true; };
        auto edges = [](std::string_view v) { return !split_css_tokens(v).empty(); };
        m["text-align"].overrides = always;
        m["display"].overrides = [](std::string_view v) {
            static const char* const kKeywords[] = {
                "none",          "flex",          "grid",      "inline-grid",     "block",
                "flow-root",     "inline",        "inline-flex", "inline-block",  "list-item",
                "table",         "inline-table",  "table-row", "table-cell",      "table-row-group",
                "table-header-group", "table-footer-group", "contents"};
            const std::string t = css_lower(v);
            for (const char* k : kKeywords)
                if (t == k) return true;
            return false;
        };
        m["font-family"].overrides = [](std::string_view v) {
            Style scratch;
            return map_font_family(scratch, css_lower(v));
        };
        m["color"].overrides = [](std::string_view v) {
            uint32_t col = 0;
            return css_lower(v) == "currentcolor" || (parse_style_color(v, col) && visible(col));
        };
        // currentcolor reads the colour set so far.
        for (const char* reader : {"accent-color", "background", "background-color", "background-image"})
            m[reader].reads = m["color"].slot;
        m["font-size"].overrides = [](std::string_view v) {
            const std::string t = css_lower(v);
            static const char* const kWords[] = {"smaller", "larger",  "xx-small", "x-small", "small",
                                                 "medium",  "large",   "x-large",  "xx-large"};
            for (const char* w : kWords)
                if (t == w) return true;
            const CssLength l = parse_length(v, 15, kRem);
            return l.kind == kLengthPx || l.kind == kLengthPercent;
        };
        // Its em is the element's own font size.
        m["line-height"].reads = m["font-size"].slot;
        m["line-height"].overrides = [](std::string_view v) {
            const std::string t = css_lower(v);
            float n = 0;
            size_t end = 0;
            if (t == "normal" || (number_at_start(t, n, end) && css_trim(std::string_view(t).substr(end)).empty()))
                return true;
            const CssLength l = parse_length(v, 15, kRem);
            return l.kind == kLengthPx || l.kind == kLengthPercent;
        };
        // The shorthand writes the colour only when it names one.
        m["border"].overrides = [](std::string_view v) { return read_border_tokens(v, 15).have_color; };
        // A plain visible colour; a gradient also writes the gradient's
        // fields, and var() or revert may bring one.
        m["background-color"].overrides = [](std::string_view v) {
            if (css_lower(v).find("gradient(") != std::string::npos) return false;
            for (const std::string& t : split_css_tokens(last_css_layer(v))) {
                uint32_t col = 0;
                if (css_lower(css_trim(t)) == "currentcolor") return false;
                if (read_colour(t, col)) return visible(col);
            }
            return false;
        };
        m["background-color"].kept = [](std::string_view v) {
            const std::string t = css_lower(v);
            return t.find("gradient(") != std::string::npos || t.find("var(") != std::string::npos ||
                   t.find("revert") != std::string::npos;
        };
        m["box-shadow"].overrides = [](std::string_view v) {
            ShadowTokens shadow;
            return read_shadow_tokens(v, shadow);
        };
        m["white-space"].overrides = always;
        m["margin"].overrides = edges;
        m["padding"].overrides = edges;
        m["opacity"].overrides = [](std::string_view v) {
            double n = 0;
            return leading_decimal(css_trim(v), n);
        };
        m["font-weight"].overrides = [](std::string_view v) {
            const std::string t = css_lower(v);
            uint8_t bold = 0;
            return t == "bold" || t == "bolder" || t == "normal" || t == "lighter" || weight_number(t, bold);
        };
        return m;
    }();
    return index;
}

bool in_inherited_set(std::string_view name) {
    static const char* const kNames[] = {"color",          "font",          "font-family",     "font-size",
                                         "font-weight",    "font-style",    "line-height",     "letter-spacing",
                                         "text-align",     "text-transform", "white-space",    "list-style",
                                         "list-style-type", "cursor",        "visibility",      "accent-color"};
    for (const char* n : kNames)
        if (name == n) return true;
    return false;
}

bool equals_folded(std::string_view text, std::string_view lower_word) {
    if (text.size() != lower_word.size()) return false;
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
        if (c != lower_word[i]) return false;
    }
    return true;
}

}  // namespace

int32_t round_half_away(double x) {
    const double r = x < 0 ? x - 0.5 : x + 0.5;
    // Out-of-range or NaN values saturate rather than overflow the cast.
    if (!(r > -2147483648.0)) return x != x ? 0 : std::numeric_limits<int32_t>::min();
    if (r >= 2147483647.0) return std::numeric_limits<int32_t>::max();
    return static_cast<int32_t>(r);
}

int32_t length_to_px(const CssLength& l, int32_t fallback) {
    double v = 0;
    switch (l.kind) {
    case kLengthPx: v = static_cast<double>(l.value) + l.offset; break;
    case kLengthVw: v = static_cast<double>(l.value) * 14 + l.offset; break;
    case kLengthVh: v = static_cast<double>(l.value) * 9 + l.offset; break;
    default: return fallback;
    }
    return round_half_away(v);
}

bool is_auto_value(std::string_view text) { return equals_folded(css_trim(text), "auto"); }

Overflow overflow_code(std::string_view t) {
    if (t == "hidden" || t == "clip") return Overflow::kHidden;
    if (t == "scroll") return Overflow::kScroll;
    if (t == "auto" || t == "overlay") return Overflow::kAuto;
    return Overflow::kVisible;
}

void parse_box_edges(std::string_view text, float em, int32_t edges[4], uint8_t* auto_flags) {
    const auto tokens = split_css_tokens(text);
    if (tokens.empty()) return;
    const size_t n = std::min<size_t>(tokens.size(), 4);
    int32_t px[4] = {0, 0, 0, 0};
    uint8_t autos[4] = {0, 0, 0, 0};
    for (size_t i = 0; i < n; ++i) {
        px[i] = length_to_px(parse_length(tokens[i], em, kRem), 0);
        autos[i] = is_auto_value(tokens[i]);
    }
    spread(px, n, edges);
    if (auto_flags) spread(autos, n, auto_flags);
}

bool map_font_family(Style& s, std::string_view list) {
    auto any = [](std::string_view e, std::initializer_list<const char*> words) {
        for (const char* w : words)
            if (e.find(w) != std::string_view::npos) return true;
        return false;
    };
    size_t from = 0;
    while (from <= list.size()) {
        const size_t comma = list.find(',', from);
        const std::string_view e = list.substr(from, comma == std::string_view::npos ? list.npos : comma - from);
        if (any(e, {"mono", "courier", "consolas", "menlo", "ui-monospace", "code"})) {
            s.font_monospace = 1, s.font_serif = 0, s.font_arial = 0;
            return true;
        }
        if (any(e, {"sans", "arial", "helvetica", "system-ui", "ui-rounded", "segoe", "roboto", "verdana", "tahoma",
                    "inter", "-apple-system", "blinkmacsystemfont", "trebuchet"})) {
            s.font_monospace = 0, s.font_serif = 0;
            s.font_arial = any(e, {"arial", "helvetica", "liberation sans", "arimo"}) ? 1 : 0;
            return true;
        }
        if (any(e, {"serif", "georgia", "times", "garamond", "palatino", "cambria", "charter", "book"})) {
            s.font_monospace = 0, s.font_serif = 1, s.font_arial = 0;
            return true;
        }
        if (comma == std::string_view::npos) break;
        from = comma + 1;
    }
    return false;
}

size_t leading_decimal_length(std::string_view t) {
    size_t p = 0;
    if (p < t.size() && (t[p] == '+' || t[p] == '-')) ++p;
    size_t digits = 0;
    while (p < t.size() && t[p] >= '0' && t[p] <= '9') ++p, ++digits;
    if (p < t.size() && t[p] == '.') {
        size_t q = p + 1, frac = 0;
        while (q < t.size() && t[q] >= '0' && t[q] <= '9') ++q, ++frac;
        if (frac > 0 || digits > 0) p = q, digits += frac;
    }
    if (digits == 0) return 0;
    if (p < t.size() && (t[p] == 'e' || t[p] == 'E')) {
        size_t q = p + 1;
        if (q < t.size() && (t[q] == '+' || t[q] == '-')) ++q;
        size_t exp = 0;
        while (q < t.size() && t[q] >= '0' && t[q] <= '9') ++q, ++exp;
        if (exp > 0) p = q;
    }
    return p;
}

bool leading_decimal(std::string_view t, double& out, size_t* end) {
    const size_t p = leading_decimal_length(t);
    if (p == 0) return false;
    const std::string number(t.substr(0, p));
    out = ovex::hal::parse_double(number.c_str());
    if (end) *end = p;
    return true;
}

namespace {

const PropertyEntry& entry_of(const Declaration& d) {
    if (!d.property) {
        // Unknown names share one entry with neither handler.
        static const PropertyEntry kUnknown{};
        const auto& index = property_index();
        const auto it = index.find(d.name);
        d.property = it == index.end() ? &kUnknown : &it->second;
    }
    return *d.property;
}

bool is_wide_keyword(std::string_view v) {
    return equals_folded(v, "inherit") || equals_folded(v, "initial") || equals_folded(v, "unset");
}

}  // namespace

int32_t property_slot(const Declaration& d) { return entry_of(d).slot; }

int32_t property_count() { return static_cast<int32_t>(property_index().size()); }

int32_t property_read_slot(const Declaration& d) { return entry_of(d).reads; }

namespace {

// The declaration's two answers, worked out once: bit 0 overrides, bit 1 kept.
int8_t overriding_bits(const Declaration& d) {
    if (d.overrides < 0) {
        const PropertyEntry& entry = entry_of(d);
        const bool yes = entry.overrides && entry.handler && !is_wide_keyword(d.value) &&
                         d.value.find("var(") == std::string::npos && entry.overrides(d.value);
        const bool kept = entry.kept && entry.kept(d.value);
        d.overrides = static_cast<int8_t>((yes ? 1 : 0) | (kept ? 2 : 0));
    }
    return d.overrides;
}

}  // namespace

bool overrides_earlier(const Declaration& d) { return (overriding_bits(d) & 1) != 0; }

bool kept_when_overridden(const Declaration& d) { return (overriding_bits(d) & 2) != 0; }

void apply_property(Style& style, const Declaration& d, const Style& parent) {
    const PropertyEntry& entry = entry_of(d);
    const std::string_view v = d.value;
    const bool inherit = equals_folded(v, "inherit");
    if (inherit || equals_folded(v, "initial") || equals_folded(v, "unset")) {
        if (!entry.copier) return;
        const bool from_parent = inherit || (v.size() == 5 && in_inherited_set(d.name));
        entry.copier(style, from_parent ? parent : default_style());
        return;
    }
    const float em = parent.font_size > 0 ? parent.font_size : 15.0f;
    if (entry.outside) {
        entry.outside(PropertyInput{style, d, parent, v, em});
        return;
    }
    if (!entry.handler) return;
    Ctx c{style, d, parent, v, em, {}, false};
    entry.handler(c);
}

}  // namespace ovex::userland::web
