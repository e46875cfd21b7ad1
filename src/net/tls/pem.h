// PEM certificate bundles (RFC 7468) and the TLS client's private key (EC or
// RSA, PEM or raw DER). Lenient about the text around the data, strict only
// about the data itself.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "crypto/rsa.h"
#include "hal/result.h"
#include "net/tls/certificate.h"

namespace ovex::crypto {

// Exactly one of is_ec and is_rsa is set in a parsed key; a default key
// (no client.key) has neither.
struct PrivateKey {
    std::uint64_t is_ec = 0;
    std::uint64_t curve = 0;  // 0 P-256, 1 P-384, 2 P-521
    std::vector<std::uint8_t> scalar;
    std::uint8_t is_rsa = 0;
    RsaPrivateKey rsa;
};

// Every CERTIFICATE block that decodes and parses, in order; blocks that do
// not are skipped. not-found "no certificates in this bundle" when none does.
Result<std::vector<Certificate>> parse_pem_bundle(std::span<const std::uint8_t> text);

// The first PEM block of the file (any label), or the file itself as DER.
// An encrypted key is refused as such: no passphrase is ever asked for.
Result<PrivateKey> parse_pem_private_key(std::span<const std::uint8_t> text);

}  // namespace ovex::crypto
