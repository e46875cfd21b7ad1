// The pane driver: each frame calls the view again, rebuilds the face from
// the widgets it returns and renders it; events go to the face's input, and
// the face's actions come back here to run the script's functions.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <map>

#include "core/decimal/decimal.h"
#include "core/vm/vm.h"
#include "hal/platform_host.h"
#include "ui/pane_ui/face_pane.h"
#include "ui/pane_ui/map_string.h"
#include "ui/pane_ui/widget_values.h"

namespace ovex::userland::velth {

namespace {

// Steady-clock nanoseconds, for the frame step of the face.
int64_t steady_ns() { return static_cast<int64_t>(hal::platform_host().monotonic_ns()); }

std::string notice_kind_of(const std::string& kind) {
    return kind == "ok" || kind == "warn" || kind == "bad" ? kind : "info";
}

double notice_seconds_of(const std::string& kind, double seconds) {
    if (seconds > 0) return seconds;
    return kind == "bad" ? 10 : kind == "warn" ? 6 : 3;
}

// Held to 32 bits, NaN as 0: event numbers come from scripts and files.
int32_t to_int32(double v) {
    if (!(v == v)) return 0;
    return static_cast<int32_t>(std::clamp(v, -2147483648.0, 2147483647.0));
}

int scaled(int64_t v) { return to_int32(std::round(static_cast<double>(v) / ui_scale())); }

struct Pin {
    Value FacePane::*fn;
    int slot;  // in the results of call_view
    const char* pin;
    const char* prefix;
    const char* error_prefix;
};
// Built after the view, in this order.
constexpr Pin kPins[] = {
    {&FacePane::footer, 2, "bottom", "f", "footer(): "},
    {&FacePane::header, 1, "top", "h", "header(): "},
    {&FacePane::flyout, 3, "flyout", "o", "flyout(): "},
};

}  // namespace

double ui_scale() { return 1.0; }

std::string face_key_name(const std::string& key, bool ctrl) {
    if (ctrl && key.size() == 1) {
        char c = key[0];
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        return std::string("Ctrl+") + c;
    }
    static const std::map<std::string, std::string> names = {
        {"return", "Enter"},   {"enter", "Enter"},         {"escape", "Escape"},   {"tab", "Tab"},
        {"backspace", "Backspace"}, {"delete", "Delete"},  {"up", "ArrowUp"},      {"down", "ArrowDown"},
        {"left", "ArrowLeft"}, {"right", "ArrowRight"},    {"home", "Home"},       {"end", "End"},
        {"pageup", "PageUp"},  {"pagedown", "PageDown"},   {"space", "Space"},
    };
    auto it = names.find(key);
    return it == names.end() ? std::string() : it->second;
}

std::string event_key_name(const Value& event) {
    const MapObj* m = as_map(event);
    const Value* c = m ? m->find("ctrl") : nullptr;
    // Only the bool true holds Ctrl: a 1 from a careless script does not.
    const bool ctrl = c && c->tag == ValueTag::Bool && c->as_bool();
    return face_key_name(map_string(event, "key"), ctrl);
}

// ---------------------------------------------------------------- slots

bool FacePane::draw(Vm& machine, std::vector<uint32_t>& pixels, int w, int h, std::string& err) {
    runtime.set_flag(machine.devices_enabled);
    vm = &machine;
    width = w;
    height = h;
    read_drive_commands(machine);
    if (runtime.fire_hold()) redraw_wanted = true;
    if (!refresh(err)) return false;
    changed = runtime.render(pixels, w, h, ui_scale());
    write_snapshot(pixels, w, h);
    return take_errors(err);
}

bool FacePane::handle_event(Vm& machine, const Value& event, std::string& err) {
    vm = &machine;
    const MapObj* m = as_map(event);
    if (!m) return true;
    const std::string type = map_string(event, "type");
    auto int_of = [&](const char* key) {
        const Value* v = m->find(key);
        return v ? number_as_int(*v, 0) : 0;
    };
    if (type == "resize") {
        width = to_int32(static_cast<double>(int_of("width")));
        height = to_int32(static_cast<double>(int_of("height")));
        return true;
    }
    if (!started && !refresh(err)) return false;
    const int x = scaled(int_of("x")), y = scaled(int_of("y"));
    if (type == "click") {
        runtime.click(x, y);
    } else if (type == "mouse_down") {
        runtime.press(x, y);
    } else if (type == "mouse_up") {
        runtime.release();
    } else if (type == "mouse_move") {
        runtime.pointer_move(x, y, 0, 0, 0);
    } else if (type == "pinch") {
        const Value* s = m->find("scale");
        runtime.pinch(to_int32(static_cast<double>(int_of("phase"))), x, y, s ? s->to_real() : 1.0);
    } else if (type == "wheel") {
        runtime.release();
        const Value* dy = m->find("dy");
        runtime.wheel(0, dy ? to_int32(std::trunc(dy->to_real() * 40)) : 0);
    } else if (type == "text") {
        runtime.type_text(map_string(event, "text"));
    } else if (type == "key" || type == "key_up") {
        bool handled = false;
        if (!on_key.is_nil()) {
            std::string call_err;
            const uint64_t saved = machine.step_count;
            machine.step_count = 0;
            Value r = machine.call(on_key, {event}, call_err);
            machine.step_count = saved;
            if (!call_err.empty()) {
                handled = true;
                if (action_error.empty()) action_error = "on_key(): " + call_err;
            } else {
                handled = truthy(r);
            }
        }
        if (!handled && type == "key") {
            const std::string name = event_key_name(event);
            if (!name.empty()) {
                runtime.key(name, true);
                runtime.key(name, false);
            }
        }
    }
    return take_errors(err);
}

void FacePane::dirty_rect(int, int, int& x0, int& y0, int& x1, int& y1) {
    x0 = runtime.dirty_rect[0];
    y0 = runtime.dirty_rect[1];
    x1 = runtime.dirty_rect[2];
    y1 = runtime.dirty_rect[3];
}

void FacePane::invalidate() {
    if (runtime.impl) runtime.impl->layout_valid = 0;
}

bool FacePane::wants_text() { return !runtime.focus.empty(); }

void FacePane::drop_text_focus() {
    if (!runtime.focus.empty()) runtime.focus.clear();
}

bool FacePane::gesture_active() { return !runtime.pressed_id.empty() || runtime.swipe_row >= 0; }

bool FacePane::take_redraw() {
    const bool r = redraw_wanted;
    redraw_wanted = false;
    return r;
}

bool FacePane::wants_frames() {
    return (runtime.impl && runtime.impl->animating) || (!runtime.hold_action.empty() && runtime.pressed);
}

int FacePane::frame_interval() { return runtime.impl ? runtime.impl->frame_interval : 0; }

bool FacePane::show_notice(const std::string& text) {
    if (!started) return false;
    if (web) {
        web_notify(text, "bad", 0);
    } else {
        runtime.notify(text, "bad", 0);
    }
    return true;
}

// ---------------------------------------------------------- the refresh

bool FacePane::refresh(std::string& err) {
    if (!started) return refresh_view(err);
    auto kept_actions = actions;
    auto kept_links = action_links;
    const int64_t kept_rows = rows_counter;
    if (refresh_view(err)) return true;
    // The face still on screen names the last good build's actions.
    action_prefix.clear();
    actions = std::move(kept_actions);
    action_links = std::move(kept_links);
    rows_counter = kept_rows;
    if (vm && report_error_in_panes(*vm, err)) {
        sync_theme();
        return true;
    }
    return false;
}

bool FacePane::refresh_view(std::string& err) {
    Value results[4];
    if (!call_view(results, err)) return false;
    face::FaceSpec spec;
    spec.name = "velth";
    actions.clear();
    action_links.clear();
    rows_counter = 0;
    auto root = build_widgets(results[0], err, 0);
    if (!root) {
        err = "view(): " + err;
        return false;
    }
    spec.roots.push_back(std::move(root));
    for (const Pin& pin : kPins) {
        if (results[pin.slot].is_nil()) continue;
        action_prefix = pin.prefix;
        auto tree = build_widgets(results[pin.slot], err, 0);
        action_prefix.clear();
        if (!tree) {
            err = pin.error_prefix + err;
            return false;
        }
        tree->opts.emplace_back("pin", pin.pin);
        spec.roots.push_back(std::move(tree));
    }
    runtime.load(std::move(spec));
    if (!started) {
        runtime.start();
        started = true;
    }
    sync_theme();
    return true;
}

bool FacePane::call_view(Value results[4], std::string& err) {
    results[0] = call_fn(view, err);
    if (!err.empty()) {
        err = "view(): " + err;
        return false;
    }
    const struct {
        Value FacePane::*fn;
        int slot;
        const char* prefix;
    } rest[] = {{&FacePane::header, 1, "header(): "}, {&FacePane::footer, 2, "footer(): "},
                {&FacePane::flyout, 3, "flyout(): "}};
    for (const auto& r : rest) {
        if ((this->*r.fn).is_nil()) continue;
        results[r.slot] = call_fn(this->*r.fn, err);
        if (!err.empty()) {
            err = r.prefix + err;
            return false;
        }
    }
    const Value& fly = results[3];
    if (fly.is_nil()) return true;
    const Value* kind = nullptr;
    if (const MapObj* m = as_map(fly)) kind = m->find("widget");
    if (kind && kind->tag == ValueTag::String && kind->as_string() == "flyout") return true;
    err = "flyout(): returns nil or a ui.flyout";
    if (kind && kind->tag == ValueTag::String) err += ", got a ui." + kind->as_string();
    return false;
}

void FacePane::sync_theme() {
    const int64_t now = steady_ns();
    double dt = 16;
    if (ticked) {
        dt = static_cast<double>(now - last_tick) / 1000000.0;
    } else {
        ticked = true;
    }
    last_tick = now;
    // The system's dark-mode setting is on and never changes.
    runtime.set_theme(theme == "system" ? std::string("dark") : theme);
    runtime.layout(dt, std::max(1, scaled(width)), std::max(1, scaled(height)));
    measure_lazy_lists();
}

void FacePane::measure_lazy_lists() {
    if (lazy_lists.empty()) return;
    static const std::string kList = "lazy-list:", kRow = "lazy-row:", kNone;
    for (const face::HitBox& box : runtime.hit_boxes) {
        if (!box.widget || box.whole || !box.id.empty()) continue;
        const std::string& m = box.widget->opt("measure", kNone);
        if (m.compare(0, kList.size(), kList) == 0) {
            auto it = lazy_lists.find(m.substr(kList.size()));
            if (it != lazy_lists.end()) it->second.top = box.y;
        } else if (m.size() > kRow.size() && m.compare(0, kRow.size(), kRow) == 0) {
            const size_t colon = m.find(':', 9);
            if (colon == std::string::npos) continue;
            auto it = lazy_lists.find(m.substr(colon + 1));
            if (it == lazy_lists.end()) continue;
            const unsigned long row = std::strtoul(m.c_str() + kRow.size(), nullptr, 10);
            if (row < it->second.heights.size()) it->second.heights[row] = box.h;
        }
    }
}

bool FacePane::take_errors(std::string& err) {
    // Notes describe the data, not a fault of the program (a column no row
    // fills yet): they are shown and the frame still succeeds.
    if (vm)
        for (const std::string& note : runtime.notes) show_report_in_panes(*vm, note);
    runtime.notes.clear();
    if (!action_error.empty()) {
        err = std::move(action_error);
        action_error.clear();
        return vm ? report_error_in_panes(*vm, err) : false;
    }
    if (runtime.messages.empty()) return true;
    err = runtime.messages.front();
    runtime.messages.clear();
    return false;
}

bool FacePane::on_key_web(Vm& machine, const std::string& type, const std::string& key, std::string& err) {
    vm = &machine;
    web = true;
    if (on_key.is_nil()) return true;
    Value event = make_map_value();
    event.map_obj()->set("type", make_string(type));
    event.map_obj()->set("key", make_string(key));
    const uint64_t saved = machine.step_count;
    machine.step_count = 0;
    std::string call_err;
    machine.call(on_key, {event}, call_err);
    machine.step_count = saved;
    if (!call_err.empty()) {
        err = "on_key(): " + call_err;
        return false;
    }
    return true;
}

// ------------------------------------------------------------ web state

void FacePane::web_notify(const std::string& text, const std::string& kind_text, double seconds) {
    const std::string kind = notice_kind_of(kind_text);
    const double expires = notice_seconds_of(kind, seconds) * 1000 + face_clock_ms();
    for (WebNotice& n : notices) {
        if (n.text != text) continue;
        n.kind = kind;
        n.expires_ms = expires;
        return;
    }
    if (notices.size() > 3) notices.erase(notices.begin());
    notices.push_back(WebNotice{text, kind, expires});
}

void FacePane::expire_notices(double now_ms) {
    std::erase_if(notices, [&](const WebNotice& n) { return n.expires_ms > 0 && n.expires_ms <= now_ms; });
}

void FacePane::web_level(double value, const std::string& icon, const std::string& label, double seconds) {
    level.value = std::clamp(value, 0.0, 1.0);
    level.icon = icon.empty() ? "play" : icon;
    level.label = label;
    level.expires_ms = (seconds > 0 ? seconds : 1.5) * 1000 + face_clock_ms();
}

std::string FacePane::web_field(const std::string& name) const {
    auto it = web_fields.find(name);
    return it == web_fields.end() ? std::string() : it->second;
}

// -------------------------------------------------------------- actions

std::string FacePane::action_id(const Value& closure, const std::string& origin) {
    std::string id;
    if (web) {
        const std::string key = action_prefix + "|" + origin;
        uint64_t h = 14695981039346656037ull;
        for (unsigned char c : key) {
            h ^= c;
            h *= 1099511628211ull;
        }
        static const char digits[] = "0123456789abcdef";
        id = "a";
        for (int i = 0; i < 12; ++i) id += digits[(h >> (4 * i)) & 15];
        while (actions.count(id)) id += 'x';
    } else {
        id = "velth_action_" + std::to_string(actions.size() + 1);
    }
    actions[id] = ActionEntry{closure, origin};
    return id;
}

Value FacePane::call_fn(const Value& fn, std::string& err) {
    if (!vm) {
        err = "the pane has not been drawn yet";
        return make_nil();
    }
    std::vector<Value> args;
    if (takes_one_param(fn)) args.push_back(fields_map());
    const uint64_t saved = vm->step_count;
    vm->step_count = 0;
    vm->last_error_line = 0;
    Value r = vm->call(fn, args, err);
    vm->step_count = saved;
    if (!err.empty()) {
        if (vm->last_error_line > 0) err = "line " + std::to_string(vm->last_error_line) + ": " + err;
        return make_nil();
    }
    return r;
}

Value FacePane::fields_map() {
    Value out = make_map_value();
    if (web) {
        for (const auto& [name, text] : web_fields) out.map_obj()->set(name, make_string(text));
    } else {
        for (const auto& [name, text] : runtime.field_names()) out.map_obj()->set(name, make_string(text));
    }
    return out;
}

bool FacePane::run_action(const std::string& id) {
    auto it = actions.find(id);
    if (it == actions.end()) return false;
    const Value closure = it->second.closure;
    const std::string origin = it->second.origin;
    std::string err;
    call_fn(closure, err);
    if (!err.empty() && action_error.empty()) action_error = origin + ": " + err;
    return true;
}

// -------------------------------------------------------------- lookups

std::shared_ptr<FacePane> face_pane_of(Vm& vm, const Value& pane) {
    return std::dynamic_pointer_cast<FacePane>(pane_driver_of(vm, pane));
}

FacePane* face_pane_of(Vm& vm, int64_t handle) { return face_pane_of(vm, make_int(handle)).get(); }

FacePane* want_pane_arg(Vm& vm, const Value& pane, std::string& err, const char* name) {
    FacePane* p = face_pane_of(vm, pane).get();
    if (!p) err = std::string(name) + "() wants a pane made by ui.pane()";
    return p;
}

}  // namespace ovex::userland::velth
