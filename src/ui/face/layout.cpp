/*
 * Reads widget options, measures text and appends the resulting boxes and text lines to the
 * runtime's draw list. The free functions see only options written on the widget, while the Layout
 * readers let a bound expression, evaluated through ev, take precedence. Widths are found without
 * drawing: intrinsic_width and child_width go through text_width, which converts the font key for
 * the font library. The push routines append to items in call order, so a background has to be
 * pushed before what lies on it. Text ends in push_text_fit, which cuts it and adds a matching hit
 * box; emit_text_line and wrap_paragraph both rely on it.
 */
#include "ui/face/layout.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>

#include "ui/face/rasterize.h"
#include "ui/fonts/text_run.h"

namespace ovex::userland::face {

namespace fonts = ovex::userland::velth;

namespace {

// The default handed to w.opt. It has static lifetime because results are bound to references, and
// widget_key even returns one to its caller.
const std::string kNone;
// One character, but three bytes in UTF-8, so it is measured and appended as a string.
const char* const kEllipsis = "\xE2\x80\xA6";

// UTF-8 continuation bytes have the bit pattern 10xxxxxx.
bool continuation(unsigned char c) { return (c & 0xC0) == 0x80; }

// The byte length of the UTF-8 character starting at i.
std::size_t char_len(const std::string& s, std::size_t i) {
    // Starting one past i makes the result at least 1 even on a stray continuation byte, so loops
    // that advance by it always end.
    std::size_t j = i + 1;
    while (j < s.size() && continuation(static_cast<unsigned char>(s[j]))) ++j;
    return j - i;
}

}  // namespace

// Reads the leading decimal number and ignores what follows it: "12px" gives 12. A missing or
// empty option, or text that doesn't start with a number, gives def unclamped.
std::int32_t opt_int(const Widget& w, const std::string& name, std::int32_t def) {
    const std::string& text = w.opt(name, kNone);
    if (text.empty()) return def;
    const char* start = text.c_str();
    char* end = nullptr;
    errno = 0;
    const long long v = std::strtoll(start, &end, 10);
    if (end == start) return def;
    // Out-of-range texts saturate like any other large value.
    return static_cast<std::int32_t>(std::clamp<long long>(v, -kOptIntLimit, kOptIntLimit));
}

// A bare word on the widget settles it before any option of the same name is looked at. An option
// that is present counts as set unless it reads "false", "0" or "no", so an empty one is set here,
// whereas opt_bool takes empty text as false.
bool has_flag(const Widget& w, const std::string& word) {
    for (const std::string& f : w.words) {
        if (f == word) return true;
    }
    if (!w.has_opt(word)) return false;
    const std::string& t = w.opt(word, kNone);
    return !(t == "false" || t == "0" || t == "no");
}

// Any value other than "center" and "right", including none, means left.
int align_code(const Widget& w) {
    const std::string& a = w.opt("align", kNone);
    return a == "center" ? 1 : a == "right" ? 2 : 0;
}

// An explicit weight decides alone. Without one the label is bold unless align is written as
// "left", so a widget with neither option gets a bold label.
bool label_bold(const Widget& w) {
    const std::string& weight = w.opt("weight", kNone);
    if (!weight.empty()) return weight == "bold";
    return w.opt("align", kNone) != "left";
}

// An "id" that is present wins even when its text is empty. The reference can point into the
// widget, so copy the key if it has to outlive it.
const std::string& widget_key(const Widget& w) {
    if (w.has_opt("id")) return w.opt("id", kNone);
    return w.opt("name", kNone);
}

FontKey ui_font(double px, bool bold, bool mono) {
    FontKey k;
    k.size = static_cast<float>(px);
    k.flags = (bold ? kFontBold : 0u) | (mono ? kFontMono : 0u);
    return k;
}

web::FontKey web_font(const FontKey& key) {
    web::FontKey f;
    f.px = key.size;
    f.bold = (key.flags & kFontBold) ? 1 : 0;
    f.italic = (key.flags & kFontItalic) ? 1 : 0;
    f.mono = (key.flags & kFontMono) ? 1 : 0;
    return f;
}

std::int32_t text_width(const std::string& text, const FontKey& key) {
    // Written as a negated comparison so that a NaN size is turned away along with sizes below 1.
    if (!(key.size >= 1)) return 0;
    return fonts::measure_text_width(text, web_font(key));
}

std::int32_t line_height(const FontKey& key) {
    if (!(key.size >= 1)) return 0;
    return fonts::text_line_height(web_font(key));
}

// Items are trimmed before the emptiness test. "a, ,b" gives three items with keep_empty and two
// without; a trailing comma adds a last empty item only with keep_empty. Empty text gives no items
// in either mode.
std::vector<std::string> split_list(const std::string& text, bool keep_empty) {
    std::vector<std::string> out;
    if (text.empty()) return out;
    std::size_t from = 0;
    for (;;) {
        const std::size_t comma = text.find(',', from);
        std::string item = trim(text.substr(from, comma == std::string::npos ? std::string::npos : comma - from));
        if (keep_empty || !item.empty()) out.push_back(std::move(item));
        if (comma == std::string::npos) break;
        from = comma + 1;
    }
    return out;
}

// Takes whole UTF-8 characters while they and the ellipsis still fit. With max_width 100, an
// ellipsis of 12 and characters of 10, the ninth would need 80 + 10 + 12 = 102, so eight are kept.
// If not even the first fits, the result is the ellipsis alone, which may be wider than max_width.
std::string ellipsize(const std::string& text, const FontKey& font, std::int32_t max_width, bool& cut) {
    if (max_width <= 0) {
        cut = !text.empty();
        return std::string();
    }
    if (text_width(text, font) <= max_width) {
        cut = false;
        return text;
    }
    cut = true;
    const std::int32_t e = text_width(kEllipsis, font);
    // The sum is 64-bit, so adding widths can't overflow before the comparison.
    std::int64_t sum = 0;
    std::size_t taken = 0;
    while (taken < text.size()) {
        const std::size_t n = char_len(text, taken);
        const std::int32_t cw = text_width(text.substr(taken, n), font);
        if (sum + cw + e > max_width) break;
        sum += cw;
        taken += n;
    }
    return text.substr(0, taken) + kEllipsis;
}

// Each piece is a word with its trailing blank, so no blank is lost at a break and joining the
// lines of a paragraph gives back its text. The blank counts in the first fit test.
std::vector<std::string> wrap_lines(const std::string& text, const FontKey& font, std::int32_t width) {
    std::vector<std::string> lines;
    std::size_t from = 0;
    for (;;) {
        const std::size_t nl = text.find('\n', from);
        const std::string para = text.substr(from, nl == std::string::npos ? std::string::npos : nl - from);
        std::string line;
        std::size_t i = 0;
        while (i < para.size()) {
            const std::size_t sp = para.find(' ', i);
            const std::size_t end = sp == std::string::npos ? para.size() : sp + 1;
            const std::string piece = para.substr(i, end - i);
            i = end;
            if (text_width(line + piece, font) <= width) {
                line += piece;
                continue;
            }
            if (!line.empty()) {
                lines.push_back(line);
                line.clear();
            }
            // Reached by every piece that didn't fit behind the current line. A piece that fits a
            // line of its own comes through whole; a wider one breaks between characters: with
            // width 50 and characters of 10, "abcdefgh" becomes "abcde" and "fgh". A blank never
            // forces a break and may hang past the width.
            for (std::size_t k = 0; k < piece.size();) {
                const std::size_t n = char_len(piece, k);
                const std::string ch = piece.substr(k, n);
                if (ch != " " && !line.empty() && text_width(line + ch, font) > width) {
                    lines.push_back(line);
                    line.clear();
                }
                line += ch;
                k += n;
            }
        }
        // Pushed even when empty, so the result has at least one line and a text ending in a line
        // feed gets an empty last line.
        lines.push_back(line);
        if (nl == std::string::npos) break;
        from = nl + 1;
    }
    return lines;
}

std::string date_display(const std::string& t) {
    auto digit = [&](std::size_t i) { return t[i] >= '0' && t[i] <= '9'; };
    // The length test must come first, since the later tests index up to t[9].
    if (t.size() < 10 || t[4] != '-' || t[7] != '-') return t;
    for (std::size_t i : {0u, 1u, 2u, 3u, 5u, 6u, 8u, 9u}) {
        if (!digit(i)) return t;
    }
    static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    const int month = (t[5] - '0') * 10 + (t[6] - '0');
    const int day = (t[8] - '0') * 10 + (t[9] - '0');
    // Guards the index into kMonths. The day is only known to be two digits, and anything after
    // the tenth character is dropped: "2024-03-05T10:00" gives "Mar 5, 2024".
    if (month < 1 || month > 12) return t;
    return std::string(kMonths[month - 1]) + " " + std::to_string(day) + ", " + t.substr(0, 4);
}

std::string date_range_text(const std::string& text, const std::string& mode) {
    if (text.empty()) return text;
    // ".." is looked for first and a comma only if it is absent; skip is the length of the
    // separator found. "2024-03-05..2024-03-09" gives both dates with a dash between them, while
    // an empty or equal right side shows the left date alone.
    if (mode == "range") {
        std::size_t sep = text.size() < 2 ? std::string::npos : text.find("..");
        std::size_t skip = 2;
        if (sep == std::string::npos) {
            sep = text.find(',');
            skip = 1;
        }
        if (sep != std::string::npos) {
            const std::string left = text.substr(0, sep), right = text.substr(sep + skip);
            if (!right.empty() && right != left) return date_display(left) + " \xE2\x80\x93 " + date_display(right);
            return date_display(left);
        }
    }
    return date_display(text);
}

// ------------------------------------------------------------------ Layout

std::string Layout::opt_text(const Widget& w, const std::string& name, const std::string& def) {
    // A bound expression is evaluated at each call and hides the written option; a binding with a
    // null expression is passed over.
    for (const auto& [n, e] : w.bound) {
        if (n == name && e) return ev.eval(e).to_text();
    }
    return w.opt(name, def);
}

Value Layout::opt_value(const Widget& w, const std::string& name) {
    for (const auto& [n, e] : w.bound) {
        if (n == name && e) return ev.eval(e);
    }
    if (w.has_opt(name)) return Value::make_text(w.opt(name, kNone));
    // A default Value stands for an option that is neither bound nor written.
    return Value();
}

// The return value tells whether the option exists at all; when it doesn't, out is left untouched,
// so the caller's initial value serves as the default.
bool Layout::opt_bool(const Widget& w, const std::string& name, bool& out) {
    for (const auto& [n, e] : w.bound) {
        if (n == name && e) {
            out = ev.eval(e).truthy();
            return true;
        }
    }
    if (!w.has_opt(name)) return false;
    const std::string& t = w.opt(name, kNone);
    out = !(t.empty() || t == "false" || t == "0" || t == "off" || t == "no");
    return true;
}

std::uint32_t Layout::widget_colour(const Widget& w, std::uint32_t def) {
    // "accent" goes before "color", and def is used when neither gives text.
    const std::string t = opt_text(w, "accent", opt_text(w, "color", kNone));
    if (t.empty()) return def;
    return colour_by_name(t, def);
}

std::string Layout::label_text(const Widget& w) {
    for (const auto& [n, e] : w.bound) {
        if (n == "label" && e) return ev.eval(e).to_text();
    }
    return w.label;
}

// "needs" names an entry in the runtime's fields: the widget stays disabled until that field
// exists and holds more than blanks. The "off" flag disables it regardless.
bool Layout::is_disabled(const Widget& w) {
    if (has_flag(w, "off")) return true;
    const std::string& needs = w.opt("needs", kNone);
    if (needs.empty()) return false;
    auto it = rt.impl->fields.find(needs);
    if (it == rt.impl->fields.end()) return true;
    return trim(it->second).empty();
}

// An explicit positive width wins over everything, then "grow" or "fill" hands the choice to the
// parent, and only then does the kind decide. The constants added to text widths are room for
// padding and decoration, so they have to change together with the routine that draws the kind.
std::int32_t Layout::intrinsic_width(const Widget& w) {
    const std::int32_t fixed = opt_int(w, "width", 0);
    if (fixed >= 1) return fixed;
    if (has_flag(w, "grow") || has_flag(w, "fill")) return -1;
    const std::string& k = w.kind;
    auto I = [&](const char* name, std::int32_t d) { return opt_int(w, name, d); };
    auto W = [&](const std::string& text, double px, bool bold, bool mono) {
        return px < 1 ? 0 : text_width(text, ui_font(px, bold, mono));
    };
    auto T = [&](const char* name, const std::string& d) { return opt_text(w, name, d); };
    if (k == "button") {
        const std::string label = label_text(w);
        const std::int32_t s = I("size", 15);
        std::int32_t width = 36 + (label.empty() ? 0 : W(label, s, label_bold(w), false));
        // The icon is as wide as the font size, plus a gap that is larger beside a label. With
        // size 15 and a label of 60 the button is 36 + 60 + 15 + 11 = 122 wide.
        if (!w.opt("icon", kNone).empty()) width += s + (label.empty() ? 3 : 11);
        return width;
    }
    if (k == "menu") {
        const std::string label = label_text(w);
        // Without a label the width equals the height option, which makes the menu square.
        return I("height", 34) + (label.empty() ? 0 : W(label, I("size", 15), false, false) + 20);
    }
    if (k == "icon") return I("size", 20);
    if (k == "editable") {
        std::string label = label_text(w);
        // An empty editable is measured as a dash, so it keeps a width.
        if (label.empty()) label = "\xE2\x80\x94";
        return W(label, I("size", 15), has_flag(w, "bold"), has_flag(w, "mono")) + 2;
    }
    if (k == "ring") return I("size", 160);
    // Multiplying before dividing keeps the precision: 18 * 5 / 4 is 22, where 5 / 4 first would
    // give 18.
    if (k == "signal") return I("size", 18) * 5 / 4;
    if (k == "image" || k == "img") {
        const std::string src = T("src", T("file", label_text(w)));
        if (!src.empty()) {
            auto it = rt.impl->pictures.find(src);
            // A picture absent from the map, or held as null, gets the fixed width below.
            if (it != rt.impl->pictures.end() && it->second) return it->second->width;
        }
        return 120;
    }
    if (k == "badge" || k == "status") {
        const std::string t = T("text", T("label", label_text(w)));
        return W(t, 12, true, false) + (has_flag(w, "dot") || k == "status" ? 32 : 20);
    }
    static const char* const kOwnWidth[] = {"sparkline", "chart",    "modal",     "dialog",   "overlay", "scrubber",
                                            "timeline",  "tabs",     "segmented", "progress", "bar"};
    for (const char* own : kOwnWidth) {
        // A positive width was already answered at the top, so what is left here is normally -1,
        // the parent's width.
        if (k == own) return I("width", -1);
    }
    if (k == "tile") {
        std::string u = label_text(w);
        if (u.empty()) u = T("label", kNone);
        for (char& c : u) {
            // Only ASCII letters change; bytes of multi-byte characters pass through. The label is
            // measured in capitals because they differ in width from small letters.
            if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        }
        const std::string v = T("value", kNone);
        // The wider of label and value sets the width, with "min" as the floor: a label of 70 and
        // a value of 120 give 120 + 32 = 152.
        return std::max(I("min", 130), std::max(W(u, 11, true, false), W(v, 26, true, false)) + 32);
    }
    auto plain_label = [&] {
        std::string t = label_text(w);
        return t.empty() ? T("label", kNone) : t;
    };
    if (k == "checkbox" || k == "check") return W(plain_label(), 14, false, false) + 36;
    if (k == "switch" || k == "toggle") return W(plain_label(), 14, false, false) + 58;
    if (k == "select" || k == "dropdown") {
        std::int32_t best = std::max(96, W(T("label", kNone), 12, false, false));
        // Room is made for the widest option rather than the current one, so the width doesn't
        // depend on the selection.
        for (const std::string& o : split_list(T("options", label_text(w)), false))
            best = std::max(best, W(o, 14, false, false) + 52);
        return best;
    }
    if (k == "gauge") return -1;
    if (k == "spacer") return I("size", -1);
    if (k == "column" || k == "col") {
        if (!has_flag(w, "fit")) return -1;
        std::int32_t best = 0;
        for (const auto& child : w.children) {
            if (!child) continue;
            const std::int32_t cw = child_width(*child);
            // One child without a natural width makes the whole column take the parent's.
            if (cw < 0) return -1;
            best = std::max(best, cw);
        }
        const std::int32_t pad = I("pad", 0);
        return pad > 0 ? best + 2 * pad : best;
    }
    // Plain "text" without "fit" falls through to -1, since it wraps to the width it is given;
    // child_width measures it instead.
    if (k == "label" || k == "heading" || (k == "text" && has_flag(w, "fit"))) {
        const bool heading = k == "heading";
        return W(label_text(w), I("size", heading ? 22 : 15), has_flag(w, "bold") || heading, has_flag(w, "mono")) + 4;
    }
    return -1;
}

// Like intrinsic_width, but plain text answers its width on a single line instead of -1. This lets
// a "fit" column with text children still find a width.
std::int32_t Layout::child_width(const Widget& w) {
    const std::int32_t iw = intrinsic_width(w);
    if (iw < 0 && w.kind == "text") {
        const std::int32_t size = opt_int(w, "size", 15);
        return (size < 1 ? 0 : text_width(label_text(w), ui_font(size, has_flag(w, "bold"), has_flag(w, "mono")))) + 4;
    }
    return iw;
}

namespace {

// The kinds pushed from here are 0 for a plain rectangle, 2 for a rounded one, 3 for a rounded
// outline, 4 for text and 9 for a gradient.
DrawItem make_item(std::uint8_t kind, std::int32_t x, std::int32_t y, std::int32_t w, std::int32_t h,
                   std::int32_t radius, std::uint32_t colour) {
    DrawItem d;
    d.kind = kind;
    d.x = x;
    d.y = y;
    d.w = w;
    d.h = h;
    d.radius = radius;
    d.colour = colour;
    return d;
}

}  // namespace

void Layout::push_rect(std::int32_t x, std::int32_t y, std::int32_t w, std::int32_t h, std::uint32_t colour) {
    items.push_back(make_item(0, x, y, w, h, 0, colour));
}

void Layout::push_round_rect(std::int32_t x, std::int32_t y, std::int32_t w, std::int32_t h, std::int32_t radius,
                             std::uint32_t colour) {
    items.push_back(make_item(2, x, y, w, h, radius, colour));
}

void Layout::push_round_outline(std::int32_t x, std::int32_t y, std::int32_t w, std::int32_t h,
                                std::int32_t radius, std::uint32_t colour) {
    items.push_back(make_item(3, x, y, w, h, radius, colour));
}

void Layout::push_gradient(std::int32_t x, std::int32_t y, std::int32_t w, std::int32_t h, std::int32_t radius,
                           std::uint32_t top, std::uint32_t bottom) {
    items.push_back(make_item(9, x, y, w, h, radius, top));
    // The second colour is set on the item just pushed, so nothing may be pushed in between.
    set_item_colour2(items.back(), bottom);
}

void Layout::fill_background(const Widget& w, std::int32_t x, std::int32_t y, std::int32_t width,
                             std::int32_t height, std::int32_t radius, std::uint32_t colour) {
    const std::string& g = w.opt("gradient", kNone);
    const std::size_t comma = g.find(',');
    // A gradient needs two names with a comma between them; without the comma the box is filled
    // flat. The flat colour is also passed as the fallback for each name.
    if (comma == std::string::npos) {
        push_round_rect(x, y, width, height, radius, colour);
        return;
    }
    push_gradient(x, y, width, height, radius, colour_by_name(trim(g.substr(0, comma)), colour),
                  colour_by_name(trim(g.substr(comma + 1)), colour));
}

void Layout::draw_field_box(std::int32_t x, std::int32_t y, std::int32_t w, std::int32_t h,
                            std::int32_t radius_limit, std::uint32_t fill, bool outline, bool focused) {
    // Half the height is the largest radius used: a box 30 high with a limit of 20 gets 15 and so
    // has fully round ends.
    const std::int32_t r = std::min(h / 2, radius_limit);
    push_round_rect(x, y, w, h, r, fill);
    if (outline) push_round_outline(x, y, w, h, r, focused ? current_palette().accent : current_palette().line_strong);
}

void Layout::emit_text_line(TextLine& line) {
    // Neither y nor lines moves for an empty line, so a caller that wants a blank line must
    // advance y itself.
    if (line.pending.empty()) return;
    std::int32_t x = line.left;
    const std::int32_t tw = text_width(line.pending, line.font);
    // A box of 200 and text of 80 shift a centred line by 60. Text wider than the box stays at the
    // left edge, where it is cut.
    if (line.align == 1) x += std::max(0, (line.box_width - tw) / 2);
    if (line.align == 2) x += std::max(0, line.box_width - tw);
    bool cut = false;
    push_text_fit(line.pending, x, line.y, line.box_width, line.font, line.colour, line.widget, cut);
    // Must match the height push_text_fit returns.
    line.y += line_height(line.font) + 2;
    ++line.lines;
    line.pending.clear();
}

// The draw item gets the cut text, while the hit box keeps the full text in id along with the cut
// mark, so the whole text can still be recovered from the hit.
std::int32_t Layout::push_text_fit(const std::string& text, std::int32_t x, std::int32_t y, std::int32_t max_width,
                                   const FontKey& font, std::uint32_t colour, const Widget* widget, bool& cut) {
    const std::string f = ellipsize(text, font, max_width, cut);
    const std::int32_t lh = line_height(font) + 2;
    DrawItem d = make_item(4, x, y, text_width(f, font), lh, 0, colour);
    d.text = f;
    d.font = font;
    items.push_back(std::move(d));
    HitBox hb;
    hb.widget = widget;
    hb.x = x;
    hb.y = y;
    // d has been moved from, so the width is read from the stored item. It is the width of the cut
    // text, not max_width.
    hb.w = items.back().w;
    hb.h = lh;
    hb.id = text;
    hb.cut = cut ? 1 : 0;
    hb.number = static_cast<std::int32_t>(font.size);
    hits.push_back(std::move(hb));
    return lh;
}

std::int32_t Layout::wrap_paragraph(const std::string& text, std::int32_t x, std::int32_t y, std::int32_t width,
                                    const FontKey& font, std::uint32_t colour, const Widget* widget, int align,
                                    int max_lines) {
    // Words at blanks; a line feed is a token of its own ("\n").
    std::vector<std::string> tokens;
    std::string word;
    for (char c : text) {
        if (c == ' ' || c == '\t' || c == '\n') {
            if (!word.empty()) tokens.push_back(std::move(word));
            word.clear();
            if (c == '\n') tokens.emplace_back("\n");
        } else {
            word += c;
        }
    }
    if (!word.empty()) tokens.push_back(std::move(word));
    const std::int32_t lh = line_height(font) + 2;
    // Text without tokens draws nothing but still takes up one line's height.
    if (tokens.empty()) return lh;
    const std::int32_t space = text_width(" ", font);
    // A limit of 40 or more counts as unlimited for the ellipsis: lines past it are dropped
    // without a mark.
    const bool ellipsis_lines = max_lines < 40;
    std::string line;
    std::int64_t lw = 0;
    std::int32_t top = y;
    int n = 0;
    auto flush = [&] {
        // Consecutive line feeds therefore add no blank lines, unlike in wrap_lines.
        if (line.empty()) return;
        const std::int32_t tw = text_width(line, font);
        std::int32_t off = 0;
        if (align == 1) off = std::max((width - tw) / 2, 0);
        if (align == 2) off = std::max(width - tw, 0);
        bool cut = false;
        push_text_fit(line, x + off, top, width, font, colour, widget, cut);
        top += lh;
        ++n;
        line.clear();
        lw = 0;
    };
    for (std::size_t i = 0; i < tokens.size(); ++i) {
        if (n >= max_lines) break;
        const std::string& tok = tokens[i];
        if (tok == "\n") {
            // A line feed ends the last permitted line while more tokens follow, so the ellipsis
            // is added here to show that text is left out.
            if (n == max_lines - 1 && i + 1 < tokens.size() && ellipsis_lines) line += " \xE2\x80\xA6";
            flush();
            continue;
        }
        const std::int32_t t = text_width(tok, font);
        // The first word of a line is taken whatever its width; one that is too wide is cut by
        // push_text_fit rather than broken.
        if (line.empty()) {
            line = tok;
            lw = t;
            continue;
        }
        // With width 100, a line of 60, a blank of 4 and a word of 30 give 94 and fit; a further
        // word of 20 would make 118 and starts a new line.
        const std::int64_t cand = lw + space + t;
        if (cand <= width) {
            line += ' ';
            line += tok;
            lw = cand;
        } else if (n != max_lines - 1 || !ellipsis_lines) {
            flush();
            line = tok;
            lw = t;
        } else {
            if (text_width(line + kEllipsis, font) <= width) {
                line += kEllipsis;
            } else {
                // No room for the ellipsis after the last whole word, so the remaining text is
                // appended to make the line too wide on purpose. push_text_fit then cuts it
                // between characters and puts the ellipsis where it fits.
                for (std::size_t j = i; j < tokens.size(); ++j) {
                    if (tokens[j] == "\n") {
                        line += ' ';
                    } else {
                        line += ' ';
                        line += tokens[j];
                    }
                }
            }
            flush();
            return top - y;
        }
    }
    // The loop can stop with a word already placed on a line beyond the limit; the test keeps that
    // line from being drawn.
    if (n < max_lines) flush();
    return top - y;
}

}  // namespace ovex::userland::face
