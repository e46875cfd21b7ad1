// RSA keys (PKCS#1, also inside PKCS#8), the RSASP1/RSAVP1 primitives and
// the RSASSA-PKCS1-v1_5 and RSASSA-PSS signature schemes with SHA-256,
// SHA-384 or SHA-512. Integers travel as big-endian bytes without leading
// zero bytes.
//
// The private-key operation is blinded with a fresh random factor, uses the
// Chinese remainder theorem when the key carries its primes, and checks its
// result with the public exponent before releasing it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "crypto/digest_id.h"
#include "hal/result.h"

namespace ovex::crypto {



// Moduli of 512 to 16384 bits are used; larger ones are refused, since the
// cost of an operation grows with the cube of the length and the keys come
// from outside (certificates, host keys).
inline constexpr std::size_t kRsaMinModulusBytes = 64;
inline constexpr std::size_t kRsaMaxModulusBytes = 2048;

struct RsaPublicKey {
    std::vector<std::uint8_t> n;
    std::vector<std::uint8_t> e;

    bool usable() const;
    std::size_t modulus_bits() const { return 8 * n.size(); }
};

struct RsaPrivateKey {
    std::vector<std::uint8_t> n;
    std::vector<std::uint8_t> e;
    std::vector<std::uint8_t> d;
    std::vector<std::uint8_t> p;
    std::vector<std::uint8_t> q;
    std::vector<std::uint8_t> dP;
    std::vector<std::uint8_t> dQ;
    std::vector<std::uint8_t> qInv;

    bool usable() const;
};

Result<RsaPublicKey> parse_rsa_public_key(std::span<const std::uint8_t> der);
Result<RsaPrivateKey> parse_rsa_private_key(std::span<const std::uint8_t> der);

// The k-byte primitives (k = size of n).
Result<std::vector<std::uint8_t>> rsasp1(const RsaPrivateKey& key, std::span<const std::uint8_t> input);
Result<std::vector<std::uint8_t>> rsavp1(const RsaPublicKey& key, std::span<const std::uint8_t> signature);

std::vector<std::uint8_t> mgf1(DigestId digest, std::span<const std::uint8_t> seed, std::size_t length);

// The message itself is passed; it is hashed with the named digest.
Result<std::vector<std::uint8_t>> rsa_pkcs1_sign(const RsaPrivateKey& key, DigestId digest, std::span<const std::uint8_t> message);
// The salt is used when it has exactly the digest's length; otherwise one is
// derived from the message digest (so signatures are deterministic).
Result<std::vector<std::uint8_t>> rsa_pss_sign(const RsaPrivateKey& key, DigestId digest, std::span<const std::uint8_t> message,
                           std::span<const std::uint8_t> salt);
bool rsa_pkcs1_verify(const RsaPublicKey& key, DigestId digest, std::span<const std::uint8_t> message,
                      std::span<const std::uint8_t> signature);
bool rsa_pss_verify(const RsaPublicKey& key, DigestId digest, std::span<const std::uint8_t> message,
                    std::span<const std::uint8_t> signature);

}  // namespace ovex::crypto
