// ECDH, ECDSA and EC private keys on P-256, P-384 and P-521.
//
// Private scalars, nonces, r and s travel as big-endian byte spans; public
// points in the uncompressed SEC 1 form (0x04, x, y). Digests are computed by
// the caller. Nothing here draws random numbers: ECDSA nonces are derived
// deterministically from the key and the digest unless the caller gives one.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "crypto/digest_id.h"
#include "crypto/ec_curve.h"
#include "hal/result.h"

namespace ovex::crypto {

struct EcPrivateKey {
    EcCurve curve = kP256;
    // The privateKey OCTET STRING's content exactly as stored.
    std::vector<std::uint8_t> scalar;
};


// d G as an uncompressed point.
Result<std::vector<std::uint8_t>> ec_public_key(EcCurve curve, std::span<const std::uint8_t> scalar);
// x of d Q, byte_length bytes (leading zeros kept).
Result<std::vector<std::uint8_t>> ecdh_shared_secret(EcCurve curve, std::span<const std::uint8_t> scalar, std::span<const std::uint8_t> peer_point);
// DER SEQUENCE { r, s }. An empty nonce span selects the deterministic nonce.
Result<std::vector<std::uint8_t>> ecdsa_sign(EcCurve curve, std::span<const std::uint8_t> scalar, std::span<const std::uint8_t> digest,
                                             std::span<const std::uint8_t> nonce = {});
bool ecdsa_verify(EcCurve curve, std::span<const std::uint8_t> public_point, std::span<const std::uint8_t> digest, std::span<const std::uint8_t> r, std::span<const std::uint8_t> s);

// SEC 1 ECPrivateKey or PKCS#8 PrivateKeyInfo holding one. Curves are named
// by identifier or by explicit parameters; a key that names a curve other
// than the three is refused.
Result<EcPrivateKey> parse_ec_private_key(std::span<const std::uint8_t> der);

// Content octets of an OBJECT IDENTIFIER naming one of the three curves.
bool curve_from_oid(std::span<const std::uint8_t> oid, EcCurve& out);
// Explicit domain parameters (prime, b, encoded generator, order).
bool curve_from_parameters(std::span<const std::uint8_t> prime, std::span<const std::uint8_t> b, std::span<const std::uint8_t> generator, std::span<const std::uint8_t> order, EcCurve& out);
// The DER ECParameters SEQUENCE (the whole element) of explicit parameters.
bool curve_from_ec_parameters(std::span<const std::uint8_t> ec_parameters_der, EcCurve& out);

// Leftmost qlen bits of the input as a number.
FixedNum bits2int(std::span<const std::uint8_t> data, EcCurve curve);
FixedNum rfc6979_nonce(EcCurve curve, const FixedNum& d, std::span<const std::uint8_t> digest);
// DER INTEGER of the number written at `width` bytes, minimal.
std::vector<std::uint8_t> der_integer(const FixedNum& v, std::size_t width);

}  // namespace ovex::crypto
