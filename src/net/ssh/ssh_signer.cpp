/*
 * Signs a message with a private key record and frames the result as an SSH signature blob, the
 * algorithm name and then the signature, each behind its own length, with a branch for each
 * supported key type and an error for the rest.
 */
#include "net/ssh/ssh_signer.h"

#include "crypto/ec.h"
#include "crypto/ed25519.h"
#include "crypto/rsa.h"
#include "net/ssh/host_key.h"
#include "net/ssh/key_file.h"

namespace ovex::net {

// Only an RSA key consults algorithm, since one key can sign with either hash; the other types put
// their own name in the blob whatever was asked for.
Result<Bytes> ssh_sign(const SshPrivateKey& key, std::span<const std::uint8_t> data, const std::string& algorithm) {
    Bytes blob;
    if (key.type == "ssh-rsa") {
        if (algorithm != "rsa-sha2-256" && algorithm != "rsa-sha2-512")
            return Error(error_kind::unsupported, "an RSA key signs with rsa-sha2-256 or rsa-sha2-512, not " + algorithm);
        auto signature =
            crypto::rsa_pkcs1_sign(key.rsa, algorithm == "rsa-sha2-512" ? crypto::kSha512 : crypto::kSha256, data);
        if (!signature.ok) return signature.error;
        put_string(blob, algorithm);
        put_bytes(blob, *signature);
        return blob;
    }
    if (key.type == "ssh-ed25519") {
        const auto signature = crypto::ed25519_sign(data, key.ed25519_seed, key.ed25519_public);
        put_string(blob, "ssh-ed25519");
        put_bytes(blob, signature);
        return blob;
    }
    if (key.type.size() >= 11 && key.type.starts_with("ecdsa-sha2-")) {
        auto der = crypto::ecdsa_sign(key.curve, key.ec_scalar, ecdsa_digest(key.curve, data));
        if (!der.ok) return der.error;
        // The signature arrives as a DER SEQUENCE of two INTEGERs, while SSH wants two mpints
        // inside one string, so r and s are taken out and encoded again.
        DerReader outer(*der);
        DerReader sequence(outer.read(0x30));
        const auto r = sequence.read(0x02);
        const auto s = sequence.read(0x02);
        if (outer.error || sequence.error) return Error(error_kind::corrupt, "the ECDSA signature did not encode");
        Bytes inner;
        put_mpint(inner, r);
        put_mpint(inner, s);
        put_string(blob, key.type);
        put_bytes(blob, inner);
        return blob;
    }
    return Error(error_kind::unsupported, "this machine cannot sign with a " + key.type + " key");
}

}  // namespace ovex::net
