// The ChaCha20-Poly1305 AEAD: 32-byte key, 12-byte nonce, 16-byte tag.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "hal/result.h"

namespace ovex::crypto {

// Appends zero bytes until the length is a multiple of 16.
void aead_pad16(std::vector<std::uint8_t>& buffer);

// Appends value as 8 little-endian bytes.
void append_u64le(std::vector<std::uint8_t>& buffer, std::uint64_t value);

// aead_seal into the caller's plaintext.size() + 16 bytes at sealed, with no
// allocation; the plaintext may lie at sealed itself (sealing in place) but
// must not overlap it otherwise.
void aead_seal_into(const std::array<std::uint8_t, 32>& key, const std::array<std::uint8_t, 12>& nonce,
                    std::span<const std::uint8_t> associated_data, std::span<const std::uint8_t> plaintext,
                    std::uint8_t* sealed);

// Ciphertext (as long as the plaintext) followed by the tag. The caller keeps
// every nonce unique under a key.
std::vector<std::uint8_t> aead_seal(const std::array<std::uint8_t, 32>& key, const std::array<std::uint8_t, 12>& nonce,
                                    std::span<const std::uint8_t> associated_data,
                                    std::span<const std::uint8_t> plaintext);

// The plaintext of a sealed message, or corrupt "ciphertext too short" (under
// 16 bytes) or denied "authentication tag mismatch". No plaintext on failure.
Result<std::vector<std::uint8_t>> aead_open(const std::array<std::uint8_t, 32>& key,
                                            const std::array<std::uint8_t, 12>& nonce,
                                            std::span<const std::uint8_t> associated_data,
                                            std::span<const std::uint8_t> sealed);

}  // namespace ovex::crypto
