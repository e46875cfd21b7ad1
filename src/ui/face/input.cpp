// Taps: which overlay, paint shape or widget a tap lands on, and what a tap
// does to each widget kind; with the slider setter and the canvas mapping
// that drags share.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "ui/face/eval.h"
#include "ui/face/hits.h"
#include "ui/face/kinds_buttons.h"
#include "ui/face/layout.h"

namespace ovex::userland::face {

namespace {

// An absent option reads as this empty string. It is a named object because `opt` results are also
// held by reference, as in option_truth, where a temporary default could be gone by the time it is
// read.
const std::string kNone;

// Exact, case-sensitive match on four spellings, so "True" or "2" count as off.
bool on_text(const std::string& t) { return t == "true" || t == "1" || t == "on" || t == "yes"; }

// The truth of an option holding an expression: the plain text parsed, else
// the bound expression the layout reads; a text that does not parse is
// false. `present` tells whether the widget gives the option at all.
bool option_truth(Runtime& rt, const Widget& w, const std::string& name, bool& present) {
    // Plain text wins over the bound list. An option given as empty text counts as not given here
    // and falls through to the bound expressions.
    const std::string& plain = w.opt(name, kNone);
    Ev ev(rt);
    if (!plain.empty()) {
        // Set before parsing, so an option that is given but does not parse is reported as present
        // and false, and the caller does not go on to its fallback.
        present = true;
        ParseResult p = parse_expr(plain);
        if (!p.error.empty() || !p.expr) return false;
        return ev.eval(p.expr).truthy();
    }
    for (const auto& [n, e] : w.bound) {
        if (n == name && e) {
            present = true;
            return ev.eval(e).truthy();
        }
    }
    present = false;
    return false;
}

// Whether a paint command lies under the point, in pane coordinates or
// relative to the paint area's origin.
bool paint_hit(const PaintCmd& c, double px, double py, double ox, double oy) {
    // Edges are inclusive on both sides, unlike the half-open tests used for overlays, so a
    // zero-width rectangle can still be hit on its line. `a` and `b` serve as width and height
    // here.
    auto rect_in = [&](double qx, double qy) { return c.x <= qx && qx <= c.x + c.a && c.y <= qy && qy <= c.y + c.b; };
    auto circle_in = [&](double qx, double qy) {
        // Compares squared distances with the squared radius held in `a`, which avoids a square
        // root; the rim counts as inside.
        const double dx = qx - c.x, dy = qy - c.y;
        return c.a * c.a >= dx * dx + dy * dy;
    };
    // Even-odd test: a ray from the point crosses an odd number of edges when the point is inside.
    // `j` trails `i` and starts at the last vertex, so the closing edge is covered without
    // repeating the first point. `n - 1` would wrap for an empty list, so the caller asks for
    // three points first.
    auto poly_in = [&](double qx, double qy) {
        const std::size_t n = c.points.size() / 2;
        bool inside = false;
        for (std::size_t i = 0, j = n - 1; i < n; j = i++) {
            const double xi = c.points[2 * i], yi = c.points[2 * i + 1];
            const double xj = c.points[2 * j], yj = c.points[2 * j + 1];
            // The first condition holds only when the edge's two ends lie on different sides of
            // the ray, so `yj - yi` is never zero in the division. Horizontal edges are skipped by
            // the same test.
            if ((qy < yi) != (qy < yj) && qx < (xj - xi) * (qy - yi) / (yj - yi) + xi) inside = !inside;
        }
        return inside;
    };
    switch (c.kind) {
        case 1:
        // Both readings are tried. With the paint origin at x 50, a rectangle spanning 10 to 30 is
        // hit by taps at 60 to 80 and also at 10 to 30.
        case 2: return rect_in(px - ox, py - oy) || rect_in(px, py);
        case 3: return circle_in(px - ox, py - oy) || circle_in(px, py);
        case 6:
            // Points are stored as flat x, y pairs, so six numbers make the smallest polygon, a
            // triangle.
            if (c.points.size() < 6) return false;
            return poly_in(px - ox, py - oy) || poly_in(px, py);
        default: return false;
    }
}

// Division rounds toward zero, so a small negative offset lands in cell 0: -5 / 26 is 0, not -1. A
// zero divisor yields 0 instead of trapping.
std::int64_t trunc_div(std::int64_t a, std::int64_t b) { return b == 0 ? 0 : a / b; }

// The readers below are the ones the layouts of these kinds draw with, so
// a tap picks what was drawn under it.

double range_option(Layout& lay, const Widget& w, const std::string& name, double def) {
    const Value v = lay.opt_value(w, name);
    // Nil and empty text both mean the option was not given. Other values go through to_number, so
    // an explicit 0 is kept and does not turn into the default.
    if (v.is_nil() || (v.tag == Value::kText && v.text.empty())) return def;
    return v.to_number();
}

double track_value(Layout& lay, const Widget& w, const HitBox& box, std::int32_t x) {
    const double lo = range_option(lay, w, "min", 0), hi = range_option(lay, w, "max", 100);
    const double step = range_option(lay, w, "step", 1);
    // The position becomes a fraction of the track, held to 0..1 so a drag beyond either end stays
    // at that end. A box without width reads as the start of the track and avoids dividing by
    // zero.
    const double f = box.w < 1 ? 0.0 : std::clamp((static_cast<double>(x) - box.x) / box.w, 0.0, 1.0);
    double v = (hi - lo) * f + lo;
    // Steps are counted from the minimum, not from zero. With min 5, max 45 and step 10, a tap at
    // 60% gives 29, which is 2.4 steps, rounds to 2 and yields 25. A step of zero or less leaves
    // the value continuous.
    if (step > 0) v = std::round((v - lo) / step) * step + lo;
    return v;
}

}  // namespace

// ------------------------------------------------------------ shared steps

void record_user_value(Runtime& rt, const std::string& key, const Value& v) {
    if (!rt.impl) return;
    rt.impl->fields[key] = v.to_text();
    rt.impl->states[key] = v;
    rt.impl->locals[key] = v;
    rt.dirty = 1;
}

// Takes the string by value because the action may replace the widget tree that the text came
// from. An empty action is a no-op, which lets callers pass on an option without testing it.
void fire_action(Runtime& rt, std::string action) {
    if (!action.empty()) rt.dispatch_action(action);
}

// ----------------------------------------------------------------- helpers

bool Runtime::slide_to(const Widget* w, std::int32_t x) {
    // Returns true only when the value moved. A slider without a key still fires its action but
    // stores nothing.
    if (!w || !impl) return false;
    const HitBox* found = box_of(hit_boxes, w);
    if (!found) return false;
    const HitBox box = *found;
    Layout lay(*this);
    const double v = track_value(lay, *w, box, x);
    const std::string key = input_key(*w);
    const std::string t = number_text(v);
    // The current text comes from the field if there is one, else from the widget's own `value`
    // option, so the first drag compares with what the widget declares.
    auto it = key.empty() ? impl->fields.end() : impl->fields.find(key);
    const std::string current = it != impl->fields.end() ? it->second : w->opt("value", kNone);
    // Comparing the rounded text keeps a drag from firing on each pixel. On a 200 wide track from
    // 0 to 100 with step 5, offsets 100 and 103 both give 50, and the second call ends here.
    if (t == current) return false;
    if (!key.empty()) {
        // The field takes the text from number_text, the same form the comparison above uses, so
        // an unchanged position is recognised on the next call.
        impl->fields[key] = t;
        impl->locals[key] = Value::make_number(v);
        impl->states[key] = Value::make_number(v);
    }
    dirty = 1;
    fire_action(*this, input_action(*w));
    return true;
}

// Maps a pane position to a position in the picture's own pixels. On false, `out` is left
// untouched; that happens for an empty box or when the picture is not loaded or has no size.
bool Runtime::canvas_point(const HitBox& box, std::int32_t x, std::int32_t y, std::string& out) {
    if (!impl || !box.widget || box.w <= 0 || box.h <= 0) return false;
    auto it = impl->pictures.find(box.widget->opt("src", kNone));
    if (it == impl->pictures.end() || !it->second) return false;
    const double pw = it->second->width, ph = it->second->height;
    if (pw <= 0 || ph <= 0) return false;
    const double w = box.w, h = box.h;
    double X, Y;
    if (has_flag(*box.widget, "backdrop")) {
        // A backdrop fills the box and is cropped, so the larger of the two ratios is the scale. A
        // 400 by 200 picture in a 100 by 100 box has scale 0.5.
        const double s = std::max(h / ph, w / pw);
        // Size of the visible part in picture pixels, at least 1 and at most the picture itself.
        // In the example it is 200 by 200.
        const double aw = std::max(1.0, std::min(std::round(w / s), pw));
        const double ah = std::max(1.0, std::min(std::round(h / s), ph));
        // The half pixel aims at the centre of the tapped pixel, and the last term skips the
        // cropped margin on the left. In the example, the leftmost pixel maps to 0.5 * 200 / 100 +
        // 100 = 101.
        X = (x - box.x + 0.5) * aw / w + std::trunc((pw - aw) / 2);
        Y = (y - box.y + 0.5) * ah / h + std::trunc((ph - ah) / 2);
    } else {
        // Without the flag the whole picture is stretched over the box, each axis with its own
        // ratio.
        X = (x - box.x + 0.5) * pw / w;
        Y = (y - box.y + 0.5) * ph / h;
    }
    out = pair_text(X, Y, 1);
    return true;
}

// -------------------------------------------------------------------- tap

void Runtime::click(std::int32_t px, std::int32_t py) {
    if (!started) start();
    if (!impl) return;
    Impl& st = *impl;

    // A fired hold or a finished swipe owns the tap that ends it.
    if (hold_fired) {
        // Cleared as it is used, so it swallows one tap and the next one works normally.
        hold_fired = 0;
        return;
    }

    for (Impl::Toast& t : st.toasts) {
        if (t.dismissed != 0) continue;
        // The sums are widened to 64 bits so that a position near the integer limit cannot
        // overflow. The right and bottom edges are exclusive.
        if (px >= t.x && px < std::int64_t{t.x} + t.w && py >= t.y && py < std::int64_t{t.y} + t.h) {
            // Stores the time of dismissal instead of erasing the toast; any nonzero value makes
            // the loop above pass over it.
            t.dismissed = st.now;
            dirty = 1;
            return;
        }
    }

    LayoutMemory& mem = layout_memory(st);
    // A size of zero means there is no jump button to hit. An open menu keeps the button from
    // taking taps, so rows lying over it stay usable.
    if (mem.jump_size > 0 && st.open_menu.empty() && px >= mem.jump_x && px < std::int64_t{mem.jump_x} + mem.jump_size &&
        py >= mem.jump_y && py < std::int64_t{mem.jump_y} + mem.jump_size) {
        scroll = content_height;
        stick_to_bottom = 1;
        mem.at_bottom = 1;
        dirty = 1;
        return;
    }

    // Returns the first cell containing the point, or null. The pointer goes into the given
    // vector, so texts are copied out before that vector is cleared.
    auto cell_at = [&](const std::vector<Impl::OverlayCell>& cells) -> const Impl::OverlayCell* {
        for (const Impl::OverlayCell& c : cells) {
            if (px >= c.x && px < std::int64_t{c.x} + c.w && py >= c.y && py < std::int64_t{c.y} + c.h) return &c;
        }
        return nullptr;
    };

    // An open picker takes every tap that gets this far, including those outside its cells, so
    // nothing beneath reacts while it is up.
    if (!st.open_picker.empty()) {
        const std::string P = st.open_picker;
        dirty = 1;
        const Impl::OverlayCell* cell = cell_at(st.picker_cells);
        // A tap outside the cells closes the picker and drops a half-chosen range without
        // recording anything.
        if (!cell) {
            st.open_picker.clear();
            st.picker_range_start.clear();
            st.picker_cells.clear();
            return;
        }
        const std::string D = cell->text;
        if (D == "prev") {
            // Months run from 1 to 12: going back from January lands in December of the year
            // before, and the `next` branch does the reverse. The picker stays open in both cases.
            if (--st.picker_month < 1) {
                st.picker_month = 12;
                --st.picker_year;
            }
            return;
        }
        if (D == "next") {
            if (++st.picker_month > 12) {
                st.picker_month = 1;
                ++st.picker_year;
            }
            return;
        }
        const HitBox* box = keyed_box(hit_boxes, {"datepicker"}, P);
        // The widget may no longer be laid out while its picker is open. Then there is nothing to
        // take the value, and the picker just closes.
        if (!box) {
            st.open_picker.clear();
            st.picker_range_start.clear();
            return;
        }
        const Widget& W = *box->widget;
        Layout lay(*this);
        std::string value = D;
        if (lay.opt_text(W, "mode", kNone) == "range") {
            // In range mode the first tap only stores one end and leaves the picker open; the
            // second tap completes the range.
            if (st.picker_range_start.empty()) {
                st.picker_range_start = D;
                return;
            }
            const std::string& a = st.picker_range_start;
            // The ends are put in byte order, whichever was tapped first. With cell texts
            // 2024-03-09 and then 2024-03-05 the value becomes 2024-03-05..2024-03-09; the same
            // day twice gives a range with equal ends.
            value = ByteLess()(D, a) ? D + ".." + a : a + ".." + D;
        }
        auto seen = st.bound_seen.find("date:" + P);
        // The pick is stored next to the bound value last seen for this key, or an empty text if
        // none was seen. Pickers use a "date:" prefix in `bound_seen`, while selects use the bare
        // key.
        st.date_picks[P] = {seen != st.bound_seen.end() ? seen->second : std::string(), value};
        record_user_value(*this, P, Value::make_text(value));
        st.open_picker.clear();
        st.picker_range_start.clear();
        st.picker_cells.clear();
        fire_action(*this, input_action(W));
        return;
    }

    if (!st.open_menu.empty()) {
        const std::string M = st.open_menu;
        // The menu closes whether or not a row was hit, so a tap outside it is spent on closing.
        // The key is copied first because it is still needed to find the widget.
        st.open_menu.clear();
        dirty = 1;
        std::string act;
        if (const Impl::OverlayCell* row = cell_at(st.menu_rows)) {
            const std::string R = row->text;
            if (const HitBox* box = keyed_box(hit_boxes, {"select", "dropdown", "menu"}, M)) {
                const Widget& W = *box->widget;
                if (W.kind == "menu") {
                    // For a `menu`, the row text is an index into the lines of `acts`, and no
                    // value is recorded. Row "2" runs the third line.
                    const std::vector<std::string> acts = split_lines(W.opt("acts", kNone));
                    char* end = nullptr;
                    const long long n = std::strtoll(R.c_str(), &end, 10);
                    // Rejects text without leading digits, negative numbers and indexes past the
                    // last line; `act` then stays empty and nothing fires.
                    if (end != R.c_str() && n >= 0 && static_cast<unsigned long long>(n) < acts.size())
                        act = acts[static_cast<std::size_t>(n)];
                } else {
                    auto seen = st.bound_seen.find(M);
                    st.select_picks[M] = {seen != st.bound_seen.end() ? seen->second : std::string(), R};
                    record_user_value(*this, M, Value::make_text(R));
                    act = input_action(W);
                }
            }
        }
        st.menu_rows.clear();
        // Fired last, after the menu state is cleared, so a handler that opens another menu does
        // not have it wiped here.
        fire_action(*this, act);
        return;
    }

    const double ox = st.paint_x, oy = st.paint_y;
    // Walks from the last command to the first, so among overlapping shapes the one painted later
    // gets the tap. Shapes with neither a hit name nor an action let it through.
    for (std::size_t i = paint_cmds.size(); i-- > 0;) {
        const PaintCmd& c = paint_cmds[i];
        if (c.hit.empty() && c.action.empty()) continue;
        if (!paint_hit(c, px, py, ox, oy)) continue;
        // Copied because the action can run handlers that work on `paint_cmds`, which would leave
        // `c` dangling.
        const std::string hit = c.hit, action = c.action;
        if (!hit.empty()) {
            // Published before the action fires so the action can tell which shape was tapped. A
            // shape without a hit name leaves the previous `hit_id` standing.
            st.locals["hit_id"] = Value::make_text(hit);
            st.states["hit_id"] = Value::make_text(hit);
        }
        fire_action(*this, action);
        return;
    }

    const HitBox* top = top_box_at(hit_boxes, px, py);
    // A tap that reaches the widgets drops the text selection first; the branch for selectable
    // text below may set a new one.
    if (!st.selected_text.empty()) {
        st.selected_text.clear();
        dirty = 1;
    }
    auto commit_edit = [&] {
        if (!st.editing.empty()) end_edit(false);
    };
    if (!top) {
        commit_edit();
        focus.clear();
        return;
    }
    // The index is kept beside a copy of the box, because a handler may rebuild `hit_boxes` and
    // invalidate `top`. The index is used later to check that the same widget is still there.
    const std::size_t top_index = static_cast<std::size_t>(top - hit_boxes.data());
    const HitBox B = *top;
    const Widget& W = *B.widget;
    const std::string& kind = W.kind;

    if ((kind == "text" || kind == "label" || kind == "heading") && has_flag(W, "select")) {
        commit_edit();
        // Focus has to go: the key handler looks at `selected_text` only when nothing has focus,
        // so Ctrl+C would otherwise not reach the selection.
        focus.clear();
        st.selected_text = B.id;
        dirty = 1;
        return;
    }
    if (kind == "editable") {
        // Key and label are copied before the previous edit is committed, since that commit can
        // run an action and replace the widgets.
        const std::string K = input_key(W), label = W.label;
        // A tap on the text already being edited changes nothing, so the edit carries on with its
        // original text still remembered.
        if (!K.empty() && K != st.editing) {
            commit_edit();
            st.editing = K;
            // Kept so that a cancelled edit can put the old text back. It must be set after
            // commit_edit, because ending the previous edit clears it.
            st.editing_before = label;
            record_user_value(*this, K, Value::make_text(label));
            focus = K;
            dirty = 1;
        }
        return;
    }
    if (!st.editing.empty()) {
        end_edit(false);
        // Ending the edit runs the face's handlers; should they have replaced
        // the widget tree, the widget under the tap is gone with it.
        if (top_index >= hit_boxes.size() || hit_boxes[top_index].widget != B.widget) return;
    }

    const std::string K = input_key(W);
    const std::string I = input_id(W);
    const std::string action = input_action(W);
    Layout lay(*this);

    if (kind == "table") {
        // Zones are found by widget id, so a table without one ignores taps.
        auto z = I.empty() ? st.table_zones.end() : st.table_zones.find(I);
        if (z == st.table_zones.end()) return;
        const std::int64_t qx = std::int64_t{px} - B.x, qy = std::int64_t{py} - B.y;
        auto in = [&](const Impl::TableZone& t) { return t.x0 <= qx && qx < t.x1 && t.y0 <= qy && qy < t.y1; };
        // Zone coordinates are relative to the table's box. The first list changes the sort state
        // and is tried before the second, which records a pick and fires the action.
        for (const Impl::TableZone& t : z->second.first) {
            if (!in(t)) continue;
            // The sort state lives in `fields` under the id plus "@sort" and starts as empty text
            // on the first tap.
            std::string& sort = st.fields[I + "@sort"];
            sort = next_sort_state(sort, t.text);
            dirty = 1;
            return;
        }
        for (const Impl::TableZone& t : z->second.second) {
            if (!in(t)) continue;
            record_user_value(*this, I, Value::make_text(t.text));
            fire_action(*this, action);
            return;
        }
        return;
    }

    if (kind == "plot") {
        // The key names one plot whose next tap is to be ignored. It is cleared on use, and the
        // canvas branch follows the same rule.
        if (!I.empty() && I == no_click_key) {
            no_click_key.clear();
            return;
        }
        std::string D;
        if (auto dots = st.plot_dots.find(I); !I.empty() && dots != st.plot_dots.end()) {
            // The nearest dot wins if it is closer than 34 pixels; one at exactly 34 does not
            // count, and on a tie the earlier dot stays.
            double best = 34.0;
            for (const Impl::PlotDot& d : dots->second) {
                const double dist = std::hypot(px - (B.x + d.dx), py - (B.y + d.dy));
                if (dist < best) {
                    best = dist;
                    D = d.key;
                }
            }
        }
        if (!I.empty()) {
            // Recorded even when no dot was near, so a tap on an empty part of the plot replaces
            // the earlier pick with empty text.
            record_user_value(*this, I, Value::make_text(D));
            auto sh = st.plot_shapes.find(I);
            auto vp = st.visible_parts.find(I);
            auto cs = st.content_sizes.find(I);
            if (sh != st.plot_shapes.end() && vp != st.visible_parts.end() && cs != st.content_sizes.end() && B.w > 0 &&
                B.h > 0) {
                const auto& [left, top_, vw, vh] = vp->second;
                const double ww = cs->second.first, wh = cs->second.second;
                const PlotShapeList& L = sh->second;
                // Goes from box pixel to content position to plot unit. With a box 100 wide
                // showing 50 units of a 100 wide content from 50 on, offset 49 gives 49.5 * 50 /
                // 100 + 50 = 74.75; on an axis from 0 to 10 that is 7.475.
                const double ax = ((px - B.x + 0.5) * vw / B.w + left) / ww * (L.max_x - L.min_x) + L.min_x;
                const double ay = ((py - B.y + 0.5) * vh / B.h + top_) / wh * (L.max_y - L.min_y) + L.min_y;
                st.fields[I + "@at"] = pair_text(ax, ay, 3);
                dirty = 1;
            }
        }
        fire_action(*this, action);
        return;
    }

    if (kind == "canvas") {
        if (!I.empty() && I == no_click_key) {
            no_click_key.clear();
            return;
        }
        std::string T;
        if (!I.empty() && canvas_point(B, px, py, T)) record_user_value(*this, I, Value::make_text(T));
        // The canvas's own action ends the tap; the position is recorded before it so the action
        // can use it.
        if (!action.empty()) {
            fire_action(*this, action);
            return;
        }
        // A bare canvas passes the tap to the container around it.
        for (std::size_t i = std::min(top_index, hit_boxes.size()); i-- > 0;) {
            const HitBox& b = hit_boxes[i];
            if (!widget_box_p(b) || !box_contains(b, px, py)) continue;
            const std::string& k = b.widget->kind;
            if (k != "panel" && k != "row" && k != "column") continue;
            const std::string a = b.widget->opt("action", kNone);
            if (a.empty()) continue;
            fire_action(*this, a);
            return;
        }
        return;
    }

    if (kind == "field" || kind == "input") {
        focus = K;
        st.selected_field.clear();
        const bool noclear = has_flag(W, "noclear");
        auto text = st.fields.find(K);
        const bool has_text = text != st.fields.end() && !text->second.empty();
        if (!focus.empty() && has_flag(W, "password") && has_text) {
            if (const HitBox* b = box_of_sized(hit_boxes, &W, 132, INT32_MIN)) {
                // The reveal zone is 36 wide and sits left of the clear zone, if there is one. For
                // a box ending at 300 it spans 228 to 264, or 264 to 300 with `noclear`.
                const std::int64_t r = std::int64_t{b->x} + b->w - (noclear ? 0 : 36);
                if (r - 36 <= px && px < r) {
                    // `erase` reports whether the key was there, so this one line toggles the
                    // revealed state.
                    if (!st.revealed.erase(K)) st.revealed.insert(K);
                    dirty = 1;
                    return;
                }
            }
        }
        if (!focus.empty() && !noclear && has_text) {
            if (const HitBox* b = box_of_sized(hit_boxes, &W, 96, INT32_MIN)) {
                const std::int64_t r = std::int64_t{b->x} + b->w;
                // The last 36 pixels clear the text. Focus was set above and stays, so typing can
                // continue at once.
                if (r - 36 <= px && px < r) record_user_value(*this, K, Value::make_text(std::string()));
            }
        }
        return;
    }

    if (kind == "editor") {
        focus = K;
        auto it = st.editors.find(K);
        if (it == st.editors.end()) return;
        EditorState& ed = it->second;
        const std::int64_t dy = std::int64_t{py} - ed.y - 8;
        std::int64_t line = dy >= 0 && ed.line_height >= 1 ? dy / ed.line_height : 0;
        line += ed.top_line;
        const std::int64_t last = std::max<std::int64_t>(0, static_cast<std::int64_t>(ed.lines.size()) - 1);
        line = std::clamp<std::int64_t>(line, 0, last);
        const std::int64_t gx = std::int64_t{px} - ed.gutter - ed.x - 8;
        // Adding half a character rounds to the nearest gap between characters: at width 8, an
        // offset of 11 gives column 1 and 13 gives column 2. Taps in the gutter go to the first
        // visible column.
        std::int64_t col = gx > 0 && ed.char_width > 0 ? trunc_div(ed.char_width / 2 + gx, ed.char_width) : 0;
        col += ed.left_column;
        const std::int64_t len =
            static_cast<std::size_t>(line) < ed.lines.size() ? static_cast<std::int64_t>(ed.lines[line].size()) : 0;
        // A tap beyond the end of the text puts the caret at the line's end; in the same way the
        // line was held to the last one.
        col = std::clamp<std::int64_t>(col, 0, len);
        ed.line = static_cast<std::int32_t>(line);
        ed.column = static_cast<std::int32_t>(std::min<std::int64_t>(col, INT32_MAX));
        return;
    }

    if (kind == "button") {
        // A disabled button still takes the tap, so it does not fall through to the container
        // behind it.
        if (!lay.is_disabled(W)) fire_action(*this, action);
        return;
    }
    if (kind == "panel" || kind == "flyout" || kind == "row" || kind == "column" || kind == "col" || kind == "tag" ||
        kind == "tags" || kind == "chips") {
        fire_action(*this, action);
        return;
    }

    if (kind == "scrubber" || kind == "timeline") {
        const HitBox* own = box_of(hit_boxes, &W);
        if (!own) return;
        const double v = track_value(lay, W, *own, px);
        // Unlike slide_to, this records and fires even when the value is unchanged.
        if (!K.empty()) record_user_value(*this, K, Value::make_number(v));
        fire_action(*this, action);
        return;
    }

    if (kind == "checkbox" || kind == "check" || kind == "switch" || kind == "toggle" || kind == "accordion" ||
        kind == "collapsible" || kind == "details") {
        const bool is_switch = kind == "switch" || kind == "toggle";
        const bool is_open = kind == "accordion" || kind == "collapsible" || kind == "details";
        const std::string option = is_open ? "open" : "value";
        // Looks in `fields` first and then in `states`. `found` separates a stored false from
        // nothing stored, and only the latter lets the option decide.
        auto from_field = [&](bool& found) {
            found = false;
            if (K.empty()) return false;
            if (auto f = st.fields.find(K); f != st.fields.end()) {
                found = true;
                const std::string& t = f->second;
                return is_open ? (t == "true" || t == "1" || t == "open") : on_text(t);
            }
            if (auto s = st.states.find(K); s != st.states.end()) {
                found = true;
                return s->second.truthy();
            }
            return false;
        };
        bool c = false, found = false;
        if (is_switch) {
            // A switch's own expression, when it has one, alone decides.
            c = option_truth(*this, W, option, found);
            if (!found) c = from_field(found);
        } else {
            c = from_field(found);
            // Kinds other than switches reverse the order: what the user last set wins over the
            // widget's option. With neither present the state is off, so the first tap turns it
            // on.
            if (!found) c = option_truth(*this, W, option, found);
        }
        if (!K.empty()) record_user_value(*this, K, Value::make_bool(!c));
        fire_action(*this, action);
        return;
    }

    if (kind == "tabs" || kind == "segmented") {
        const std::vector<std::string> labels = tab_options(lay, W);
        const std::int64_t n = static_cast<std::int64_t>(labels.size());
        const HitBox* own = box_of_sized(hit_boxes, &W, 1, INT32_MIN);
        if (!own) return;
        const std::int64_t seg = std::max<std::int64_t>(1, own->w / n);
        const std::int64_t i = std::clamp<std::int64_t>(trunc_div(std::int64_t{px} - own->x, seg), 0, n - 1);
        // Records the label itself, not its position, so reordering the tabs does not change what
        // a stored value refers to.
        if (!K.empty()) record_user_value(*this, K, Value::make_text(labels[static_cast<std::size_t>(i)]));
        fire_action(*this, action);
        return;
    }

    if (kind == "datepicker") {
        if (K.empty()) return;
        int y = 0, m = 0, d = 0;
        auto f = st.fields.find(K);
        // The picker opens on the month of the stored date, or on today's month if there is no
        // field or its text does not parse.
        if (f == st.fields.end() || !parse_date(f->second, y, m, d)) parse_date(today_text(), y, m, d);
        st.open_picker = K;
        st.picker_year = y;
        st.picker_month = m;
        st.picker_range_start.clear();
        dirty = 1;
        return;
    }

    if (kind == "select" || kind == "dropdown" || kind == "menu") {
        // The key is what ties the open menu to its widget on the next tap, so a widget without a
        // key cannot open one.
        if (K.empty()) return;
        st.open_menu = K;
        st.menu_scroll = 0;
        dirty = 1;
        return;
    }

    if (kind == "slider") {
        slide_to(&W, px);
        return;
    }

    if (kind == "rating" || kind == "stars") {
        std::int32_t mx = opt_int(W, "max", 5);
        if (mx < 1) mx = 5;
        const HitBox* own = box_of(hit_boxes, &W);
        if (!own) return;
        const std::int64_t off = rating_stars_left(lay, W, own->w);
        // Stars are 26 pixels apart and counted from 1: an offset of 60 gives 60 / 26 + 1 = 3. A
        // tap left of the first star gives 1 and one past the last gives the maximum, so a tap
        // never sets zero.
        const std::int64_t s = std::clamp<std::int64_t>(trunc_div(std::int64_t{px} - own->x - off, 26) + 1, 1, mx);
        if (!K.empty()) record_user_value(*this, K, Value::make_number(static_cast<double>(s)));
        fire_action(*this, action);
        return;
    }

    if (kind == "tree" || kind == "treeview") {
        const HitBox* own = box_of_sized(hit_boxes, &W, INT32_MIN, 1);
        if (!own) return;
        // Rows are 24 pixels high and the row number, counted from 0, is what gets recorded: an
        // offset of 50 gives row 2.
        std::int64_t r = trunc_div(std::int64_t{py} - own->y, 24);
        if (r < 1) r = 0;
        if (!K.empty()) record_user_value(*this, K, Value::make_number(static_cast<double>(r)));
        fire_action(*this, action);
        return;
    }

    if (kind == "paint") {
        // The position relative to the paint area is set before the key call, so handlers for
        // "Click" can read it. The release that follows takes "Click" out of the set of held keys
        // again.
        st.locals["click_x"] = Value::make_number(static_cast<double>(px) - st.paint_x);
        st.locals["click_y"] = Value::make_number(static_cast<double>(py) - st.paint_y);
        key("Click", true);
        key("Click", false);
        return;
    }
}

}  // namespace ovex::userland::face
