// A TCP connection made by the SSH server on our behalf (a direct-tcpip
// channel), as an ordinary byte stream.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "hal/connection.h"
#include "hal/result.h"
#include "net/ssh/ssh_session.h"

namespace ovex::net {

// The session must be logged in, with no channel open, and must outlive the
// stream; the stream never closes the channel itself. The server answers
// the open within timeout_ms, or the open fails.
Result<std::unique_ptr<hal::Connection>> open_direct_tcpip(SshSession& session, const std::string& host,
                                                           std::uint16_t port, int timeout_ms = kSshOpenTimeoutMs);

}  // namespace ovex::net
