#include "net/ssh/ssh_address.h"

namespace ovex::net {

Result<SshAddress> parse_ssh_address(std::string_view text, std::string_view default_user) {
    SshAddress address;
    address.user = std::string(default_user);
    std::string_view rest = text;
    if (text.size() > 5 && text.substr(0, 6) == "ssh://") rest = text.substr(6);
    if (const auto at = rest.find('@'); !rest.empty() && at != std::string_view::npos) {
        // An '@' with nothing before it replaces default_user by an empty name, so "@host" is
        // refused below even when a default was given.
        address.user = std::string(rest.substr(0, at));
        rest = rest.substr(at + 1);
    }
    if (const auto colon = rest.find(':'); !rest.empty() && colon != std::string_view::npos) {
        address.host = std::string(rest.substr(0, colon));
        const std::string_view digits = rest.substr(colon + 1);
        std::uint32_t port = 0;
        bool good = !digits.empty();
        for (char c : digits) {
            if (c < '0' || c > '9') {
                good = false;
                break;
            }
            // Stop counting once past the range so long digit runs cannot wrap.
            if (port <= 65535) port = port * 10 + std::uint32_t(c - '0');
        }
        // good is false for "host:" and "host:2x"; a port of 0 is refused too, so a port that was
        // given ends up in 1 to 65535.
        if (!good || port == 0 || port > 65535)
            return Error(error_kind::invalid, "bad port in " + std::string(text));
        address.port = std::uint16_t(port);
    } else {
        address.host = std::string(rest);
    }
    if (address.host.empty()) return Error(error_kind::invalid, "no host in " + std::string(text));
    if (address.user.empty())
        return Error(error_kind::invalid, "no user for " + std::string(text) + " (use user@host)");
    return address;
}

std::string describe_ssh_address(const SshAddress& address) {
    std::string text;
    if (!address.user.empty()) {
        text += address.user;
        text += '@';
    }
    text += address.host;
    if (address.port != 22) {
        text += ':';
        text += port_text(address.port);
    }
    return text;
}

std::string port_text(std::uint16_t port) { return std::to_string(unsigned(port)); }

}  // namespace ovex::net
