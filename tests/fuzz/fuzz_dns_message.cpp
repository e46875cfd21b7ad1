// Reads arbitrary datagrams as DNS messages: no crash, no read outside the
// datagram (held in a buffer of its exact size), and every name read within
// the size a message can spell.
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string_view>

#include "net/home/discovery.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace ovex::net::home;
    std::unique_ptr<char[]> held(new char[size ? size : 1]);
    for (std::size_t i = 0; i < size; ++i) held[i] = static_cast<char>(data[i]);
    const std::string_view m(held.get(), size);
    auto records = parse_dns_message(m);
    if (records.ok) {
        for (const auto& r : records.value()) {
            // 17 runs of at most 63 label bytes each: a longer name means a
            // pointer was followed past the limit.
            if (r.name.size() > 17 * 64 || r.target.size() > 17 * 64) std::abort();
            if (!r.address.empty() && r.type != 1) std::abort();
        }
    } else if (records.error.message.empty()) {
        std::abort();
    }
    for (std::size_t pos = 0; pos < size && pos < 64; ++pos) {
        std::size_t at = pos;
        std::string name;
        if (read_dns_name(m, at, name) && (at <= pos || at > size)) std::abort();
    }
    return 0;
}
