// Any bytes compressed at a level the first byte picks come back whole
// through raw inflate and through gzip, and compress the same way twice.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "bytes/deflate.h"
#include "bytes/gzip_zlib.h"
#include "bytes/inflate.h"

using namespace ovex::bytes;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    const int level = int(std::int8_t(data[0])) % 14;  // -13..13, the ends included
    std::span<const std::uint8_t> in(data + 1, size - 1);

    std::vector<std::uint8_t> z;
    deflate_append(in, level, z);
    std::vector<std::uint8_t> back;
    std::size_t end = 0;
    std::string err;
    if (!inflate_append(z, 0, back, &end, 0, &err)) std::abort();
    if (end != z.size() || back.size() != in.size() || !std::equal(back.begin(), back.end(), in.begin()))
        std::abort();
    std::vector<std::uint8_t> z2;
    deflate_append(in, level, z2);
    if (z2 != z) std::abort();

    std::vector<std::uint8_t> g = gzip_encode(in, level), out;
    if (!gzip_decode(g, out, in.size()) || out.size() != in.size() ||
        !std::equal(out.begin(), out.end(), in.begin()))
        std::abort();
    return 0;
}
