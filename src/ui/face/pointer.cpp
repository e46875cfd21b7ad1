// Pointer press, move, drag, wheel and release.
#include <algorithm>
#include <cmath>
#include <mutex>

#include "ui/face/eval.h"
#include "ui/face/gestures.h"
#include "ui/face/hits.h"
#include "ui/face/layout.h"
#include "ui/face/statements.h"

namespace ovex::userland::face {

namespace {

const std::string kNone;

// -1 means no drag. pressed_id is wiped as well, so a caller that still needs the dragged widget
// has to fetch it first, as release does.
void end_drag(Runtime& rt) {
    rt.pressed_id.clear();
    rt.drag_mode = -1;
    rt.drag_moved = 0;
}

// A positive dy moves towards the start: offset 100 with dy 30 and max 200 gives 70, and offset 10
// gives 0. A negative max counts as 0, and the 64-bit difference cannot overflow for 32-bit
// inputs.
std::int32_t scrolled(std::int64_t offset, std::int64_t dy, std::int64_t max) {
    return static_cast<std::int32_t>(std::min(std::max<std::int64_t>(offset - dy, 0), std::max<std::int64_t>(max, 0)));
}

}  // namespace

bool Runtime::press(std::int32_t x, std::int32_t y) {
    pressed = 1;
    press_x = x;
    press_y = y;
    dirty = 1;
    hold_action.clear();
    hold_fired = 0;
    hold_start(*this, x, y);
    swipe_start(*this, x, y);
    // A dot drag still open from before loses its key here. This has to precede the clearing of
    // pressed_id, which is used to find the plot.
    if (drag_mode == -3 && !pressed_id.empty() && impl) {
        if (auto it = impl->plot_shapes.find(pressed_id); it != impl->plot_shapes.end()) it->second.drag_key.clear();
    }
    no_click_key.clear();
    pressed_id.clear();
    if (impl) {
        // With a list or calendar open the tap that follows decides.
        if (!impl->open_menu.empty() || !impl->open_picker.empty()) return true;
        for (const Impl::Toast& t : impl->toasts) {
            if (t.dismissed == 0 && x >= t.x && x < std::int64_t{t.x} + t.w && y >= t.y && y < std::int64_t{t.y} + t.h)
                return true;
        }
    }
    // Boxes are tried from the back of the list, so a later one wins where they overlap; a widget
    // that takes no press lets it through to those before it.
    for (std::size_t i = hit_boxes.size(); i-- > 0;) {
        const HitBox& b = hit_boxes[i];
        if (!widget_box_p(b) || !box_contains(b, x, y)) continue;
        const Widget& W = *b.widget;
        if (W.kind == "slider") {
            pressed_id = input_key(W);
            slide_to(&W, x);
            return true;
        }
        if (W.kind == "photo") return photo_press(*this, W, b, x, y);
        if (W.kind == "plot") return plot_press(*this, W, b, x, y);
        // Only a canvas with both an action and an id starts a drag; without them it goes on to
        // takes_press. The "down" phase is sent at once, before any movement.
        if (W.kind == "canvas" && !W.opt("dragaction", kNone).empty() && !W.opt("id", kNone).empty()) {
            pressed_id = W.opt("id", kNone);
            drag_mode = -4;
            drag_moved = 0;
            drag_last_x = x;
            drag_last_y = y;
            canvas_drag(&W, "down", x, y);
            return true;
        }
        if (takes_press(W)) return true;
    }
    return false;
}

void Runtime::pointer_move(std::int32_t x, std::int32_t y, std::int32_t a, std::int32_t b, std::int32_t c) {
    if (!impl) return;
    Impl& st = *impl;
    const double from_press = std::hypot(static_cast<double>(x) - press_x, static_cast<double>(y) - press_y);
    if (!hold_action.empty() && from_press > 10) hold_action.clear();
    if (swipe_row >= 0 && pressed) swipe_track(*this, x, y);
    if (!pressed_id.empty() && pressed) {
        const Widget* W = hovered_widget();
        const std::string kind = W ? W->kind : std::string();
        if (kind == "canvas" && drag_mode == -4) {
            // The pointer must first get more than 4 pixels from the press: from (100, 100), a
            // move to (103, 102) is about 3.6 away and ignored, while (104, 102) is about 4.5 away
            // and starts the drag. After that, coming closer again still reports moves.
            if (!drag_moved && from_press > 4) drag_moved = 1;
            if (drag_moved && (x != drag_last_x || y != drag_last_y)) {
                drag_last_x = x;
                drag_last_y = y;
                canvas_drag(W, "move", x, y);
            }
        } else if (kind == "plot" && drag_mode == -3) {
            drag_plot_dot(W, x, y);
        } else if (kind == "photo" || kind == "plot") {
            drag_view(W, x, y);
        } else if (kind == "slider") {
            slide_to(W, x);
        }
    }
    st.mouse_x = x;
    st.mouse_y = y;
    st.mouse_dx = a;
    st.mouse_dy = b;
    st.mouse_buttons = static_cast<std::uint32_t>(c);

    // Boxes of other kinds are passed over, so one lying on a button leaves the button as the
    // hover box. All zeros mean none, and the comparison below asks for a redraw only on a change.
    std::array<std::int32_t, 4> hover{};
    for (std::size_t i = hit_boxes.size(); i-- > 0;) {
        const HitBox& h = hit_boxes[i];
        if (!widget_box_p(h) || !box_contains(h, x, y)) continue;
        const std::string& k = h.widget->kind;
        if (k != "button" && k != "panel" && k != "menu") continue;
        hover = {h.x, h.y, h.w, h.h};
        break;
    }
    if (hover != st.hover_box) {
        st.hover_box = hover;
        dirty = 1;
    }
    if (!st.open_menu.empty() && st.menu_rect[2] > 0) dirty = 1;
    for (const HitBox& h : hit_boxes) {
        if (!h.whole || !box_contains(h, x, y)) continue;
        if (!h.widget) st.hovered.clear();
        else st.hovered = h.widget->has_opt("id") ? h.widget->opt("id", kNone) : h.widget->kind;
        break;
    }
}

// Stores the point under the canvas id and the phase under id@drag before the action runs, so that
// the action can read both. Without a box or a point nothing is stored and no action fires.
void Runtime::canvas_drag(const Widget* w, const std::string& phase, std::int32_t x, std::int32_t y) {
    if (!impl || !w) return;
    const std::string I = w->opt("id", kNone);
    const HitBox* b = box_of(hit_boxes, w);
    std::string point;
    if (!b || !canvas_point(*b, x, y, point)) return;
    record_user_value(*this, I, Value::make_text(point));
    impl->fields[I + "@drag"] = phase;
    impl->states[I + "@drag"] = Value::make_text(phase);
    impl->locals[I + "@drag"] = Value::make_text(phase);
    dirty = 1;
    fire_action(*this, w->opt("dragaction", kNone));
}

void Runtime::release() {
    if (!pressed_id.empty() && drag_mode == -4 && impl) {
        // Widget, key and moved flag are taken before end_drag wipes the drag state, which is over
        // by the time the "up" action runs. Only a drag that moved sets no_click_key, which the
        // next press clears.
        const Widget* W = hovered_widget();
        const std::string K = pressed_id;
        const bool moved = drag_moved != 0;
        end_drag(*this);
        if (W) canvas_drag(W, "up", drag_last_x, drag_last_y);
        if (moved) no_click_key = K;
    }
    if (!pressed_id.empty()) {
        if (drag_mode == -3) {
            plot_dot_drag_end(*this);
        } else if (drag_mode >= 0 && drag_moved) {
            const Widget* W = hovered_widget();
            end_drag(*this);
            if (W) fire_action(*this, input_action(*W));
        }
    }
    end_drag(*this);
    hold_action.clear();
    if (swipe_row >= 0) swipe_end(*this);
    if (pressed) {
        pressed = 0;
        dirty = 1;
    }
}

// The first taker wins: an open menu, then a flyout, then a plot under the pointer, and each of
// these returns. Otherwise the page scrolls if its content is too high, and the wheel handlers run
// whether it did or not.
void Runtime::wheel(std::int32_t dx, std::int32_t dy) {
    if (!impl) return;
    Impl& st = *impl;
    if (!st.open_menu.empty()) {
        st.menu_scroll = scrolled(st.menu_scroll, dy, st.menu_scroll_max);
        dirty = 1;
        return;
    }
    if (st.flyout_since >= 0) {
        st.flyout_scroll = scrolled(st.flyout_scroll, dy, st.flyout_scroll_max);
        dirty = 1;
        return;
    }
    for (const HitBox& b : hit_boxes) {
        if (!widget_box_p(b) || b.widget->kind != "plot" || !box_contains(b, st.mouse_x, st.mouse_y)) continue;
        if (dy == 0) return;
        // Zoom about the pointer, as a pinch of one step.
        pinch(0, st.mouse_x, st.mouse_y, 1.0);
        // The exponential makes opposite steps cancel: dy 100 gives a factor of about 1.49, dy
        // -100 about 0.67, and their product is 1.
        pinch(1, st.mouse_x, st.mouse_y, std::exp(dy * 0.004));
        pinch(2, st.mouse_x, st.mouse_y, 1.0);
        return;
    }
    if (content_height > height) {
        // With content 1000 high in a height of 600, M is 400; reaching it turns stick_to_bottom
        // on, and scrolling back up turns it off.
        const std::int64_t M = std::int64_t{content_height} - height;
        scroll = scrolled(scroll, dy, M);
        stick_to_bottom = scroll >= M ? 1 : 0;
        // The layout keeps a following pane at its end only while this holds.
        layout_memory(st).at_bottom = stick_to_bottom;
        dirty = 1;
    }
    bool any = false;
    // Looked up before taking the lock, so without such a handler this step never waits for the
    // engine.
    for (const Handler& h : spec.handlers) any = any || h.event == "wheel" || h.event == "scroll";
    if (!any) return;
    std::lock_guard<std::recursive_mutex> hold(st.engine_lock);
    for (const Handler& h : spec.handlers) {
        if (h.event != "wheel" && h.event != "scroll") continue;
        // Set anew for each handler, so a body that changes these locals does not affect the next
        // one.
        st.locals["wheel_dx"] = Value::make_number(dx);
        st.locals["wheel_dy"] = Value::make_number(dy);
        Ev ev(*this);
        for (const auto& s : h.body) {
            if (s) ev.exec(*s, paint_cmds);
        }
    }
}

}  // namespace ovex::userland::face
