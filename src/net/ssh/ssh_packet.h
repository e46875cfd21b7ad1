// SSH binary packets (RFC 4253 section 6) in the clear and under the three
// authenticated ciphers: chacha20-poly1305@openssh.com, aes256-gcm@openssh.com
// and aes128-gcm@openssh.com. No MAC and no compression are ever used.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "hal/platform_host.h"
#include "hal/result.h"
#include "net/ssh/ssh_wire.h"

namespace ovex::net {

// Packets longer than this are refused before any buffer is made for them.
inline constexpr std::uint32_t kSshMaxPacketLength = 1048576;

// One direction of a session's packet protection.
struct SshCipherState {
    std::string cipher;  // empty until the first NEWKEYS
    Bytes key;           // 64 bytes for chacha20-poly1305, 32 or 16 for AES-GCM
    Bytes iv;            // 12 bytes for AES-GCM (4 fixed, 8 counting), else empty
    std::uint32_t sequence = 0;
    bool active = false;

    // The sequence number runs on unchanged.
    void install(std::string name, Bytes new_key, Bytes new_iv);
};

std::size_t cipher_key_size(std::string_view cipher);
bool is_gcm_cipher(std::string_view cipher);

// The bytes to send for one payload; the sequence number grows by one.
Bytes seal_packet(SshCipherState& direction, std::span<const std::uint8_t> payload, hal::PlatformHost& host);
// Bytes still to read after the 4 length bytes (tag included).
Result<std::size_t> read_packet_length(const SshCipherState& direction, std::span<const std::uint8_t, 4> first);
// Checks and decrypts one packet and gives its payload.
Result<Bytes> open_packet(SshCipherState& direction, std::span<const std::uint8_t, 4> first,
                          std::span<const std::uint8_t> rest);
Result<Bytes> strip_padding(std::span<const std::uint8_t> body);

}  // namespace ovex::net
