/*
 * Derives key bytes from a password and salt, 32 at a time. The password becomes two SHA-256
 * states, each having absorbed one padded key block, and every output block starts from copies of
 * them. The first HMAC of a block goes through the ordinary hash calls; later ones load the saved
 * state words and run the compression function directly on a prepadded block.
 */
#include "crypto/pbkdf2.h"

#include <cstring>

#include "crypto/sha256.h"

namespace ovex::crypto {

namespace {

void put_be32(std::uint8_t* p, std::uint32_t v) {
    p[0] = std::uint8_t(v >> 24);
    p[1] = std::uint8_t(v >> 16);
    p[2] = std::uint8_t(v >> 8);
    p[3] = std::uint8_t(v);
}

void wipe(void* p, std::size_t n) {
    // Volatile keeps the compiler from dropping these stores when the buffer is not read again.
    volatile std::uint8_t* v = static_cast<volatile std::uint8_t*>(p);
    while (n--) *v++ = 0;
}

}  // namespace

void pbkdf2_sha256(std::span<const std::uint8_t> password, std::span<const std::uint8_t> salt,
                   std::uint32_t iterations, std::uint8_t* out, std::size_t out_length) {
    std::uint8_t key[64] = {};
    // A password of exactly 64 bytes is used as is; shorter ones keep the zero fill.
    if (password.size() > 64) {
        auto d = sha256(password);
        std::memcpy(key, d.data(), d.size());
    } else if (!password.empty()) {
        std::memcpy(key, password.data(), password.size());
    }
    // The two padded key blocks are absorbed once for the whole call.
    std::uint8_t pad[64];
    Sha256 inner, outer;
    for (int i = 0; i < 64; ++i) pad[i] = key[i] ^ 0x36;
    inner.init();
    inner.update(pad, 64);
    for (int i = 0; i < 64; ++i) pad[i] = key[i] ^ 0x5c;
    outer.init();
    outer.update(pad, 64);
    wipe(key, sizeof key);
    wipe(pad, sizeof pad);

    // Every later HMAC hashes exactly 32 bytes after a pad block, so its
    // final block is fixed apart from the digest: 32 bytes, 0x80, zeros and
    // the bit length of 96 bytes. Each iteration is then two compressions.
    std::uint8_t block[64] = {};
    block[32] = 0x80;
    block[62] = 0x03;  // 768 bits

    std::size_t written = 0;
    for (std::uint32_t index = 1; written < out_length; ++index) {
        std::uint8_t counter[4];
        put_be32(counter, index);
        // Work on a copy, since inner must stay at the pad state for the rounds below and later
        // blocks.
        Sha256 c = inner;
        c.update(salt.data(), salt.size());
        c.update(counter, 4);
        std::uint8_t u[32];
        c.final(u);
        c = outer;
        c.update(u, 32);
        c.final(u);

        std::uint8_t t[32];
        std::memcpy(t, u, 32);
        // Starts at 1 because u already holds the first HMAC.
        for (std::uint32_t it = 1; it < iterations; ++it) {
            std::memcpy(block, u, 32);
            Sha256 h;
            std::memcpy(h.state, inner.state, sizeof h.state);
            h.transform(block);
            // The inner digest replaces only bytes 0 to 31, so the padding after it serves the
            // outer hash too.
            for (int i = 0; i < 8; ++i) put_be32(block + 4 * i, h.state[i]);
            std::memcpy(h.state, outer.state, sizeof h.state);
            h.transform(block);
            for (int i = 0; i < 8; ++i) {
                put_be32(u + 4 * i, h.state[i]);
            }
            for (int i = 0; i < 32; ++i) t[i] ^= u[i];
        }
        // For out_length 40, the passes take 32 and then 8 bytes.
        std::size_t take = out_length - written < 32 ? out_length - written : 32;
        std::memcpy(out + written, t, take);
        written += take;
        wipe(t, sizeof t);
        wipe(u, sizeof u);
    }
    wipe(block, sizeof block);
    wipe(&inner, sizeof inner);
    wipe(&outer, sizeof outer);
}

}  // namespace ovex::crypto
