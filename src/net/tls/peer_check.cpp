#include "net/tls/peer_check.h"

#include <algorithm>

#include "crypto/digest_id.h"
#include "crypto/ec.h"
#include "crypto/rsa.h"
#include "net/tls/name_case.h"
#include "net/tls/name_constraints.h"

namespace ovex::net {

namespace {

using name_case::lower;

std::string_view without_brackets(std::string_view host) {
    if (host.size() >= 3 && host.front() == '[' && host.back() == ']') return host.substr(1, host.size() - 2);
    return host;
}

const char* algorithm_text(std::uint32_t code) {
    switch (code) {
    case crypto::cert_sig::ecdsa_sha256: return "ecdsa-with-SHA256";
    case crypto::cert_sig::ecdsa_sha384: return "ecdsa-with-SHA384";
    case crypto::cert_sig::rsa_sha256: return "sha256WithRSAEncryption";
    case crypto::cert_sig::rsa_sha384: return "sha384WithRSAEncryption";
    case crypto::cert_sig::rsa_sha512: return "sha512WithRSAEncryption";
    case crypto::cert_sig::rsa_pss: return "RSASSA-PSS with SHA-256";
    default: return "an algorithm this machine does not implement";
    }
}

// A certificate as the words of a refusal name it: its subject's common
// name, or where that is empty (as some issuers leave it) its first
// subjectAltName.
std::string name_of(const crypto::Certificate& cert) {
    if (!cert.subject.empty()) return cert.subject;
    if (!cert.dns_names.empty()) return cert.dns_names.front();
    if (!cert.ip_addresses.empty()) return format_ip_address(cert.ip_addresses.front());
    return "a certificate that names nothing";
}

// The signature on `cert` by `signer`, where this machine does not
// implement its algorithm.
std::string unchecked_signature(const crypto::Certificate& cert, const crypto::Certificate& signer) {
    return "the signature on " + name_of(cert) + " by " + name_of(signer) + " uses " + cert.signature_unchecked +
           ", which this machine does not implement";
}

std::string leaf_names(const crypto::Certificate& leaf) {
    std::string out;
    for (const auto& name : leaf.dns_names) out += (out.empty() ? "" : ", ") + name;
    for (const auto& ip : leaf.ip_addresses) out += (out.empty() ? "" : ", ") + format_ip_address(ip);
    return out.empty() ? leaf.subject : out;
}

// Why the leaf is not for the host, saying so where the certificate gives
// the host in a kind of name that cannot match it, or differs only by the
// host's final dot.
std::string host_mismatch(const crypto::Certificate& leaf, const std::string& host) {
    const std::string_view bare = without_brackets(host);
    if (parse_ipv4(bare) || parse_ipv6(bare)) {
        const std::string address = lower(bare);
        const std::string kind = " where an address matches only an IP address entry (iPAddress) of its "
                                 "subjectAltName";
        for (const auto& name : leaf.dns_names)
            if (lower(name) == address) return "the certificate gives " + host + " as a DNS name (dNSName)," + kind;
        if (leaf.dns_names.empty() && leaf.ip_addresses.empty() && lower(leaf.subject) == address)
            return "the certificate gives " + host + " only as its common name," + kind;
    }
    const std::string names = leaf_names(leaf);
    std::string out = names.empty() ? "the certificate names no host, so it is not for " + host
                                    : "the certificate is for " + names + ", not " + host;
    if (host.size() > 1 && host.back() == '.' && host_matches_certificate(leaf, host.substr(0, host.size() - 1)))
        out += " (a host's final dot is kept when it is compared with the certificate's names)";
    return out;
}

std::size_t rsa_bits(const crypto::RsaPublicKey& key) {
    std::size_t i = 0;
    while (i < key.n.size() && key.n[i] == 0) ++i;
    if (i == key.n.size()) return 0;
    std::size_t bits = (key.n.size() - i) * 8;
    for (std::uint8_t top = key.n[i]; !(top & 0x80); top = std::uint8_t(top << 1)) --bits;
    return bits;
}

// Below 2048 bits an RSA key no longer holds against a determined forger.
// EC keys on curves this machine does not implement never get this far:
// the reader refuses them.
constexpr std::size_t kMinRsaBits = 2048;

std::optional<std::string> weak_key(const crypto::Certificate& cert) {
    if (!cert.has_rsa_key) return std::nullopt;
    const std::size_t bits = rsa_bits(cert.rsa_key);
    if (bits >= kMinRsaBits) return std::nullopt;
    return "the key of " + name_of(cert) + " is too weak: RSA of " + std::to_string(bits) +
           " bits, where this machine needs at least " + std::to_string(kMinRsaBits);
}

std::optional<std::string> unhandled_critical(const crypto::Certificate& cert) {
    if (cert.unhandled_critical.empty()) return std::nullopt;
    return "the certificate for " + name_of(cert) + " carries a critical extension this machine does not process (" +
           cert.unhandled_critical + ")";
}

// Faults of the encoding that leave what a certificate says unknown.
std::optional<std::string> ill_formed(const crypto::Certificate& cert) {
    if (!cert.repeated_extension.empty()) {
        return "the certificate for " + name_of(cert) + " carries the extension " + cert.repeated_extension +
               " more than once";
    }
    if (cert.alt_names_unreadable) {
        return "the certificate for " + name_of(cert) + " has a subjectAltName that cannot be read";
    }
    return std::nullopt;
}

// Bounds of the path search over the certificates the server sent: a path
// of at most this many certificates below the root, and at most this many
// issuer candidates looked at in all, so loops and huge pools end quickly.
constexpr std::size_t kMaxPath = 16;
constexpr std::size_t kMaxSteps = 256;

// The issuers the server sent are a pool, in any order (RFC 8446 4.4.2):
// the path from the leaf to a trusted root is searched for depth first,
// each certificate's sent successor tried first, so a chain in order costs
// no more than a walk.
struct PathSearch {
    std::span<const crypto::Certificate> chain, roots;
    const std::string& host;
    std::int64_t now;
    std::vector<std::size_t> path;  // indexes into chain, leaf first
    std::size_t steps = 0;
    bool gave_up = false;
    std::string trust;

    bool on_path(std::size_t i) const { return std::find(path.begin(), path.end(), i) != path.end(); }

    // What keeps `ca` from vouching for every certificate of the path
    // below it, as an issuer (a root or an intermediate) must allow.
    std::optional<std::string> authority_refusal(const crypto::Certificate& ca) const {
        if (ca.has_key_usage && !ca.key_cert_sign) {
            return name_of(ca) + " may not sign certificates: its key usage leaves out keyCertSign";
        }
        if (ca.has_path_len) {
            // RFC 5280 6.1.4 (l): self-issued authorities do not count.
            std::size_t below = 0;
            for (std::size_t k = 1; k < path.size(); ++k) {
                const crypto::Certificate& c = chain[path[k]];
                if (c.subject_der != c.issuer_der) ++below;
            }
            if (below > ca.path_len) {
                return "the path is too long for " + name_of(ca) + ": its path length constraint allows " +
                       std::to_string(ca.path_len) + " authorities below it, and the chain has " +
                       std::to_string(below);
            }
        }
        if (ca.has_name_constraints && ca.constraints_unreadable) {
            return "the authority " + name_of(ca) + " has name constraints this machine cannot read";
        }
        for (std::size_t k = 0; k < path.size(); ++k) {
            const crypto::Certificate& c = chain[path[k]];
            // RFC 5280 6.1.3 (b): a self-issued authority's own names are
            // not judged.
            if (k > 0 && c.subject_der == c.issuer_der) continue;
            if (auto name = name_outside_constraints(ca, c, k == 0, k == 0 ? host : std::string())) {
                return "the authority " + name_of(ca) + " may not vouch for " + *name;
            }
            if (constraints_cannot_judge(ca, c)) {
                return "the authority " + name_of(ca) + " limits names of a kind this machine does not check, and " +
                       name_of(c) + " carries one";
            }
        }
        return weak_key(ca);
    }

    std::optional<std::string> intermediate_refusal(const crypto::Certificate& cert,
                                                    const crypto::Certificate& ca) const {
        if (now != 0) {
            if (ca.not_after != 0 && ca.not_after < now) return "the certificate for " + name_of(ca) + " expired";
            if (ca.not_before != 0 && ca.not_before > now) {
                return "the certificate for " + name_of(ca) + " is not valid yet";
            }
        }
        if (auto m = ill_formed(ca)) return m;
        if (!ca.is_ca) return name_of(ca) + " signed a certificate without being an authority";
        if (auto m = unhandled_critical(ca)) return m;
        if (auto m = authority_refusal(ca)) return m;
        if (!cert.signature_unchecked.empty()) return unchecked_signature(cert, ca);
        if (!verify_certificate_signature(cert, ca)) {
            return "the signature on " + name_of(cert) + " (" + algorithm_text(cert.signature_algorithm) +
                   ") does not verify against " + name_of(ca);
        }
        return std::nullopt;
    }

    // Whether a path from the last certificate of `path` reaches a root;
    // when not, `why` is the first refusal met on the way.
    bool extend(std::string& why) {
        const std::size_t at = path.back();
        const crypto::Certificate& cert = chain[at];
        std::string first;
        auto note = [&](std::string m) {
            if (first.empty()) first = std::move(m);
        };
        for (const auto& root : roots) {
            if (root.subject_der != cert.issuer_der) continue;
            if (++steps > kMaxSteps) return give_up();
            // A root whose name matches but whose key does not verify is
            // passed over; one whose signature this machine cannot check
            // is named, since the words would otherwise blame the store.
            if (!cert.signature_unchecked.empty()) {
                note(unchecked_signature(cert, root));
                continue;
            }
            if (!verify_certificate_signature(cert, root)) continue;
            if (auto m = ill_formed(root)) {
                note(std::move(*m));
                continue;
            }
            if (auto m = authority_refusal(root)) {
                note(std::move(*m));
                continue;
            }
            trust = root.subject.empty() ? "a certificate in this machine's trust store" : root.subject;
            return true;
        }
        for (std::size_t n = 1; n < chain.size(); ++n) {
            const std::size_t i = (at + n) % chain.size();
            const crypto::Certificate& ca = chain[i];
            if (ca.subject_der != cert.issuer_der || on_path(i)) continue;
            if (path.size() >= kMaxPath) {
                note("the chain runs past " + std::to_string(kMaxPath) +
                     " certificates without reaching this machine's trust store");
                break;
            }
            if (++steps > kMaxSteps) return give_up();
            if (auto m = intermediate_refusal(cert, ca)) {
                note(std::move(*m));
                continue;
            }
            path.push_back(i);
            std::string deeper;
            if (extend(deeper)) return true;
            path.pop_back();
            if (gave_up) return false;
            note(std::move(deeper));
        }
        if (first.empty()) {
            if (at + 1 < chain.size() && !on_path(at + 1)) {
                first = "the chain is broken: " + name_of(cert) + " names " + cert.issuer +
                        " as its issuer, and the next certificate is " + name_of(chain[at + 1]);
            } else {
                first = "the chain ends at " + name_of(cert) + ", issued by " + cert.issuer +
                        ", which is not in this machine's trust store";
            }
        }
        why = std::move(first);
        return false;
    }

    bool give_up() {
        gave_up = true;
        return false;
    }
};

}  // namespace

std::string format_ip_address(std::span<const std::uint8_t> a) {
    if (a.size() == 4) {
        return std::to_string(a[0]) + "." + std::to_string(a[1]) + "." + std::to_string(a[2]) + "." +
               std::to_string(a[3]);
    }
    if (a.size() != 16) return "?";
    unsigned g[8];
    for (int i = 0; i < 8; ++i) g[i] = unsigned(a[2 * i]) << 8 | a[2 * i + 1];
    int best = -1, best_len = 1;
    for (int i = 0; i < 8;) {
        if (g[i] != 0) {
            ++i;
            continue;
        }
        int j = i;
        while (j < 8 && g[j] == 0) ++j;
        if (j - i > best_len) {
            best = i;
            best_len = j - i;
        }
        i = j;
    }
    static const char* hex = "0123456789abcdef";
    std::string out;
    for (int i = 0; i < 8; ++i) {
        if (i == best) {
            out += "::";
            i += best_len - 1;
            continue;
        }
        if (!out.empty() && out.back() != ':') out += ':';
        std::string group;
        unsigned v = g[i];
        do {
            group.insert(group.begin(), hex[v & 15]);
            v >>= 4;
        } while (v);
        out += group;
    }
    return out;
}

bool host_matches_certificate(const crypto::Certificate& leaf, const std::string& host_in) {
    const std::string_view host = without_brackets(host_in);
    if (auto v4 = parse_ipv4(host)) {
        return std::any_of(leaf.ip_addresses.begin(), leaf.ip_addresses.end(), [&](const auto& ip) {
            return ip.size() == 4 && std::equal(ip.begin(), ip.end(), v4->begin());
        });
    }
    if (auto v6 = parse_ipv6(host)) {
        return std::any_of(leaf.ip_addresses.begin(), leaf.ip_addresses.end(), [&](const auto& ip) {
            return ip.size() == 16 && std::equal(ip.begin(), ip.end(), v6->begin());
        });
    }
    const std::string name = lower(host);
    for (const auto& entry_text : leaf.dns_names) {
        const std::string entry = lower(entry_text);
        if (entry == name) return true;
        // A wildcard stands for one label under at least two (RFC 6125
        // 6.4.3): "*.com" would cover a whole top-level domain.
        const std::size_t inner_dot = entry.find('.', 2);
        if (entry.size() > 2 && entry[0] == '*' && entry[1] == '.' && inner_dot != std::string::npos &&
            inner_dot + 1 < entry.size()) {
            const std::string_view suffix = std::string_view(entry).substr(1);
            if (name.ends_with(suffix)) {
                const std::string_view rest = std::string_view(name).substr(0, name.size() - suffix.size());
                if (!rest.empty() && rest.find('.') == std::string_view::npos) return true;
            }
        }
    }
    if (leaf.dns_names.empty() && !leaf.subject.empty()) return lower(leaf.subject) == name;
    return false;
}

bool verify_certificate_signature(const crypto::Certificate& cert, const crypto::Certificate& issuer) {
    using namespace crypto::cert_sig;
    if (!cert.signature_unchecked.empty()) return false;
    if (issuer.has_rsa_key) {
        if (cert.signature.empty()) return false;
        switch (cert.signature_algorithm) {
        case rsa_sha256: return crypto::rsa_pkcs1_verify(issuer.rsa_key, crypto::kSha256, cert.tbs, cert.signature);
        case rsa_sha384: return crypto::rsa_pkcs1_verify(issuer.rsa_key, crypto::kSha384, cert.tbs, cert.signature);
        case rsa_sha512: return crypto::rsa_pkcs1_verify(issuer.rsa_key, crypto::kSha512, cert.tbs, cert.signature);
        case rsa_pss: return crypto::rsa_pss_verify(issuer.rsa_key, crypto::kSha256, cert.tbs, cert.signature);
        default: return false;
        }
    }
    if (issuer.has_ec_key && !cert.signature_r.empty() && !cert.signature_s.empty()) {
        if (cert.signature_algorithm != ecdsa_sha256 && cert.signature_algorithm != ecdsa_sha384) return false;
        const auto digest =
            crypto::digest_by_id(cert.signature_algorithm == ecdsa_sha384 ? crypto::kSha384 : crypto::kSha256, cert.tbs);
        return crypto::ecdsa_verify(crypto::EcCurve(issuer.ec_curve), issuer.ec_point, digest, cert.signature_r,
                                    cert.signature_s);
    }
    return false;
}

PeerCheck check_peer_chain(std::span<const crypto::Certificate> chain, std::span<const crypto::Certificate> roots,
                           const std::string& host, std::int64_t now) {
    PeerCheck out;
    auto refuse = [&](std::string message) {
        out.message = std::move(message);
        return out;
    };
    if (chain.empty()) return refuse("the peer sent no certificate");
    const crypto::Certificate& leaf = chain[0];
    // Names read from a doubled or unreadable extension are no basis for
    // the host check.
    if (auto m = ill_formed(leaf)) return refuse(std::move(*m));
    if (!host.empty() && !host_matches_certificate(leaf, host)) return refuse(host_mismatch(leaf, host));
    // A leaf whose extended key usage leaves out servers (a client or mail
    // certificate) vouches for no server.
    if (leaf.has_extended_key_usage && !leaf.usage_allows_server) {
        return refuse("the certificate for " + name_of(leaf) + " is not issued for servers");
    }
    // Every suite this client offers has the server sign with its key
    // (RFC 8446 4.4.2.2; ECDHE in TLS 1.2), so a key usage that leaves out
    // signing keeps the key from this use.
    if (leaf.has_key_usage && !(leaf.key_usage & crypto::key_usage_bit::digital_signature)) {
        return refuse("the certificate for " + name_of(leaf) +
                      " may not sign the handshake: its key usage leaves out digitalSignature");
    }
    if (now != 0) {
        if (leaf.not_after != 0 && leaf.not_after < now) return refuse("the certificate for " + name_of(leaf) + " expired");
        if (leaf.not_before != 0 && leaf.not_before > now) {
            return refuse("the certificate for " + name_of(leaf) + " is not valid yet");
        }
    }
    if (auto m = unhandled_critical(leaf)) return refuse(std::move(*m));
    if (auto m = weak_key(leaf)) return refuse(std::move(*m));
    PathSearch search{chain, roots, host, now, {0}, 0, false, {}};
    std::string why;
    if (search.extend(why)) {
        out.ok = true;
        out.trust = std::move(search.trust);
        return out;
    }
    if (search.gave_up) {
        return refuse("the chain offers more paths than this machine tries: it gave up after " +
                      std::to_string(kMaxSteps) + " issuer candidates among the " + std::to_string(chain.size()) +
                      " certificates sent");
    }
    return refuse(std::move(why));
}

}  // namespace ovex::net
