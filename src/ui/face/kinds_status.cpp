// Badges, tiles, rings, signal bars, icons, sparklines and charts, progress
// bars, gauges and scrubbers. Display only: the one state kept is the
// count-up memory of tiles; a scrubber's drags belong to pointer input.
#include "ui/face/kinds_status.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "ui/face/layout.h"
#include "ui/face/paint_routines.h"
#include "ui/face/rasterize.h"
#include "ui/face/theme.h"

namespace ovex::userland::face {

namespace {

// Lays out the small status widgets. Each layout function reads a widget's options, turns its
// value into a fraction through unit, pushes shapes and then text onto the Layout, and returns the
// height it used so that the caller can place what comes next. Shapes are pushed back to front, so
// the order of the pushes is part of the picture. State that outlasts one layout sits in the
// runtime behind lay.rt.impl, where badge and tile also raise the animating flag while their look
// depends on the clock. install_status_kinds ties the functions to kind names, and functions
// shared by two kinds tell them apart by w.kind.
const std::string kEmpty;

// Swaps the top byte and keeps the three colour bytes: 0xff336699 with alpha 0x26 becomes
// 0x26336699. The shift binds tighter than the bitwise or, so only alpha is moved.
std::uint32_t with_alpha_byte(std::uint32_t colour, std::uint32_t alpha) {
    return (colour & 0xffffffu) | alpha << 24;
}

// A fraction in 0..1; NaN (from a NaN or infinite value) reads as 0.
double unit(double p) { return std::isnan(p) ? 0.0 : std::clamp(p, 0.0, 1.0); }

// The whole-number part of a coordinate, within the int range; NaN is 0.
std::int64_t trunc64(double v) {
    // std::clamp passes NaN through and converting NaN to an integer is undefined, so it has to be
    // caught before the cast.
    if (std::isnan(v)) return 0;
    return static_cast<std::int64_t>(std::clamp(v, -1e15, 1e15));
}

// The default stands in only for an empty option. Text that strtod cannot read gives 0, not def.
double plain_number(const Widget& w, const char* name, double def) {
    const std::string& t = w.opt(name, kEmpty);
    return t.empty() ? def : std::strtod(t.c_str(), nullptr);
}

void widget_box(Layout& lay, const Widget& w, std::int32_t x, std::int32_t y, std::int32_t width,
                std::int32_t height) {
    lay.widget_box(w, x, y, width, height);
}

// Returns what push_text_fit reports, which progress, gauge and scrubber use as the height of the
// caption row. Whether the text was cut is dropped here, as no caller needs it.
std::int32_t draw_text(Layout& lay, const std::string& text, std::int32_t x, std::int32_t y, std::int32_t width,
                       const FontKey& font, std::uint32_t colour, const Widget* w = nullptr) {
    bool cut = false;
    return lay.push_text_fit(text, x, y, width, font, colour, w, cut);
}

// ------------------------------------------------------------------ badge

std::int32_t badge(Layout& lay, const Widget& w, std::int32_t x, std::int32_t y, std::int32_t width, std::int32_t,
                   std::uint32_t) {
    const Palette& pal = current_palette();
    Runtime::Impl& st = *lay.rt.impl;
    // The first source that has a value wins: text, then label, then the widget's own label text.
    std::string t = lay.opt_text(w, "text", lay.opt_text(w, "label", lay.label_text(w)));
    const bool is_status = w.kind == "status";
    // Only a status invents a word when it has no text, taking the first flag set in this order; a
    // plain badge stays blank.
    if (is_status && t.empty()) {
        t = has_flag(w, "ok")                            ? "OK"
            : has_flag(w, "warn")                        ? "WARN"
            : has_flag(w, "err") || has_flag(w, "bad") ? "ERR"
                                                         : "ACTIVE";
    }
    const std::string tone = lay.opt_text(w, "accent", lay.opt_text(w, "color", kEmpty));
    std::uint32_t c;
    // Flags and tone names are tested together, level by level, so ok beats warn and warn beats
    // bad whichever way each was given. A widget flagged ok with the accent "bad" is painted in
    // the ok colour.
    if (has_flag(w, "ok") || tone == "ok") c = pal.ok;
    else if (has_flag(w, "warn") || tone == "warn") c = pal.warn;
    else if (has_flag(w, "bad") || has_flag(w, "err") || tone == "bad" || tone == "err") c = pal.bad;
    else if (!tone.empty()) c = colour_by_name(tone, pal.accent);
    else c = pal.accent;

    const std::int32_t h = opt_int(w, "height", 24);
    const FontKey font = ui_font(12, true, false);
    const std::int32_t tw = text_width(t, font);
    const bool dot = has_flag(w, "dot") || is_status;
    // The natural width is the text plus 10 pixels on each side, plus 12 for a dot. A width option
    // can widen the badge but not squeeze the text: with a 40 pixel text and a dot, 60 is raised
    // to 72 while 100 stays 100.
    const std::int32_t n = std::max(opt_int(w, "width", 0), tw + 20 + (dot ? 12 : 0));
    std::int32_t bw;
    // With no usable width from the caller the badge takes its natural size; otherwise it never
    // exceeds the space given, and grow or fill takes all of it.
    if (width < 1) bw = n;
    else if (has_flag(w, "grow") || has_flag(w, "fill")) bw = width;
    else bw = std::min(n, width);

    // The theme counts as dark by the middle colour byte of the background alone: 0x101820 gives
    // 0x18, or 24, which is dark. The choice sets the fill strength, the outline and the text
    // colour together.
    const bool dark = ((pal.bg >> 8) & 0xffu) <= 128;
    const std::uint32_t A = dark ? 0x26 : 0x1f;
    const std::uint32_t f = with_alpha_byte(c, A);
    const std::int32_t r = opt_int(w, "radius", h / 2);
    lay.push_round_rect(x, y, bw, h, r, f);
    lay.push_round_outline(x, y, bw, h, r, dark ? c : with_alpha_byte(c, 0x59));
    std::int32_t tx;
    if (dot) {
        tx = x + 22;
        if (has_flag(w, "pulse")) {
            st.animating = 1;
            // The phase u runs from 0 to 1 every 1100 units of the clock. Halfway, at u = 0.5, the
            // halo has radius 6 and alpha 55; over a cycle it grows from 3, the dot's own radius,
            // to 9 while fading.
            const double q = st.now / 1100;
            const double u = q - std::floor(q);
            const std::int32_t g = static_cast<std::int32_t>(std::lround(6 * u)) + 3;
            const long a = std::lround(110 * (1 - u));
            // Near the end of a cycle the alpha rounds to 0, and the invisible halo is not pushed.
            if (a != 0)
                lay.push_round_rect(x + 13 - g, y + h / 2 - g, 2 * g, 2 * g, g,
                                    with_alpha_byte(c, static_cast<std::uint32_t>(a)));
        }
        lay.push_round_rect(x + 10, y + (h - 6) / 2, 6, 6, 3, c);
    } else {
        tx = x + (bw - tw) / 2;
    }
    // Works out the opaque colour the translucent fill gives over the panel, channel by channel,
    // so the text can be checked against what is really behind it. With panel 32, colour 200 and A
    // = 38 a channel is (32 * 217 + 200 * 38) / 255 = 57.
    std::uint32_t m = 0xff000000u;
    for (int shift : {16, 8, 0}) {
        const std::uint32_t p = (pal.panel >> shift) & 0xffu, q = (c >> shift) & 0xffu;
        m |= ((p * (255 - A) + q * A) / 255) << shift;
    }
    const std::uint32_t ink = readable_colour(dark ? pal.ink : c, m);
    // The text may run to 10 pixels from the right edge. At the natural width this leaves exactly
    // tw, with or without the dot, so changing 22, 12 or 20 above means changing this too.
    draw_text(lay, t, tx, y + (h - line_height(font) - 2) / 2 + 1, bw + x - tx - 10, font, ink);
    widget_box(lay, w, x, y, bw, h);
    return h;
}

// ------------------------------------------------------------------- tile

bool counts_up(const std::string& v) {
    // Accepts only whole numbers with an optional leading minus; "-", "3.5" and "1,200" are shown
    // as they stand. At most 15 characters also keeps the value within what a double holds
    // exactly.
    if (v.empty() || v.size() > 15) return false;
    for (std::size_t i = 0; i < v.size(); ++i) {
        const char ch = v[i];
        if (ch >= '0' && ch <= '9') continue;
        if (i == 0 && ch == '-' && v.size() > 1) continue;
        return false;
    }
    return true;
}

// Cubic ease: fast at first, slow at the end. At t = 0.5 it has already covered 0.875 of the way.
double ease_out(double t) { return 1 - std::pow(1 - t, 3); }

std::int32_t tile(Layout& lay, const Widget& w, std::int32_t x, std::int32_t y, std::int32_t width, std::int32_t,
                  std::uint32_t) {
    const Palette& pal = current_palette();
    Runtime::Impl& st = *lay.rt.impl;
    std::string v = lay.opt_text(w, "value", kEmpty);
    std::string label = lay.opt_text(w, "label", kEmpty);
    if (label.empty()) label = w.label;
    const std::string tone = lay.opt_text(w, "accent", kEmpty);
    // Only these three tones tint the background. "accent" and named colours change the value's
    // ink and the icon, not the panel.
    const bool toned = tone == "warn" || tone == "bad" || tone == "ok";
    std::uint32_t vc;
    if (tone == "warn") vc = pal.warn;
    else if (tone == "bad") vc = pal.bad;
    else if (tone == "ok") vc = pal.ok;
    else if (tone == "accent") vc = pal.accent;
    else if (!tone.empty()) vc = colour_by_name(tone, pal.ink);
    else vc = pal.ink;

    const std::int32_t s = opt_int(w, "size", 26);
    const std::int32_t given = opt_int(w, "height", 0);
    // A height below 1 counts as not given. The default grows with the value's font: size 26 gives
    // 84, size 40 gives 98.
    const std::int32_t H = given >= 1 ? given : std::max(s + 58, 84);
    const std::int32_t r = opt_int(w, "radius", 8);
    if (has_flag(w, "shadow")) push_halo(lay.items, x, y, width, H, r);
    lay.fill_background(w, x, y, width, H, r, toned ? mix_colour(pal.panel, vc, 0.07) : pal.panel);
    lay.push_round_outline(x, y, width, H, r,
                           tone == "warn" || tone == "bad" ? mix_colour(pal.edge, vc, 0.55) : pal.edge);
    const FontKey big = ui_font(s, true, false);
    const std::string& icon = w.opt("icon", kEmpty);
    if (!icon.empty()) {
        const std::int32_t g = (line_height(big) - 18) / 2;
        push_icon(lay.items, x + width - 36, y + std::max(0, g) + 12, 20, icon, vc == pal.ink ? pal.dim : vc);
    }
    if (counts_up(v)) {
        const double n = std::strtod(v.c_str(), nullptr);
        // The count is remembered under the label as given, before the upper-case copy is made, so
        // a tile whose label changes starts a fresh entry.
        Runtime::Impl::TileCount& e = st.tile_counts[label];
        // On first sight shown and target are equal, so the number appears at once instead of
        // counting up from 0.
        if (!e.initialised) {
            e.shown = e.target = n;
            e.initialised = true;
        }
        // A new target may arrive in mid-count, so the number now on display is folded into shown
        // before target and start are overwritten. Going from 0 to 100 and changed to 200 after
        // 225 units, shown becomes 87.5 and the count goes on from there without a jump.
        if (n != e.target) {
            const double t = std::clamp((st.now - e.start) / 450, 0.0, 1.0);
            e.shown += (e.target - e.shown) * ease_out(t);
            e.target = n;
            e.start = st.now;
        }
        // Computed afresh because start may just have moved. Once t reaches 1, v keeps the
        // widget's own text, so the final display is not reformatted.
        const double t = std::clamp((st.now - e.start) / 450, 0.0, 1.0);
        if (t < 1) {
            st.animating = 1;
            v = std::to_string(std::llround(e.shown + (e.target - e.shown) * ease_out(t)));
        }
    }
    // The text starts 16 pixels in. With an icon it stops 40 pixels from the right edge, 4 short
    // of the icon; without one it gets the full width less 16 on each side.
    draw_text(lay, v, x + 16, y + 12, width - 56 + (icon.empty() ? 24 : 0), big, vc);
    std::string U = label;
    // Only ASCII letters are raised, so the bytes of multi-byte UTF-8 characters pass through
    // unharmed.
    for (char& ch : U) {
        if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 'a' + 'A');
    }
    const std::string sub = lay.opt_text(w, "sub", kEmpty);
    // The foot of the tile belongs to sub when there is one, and the label then moves up under the
    // value; otherwise the label takes the foot.
    if (!sub.empty()) {
        draw_text(lay, U, x + 16, y + line_height(big) + 16, width - 32, ui_font(11, true, false), pal.dim);
        draw_text(lay, sub, x + 16, y + H - 24, width - 32, ui_font(11, false, false), pal.dim);
    } else {
        draw_text(lay, U, x + 16, y + H - 30, width - 32, ui_font(11, true, false), pal.dim);
    }
    return H;
}

// ------------------------------------------------------------------- ring

std::int32_t ring(Layout& lay, const Widget& w, std::int32_t x, std::int32_t y, std::int32_t width, std::int32_t,
                  std::uint32_t) {
    const Palette& pal = current_palette();
    const std::int32_t s = std::min(width, opt_int(w, "size", 160));
    const std::int32_t k = opt_int(w, "thickness", std::max(6, s / 12));
    const double lo = plain_number(w, "min", 0), hi = plain_number(w, "max", 100);
    const double value = std::strtod(w.opt("value", "0").c_str(), nullptr);
    // An empty, reversed or NaN range fails the test and draws an empty ring, which also keeps the
    // division away from zero.
    const double p = hi > lo ? unit((value - lo) / (hi - lo)) : 0.0;
    const std::int32_t rx = x + (width - s) / 2;
    push_draw_item(lay.items, 11, rx, y, s, s, k, pal.edge);
    // The item carries the fraction as an integer in ten-thousandths, 0.425 as 4250. This line and
    // the next edit the last item in the list, so nothing may be pushed between them and
    // push_draw_item.
    lay.items.back().extra = static_cast<std::int32_t>(std::lround(10000 * p));
    set_item_colour2(lay.items.back(), colour_by_name(w.opt("accent", kEmpty), pal.accent));
    const std::string t = lay.opt_text(w, "text", w.opt("value", kEmpty));
    const FontKey tf = ui_font(std::max(14, s / 5), true, false);
    const std::int32_t lh = line_height(tf);
    const std::string& sub = w.opt("sub", kEmpty);
    const FontKey sf = ui_font(std::max(10, s / 14), true, false);
    const std::int32_t sh = sub.empty() ? 0 : line_height(sf) + 2;
    // Centres the value and sub as one block. With s = 160 and a line height of 38, the value
    // starts 60 pixels down alone, and 52 down when sub takes 15.
    const std::int32_t ty = y + (s - sh - lh - 2) / 2;
    draw_text(lay, t, rx + (s - text_width(t, tf)) / 2, ty, s, tf, pal.ink);
    if (!sub.empty()) draw_text(lay, sub, rx + (s - text_width(sub, sf)) / 2, ty + lh + 2, s, sf, pal.dim);
    return s;
}

// ----------------------------------------------------------------- signal

std::int32_t signal(Layout& lay, const Widget& w, std::int32_t x, std::int32_t y, std::int32_t, std::int32_t,
                    std::uint32_t) {
    const Palette& pal = current_palette();
    const std::int32_t s = opt_int(w, "size", 18);
    const double lo = plain_number(w, "min", -80), hi = plain_number(w, "max", -40);
    const double value = std::strtod(w.opt("value", "0").c_str(), nullptr);
    const double p = hi > lo ? unit((value - lo) / (hi - lo)) : 0.0;
    // Any started quarter lights a bar: with the default range -60 gives 4 * 0.5 = 2 bars and -59
    // gives 2.1, so 3. The small subtraction keeps a rounding error just above a whole number from
    // lighting one more.
    const int n = static_cast<int>(std::ceil(4 * p - 1e-9));
    const std::uint32_t c = n >= 3 ? pal.ok : n == 2 ? pal.accent : n == 1 ? pal.warn : pal.bad;
    const std::int32_t bw = std::max(2, s / 5), g = std::max(1, s / 12);
    for (int i = 0; i < 4; ++i) {
        // Bars rise in quarters of the size and share one baseline: 18 gives 4, 9, 13 and 18. The
        // product is taken in 64 bits so a large size cannot overflow it.
        const std::int32_t bh = static_cast<std::int32_t>(std::int64_t{s} * (i + 1) / 4);
        lay.push_round_rect(x + i * (bw + g), y + s - bh, bw, bh, 1, i < n ? c : pal.edge);
    }
    return s;
}

// ------------------------------------------------------------------- icon

std::int32_t icon(Layout& lay, const Widget& w, std::int32_t x, std::int32_t y, std::int32_t, std::int32_t,
                  std::uint32_t) {
    const Palette& pal = current_palette();
    const std::int32_t s = opt_int(w, "size", 20);
    const std::uint32_t c = colour_by_name(w.opt("color", w.opt("accent", kEmpty)), pal.ink);
    const std::string name = lay.opt_text(w, "name", lay.label_text(w));
    if (has_flag(w, "chip")) {
        const std::int32_t r = opt_int(w, "radius", std::max(4, s / 4));
        lay.push_round_rect(x, y, s, s, r, mix_colour(pal.panel, c, 0.16));
        lay.push_round_outline(x, y, s, s, r, mix_colour(pal.edge, c, 0.4));
        // The chip insets the icon by a fifth on each side, at least 3 pixels: size 20 leaves a 12
        // pixel icon.
        const std::int32_t q = std::max(3, s / 5);
        push_icon(lay.items, x + q, y + q, s - 2 * q, name, c);
    } else {
        push_icon(lay.items, x, y, s, name, c);
    }
    return s;
}

// ------------------------------------------------------ sparkline, chart

std::vector<double> series(Layout& lay, const Widget& w) {
    // "values" is read only when "data" is nil; a "data" that is present but empty still wins and
    // gives no points.
    Value v = lay.opt_value(w, "data");
    if (v.is_nil()) v = lay.opt_value(w, "values");
    std::vector<double> out;
    if (v.tag == Value::kList) {
        if (v.list)
            for (const Value& e : *v.list) out.push_back(e.to_number());
    } else if (v.tag == Value::kText && !v.text.empty()) {
        std::size_t at = 0;
        // The last piece ends at the text's size, which puts at one past it and ends the loop.
        // Blank pieces are skipped, so "3,,5" gives two points, while a piece that is not a number
        // counts as 0.
        while (at <= v.text.size()) {
            std::size_t comma = v.text.find(',', at);
            if (comma == std::string::npos) comma = v.text.size();
            const std::string piece = trim(v.text.substr(at, comma - at));
            if (!piece.empty()) out.push_back(std::atof(piece.c_str()));
            at = comma + 1;
        }
    }
    return out;
}

std::int32_t chart(Layout& lay, const Widget& w, std::int32_t x, std::int32_t y, std::int32_t width, std::int32_t,
                   std::uint32_t) {
    const Palette& pal = current_palette();
    const std::int32_t H = opt_int(w, "height", 36);
    const std::vector<double> vals = series(lay, w);
    lay.push_round_rect(x, y, width, H, 6, pal.panel);
    lay.push_round_outline(x, y, width, H, 6, pal.edge);
    widget_box(lay, w, x, y, width, H);
    // The empty panel is already drawn and still takes its height. Needing two points also keeps
    // count - 1, a divisor further down, above zero.
    if (vals.size() < 2 || width <= 16 || H <= 10) return H;
    double lo = *std::min_element(vals.begin(), vals.end()), hi = *std::max_element(vals.begin(), vals.end());
    // Given limits replace those of the data, and points beyond them are held at the plot's edge
    // by level_y.
    if (!w.opt("min", kEmpty).empty()) lo = lay.opt_value(w, "min").to_number();
    if (!w.opt("max", kEmpty).empty()) hi = lay.opt_value(w, "max").to_number();
    double R = hi - lo;
    // Written as a negation so that NaN is caught too. Flat data gets a span of 1 and, without a
    // min option, runs along the bottom.
    if (!(R > 1e-5)) R = 1;
    const std::uint32_t c = lay.widget_colour(w, pal.accent);
    const bool spark = w.kind == "sparkline";
    // level_y captures these by reference, so it may only be called once the branch below has set
    // top and ph.
    std::int64_t px, top, pw, ph;
    const std::int64_t count = static_cast<std::int64_t>(vals.size());
    // The height of value v above the plot's bottom, kept inside the plot.
    auto level_y = [&](double v) {
        const std::int64_t up = trunc64((v - lo) / R * static_cast<double>(ph));
        return std::clamp(top + ph - up, top, top + ph);
    };
    if (spark) {
        px = x + 8;
        top = y + 6;
        pw = width - 16;
        ph = H - 12;
    } else {
        const std::string prefix = lay.opt_text(w, "prefix", kEmpty);
        const FontKey f = ui_font(10, false, false);
        const std::string a = prefix + format_number_grouped(hi), b = prefix + format_number_grouped(lo);
        // The plot begins to the right of the wider of the two limit labels, so long numbers or a
        // long prefix narrow the curve.
        const std::int32_t lw = std::max(text_width(a, f), text_width(b, f)) + 12;
        draw_text(lay, a, x + 8, y + 6, lw, f, pal.dim);
        draw_text(lay, b, x + 8, y + H - line_height(f) - 8, lw, f, pal.dim);
        px = std::int64_t{x} + lw + 8;
        top = y + 10;
        pw = std::int64_t{width} - lw - 16;
        ph = H - 20;
        if (pw > 2) {
            const std::uint32_t area = mix_colour(pal.panel, c, 0.14);
            for (std::int64_t j = 0; j <= pw; ++j) {
                // Maps pixel column j to a place in the series and blends its two neighbours. With
                // 5 points and pw = 100, column 30 gives q = 1.2, which is 0.8 of vals[1] plus 0.2
                // of vals[2].
                const double q = static_cast<double>(count - 1) * static_cast<double>(j) / static_cast<double>(pw);
                // At the last column q equals count - 1; holding i at count - 2 makes fr 1, which
                // gives the last value without reading past the end.
                const std::int64_t i = std::min<std::int64_t>(static_cast<std::int64_t>(std::floor(q)), count - 2);
                const double fr = q - static_cast<double>(i);
                const double v = (1 - fr) * vals[static_cast<std::size_t>(i)] + fr * vals[static_cast<std::size_t>(i + 1)];
                const std::int64_t vy = level_y(v);
                lay.push_rect(static_cast<std::int32_t>(px + j), static_cast<std::int32_t>(vy), 1,
                              static_cast<std::int32_t>(top + ph - vy), area);
            }
        }
    }
    // The line is a trail of q x q squares, one per step of the longer
    // axis. Squares stacked in one column are pushed as one rectangle
    // covering the same pixels, so a tall chart's steep segments cost one
    // item per column rather than one per pixel of height.
    const std::int32_t q = spark ? 2 : 3;
    std::int64_t lx = px, ly = level_y(vals[0]);
    for (std::int64_t i = 1; i < count; ++i) {
        // Multiplying before dividing lands the last point exactly on px + pw: for pw = 100 and 4
        // points the offsets are 33, 66 and 100.
        const std::int64_t nx = px + pw * i / (count - 1), ny = level_y(vals[static_cast<std::size_t>(i)]);
        const std::int64_t dx = nx - lx, dy = ny - ly, d = std::max(std::llabs(dx), std::llabs(dy));
        // Two points on the same pixel have no steps, and d is the divisor inside the loop.
        if (d > 0) {
            std::int64_t run_x = lx, run_lo = ly, run_hi = ly;
            auto flush = [&] {
                lay.push_rect(static_cast<std::int32_t>(run_x), static_cast<std::int32_t>(run_lo), q,
                              static_cast<std::int32_t>(run_hi - run_lo + q), c);
            };
            for (std::int64_t k = 1; k <= d; ++k) {
                const std::int64_t sx = lx + k * dx / d, sy = ly + k * dy / d;
                // A run grows only by a directly adjoining row, so the merged rectangle covers no
                // pixel the separate squares would miss. For dx = 2 and dy = 6, steps 1 and 2 join
                // the start's column, and step 3 moves to the next column and starts a new run.
                if (sx == run_x && (sy == run_hi + 1 || sy == run_lo - 1)) {
                    run_lo = std::min(run_lo, sy);
                    run_hi = std::max(run_hi, sy);
                    continue;
                }
                flush();
                run_x = sx;
                run_lo = run_hi = sy;
            }
            // The loop pushes a run only when the next one starts, so the last is still pending
            // here.
            flush();
        }
        lx = nx;
        ly = ny;
    }
    return H;
}

// -------------------------------------------------------- progress, bar

double value_of(Layout& lay, const Widget& w, const char* name, double def) {
    // Unlike plain_number this goes through lay.opt_value, and the default applies only when the
    // result is nil.
    const Value v = lay.opt_value(w, name);
    return v.is_nil() ? def : v.to_number();
}

std::int32_t progress(Layout& lay, const Widget& w, std::int32_t x, std::int32_t y, std::int32_t width,
                      std::int32_t, std::uint32_t) {
    const Palette& pal = current_palette();
    const double v = value_of(lay, w, "value", 0), hi = value_of(lay, w, "max", 100), lo = value_of(lay, w, "min", 0);
    const double p = lo < hi ? unit((v - lo) / (hi - lo)) : 0.0;
    std::string l = lay.label_text(w);
    if (l.empty()) l = lay.opt_text(w, "label", kEmpty);
    const bool is_progress = w.kind == "progress";
    std::int32_t top = y;
    // A progress always has its caption row for the percentage; a bar has one only with a label,
    // so its value text is not shown without it.
    if (!l.empty() || is_progress) {
        std::string vt;
        if (is_progress) {
            // Adding 0.5 before the cut rounds to the nearest percent: 0.426 becomes "43%". p is
            // already within 0 to 1, so the cast cannot overflow.
            vt = std::to_string(static_cast<long long>(100 * p + 0.5)) + "%";
        } else {
            std::string u = lay.opt_text(w, "value", kEmpty);
            if (!u.empty()) {
                char* end = nullptr;
                const double n = std::strtod(u.c_str(), &end);
                // Digits are grouped only when the whole text was read as a number; something like
                // "12 GB" is kept as written.
                if (end == u.c_str() + u.size()) u = format_number_grouped(n);
            }
            vt = lay.opt_text(w, "prefix", kEmpty) + u + lay.opt_text(w, "suffix", kEmpty);
        }
        const FontKey f = ui_font(12, true, false);
        const std::int32_t vw = vt.empty() ? 0 : text_width(vt, f);
        std::int32_t g = 0;
        // The value keeps its full width at the right and the label gets what is left less 8
        // pixels. g ends as the taller of the two and sets where the track starts.
        if (!l.empty()) g = std::max(g, draw_text(lay, l, x, y, std::max(0, width - vw - 8), f, pal.dim));
        if (!vt.empty()) g = std::max(g, draw_text(lay, vt, x + width - vw, y, vw, f, pal.ink));
        top = y + g + 4;
    }
    const std::int32_t th = opt_int(w, "height", 14);
    lay.push_round_rect(x, top, width, th, 4, pal.field);
    lay.push_round_outline(x, top, width, th, 4, pal.line_strong);
    if (p > 0) {
        // A value above the minimum stays visible: 1% of 200 pixels is 2, drawn as 4. At p = 0
        // nothing is filled.
        std::int32_t fw = static_cast<std::int32_t>(width * p);
        if (fw < 5) fw = 4;
        lay.push_round_rect(x, top, fw, th, 4, lay.widget_colour(w, pal.accent));
    }
    widget_box(lay, w, x, y, width, top + th - y);
    return top + th - y;
}

std::int32_t gauge(Layout& lay, const Widget& w, std::int32_t x, std::int32_t y, std::int32_t width, std::int32_t,
                   std::uint32_t) {
    const Palette& pal = current_palette();
    const double v = value_of(lay, w, "value", 0), lo = value_of(lay, w, "min", 0), hi = value_of(lay, w, "max", 100);
    std::string l = lay.label_text(w);
    if (l.empty()) l = lay.opt_text(w, "label", kEmpty);
    std::int32_t top = y;
    if (!l.empty()) {
        const std::string text = lay.opt_text(w, "text", kEmpty);
        // The caption shows the value as given while the fill is limited to the track: 150 of 100
        // reads as 150 over a full bar. A text option replaces the number, but only when there is
        // a label.
        top = y + draw_text(lay, l + "  " + (text.empty() ? number_text(v) : text), x, y, width,
                            ui_font(12, true, false), pal.dim) +
              4;
    }
    const std::int32_t th = opt_int(w, "height", 14);
    lay.push_round_rect(x, top, width, th, 4, pal.field);
    const double p = hi > lo ? unit((v - lo) / (hi - lo)) : 0.0;
    if (p > 0) {
        std::int32_t fw = static_cast<std::int32_t>(width * p);
        if (fw < 5) fw = 4;
        lay.push_round_rect(x, top, fw, th, 4, lay.widget_colour(w, pal.accent));
    }
    return top + th - y;
}

// --------------------------------------------------------------- scrubber

std::int32_t scrubber(Layout& lay, const Widget& w, std::int32_t x, std::int32_t y, std::int32_t width,
                      std::int32_t, std::uint32_t) {
    const Palette& pal = current_palette();
    Runtime::Impl& st = *lay.rt.impl;
    const std::string& key = widget_key(w);
    double v = 0;
    // A value option decides the position by itself. Without one the widget's key is looked up in
    // fields, then states, then lets; the first hit wins, and no hit leaves 0.
    const Value bound = lay.opt_value(w, "value");
    if (!bound.is_nil()) {
        v = bound.to_number();
    } else if (!key.empty()) {
        if (auto f = st.fields.find(key); f != st.fields.end()) v = std::atof(f->second.c_str());
        else if (auto s = st.states.find(key); s != st.states.end()) v = s->second.to_number();
        else if (auto l = st.lets.find(key); l != st.lets.end()) v = l->second.to_number();
    }
    const double lo = value_of(lay, w, "min", 0), hi = value_of(lay, w, "max", 100);
    double d = hi - lo;
    // A range that is empty, reversed or NaN gets a span of 1, so the division below is always
    // defined.
    if (!(d > 1e-4)) d = 1;
    const double p = unit((v - lo) / d);
    const std::int32_t H = opt_int(w, "height", 44);
    std::string l = lay.label_text(w);
    if (l.empty()) l = lay.opt_text(w, "label", kEmpty);
    const std::string rg = lay.opt_text(w, "range", kEmpty);
    std::int32_t ty = y;
    if (!l.empty() || !rg.empty()) {
        // Joins label and range as "label (range)", or uses whichever is there. The number added
        // after it is v before limiting, so it can lie outside the range the knob shows.
        std::string caption = l.empty() ? rg : rg.empty() ? l : l + " (" + rg + ")";
        caption += " [Checkpoint #" + number_text(v) + "]";
        ty = y + draw_text(lay, caption, x, y, width, ui_font(12, true, false), pal.dim) + 4;
    }
    lay.push_round_rect(x, ty + 6, width, 6, 3, pal.field);
    lay.push_round_outline(x, ty + 6, width, 6, 3, pal.line_strong);
    const std::int32_t fw = static_cast<std::int32_t>(width * p);
    if (fw > 0) lay.push_round_rect(x, ty + 6, std::min(fw, width), 6, 3, pal.accent);
    // The knob is 12 wide, so its centre stays 6 pixels inside each end: from 6 to 194 on a track
    // of 200 at x = 0. The outer max makes the left end win when the track is narrower than the
    // knob.
    const std::int32_t kx = std::max(std::min(x + fw, x + width - 6), x + 6);
    lay.push_round_rect(kx - 6, ty + 1, 12, 16, 4, pal.ink);
    lay.push_round_outline(kx - 6, ty + 1, 12, 16, 4, pal.accent);
    // The height is the option's, whatever the caption used; the knob ends 17 pixels below ty, so
    // a smaller height must still leave room for both.
    widget_box(lay, w, x, y, width, H);
    return H;
}

}  // namespace

// Registers each layout function under its kind names. badge, chart and progress serve two kinds
// each and test w.kind for "status", "sparkline" and "progress", so renaming one of those here
// must be matched there; scrubber treats its two names alike.
void install_status_kinds() {
    for (const char* k : {"badge", "status"}) set_kind_layout(k, badge);
    set_kind_layout("tile", tile);
    set_kind_layout("ring", ring);
    set_kind_layout("signal", signal);
    set_kind_layout("icon", icon);
    for (const char* k : {"sparkline", "chart"}) set_kind_layout(k, chart);
    for (const char* k : {"progress", "bar"}) set_kind_layout(k, progress);
    set_kind_layout("gauge", gauge);
    for (const char* k : {"scrubber", "timeline"}) set_kind_layout(k, scrubber);
}

}  // namespace ovex::userland::face
