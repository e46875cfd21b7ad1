// The signature schemes of the TLS handshakes: verifying the server's
// CertificateVerify or ServerKeyExchange with its leaf key, and signing the
// client's CertificateVerify.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "hal/result.h"
#include "net/tls/certificate.h"
#include "net/tls/pem.h"

namespace ovex::net {

namespace scheme {
inline constexpr std::uint16_t ecdsa_secp256r1_sha256 = 0x0403;
inline constexpr std::uint16_t ecdsa_secp384r1_sha384 = 0x0503;
inline constexpr std::uint16_t ecdsa_secp521r1_sha512 = 0x0603;  // client signing only
inline constexpr std::uint16_t rsa_pss_rsae_sha256 = 0x0804;
inline constexpr std::uint16_t rsa_pss_rsae_sha384 = 0x0805;
inline constexpr std::uint16_t rsa_pkcs1_sha256 = 0x0401;
inline constexpr std::uint16_t rsa_pkcs1_sha384 = 0x0501;
}  // namespace scheme

// The schemes offered and accepted, in the order the ClientHello lists them.
extern const std::uint16_t kOfferedSchemes[6];

// Writes the scheme's name (empty for a code this machine does not accept)
// and checks the signature over the content.
bool verify_handshake_signature(const crypto::Certificate& leaf, std::uint16_t scheme_code,
                                std::span<const std::uint8_t> content, std::span<const std::uint8_t> signature,
                                std::string& scheme_name);

// ECDSA with a DER signature, on the certificate's own curve.
bool ecdsa_verify_der(const crypto::Certificate& cert, bool sha384, std::span<const std::uint8_t> content,
                      std::span<const std::uint8_t> signature);

// 0 when the key cannot sign with anything the server listed.
std::uint16_t choose_client_signature_scheme(const crypto::PrivateKey& key,
                                             std::span<const std::uint16_t> server_schemes, bool tls13);

Result<std::vector<std::uint8_t>> sign_handshake(const crypto::PrivateKey& key, std::uint16_t scheme_code,
                                                 std::span<const std::uint8_t> content);

// SHA-256, SHA-384 or SHA-512 for curves 0, 1, 2 (SHA-256 for other codes).
std::vector<std::uint8_t> digest_for_curve(std::uint64_t curve, std::span<const std::uint8_t> message);

}  // namespace ovex::net
