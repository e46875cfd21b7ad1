// Address texts on arbitrary bytes: the scope of any text is one of its
// words, and an IPv6 address read back from its groups written out in full
// is the same address.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "stdlib/system_builtins.h"
#include "text/ip_text.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    const std::string scope = ovex::userland::velth::ip_scope_of(text);
    if (scope != "loopback" && scope != "private" && scope != "link-local" && scope != "cgnat" &&
        scope != "public" && scope != "unspecified" && scope != "unknown")
        __builtin_trap();
    const auto a = ovex::text::parse_ipv6(text);
    if (!a) return 0;
    std::string full;
    for (int i = 0; i < 16; i += 2) {
        char group[8];
        std::snprintf(group, sizeof group, "%s%02X%02x", i ? ":" : "", (*a)[i], (*a)[i + 1]);
        full += group;
    }
    const auto again = ovex::text::parse_ipv6(full);
    if (!again || *again != *a) __builtin_trap();
    return 0;
}
