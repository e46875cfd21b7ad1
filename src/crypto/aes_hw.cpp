// AES-NI and carry-less multiplication paths. Callers reach them only when
// cpu_features().aes_clmul is set; each gives the portable code's output.
#include <cstdlib>
#include <cstring>

#include "crypto/aes.h"
#include "crypto/gcm.h"

#if defined(__x86_64__)
#include <immintrin.h>
// Set only on x86-64. It picks between the intrinsic versions and the aborting stubs at the end,
// so the names declared in aes.h for these routines link on other processors too.
#define OVEX_AES_X86 1
// Enables the instruction sets for one function at a time, so the rest of the program can be built
// for a baseline processor. Helpers that use the intrinsics need it as well as the exported
// functions, or the compiler rejects the intrinsics inside them.
#define OVEX_AES_TARGET __attribute__((target("aes,pclmul,ssse3,sse4.1")))
#endif

namespace ovex::crypto {

#ifdef OVEX_AES_X86

namespace {

// Reverses all 16 bytes. A block loaded from memory has its first byte in the lowest lane; after
// the reversal that byte is the most significant, which is the order the multiplication helpers
// and the (hi, lo) word pairs use.
OVEX_AES_TARGET inline __m128i bswap128(__m128i x) {
    const __m128i rev = _mm_set_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
    return _mm_shuffle_epi8(x, rev);
}

// The three partial products of a 128 x 128-bit carry-less product.
OVEX_AES_TARGET inline void clmul_parts(__m128i a, __m128i b, __m128i& lo, __m128i& mid, __m128i& hi) {
    // The products are XORed into lo, mid and hi instead of replacing them, so several
    // multiplications can be summed before one reduction. The caller must zero all three first.
    // Selector 0x00 multiplies the low halves, 0x11 the high halves.
    lo = _mm_xor_si128(lo, _mm_clmulepi64_si128(a, b, 0x00));
    hi = _mm_xor_si128(hi, _mm_clmulepi64_si128(a, b, 0x11));
    // The two cross products both have weight x^64, so they share one accumulator.
    mid = _mm_xor_si128(mid, _mm_xor_si128(_mm_clmulepi64_si128(a, b, 0x10),
                                           _mm_clmulepi64_si128(a, b, 0x01)));
}

// Combines the partial products of bit-reflected operands, shifts the
// 256-bit sum left by one and reduces it modulo x^128 + x^7 + x^2 + x + 1.
OVEX_AES_TARGET inline __m128i clmul_reduce(__m128i lo, __m128i mid, __m128i hi) {
    // mid straddles the two halves of the 256-bit result: its low 64 bits belong in the top of lo,
    // its high 64 bits in the bottom of hi.
    lo = _mm_xor_si128(lo, _mm_slli_si128(mid, 8));
    hi = _mm_xor_si128(hi, _mm_srli_si128(mid, 8));

    // SSE has no 128-bit bit shift, so the shift by one is done per 32-bit lane. The bit each lane
    // loses is saved here, before the lanes are shifted.
    __m128i c_lo = _mm_srli_epi32(lo, 31);
    __m128i c_hi = _mm_srli_epi32(hi, 31);
    lo = _mm_slli_epi32(lo, 1);
    hi = _mm_slli_epi32(hi, 1);
    // The carry out of the top lane of lo becomes the lowest bit of hi. It has to be taken before
    // c_lo is moved up one lane below, which would push it out.
    const __m128i cross = _mm_srli_si128(c_lo, 12);
    c_hi = _mm_slli_si128(c_hi, 4);
    c_lo = _mm_slli_si128(c_lo, 4);
    lo = _mm_or_si128(lo, c_lo);
    hi = _mm_or_si128(_mm_or_si128(hi, c_hi), cross);

    // First folding phase: the left shifts 31, 30 and 25 are 32 minus 1, 2 and 7, the exponents of
    // the polynomial's low terms. They yield the bits that the right shifts by 1, 2 and 7 further
    // down lose at lane borders.
    __m128i a = _mm_slli_epi32(lo, 31);
    __m128i b = _mm_slli_epi32(lo, 30);
    __m128i c = _mm_slli_epi32(lo, 25);
    a = _mm_xor_si128(_mm_xor_si128(a, b), c);
    // The upper three lanes are kept for the second phase, while the lowest lane is folded into
    // the top of lo at once. The right shifts below must see that updated lo.
    const __m128i carry = _mm_srli_si128(a, 4);
    a = _mm_slli_si128(a, 12);
    lo = _mm_xor_si128(lo, a);

    // Second phase: the right shifts supply the rest of the folded terms, and the saved carry
    // completes them.
    __m128i d = _mm_srli_epi32(lo, 1);
    __m128i e = _mm_srli_epi32(lo, 2);
    __m128i f = _mm_srli_epi32(lo, 7);
    d = _mm_xor_si128(_mm_xor_si128(d, e), _mm_xor_si128(f, carry));
    lo = _mm_xor_si128(lo, d);
    return _mm_xor_si128(hi, lo);
}

// One full multiplication with its own reduction. The bulk loop in ghash_clmul_powers avoids this
// cost by calling the two helpers itself.
OVEX_AES_TARGET inline __m128i gf_mul(__m128i a, __m128i b) {
    __m128i lo = _mm_setzero_si128(), mid = lo, hi = lo;
    clmul_parts(a, b, lo, mid, hi);
    return clmul_reduce(lo, mid, hi);
}

}  // namespace

OVEX_AES_TARGET void aes_ctr32_aesni(const std::uint8_t* round_keys, int rounds, std::uint8_t counter[16],
                                     const std::uint8_t* in, std::uint8_t* out, std::size_t blocks) {
    // Room for 15 round keys, enough for 14 rounds; a larger rounds value would overrun it.
    __m128i rk[15];
    for (int i = 0; i <= rounds; ++i)
        rk[i] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(round_keys + 16 * i));
    // The counter is held as a native integer so that adding to it wraps modulo 2^32 without
    // carrying into byte 11.
    std::uint32_t ctr = (std::uint32_t{counter[12]} << 24) | (std::uint32_t{counter[13]} << 16) |
                        (std::uint32_t{counter[14]} << 8) | counter[15];
    const __m128i base = _mm_loadu_si128(reinterpret_cast<const __m128i*>(counter));
    while (blocks > 0) {
        const std::size_t n = blocks < 8 ? blocks : 8;
        __m128i b[8];
        for (int j = 0; j < 8; ++j) {
            // The increment comes before use: with a stored counter of 5 the first block is
            // encrypted under 6. From ffffffff the next value is 0.
            const std::uint32_t c = ctr + static_cast<std::uint32_t>(j) + 1;
            // Lane 3 covers bytes 12..15 in little-endian order, so the value is byte-swapped to
            // lie in memory big-endian.
            const int be = static_cast<int>(__builtin_bswap32(c));
            b[j] = _mm_xor_si128(_mm_insert_epi32(base, be, 3), rk[0]);
        }
        // All eight lanes run through the middle rounds even when fewer blocks remain, which keeps
        // the loop bounds fixed. Only the first n are finished and stored, so nothing past the
        // input or output is touched.
        for (int r = 1; r < rounds; ++r)
            for (int j = 0; j < 8; ++j) b[j] = _mm_aesenc_si128(b[j], rk[r]);
        for (std::size_t j = 0; j < n; ++j) {
            const __m128i ks = _mm_aesenclast_si128(b[j], rk[rounds]);
            // Each input block is loaded before its output is stored, so out may equal in.
            const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 16 * j));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16 * j), _mm_xor_si128(x, ks));
        }
        // Advances by the blocks really used, not by eight: with 11 blocks the passes add 8 and
        // then 3.
        ctr += static_cast<std::uint32_t>(n);
        in += 16 * n;
        out += 16 * n;
        blocks -= n;
    }
    counter[12] = static_cast<std::uint8_t>(ctr >> 24);
    counter[13] = static_cast<std::uint8_t>(ctr >> 16);
    counter[14] = static_cast<std::uint8_t>(ctr >> 8);
    counter[15] = static_cast<std::uint8_t>(ctr);
}

namespace detail {

OVEX_AES_TARGET void aes_encrypt_block_aesni(const std::uint8_t* round_keys, int rounds,
                                             const std::uint8_t in[16], std::uint8_t out[16]) {
    // The whole block is in a register before anything is stored, so out may equal in.
    __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in));
    b = _mm_xor_si128(b, _mm_loadu_si128(reinterpret_cast<const __m128i*>(round_keys)));
    for (int r = 1; r < rounds; ++r)
        b = _mm_aesenc_si128(b, _mm_loadu_si128(reinterpret_cast<const __m128i*>(round_keys + 16 * r)));
    b = _mm_aesenclast_si128(b, _mm_loadu_si128(reinterpret_cast<const __m128i*>(round_keys + 16 * rounds)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), b);
}

// With all four columns equal, ShiftRows changes nothing and AESENCLAST
// with a zero key is SubBytes alone.
OVEX_AES_TARGET std::uint32_t aes_sub_word_aesni(std::uint32_t w) {
    const __m128i s = _mm_aesenclast_si128(_mm_set1_epi32(static_cast<int>(w)), _mm_setzero_si128());
    return static_cast<std::uint32_t>(_mm_cvtsi128_si32(s));
}

// Fills powers[i] with H^(i+1), high 64 bits first: powers[0] is H itself and powers[3] is H^4.
// ghash_clmul_powers depends on this order.
OVEX_AES_TARGET void ghash_powers_clmul(const std::uint64_t h[2], std::uint64_t powers[4][2]) {
    const __m128i H = _mm_set_epi64x(static_cast<long long>(h[0]), static_cast<long long>(h[1]));
    __m128i p = H;
    for (int i = 0; i < 4; ++i) {
        powers[i][0] = static_cast<std::uint64_t>(_mm_extract_epi64(p, 1));
        powers[i][1] = static_cast<std::uint64_t>(_mm_extract_epi64(p, 0));
        p = gf_mul(p, H);
    }
}

OVEX_AES_TARGET void ghash_clmul_powers(const std::uint64_t powers[4][2], std::uint64_t y[2],
                                        const std::uint8_t* data, std::size_t blocks) {
    // A block read big-endian as (hi, lo) is the byte-reversed block.
    __m128i hp[4];
    for (int i = 0; i < 4; ++i)
        hp[i] = _mm_set_epi64x(static_cast<long long>(powers[i][0]), static_cast<long long>(powers[i][1]));
    __m128i Y = _mm_set_epi64x(static_cast<long long>(y[0]), static_cast<long long>(y[1]));
    // Four Horner steps unrolled: Y becomes (Y^x0)*H^4 ^ x1*H^3 ^ x2*H^2 ^ x3*H. The earliest
    // block takes the highest power, and the four products share one reduction.
    while (blocks >= 4) {
        const __m128i x0 = bswap128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(data)));
        const __m128i x1 = bswap128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(data + 16)));
        const __m128i x2 = bswap128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(data + 32)));
        const __m128i x3 = bswap128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(data + 48)));
        __m128i lo = _mm_setzero_si128(), mid = lo, hi = lo;
        clmul_parts(_mm_xor_si128(x0, Y), hp[3], lo, mid, hi);
        clmul_parts(x1, hp[2], lo, mid, hi);
        clmul_parts(x2, hp[1], lo, mid, hi);
        clmul_parts(x3, hp[0], lo, mid, hi);
        Y = clmul_reduce(lo, mid, hi);
        data += 64;
        blocks -= 4;
    }
    if (blocks > 0) {
        // The last one to three blocks with one reduction: block i of n takes H^(n-i).
        __m128i lo = _mm_setzero_si128(), mid = lo, hi = lo;
        for (std::size_t i = 0; i < blocks; ++i) {
            __m128i x = bswap128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(data + 16 * i)));
            // The running hash enters with the first block only, as in the four-block loop. For
            // three blocks left, the powers used are hp[2], hp[1], hp[0].
            if (i == 0) x = _mm_xor_si128(x, Y);
            clmul_parts(x, hp[blocks - 1 - i], lo, mid, hi);
        }
        Y = clmul_reduce(lo, mid, hi);
    }
    // Written back in the (hi, lo) form it was read in, so a later call can continue from y. With
    // zero blocks y is unchanged.
    y[0] = static_cast<std::uint64_t>(_mm_extract_epi64(Y, 1));
    y[1] = static_cast<std::uint64_t>(_mm_extract_epi64(Y, 0));
}

// Computes the powers anew on each call. For repeated calls under one H, fill the table once with
// ghash_powers_clmul and call ghash_clmul_powers directly.
void ghash_clmul(const std::uint64_t h[2], std::uint64_t y[2], const std::uint8_t* data, std::size_t blocks) {
    std::uint64_t powers[4][2];
    ghash_powers_clmul(h, powers);
    ghash_clmul_powers(powers, y, data, blocks);
}

}  // namespace detail

#else  // no x86: the flag is never set, so these are never reached

void aes_ctr32_aesni(const std::uint8_t*, int, std::uint8_t*, const std::uint8_t*, std::uint8_t*, std::size_t) {
    std::abort();
}
namespace detail {
void aes_encrypt_block_aesni(const std::uint8_t*, int, const std::uint8_t*, std::uint8_t*) { std::abort(); }
std::uint32_t aes_sub_word_aesni(std::uint32_t) { std::abort(); }
void ghash_clmul(const std::uint64_t*, std::uint64_t*, const std::uint8_t*, std::size_t) { std::abort(); }
void ghash_powers_clmul(const std::uint64_t*, std::uint64_t (*)[2]) { std::abort(); }
void ghash_clmul_powers(const std::uint64_t (*)[2], std::uint64_t*, const std::uint8_t*, std::size_t) {
    std::abort();
}
}  // namespace detail

#endif

}  // namespace ovex::crypto
