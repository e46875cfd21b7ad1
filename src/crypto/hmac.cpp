/*
 * Computes HMAC with two hashes: the inner one covers the key block XORed with 0x36 and the
 * message, the outer one the key block XORed with 0x5c and the inner digest. One context serves
 * both, so init must run before each.
 */
#include "crypto/hmac.h"

#include <cstring>

#include "crypto/sha256.h"

namespace ovex::crypto {

std::array<std::uint8_t, 32> hmac_sha256(std::span<const std::uint8_t> key,
                                         std::span<const std::uint8_t> message) {
    std::uint8_t block[64] = {};
    // A 65-byte key is replaced by its 32-byte hash, while a 64-byte key fills the block exactly;
    // shorter ones keep the zeros behind them.
    if (key.size() > 64) {
        auto d = sha256(key);
        std::memcpy(block, d.data(), d.size());
    } else if (!key.empty()) {
        std::memcpy(block, key.data(), key.size());
    }
    std::uint8_t pad[64];
    for (int i = 0; i < 64; ++i) pad[i] = block[i] ^ 0x36;
    Sha256 ctx;
    ctx.init();
    ctx.update(pad, 64);
    ctx.update(message.data(), message.size());
    std::uint8_t inner[32];
    ctx.final(inner);

    for (int i = 0; i < 64; ++i) pad[i] = block[i] ^ 0x5c;
    ctx.init();
    ctx.update(pad, 64);
    ctx.update(inner, 32);
    std::array<std::uint8_t, 32> tag;
    ctx.final(tag.data());

    // The key block and pads are derived from the key: leave none on the stack.
    volatile std::uint8_t* wipe = block;
    // Plain stores to arrays about to go out of scope could be optimised away, hence the volatile
    // pointer.
    for (int i = 0; i < 64; ++i) wipe[i] = 0;
    wipe = pad;
    for (int i = 0; i < 64; ++i) wipe[i] = 0;
    return tag;
}

std::array<std::uint8_t, 32> hmac_sha256(std::string_view key, std::string_view message) {
    return hmac_sha256(
        std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(key.data()), key.size()),
        std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(message.data()), message.size()));
}

}  // namespace ovex::crypto
