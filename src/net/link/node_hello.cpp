/*
 * Two ends of a plain link prove to each other that they hold the same token and come away with
 * the same session key. The token is stretched into a link key that seals one hello each way, and
 * a message that opens under it is the proof. Each message also carries 16 random bytes in the
 * clear; both sets are mixed with the link key to give the session key. The initiator sends and
 * then waits, the responder receives and then answers, so the two ends must take opposite roles.
 */
#include "net/link/node_hello.h"

#include <cstring>

#include "crypto/aead.h"
#include "crypto/chacha20.h"

namespace ovex {

namespace {

// Fixed on every node; changing any of them splits the network.
constexpr char kKeyLabel[] = "ovex node key v1";             // 16 bytes
constexpr char kInitiatorLabel[] = "ovex node hello initiator";  // 25 bytes
constexpr char kResponderLabel[] = "ovex node hello responder";  // 25 bytes
constexpr std::uint32_t kStretchRounds = 16384;
constexpr std::uint32_t kSessionCounter = 1;
static_assert(sizeof kKeyLabel == 17 && sizeof kInitiatorLabel == 26 && sizeof kResponderLabel == 26);

// Takes arrays of exactly 26 chars, so of the labels above only the two hello ones fit; the length
// 25 drops the terminating zero. The label is sealed in as associated data, so an initiator's
// hello does not open as a responder's answer although both use the same link key.
std::span<const std::uint8_t> label(const char (&text)[26]) {
    return std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(text), 25);
}

// Copies without a length check: the span must hold at least 12 bytes.
std::array<std::uint8_t, 12> first12(std::span<const std::uint8_t> bytes) {
    std::array<std::uint8_t, 12> n;
    std::memcpy(n.data(), bytes.data(), 12);
    return n;
}

std::vector<std::uint8_t> hello_plaintext(const std::uint64_t values[2], std::span<const std::uint8_t> extra) {
    std::vector<std::uint8_t> p;
    crypto::append_u64le(p, values[0]);
    crypto::append_u64le(p, values[1]);
    p.insert(p.end(), extra.begin(), extra.end());
    return p;
}

// Needs at least 16 bytes. Both callers have refused messages under 48, which is 16 random bytes,
// 16 for the two values and 16 for the tag. Little-endian: bytes 01 02 followed by six zeros give
// 0x0201, or 513.
void read_values(const std::vector<std::uint8_t>& plain, std::uint64_t values[2], std::vector<std::uint8_t>& extra) {
    for (int v = 0; v < 2; ++v) {
        values[v] = 0;
        for (int i = 7; i >= 0; --i) values[v] = values[v] << 8 | plain[8 * v + i];
    }
    extra.assign(plain.begin() + 16, plain.end());
}

// The nonce is the first 12 of the random bytes that lead the message, so the reader recovers it
// from the message itself. The random bytes must be fresh for each call, or a nonce would repeat
// under the same key.
std::vector<std::uint8_t> sealed_message(const SessionKey& key, std::span<const std::uint8_t> random16,
                                         const char (&direction)[26], const std::vector<std::uint8_t>& plaintext) {
    std::vector<std::uint8_t> out(random16.begin(), random16.end());
    auto sealed = crypto::aead_seal(key, first12(random16), label(direction), plaintext);
    out.insert(out.end(), sealed.begin(), sealed.end());
    return out;
}

// A refusal's kind; one that would read as success or names no kind is a
// denial, so a refusal can never pass for a completed hello.
ErrorKind refusal_kind(const std::vector<std::uint8_t>& payload) {
    if (payload.empty() || payload[0] == error_kind::ok || payload[0] > error_kind::expired) return error_kind::denied;
    return payload[0];
}

std::string refusal_text(const std::vector<std::uint8_t>& payload) {
    // The kind byte and 8 length bytes make 9. Below, 9 is taken from the size rather than added
    // to the peer's length, so a huge length cannot wrap round and pass. A malformed text comes
    // back empty and leaves the kind usable.
    if (payload.size() < 9) return {};
    std::uint64_t length = 0;
    for (int i = 8; i >= 1; --i) length = length << 8 | payload[i];
    if (length > payload.size() - 9) return {};
    return std::string(payload.begin() + 9, payload.begin() + 9 + std::ptrdiff_t(length));
}

}  // namespace

SessionKey derive_link_key(std::string_view token) {
    SessionKey key{};
    for (std::size_t i = 0; i < token.size(); ++i) {
        // Byte 32 of a token lands on key[0] again, with 1 added for its second lap. Without that
        // addition, a 32-byte pattern written twice would cancel itself out under the XOR.
        key[i % 32] ^= std::uint8_t(std::uint8_t(token[i]) + i / 32);
    }
    const auto nonce = first12(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(kKeyLabel), 16));
    std::uint8_t block[64];
    // Each round's block is computed from the key the round before left behind, so the rounds
    // cannot be reordered or run side by side. That makes every guess at a token cost the full
    // count.
    for (std::uint32_t r = 0; r < kStretchRounds; ++r) {
        crypto::chacha20_block(key, nonce, r, block);
        for (int i = 0; i < 32; ++i) key[i] ^= block[i];
    }
    std::memset(block, 0, sizeof block);
    return key;
}

SessionKey session_key(const SessionKey& link_key, std::span<const std::uint8_t> ni, std::span<const std::uint8_t> nr) {
    std::array<std::uint8_t, 12> n;
    // XOR gives both ends the same nonce whichever random value comes first. Only the first 12
    // bytes of each take part.
    for (int i = 0; i < 12; ++i) n[i] = ni[i] ^ nr[i];
    std::uint8_t block[64];
    crypto::chacha20_block(link_key, n, kSessionCounter, block);
    SessionKey out;
    for (int i = 0; i < 32; ++i) out[i] = link_key[i] ^ block[i];
    std::memset(block, 0, sizeof block);
    return out;
}

Result<SessionKey> node_hello_initiate(Link& link, const std::string& token, hal::PlatformHost& host,
                                       const std::uint64_t own_values[2], std::uint64_t peer_values[2],
                                       std::vector<std::uint8_t>& peer_extra, std::span<const std::uint8_t> own_extra) {
    const SessionKey link_key = derive_link_key(token);
    std::uint8_t ni[16];
    host.random_bytes(hal::MutableByteSpan(ni, 16));
    if (!link.send(kHelloType, sealed_message(link_key, ni, kInitiatorLabel, hello_plaintext(own_values, own_extra)))) {
        return Error(error_kind::io_error, "peer closed during handshake");
    }
    std::uint8_t type;
    std::vector<std::uint8_t> reply;
    if (!link.receive(type, reply, kHelloWaitMs)) return Error(error_kind::io_error, "no handshake reply");
    // Tested before the length, since a refusal may be shorter than 48 bytes and is not sealed.
    if (type == kHelloRefusalType) return Error(refusal_kind(reply), "node: " + refusal_text(reply));
    if (type != kHelloAnswerType || reply.size() < 48) return Error(error_kind::denied, "malformed handshake reply");
    auto plain = crypto::aead_open(link_key, first12(reply), label(kResponderLabel),
                                   std::span<const std::uint8_t>(reply).subspan(16));
    if (!plain.ok) return Error(error_kind::denied, "node did not prove the token");
    // Reached only once the answer has opened, so the caller's peer values and extra bytes stay
    // untouched on every error.
    read_values(plain.value(), peer_values, peer_extra);
    return session_key(link_key, ni, std::span<const std::uint8_t>(reply).first(16));
}

Result<SessionKey> node_hello_respond_tokens(Link& link, const std::vector<std::string>& tokens, hal::PlatformHost& host,
                                             const std::uint64_t own_values[2], std::uint64_t peer_values[2],
                                             std::vector<std::uint8_t>& peer_extra,
                                             std::span<const std::uint8_t> own_extra) {
    std::uint8_t type;
    std::vector<std::uint8_t> hello;
    if (!link.receive(type, hello, kHelloWaitMs) || type != kHelloType || hello.size() < 48) {
        return Error(error_kind::denied, "no valid handshake");
    }
    const std::span<const std::uint8_t> sealed = std::span<const std::uint8_t>(hello).subspan(16);
    // The first token that opens the hello also seals the answer and yields the session key. Each
    // try repeats the whole stretch, so the cost grows with the list; an empty list ends in the
    // denial below.
    for (const std::string& token : tokens) {
        const SessionKey link_key = derive_link_key(token);
        auto plain = crypto::aead_open(link_key, first12(hello), label(kInitiatorLabel), sealed);
        if (!plain.ok) continue;
        // Filled in before the answer is sent, so unlike on the initiator's side these can be set
        // even when an error is returned.
        read_values(plain.value(), peer_values, peer_extra);
        std::uint8_t nr[16];
        host.random_bytes(hal::MutableByteSpan(nr, 16));
        if (!link.send(kHelloAnswerType,
                       sealed_message(link_key, nr, kResponderLabel, hello_plaintext(own_values, own_extra)))) {
            return Error(error_kind::io_error, "peer closed during handshake");
        }
        return session_key(link_key, std::span<const std::uint8_t>(hello).first(16), nr);
    }
    return Error(error_kind::denied, "peer did not prove the token");
}

Result<SessionKey> node_hello_respond(Link& link, const std::string& token, hal::PlatformHost& host,
                                      const std::uint64_t own_values[2], std::uint64_t peer_values[2],
                                      std::vector<std::uint8_t>& peer_extra, std::span<const std::uint8_t> own_extra) {
    return node_hello_respond_tokens(link, std::vector<std::string>{token}, host, own_values, peer_values, peer_extra,
                                     own_extra);
}

}  // namespace ovex
