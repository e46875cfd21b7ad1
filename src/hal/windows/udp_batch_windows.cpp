// Batched sends: this system has no call that gives many datagrams at
// once, so each goes with its own send, in order, stopping at the first the
// system refuses. Batched receives are beside the single receive.
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>

#include <cstring>
#include <string>

#include "hal/remote_udp.h"

namespace ovex::hal {

std::size_t DualUdp::send_batch(const DualAddress& to, const ByteSpan* datagrams, std::size_t count,
                                std::string& error) {
    error.clear();
    static constexpr std::uint8_t kMapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
    if (count > 0 && !ipv6_ && std::memcmp(to.address, kMapped, 12) != 0) {
        error = "an IPv4 socket reaches IPv4 addresses only";
        return 0;
    }
    for (std::size_t i = 0; i < count; ++i) {
        if (send(to, datagrams[i].data, datagrams[i].size)) continue;
        const int e = WSAGetLastError();
        if (e == WSAEWOULDBLOCK || e == WSAENOBUFS) {
            error = "no room";
        } else if (e == WSAEMSGSIZE) {
            error = "the datagram is too long";
        } else {
            error = "the system refused the datagram (error " + std::to_string(e) + ")";
        }
        return i;
    }
    return count;
}

}  // namespace ovex::hal
