// Badge, card, progress bar and button.
#include <algorithm>
#include <cmath>

#include "ui/canvas/colors.h"
#include "ui/painters/painter_kit.h"

namespace ovex::userland::velth::painters {

// Each ring costs a fill; past this many nothing a screen shows changes.
constexpr int64_t kMaxShadowBlur = 256;

// The badge has no size of its own: it wraps the measured label with 8 on each side and 3 above
// and below, so the font and size must be the same in both calls. The metric tile uses it as well.
void paint_badge(VelthCanvas& c, double x, double y, std::string_view label, uint32_t bg, uint32_t fg,
                 double radius) {
    CanvasTextMetrics m = text_metrics(label, "ui_small", 12);
    c.fill_round_rect(x, y, m.width + 16, m.height + 6, radius, bg);
    text(c, label, x + 8, y + 3, fg, "ui_small", 12);
}

void paint_card(VelthCanvas& c, double x, double y, double w, double h, double radius, uint32_t bg,
                uint32_t border, int64_t shadow_blur) {
    // Each ring is one pixel smaller per side than the last, and their overlap makes the shadow
    // darker near the card. A blur of 6 gives rings of 3, 2 and 1; zero or less gives none, and
    // the cap of 256 means at most 128 fills.
    for (int64_t n = std::min(shadow_blur, kMaxShadowBlur); n >= 1; n -= 2) {
        const double s = static_cast<double>(n) * 0.5;
        c.fill_round_rect(x - s, y + 3 - s, w + 2 * s, h + 2 * s, radius + s, 0x18000000u);
    }
    // Has to follow the shadow, whose rings are filled shapes that also cover the card's own area.
    c.fill_round_rect(x, y, w, h, radius, bg);
    outline_round_rect(c, x, y, w, h, radius, border, 1);
}

Value bi_draw_badge(Vm&, Args& a, std::string& err) {
    auto cv = begin_call(a, err, "draw_badge", 4, "draw_badge wants (cv, x, y, label, [bg_color, text_color, radius])");
    if (!cv) return make_nil();
    paint_badge(*cv, num_at(a, 1), num_at(a, 2), text_at(a, 3), color_at(a, 4, 0xff0284c7u),
                color_at(a, 5, 0xffffffffu), num_at(a, 6, 6));
    return a[0];
}

Value bi_draw_card(Vm&, Args& a, std::string& err) {
    auto cv = begin_call(a, err, "draw_card", 5,
                         "draw_card wants (cv, x, y, w, h, [radius, bg_color, border_color, shadow_blur])");
    if (!cv) return make_nil();
    paint_card(*cv, num_at(a, 1), num_at(a, 2), num_at(a, 3), num_at(a, 4), num_at(a, 5, 10),
               color_at(a, 6, 0xff1e293bu), color_at(a, 7, 0xff334155u), whole_at(a, 8, 6));
    return a[0];
}

Value bi_draw_progress_bar(Vm&, Args& a, std::string& err) {
    auto cv = begin_call(a, err, "draw_progress_bar", 6,
                         "draw_progress_bar wants (cv, x, y, w, h, percent, [fill_color, bg_color, radius])");
    if (!cv) return make_nil();
    const double x = num_at(a, 1), y = num_at(a, 2), w = num_at(a, 3), h = num_at(a, 4);
    double p = num_at(a, 5);
    // Accepts a fraction or a percentage: 0.45 and 45 both give 0.45. Exactly 1 means full, not
    // one percent, and 250 becomes 2.5 and is then cut to 1.
    if (p > 1) p /= 100;
    if (p > 1) p = 1;
    if (p < 0) p = 0;
    // The default radius is half the height, which gives the bar round ends.
    const double r = num_at(a, 8, h * 0.5);
    cv->fill_round_rect(x, y, w, h, r, color_at(a, 7, 0xff334155u));
    // At one percent or less only the track is drawn, not a sliver of fill.
    if (p > 0.01) cv->fill_round_rect(x, y, w * p, h, r, color_at(a, 6, 0xff3b82f6u));
    return a[0];
}

namespace {

// Converts to HSL, moves the lightness by delta within 0..1 and converts back, so hue and
// saturation are kept as inputs. Alpha is carried over untouched.
uint32_t shift_lightness(uint32_t argb, double delta) {
    Hsl hsl = rgb_to_hsl(static_cast<uint8_t>(argb >> 16), static_cast<uint8_t>(argb >> 8),
                         static_cast<uint8_t>(argb));
    const double l = std::clamp(hsl.l + delta, 0.0, 1.0);
    Rgb8 rgb = hsl_to_rgb(hsl.h, hsl.s, l);
    return (argb & 0xff000000u) | (uint32_t(rgb.r) << 16) | (uint32_t(rgb.g) << 8) | rgb.b;
}

}  // namespace

Value bi_draw_button(Vm&, Args& a, std::string& err) {
    auto cv = begin_call(a, err, "draw_button", 6, "draw_button wants (cv, x, y, w, h, label, [variant, state])");
    if (!cv) return make_nil();
    const double x = num_at(a, 1), y = num_at(a, 2), w = num_at(a, 3), h = num_at(a, 4);
    const std::string label = text_at(a, 5);
    const std::string variant = word_at(a, 6, "primary"), state = word_at(a, 7, "normal");
    // These are the primary colours, which also serve for an unknown variant name. A border of 0
    // means no outline.
    uint32_t bg = 0xff2563ebu, fg = 0xffffffffu, border = 0;
    if (variant == "secondary") bg = 0xff334155u, border = 0xff475569u;
    else if (variant == "danger") bg = 0xffdc2626u;
    else if (variant == "ghost") bg = 0, fg = 0xff94a3b8u, border = 0xff475569u;
    else if (variant == "success") bg = 0xff16a34au;
    // Runs after the variant is chosen, so hover and pressed follow each variant's own colour. The
    // ghost background has zero alpha, and that stays zero. Any other state leaves the colour
    // alone.
    if (state == "hover") bg = shift_lightness(bg, 0.08);
    else if (state == "active" || state == "pressed") bg = shift_lightness(bg, -0.08);
    VelthCanvas& c = *cv;
    c.fill_round_rect(x, y, w, h, 6, bg);
    // Tests the alpha byte, so only the secondary and ghost variants get an outline.
    if (border >> 24) outline_round_rect(c, x, y, w, h, 6, border, 1);
    CanvasTextMetrics m = text_metrics(label, "ui_bold", 14);
    // Centres the label by its measured size. A label wider than the button gets a negative offset
    // and sticks out equally on both sides.
    text(c, label, x + (w - m.width) * 0.5, y + (h - m.height) * 0.5, fg, "ui_bold", 14);
    return a[0];
}

}  // namespace ovex::userland::velth::painters
