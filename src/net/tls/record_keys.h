// The protection of one direction of a TLS connection, and the record
// ciphers that use it: the AEAD records of both versions and TLS 1.2's
// AES-CBC with HMAC.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "hal/platform_host.h"
#include "hal/result.h"
#include "net/tls/key_schedule.h"

namespace ovex::net {

namespace mac_kind {
inline constexpr std::uint8_t sha1 = 1;
inline constexpr std::uint8_t sha256 = 2;
inline constexpr std::uint8_t sha384 = 3;
}  // namespace mac_kind

std::size_t mac_length(std::uint8_t kind);

struct RecordKeys {
    std::array<std::uint8_t, 32> key{};
    std::array<std::uint8_t, 12> iv{};
    Bytes secret;  // TLS 1.3: the traffic secret key and iv came from
    std::uint64_t sequence = 0;
    bool active = false;
    bool aes_gcm = false;
    bool aes256 = false;
    bool sha384 = false;
    bool cbc = false;
    std::uint8_t mac_kind = 0;
    std::array<std::uint8_t, 48> mac_key{};

    std::array<std::uint8_t, 12> record_nonce() const;
    Result<Bytes> open(ByteView associated_data, ByteView sealed) const;
    Bytes seal(ByteView associated_data, ByteView plaintext) const;
    // TLS 1.3: key and iv from the secret, sequence 0, active.
    void install_traffic_secret(ByteView traffic_secret);
};

Result<Bytes> aead_open_record(const RecordKeys& keys, const std::array<std::uint8_t, 12>& nonce,
                               ByteView associated_data, ByteView sealed);
Bytes aead_seal_record(const RecordKeys& keys, const std::array<std::uint8_t, 12>& nonce,
                       ByteView associated_data, ByteView plaintext);
Bytes record_mac(const RecordKeys& keys, std::uint8_t content_type, ByteView content);
Result<Bytes> cbc_open_record(const RecordKeys& keys, std::uint8_t content_type, ByteView body);
Bytes cbc_seal_record(hal::PlatformHost& host, const RecordKeys& keys, std::uint8_t content_type, ByteView plaintext);

}  // namespace ovex::net
