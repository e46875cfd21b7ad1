// AES in CBC (no padding) and CTR (128-bit big-endian counter) modes, for
// 16-, 24- and 32-byte keys. Both always run the portable block functions.
#pragma once

#include <cstdint>
#include <span>

namespace ovex::crypto {

// False, with nothing written, when the key is not 16, 24 or 32 bytes, the
// IV is not 16 bytes, the input is not a whole number of blocks or the
// output is shorter than the input. Otherwise the first input-length bytes of
// the output are written. The output may be the input buffer.
[[nodiscard]] bool aes_cbc_encrypt(std::span<const std::uint8_t> key, std::span<const std::uint8_t> iv,
                                   std::span<const std::uint8_t> input, std::span<std::uint8_t> output);
[[nodiscard]] bool aes_cbc_decrypt(std::span<const std::uint8_t> key, std::span<const std::uint8_t> iv,
                                   std::span<const std::uint8_t> input, std::span<std::uint8_t> output);

// XORs the keystream into input-length bytes of the output (which may be the
// input). The counter block is the IV's first 16 bytes, or the IV followed
// by zero bytes when shorter. False when the key is not 16, 24 or 32 bytes or
// the output is too short; the output's first input-length bytes (as far as
// it reaches) are then zeroed, so a caller that encrypts in place never sends
// its plaintext on as ciphertext.
[[nodiscard]] bool aes_ctr_xor(std::span<const std::uint8_t> key, std::span<const std::uint8_t> iv,
                               std::span<const std::uint8_t> input, std::span<std::uint8_t> output);

}  // namespace ovex::crypto
