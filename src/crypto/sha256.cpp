/*
 * Hashes a byte stream with SHA-256, using the processor's SHA instructions where they are present
 * and portable rounds elsewhere. Data enters through update, which hands whole 64-byte blocks to
 * compress_blocks and holds the rest in buffer; total gives both the message length and the fill
 * of that buffer. compress_blocks picks the implementation at run time, and both leave the state
 * in the same word order, so they are interchangeable from one block to the next. final feeds the
 * padding and length through update before it serialises the state.
 */
#include "crypto/sha256.h"

#include <cstring>

#include "crypto/cpu.h"

#if defined(__x86_64__)
#include <immintrin.h>
#define OVEX_SHA_X86 1
// Lets one function use these instructions while the rest of the file is built for the baseline
// processor. Such a function may only be entered after a run-time check, which compress_blocks
// makes.
#define OVEX_SHA_TARGET __attribute__((target("sha,ssse3,sse4.1")))
#endif

namespace ovex::crypto {

namespace {

constexpr std::uint32_t K[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2,
};

// n has to stay within 1 to 31, since shifting a 32-bit value by 32 is undefined; the callers here
// pass constants in that range.
inline std::uint32_t rotr(std::uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }

inline std::uint32_t load_be32(const std::uint8_t* p) {
    return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) |
           std::uint32_t(p[3]);
}

inline void store_be32(std::uint8_t* p, std::uint32_t v) {
    p[0] = std::uint8_t(v >> 24);
    p[1] = std::uint8_t(v >> 16);
    p[2] = std::uint8_t(v >> 8);
    p[3] = std::uint8_t(v);
}

// The message schedule is kept as a rolling window of 16 words so the whole
// block stays in registers; rounds are unrolled eight at a time with the
// working variables renamed instead of shifted.
#define SHA256_ROUND(a, b, c, d, e, f, g, h, k, w)                                   \
    do {                                                                             \
        std::uint32_t t1 = h + (rotr(e, 6) ^ rotr(e, 11) ^ rotr(e, 25)) +            \
                           (g ^ (e & (f ^ g))) + (k) + (w);                          \
        std::uint32_t t2 = (rotr(a, 2) ^ rotr(a, 13) ^ rotr(a, 22)) +                \
                           ((a & b) | (c & (a | b)));                                \
        d += t1;                                                                     \
        h = t1 + t2;                                                                 \
    } while (0)

#define SHA256_S0(x) (rotr(x, 7) ^ rotr(x, 18) ^ ((x) >> 3))
#define SHA256_S1(x) (rotr(x, 17) ^ rotr(x, 19) ^ ((x) >> 10))
// Turns w[j] from W[t-16] into W[t] in place, where j = t % 16. Modulo 16, the offsets 14, 9 and 1
// reach W[t-2], W[t-7] and W[t-15]: for t = 16 those are w[14], w[9] and w[1]. The words must be
// expanded in rising order, and once each, because the macro updates the window; SHA256_ROUND
// therefore mentions its w argument a single time.
#define SHA256_EXPAND(j) \
    (w[(j)] += SHA256_S1(w[((j) + 14) & 15]) + w[((j) + 9) & 15] + SHA256_S0(w[((j) + 1) & 15]))

void compress(std::uint32_t st[8], const std::uint8_t* block) {
    std::uint32_t w[16];
    for (int i = 0; i < 16; ++i) w[i] = load_be32(block + 4 * i);
    std::uint32_t a = st[0], b = st[1], c = st[2], d = st[3];
    std::uint32_t e = st[4], f = st[5], g = st[6], h = st[7];
    // Sixteen rounds per pass, so every schedule index is a constant.
    {
        const int i = 0;
        // A round writes only d and h, which become the next round's e and a. The next call passes
        // the names moved on by one place, so h comes first, and after eight rounds each name is
        // back in its own position.
        SHA256_ROUND(a, b, c, d, e, f, g, h, K[i + 0], w[0]);
        SHA256_ROUND(h, a, b, c, d, e, f, g, K[i + 1], w[1]);
        SHA256_ROUND(g, h, a, b, c, d, e, f, K[i + 2], w[2]);
        SHA256_ROUND(f, g, h, a, b, c, d, e, K[i + 3], w[3]);
        SHA256_ROUND(e, f, g, h, a, b, c, d, K[i + 4], w[4]);
        SHA256_ROUND(d, e, f, g, h, a, b, c, K[i + 5], w[5]);
        SHA256_ROUND(c, d, e, f, g, h, a, b, K[i + 6], w[6]);
        SHA256_ROUND(b, c, d, e, f, g, h, a, K[i + 7], w[7]);
        SHA256_ROUND(a, b, c, d, e, f, g, h, K[i + 8], w[8]);
        SHA256_ROUND(h, a, b, c, d, e, f, g, K[i + 9], w[9]);
        SHA256_ROUND(g, h, a, b, c, d, e, f, K[i + 10], w[10]);
        SHA256_ROUND(f, g, h, a, b, c, d, e, K[i + 11], w[11]);
        SHA256_ROUND(e, f, g, h, a, b, c, d, K[i + 12], w[12]);
        SHA256_ROUND(d, e, f, g, h, a, b, c, K[i + 13], w[13]);
        SHA256_ROUND(c, d, e, f, g, h, a, b, K[i + 14], w[14]);
        SHA256_ROUND(b, c, d, e, f, g, h, a, K[i + 15], w[15]);
    }
    for (int i = 16; i < 64; i += 16) {
        // From here on the expansion runs as part of the round's argument, so each word is made
        // just before its use and overwrites the one sixteen rounds older.
        SHA256_ROUND(a, b, c, d, e, f, g, h, K[i + 0], SHA256_EXPAND(0));
        SHA256_ROUND(h, a, b, c, d, e, f, g, K[i + 1], SHA256_EXPAND(1));
        SHA256_ROUND(g, h, a, b, c, d, e, f, K[i + 2], SHA256_EXPAND(2));
        SHA256_ROUND(f, g, h, a, b, c, d, e, K[i + 3], SHA256_EXPAND(3));
        SHA256_ROUND(e, f, g, h, a, b, c, d, K[i + 4], SHA256_EXPAND(4));
        SHA256_ROUND(d, e, f, g, h, a, b, c, K[i + 5], SHA256_EXPAND(5));
        SHA256_ROUND(c, d, e, f, g, h, a, b, K[i + 6], SHA256_EXPAND(6));
        SHA256_ROUND(b, c, d, e, f, g, h, a, K[i + 7], SHA256_EXPAND(7));
        SHA256_ROUND(a, b, c, d, e, f, g, h, K[i + 8], SHA256_EXPAND(8));
        SHA256_ROUND(h, a, b, c, d, e, f, g, K[i + 9], SHA256_EXPAND(9));
        SHA256_ROUND(g, h, a, b, c, d, e, f, K[i + 10], SHA256_EXPAND(10));
        SHA256_ROUND(f, g, h, a, b, c, d, e, K[i + 11], SHA256_EXPAND(11));
        SHA256_ROUND(e, f, g, h, a, b, c, d, K[i + 12], SHA256_EXPAND(12));
        SHA256_ROUND(d, e, f, g, h, a, b, c, K[i + 13], SHA256_EXPAND(13));
        SHA256_ROUND(c, d, e, f, g, h, a, b, K[i + 14], SHA256_EXPAND(14));
        SHA256_ROUND(b, c, d, e, f, g, h, a, K[i + 15], SHA256_EXPAND(15));
    }
    // Adding the incoming state makes the step hard to invert and chains this block to the ones
    // before it.
    st[0] += a; st[1] += b; st[2] += c; st[3] += d;
    st[4] += e; st[5] += f; st[6] += g; st[7] += h;
}

#undef SHA256_ROUND
#undef SHA256_S0
#undef SHA256_S1
#undef SHA256_EXPAND

#ifdef OVEX_SHA_X86
// The SHA extensions keep the state as two vectors, (A, B, E, F) and
// (C, D, G, H); each SHA256RNDS2 does two rounds, and MSG1/MSG2 extend the
// schedule four words at a time.
OVEX_SHA_TARGET void compress_shani(std::uint32_t st[8], const std::uint8_t* p, std::size_t blocks) {
    // Shuffle control that reverses the bytes inside each 32-bit lane, turning big-endian message
    // words into native ones without changing the order of the words.
    const __m128i be = _mm_set_epi64x(0x0c0d0e0f08090a0bLL, 0x0405060700010203LL);
    __m128i dcba = _mm_loadu_si128(reinterpret_cast<const __m128i*>(st));
    __m128i hgfe = _mm_loadu_si128(reinterpret_cast<const __m128i*>(st + 4));
    // The lane notes on these four lines read from the highest lane down to the lowest, while
    // st[0] is loaded into the lowest lane.
    dcba = _mm_shuffle_epi32(dcba, 0xb1);              // C D A B
    hgfe = _mm_shuffle_epi32(hgfe, 0x1b);              // E F G H
    __m128i abef = _mm_alignr_epi8(dcba, hgfe, 8);     // A B E F
    __m128i cdgh = _mm_blend_epi16(hgfe, dcba, 0xf0);  // C D G H
    for (; blocks > 0; --blocks, p += 64) {
        const __m128i abef0 = abef, cdgh0 = cdgh;
        __m128i w[4];
        for (int i = 0; i < 4; ++i)
            w[i] =
                _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * i)), be);
#pragma GCC unroll 16
        // Each g covers four rounds, 4g to 4g+3; the first four groups use the message words as
        // loaded.
        for (int g = 0; g < 16; ++g) {
            if (g >= 4) {
                // w[g & 3] holds words 4g-16..4g-13 and becomes words 4g..4g+3.
                const __m128i prev = w[(g + 3) & 3];
                // MSG1 adds sigma0 of W[t-15] to W[t-16], and the alignr supplies W[t-7]. For g =
                // 4 that is words 0 to 3 with sigma0 of words 1 to 4, plus words 9 to 12.
                const __m128i t = _mm_add_epi32(_mm_sha256msg1_epu32(w[g & 3], w[(g + 1) & 3]),
                                                _mm_alignr_epi8(prev, w[(g + 2) & 3], 4));
                // MSG2 adds sigma1 of W[t-2]. The upper two of the four words depend on the lower
                // two being made here, which the instruction resolves internally.
                w[g & 3] = _mm_sha256msg2_epu32(t, prev);
            }
            const __m128i m = _mm_add_epi32(
                w[g & 3], _mm_loadu_si128(reinterpret_cast<const __m128i*>(K + 4 * g)));
            // The instruction returns the new A B E F, and the old A B E F serves as the new C D G
            // H. The two variables thus trade roles after two rounds, and the second call trades
            // them back, so the names are right again at the end of each group.
            cdgh = _mm_sha256rnds2_epu32(cdgh, abef, m);
            // Only the low two lanes of the third operand are read, so the upper two sums are
            // moved down for rounds three and four.
            abef = _mm_sha256rnds2_epu32(abef, cdgh, _mm_shuffle_epi32(m, 0x0e));
        }
        abef = _mm_add_epi32(abef, abef0);
        cdgh = _mm_add_epi32(cdgh, cdgh0);
    }
    // Undoes the entry shuffles, so that st again holds the words a to h in memory order, as the
    // portable code expects.
    const __m128i feba = _mm_shuffle_epi32(abef, 0x1b);
    const __m128i dchg = _mm_shuffle_epi32(cdgh, 0xb1);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(st), _mm_blend_epi16(feba, dchg, 0xf0));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(st + 4), _mm_alignr_epi8(dchg, feba, 8));
}
#endif

void compress_blocks(std::uint32_t st[8], const std::uint8_t* p, std::size_t blocks) {
#ifdef OVEX_SHA_X86
    if (cpu_features().sha) {
        compress_shani(st, p, blocks);
        return;
    }
#endif
    for (; blocks > 0; --blocks, p += 64) compress(st, p);
}

}  // namespace

void Sha256::init() {
    static constexpr std::uint32_t iv[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                            0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
    std::memcpy(state, iv, sizeof state);
    total = 0;
    std::memset(buffer, 0, sizeof buffer);
}

// Changes only the state: total and buffer are untouched, so a block given here does not count
// towards the length that final appends.
void Sha256::transform(const std::uint8_t block[64]) { compress_blocks(state, block, 1); }

void Sha256::update(const void* data, std::size_t len) {
    const auto* p = static_cast<const std::uint8_t*>(data);
    std::size_t used = static_cast<std::size_t>(total % 64);
    total += len;
    // True when the input completes at least one block. With 60 bytes waiting and 200 arriving, 4
    // finish the buffered block, 192 are compressed as three blocks in place, and the last 4 go to
    // the start of buffer, matching the new total of 260 % 64. An empty input fails both tests, so
    // its pointer is never used.
    if (len >= 64 - used) {
        if (used) {
            std::memcpy(buffer + used, p, 64 - used);
            compress_blocks(state, buffer, 1);
            p += 64 - used;
            len -= 64 - used;
        }
        // Whole blocks straight from the caller's memory.
        const std::size_t whole = len / 64;
        if (whole) compress_blocks(state, p, whole);
        p += 64 * whole;
        len -= 64 * whole;
        if (len) std::memcpy(buffer, p, len);
    } else if (len) {
        std::memcpy(buffer + used, p, len);
    }
}

void Sha256::final(std::uint8_t out[32]) {
    // Read before the padding goes in, because update counts those bytes in total too.
    std::uint64_t bits = total * 8;
    std::size_t used = static_cast<std::size_t>(total % 64);
    static constexpr std::uint8_t pad[64] = {0x80};
    // Pads to 56 bytes modulo 64. With 55 bytes waiting the single 0x80 byte is enough; with 56
    // there is no room left for the length, so 64 bytes are added and a further block is used. The
    // count never exceeds the size of pad.
    update(pad, used < 56 ? 56 - used : 120 - used);
    std::uint8_t len_be[8];
    for (int i = 0; i < 8; ++i) len_be[i] = std::uint8_t(bits >> (56 - 8 * i));
    // These 8 bytes complete the last block, so update compresses it and the state is ready to be
    // read.
    update(len_be, 8);
    for (int i = 0; i < 8; ++i) store_be32(out + 4 * i, state[i]);
}

std::array<std::uint8_t, 32> sha256(std::span<const std::uint8_t> data) {
    Sha256 ctx;
    ctx.init();
    ctx.update(data.data(), data.size());
    std::array<std::uint8_t, 32> out;
    ctx.final(out.data());
    return out;
}

std::array<std::uint8_t, 32> sha256(std::string_view data) {
    return sha256(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(data.data()), data.size()));
}

}  // namespace ovex::crypto
