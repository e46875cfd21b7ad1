// Private key files: the PEM armour, and the formats it carries (OpenSSH's
// own, PKCS#1 RSA, SEC1 EC, each optionally under the legacy DEK-Info
// encryption, and PKCS#8, plain or under PBES2).
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "hal/result.h"
#include "net/ssh/private_key.h"
#include "net/ssh/ssh_wire.h"

namespace ovex::net {

struct PemBlock {
    std::string label;
    std::vector<std::pair<std::string, std::string>> headers;
    Bytes body;
    bool found = false;
};

// A DER reader whose failures stick: once `error` is set every later read
// still runs, and gives nothing.
struct DerReader {
    const std::uint8_t* data = nullptr;
    std::size_t size = 0;
    std::size_t pos = 0;
    bool error = false;

    explicit DerReader(std::span<const std::uint8_t> bytes) : data(bytes.data()), size(bytes.size()) {}
    std::span<const std::uint8_t> read(std::uint8_t tag);
    bool next_is(std::uint8_t tag) const { return pos < size && data[pos] == tag; }
};

// PBKDF2's HMAC digest.
enum class Prf { sha1 = 0, sha256 = 1, sha384 = 2, sha512 = 3 };

// The passphrase may be empty; wrong passphrases come back as kind denied.
Result<SshPrivateKey> parse_private_key(std::span<const std::uint8_t> file, const std::string& passphrase);
Result<PemBlock> read_pem_block(std::string_view text);
Result<Bytes> decrypt_legacy_pem(const PemBlock& block, const std::string& passphrase);
Result<Bytes> decrypt_pkcs8(std::span<const std::uint8_t> der, const std::string& passphrase);
Result<SshPrivateKey> parse_pkcs8_key(std::span<const std::uint8_t> der);
Bytes parse_hex_bytes(std::string_view text);
bool strip_pkcs7_padding(Bytes& data);
Bytes pbkdf2_hmac(Prf prf, std::string_view password, std::span<const std::uint8_t> salt, std::uint64_t iterations,
                  std::size_t length);
Bytes hmac_with(Prf prf, std::span<const std::uint8_t> key, std::span<const std::uint8_t> message);
Bytes digest_with(Prf prf, std::span<const std::uint8_t> data);

}  // namespace ovex::net
