// Node links: typed messages between two processes of the system over one
// byte stream, as frames "OVXN", type, little-endian 32-bit length, payload.
// A PlainLink sends frames as they are; a SecureLink seals every message
// with ChaCha20-Poly1305 under a session key from the node hello, numbers
// them per direction and may deflate large ones.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "hal/connection.h"

namespace ovex {

// Frames longer than this are refused by readers (exactly this is accepted).
inline constexpr std::uint32_t kMaxFramePayload = 268435456;

class Link {
public:
    virtual ~Link() = default;
    virtual bool send(std::uint8_t type, std::span<const std::uint8_t> payload) = 0;
    // timeout_ms 0: only when a frame is ready.
    virtual bool receive(std::uint8_t& type, std::vector<std::uint8_t>& payload, std::uint32_t timeout_ms) = 0;
    virtual std::string describe() = 0;
    virtual void set_compress(bool on) = 0;
};

using SessionKey = std::array<std::uint8_t, 32>;

std::unique_ptr<Link> make_plain_link(std::shared_ptr<hal::Connection> connection);
std::unique_ptr<Link> make_secure_link(std::shared_ptr<hal::Connection> connection, const SessionKey& key,
                                       bool initiator);

bool write_frame(hal::Connection& connection, std::uint8_t type, std::span<const std::uint8_t> payload);
bool read_frame(hal::Connection& connection, std::uint8_t& type, std::vector<std::uint8_t>& payload,
                std::uint32_t timeout_ms);

// The 0x7D form of a plaintext (size, then raw DEFLATE at level 1); true when
// it saves more than about a tenth.
bool compress_message(std::span<const std::uint8_t> plaintext, std::vector<std::uint8_t>& out);

}  // namespace ovex
