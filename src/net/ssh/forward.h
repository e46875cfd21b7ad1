// ssh_forward: logs in to a destination of its own and hands back a
// direct-tcpip stream that owns its session.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "hal/connection.h"
#include "net/ssh/direct_tcpip.h"

namespace ovex::net {

// Empty on failure, with error set. The result owns a new session used by
// nobody else (not the shared links of ssh_exec). The server answers the
// forward's channel open within open_timeout_ms, or the forward fails.
std::unique_ptr<hal::Connection> ssh_forward(const std::string& destination, const std::string& host,
                                             std::uint16_t port, std::string& error,
                                             int open_timeout_ms = kSshOpenTimeoutMs);

}  // namespace ovex::net
