// parse_url and the percent decoder over arbitrary text: no crash, and an
// accepted url has a host and a port in range.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "net/channel/url.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    auto r = ovex::channel::parse_url(text);
    if (r.ok && (r->host.empty() || r->port == 0 || r->path.empty() || r->path[0] != '/')) std::abort();
    (void)ovex::channel::percent_decode(text);
    (void)ovex::channel::parse_int64_saturating(text, static_cast<int>(size % 40));
    return 0;
}
