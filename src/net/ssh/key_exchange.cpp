/*
 * Runs the client's side of an SSH key exchange, for a new connection and for a rekeying.
 * SshSession::key_exchange swaps KEXINIT messages, picks algorithms, swaps ephemeral public keys,
 * hashes the conversation into h, has check_host_key judge the server's signature, and then
 * installs new keys in each direction around the NEWKEYS messages. The h of the first exchange
 * becomes session_id, and an empty session_id is how the code recognises a first exchange.
 * await_kex_message does the waiting and handles other traffic that arrives meanwhile.
 */
#include "net/ssh/key_exchange.h"

#include <array>
#include <cstring>

#include "crypto/ec.h"
#include "crypto/digest_id.h"
#include "crypto/x25519.h"
#include "net/ssh/host_key.h"
#include "net/ssh/ssh_messages.h"

namespace ovex::net {

namespace {

// The views point into list, whose text must outlive them. An empty list gives no names, but "a,"
// gives "a" and an empty name: start reaches 2, equal to the size, and the loop runs once more.
std::vector<std::string_view> split_names(std::string_view list) {
    std::vector<std::string_view> names;
    if (list.empty()) return names;
    for (std::size_t start = 0; start <= list.size();) {
        std::size_t comma = list.find(',', start);
        if (comma == std::string_view::npos) comma = list.size();
        names.push_back(list.substr(start, comma - start));
        start = comma + 1;
    }
    return names;
}

// Names other than the two larger curves give P-256, even for an X25519 exchange, where
// key_exchange does not use the curve.
crypto::EcCurve kex_curve(std::string_view kex) {
    if (kex == "ecdh-sha2-nistp521") return crypto::kP521;
    if (kex == "ecdh-sha2-nistp384") return crypto::kP384;
    return crypto::kP256;
}

std::size_t scalar_size(crypto::EcCurve curve) { return curve == crypto::kP521 ? 66 : curve == crypto::kP384 ? 48 : 32; }

// The protocol fixes the order of the fields, and each pair of lists is client to server, then
// server to client. The result is both sent and hashed, so it must not change in between.
Bytes client_kexinit(SshSession& s, bool first) {
    Bytes p(17);
    p[0] = kKexinit;
    s.host.random_bytes(hal::MutableByteSpan(p.data() + 1, 16));
    std::string kex = *s.offered_kex;
    // The strict marker goes into the outgoing copy alone. offered_kex stays as it was, so the
    // marker added here cannot be negotiated as an algorithm.
    if (first) kex += std::string(kex.empty() ? "" : ",") + kStrictKexClient;
    put_string(p, kex);
    put_string(p, *s.offered_host_keys);
    put_string(p, *s.offered_ciphers);
    put_string(p, *s.offered_ciphers);
    put_string(p, "hmac-sha2-256");
    put_string(p, "hmac-sha2-256");
    put_string(p, "none");
    put_string(p, "none");
    put_string(p, "");
    put_string(p, "");
    p.push_back(0);
    put_u32(p, 0);
    return p;
}

}  // namespace

bool name_list_holds(std::string_view list, std::string_view name) {
    for (auto n : split_names(list))
        if (n == name) return true;
    return false;
}

Result<std::string> negotiate_algorithm(const SshSession& session, std::string_view client_list,
                                        std::string_view server_list, const std::string& label) {
    // The client's order decides: with "a,b" offered and "b,a" from the server, the result is "a".
    for (auto name : split_names(client_list))
        if (name_list_holds(server_list, name)) return std::string(name);
    return Error(error_kind::unsupported, "no " + label + " in common with " + session.server_identification +
                                              " (it offers " + std::string(server_list) + ")");
}

Bytes exchange_hash(std::string_view kex, std::span<const std::uint8_t> input) {
    const crypto::DigestId digest = kex == "ecdh-sha2-nistp384"   ? crypto::kSha384
                                    : kex == "ecdh-sha2-nistp521" ? crypto::kSha512
                                                                  : crypto::kSha256;
    return crypto::digest_by_id(digest, input);
}

// The first block hashes the secret, h, the letter and session_id; each further block hashes the
// secret, h and all output so far, without the letter. For 64 bytes under SHA-256 the first block
// gives 32, one more gives 64 and the loop ends. Surplus bytes are cut off.
Bytes derive_key(std::string_view kex, std::span<const std::uint8_t> shared_secret, std::span<const std::uint8_t> h,
                 std::span<const std::uint8_t> session_id, char letter, std::size_t length) {
    Bytes prefix;
    put_mpint(prefix, shared_secret);
    prefix.insert(prefix.end(), h.begin(), h.end());
    Bytes input = prefix;
    input.push_back(std::uint8_t(letter));
    input.insert(input.end(), session_id.begin(), session_id.end());
    Bytes out = exchange_hash(kex, input);
    while (out.size() < length) {
        input = prefix;
        input.insert(input.end(), out.begin(), out.end());
        const Bytes more = exchange_hash(kex, input);
        out.insert(out.end(), more.begin(), more.end());
    }
    out.resize(length);
    return out;
}

Bytes derive_iv(std::string_view kex, std::span<const std::uint8_t> shared_secret, std::span<const std::uint8_t> h,
                std::span<const std::uint8_t> session_id, char letter, std::string_view cipher) {
    // GCM starts from a 12-byte IV derived by the exchange; other ciphers get an empty one.
    if (!is_gcm_cipher(cipher)) return {};
    return derive_key(kex, shared_secret, h, session_id, letter, 12);
}

// Returns the first packet of the expected type, with its type byte. Each receive gets the full
// timeout_ms, so messages handled in between lengthen the total wait.
Result<Bytes> SshSession::await_kex_message(int timeout_ms, std::uint8_t expected) {
    // Strict mode allows nothing but the exchange's own messages until the
    // first exchange is over.
    const bool strict_now = strict_kex && session_id.empty();
    for (;;) {
        auto packet = receive_packet(timeout_ms);
        if (!packet.ok) return packet.error;
        const Bytes& p = *packet;
        if (p.empty()) continue;
        const std::uint8_t type = p[0];
        if (type == expected) return std::move(*packet);
        if (type == kDisconnect) {
            SshReader r(p, 5);
            return Error(error_kind::denied, "the server disconnected: " + read_string_text(r));
        }
        if (strict_now || !(type == kIgnore || type == kUnimplemented || type == kDebug || type == kGlobalRequest ||
                            (type >= kWindowAdjust && type <= kChannelRequest)))
            return Error(error_kind::corrupt,
                         "unexpected message type " + std::to_string(type) + " during key exchange");
        if (type == kIgnore || type == kUnimplemented || type == kDebug) continue;
        if (type == kGlobalRequest) {
            SshReader r(p, 1);
            r.read_string();
            const std::uint8_t want_reply = r.read_u8();
            if (!r.failed && want_reply != 0) {
                const Bytes failure{kRequestFailure};
                if (auto e = send_packet(failure); e.kind) return e;
            }
            continue;
        }
        // Channel messages can still arrive during a rekeying, because the server may have sent
        // them before it saw our KEXINIT. They are applied, since dropping them would lose data or
        // window credit.
        if (auto applied = apply_channel_message(p); !applied.ok) return applied.error;
    }
}

Error SshSession::key_exchange(const SshAddress* destination, const Bytes* server_kexinit, int timeout_ms) {
    // An unset list takes the default, while one that is set but empty is an error below. The
    // lists stay on the session, so a rekeying offers the same ones.
    if (!offered_kex) offered_kex = kDefaultKexList;
    if (!offered_host_keys) offered_host_keys = kDefaultHostKeyList;
    if (!offered_ciphers) offered_ciphers = kDefaultCipherList;
    if (offered_kex->empty() || offered_host_keys->empty() || offered_ciphers->empty())
        return Error(error_kind::unsupported,
                     std::string("the configured KexAlgorithms, HostKeyAlgorithms or Ciphers name nothing this client "
                                 "implements (it has ") +
                         kDefaultKexList + "; " + kDefaultHostKeyList + "; " + kDefaultCipherList + ")");
    const bool first = session_id.empty();
    const Bytes ours = client_kexinit(*this, first);
    if (auto e = send_packet(ours); e.kind) return e;

    Bytes theirs;
    // When the caller passes the server's KEXINIT it has already been received, and waiting here
    // would be for a second one.
    if (server_kexinit) {
        theirs = *server_kexinit;
    } else {
        auto got = await_kex_message(timeout_ms, kKexinit);
        if (!got.ok) return got.error;
        theirs = std::move(*got);
    }
    SshReader r(theirs, 17);
    const std::string server_kex = read_string_text(r);
    const std::string server_host_keys = read_string_text(r);
    const std::string server_c2s = read_string_text(r);
    const std::string server_s2c = read_string_text(r);
    if (theirs.size() < 17 || r.failed) return Error(error_kind::corrupt, "malformed KEXINIT");
    if (first && name_list_holds(server_kex, kStrictKexServer)) {
        strict_kex = true;
        // Anything before the KEXINIT may have displaced a message of the
        // exchange: refuse rather than let a prefix be cut unnoticed.
        if (packets_received != 1)
            return Error(error_kind::corrupt, "the server's KEXINIT was not its first packet in a strict key exchange");
    }

    auto kex = negotiate_algorithm(*this, *offered_kex, server_kex, "key exchange");
    if (!kex.ok) return kex.error;
    agreed_kex = *kex;
    auto host_alg = negotiate_algorithm(*this, *offered_host_keys, server_host_keys, "host key algorithm");
    if (!host_alg.ok) return host_alg.error;
    agreed_host_key_algorithm = *host_alg;
    auto c2s = negotiate_algorithm(*this, *offered_ciphers, server_c2s, "cipher");
    if (!c2s.ok) return c2s.error;
    // Kept apart from the cipher in use, which still protects the packets up to NEWKEYS in this
    // direction; next_receive_cipher does the same for the other.
    next_send_cipher = *c2s;
    auto s2c = negotiate_algorithm(*this, *offered_ciphers, server_s2c, "cipher");
    if (!s2c.ok) return s2c.error;
    next_receive_cipher = *s2c;

    const bool nist = agreed_kex.starts_with("ecdh-sha2-");
    const crypto::EcCurve curve = kex_curve(agreed_kex);
    Bytes scalar;
    Bytes q_c;
    std::array<std::uint8_t, 32> x_scalar{};
    if (nist) {
        bool found = false;
        // A draw outside the curve's range makes ec_public_key fail and is repeated. The limit
        // keeps a broken random source from looping forever.
        for (int draw = 0; draw < 66 && !found; ++draw) {
            scalar.assign(scalar_size(curve), 0);
            host.random_bytes(hal::MutableByteSpan(scalar));
            // 66 bytes hold 528 bits and a P-521 scalar has at most 521, so the first byte keeps
            // one bit. Unmasked, about 127 of 128 draws would be too large.
            if (curve == crypto::kP521) scalar[0] &= 0x01;
            auto point = crypto::ec_public_key(curve, scalar);
            if (point.ok) {
                q_c = std::move(*point);
                found = true;
            }
        }
        if (!found) return Error(error_kind::io_error, "the random source gave no usable ECDH scalar");
    } else {
        host.random_bytes(hal::MutableByteSpan(x_scalar.data(), x_scalar.size()));
        // X25519 clamping on a little-endian scalar: the three lowest bits are cleared, the top
        // bit is cleared and the one below it set, so a last byte of 0xFF becomes 0x7F.
        x_scalar[0] &= 0xF8;
        x_scalar[31] &= 0x3F;
        x_scalar[31] |= 0x40;
        const auto pub = crypto::x25519_public_key(x_scalar);
        q_c.assign(pub.begin(), pub.end());
    }
    Bytes init{kEcdhInit};
    put_bytes(init, q_c);
    if (auto e = send_packet(init); e.kind) return e;

    auto reply = await_kex_message(timeout_ms, kEcdhReply);
    if (!reply.ok) return reply.error;
    SshReader rr(*reply, 1);
    const auto k_s = rr.read_string();
    const auto q_s = rr.read_string();
    const auto signature = rr.read_string();
    if (rr.failed) return Error(error_kind::corrupt, "malformed key exchange reply");

    Bytes shared;
    if (nist) {
        auto k = crypto::ecdh_shared_secret(curve, scalar, q_s);
        if (!k.ok) return Error(error_kind::denied, "the server's key exchange point: " + k.error.message);
        shared = std::move(*k);
    } else {
        if (q_s.size() != 32) return Error(error_kind::corrupt, "malformed key exchange reply");
        std::array<std::uint8_t, 32> peer{};
        std::memcpy(peer.data(), q_s.data(), 32);
        std::array<std::uint8_t, 32> k{};
        if (!crypto::x25519(k, x_scalar, peer))
            return Error(error_kind::denied, "the server's key exchange point has small order");
        shared.assign(k.begin(), k.end());
    }

    // The server signs a hash of the same fields, so their order and encoding must match its own
    // byte for byte. Both KEXINIT payloads go in whole, type byte and cookie included.
    Bytes hash_input;
    put_string(hash_input, client_identification);
    put_string(hash_input, server_identification);
    put_bytes(hash_input, ours);
    put_bytes(hash_input, theirs);
    put_bytes(hash_input, k_s);
    put_bytes(hash_input, q_c);
    put_bytes(hash_input, q_s);
    put_mpint(hash_input, shared);
    const Bytes h = exchange_hash(agreed_kex, hash_input);

    // The host-key decision may wait for a person to answer; that time is
    // not the server's, so it does not count against a set-up deadline.
    const std::uint64_t asked_at = host.monotonic_ns();
    // Comes before session_id is set and NEWKEYS is sent, so a refused key never gets as far as
    // new keys being installed.
    const Error verdict = check_host_key(*this, k_s, signature, h, destination);
    // Zero means that no deadline is set and has to stay zero. If the question took 40 seconds,
    // the deadline moves 40 seconds later.
    if (read_deadline.at_ns != 0) read_deadline.at_ns += host.monotonic_ns() - asked_at;
    if (verdict.kind) return verdict;
    // Set once: a rekeying has its own h but still derives its keys with the session_id of the
    // first exchange.
    if (session_id.empty()) session_id = h;

    // Every packet after our NEWKEYS goes under the new keys (RFC 4253
    // section 7.3), replies sent while the server's NEWKEYS is awaited too.
    const Bytes newkeys{kNewkeys};
    if (auto e = send_packet(newkeys); e.kind) return e;
    // Has to follow send_packet, because NEWKEYS itself still goes out under the old keys and
    // count. strict_kex stays set, so rekeyings restart the count too.
    if (strict_kex) send_direction.sequence = 0;
    // The letters are the protocol's: A and C give the IV and key from client to server, B and D
    // those from server to client.
    send_direction.install(next_send_cipher,
                           derive_key(agreed_kex, shared, h, session_id, 'C', cipher_key_size(next_send_cipher)),
                           derive_iv(agreed_kex, shared, h, session_id, 'A', next_send_cipher));
    auto theirs_new = await_kex_message(timeout_ms, kNewkeys);
    if (!theirs_new.ok) return theirs_new.error;
    if (strict_kex) receive_direction.sequence = 0;
    // The server's packets up to and including its NEWKEYS arrive under the old keys, so receiving
    // switches later than sending does.
    receive_direction.install(next_receive_cipher,
                              derive_key(agreed_kex, shared, h, session_id, 'D', cipher_key_size(next_receive_cipher)),
                              derive_iv(agreed_kex, shared, h, session_id, 'B', next_receive_cipher));
    established = true;
    traffic_at_last_kex = bytes_sent + bytes_received;
    return {};
}

}  // namespace ovex::net
