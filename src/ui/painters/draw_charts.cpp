// Bar chart, donut chart, sparkline and metric tile.
#include <algorithm>
#include <cmath>
#include <numbers>

#include "ui/canvas/colors.h"
#include "ui/painters/painter_kit.h"

namespace ovex::userland::velth::painters {

namespace {

// 4096 chords keep a million-pixel arc within a third of a pixel.
constexpr int64_t kMaxSliceSegments = 4096;

}  // namespace

// Draws one bar per value, scaled to the largest, with optional labels underneath.
Value bi_draw_bar_chart(Vm&, Args& a, std::string& err) {
    auto cv = begin_call(a, err, "draw_bar_chart", 6,
                         "draw_bar_chart wants (cv, x, y, w, h, data_points, [labels, bar_color, bg_color])");
    if (!cv || !want_list(a[5], err, "draw_bar_chart")) return make_nil();
    const auto& data = a[5].as_list();
    // An empty list returns the canvas untouched, without even the background, and keeps the slot
    // width below from dividing by zero.
    if (data.empty()) return a[0];
    VelthCanvas& c = *cv;
    const double x = num_at(a, 1), y = num_at(a, 2), w = num_at(a, 3), h = num_at(a, 4);
    const uint32_t bar = color_at(a, 7, 0xff3b82f6u);
    c.fill_round_rect(x, y, w, h, 8, color_at(a, 8, 0xff1e293bu));
    // Starting at 1 keeps the divisor positive when all values are zero or negative. It also means
    // small data does not fill the chart: a largest value of 0.5 reaches half height.
    double max = 1;
    for (const Value& v : data) max = std::max(max, v.to_real());
    // Each value gets an equal slot, with the bar using the middle 70%. A width of 216 and 4
    // values give slots of 50 and bars of 35, each set in by 7.5.
    const double slot = (w - 16) / static_cast<double>(data.size());
    // Leaves 24 under the bars for labels and 10 free above the tallest. With h at 134 the full
    // height is 100, so 30 out of a largest 60 draws a bar 50 high.
    const double baseline = y + h - 24, full = h - 34;
    const std::vector<Value>* labels = has(a, 6) && is_list(a[6]) ? &a[6].as_list() : nullptr;
    for (size_t i = 0; i < data.size(); ++i) {
        const double bx = x + 8 + static_cast<double>(i) * slot + slot * 0.15;
        const double bh = data[i].to_real() / max * full;
        // A negative value hangs below the baseline.
        c.fill_round_rect(bx, bh < 0 ? baseline : baseline - bh, slot * 0.7, std::fabs(bh), 3, bar);
        // The label list may be shorter than the data; the remaining bars simply go without.
        if (labels && i < labels->size())
            text(c, (*labels)[i].to_text(), bx, baseline + 4, 0xff94a3b8u, "ui_small", 11);
    }
    return a[0];
}

// Draws each value as a ring segment that starts where the previous one ended. Colours come from
// the list where it has an entry, and otherwise from the palette, which repeats after six.
Value bi_draw_donut_chart(Vm&, Args& a, std::string& err) {
    static const uint32_t kPalette[6] = {0xff3b82f6u, 0xff10b981u, 0xfff59e0bu,
                                         0xffef4444u, 0xff8b5cf6u, 0xff06b6d4u};
    auto cv = begin_call(a, err, "draw_donut_chart", 6,
                         "draw_donut_chart wants (cv, cx, cy, outer_r, inner_r, values, [colors])");
    if (!cv || !want_list(a[5], err, "draw_donut_chart")) return make_nil();
    const auto& values = a[5].as_list();
    if (values.empty()) return a[0];
    VelthCanvas& c = *cv;
    const double cx = num_at(a, 1), cy = num_at(a, 2), ro = num_at(a, 3), ri = num_at(a, 4);
    const std::vector<Value>* colors = has(a, 6) && is_list(a[6]) ? &a[6].as_list() : nullptr;
    double total = 0;
    for (const Value& v : values)
        if (v.to_real() > 0) total += v.to_real();
    // Written as a negated comparison so that a NaN total also falls back to 1, as does a total of
    // zero when no value is positive.
    if (!(total >= 0.000001)) total = 1;
    // Minus a quarter turn is the top of the circle; since y grows downwards, slices then run
    // clockwise.
    double start = -std::numbers::pi / 2;
    PointList pts;
    for (size_t i = 0; i < values.size(); ++i) {
        const double sweep = values[i].to_real() / total * 2 * std::numbers::pi;
        uint32_t color = kPalette[i % 6];
        if (colors && i < colors->size()) color = parse_css_color((*colors)[i], color);
        // Half the outer arc length, so about one chord per two pixels, with at least 8 and at
        // most kMaxSliceSegments. A half circle of radius 100 gives 157. The limit is tested
        // before the cast, so a huge value is never converted, and NaN falls through to 8.
        const double want = ro * sweep * 0.5;
        const int64_t s = want >= double(kMaxSliceSegments) ? kMaxSliceSegments
                          : want > 8                        ? static_cast<int64_t>(want)
                                                            : 8;
        pts.clear();
        for (int64_t k = 0; k <= s; ++k) {
            const double t = start + sweep * static_cast<double>(k) / static_cast<double>(s);
            pts.push_back({cx + ro * std::cos(t), cy + ro * std::sin(t)});
        }
        // The inner arc is walked backwards so that the points form one closed band. Walking it
        // forwards would make the outline cross itself.
        for (int64_t k = s; k >= 0; --k) {
            const double t = start + sweep * static_cast<double>(k) / static_cast<double>(s);
            pts.push_back({cx + ri * std::cos(t), cy + ri * std::sin(t)});
        }
        c.fill_path_nonzero(pts, color);
        start += sweep;
    }
    return a[0];
}

void paint_sparkline(VelthCanvas& c, double x, double y, double w, double h, const std::vector<Value>& data,
                     uint32_t line, uint32_t fill, double line_width) {
    const size_t n = data.size();
    // The horizontal step divides by n - 1, so fewer than two points draw nothing.
    if (n < 2) return;
    double lo = data[0].to_real(), hi = lo;
    for (const Value& v : data) lo = std::min(lo, v.to_real()), hi = std::max(hi, v.to_real());
    double range = hi - lo;
    // A flat series would divide by about zero; with a range of 1 it becomes a straight line along
    // the bottom edge.
    if (!(range > 0.000001)) range = 1;
    PointList pts;
    pts.reserve(n + 2);
    // Spreads the points evenly from x to x + w, with the lowest value at y + h and the highest at
    // y. For values 10, 20, 30 and h at 24 they sit at y + 24, y + 12 and y.
    for (size_t i = 0; i < n; ++i)
        pts.push_back({x + static_cast<double>(i) * w / static_cast<double>(n - 1),
                       y + h - (data[i].to_real() - lo) / range * h});
    // Skipped when the fill colour has zero alpha. The two added corners close the shape along the
    // bottom, and it is filled before the line so the line stays on top.
    if (fill >> 24) {
        PointList area = pts;
        area.push_back({x + w, y + h});
        area.push_back({x, y + h});
        c.fill_polygon(area, fill);
    }
    for (size_t i = 0; i + 1 < n; ++i) c.stroke_polyline(&pts[i], 2, false, line, line_width);
}

Value bi_draw_sparkline(Vm&, Args& a, std::string& err) {
    auto cv = begin_call(a, err, "draw_sparkline", 6,
                         "draw_sparkline wants (cv, x, y, w, h, data_points, [line_color, fill_color, line_width])");
    if (!cv || !want_list(a[5], err, "draw_sparkline")) return make_nil();
    paint_sparkline(*cv, num_at(a, 1), num_at(a, 2), num_at(a, 3), num_at(a, 4), a[5].as_list(),
                    color_at(a, 6, 0xff38bdf8u), color_at(a, 7, 0x3038bdf8u), num_at(a, 8, 2));
    return a[0];
}

// Builds the tile from paint_card, paint_badge and paint_sparkline. The card goes first because it
// is filled and would cover the rest.
Value bi_draw_metric_tile(Vm&, Args& a, std::string& err) {
    auto cv = begin_call(a, err, "draw_metric_tile", 7,
                         "draw_metric_tile wants (cv, x, y, w, h, title, value, [unit, delta, delta_good, spark_data])");
    if (!cv) return make_nil();
    VelthCanvas& c = *cv;
    const double x = num_at(a, 1), y = num_at(a, 2), w = num_at(a, 3), h = num_at(a, 4);
    const std::string unit = word_at(a, 7, ""), delta = word_at(a, 8, "");
    const bool good = flag_at(a, 9, true);
    paint_card(c, x, y, w, h, 10, 0xff1e293bu, 0xff334155u, 6);
    text(c, text_at(a, 5), x + 14, y + 12, 0xff94a3b8u, "ui_small", 12);
    std::string value = text_at(a, 6);
    if (!unit.empty()) value += " " + unit;
    text(c, value, x + 14, y + 30, 0xfff8fafcu, "ui_bold_21", 20);
    // The badge hangs from the bottom edge, so it moves with the tile's height, while title and
    // value are placed from the top. The good flag only chooses between green and red; the sign of
    // delta is not looked at.
    if (!delta.empty())
        paint_badge(c, x + 14, y + h - 26, delta, good ? 0x3016a34au : 0x30dc2626u, good ? 0xff4ade80u : 0xfff87171u,
                    6);
    if (has(a, 10) && is_list(a[10])) {
        // The sparkline takes 35% of the width and ends 14 before the right edge: a tile 200 wide
        // gives it 70, starting at 116. A list with fewer than two values leaves the space empty.
        const double sw = w * 0.35;
        paint_sparkline(c, x + w - sw - 14, y + h - 38, sw, 24, a[10].as_list(), 0xff38bdf8u, 0x3038bdf8u, 2);
    }
    return a[0];
}

}  // namespace ovex::userland::velth::painters
