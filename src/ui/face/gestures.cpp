// Gestures: hold, swipe, pan, zoom, photo marks and plot dots.
#include "ui/face/gestures.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "ui/face/hits.h"
#include "ui/face/layout.h"

namespace ovex::userland::face {

namespace {

const std::string kNone;

constexpr double kNearDot = 34;  // pixels from a mark or dot that still grab it

// The mode tells the later moves what they drag: 0 and above is the index of a photo mark, -2 pans
// the view, -3 moves a plot dot, and -1 means no drag. The stored position is the base for the
// first move's distance.
void start_drag(Runtime& rt, const std::string& key, std::int32_t mode, std::int32_t x, std::int32_t y) {
    rt.pressed_id = key;
    rt.drag_mode = mode;
    rt.drag_moved = 0;
    rt.drag_last_x = x;
    rt.drag_last_y = y;
}

// Content of unknown size counts as width 0 and so is not zoomed in. The half unit absorbs
// rounding: with content 200 wide, a view of 199.5 is still the whole, 199.4 is zoomed.
bool zoomed_in(const Runtime::Impl& st, const std::string& id, double view_w) {
    auto s = st.content_sizes.find(id);
    const double w = s == st.content_sizes.end() ? 0.0 : s->second.first;
    return view_w < w - 0.5;
}

// Limited to hi when above it, else raised to lo when below it.
double limit(double v, double lo, double hi) {
    // NaN fails both tests and is returned unchanged, so pinch has to check its zoom with isfinite
    // afterwards.
    if (v > hi) return hi;
    if (v < lo) return lo;
    return v;
}

// The reverse of parse_points. Every mark is rewritten with one decimal, not just the dragged one,
// so 12.34 becomes 12.3.
std::string points_text(const std::vector<std::pair<double, double>>& points) {
    std::string out;
    for (std::size_t i = 0; i < points.size(); ++i) {
        if (i) out += ';';
        out += pair_text(points[i].first, points[i].second, 1);
    }
    return out;
}

std::string zoom_text(double z) {
    // The widest double has 309 digits before the point, which fits with its sign and three
    // decimals.
    char buf[400];
    std::snprintf(buf, sizeof buf, "%.3f", z);
    return buf;
}

}  // namespace

// Only the top-most widget counts: if it has no hold action, one on a panel beneath is not used. A
// press elsewhere clears the action left by the previous press.
void hold_start(Runtime& rt, std::int32_t x, std::int32_t y) {
    const HitBox* top = top_box_at(rt.hit_boxes, x, y);
    rt.hold_action = top ? top->widget->opt("hold", kNone) : std::string();
    if (!rt.hold_action.empty()) rt.press_time = steady_ms();
}

// swipe_row is a position among the swipeable panels in recording order, not an index into
// hit_boxes. When panels overlap, the later one overwrites the earlier, so the upper panel wins.
void swipe_start(Runtime& rt, std::int32_t x, std::int32_t y) {
    rt.swipe_row = -1;
    rt.swiping = 0;
    rt.swipe_action.clear();
    rt.swipe_right_action.clear();
    std::int32_t n = 0;
    for (const HitBox& b : rt.hit_boxes) {
        if (!widget_box_p(b) || b.widget->kind != "panel") continue;
        const std::string& left = b.widget->opt("swipe", kNone);
        const std::string& right = b.widget->opt("swipe_right", kNone);
        if (left.empty() && right.empty()) continue;
        if (box_contains(b, x, y)) {
            rt.swipe_row = n;
            rt.swipe_row_width = b.w;
            rt.swipe_action = left;
            rt.swipe_right_action = right;
        }
        // Counts panels that the point misses as well, since the number must identify the row
        // among all of them.
        ++n;
    }
}

// Does not look at swipe_row itself, so callers must check that a candidate stands before calling.
void swipe_track(Runtime& rt, std::int32_t x, std::int32_t y) {
    if (!rt.impl) return;
    const double dx = static_cast<double>(x) - rt.press_x;
    if (rt.swiping) {
        rt.impl->swipe_offset = dx;
        rt.dirty = 1;
        return;
    }
    const double ax = std::fabs(dx), ay = std::fabs(static_cast<double>(y) - rt.press_y);
    // A swipe must be clearly sideways. A move of 20 across and 9 down starts it, as 18 is below
    // 20; 20 and 10 decides nothing yet; 20 and 11 gives up the candidate. This test comes first,
    // so 40 across and 15 down still swipes.
    if (ax > 12 && 2 * ay < ax) {
        rt.swiping = 1;
        // Without this the hold could still fire in the middle of a swipe.
        rt.hold_action.clear();
        rt.impl->swipe_index = rt.swipe_row;
        rt.impl->swipe_back_at = -1;
        rt.impl->swipe_offset = dx;
        rt.dirty = 1;
    } else if (ay > 10) {
        rt.swipe_row = -1;
    }
}

void swipe_end(Runtime& rt) {
    const bool was = rt.swiping != 0;
    // Cleared before the early return, so a press that never became a swipe also drops its
    // candidate.
    rt.swipe_row = -1;
    rt.swiping = 0;
    if (!was || !rt.impl) return;
    Runtime::Impl& st = *rt.impl;
    rt.hold_fired = 1;  // the tap the host sends after this release is dropped
    const double o = st.swipe_offset;
    // A row 400 wide needs 140 pixels; one 200 wide would need 70 but is held to the minimum of
    // 80.
    const double threshold = std::max(0.35 * rt.swipe_row_width, 80.0);
    std::string action;
    if (std::fabs(o) >= threshold) {
        st.swipe_index = -1;
        st.swipe_offset = 0;
        // A swipe to the right without an action of its own falls back to swipe_action. A swipe to
        // the left on a row with only the right action gives an empty text, which fire_action
        // ignores.
        action = o > 0 && !rt.swipe_right_action.empty() ? rt.swipe_right_action : rt.swipe_action;
    } else {
        // Keeps the release time and offset as the start of the spring back. swipe_index stays
        // set, so the row is still known while it returns.
        st.swipe_back_at = st.now;
        st.swipe_back_dx = o;
    }
    rt.dirty = 1;
    fire_action(rt, action);
}

bool photo_press(Runtime& rt, const Widget& w, const HitBox& box, std::int32_t x, std::int32_t y) {
    if (!rt.impl) return false;
    Runtime::Impl& st = *rt.impl;
    const std::string I = input_id(w);
    auto vp = st.visible_parts.find(I);
    auto text = st.fields.find(I);
    // An existing but empty field text is enough to go on to the pan test; with no field entry at
    // all the press is refused.
    if (I.empty() || vp == st.visible_parts.end() || text == st.fields.end()) return false;
    const auto [left, top, vw, vh] = vp->second;
    const auto points = parse_points(text->second);
    double best = kNearDot;
    std::int64_t found = -1;
    for (std::size_t i = 0; i < points.size(); ++i) {
        // Converts a mark from content units to frame pixels. With a view starting at 50 and 100
        // wide, in a box 200 wide at x = 10, a mark at 75 lies at 60.
        const double sx = (points[i].first - left) * box.w / vw + box.x;
        const double sy = (points[i].second - top) * box.h / vh + box.y;
        const double d = std::hypot(sx - x, sy - y);
        // The strict test leaves out a mark exactly 34 pixels away, and of two equally near marks
        // the first wins.
        if (d < best) {
            best = d;
            found = static_cast<std::int64_t>(i);
        }
    }
    if (found >= 0 && found <= INT32_MAX) {
        start_drag(rt, I, static_cast<std::int32_t>(found), x, y);
        return true;
    }
    // A pan is the second choice, tried only when no mark was close enough, and it makes sense
    // only while part of the content is hidden.
    if (zoomed_in(st, I, vw)) {
        start_drag(rt, I, -2, x, y);
        return true;
    }
    return false;
}

bool plot_press(Runtime& rt, const Widget& w, const HitBox& box, std::int32_t x, std::int32_t y) {
    if (!rt.impl) return false;
    Runtime::Impl& st = *rt.impl;
    const std::string I = input_id(w);
    auto vp = st.visible_parts.find(I);
    if (I.empty() || vp == st.visible_parts.end()) return false;
    const double vw = vp->second[2];
    // Without a drag action the dots are not searched, and the press can only pan.
    if (!w.opt("dragaction", kNone).empty()) {
        std::string D;
        if (auto dots = st.plot_dots.find(I); dots != st.plot_dots.end()) {
            double best = kNearDot;
            for (const Runtime::Impl::PlotDot& d : dots->second) {
                // Dot positions are already pixels relative to the box, so unlike photo marks they
                // need no view conversion.
                const double dist = std::hypot(x - (box.x + d.dx), y - (box.y + d.dy));
                if (dist < best) {
                    best = dist;
                    D = d.key;
                }
            }
        }
        if (!D.empty()) {
            start_drag(rt, I, -3, x, y);
            PlotShapeList& L = st.plot_shapes[I];
            L.drag_key = D;
            // The drag starts from the dot's own data position, taken from the first 'd' or 't'
            // shape with its id, or from 0, 0 if there is none.
            L.drag_x = L.drag_y = 0;
            for (const PlotShape& s : L.shapes) {
                if (s.id == D && (s.kind == 'd' || s.kind == 't')) {
                    L.drag_x = s.x;
                    L.drag_y = s.y;
                    break;
                }
            }
            return true;
        }
    }
    if (zoomed_in(st, I, vw)) {
        start_drag(rt, I, -2, x, y);
        return true;
    }
    return false;
}

// Copies the drag state and resets it before reporting, so the action runs with no drag in
// progress. A press that never moved resets the state too but records and fires nothing.
void plot_dot_drag_end(Runtime& rt) {
    if (!rt.impl) return;
    Runtime::Impl& st = *rt.impl;
    const Widget* W = rt.hovered_widget();
    const std::string K = rt.pressed_id;
    const bool moved = rt.drag_moved != 0;
    std::string D;
    double ax = 0, ay = 0;
    if (auto it = st.plot_shapes.find(K); it != st.plot_shapes.end()) {
        D = it->second.drag_key;
        ax = it->second.drag_x;
        ay = it->second.drag_y;
        it->second.drag_key.clear();
    }
    rt.pressed_id.clear();
    rt.drag_mode = -1;
    rt.drag_moved = 0;
    if (!moved || !W || D.empty()) return;
    record_user_value(rt, K, Value::make_text(D));
    // The position goes beside the key in its own field, before the action fires, so that the
    // handler can read both.
    st.fields[K + "@at"] = pair_text(ax, ay, 3);
    rt.dirty = 1;
    rt.no_click_key = K;
    fire_action(rt, W->opt("dragaction", kNone));
}

// Handles marks and panning; a plot dot drag, mode -3, is left to drag_plot_dot.
bool Runtime::drag_view(const Widget* w, std::int32_t x, std::int32_t y) {
    if (!w || !impl || drag_mode == -1) return false;
    Impl& st = *impl;
    const std::string I = w->opt("id", kNone);
    auto sz = st.content_sizes.find(I);
    auto vp = st.visible_parts.find(I);
    if (sz == st.content_sizes.end() || vp == st.visible_parts.end()) return false;
    const HitBox* b = box_of(hit_boxes, w);
    if (!b || b->w <= 0 || b->h <= 0) return false;
    const double Sw = sz->second.first, Sh = sz->second.second;
    const auto [left, top, vw, vh] = vp->second;
    // Pixels become content units: in a box 400 wide that shows 100 units, a move of 2 pixels is
    // 0.5 units and just enough to act on.
    const double mx = (static_cast<double>(x) - drag_last_x) * vw / b->w;
    const double my = (static_cast<double>(y) - drag_last_y) * vh / b->h;
    // Small moves add up until they reach half a unit.
    if (std::fabs(mx) < 0.5 && std::fabs(my) < 0.5) return false;
    drag_last_x = x;
    drag_last_y = y;
    if (drag_mode == -2) {
        // The view moves against the pointer, so the content follows it. The centre stays half a
        // view from each edge: content 200 wide with a view of 100 allows 50 to 150.
        const double cx = limit(vw / 2 + left - mx, vw / 2, Sw - vw / 2);
        const double cy = limit(vh / 2 + top - my, vh / 2, Sh - vh / 2);
        st.fields[I + "@view"] = pair_text(cx, cy, 1);
        dirty = 1;
        return true;
    }
    if (drag_mode < 0) return false;
    auto points = parse_points(st.fields[I]);
    const auto m = static_cast<std::size_t>(drag_mode);
    // The text is parsed anew on each move and may hold fewer marks than at the press.
    if (m >= points.size()) return false;
    points[m].first = limit(points[m].first + mx, 0, Sw);
    points[m].second = limit(points[m].second + my, 0, Sh);
    st.fields[I] = points_text(points);
    drag_moved = 1;
    dirty = 1;
    if (has_flag(*w, "live")) {
        const double t = steady_ms();
        const std::string action = input_action(*w);
        // At most ten times a second while dragging.
        if (!action.empty() && t - live_action_at >= 100) {
            live_action_at = t;
            fire_action(*this, action);
        }
    }
    return true;
}

bool Runtime::drag_plot_dot(const Widget* w, std::int32_t x, std::int32_t y) {
    if (!w || !impl || drag_mode != -3) return false;
    Impl& st = *impl;
    const std::string I = w->opt("id", kNone);
    auto sh = st.plot_shapes.find(I);
    auto sz = st.content_sizes.find(I);
    auto vp = st.visible_parts.find(I);
    if (sh == st.plot_shapes.end() || sz == st.content_sizes.end() || vp == st.visible_parts.end()) return false;
    PlotShapeList& L = sh->second;
    if (L.drag_key.empty()) return false;
    // The minimum size of 1 x 1 keeps the divisions below from dividing by zero.
    const HitBox* b = box_of_sized(hit_boxes, w, 1, 1);
    if (!b) return false;
    // The distance is measured from the press, and only until the first real move. After that the
    // dot can be dragged back to its start.
    if (!drag_moved && std::hypot(static_cast<double>(x) - press_x, static_cast<double>(y) - press_y) <= 5)
        return false;
    drag_moved = 1;
    const auto [left, top, vw, vh] = vp->second;
    // Goes from pixel to content unit, to a fraction of the content, to an axis value; 0.5 picks
    // the pixel's centre. With box, view and content all 200 wide from 0 and an axis of 0 to 10, x
    // = 99 gives 4.975.
    L.drag_x = ((x - b->x + 0.5) * vw / b->w + left) / sz->second.first * (L.max_x - L.min_x) + L.min_x;
    L.drag_y = ((y - b->y + 0.5) * vh / b->h + top) / sz->second.second * (L.max_y - L.min_y) + L.min_y;
    dirty = 1;
    return true;
}

// Phase 0 begins a pinch, 2 ends it, and other values are moves. A start cancels a drag in
// progress without reporting it.
void Runtime::pinch(std::int32_t phase, std::int32_t x, std::int32_t y, double scale) {
    if (!impl) return;
    Impl& st = *impl;
    auto zoomable = [](const HitBox& b) {
        return widget_box_p(b) && (b.widget->kind == "photo" || b.widget->kind == "plot");
    };
    if (phase == 0) {
        pinch_key.clear();
        if (drag_mode == -3 && !pressed_id.empty()) {
            if (auto it = st.plot_shapes.find(pressed_id); it != st.plot_shapes.end()) it->second.drag_key.clear();
        }
        pressed_id.clear();
        drag_mode = -1;
        // Searches from the top down but passes over other kinds of widget, so a photo or plot is
        // found even beneath one of them.
        for (std::size_t i = hit_boxes.size(); i-- > 0;) {
            if (zoomable(hit_boxes[i]) && box_contains(hit_boxes[i], x, y)) {
                pinch_key = hit_boxes[i].widget->opt("id", kNone);
                break;
            }
        }
        pinch_anchor_x = x;
        pinch_anchor_y = y;
        return;
    }
    if (phase == 2) {
        pinch_key.clear();
        return;
    }
    const std::string K = pinch_key;
    if (K.empty()) return;
    auto sz = st.content_sizes.find(K);
    auto vp = st.visible_parts.find(K);
    if (sz == st.content_sizes.end() || vp == st.visible_parts.end()) return;
    const HitBox* b = nullptr;
    for (const HitBox& h : hit_boxes) {
        if (zoomable(h) && h.widget->opt("id", kNone) == K && h.w > 0 && h.h > 0) {
            b = &h;
            break;
        }
    }
    if (!b) return;
    const double Sw = sz->second.first, Sh = sz->second.second;
    const auto [left0, top0, vw, vh] = vp->second;
    const double zmax = b->widget->kind == "plot" ? 16 : 8;
    // The scale multiplies the present zoom, and the view is updated on each move, so it acts as a
    // step since the last move. Content 800 wide with a view of 400 is at zoom 2; a scale of 1.5
    // makes it 3.
    const double z = limit(Sw / vw * scale, 1, zmax);
    // A broken scale or view would spread NaN through the view texts.
    if (!std::isfinite(z) || !(Sw > 0) || !(Sh > 0)) return;
    const double nw = Sw / z, nh = Sh / z;
    // Keeps the content point that was under the old anchor under the new pointer. With box, view
    // and content 400 wide from 0, doubling the zoom at x = 100 gives a left edge of 100 - 50 =
    // 50.
    const double left = (pinch_anchor_x - b->x) * vw / b->w + left0 - (x - b->x) * nw / b->w;
    const double top = (pinch_anchor_y - b->y) * vh / b->h + top0 - (y - b->y) * nh / b->h;
    st.fields[K + "@zoom"] = zoom_text(z);
    const double cx = limit(left + nw / 2, nw / 2, Sw - nw / 2);
    const double cy = limit(top + nh / 2, nh / 2, Sh - nh / 2);
    st.fields[K + "@view"] = pair_text(cx, cy, 1);
    // Stored at once together with the new anchor, so the next move builds on this view even if no
    // layout ran in between.
    vp->second = {limit(left, 0, Sw - nw), limit(top, 0, Sh - nh), nw, nh};
    pinch_anchor_x = x;
    pinch_anchor_y = y;
    dirty = 1;
}

}  // namespace ovex::userland::face
