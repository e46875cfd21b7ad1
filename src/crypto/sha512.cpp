/*
 * Hashes a byte stream with SHA-512 or SHA-384, which share everything here but the starting state
 * and the length of the result. update passes whole 128-byte blocks to compress and keeps the rest
 * in buffer, with buffered as its fill level and total as the message length. compress chooses
 * among three implementations by processor features; all take and leave the same eight-word state,
 * so the choice affects speed and not the digest. is384 has to be set before init, init before
 * update, and final comes last.
 */
#include "crypto/sha512.h"

#include <cstring>

#include "crypto/cpu.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace ovex::crypto {

namespace {

constexpr std::uint64_t K[80] = {
    0x428a2f98d728ae22, 0x7137449123ef65cd, 0xb5c0fbcfec4d3b2f, 0xe9b5dba58189dbbc, 0x3956c25bf348b538,
    0x59f111f1b605d019, 0x923f82a4af194f9b, 0xab1c5ed5da6d8118, 0xd807aa98a3030242, 0x12835b0145706fbe,
    0x243185be4ee4b28c, 0x550c7dc3d5ffb4e2, 0x72be5d74f27b896f, 0x80deb1fe3b1696b1, 0x9bdc06a725c71235,
    0xc19bf174cf692694, 0xe49b69c19ef14ad2, 0xefbe4786384f25e3, 0x0fc19dc68b8cd5b5, 0x240ca1cc77ac9c65,
    0x2de92c6f592b0275, 0x4a7484aa6ea6e483, 0x5cb0a9dcbd41fbd4, 0x76f988da831153b5, 0x983e5152ee66dfab,
    0xa831c66d2db43210, 0xb00327c898fb213f, 0xbf597fc7beef0ee4, 0xc6e00bf33da88fc2, 0xd5a79147930aa725,
    0x06ca6351e003826f, 0x142929670a0e6e70, 0x27b70a8546d22ffc, 0x2e1b21385c26c926, 0x4d2c6dfc5ac42aed,
    0x53380d139d95b3df, 0x650a73548baf63de, 0x766a0abb3c77b2a8, 0x81c2c92e47edaee6, 0x92722c851482353b,
    0xa2bfe8a14cf10364, 0xa81a664bbc423001, 0xc24b8b70d0f89791, 0xc76c51a30654be30, 0xd192e819d6ef5218,
    0xd69906245565a910, 0xf40e35855771202a, 0x106aa07032bbd1b8, 0x19a4c116b8d2d0c8, 0x1e376c085141ab53,
    0x2748774cdf8eeb99, 0x34b0bcb5e19b48a8, 0x391c0cb3c5c95a63, 0x4ed8aa4ae3418acb, 0x5b9cca4f7763e373,
    0x682e6ff3d6b2b8a3, 0x748f82ee5defb2fc, 0x78a5636f43172f60, 0x84c87814a1f0ab72, 0x8cc702081a6439ec,
    0x90befffa23631e28, 0xa4506cebde82bde9, 0xbef9a3f7b2c67915, 0xc67178f2e372532b, 0xca273eceea26619c,
    0xd186b8c721c0c207, 0xeada7dd6cde0eb1e, 0xf57d4f7fee6ed178, 0x06f067aa72176fba, 0x0a637dc5a2c898a6,
    0x113f9804bef90dae, 0x1b710b35131c471b, 0x28db77f523047d84, 0x32caab7b40c72493, 0x3c9ebe0a15c9bebc,
    0x431d67c49c100d4c, 0x4cc5d4becb3e42b6, 0x597f299cfc657e2a, 0x5fcb6fab3ad6faec, 0x6c44198c4a475817,
};

// n has to stay within 1 to 63, as a shift by the full 64 bits is undefined.
inline std::uint64_t rotr(std::uint64_t x, int n) { return (x >> n) | (x << (64 - n)); }

// Assembles the word byte by byte, so neither the alignment of p nor the byte order of the host
// matters.
inline std::uint64_t load_be64(const std::uint8_t* p) {
    std::uint64_t v = 0;
    for (int i = 0; i < 8; ++i) v = (v << 8) | p[i];
    return v;
}

inline void store_be64(std::uint8_t* p, std::uint64_t v) {
    for (int i = 7; i >= 0; --i) {
        p[i] = std::uint8_t(v);
        v >>= 8;
    }
}

// One round, which writes only d and h; they act as e and a in the next round, so callers move the
// names on by one place instead of copying eight variables. g ^ (e & (f ^ g)) picks f where e is
// set and g elsewhere. The last term of t2 is the bitwise majority of a, b and c: where a equals b
// it gives b, and otherwise it gives c.
#define SHA512_ROUND(a, b, c, d, e, f, g, h, k, w)                                   \
    do {                                                                             \
        std::uint64_t t1 = h + (rotr(e, 14) ^ rotr(e, 18) ^ rotr(e, 41)) +           \
                           (g ^ (e & (f ^ g))) + (k) + (w);                          \
        std::uint64_t t2 = (rotr(a, 28) ^ rotr(a, 34) ^ rotr(a, 39)) +               \
                           (b ^ ((a ^ b) & (b ^ c)));                                \
        d += t1;                                                                     \
        h = t1 + t2;                                                                 \
    } while (0)

#define SHA512_S0(x) (rotr(x, 1) ^ rotr(x, 8) ^ ((x) >> 7))
#define SHA512_S1(x) (rotr(x, 19) ^ rotr(x, 61) ^ ((x) >> 6))
// Replaces W[t-16] by W[t] in a 16-word ring with j = t % 16. For t = 17 it adds sigma1 of w[15],
// w[10] and sigma0 of w[2] to w[1]. It has a side effect, so a round may evaluate it only once and
// the calls must follow the order of t.
#define SHA512_EXPAND(j) \
    (w[(j)] += SHA512_S1(w[((j) + 14) & 15]) + w[((j) + 9) & 15] + SHA512_S0(w[((j) + 1) & 15]))

// The compression, inlined into two builds below: the portable one and one
// for processors with BMI2, whose three-operand rotate (rorx) saves the copy
// each rotation of a live word otherwise needs.
__attribute__((always_inline)) inline void compress_body(std::uint64_t st[8], const std::uint8_t* block) {
    std::uint64_t w[16];
    for (int i = 0; i < 16; ++i) w[i] = load_be64(block + 8 * i);
    std::uint64_t a = st[0], b = st[1], c = st[2], d = st[3];
    std::uint64_t e = st[4], f = st[5], g = st[6], h = st[7];
    // Sixteen rounds per pass, so every schedule index is a constant.
    {
        const int i = 0;
        // These rounds take the message words unchanged. Two runs of eight bring the names back to
        // their places, so the next pass can start with a first again.
        SHA512_ROUND(a, b, c, d, e, f, g, h, K[i + 0], w[0]);
        SHA512_ROUND(h, a, b, c, d, e, f, g, K[i + 1], w[1]);
        SHA512_ROUND(g, h, a, b, c, d, e, f, K[i + 2], w[2]);
        SHA512_ROUND(f, g, h, a, b, c, d, e, K[i + 3], w[3]);
        SHA512_ROUND(e, f, g, h, a, b, c, d, K[i + 4], w[4]);
        SHA512_ROUND(d, e, f, g, h, a, b, c, K[i + 5], w[5]);
        SHA512_ROUND(c, d, e, f, g, h, a, b, K[i + 6], w[6]);
        SHA512_ROUND(b, c, d, e, f, g, h, a, K[i + 7], w[7]);
        SHA512_ROUND(a, b, c, d, e, f, g, h, K[i + 8], w[8]);
        SHA512_ROUND(h, a, b, c, d, e, f, g, K[i + 9], w[9]);
        SHA512_ROUND(g, h, a, b, c, d, e, f, K[i + 10], w[10]);
        SHA512_ROUND(f, g, h, a, b, c, d, e, K[i + 11], w[11]);
        SHA512_ROUND(e, f, g, h, a, b, c, d, K[i + 12], w[12]);
        SHA512_ROUND(d, e, f, g, h, a, b, c, K[i + 13], w[13]);
        SHA512_ROUND(c, d, e, f, g, h, a, b, K[i + 14], w[14]);
        SHA512_ROUND(b, c, d, e, f, g, h, a, K[i + 15], w[15]);
    }
    for (int i = 16; i < 80; i += 16) {
        SHA512_ROUND(a, b, c, d, e, f, g, h, K[i + 0], SHA512_EXPAND(0));
        SHA512_ROUND(h, a, b, c, d, e, f, g, K[i + 1], SHA512_EXPAND(1));
        SHA512_ROUND(g, h, a, b, c, d, e, f, K[i + 2], SHA512_EXPAND(2));
        SHA512_ROUND(f, g, h, a, b, c, d, e, K[i + 3], SHA512_EXPAND(3));
        SHA512_ROUND(e, f, g, h, a, b, c, d, K[i + 4], SHA512_EXPAND(4));
        SHA512_ROUND(d, e, f, g, h, a, b, c, K[i + 5], SHA512_EXPAND(5));
        SHA512_ROUND(c, d, e, f, g, h, a, b, K[i + 6], SHA512_EXPAND(6));
        SHA512_ROUND(b, c, d, e, f, g, h, a, K[i + 7], SHA512_EXPAND(7));
        SHA512_ROUND(a, b, c, d, e, f, g, h, K[i + 8], SHA512_EXPAND(8));
        SHA512_ROUND(h, a, b, c, d, e, f, g, K[i + 9], SHA512_EXPAND(9));
        SHA512_ROUND(g, h, a, b, c, d, e, f, K[i + 10], SHA512_EXPAND(10));
        SHA512_ROUND(f, g, h, a, b, c, d, e, K[i + 11], SHA512_EXPAND(11));
        SHA512_ROUND(e, f, g, h, a, b, c, d, K[i + 12], SHA512_EXPAND(12));
        SHA512_ROUND(d, e, f, g, h, a, b, c, K[i + 13], SHA512_EXPAND(13));
        SHA512_ROUND(c, d, e, f, g, h, a, b, K[i + 14], SHA512_EXPAND(14));
        SHA512_ROUND(b, c, d, e, f, g, h, a, K[i + 15], SHA512_EXPAND(15));
    }
    // The block's result is added to the state it started from, which carries the earlier blocks
    // forward.
    st[0] += a; st[1] += b; st[2] += c; st[3] += d;
    st[4] += e; st[5] += f; st[6] += g; st[7] += h;
}

void compress_portable(std::uint64_t st[8], const std::uint8_t* block) { compress_body(st, block); }

#if defined(__x86_64__) || defined(__i386__)
// Because compress_body is inlined here, it is compiled with this function's target and can use
// BMI2. As an ordinary call it would run code built for the baseline processor.
__attribute__((target("bmi2"))) void compress_bmi2(std::uint64_t st[8], const std::uint8_t* block) {
    compress_body(st, block);
}
#endif

#if defined(__x86_64__) || defined(__i386__)
#define OVEX_SHA512_VEC __attribute__((target("avx2,bmi2")))

// sigma0 and sigma1 of the schedule on two words at once.
OVEX_SHA512_VEC inline __m128i vsigma0(__m128i x) {
    // AVX2 has no 64-bit rotate, so each one is a pair of opposite shifts that add up to 64: right
    // by 1 with left by 63, right by 8 with left by 56. The last term is a plain shift.
    return _mm_xor_si128(_mm_xor_si128(_mm_or_si128(_mm_srli_epi64(x, 1), _mm_slli_epi64(x, 63)),
                                       _mm_or_si128(_mm_srli_epi64(x, 8), _mm_slli_epi64(x, 56))),
                         _mm_srli_epi64(x, 7));
}

OVEX_SHA512_VEC inline __m128i vsigma1(__m128i x) {
    return _mm_xor_si128(_mm_xor_si128(_mm_or_si128(_mm_srli_epi64(x, 19), _mm_slli_epi64(x, 45)),
                                       _mm_or_si128(_mm_srli_epi64(x, 61), _mm_slli_epi64(x, 3))),
                         _mm_srli_epi64(x, 6));
}

// W[2k], W[2k + 1] = sigma1(W[2k - 2..]) + W[2k - 7..] + sigma0(W[2k - 15..])
// + W[2k - 16..] into x[k % 8], and with K into wk.
OVEX_SHA512_VEC inline void schedule_step(__m128i x[8], std::uint64_t wk[80], int k) {
    // Still holds W[2k-16] and W[2k-15] on entry. It is a reference, so w15 has to be formed
    // before the sum overwrites it.
    __m128i& x16 = x[k % 8];
    // Joins the upper word of one pair to the lower word of the next, as the wanted words straddle
    // two registers. For k = 8 this gives W[1] and W[2], and the line below gives W[9] and W[10].
    const __m128i w15 = _mm_alignr_epi8(x[(k + 1) % 8], x16, 8);
    const __m128i w7 = _mm_alignr_epi8(x[(k + 5) % 8], x[(k + 4) % 8], 8);
    // Two words can be made together because the later one, W[2k+1], reaches back no nearer than
    // W[2k-1], which the previous step produced. Steps must therefore run in rising order of k,
    // without gaps.
    x16 = _mm_add_epi64(_mm_add_epi64(x16, vsigma0(w15)), _mm_add_epi64(w7, vsigma1(x[(k + 7) % 8])));
    // The aligned store relies on wk being 16-byte aligned and on 2k being even; K promises no
    // such alignment and is loaded unaligned.
    _mm_store_si128(reinterpret_cast<__m128i*>(wk + 2 * k),
                    _mm_add_epi64(x16, _mm_loadu_si128(reinterpret_cast<const __m128i*>(K + 2 * k))));
}

// The same compression with the message schedule in vector registers, two
// words a step: the rounds are bound by scalar instructions, and the
// schedule is a third of them. Each step makes the words sixteen rounds
// ahead of the rounds beside it, so both run at once. wk holds W[t] + K[t].
OVEX_SHA512_VEC void compress_vec(std::uint64_t st[8], const std::uint8_t* block) {
    alignas(16) std::uint64_t wk[80];
    // x[k % 8] holds (W[2k], W[2k + 1]); a byte shuffle turns big-endian words.
    const __m128i swap = _mm_setr_epi8(7, 6, 5, 4, 3, 2, 1, 0, 15, 14, 13, 12, 11, 10, 9, 8);
    __m128i x[8];
    // Fills wk[0] to wk[15], which the first pass of rounds consumes.
    for (int k = 0; k < 8; ++k) {
        x[k] = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(block + 16 * k)), swap);
        _mm_store_si128(reinterpret_cast<__m128i*>(wk + 2 * k),
                        _mm_add_epi64(x[k], _mm_loadu_si128(reinterpret_cast<const __m128i*>(K + 2 * k))));
    }
    std::uint64_t a = st[0], b = st[1], c = st[2], d = st[3];
    std::uint64_t e = st[4], f = st[5], g = st[6], h = st[7];
    for (int i = 0; i < 80; i += 16) {
        // The last pass only consumes words. A schedule step there would start at k = 40 and write
        // wk[80], past the end of the array.
        const bool more = i < 64;
        const int k = (i + 16) / 2;
        // The constant argument is 0 because wk already includes K.
        SHA512_ROUND(a, b, c, d, e, f, g, h, 0, wk[i + 0]);
        SHA512_ROUND(h, a, b, c, d, e, f, g, 0, wk[i + 1]);
        // The eight steps of a pass fill wk[i + 16] to wk[i + 31], all of it before the next pass
        // reads them. They touch nothing that the rounds beside them use: in the first pass the
        // rounds read wk[0] to wk[15] while the steps write wk[16] to wk[31].
        if (more) schedule_step(x, wk, k);
        SHA512_ROUND(g, h, a, b, c, d, e, f, 0, wk[i + 2]);
        SHA512_ROUND(f, g, h, a, b, c, d, e, 0, wk[i + 3]);
        if (more) schedule_step(x, wk, k + 1);
        SHA512_ROUND(e, f, g, h, a, b, c, d, 0, wk[i + 4]);
        SHA512_ROUND(d, e, f, g, h, a, b, c, 0, wk[i + 5]);
        if (more) schedule_step(x, wk, k + 2);
        SHA512_ROUND(c, d, e, f, g, h, a, b, 0, wk[i + 6]);
        SHA512_ROUND(b, c, d, e, f, g, h, a, 0, wk[i + 7]);
        if (more) schedule_step(x, wk, k + 3);
        SHA512_ROUND(a, b, c, d, e, f, g, h, 0, wk[i + 8]);
        SHA512_ROUND(h, a, b, c, d, e, f, g, 0, wk[i + 9]);
        if (more) schedule_step(x, wk, k + 4);
        SHA512_ROUND(g, h, a, b, c, d, e, f, 0, wk[i + 10]);
        SHA512_ROUND(f, g, h, a, b, c, d, e, 0, wk[i + 11]);
        if (more) schedule_step(x, wk, k + 5);
        SHA512_ROUND(e, f, g, h, a, b, c, d, 0, wk[i + 12]);
        SHA512_ROUND(d, e, f, g, h, a, b, c, 0, wk[i + 13]);
        if (more) schedule_step(x, wk, k + 6);
        SHA512_ROUND(c, d, e, f, g, h, a, b, 0, wk[i + 14]);
        SHA512_ROUND(b, c, d, e, f, g, h, a, 0, wk[i + 15]);
        if (more) schedule_step(x, wk, k + 7);
    }
    st[0] += a; st[1] += b; st[2] += c; st[3] += d;
    st[4] += e; st[5] += f; st[6] += g; st[7] += h;
}
#endif

void compress(std::uint64_t st[8], const std::uint8_t* block) {
#if defined(__x86_64__) || defined(__i386__)
    // compress_vec is built for both features, so both must be reported before it is entered. A
    // processor with BMI2 alone gets the scalar build, and others fall through to the portable
    // one.
    if (cpu_features().avx2 && cpu_features().bmi2) return compress_vec(st, block);
    if (cpu_features().bmi2) return compress_bmi2(st, block);
#endif
    compress_portable(st, block);
}

#undef SHA512_ROUND
#undef SHA512_S0
#undef SHA512_S1
#undef SHA512_EXPAND

}  // namespace

void Sha512::init() {
    static constexpr std::uint64_t iv512[8] = {
        0x6a09e667f3bcc908, 0xbb67ae8584caa73b, 0x3c6ef372fe94f82b, 0xa54ff53a5f1d36f1,
        0x510e527fade682d1, 0x9b05688c2b3e6c1f, 0x1f83d9abfb41bd6b, 0x5be0cd19137e2179};
    static constexpr std::uint64_t iv384[8] = {
        0xcbbb9d5dc1059ed8, 0x629a292a367cd507, 0x9159015a3070dd17, 0x152fecd8f70e5939,
        0x67332667ffc00b31, 0x8eb44a8768581511, 0xdb0c2e0d64f98fa7, 0x47b5481dbefa4fa4};
    // buffer needs no clearing: with buffered at 0, its bytes are written before they are read.
    std::memcpy(state, is384 ? iv384 : iv512, sizeof state);
    buffered = 0;
    total = 0;
}

// Works on the state alone, without counting the block in total or disturbing buffered input.
void Sha512::transform(const std::uint8_t block[128]) { compress(state, block); }

void Sha512::update(std::span<const std::uint8_t> data) {
    const std::uint8_t* p = data.data();
    std::size_t len = data.size();
    total += len;
    if (buffered) {
        // Tops up a partly filled block first. With 100 bytes waiting and 300 arriving, 28
        // complete it, 256 are compressed directly as two blocks, and 16 are left in buffer.
        std::size_t take = 128 - static_cast<std::size_t>(buffered);
        if (take > len) take = len;
        if (take) std::memcpy(buffer + buffered, p, take);
        buffered += take;
        p += take;
        len -= take;
        // The input ran out before the block was full, so it stays waiting for the next call.
        if (buffered < 128) return;
        compress(state, buffer);
        buffered = 0;
    }
    for (; len >= 128; p += 128, len -= 128) compress(state, p);
    if (len) {
        std::memcpy(buffer, p, len);
        buffered = len;
    }
}

void Sha512::final(std::uint8_t out[64]) {
    std::uint64_t remembered = total;
    std::uint8_t pad[256] = {0x80};
    // The 0x80 byte and the 16-byte length need 17 bytes. With 111 waiting, exactly 17 remain and
    // one block suffices; with 112 the padding grows to 144 bytes and fills a second block. Either
    // way the total ends on a block boundary, so update compresses everything and leaves buffered
    // at 0.
    std::size_t n = buffered < 112 ? 128 - buffered : 256 - buffered;
    store_be64(pad + n - 8, remembered * 8);  // the upper 8 bytes of the 16-byte field stay zero
    update(std::span<const std::uint8_t>(pad, n));
    // update has counted the padding, so total is put back to the message length. The state is not
    // restored, and a new message needs init.
    total = remembered;
    for (int i = 0; i < 8; ++i) store_be64(out + 8 * i, state[i]);
}

std::array<std::uint8_t, 64> sha512(std::span<const std::uint8_t> data) {
    Sha512 ctx;
    // Set before init, which reads it to choose the starting state.
    ctx.is384 = 0;
    ctx.init();
    ctx.update(data);
    std::array<std::uint8_t, 64> out;
    ctx.final(out.data());
    return out;
}

std::array<std::uint8_t, 64> sha512(std::string_view data) {
    return sha512(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(data.data()), data.size()));
}

std::array<std::uint8_t, 48> sha384(std::span<const std::uint8_t> data) {
    Sha512 ctx;
    ctx.is384 = 1;
    ctx.init();
    ctx.update(data);
    // final writes 64 bytes whichever variant is in use, so the full result needs its own space
    // before the first 48 bytes are kept as the SHA-384 digest.
    std::uint8_t full[64];
    ctx.final(full);
    std::array<std::uint8_t, 48> out;
    std::memcpy(out.data(), full, 48);
    return out;
}

std::array<std::uint8_t, 48> sha384(std::string_view data) {
    return sha384(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(data.data()), data.size()));
}

}  // namespace ovex::crypto
