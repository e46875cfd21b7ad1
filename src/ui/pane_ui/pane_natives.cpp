// The natives that act on a pane made by ui.pane: its fields, focus,
// notices, level, theme, accent and last layout. Each has a native form on
// the face runtime and a web form on the pane's own browser state.
#include "core/decimal/decimal.h"
#include "core/lang/builtin_args.h"
#include "core/vm/vm.h"
#include "ui/pane_ui/face_pane.h"
#include "ui/pane_ui/widget_values.h"

namespace ovex::userland::velth {

namespace {

// A number, 0 or more, or the seconds message.
bool seconds_opt(const MapObj& m, double& seconds, std::string& err, const char* message) {
    const Value* s = m.find("seconds");
    if (!s) return true;
    if (!s->is_number() || s->to_real() < 0) {
        err = message;
        return false;
    }
    seconds = s->to_real();
    return true;
}

}  // namespace

Value ui_field_text(Vm& vm, std::vector<Value>& args, std::string& err) {
    FacePane* p = want_pane_arg(vm, args[0], err, "ui.field_text");
    if (!p || !want_string_arg(args[1], err, "ui.field_text")) return make_nil();
    const std::string& name = args[1].as_string();
    if (p->web) return make_string(p->web_field(name));
    for (const auto& [n, text] : p->runtime.field_names())
        if (n == name) return make_string(text);
    return make_string("");
}

Value ui_set_field(Vm& vm, std::vector<Value>& args, std::string& err) {
    FacePane* p = want_pane_arg(vm, args[0], err, "ui.set_field");
    if (!p || !want_string_arg(args[1], err, "ui.set_field")) return make_nil();
    const std::string& name = args[1].as_string();
    std::string text = args[2].to_text();
    // The window's runtime gets it while there is one, and the web state
    // always, so that a page rendered later shows the text set before it.
    if (!p->web) p->runtime.set_field_text(name, text);
    p->web_fields[name] = std::move(text);
    p->held_fields.insert(name);
    return make_nil();
}

Value ui_release_field(Vm& vm, std::vector<Value>& args, std::string& err) {
    FacePane* p = want_pane_arg(vm, args[0], err, "ui.release_field");
    if (!p) return make_nil();
    if (!p->web) p->drop_text_focus();
    return make_nil();
}

Value ui_notify(Vm& vm, std::vector<Value>& args, std::string& err) {
    FacePane* p = want_pane_arg(vm, args[0], err, "ui.notify");
    if (!p) return make_nil();
    const std::string text = args[1].to_text();
    std::string kind = "info";
    double seconds = 0;
    const Value opts = arg_at(args, 2);
    if (!opts.is_nil()) {
        const MapObj* m = as_map(opts);
        if (!m) {
            err = "ui.notify() wants its options as a map {kind, seconds}";
            return make_nil();
        }
        if (const Value* k = m->find("kind")) {
            kind = k->to_text();
            if (kind != "info" && kind != "ok" && kind != "warn" && kind != "bad") {
                err = "ui.notify(): kind is \"info\", \"ok\", \"warn\" or \"bad\"";
                return make_nil();
            }
        }
        if (!seconds_opt(*m, seconds, err, "ui.notify(): seconds is a number, 0 or more")) return make_nil();
    }
    if (p->web) {
        p->web_notify(text, kind, seconds);
    } else {
        p->runtime.notify(text, kind, seconds);
    }
    return make_nil();
}

Value ui_level(Vm& vm, std::vector<Value>& args, std::string& err) {
    FacePane* p = want_pane_arg(vm, args[0], err, "ui.level");
    if (!p) return make_nil();
    const Value& v = args[1];
    if (!v.is_number()) {
        err = "ui.level() wants the value as a number: 0 to 1, or 0 to 100";
        return make_nil();
    }
    double value = v.tag == ValueTag::Decimal ? decimal_to_real(v) : v.to_real();
    if (value > 1) value /= 100;
    std::string icon = "play", label;
    double seconds = 0;
    const Value opts = arg_at(args, 2);
    if (!opts.is_nil()) {
        const MapObj* m = as_map(opts);
        if (!m) {
            err = "ui.level() wants its options as a map {icon, label, seconds}";
            return make_nil();
        }
        if (const Value* i = m->find("icon")) icon = i->to_text();
        if (const Value* l = m->find("label")) label = l->to_text();
        if (!seconds_opt(*m, seconds, err, "ui.level(): seconds is a number, 0 or more")) return make_nil();
    }
    if (p->web) {
        p->web_level(value, icon, label, seconds);
    } else {
        p->runtime.show_level(value, icon, label, seconds);
    }
    return make_nil();
}

Value ui_set_theme(Vm& vm, std::vector<Value>& args, std::string& err) {
    FacePane* p = want_pane_arg(vm, args[0], err, "ui.set_theme");
    if (!p) return make_nil();
    const std::string theme = args[1].to_text();
    if (theme != "light" && theme != "dark" && theme != "system") {
        err = "ui.set_theme(): the theme is \"light\", \"dark\" or \"system\"";
        return make_nil();
    }
    p->theme = theme;
    return make_nil();
}

Value ui_set_accent(Vm& vm, std::vector<Value>& args, std::string& err) {
    FacePane* p = want_pane_arg(vm, args[0], err, "ui.set_accent");
    if (!p) return make_nil();
    uint32_t light = 0, dark = 0;
    if (!parse_accent(args[1], light, dark, err, "ui.set_accent")) return make_nil();
    p->runtime.set_accent(light, dark);
    return make_nil();
}

Value ui_theme(Vm& vm, std::vector<Value>& args, std::string& err) {
    FacePane* p = want_pane_arg(vm, args[0], err, "ui.theme");
    if (!p) return make_nil();
    // The system's setting is dark and never changes.
    return make_string(p->theme == "light" ? "light" : "dark");
}

Value ui_web(Vm& vm, std::vector<Value>& args, std::string& err) {
    FacePane* p = want_pane_arg(vm, args[0], err, "ui.web");
    if (!p) return make_nil();
    return make_bool(p->web);
}

Value ui_layout(Vm& vm, std::vector<Value>& args, std::string& err) {
    FacePane* p = want_pane_arg(vm, args[0], err, "ui.layout");
    if (!p) return make_nil();
    std::vector<Value> out;
    out.reserve(p->runtime.hit_boxes.size());
    for (const face::HitBox& box : p->runtime.hit_boxes) {
        Value e = make_map_value();
        MapObj& m = *e.map_obj();
        m.set("widget", make_string(box.widget ? box.widget->kind : std::string()));
        m.set("text", make_string(box.whole && box.widget ? box.widget->label : box.id));
        m.set("x", make_int(box.x));
        m.set("y", make_int(box.y));
        m.set("width", make_int(box.w));
        m.set("height", make_int(box.h));
        m.set("box", make_bool(box.whole != 0));
        out.push_back(std::move(e));
    }
    return make_list(std::move(out));
}

}  // namespace ovex::userland::velth
