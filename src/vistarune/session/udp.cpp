#include "vistarune/session/udp.h"

#include <algorithm>
#include <cstring>

#include "hal/connection.h"
#include "hal/remote_udp.h"

namespace ovex::vistarune {

namespace {

hal::DualAddress to_hal(const UdpAddress& a) {
    hal::DualAddress d;
    std::memcpy(d.address, a.address, 16);
    d.port = a.port;
    return d;
}

UdpAddress from_hal(const hal::DualAddress& d) {
    UdpAddress a;
    std::memcpy(a.address, d.address, 16);
    a.port = d.port;
    return a;
}

constexpr size_t kMaxLocal = 12;

}  // namespace

bool start_network() { return hal::remote_network_start(); }

uint64_t monotonic_us() { return hal::remote_clock_us(); }

void random_bytes(std::span<uint8_t> out) { hal::remote_random_bytes(out.data(), out.size()); }

Udp::Udp(std::unique_ptr<hal::DualUdp> socket) : socket_(std::move(socket)) {}
Udp::~Udp() = default;

Result<std::unique_ptr<Udp>> Udp::open(uint16_t port) {
    auto s = hal::DualUdp::open(port);
    if (!s.ok) return s.error;
    return std::unique_ptr<Udp>(new Udp(std::move(s.value())));
}

int Udp::receive(UdpAddress& sender, std::span<uint8_t> buffer, int64_t wait_us) {
    hal::DualAddress from;
    const int n = socket_->receive(from, buffer.data(), buffer.size(), wait_us);
    if (n > 0) sender = from_hal(from);
    return n;
}

int Udp::receive_batch(std::span<uint8_t> space, size_t stride, std::span<ReceivedDatagram> out, int64_t wait_us) {
    hal::ReceiveSlot slots[kBatch];
    const size_t count = std::min({out.size(), stride == 0 ? 0 : space.size() / stride, kBatch});
    for (size_t i = 0; i < count; ++i) {
        slots[i].buffer = space.data() + i * stride;
        slots[i].capacity = stride;
    }
    const int n = socket_->receive_batch(slots, count, wait_us);
    for (int i = 0; i < n; ++i) {
        out[static_cast<size_t>(i)].from = from_hal(slots[i].from);
        out[static_cast<size_t>(i)].size = slots[i].size;
    }
    return n;
}

bool Udp::send(const UdpAddress& to, std::span<const uint8_t> bytes) {
    return socket_->send(to_hal(to), bytes.data(), bytes.size());
}

bool Udp::send_hop_limited(const UdpAddress& to, std::span<const uint8_t> bytes) {
    return socket_->send_hop_limited(to_hal(to), bytes.data(), bytes.size(), kOpeningHops);
}

namespace {

size_t send_list(hal::DualUdp& socket, const hal::DualAddress& address, std::vector<hal::ByteSpan> list) {
    size_t taken = 0;
    std::string error;
    for (size_t at = 0; at < list.size();) {
        const size_t n = socket.send_batch(address, list.data() + at, list.size() - at, error);
        taken += n;
        at += n;
        if (at < list.size()) ++at;  // refused: lost, as a single send would lose it
    }
    return taken;
}

}  // namespace

size_t Udp::send_all(const UdpAddress& to, std::span<const std::vector<uint8_t>> datagrams) {
    return send_list(*socket_, to_hal(to), std::vector<hal::ByteSpan>(datagrams.begin(), datagrams.end()));
}

size_t Udp::send_all(const UdpAddress& to, std::span<const std::span<const uint8_t>> datagrams) {
    std::vector<hal::ByteSpan> list;
    list.reserve(datagrams.size());
    for (const auto& d : datagrams) list.emplace_back(d.data(), d.size());
    return send_list(*socket_, to_hal(to), std::move(list));
}

uint16_t Udp::port() const { return socket_->port(); }
bool Udp::ipv6() const { return socket_->ipv6(); }

bool Udp::public_address(const UdpAddress& relay_udp, UdpAddress& out) {
    uint8_t request[64] = {};
    request[0] = 0xA5;
    random_bytes(std::span<uint8_t>(request + 1, 8));
    uint8_t buffer[2048];
    for (int attempt = 0; attempt < 5; ++attempt) {
        send(relay_udp, request);
        const uint64_t deadline = monotonic_us() + (attempt < 2 ? 150000u : 300000u);
        for (uint64_t now = monotonic_us(); now < deadline; now = monotonic_us()) {
            UdpAddress from;
            const int n = receive(from, buffer, static_cast<int64_t>(deadline - now));
            if (n < 0) return false;
            if (n == 27 && buffer[0] == 0xA6 && std::memcmp(buffer + 1, request + 1, 8) == 0) {
                ByteReader r(buffer + 9, 18);
                out = r.get_address();
                return true;
            }
        }
    }
    return false;
}

bool resolve_udp_address(const std::string& host, uint16_t port, UdpAddress& out) {
    auto v4 = hal::resolve_ipv4(host);
    if (v4.ok) {
        uint8_t b[4];
        std::memcpy(b, &v4.value(), 4);  // already network order
        out = UdpAddress::from_ipv4(b, port);
        return true;
    }
    if (!start_network()) return false;
    hal::DualAddress d;
    if (!hal::resolve_ipv6_datagram(host, port, d)) return false;
    out = from_hal(d);
    return true;
}

bool reachable_unicast(const UdpAddress& a) {
    if (a.is_ipv4()) {
        const uint8_t* v4 = a.address + 12;
        if (v4[0] == 127) return false;
        if (v4[0] == 169 && v4[1] == 254) return false;
        return true;
    }
    if (a.address[0] == 0) return false;
    if (a.address[0] == 0xFE && (a.address[1] & 0xC0) == 0x80) return false;
    return true;
}

std::vector<UdpAddress> pick_local_addresses(const std::vector<UdpAddress>& all) {
    std::vector<UdpAddress> out;
    for (const UdpAddress& a : all) {
        if (out.size() >= kMaxLocal) break;
        if (!reachable_unicast(a)) continue;
        if (std::find(out.begin(), out.end(), a) != out.end()) continue;
        out.push_back(a);
    }
    return out;
}

std::vector<UdpAddress> local_addresses(uint16_t port) {
    std::vector<UdpAddress> all;
    for (const auto& raw : hal::adapter_unicast_addresses()) {
        UdpAddress a;
        std::memcpy(a.address, raw.data(), 16);
        a.port = port;
        all.push_back(a);
    }
    return pick_local_addresses(all);
}

}  // namespace ovex::vistarune
