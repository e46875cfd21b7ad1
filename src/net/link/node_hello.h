// The node hello: on a plain link, both ends prove that they hold a shared
// token (without sending it) and agree a fresh session key for a SecureLink
// from random values chosen by both.
//
// Initiator: type 112, Ni (16 random bytes) + hello sealed under the link key.
// Responder: type 113, Nr + answer sealed under the link key, or type 127, a
// refusal (kind byte, 64-bit text length, text).
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "hal/platform_host.h"
#include "hal/result.h"
#include "net/link/node_link.h"

namespace ovex {

inline constexpr std::uint8_t kHelloType = 112;
inline constexpr std::uint8_t kHelloAnswerType = 113;
inline constexpr std::uint8_t kHelloRefusalType = 127;
inline constexpr std::uint32_t kHelloWaitMs = 15000;

// The token stretched into the key that seals the hello messages.
SessionKey derive_link_key(std::string_view token);
SessionKey session_key(const SessionKey& link_key, std::span<const std::uint8_t> ni, std::span<const std::uint8_t> nr);

Result<SessionKey> node_hello_initiate(Link& link, const std::string& token, hal::PlatformHost& host,
                                       const std::uint64_t own_values[2], std::uint64_t peer_values[2],
                                       std::vector<std::uint8_t>& peer_extra, std::span<const std::uint8_t> own_extra);

Result<SessionKey> node_hello_respond_tokens(Link& link, const std::vector<std::string>& tokens, hal::PlatformHost& host,
                                             const std::uint64_t own_values[2], std::uint64_t peer_values[2],
                                             std::vector<std::uint8_t>& peer_extra,
                                             std::span<const std::uint8_t> own_extra);

Result<SessionKey> node_hello_respond(Link& link, const std::string& token, hal::PlatformHost& host,
                                      const std::uint64_t own_values[2], std::uint64_t peer_values[2],
                                      std::vector<std::uint8_t>& peer_extra, std::span<const std::uint8_t> own_extra);

}  // namespace ovex
