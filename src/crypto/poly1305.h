// The Poly1305 one-time authenticator.
#pragma once

#include <array>
#include <cstdint>
#include <span>

namespace ovex::crypto {

// The 16-byte tag of message under a one-time 32-byte key (r, then s).
std::array<std::uint8_t, 16> poly1305(const std::array<std::uint8_t, 32>& key,
                                      std::span<const std::uint8_t> message);

// The tag of the AEAD's MAC input, ad and ciphertext each zero-padded to 16
// bytes, then their lengths as two little-endian 64-bit numbers, read in
// place instead of copied together.
std::array<std::uint8_t, 16> poly1305_aead(const std::array<std::uint8_t, 32>& key,
                                           std::span<const std::uint8_t> ad,
                                           std::span<const std::uint8_t> ciphertext);

namespace detail {
struct Poly1305Powers;
// poly1305_aead with the key read in place from the cipher's output, and
// the key's powers, when given, as the cipher made them.
std::array<std::uint8_t, 16> poly1305_aead(const std::uint8_t key[32], std::span<const std::uint8_t> ad,
                                           std::span<const std::uint8_t> ciphertext,
                                           const Poly1305Powers* powers = nullptr);

// The AEAD's MAC in steps, for a cipher pass that absorbs ciphertext as it
// goes: a state from poly1305_scalar_start (poly1305_step.h), data absorbed
// zero-padded to whole blocks, then the lengths block and the tag.
struct Poly1305Scalar;
void poly1305_absorb_padded(Poly1305Scalar& st, const std::uint8_t key[32], std::span<const std::uint8_t> data);
std::array<std::uint8_t, 16> poly1305_aead_close(Poly1305Scalar& st, const std::uint8_t key[32],
                                                 std::uint64_t ad_length, std::uint64_t text_length);

// The same tag through 26-bit limbs one block at a time, never the vector
// paths: the form those share their limbs with, kept as an independent
// second computation to test the base-2^64 path against.
std::array<std::uint8_t, 16> poly1305_radix26(const std::array<std::uint8_t, 32>& key,
                                              std::span<const std::uint8_t> message);
}  // namespace detail

}  // namespace ovex::crypto
