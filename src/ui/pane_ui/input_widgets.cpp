// Constructors of the widgets a user acts on: buttons, fields, switches,
// sliders, selects, menus, tabs, date pickers and lazy lists.
#include <cstdint>

#include "core/decimal/decimal.h"
#include "core/lang/builtin_args.h"
#include "ui/pane_ui/widget_values.h"

namespace ovex::userland::velth {

namespace {

// The first argument as a string id; with `non_empty`, the empty text is
// refused with `empty_msg`.
bool want_id(const Value& v, std::string& err, const char* name, const char* empty_msg) {
    if (!want_string_arg(v, err, name)) return false;
    if (empty_msg && v.as_string().empty()) {
        err = empty_msg;
        return false;
    }
    return true;
}

// An option that, when present, must be a function.
bool want_fn_opt(const Value& opts, const char* key, std::string& err, const char* name) {
    // Options that are not a map pass here; the want_opts_arg call that comes before this one in
    // each caller judges their type.
    const MapObj* m = as_map(opts);
    if (!m) return true;
    const Value* v = m->find(key);
    if (!v || is_callable_value(*v)) return true;
    err = std::string(name) + "(): " + key + " wants a function, got a " + type_name(v->tag);
    return false;
}

// Writes the constructor's own members into the widget map after make_widget has built it, and
// hands the same value back so that a constructor can end in one return. The map pointer is used
// unchecked, so w must hold a map.
Value with(Value w, std::initializer_list<std::pair<const char*, Value>> keys) {
    MapObj* m = w.map_obj();
    for (const auto& [k, v] : keys) m->set(k, v);
    return w;
}

}  // namespace

// Decides whether a button's href may be used: it must start with a listed scheme or with a single
// slash, be at most 2000 bytes long and hold none of the refused bytes. The empty text fails,
// having neither scheme nor slash.
bool is_allowed_link(const std::string& text) {
    std::string head = text.substr(0, 8);
    for (char& c : head)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    bool ok = false;
    for (const char* scheme : {"tel:", "sms:", "mailto:", "http://", "https://"})
        if (head.rfind(scheme, 0) == 0) ok = true;
    // /orders passes and //orders does not: a browser reads two leading slashes as the start of a
    // host name, not as a path.
    if (!ok) ok = text.size() >= 2 && text[0] == '/' && text[1] != '/';
    if (!ok || text.size() > 2000) return false;
    // The bytes are read as unsigned so that UTF-8 bytes from 0x80 up are not taken for negative
    // numbers below 0x21; they pass.
    for (unsigned char c : text)
        if (c < 0x21 || c == 0x7F || c == '"' || c == '<' || c == '>' || c == '`') return false;
    return true;
}

// Each refusal sets err and returns nil. The function is only stored here; the page writer later
// turns on_click into an action id.
Value ui_button(Vm&, UiArgs& args, std::string& err) {
    if (!want_string_arg(args[0], err, "ui.button")) return make_nil();
    if (!is_callable_value(args[1])) {
        err = std::string("ui.button() wants a function to call when it is pressed, got a ") +
              type_name(args[1].tag);
        return make_nil();
    }
    Value opts = arg_at(args, 2);
    if (!want_opts_arg(opts, err, "ui.button")) return make_nil();
    if (const MapObj* m = as_map(opts)) {
        // A missing or nil href means a plain button, so a script can pass a link it may not have.
        const Value* href = m->find("href");
        if (href && !href->is_nil() && !is_allowed_link(href->to_text())) {
            err = "ui.button()'s href must be a tel:, sms:, mailto:, http:// or https:// link or a "
                  "path of this app (/...) with no spaces, got \"" +
                  href->to_text() + "\"";
            return make_nil();
        }
    }
    return with(make_widget("button", opts), {{"label", args[0]}, {"on_click", args[1]}});
}

// The id ties the field to its text: the page writer looks it up in web_fields and held_fields.
// The checks are chained with ||, so the first failure sets err and the later ones do not run.
Value ui_field(Vm&, UiArgs& args, std::string& err) {
    Value opts = arg_at(args, 1);
    if (!want_id(args[0], err, "ui.field", "ui.field() wants an id: the name its text is kept under") ||
        !want_opts_arg(opts, err, "ui.field") || !want_fn_opt(opts, "on_enter", err, "ui.field"))
        return make_nil();
    return with(make_widget("field", opts), {{"id", args[0]}});
}

Value ui_editable(Vm&, UiArgs& args, std::string& err) {
    Value opts = arg_at(args, 2);
    if (!want_id(args[0], err, "ui.editable",
                 "ui.editable() wants an id: the name its text is kept under") ||
        !want_opts_arg(opts, err, "ui.editable") ||
        !want_fn_opt(opts, "on_commit", err, "ui.editable") ||
        !want_fn_opt(opts, "on_cancel", err, "ui.editable"))
        return make_nil();
    return with(make_widget("editable", opts), {{"id", args[0]}, {"label", make_string(args[1].to_text())}});
}

Value ui_file(Vm&, UiArgs& args, std::string& err) {
    Value opts = arg_at(args, 1);
    if (!want_id(args[0], err, "ui.file",
                 "ui.file() wants an id: the name the chosen files are kept under") ||
        !want_opts_arg(opts, err, "ui.file") || !want_fn_opt(opts, "on_change", err, "ui.file"))
        return make_nil();
    std::string label = "Choose file";
    if (const MapObj* m = as_map(opts)) {
        for (const char* key : {"label", "accept"}) {
            const Value* v = m->find(key);
            if (v && v->tag != ValueTag::String) {
                err = std::string("ui.file(): ") + key + " wants text, got a " + type_name(v->tag);
                return make_nil();
            }
        }
        // An empty label counts as none and leaves "Choose file" in place. The loop above has
        // already refused a label that is not a string, so as_string() needs no check.
        if (const Value* l = m->find("label"); l && !l->as_string().empty()) label = l->as_string();
        if (const Value* v = m->find("multiple"); v && v->tag != ValueTag::Bool) {
            err = std::string("ui.file(): multiple wants true or false, got a ") + type_name(v->tag);
            return make_nil();
        }
        if (const Value* v = m->find("max_bytes"); v && (!v->is_number() || v->to_int() <= 0)) {
            err = "ui.file(): max_bytes wants a number of bytes, more than 0";
            return make_nil();
        }
    }
    return with(make_widget("file", opts), {{"id", args[0]}, {"label", make_string(label)}});
}

namespace {

// Shared body of the switch and the checkbox, which differ only in widget kind and in the name
// used in messages. The label starts as the id, so ("dark") and ("dark", {...}) both show dark,
// while ("dark", "Dark mode", {...}) shows Dark mode.
Value make_toggle(const char* kind, const char* name, UiArgs& args, std::string& err) {
    if (!want_string_arg(args[0], err, name)) return make_nil();
    std::string label = args[0].as_string();
    Value opts;
    if (args.size() >= 2) {
        // The second place holds either a label or the options, told apart by the tag; only a
        // string there moves the options to the third place.
        if (args[1].tag == ValueTag::String) {
            label = args[1].as_string();
            opts = arg_at(args, 2);
        } else if (args[1].tag == ValueTag::Map) {
            opts = args[1];
        }
    }
    if (!want_opts_arg(opts, err, name)) return make_nil();
    return with(make_widget(kind, opts),
                {{"id", make_string(args[0].as_string())}, {"label", make_string(label)}});
}

}  // namespace

Value ui_switch(Vm&, UiArgs& a, std::string& e) { return make_toggle("switch", "ui.switch", a, e); }
Value ui_checkbox(Vm&, UiArgs& a, std::string& e) { return make_toggle("checkbox", "ui.checkbox", a, e); }

Value ui_slider(Vm&, UiArgs& args, std::string& err) {
    if (!want_string_arg(args[0], err, "ui.slider")) return make_nil();
    if (!args[1].is_number() || !args[2].is_number()) {
        err = "ui.slider() wants (id, min, max, [opts])";
        return make_nil();
    }
    Value opts = arg_at(args, 3);
    if (!want_opts_arg(opts, err, "ui.slider")) return make_nil();
    return with(make_widget("slider", opts), {{"id", args[0]}, {"min", args[1]}, {"max", args[2]}});
}

Value ui_select(Vm&, UiArgs& args, std::string& err) {
    Value opts = arg_at(args, 2);
    if (!want_string_arg(args[0], err, "ui.select") || !want_list_arg(args[1], err, "ui.select") ||
        !want_opts_arg(opts, err, "ui.select"))
        return make_nil();
    return with(make_widget("select", opts), {{"id", args[0]}, {"options", args[1]}});
}

Value ui_menu(Vm&, UiArgs& args, std::string& err) {
    if (!want_id(args[0], err, "ui.menu", "ui.menu() wants an id: the name its open list is kept under") ||
        !want_list_arg(args[1], err, "ui.menu"))
        return make_nil();
    // Items are checked now so that a bad one fails when the menu is built, not when it is picked.
    // An empty list passes.
    for (const Value& item : args[1].as_list()) {
        // An item that is not a map leaves label and pick null, so it ends in the same message as
        // a missing key.
        const MapObj* m = as_map(item);
        const Value* label = m ? m->find("label") : nullptr;
        const Value* pick = m ? m->find("on_pick") : nullptr;
        if (!label || label->tag != ValueTag::String || label->as_string().empty() || !pick ||
            !is_callable_value(*pick)) {
            err = "ui.menu(): each item is a map with a label and an on_pick function, as "
                  "{\"label\": \"Remove\", \"on_pick\": fn (f) {...}}";
            return make_nil();
        }
    }
    Value opts = arg_at(args, 2);
    if (!want_opts_arg(opts, err, "ui.menu")) return make_nil();
    return with(make_widget("menu", opts), {{"id", args[0]}, {"items", args[1]}});
}

// Turns the tabs into three sequences matched by position: a list of values, and the labels and
// icons as comma-joined texts. With the tabs "Day" and {value: "w", label: "Week", icon: "cal"},
// options is ["Day", "w"], labels is "Day,Week" and icons is ",cal".
Value ui_tabs(Vm&, UiArgs& args, std::string& err) {
    Value opts = arg_at(args, 2);
    if (!want_id(args[0], err, "ui.tabs", "ui.tabs() wants an id: the name the open tab is kept under") ||
        !want_list_arg(args[1], err, "ui.tabs") || !want_opts_arg(opts, err, "ui.tabs") ||
        !want_fn_opt(opts, "on_change", err, "ui.tabs"))
        return make_nil();
    const std::vector<Value>& tabs = args[1].as_list();
    if (tabs.empty()) {
        err = "ui.tabs() wants at least one tab";
        return make_nil();
    }
    std::vector<Value> values;
    std::string labels, icons;
    for (size_t i = 0; i < tabs.size(); ++i) {
        const Value& tab = tabs[i];
        std::string value, label, icon;
        if (const MapObj* m = as_map(tab)) {
            const Value* v = m->find("value");
            if (!v) {
                err = "ui.tabs(): a tab given as a map needs a value";
                return make_nil();
            }
            value = v->to_text();
            if (const Value* l = m->find("label")) label = l->to_text();
            if (const Value* c = m->find("icon")) icon = c->to_text();
        } else if (tab.tag == ValueTag::String || tab.is_number()) {
            value = tab.to_text();
        } else {
            err = std::string("ui.tabs(): a tab is text or a map {value, label, icon}, got a ") +
                  type_name(tab.tag);
            return make_nil();
        }
        if (value.empty()) {
            err = "ui.tabs(): a tab's value is empty";
            return make_nil();
        }
        // The comma separates the joined texts, so one inside a label would shift the tabs after
        // it by one place. The value follows the same rule because it stands in for a missing
        // label.
        for (const std::string* piece : {&value, &label, &icon}) {
            if (piece->find(',') != std::string::npos) {
                err = "ui.tabs(): \"" + *piece +
                      "\" has a comma, which a tab's value, label and icon cannot";
                return make_nil();
            }
        }
        if (i) {
            labels += ',';
            icons += ',';
        }
        labels += label.empty() ? value : label;
        icons += icon;
        values.push_back(make_string(value));
    }
    // The script's map stays as it was: the widget gets a copy with the
    // joined labels and icons after the script's own entries.
    Value own = make_map_value();
    MapObj* o = own.map_obj();
    if (const MapObj* m = as_map(opts))
        for (const MapEntry& e : m->entries) o->set(e.key, e.value);
    // Set after the script's entries are copied, so the joined labels replace a labels option of
    // the script's own.
    o->set("labels", make_string(labels));
    // Nothing but commas means that no tab has an icon, as with ",," for three plain tabs; the
    // joined text is then not set.
    if (icons.find_first_not_of(',') != std::string::npos) o->set("icons", make_string(icons));
    return with(make_widget("tabs", own), {{"id", args[0]}, {"options", make_list(std::move(values))}});
}

// The kind is spelled datepicker, without the underscore of the function's name. write_widget_map
// compares with that spelling to send the id and the value, so the two must change together.
Value ui_date_picker(Vm&, UiArgs& args, std::string& err) {
    Value opts = arg_at(args, 1);
    if (!want_id(args[0], err, "ui.date_picker", "ui.date_picker() wants an id") ||
        !want_opts_arg(opts, err, "ui.date_picker") ||
        !want_fn_opt(opts, "on_change", err, "ui.date_picker"))
        return make_nil();
    return with(make_widget("datepicker", opts), {{"id", args[0]}});
}

Value ui_lazy(Vm&, UiArgs& args, std::string& err) {
    if (!want_id(args[0], err, "ui.lazy", "ui.lazy() wants an id: the name its rows' heights are kept under"))
        return make_nil();
    const Value& c = args[1];
    // The converted count is used only if c is a number, which the next test checks. Zero rows are
    // accepted, a negative count is not.
    int64_t count = c.tag == ValueTag::Decimal ? decimal_to_int(c) : c.to_int();
    if (!c.is_number() || count < 0) {
        err = "ui.lazy() wants how many rows there are";
        return make_nil();
    }
    if (!is_callable_value(args[2])) {
        err = std::string("ui.lazy() wants a function row(i) for its rows, got a ") + type_name(args[2].tag);
        return make_nil();
    }
    Value opts = arg_at(args, 3);
    if (!want_opts_arg(opts, err, "ui.lazy")) return make_nil();
    // row is stored, not called. count is stored as an int whatever kind of number the script
    // passed, so readers of the widget have one kind to handle.
    return with(make_widget("lazy", opts), {{"id", args[0]}, {"count", make_int(count)}, {"row", args[2]}});
}

}  // namespace ovex::userland::velth
