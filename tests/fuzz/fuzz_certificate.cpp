// The X.509 reader over arbitrary bytes, and the chain check and signature
// check over whatever it accepts: nothing may read out of bounds, and an
// accepted record must be consistent with its input.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "net/tls/certificate.h"
#include "net/tls/handshake_signature.h"
#include "net/tls/peer_check.h"

using namespace ovex;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> in(data, size);
    auto cert = crypto::parse_certificate(in);
    if (!cert.ok) return 0;
    const crypto::Certificate& c = cert.value();
    if (c.der.size() != size || c.tbs.size() > size || c.issuer_der.size() > c.tbs.size() ||
        c.subject_der.size() > c.tbs.size() || c.signature_algorithm > 6) {
        std::abort();
    }
    for (const auto& ip : c.ip_addresses) {
        if (ip.size() != 4 && ip.size() != 16) std::abort();
    }
    // The certificate as its own chain and root, with names it holds.
    const crypto::Certificate chain[1] = {c};
    net::check_peer_chain(chain, chain, c.dns_names.empty() ? c.subject : c.dns_names[0], 1);
    net::check_peer_chain(chain, chain, "192.0.2.1", 0);
    // Copies of it as the whole pool: a self-issued one is its own issuer
    // candidate again and again, which the path search must bound.
    const crypto::Certificate pool[4] = {c, c, c, c};
    net::check_peer_chain(pool, {}, "", 0);
    std::string name;
    net::verify_handshake_signature(c, net::scheme::ecdsa_secp256r1_sha256, in, c.signature_r, name);
    net::verify_handshake_signature(c, net::scheme::rsa_pss_rsae_sha256, in, c.signature, name);
    return 0;
}
