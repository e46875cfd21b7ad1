// One Poly1305 block at a time in base 2^64, shared by the MAC and the
// cipher pass that absorbs the AEAD's ciphertext between its vector rounds.
#pragma once

#include <cstdint>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif


namespace ovex::crypto::detail {

using u128 = unsigned __int128;

// The one-block path in base 2^64: h = h0 + h1 2^64 + h2 2^128 (h2 a few
// bits), three 64 x 64-bit products per block against ten 32 x 32 in 26-bit
// limbs; the clamping leaves r1 a multiple of 4, so r1 2^128 = 5 r1 / 4 = s1.
struct Poly1305Scalar {
    std::uint64_t r0, r1, s1;
    std::uint64_t h0 = 0, h1 = 0, h2 = 0;
};

inline std::uint64_t load64(const std::uint8_t* p) {
    std::uint64_t v;
    std::memcpy(&v, p, 8);  // little-endian targets only
    return v;
}

// h = (h + m0 + m1 2^64 + hibit 2^128) r mod 2^130 - 5 for one block given
// as two words, leaving h2 at most 4 (so h < 2p at every step). On plain
// 64-bit values: kept in a State64 across a loop, h went through memory at
// every block (the message pointer might alias it).
#if defined(__x86_64__)
inline std::uint64_t mul_wide(std::uint64_t a, std::uint64_t b, std::uint64_t& hi) {
    const u128 x = static_cast<u128>(a) * b;
    hi = static_cast<std::uint64_t>(x >> 64);
    return static_cast<std::uint64_t>(x);
}

// With explicit carries: GCC spilled the 128-bit sums of the portable form
// to the stack, on the chain from one block to the next (twice the time a
// block). The cipher pass that absorbs the MAC between its rounds takes this
// form: with the assembly one in that large function GCC's register
// allocation ran for minutes.
inline void step64_carries(std::uint64_t& h0, std::uint64_t& h1, std::uint64_t& h2, std::uint64_t m0, std::uint64_t m1,
                   std::uint64_t hibit, std::uint64_t r0, std::uint64_t r1, std::uint64_t s1) {
    unsigned long long a0, a1, d0, d1, d1_hi, t;
    unsigned char c = _addcarry_u64(0, h0, m0, &a0);
    c = _addcarry_u64(c, h1, m1, &a1);
    const std::uint64_t a2 = h2 + c + hibit;
    // d0 = a0 r0 + a1 s1; d1 = a0 r1 + a1 r0 + a2 s1 + (d0 >> 64); d2 = a2 r0 + (d1 >> 64).
    std::uint64_t d0_hi, hx, e1, hy;
    const std::uint64_t p00 = mul_wide(a0, r0, d0_hi), p11 = mul_wide(a1, s1, hx);
    c = _addcarry_u64(0, p00, p11, &d0);
    d0_hi += hx + c;
    const std::uint64_t p01 = mul_wide(a0, r1, e1), p10 = mul_wide(a1, r0, hy);
    c = _addcarry_u64(0, p01, p10, &d1);
    _addcarry_u64(c, e1, hy, &d1_hi);
    c = _addcarry_u64(0, d1, a2 * s1, &d1);
    _addcarry_u64(c, d1_hi, 0, &d1_hi);
    c = _addcarry_u64(0, d1, d0_hi, &d1);
    _addcarry_u64(c, d1_hi, 0, &d1_hi);
    const std::uint64_t d2 = a2 * r0 + d1_hi;
    // Bits from 2^130 up fold back in times 5: (d2 & ~3) + (d2 >> 2).
    const std::uint64_t k = (d2 & ~std::uint64_t{3}) + (d2 >> 2);
    c = _addcarry_u64(0, d0, k, &t);
    h0 = t;
    c = _addcarry_u64(c, d1, 0, &t);
    h1 = t;
    h2 = (d2 & 3) + c;
}
#endif

#if defined(__x86_64__) && defined(__GNUC__)
// In assembly: from the intrinsic form GCC kept carries in bytes (setb,
// movzbl) and moved product halves through the stack, on the chain from
// one block to the next (about twice the time a block).
inline void step64(std::uint64_t& h0, std::uint64_t& h1, std::uint64_t& h2, std::uint64_t m0, std::uint64_t m1,
                   std::uint64_t hibit, std::uint64_t r0, std::uint64_t r1, std::uint64_t s1) {
    // a = h + m + hibit 2^128; d0 = a0 r0 + a1 s1; d1 = a0 r1 + a1 r0 + a2 s1
    // + (d0 >> 64); d2 = a2 r0 + (d1 >> 64); the bits of d2 from 2^130 up
    // fold back in times 5: (d2 & ~3) + (d2 >> 2).
    std::uint64_t a0 = h0, a1 = h1, a2 = h2, d0, d0h, d1, d1h;
    asm("addq %[m0], %[a0]\n\t"
        "adcq %[m1], %[a1]\n\t"
        "adcq %[hb], %[a2]\n\t"
        "movq %[a0], %%rax\n\t"
        "mulq %[r0]\n\t"
        "movq %%rax, %[d0]\n\t"
        "movq %%rdx, %[d0h]\n\t"
        "movq %[a1], %%rax\n\t"
        "mulq %[s1]\n\t"
        "addq %%rax, %[d0]\n\t"
        "adcq %%rdx, %[d0h]\n\t"
        "movq %[a0], %%rax\n\t"
        "mulq %[r1]\n\t"
        "movq %%rax, %[d1]\n\t"
        "movq %%rdx, %[d1h]\n\t"
        "movq %[a1], %%rax\n\t"
        "mulq %[r0]\n\t"
        "addq %%rax, %[d1]\n\t"
        "adcq %%rdx, %[d1h]\n\t"
        "addq %[d0h], %[d1]\n\t"
        "adcq $0, %[d1h]\n\t"
        "movq %[a2], %[d0h]\n\t"
        "imulq %[s1], %[d0h]\n\t"
        "addq %[d0h], %[d1]\n\t"
        "adcq $0, %[d1h]\n\t"
        "imulq %[r0], %[a2]\n\t"
        "addq %[d1h], %[a2]\n\t"
        "movq %[a2], %[d0h]\n\t"
        "andq $-4, %[d0h]\n\t"
        "movq %[a2], %[d1h]\n\t"
        "shrq $2, %[d1h]\n\t"
        "addq %[d1h], %[d0h]\n\t"
        "andq $3, %[a2]\n\t"
        "addq %[d0h], %[d0]\n\t"
        "adcq $0, %[d1]\n\t"
        "adcq $0, %[a2]"
        : [a0] "+&r"(a0), [a1] "+&r"(a1), [a2] "+&r"(a2), [d0] "=&r"(d0), [d0h] "=&r"(d0h), [d1] "=&r"(d1),
          [d1h] "=&r"(d1h)
        : [m0] "rm"(m0), [m1] "rm"(m1), [hb] "rme"(hibit), [r0] "rm"(r0), [r1] "rm"(r1), [s1] "rm"(s1)
        : "rax", "rdx", "cc");
    h0 = d0;
    h1 = d1;
    h2 = a2;
}
#else
inline void step64(std::uint64_t& h0, std::uint64_t& h1, std::uint64_t& h2, std::uint64_t m0, std::uint64_t m1,
                   std::uint64_t hibit, std::uint64_t r0, std::uint64_t r1, std::uint64_t s1) {
    u128 t = static_cast<u128>(h0) + m0;
    const std::uint64_t a0 = static_cast<std::uint64_t>(t);
    t = static_cast<u128>(h1) + m1 + static_cast<std::uint64_t>(t >> 64);
    const std::uint64_t a1 = static_cast<std::uint64_t>(t);
    const std::uint64_t a2 = h2 + static_cast<std::uint64_t>(t >> 64) + hibit;

    const u128 d0 = static_cast<u128>(a0) * r0 + static_cast<u128>(a1) * s1;
    u128 d1 = static_cast<u128>(a0) * r1 + static_cast<u128>(a1) * r0 + a2 * s1;
    std::uint64_t d2 = a2 * r0;
    d1 += static_cast<std::uint64_t>(d0 >> 64);
    d2 += static_cast<std::uint64_t>(d1 >> 64);
    // Bits from 2^130 up fold back in times 5: (d2 & ~3) + (d2 >> 2).
    const std::uint64_t c = (d2 & ~std::uint64_t{3}) + (d2 >> 2);
    t = static_cast<u128>(static_cast<std::uint64_t>(d0)) + c;
    h0 = static_cast<std::uint64_t>(t);
    t = static_cast<u128>(static_cast<std::uint64_t>(d1)) + static_cast<std::uint64_t>(t >> 64);
    h1 = static_cast<std::uint64_t>(t);
    h2 = (d2 & 3) + static_cast<std::uint64_t>(t >> 64);
}
#endif

#if !defined(__x86_64__)
inline void step64_carries(std::uint64_t& h0, std::uint64_t& h1, std::uint64_t& h2, std::uint64_t m0,
                           std::uint64_t m1, std::uint64_t hibit, std::uint64_t r0, std::uint64_t r1,
                           std::uint64_t s1) {
    step64(h0, h1, h2, m0, m1, hibit, r0, r1, s1);
}
#endif

inline void poly1305_scalar_block(Poly1305Scalar& st, const std::uint8_t* m) {
    step64(st.h0, st.h1, st.h2, load64(m), load64(m + 8), 1, st.r0, st.r1, st.s1);
}

inline Poly1305Scalar poly1305_scalar_start(const std::uint8_t* k) {
    Poly1305Scalar st;
    st.r0 = load64(k) & 0x0ffffffc0fffffffull;
    st.r1 = load64(k + 8) & 0x0ffffffc0ffffffcull;
    st.s1 = st.r1 + (st.r1 >> 2);
    return st;
}

}  // namespace ovex::crypto::detail
