// Layouts of the clickable kinds. What a tap or drag does to them lives
// with the input code; the lists and the calendar they open are overlays.
#include "ui/face/kinds_buttons.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <mutex>

#include "ui/face/paint_routines.h"
#include "ui/face/theme.h"

namespace ovex::userland::face {

namespace {

// Lives for the whole program, so a call that returns its default by reference can be given this
// one; a temporary string there would dangle.
const std::string kNone;

// A plain option, copied: Widget::opt hands back its default by reference.
std::string plain(const Widget& w, const char* name) { return w.opt(name, kNone); }

// The widget's own label text wins and the "label" option is read only when that is empty; an
// empty result means there is no label at all, which the slider and rating test to skip their
// caption.
std::string label_or_option(Layout& lay, const Widget& w) {
    std::string l = lay.label_text(w);
    return l.empty() ? lay.opt_text(w, "label", kNone) : l;
}

// Text of a stored value under the key: the field text, else the state,
// else the let; false when the key holds nothing.
bool stored_text(const Runtime::Impl& st, const std::string& k, std::string& out) {
    // A widget without a key has nothing stored, so the maps are not searched. On false, out keeps
    // what the caller put there; tabs and select rely on that to see an empty choice and take
    // their first option.
    if (k.empty()) return false;
    if (auto f = st.fields.find(k); f != st.fields.end()) {
        out = f->second;
        return true;
    }
    if (auto s = st.states.find(k); s != st.states.end()) {
        out = s->second.to_text();
        return true;
    }
    if (auto l = st.lets.find(k); l != st.lets.end()) {
        out = l->second.to_text();
        return true;
    }
    return false;
}

// A state or let under the key, skipping the field texts.
const Value* stored_value(const Runtime::Impl& st, const std::string& k) {
    // The result points into the runtime's own maps and is not a copy, so use it before anything
    // changes those entries.
    if (k.empty()) return nullptr;
    if (auto s = st.states.find(k); s != st.states.end()) return &s->second;
    if (auto l = st.lets.find(k); l != st.lets.end()) return &l->second;
    return nullptr;
}

// Exact and case-sensitive: "on" is true, while "On", "TRUE" and "2" are false. Only field texts
// go through here; states and lets use their own truthy().
bool yes_text(const std::string& t) { return t == "true" || t == "1" || t == "on" || t == "yes"; }

// The truth of a checkbox or switch once the bound value is ruled out:
// field text, then state or let; `found` false when the key holds nothing.
bool stored_truth(const Runtime::Impl& st, const std::string& k, bool& found) {
    // Set first and taken back only at the end, so a stored false is told apart from nothing
    // stored. Callers need that difference to know when a widget's default flag may speak.
    found = true;
    if (!k.empty()) {
        if (auto f = st.fields.find(k); f != st.fields.end()) return yes_text(f->second);
        if (const Value* v = stored_value(st, k)) return v->truthy();
    }
    found = false;
    return false;
}

// A number the stored value reads as (atof of field texts, as typed).
bool stored_number(const Runtime::Impl& st, const std::string& k, double& out) {
    // On false, out is left alone, so the slider keeps its starting 0. A field text counts even
    // when it is no number: "12px" gives 12 and "abc" gives 0, both with true.
    if (k.empty()) return false;
    if (auto f = st.fields.find(k); f != st.fields.end()) {
        out = std::atof(f->second.c_str());
        return true;
    }
    if (const Value* v = stored_value(st, k)) {
        out = v->to_number();
        return true;
    }
    return false;
}

// Clamps a double before it becomes an integer, so NaN and huge values
// cannot make the conversion undefined.
std::int64_t trunc_int(double v) {
    // NaN is the one value unequal to itself, and it would pass through clamp unchanged. With it
    // gone, 1e300 becomes 9000000000000000, and 3.9 and -3.9 become 3 and -3.
    if (!(v == v)) return 0;
    return static_cast<std::int64_t>(std::clamp(v, -9.0e15, 9.0e15));
}

// All four numbers must match exactly, so callers pass the same rectangle they hand to widget_box.
// A widget that has moved or changed size since hover_box was set does not count as hovered.
bool hovered(const Runtime::Impl& st, std::int32_t x, std::int32_t y, std::int32_t w, std::int32_t h) {
    return st.hover_box[0] == x && st.hover_box[1] == y && st.hover_box[2] == w && st.hover_box[3] == h;
}

// Centres a text row of line height plus 2 in a box. With y 100, h 38 and a line height of 18 the
// text starts at 100 + (38 - 20) / 2 = 109.
std::int32_t text_top(std::int32_t y, std::int32_t h, const FontKey& f) { return y + (h - line_height(f) - 2) / 2; }

// Passes no widget along with the text and drops the flag that says whether it was shortened. The
// result is used as the drawn height, which caption and slider add to y to place what comes below.
std::int32_t draw_text(Layout& lay, const std::string& text, std::int32_t x, std::int32_t y, std::int32_t width,
                       const FontKey& f, std::uint32_t colour) {
    bool cut = false;
    return lay.push_text_fit(text, x, y, width, f, colour, nullptr, cut);
}

// ------------------------------------------------------------------ kinds

std::int32_t button(Layout& lay, const Widget& w, std::int32_t x, std::int32_t y, std::int32_t width, std::int32_t,
                    std::uint32_t) {
    const Palette& pal = current_palette();
    const Runtime::Impl& st = *lay.rt.impl;
    const std::string l = lay.label_text(w);
    // Disabled outranks every style: it switches off primary, danger and hover here, and fixes
    // both the fill and the text colour below.
    const bool d = lay.is_disabled(w);
    const std::string u = lay.opt_text(w, "variant", kNone);
    const bool pr = (has_flag(w, "primary") || u == "primary") && !d;
    const bool dg = (has_flag(w, "danger") || u == "danger" || u == "bad") && !d;
    const std::int32_t h = opt_int(w, "height", 38), r = opt_int(w, "radius", 6);
    const std::string bw = lay.opt_text(w, "background", kNone);
    // The first match wins: disabled, the button's own background, primary, danger, plain panel. A
    // button flagged both primary and danger therefore gets the accent fill.
    const std::uint32_t c = d             ? pal.field
                            : !bw.empty() ? colour_by_name(bw, pal.panel)
                            : pr          ? pal.accent
                            : dg          ? pal.bad
                                          : pal.panel;
    const bool g = has_flag(w, "ghost") || u == "ghost";
    // Pushed ahead of the fill so that the halo lies beneath the button.
    if (has_flag(w, "shadow")) push_halo(lay.items, x, y, width, h, r);
    if (!g) lay.fill_background(w, x, y, width, h, r, c);
    const bool hv = !d && hovered(st, x, y, width, h);
    // A ghost button has no fill of its own, so this faint tint is the only background it gets,
    // and only under the pointer.
    if (g && hv) lay.push_round_rect(x, y, width, h, r, mix_colour(pal.panel, pal.ink, 0.08));
    const std::uint32_t R = (c >> 16) & 0xff, G = (c >> 8) & 0xff, B = c & 0xff;
    // Brightness of the fill from 0 to 255, with green weighing most and alpha ignored. For
    // 0xF59E0B it is (158 * 587 + 245 * 299 + 11 * 114) / 1000 = 167, which gets dark text below
    // and no outline.
    const std::uint32_t Y = (G * 587 + R * 299 + B * 114) / 1000;
    bool outline = false;
    // A custom background is outlined only when it is light enough to blend into its surroundings.
    // Without one, just the plain button gets an outline: not primary, not danger and without a
    // gradient.
    if (!g && !d) outline = !bw.empty() ? Y > 200 : !pr && !dg && plain(w, "gradient").empty();
    if (outline) lay.push_round_outline(x, y, width, h, r, pal.line_strong);
    lay.widget_box(w, x, y, width, h);

    const std::int32_t size = opt_int(w, "size", 15);
    const FontKey f = ui_font(size, label_bold(w), false);
    std::uint32_t tc;
    // The cases mirror the fill. On a custom background the text defaults to white below a
    // brightness of 151 and to near-black from there on; a ghost button skips this, since that
    // background was never drawn, and falls through to the ink colour.
    if (d) tc = pal.dim;
    else if (!bw.empty() && !g) tc = colour_by_name(plain(w, "color"), Y < 151 ? 0xFFFFFFFFu : 0xFF1A1A1Au);
    else if (pr && !g) tc = pal.accent_ink;
    else tc = colour_by_name(plain(w, "color"), pal.ink);
    // The colour chosen so far is passed as the fallback for the hover colour.
    if (hv && !plain(w, "hover_color").empty()) tc = colour_by_name(plain(w, "hover_color"), tc);

    const std::string ic = plain(w, "icon");
    const bool has_icon = !ic.empty();
    // The icon is a little larger than the text: size 15 gives 18, and size 8 gives the minimum of
    // 12. A size of zero or less falls back to 18.
    const std::int32_t is = !has_icon ? 0 : size > 0 ? std::max(12, size + 3) : 18;
    const std::int32_t gp = has_icon && !l.empty() ? 6 : 0;
    const std::int32_t sp = has_icon ? 12 : 16;
    std::int32_t tw = 0;
    if (!l.empty()) {
        bool cut = false;
        // Measures the label as it will be shortened, so a cut label is centred by what is seen.
        // The room here must equal the width given to draw_text below: both take off 16 without an
        // icon, or 12 plus icon and gap with one.
        tw = text_width(ellipsize(l, f, width - (has_icon ? 0 : 4) - gp - is - 12, cut), f);
    }
    // Centres icon, gap and label as one block. In a width of 120 with a text of 40, an icon of 18
    // and a gap of 6 the block starts at (120 - 64) / 2 = 28. The minimum keeps a block that is
    // too wide from starting outside the button.
    const std::int32_t ld =
        plain(w, "align") == "left" ? 16 : std::max(has_icon ? 6 : 8, (width - tw - gp - is) / 2);
    if (has_icon) push_icon(lay.items, x + ld, y + (h - is) / 2, is, ic, tc);
    if (!l.empty()) draw_text(lay, l, x + ld + is + gp, text_top(y, h, f), width - sp - gp - is, f, tc);
    return h;
}

std::int32_t menu_button(Layout& lay, const Widget& w, std::int32_t x, std::int32_t y, std::int32_t width,
                         std::int32_t, std::uint32_t) {
    const Palette& pal = current_palette();
    const Runtime::Impl& st = *lay.rt.impl;
    const std::string l = lay.label_text(w);
    const std::string k = plain(w, "id");
    const std::int32_t h = opt_int(w, "height", 34), r = opt_int(w, "radius", 6);
    // The test for an empty id matters: without it, a menu button with no id would match an empty
    // open_menu and look open.
    const bool o = !k.empty() && st.open_menu == k;
    const bool hv = hovered(st, x, y, width, h);
    if (o || hv) lay.push_round_rect(x, y, width, h, r, mix_colour(pal.panel, pal.ink, o ? 0.14 : 0.08));
    lay.widget_box(w, x, y, width, h);
    const FontKey f = ui_font(opt_int(w, "size", 15), false, false);
    const std::uint32_t c = colour_by_name(plain(w, "color"), pal.ink);
    // Includes the gap of 6 between icon and label, so icon and label can be centred together and
    // a lone icon is centred without it.
    const std::int32_t gl = l.empty() ? 0 : text_width(l, f) + 6;
    const std::int32_t is = std::max(14, h / 2);
    // Never left of the box, even when icon and label are wider than it. For a width of 34 and no
    // label, the icon of 17 starts 8 in.
    const std::int32_t ix = x + std::max(0, (width - is - gl) / 2);
    std::string icon = plain(w, "icon");
    if (icon.empty()) icon = "more";
    push_icon(lay.items, ix, y + (h - is) / 2, is, icon, c);
    if (!l.empty()) draw_text(lay, l, ix + is + 6, text_top(y, h, f), width - is - 12, f, c);
    return h;
}

std::int32_t checkbox(Layout& lay, const Widget& w, std::int32_t x, std::int32_t y, std::int32_t width,
                      std::int32_t, std::uint32_t) {
    const Palette& pal = current_palette();
    // Read through the shared function instead of directly, so that the tick drawn and the truth
    // other code asks for cannot differ.
    const bool ticked = checkbox_ticked(lay, w);
    const std::int32_t h = opt_int(w, "height", 28);
    const std::uint32_t c = lay.widget_colour(w, pal.accent);
    const std::int32_t by = y + (h - 18) / 2;
    lay.push_round_rect(x, by, 18, 18, 4, ticked ? c : pal.field);
    lay.push_round_outline(x, by, 18, 18, 4, ticked ? c : pal.line_strong);
    // The tick is built from three small bars inside the 18 by 18 box: a short left arm, a low
    // middle and a taller right arm.
    if (ticked) {
        lay.push_rect(x + 4, by + 8, 3, 5, pal.accent_ink);
        lay.push_rect(x + 7, by + 10, 3, 3, pal.accent_ink);
        lay.push_rect(x + 10, by + 5, 3, 8, pal.accent_ink);
    }
    const FontKey f = ui_font(14, false, false);
    // The label starts 10 past the box (18 + 10). The widget box pushed next spans the whole row,
    // so the label belongs to the checkbox too.
    draw_text(lay, label_or_option(lay, w), x + 28, text_top(y, h, f), width - 30, f, pal.ink);
    lay.widget_box(w, x, y, width, h);
    return h;
}

std::int32_t switch_kind(Layout& lay, const Widget& w, std::int32_t x, std::int32_t y, std::int32_t width,
                         std::int32_t, std::uint32_t) {
    const Palette& pal = current_palette();
    const bool on = switch_on(lay, w);
    const std::int32_t h = opt_int(w, "height", 28);
    const std::uint32_t c = lay.widget_colour(w, pal.accent);
    const std::int32_t ty = y + (h - 22) / 2;
    // The radius of 11 is half the height, which makes the track a pill.
    lay.push_round_rect(x, ty, 42, 22, 11, on ? c : pal.field);
    lay.push_round_outline(x, ty, 42, 22, 11, on ? c : pal.line_strong);
    // The knob is 18 wide and keeps 2 from either end of the 42 wide track: off it starts at 2, on
    // it starts at 22 and ends at 40.
    lay.push_round_rect(on ? x + 22 : x + 2, ty + 2, 18, 18, 9, on ? pal.accent_ink : pal.ink);
    const FontKey f = ui_font(14, false, false);
    draw_text(lay, label_or_option(lay, w), x + 52, text_top(y, h, f), width - 54, f, pal.ink);
    lay.widget_box(w, x, y, width, h);
    return h;
}

std::int32_t tabs(Layout& lay, const Widget& w, std::int32_t x, std::int32_t y, std::int32_t width, std::int32_t,
                  std::uint32_t) {
    const Palette& pal = current_palette();
    const Runtime::Impl& st = *lay.rt.impl;
    const std::string& k = widget_key(w);
    std::string cur;
    // A bound value wins over anything stored under the key; fields, states and lets are consulted
    // only when it is nil.
    const Value bound = lay.opt_value(w, "value");
    if (!bound.is_nil()) cur = bound.to_text();
    else stored_text(st, k, cur);
    // tab_options never answers with an empty list. The call to front() and the division by n
    // below depend on that.
    const std::vector<std::string> options = tab_options(lay, w);
    if (cur.empty()) cur = options.front();
    // Labels and icons pair with the options by position, and either list may be shorter than the
    // options. One icon anywhere turns the whole strip into the tall style.
    const std::vector<std::string> labels = split_list(plain(w, "labels"), true);
    const std::vector<std::string> icons = split_list(plain(w, "icons"), true);
    const bool with_icons = std::any_of(icons.begin(), icons.end(), [](const std::string& s) { return !s.empty(); });
    const std::int32_t h = opt_int(w, "height", with_icons ? 58 : 34);
    const std::int32_t r = opt_int(w, "radius", with_icons ? 12 : 10);
    const std::uint32_t c = lay.widget_colour(w, pal.accent);
    std::uint32_t edge;
    if (with_icons) {
        lay.fill_background(w, x, y, width, h, r, pal.panel);
        edge = pal.line_strong;
    } else {
        edge = mix_colour(pal.field, pal.line_strong, 0.4);
        lay.push_round_rect(x, y, width, h, r, edge);
    }
    lay.push_round_outline(x, y, width, h, r, edge);

    const std::int32_t n = static_cast<std::int32_t>(options.size());
    // Rounds down, and the last tab takes the remainder in the loop below: a width of 100 with
    // three tabs gives 33, 33 and 34.
    const std::int32_t sw = width / n;
    // A missing or empty label falls back to the option itself. It returns a reference into labels
    // or options, so neither may change while the result is in use.
    auto text_of = [&](std::size_t i) -> const std::string& {
        return i < labels.size() && !labels[i].empty() ? labels[i] : options[i];
    };
    // Tries a size against every tab at once, as all tabs share one font. The 8 is the same margin
    // that the drawing takes off each tab's width.
    auto fits = [&](std::int32_t size) {
        const FontKey probe = ui_font(size, true, false);
        for (std::size_t i = 0; i < options.size(); ++i)
            if (text_width(text_of(i), probe) > sw - 8) return false;
        return true;
    };
    std::int32_t s = opt_int(w, "size", with_icons ? 12 : 13);
    // Above kSteppedSizes a text is measured from one font scaled linearly,
    // so widths grow with the size and halving finds where the step-down
    // walk below would stop; walking a huge size down took seconds a frame.
    constexpr std::int32_t kSteppedSizes = 256;
    if (s > kSteppedSizes && !fits(s)) {
        std::int32_t lo = kSteppedSizes, hi = s;  // hi is too wide
        while (hi - lo > 1) {
            // Every size tried that fits becomes lo and every one that does not becomes hi, so the
            // two close in on the limit. Starting from 1000 with 300 as the widest that fits, this
            // ends with lo 300 and hi 301.
            const std::int32_t mid = lo + (hi - lo) / 2;
            (fits(mid) ? lo : hi) = mid;
        }
        // If no size tried above 256 fits, lo is still 256 and the walk below carries on from
        // there.
        s = lo;
    }
    while (s > 10 && !fits(s)) --s;
    // The walk stops at 10 even if a text is still too wide; such a text is shortened when it is
    // drawn.
    const FontKey f = ui_font(s, true, false);
    const std::int32_t is = opt_int(w, "icon_size", 20);
    const std::int32_t q = with_icons ? 4 : 3;
    for (std::int32_t i = 0; i < n; ++i) {
        const std::size_t ui = static_cast<std::size_t>(i);
        // Worked out in 64 bits before sat brings it back to 32, because x plus the offset could
        // overflow for a strip placed far out.
        const std::int32_t xi = sat(std::int64_t{x} + std::int64_t{i} * sw);
        const std::int32_t wi = i == n - 1 ? sat(std::int64_t{width} - std::int64_t{i} * sw) : sw;
        // The current value may be an option's text or its position counted from 0: with the
        // options Day and Week, both "Week" and "1" select the second tab.
        const bool selected = options[ui] == cur || std::to_string(i) == cur;
        std::uint32_t tc = pal.dim;
        if (selected) {
            // The highlight sits q inside the strip, so its radius shrinks by q to keep the
            // corners parallel: 12 - 4 = 8. A result below 3 becomes 2.
            const std::int32_t pr = r - q < 3 ? 2 : r - q;
            if (with_icons) {
                lay.push_round_rect(xi + q, y + q, wi - 2 * q, h - 2 * q, pr, c);
                tc = pal.accent_ink;
            } else {
                lay.push_round_rect(xi + q, y + q, wi - 2 * q, h - 2 * q, pr, mix_colour(pal.panel, c, 0.38));
                lay.push_round_outline(xi + q, y + q, wi - 2 * q, h - 2 * q, pr, c);
                tc = pal.ink;
            }
        }
        const std::string& text = text_of(ui);
        bool cut = false;
        const std::int32_t tw = text_width(ellipsize(text, f, wi - 8, cut), f);
        std::int32_t top;
        if (ui < icons.size() && !icons[ui].empty()) {
            // Centres icon and text as one stack: the 5 is the gap of 3 between them plus the 2
            // that a text row adds to its line height. A tab without an icon centres its text
            // alone, even in a strip with icons.
            const std::int32_t iy = y + (h - is - line_height(f) - 5) / 2;
            push_icon(lay.items, xi + (wi - is) / 2, iy, is, icons[ui], tc);
            top = iy + is + 3;
        } else {
            top = text_top(y, h, f);
        }
        draw_text(lay, text, xi + std::max(4, (wi - tw) / 2), top, wi - 8, f, tc);
    }
    lay.widget_box(w, x, y, width, h);
    return h;
}

// A label over a select or date picker; answers where the box starts.
std::int32_t caption(Layout& lay, const Widget& w, std::int32_t x, std::int32_t y, std::int32_t width) {
    // Without a label the box starts at y itself and no gap is added; otherwise it starts 4 below
    // the drawn label.
    const std::string t = lay.opt_text(w, "label", kNone);
    if (t.empty()) return y;
    return y + draw_text(lay, t, x, y, width, ui_font(12, false, false), current_palette().dim) + 4;
}

std::int32_t select(Layout& lay, const Widget& w, std::int32_t x, std::int32_t y, std::int32_t width, std::int32_t,
                    std::uint32_t) {
    const Palette& pal = current_palette();
    Runtime::Impl& st = *lay.rt.impl;
    const std::string& k = widget_key(w);
    std::vector<std::string> options = split_list(lay.opt_text(w, "options", lay.label_text(w)), false);
    if (options.empty()) options.push_back("Option 1");
    std::string cur;
    const Value bound = lay.opt_value(w, "value");
    // For a bound select the script's value is the base and a user's pick may override it. An
    // unbound one shows what is stored under its key.
    if (!bound.is_nil()) {
        const std::string v = bound.to_text();
        cur = v;
        if (!k.empty()) {
            st.bound_seen[k] = v;
            // A pick keeps the script's value it was made against together with the choice. With
            // the script at "red" and a pick of "blue", blue shows as long as the script says red;
            // when it says "green", the pick is erased and green shows.
            if (auto p = st.select_picks.find(k); p != st.select_picks.end()) {
                // The script moved its value since the pick: the pick is forgotten.
                if (p->second.first == v) cur = p->second.second;
                else st.select_picks.erase(p);
            }
        }
    } else {
        stored_text(st, k, cur);
    }
    if (cur.empty()) cur = options.front();
    // Writes the choice shown back as the field text, including a first option taken by default,
    // so readers of the key see what the user sees.
    if (!k.empty()) st.fields[k] = cur;
    const std::int32_t by = caption(lay, w, x, y, width);
    const std::int32_t h = opt_int(w, "height", 38);
    const bool o = !k.empty() && st.open_menu == k;
    lay.push_round_rect(x, by, width, h, 6, pal.field);
    lay.push_round_outline(x, by, width, h, 6, o ? pal.accent : pal.line_strong);
    const FontKey f = ui_font(opt_int(w, "size", 14), false, false);
    draw_text(lay, cur, x + 12, text_top(by, h, f), width - 44, f, pal.ink);
    push_icon(lay.items, x + width - 28, by + (h - 16) / 2, 16, o ? "chevronup" : "chevrondown", pal.dim);
    lay.widget_box(w, x, by, width, h);
    // The widget box covers only the box itself, but the height returned also counts the caption,
    // or the next widget would overlap.
    return sat(std::int64_t{by} + h - y);
}

std::int32_t datepicker(Layout& lay, const Widget& w, std::int32_t x, std::int32_t y, std::int32_t width,
                        std::int32_t, std::uint32_t) {
    const Palette& pal = current_palette();
    Runtime::Impl& st = *lay.rt.impl;
    const std::string& k = widget_key(w);
    // Any mode other than "range" is treated as "single", so the code below has two cases only.
    const std::string m = lay.opt_text(w, "mode", "single") == "range" ? "range" : "single";
    const std::string v = lay.opt_text(w, "value", kNone);
    std::string shown = v;
    if (!k.empty()) {
        // The prefix keeps this entry apart from the one a select with the same key writes into
        // the same map.
        st.bound_seen["date:" + k] = v;
        // The same rule as in select: the pick holds only while the script's value equals the one
        // it was made against.
        if (auto p = st.date_picks.find(k); p != st.date_picks.end()) {
            if (p->second.first == v) shown = p->second.second;
            else st.date_picks.erase(p);
        }
        st.fields[k] = shown;
    }
    const std::int32_t by = caption(lay, w, x, y, width);
    const std::int32_t h = opt_int(w, "height", 38);
    const std::int32_t wopt = opt_int(w, "width", 0);
    // A width option of 1 or more narrows the box but never beyond the room given; 0 or less means
    // full width.
    const std::int32_t bw = wopt >= 1 ? std::min(wopt, width) : width;
    const bool o = !k.empty() && st.open_picker == k;
    lay.push_round_rect(x, by, bw, h, 6, pal.field);
    lay.push_round_outline(x, by, bw, h, 6, o ? pal.accent : pal.line_strong);
    const std::int32_t cy = by + (h - 16) / 2;
    // A small calendar drawn from plain shapes: the page outline, a header bar and two rings on
    // top.
    lay.push_round_outline(x + 12, cy + 2, 16, 14, 3, pal.dim);
    lay.push_rect(x + 12, cy + 6, 16, 2, pal.dim);
    lay.push_rect(x + 16, cy, 2, 5, pal.dim);
    lay.push_rect(x + 22, cy, 2, 5, pal.dim);
    const std::string d = date_range_text(shown, m);
    const FontKey f = ui_font(opt_int(w, "size", 14), false, false);
    if (!d.empty()) {
        draw_text(lay, d, x + 38, text_top(by, h, f), bw - 50, f, pal.ink);
    } else {
        const std::string ph =
            lay.opt_text(w, "placeholder", m == "range" ? "Select date range..." : "Select date...");
        draw_text(lay, ph, x + 38, text_top(by, h, f), bw - 50, f, pal.dim);
    }
    lay.widget_box(w, x, by, bw, h);
    return sat(std::int64_t{by} + h - y);
}

std::int32_t slider(Layout& lay, const Widget& w, std::int32_t x, std::int32_t y, std::int32_t width, std::int32_t,
                    std::uint32_t) {
    const Palette& pal = current_palette();
    const Runtime::Impl& st = *lay.rt.impl;
    const std::string& k = widget_key(w);
    double v = 0;
    const Value bound = lay.opt_value(w, "value");
    if (!bound.is_nil()) v = bound.to_number();
    else stored_number(st, k, v);
    const Value vmin = lay.opt_value(w, "min"), vmax = lay.opt_value(w, "max");
    const double lo = vmin.is_nil() ? 0 : vmin.to_number();
    const double hi = vmax.is_nil() ? 100 : vmax.to_number();
    double d = hi - lo;
    // Written as a negation so that NaN is caught along with equal or reversed bounds. The span
    // then becomes 1, and the division below never has a zero divisor.
    if (!(d > 1e-4)) d = 1;
    double p = (v - lo) / d;
    // NaN is sorted out first because clamp would hand it back unchanged.
    p = p == p ? std::clamp(p, 0.0, 1.0) : 0.0;
    const std::string l = label_or_option(lay, w);
    const FontKey f = ui_font(14, false, false);
    std::int32_t ty = y;
    if (!l.empty()) {
        // Shows the value as it is, not clamped: 150 on a scale of 0 to 100 reads 150 beside a
        // full bar.
        const std::string vt = number_text(v);
        const std::int32_t vw = text_width(vt, f);
        draw_text(lay, vt, x + width - vw, y, vw, f, pal.dim);
        // The label gives up the room of the number and a gap of 12, so the two do not run into
        // each other.
        ty = y + draw_text(lay, l, x, y, std::max(10, width - vw - 12), f, pal.ink) + 4;
    }
    lay.push_round_rect(x, ty + 6, width, 6, 3, pal.field);
    lay.push_round_outline(x, ty + 6, width, 6, 3, pal.line_strong);
    const std::uint32_t c = lay.widget_colour(w, pal.accent);
    const std::int32_t fw = static_cast<std::int32_t>(trunc_int(width * p));
    if (fw > 0) lay.push_round_rect(x, ty + 6, std::min(fw, width), 6, 3, c);
    // Keeps the knob's centre at least 6 inside either end. The inner max holds the upper bound at
    // or above the lower one, which clamp requires, when the slider is narrower than 12.
    const std::int32_t kx = std::clamp(x + fw, x + 6, std::max(x + 6, x + width - 6));
    // A panel-coloured disc 2 larger on each side goes first and leaves a ring around the knob,
    // setting it off from the bar.
    lay.push_round_rect(kx - 10, ty - 1, 20, 20, 10, pal.panel);
    lay.push_round_rect(kx - 8, ty + 1, 16, 16, 8, c);
    lay.widget_box(w, x, y, width, ty - y + 18);
    return ty - y + 18;
}

std::int32_t rating(Layout& lay, const Widget& w, std::int32_t x, std::int32_t y, std::int32_t width, std::int32_t,
                    std::uint32_t) {
    const Palette& pal = current_palette();
    const Runtime::Impl& st = *lay.rt.impl;
    const std::string& k = widget_key(w);
    std::int64_t v = 0;
    const Value bound = lay.opt_value(w, "value");
    if (!bound.is_nil()) {
        v = trunc_int(bound.to_number());
    } else if (auto fi = k.empty() ? st.fields.end() : st.fields.find(k); fi != st.fields.end()) {
        // Reads the leading whole number, so "4.7" gives 4 stars, as trunc_int does for a numeric
        // value.
        v = std::atol(fi->second.c_str());
    } else if (const Value* sv = stored_value(st, k)) {
        v = trunc_int(sv->to_number());
    }
    std::int32_t mx = opt_int(w, "max", 5);
    // A maximum below 1 falls back to 5, which also keeps the clamp bounds in order.
    if (mx < 1) mx = 5;
    v = std::clamp<std::int64_t>(v, 0, mx);
    const std::int32_t h = opt_int(w, "height", 28);
    const std::int32_t ry = y + (h - 14) / 2;
    const FontKey f = ui_font(13, true, false);
    const std::int64_t sx0 = std::int64_t{x} + rating_stars_left(lay, w, width);
    const std::string l = label_or_option(lay, w);
    if (!l.empty()) draw_text(lay, l, x, ry, width, f, pal.ink);
    // Stars beyond the widget's width would be cut to nothing: a huge
    // "max" costs no more than the stars that fit.
    for (std::int64_t i = 1, sx = sx0; i <= mx && sx - x < std::int64_t{width} + 26; ++i, sx += 26)
        draw_text(lay, i <= v ? "[*]" : "[ ]", sat(sx), ry, 28, f, i <= v ? 0xFFF59E0Bu : pal.dim);
    // The end of the full row, worked out rather than taken from the loop, which may stop early.
    // Five stars without a label end at 130, and the box is that wide unless the widget is
    // narrower.
    const std::int64_t sx = sx0 + std::int64_t{26} * mx;
    lay.widget_box(w, x, y, sat(std::min<std::int64_t>(sx - x, width)), h);
    return h;
}

}  // namespace

// Takes "options", then "tabs", then the label text as the list.
std::vector<std::string> tab_options(Layout& lay, const Widget& w) {
    std::vector<std::string> options =
        split_list(lay.opt_text(w, "options", lay.opt_text(w, "tabs", lay.label_text(w))), false);
    if (options.empty()) options = {"Tab 1", "Tab 2"};
    return options;
}

// Must measure with the same font and the same shortening that rating uses for its label, or the
// stars would be drawn over it or away from it.
std::int32_t rating_stars_left(Layout& lay, const Widget& w, std::int32_t width) {
    const std::string l = label_or_option(lay, w);
    if (l.empty()) return 0;
    const FontKey f = ui_font(13, true, false);
    bool cut = false;
    return text_width(ellipsize(l, f, width, cut), f) + 12;
}

// A bound value decides first, then what is stored under the key, and the "checked" flag only when
// neither exists. A stored false thus beats the flag, so a box that starts ticked can be unticked.
bool checkbox_ticked(Layout& lay, const Widget& w) {
    bool b = false;
    if (lay.opt_bool(w, "value", b)) return b;
    bool found = false;
    const bool t = stored_truth(*lay.rt.impl, widget_key(w), found);
    return found ? t : has_flag(w, "checked");
}

// Same order as checkbox_ticked, but either "on" or "checked" serves as the starting state.
bool switch_on(Layout& lay, const Widget& w) {
    bool b = false;
    if (lay.opt_bool(w, "value", b)) return b;
    bool found = false;
    const bool t = stored_truth(*lay.rt.impl, widget_key(w), found);
    return found ? t : has_flag(w, "on") || has_flag(w, "checked");
}

void install_button_kinds() {
    static std::once_flag once;
    // Later calls, also from other threads, do nothing, and a call that arrives during the first
    // one waits for it to finish.
    std::call_once(once, [] {
        set_kind_layout("button", button);
        set_kind_layout("menu", menu_button);
        for (const char* k : {"checkbox", "check"}) set_kind_layout(k, checkbox);
        for (const char* k : {"switch", "toggle"}) set_kind_layout(k, switch_kind);
        for (const char* k : {"tabs", "segmented"}) set_kind_layout(k, tabs);
        for (const char* k : {"select", "dropdown"}) set_kind_layout(k, select);
        set_kind_layout("datepicker", datepicker);
        set_kind_layout("slider", slider);
        for (const char* k : {"rating", "stars"}) set_kind_layout(k, rating);
    });
}

}  // namespace ovex::userland::face
