/*
 * Runs the AES block functions in CBC and counter mode over caller-supplied buffers. Each public
 * function checks its arguments first, then hands a generic lambda to with_key, which expands the
 * key for its size and passes back matching encrypt and decrypt callables. The mode loops are
 * therefore written once for the three key sizes. No state outlives a call: the chaining or
 * counter block is a local copy, and the caller's IV is not updated.
 */
#include "crypto/aes_modes.h"

#include <algorithm>
#include <cstring>

#include "crypto/aes.h"

namespace ovex::crypto {
namespace {

// Calls fn(enc, dec) once with the expanded key, or returns false without calling it when the size
// is unsupported. The callables refer to the local k, so fn must not keep them after it returns.
template <class Fn>
bool with_key(std::span<const std::uint8_t> key, Fn fn) {
    switch (key.size()) {
        case 16: {
            const AesKey128 k = aes128_key_schedule(key.first<16>());
            fn([&](const std::uint8_t* in, std::uint8_t* out) { aes128_encrypt_block(k, in, out); },
               [&](const std::uint8_t* in, std::uint8_t* out) { aes128_decrypt_block(k, in, out); });
            return true;
        }
        case 24: {
            const AesKey192 k = aes192_key_schedule(key.first<24>());
            fn([&](const std::uint8_t* in, std::uint8_t* out) { aes192_encrypt_block(k, in, out); },
               [&](const std::uint8_t* in, std::uint8_t* out) { aes192_decrypt_block(k, in, out); });
            return true;
        }
        case 32: {
            const AesKey256 k = aes256_key_schedule(key.first<32>());
            fn([&](const std::uint8_t* in, std::uint8_t* out) { aes256_encrypt_block(k, in, out); },
               [&](const std::uint8_t* in, std::uint8_t* out) { aes256_decrypt_block(k, in, out); });
            return true;
        }
        default:
            return false;
    }
}

bool cbc_args_ok(std::span<const std::uint8_t> key, std::span<const std::uint8_t> iv,
                 std::span<const std::uint8_t> input, std::span<std::uint8_t> output) {
    // An empty input passes: the modes then return true and write nothing.
    return (key.size() == 16 || key.size() == 24 || key.size() == 32) && iv.size() == 16 &&
           input.size() % 16 == 0 && output.size() >= input.size();
}

}  // namespace

bool aes_cbc_encrypt(std::span<const std::uint8_t> key, std::span<const std::uint8_t> iv,
                     std::span<const std::uint8_t> input, std::span<std::uint8_t> output) {
    if (!cbc_args_ok(key, iv, input, output)) return false;
    return with_key(key, [&](auto enc, auto) {
        std::uint8_t chain[16];
        std::memcpy(chain, iv.data(), 16);
        for (std::size_t off = 0; off < input.size(); off += 16) {
            for (int i = 0; i < 16; ++i) chain[i] ^= input[off + i];
            // Encrypts in place; the result is both the ciphertext block and the value XORed into
            // the next plaintext block.
            enc(chain, chain);
            std::memcpy(output.data() + off, chain, 16);
        }
    });
}

bool aes_cbc_decrypt(std::span<const std::uint8_t> key, std::span<const std::uint8_t> iv,
                     std::span<const std::uint8_t> input, std::span<std::uint8_t> output) {
    if (!cbc_args_ok(key, iv, input, output)) return false;
    return with_key(key, [&](auto, auto dec) {
        std::uint8_t chain[16], block[16], plain[16];
        std::memcpy(chain, iv.data(), 16);
        for (std::size_t off = 0; off < input.size(); off += 16) {
            // Read the ciphertext block before writing: the output may be the input.
            std::memcpy(block, input.data() + off, 16);
            dec(block, plain);
            for (int i = 0; i < 16; ++i) output[off + i] = plain[i] ^ chain[i];
            // The saved ciphertext, not the input buffer, becomes the next chain value, because an
            // in-place call has just overwritten that block.
            std::memcpy(chain, block, 16);
        }
    });
}

bool aes_ctr_xor(std::span<const std::uint8_t> key, std::span<const std::uint8_t> iv,
                 std::span<const std::uint8_t> input, std::span<std::uint8_t> output) {
    // Checked here and not left to with_key, so that a bad key also reaches the zeroing below.
    const bool key_ok = key.size() == 16 || key.size() == 24 || key.size() == 32;
    if (!key_ok || output.size() < input.size()) {
        std::fill_n(output.data(), std::min(input.size(), output.size()), std::uint8_t{0});
        return false;
    }
    return with_key(key, [&](auto enc, auto) {
        std::uint8_t ctr[16] = {};
        std::memcpy(ctr, iv.data(), std::min<std::size_t>(iv.size(), 16));
        std::uint8_t ks[16];
        for (std::size_t off = 0; off < input.size(); off += 16) {
            // The counter is encrypted before it is incremented, so the first keystream block
            // comes from the IV block itself.
            enc(ctr, ks);
            // The last block may be partial: for 20 bytes the second pass has n = 4 and the other
            // 12 keystream bytes are dropped.
            const std::size_t n = std::min<std::size_t>(16, input.size() - off);
            for (std::size_t i = 0; i < n; ++i) output[off + i] = input[off + i] ^ ks[i];
            // Carries from byte 15 towards byte 0 and stops at the first byte that doesn't wrap:
            // ..00 ff becomes ..01 00. A counter of all ff bytes wraps to zero.
            for (int i = 15; i >= 0; --i)
                if (++ctr[i] != 0) break;
        }
    });
}

}  // namespace ovex::crypto
