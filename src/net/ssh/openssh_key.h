// OpenSSH's own private key container ("openssh-key-v1"): the container,
// whose public key reads without the passphrase, the decryption of its
// private section, and the key inside.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>

#include "hal/result.h"
#include "net/ssh/private_key.h"
#include "net/ssh/ssh_wire.h"

namespace ovex::net {

// The spans point into the caller's bytes, which must outlive it.
struct OpensshKeyFile {
    std::string cipher;
    std::string kdf;
    std::span<const std::uint8_t> kdf_options;
    std::span<const std::uint8_t> public_key;
    std::span<const std::uint8_t> private_section;
    Bytes tag;
};

Result<OpensshKeyFile> parse_openssh_key_file(std::span<const std::uint8_t> body);
Result<Bytes> decrypt_openssh_private(const OpensshKeyFile& file, const std::string& passphrase);
Result<SshPrivateKey> parse_openssh_private(std::span<const std::uint8_t> plaintext);
std::array<std::uint8_t, 32> poly1305_key_for(const std::array<std::uint8_t, 32>& key, std::uint32_t sequence);

}  // namespace ovex::net
