// The checks every widget constructor shares, the layout constructors and
// the accent colour readers.
#include "ui/pane_ui/widget_values.h"

#include <string_view>
#include <unordered_map>

#include "core/lang/builtin_args.h"
#include "ui/face/face.h"

namespace ovex::userland::velth {

Value arg_at(const UiArgs& args, size_t i) { return i < args.size() ? args[i] : make_nil(); }

MapObj* as_map(const Value& v) { return v.tag == ValueTag::Map ? v.map_obj() : nullptr; }

bool is_callable_value(const Value& v) { return v.tag == ValueTag::Fn || v.tag == ValueTag::Native; }

bool want_opts_arg(const Value& v, std::string& err, const char* name) {
    if (v.tag == ValueTag::Nil || v.tag == ValueTag::Map) return true;
    err = std::string(name) + "() wants its options as a map, got a " + type_name(v.tag);
    return false;
}

namespace {

// The kind texts are made once and shared: strings never change in place,
// and a view builds thousands of widgets every frame.
const Value& kind_value(const char* kind) {
    static const auto* table = [] {
        auto* t = new std::unordered_map<std::string_view, Value>;
        for (const char* k : {"column", "row", "grid", "card", "flyout", "divider", "text", "heading",
                              "markdown", "badge", "icon", "tile", "table", "chart", "sparkline", "gauge",
                              "progress", "ring", "signal", "button", "field", "editable", "file", "switch",
                              "checkbox", "slider", "select", "menu", "tabs", "datepicker", "lazy", "canvas",
                              "photo", "plot"})
            t->emplace(k, make_string(k));
        return t;
    }();
    static const Value unknown;
    auto it = table->find(kind);
    return it != table->end() ? it->second : unknown;
}

}  // namespace

Value make_widget(const char* kind, const Value& opts) {
    Value w = make_map_value();
    MapObj* m = w.map_obj();
    m->entries.reserve(4);
    const Value& k = kind_value(kind);
    m->set("widget", k.is_nil() ? make_string(kind) : k);
    m->set("opts", opts.tag == ValueTag::Map ? opts : make_map_value());
    return w;
}

bool want_widget_list_arg(const Value& v, std::string& err, const char* name) {
    if (!want_list_arg(v, err, name)) return false;
    for (const Value& child : v.as_list()) {
        const MapObj* m = as_map(child);
        if (!m || !m->find("widget")) {
            err = std::string(name) + "() wants a list of widgets (ui.text, ui.button, ...), and one is a " +
                  type_name(child.tag);
            return false;
        }
    }
    return true;
}

namespace {

Value make_layout_widget(const char* kind, UiArgs& args, std::string& err) {
    const std::string name = std::string("ui.") + kind;
    Value opts, children;
    if (args.size() == 2) {
        const bool list_first = args[0].tag == ValueTag::List;
        children = list_first ? args[0] : args[1];
        opts = list_first ? args[1] : args[0];
    } else {
        children = arg_at(args, 0);
    }
    // Options before children: with both wrong, the options are reported.
    if (!want_opts_arg(opts, err, name.c_str())) return make_nil();
    if (!want_widget_list_arg(children, err, name.c_str())) return make_nil();
    Value w = make_widget(kind, opts);
    w.map_obj()->set("children", children);
    return w;
}

}  // namespace

Value ui_column(Vm&, UiArgs& a, std::string& e) { return make_layout_widget("column", a, e); }
Value ui_row(Vm&, UiArgs& a, std::string& e) { return make_layout_widget("row", a, e); }
Value ui_grid(Vm&, UiArgs& a, std::string& e) { return make_layout_widget("grid", a, e); }
Value ui_card(Vm&, UiArgs& a, std::string& e) { return make_layout_widget("card", a, e); }
Value ui_flyout(Vm&, UiArgs& a, std::string& e) { return make_layout_widget("flyout", a, e); }

Value ui_divider(Vm&, UiArgs& args, std::string& err) {
    Value opts = arg_at(args, 0);
    if (!want_opts_arg(opts, err, "ui.divider")) return make_nil();
    return make_widget("divider", opts);
}

Value ui_no_view(Vm&, UiArgs&, std::string& err) {
    UiArgs one{make_list({})};
    return make_layout_widget("column", one, err);
}

// ---- accent colours ----

bool parse_colour_arg(std::string& err, const char* name, const Value& v, uint32_t& out) {
    const std::string text = v.is_nil() ? std::string() : v.to_text();
    if (text.empty()) return true;
    // A text the colour table understands answers the same whatever the
    // fallback; an unknown one gives the fallback back.
    const uint32_t a = face::colour_by_name(text, 0);
    const uint32_t b = face::colour_by_name(text, 1);
    if (a != b) {
        err = std::string(name) + "(): \"" + text + "\" is not a colour (\"#rrggbb\" or a named one)";
        return false;
    }
    out = a | 0xFF000000u;
    return true;
}

bool parse_accent(const Value& v, uint32_t& light, uint32_t& dark, std::string& err,
                  const char* name) {
    light = 0;
    dark = 0;
    if (const MapObj* m = as_map(v)) {
        if (const Value* l = m->find("light"))
            if (!parse_colour_arg(err, name, *l, light)) return false;
        if (const Value* d = m->find("dark"))
            if (!parse_colour_arg(err, name, *d, dark)) return false;
        return true;
    }
    if (!parse_colour_arg(err, name, v, light)) return false;
    dark = light;
    return true;
}

}  // namespace ovex::userland::velth
