// What the web server asks of a ui.pane, installed as its pane services.
#include <mutex>

#include "core/vm/vm.h"
#include "ui/face/face.h"
#include "ui/face/theme.h"
#include "ui/pane_ui/face_pane.h"
#include "ui/pane_ui/web_page.h"
#include "ui/pane_ui/web_routes.h"

namespace ovex::userland::velth {

namespace {

const char* const kNotUiPane = "that pane is not a ui.pane";

FacePane* ui_pane(Vm& vm, std::uint64_t handle) { return face_pane_of(vm, static_cast<std::int64_t>(handle)); }

bool first_ui_pane(Vm& vm, UiPaneInfo& info) {
    for (const PaneInfo& shown : shown_pane_infos(vm)) {
        FacePane* p = ui_pane(vm, shown.id);
        if (!p) continue;
        info = UiPaneInfo{};
        info.id = shown.id;
        info.title = shown.title;
        info.width = shown.width;
        info.height = shown.height;
        info.refresh = p->refresh_seconds;
        info.shared = p->shared;
        info.style = p->css;
        info.theme = p->theme;
        info.has_on_key = !p->on_key.is_nil();
        return true;
    }
    return false;
}

bool pane_page(Vm& vm, std::uint64_t handle, std::string& text, std::string& err, bool json) {
    FacePane* p = ui_pane(vm, handle);
    if (!p) {
        err = kNotUiPane;
        return false;
    }
    return json ? p->page_json(vm, text, err) : p->page_html(vm, text, err);
}

bool pane_key(Vm& vm, std::uint64_t handle, const std::string& kind, const std::string& key, std::string& err) {
    FacePane* p = ui_pane(vm, handle);
    if (!p) {
        err = kNotUiPane;
        return false;
    }
    return p->on_key_web(vm, kind, key, err);
}

}  // namespace

bool pane_act(Vm& vm, std::uint64_t handle, const std::string& action, const HeaderList& fields, std::string& err) {
    FacePane* p = ui_pane(vm, handle);
    if (!p) {
        err = kNotUiPane;
        return false;
    }
    p->vm = &vm;
    p->web = true;
    for (const auto& [name, text] : fields) {
        p->web_fields[name] = text;
        if (name.size() >= 5 && name.compare(name.size() - 5, 5, "@sort") == 0) p->held_fields.insert(name);
    }
    if (action.empty()) return true;
    // An id the table does not know may come from a page built before the
    // last render: rebuild the table, in both forms, before giving up.
    auto it = p->actions.find(action);
    std::string page;
    for (int pass = 0; it == p->actions.end() && pass < 2; ++pass) {
        if (!(pass == 0 ? p->page_html(vm, page, err) : p->page_json(vm, page, err))) return false;
        it = p->actions.find(action);
    }
    if (it == p->actions.end()) return true;
    const ActionEntry entry = it->second;
    std::string call_err;
    p->call_fn(entry.closure, call_err);
    for (const auto& [name, text] : fields)
        if (!p->held_fields.count(name)) p->web_fields.erase(name);
    if (!call_err.empty()) {
        err = entry.origin + ": " + call_err;
        return false;
    }
    return true;
}

bool pane_open(Vm& vm, std::uint64_t handle, const std::string& query, std::string& err) {
    FacePane* p = ui_pane(vm, handle);
    if (!p || p->on_open.is_nil()) return true;
    p->vm = &vm;
    const std::uint64_t saved = vm.step_count;
    vm.step_count = 0;
    std::string call_err;
    vm.call(p->on_open, {parse_query(query)}, call_err);
    vm.step_count = saved;
    if (!call_err.empty()) {
        err = "on_open(): " + call_err;
        return false;
    }
    return true;
}

void install_ui_pane_services() {
    static std::once_flag once;
    std::call_once(once, [] {
        PaneServices s = pane_services();
        s.pane_list = first_ui_pane;
        s.has_no_view = [](Vm& vm, std::uint64_t h) {
            FacePane* p = ui_pane(vm, h);
            return p && p->no_view;
        };
        s.uses_workers = [](Vm& vm, std::uint64_t h) {
            FacePane* p = ui_pane(vm, h);
            return p && p->workers;
        };
        s.machine = [](Vm& vm, std::uint64_t h) {
            FacePane* p = ui_pane(vm, h);
            return p ? p->machine : std::string();
        };
        s.theme_name = [](Vm& vm, std::uint64_t h) {
            FacePane* p = ui_pane(vm, h);
            return p ? p->theme : std::string();
        };
        s.theme_css = [](Vm& vm, std::uint64_t h) {
            FacePane* p = ui_pane(vm, h);
            return p ? face::theme_page_css(p->runtime.accent_light, p->runtime.accent_dark)
                     : face::theme_page_css(0, 0);
        };
        s.page_json = [](Vm& vm, std::uint64_t h, std::string& text, std::string& err) {
            return pane_page(vm, h, text, err, true);
        };
        s.page_html = [](Vm& vm, std::uint64_t h, std::string& text, std::string& err) {
            return pane_page(vm, h, text, err, false);
        };
        s.act = pane_act;
        s.key = pane_key;
        s.open = pane_open;
        s.match_route = pane_match_route;
        s.route_machine = pane_route_machine;
        s.route = pane_route;
        s.route_in_worker = pane_route_in_worker;
        s.writer_take = route_writer_take;
        s.watch = pane_watch;
        install_pane_services(std::move(s));
    });
}

}  // namespace ovex::userland::velth
