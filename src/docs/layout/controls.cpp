// Painting replaced items and drawn form controls. Controls are no native
// widgets here: their background, border, label, bars and small vector
// marks are ordinary display items. Marks are SVG texts rendered into the
// document's pictures; a mark that cannot be drawn is left out and the rest
// of the control still paints.
#include <algorithm>
#include <cstdio>
#include <string>

#include "docs/layout/engine.h"
#include "docs/layout/saturate.h"
#include "docs/markup/svg_tree.h"
#include "docs/markup/url_resolve.h"
#include "hal/number_text.h"
#include "ui/svg/svg_render.h"

namespace ovex::userland::web {

namespace {

// Ends inside the open viewBox quote: each user appends the four numbers, the closing quote and
// the bracket.
constexpr const char* kSvgOpen = "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"";

// Changes A to Z and no other bytes, so UTF-8 text passes through whole and the locale has no say.
std::string lower_ascii(std::string t) {
    for (char& c : t)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    return t;
}

// The alpha byte is masked off, since the text form has six digits: 0xFF0075FF becomes "#0075ff".
std::string colour_text(uint32_t c) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "#%06x", static_cast<unsigned>(c & 0xFFFFFF));
    return buf;
}

// Searches depth first and includes n itself, because the parsed tree may hold the svg element
// below its root.
const Node* first_svg(const Node& n) {
    if (n.kind == kNodeElement && n.name == "svg") return &n;
    for (const auto& c : n.children)
        if (const Node* s = first_svg(*c)) return s;
    return nullptr;
}

// The bar colour of a meter from where its value and optimum lie.
uint32_t meter_colour(double value, double low, double high, double optimum) {
    constexpr uint32_t kGreen = 0xFF107C10, kAmber = 0xFFFFB900, kRed = 0xFFD83B01;
    // The high end is best here. With low 30, high 70 and optimum 90, a value of 20 is red, 50 is
    // amber and 70 is already green.
    if (optimum > high) {
        if (value < low) return kRed;
        if (value >= high) return kGreen;
        return kAmber;
    }
    // The mirrored case, where the low end is best: a value equal to low is green, and one equal
    // to high is still amber.
    if (optimum < low) {
        if (value > high) return kRed;
        if (value <= low) return kGreen;
        return kAmber;
    }
    // With the optimum between the bounds there is no amber: both bounds count as green and
    // everything beyond them is red.
    return value < low || value > high ? kRed : kGreen;
}

}  // namespace

// A number at the start is enough, since the test asks just whether anything was read; text after
// it is ignored. An attribute that is missing, holds no number or reads as NaN gives the fallback.
double numeric_attribute(const Node& element, std::string_view name, double fallback) {
    if (!element.has_attr(name)) return fallback;
    const std::string v = element.attr(name);
    char* end = nullptr;
    const double d = ovex::hal::parse_double(v.c_str(), &end);
    if (end == v.c_str() || d != d) return fallback;
    return d;
}

// Charges a picture's pixels to a running total for the document, in 64 bits so that the product
// cannot overflow. A picture that would pass the limit is counted as dropped and charges nothing,
// so a smaller one can still fit later.
bool Engine::reserve_picture(int32_t width, int32_t height) {
    // The renderer refuses sizes outside 1..4096 itself, holding nothing.
    if (width < 1 || height < 1 || width > 4096 || height > 4096) return true;
    const uint64_t n = uint64_t(width) * uint64_t(height);
    if (picture_pixels + n > kMaxPicturePixels) {
        ++doc->dropped;
        return false;
    }
    picture_pixels += n;
    return true;
}

// Turns SVG text into a picture of the document and returns the key by which an item's src names
// it. On false, key is unchanged and no picture was added, so callers just leave the mark out.
bool Engine::raster_mark(std::string_view svg, int32_t width, int32_t height, uint32_t colour, std::string& key) {
    const std::unique_ptr<Node> tree = parse_markup(svg);
    const Node* root = first_svg(*tree);
    // The tree is checked first, so text without an svg element uses up none of the pixel budget.
    if (!root || !reserve_picture(width, height)) return false;
    install_svg_readers();
    const auto copy = svg_tree_from_markup(*root);
    const velth::DecodedImage pic = velth::render_svg(*copy, width, height, colour);
    if (!pic.ok) return false;
    // The number of pictures so far makes the key: with three present the new one is "control#3",
    // and the push below moves the count on for the next.
    key = "control#" + std::to_string(doc->images.size());
    doc->images.push_back({key, static_cast<int32_t>(pic.width), static_cast<int32_t>(pic.height), pic.pixels});
    return true;
}

// Returns false for every type but radio and checkbox, so the caller can try it on any input. The
// colours are written into the SVG text itself, and the 13 by 13 drawing is scaled to the size
// asked for.
bool Engine::draw_choice_mark(const Node& input, const Style& s, int32_t width, int32_t height, std::string& key) {
    const std::string type = lower_ascii(input.attr("type"));
    if (type != "radio" && type != "checkbox") return false;
    const bool checked = input.has_attr("checked"), disabled = input.has_attr("disabled");
    std::string accent;
    // Disabled comes first, so a page's accent colour does not make a disabled control look
    // active. An accent of 0 counts as not set.
    if (disabled) accent = light ? "#b3b3b3" : "#6b6b6b";
    else if (s.accent_color != 0) accent = colour_text(s.accent_color);
    else accent = light ? "#0075ff" : "#99c8ff";
    const std::string background = light ? "#ffffff" : "#3b3b3b";
    const std::string border = disabled ? (light ? "#c5c5c5" : "#555555") : (light ? "#767676" : "#858585");
    std::string t = std::string(kSvgOpen) + "0 0 13 13\">";
    if (type == "radio") {
        // The radius of 6 plus half the stroke is 6.5, so the ring just touches the edges of the
        // 13 unit box and is not cut. The unchecked box below is inset by 0.5 for the same reason.
        t += "<circle cx=\"6.5\" cy=\"6.5\" r=\"6\" fill=\"" + background + "\" stroke=\"" +
             (checked ? accent : border) + "\" stroke-width=\"1\"/>";
        if (checked) t += "<circle cx=\"6.5\" cy=\"6.5\" r=\"3.5\" fill=\"" + accent + "\"/>";
    } else if (checked) {
        t += "<rect x=\"0\" y=\"0\" width=\"13\" height=\"13\" rx=\"2\" fill=\"" + accent + "\"/>";
        // The tick is drawn in the background colour, so that it stands out from the box filled
        // with the accent.
        t += "<path d=\"M3.2 6.8 L5.5 9.1 L9.9 4.2\" fill=\"none\" stroke=\"" + background +
             "\" stroke-width=\"1.8\"/>";
    } else {
        t += "<rect x=\"0.5\" y=\"0.5\" width=\"12\" height=\"12\" rx=\"2\" fill=\"" + background + "\" stroke=\"" +
             border + "\" stroke-width=\"1\"/>";
    }
    t += "</svg>";
    return raster_mark(t, width, height, s.color, key);
}

// The pen stands at the item's outer left edge, and it.width includes the side margins, which come
// off here. The height is taken as it is, unlike in paint_control, which removes the vertical
// margins.
void Engine::paint_replaced(const InlineItem& it, int32_t pen, int32_t line_top, int32_t line_height, int32_t asc) {
    const Style& s = it.style();
    DisplayItem d;
    d.kind = kItemImage;
    d.x = add_saturated(pen, it.margin[kLeft]);
    d.y = add_saturated(line_top, item_line_offset(it, line_height, asc));
    d.width = saturated(int64_t(it.width) - it.margin[kLeft] - it.margin[kRight]);
    d.height = it.height;
    d.color = s.color;
    d.font = font_key(s);
    d.object_fit = code_of(s.object_fit);
    d.object_position_x = s.object_position_x;
    d.object_position_y = s.object_position_y;
    d.src = it.src;
    d.alt = it.label;
    d.node = it.node;
    const std::string node_name = it.node ? it.node->name : std::string();
    if (node_name == "video" || node_name == "audio") {
        d.kind = node_name == "video" ? kItemVideo : kItemAudio;
        if (node_name == "video") d.poster = it.node->attr("poster");
        // Controls are on unless the nocontrols attribute is present; no controls attribute is
        // asked for.
        d.controls = it.node->has_attr("nocontrols") ? 0 : 1;
        d.title = it.label;
    } else if (node_name == "canvas") {
        d.kind = kItemCanvas;
    }
    // The index is read just before the push, so it names the entry added next; nothing may add a
    // link in between. The link's text is the label, or the source when that is empty. A picture
    // with no height gets the line's height, so the link still has an area.
    if (!it.link.empty()) {
        d.link = static_cast<int32_t>(doc->links.size());
        doc->links.push_back({it.link, it.label.empty() ? it.src : it.label, d.x, d.y, d.width,
                              it.height < 1 ? line_height : d.height});
    }
    push_item(std::move(d));
}

namespace {

bool has_border(const InlineItem& it) {
    return it.border[0] != 0 || it.border[1] != 0 || it.border[2] != 0 || it.border[3] != 0;
}

// A control's border box on its line.
struct ControlBox {
    int32_t x = 0, y = 0, width = 0, height = 0;
};

// The fields not set here keep their defaults, so a fill carries no node, text or link.
DisplayItem fill_item(int32_t x, int32_t y, int32_t w, int32_t h, uint32_t colour, int32_t radius) {
    DisplayItem d;
    d.kind = kItemFill;
    d.x = x, d.y = y, d.width = w, d.height = h;
    d.color = colour;
    d.radius = radius;
    return d;
}

// The key is the one raster_mark gave for the picture.
DisplayItem mark_item(int32_t x, int32_t y, int32_t w, int32_t h, const std::string& key, uint32_t colour) {
    DisplayItem d;
    d.kind = kItemImage;
    d.x = x, d.y = y, d.width = w, d.height = h;
    d.src = key;
    d.color = colour;
    return d;
}

// Background colour and image; a control with neither colour nor border
// still gets an empty fill, which keeps its place visible to consumers
// that look for an item.
void paint_control_background(Engine& e, const InlineItem& it, const ControlBox& b) {
    const Style& s = it.style();
    const int32_t* bd = it.border;
    // A colour whose alpha byte is 0 counts as no background: 0x00FFFFFF paints nothing of its own
    // and can lead to the empty fill below.
    const bool background = s.has_background && (s.background_color >> 24) != 0;
    if (background) e.push_item(fill_item(b.x, b.y, b.width, b.height, s.background_color, s.border_radius));
    // The image covers the box inside the borders, while the colour above fills the whole border
    // box. It is left out when a mask image is set.
    if (!s.bg_image.empty() && s.mask_image.empty() && b.width > 0 && b.height > 0) {
        DisplayItem d = background_image_item(s, resolve_url(e.doc->base_url, s.bg_image), add_saturated(b.x, bd[kLeft]),
                                              add_saturated(b.y, bd[kTop]),
                                              std::max(0, saturated(int64_t(b.width) - bd[kRight] - bd[kLeft])));
        d.height = std::max(0, saturated(int64_t(b.height) - bd[kBottom] - bd[kTop]));
        d.node = it.node;
        e.push_item(std::move(d));
    }
    if (!background && !has_border(it)) e.push_item(fill_item(b.x, b.y, b.width, b.height, 0, 0));
}

// A progress or meter gauge: track, bar and outline.
void paint_gauge(Engine& e, const Node& n, const Style& s, const ControlBox& b) {
    const bool meter = n.name == "meter";
    // A progress bar starts at 0 and falls back to a maximum of 1 when its own is not above 0;
    // just a meter reads min.
    const double lo = meter ? numeric_attribute(n, "min", 0) : 0;
    double mx = numeric_attribute(n, "max", 1);
    if (!meter && !(mx > 0)) mx = 1;
    // Keeps the range from running backwards when max is below min. The range is then empty, and
    // the test below gives 0 instead of dividing by zero.
    const double hi = std::max(lo, mx);
    const double value = numeric_attribute(n, "value", meter ? 0 : -1);
    // A meter from 20 to 120 with value 70 gives 50 / 100 = 0.5, so a control 80 wide gets a bar
    // of 40.
    double f = hi > lo ? (value - lo) / (hi - lo) : 0;
    // A progress element without a value reads as -1 and shows a fixed bar of 0.3; a value given
    // below zero does the same.
    if (!meter && value < 0) f = 0.3;
    f = std::clamp(f, 0.0, 1.0);
    // The track is at most 8 high and centred: in a box 20 high it starts 6 down, with a radius of
    // 4 for round ends.
    const int32_t th = std::min(b.height, 8);
    const DisplayItem track =
        fill_item(b.x, add_saturated(b.y, (b.height - th) / 2), b.width, th, e.light ? 0xFFEFEFEF : 0xFF3B3B3B, th / 2);
    e.push_item(track);
    uint32_t bar_colour = s.accent_color != 0 ? s.accent_color : 0xFF0075FF;
    if (meter) {
        // Without low and high the bounds are the ends of the range, and the optimum is its
        // middle, so a value inside the range is green. The result replaces the accent colour,
        // which counts for progress alone.
        const double low = numeric_attribute(n, "low", lo), high = numeric_attribute(n, "high", hi);
        const double optimum = numeric_attribute(n, "optimum", (hi + lo) * 0.5);
        bar_colour = meter_colour(value, low, high, optimum);
    }
    // Bar and outline are copies of the track, so all three share one place, height and radius.
    // The bar's width is rounded down, and a bar of width 0 is left out.
    DisplayItem bar = track;
    bar.width = static_cast<int32_t>(b.width * f);
    bar.color = bar_colour;
    if (bar.width > 0) e.push_item(std::move(bar));
    DisplayItem outline = track;
    outline.kind = kItemBorder;
    outline.color = e.light ? 0xFFB2B2B2 : 0xFF858585;
    // A border item carries its four side widths as bytes in text, here 1 for each side.
    outline.text = std::string(4, '\x01');
    e.push_item(std::move(outline));
}

// The drop-down arrow at a select's right padding edge.
void paint_select_arrow(Engine& e, const InlineItem& it, const ControlBox& b) {
    const Style& s = it.style();
    const std::string t = std::string(kSvgOpen) +
                          "0 0 10 6\"><path d=\"M1 1 L5 5 L9 1\" fill=\"none\" stroke=\"currentColor\" "
                          "stroke-width=\"1.6\"/></svg>";
    std::string key;
    if (!e.raster_mark(t, 10, 6, s.color, key)) return;
    // The arrow ends 2 short of the content box. With x 0, width 100, right padding 4 and right
    // border 1 the content ends at 95, so the arrow goes from 83 to 93.
    e.push_item(mark_item(saturated(int64_t(b.x) + b.width - it.padding[kRight] - it.border[kRight] - 12),
                          saturated(b.y + (int64_t(b.height) - 6) / 2), 10, 6, key, s.color));
}

// An input's marks: the clock or calendar of the time and date types, and
// the drawn radio button or check box.
void paint_input_marks(Engine& e, const InlineItem& it, const ControlBox& b) {
    const Style& s = it.style();
    const std::string type = lower_ascii(it.node->attr("type"));
    std::string key;
    // Narrow fields get no picture, so that it does not cover the value.
    if ((type == "time" || type == "date" || type == "datetime-local") && b.width > 35) {
        std::string t = std::string(kSvgOpen) + "0 0 16 16\">";
        if (type == "time")
            t += "<circle cx=\"8\" cy=\"8\" r=\"6.3\" fill=\"none\" stroke=\"currentColor\" stroke-width=\"1.4\"/>"
                 "<path d=\"M8 4.2 V8.3 L10.8 9.9\" fill=\"none\" stroke=\"currentColor\" stroke-width=\"1.4\"/>";
        else
            t += "<rect x=\"1.7\" y=\"2.7\" width=\"12.6\" height=\"11.6\" rx=\"1.2\" fill=\"none\" "
                 "stroke=\"currentColor\" stroke-width=\"1.4\"/><path d=\"M1.7 6.3 H14.3\" stroke=\"currentColor\" "
                 "stroke-width=\"1.4\"/><path d=\"M5 1 V4.3 M11 1 V4.3\" stroke=\"currentColor\" "
                 "stroke-width=\"1.4\"/>";
        t += "</svg>";
        // Drawn in black whatever the text colour, and set against the right end of the content
        // box.
        if (e.raster_mark(t, 15, 15, 0xFF000000, key))
            e.push_item(mark_item(saturated(int64_t(b.x) + b.width - it.padding[kRight] - it.border[kRight] - 15),
                                  saturated(b.y + (int64_t(b.height) - 15) / 2), 15, 15, key, 0xFF000000));
    }
    // This mark is rendered at the size of the box, not at a fixed one, so an empty box is ruled
    // out first. For the time and date types draw_choice_mark returns false and key goes unused.
    if (b.width > 0 && b.height > 0 && e.draw_choice_mark(*it.node, s, b.width, b.height, key)) {
        DisplayItem d = mark_item(b.x, b.y, b.width, b.height, key, s.color);
        d.font = font_key(s);
        e.push_item(std::move(d));
    }
}

void paint_control_border(Engine& e, const InlineItem& it, const ControlBox& b) {
    const Style& s = it.style();
    DisplayItem d;
    d.kind = kItemBorder;
    d.x = b.x, d.y = b.y, d.width = b.width, d.height = b.height;
    d.color = s.border_color;
    d.radius = s.border_radius;
    d.text.resize(4);
    // Each side's width takes one byte, so it is held to 0 to 255. Where char is signed, widths
    // above 127 are stored as negative values and have to be read back as unsigned.
    for (int i = 0; i < 4; ++i) d.text[static_cast<size_t>(i)] = static_cast<char>(std::clamp(it.border[i], 0, 255));
    e.push_item(std::move(d));
}

// Narrows the item's clip (or gives it one) to `want`.
void clip_item_to(DisplayItem& d, const Rect4& want) {
    if (!d.clipped) {
        d.clip = want;
        d.clipped = 1;
        return;
    }
    // Two clips meet in their common part: 10 to 60 and 40 to 100 leave 40 to 60, a width of 20.
    // Clips that do not touch give a size of 0 rather than a negative one.
    const int32_t x0 = std::max(d.clip.x, want.x), y0 = std::max(d.clip.y, want.y);
    const int32_t x1 = std::min(add_saturated(d.clip.x, d.clip.width), add_saturated(want.x, want.width));
    const int32_t y1 = std::min(add_saturated(d.clip.y, d.clip.height), add_saturated(want.y, want.height));
    d.clip = {x0, y0, std::max(0, saturated(int64_t(x1) - x0)), std::max(0, saturated(int64_t(y1) - y0))};
}

// The control's one line of text, centred vertically and aligned by
// text-align in the content box; clipped where it does not fit (a select
// keeps room for its arrow).
void paint_control_label(Engine& e, const InlineItem& it, const ControlBox& b, DisplayItem base, int32_t cw,
                         int32_t ch, int32_t fh, bool select_arrow) {
    const Style& s = it.style();
    const int32_t tw = e.text_width(it.text, s);
    // Half the spare height goes above the text: a content height of 30 and a font height of 18
    // move it down by 6. When the text is taller than the box the offset is negative and it sticks
    // out above and below.
    base.y = saturated(base.y + (int64_t(ch) - fh) / 2);
    base.height = fh;
    base.width = cw;
    base.text = it.text;
    // Alignment applies when the text is narrower than the box. Longer text stays at the left edge
    // whatever text-align says, so its beginning is what shows.
    if (tw < cw) {
        if (s.text_align == TextAlign::kCenter) base.x = saturated(base.x + (int64_t(cw) - tw) / 2);
        else if (s.text_align == TextAlign::kRight) base.x = saturated(int64_t(base.x) + cw - tw);
        if (s.text_align != TextAlign::kLeft) base.width = tw;
    }
    const int32_t room = select_arrow ? base.width - 18 : base.width;
    if (room <= 0 || room >= tw) {
        e.push_item(std::move(base));
        return;
    }
    base.width = room;
    const size_t before = e.doc->items.size();
    const int32_t x = base.x;
    e.push_item(std::move(base));
    // push_item may leave an item out, and then the last item belongs to something else; the size
    // tells whether there is a new one to clip. The clip limits the width to the room but takes
    // the control's full height, so tall letters are not cut.
    if (e.doc->items.size() > before) clip_item_to(e.doc->items.back(), Rect4{x, b.y, room, b.height});
}

}  // namespace

// Works out the border box from the margin box and paints it in layers: background, gauge or
// marks, border, then text. The marks depend on the element's name, while background, border, text
// and link work for any control, even without a node.
void Engine::paint_control(const InlineItem& it, int32_t pen, int32_t line_top, int32_t line_height, int32_t asc) {
    const Style& s = it.style();
    const Node* saved_element = element;
    // The engine's current element is the control while its items are pushed, and the last line
    // puts the old one back. A return added in between would have to do so too.
    if (it.node) element = it.node;
    const std::string name = it.node ? it.node->name : std::string();
    const int32_t* m = it.margin;
    const int32_t* bd = it.border;
    const int32_t* pd = it.padding;
    ControlBox b;
    b.x = add_saturated(pen, m[kLeft]);
    b.y = saturated(int64_t(line_top) + item_line_offset(it, line_height, asc) + m[kTop]);
    // Never below zero: a margin box held at the largest size can be
    // smaller than its margins.
    b.width = std::max(0, saturated(int64_t(it.width) - m[kRight] - m[kLeft]));
    b.height = std::max(0, saturated(int64_t(it.height) - m[kBottom] - m[kTop]));

    paint_control_background(*this, it, b);
    if ((name == "progress" || name == "meter") && b.width > 0 && b.height > 0 && it.node)
        paint_gauge(*this, *it.node, s, b);
    // With the native appearance turned off there is no arrow, and the label call below is told
    // so, which gives the text the arrow's room.
    if (name == "select" && !s.appearance_none) paint_select_arrow(*this, it, b);
    if (name == "input" && !s.appearance_none && it.node) paint_input_marks(*this, it, b);
    if (has_border(it)) paint_control_border(*this, it, b);
    if (!it.text.empty()) {
        // The text starts inside border and padding. The differences are taken in 64 bits and then
        // held to 32, so extreme sizes do not wrap around.
        const int32_t cx = saturated(int64_t(b.x) + pd[kLeft] + bd[kLeft]);
        const int32_t cy = saturated(int64_t(b.y) + pd[kTop] + bd[kTop]);
        const int32_t cw = saturated(int64_t(b.width) - pd[kRight] - bd[kRight] - bd[kLeft] - pd[kLeft]);
        const int32_t ch = saturated(int64_t(b.height) - pd[kBottom] - bd[kBottom] - bd[kTop] - pd[kTop]);
        DisplayItem base;
        base.kind = kItemText;
        base.x = cx, base.y = cy;
        base.color = s.color;
        base.font = font_key(s);
        const int32_t fh = font_line_height(base.font);
        if (name == "textarea")
            paint_textarea_lines(it.text, s, base, cw, ch, b.height, fh);
        else
            paint_control_label(*this, it, b, std::move(base), cw, ch, fh, name == "select" && !s.appearance_none);
    }
    // The link covers the whole border box, not just the text.
    if (!it.link.empty()) doc->links.push_back({it.link, it.text, b.x, b.y, b.width, b.height});
    element = saved_element;
}

// Breaks the text into lines first, at line ends and then at spaces to fit cw, and paints them
// afterwards from the top until one no longer fits.
void Engine::paint_textarea_lines(const std::string& text, const Style& s, const DisplayItem& base, int32_t cw,
                                  int32_t ch, int32_t bh, int32_t fh) {
    // The line height may be smaller than the font, and lines would then overlap, so the font
    // height is the least step.
    const int32_t step = std::max(fh, line_height(s));
    const int32_t bottom = add_saturated(base.y, ch);
    std::vector<std::string> lines;
    size_t from = 0;
    // The test includes the end of the text, so a final line break adds an empty last line: "a"
    // and a break give two lines.
    while (from <= text.size()) {
        // Stops gathering once the lines are taller than the box, so long text is not measured in
        // full. The test runs between paragraphs, and one long paragraph is still wrapped to its
        // end.
        if (static_cast<int64_t>(lines.size()) * step > bh) break;
        size_t nl = text.find('\n', from);
        if (nl == std::string::npos) nl = text.size();
        std::string para = text.substr(from, nl - from);
        if (!para.empty() && para.back() == '\r') para.pop_back();
        std::string line;
        // A flag rather than a test for empty text, because a leading space makes an empty first
        // word: with it, " a" keeps its space. Two spaces in a row are kept in the same way.
        bool empty_line = true;
        size_t w0 = 0;
        while (true) {
            size_t sp = para.find(' ', w0);
            const std::string word = para.substr(w0, sp == std::string::npos ? std::string::npos : sp - w0);
            if (empty_line) {
                line = word;
                empty_line = false;
            } else {
                std::string candidate = line + " " + word;
                if (text_width(candidate, s) <= cw) {
                    line = std::move(candidate);
                } else {
                    // The line is closed when the next word would pass cw. A single word wider
                    // than cw is not broken and gets a line to itself.
                    lines.push_back(std::move(line));
                    line = word;
                }
            }
            if (sp == std::string::npos) break;
            w0 = sp + 1;
        }
        lines.push_back(std::move(line));
        if (nl >= text.size()) break;
        from = nl + 1;
    }
    int32_t top = add_saturated(base.y, (step - fh) / 2);
    for (const std::string& l : lines) {
        // Lines that would be cut at the bottom are left out. With base.y 10 and ch 50 the bottom
        // is 60, so the lines at 13 and 37 are painted and the one at 61 is not.
        if (int64_t(top) + fh > bottom) break;
        // An empty line pushes no item but still takes its step, so blank lines keep their space.
        if (!l.empty()) {
            DisplayItem d = base;
            d.text = l;
            d.y = top;
            d.height = fh;
            d.width = std::min(text_width(l, s), cw);
            push_item(std::move(d));
        }
        top = add_saturated(top, step);
    }
}

}  // namespace ovex::userland::web
