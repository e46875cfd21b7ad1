// The one in-memory form of every private key the SSH client signs with,
// whatever file it came from, and its public key blob.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "crypto/ec_curve.h"
#include "crypto/rsa.h"
#include "hal/result.h"
#include "net/ssh/ssh_wire.h"

namespace ovex::net {

struct SshPrivateKey {
    std::string type = "ssh-ed25519";
    std::array<std::uint8_t, 32> ed25519_seed{};
    std::array<std::uint8_t, 32> ed25519_public{};
    crypto::RsaPrivateKey rsa;
    crypto::EcCurve curve = crypto::kP256;
    Bytes ec_scalar;
    Bytes ec_public;
    std::string comment;
    bool usable = false;

    Bytes public_key_blob() const;
};

Result<SshPrivateKey> make_rsa_key(crypto::RsaPrivateKey rsa);
Result<SshPrivateKey> make_ecdsa_key(crypto::EcCurve curve, std::span<const std::uint8_t> scalar);
// SEC1 or PKCS#8 DER; the caller's curve, when given, wins over the key's own.
Result<SshPrivateKey> make_ec_key_from_der(std::span<const std::uint8_t> der, std::optional<crypto::EcCurve> curve);
bool curve_from_ssh_name(std::string_view name, crypto::EcCurve& curve);
const char* ssh_curve_name(crypto::EcCurve curve);
std::size_t ec_scalar_size(crypto::EcCurve curve);

}  // namespace ovex::net
