// The AES block cipher: key schedules and single-block encryption and
// decryption for 128-, 192- and 256-bit keys, plus the AES-NI counter-mode
// routine behind GCM.
//
// The portable code computes the S-box arithmetically (inversion in GF(2^8)
// on packed bytes, then the affine map), so no memory access depends on key
// or data.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace ovex::crypto {

// Expanded keys: round key 0 is the cipher key (or its first 16 bytes);
// round key r occupies bytes 16r .. 16r+15. The same bytes serve the
// portable functions and the AES-NI routine.
struct AesKey128 {
    static constexpr int rounds = 10;
    alignas(16) std::uint8_t rk[16 * 11];
};
struct AesKey192 {
    static constexpr int rounds = 12;
    alignas(16) std::uint8_t rk[16 * 13];
};
struct AesKey256 {
    static constexpr int rounds = 14;
    alignas(16) std::uint8_t rk[16 * 15];
};

AesKey128 aes128_key_schedule(std::span<const std::uint8_t, 16> key);
AesKey192 aes192_key_schedule(std::span<const std::uint8_t, 24> key);
AesKey256 aes256_key_schedule(std::span<const std::uint8_t, 32> key);

// One block; out may equal in.
void aes128_encrypt_block(const AesKey128& key, const std::uint8_t in[16], std::uint8_t out[16]);
void aes192_encrypt_block(const AesKey192& key, const std::uint8_t in[16], std::uint8_t out[16]);
void aes256_encrypt_block(const AesKey256& key, const std::uint8_t in[16], std::uint8_t out[16]);
void aes128_decrypt_block(const AesKey128& key, const std::uint8_t in[16], std::uint8_t out[16]);
void aes192_decrypt_block(const AesKey192& key, const std::uint8_t in[16], std::uint8_t out[16]);
void aes256_decrypt_block(const AesKey256& key, const std::uint8_t in[16], std::uint8_t out[16]);

// Counter-mode keystream with AES-NI, eight blocks in flight: for each of
// `blocks` whole blocks the 32-bit big-endian counter in the last four bytes
// of `counter` is incremented (wrapping, bytes 0..11 untouched), encrypted
// and XORed into the input. On return `counter` holds the last value used.
// rounds is 10 or 14. Only call it when cpu_features().aes_clmul is set.
void aes_ctr32_aesni(const std::uint8_t* round_keys, int rounds, std::uint8_t counter[16],
                     const std::uint8_t* in, std::uint8_t* out, std::size_t blocks);

namespace detail {
// Hardware helpers for GCM's per-message work; same results as the portable
// functions. Only call them when cpu_features().aes_clmul is set.
AesKey128 aes128_key_schedule_aesni(std::span<const std::uint8_t, 16> key);
AesKey256 aes256_key_schedule_aesni(std::span<const std::uint8_t, 32> key);
void aes_encrypt_block_aesni(const std::uint8_t* round_keys, int rounds, const std::uint8_t in[16],
                             std::uint8_t out[16]);
// SubWord of the key schedule through AESENCLAST.
std::uint32_t aes_sub_word_aesni(std::uint32_t w);
}  // namespace detail

}  // namespace ovex::crypto
