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
// nobody else (not the shared links of ssh_exec).
std::unique_ptr<hal::Connection> ssh_forward(const std::string& destination, const std::string& host,
                                             std::uint16_t port, std::string& error);

}  // namespace ovex::net
