// The route to a destination, as ssh_exec needs it: who to log in as, where,
// with which keys, and what decides the host key. This one reads no ssh_config
// and knows no agent: the user's default identity files and known_hosts.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "hal/host.h"
#include "hal/result.h"
#include "net/ssh/ssh_session.h"

namespace ovex::net {

using SshNote = std::function<void(const std::string&)>;

// user and port as given, else the local account and 22; no hops.
Result<SshRoute> ssh_route(hal::Host& host, const std::string& host_name, const std::string& user,
                           std::uint16_t port, int connect_timeout_ms, const SshNote& note, bool allow_hops);

}  // namespace ovex::net
