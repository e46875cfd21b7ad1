// The engine's network, clock and randomness: the dual-stack datagram socket
// every session and relay sends through, name resolution to socket
// addresses, this machine's own addresses for peers, and the microsecond
// clock and random source everything above uses.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "hal/result.h"
#include "vistarune/session/wire.h"

namespace ovex::hal {
class DualUdp;
}

namespace ovex::vistarune {

// Once per process: a 1 ms timer resolution and the socket library.
bool start_network();
uint64_t monotonic_us();
// Ends the process when the system gives no random numbers.
void random_bytes(std::span<uint8_t> out);

// Where receive_batch put one datagram: its sender and length.
struct ReceivedDatagram {
    UdpAddress from;
    size_t size = 0;
};

class Udp {
public:
    // Port 0 takes any free port. Errors (io-error): "no network on this
    // machine", "cannot open UDP port N".
    static Result<std::unique_ptr<Udp>> open(uint16_t port);
    ~Udp();
    Udp(const Udp&) = delete;
    Udp& operator=(const Udp&) = delete;

    // One datagram's length, with its sender (IPv4 mapped); 0 when nothing
    // arrived within wait_us (waiting once, at least 1 ms, when above 0);
    // -1 when the socket is gone. A datagram longer than the buffer is lost.
    int receive(UdpAddress& sender, std::span<uint8_t> buffer, int64_t wait_us);
    // As receive for several datagrams at once, in few system calls: the
    // first waited for as receive waits, then those already queued. Datagram
    // i lands at space[i * stride], at most stride bytes (a longer one is
    // lost), its sender and length in out[i]. Gives how many arrived (at most
    // out.size(), space.size() / stride and kBatch); -1 when the socket is gone.
    static constexpr size_t kBatch = 64;
    int receive_batch(std::span<uint8_t> space, size_t stride, std::span<ReceivedDatagram> out, int64_t wait_us);
    bool send(const UdpAddress& to, std::span<const uint8_t> bytes);
    // As send, but the datagram crosses at most kOpeningHops routers: enough
    // for this side's own router, too few to reach a peer's across the
    // internet.
    static constexpr int kOpeningHops = 2;
    bool send_hop_limited(const UdpAddress& to, std::span<const uint8_t> bytes);
    // Datagrams to one address, in order, with as few system calls as the
    // system allows. One the system refuses is lost, as with send, and the
    // rest still go; gives how many the system took.
    size_t send_all(const UdpAddress& to, std::span<const std::vector<uint8_t>> datagrams);
    size_t send_all(const UdpAddress& to, std::span<const std::span<const uint8_t>> datagrams);
    uint16_t port() const;
    bool ipv6() const;

    // Asks the relay at relay_udp which address this socket's datagrams come
    // from: up to 5 tries within about 1.2 s. Takes every datagram the socket
    // receives meanwhile, so call it before anything else listens.
    bool public_address(const UdpAddress& relay_udp, UdpAddress& out);

private:
    explicit Udp(std::unique_ptr<hal::DualUdp> socket);
    std::unique_ptr<hal::DualUdp> socket_;
};

// IPv4 first, then the system resolver for IPv6.
bool resolve_udp_address(const std::string& host, uint16_t port, UdpAddress& out);

// Whether an own address is worth telling a peer: not loopback, link-local,
// or an IPv6 address whose first byte is 0.
bool reachable_unicast(const UdpAddress& a);
// This machine's unicast addresses with the given port, at most 12.
std::vector<UdpAddress> local_addresses(uint16_t port);
// The rules of local_addresses over a given list, for any source of it.
std::vector<UdpAddress> pick_local_addresses(const std::vector<UdpAddress>& all);

}  // namespace ovex::vistarune
