/*
 * Checks the server's handshake signature against its leaf key, and picks and makes the client's
 * own. On the verifying side the scheme code selects the hash and the key type, and ECDSA
 * signatures are first split from DER into r and s. On the signing side
 * choose_client_signature_scheme settles a code from the key and the server's list, and
 * sign_handshake must then be given that same key and code. No state is kept between calls.
 */
#include "net/tls/handshake_signature.h"

#include <algorithm>

#include "crypto/digest_id.h"
#include "crypto/ec.h"
#include "crypto/rsa.h"

namespace ovex::net {

// Each entry needs a case in verify_handshake_signature, or a server that picks it is refused with
// an empty name.
const std::uint16_t kOfferedSchemes[6] = {
    scheme::ecdsa_secp256r1_sha256, scheme::ecdsa_secp384r1_sha384, scheme::rsa_pss_rsae_sha256,
    scheme::rsa_pss_rsae_sha384,    scheme::rsa_pkcs1_sha256,       scheme::rsa_pkcs1_sha384,
};

namespace {

using Span = std::span<const std::uint8_t>;

// One INTEGER with a short-form length at sig[at]; leading zeros dropped.
bool read_der_integer(Span sig, std::size_t& at, Span& out) {
    if (at + 2 > sig.size() || sig[at] != 0x02) return false;
    const std::size_t n = sig[at + 1];
    at += 2;
    // Subtracting from the size cannot wrap, because the check above left at no greater than
    // sig.size().
    if (n == 0 || sig.size() - at < n) return false;
    // DER puts a zero byte before a value whose top bit is set, so 02 02 00 9A yields 9A. The last
    // byte is always kept, so 02 01 00 yields a single zero byte rather than an empty span.
    std::size_t skip = 0;
    while (skip + 1 < n && sig[at + skip] == 0) ++skip;
    out = sig.subspan(at + skip, n - skip);
    at += n;
    return true;
}

bool decode_ecdsa_der(Span sig, Span& r, Span& s) {
    // Eight bytes is the least possible: a two-byte header and two INTEGERs of three bytes each.
    if (sig.size() < 8 || sig[0] != 0x30) return false;
    // The first INTEGER starts at 2, or at 3 when the length is written as 81 xx. A start past the
    // end is caught by the bounds check in read_der_integer.
    std::size_t at = 2;
    if (sig[1] & 0x80) at += sig[1] & 0x7F;  // long form: the length bytes are skipped unread
    return read_der_integer(sig, at, r) && read_der_integer(sig, at, s);
}

// An empty list counts as no restriction, so every code passes.
bool listed(std::span<const std::uint16_t> list, std::uint16_t code) {
    return list.empty() || std::find(list.begin(), list.end(), code) != list.end();
}

}  // namespace

bool ecdsa_verify_der(const crypto::Certificate& cert, bool sha384, Span content, Span signature) {
    Span r, s;
    // r and s are views into signature, not copies.
    if (!cert.has_ec_key || !decode_ecdsa_der(signature, r, s)) return false;
    const auto digest = crypto::digest_by_id(sha384 ? crypto::kSha384 : crypto::kSha256, content);
    return crypto::ecdsa_verify(crypto::EcCurve(cert.ec_curve), cert.ec_point, digest, r, s);
}

bool verify_handshake_signature(const crypto::Certificate& leaf, std::uint16_t code, Span content, Span signature,
                                std::string& name) {
    // The name is set before the check runs, so it survives a failed signature and can still be
    // reported.
    name.clear();
    switch (code) {
    case scheme::ecdsa_secp256r1_sha256:
        name = "ecdsa_secp256r1_sha256";
        return ecdsa_verify_der(leaf, false, content, signature);
    case scheme::ecdsa_secp384r1_sha384:
        name = "ecdsa_secp384r1_sha384";
        return ecdsa_verify_der(leaf, true, content, signature);
    case scheme::rsa_pss_rsae_sha256:
        name = "rsa_pss_rsae_sha256";
        return leaf.has_rsa_key && crypto::rsa_pss_verify(leaf.rsa_key, crypto::kSha256, content, signature);
    case scheme::rsa_pss_rsae_sha384:
        name = "rsa_pss_rsae_sha384";
        return leaf.has_rsa_key && crypto::rsa_pss_verify(leaf.rsa_key, crypto::kSha384, content, signature);
    case scheme::rsa_pkcs1_sha256:
        name = "rsa_pkcs1_sha256";
        return leaf.has_rsa_key && crypto::rsa_pkcs1_verify(leaf.rsa_key, crypto::kSha256, content, signature);
    case scheme::rsa_pkcs1_sha384:
        name = "rsa_pkcs1_sha384";
        return leaf.has_rsa_key && crypto::rsa_pkcs1_verify(leaf.rsa_key, crypto::kSha384, content, signature);
    default:
        return false;
    }
}

std::uint16_t choose_client_signature_scheme(const crypto::PrivateKey& key, std::span<const std::uint16_t> server,
                                             bool tls13) {
    if (key.is_ec) {
        // This mapping must agree with digest_for_curve, because sign_handshake takes the hash for
        // an EC key from the curve and ignores the code.
        const std::uint16_t code = key.curve == 2   ? scheme::ecdsa_secp521r1_sha512
                                   : key.curve == 1 ? scheme::ecdsa_secp384r1_sha384
                                                    : scheme::ecdsa_secp256r1_sha256;
        return listed(server, code) ? code : 0;
    }
    if (key.is_rsa) {
        if (listed(server, scheme::rsa_pss_rsae_sha256)) return scheme::rsa_pss_rsae_sha256;
        // TLS 1.3 does not allow PKCS #1 v1.5 in CertificateVerify, so this fallback is for TLS
        // 1.2. An empty list never gets here, since listed() has already accepted PSS for it.
        if (!tls13 && std::find(server.begin(), server.end(), scheme::rsa_pkcs1_sha256) != server.end()) {
            return scheme::rsa_pkcs1_sha256;
        }
    }
    return 0;
}

std::vector<std::uint8_t> digest_for_curve(std::uint64_t curve, Span message) {
    return crypto::digest_by_id(curve == 1 ? crypto::kSha384 : curve == 2 ? crypto::kSha512 : crypto::kSha256,
                                message);
}

Result<std::vector<std::uint8_t>> sign_handshake(const crypto::PrivateKey& key, std::uint16_t code, Span content) {
    if (key.is_ec) {
        const auto digest = digest_for_curve(key.curve, content);
        return crypto::ecdsa_sign(crypto::EcCurve(key.curve), key.scalar, digest);
    }
    if (key.is_rsa) {
        // Any code other than PSS with SHA-256 is signed as PKCS #1 with SHA-256, the one other
        // RSA scheme the chooser returns.
        if (code == scheme::rsa_pss_rsae_sha256) return crypto::rsa_pss_sign(key.rsa, crypto::kSha256, content, {});
        return crypto::rsa_pkcs1_sign(key.rsa, crypto::kSha256, content);
    }
    return Error(error_kind::unsupported, "no supported key type for handshake signing");
}

}  // namespace ovex::net
