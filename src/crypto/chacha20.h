// The ChaCha20 stream cipher: 96-bit nonce, 32-bit block counter.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace ovex::crypto {

// The 64-byte keystream block for counter.
void chacha20_block(const std::array<std::uint8_t, 32>& key, const std::array<std::uint8_t, 12>& nonce,
                    std::uint32_t counter, std::uint8_t out[64]);

// XORs the keystream from block `counter` on into length bytes of data, in place.
// The counter wraps modulo 2^32 unchecked: keep messages far below 2^32 blocks.
void chacha20_xor(const std::array<std::uint8_t, 32>& key, const std::array<std::uint8_t, 12>& nonce,
                  std::uint32_t counter, std::uint8_t* data, std::size_t length);

namespace detail {
// chacha20_xor from `in` into `out`: the same buffer, or two that do not
// overlap (so a seal writes its output without first copying the input).
void chacha20_xor_to(const std::array<std::uint8_t, 32>& key, const std::array<std::uint8_t, 12>& nonce,
                     std::uint32_t counter, const std::uint8_t* in, std::uint8_t* out, std::size_t length);
// Blocks counter and counter + 1 into out[0..127], computed together (faster
// than two chacha20_block calls; the AEAD takes its Poly1305 key and first
// data block this way).
void chacha20_block_pair(const std::array<std::uint8_t, 32>& key, const std::array<std::uint8_t, 12>& nonce,
                         std::uint32_t counter, std::uint8_t out[128]);
// Up to sixteen blocks at any counters, block i into out[64 i..64 i + 63],
// in one vector pass where the processor has 512-bit vectors (then it costs
// about one block's latency: the AEAD takes its Poly1305 key and the
// message's tail this way). The rest of out may be overwritten.
bool chacha20_blocks_at_is_fast();
struct Poly1305Powers;
// chacha20_xor_to, and the block at extra_counter into extra_out; with 512-bit
// vectors and a whole 1024-byte chunk that block rides in the chunk's pass
// (the AEAD's Poly1305 key for messages of whole chunks), and then, given
// `powers`, so do the powers of the Poly1305 key in its first 16 bytes.
// With 256-bit vectors and at least 512 bytes it rides in the first 512-byte
// pass (see chacha20_xor_rides_block). Returns whether `powers` was filled.
bool chacha20_xor_with_block(const std::array<std::uint8_t, 32>& key, const std::array<std::uint8_t, 12>& nonce,
                             std::uint32_t counter, const std::uint8_t* in, std::uint8_t* out, std::size_t length,
                             std::uint32_t extra_counter, std::uint8_t extra_out[64],
                             Poly1305Powers* powers = nullptr);
struct Poly1305Scalar;
// chacha20_xor_to that absorbs the AEAD's ciphertext into mac as it goes:
// mac_in holds 512 bytes already written, directly followed by out. Each
// 512-byte pass c absorbs the 32 Poly1305 blocks at mac_in + 512 c; the last
// 512 bytes or fewer take four-block passes, each absorbing what the passes
// before it wrote. `absorbed` tells how many bytes of mac_in went in (none
// without 256-bit vectors, where this is chacha20_xor_to).
void chacha20_xor_absorbing(const std::array<std::uint8_t, 32>& key, const std::array<std::uint8_t, 12>& nonce,
                            std::uint32_t counter, const std::uint8_t* in, std::uint8_t* out, std::size_t length,
                            Poly1305Scalar& mac, const std::uint8_t* mac_in, std::size_t& absorbed);
// Whether chacha20_block_pair runs both blocks in one 256-bit pass.
bool chacha20_pair_is_fast();
// Whether chacha20_xor_with_block makes its block inside a vector pass for a
// message of `length` bytes on a processor without 512-bit vectors.
bool chacha20_xor_rides_block(std::size_t length);
void chacha20_blocks_at(const std::array<std::uint8_t, 32>& key, const std::array<std::uint8_t, 12>& nonce,
                        const std::uint32_t* counters, std::size_t count, std::uint8_t out[1024]);
// The same, and the block at extra_counter into extra_out, made in scalar
// registers beside the vector pass so it is ready before the pass ends (the
// AEAD's Poly1305 key, whose set-up then overlaps the pass).
void chacha20_blocks_at(const std::array<std::uint8_t, 32>& key, const std::array<std::uint8_t, 12>& nonce,
                        const std::uint32_t* counters, std::size_t count, std::uint8_t out[1024],
                        std::uint32_t extra_counter, std::uint8_t extra_out[64]);
}  // namespace detail

}  // namespace ovex::crypto
