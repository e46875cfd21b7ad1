// Replaced elements and form controls as single inline items: their kind,
// source and label, and their size and baseline from attributes, the style
// and, for images, the natural size the caller supplied. Inline SVG renders
// at once, since its picture must exist before an item can name it.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "docs/css/length.h"
#include "docs/layout/engine.h"
#include "docs/layout/saturate.h"
#include "docs/markup/svg_tree.h"
#include "docs/markup/url_resolve.h"
#include "ui/svg/svg_render.h"

namespace ovex::userland::web {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Optional white space and sign, then digits; 0 when there are none.
int64_t attr_atol(std::string_view t) {
    size_t i = 0;
    while (i < t.size() && (t[i] == ' ' || t[i] == '\t' || t[i] == '\n' || t[i] == '\r' || t[i] == '\f' || t[i] == '\v'))
        ++i;
    bool negative = false;
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) negative = t[i++] == '-';
    int64_t v = 0;
    // The cap at each digit keeps the product within 64 bits and lets callers narrow the result to
    // 32. Reading ends at the first other byte, so "12px" gives 12.
    for (; i < t.size() && is_digit(t[i]); ++i) v = std::min<int64_t>(v * 10 + (t[i] - '0'), INT32_MAX);
    return negative ? -v : v;
}

// The run of digits at the start; false when there is none.
bool leading_digits(std::string_view t, int32_t& out) {
    // On false `out` is left untouched; collect_replaced relies on this to keep its -1 for an
    // unset side.
    if (t.empty() || !is_digit(t[0])) return false;
    int64_t v = 0;
    for (size_t i = 0; i < t.size() && is_digit(t[i]); ++i) v = std::min<int64_t>(v * 10 + (t[i] - '0'), INT32_MAX);
    out = static_cast<int32_t>(v);
    return true;
}

// cols, size and rows: a stray byte gives the fallback, and reading stops
// once the value passes `stop`.
int32_t count_attribute(std::string_view t, int32_t stop, int32_t fallback) {
    int32_t v = 0;
    for (char c : t) {
        if (!is_digit(c)) return fallback;
        v = v * 10 + (c - '0');
        // The test follows each digit, so the result can exceed `stop` but stays small enough not
        // to overflow: "12345678" with stop 1000 gives 1234. Bytes after that point are not looked
        // at. Empty text and 0 give the fallback.
        if (v > stop) break;
    }
    return v < 1 ? fallback : v;
}

// Searches depth first in document order and does not test the root itself.
const Node* first_element_below(const Node& root, std::string_view name) {
    for (const auto& c : root.children) {
        if (c->kind != kNodeElement) continue;
        if (c->name == name) return c.get();
        if (const Node* d = first_element_below(*c, name)) return d;
    }
    return nullptr;
}

// The option a select shows: the first selected, else the first.
void find_shown_option(const Node& n, const Node*& first, const Node*& selected) {
    // Both results travel through the recursion, so options inside groups are found too. `first`
    // is set once, and a selected option ends the search at every level.
    for (const auto& c : n.children) {
        if (selected) return;
        if (c->kind != kNodeElement) continue;
        if (c->name == "option") {
            if (!first) first = c.get();
            if (c->has_attr("selected")) {
                selected = c.get();
                return;
            }
        }
        find_shown_option(*c, first, selected);
    }
}

std::string media_source(const Node& n) {
    std::string src = n.attr("src");
    if (src.empty())
        if (const Node* s = first_element_below(n, "source")) src = s->attr("src");
    return src;
}

std::string media_label(const Node& n, const std::string& src, const char* fallback) {
    // A title attribute wins even when it is empty; otherwise the source as written is used, then
    // the fallback.
    if (n.has_attr("title")) return n.attr("title");
    return src.empty() ? std::string(fallback) : src;
}

// Canvas and video: CSS size, else the attributes, else 300 × 150.
void canvas_size(const Engine& e, const Node& n, const Style& s, InlineItem& it) {
    // -1 marks a side that CSS leaves open. The width is settled first because the aspect ratio
    // may derive the height from it: width 300 and ratio 2 give 150.
    int32_t w = e.resolve_length(s.width, e.page_width, -1);
    if (w < 0) w = n.attr_ref("width").empty() ? 300 : static_cast<int32_t>(attr_atol(n.attr_ref("width")));
    int32_t h = e.resolve_length(s.height, e.page_width, -1);
    if (h < 0) {
        if (!n.attr_ref("height").empty()) h = static_cast<int32_t>(attr_atol(n.attr_ref("height")));
        else if (s.aspect_ratio > 0) h = static_cast<int32_t>(static_cast<float>(w) / s.aspect_ratio);
        else h = 150;
    }
    it.width = std::max(w, 1);
    it.height = it.baseline = std::max(h, 1);
}

// a × b / c to the nearest pixel: truncating loses up to a whole pixel
// on a side already rounded once.
int32_t scaled(int32_t a, int32_t b, int32_t c) {
    // Adding half the divisor rounds: 100 × 3 / 8 is 37.5 and gives 38. The product is formed in
    // 64 bits, and c must be above zero, which both callers check first.
    return static_cast<int32_t>((int64_t(a) * b + c / 2) / c);
}

// Meant for values that are not negative, where adding a half and truncating rounds to nearest.
int32_t round_half(float v) { return static_cast<int32_t>(v + 0.5f); }

}  // namespace

// Rearranges yyyy-mm-dd as mm/dd/yyyy. Only the length and the two dashes are tested, anything
// after the tenth character is dropped, and `out` is unchanged on false.
bool format_input_date(std::string_view v, std::string& out) {
    if (v.size() <= 9 || v[4] != '-' || v[7] != '-') return false;
    out = std::string(v.substr(5, 2)) + "/" + std::string(v.substr(8, 2)) + "/" + std::string(v.substr(0, 4));
    return true;
}

// Turns a 24-hour time into a 12-hour one: "00:05" gives "12:05 AM" and "13:30" gives "01:30 PM".
// Seconds are ignored. The range checks also keep the text within the buffer.
bool format_input_time(std::string_view v, std::string& out) {
    if (v.size() <= 4 || v[2] != ':') return false;
    const int64_t hour = attr_atol(v.substr(0, 2)), minute = attr_atol(v.substr(3, 2));
    if (hour < 0 || hour > 23 || minute < 0 || minute > 59) return false;
    char buf[16];
    std::snprintf(buf, sizeof buf, "%02d:%02d %s", static_cast<int>(hour % 12 == 0 ? 12 : hour % 12),
                  static_cast<int>(minute), hour < 12 ? "AM" : "PM");
    out = buf;
    return true;
}

// An empty value shows a pattern to fill in, and a value that can't be read is shown as it stands.
// Types other than date and time are treated as both joined.
std::string date_input_text(std::string_view type, std::string_view value) {
    std::string out;
    if (type == "date") {
        if (value.empty()) return "mm/dd/yyyy";
        return format_input_date(value, out) ? out : std::string(value);
    }
    if (type == "time") {
        if (value.empty()) return "--:-- --";
        return format_input_time(value, out) ? out : std::string(value);
    }
    if (value.empty()) return "mm/dd/yyyy, --:-- --";
    const size_t t = value.find('T');
    std::string date, time;
    // Both halves around the T must parse; otherwise the raw value is shown rather than half a
    // result.
    if (t != std::string_view::npos && format_input_date(value.substr(0, t), date) &&
        format_input_time(value.substr(t + 1), time))
        return date + ", " + time;
    return std::string(value);
}

// Renders the element into doc->images and hands back its size and key. On false no picture was
// added, though the output arguments may have been written.
bool Engine::render_inline_svg(const Node& svg, const Style& s, int32_t& width, int32_t& height, std::string& key) {
    int32_t w = resolve_length(s.width, page_width, -1), h = resolve_length(s.height, page_width, -1);
    if (w < 0) w = svg.attr_ref("width").empty() ? -1 : static_cast<int32_t>(attr_atol(svg.attr_ref("width")));
    if (h < 0) h = svg.attr_ref("height").empty() ? -1 : static_cast<int32_t>(attr_atol(svg.attr_ref("height")));
    // With neither side given, the picture is a square of the font size, or 16. With one side
    // given the other copies it, so a width of 40 alone makes 40 × 40.
    if (w < 1 && h < 1) w = h = s.font_size > 0 ? static_cast<int32_t>(s.font_size) : 16;
    width = w < 1 ? h : w;
    height = h < 1 ? width : h;
    // The reservation is tested last, so it is not requested for an empty size.
    if (width <= 0 || height <= 0 || !reserve_picture(width, height)) return false;
    // The number is the image count before the push below, so each stored picture gets the next
    // one. The caller puts the same key in the item's src to connect the two.
    key = "svg#" + std::to_string(doc->images.size());
    install_svg_readers();
    const auto tree = svg_tree_from_markup(svg);
    const velth::DecodedImage pic = velth::render_svg(*tree, width, height, s.color);
    if (!pic.ok) return false;
    doc->images.push_back({key, static_cast<int32_t>(pic.width), static_cast<int32_t>(pic.height), pic.pixels});
    return true;
}

// Builds one inline item for a replaced element and passes other names to collect_control. True
// means the node was dealt with, even when it gave no item. Once an item is appended, `s` has been
// moved from and must not be read by the caller.
bool Engine::collect_replaced(const Node& node, Style& s, const Style& p, std::vector<InlineItem>& items) {
    const std::string& name = node.name;
    InlineItem it;
    it.node = &node;
    it.link = link;
    // Cleared where the item should keep its baseline at its bottom edge without vertical
    // alignment.
    bool align = true;
    if (name == "canvas") {
        it.kind = kInlineReplaced;
        // The element's number in document order: unique per element like
        // an address, and the same on every run and build.
        const auto found = element_order.find(&node);
        if (found != element_order.end()) {
            it.src = "canvas://" + std::to_string(found->second);
        } else {
            // An element without an order number is named by its address, which is distinct but
            // may differ between runs.
            char buf[64];
            std::snprintf(buf, sizeof buf, "canvas://%p", static_cast<const void*>(&node));
            it.src = buf;
        }
        it.label = "canvas";
        canvas_size(*this, node, s, it);
        align = false;
    } else if (name == "video") {
        it.kind = kInlineReplaced;
        const std::string src = media_source(node);
        it.src = resolve_url(doc->base_url, src);
        it.label = media_label(node, src, "Video");
        canvas_size(*this, node, s, it);
        align = false;
    } else if (name == "audio") {
        it.kind = kInlineControl;
        it.text = "\xE2\x96\xB6 " + media_label(node, media_source(node), "Audio") + "  [0:00 / 0:00]";
        auto side = [&](const CssLength& l, int32_t fallback) {
            const int32_t v = resolve_length(l, page_width, -1);
            // An unresolved side takes the fallback; a resolved 0 becomes 1.
            return v < 0 ? fallback : std::max(v, 1);
        };
        it.width = side(s.width, 300);
        it.height = it.baseline = side(s.height, 36);
        align = false;
    } else if (name == "img") {
        it.kind = kInlineReplaced;
        it.src = resolve_url(doc->base_url, choose_image_source(node));
        if (it.src.empty()) return true;
        it.label = node.attr("alt");
        const int32_t wbase = available_width >= 0 ? available_width : page_width;
        int32_t cw = resolve_length(s.width, wbase, -1);
        // A percentage height counts only if the parent's own height is neither unset nor a
        // percentage. Otherwise ch stays -1, as if unknown.
        const bool parent_definite = p.height.kind != kLengthNone && p.height.kind != kLengthPercent;
        int32_t ch;
        if (s.height.kind == kLengthPercent)
            ch = percent_height >= 0 && parent_definite ? resolve_length(s.height, percent_height, -1) : -1;
        else
            ch = resolve_length(s.height, page_width, -1);
        const bool width_auto = s.width.kind == kLengthNone, height_auto = s.height.kind == kLengthNone;
        // Attributes fill in only where CSS sets nothing; a CSS percentage that can't be resolved
        // does not fall back to them.
        if (cw < 0 && width_auto) leading_digits(node.attr_ref("width"), cw);
        if (ch < 0 && height_auto) leading_digits(node.attr_ref("height"), ch);
        bool known = false;
        int32_t nw = 0, nh = 0;
        // The first record for the URL decides. If its size is below 1 on either side, the natural
        // size stays unknown.
        for (const ImageSize& sz : doc->image_sizes) {
            if (sz.url != it.src) continue;
            if (sz.width >= 1 && sz.height >= 1) known = true, nw = sz.width, nh = sz.height;
            break;
        }
        // The natural ratio takes precedence over the style's aspect ratio.
        float r = known ? static_cast<float>(nw) / static_cast<float>(nh) : s.aspect_ratio;
        int32_t W = std::max(cw, 0), H = std::max(ch, 0);
        bool sized = false;
        if (r <= 0 || W == 0) {
            if (W != 0 && H != 0) r = static_cast<float>(W) / static_cast<float>(H);
            // With neither side given, the natural size is used as it is, or 0 × 0 if unknown, and
            // the ratio step is skipped.
            if (W == 0 && H == 0) {
                if (known) W = nw, H = nh;
                sized = true;
            }
        }
        if (!sized && r > 0) {
            // A side set only by CSS overrides the attribute on the other side. A 400 × 200 image
            // with CSS width 100 and a height attribute of 80 becomes 100 × 50. When both sides
            // come from attributes, both stand.
            if (!width_auto && height_auto && W != 0) H = std::max(1, round_half(static_cast<float>(W) / r));
            else if (width_auto && !height_auto && H != 0) W = std::max(1, round_half(static_cast<float>(H) * r));
            else if (W != 0) {
                if (H == 0) H = std::max(1, round_half(static_cast<float>(W) / r));
            } else if (H != 0) {
                W = std::max(1, round_half(static_cast<float>(H) * r));
            }
        }
        if (W >= 1 && s.max_width.kind != kLengthNone) {
            const int32_t m = resolve_length(s.max_width, wbase, -1);
            if (m >= 0 && m < W) {
                // H must be scaled before W is overwritten, since the old W is the divisor. 400 ×
                // 200 with a maximum width of 100 becomes 100 × 50; a height set by CSS is kept.
                if (H > 0 && height_auto) H = std::max<int32_t>(1, scaled(m, H, W));
                W = m;
            }
        }
        // Works on the size max-width left, so an image can be reduced twice. A percentage needs
        // the same definite parent as a percentage height.
        if (H > 0 && s.max_height.kind != kLengthNone) {
            const bool pct = s.max_height.kind == kLengthPercent;
            if (!pct || (percent_height >= 0 && parent_definite)) {
                const int32_t m = resolve_length(s.max_height, pct ? percent_height : page_width, -1);
                if (m >= 0 && m < H) {
                    if (W > 0 && width_auto) W = std::max<int32_t>(1, scaled(m, W, H));
                    H = m;
                }
            }
        }
        const int32_t ml = std::max(0, s.margin[kLeft]), mr = std::max(0, s.margin[kRight]);
        it.margin[kLeft] = ml, it.margin[kRight] = mr;
        // An image of known size and automatic width shrinks to the room available: 800 × 400 in
        // 300 gets a height of 150.
        if (known && width_auto && available_width > 0 && available_width < W) {
            if (H > 0) H = std::max<int32_t>(1, static_cast<int32_t>(int64_t(available_width) * H / W));
            it.width = saturated(int64_t(ml) + mr + available_width);
        } else if (W > 0 || H > 0) {
            it.width = W == 0 ? 0 : saturated(int64_t(ml) + mr + W);
        } else {
            it.width = 0, H = 0;
        }
        it.height = it.baseline = H;
        align = H > 0;
    } else if (name == "svg") {
        int32_t w = 0, h = 0;
        // A failed rendering leaves no item, yet the element counts as handled.
        if (!render_inline_svg(node, s, w, h, it.src)) return true;
        it.kind = kInlineReplaced;
        it.label = node.attr("aria-label");
        it.width = w;
        it.height = it.baseline = h;
    } else {
        return collect_control(node, s, p, items);
    }
    // Alignment reads `s`, so it has to come before the style is moved into the item.
    if (align) apply_vertical_align(it, s, p);
    it.style_ptr = std::make_shared<const Style>(std::move(s));
    items.push_back(std::move(it));
    return true;
}

// Builds one item for a form control in three steps: label, content size, then frame, margins and
// baseline. It returns true in each case, and a hidden input adds nothing. A name not singled out
// below is sized like a text field.
bool Engine::collect_control(const Node& node, Style& s, const Style& p, std::vector<InlineItem>& items) {
    const std::string& name = node.name;
    std::string type;
    if (name == "input") {
        type = node.attr("type");
        // Only ASCII letters are lowered, which is enough for the type names compared below.
        for (char& c : type)
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
        if (type == "hidden") return true;
    }
    const bool choice = name == "input" && (type == "checkbox" || type == "radio");
    const bool push_button = name == "button" || (name == "input" && (type == "submit" || type == "button" || type == "reset"));
    std::string label;
    if (name == "textarea") {
        label = text_content(node);
        if (label.empty()) label = node.attr("placeholder");
    } else if (name == "select") {
        const Node *first = nullptr, *selected = nullptr;
        find_shown_option(node, first, selected);
        // With no option at all the label stays empty, and the select is then only as wide as its
        // fixed 18 pixels.
        if (const Node* o = selected ? selected : first) label = o->has_attr("label") ? o->attr("label") : text_content(*o);
    } else if (name == "button") {
        label = text_content(node);
        if (label.empty()) label = node.has_attr("value") ? node.attr("value") : std::string("Submit");
    } else if (name == "input") {
        if (choice) {
        } else if (type == "submit") {
            label = node.has_attr("value") ? node.attr("value") : std::string("Submit");
        } else if (type == "button") {
            label = node.has_attr("value") ? node.attr("value") : std::string("Button");
        } else if (type == "password") {
            // One asterisk per byte of the value, so the value's own text does not reach the item.
            label.assign(node.attr_ref("value").size(), '*');
        } else if (type == "date" || type == "time" || type == "datetime-local") {
            label = date_input_text(type, node.attr_ref("value"));
        } else {
            label = node.has_attr("value") ? node.attr("value") : node.attr("placeholder");
        }
    }
    InlineItem it;
    it.kind = kInlineControl;
    it.node = &node;
    it.link = link;
    for (int i = 0; i < 4; ++i) it.border[i] = s.border_width[i], it.padding[i] = s.padding[i];
    const int32_t hf =
        saturated(int64_t(s.border_width[kLeft]) + s.border_width[kRight] + s.padding[kLeft] + s.padding[kRight]);
    const int32_t vf =
        saturated(int64_t(s.border_width[kTop]) + s.border_width[kBottom] + s.padding[kTop] + s.padding[kBottom]);
    const int32_t tw = text_width(label.empty() ? std::string_view(" ") : std::string_view(label), s);
    // The width of "0" is the unit for cols and size; 8 replaces it when the font gives none.
    int32_t zw = text_width("0", s);
    if (zw < 1) zw = 8;
    int32_t cw, ch;
    if (choice) {
        cw = ch = 13;
    } else if (name == "select") {
        cw = label.empty() ? 18 : tw + 18;
        ch = line_height(s);
    } else if (push_button) {
        cw = std::max(tw, 24);
        ch = line_height(s);
    } else if (name == "progress") {
        cw = 160, ch = 16;
    } else if (name == "meter") {
        cw = 80, ch = 16;
    } else if (name == "textarea") {
        // The text can widen the field beyond its columns. With zw 8 and no cols attribute the
        // width is at least 20 × 8 = 160.
        cw = std::max(count_attribute(node.attr_ref("cols"), 1000, 20) * zw, tw);
        ch = count_attribute(node.attr_ref("rows"), 200, 2) * line_height(s);
    } else {
        cw = std::max(count_attribute(node.attr_ref("size"), 1000, 20) * zw, tw);
        ch = line_height(s);
    }
    // cw and ch are content sizes, so under border-box sizing the frame is taken off each CSS
    // length. A width of 200 with a frame of 12 gives cw 188, and the frame is added back for bw.
    const int32_t hb = s.border_box ? hf : 0, vb = s.border_box ? vf : 0;
    if (const int32_t v = resolve_length(s.width, page_width, -1); v >= 0) cw = v - hb;
    if (const int32_t v = resolve_length(s.height, std::max(percent_height, 0), -1); v >= 0) ch = v - vb;
    if (s.min_width.kind != kLengthNone)
        cw = std::max(cw, saturated(int64_t(resolve_length(s.min_width, page_width, 0)) - hb));
    if (s.max_width.kind != kLengthNone)
        cw = std::min(cw, saturated(int64_t(resolve_length(s.max_width, page_width, page_width)) - hb));
    ch = std::max(ch, 0);
    // A border-box width smaller than the frame makes cw negative; the box is then just as wide as
    // its frame.
    const int32_t bw = cw < 0 ? hf : add_saturated(hf, cw), bh = add_saturated(ch, vf);
    int32_t b;
    if (choice || name == "textarea" || name == "progress" || name == "meter") {
        b = bh;
    } else {
        const int32_t fh = font_line_height(font_key(s));
        // The baseline is that of a text line centred in the content. With ch 30, font height 20,
        // border 1, padding 2 and ascent 15 it is 5 + 1 + 2 + 15 = 23. A result outside the box
        // falls back to the bottom edge.
        b = saturated((int64_t(ch) - fh) / 2 + s.border_width[kTop] + s.padding[kTop] + ascent(s));
        if (b < 1 || b > bh) b = bh;
    }
    for (int i = 0; i < 4; ++i) it.margin[i] = s.margin[i];
    const int32_t mt = s.margin[kTop], mb = s.margin[kBottom];
    // Negative margins are kept here, unlike for images, so the total is held at 0 or more.
    it.height = std::max(0, saturated(int64_t(mt) + mb + bh));
    it.width = std::max(0, saturated(int64_t(bw) + s.margin[kLeft] + s.margin[kRight]));
    // A checkbox or radio button leaves its bottom margin below the baseline: a 13 pixel box with
    // margins of 3 has baseline 16 and height 19. Other controls resting on their bottom edge
    // include that margin.
    if (choice) it.baseline = add_saturated(bh, mt);
    else it.baseline = b == bh ? saturated(int64_t(mt) + mb + bh) : add_saturated(b, mt);
    it.text = std::move(label);
    apply_vertical_align(it, s, p);
    it.style_ptr = std::make_shared<const Style>(std::move(s));
    items.push_back(std::move(it));
    return true;
}

}  // namespace ovex::userland::web
