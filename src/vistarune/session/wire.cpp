#include "vistarune/session/wire.h"

#include <cstdio>

namespace ovex::vistarune {

namespace {
constexpr uint8_t kMappedPrefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
}

UdpAddress UdpAddress::from_ipv4(const uint8_t ipv4[4], uint16_t port) {
    UdpAddress a;
    std::memcpy(a.address, kMappedPrefix, 12);
    std::memcpy(a.address + 12, ipv4, 4);
    a.port = port;
    return a;
}

bool UdpAddress::is_ipv4() const { return std::memcmp(address, kMappedPrefix, 12) == 0; }

bool UdpAddress::empty() const {
    static const uint8_t zero[16] = {};
    return port == 0 && std::memcmp(address, zero, 16) == 0;
}

std::string UdpAddress::to_text() const {
    char buf[64];
    if (is_ipv4()) {
        std::snprintf(buf, sizeof buf, "%u.%u.%u.%u:%u", address[12], address[13], address[14], address[15], port);
        return buf;
    }
    // The standard text form: lower-case hex groups, the longest run of two or
    // more zero groups written as "::".
    uint16_t g[8];
    for (int i = 0; i < 8; ++i) g[i] = static_cast<uint16_t>(address[2 * i] << 8 | address[2 * i + 1]);
    int best = -1, best_len = 0;
    for (int i = 0; i < 8;) {
        if (g[i] != 0) {
            ++i;
            continue;
        }
        int j = i;
        while (j < 8 && g[j] == 0) ++j;
        if (j - i > best_len && j - i >= 2) best = i, best_len = j - i;
        i = j;
    }
    std::string s = "[";
    for (int i = 0; i < 8; ++i) {
        if (i == best) {
            s += "::";
            i += best_len - 1;
            continue;
        }
        if (!s.empty() && s.back() != ':' && s.back() != '[') s += ':';
        std::snprintf(buf, sizeof buf, "%x", g[i]);
        s += buf;
    }
    std::snprintf(buf, sizeof buf, "]:%u", port);
    return s + buf;
}

}  // namespace ovex::vistarune
