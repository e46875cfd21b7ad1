// Toasts and the level notice: short messages stacked at the top centre of
// the pane, each sliding in, expiring after a time set by its kind and
// fading out; and one level notice (icon, label, bar, percentage) below.
#include "ui/face/toasts.h"

#include <algorithm>
#include <cmath>

#include "ui/face/kinds_pictures.h"
#include "ui/face/kinds_status.h"
#include "ui/face/layout.h"
#include "ui/face/paint_routines.h"
#include "ui/face/rasterize.h"
#include "ui/face/statements.h"
#include "ui/icons/icon_names.h"

namespace ovex::userland::face {

namespace {

// Keeps a list of toasts and one level notice in the runtime's state and draws both from it.
// notify, show_level and the hooked say statement just record texts, start times and end times, in
// milliseconds of the face clock. layout_toasts does the ageing: it marks what has run out as
// dismissed, erases what has finished fading, draws the rest and hands the next free y to
// layout_level. The animating flag is raised during fades and for as long as the level notice
// shows.
constexpr double kFadeMs = 180;

// A dismissal time; 0 stands for "shown", so a face clock still at 0
// (nothing has advanced it yet) is stored just above it.
double dismiss_at(double clock) { return clock > 0 ? clock : 1e-9; }

// Replaces the top byte, so the colour's own alpha is dropped, not scaled: 0xff3366cc with 0x55
// gives 0x553366cc.
std::uint32_t rgb_with_alpha(std::uint32_t colour, std::uint32_t alpha) {
    return (colour & 0xffffffu) | alpha << 24;
}

// The hook gets the kind first while push_toast takes the text first, so the two swap here. The 0
// asks for the kind's own duration.
void say_toast(Runtime::Impl& state, const std::string& kind, const std::string& text) {
    state.push_toast(text, kind, 0);
}

// Runs the notice's whole life from the clock: past its end it is dismissed, fades for kFadeMs and
// is then hidden until show_level starts it anew. y is where the toast stack ended, so the notice
// moves up as toasts leave.
void layout_level(Layout& lay, std::int32_t W, std::int32_t y) {
    Runtime::Impl& st = *lay.rt.impl;
    LevelNotice& lv = st.level_shown;
    if (!lv.shown) return;
    const double clock = st.now;
    if (lv.dismissed == 0 && clock >= lv.end) lv.dismissed = dismiss_at(clock);
    const double appear = std::clamp((clock - lv.start) / kFadeMs, 0.0, 1.0);
    // Stays at 1 until dismissal, then falls to 0: 45 ms later it is 1 - 45 / 180 = 0.75.
    const double vanish = lv.dismissed != 0 ? std::clamp(1 - (clock - lv.dismissed) / kFadeMs, 0.0, 1.0) : 1.0;
    if (lv.dismissed != 0 && vanish <= 0) {
        lv.shown = false;
        return;
    }
    st.animating = 1;
    const Palette& pal = current_palette();
    // Taking the smaller factor lets a notice dismissed while still arriving turn back without a
    // jump. At 0.75 it sits 6 pixels above its place.
    const std::int32_t t = y - static_cast<std::int32_t>((1 - std::min(vanish, appear)) * 24);
    const std::int32_t N = std::min(360, W - 24), n = (W - N) / 2;
    push_halo(lay.items, n, t, N, 52, 14);
    lay.push_round_rect(n, t, N, 52, 14, pal.panel);
    lay.push_round_outline(n, t, N, 52, 14, pal.edge);
    push_icon(lay.items, n + 16, t + 15, 22, lv.icon, pal.accent);
    const FontKey pct_font = ui_font(14, true, false);
    const std::string pct = std::to_string(std::lround(lv.level * 100)) + "%";
    std::int32_t b = n + 50;
    bool cut = false;
    if (!lv.label.empty()) {
        const FontKey label_font = ui_font(13, false, false);
        lay.push_text_fit(lv.label, n + 50, t + (50 - line_height(label_font)) / 2, 90, label_font, pal.dim, nullptr,
                          cut);
        b = n + 146;
    }
    // The bar ends 62 pixels short of the right edge to leave room for the percentage. At the full
    // width of 360 it is 248 long, or 152 beside a label; the floor of 40 keeps the width positive
    // in a narrow pane.
    const std::int32_t B = std::max(40, N + n - b - 62);
    lay.push_round_rect(b, t + 22, B, 8, 4, rgb_with_alpha(pal.dim, 0x55));
    const long fill = std::lround(B * lv.level);
    // A small level still gets 8 pixels, twice the corner radius, so the rounded ends have room.
    if (fill > 0) lay.push_round_rect(b, t + 22, std::max(8L, fill), 8, 4, pal.accent);
    lay.push_text_fit(pct, n + N - 56, t + (50 - line_height(pct_font)) / 2, 48, pct_font, pal.ink, nullptr, cut);
}

}  // namespace

// Stored kinds are thus one of four words, and the duration and colour choices can end in a plain
// default.
std::string toast_kind(const std::string& kind) {
    return kind == "ok" || kind == "warn" || kind == "bad" ? kind : std::string("info");
}

double toast_seconds(const std::string& kind, double seconds) {
    if (seconds > 0) return seconds;
    return kind == "bad" ? 10 : kind == "warn" ? 6 : 3;
}

double level_seconds(double seconds) { return seconds > 0 ? seconds : 1.5; }

// A repeat of a text still on show renews that toast's kind and expiry but leaves its start alone,
// so it keeps its place and does not slide in again.
void Runtime::Impl::push_toast(const std::string& text, const std::string& kind_in, double seconds) {
    const std::string kind = toast_kind(kind_in);
    // A NaN or negative duration takes the kind's own.
    if (!(seconds > 0)) seconds = toast_seconds(kind, 0);
    for (Toast& t : toasts) {
        // A toast already fading does not match, so its text comes back as a new toast.
        if (t.dismissed == 0 && t.text == text) {
            t.kind = kind;
            t.expiry = now + seconds * 1000;
            return;
        }
    }
    std::size_t shown = 0;
    for (const Toast& t : toasts) shown += t.dismissed == 0;
    // With four on show, the first undismissed one starts its fade; it is the oldest, as new
    // toasts go to the back. It is marked, not erased, so the list can briefly hold more than
    // four.
    if (shown > 3) {
        for (Toast& t : toasts) {
            if (t.dismissed == 0) {
                t.dismissed = dismiss_at(now);
                break;
            }
        }
    }
    Toast t;
    t.serial = next_toast++;
    t.text = text;
    t.kind = kind;
    t.start = now;
    t.expiry = now + seconds * 1000;
    toasts.push_back(std::move(t));
}

void Runtime::notify(const std::string& text, const std::string& kind, double seconds) {
    if (!impl || text.empty()) return;
    impl->push_toast(text, kind, seconds);
}

void Runtime::show_level(double value, const std::string& icon, const std::string& label, double seconds) {
    if (!impl) return;
    LevelNotice& lv = impl->level_shown;
    // A hidden or fading notice slides in afresh. One in full view keeps its start and just takes
    // the new content and end time.
    if (!lv.shown || lv.dismissed > 0) {
        lv.start = impl->now;
        lv.dismissed = 0;
    }
    lv.shown = true;
    // NaN would slip through clamp, whose comparisons are false for it, and reach lround in
    // layout_level.
    lv.level = std::isnan(value) ? 0 : std::clamp(value, 0.0, 1.0);
    lv.icon = icon.empty() ? std::string("play") : icon;
    lv.label = label;
    lv.end = impl->now + 1000 * level_seconds(seconds);
}

void install_toast_hooks() {
    set_toast_fn(&say_toast);
    set_icon_lookup([](const std::string& name) { return velth::icon_id(name); });
}

void layout_toasts(Layout& lay) {
    Runtime::Impl& st = *lay.rt.impl;
    const double clock = st.now;
    for (Toast& t : st.toasts) {
        if (t.dismissed == 0 && t.expiry > 0 && t.expiry <= clock) t.dismissed = dismiss_at(clock);
    }
    std::erase_if(st.toasts, [&](const Toast& t) { return t.dismissed != 0 && clock - t.dismissed >= kFadeMs; });

    const Palette& pal = current_palette();
    const std::int32_t W = lay.pane_w;
    const std::int32_t T = std::min(560, W - 24), x = (W - T) / 2;
    const FontKey font = ui_font(14, false, false);
    std::int32_t y = 12;
    for (Toast& t : st.toasts) {
        const double appear = std::clamp((clock - t.start) / kFadeMs, 0.0, 1.0);
        const double vanish = t.dismissed != 0 ? std::clamp(1 - (clock - t.dismissed) / kFadeMs, 0.0, 1.0) : 1.0;
        const double k = std::min(appear, vanish);
        if (k < 1) st.animating = 1;
        const std::uint32_t c = t.kind == "ok" ? pal.ok : t.kind == "warn" ? pal.warn : t.kind == "bad" ? pal.bad
                                                                                                         : pal.accent;
        const std::int32_t top = y - static_cast<std::int32_t>((1 - k) * 24);
        // Remembers where this toast's shapes begin, as their height is known only after the text
        // is wrapped.
        const std::size_t first = lay.items.size();
        push_halo(lay.items, x, top, T, 40, 10);
        lay.push_round_rect(x, top, T, 40, 10, pal.panel);
        lay.push_round_rect(x + 6, top + 8, 4, 24, 2, c);
        lay.push_round_outline(x, top, T, 40, 10, rgb_with_alpha(c, 0x99));
        push_icon(lay.items, x + 14, top + 12, 18, t.kind == "ok" ? "check" : t.kind == "info" ? "sparkle" : "flag",
                  c);
        const std::int32_t P = lay.wrap_paragraph(t.text, x + 42, top + 11, T - 56, font, pal.ink, nullptr, 0, 4);
        const std::int32_t h = P + 22 > 40 ? P + 22 : 40;
        // Stretches the shapes pushed first, which must stay in the order halo, panel, stripe,
        // outline with one item each. A wrapped height P of 54 gives h = 76: the halo grows by 36
        // and the stripe becomes 60 tall.
        if (h > 40) {
            lay.items[first].h += P - 18;
            lay.items[first + 1].h = h;
            lay.items[first + 2].h = h - 16;
            lay.items[first + 3].h = h;
        }
        t.x = x;
        t.y = top;
        t.w = T;
        t.h = h;
        // Advancing by the toast's own factor opens and closes its gap gradually: a 40-pixel toast
        // at half strength moves the next one down by 24.
        y += static_cast<std::int32_t>((h + 8) * k);
    }
    layout_level(lay, W, y);
}

}  // namespace ovex::userland::face
