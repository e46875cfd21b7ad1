#include "net/tls/peer_check.h"

#include <algorithm>

#include "crypto/digest_id.h"
#include "crypto/ec.h"
#include "crypto/rsa.h"

namespace ovex::net {

namespace {

std::string lower(std::string_view s) {
    std::string out(s);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    }
    return out;
}

bool ends_with(std::string_view s, std::string_view tail) {
    return s.size() >= tail.size() && s.substr(s.size() - tail.size()) == tail;
}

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
    default: return "an algorithm this machine does not implement";
    }
}

std::string leaf_names(const crypto::Certificate& leaf) {
    std::string out;
    for (const auto& name : leaf.dns_names) out += (out.empty() ? "" : ", ") + name;
    for (const auto& ip : leaf.ip_addresses) out += (out.empty() ? "" : ", ") + format_ip_address(ip);
    return out.empty() ? leaf.subject : out;
}

// A dNSName constraint covers the name itself and every name below it; one
// with a leading dot covers only the names below.
bool dns_within(const std::string& host, std::string_view constraint) {
    const std::string c = lower(constraint);
    if (c.empty()) return true;
    if (c.front() == '.') return ends_with(host, c) && host.size() > c.size();
    return host == c || (ends_with(host, c) && host[host.size() - c.size() - 1] == '.');
}

bool ip_within(std::span<const std::uint8_t> address, const std::vector<std::uint8_t>& subtree) {
    const std::size_t n = subtree.size() / 2;
    if (n != address.size()) return false;
    for (std::size_t i = 0; i < n; ++i) {
        if ((address[i] & subtree[n + i]) != (subtree[i] & subtree[n + i])) return false;
    }
    return true;
}

// Whether an authority's name constraints leave the host out.
bool constraints_exclude(const crypto::Certificate& ca, const std::string& host_in) {
    if (!ca.has_name_constraints || host_in.empty()) return false;
    const std::string_view host = without_brackets(host_in);
    std::vector<std::uint8_t> ip;
    if (auto v4 = parse_ipv4(host)) ip.assign(v4->begin(), v4->end());
    else if (auto v6 = parse_ipv6(host)) ip.assign(v6->begin(), v6->end());
    if (!ip.empty()) {
        for (const auto& s : ca.excluded.ip) {
            if (ip_within(ip, s)) return true;
        }
        // A permitted list counts for the address family it names.
        bool family_listed = false, permitted = false;
        for (const auto& s : ca.permitted.ip) {
            if (s.size() / 2 != ip.size()) continue;
            family_listed = true;
            permitted = permitted || ip_within(ip, s);
        }
        return family_listed && !permitted;
    }
    const std::string name = lower(host);
    for (const auto& s : ca.excluded.dns) {
        if (dns_within(name, s)) return true;
    }
    if (ca.permitted.dns.empty()) return false;
    return std::none_of(ca.permitted.dns.begin(), ca.permitted.dns.end(),
                        [&](const std::string& s) { return dns_within(name, s); });
}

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
        if (entry.size() > 2 && entry[0] == '*' && entry[1] == '.') {
            const std::string_view suffix = std::string_view(entry).substr(1);
            if (ends_with(name, suffix)) {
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
    if (!host.empty() && !host_matches_certificate(leaf, host)) {
        return refuse("the certificate is for " + leaf_names(leaf) + ", not " + host);
    }
    // A leaf whose extended key usage leaves out servers (a client or mail
    // certificate) vouches for no server.
    if (leaf.has_extended_key_usage && !leaf.usage_allows_server) {
        return refuse("the certificate for " + leaf.subject + " is not issued for servers");
    }
    if (now != 0) {
        for (const auto& cert : chain) {
            if (cert.not_after != 0 && cert.not_after < now) return refuse("the certificate for " + cert.subject + " expired");
            if (cert.not_before != 0 && cert.not_before > now) {
                return refuse("the certificate for " + cert.subject + " is not valid yet");
            }
        }
    }
    for (std::size_t i = 0; i < chain.size(); ++i) {
        const crypto::Certificate& cert = chain[i];
        for (const auto& root : roots) {
            if (root.subject_der == cert.issuer_der && verify_certificate_signature(cert, root)) {
                out.ok = true;
                out.trust = root.subject.empty() ? "a certificate in this machine's trust store" : root.subject;
                return out;
            }
        }
        if (i + 1 < chain.size()) {
            const crypto::Certificate& next = chain[i + 1];
            if (next.subject_der != cert.issuer_der) {
                return refuse("the chain is broken: " + cert.subject + " names " + cert.issuer +
                              " as its issuer, and the next certificate is " + next.subject);
            }
            if (!next.is_ca) return refuse(next.subject + " signed a certificate without being an authority");
            if (constraints_exclude(next, host)) {
                return refuse("the authority " + next.subject + " may not vouch for " + host);
            }
            if (!verify_certificate_signature(cert, next)) {
                return refuse("the signature on " + cert.subject + " (" + algorithm_text(cert.signature_algorithm) +
                              ") does not verify against " + next.subject);
            }
            continue;
        }
        return refuse("the chain ends at " + cert.subject + ", issued by " + cert.issuer +
                      ", which is not in this machine's trust store");
    }
    return refuse("the peer sent no certificate");
}

}  // namespace ovex::net
