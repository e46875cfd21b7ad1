#include "net/ssh/private_key.h"

#include "crypto/ec.h"

namespace ovex::net {

const char* ssh_curve_name(crypto::EcCurve curve) {
    if (curve == crypto::kP521) return "nistp521";
    if (curve == crypto::kP384) return "nistp384";
    return "nistp256";
}

std::size_t ec_scalar_size(crypto::EcCurve curve) {
    return curve == crypto::kP521 ? 66 : curve == crypto::kP384 ? 48 : 32;
}

bool curve_from_ssh_name(std::string_view name, crypto::EcCurve& curve) {
    if (name == "nistp256") curve = crypto::kP256;
    else if (name == "nistp384") curve = crypto::kP384;
    else if (name == "nistp521") curve = crypto::kP521;
    else return false;
    return true;
}

Bytes SshPrivateKey::public_key_blob() const {
    Bytes blob;
    if (type == "ssh-rsa") {
        put_string(blob, "ssh-rsa");
        put_mpint(blob, rsa.e);
        put_mpint(blob, rsa.n);
    } else if (type.size() >= 11 && type.starts_with("ecdsa-sha2-")) {
        put_string(blob, type);
        put_string(blob, ssh_curve_name(curve));
        put_bytes(blob, ec_public);
    } else {
        put_string(blob, "ssh-ed25519");
        put_bytes(blob, ed25519_public);
    }
    return blob;
}

Result<SshPrivateKey> make_rsa_key(crypto::RsaPrivateKey rsa) {
    SshPrivateKey key;
    key.type = "ssh-rsa";
    key.usable = rsa.n.size() >= 64 && !rsa.d.empty();
    key.rsa = std::move(rsa);
    if (!key.usable) return Error(error_kind::corrupt, "invalid RSA private key");
    return key;
}

Result<SshPrivateKey> make_ecdsa_key(crypto::EcCurve curve, std::span<const std::uint8_t> scalar) {
    auto point = crypto::ec_public_key(curve, scalar);
    if (!point.ok) return Error(error_kind::corrupt, "invalid ECDSA private key: " + point.error.message);
    SshPrivateKey key;
    key.type = std::string("ecdsa-sha2-") + ssh_curve_name(curve);
    key.curve = curve;
    key.ec_scalar.assign(scalar.begin(), scalar.end());
    key.ec_public = std::move(*point);
    key.usable = true;
    return key;
}

Result<SshPrivateKey> make_ec_key_from_der(std::span<const std::uint8_t> der, std::optional<crypto::EcCurve> curve) {
    auto parsed = crypto::parse_ec_private_key(der);
    if (!parsed.ok) return parsed.error;
    const crypto::EcCurve c = curve ? *curve : parsed->curve;
    const std::size_t size = ec_scalar_size(c);
    Bytes scalar = parsed->scalar;
    std::size_t skip = 0;
    while (scalar.size() - skip > size && scalar[skip] == 0) ++skip;
    scalar.erase(scalar.begin(), scalar.begin() + long(skip));
    if (scalar.size() < size) scalar.insert(scalar.begin(), size - scalar.size(), 0);
    return make_ecdsa_key(c, scalar);
}

}  // namespace ovex::net
