// The Poly1305 one-time authenticator.
#pragma once

#include <array>
#include <cstdint>
#include <span>

namespace ovex::crypto {

// The 16-byte tag of message under a one-time 32-byte key (r, then s).
std::array<std::uint8_t, 16> poly1305(const std::array<std::uint8_t, 32>& key,
                                      std::span<const std::uint8_t> message);

}  // namespace ovex::crypto
