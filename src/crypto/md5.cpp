/*
 * Computes an MD5 digest in one call. Whole 64-byte blocks are compressed straight from the
 * caller's memory; the leftover bytes are copied into a zeroed buffer, padded and compressed as
 * one or two last blocks. Four 32-bit words carry the state from one block to the next, so the
 * blocks must go through in order. The string overload reinterprets its bytes and forwards to the
 * span one.
 */
#include "crypto/md5.h"

#include <cstring>

namespace ovex::crypto {

namespace {

inline std::uint32_t rotl(std::uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

inline std::uint32_t load_le32(const std::uint8_t* p) {
    return std::uint32_t(p[0]) | (std::uint32_t(p[1]) << 8) | (std::uint32_t(p[2]) << 16) |
           (std::uint32_t(p[3]) << 24);
}

constexpr std::uint32_t T[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391,
};

constexpr int S[64] = {7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22,
                       5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20,
                       4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23,
                       6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21};

void compress(std::uint32_t st[4], const std::uint8_t* block) {
    std::uint32_t x[16];
    for (int i = 0; i < 16; ++i) x[i] = load_le32(block + 4 * i);
    std::uint32_t a = st[0], b = st[1], c = st[2], d = st[3];
    for (int i = 0; i < 64; ++i) {
        std::uint32_t f;
        int g;
        if (i < 16) {
            f = d ^ (b & (c ^ d));
            g = i;
        } else if (i < 32) {
            f = c ^ (d & (b ^ c));
            // An odd multiplier modulo 16 makes the 16 steps of this round use every message word
            // once: i = 17 gives 86 & 15 = 6.
            g = (5 * i + 1) & 15;
        } else if (i < 48) {
            f = b ^ c ^ d;
            g = (3 * i + 5) & 15;
        } else {
            f = c ^ (b | ~d);
            g = (7 * i) & 15;
        }
        std::uint32_t t = d;
        d = c;
        c = b;
        // The sum wraps modulo 2^32 as intended, and a is still the old value because it is
        // replaced only on the next line.
        b = b + rotl(a + f + T[i] + x[g], S[i]);
        a = t;
    }
    st[0] += a; st[1] += b; st[2] += c; st[3] += d;
}

}  // namespace

std::array<std::uint8_t, 16> md5(std::span<const std::uint8_t> data) {
    std::uint32_t st[4] = {0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476};
    const std::uint8_t* p = data.data();
    std::size_t n = data.size();
    std::size_t whole = n / 64 * 64;
    for (std::size_t i = 0; i < whole; i += 64) compress(st, p + i);
    std::uint8_t tail[128] = {};
    std::size_t r = n - whole;
    // Skipped for r = 0, where an empty span may have a null pointer.
    if (r) std::memcpy(tail, p + whole, r);
    tail[r] = 0x80;
    std::uint64_t bits = std::uint64_t(n) * 8;
    // The 0x80 byte and eight length bytes must follow the r leftover bytes. r = 55 fills one
    // block exactly (55 + 1 + 8 = 64); r = 56 moves the length to offset 120, the end of a second
    // block.
    std::size_t at = r <= 55 ? 56 : 120;
    for (int i = 0; i < 8; ++i) tail[at + i] = std::uint8_t(bits >> (8 * i));
    compress(st, tail);
    if (r > 55) compress(st, tail + 64);
    std::array<std::uint8_t, 16> out;
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) out[4 * i + j] = std::uint8_t(st[i] >> (8 * j));
    return out;
}

std::array<std::uint8_t, 16> md5(std::string_view data) {
    return md5(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(data.data()), data.size()));
}

}  // namespace ovex::crypto
