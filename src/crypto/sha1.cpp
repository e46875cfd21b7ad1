/*
 * Hashes a byte stream with SHA-1 in 64-byte blocks. update folds complete blocks into the
 * five-word state through compress and keeps the remainder in buffer, where total % 64 tells how
 * many bytes are waiting. final pads through that same update and writes the state out big-endian,
 * so init has to run before the first update, and again after final before a new message.
 */
#include "crypto/sha1.h"

#include <cstring>

namespace ovex::crypto {

namespace {

inline std::uint32_t rotl(std::uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

inline std::uint32_t load_be32(const std::uint8_t* p) {
    return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) |
           std::uint32_t(p[3]);
}

void compress(std::uint32_t st[5], const std::uint8_t* block) {
    std::uint32_t w[80];
    for (int i = 0; i < 16; ++i) w[i] = load_be32(block + 4 * i);
    // Later words mix four earlier ones: w[16] is w[13] ^ w[8] ^ w[2] ^ w[0], rotated left by one.
    for (int i = 16; i < 80; ++i) w[i] = rotl(w[i - 3] ^ w[i - 8] ^ w[i - 14] ^ w[i - 16], 1);
    std::uint32_t a = st[0], b = st[1], c = st[2], d = st[3], e = st[4];
    for (int i = 0; i < 80; ++i) {
        std::uint32_t f, k;
        if (i < 20) {
            // Takes the bit of c where b is set and the bit of d where it is clear.
            f = d ^ (b & (c ^ d));
            k = 0x5a827999;
        } else if (i < 40) {
            f = b ^ c ^ d;
            k = 0x6ed9eba1;
        } else if (i < 60) {
            // Bitwise majority of b, c and d.
            f = (b & c) | (d & (b | c));
            k = 0x8f1bbcdc;
        } else {
            f = b ^ c ^ d;
            k = 0xca62c1d6;
        }
        std::uint32_t t = rotl(a, 5) + f + e + k + w[i];
        e = d;
        d = c;
        c = rotl(b, 30);
        b = a;
        a = t;
    }
    st[0] += a; st[1] += b; st[2] += c; st[3] += d; st[4] += e;
}

}  // namespace

void Sha1::init() {
    state[0] = 0x67452301;
    state[1] = 0xefcdab89;
    state[2] = 0x98badcfe;
    state[3] = 0x10325476;
    state[4] = 0xc3d2e1f0;
    total = 0;
    std::memset(buffer, 0, sizeof buffer);
}

void Sha1::transform(const std::uint8_t block[64]) { compress(state, block); }

void Sha1::update(const void* data, std::size_t len) {
    const auto* p = static_cast<const std::uint8_t*>(data);
    std::size_t used = static_cast<std::size_t>(total % 64);
    total += len;
    if (used) {
        if (len < 64 - used) {
            // An empty input may come with a null pointer, which memcpy must not see.
            if (len) std::memcpy(buffer + used, p, len);
            return;
        }
        std::memcpy(buffer + used, p, 64 - used);
        compress(state, buffer);
        p += 64 - used;
        len -= 64 - used;
    }
    for (; len >= 64; p += 64, len -= 64) compress(state, p);
    if (len) std::memcpy(buffer, p, len);
}

void Sha1::final(std::uint8_t out[20]) {
    // Taken before padding, because update adds the padding to total as well.
    std::uint64_t bits = total * 8;
    std::size_t used = static_cast<std::size_t>(total % 64);
    static constexpr std::uint8_t pad[64] = {0x80};
    // Leaves exactly 8 bytes for the length: 3 waiting bytes get 53 of padding, while 60 get 60
    // and run into a second block.
    update(pad, used < 56 ? 56 - used : 120 - used);
    std::uint8_t len_be[8];
    for (int i = 0; i < 8; ++i) len_be[i] = std::uint8_t(bits >> (56 - 8 * i));
    update(len_be, 8);
    for (int i = 0; i < 5; ++i) {
        out[4 * i] = std::uint8_t(state[i] >> 24);
        out[4 * i + 1] = std::uint8_t(state[i] >> 16);
        out[4 * i + 2] = std::uint8_t(state[i] >> 8);
        out[4 * i + 3] = std::uint8_t(state[i]);
    }
}

std::array<std::uint8_t, 20> sha1(std::span<const std::uint8_t> data) {
    Sha1 ctx;
    ctx.init();
    ctx.update(data.data(), data.size());
    std::array<std::uint8_t, 20> out;
    ctx.final(out.data());
    return out;
}

std::array<std::uint8_t, 20> sha1(std::string_view data) {
    return sha1(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(data.data()), data.size()));
}

}  // namespace ovex::crypto
