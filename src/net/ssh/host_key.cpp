#include "net/ssh/host_key.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <string>

#include "crypto/base64.h"
#include "crypto/ec.h"
#include "crypto/ed25519.h"
#include "crypto/rsa.h"
#include "crypto/sha1.h"
#include "crypto/digest_id.h"
#include "net/ssh/host_key_question.h"
#include "net/ssh/known_hosts.h"
#include "net/ssh/public_key_line.h"

namespace ovex::net {

namespace {

bool verify_rsa(std::span<const std::uint8_t> e, std::span<const std::uint8_t> n, const std::string& algorithm,
                std::span<const std::uint8_t> signature, std::span<const std::uint8_t> data) {
    e = strip_leading_zeros(e);
    n = strip_leading_zeros(n);
    if (n.size() < 64 || e.empty()) return false;
    crypto::RsaPublicKey key{Bytes(n.begin(), n.end()), Bytes(e.begin(), e.end())};
    if (algorithm == "rsa-sha2-256") return crypto::rsa_pkcs1_verify(key, crypto::kSha256, data, signature);
    if (algorithm == "rsa-sha2-512") return crypto::rsa_pkcs1_verify(key, crypto::kSha512, data, signature);
    if (algorithm == "ssh-rsa") return rsa_sha1_verify(n, e, signature, data);
    return false;
}

bool curve_of_name(const std::string& name, crypto::EcCurve& curve) {
    if (name == "nistp256") curve = crypto::kP256;
    else if (name == "nistp384") curve = crypto::kP384;
    else if (name == "nistp521") curve = crypto::kP521;
    else return false;
    return true;
}

}  // namespace

bool verify_host_signature(std::span<const std::uint8_t> key_blob, std::span<const std::uint8_t> signature_blob,
                           std::span<const std::uint8_t> data) {
    SshReader key(key_blob);
    const std::string key_type = read_string_text(key);
    SshReader sig(signature_blob);
    const std::string algorithm = read_string_text(sig);
    const auto signature = sig.read_string();
    if (key.failed || sig.failed || sig.remaining() != 0) return false;

    if (key_type == "ssh-ed25519") {
        const auto public_key = key.read_string();
        if (key.failed || algorithm != "ssh-ed25519" || public_key.size() != 32 || signature.size() != 64)
            return false;
        std::array<std::uint8_t, 32> pk;
        std::array<std::uint8_t, 64> s;
        std::memcpy(pk.data(), public_key.data(), 32);
        std::memcpy(s.data(), signature.data(), 64);
        return crypto::ed25519_verify(data, s, pk);
    }
    if (key_type == "ssh-rsa") {
        const auto e = key.read_string();
        const auto n = key.read_string();
        if (key.failed) return false;
        return verify_rsa(e, n, algorithm, signature, data);
    }
    if (key_type.size() > 10 && key_type.starts_with("ecdsa-sha2-")) {
        const std::string curve_name = read_string_text(key);
        const auto point = key.read_string();
        crypto::EcCurve curve;
        if (key.failed || algorithm != key_type || key_type != "ecdsa-sha2-" + curve_name ||
            !curve_of_name(curve_name, curve))
            return false;
        SshReader rs(signature);
        const auto r = rs.read_string();
        const auto s = rs.read_string();
        if (rs.failed || rs.remaining() != 0) return false;
        const Bytes digest = ecdsa_digest(curve, data);
        return crypto::ecdsa_verify(curve, point, digest, strip_leading_zeros(r), strip_leading_zeros(s));
    }
    return false;
}

bool rsa_sha1_verify(std::span<const std::uint8_t> n, std::span<const std::uint8_t> e,
                     std::span<const std::uint8_t> signature, std::span<const std::uint8_t> data) {
    crypto::RsaPublicKey key{Bytes(n.begin(), n.end()), Bytes(e.begin(), e.end())};
    auto m = crypto::rsavp1(key, signature);
    if (!m.ok) return false;
    const std::size_t k = n.size();
    if (k <= 45 || m->size() > k) return false;
    static constexpr std::uint8_t kPrefix[] = {0x30, 0x21, 0x30, 0x09, 0x06, 0x05, 0x2B, 0x0E,
                                               0x03, 0x02, 0x1A, 0x05, 0x00, 0x04, 0x14};
    Bytes expected(k, 0xFF);
    expected[0] = 0x00;
    expected[1] = 0x01;
    const std::size_t tail = sizeof kPrefix + 20;
    expected[k - tail - 1] = 0x00;
    std::memcpy(expected.data() + k - tail, kPrefix, sizeof kPrefix);
    const auto digest = crypto::sha1(data);
    std::memcpy(expected.data() + k - 20, digest.data(), 20);
    Bytes got(k - m->size(), 0);
    got.insert(got.end(), m->begin(), m->end());
    return got == expected;
}

Bytes ecdsa_digest(crypto::EcCurve curve, std::span<const std::uint8_t> data) {
    return crypto::digest_by_id(curve == crypto::kP384   ? crypto::kSha384
                                : curve == crypto::kP521 ? crypto::kSha512
                                                         : crypto::kSha256,
                                data);
}

Error check_host_key(SshSession& session, std::span<const std::uint8_t> key_blob,
                     std::span<const std::uint8_t> signature_blob, std::span<const std::uint8_t> exchange_hash,
                     const SshAddress* destination) {
    const std::string& agreed = session.agreed_host_key_algorithm;
    const std::string type = key_blob_type(key_blob);
    const bool rsa_sha2 = agreed == "rsa-sha2-512" || agreed == "rsa-sha2-256";
    if (type != agreed && !(rsa_sha2 && type == "ssh-rsa"))
        return Error(error_kind::denied, "the host presented a " + type + " key after agreeing to " + agreed);
    SshReader sig(signature_blob);
    const std::string name = read_string_text(sig);
    if (sig.failed) return Error(error_kind::corrupt, "malformed host key signature");
    if (name != agreed)
        return Error(error_kind::denied, "the host signed with " + name + " after agreeing to " + agreed);
    if (!verify_host_signature(key_blob, signature_blob, exchange_hash))
        return Error(error_kind::denied, "the host key signature over the exchange hash does not verify");
    if (!destination && !std::equal(key_blob.begin(), key_blob.end(), session.host_key.blob.begin(),
                                    session.host_key.blob.end()))
        return Error(error_kind::denied, "the server changed its host key during rekeying");
    session.host_key.type = type;
    session.host_key.blob.assign(key_blob.begin(), key_blob.end());
    session.host_key.fingerprint = ssh_fingerprint(key_blob);
    if (!destination) return {};
    if (session.verify_host_key) return session.verify_host_key(session.host_key);
    if (session.known_hosts_path.empty())
        return Error(error_kind::denied, "nothing here decides whether " + destination->host + "'s host key (" +
                                             session.host_key.fingerprint + ") is the right one: refused");
    // A session given only a file (one key, no route) learns a new host's key
    // and refuses a changed one.
    HostKeyPolicy policy;
    policy.user_known_hosts_files = {session.known_hosts_path};
    policy.strict_host_key_checking = "accept-new";
    policy.batch_mode = true;
    const std::string known = known_hosts_name(destination->host, destination->port);
    return verify_known_host(session.host, policy, known, known, type, key_blob, nullptr);
}

}  // namespace ovex::net
