#include "vistarune/relay/natpmp.h"

#include <cstring>

#include "hal/gateway.h"

namespace ovex::vistarune {

namespace {

void put_be16(std::vector<uint8_t>& v, uint16_t x) {
    v.push_back(uint8_t(x >> 8));
    v.push_back(uint8_t(x));
}

uint16_t be16(const uint8_t* p) { return uint16_t(p[0] << 8 | p[1]); }

}  // namespace

bool natpmp_gateway(UdpAddress& out) {
    uint8_t ip[4];
    if (!hal::default_gateway(ip)) return false;
    out = UdpAddress::from_ipv4(ip, kNatPmpPort);
    return true;
}

int natpmp_exchange(Udp& udp, const UdpAddress& gateway, std::span<const uint8_t> request, size_t least, int tries,
                    std::vector<uint8_t>& answer) {
    const uint8_t expected = static_cast<uint8_t>(request[1] + 128);
    answer.resize(64);
    for (int i = 0; i < tries; ++i) {
        udp.send(gateway, request);
        UdpAddress from;
        const int n = udp.receive(from, answer, int64_t(100000) << i);
        if (n < 0) break;
        if (size_t(n) < least || std::memcmp(from.address, gateway.address, 16) != 0 || answer[1] != expected)
            continue;
        answer.resize(size_t(n));
        return be16(answer.data() + 2);
    }
    answer.clear();
    return -1;
}

Result<void> natpmp_map_port(uint8_t opcode, uint16_t port, uint32_t lifetime_s, int tries, UdpAddress& external) {
    UdpAddress gateway;
    if (!natpmp_gateway(gateway)) return Error(error_kind::not_found, "this machine's router is not known");
    auto opened = Udp::open(0);
    if (!opened.ok) return opened.error;
    Udp& udp = *opened.value();

    std::vector<uint8_t> request = {0, opcode, 0, 0};
    put_be16(request, port);
    put_be16(request, port);
    for (int shift = 24; shift >= 0; shift -= 8) request.push_back(uint8_t(lifetime_s >> shift));
    std::vector<uint8_t> answer;
    const int mapped = natpmp_exchange(udp, gateway, request, 16, tries, answer);
    if (mapped < 0) return Error(error_kind::io_error, "the router does not open ports when asked");
    if (mapped != 0) return Error(error_kind::denied, "the router refused (" + std::to_string(mapped) + ")");
    const uint16_t mapped_port = be16(answer.data() + 10);

    const uint8_t ask_address[2] = {0, 0};
    if (natpmp_exchange(udp, gateway, ask_address, 12, tries, answer) != 0)
        return Error(error_kind::io_error, "the router does not tell its address");
    // A TCP listener is bound to its own port; a UDP peer can use any.
    if (opcode == kMapTcp && mapped_port != port)
        return Error(error_kind::denied, "the router gave another port: that one is taken");
    external = UdpAddress::from_ipv4(answer.data() + 8, mapped_port);
    return {};
}

Result<std::string> open_port(uint16_t port, uint32_t lifetime_s) {
    UdpAddress external;
    auto tcp = natpmp_map_port(kMapTcp, port, lifetime_s, 4, external);
    if (tcp.kind != error_kind::ok) return Error(tcp);
    auto udp = natpmp_map_port(kMapUdp, port, lifetime_s, 4, external);
    if (udp.kind != error_kind::ok) return Error(udp);
    const std::string text = external.to_text();
    return text.substr(0, text.rfind(':'));
}

}  // namespace ovex::vistarune
