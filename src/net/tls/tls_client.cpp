#include "net/tls/tls_client.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <mutex>
#include <utility>

#include "crypto/ec.h"
#include "crypto/x25519.h"
#include "net/tls/handshake_signature.h"
#include "net/tls/peer_check.h"

namespace ovex::net {

namespace {

constexpr std::uint8_t kChangeCipherSpec = 20;
constexpr std::uint8_t kAlert = 21;
constexpr std::uint8_t kHandshake = 22;
constexpr std::uint8_t kApplicationData = 23;

// A failed write of the transport, in its own words when it has them.
Error dropped_while_sending(const hal::Connection& transport) {
    const std::string why = transport.failure_text();
    return Error(error_kind::io_error, why.empty() ? "the connection dropped while sending" : why);
}

struct SuiteRow {
    std::uint16_t code;
    const char* name;
    bool tls13;
    bool aes_gcm, aes256, cbc;
    std::uint8_t mac;
    bool sha384;
};

const SuiteRow kSuites[] = {
    {0x1303, "TLS_CHACHA20_POLY1305_SHA256", true, false, false, false, 0, false},
    {0x1301, "TLS_AES_128_GCM_SHA256", true, true, false, false, 0, false},
    {0x1302, "TLS_AES_256_GCM_SHA384", true, true, true, false, 0, true},
    {0xCCA9, "ECDHE_ECDSA_WITH_CHACHA20_POLY1305_SHA256", false, false, false, false, 0, false},
    {0xCCA8, "ECDHE_RSA_WITH_CHACHA20_POLY1305_SHA256", false, false, false, false, 0, false},
    {0xC02B, "ECDHE_ECDSA_WITH_AES_128_GCM_SHA256", false, true, false, false, 0, false},
    {0xC02F, "ECDHE_RSA_WITH_AES_128_GCM_SHA256", false, true, false, false, 0, false},
    {0xC02C, "ECDHE_ECDSA_WITH_AES_256_GCM_SHA384", false, true, true, false, 0, true},
    {0xC030, "ECDHE_RSA_WITH_AES_256_GCM_SHA384", false, true, true, false, 0, true},
    {0xC027, "ECDHE_RSA_WITH_AES_128_CBC_SHA256", false, false, false, true, mac_kind::sha256, false},
    {0xC028, "ECDHE_RSA_WITH_AES_256_CBC_SHA384", false, false, true, true, mac_kind::sha384, true},
    {0xC023, "ECDHE_ECDSA_WITH_AES_128_CBC_SHA256", false, false, false, true, mac_kind::sha256, false},
    {0xC024, "ECDHE_ECDSA_WITH_AES_256_CBC_SHA384", false, false, true, true, mac_kind::sha384, true},
    {0xC013, "ECDHE_RSA_WITH_AES_128_CBC_SHA", false, false, false, true, mac_kind::sha1, false},
    {0xC014, "ECDHE_RSA_WITH_AES_256_CBC_SHA", false, false, true, true, mac_kind::sha1, false},
    {0xC009, "ECDHE_ECDSA_WITH_AES_128_CBC_SHA", false, false, false, true, mac_kind::sha1, false},
    {0xC00A, "ECDHE_ECDSA_WITH_AES_256_CBC_SHA", false, false, true, true, mac_kind::sha1, false},
};

const SuiteRow* find_suite(std::uint16_t code) {
    for (const SuiteRow& s : kSuites)
        if (s.code == code) return &s;
    return nullptr;
}

void put_u8(Bytes& out, std::size_t v) { out.push_back(std::uint8_t(v)); }
void put_u16(Bytes& out, std::size_t v) {
    out.push_back(std::uint8_t(v >> 8));
    out.push_back(std::uint8_t(v));
}
void put_u24(Bytes& out, std::size_t v) {
    out.push_back(std::uint8_t(v >> 16));
    put_u16(out, v & 0xFFFF);
}
void put(Bytes& out, ByteView b) { out.insert(out.end(), b.begin(), b.end()); }
void put_text(Bytes& out, std::string_view s) { out.insert(out.end(), s.begin(), s.end()); }
std::uint32_t u16(ByteView b, std::size_t at) { return std::uint32_t(b[at]) << 8 | b[at + 1]; }
std::uint32_t u24(ByteView b, std::size_t at) { return std::uint32_t(b[at]) << 16 | u16(b, at + 1); }
std::uint32_t u32(ByteView b, std::size_t at) { return u16(b, at) << 16 | u16(b, at + 2); }

Bytes handshake_message(std::uint8_t type, ByteView body) {
    Bytes m;
    m.reserve(body.size() + 4);
    put_u8(m, type);
    put_u24(m, body.size());
    put(m, body);
    return m;
}

// Whole messages from the front of the pending bytes; a partial one stays.
struct MessageQueue {
    Bytes pending;
    bool next(Bytes& message) {
        if (pending.size() < 4) return false;
        const std::size_t length = u24(pending, 1);
        if (pending.size() < 4 + length) return false;
        message.assign(pending.begin(), pending.begin() + 4 + std::ptrdiff_t(length));
        pending.erase(pending.begin(), pending.begin() + 4 + std::ptrdiff_t(length));
        return true;
    }
};

// RFC 8446 section 6 and RFC 5246 section 7.2 name the alerts.
const char* alert_name(int code) {
    switch (code) {
        case 0: return "close_notify";
        case 10: return "unexpected_message";
        case 20: return "bad_record_mac";
        case 22: return "record_overflow";
        case 40: return "handshake_failure";
        case 42: return "bad_certificate";
        case 43: return "unsupported_certificate";
        case 44: return "certificate_revoked";
        case 45: return "certificate_expired";
        case 46: return "certificate_unknown";
        case 47: return "illegal_parameter";
        case 48: return "unknown_ca";
        case 49: return "access_denied";
        case 50: return "decode_error";
        case 51: return "decrypt_error";
        case 70: return "protocol_version";
        case 71: return "insufficient_security";
        case 80: return "internal_error";
        case 86: return "inappropriate_fallback";
        case 90: return "user_canceled";
        case 109: return "missing_extension";
        case 110: return "unsupported_extension";
        case 112: return "unrecognized_name";
        case 113: return "bad_certificate_status_response";
        case 115: return "unknown_psk_identity";
        case 116: return "certificate_required";
        case 120: return "no_application_protocol";
        default: return nullptr;
    }
}

// "unknown_ca (48)", "alert 200", or a word for a body too short to hold one.
std::string alert_words(ByteView alert) {
    if (alert.size() < 2) return "an alert too short to read";
    const int code = alert[1];
    const char* name = alert_name(code);
    return name ? std::string(name) + " (" + std::to_string(code) + ")" : "alert " + std::to_string(code);
}

// What the ClientHello offers, for the words of a handshake the server
// refused before it answered: it may take none of it.
std::string offer_words() {
    std::string schemes;
    const std::size_t n = std::size(kOfferedSchemes);
    for (std::size_t i = 0; i < n; ++i) {
        if (i > 0) schemes += i + 1 == n ? " and " : ", ";
        switch (kOfferedSchemes[i]) {
        case scheme::ecdsa_secp256r1_sha256: schemes += "ecdsa_secp256r1_sha256"; break;
        case scheme::ecdsa_secp384r1_sha384: schemes += "ecdsa_secp384r1_sha384"; break;
        case scheme::rsa_pss_rsae_sha256: schemes += "rsa_pss_rsae_sha256"; break;
        case scheme::rsa_pss_rsae_sha384: schemes += "rsa_pss_rsae_sha384"; break;
        case scheme::rsa_pkcs1_sha256: schemes += "rsa_pkcs1_sha256"; break;
        case scheme::rsa_pkcs1_sha384: schemes += "rsa_pkcs1_sha384"; break;
        default: schemes += std::to_string(kOfferedSchemes[i]); break;
        }
    }
    return "this machine offered the groups x25519 and secp256r1 (ECDHE key exchange only) and the signature schemes " +
           schemes;
}

constexpr const char* kNoIdentity =
    "the server requires a client certificate and this machine presented none (put client.crt and client.key "
    "beside its trust store)";

// What an alert at the end of the client's flight, or in place of the first
// answer to it, says about this machine's certificate: the server asked for
// one (requested) and ended the session. Empty when the alert is about
// something else. problem: why the files beside the bundle did not load,
// which is then the reason none was sent.
std::string identity_refusal(ByteView alert, bool requested, bool offered, const std::string& problem) {
    if (alert.size() < 2) return {};
    const int code = alert[1];
    const std::string none =
        problem.empty() ? std::string(kNoIdentity)
                        : "the server requires a client certificate, and this machine's could not be read: " + problem;
    if (code == 116 && !offered) return none;
    if (!requested) return {};
    if (!offered) {
        if (code == 40 || code == 42) return none + "; it sent " + alert_words(alert);
        return {};
    }
    switch (code) {
        case 42: case 43: case 44: case 45: case 46: case 48: case 49: case 51:
            return "the server refused this machine's client certificate: " + alert_words(alert);
        default: return {};
    }
}

Bytes signed_content(const char* context, ByteView digest) {
    Bytes c(64, 0x20);
    put_text(c, context);
    c.push_back(0);
    put(c, digest);
    return c;
}

std::mutex& ticket_lock() {
    static std::mutex m;
    return m;
}
std::map<std::string, SessionTicket>& ticket_map() {
    static std::map<std::string, SessionTicket> m;
    return m;
}

}  // namespace

const char* tls_suite_name(std::uint16_t code) {
    const SuiteRow* s = find_suite(code);
    return s ? s->name : "";
}

std::string ticket_cache_key(const std::string& host, std::uint16_t port, const std::string& trust_path,
                             const std::string& bundle_digest) {
    return host + ":" + std::to_string(port) + "\n" + trust_path + "\n" + bundle_digest;
}

void TicketCache::store(const std::string& key, const SessionTicket& ticket) {
    std::lock_guard<std::mutex> hold(ticket_lock());
    ticket_map()[key] = ticket;
}

std::optional<SessionTicket> TicketCache::take(const std::string& key, hal::PlatformHost& host) {
    const std::uint64_t now_ms = host.monotonic_ns() / 1000000;
    std::lock_guard<std::mutex> hold(ticket_lock());
    auto it = ticket_map().find(key);
    if (it == ticket_map().end()) return std::nullopt;
    SessionTicket t = std::move(it->second);
    ticket_map().erase(it);
    if ((now_ms - t.received_ms) / 1000 < t.lifetime_s) return t;
    return std::nullopt;
}

void TicketCache::clear() {
    std::lock_guard<std::mutex> hold(ticket_lock());
    ticket_map().clear();
}

// ---- the client object ----

TlsClient::TlsClient(hal::PlatformHost& host, std::string trust_path)
    : state(std::make_unique<TlsState>(host, std::move(trust_path))) {}

TlsClient::~TlsClient() { close(); }

void TlsClient::close() {
    if (state && state->transport) {
        state->transport->close();
        state->transport.reset();
    }
    closed = true;
}

Result<void> TlsClient::load_client_certificate(const std::string& cert_path, const std::string& key_path) {
    return net::load_client_certificate(*state, cert_path, key_path);
}

Result<void> TlsClient::connect(const std::string& host, std::uint16_t port, int timeout_ms) {
    auto tcp = hal::tcp_connect(host, port, timeout_ms);
    if (!tcp.ok) return tcp.error;
    return handshake(std::move(tcp.value()), host, port, timeout_ms);
}

Error TlsClient::refusal(ByteView alert, const char* prefix) const {
    const TlsState& s = *state;
    std::string text = identity_refusal(alert, s.certificate_requested, s.certificate_offered, s.identity_problem);
    if (text.empty()) text = prefix + alert_words(alert);
    return Error(error_kind::denied, text);
}

Error TlsClient::send(std::uint8_t type, ByteView message, int timeout_ms) {
    Error failed = state->write_record(type, message);
    if (failed.kind == 0) return failed;
    return explain_failed_write(std::move(failed), timeout_ms);
}

Error TlsClient::explain_failed_write(Error failed, int timeout_ms) {
    TlsState& s = *state;
    // A server may refuse before it has read all this machine sent, and
    // close: the write then fails while the alert that says why waits unread.
    std::uint8_t got = 0;
    auto rec = s.read_record(timeout_ms < 0 ? 1000 : std::min(timeout_ms, 1000), got);
    if (!rec.ok) return failed;
    // An answer the server sent before it stopped taking the request is
    // the caller's to read.
    if (got == kApplicationData) {
        held_data_.insert(held_data_.end(), rec.value().begin(), rec.value().end());
        return failed;
    }
    if (got != kAlert) return failed;
    closed = true;
    return refusal(rec.value(), "the server sent ");
}

// The values of one handshake shared by both versions.
struct TlsClient::Hello {
    Bytes client_random;
    std::array<std::uint8_t, 32> x25519_private{};
    Bytes p256_private;
    Bytes server_random;
    std::uint16_t suite = 0;
    std::optional<SessionTicket> ticket;
    bool psk_accepted = false;
    Bytes server_x25519;
    Bytes server_p256;
    MessageQueue queue;  // handshake bytes behind the ServerHello
};

Result<void> TlsClient::handshake(std::unique_ptr<hal::Connection> connection, const std::string& host,
                                  std::uint16_t port, int timeout_ms) {
    TlsState& s = *state;
    std::string bundle_digest;
    auto roots = load_trust_roots(s.host, s.trust_path, &bundle_digest);
    if (!roots.ok) return roots.error;
    // A failure does not stop the handshake: a server may not ask.
    if (s.client_chain.empty()) s.identity_problem = load_client_identity_beside_bundle(s).message;
    s.cache_key = ticket_cache_key(host, port, s.trust_path, bundle_digest);
    s.resumption_secret.clear();
    info = TlsInfo{};
    Hello hello;
    hello.ticket = TicketCache::take(s.cache_key, s.host);
    s.transport = std::move(connection);
    s.transcript.clear();
    s.peer_chain.clear();
    s.tls12 = false;
    s.certificate_requested = false;
    s.certificate_offered = false;
    s.explicit_nonce = false;
    s.sha384 = false;
    s.read_keys = RecordKeys{};
    s.write_keys = RecordKeys{};
    s.inbound.clear();

    hello.client_random.resize(32);
    s.host.random_bytes(hal::MutableByteSpan(hello.client_random));
    Bytes session_id(32);
    s.host.random_bytes(hal::MutableByteSpan(session_id));
    s.host.random_bytes(hal::MutableByteSpan(hello.x25519_private.data(), 32));
    hello.x25519_private[0] &= 0xF8;
    hello.x25519_private[31] = (hello.x25519_private[31] & 0x3F) | 0x40;
    const auto x25519_public = crypto::x25519_public_key(hello.x25519_private);
    Bytes p256_public;
    for (int draw = 0; draw < 8 && p256_public.empty(); ++draw) {
        hello.p256_private.assign(32, 0);
        s.host.random_bytes(hal::MutableByteSpan(hello.p256_private));
        auto pub = crypto::ec_public_key(crypto::kP256, hello.p256_private);
        if (pub.ok && pub.value().size() == 65) p256_public = pub.value();
    }
    if (p256_public.empty()) return Error(error_kind::io_error, "could not make a secp256r1 key share");

    // ClientHello.
    Bytes body;
    put_u16(body, 0x0303);
    put(body, hello.client_random);
    put_u8(body, 32);
    put(body, session_id);
    Bytes suites;
    for (const SuiteRow& row : kSuites) {
        if (hello.ticket && (!row.tls13 || row.sha384 != bool(hello.ticket->sha384))) continue;
        put_u16(suites, row.code);
    }
    put_u16(body, suites.size());
    put(body, suites);
    put_u8(body, 1);
    put_u8(body, 0);
    Bytes ext;
    auto extension = [&ext](std::uint16_t type, const Bytes& data) {
        put_u16(ext, type);
        put_u16(ext, data.size());
        put(ext, data);
    };
    {
        Bytes d;
        put_u16(d, host.size() + 3);
        put_u8(d, 0);
        put_u16(d, host.size());
        put_text(d, host);
        extension(0, d);
    }
    extension(43, {4, 0x03, 0x04, 0x03, 0x03});
    extension(11, {1, 0});
    extension(10, {0, 4, 0x00, 0x1D, 0x00, 0x17});
    {
        Bytes d;
        put_u16(d, 12);
        for (std::uint16_t scheme : kOfferedSchemes) put_u16(d, scheme);
        extension(13, d);
    }
    {
        Bytes d;
        put_u16(d, 4 + 32 + 4 + 65);
        put_u16(d, 0x001D);
        put_u16(d, 32);
        put(d, x25519_public);
        put_u16(d, 0x0017);
        put_u16(d, 65);
        put(d, p256_public);
        extension(51, d);
    }
    {
        Bytes d;
        put_u16(d, 9);
        put_u8(d, 8);
        put_text(d, "http/1.1");
        extension(16, d);
    }
    std::size_t binder_length = 0;
    if (hello.ticket) {
        const SessionTicket& t = *hello.ticket;
        extension(45, {1, 1});
        binder_length = hash_length(t.sha384);
        Bytes d;
        put_u16(d, t.ticket.size() + 6);
        put_u16(d, t.ticket.size());
        put(d, t.ticket);
        const std::uint64_t now_ms = s.host.monotonic_ns() / 1000000;
        const std::uint32_t age = std::uint32_t(now_ms - t.received_ms + t.age_add);
        put_u16(d, age >> 16);
        put_u16(d, age & 0xFFFF);
        put_u16(d, binder_length + 1);
        put_u8(d, binder_length);
        d.insert(d.end(), binder_length, 0);
        extension(41, d);
    }
    put_u16(body, ext.size());
    put(body, ext);
    Bytes client_hello = handshake_message(1, body);
    if (hello.ticket) {
        const SessionTicket& t = *hello.ticket;
        Tls13Schedule early;
        early.sha384 = t.sha384;
        early.start(t.psk);
        const ByteView truncated(client_hello.data(), client_hello.size() - binder_length - 3);
        const Bytes binder =
            finished_verify_data(t.sha384, early.binder_key(), transcript_hash(t.sha384, truncated));
        std::copy(binder.begin(), binder.end(), client_hello.end() - std::ptrdiff_t(binder_length));
    }
    put(s.transcript, client_hello);
    if (auto sent = s.write_record(kHandshake, client_hello); sent.kind != 0) return sent;

    // ServerHello.
    TlsDeadline deadline(s.host, timeout_ms, "the server did not finish the handshake in time");
    Bytes payload;
    for (;;) {
        std::uint8_t type = 0;
        auto rec = s.read_record(deadline, type);
        // A server that takes nothing the hello offers ends here, with an
        // alert or (some) by closing the connection.
        if (!rec.ok) {
            if (rec.error.kind != error_kind::io_error) return rec.error;
            return Error(rec.error.kind, rec.error.message + " after this machine's hello; " + offer_words());
        }
        if (type == kChangeCipherSpec) continue;
        if (type == kAlert) {
            return Error(error_kind::denied,
                         "the server refused the handshake: " + alert_words(rec.value()) + "; " + offer_words());
        }
        payload = std::move(rec.value());
        if (payload.size() < 4 || payload[0] != 2) {
            std::string m = "the server did not answer with a ServerHello (record type " + std::to_string(type) +
                            ", " + std::to_string(payload.size()) + " bytes";
            if (!payload.empty()) m += ", first byte " + std::to_string(payload[0]);
            return Error(error_kind::corrupt, m + ")");
        }
        break;
    }
    if (payload.size() < 38) return Error(error_kind::corrupt, "short ServerHello");
    hello.server_random.assign(payload.begin() + 6, payload.begin() + 38);
    const std::size_t sid = payload.size() > 38 ? payload[38] : 0;
    if (payload.size() < sid + 42) return Error(error_kind::corrupt, "short ServerHello");
    hello.suite = std::uint16_t(u16(payload, sid + 39));
    bool tls13 = false;
    if (payload.size() >= sid + 44) {
        const std::size_t block_end = std::min(payload.size(), sid + 44 + u16(payload, sid + 42));
        std::size_t at = sid + 44;
        while (at + 4 <= block_end) {
            const std::uint32_t type = u16(payload, at);
            const std::size_t length = u16(payload, at + 2);
            const std::size_t data = at + 4;
            if (data + length > payload.size()) break;
            if (type == 43 && length >= 2) tls13 = payload[data] == 3 && payload[data + 1] == 4;
            if (type == 51 && length >= 4) {
                const std::uint32_t group = u16(payload, data);
                const std::size_t key_length = u16(payload, data + 2);
                if (data + 4 + key_length <= data + length) {
                    const auto key_begin = payload.begin() + std::ptrdiff_t(data + 4);
                    if (group == 0x001D && key_length == 32) hello.server_x25519.assign(key_begin, key_begin + 32);
                    if (group == 0x0017 && key_length == 65) hello.server_p256.assign(key_begin, key_begin + 65);
                }
            }
            if (type == 41 && length >= 2) hello.psk_accepted = hello.ticket && u16(payload, data) == 0;
            at = data + length;
        }
    }
    // Only the ServerHello enters the transcript; what the server packed
    // behind it in the same record waits as pending handshake bytes.
    std::size_t hello_end = payload.size();
    if (4 + u24(payload, 1) <= payload.size()) hello_end = 4 + u24(payload, 1);
    s.transcript.insert(s.transcript.end(), payload.begin(), payload.begin() + std::ptrdiff_t(hello_end));
    hello.queue.pending.assign(payload.begin() + std::ptrdiff_t(hello_end), payload.end());

    Error result = tls13 ? handshake_tls13(hello, roots.value(), host, deadline)
                         : handshake_tls12(hello, roots.value(), host, deadline);
    if (result.kind != 0) return result;
    closed = false;
    return {};
}

Error TlsClient::handshake_tls13(Hello& hello, const TrustRoots& roots, const std::string& host,
                                 TlsDeadline& deadline) {
    TlsState& s = *state;
    const SuiteRow* suite = find_suite(hello.suite);
    if (!suite || !suite->tls13)
        return Error(error_kind::unsupported, "the server chose a TLS 1.3 cipher suite this machine did not offer");
    s.sha384 = suite->sha384;
    for (RecordKeys* k : {&s.read_keys, &s.write_keys}) {
        k->aes_gcm = suite->aes_gcm;
        k->aes256 = suite->aes256;
        k->sha384 = s.sha384;
    }
    info.cipher_suite = suite->name;
    info.version = "TLS 1.3";
    s.cipher_suite_code = hello.suite;
    if (hello.psk_accepted && bool(hello.ticket->sha384) != s.sha384)
        return Error(error_kind::corrupt, "the server resumed a session with another hash");

    Bytes shared;
    const bool have_x25519 =
        hello.server_x25519.size() == 32 &&
        std::any_of(hello.server_x25519.begin(), hello.server_x25519.end(), [](std::uint8_t b) { return b != 0; });
    if (have_x25519) {
        std::array<std::uint8_t, 32> peer{}, out{};
        std::copy(hello.server_x25519.begin(), hello.server_x25519.end(), peer.begin());
        if (!crypto::x25519(out, hello.x25519_private, peer))
            return Error(error_kind::denied, "the server's key share has small order");
        shared.assign(out.begin(), out.end());
        info.group = "x25519";
    } else if (!hello.server_p256.empty()) {
        auto agreed = crypto::ecdh_shared_secret(crypto::kP256, hello.p256_private, hello.server_p256);
        if (!agreed.ok) return Error(error_kind::denied, "the server's secp256r1 share: " + agreed.error.to_text());
        shared = agreed.value();
        info.group = "secp256r1";
    } else {
        return Error(error_kind::unsupported,
                     "the server agreed to neither x25519 nor secp256r1 (a HelloRetryRequest is not implemented here)");
    }
    if (!hello.queue.pending.empty()) return Error(error_kind::corrupt, "unexpected record during the handshake");

    Tls13Schedule schedule;
    schedule.sha384 = s.sha384;
    schedule.start(hello.psk_accepted ? ByteView(hello.ticket->psk) : ByteView());
    schedule.set_shared_secret(shared);
    const Bytes hello_hash = s.transcript_hash();
    const Bytes client_hs = schedule.derive(schedule.handshake_secret, "c hs traffic", hello_hash);
    const Bytes server_hs = schedule.derive(schedule.handshake_secret, "s hs traffic", hello_hash);
    s.read_keys.install_traffic_secret(server_hs);

    bool have_certificate = false, have_verify = false, have_request = false;
    std::uint16_t verify_scheme = 0;
    Bytes verify_signature, verify_hash, finished_hash, server_verify, request_context;
    std::vector<std::uint16_t> request_schemes;
    bool finished = false;
    while (!finished) {
        std::uint8_t type = 0;
        auto rec = s.read_record(deadline, type);
        if (!rec.ok) return rec.error;
        if (type == kChangeCipherSpec) continue;
        if (type == kAlert) return refusal(rec.value(), "the server sent an alert during the handshake: ");
        if (type != kHandshake) return Error(error_kind::corrupt, "unexpected record during the handshake");
        put(hello.queue.pending, rec.value());
        Bytes message;
        while (hello.queue.next(message)) {
            const std::uint8_t mtype = message[0];
            const ByteView b = ByteView(message).subspan(4);
            if (mtype == 15) {
                verify_hash = s.transcript_hash();
                put(s.transcript, message);
                if (b.size() < 4) return Error(error_kind::corrupt, "short CertificateVerify");
                verify_scheme = std::uint16_t(u16(b, 0));
                const std::size_t n = u16(b, 2);
                if (4 + n > b.size()) return Error(error_kind::corrupt, "short CertificateVerify signature");
                verify_signature.assign(b.begin() + 4, b.begin() + 4 + std::ptrdiff_t(n));
                have_verify = true;
                continue;
            }
            if (mtype == 20) {
                finished_hash = s.transcript_hash();
                put(s.transcript, message);
                server_verify.assign(b.begin(), b.end());
                finished = true;
                continue;
            }
            put(s.transcript, message);
            if (mtype == 11) {
                if (b.empty()) return Error(error_kind::corrupt, "empty Certificate message");
                const std::size_t c = b[0];
                if (b.size() < c + 4) return Error(error_kind::corrupt, "short Certificate message");
                const std::size_t list_end = std::min(b.size(), c + 4 + u24(b, c + 1));
                std::size_t at = c + 4;
                while (at + 3 <= list_end) {
                    const std::size_t n = u24(b, at);
                    if (at + 3 + n + 2 > list_end) break;
                    auto cert = crypto::parse_certificate(b.subspan(at + 3, n));
                    if (!cert.ok) return cert.error;
                    s.peer_chain.push_back(std::move(cert.value()));
                    at += 3 + n;
                    at += 2 + u16(b, at);
                }
                have_certificate = true;
            } else if (mtype == 13) {
                if (b.empty()) return Error(error_kind::corrupt, "empty CertificateRequest");
                const std::size_t c = b[0];
                if (b.size() < c + 3) return Error(error_kind::corrupt, "short CertificateRequest");
                request_context.assign(b.begin() + 1, b.begin() + 1 + std::ptrdiff_t(c));
                have_request = true;
                const std::size_t end = std::min(b.size(), c + 3 + u16(b, c + 1));
                std::size_t at = c + 3;
                while (at + 4 <= end) {
                    const std::uint32_t etype = u16(b, at);
                    const std::size_t n = u16(b, at + 2);
                    if (etype == 13 && n >= 2 && at + 6 <= end) {
                        const std::size_t list_end = std::min<std::size_t>({end, at + 4 + n, at + 6 + u16(b, at + 4)});
                        for (std::size_t i = at + 6; i + 2 <= list_end; i += 2)
                            request_schemes.push_back(std::uint16_t(u16(b, i)));
                    }
                    at += 4 + n;
                }
            }
        }
    }

    if (hello.psk_accepted) {
        info.resumed = 1;
        info.peer_subject = hello.ticket->peer_subject;
        info.peer_issuer = hello.ticket->peer_issuer;
        info.peer_trust = hello.ticket->peer_trust;
    } else {
        if (!have_certificate || s.peer_chain.empty())
            return Error(error_kind::denied, "the server sent no certificate");
        if (!have_verify) return Error(error_kind::denied, "the server did not prove it holds the certificate's key");
        const crypto::Certificate& leaf = s.peer_chain.front();
        if (!leaf.has_ec_key && !leaf.has_rsa_key)
            return Error(error_kind::unsupported,
                         "the server's certificate carries a key type this machine cannot check");
        std::string scheme_name;
        const bool good = verify_handshake_signature(
            leaf, verify_scheme, signed_content("TLS 1.3, server CertificateVerify", verify_hash), verify_signature,
            scheme_name);
        info.signature_scheme = scheme_name;
        if (scheme_name.empty())
            return Error(error_kind::unsupported,
                         "the server signed the handshake with an algorithm this machine did not offer");
        if (!good)
            return Error(error_kind::denied,
                         "the server's handshake signature does not verify against its certificate");
        const PeerCheck check = check_peer_chain(s.peer_chain, *roots, host, s.host.wall_clock_ns());
        if (!check.ok) return Error(error_kind::denied, check.message);
        info.peer_trust = check.trust;
        info.peer_subject = leaf.subject;
        info.peer_issuer = leaf.issuer;
        info.peer_chain_length = s.peer_chain.size();
    }
    s.peer_subject = info.peer_subject;
    s.peer_issuer = info.peer_issuer;
    s.peer_trust = info.peer_trust;

    const Bytes expected = finished_verify_data(s.sha384, server_hs, finished_hash);
    std::uint8_t diff = server_verify.size() == expected.size() ? 0 : 1;
    for (std::size_t i = 0; i < expected.size() && i < server_verify.size(); ++i)
        diff |= std::uint8_t(expected[i] ^ server_verify[i]);
    if (diff != 0)
        return Error(error_kind::denied, "the server's Finished does not match the handshake this machine saw");

    const Bytes server_finished_hash = s.transcript_hash();
    // The server writes under its application keys from its Finished on, so
    // an alert it sends while this machine's flight goes out is read with them.
    const Bytes client_ap = schedule.derive(schedule.master_secret, "c ap traffic", server_finished_hash);
    const Bytes server_ap = schedule.derive(schedule.master_secret, "s ap traffic", server_finished_hash);
    s.read_keys.install_traffic_secret(server_ap);
    s.write_keys.active = false;
    if (auto sent = send(kChangeCipherSpec, Bytes{1}, deadline.left_ms()); sent.kind != 0) return sent;
    s.write_keys.install_traffic_secret(client_hs);
    s.certificate_requested = have_request;
    if (have_request) {
        const std::uint16_t scheme = choose_client_signature_scheme(s.client_key, request_schemes, true);
        Bytes cb;
        put_u8(cb, request_context.size());
        put(cb, request_context);
        Bytes list;
        if (scheme != 0) {
            for (const crypto::Certificate& c : s.client_chain) {
                put_u24(list, c.der.size());
                put(list, c.der);
                put_u16(list, 0);
            }
        }
        put_u24(cb, list.size());
        put(cb, list);
        s.certificate_offered = !list.empty();
        const Bytes cert_message = handshake_message(11, cb);
        put(s.transcript, cert_message);
        if (auto sent = send(kHandshake, cert_message, deadline.left_ms()); sent.kind != 0) return sent;
        if (!list.empty()) {
            auto signature = sign_handshake(
                s.client_key, scheme, signed_content("TLS 1.3, client CertificateVerify", s.transcript_hash()));
            if (!signature.ok) return signature.error;
            Bytes vb;
            put_u16(vb, scheme);
            put_u16(vb, signature.value().size());
            put(vb, signature.value());
            const Bytes verify_message = handshake_message(15, vb);
            put(s.transcript, verify_message);
            if (auto sent = send(kHandshake, verify_message, deadline.left_ms()); sent.kind != 0) return sent;
            info.client_certificate_sent = 1;
        }
    }
    const Bytes client_finished =
        handshake_message(20, finished_verify_data(s.sha384, client_hs, s.transcript_hash()));
    if (auto sent = send(kHandshake, client_finished, deadline.left_ms()); sent.kind != 0) return sent;
    put(s.transcript, client_finished);

    s.write_keys.install_traffic_secret(client_ap);
    s.resumption_secret = schedule.derive(schedule.master_secret, "res master", s.transcript_hash());
    return {};
}

Error TlsClient::handshake_tls12(Hello& hello, const TrustRoots& roots, const std::string& host,
                                 TlsDeadline& deadline) {
    TlsState& s = *state;
    const SuiteRow* suite = find_suite(hello.suite);
    if (!suite || suite->tls13) {
        char code[8];
        std::snprintf(code, sizeof code, "%04x", unsigned(hello.suite));
        return Error(error_kind::unsupported,
                     std::string("the server chose a TLS 1.2 cipher suite this machine did not offer (0x") + code +
                         ")");
    }
    info.version = "TLS 1.2";
    info.cipher_suite = suite->name;
    s.cipher_suite_code = hello.suite;
    s.sha384 = suite->sha384;
    s.explicit_nonce = suite->aes_gcm;
    for (RecordKeys* k : {&s.read_keys, &s.write_keys}) {
        k->aes_gcm = suite->aes_gcm;
        k->aes256 = suite->aes256;
        k->cbc = suite->cbc;
        k->mac_kind = suite->mac;
        k->sha384 = s.sha384;
    }

    Bytes server_share;
    bool proven = false, have_request = false, done = false, first = true;
    std::vector<std::uint16_t> request_schemes;
    while (!done) {
        // The bytes that shared the ServerHello's record come first.
        if (!first || hello.queue.pending.empty()) {
            std::uint8_t type = 0;
            auto rec = s.read_record(deadline, type);
            if (!rec.ok) return rec.error;
            if (type == kAlert) return refusal(rec.value(), "the server sent an alert during the handshake: ");
            if (type != kHandshake) continue;
            put(hello.queue.pending, rec.value());
        }
        first = false;
        Bytes message;
        while (hello.queue.next(message)) {
            put(s.transcript, message);
            const std::uint8_t mtype = message[0];
            const ByteView b = ByteView(message).subspan(4);
            if (mtype == 11 && b.size() >= 6) {
                std::size_t at = 3;
                while (at + 3 <= b.size() && at + 3 + u24(b, at) <= b.size()) {
                    const std::size_t n = u24(b, at);
                    auto cert = crypto::parse_certificate(b.subspan(at + 3, n));
                    if (!cert.ok) return cert.error;
                    s.peer_chain.push_back(std::move(cert.value()));
                    at += 3 + n;
                }
            } else if (mtype == 12) {
                if (b.size() < 4) return Error(error_kind::corrupt, "short ServerKeyExchange");
                if (b[0] != 3)
                    return Error(error_kind::unsupported, "the server offered a curve form this machine does not use");
                const std::uint32_t curve = u16(b, 1);
                const std::size_t n = b[3];
                if (!((curve == 0x001D && n == 32) || (curve == 0x0017 && n == 65)))
                    return Error(error_kind::unsupported, "the server agreed to neither x25519 nor secp256r1");
                if (b.size() < n + 8) return Error(error_kind::corrupt, "short ServerKeyExchange");
                server_share.assign(b.begin() + 4, b.begin() + 4 + std::ptrdiff_t(n));
                const std::uint16_t scheme = std::uint16_t(u16(b, n + 4));
                const std::size_t sig_length = u16(b, n + 6);
                if (b.size() < n + 8 + sig_length)
                    return Error(error_kind::corrupt, "short ServerKeyExchange signature");
                if (s.peer_chain.empty())
                    return Error(error_kind::denied, "the server sent key exchange before its certificate");
                const crypto::Certificate& leaf = s.peer_chain.front();
                if (!leaf.has_ec_key && !leaf.has_rsa_key)
                    return Error(error_kind::unsupported,
                                 "the server's certificate carries a key type this machine cannot check");
                Bytes content = hello.client_random;
                put(content, hello.server_random);
                put(content, b.first(n + 4));
                std::string scheme_name;
                const bool good =
                    verify_handshake_signature(leaf, scheme, content, b.subspan(n + 8, sig_length), scheme_name);
                info.signature_scheme = scheme_name;
                if (scheme_name.empty())
                    return Error(error_kind::unsupported,
                                 "the server signed its key exchange with an algorithm this machine did not offer");
                if (!good)
                    return Error(error_kind::denied,
                                 "the server's key exchange signature does not verify against its certificate");
                proven = true;
            } else if (mtype == 13) {
                have_request = true;
                if (!b.empty()) {
                    std::size_t at = 1 + b[0];
                    if (at + 2 <= b.size()) {
                        const std::size_t list = u16(b, at);
                        if (list >= 2)
                            for (std::size_t i = at + 2; i + 2 <= at + 2 + list && i + 2 <= b.size(); i += 2)
                                request_schemes.push_back(std::uint16_t(u16(b, i)));
                    }
                }
            } else if (mtype == 14) {
                done = true;
            }
        }
    }
    if (s.peer_chain.empty()) return Error(error_kind::denied, "the server sent no certificate");
    if (!proven) return Error(error_kind::denied, "the server never proved it holds the certificate's key");
    const PeerCheck check = check_peer_chain(s.peer_chain, *roots, host, s.host.wall_clock_ns());
    if (!check.ok) return Error(error_kind::denied, check.message);
    info.peer_trust = check.trust;
    info.peer_subject = s.peer_chain.front().subject;
    info.peer_issuer = s.peer_chain.front().issuer;
    info.peer_chain_length = s.peer_chain.size();
    s.peer_subject = info.peer_subject;
    s.peer_issuer = info.peer_issuer;
    s.peer_trust = info.peer_trust;

    std::uint16_t client_scheme = 0;
    s.certificate_requested = have_request;
    if (have_request && !s.client_chain.empty() && s.client_key.is_ec && s.client_key.curve != crypto::kP256) {
        // RFC 8422 lets a TLS 1.2 server take an ECDSA client key only on a
        // curve the hello offered, and ours offers x25519 and secp256r1 only.
        return Error(error_kind::unsupported,
                     std::string("this machine's client key is on ") +
                         (s.client_key.curve == crypto::kP384 ? "secp384r1" : "secp521r1") +
                         ", which a TLS 1.2 server cannot accept from it: its hello offers only x25519 and "
                         "secp256r1 (use a P-256 key, or a server that speaks TLS 1.3)");
    }
    if (have_request) {
        client_scheme = choose_client_signature_scheme(s.client_key, request_schemes, false);
        Bytes list;
        if (!s.client_chain.empty() && client_scheme != 0) {
            for (const crypto::Certificate& c : s.client_chain) {
                put_u24(list, c.der.size());
                put(list, c.der);
            }
            s.certificate_offered = true;
        }
        Bytes cb;
        put_u24(cb, list.size());
        put(cb, list);
        const Bytes m = handshake_message(11, cb);
        put(s.transcript, m);
        if (auto sent = send(kHandshake, m, deadline.left_ms()); sent.kind != 0) return sent;
    }

    Bytes public_value, shared;
    if (server_share.size() == 32) {
        std::array<std::uint8_t, 32> peer{}, out{};
        std::copy(server_share.begin(), server_share.end(), peer.begin());
        const auto pub = crypto::x25519_public_key(hello.x25519_private);
        public_value.assign(pub.begin(), pub.end());
        if (!crypto::x25519(out, hello.x25519_private, peer))
            return Error(error_kind::denied, "the server's key share has small order");
        shared.assign(out.begin(), out.end());
        info.group = "x25519";
    } else {
        auto pub = crypto::ec_public_key(crypto::kP256, hello.p256_private);
        auto agreed = crypto::ecdh_shared_secret(crypto::kP256, hello.p256_private, server_share);
        if (!pub.ok || !agreed.ok) return Error(error_kind::denied, "the server's secp256r1 share is not usable");
        public_value = pub.value();
        shared = agreed.value();
        info.group = "secp256r1";
    }
    Bytes kb;
    put_u8(kb, public_value.size());
    put(kb, public_value);
    const Bytes key_exchange = handshake_message(16, kb);
    put(s.transcript, key_exchange);
    if (auto sent = send(kHandshake, key_exchange, deadline.left_ms()); sent.kind != 0) return sent;

    if (s.certificate_offered) {
        auto signature = sign_handshake(s.client_key, client_scheme, s.transcript);
        if (!signature.ok) return signature.error;
        Bytes vb;
        put_u16(vb, client_scheme);
        put_u16(vb, signature.value().size());
        put(vb, signature.value());
        const Bytes m = handshake_message(15, vb);
        put(s.transcript, m);
        if (auto sent = send(kHandshake, m, deadline.left_ms()); sent.kind != 0) return sent;
        info.client_certificate_sent = 1;
    }

    Bytes randoms = hello.client_random;
    put(randoms, hello.server_random);
    const Bytes master = tls12_prf(s.sha384, shared, "master secret", randoms, 48);
    Bytes seed = hello.server_random;
    put(seed, hello.client_random);
    RecordKeys& w = s.write_keys;
    RecordKeys& r = s.read_keys;
    w.key.fill(0);
    r.key.fill(0);
    if (suite->cbc) {
        const std::size_t m = mac_length(suite->mac), k = suite->aes256 ? 32 : 16;
        const Bytes block = tls12_prf(s.sha384, master, "key expansion", seed, 2 * (m + k));
        auto at = block.begin();
        std::copy(at, at + std::ptrdiff_t(m), w.mac_key.begin());
        std::copy(at + std::ptrdiff_t(m), at + std::ptrdiff_t(2 * m), r.mac_key.begin());
        std::copy(at + std::ptrdiff_t(2 * m), at + std::ptrdiff_t(2 * m + k), w.key.begin());
        std::copy(at + std::ptrdiff_t(2 * m + k), at + std::ptrdiff_t(2 * m + 2 * k), r.key.begin());
    } else {
        const std::size_t k = suite->aes_gcm && !suite->aes256 ? 16 : 32, f = suite->aes_gcm ? 4 : 12;
        const Bytes block = tls12_prf(s.sha384, master, "key expansion", seed, 2 * (k + f));
        auto at = block.begin();
        w.iv.fill(0);
        r.iv.fill(0);
        std::copy(at, at + std::ptrdiff_t(k), w.key.begin());
        std::copy(at + std::ptrdiff_t(k), at + std::ptrdiff_t(2 * k), r.key.begin());
        std::copy(at + std::ptrdiff_t(2 * k), at + std::ptrdiff_t(2 * k + f), w.iv.begin());
        std::copy(at + std::ptrdiff_t(2 * k + f), at + std::ptrdiff_t(2 * k + 2 * f), r.iv.begin());
    }
    w.sequence = 0;
    r.sequence = 0;
    s.tls12 = true;

    if (auto sent = send(kChangeCipherSpec, Bytes{1}, deadline.left_ms()); sent.kind != 0) return sent;
    w.active = true;
    const Bytes finished = handshake_message(20, tls12_prf(s.sha384, master, "client finished", s.transcript_hash(), 12));
    put(s.transcript, finished);
    if (auto sent = send(kHandshake, finished, deadline.left_ms()); sent.kind != 0) return sent;
    const Bytes expected = tls12_prf(s.sha384, master, "server finished", s.transcript_hash(), 12);

    for (;;) {
        std::uint8_t type = 0;
        auto rec = s.read_record(deadline, type);
        if (!rec.ok) return rec.error;
        if (type == kChangeCipherSpec) {
            r.active = true;
            continue;
        }
        if (type == kAlert) return refusal(rec.value(), "the server rejected our Finished: ");
        if (type == kHandshake && r.active) {
            const Bytes& p = rec.value();
            if (p.size() < 16 || p[0] != 20) return Error(error_kind::corrupt, "the server did not send a Finished");
            std::uint8_t diff = 0;
            for (std::size_t i = 0; i < 12; ++i) diff |= std::uint8_t(p[4 + i] ^ expected[i]);
            if (diff != 0)
                return Error(error_kind::denied,
                             "the server's Finished does not match the handshake this machine saw");
            return {};
        }
    }
}

// ---- application data ----

void TlsClient::take_post_handshake(ByteView body) {
    TlsState& s = *state;
    std::size_t at = 0;
    while (body.size() - at >= 4) {
        const std::uint8_t type = body[at];
        const std::size_t length = u24(body, at + 1);
        if (at + 4 + length > body.size()) break;
        const ByteView m = body.subspan(at + 4, length);
        at += 4 + length;
        if (type == 24 && length >= 1) {
            // KeyUpdate: the server's next records use the next secret; when
            // it asks, answer under the old write keys, then move them too.
            const std::size_t h = hash_length(s.read_keys.sha384);
            s.read_keys.install_traffic_secret(hkdf_expand_label(s.read_keys.sha384, s.read_keys.secret,
                                                                 "traffic upd", {}, h));
            if (m[0] == 1) {
                const Bytes answer = {24, 0, 0, 1, 0};
                if (s.write_record(kHandshake, answer).kind == 0)
                    s.write_keys.install_traffic_secret(hkdf_expand_label(s.write_keys.sha384, s.write_keys.secret,
                                                                          "traffic upd", {}, h));
            }
            continue;
        }
        if (type != 4 || length < 10 || s.resumption_secret.empty()) continue;
        const std::size_t n = m[8];
        if (m.size() < n + 11) continue;
        const std::size_t t = u16(m, 9 + n);
        if (t == 0 || m.size() < n + 11 + t) continue;
        SessionTicket ticket;
        ticket.lifetime_s = u32(m, 0);
        ticket.age_add = u32(m, 4);
        ticket.psk = hkdf_expand_label(s.sha384, s.resumption_secret, "resumption", m.subspan(9, n),
                                       hash_length(s.sha384));
        ticket.ticket.assign(m.begin() + std::ptrdiff_t(n + 11), m.begin() + std::ptrdiff_t(n + 11 + t));
        ticket.received_ms = s.host.monotonic_ns() / 1000000;
        ticket.sha384 = s.sha384;
        ticket.cipher_suite_code = s.cipher_suite_code;
        ticket.peer_subject = s.peer_subject;
        ticket.peer_issuer = s.peer_issuer;
        ticket.peer_trust = s.peer_trust;
        if (ticket.lifetime_s != 0) TicketCache::store(s.cache_key, ticket);
    }
}

Result<Bytes> TlsClient::read(int timeout_ms) {
    if (!state || !state->transport) return Error(error_kind::io_error, "not connected");
    TlsState& s = *state;
    // Tickets, key updates and empty records may come without end: the
    // time-out bounds the wait for data, not the wait for a record.
    if (!held_data_.empty()) {
        info.bytes_received += held_data_.size();
        return std::exchange(held_data_, Bytes{});
    }
    TlsDeadline deadline(s.host, timeout_ms, "the peer sent no application data in time");
    for (;;) {
        std::uint8_t type = 0;
        auto rec = s.read_record(deadline, type);
        if (!rec.ok) {
            if (rec.error.kind == error_kind::io_error) {
                closed = true;
                return Bytes{};
            }
            return rec.error;
        }
        if (type == kApplicationData) {
            s.certificate_requested = false;  // the server's verdict on it is in
            // An empty record carries no data; an empty result would read
            // as the end of the stream.
            if (rec.value().empty()) continue;
            info.bytes_received += rec.value().size();
            return std::move(rec.value());
        }
        if (type == kAlert) {
            closed = true;
            const ByteView alert = rec.value();
            if (alert.size() >= 2 && alert[1] == 0) return Bytes{};
            // A TLS 1.3 server judges the client's certificate after the
            // client's side of the handshake is done: its verdict is the
            // first thing read.
            return refusal(alert, "the server sent ");
        }
        if (type == kChangeCipherSpec) {
            // Only a handshake in progress may carry one (the switch to the
            // new keys, or middlebox compatibility); after it, in either
            // version, the stream has been tampered with.
            (void)s.write_record(kAlert, Bytes{2, 10});
            close();
            return Error(error_kind::corrupt, "the server sent change_cipher_spec after the handshake");
        }
        if (type == kHandshake && !s.tls12 && rec.value().size() > 3) take_post_handshake(rec.value());
    }
}

Result<void> TlsClient::write(ByteView bytes) {
    if (!state || !state->transport) return Error(error_kind::io_error, "not connected");
    for (std::size_t at = 0; at < bytes.size(); at += 16384) {
        const ByteView piece = bytes.subspan(at, std::min<std::size_t>(16384, bytes.size() - at));
        if (auto sent = send(kApplicationData, piece, 1000); sent.kind != 0) return sent;
        info.bytes_sent += piece.size();
    }
    return {};
}

Result<void> TlsClient::wait_taken() {
    if (!state || !state->transport) return Error(error_kind::io_error, "not connected");
    TlsState& s = *state;
    hal::Connection& transport = *s.transport;
    if (!s.unsent.empty()) {
        const bool sent = transport.write_all(s.unsent);
        s.unsent.clear();
        if (!sent) return explain_failed_write(dropped_while_sending(transport), 1000);
    }
    if (transport.wait_taken()) return {};
    return dropped_while_sending(transport);
}

Result<bool> TlsClient::send_unsent() {
    TlsState& s = *state;
    if (s.unsent.empty()) return true;
    const std::int64_t n = s.transport->write_until_readable(s.unsent);
    if (n < 0) {
        s.unsent.clear();
        return explain_failed_write(dropped_while_sending(*s.transport), 1000);
    }
    s.unsent.erase(s.unsent.begin(), s.unsent.begin() + static_cast<std::ptrdiff_t>(n));
    return s.unsent.empty();
}

Result<std::size_t> TlsClient::write_until_readable(ByteView bytes) {
    if (!state || !state->transport) return Error(error_kind::io_error, "not connected");
    auto rest = send_unsent();
    if (!rest.ok) return rest.error;
    if (!rest.value()) return std::size_t{0};
    std::size_t at = 0;
    while (at < bytes.size()) {
        const ByteView piece = bytes.subspan(at, std::min<std::size_t>(16384, bytes.size() - at));
        // Sealed whole and counted as taken; what the wait leaves of it is
        // sent first by the next write.
        state->unsent = state->seal_record(kApplicationData, piece);
        at += piece.size();
        info.bytes_sent += piece.size();
        auto whole = send_unsent();
        if (!whole.ok) return whole.error;
        if (!whole.value()) break;
    }
    return at;
}

Result<bool> TlsClient::wait_taken_until_readable() {
    if (!state || !state->transport) return Error(error_kind::io_error, "not connected");
    auto rest = send_unsent();
    if (!rest.ok) return rest.error;
    if (!rest.value()) return false;
    const int taken = state->transport->wait_taken_until_readable();
    if (taken < 0) return dropped_while_sending(*state->transport);
    return taken > 0;
}

// ---- the adapter ----

Result<std::unique_ptr<hal::Connection>> open_tls_connection(hal::PlatformHost& host, const std::string& trust_path,
                                                             const std::string& server, std::uint16_t port,
                                                             int timeout_ms) {
    auto client = std::make_unique<TlsClient>(host, trust_path);
    if (auto r = client->connect(server, port, timeout_ms); r.kind != 0) return Error(r);
    return std::unique_ptr<hal::Connection>(std::make_unique<TlsClientConnection>(std::move(client), server));
}

TlsClientConnection::TlsClientConnection(std::unique_ptr<TlsClient> client, std::string description)
    : client_(std::move(client)), description_(std::move(description)) {}

TlsClientConnection::~TlsClientConnection() = default;

bool TlsClientConnection::write_all(hal::ByteSpan bytes) {
    if (closed_ || write_failed_) return false;
    if (auto sent = client_->write(ByteView(bytes.data, bytes.size)); sent.kind != 0) {
        fail_write(sent);
        return false;
    }
    return true;
}

void TlsClientConnection::set_write_timeout(int timeout_ms) {
    if (client_->state && client_->state->transport) client_->state->transport->set_write_timeout(timeout_ms);
}

bool TlsClientConnection::wait_taken() {
    if (closed_ || write_failed_) return false;
    if (auto taken = client_->wait_taken(); taken.kind != 0) {
        fail_write(taken);
        return false;
    }
    return true;
}

std::int64_t TlsClientConnection::write_until_readable(hal::ByteSpan bytes) {
    if (closed_ || write_failed_) return -1;
    // Data already decrypted and not yet read is the server speaking.
    if (offset_ < buffer_.size()) return 0;
    auto sent = client_->write_until_readable(ByteView(bytes.data, bytes.size));
    if (!sent.ok) {
        fail_write(sent.error);
        return -1;
    }
    return static_cast<std::int64_t>(sent.value());
}

int TlsClientConnection::wait_taken_until_readable() {
    if (closed_ || write_failed_) return -1;
    if (offset_ < buffer_.size()) return 0;
    auto taken = client_->wait_taken_until_readable();
    if (!taken.ok) {
        fail_write(taken.error);
        return -1;
    }
    return taken.value() ? 1 : 0;
}

void TlsClientConnection::fail(const Error& error) {
    failure_ = error.message;
    closed_ = true;
}

// The other direction is its own: an answer the server sent before it
// stopped taking the request can still be read.
void TlsClientConnection::fail_write(const Error& error) {
    failure_ = error.message;
    write_failed_ = true;
}

std::size_t TlsClientConnection::take_buffered(std::uint8_t* out, std::size_t n) {
    const std::size_t take = std::min(n, buffer_.size() - offset_);
    std::copy(buffer_.begin() + std::ptrdiff_t(offset_), buffer_.begin() + std::ptrdiff_t(offset_ + take), out);
    offset_ += take;
    if (offset_ == buffer_.size()) {
        buffer_.clear();
        offset_ = 0;
    }
    return take;
}

bool TlsClientConnection::read_exact(hal::MutableByteSpan out, int timeout_ms) {
    std::size_t done = 0;
    while (done < out.size) {
        if (offset_ < buffer_.size()) {
            done += take_buffered(out.data + done, out.size - done);
            continue;
        }
        if (closed_) return false;
        auto got = client_->read(timeout_ms);
        if (!got.ok) {
            if (got.error.kind != error_kind::busy) fail(got.error);
            return false;
        }
        if (got.value().empty()) {
            closed_ = true;
            return false;
        }
        buffer_ = std::move(got.value());
        offset_ = 0;
    }
    return true;
}

int TlsClientConnection::read_some(hal::MutableByteSpan out, int timeout_ms) {
    if (out.size == 0) return 0;
    if (offset_ < buffer_.size()) return int(take_buffered(out.data, out.size));
    if (closed_) return -1;
    auto got = client_->read(timeout_ms);
    if (!got.ok) {
        if (got.error.kind == error_kind::busy) return 0;
        fail(got.error);
        return -1;
    }
    if (got.value().empty()) {
        closed_ = true;
        return 0;
    }
    buffer_ = std::move(got.value());
    offset_ = 0;
    return int(take_buffered(out.data, std::min<std::size_t>(out.size, 1u << 30)));
}

void TlsClientConnection::close() {
    if (!closed_) {
        client_->close();
        closed_ = true;
    }
}

}  // namespace ovex::net
