#include "vistarune/relay/relay_wire.h"

#include <algorithm>
#include <cstring>

#include "crypto/ed25519.h"
#include "crypto/hmac.h"
#include "hal/platform_host.h"
#include "net/channel/url.h"
#include "net/tls/tls_client.h"
#include "vistarune/relay/nearby.h"
#include "vistarune/relay/relay_labels.h"
#include "vistarune/session/identity.h"

namespace ovex::vistarune {

namespace {

constexpr std::string_view kHttpsPrefix = "https://";
constexpr int kPayloadWaitMs = 10000;
constexpr size_t kUpgradeAnswerLimit = 4096;
constexpr int kDialConnectMs = 8000;
constexpr int kNonceWaitMs = 8000;
constexpr int kNearbyWaitMs = 20;
constexpr int kAnswerWaitMs = 12000;

bool all_digits(std::string_view s) {
    return std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

uint32_t get_le32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

bool frame_length_ok(uint32_t length) { return length >= 1 && length <= kMaxFrameLength; }

}  // namespace

std::string RelayAt::to_text() const {
    std::string text;
    if (!path.empty()) text.append(kHttpsPrefix);
    text.append(host);
    if (path.empty() || port != kHttpsPort) {
        text.push_back(':');
        text.append(std::to_string(port));
    }
    text.append(path);
    return text;
}

bool parse_relay_address(std::string_view text, RelayAt& out) {
    std::string_view rest = text;
    if (rest.substr(0, kHttpsPrefix.size()) == kHttpsPrefix) {
        rest.remove_prefix(kHttpsPrefix.size());
        const size_t slash = rest.find('/');
        if (slash != std::string_view::npos) {
            out.path = std::string(rest.substr(slash));
            rest = rest.substr(0, slash);
        } else {
            out.path = kDefaultRelayPath;
        }
        out.port = kHttpsPort;
    } else {
        out.port = kRelayPort;
        out.path.clear();
    }
    const size_t colon = rest.rfind(':');
    if (colon != std::string_view::npos) {
        const std::string_view digits = rest.substr(colon + 1);
        if (digits.empty() || digits.size() > 5 || !all_digits(digits)) return false;
        const unsigned long value = std::stoul(std::string(digits));
        if (value < 1 || value > 65535) return false;
        out.port = static_cast<uint16_t>(value);
        rest = rest.substr(0, colon);
    }
    if (rest.empty() || rest.find_first_of(std::string_view(" /\r\n@#", 6)) != std::string_view::npos) return false;
    if (out.path.find_first_of(" \r\n") != std::string::npos) return false;
    out.host = std::string(rest);
    return true;
}

Proof relay_proof(std::string_view key, std::span<const uint8_t> nonce, uint8_t type, std::span<const uint8_t> body) {
    std::vector<uint8_t> message;
    message.reserve(relay_labels::kProof.size() + nonce.size() + 1 + body.size());
    message.insert(message.end(), relay_labels::kProof.begin(), relay_labels::kProof.end());
    message.insert(message.end(), nonce.begin(), nonce.end());
    message.push_back(type);
    message.insert(message.end(), body.begin(), body.end());
    return crypto::hmac_sha256(std::span(reinterpret_cast<const uint8_t*>(key.data()), key.size()), message);
}

std::array<uint8_t, kStatementSize> relay_statement(std::span<const uint8_t> nonce) {
    std::array<uint8_t, kStatementSize> out{};
    std::memcpy(out.data(), relay_labels::kStatement.data(), relay_labels::kStatement.size());
    std::memcpy(out.data() + relay_labels::kStatement.size(), nonce.data(),
                std::min(nonce.size(), kStatementSize - relay_labels::kStatement.size()));
    return out;
}

bool same_bytes(std::span<const uint8_t> a, std::span<const uint8_t> b) {
    if (a.size() != b.size()) return false;
    uint8_t diff = 0;
    for (size_t i = 0; i < a.size(); ++i) diff |= static_cast<uint8_t>(a[i] ^ b[i]);
    return diff == 0;
}

bool relay_send_frame(hal::Connection& conn, uint8_t type, std::span<const uint8_t> payload) {
    if (payload.size() > kMaxFramePayload) return false;
    std::vector<uint8_t> frame;
    frame.reserve(5 + payload.size());
    ByteWriter w(frame);
    w.put_u32(static_cast<uint32_t>(payload.size() + 1));
    w.put_u8(type);
    w.put_raw(payload);
    return conn.write_all(hal::ByteSpan(frame.data(), frame.size()));
}

bool relay_read_frame(hal::Connection& conn, uint8_t& type, std::vector<uint8_t>& payload, int timeout_ms) {
    uint8_t header[5];
    if (!conn.read_exact(hal::MutableByteSpan(header, 5), timeout_ms)) return false;
    const uint32_t length = get_le32(header);
    if (!frame_length_ok(length)) {
        conn.close();
        return false;
    }
    type = header[4];
    payload.resize(length - 1);
    if (payload.empty()) return true;
    return conn.read_exact(hal::MutableByteSpan(payload.data(), payload.size()), kPayloadWaitMs);
}

FrameCutter::Step FrameCutter::next(uint8_t& type, std::vector<uint8_t>& payload) {
    const size_t have = buffer_.size() - start_;
    if (have <= 4) return Step::need_more;
    const uint32_t length = get_le32(buffer_.data() + start_);
    if (!frame_length_ok(length)) return Step::bad_length;
    if (have < 4 + size_t(length)) return Step::need_more;
    type = buffer_[start_ + 4];
    payload.assign(buffer_.begin() + static_cast<std::ptrdiff_t>(start_ + 5),
                   buffer_.begin() + static_cast<std::ptrdiff_t>(start_ + 4 + length));
    start_ += 4 + length;
    // Drop consumed bytes in bulk rather than once per frame.
    if (start_ == buffer_.size()) {
        buffer_.clear();
        start_ = 0;
    } else if (start_ > 65536) {
        buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(start_));
        start_ = 0;
    }
    return Step::frame;
}

void put_address_list(ByteWriter& w, const std::vector<UdpAddress>& addresses) {
    const size_t n = std::min(addresses.size(), kMaxAddresses);
    w.put_u8(static_cast<uint8_t>(n));
    for (size_t i = 0; i < n; ++i) w.put_address(addresses[i]);
}

std::vector<UdpAddress> read_address_list(ByteReader& r) {
    const size_t count = std::min<size_t>(r.get_u8(), kMaxAddresses);
    std::vector<UdpAddress> out;
    for (size_t i = 0; i < count && r.ok(); ++i) {
        UdpAddress a = r.get_address();
        if (!r.ok()) break;
        out.push_back(a);
    }
    return out;
}

Result<void> relay_upgrade(hal::Connection& conn, const RelayAt& relay, int timeout_ms) {
    const std::string request = "GET " + relay.path + " HTTP/1.1\r\nHost: " + relay.host +
                                "\r\nConnection: Upgrade\r\nUpgrade: ovex-remote\r\n\r\n";
    if (!conn.write_all(hal::ByteSpan(request))) return Error(error_kind::io_error, "Connection closed");
    // One byte at a time: anything after the blank line is already the
    // relay's first frame and must stay on the stream.
    std::string answer;
    while (answer.size() < kUpgradeAnswerLimit) {
        uint8_t byte;
        if (!conn.read_exact(hal::MutableByteSpan(&byte, 1), timeout_ms)) break;
        answer.push_back(static_cast<char>(byte));
        if (answer.size() >= 4 && answer.compare(answer.size() - 4, 4, "\r\n\r\n") == 0) break;
    }
    if (answer.size() < 12 || answer.compare(0, 12, "HTTP/1.1 101") != 0)
        return Error(error_kind::io_error, "Wrong address");
    return {};
}

Result<std::unique_ptr<hal::Connection>> relay_connect(const RelayAt& relay, int timeout_ms) {
    if (!relay.path.empty()) {
        // An https relay sits behind a TLS front end that checks nothing of
        // ours: its certificate is judged like any HTTPS server's, against
        // the trust bundle the HTTP client uses.
        hal::PlatformHost& host = hal::platform_host();
        auto tls = net::open_tls_connection(host, net::trust_store_path(host, channel::tls_home_dir()), relay.host,
                                            relay.port, timeout_ms);
        if (!tls.ok) return tls.error;
        auto upgraded = relay_upgrade(*tls.value(), relay, timeout_ms);
        if (upgraded.kind != error_kind::ok) return Error(upgraded);
        return std::move(tls.value());
    }
    const RelayAt first = nearby_relay_soon(relay, kNearbyWaitMs);
    auto conn = hal::tcp_connect(first.host, first.port, timeout_ms);
    if (conn.ok) return std::move(conn.value());
    // A cached local address may have gone stale: search again, harder.
    forget_nearby_relay(relay);
    const RelayAt second = nearby_relay(relay, 1);
    if (first.host == relay.host && second.host == relay.host) return conn.error;
    auto retry = hal::tcp_connect(second.host, second.port, timeout_ms);
    if (!retry.ok) return retry.error;
    return std::move(retry.value());
}

Result<void> relay_open_exchange(hal::Connection& conn, const RelayAt& relay, uint8_t role,
                                 std::span<const uint8_t> body, const Identity* signer, uint8_t& answer_type,
                                 std::vector<uint8_t>& answer) {
    uint8_t type = 0;
    std::vector<uint8_t> nonce;
    if (!relay_read_frame(conn, type, nonce, kNonceWaitMs) || type != 'N' || nonce.size() != kNonceSize)
        return Error(error_kind::io_error, "Wrong address");

    std::vector<uint8_t> full(body.begin(), body.end());
    if (signer) {
        const auto statement = relay_statement(nonce);
        const auto signature = crypto::ed25519_sign(statement, signer->secret, signer->public_key);
        full.insert(full.end(), signature.begin(), signature.end());
    }
    const Proof proof = relay_proof(relay.key, nonce, role, full);
    std::vector<uint8_t> first;
    first.reserve(kProofSize + full.size());
    first.insert(first.end(), proof.begin(), proof.end());
    first.insert(first.end(), full.begin(), full.end());
    if (!relay_send_frame(conn, role, first)) return Error(error_kind::io_error, "Connection closed");

    if (!relay_read_frame(conn, answer_type, answer, kAnswerWaitMs))
        return Error(error_kind::io_error, "Connection closed");
    if (answer_type == 'E')
        return Error(error_kind::denied, std::string(reinterpret_cast<const char*>(answer.data()), answer.size()));
    return {};
}

Result<std::unique_ptr<hal::Connection>> relay_dial(const RelayAt& relay, uint8_t role, std::span<const uint8_t> body,
                                                    const Identity* signer, uint8_t& answer_type,
                                                    std::vector<uint8_t>& answer) {
    auto conn = relay_connect(relay, kDialConnectMs);
    if (!conn.ok) return conn.error;
    auto exchanged = relay_open_exchange(*conn.value(), relay, role, body, signer, answer_type, answer);
    if (exchanged.kind != error_kind::ok) return Error(exchanged);
    return std::move(conn.value());
}

}  // namespace ovex::vistarune
