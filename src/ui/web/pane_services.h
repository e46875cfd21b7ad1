// What the web server asks of the pane a served program made. Canvas panes
// are answered here through the pane list; a ui.pane answers through the
// services the pane UI installs (until it does, a ui.pane is served as the
// picture it draws).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace ovex::userland::velth {

class Vm;
struct WorkerCall;

using HeaderList = std::vector<std::pair<std::string, std::string>>;
using HeadWriter = std::function<bool(std::int32_t status, const HeaderList& headers)>;
using BodyWriter = std::function<bool(const std::string& text)>;

struct UiPaneInfo {
    std::uint64_t id = 0;
    std::string title;
    std::int32_t width = 0, height = 0;
    std::int32_t refresh = 0;
    bool shared = false;
    std::string style;
    std::string theme;
    bool has_on_key = false;
};

struct RouteRequest {
    const std::string& method;
    const std::string& path;
    const std::string& query;
    const std::string& body;
    const HeaderList& headers;
    const std::string& peer;
};

struct RouteAnswer {
    std::int32_t status = 200;
    std::string body;
    std::string content_type;
    HeaderList headers;
    bool streamed = false;
};

// A route prepared to run in a worker machine, outside every lock.
struct WorkerRoute {
    std::shared_ptr<WorkerCall> call;
    HeaderList headers;
    std::shared_ptr<void> writer;
};

struct PaneServices {
    // The program's first ui.pane, if it made one.
    std::function<bool(Vm&, UiPaneInfo&)> pane_list;
    std::function<bool(Vm&, std::uint64_t)> has_no_view;
    std::function<bool(Vm&, std::uint64_t)> uses_workers;
    std::function<std::string(Vm&, std::uint64_t)> machine;
    std::function<std::string(Vm&, std::uint64_t)> theme_name;
    std::function<std::string(Vm&, std::uint64_t)> theme_css;
    std::function<bool(Vm&, std::uint64_t, std::string& text, std::string& err)> page_json;
    std::function<bool(Vm&, std::uint64_t, std::string& text, std::string& err)> page_html;
    std::function<bool(Vm&, std::uint64_t, const std::string& action, const HeaderList& fields, std::string& err)>
        act;
    std::function<bool(Vm&, std::uint64_t, const std::string& kind, const std::string& key, std::string& err)> key;
    std::function<bool(Vm&, std::uint64_t, const std::string& query, std::string& err)> open;
    std::function<bool(Vm&, std::uint64_t, const std::string& method, const std::string& path)> match_route;
    std::function<std::string(Vm&, std::uint64_t, const std::string& method, const std::string& path)>
        route_machine;
    // True when a route answered; false with an error when it failed, false
    // without one when none matched.
    std::function<bool(Vm&, std::uint64_t, const RouteRequest&, RouteAnswer&, std::string& err, const HeadWriter&,
                       const BodyWriter&)>
        route;
    std::function<bool(Vm&, std::uint64_t, const RouteRequest&, WorkerRoute&, std::string& err, const HeadWriter&,
                       const BodyWriter&)>
        route_in_worker;
    std::function<bool(WorkerRoute&, RouteAnswer&, std::string& err)> writer_take;
    // One run of the pane's watch, prepared in a worker; null without a
    // watch (err then says why, when it is one that failed to copy).
    std::function<std::shared_ptr<WorkerCall>(Vm&, std::uint64_t, const std::string* since, std::string& err)>
        watch;
};

// The services in use: ones the pane UI installed, else answers for a
// program without a ui.pane.
const PaneServices& pane_services();
void install_pane_services(PaneServices services);

}  // namespace ovex::userland::velth
