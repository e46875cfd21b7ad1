// The serve command's server: a program's panes for browsers on a local
// port, one request per connection, each on a thread of its own.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "hal/connection.h"
#include "ui/web/web_ui.h"

namespace ovex::userland::velth {

struct ServeOptions {
    // Loopback unless told otherwise: the served program has the tool's
    // full rights and no login.
    std::string host = "127.0.0.1";
    std::int64_t port = 8080;
    std::uint64_t max_body = 1048576;
    bool show_errors = true;
};

// Each receive of a request waits at most this long: a silent peer does not
// keep its thread for ever.
inline constexpr int kServeIdleMs = 30000;
// Connections served at once; one more is closed unanswered.
inline constexpr int kServeMaxConnections = 512;

using ServeLoad = std::function<bool(std::string& source, std::string& stamp, std::string& err)>;
using ServeSetup = std::function<void(Vm&)>;

// Runs until the process ends once it listens; otherwise the exit status
// (2: the socket could not be had, 64: the host is no IPv4 address).
int serve_ui(const std::string& program, ServeLoad load, ServeSetup setup, const ServeOptions& options);

// One request on one connection, closed afterwards.
void answer(hal::Connection& socket, WebUi& web);
WebRequest parse_serve_request(const std::string& head, const std::string& body, const std::string& peer);
const char* status_reason(std::int32_t status);

}  // namespace ovex::userland::velth
