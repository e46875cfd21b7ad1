// X25519 on four 64-bit limbs with the BMI2/ADX instructions (MULX with two
// carry chains): the fast ladder of x86-64 processors that have them.
#pragma once

#include <array>
#include <cstdint>

namespace ovex::crypto {

// The scalar as both ladders use it: the low three bits and bit 255 cleared,
// bit 254 set.
inline std::array<std::uint8_t, 32> x25519_clamped(const std::array<std::uint8_t, 32>& scalar) {
    std::array<std::uint8_t, 32> k = scalar;
    k[0] &= 248;
    k[31] &= 127;
    k[31] |= 64;
    return k;
}

// True where this build has the four-limb ladder (x86-64); the caller still
// checks cpu_features().adx.
bool x25519_adx_built();

// Same contract and output as x25519: out = scalar * u, false when all zero.
bool x25519_adx(std::array<std::uint8_t, 32>& out, const std::array<std::uint8_t, 32>& scalar,
                const std::array<std::uint8_t, 32>& u);

// The four-limb field operations one by one, for tests: values are any
// four words (below 2^256), taken modulo 2^255 - 19; results likewise, but
// fe4_to_bytes, which gives the canonical encoding. Only where built and the
// processor has ADX.
namespace fe4 {
void mul(std::uint64_t r[4], const std::uint64_t a[4], const std::uint64_t b[4]);
void sq(std::uint64_t r[4], const std::uint64_t a[4]);
void add_sub(std::uint64_t s[4], std::uint64_t d[4], const std::uint64_t x[4], const std::uint64_t y[4]);
void sub(std::uint64_t r[4], const std::uint64_t a[4], const std::uint64_t b[4]);
// r = b + 121666 a
void mul121666_add(std::uint64_t r[4], const std::uint64_t a[4], const std::uint64_t b[4]);
void to_bytes(std::uint8_t out[32], const std::uint64_t a[4]);
}  // namespace fe4

}  // namespace ovex::crypto
