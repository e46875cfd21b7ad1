// PBKDF2 with HMAC-SHA256 as its pseudo-random function (RFC 8018).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace ovex::crypto {

// Writes out_length derived bytes to out. An iteration count of 0 acts as 1.
// Allocates nothing; never fails.
void pbkdf2_sha256(std::span<const std::uint8_t> password, std::span<const std::uint8_t> salt,
                   std::uint32_t iterations, std::uint8_t* out, std::size_t out_length);

}  // namespace ovex::crypto
