#include "crypto/chacha20.h"

#include <cstring>

#include "crypto/cpu.h"
#include "crypto/poly1305_powers.h"
#include "crypto/poly1305_step.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define OVEX_CHACHA_AVX2 1
#endif

namespace ovex::crypto {
namespace {

inline std::uint32_t load32(const std::uint8_t* p) {
    return std::uint32_t{p[0]} | (std::uint32_t{p[1]} << 8) | (std::uint32_t{p[2]} << 16) |
           (std::uint32_t{p[3]} << 24);
}

inline std::uint32_t rotl(std::uint32_t v, int n) { return (v << n) | (v >> (32 - n)); }

#define OVEX_QR(a, b, c, d)          \
    a += b; d ^= a; d = rotl(d, 16); \
    c += d; b ^= c; b = rotl(b, 12); \
    a += b; d ^= a; d = rotl(d, 8);  \
    c += d; b ^= c; b = rotl(b, 7);

void init_state(std::uint32_t s[16], const std::array<std::uint8_t, 32>& key,
                const std::array<std::uint8_t, 12>& nonce, std::uint32_t counter) {
    s[0] = 0x61707865;
    s[1] = 0x3320646e;
    s[2] = 0x79622d32;
    s[3] = 0x6b206574;
    for (int i = 0; i < 8; ++i) s[4 + i] = load32(key.data() + 4 * i);
    s[12] = counter;
    for (int i = 0; i < 3; ++i) s[13 + i] = load32(nonce.data() + 4 * i);
}

[[maybe_unused]] void block_from_state_portable(const std::uint32_t in[16], std::uint8_t out[64]) {
    std::uint32_t x[16];
    for (int i = 0; i < 16; ++i) x[i] = in[i];
    for (int i = 0; i < 10; ++i) {
        OVEX_QR(x[0], x[4], x[8], x[12])
        OVEX_QR(x[1], x[5], x[9], x[13])
        OVEX_QR(x[2], x[6], x[10], x[14])
        OVEX_QR(x[3], x[7], x[11], x[15])
        OVEX_QR(x[0], x[5], x[10], x[15])
        OVEX_QR(x[1], x[6], x[11], x[12])
        OVEX_QR(x[2], x[7], x[8], x[13])
        OVEX_QR(x[3], x[4], x[9], x[14])
    }
    for (int i = 0; i < 16; ++i) {
        const std::uint32_t v = x[i] + in[i];
        out[4 * i] = static_cast<std::uint8_t>(v);
        out[4 * i + 1] = static_cast<std::uint8_t>(v >> 8);
        out[4 * i + 2] = static_cast<std::uint8_t>(v >> 16);
        out[4 * i + 3] = static_cast<std::uint8_t>(v >> 24);
    }
}

#if defined(__SSE2__)
// The same single block with the four rows in SSE2 registers (baseline on
// x86-64): the diagonal round is the column round on rotated rows.
#define OVEX_ROT128(v, n) _mm_or_si128(_mm_slli_epi32(v, n), _mm_srli_epi32(v, 32 - n))
#define OVEX_QR128(a, b, c, d)                                                   \
    a = _mm_add_epi32(a, b); d = _mm_xor_si128(d, a); d = OVEX_ROT128(d, 16); \
    c = _mm_add_epi32(c, d); b = _mm_xor_si128(b, c); b = OVEX_ROT128(b, 12); \
    a = _mm_add_epi32(a, b); d = _mm_xor_si128(d, a); d = OVEX_ROT128(d, 8);  \
    c = _mm_add_epi32(c, d); b = _mm_xor_si128(b, c); b = OVEX_ROT128(b, 7);

void block_from_state(const std::uint32_t in[16], std::uint8_t out[64]) {
    const __m128i a0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in));
    const __m128i b0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 4));
    const __m128i c0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 8));
    const __m128i d0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 12));
    __m128i a = a0, b = b0, c = c0, d = d0;
    for (int i = 0; i < 10; ++i) {
        OVEX_QR128(a, b, c, d)
        b = _mm_shuffle_epi32(b, 0x39);
        c = _mm_shuffle_epi32(c, 0x4e);
        d = _mm_shuffle_epi32(d, 0x93);
        OVEX_QR128(a, b, c, d)
        b = _mm_shuffle_epi32(b, 0x93);
        c = _mm_shuffle_epi32(c, 0x4e);
        d = _mm_shuffle_epi32(d, 0x39);
    }
    // x86 is little-endian: the words store as their RFC byte order.
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_add_epi32(a, a0));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16), _mm_add_epi32(b, b0));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 32), _mm_add_epi32(c, c0));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 48), _mm_add_epi32(d, d0));
}

// Blocks in[12] and in[12] + 1 into out[0..127]: two independent register sets
// interleaved, since one block alone waits on its own dependency chain.
void block2_from_state(const std::uint32_t in[16], std::uint8_t out[128]) {
    const __m128i a0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in));
    const __m128i b0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 4));
    const __m128i c0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 8));
    const __m128i d0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 12));
    const __m128i e0 = _mm_add_epi32(d0, _mm_setr_epi32(1, 0, 0, 0));
    __m128i a = a0, b = b0, c = c0, d = d0;
    __m128i a2 = a0, b2 = b0, c2 = c0, d2 = e0;
    for (int i = 0; i < 10; ++i) {
        OVEX_QR128(a, b, c, d)
        OVEX_QR128(a2, b2, c2, d2)
        b = _mm_shuffle_epi32(b, 0x39);
        c = _mm_shuffle_epi32(c, 0x4e);
        d = _mm_shuffle_epi32(d, 0x93);
        b2 = _mm_shuffle_epi32(b2, 0x39);
        c2 = _mm_shuffle_epi32(c2, 0x4e);
        d2 = _mm_shuffle_epi32(d2, 0x93);
        OVEX_QR128(a, b, c, d)
        OVEX_QR128(a2, b2, c2, d2)
        b = _mm_shuffle_epi32(b, 0x93);
        c = _mm_shuffle_epi32(c, 0x4e);
        d = _mm_shuffle_epi32(d, 0x39);
        b2 = _mm_shuffle_epi32(b2, 0x93);
        c2 = _mm_shuffle_epi32(c2, 0x4e);
        d2 = _mm_shuffle_epi32(d2, 0x39);
    }
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_add_epi32(a, a0));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16), _mm_add_epi32(b, b0));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 32), _mm_add_epi32(c, c0));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 48), _mm_add_epi32(d, d0));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 64), _mm_add_epi32(a2, a0));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 80), _mm_add_epi32(b2, b0));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 96), _mm_add_epi32(c2, c0));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 112), _mm_add_epi32(d2, e0));
}
#else
void block_from_state(const std::uint32_t in[16], std::uint8_t out[64]) { block_from_state_portable(in, out); }

void block2_from_state(const std::uint32_t in[16], std::uint8_t out[128]) {
    std::uint32_t next[16];
    for (int i = 0; i < 16; ++i) next[i] = in[i];
    ++next[12];
    block_from_state_portable(in, out);
    block_from_state_portable(next, out + 64);
}
#endif

#ifdef OVEX_CHACHA_AVX2

// A block in general-purpose registers, for running beside a vector pass:
// the scalar chain has one-cycle steps where vector steps can take two.
inline void start_scalar(const std::uint32_t state[16], std::uint32_t counter,
                                          std::uint32_t w[16]) {
    for (int i = 0; i < 16; ++i) w[i] = state[i];
    w[12] = counter;
}

inline void finish_scalar(const std::uint32_t state[16], std::uint32_t counter,
                                           const std::uint32_t w[16], std::uint8_t out[64]) {
    // Eight-byte stores: the AEAD reads its key back as eight-byte words at
    // once, which a pair of four-byte stores could not forward.
    for (int i = 0; i < 16; i += 2) {
        const std::uint64_t lo = w[i] + (i == 12 ? counter : state[i]), hi = w[i + 1] + state[i + 1];
        const std::uint64_t v = lo | (hi << 32);
        std::memcpy(out + 4 * i, &v, 8);  // x86: little-endian
    }
}

#define OVEX_ROTV(v, n) _mm256_or_si256(_mm256_slli_epi32(v, n), _mm256_srli_epi32(v, 32 - n))

__attribute__((target("avx2"))) inline void qr8(__m256i& a, __m256i& b, __m256i& c, __m256i& d,
                                                const __m256i& rot16, const __m256i& rot8) {
    a = _mm256_add_epi32(a, b);
    d = _mm256_shuffle_epi8(_mm256_xor_si256(d, a), rot16);
    c = _mm256_add_epi32(c, d);
    b = _mm256_xor_si256(b, c);
    b = OVEX_ROTV(b, 12);
    a = _mm256_add_epi32(a, b);
    d = _mm256_shuffle_epi8(_mm256_xor_si256(d, a), rot8);
    c = _mm256_add_epi32(c, d);
    b = _mm256_xor_si256(b, c);
    b = OVEX_ROTV(b, 7);
}

// 8x8 transpose of 32-bit words: in[i] lane j -> out[j] lane i.
__attribute__((target("avx2"))) inline void transpose8(const __m256i in[8], __m256i out[8]) {
    const __m256i t0 = _mm256_unpacklo_epi32(in[0], in[1]), t1 = _mm256_unpackhi_epi32(in[0], in[1]);
    const __m256i t2 = _mm256_unpacklo_epi32(in[2], in[3]), t3 = _mm256_unpackhi_epi32(in[2], in[3]);
    const __m256i t4 = _mm256_unpacklo_epi32(in[4], in[5]), t5 = _mm256_unpackhi_epi32(in[4], in[5]);
    const __m256i t6 = _mm256_unpacklo_epi32(in[6], in[7]), t7 = _mm256_unpackhi_epi32(in[6], in[7]);
    const __m256i u0 = _mm256_unpacklo_epi64(t0, t2), u1 = _mm256_unpackhi_epi64(t0, t2);
    const __m256i u2 = _mm256_unpacklo_epi64(t1, t3), u3 = _mm256_unpackhi_epi64(t1, t3);
    const __m256i u4 = _mm256_unpacklo_epi64(t4, t6), u5 = _mm256_unpackhi_epi64(t4, t6);
    const __m256i u6 = _mm256_unpacklo_epi64(t5, t7), u7 = _mm256_unpackhi_epi64(t5, t7);
    out[0] = _mm256_permute2x128_si256(u0, u4, 0x20);
    out[4] = _mm256_permute2x128_si256(u0, u4, 0x31);
    out[1] = _mm256_permute2x128_si256(u1, u5, 0x20);
    out[5] = _mm256_permute2x128_si256(u1, u5, 0x31);
    out[2] = _mm256_permute2x128_si256(u2, u6, 0x20);
    out[6] = _mm256_permute2x128_si256(u2, u6, 0x31);
    out[3] = _mm256_permute2x128_si256(u3, u7, 0x20);
    out[7] = _mm256_permute2x128_si256(u3, u7, 0x31);
}

// The byte shuffles that rotate each 32-bit lane left by 16 and by 8.
__attribute__((target("avx2"), always_inline)) inline __m256i rot16_mask() {
    return _mm256_setr_epi8(2, 3, 0, 1, 6, 7, 4, 5, 10, 11, 8, 9, 14, 15, 12, 13, 2, 3, 0, 1, 6, 7, 4, 5, 10, 11, 8, 9,
                            14, 15, 12, 13);
}
__attribute__((target("avx2"), always_inline)) inline __m256i rot8_mask() {
    return _mm256_setr_epi8(3, 0, 1, 2, 7, 4, 5, 6, 11, 8, 9, 10, 15, 12, 13, 14, 3, 0, 1, 2, 7, 4, 5, 6, 11, 8, 9, 10,
                            15, 12, 13, 14);
}

// Each state word in all eight lanes, the counters stepped 0..7 across them.
__attribute__((target("avx2"), always_inline)) inline void load_base8(const std::uint32_t state[16],
                                                                      __m256i base[16]) {
    for (int i = 0; i < 16; ++i) base[i] = _mm256_set1_epi32(static_cast<int>(state[i]));
    base[12] = _mm256_add_epi32(base[12], _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7));
}

// Ends an eight-block chunk: adds the input rows, turns the lanes into
// blocks, XORs them over `in` into `out`, and steps the counters by eight.
__attribute__((target("avx2"), always_inline)) inline void finish_chunk8(__m256i x[16], __m256i base[16],
                                                                         const std::uint8_t* in, std::uint8_t* out) {
    for (int i = 0; i < 16; ++i) x[i] = _mm256_add_epi32(x[i], base[i]);
    __m256i lo[8], hi[8];
    transpose8(x, lo);
    transpose8(x + 8, hi);
    for (int b = 0; b < 8; ++b) {
        const auto* p = reinterpret_cast<const __m256i*>(in + 64 * b);
        auto* q = reinterpret_cast<__m256i*>(out + 64 * b);
        _mm256_storeu_si256(q, _mm256_xor_si256(_mm256_loadu_si256(p), lo[b]));
        _mm256_storeu_si256(q + 1, _mm256_xor_si256(_mm256_loadu_si256(p + 1), hi[b]));
    }
    base[12] = _mm256_add_epi32(base[12], _mm256_set1_epi32(8));
}

// Eight blocks at once, one per 32-bit lane, over `chunks` 512-byte chunks.
// Byte for byte the same as the one-block path. With Extra, the first chunk
// also makes one more block at extra_counter into extra_out, in
// general-purpose registers between the lanes' quarter rounds (the vector
// pass waits on its chain's latency, the scalar block runs on other units).
template <bool Extra = false>
__attribute__((target("avx2"))) void chacha20_xor8(const std::uint32_t state[16], const std::uint8_t* in,
                                                   std::uint8_t* out, std::size_t chunks,
                                                   std::uint32_t extra_counter = 0, std::uint8_t* extra_out = nullptr) {
    const __m256i rot16 = rot16_mask(), rot8 = rot8_mask();
    __m256i base[16];
    load_base8(state, base);

    for (std::size_t c = 0; c < chunks; ++c, in += 512, out += 512) {
        __m256i x[16];
        for (int i = 0; i < 16; ++i) x[i] = base[i];
        if (Extra && c == 0) {
            std::uint32_t w[16];
            start_scalar(state, extra_counter, w);
            for (int r = 0; r < 10; ++r) {
                qr8(x[0], x[4], x[8], x[12], rot16, rot8);
                OVEX_QR(w[0], w[4], w[8], w[12])
                qr8(x[1], x[5], x[9], x[13], rot16, rot8);
                OVEX_QR(w[1], w[5], w[9], w[13])
                qr8(x[2], x[6], x[10], x[14], rot16, rot8);
                OVEX_QR(w[2], w[6], w[10], w[14])
                qr8(x[3], x[7], x[11], x[15], rot16, rot8);
                OVEX_QR(w[3], w[7], w[11], w[15])
                qr8(x[0], x[5], x[10], x[15], rot16, rot8);
                OVEX_QR(w[0], w[5], w[10], w[15])
                qr8(x[1], x[6], x[11], x[12], rot16, rot8);
                OVEX_QR(w[1], w[6], w[11], w[12])
                qr8(x[2], x[7], x[8], x[13], rot16, rot8);
                OVEX_QR(w[2], w[7], w[8], w[13])
                qr8(x[3], x[4], x[9], x[14], rot16, rot8);
                OVEX_QR(w[3], w[4], w[9], w[14])
            }
            finish_scalar(state, extra_counter, w, extra_out);
        } else {
            for (int r = 0; r < 10; ++r) {
                qr8(x[0], x[4], x[8], x[12], rot16, rot8);
                qr8(x[1], x[5], x[9], x[13], rot16, rot8);
                qr8(x[2], x[6], x[10], x[14], rot16, rot8);
                qr8(x[3], x[7], x[11], x[15], rot16, rot8);
                qr8(x[0], x[5], x[10], x[15], rot16, rot8);
                qr8(x[1], x[6], x[11], x[12], rot16, rot8);
                qr8(x[2], x[7], x[8], x[13], rot16, rot8);
                qr8(x[3], x[4], x[9], x[14], rot16, rot8);
            }
        }
        finish_chunk8(x, base, in, out);
    }
}

// chacha20_xor8 that, while it makes chunk c, absorbs the 32 MAC blocks at
// mac_in + 512 c into mac, one block after every second quarter-round step
// of the first eight double rounds: the multiplies run on the scalar units
// the vector rounds leave idle, and the one-block chain (about 15 cycles)
// fits in the time of two vector steps.
__attribute__((target("avx2"))) void chacha20_xor8_absorbing(const std::uint32_t state[16], const std::uint8_t* in,
                                                             std::uint8_t* out, std::size_t chunks,
                                                             detail::Poly1305Scalar& mac,
                                                             const std::uint8_t* mac_in) {
    const __m256i rot16 = rot16_mask(), rot8 = rot8_mask();
    __m256i base[16];
    load_base8(state, base);
    std::uint64_t h0 = mac.h0, h1 = mac.h1, h2 = mac.h2;
    const std::uint64_t r0 = mac.r0, r1 = mac.r1, s1 = mac.s1;
#define OVEX_ABSORB()                                                                                    \
    detail::step64(h0, h1, h2, detail::load64(m), detail::load64(m + 8), 1, r0, r1, s1); \
    m += 16;

    for (std::size_t c = 0; c < chunks; ++c, in += 512, out += 512, mac_in += 512) {
        const std::uint8_t* m = mac_in;
        __m256i x[16];
        for (int i = 0; i < 16; ++i) x[i] = base[i];
        for (int r = 0; r < 10; ++r) {
            qr8(x[0], x[4], x[8], x[12], rot16, rot8);
            qr8(x[1], x[5], x[9], x[13], rot16, rot8);
            if (r < 8) { OVEX_ABSORB() }
            qr8(x[2], x[6], x[10], x[14], rot16, rot8);
            qr8(x[3], x[7], x[11], x[15], rot16, rot8);
            if (r < 8) { OVEX_ABSORB() }
            qr8(x[0], x[5], x[10], x[15], rot16, rot8);
            qr8(x[1], x[6], x[11], x[12], rot16, rot8);
            if (r < 8) { OVEX_ABSORB() }
            qr8(x[2], x[7], x[8], x[13], rot16, rot8);
            qr8(x[3], x[4], x[9], x[14], rot16, rot8);
            if (r < 8) { OVEX_ABSORB() }
        }
        finish_chunk8(x, base, in, out);
    }
#undef OVEX_ABSORB
    mac.h0 = h0;
    mac.h1 = h1;
    mac.h2 = h2;
}

// Blocks in[12] .. in[12] + 2 Sets - 1 into out[0..128 Sets - 1], two per
// set with each row of both in one 256-bit register (the first block in the
// low half): half the instructions of two 128-bit sets, and byte shuffles
// for the 16- and 8-bit rotations. A set is one chain of dependent steps;
// two sets run interleaved in about the time of one.
// The state's four rows given in registers.
template <int Sets>
__attribute__((target("avx2"), always_inline)) inline void blocks_rows_avx2(__m128i row_a, __m128i row_b,
                                                                            __m128i row_c, __m128i row_d,
                                                                            std::uint8_t out[]) {
    const __m256i rot16 = rot16_mask(), rot8 = rot8_mask();
    const __m256i a0 = _mm256_broadcastsi128_si256(row_a);
    const __m256i b0 = _mm256_broadcastsi128_si256(row_b);
    const __m256i c0 = _mm256_broadcastsi128_si256(row_c);
    const __m256i d_in = _mm256_broadcastsi128_si256(row_d);
    __m256i d0[Sets], a[Sets], b[Sets], c[Sets], d[Sets];
    for (int k = 0; k < Sets; ++k) {
        // 32-bit lane adds: the counter wraps as in the one-block path.
        d0[k] = _mm256_add_epi32(d_in, _mm256_setr_epi32(2 * k, 0, 0, 0, 2 * k + 1, 0, 0, 0));
        a[k] = a0;
        b[k] = b0;
        c[k] = c0;
        d[k] = d0[k];
    }
    // The diagonal round turns rows a, c and d, not b: b is the last word a
    // quarter round makes and the first the next one needs, so turning it
    // would put a shuffle on the dependency chain of every half round.
    for (int i = 0; i < 10; ++i) {
        for (int k = 0; k < Sets; ++k) {
            qr8(a[k], b[k], c[k], d[k], rot16, rot8);
            a[k] = _mm256_shuffle_epi32(a[k], 0x93);
            c[k] = _mm256_shuffle_epi32(c[k], 0x39);
            d[k] = _mm256_shuffle_epi32(d[k], 0x4e);
        }
        for (int k = 0; k < Sets; ++k) {
            qr8(a[k], b[k], c[k], d[k], rot16, rot8);
            a[k] = _mm256_shuffle_epi32(a[k], 0x39);
            c[k] = _mm256_shuffle_epi32(c[k], 0x93);
            d[k] = _mm256_shuffle_epi32(d[k], 0x4e);
        }
    }
    for (int k = 0; k < Sets; ++k) {
        const __m256i ak = _mm256_add_epi32(a[k], a0), bk = _mm256_add_epi32(b[k], b0);
        const __m256i ck = _mm256_add_epi32(c[k], c0), dk = _mm256_add_epi32(d[k], d0[k]);
        auto* o = reinterpret_cast<__m256i*>(out + 128 * k);
        _mm256_storeu_si256(o, _mm256_permute2x128_si256(ak, bk, 0x20));
        _mm256_storeu_si256(o + 1, _mm256_permute2x128_si256(ck, dk, 0x20));
        _mm256_storeu_si256(o + 2, _mm256_permute2x128_si256(ak, bk, 0x31));
        _mm256_storeu_si256(o + 3, _mm256_permute2x128_si256(ck, dk, 0x31));
    }
}

template <int Sets>
__attribute__((target("avx2"))) void blocks_rows_avx2(const std::uint32_t in[16], std::uint8_t out[]) {
    const __m128i* rows = reinterpret_cast<const __m128i*>(in);
    blocks_rows_avx2<Sets>(_mm_loadu_si128(rows), _mm_loadu_si128(rows + 1), _mm_loadu_si128(rows + 2),
                           _mm_loadu_si128(rows + 3), out);
}

// Blocks counter and counter + 1 with the rows read straight from the key
// and nonce: rows loaded back from a state just stored word by word would
// wait for those stores (a load that spans several stores is not forwarded),
// at the head of the AEAD's chain for one-block messages.
__attribute__((target("avx2"))) void block2_avx2(const std::array<std::uint8_t, 32>& key,
                                                 const std::array<std::uint8_t, 12>& nonce, std::uint32_t counter,
                                                 std::uint8_t out[128]) {
    const __m128i a = _mm_setr_epi32(0x61707865, 0x3320646e, 0x79622d32, 0x6b206574);
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(key.data()));
    const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(key.data() + 16));
    std::uint64_t n01;
    std::uint32_t n2;
    std::memcpy(&n01, nonce.data(), 8);  // x86: little-endian
    std::memcpy(&n2, nonce.data() + 8, 4);
    const __m128i d = _mm_setr_epi32(static_cast<int>(counter), static_cast<int>(n01),
                                     static_cast<int>(n01 >> 32), static_cast<int>(n2));
    blocks_rows_avx2<1>(a, b, c, d, out);
}

// out = in ^ stream over n bytes, eight at a time.
inline void xor_stream(std::uint8_t* out, const std::uint8_t* in, const std::uint8_t* stream, std::size_t n) {
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        std::uint64_t x, y;
        std::memcpy(&x, in + i, 8);
        std::memcpy(&y, stream + i, 8);
        x ^= y;
        std::memcpy(out + i, &x, 8);
    }
    for (; i < n; ++i) out[i] = in[i] ^ stream[i];
}

// The last 1..511 bytes of a message from block s[12] on, with 256-bit
// vectors: up to two blocks as one row set, up to four as two sets side by
// side, more as one eight-block pass over a copy (the block-at-a-time loop
// took three times as long as a whole eight-block pass for 496 bytes).
__attribute__((target("avx2"))) void xor_tail_avx2(const std::uint32_t s[16], const std::uint8_t* in,
                                                   std::uint8_t* out, std::size_t length) {
    alignas(32) std::uint8_t buf[512];
    if (length > 256) {
        std::memcpy(buf, in, length);
        std::memset(buf + length, 0, sizeof buf - length);
        chacha20_xor8(s, buf, buf, 1);
        std::memcpy(out, buf, length);
        return;
    }
    if (length > 128) {
        blocks_rows_avx2<2>(s, buf);
    } else {
        blocks_rows_avx2<1>(s, buf);
    }
    xor_stream(out, in, buf, length);
}

// Four blocks from s[12] on in row form (two sets of two, as
// blocks_rows_avx2<2>), XORed over the first length (1..256) bytes of in into
// out, absorbing `count` (at most 40) MAC blocks at mac_in into mac, spread
// over the twenty half rounds. The row chains leave most of the vector and
// all of the scalar units idle, so the MAC runs beside them; as the last
// passes of a message this leaves only a four-block tail of MAC after the
// cipher, against eight blocks after an eight-lane pass.
__attribute__((target("avx2"))) void xor4_rows_absorbing(const std::uint32_t s[16], const std::uint8_t* in,
                                                         std::uint8_t* out, std::size_t length,
                                                         detail::Poly1305Scalar& mac, const std::uint8_t* mac_in,
                                                         int count) {
    const __m256i rot16 = rot16_mask(), rot8 = rot8_mask();
    const __m128i* rows = reinterpret_cast<const __m128i*>(s);
    const __m256i a0 = _mm256_broadcastsi128_si256(_mm_loadu_si128(rows));
    const __m256i b0 = _mm256_broadcastsi128_si256(_mm_loadu_si128(rows + 1));
    const __m256i c0 = _mm256_broadcastsi128_si256(_mm_loadu_si128(rows + 2));
    const __m256i d_in = _mm256_broadcastsi128_si256(_mm_loadu_si128(rows + 3));
    // 32-bit lane adds: the counter wraps as in the one-block path.
    const __m256i d00 = _mm256_add_epi32(d_in, _mm256_setr_epi32(0, 0, 0, 0, 1, 0, 0, 0));
    const __m256i d01 = _mm256_add_epi32(d_in, _mm256_setr_epi32(2, 0, 0, 0, 3, 0, 0, 0));
    __m256i a[2] = {a0, a0}, b[2] = {b0, b0}, c[2] = {c0, c0}, d[2] = {d00, d01};
    std::uint64_t h0 = mac.h0, h1 = mac.h1, h2 = mac.h2;
    const std::uint64_t r0 = mac.r0, r1 = mac.r1, s1 = mac.s1;
    const std::uint8_t* m = mac_in;
    // Half round h takes `each` blocks, one more while h < `more`.
    const int each = count / 20, more = count % 20;
    auto absorb = [&](int h) {
        const int take = each + (h < more ? 1 : 0);
        if (take > 0) {
            detail::step64(h0, h1, h2, detail::load64(m), detail::load64(m + 8), 1, r0, r1, s1);
            m += 16;
        }
        if (take > 1) {
            detail::step64(h0, h1, h2, detail::load64(m), detail::load64(m + 8), 1, r0, r1, s1);
            m += 16;
        }
    };
    for (int i = 0; i < 10; ++i) {
        for (int k = 0; k < 2; ++k) {
            qr8(a[k], b[k], c[k], d[k], rot16, rot8);
            a[k] = _mm256_shuffle_epi32(a[k], 0x93);
            c[k] = _mm256_shuffle_epi32(c[k], 0x39);
            d[k] = _mm256_shuffle_epi32(d[k], 0x4e);
        }
        absorb(2 * i);
        for (int k = 0; k < 2; ++k) {
            qr8(a[k], b[k], c[k], d[k], rot16, rot8);
            a[k] = _mm256_shuffle_epi32(a[k], 0x39);
            c[k] = _mm256_shuffle_epi32(c[k], 0x93);
            d[k] = _mm256_shuffle_epi32(d[k], 0x4e);
        }
        absorb(2 * i + 1);
    }
    mac.h0 = h0;
    mac.h1 = h1;
    mac.h2 = h2;
    __m256i blocks[8];
    for (int k = 0; k < 2; ++k) {
        const __m256i ak = _mm256_add_epi32(a[k], a0), bk = _mm256_add_epi32(b[k], b0);
        const __m256i ck = _mm256_add_epi32(c[k], c0), dk = _mm256_add_epi32(d[k], k == 0 ? d00 : d01);
        blocks[4 * k] = _mm256_permute2x128_si256(ak, bk, 0x20);
        blocks[4 * k + 1] = _mm256_permute2x128_si256(ck, dk, 0x20);
        blocks[4 * k + 2] = _mm256_permute2x128_si256(ak, bk, 0x31);
        blocks[4 * k + 3] = _mm256_permute2x128_si256(ck, dk, 0x31);
    }
    if (length == 256) {
        for (int j = 0; j < 8; ++j) {
            const auto* p = reinterpret_cast<const __m256i*>(in) + j;
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(out) + j, _mm256_xor_si256(_mm256_loadu_si256(p), blocks[j]));
        }
        return;
    }
    alignas(32) std::uint8_t buf[256];
    for (int j = 0; j < 8; ++j) _mm256_store_si256(reinterpret_cast<__m256i*>(buf) + j, blocks[j]);
    xor_stream(out, in, buf, length);
}

#define OVEX_CHACHA_512 __attribute__((target("avx512f")))

// The 512-bit intrinsics pass an undefined source for the unmasked lanes,
// which GCC 12 reports as uninitialized once inlined.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#pragma GCC diagnostic ignored "-Wuninitialized"
#endif

template <int N>
OVEX_CHACHA_512 inline __m512i rol16(__m512i v) {
    return _mm512_rol_epi32(v, N);
}

OVEX_CHACHA_512 inline void qr16(__m512i& a, __m512i& b, __m512i& c, __m512i& d) {
    a = _mm512_add_epi32(a, b);
    d = rol16<16>(_mm512_xor_si512(d, a));
    c = _mm512_add_epi32(c, d);
    b = rol16<12>(_mm512_xor_si512(b, c));
    a = _mm512_add_epi32(a, b);
    d = rol16<8>(_mm512_xor_si512(d, a));
    c = _mm512_add_epi32(c, d);
    b = rol16<7>(_mm512_xor_si512(b, c));
}

OVEX_CHACHA_512 inline void columns16(__m512i x[16]) {
    qr16(x[0], x[4], x[8], x[12]);
    qr16(x[1], x[5], x[9], x[13]);
    qr16(x[2], x[6], x[10], x[14]);
    qr16(x[3], x[7], x[11], x[15]);
}

OVEX_CHACHA_512 inline void diagonals16(__m512i x[16]) {
    qr16(x[0], x[5], x[10], x[15]);
    qr16(x[1], x[6], x[11], x[12]);
    qr16(x[2], x[7], x[8], x[13]);
    qr16(x[3], x[4], x[9], x[14]);
}

inline void double_round_scalar(std::uint32_t w[16]) {
    OVEX_QR(w[0], w[4], w[8], w[12])
    OVEX_QR(w[1], w[5], w[9], w[13])
    OVEX_QR(w[2], w[6], w[10], w[14])
    OVEX_QR(w[3], w[7], w[11], w[15])
    OVEX_QR(w[0], w[5], w[10], w[15])
    OVEX_QR(w[1], w[6], w[11], w[12])
    OVEX_QR(w[2], w[7], w[8], w[13])
    OVEX_QR(w[3], w[4], w[9], w[14])
}

// Sixteen blocks at once, one per 32-bit lane, over `chunks` 1024-byte
// chunks; 32 registers hold the whole state without spilling.
// Lane j of the first chunk runs at counters[j]; each chunk adds 16.
// With Extra, the first chunk also makes one more block at extra_counter into
// extra_out, in general-purpose registers between the lanes' rounds (the
// vector pass waits on its chain's latency, the scalar block runs on other
// units). With `powers` as well, the scalar block takes two rounds per vector
// round (a scalar step waits one cycle, a vector step about two), so it is
// done half-way, and the powers of its Poly1305 key are made one product at
// a time beside the remaining rounds: the AEAD's MAC, which needs this pass's
// output, then finds them ready. Without `powers` the block is spread over
// the whole pass, which is faster when nothing else waits on it.
template <bool Extra = false>
OVEX_CHACHA_512 void chacha20_xor16_lanes(const std::uint32_t state[16], __m512i counters, const std::uint8_t* in,
                                          std::uint8_t* out, std::size_t chunks, std::uint32_t extra_counter = 0,
                                          std::uint8_t* extra_out = nullptr,
                                          detail::Poly1305Powers* powers = nullptr) {
    __m512i base[16];
    for (int i = 0; i < 16; ++i) base[i] = _mm512_set1_epi32(static_cast<int>(state[i]));
    base[12] = counters;
    const __m512i sixteen = _mm512_set1_epi32(16);

    for (std::size_t c = 0; c < chunks; ++c, in += 1024, out += 1024) {
        __m512i x[16];
        for (int i = 0; i < 16; ++i) x[i] = base[i];
        if (Extra && c == 0 && powers) {
            std::uint32_t w[16];
            start_scalar(state, extra_counter, w);
            for (int r = 0; r < 5; ++r) {
                columns16(x);
                double_round_scalar(w);
                diagonals16(x);
                double_round_scalar(w);
            }
            finish_scalar(state, extra_counter, w, extra_out);
            detail::Poly1305PowerSteps steps;
            steps.begin(extra_out, *powers);
            for (int r = 5; r < 10; ++r) {
                columns16(x);
                steps.step(*powers);
                steps.step(*powers);
                diagonals16(x);
                steps.step(*powers);
            }
        } else if (Extra && c == 0) {
            std::uint32_t w[16];
            start_scalar(state, extra_counter, w);
            for (int r = 0; r < 10; ++r) {
                qr16(x[0], x[4], x[8], x[12]);
                qr16(x[1], x[5], x[9], x[13]);
                OVEX_QR(w[0], w[4], w[8], w[12])
                OVEX_QR(w[1], w[5], w[9], w[13])
                qr16(x[2], x[6], x[10], x[14]);
                qr16(x[3], x[7], x[11], x[15]);
                OVEX_QR(w[2], w[6], w[10], w[14])
                OVEX_QR(w[3], w[7], w[11], w[15])
                qr16(x[0], x[5], x[10], x[15]);
                qr16(x[1], x[6], x[11], x[12]);
                OVEX_QR(w[0], w[5], w[10], w[15])
                OVEX_QR(w[1], w[6], w[11], w[12])
                qr16(x[2], x[7], x[8], x[13]);
                qr16(x[3], x[4], x[9], x[14]);
                OVEX_QR(w[2], w[7], w[8], w[13])
                OVEX_QR(w[3], w[4], w[9], w[14])
            }
            finish_scalar(state, extra_counter, w, extra_out);
        } else {
            for (int r = 0; r < 10; ++r) {
                columns16(x);
                diagonals16(x);
            }
        }
        for (int i = 0; i < 16; ++i) x[i] = _mm512_add_epi32(x[i], base[i]);
        // Word rows to blocks: a 4x4 transpose inside each 128-bit lane gives
        // t[g][k] lane L = words 4g..4g+3 of block 4L+k; a 4x4 transpose of
        // the lanes then puts each block in one register.
        __m512i t[4][4];
        for (int g = 0; g < 4; ++g) {
            const __m512i a0 = _mm512_unpacklo_epi32(x[4 * g], x[4 * g + 1]);
            const __m512i a1 = _mm512_unpackhi_epi32(x[4 * g], x[4 * g + 1]);
            const __m512i a2 = _mm512_unpacklo_epi32(x[4 * g + 2], x[4 * g + 3]);
            const __m512i a3 = _mm512_unpackhi_epi32(x[4 * g + 2], x[4 * g + 3]);
            t[g][0] = _mm512_unpacklo_epi64(a0, a2);
            t[g][1] = _mm512_unpackhi_epi64(a0, a2);
            t[g][2] = _mm512_unpacklo_epi64(a1, a3);
            t[g][3] = _mm512_unpackhi_epi64(a1, a3);
        }
        for (int k = 0; k < 4; ++k) {
            const __m512i a = _mm512_shuffle_i32x4(t[0][k], t[1][k], 0x44);
            const __m512i b = _mm512_shuffle_i32x4(t[0][k], t[1][k], 0xee);
            const __m512i c2 = _mm512_shuffle_i32x4(t[2][k], t[3][k], 0x44);
            const __m512i d = _mm512_shuffle_i32x4(t[2][k], t[3][k], 0xee);
            const __m512i blocks[4] = {_mm512_shuffle_i32x4(a, c2, 0x88), _mm512_shuffle_i32x4(a, c2, 0xdd),
                                       _mm512_shuffle_i32x4(b, d, 0x88), _mm512_shuffle_i32x4(b, d, 0xdd)};
            for (int lane = 0; lane < 4; ++lane) {
                const std::size_t at = 64 * (4 * lane + k);
                _mm512_storeu_si512(out + at, _mm512_xor_si512(_mm512_loadu_si512(in + at), blocks[lane]));
            }
        }
        base[12] = _mm512_add_epi32(base[12], sixteen);
    }
}

OVEX_CHACHA_512 void chacha20_xor16(const std::uint32_t state[16], const std::uint8_t* in, std::uint8_t* out,
                                    std::size_t chunks) {
    const __m512i iota = _mm512_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
    chacha20_xor16_lanes(state, _mm512_add_epi32(_mm512_set1_epi32(static_cast<int>(state[12])), iota), in, out,
                         chunks);
}

OVEX_CHACHA_512 void chacha20_xor16_with_block(const std::uint32_t state[16], const std::uint8_t* in,
                                               std::uint8_t* out, std::size_t chunks, std::uint32_t extra_counter,
                                               std::uint8_t extra_out[64], detail::Poly1305Powers* powers) {
    const __m512i iota = _mm512_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
    chacha20_xor16_lanes<true>(state, _mm512_add_epi32(_mm512_set1_epi32(static_cast<int>(state[12])), iota), in,
                               out, chunks, extra_counter, extra_out, powers);
}

template <bool Extra>
OVEX_CHACHA_512 void chacha20_blocks16(const std::uint32_t state[16], const std::uint32_t counters[16],
                                       std::uint8_t out[1024], std::uint32_t extra_counter,
                                       std::uint8_t* extra_out) {
    for (int i = 0; i < 1024; ++i) out[i] = 0;
    chacha20_xor16_lanes<Extra>(state, _mm512_loadu_si512(counters), out, out, 1, extra_counter, extra_out);
}

// Up to four blocks in row form: register r holds row r of block k in its
// 128-bit lane k, so a round is four vector steps on one dependency chain
// (the diagonal round is the column round on rows turned within each lane).
// Sets of four run interleaved; for up to eight blocks this is about half
// the sixteen-lane pass, which does all sixteen whatever the count. With
// Extra, one more block in general-purpose registers, as in the lane pass.
template <int Sets, bool Extra>
OVEX_CHACHA_512 void chacha20_rows(const std::uint32_t state[16], const std::uint32_t counters[4 * Sets],
                                   std::uint8_t* out, std::uint32_t extra_counter, std::uint8_t* extra_out) {
    std::uint32_t w[16];
    if (Extra) start_scalar(state, extra_counter, w);
    const __m512i a0 = _mm512_broadcast_i32x4(_mm_loadu_si128(reinterpret_cast<const __m128i*>(state)));
    const __m512i b0 = _mm512_broadcast_i32x4(_mm_loadu_si128(reinterpret_cast<const __m128i*>(state + 4)));
    const __m512i c0 = _mm512_broadcast_i32x4(_mm_loadu_si128(reinterpret_cast<const __m128i*>(state + 8)));
    __m512i a[Sets], b[Sets], c[Sets], d[Sets], d0[Sets];
    for (int k = 0; k < Sets; ++k) {
        const std::uint32_t* n = counters + 4 * k;
        d0[k] = _mm512_setr_epi32(static_cast<int>(n[0]), static_cast<int>(state[13]), static_cast<int>(state[14]),
                                  static_cast<int>(state[15]), static_cast<int>(n[1]), static_cast<int>(state[13]),
                                  static_cast<int>(state[14]), static_cast<int>(state[15]), static_cast<int>(n[2]),
                                  static_cast<int>(state[13]), static_cast<int>(state[14]),
                                  static_cast<int>(state[15]), static_cast<int>(n[3]), static_cast<int>(state[13]),
                                  static_cast<int>(state[14]), static_cast<int>(state[15]));
        a[k] = a0;
        b[k] = b0;
        c[k] = c0;
        d[k] = d0[k];
    }
    // The diagonal round turns rows a, c and d, not b: b is the last word a
    // quarter round makes and the first the next one needs, so turning it
    // would put a shuffle on the dependency chain of every half round.
    for (int i = 0; i < 10; ++i) {
        for (int k = 0; k < Sets; ++k) {
            qr16(a[k], b[k], c[k], d[k]);
            a[k] = _mm512_shuffle_epi32(a[k], static_cast<_MM_PERM_ENUM>(0x93));
            c[k] = _mm512_shuffle_epi32(c[k], static_cast<_MM_PERM_ENUM>(0x39));
            d[k] = _mm512_shuffle_epi32(d[k], static_cast<_MM_PERM_ENUM>(0x4e));
        }
        if (Extra) {
            OVEX_QR(w[0], w[4], w[8], w[12])
            OVEX_QR(w[1], w[5], w[9], w[13])
            OVEX_QR(w[2], w[6], w[10], w[14])
            OVEX_QR(w[3], w[7], w[11], w[15])
        }
        for (int k = 0; k < Sets; ++k) {
            qr16(a[k], b[k], c[k], d[k]);
            a[k] = _mm512_shuffle_epi32(a[k], static_cast<_MM_PERM_ENUM>(0x39));
            c[k] = _mm512_shuffle_epi32(c[k], static_cast<_MM_PERM_ENUM>(0x93));
            d[k] = _mm512_shuffle_epi32(d[k], static_cast<_MM_PERM_ENUM>(0x4e));
        }
        if (Extra) {
            OVEX_QR(w[0], w[5], w[10], w[15])
            OVEX_QR(w[1], w[6], w[11], w[12])
            OVEX_QR(w[2], w[7], w[8], w[13])
            OVEX_QR(w[3], w[4], w[9], w[14])
        }
    }
    if (Extra) finish_scalar(state, extra_counter, w, extra_out);
    for (int k = 0; k < Sets; ++k) {
        alignas(64) std::uint8_t rows[4][64];
        _mm512_store_si512(rows[0], _mm512_add_epi32(a[k], a0));
        _mm512_store_si512(rows[1], _mm512_add_epi32(b[k], b0));
        _mm512_store_si512(rows[2], _mm512_add_epi32(c[k], c0));
        _mm512_store_si512(rows[3], _mm512_add_epi32(d[k], d0[k]));
        for (int lane = 0; lane < 4; ++lane)
            for (int r = 0; r < 4; ++r) std::memcpy(out + 256 * k + 64 * lane + 16 * r, rows[r] + 16 * lane, 16);
    }
}

#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

#endif

}  // namespace

void chacha20_block(const std::array<std::uint8_t, 32>& key, const std::array<std::uint8_t, 12>& nonce,
                    std::uint32_t counter, std::uint8_t out[64]) {
    std::uint32_t s[16];
    init_state(s, key, nonce, counter);
    block_from_state(s, out);
}

void chacha20_xor(const std::array<std::uint8_t, 32>& key, const std::array<std::uint8_t, 12>& nonce,
                  std::uint32_t counter, std::uint8_t* data, std::size_t length) {
    detail::chacha20_xor_to(key, nonce, counter, data, data, length);
}

namespace detail {

void chacha20_xor_to(const std::array<std::uint8_t, 32>& key, const std::array<std::uint8_t, 12>& nonce,
                     std::uint32_t counter, const std::uint8_t* in, std::uint8_t* out, std::size_t length) {
    if (length == 0) return;
    std::uint32_t s[16];
    init_state(s, key, nonce, counter);
#ifdef OVEX_CHACHA_AVX2
    if (length >= 1024 && cpu_features().avx512) {
        const std::size_t chunks = length / 1024;
        chacha20_xor16(s, in, out, chunks);
        in += chunks * 1024;
        out += chunks * 1024;
        length -= chunks * 1024;
        s[12] += static_cast<std::uint32_t>(chunks * 16);
    }
    if (length >= 512 && cpu_features().avx2) {
        const std::size_t chunks = length / 512;
        chacha20_xor8(s, in, out, chunks);
        in += chunks * 512;
        out += chunks * 512;
        length -= chunks * 512;
        s[12] += static_cast<std::uint32_t>(chunks * 8);
    }
    if (length > 0 && cpu_features().avx2) return xor_tail_avx2(s, in, out, length);
#endif
    // The rest block by block, two at a time while more than one is left.
    std::uint8_t block[128];
    while (length > 64) {
        block2_from_state(s, block);
        const std::size_t n = length < 128 ? length : 128;
        for (std::size_t i = 0; i < n; ++i) out[i] = in[i] ^ block[i];
        in += n;
        out += n;
        length -= n;
        s[12] += 2;
    }
    if (length > 0) {
        block_from_state(s, block);
        for (std::size_t i = 0; i < length; ++i) out[i] = in[i] ^ block[i];
    }
}

void chacha20_block_pair(const std::array<std::uint8_t, 32>& key, const std::array<std::uint8_t, 12>& nonce,
                         std::uint32_t counter, std::uint8_t out[128]) {
#ifdef OVEX_CHACHA_AVX2
    if (cpu_features().avx2) return block2_avx2(key, nonce, counter, out);
#endif
    std::uint32_t s[16];
    init_state(s, key, nonce, counter);
    block2_from_state(s, out);
}

bool chacha20_xor_with_block(const std::array<std::uint8_t, 32>& key, const std::array<std::uint8_t, 12>& nonce,
                             std::uint32_t counter, const std::uint8_t* in, std::uint8_t* out, std::size_t length,
                             std::uint32_t extra_counter, std::uint8_t extra_out[64], Poly1305Powers* powers) {
#ifdef OVEX_CHACHA_AVX2
    if (length >= 1024 && cpu_features().avx512) {
        std::uint32_t s[16];
        init_state(s, key, nonce, counter);
        const std::size_t chunks = length / 1024;
        chacha20_xor16_with_block(s, in, out, chunks, extra_counter, extra_out, powers);
        if (length > chunks * 1024)
            chacha20_xor_to(key, nonce, counter + static_cast<std::uint32_t>(chunks * 16), in + chunks * 1024,
                            out + chunks * 1024, length - chunks * 1024);
        return powers != nullptr;
    }
    if (length >= 512 && cpu_features().avx2) {
        std::uint32_t s[16];
        init_state(s, key, nonce, counter);
        const std::size_t chunks = length / 512;
        chacha20_xor8<true>(s, in, out, chunks, extra_counter, extra_out);
        if (length > chunks * 512)
            chacha20_xor_to(key, nonce, counter + static_cast<std::uint32_t>(chunks * 8), in + chunks * 512,
                            out + chunks * 512, length - chunks * 512);
        return false;
    }
#endif
    chacha20_block(key, nonce, extra_counter, extra_out);
    chacha20_xor_to(key, nonce, counter, in, out, length);
    return false;
}

void chacha20_xor_absorbing(const std::array<std::uint8_t, 32>& key, const std::array<std::uint8_t, 12>& nonce,
                            std::uint32_t counter, const std::uint8_t* in, std::uint8_t* out, std::size_t length,
                            Poly1305Scalar& mac, const std::uint8_t* mac_in, std::size_t& absorbed) {
    absorbed = 0;
#ifdef OVEX_CHACHA_AVX2
    if (!cpu_features().avx2) return chacha20_xor_to(key, nonce, counter, in, out, length);
    std::uint32_t s[16];
    init_state(s, key, nonce, counter);
    // The last 512 bytes or fewer go through four-block row passes, which
    // leave a shorter tail of MAC after the cipher than an eight-lane pass.
    const std::size_t rest = length % 512 == 0 ? 512 : length % 512;
    const std::size_t chunks = (length - rest) / 512, whole = chunks * 512;
    if (chunks > 0) chacha20_xor8_absorbing(s, in, out, chunks, mac, mac_in);
    absorbed = whole;
    s[12] += static_cast<std::uint32_t>(chunks * 8);
    in += whole;
    out += whole;
    // Bytes of mac_in written: the 512 before `out`, and every pass so far.
    std::size_t written = whole + 512;
    std::size_t left = rest;
    while (left > 0) {
        const std::size_t n = left < 256 ? left : 256;
        // The first of two row passes takes 24 of the 32 pending blocks, so
        // the MAC is busy through both; the last takes all that is pending.
        const std::size_t pending = (written - absorbed) / 16;
        const int count = static_cast<int>(left > 256 && pending > 24 ? 24 : pending);
        xor4_rows_absorbing(s, in, out, n, mac, mac_in + absorbed, count);
        absorbed += static_cast<std::size_t>(count) * 16;
        written += n;
        s[12] += 4;
        in += n;
        out += n;
        left -= n;
    }
#else
    (void)mac, (void)mac_in;
    chacha20_xor_to(key, nonce, counter, in, out, length);
#endif
}

bool chacha20_pair_is_fast() {
#ifdef OVEX_CHACHA_AVX2
    return cpu_features().avx2;
#else
    return false;
#endif
}

bool chacha20_xor_rides_block(std::size_t length) {
#ifdef OVEX_CHACHA_AVX2
    return length >= 512 && cpu_features().avx2;
#else
    (void)length;
    return false;
#endif
}

bool chacha20_blocks_at_is_fast() {
#ifdef OVEX_CHACHA_AVX2
    return cpu_features().avx512;
#else
    return false;
#endif
}

namespace {

// The vector shape for count blocks at any counters (plus the extra block
// in scalar registers when extra_out is set).
template <bool Extra>
void blocks_at(const std::uint32_t s[16], const std::uint32_t* counters, std::size_t count, std::uint8_t out[1024],
               std::uint32_t extra_counter, std::uint8_t* extra_out) {
#ifdef OVEX_CHACHA_AVX2
    if (cpu_features().avx512) {
        std::uint32_t lanes[16] = {};
        for (std::size_t i = 0; i < count && i < 16; ++i) lanes[i] = counters[i];
        if (count <= 4) {
            chacha20_rows<1, Extra>(s, lanes, out, extra_counter, extra_out);
        } else if (count <= 8) {
            chacha20_rows<2, Extra>(s, lanes, out, extra_counter, extra_out);
        } else {
            chacha20_blocks16<Extra>(s, lanes, out, extra_counter, extra_out);
        }
        return;
    }
#endif
    std::uint32_t t[16];
    for (int i = 0; i < 16; ++i) t[i] = s[i];
    for (std::size_t i = 0; i < count && i < 16; ++i) {
        t[12] = counters[i];
        block_from_state(t, out + 64 * i);
    }
    if (Extra) {
        t[12] = extra_counter;
        block_from_state(t, extra_out);
    }
}

}  // namespace

void chacha20_blocks_at(const std::array<std::uint8_t, 32>& key, const std::array<std::uint8_t, 12>& nonce,
                        const std::uint32_t* counters, std::size_t count, std::uint8_t out[1024]) {
    std::uint32_t s[16];
    init_state(s, key, nonce, 0);
    blocks_at<false>(s, counters, count, out, 0, nullptr);
}

void chacha20_blocks_at(const std::array<std::uint8_t, 32>& key, const std::array<std::uint8_t, 12>& nonce,
                        const std::uint32_t* counters, std::size_t count, std::uint8_t out[1024],
                        std::uint32_t extra_counter, std::uint8_t extra_out[64]) {
    std::uint32_t s[16];
    init_state(s, key, nonce, 0);
    if (count == 0) {  // alone, the scalar chain is the shortest
        s[12] = extra_counter;
        block_from_state_portable(s, extra_out);
        return;
    }
    blocks_at<true>(s, counters, count, out, extra_counter, extra_out);
}

}  // namespace detail

}  // namespace ovex::crypto
