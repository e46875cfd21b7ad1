// Asking the home router to forward a port here, and for its public
// address, with NAT-PMP on UDP port 5351 of the default gateway.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "hal/result.h"
#include "vistarune/session/udp.h"
#include "vistarune/session/wire.h"

namespace ovex::vistarune {

inline constexpr uint16_t kNatPmpPort = 5351;
inline constexpr uint8_t kMapUdp = 1;
inline constexpr uint8_t kMapTcp = 2;

// The default gateway as a socket address on the NAT-PMP port.
bool natpmp_gateway(UdpAddress& out);

// Sends the request up to `tries` times (waits of 100, 200, 400, 800 ms)
// and gives the first valid answer's result code, or -1. Valid: at least
// `least` bytes, from the gateway's address, opcode + 128 in byte 1.
int natpmp_exchange(Udp& udp, const UdpAddress& gateway, std::span<const uint8_t> request, size_t least, int tries,
                    std::vector<uint8_t>& answer);

// Maps port for UDP (1) or TCP (2) and fills the router's external address
// with the port it mapped.
Result<void> natpmp_map_port(uint8_t opcode, uint16_t port, uint32_t lifetime_s, int tries, UdpAddress& external);

// Maps the port for TCP and then UDP; the router's external IPv4 address.
Result<std::string> open_port(uint16_t port, uint32_t lifetime_s);

}  // namespace ovex::vistarune
