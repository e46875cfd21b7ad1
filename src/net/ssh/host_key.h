// The server's proof that it holds its host key (a signature over the
// exchange hash), and the decision whether that key is the right one.
#pragma once

#include <cstdint>
#include <span>

#include "crypto/ec_curve.h"
#include "hal/result.h"
#include "net/ssh/ssh_session.h"

namespace ovex::net {

// Ed25519, RSA (rsa-sha2-512, rsa-sha2-256, ssh-rsa) and ECDSA on the three
// NIST curves; false for anything malformed or unknown.
bool verify_host_signature(std::span<const std::uint8_t> key_blob, std::span<const std::uint8_t> signature_blob,
                           std::span<const std::uint8_t> data);
bool rsa_sha1_verify(std::span<const std::uint8_t> n, std::span<const std::uint8_t> e,
                     std::span<const std::uint8_t> signature, std::span<const std::uint8_t> data);
Bytes ecdsa_digest(crypto::EcCurve curve, std::span<const std::uint8_t> data);

// Run by the key exchange once H is known. destination is present on the
// first exchange only: a rekeying checks the key is unchanged instead of
// deciding again.
Error check_host_key(SshSession& session, std::span<const std::uint8_t> key_blob,
                     std::span<const std::uint8_t> signature_blob, std::span<const std::uint8_t> exchange_hash,
                     const SshAddress* destination);

}  // namespace ovex::net
