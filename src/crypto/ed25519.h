// Ed25519 signatures (pure Ed25519: no context, no pre-hashing).
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "crypto/field25519.h"

namespace ovex::crypto {

// Extended twisted Edwards coordinates: x = X/Z, y = Y/Z, x*y = T/Z.
struct EdPoint {
    Fe25519 X, Y, Z, T;
};

// Made once per process on first use, read-only afterwards.
struct Curve25519Constants {
    Fe25519 d;       // -121665/121666
    Fe25519 d2;      // 2d
    Fe25519 sqrtm1;  // 2^((p-1)/4), a square root of -1
    EdPoint base;    // B, with y = 4/5 and x even
};

const Curve25519Constants& curve25519_constants();

// The public key (encoding of [a]B) of a 32-byte seed.
std::array<std::uint8_t, 32> ed25519_keypair_from_seed(const std::array<std::uint8_t, 32>& seed);

// Signs message with seed. The public key is checked against the one the seed
// derives: signing under a key that is not the seed's would let the two
// signatures reveal the secret scalar, so a mismatched key gives 64 zero bytes,
// which verify under neither key.
std::array<std::uint8_t, 64> ed25519_sign(std::span<const std::uint8_t> message,
                                          const std::array<std::uint8_t, 32>& seed,
                                          const std::array<std::uint8_t, 32>& public_key);

// True when signature is public_key's signature of message. False alike for a
// non-canonical S, an undecodable key and a mismatch.
bool ed25519_verify(std::span<const std::uint8_t> message, const std::array<std::uint8_t, 64>& signature,
                    const std::array<std::uint8_t, 32>& public_key);

// Test hook: the next few base point products run without the precomputed
// table again, as in a fresh process (both ways give the same results).
void ed25519_products_without_table_again();

}  // namespace ovex::crypto
