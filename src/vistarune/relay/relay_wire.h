// What travels between a relay and its clients: the relay address and its
// text form, the framed messages of a relay TCP connection, the keyed proofs
// of the opening exchange, address lists, and the upgrade that carries the
// frames through an HTTPS front end.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "hal/connection.h"
#include "hal/result.h"
#include "vistarune/session/wire.h"

namespace ovex::vistarune {

struct Identity;

inline constexpr uint16_t kRelayPort = 7431;
inline constexpr uint16_t kHttpsPort = 443;
inline constexpr const char* kDefaultRelayPath = "/ovex-remote";

// Frame length field L counts the type byte: 1..8192, so payloads of 0..8191.
inline constexpr uint32_t kMaxFrameLength = 8192;
inline constexpr size_t kMaxFramePayload = kMaxFrameLength - 1;
inline constexpr size_t kMaxAddresses = 16;
inline constexpr size_t kProofSize = 32;
inline constexpr size_t kNonceSize = 16;
inline constexpr size_t kTagSize = 8;
inline constexpr size_t kStatementSize = 44;

// UDP lead bytes of the relay's datagram socket.
inline constexpr uint8_t kRelayWrapped = 0xA2;
inline constexpr uint8_t kReflectAsk = 0xA5;
inline constexpr uint8_t kReflectAnswer = 0xA6;
inline constexpr uint8_t kProbeAsk = 0xA7;
inline constexpr uint8_t kProbeAnswer = 0xA8;
inline constexpr size_t kReflectAskSize = 64;
inline constexpr size_t kReflectAnswerSize = 27;
inline constexpr size_t kProbeAskSize = 64;
inline constexpr size_t kProbeAnswerSize = 41;

// The exact texts of the upgrade exchange.
inline constexpr std::string_view kUpgradeToken = "ovex-remote";
inline constexpr std::string_view kUpgradeAccepted =
    "HTTP/1.1 101 Switching Protocols\r\nConnection: Upgrade\r\nUpgrade: ovex-remote\r\n\r\n";
inline constexpr std::string_view kUpgradeRefused =
    "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";

struct RelayAt {
    std::string host;
    uint16_t port = kRelayPort;
    std::string key;   // never part of the text form
    std::string path;  // non-empty: TLS and the HTTP upgrade, both or neither

    // "host:port" for a plain relay; "https://host[:port]/path" otherwise,
    // the port written only when it is not 443 so that it survives a reparse.
    std::string to_text() const;
};

// Fills host, port and path (not the key). On failure port and path may
// already be overwritten: parse into a scratch record.
bool parse_relay_address(std::string_view text, RelayAt& out);

using Proof = std::array<uint8_t, kProofSize>;

Proof relay_proof(std::string_view key, std::span<const uint8_t> nonce, uint8_t type, std::span<const uint8_t> body);
std::array<uint8_t, kStatementSize> relay_statement(std::span<const uint8_t> nonce);
// Compares all bytes whatever the first difference, so the time tells nothing.
bool same_bytes(std::span<const uint8_t> a, std::span<const uint8_t> b);

// Writes the whole frame with one write. False when the write fails or the
// payload is longer than a frame can carry.
bool relay_send_frame(hal::Connection& conn, uint8_t type, std::span<const uint8_t> payload);
// Waits up to timeout_ms for the 5 header bytes, then up to 10 s for the
// payload. A length outside 1..8192 closes the connection.
bool relay_read_frame(hal::Connection& conn, uint8_t& type, std::vector<uint8_t>& payload, int timeout_ms);

// Cuts frames out of a stream of bytes as they come. A bad length is final.
class FrameCutter {
public:
    enum class Step { frame, need_more, bad_length };

    void push(const uint8_t* data, size_t n) { buffer_.insert(buffer_.end(), data, data + n); }
    // The next whole frame, if one is buffered.
    Step next(uint8_t& type, std::vector<uint8_t>& payload);
    size_t buffered() const { return buffer_.size() - start_; }

private:
    std::vector<uint8_t> buffer_;
    size_t start_ = 0;
};

// Appends count = min(n, 16) and that many 18-byte records.
void put_address_list(ByteWriter& w, const std::vector<UdpAddress>& addresses);
// Reads min(count, 16) records; a list cut short clears the reader's ok.
std::vector<UdpAddress> read_address_list(ByteReader& r);

// Client side of the upgrade over an already open stream (TLS in use): the
// GET request, then an answer that must begin "HTTP/1.1 101".
Result<void> relay_upgrade(hal::Connection& conn, const RelayAt& relay, int timeout_ms);

// An open byte stream to the relay positioned before its first frame.
Result<std::unique_ptr<hal::Connection>> relay_connect(const RelayAt& relay, int timeout_ms);

// Opens, reads the nonce, sends the role's first frame (proof, body and,
// with a signer, the signature of the statement) and reads the relay's
// answer. "E" answers become denied errors carrying the relay's text.
Result<std::unique_ptr<hal::Connection>> relay_dial(const RelayAt& relay, uint8_t role, std::span<const uint8_t> body,
                                                    const Identity* signer, uint8_t& answer_type,
                                                    std::vector<uint8_t>& answer);

// The same steps on a stream the caller already has open (a test relay, a
// front end); relay_dial is relay_connect followed by this.
Result<void> relay_open_exchange(hal::Connection& conn, const RelayAt& relay, uint8_t role,
                                 std::span<const uint8_t> body, const Identity* signer, uint8_t& answer_type,
                                 std::vector<uint8_t>& answer);

}  // namespace ovex::vistarune
