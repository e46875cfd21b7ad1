// SHA-1, kept for the older protocols that demand it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace ovex::crypto {

// Incremental SHA-1: init, update any number of times, final once.
// A plain value, copyable at any point.
struct Sha1 {
    std::uint32_t state[5];
    std::uint64_t total;         // message bytes fed so far
    std::uint8_t buffer[64];     // first total % 64 bytes are valid

    void init();
    void update(const void* data, std::size_t len);
    void update(std::span<const std::uint8_t> data) { update(data.data(), data.size()); }
    void final(std::uint8_t out[20]);
    void transform(const std::uint8_t block[64]);
};

std::array<std::uint8_t, 20> sha1(std::span<const std::uint8_t> data);
std::array<std::uint8_t, 20> sha1(std::string_view data);

}  // namespace ovex::crypto
