// Batched datagrams: this system has no call that takes or gives many
// datagrams at once, so each goes with its own send, in order, stopping at
// the first the system refuses, and each arrives with its own receive.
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

int DualUdp::receive_batch(ReceiveSlot* slots, std::size_t count, std::int64_t wait_us) {
    int filled = 0;
    for (std::size_t i = 0; i < count; ++i) {
        ReceiveSlot& s = slots[i];
        const int n = receive(s.from, s.buffer, s.capacity, filled == 0 ? wait_us : 0);
        if (n < 0) return filled > 0 ? filled : -1;
        if (n == 0) break;
        s.size = static_cast<std::size_t>(n);
        ++filled;
    }
    return filled;
}

}  // namespace ovex::hal
