#include "cli/cache_checksum.h"

#include <bit>
#include <cstring>

namespace velth_cli {

namespace {

constexpr std::uint64_t kOdd[4] = {0x9e3779b97f4a7c15ull, 0xc2b2ae3d27d4eb4full, 0x165667b19e3779f9ull,
                                   0xd6e8feb86659fd93ull};

// Words are read little-endian everywhere, so a file means the same to
// every build.
std::uint64_t le64(const char* p) {
    std::uint64_t v = 0;
    if constexpr (std::endian::native == std::endian::little) {
        std::memcpy(&v, p, 8);
    } else {
        for (int i = 0; i < 8; i++) v |= static_cast<std::uint64_t>(static_cast<unsigned char>(p[i])) << (8 * i);
    }
    return v;
}

// Each step is one-to-one in the lane for a given word and in the word for
// a given lane, so a single changed word always changes the lane; the order
// of the words matters, so moved pieces change it too.
inline std::uint64_t step(std::uint64_t lane, std::uint64_t word, std::uint64_t odd) {
    lane = (lane ^ word) * odd;
    return lane ^ (lane >> 29);
}

}  // namespace

std::uint64_t cache_checksum(std::string_view bytes) {
    // Four independent lanes over 32-byte blocks keep the multiplier busy.
    std::uint64_t lane[4] = {1, 2, 3, 4};
    const char* p = bytes.data();
    const std::size_t n = bytes.size();
    std::size_t at = 0;
    for (; n - at >= 32; at += 32)
        for (int k = 0; k < 4; k++) lane[k] = step(lane[k], le64(p + at + 8 * k), kOdd[k]);
    if (at < n) {
        char last[32] = {};
        std::memcpy(last, p + at, n - at);
        for (int k = 0; k < 4; k++) lane[k] = step(lane[k], le64(last + 8 * k), kOdd[k]);
    }
    // The length tells a zero-padded tail from real zero bytes.
    std::uint64_t h = static_cast<std::uint64_t>(n) * kOdd[0];
    for (int k = 0; k < 4; k++) h = step(h, lane[k], kOdd[(k + 1) & 3]);
    return step(h, h >> 32, kOdd[2]);
}

}  // namespace velth_cli
