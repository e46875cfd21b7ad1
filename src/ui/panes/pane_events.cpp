// Events to a pane's driver and script callbacks, closing and resizing
// panes, and errors shown inside panes.
#include <cstdio>

#include "core/vm/bytecode.h"
#include "core/vm/vm.h"
#include "hal/thread_exit.h"
#include "ui/panes/pane.h"
#include "ui/panes/pane_builtins.h"

namespace ovex::userland::velth {

namespace {

// References to the locals of one dispatch_body call, shared by its callbacks. The result starts
// as true and the last callback that returns something other than nil replaces it.
struct CallContext {
    Vm& vm;
    const Value& event;
    const Value& info;
    std::string& err;
    Value& result;
};

// One callback by the argument rule; false with err filled when it failed.
bool pane_dispatch_event_call(const Value& cb, const char* name, CallContext& ctx) {
    // A callback that is not set counts as success, so dispatch_body can pass the pane's fields
    // without testing them.
    if (!is_callable(cb)) return true;
    std::vector<Value> args;
    if (takes_one_param(cb))
        args = {ctx.event};
    else
        args = {ctx.info, ctx.event};
    std::string call_err;
    Value r = ctx.vm.call(cb, args, call_err);
    // Failure is judged by the error text, not by the returned value, since nil is also a normal
    // answer.
    if (!call_err.empty()) {
        ctx.err =
            std::string("pane_dispatch_event(): the ") + name + " callback failed: " + call_err;
        return false;
    }
    if (!r.is_nil()) ctx.result = r;
    return true;
}

Value type_event(const std::string& type) {
    auto m = new_map();
    m->set("type", make_string(type));
    return make_map_value(m);
}

// Runs the driver first, then on_event, then on_click or on_key by type, and stops at the first
// failure with nil. Bad arguments give false with err filled.
Value dispatch_body(Vm& vm, PaneArgs& args, std::string& err) {
    if (args.size() < 2) {
        err = "pane_dispatch_event(): wants (pane, event)";
        return make_bool(false);
    }
    auto p = pane_from_value(vm, args[0]);
    if (!p) {
        err = "pane_dispatch_event(): pane not found";
        return make_bool(false);
    }
    Value event;
    if (args[1].tag == ValueTag::Map && args[1].map_obj())
        event = args[1];
    else if (args[1].tag == ValueTag::String)
        event = type_event(args[1].as_string());
    else
        event = type_event("custom");
    // Refers to the event's own map, so when the script passed a map, the fields merged below are
    // written into that same map.
    MapObj& em = *event.map_obj();
    if (args.size() > 2 && args[2].tag == ValueTag::Map && args[2].map_obj()) {
        // A copy: the fields map may be the event itself.
        const auto& source = args[2].map_obj()->entries;
        std::vector<MapEntry> fields(source.begin(), source.end());
        for (auto& e : fields) em.set(e.key, e.value);
    }
    Value info = make_map_value(pane_info_map(p));
    Value result = make_bool(true);
    // Looked up after the merge, so the extra fields can choose the type: an event argument of 7
    // becomes "custom", and fields with type "key" then route it to on_event and on_key.
    const Value* t = em.find("type");
    // Read once: callbacks that rewrite the type do not reroute the event.
    std::string type = t && t->tag == ValueTag::String ? t->as_string() : std::string();
    if (p->driver) {
        std::string derr;
        if (!p->driver->handle_event(vm, event, derr)) {
            err = "pane_dispatch_event(): " + derr;
            return make_nil();
        }
    }
    CallContext ctx{vm, event, info, err, result};
    // Callbacks may replace the pane's fields; hold the values being called.
    Value on_event = p->on_event, on_click = p->on_click, on_key = p->on_key;
    if (!pane_dispatch_event_call(on_event, "event", ctx)) return make_nil();
    if (type == "click" && !pane_dispatch_event_call(on_click, "click", ctx)) return make_nil();
    if (type == "key" && !pane_dispatch_event_call(on_key, "key", ctx)) return make_nil();
    return result;
}

}  // namespace

bool is_callable(const Value& v) {
    return v.tag == ValueTag::Native || (v.tag == ValueTag::Fn && (v.closure_obj() || v.fn_obj()));
}

// A native callback answers false and so gets the two-argument form, info and event. For a closure
// the parameter count comes from the function it wraps.
bool takes_one_param(const Value& cb) {
    if (cb.tag != ValueTag::Fn) return false;
    const FnObj* f = nullptr;
    if (auto* c = cb.closure_obj()) f = c->function.get();
    if (!f) f = cb.fn_obj();
    return f && f->param_count == 1;
}

Value bi_pane_dispatch_event(Vm& vm, PaneArgs& args, std::string& err) {
    return dispatch_body(vm, args, err);
}

// A pane that is already gone is not an error. The outcome is read from err alone, so err must be
// empty on entry or an old text makes this return false.
bool dispatch_pane_event(Vm& vm, uint64_t id, const Value& event, std::string& err) {
    auto p = find_pane(vm, id);
    if (!p) return true;
    PaneArgs args{pane_handle(p), event};
    dispatch_body(vm, args, err);
    return err.empty();
}

bool close_pane(Vm& vm, uint64_t id, std::string& err) {
    auto p = find_pane(vm, id);
    if (!p) return true;
    // The pane is removed whether or not its close callback succeeded; the failure is still
    // returned. Holding p keeps the pane alive if the callback removes it first.
    bool ok = dispatch_pane_event(vm, id, type_event("close"), err);
    remove_pane(p);
    return ok;
}

bool resize_pane(Vm& vm, uint64_t id, int width, int height, std::string& err, int density) {
    auto p = find_pane(vm, id);
    if (!p || width <= 0 || height <= 0) return true;
    // Size and canvas change before the event goes out, so callbacks already see the new size in
    // the info map.
    p->width = width;
    p->height = height;
    if (!p->canvas) p->canvas = make_canvas();
    p->canvas->width = width;
    p->canvas->height = height;
    // Keeps pixels by flat index, not by row: going from 4 by 2 to 3 by 2, the last pixel of row 0
    // becomes the first of row 1. The picture therefore needs a full redraw, and added pixels
    // start at 0.
    p->canvas->pixels.resize(static_cast<size_t>(width) * static_cast<size_t>(height), 0u);
    if (p->driver) p->driver->invalidate();
    auto m = new_map();
    m->set("type", make_string("resize"));
    m->set("width", make_int(width));
    m->set("height", make_int(height));
    // Density 0, the default, means unchanged, and the event then carries no density field.
    if (density > 0) {
        p->density = density;
        m->set("density", make_int(density));
    }
    return dispatch_pane_event(vm, id, make_map_value(m), err);
}

bool show_report_in_panes(Vm& vm, const std::string& text) {
    bool shown = false;
    // Goes through all panes without stopping at the first success, so each driver is offered the
    // notice.
    for (const auto& p : vm_panes(vm))
        if (p->driver && p->driver->show_notice(text)) shown = true;
    if (!shown) return false;
    struct LastPrinted {
        std::string text;
    };
    std::string& last_printed = hal::thread_owned<LastPrinted>().text;
    // Only the latest text is remembered: reports A, A, B, A print A, B, A.
    if (text != last_printed) {
        std::fprintf(stderr, "velth: %s\n", text.c_str());
        last_printed = text;
    }
    return true;
}

// True means there is nothing left to report. In a scripted run, or when no pane showed the text,
// err stays filled for the caller.
bool report_error_in_panes(Vm& vm, std::string& err) {
    if (err.empty()) return true;
    if (scripted_run()) return false;
    if (!show_report_in_panes(vm, err)) return false;
    // Cleared because dispatch_pane_event takes any text left in err for a failure.
    err.clear();
    return true;
}

}  // namespace ovex::userland::velth
