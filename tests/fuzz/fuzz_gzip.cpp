// Any bytes as gzip members: a clean failure with a message, or output
// within the per-member limit that a second decode reproduces.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "bytes/gzip_zlib.h"

using namespace ovex::bytes;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    const std::size_t limit = std::size_t(data[0]) * 257;
    std::span<const std::uint8_t> in(data + 1, size - 1);
    std::vector<std::uint8_t> out;
    std::string err;
    const bool ok = gzip_decode(in, out, SIZE_MAX, &err);
    if (!ok && err.empty()) std::abort();

    std::vector<std::uint8_t> limited;
    std::string lerr;
    const bool lok = gzip_decode(in, limited, limit, &lerr);
    if (lok && (!ok || limited != out)) std::abort();
    if (!lok && lerr.empty()) std::abort();
    return 0;
}
