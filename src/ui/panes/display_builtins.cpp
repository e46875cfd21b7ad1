// The builtins that reach the installed display, and the registrar of
// every pane, window and clipboard builtin.
#include "core/lang/builtin_args.h"
#include "core/vm/vm.h"
#include "hal/startup_code.h"
#include "ui/pane_ui/face_pane.h"
#include "ui/panes/pane.h"
#include "ui/panes/pane_builtins.h"

namespace ovex::userland::velth {

namespace {

using Args = std::vector<Value>;

// Script truth: nil and false count as false and every other value as true, so pane_hold_keys(p,
// 0) turns holding on.
bool truth(const Value& v) {
    return !(v.is_nil() || (v.tag == ValueTag::Bool && !v.as_bool()));
}

// The pane id of a display builtin. Only the calling Vm's own panes are
// reachable: another Vm (a web-UI session, a worker) must not steer the
// running program's windows from its thread.
bool own_pane_id(Vm& vm, const Value& v, uint64_t& id, const char* name, std::string& err) {
    // Has to come first because it also fails when no display is installed. The callers rely on
    // that: after a true return they use current_display() without testing it for null.
    if (!pane_id_arg(v, id, name, err)) return false;
    if (!find_pane(vm, id)) {
        err = std::string(name) + "(): that pane has no window yet (call it once the panes run)";
        return false;
    }
    return true;
}

// Turns away callers that cannot show windows, turns the options map into RunPanesOptions, then
// hands control to the display and returns when its run ends. A refusal is nil with err filled,
// and a run that succeeded is true.
Value bi_run_panes(Vm& vm, Args& args, std::string& err) {
    if (vm.is_worker) {
        err =
            "run_panes(): a worker (parallel_map, spawn) has no windows; show panes from the "
            "program itself";
        return make_nil();
    }
    Display* d = current_display();
    if (!d) {
        err =
            "run_panes(): this velth has no display (the standalone velth shows windows on "
            "Linux, Windows, and on macOS when built with SDL2)";
        return make_nil();
    }
    RunPanesOptions opts;
    // A missing or nil argument keeps the defaults, which are frames 0 and an empty script.
    if (!args.empty() && !args[0].is_nil()) {
        MapObj* m = args[0].tag == ValueTag::Map ? args[0].map_obj() : nullptr;
        if (!m) {
            err = std::string("run_panes() wants its options as a map, got a ") +
                  type_name(args[0].tag);
            return make_nil();
        }
        if (const Value* f = m->find("frames")) {
            if (!want_number_arg(*f, err, "run_panes")) return make_nil();
            opts.frames = f->to_int();
        }
        if (const Value* s = m->find("script")) {
            if (!want_list_arg(*s, err, "run_panes")) return make_nil();
            // Only the outer shape is checked: one entry that is not a map refuses the whole run
            // before the display has started.
            for (const Value& e : s->as_list()) {
                if (e.tag != ValueTag::Map) {
                    err = "run_panes(): each scripted event is a map";
                    return make_nil();
                }
                opts.script.push_back(e);
            }
        }
    }
    // Puts the flag back on every way out, an exception included. Restoring the old value instead
    // of writing false keeps an outer scripted run marked when run_panes is entered again on the
    // same thread.
    struct Restore {
        bool old;
        ~Restore() { scripted_run() = old; }
    } restore{scripted_run()};
    // report_error_in_panes reads this flag and, when it is set, leaves the error with its caller
    // instead of showing it as a notice. Frames 60 sets it, and so does frames 0 with one scripted
    // event; frames 0 without a script clears it for this run.
    scripted_run() = opts.frames > 0 || !opts.script.empty();
    return d->run_panes(vm, opts, err) ? make_bool(true) : make_nil();
}

Value bi_pane_capture_mouse(Vm& vm, Args& args, std::string& err) {
    uint64_t id = 0;
    if (!own_pane_id(vm, args[0], id, "pane_capture_mouse", err)) return make_nil();
    // Only a real Bool passes here, unlike pane_hold_keys and pane_full_screen, which take any
    // value through truth().
    if (args[1].tag != ValueTag::Bool) {
        err = "pane_capture_mouse() wants true or false";
        return make_nil();
    }
    return current_display()->capture_mouse(id, args[1].as_bool(), err) ? make_bool(true)
                                                                        : make_nil();
}

Value bi_pane_hold_keys(Vm& vm, Args& args, std::string& err) {
    uint64_t id = 0;
    if (!own_pane_id(vm, args[0], id, "pane_hold_keys", err)) return make_nil();
    return current_display()->hold_keys(id, truth(args[1]), err) ? make_bool(true) : make_nil();
}

Value bi_pane_full_screen(Vm& vm, Args& args, std::string& err) {
    uint64_t id = 0;
    if (!own_pane_id(vm, args[0], id, "pane_full_screen", err)) return make_nil();
    return current_display()->full_screen(id, truth(args[1]), err) ? make_bool(true) : make_nil();
}

// Maps three kinds of argument onto set_cursor: null pixels ask for the system pointer, a non-null
// pointer with size 0 by 0 asks for none, and a canvas passes its own pixels and size.
Value bi_pane_cursor(Vm& vm, Args& args, std::string& err) {
    uint64_t id = 0;
    if (!own_pane_id(vm, args[0], id, "pane_cursor", err)) return make_nil();
    Display* d = current_display();
    bool ok;
    if (args[1].tag == ValueTag::String) {
        const std::string& s = args[1].as_string();
        // Serves as a non-null address. The size passed with it is 0 by 0, so it stands for no
        // pixels at all, while nullptr would mean the system pointer.
        static const uint32_t kNone = 0;
        if (s == "none") {
            ok = d->set_cursor(id, &kNone, 0, 0, 0, 0, err);
        } else if (s == "system") {
            ok = d->set_cursor(id, nullptr, 0, 0, 0, 0, err);
        } else {
            err = "pane_cursor() wants \"system\", \"none\" or a canvas";
            return make_nil();
        }
    } else {
        auto c = canvas_from_arg(args[1], err, "pane_cursor");
        if (!c) return make_nil();
        // A hot spot coordinate that is missing or not a number becomes 0, so pane_cursor(p, c, 5)
        // puts the hot spot at (5, 0).
        int hx = args.size() > 2 && args[2].is_number() ? static_cast<int>(args[2].to_int()) : 0;
        int hy = args.size() > 3 && args[3].is_number() ? static_cast<int>(args[3].to_int()) : 0;
        // The display gets a bare pointer into the canvas's pixels, so one that needs the picture
        // after this call has to copy it, as MemoryDisplay does.
        ok = d->set_cursor(id, c->pixels.data(), c->width, c->height, hx, hy, err);
    }
    return ok ? make_bool(true) : make_nil();
}

Value bi_clipboard_get(Vm&, Args&, std::string& err) {
    // No pane is involved, so own_pane_id has not vouched for a display and the null test is made
    // here.
    Display* d = current_display();
    if (!d) {
        err = "clipboard_get(): this velth has no display";
        return make_nil();
    }
    std::string text;
    return d->get_clipboard_text(text, err) ? make_string(std::move(text)) : make_nil();
}

Value bi_clipboard_set(Vm&, Args& args, std::string& err) {
    Display* d = current_display();
    if (!d) {
        err = "clipboard_set(): this velth has no display";
        return make_nil();
    }
    // Nothing is converted to text on the way, so a number is refused too.
    if (args[0].tag != ValueTag::String) {
        err = "clipboard_set() wants text";
        return make_nil();
    }
    return d->set_clipboard_text(args[0].as_string(), err) ? make_bool(true) : make_nil();
}

}  // namespace

// The two numbers are the least and greatest argument counts, and the callbacks lean on them:
// bi_pane_cursor reads args[1] without a size test because its least count is 2, but tests the
// size before it reads args[2] and args[3].
VELTH_STARTUP_CODE void register_pane_builtins(Vm& vm) {
    vm.register_native("pane_capture_mouse", 2, 2, bi_pane_capture_mouse);
    vm.register_native("pane_cursor", 2, 4, bi_pane_cursor);
    vm.register_native("pane_hold_keys", 2, 2, bi_pane_hold_keys);
    vm.register_native("pane_full_screen", 2, 2, bi_pane_full_screen);
    vm.register_native("clipboard_get", 0, 0, bi_clipboard_get);
    vm.register_native("clipboard_set", 1, 1, bi_clipboard_set);
    vm.register_native("run_panes", 0, 1, bi_run_panes);
    register_ui_module(vm);
    // The names in each of these lists share one callback, so a change to it shows under all of
    // them.
    for (const char* n : {"register_pane", "pane_register", "window_register",
                          "canvas_register_pane", "create_pane", "register_window"})
        vm.register_native(n, 1, 6, bi_register_pane);
    for (const char* n :
         {"unregister_pane", "pane_unregister", "window_unregister", "window_close"})
        vm.register_native(n, 1, 1, bi_unregister_pane);
    for (const char* n : {"list_panes", "pane_list", "window_list"})
        vm.register_native(n, 0, 0, bi_list_panes);
    for (const char* n : {"pane_render", "window_render", "pane_draw"})
        vm.register_native(n, 1, 2, bi_pane_render);
    // The optional third argument is the map of fields that dispatch_body merges into the event.
    for (const char* n : {"pane_dispatch_event", "window_dispatch_event", "pane_trigger_event",
                          "pane_emit_event", "pane_on_event"})
        vm.register_native(n, 2, 3, bi_pane_dispatch_event);
    for (const char* n : {"pane_get_canvas", "window_get_canvas"})
        vm.register_native(n, 1, 1, bi_pane_get_canvas);
    for (const char* n : {"pane_set_bounds", "window_set_bounds"})
        vm.register_native(n, 3, 5, bi_pane_set_bounds);
    // Shares the callback of pane_set_bounds but takes exactly three arguments, so the optional
    // fourth and fifth cannot be given under this name.
    vm.register_native("pane_resize", 3, 3, bi_pane_set_bounds);
    vm.register_native("pane_get", 1, 1, bi_pane_get);
    vm.register_native("pane_timing", 1, 2, bi_pane_timing);
    vm.register_native("window_get", 1, 1, bi_pane_get);
}

}  // namespace ovex::userland::velth
