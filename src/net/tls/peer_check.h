// Whether a server's certificate chain is acceptable: the leaf names the
// host and is meant for servers, and a path of issuers built from the
// certificates the server sent, in whatever order, reaches a trusted root:
// every certificate on it within its dates, each issuer an authority whose
// key usage, path length and name constraints allow what lies below it, no
// critical extension left unprocessed, no RSA key below 2048 bits, and
// every signature verifying. Every refusal is one sentence naming the
// certificates involved.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "net/tls/certificate.h"
#include "text/ip_text.h"

namespace ovex::net {

struct PeerCheck {
    bool ok = false;
    std::string trust;    // accepted: the root's common name
    std::string message;  // refused: why
};

PeerCheck check_peer_chain(std::span<const crypto::Certificate> chain, std::span<const crypto::Certificate> roots,
                           const std::string& host, std::int64_t now_ns);

bool host_matches_certificate(const crypto::Certificate& leaf, const std::string& host);
using text::parse_ipv4;
using text::parse_ipv6;
// Dotted decimal, or RFC 5952 text for 16 bytes; "?" for other lengths.
std::string format_ip_address(std::span<const std::uint8_t> address);
bool verify_certificate_signature(const crypto::Certificate& cert, const crypto::Certificate& issuer);

}  // namespace ovex::net
