// X25519 key agreement over Curve25519 (Montgomery ladder, constant time).
#pragma once

#include <array>
#include <cstdint>

namespace ovex::crypto {

// out = scalar * u. Writes the result always; returns false when it is all
// zero (the peer's value was zero or of small order), which callers refuse.
bool x25519(std::array<std::uint8_t, 32>& out, const std::array<std::uint8_t, 32>& scalar,
            const std::array<std::uint8_t, 32>& u);

// The public key of a scalar: x25519 with the base point u = 9.
std::array<std::uint8_t, 32> x25519_public_key(const std::array<std::uint8_t, 32>& scalar);

}  // namespace ovex::crypto
