#include "vistarune/relay/relay_bodies.h"

namespace ovex::vistarune {

bool upgrade_request_accepted(std::string_view request) {
    return request.substr(0, 4) == "GET " && request.find(kUpgradeToken) != std::string_view::npos;
}

std::optional<std::span<const uint8_t>> checked_body(std::string_view key, std::span<const uint8_t> nonce,
                                                     uint8_t type, std::span<const uint8_t> payload) {
    if (payload.size() < kProofSize) return std::nullopt;
    const auto body = payload.subspan(kProofSize);
    const Proof expected = relay_proof(key, nonce, type, body);
    if (!same_bytes(expected, payload.first(kProofSize))) return std::nullopt;
    return body;
}

std::optional<HelloBody> parse_hello_body(std::span<const uint8_t> body) {
    ByteReader r(body);
    HelloBody h;
    r.get_bytes(h.public_key.data(), h.public_key.size());
    r.get_bytes(h.signature.data(), h.signature.size());
    if (!r.ok()) return std::nullopt;
    return h;
}

std::optional<ViewerBody> parse_viewer_body(std::span<const uint8_t> body) {
    ByteReader r(body);
    ViewerBody v;
    v.machine_id.resize(20);
    r.get_bytes(v.machine_id.data(), 20);
    v.addresses = read_address_list(r);
    if (!r.ok()) return std::nullopt;
    return v;
}

std::vector<std::string> parse_lookup_body(std::span<const uint8_t> body) {
    ByteReader r(body);
    const unsigned n = body.empty() ? 0 : r.get_u8();
    std::vector<std::string> questions;
    for (unsigned i = 0; i < n; ++i) {
        std::string q = r.get_string();
        if (!r.ok()) break;
        questions.push_back(std::move(q));
    }
    return questions;
}

std::optional<JoinBody> parse_join_body(std::span<const uint8_t> body) {
    ByteReader r(body);
    JoinBody j;
    r.get_bytes(j.tag.data(), j.tag.size());
    j.side = r.get_u8();
    if (!r.ok() || j.side >= 2) return std::nullopt;
    return j;
}

}  // namespace ovex::vistarune
