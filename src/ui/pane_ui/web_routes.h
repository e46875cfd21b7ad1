// A ui.pane's web routes, its streaming writer, middleware and watch, as
// the web server's pane services reach them.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/value/value.h"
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
// ui.pane itself, which serve_routes builds on.
Value ui_pane(Vm& vm, std::vector<Value>& args, std::string& err);

// ---- matching, requests, responses ----

// The segments between slashes, empty ones left out.
std::vector<std::string> split_path(const std::string& text);
// The handler an on_machine map answers through; any other value itself.
const Value& route_target(const Value& route);
// The handler of the best route of the pane for the method and path, or
// null; `params` always becomes a new map (names in byte order).
const Value* match_route(FacePane* pane, const std::string& method, const std::string& path, Value& params);
// Names to values, "+" as a space, the later of a repeated name winning.
Value parse_query(const std::string& text);
Value route_request_map(const std::string& method, const std::string& path, const std::string& query,
                        const std::string& body, const HeaderList& headers, const std::string& remote,
                        const Value& params);
// A handler's return value as the answer; never fails.
void route_response(const Value& result, std::int32_t& status, std::string& body, std::string& content_type,
                    HeaderList* headers);

// ---- the streaming writer ----

struct RouteWriterState {
    std::mutex lock;
    std::atomic<bool> closed{false};
    bool streamed = false;
    bool head_sent = false;
    std::int32_t status = 200;
    std::string content_type;
    HeaderList headers;
    std::string body;
    HeadWriter on_head;
    BodyWriter on_chunk;
};

std::uint64_t register_route_writer(std::shared_ptr<RouteWriterState> state);
std::shared_ptr<RouteWriterState> find_route_writer(std::uint64_t id);
void drop_route_writer(std::uint64_t id);
// The script map of bound methods for a registered writer.
Value route_writer(std::uint64_t id);

// ---- calling handlers ----

// The route's result, or nil with `err`; through the middleware runner
// when the pane has a non-empty middleware list.
Value call_route_handler(Vm& vm, const Value& middleware, const Value& handler, const Value& request,
                         const Value& writer, std::string& err);
// A fresh middleware runner function on this machine, or nil with `err`.
Value middleware_run(Vm& vm, std::string& err);

// ---- watches ----

// The native behind a thing watch: (clock, thing, db settings, timeout).
Value watch_thing(Vm& vm, std::vector<Value>& args, std::string& err);

}  // namespace ovex::userland::velth
