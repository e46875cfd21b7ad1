// Route matching, requests and responses of a ui.pane's web routes.
#include "ui/pane_ui/web_routes.h"

namespace ovex::userland::velth {

bool pane_match_route(Vm&, std::uint64_t, const std::string&, const std::string&) { return false; }
std::string pane_route_machine(Vm&, std::uint64_t, const std::string&, const std::string&) { return {}; }
bool pane_route(Vm&, std::uint64_t, const RouteRequest&, RouteAnswer&, std::string&, const HeadWriter&,
                const BodyWriter&) {
    return false;
}
bool pane_route_in_worker(Vm&, std::uint64_t, const RouteRequest&, WorkerRoute&, std::string&, const HeadWriter&,
                          const BodyWriter&) {
    return false;
}
bool route_writer_take(WorkerRoute&, RouteAnswer&, std::string& err) {
    err = "no route ran";
    return false;
}
std::shared_ptr<WorkerCall> pane_watch(Vm&, std::uint64_t, const std::string*, std::string&) { return nullptr; }
void register_route_builtins(Vm&) {}

}  // namespace ovex::userland::velth
