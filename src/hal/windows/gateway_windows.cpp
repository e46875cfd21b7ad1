/*
 * Asks the routing table for the best route to a fixed public address and copies out its next hop,
 * in network byte order; zero, meaning on-link, counts as none.
 */
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
#include <iphlpapi.h>

#include <cstring>

#include "hal/gateway.h"

namespace ovex::hal {

bool default_gateway(std::uint8_t out[4]) {
    MIB_IPFORWARDROW row{};
    const unsigned char target[4] = {8, 8, 8, 8};
    DWORD destination;
    std::memcpy(&destination, target, 4);
    if (GetBestRoute(destination, 0, &row) != NO_ERROR) return false;
    if (row.dwForwardNextHop == 0) return false;
    std::memcpy(out, &row.dwForwardNextHop, 4);
    return true;
}

}  // namespace ovex::hal
