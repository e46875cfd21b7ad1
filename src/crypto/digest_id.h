// The digest a signature scheme or nonce derivation names: 0 SHA-256,
// 1 SHA-384, 2 SHA-512; any other value acts as SHA-512.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace ovex::crypto {

using DigestId = int;
inline constexpr DigestId kSha256 = 0;
inline constexpr DigestId kSha384 = 1;
inline constexpr DigestId kSha512 = 2;

// 32, 48 or 64.
std::size_t digest_length(DigestId id);
std::vector<std::uint8_t> digest_by_id(DigestId id, std::span<const std::uint8_t> data);
// HMAC with that digest (block 64 bytes for SHA-256, 128 for the others).
std::vector<std::uint8_t> hmac_by_id(DigestId id, std::span<const std::uint8_t> key,
                                     std::span<const std::uint8_t> message);

}  // namespace ovex::crypto
