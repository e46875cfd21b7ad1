// A ui.pane's web routes, its streaming writer, middleware and watch, as
// the web server's pane services reach them.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "ui/web/pane_services.h"

namespace ovex::userland::velth {

class Vm;
class FacePane;

bool pane_match_route(Vm& vm, std::uint64_t pane, const std::string& method, const std::string& path);
std::string pane_route_machine(Vm& vm, std::uint64_t pane, const std::string& method, const std::string& path);
bool pane_route(Vm& vm, std::uint64_t pane, const RouteRequest& request, RouteAnswer& answer, std::string& err,
                const HeadWriter& on_head, const BodyWriter& on_chunk);
bool pane_route_in_worker(Vm& vm, std::uint64_t pane, const RouteRequest& request, WorkerRoute& route,
                          std::string& err, const HeadWriter& on_head, const BodyWriter& on_chunk);
bool route_writer_take(WorkerRoute& route, RouteAnswer& answer, std::string& err);
std::shared_ptr<WorkerCall> pane_watch(Vm& vm, std::uint64_t pane, const std::string* since, std::string& err);

// Puts the ui.pane answers into the web server's pane services (once).
void install_ui_pane_services();

// The route natives that sit beside the "ui" map.
void register_route_builtins(Vm& vm);

}  // namespace ovex::userland::velth
