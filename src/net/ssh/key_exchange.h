// SSH key exchange (RFC 4253 sections 7 and 8) with Curve25519 (RFC 8731) or
// ECDH on the NIST curves (RFC 5656): negotiation, the exchange hash and the
// key derivation. SshSession::key_exchange drives it.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "hal/result.h"
#include "net/ssh/ssh_session.h"

namespace ovex::net {

// Appended to the first KEXINIT's key-exchange list only; never negotiated.
inline constexpr const char* kStrictKexClient = "kex-strict-c-v00@openssh.com";
inline constexpr const char* kStrictKexServer = "kex-strict-s-v00@openssh.com";

// The first name of the client's list that the server's list holds.
Result<std::string> negotiate_algorithm(const SshSession& session, std::string_view client_list,
                                        std::string_view server_list, const std::string& label);
Bytes exchange_hash(std::string_view kex, std::span<const std::uint8_t> input);
Bytes derive_key(std::string_view kex, std::span<const std::uint8_t> shared_secret, std::span<const std::uint8_t> h,
                 std::span<const std::uint8_t> session_id, char letter, std::size_t length);
// 12 bytes for AES-GCM, none for chacha20-poly1305.
Bytes derive_iv(std::string_view kex, std::span<const std::uint8_t> shared_secret, std::span<const std::uint8_t> h,
                std::span<const std::uint8_t> session_id, char letter, std::string_view cipher);
bool name_list_holds(std::string_view list, std::string_view name);

}  // namespace ovex::net
