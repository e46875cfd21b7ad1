#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "hal/gateway.h"

namespace ovex::hal {

namespace {

// A route's fields as the kernel prints them: addresses as the hex of their
// in-memory (network order) 32-bit value.
struct Route {
    std::uint32_t destination, gateway, mask;
    unsigned flags;
    long metric;
};

constexpr unsigned kRouteUp = 0x1;
constexpr unsigned kRouteReject = 0x200;  // unreachable, prohibit, blackhole

bool parse_route(const char* line, Route& r) {
    char iface[64];
    unsigned long dest, gw, mask, refcnt, use, metric;
    unsigned flags;
    if (std::sscanf(line, "%63s %lx %lx %x %lu %lu %lu %lx", iface, &dest, &gw, &flags, &refcnt, &use, &metric,
                    &mask) != 8)
        return false;
    r = {static_cast<std::uint32_t>(dest), static_cast<std::uint32_t>(gw), static_cast<std::uint32_t>(mask), flags,
         static_cast<long>(metric)};
    return true;
}

int prefix_length(std::uint32_t mask) {
    unsigned char b[4];
    std::memcpy(b, &mask, 4);
    int n = 0;
    for (unsigned char byte : b)
        for (int bit = 7; bit >= 0; --bit) n += (byte >> bit) & 1;
    return n;
}

}  // namespace

bool default_gateway(std::uint8_t out[4]) {
    // The kernel's choice for a destination is the longest matching prefix,
    // then the lowest metric: the same rule read off the main table.
    std::FILE* f = std::fopen("/proc/net/route", "r");
    if (!f) return false;
    const unsigned char target_bytes[4] = {8, 8, 8, 8};
    std::uint32_t target;
    std::memcpy(&target, target_bytes, 4);
    char line[512];
    bool found = false;
    Route best{};
    int best_prefix = -1;
    if (std::fgets(line, sizeof line, f)) {  // the header line
        while (std::fgets(line, sizeof line, f)) {
            Route r;
            if (!parse_route(line, r) || !(r.flags & kRouteUp) || (r.flags & kRouteReject)) continue;
            if ((target & r.mask) != (r.destination & r.mask)) continue;
            const int prefix = prefix_length(r.mask);
            if (prefix > best_prefix || (prefix == best_prefix && r.metric < best.metric)) {
                best = r;
                best_prefix = prefix;
                found = true;
            }
        }
    }
    std::fclose(f);
    if (!found || best.gateway == 0) return false;
    std::memcpy(out, &best.gateway, 4);
    return true;
}

}  // namespace ovex::hal
