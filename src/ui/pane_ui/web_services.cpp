// What the web server asks of a ui.pane, installed as its pane services.
#include <mutex>

#include "ui/pane_ui/face_pane.h"
#include "ui/pane_ui/web_routes.h"

namespace ovex::userland::velth {

void install_ui_pane_services() {
    static std::once_flag once;
    std::call_once(once, [] {
        PaneServices s = pane_services();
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
