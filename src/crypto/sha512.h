// SHA-512 and SHA-384: one context and one compression for both.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace ovex::crypto {

// Incremental SHA-512/SHA-384. Set is384 (0 = SHA-512, else SHA-384) before
// init; then update any number of times and final once. final always writes
// 64 bytes; a SHA-384 caller keeps the first 48. A plain value, copyable.
struct Sha512 {
    std::uint8_t is384 = 0;
    std::uint64_t state[8];
    std::uint8_t buffer[128];
    std::uint64_t buffered;      // valid bytes in buffer, 0..127 between calls
    std::uint64_t total;         // message bytes fed so far

    void init();
    void update(std::span<const std::uint8_t> data);
    void update(const void* data, std::size_t len) {
        update(std::span<const std::uint8_t>(static_cast<const std::uint8_t*>(data), len));
    }
    void final(std::uint8_t out[64]);
    void transform(const std::uint8_t block[128]);
};

std::array<std::uint8_t, 64> sha512(std::span<const std::uint8_t> data);
std::array<std::uint8_t, 64> sha512(std::string_view data);
std::array<std::uint8_t, 48> sha384(std::span<const std::uint8_t> data);
std::array<std::uint8_t, 48> sha384(std::string_view data);

}  // namespace ovex::crypto
