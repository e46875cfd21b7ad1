// The route to a destination: who to log in as, where, with which keys, what
// decides the host key and which hops carry the connection, all as the
// user's and the system's ssh_config say.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "hal/platform_host.h"
#include "hal/result.h"
#include "net/ssh/ssh_session.h"

namespace ovex::net {

using SshNote = std::function<void(const std::string&)>;

// An empty user and a port of 0 mean not given; timeout_ms counts when the
// configuration sets no ConnectTimeout. Warnings go to note (may be empty)
// and never stop the route. Hops are connected here only with
// follow_proxy_jump; the destination itself is left to the caller.
Result<SshRoute> ssh_route(hal::PlatformHost& host, const std::string& destination, const std::string& user,
                           std::uint16_t port, int timeout_ms, const SshNote& note, bool follow_proxy_jump);

// The host-key algorithms to offer when none are configured: the types
// known_hosts holds for the name first, so a known key is the one agreed.
std::vector<std::string> host_key_algorithm_order(const std::vector<std::string>& known_types);

struct ProxyJumpEntry {
    std::string user;
    std::string host;
    std::uint16_t port = 0;  // 0: the hop's own configuration decides
};

Result<ProxyJumpEntry> parse_proxy_jump_entry(const std::string& entry);

}  // namespace ovex::net
