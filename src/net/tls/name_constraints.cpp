#include "net/tls/name_constraints.h"

#include <algorithm>
#include <span>
#include <string_view>
#include <vector>

#include "net/tls/name_case.h"
#include "net/tls/peer_check.h"
#include "text/ip_text.h"

namespace ovex::net {

namespace {

using name_case::lower;

// A dNSName constraint covers the name itself and every name below it; one
// with a leading dot covers only the names below.
bool dns_within(const std::string& name, std::string_view constraint) {
    const std::string c = lower(constraint);
    if (c.empty()) return true;
    if (c.front() == '.') return name.ends_with(c) && name.size() > c.size();
    return name == c || (name.ends_with(c) && name[name.size() - c.size() - 1] == '.');
}

bool ip_within(std::span<const std::uint8_t> address, const std::vector<std::uint8_t>& subtree) {
    const std::size_t n = subtree.size() / 2;
    if (n != address.size()) return false;
    for (std::size_t i = 0; i < n; ++i) {
        if ((address[i] & subtree[n + i]) != (subtree[i] & subtree[n + i])) return false;
    }
    return true;
}

bool dns_allowed(const crypto::Certificate& ca, const std::string& name_in) {
    const std::string name = lower(name_in);
    for (const auto& s : ca.excluded.dns) {
        if (dns_within(name, s)) return false;
    }
    if (ca.permitted.dns.empty()) return true;
    return std::any_of(ca.permitted.dns.begin(), ca.permitted.dns.end(),
                       [&](const std::string& s) { return dns_within(name, s); });
}

bool ip_allowed(const crypto::Certificate& ca, std::span<const std::uint8_t> ip) {
    for (const auto& s : ca.excluded.ip) {
        if (ip_within(ip, s)) return false;
    }
    // A permitted list counts for the address family it names.
    bool family_listed = false;
    for (const auto& s : ca.permitted.ip) {
        if (s.size() / 2 != ip.size()) continue;
        family_listed = true;
        if (ip_within(ip, s)) return true;
    }
    return !family_listed;
}

// RFC 5280 4.2.1.10: a subject is within a directoryName subtree when its
// first relative distinguished names are the subtree's. They are compared
// as encoded, which only ever refuses more than a comparison after
// normalising the strings would.
bool dir_within(std::span<const std::uint8_t> rdns, const std::vector<std::uint8_t>& subtree) {
    return rdns.size() >= subtree.size() && std::equal(subtree.begin(), subtree.end(), rdns.begin());
}

bool subject_allowed(const crypto::Certificate& ca, const crypto::Certificate& cert) {
    crypto::DerReader r(cert.subject_der);
    std::uint8_t tag;
    std::span<const std::uint8_t> rdns;
    if (!r.next(tag, rdns) || rdns.empty()) return true;  // an empty subject is no name
    for (const auto& s : ca.excluded.dir) {
        if (dir_within(rdns, s)) return false;
    }
    if (ca.permitted.dir.empty()) return true;
    return std::any_of(ca.permitted.dir.begin(), ca.permitted.dir.end(),
                       [&](const std::vector<std::uint8_t>& s) { return dir_within(rdns, s); });
}

bool host_allowed(const crypto::Certificate& ca, const std::string& host_in) {
    std::string_view host = host_in;
    if (host.size() >= 3 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
    if (auto v4 = text::parse_ipv4(host)) return ip_allowed(ca, *v4);
    if (auto v6 = text::parse_ipv6(host)) return ip_allowed(ca, *v6);
    return dns_allowed(ca, std::string(host));
}

}  // namespace

std::optional<std::string> name_outside_constraints(const crypto::Certificate& ca, const crypto::Certificate& cert,
                                                    bool is_leaf, const std::string& host) {
    if (!ca.has_name_constraints) return std::nullopt;
    if (is_leaf && !host.empty() && !host_allowed(ca, host)) return host;
    for (const auto& name : cert.dns_names) {
        if (!dns_allowed(ca, name)) return name;
    }
    for (const auto& ip : cert.ip_addresses) {
        if (!ip_allowed(ca, ip)) return format_ip_address(ip);
    }
    if (!subject_allowed(ca, cert)) return "the subject name of " + cert.subject;
    // Host matching falls back to the common name of a leaf without
    // dNSName entries, so the constraints must hold for it too.
    if (is_leaf && cert.dns_names.empty() && !cert.subject.empty() && !dns_allowed(ca, cert.subject)) {
        return cert.subject;
    }
    return std::nullopt;
}

bool constraints_cannot_judge(const crypto::Certificate& ca, const crypto::Certificate& cert) {
    if (!ca.has_name_constraints) return false;
    if (ca.constraints_unreadable) return true;
    std::uint16_t present = cert.alt_name_other_forms;
    if (cert.subject_has_email) present |= 1u << 1;  // rfc822Name
    // Directory names in subjectAltName are not judged, only subjects.
    if (!ca.permitted.dir.empty() || !ca.excluded.dir.empty()) {
        if (cert.alt_name_other_forms & (1u << 4)) return true;
    }
    return (ca.constraint_other_forms & present) != 0;
}

}  // namespace ovex::net
