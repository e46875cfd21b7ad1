// The router this machine sends through: the IPv4 next hop of the route the
// system would choose towards a public address. Only the routing table is
// read; nothing is sent.
#pragma once

#include <cstdint>

namespace ovex::hal {

// Fills the next hop (network order) of the best route towards 8.8.8.8;
// false when there is no such route or it has no next hop (0.0.0.0).
bool default_gateway(std::uint8_t out[4]);

}  // namespace ovex::hal
