// Any bytes as a raw DEFLATE stream: decoding must fail cleanly or agree
// with itself under a limit, into a fixed buffer and from an offset.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bytes/inflate.h"

using namespace ovex::bytes;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    // The first two bytes choose a limit; the rest is the stream.
    const std::size_t limit = (std::size_t(data[0]) << 8 | data[1]) * 7;
    std::span<const std::uint8_t> in(data + 2, size - 2);

    std::vector<std::uint8_t> full;
    std::size_t end = 0;
    std::string err;
    const bool ok = inflate_append(in, 0, full, &end, 0, &err, SIZE_MAX);
    if (!ok && err.empty()) std::abort();
    if (ok && (end == 0 || end > in.size())) std::abort();

    std::vector<std::uint8_t> limited = {0xEE};
    std::string lerr;
    const bool lok = inflate_append(in, 0, limited, nullptr, 1, &lerr, limit);
    if (limited.size() - 1 > limit) std::abort();
    if (std::memcmp(limited.data() + 1, full.data(), std::min(full.size(), limited.size() - 1)) != 0) std::abort();
    if (ok && full.size() <= limit && (!lok || limited.size() - 1 != full.size())) std::abort();
    if (ok && full.size() > limit && (lok || lerr != inflate_error::past_limit)) std::abort();

    if (ok) {
        // A fixed buffer of exactly the size gives the same bytes.
        std::vector<std::uint8_t> exact(full.size() + 1, 0);
        if (!inflate_exact(in, exact.data(), full.size())) std::abort();
        if (std::memcmp(exact.data(), full.data(), full.size()) != 0) std::abort();
        if (!full.empty() && inflate_exact(in, exact.data(), full.size() - 1)) std::abort();
        // The same stream later in a buffer ends at the same place.
        std::vector<std::uint8_t> shifted(3, 0x55);
        shifted.insert(shifted.end(), in.begin(), in.end());
        std::vector<std::uint8_t> again;
        std::size_t end2 = 0;
        if (!inflate_append(shifted, 3, again, &end2) || again != full || end2 != end + 3) std::abort();
    }
    return 0;
}
