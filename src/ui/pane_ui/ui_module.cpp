// The ui module map, ui.pane with its options, and the FacePane it makes.
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>

#include "core/lang/builtin_args.h"
#include "core/native_fs.h"
#include "core/vm/vm.h"
#include "hal/platform_host.h"
#include "hal/private_folder.h"
#include "hal/startup_code.h"
#include "ui/pane_ui/face_pane.h"
#include "ui/pane_ui/web_page.h"
#include "ui/pane_ui/web_routes.h"
#include "ui/pane_ui/widget_values.h"

namespace ovex::userland::velth {

// Builds the script's ui module and turns the options of ui.pane into a FacePane.
// register_ui_module fills a map of native functions and makes it the global "ui"; its "pane"
// entry leads to ui_pane, which checks the options one by one, stores them in a new pane and
// registers that pane as its last step. The FacePane constructor ties the pane's runtime to the
// host's clock, files, clipboard and action handling. The file reader used there returns an empty
// string for a file it cannot open, so such a file looks the same as an empty one.
std::string read_text_file(const std::string& path) {
    std::ifstream in(native_fs::to_path(path), std::ios::binary);
    if (!in) return "";
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Milliseconds, the unit in which notices and the level keep their expiry; page_html compares
// those against this clock.
double face_clock_ms() {
    // The host's wall clock counts from 1970 on both builds (the Windows
    // file time has its 1601 epoch taken off there).
    return static_cast<double>(hal::platform_host().wall_clock_ns() / 1000000);
}

// Accepts ASCII letters, digits and underscore. watch_thing joins the name into its WAIT text
// without quotes, so a space in it would split the statement into different words. An empty text
// passes, which is why ui_pane tests for that separately.
bool is_thing_name(const std::string& text) {
    for (unsigned char c : text)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_'))
            return false;
    return true;
}

// The action handler below captures this, so the pane must stay at its address for as long as its
// runtime can call back. ui_pane creates it in place with make_shared and passes the pointer
// around.
FacePane::FacePane(Value view_fn, int w, int h) : view(std::move(view_fn)), width(w), height(h) {
    face::HostBindings host;
    host.clock = [] { return face_clock_ms(); };
    host.read_text_file = [](const std::string& path) { return read_text_file(path); };
    host.clipboard_get = [] {
        std::string text, err;
        Display* d = current_display();
        // No display and a failed read both give an empty text; the error message is dropped, as
        // it is when setting the clipboard.
        if (!d || !d->get_clipboard_text(text, err)) return std::string();
        return text;
    };
    host.clipboard_set = [](const std::string& text) {
        std::string err;
        if (Display* d = current_display()) d->set_clipboard_text(text, err);
    };
    runtime.set_host(std::move(host));
    // Actions raised in the runtime come back into the pane here, by their id.
    runtime.set_action_handler([this](const std::string& id) { return run_action(id); });
    // Read as UTF-8, so a folder with any name works on Windows too.
    const std::string dir = hal::platform_host().get_env("VELTH_FACE_DRIVE");
    // Without the variable drive_dir keeps its initial value and no folder is made.
    if (!dir.empty()) {
        drive_dir = dir;
        // Made owner-only; a failure shows later as a folder left unused.
        (void)hal::make_private_folder(dir);
    }
}

namespace {

// Wraps a C++ function as a script value. The two counts are the fewest and the most arguments it
// takes.
Value make_native(const std::string& name, int32_t least, int32_t most, NativeFn fn) {
    return make_object_value(ValueTag::Native, std::make_shared<NativeObj>(name, least, most, fn));
}

}  // namespace

// Checks and stores the options in a fixed order and stops at the first bad one with nil and a
// message in err. The pane is registered last, so a rejected option leaves nothing registered
// behind.
Value ui_pane(Vm& vm, UiArgs& args, std::string& err) {
    const MapObj* o = as_map(args[0]);
    if (!o) {
        err = std::string("ui.pane() wants its options as a map, got a ") + type_name(args[0].tag);
        return make_nil();
    }
    // Gives null for a key that is absent. Several options below also treat a present nil as
    // absent, so a script can write "footer": nil.
    auto opt = [&](const char* key) { return o->find(key); };
    Value view;
    bool no_view = false;
    if (const Value* v = opt("view")) {
        view = *v;
    } else if (opt("routes") || opt("api")) {
        // A pane that just serves routes needs no view. It gets a native in its place, so the
        // callable test below passes and the pane holds something callable; the no_view flag tells
        // the two cases apart later.
        view = make_native("no_view", 0, 0, ui_no_view);
        no_view = true;
    }
    if (!is_callable_value(view)) {
        err = "ui.pane() wants \"view\": a function that returns the widgets to show";
        return make_nil();
    }
    const Value* t = opt("title");
    const std::string title = t ? t->to_text() : std::string();
    // The size used when width or height is left out. A value that is not a number is an error
    // here, unlike refresh below, where it is ignored.
    int64_t size[2] = {640, 480};
    const char* size_keys[2] = {"width", "height"};
    for (int i = 0; i < 2; ++i) {
        if (const Value* v = opt(size_keys[i])) {
            if (!want_number_arg(*v, err, "ui.pane")) return make_nil();
            size[i] = v->to_int();
        }
    }
    const int width = static_cast<int>(size[0]), height = static_cast<int>(size[1]);
    auto pane = std::make_shared<FacePane>(view, width, height);
    if (const Value* v = opt("shared")) pane->shared = truthy(*v);
    if (const Value* v = opt("refresh"); v && v->is_number())
        pane->refresh_seconds = static_cast<int32_t>(v->to_int());
    // "css" wins over "style": when both are given, "style" is not looked at.
    if (const Value* v = opt("css")) {
        pane->css = v->to_text();
    } else if (const Value* s = opt("style")) {
        pane->css = s->to_text();
    }
    if (const Value* v = opt("theme")) pane->theme = v->to_text();
    // Names a pane field by member pointer, so one loop can check and fill the three pinned parts,
    // with a message of its own for each.
    struct Pinned {
        const char* key;
        Value FacePane::*field;
        const char* message;
    };
    static const Pinned pinned[] = {
        {"footer", &FacePane::footer,
         "ui.pane(): \"footer\" is a function that returns the widgets to pin to the bottom"},
        {"header", &FacePane::header,
         "ui.pane(): \"header\" is a function that returns the widgets to pin to the top"},
        {"flyout", &FacePane::flyout,
         "ui.pane(): \"flyout\" is a function that returns nil, or the ui.flyout to show"},
    };
    for (const Pinned& p : pinned) {
        const Value* v = opt(p.key);
        if (!v || v->is_nil()) continue;
        if (!is_callable_value(*v)) {
            err = p.message;
            return make_nil();
        }
        (*pane).*p.field = *v;
    }
    // One option yields two colours, for the light and the dark look. They reach the runtime just
    // when parsing succeeds.
    if (const Value* v = opt("accent")) {
        uint32_t light = 0, dark = 0;
        if (!parse_accent(*v, light, dark, err, "ui.pane")) return make_nil();
        pane->runtime.set_accent(light, dark);
    }
    // "api" is another name for "routes" and is read when "routes" is absent, the same order in
    // which the missing view was excused above.
    if (const Value* v = opt("routes")) {
        pane->routes = *v;
    } else if (const Value* a = opt("api")) {
        pane->routes = *a;
    }
    if (const Value* v = opt("middleware")) pane->middleware = *v;
    pane->no_view = no_view;
    if (const Value* v = opt("machine"); v && !v->is_nil()) {
        if (v->tag != ValueTag::String) {
            err = std::string("ui.pane()'s \"machine\" is a member id, got a ") + type_name(v->tag);
            return make_nil();
        }
        pane->machine = v->as_string();
    }
    // Takes a function, or a map naming a Thing and its database. The map form is rewritten into
    // the native watch_thing, so from here on both forms are one callable in pane->watch.
    if (const Value* v = opt("watch"); v && !v->is_nil()) {
        Value w = *v;
        if (const MapObj* wm = as_map(*v)) {
            const Value* thing = wm->find("thing");
            if (!thing || thing->tag != ValueTag::String || thing->as_string().empty() ||
                !is_thing_name(thing->as_string())) {
                err = "ui.pane()'s \"watch\": {\"thing\": <a Thing's name>, \"db\": <db_connect settings>}";
                return make_nil();
            }
            const Value* db = wm->find("db");
            if (!db || db->tag != ValueTag::Map) {
                err = "ui.pane()'s \"watch\" needs \"db\": the map db_connect takes";
                return make_nil();
            }
            // Ten unless a number is given, then held between 1 and 60: 0 becomes 1 and 300
            // becomes 60. The value ends up as the TIMEOUT of the WAIT text.
            int64_t timeout = 10;
            if (const Value* to = wm->find("timeout"); to && to->is_number())
                timeout = std::clamp<int64_t>(to->to_int(), 1, 60);
            // A non-empty name is how pane_watch recognises the map form and knows to pass the
            // name, settings and timeout along. The check above has already refused an empty one.
            pane->watch_thing_name = thing->as_string();
            pane->watch_db = *db;
            pane->watch_timeout = timeout;
            // Exactly four arguments: the last clock, the name, the database settings and the
            // timeout, in the order pane_watch pushes them.
            w = make_native("watch_thing", 4, 4, watch_thing);
        }
        // Covers both forms; the native just made passes. The message uses v, the value the script
        // gave, not w.
        if (!is_callable_value(w)) {
            err = std::string("ui.pane()'s \"watch\" is a function or {\"thing\", \"db\"}, got a ") +
                  type_name(v->tag);
            return make_nil();
        }
        pane->watch = w;
    }
    // Both handlers follow the same rule: absent or nil leaves the field alone, and anything else
    // must be callable.
    for (auto [key, field] : {std::pair{"on_open", &FacePane::on_open}, std::pair{"on_key", &FacePane::on_key}}) {
        const Value* v = opt(key);
        if (!v || v->is_nil()) continue;
        if (!is_callable_value(*v)) {
            err = std::string("ui.pane()'s \"") + key + "\" is a function, got a " + type_name(v->tag);
            return make_nil();
        }
        (*pane).*field = *v;
    }
    if (const Value* v = opt("workers")) pane->workers = truthy(*v);
    // Must stay last, since the pane handed over here should already carry its checked options.
    return register_driver_pane(vm, title, width, height, pane);
}

namespace {

// The native is stored under the short key but carries the full name, so "row" is known as
// "ui.row".
void ui_set_native(MapObj& map, const char* key, int32_t least, int32_t most, NativeFn fn) {
    map.set(key, make_native(std::string("ui.") + key, least, most, fn));
}

}  // namespace

VELTH_STARTUP_CODE void register_ui_module(Vm& vm) {
    // One function of the module: its key, its fewest and most arguments, and the code behind it.
    // Two keys may share a function, as "date" and "date_picker" do.
    struct Row {
        const char* key;
        int32_t least, most;
        NativeFn fn;
    };
    static const Row rows[] = {
        {"column", 1, 2, ui_column},       {"grid", 1, 2, ui_grid},
        {"flyout", 1, 2, ui_flyout},       {"row", 1, 2, ui_row},
        {"card", 1, 2, ui_card},           {"divider", 0, 1, ui_divider},
        {"text", 1, 2, ui_text},           {"button", 2, 3, ui_button},
        {"field", 1, 2, ui_field},         {"file", 1, 2, ui_file},
        {"switch", 1, 3, ui_switch},       {"checkbox", 1, 3, ui_checkbox},
        {"slider", 3, 4, ui_slider},       {"select", 2, 3, ui_select},
        {"menu", 2, 3, ui_menu},           {"tabs", 2, 3, ui_tabs},
        {"lazy", 3, 4, ui_lazy},           {"photo", 2, 3, ui_photo},
        {"canvas", 2, 3, ui_canvas},       {"plot", 2, 3, ui_plot},
        {"date_picker", 1, 2, ui_date_picker}, {"date", 1, 2, ui_date_picker},
        {"table", 1, 2, ui_table},         {"tile", 2, 3, ui_tile},
        {"heading", 1, 2, ui_heading},     {"markdown", 1, 2, ui_markdown},
        {"markdown_text", 1, 1, ui_markdown_text}, {"badge", 1, 2, ui_badge},
        {"editable", 2, 3, ui_editable},   {"progress", 1, 2, ui_progress},
        {"gauge", 1, 2, ui_gauge},         {"spark", 1, 2, ui_spark},
        {"chart", 1, 2, ui_chart},         {"bars", 1, 2, ui_bars},
        {"icon", 1, 2, ui_icon},           {"signal", 1, 2, ui_signal},
        {"ring", 1, 2, ui_ring},           {"pane", 1, 1, ui_pane},
        {"field_text", 2, 2, ui_field_text}, {"set_field", 3, 3, ui_set_field},
        {"release_field", 1, 1, ui_release_field}, {"notify", 2, 3, ui_notify},
        {"level", 2, 3, ui_level},         {"set_theme", 2, 2, ui_set_theme},
        {"set_accent", 2, 2, ui_set_accent}, {"theme", 1, 1, ui_theme},
        {"web", 1, 1, ui_web},             {"layout", 1, 1, ui_layout},
        {"html", 1, 1, ui_html},
    };
    Value ui = make_map_value();
    // The map is filled before it becomes the global, so a script that sees "ui" sees the complete
    // module.
    for (const Row& r : rows) ui_set_native(*ui.map_obj(), r.key, r.least, r.most, r.fn);
    vm.set_global("ui", ui);
    register_route_builtins(vm);
    install_ui_pane_services();
}

}  // namespace ovex::userland::velth
