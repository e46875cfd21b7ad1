// The destination of an SSH connection: user, host and port, read from
// "ssh://user@host:port" and written back the same way.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "hal/result.h"

namespace ovex::net {

struct SshAddress {
    std::string user;
    std::string host;
    std::uint16_t port = 22;
};

// The first ":" always starts the port: IPv6 literals in brackets are not
// understood here.
Result<SshAddress> parse_ssh_address(std::string_view text, std::string_view default_user);
// user@host, with ":port" when the port is not 22.
std::string describe_ssh_address(const SshAddress& address);
std::string port_text(std::uint16_t port);

}  // namespace ovex::net
