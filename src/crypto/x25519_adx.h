// X25519 on four 64-bit limbs with the BMI2/ADX instructions (MULX with two
// carry chains): the fast ladder of x86-64 processors that have them.
#pragma once

#include <array>
#include <cstdint>

namespace ovex::crypto {

// True where this build has the four-limb ladder (x86-64); the caller still
// checks cpu_features().adx.
bool x25519_adx_built();

// Same contract and output as x25519: out = scalar * u, false when all zero.
bool x25519_adx(std::array<std::uint8_t, 32>& out, const std::array<std::uint8_t, 32>& scalar,
                const std::array<std::uint8_t, 32>& u);

}  // namespace ovex::crypto
