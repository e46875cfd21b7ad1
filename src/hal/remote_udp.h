// The remote-desktop engine's own view of the network, its clock and its
// random source: a dual-stack, non-blocking datagram socket with bounded
// waits, this machine's unicast addresses, a microsecond steady clock and the
// system's cryptographic generator. The script-facing IPv4 socket is udp.h.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "hal/platform_host.h"
#include "hal/result.h"

namespace ovex::hal {

// A socket address of either family: 16 bytes in network order (IPv4 in its
// IPv4-mapped form) and a port in host order.
struct DualAddress {
    std::uint8_t address[16] = {};
    std::uint16_t port = 0;
};

// Once per process, thread-safe: a 1 ms timer resolution and the socket
// library. Every later call gives the first call's result.
bool remote_network_start();

// Steady microseconds since some fixed point.
std::uint64_t remote_clock_us();

// Fills out from the system's preferred cryptographic generator. Ends the
// process when the system has none: there is no weaker fallback.
void remote_random_bytes(void* out, std::size_t size);

// One datagram of a batched receive: the caller's buffer and its capacity
// in, the datagram's length and sender out.
struct ReceiveSlot {
    std::uint8_t* buffer = nullptr;
    std::size_t capacity = 0;
    std::size_t size = 0;
    DualAddress from;
};

class DualUdp {
public:
    // IPv6 with dual stack first, then IPv4; 4 MiB buffers, broadcast
    // allowed, non-blocking. Errors: io-error "no network on this machine"
    // or "cannot open UDP port N".
    static Result<std::unique_ptr<DualUdp>> open(std::uint16_t port);
    ~DualUdp();
    DualUdp(const DualUdp&) = delete;
    DualUdp& operator=(const DualUdp&) = delete;

    // One datagram's length with its sender; 0 when nothing arrived within
    // the wait (a datagram longer than the buffer counts as nothing); -1 once
    // the handle is no longer a socket.
    int receive(DualAddress& from, std::uint8_t* buffer, std::size_t size, std::int64_t wait_us);
    // As receive, for up to count datagrams: waits for the first as receive
    // does, then takes only those already queued, in as few system calls as
    // the system allows. Gives how many slots were filled, from the front (a
    // datagram longer than its slot is dropped and leaves no slot); -1 once
    // the handle is no longer a socket.
    int receive_batch(ReceiveSlot* slots, std::size_t count, std::int64_t wait_us);
    // True only when the whole datagram went to the system. An IPv4 socket
    // reaches mapped IPv4 addresses only.
    bool send(const DualAddress& to, const std::uint8_t* data, std::size_t size);
    // As send, but the datagram may cross only `hops` routers: enough to open
    // this side's own router mappings without reaching a far one.
    bool send_hop_limited(const DualAddress& to, const std::uint8_t* data, std::size_t size, int hops);
    // Datagrams to one address, in order, in as few system calls as the
    // system allows; a call the system takes only in part is resumed where
    // it stopped. Gives how many went to the system, from the front. Fewer
    // than count means the next one was refused, and error says why: "no
    // room" when the send buffer is full, else the system's own text.
    std::size_t send_batch(const DualAddress& to, const ByteSpan* datagrams, std::size_t count, std::string& error);
    std::uint16_t port() const { return port_; }
    bool ipv6() const { return ipv6_; }

private:
    DualUdp(std::intptr_t handle, bool ipv6, std::uint16_t port) : handle_(handle), ipv6_(ipv6), port_(port) {}
    std::intptr_t handle_;
    bool ipv6_;
    std::uint16_t port_;
    bool segmenting_ = true;  // whether the system may still cut one send into equal datagrams
};

// Unicast addresses (IPv4 mapped, IPv6) of adapters that are up and are not
// the loopback adapter, in the system's order. Filtering is the caller's.
std::vector<std::array<std::uint8_t, 16>> adapter_unicast_addresses();

// The system resolver's first IPv6 datagram address for host.
bool resolve_ipv6_datagram(const std::string& host, std::uint16_t port, DualAddress& out);

}  // namespace ovex::hal
