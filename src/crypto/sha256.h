// SHA-256: one-shot digest and an incremental context.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "crypto/hex.h"

namespace ovex::crypto {

// Incremental SHA-256. A plain value: copy it at any point and the copy
// carries on independently. Call init, then update any number of times,
// then final once; final leaves the context spent until init is called again.
struct Sha256 {
    std::uint32_t state[8];
    std::uint64_t total;         // message bytes fed so far
    std::uint8_t buffer[64];     // first total % 64 bytes are valid

    void init();
    void update(const void* data, std::size_t len);
    void update(std::span<const std::uint8_t> data) { update(data.data(), data.size()); }
    void final(std::uint8_t out[32]);
    // One application of the compression function; the block needs no alignment.
    void transform(const std::uint8_t block[64]);
};

std::array<std::uint8_t, 32> sha256(std::span<const std::uint8_t> data);
std::array<std::uint8_t, 32> sha256(std::string_view data);

}  // namespace ovex::crypto
