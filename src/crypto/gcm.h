// AES-GCM with a 96-bit nonce and a 16-byte tag, for AES-128 and AES-256.
// AES-NI and PCLMULQDQ carry the whole blocks when the processor has them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "crypto/aes.h"

namespace ovex::crypto {

// The GHASH state: the subkey H and the accumulator Y, each as two 64-bit
// halves of the 16-byte value in big-endian order (h[0] = bytes 0-7).
struct Ghash {
    std::uint64_t h[2] = {0, 0};
    std::uint64_t y[2] = {0, 0};
};

// Ciphertext followed by the tag (plaintext length + 16). Cannot fail.
std::vector<std::uint8_t> aes128_gcm_seal(std::span<const std::uint8_t, 16> key,
                                          std::span<const std::uint8_t, 12> nonce,
                                          std::span<const std::uint8_t> aad,
                                          std::span<const std::uint8_t> plaintext);
std::vector<std::uint8_t> aes256_gcm_seal(std::span<const std::uint8_t, 32> key,
                                          std::span<const std::uint8_t, 12> nonce,
                                          std::span<const std::uint8_t> aad,
                                          std::span<const std::uint8_t> plaintext);

// True with the plaintext in `out` (resized to sealed length - 16). False when
// the sealed message is shorter than 16 bytes or the tag does not match;
// `out` is then untouched.
bool aes128_gcm_open(std::span<const std::uint8_t, 16> key, std::span<const std::uint8_t, 12> nonce,
                     std::span<const std::uint8_t> aad, std::span<const std::uint8_t> sealed,
                     std::vector<std::uint8_t>& out);
bool aes256_gcm_open(std::span<const std::uint8_t, 32> key, std::span<const std::uint8_t, 12> nonce,
                     std::span<const std::uint8_t> aad, std::span<const std::uint8_t> sealed,
                     std::vector<std::uint8_t>& out);

// An AES-GCM key made ready once: the round keys, the GHASH subkey H and,
// with carry-less multiplication, H^2..H^4, reused for every message sealed
// or opened under it. A plain value; safe to share between threads.
class AesGcmKey {
public:
    static AesGcmKey aes128(std::span<const std::uint8_t, 16> key);
    static AesGcmKey aes256(std::span<const std::uint8_t, 32> key);

    // As aes128_gcm_seal / aes256_gcm_seal.
    std::vector<std::uint8_t> seal(std::span<const std::uint8_t, 12> nonce, std::span<const std::uint8_t> aad,
                                   std::span<const std::uint8_t> plaintext) const;
    // As aes128_gcm_open / aes256_gcm_open.
    bool open(std::span<const std::uint8_t, 12> nonce, std::span<const std::uint8_t> aad,
              std::span<const std::uint8_t> sealed, std::vector<std::uint8_t>& out) const;

    // H^1..H^4 as (hi, lo) pairs; only filled where carry-less multiplication
    // was present when the key was made.
    struct Subkey {
        std::uint64_t powers[4][2] = {};
        bool have_powers = false;
    };

private:
    AesKey128 k128_{};
    AesKey256 k256_{};
    bool wide_ = false;
    Subkey h_;
};

// Building blocks, exposed for tests.
// Counter mode from J0 (the first keystream block is E(K, inc32(J0))).
void gcm_ctr_aes128(const AesKey128& key, const std::uint8_t j0[16], const std::uint8_t* in,
                    std::uint8_t* out, std::size_t len);
void gcm_ctr_aes256(const AesKey256& key, const std::uint8_t j0[16], const std::uint8_t* in,
                    std::uint8_t* out, std::size_t len);
void gcm_tag_aes128(const AesKey128& key, const std::uint8_t j0[16], std::span<const std::uint8_t> aad,
                    std::span<const std::uint8_t> ciphertext, std::uint8_t tag[16]);
void gcm_tag_aes256(const AesKey256& key, const std::uint8_t j0[16], std::span<const std::uint8_t> aad,
                    std::span<const std::uint8_t> ciphertext, std::uint8_t tag[16]);
// Absorbs a span; a final partial block is padded with zeros.
void ghash(Ghash& state, std::span<const std::uint8_t> data);
// Absorbs one block with the portable multiply.
void ghash_block(Ghash& state, const std::uint8_t block[16]);
// X times H in GF(2^128), constant time; x is (hi, lo) as in Ghash.
void gf128_mul(std::uint64_t x[2], const Ghash& state);

namespace detail {
// Whole blocks with carry-less multiplication; only when aes_clmul is set.
void ghash_clmul(const std::uint64_t h[2], std::uint64_t y[2], const std::uint8_t* data,
                 std::size_t blocks);
// H^1..H^4 of h, and the same absorption from them.
void ghash_powers_clmul(const std::uint64_t h[2], std::uint64_t powers[4][2]);
void ghash_clmul_powers(const std::uint64_t powers[4][2], std::uint64_t y[2], const std::uint8_t* data,
                        std::size_t blocks);
}  // namespace detail

}  // namespace ovex::crypto
