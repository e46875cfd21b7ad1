// HMAC-SHA256 (RFC 2104 over SHA-256).
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

namespace ovex::crypto {

// The 32-byte tag of message under key. Either may be empty. Never fails.
std::array<std::uint8_t, 32> hmac_sha256(std::span<const std::uint8_t> key,
                                         std::span<const std::uint8_t> message);
std::array<std::uint8_t, 32> hmac_sha256(std::string_view key, std::string_view message);

}  // namespace ovex::crypto
