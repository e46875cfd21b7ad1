// Turning panes into pixels: drivers paint the canvas directly, script
// panes through their draw callback.
#include "core/vm/vm.h"
#include "ui/panes/pane.h"
#include "ui/panes/pane_builtins.h"

namespace ovex::userland::velth {

namespace {

std::string not_registered(uint64_t id) {
    return "pane " + std::to_string(id) + " is not registered";
}

// The canvas a pane draws into, made when it has none.
std::shared_ptr<VelthCanvas> ensure_canvas(VelthPane& p, bool invalidate) {
    // A new canvas holds nothing the driver painted before, so with `invalidate` set the driver is
    // told to start over. render_pane_frame asks for this because it reports just the changed
    // rectangle.
    if (!p.canvas) {
        p.canvas = blank_pane_canvas(p.width, p.height);
        if (invalidate && p.driver) p.driver->invalidate();
    }
    return p.canvas;
}

// The pane's present canvas after a callback, which may have removed the
// pane or replaced its canvas.
std::shared_ptr<VelthCanvas> canvas_after(Vm& vm, uint64_t id,
                                          const std::shared_ptr<VelthCanvas>& held) {
    // The pane is looked up again by id, not through a pointer taken before the call. `held` is
    // the fallback when the pane is gone or has lost its canvas, so the caller still gets pixels
    // to show.
    auto again = find_pane(vm, id);
    return again && again->canvas ? again->canvas : held;
}

// Needs a pane with a driver. A failure comes back with the pane's title in quotes before the
// driver's own text.
bool driver_draw(Vm& vm, VelthPane& p, VelthCanvas& c, std::string& err) {
    std::string derr;
    if (p.driver->draw(vm, c.pixels, c.width, c.height, derr)) return true;
    err = "\"" + p.title + "\": " + derr;
    return false;
}

}  // namespace

// A callback with one parameter gets just the canvas, any other gets canvas and info. Failure is
// reported through `err`, and bi_pane_render judges the call by that text, not by the returned
// value.
Value call_draw_callback(Vm& vm, const Value& callback, const Value& canvas, const Value& info,
                         std::string& err) {
    std::vector<Value> args;
    if (takes_one_param(callback))
        args = {canvas};
    else
        args = {canvas, info};
    return vm.call(callback, args, err);
}

// A pane without a callable on_draw succeeds and keeps its canvas as it is. The argument vector,
// canvas handle and info map live on the pane, so a steady frame builds none of them anew.
bool call_pane_draw(Vm& vm, VelthPane& p, std::string& err) {
    if (!is_callable(p.on_draw)) return true;
    // The raw pointer serves as the cache key: when the pane has been given another canvas, the
    // handle is remade and the info map dropped, to be rebuilt below if the callback takes it.
    if (p.draw_canvas_for != p.canvas.get()) {
        p.draw_canvas_value = p.canvas ? make_canvas_handle(p.canvas) : make_nil();
        p.draw_canvas_for = p.canvas.get();
        p.draw_info.reset();
    }
    p.draw_args.clear();
    p.draw_args.push_back(p.draw_canvas_value);
    if (!takes_one_param(p.on_draw)) {
        if (!p.draw_info) {
            // pane_info_map wants the shared record; find it through the list.
            auto self = find_pane(vm, p.id);
            if (self)
                p.draw_info = pane_info_map(self);
            else
                p.draw_info = new_map();
        }
        // The same map is handed out on later frames, so the fields are written again before each
        // call. Otherwise a moved or resized pane would still show the script its old values.
        MapObj& m = *p.draw_info;
        m.set("x", make_int(p.x));
        m.set("y", make_int(p.y));
        m.set("width", make_int(p.width));
        m.set("height", make_int(p.height));
        m.set("visible", make_bool(p.visible));
        m.set("focused", make_bool(p.focused));
        m.set("data", p.data);
        p.draw_args.push_back(make_map_value(p.draw_info));
    }
    // Called through a copy, so a script that replaces on_draw while it runs does not change the
    // value being called.
    Value callback = p.on_draw;
    std::string call_err;
    vm.call(callback, p.draw_args, call_err);
    p.draw_args.clear();
    if (!call_err.empty()) {
        err = "\"" + p.title + "\" draw callback: " + call_err;
        return false;
    }
    return true;
}

// The frame borrows the canvas's pixels instead of copying them, so the pointer is good only while
// that canvas lives and its pixel vector is not reallocated. With no change to report, the
// rectangle stays as the reset on the first line left it.
bool render_pane_frame(Vm& vm, uint64_t id, PaneFrame& frame, std::string& err) {
    frame = PaneFrame{};
    auto p = find_pane(vm, id);
    if (!p) {
        err = not_registered(id);
        return false;
    }
    auto held = ensure_canvas(*p, true);
    if (p->driver) {
        if (!driver_draw(vm, *p, *held, err)) return false;
        if (p->driver->has_changes())
            p->driver->dirty_rect(held->width, held->height, frame.x0, frame.y0, frame.x1,
                                  frame.y1);
    } else {
        if (!call_pane_draw(vm, *p, err)) return false;
        auto c = canvas_after(vm, id, held);
        // Taking the rectangle clears the flag, so the same painting is not reported again on the
        // next frame.
        if (c->dirty) {
            frame.x0 = c->dirty_x0, frame.y0 = c->dirty_y0;
            frame.x1 = c->dirty_x1, frame.y1 = c->dirty_y1;
            c->dirty = false;
        }
    }
    auto c = canvas_after(vm, id, held);
    frame.pixels = c->pixels.data();
    frame.width = c->width;
    frame.height = c->height;
    return true;
}

bool render_pane_into(Vm& vm, uint64_t id, std::vector<uint32_t>& pixels, int& width, int& height,
                      bool& changed, std::string& err) {
    changed = true;
    auto p = find_pane(vm, id);
    if (!p) {
        err = not_registered(id);
        return false;
    }
    auto held = ensure_canvas(*p, false);
    if (p->driver) {
        if (!driver_draw(vm, *p, *held, err)) return false;
    } else if (!call_pane_draw(vm, *p, err)) {
        return false;
    }
    auto c = canvas_after(vm, id, held);
    width = c->width;
    height = c->height;
    // The copy is skipped only for a driver without changes and a buffer that already fits: an 80
    // by 50 canvas needs 4000 entries. Only the size is compared, so the caller must pass the
    // buffer this pane last filled. Script panes are copied each time.
    if (p->driver && !p->driver->has_changes() &&
        pixels.size() == static_cast<size_t>(width) * static_cast<size_t>(height)) {
        changed = false;
        return true;
    }
    pixels = c->pixels;
    return true;
}

// Drops the `changed` flag, so a buffer that already has the pane's size may come back untouched.
bool render_pane(Vm& vm, uint64_t id, std::vector<uint32_t>& pixels, int& width, int& height,
                 std::string& err) {
    bool changed = false;
    return render_pane_into(vm, id, pixels, width, height, changed, err);
}

// Draws on demand and returns a handle to the canvas drawn into, or nil with `err` set when the
// pane is missing or its drawing fails. A pane with neither driver nor callback gives back its
// canvas unpainted.
Value bi_pane_render(Vm& vm, PaneArgs& args, std::string& err) {
    if (args.empty()) {
        err = "pane_render(): wants pane ID or handle";
        return make_nil();
    }
    auto p = pane_from_value(vm, args[0]);
    if (!p) {
        err = "pane_render(): pane not found";
        return make_nil();
    }
    std::shared_ptr<VelthCanvas> target = p->canvas;
    if (args.size() > 1) {
        // A wrong second argument leaves its message standing while the pane
        // is still drawn into its own canvas.
        if (auto c = canvas_from_arg(args[1], err, "pane_render")) target = c;
    }
    if (!target) target = ensure_canvas(*p, false);
    Value handle = make_canvas_handle(target);
    Value info = make_map_value(pane_info_map(p));
    if (p->driver) {
        std::string derr;
        if (!p->driver->draw(vm, target->pixels, target->width, target->height, derr)) {
            err = "pane_render(): " + derr;
            return make_nil();
        }
    } else if (is_callable(p->on_draw)) {
        std::string call_err;
        Value cb = p->on_draw;
        call_draw_callback(vm, cb, handle, info, call_err);
        if (!call_err.empty()) {
            err = "pane_render(): the draw callback failed: " + call_err;
            return make_nil();
        }
    }
    return handle;
}

}  // namespace ovex::userland::velth
