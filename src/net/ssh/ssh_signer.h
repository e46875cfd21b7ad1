// The identity that public-key authentication signs with: it hands out its
// public key blob and signs, and never shows its private key to the caller.
#pragma once

#include <span>
#include <string>

#include "hal/result.h"
#include "net/ssh/private_key.h"
#include "net/ssh/ssh_wire.h"

namespace ovex::net {

class SshSigner {
public:
    virtual ~SshSigner() = default;
    virtual Bytes public_key_blob() const = 0;
    virtual std::string key_type() const = 0;
    // Names the identity in messages.
    virtual std::string describe() const = 0;
    // The SSH signature blob of data under the named algorithm.
    virtual Result<Bytes> sign(std::span<const std::uint8_t> data, const std::string& algorithm) = 0;
};

// The SSH signature blob of data under a key record: Ed25519, RSA with
// rsa-sha2-256 or rsa-sha2-512 (never SHA-1), or ECDSA by the key's curve.
Result<Bytes> ssh_sign(const SshPrivateKey& key, std::span<const std::uint8_t> data, const std::string& algorithm);

}  // namespace ovex::net
