// One merge conflict: a card with a column per competing side; returns
// where the side buttons are so the script can resolve a click.
#include <algorithm>
#include <string>

#include "ui/painters/painter_kit.h"

namespace ovex::userland::velth::painters {

namespace {

// Present and not nil: its display text; otherwise empty.
std::string text_field(const Value& m, const char* key) {
    // A missing key and a nil value read the same here, so callers need only test for an empty
    // string.
    const Value* v = field(m, key);
    return v && !v->is_nil() ? v->to_text() : std::string();
}

}  // namespace

// Gives back one map per drawn side, in canvas coordinates. A side that is not a map gets no
// entry, so match on "source" and not on list position.
Value bi_draw_conflict(Vm&, Args& a, std::string& err) {
    const char* usage = "draw_conflict wants (cv, x, y, w, h, conflict, [hover_source])";
    auto cv = begin_call(a, err, "draw_conflict", 6, usage);
    if (!cv) return make_nil();
    const Value& cf = a[5];
    if (!is_map(cf)) {
        err = usage;
        return make_nil();
    }
    VelthCanvas& c = *cv;
    const double x = num_at(a, 1), y = num_at(a, 2), w = num_at(a, 3), h = num_at(a, 4);
    const std::string hover = word_at(a, 6, "");
    const std::string key = text_field(cf, "key"), fld = text_field(cf, "field"), taken = text_field(cf, "taken"),
                      by = text_field(cf, "by");
    // A missing, nil or empty "taken" leaves the conflict open; this one flag drives the border,
    // the pill and the side colours.
    const bool resolved = !taken.empty();
    c.fill_round_rect(x, y, w, h, 10, 0xff0f172au);
    outline_round_rect(c, x, y, w, h, 10, resolved ? 0xff334155u : 0xfff59e0bu, 1.5);
    text_fit(c, key + "  \xC2\xB7  " + fld, x + 16, y + 12, w - 180, 0xffe2e8f0u, "ui_bold", 15);
    std::string status = resolved ? "took " + taken + (by == "rule" ? " by rule" : "") : "in conflict";
    const double sw = text_width(status, "ui_bold", 12);
    // The pill is the text plus 10 on each side and ends 14 short of the card's right edge: with x
    // 0, w 600 and sw 80 it starts at 486 and ends at 586.
    const double px = x + w - (sw + 20) - 14;
    c.fill_round_rect(px, y + 10, sw + 20, 22, 11, resolved ? 0xff14532du : 0xff78350fu);
    text(c, status, px + 10, y + 14, resolved ? 0xff22c55eu : 0xfff59e0bu, "ui_bold", 12);

    std::vector<Value> out;
    const Value* sides_v = field(cf, "sides");
    if (sides_v && is_list(*sides_v)) {
        const auto& sides = sides_v->as_list();
        const double n = static_cast<double>(std::max<size_t>(sides.size(), 1));
        // 12 of margin at both ends and 12 between columns: w 600 with two sides gives 282 each,
        // starting at x + 12 and x + 306. The floor of 1 on n keeps an empty list from dividing by
        // zero.
        const double cw = (w - 24 - (n - 1) * 12) / n;
        for (size_t i = 0; i < sides.size(); ++i) {
            const Value& side = sides[i];
            if (!is_map(side)) continue;
            const double sx = x + 12 + (cw + 12) * static_cast<double>(i);
            const std::string source = field_text(side, "source", "?");
            const Value* vv = field(side, "value");
            const std::string value = vv && !vv->is_nil() ? vv->to_text() : "NULL";
            // Both flags are false while the conflict is open. The colour choices below test them
            // before hovered, so hover shows only on an open conflict.
            const bool chosen = resolved && taken == source, other = resolved && !chosen;
            c.fill_round_rect(sx, y + 44, cw, h - 56, 8, 0xff1e293bu);
            outline_round_rect(c, sx, y + 44, cw, h - 56, 8,
                               chosen ? 0xff22c55eu : other ? 0xff334155u : 0xfff59e0bu, chosen ? 2 : 1);
            text_fit(c, source, sx + 12, y + 54, cw - 24, other ? 0xff64748bu : 0xff94a3b8u, "ui_bold", 12);
            text_fit(c, value, sx + 12, y + 76, cw - 24, other ? 0xff64748bu : 0xffe2e8f0u, "ui", 18);
            const bool hovered = hover == source;
            const double bx = sx + 12, by2 = y + h - 54;
            const uint32_t button = chosen ? 0xff16a34au : other ? 0xff334155u : hovered ? 0xff3b82f6u : 0xff2563ebu;
            c.fill_round_rect(bx, by2, cw - 24, 30, 6, button);
            const std::string label = chosen ? "Taken" : "Take " + source;
            CanvasTextMetrics m = text_metrics(label, "ui_bold", 13);
            text(c, label, bx + (cw - 24 - m.width) * 0.5, by2 + (30 - m.height) * 0.5, 0xffffffffu, "ui_bold", 13);
            // The map repeats the numbers the button was painted with; change them together or
            // clicks will miss the button. Resolved conflicts return their buttons too.
            auto rect = new_map();
            rect->set("source", make_string(source));
            rect->set("x", make_real(bx));
            rect->set("y", make_real(by2));
            rect->set("w", make_real(cw - 24));
            rect->set("h", make_real(30));
            out.push_back(make_map_value(rect));
        }
    }
    // With no usable sides this is an empty list; nil is kept for bad arguments.
    return make_list(std::move(out));
}

}  // namespace ovex::userland::velth::painters
