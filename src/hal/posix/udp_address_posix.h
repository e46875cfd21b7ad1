// The system's socket address for a dual-stack address: the plain and the
// batched sends build it alike.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdint>
#include <cstring>

#include "hal/remote_udp.h"

namespace ovex::hal::udp_address {

// An IPv4 address as the dual-stack socket carries it: ::ffff:a.b.c.d.
inline constexpr std::uint8_t kMapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};

inline bool is_mapped(const std::uint8_t a[16]) { return std::memcmp(a, kMapped, 12) == 0; }

// False when an IPv4 socket is asked to reach an address that is not IPv4.
inline bool socket_address(const DualAddress& to, bool ipv6, sockaddr_storage& ss, socklen_t& len) {
    ss = sockaddr_storage{};
    if (ipv6) {
        auto* a = reinterpret_cast<sockaddr_in6*>(&ss);
        a->sin6_family = AF_INET6;
        std::memcpy(&a->sin6_addr, to.address, 16);
        a->sin6_port = htons(to.port);
        len = sizeof(sockaddr_in6);
        return true;
    }
    if (!is_mapped(to.address)) return false;
    auto* a = reinterpret_cast<sockaddr_in*>(&ss);
    a->sin_family = AF_INET;
    std::memcpy(&a->sin_addr, to.address + 12, 4);
    a->sin_port = htons(to.port);
    len = sizeof(sockaddr_in);
    return true;
}

}  // namespace ovex::hal::udp_address
