#include "crypto/poly1305.h"

#include <cstring>

#include "crypto/cpu.h"
#include "crypto/poly1305_powers.h"
#include "crypto/poly1305_step.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define OVEX_POLY_AVX2 1
#endif

namespace ovex::crypto {
namespace {

inline std::uint32_t load32(const std::uint8_t* p) {
    return std::uint32_t{p[0]} | (std::uint32_t{p[1]} << 8) | (std::uint32_t{p[2]} << 16) |
           (std::uint32_t{p[3]} << 24);
}

inline void store32(std::uint8_t* p, std::uint32_t v) {
    p[0] = static_cast<std::uint8_t>(v);
    p[1] = static_cast<std::uint8_t>(v >> 8);
    p[2] = static_cast<std::uint8_t>(v >> 16);
    p[3] = static_cast<std::uint8_t>(v >> 24);
}

struct State {
    std::uint32_t r[5], s5[5], h[5];
};

using detail::u128;
using State64 = detail::Poly1305Scalar;
using detail::load64;
using detail::step64;

inline void block64(State64& st, std::uint64_t m0, std::uint64_t m1, std::uint64_t hibit) {
    step64(st.h0, st.h1, st.h2, m0, m1, hibit, st.r0, st.r1, st.s1);
}

inline void blocks64(State64& st, const std::uint8_t* m, std::size_t count, std::uint64_t hibit) {
    std::uint64_t h0 = st.h0, h1 = st.h1, h2 = st.h2;
    const std::uint64_t r0 = st.r0, r1 = st.r1, s1 = st.s1;
    for (std::size_t n = 0; n < count; ++n, m += 16) step64(h0, h1, h2, load64(m), load64(m + 8), hibit, r0, r1, s1);
    st.h0 = h0;
    st.h1 = h1;
    st.h2 = h2;
}

// The last n < 16 bytes of a message as two little-endian words, read in
// place: a copy into a zeroed block read back as words would wait on a
// failed store-to-load forward, on the MAC's critical path. Two loads that
// overlap cover the bytes without reading past them (a byte loop was a
// dependent chain of its own before the first block step).
inline std::uint32_t load32le(const std::uint8_t* p) {
    std::uint32_t v;
    std::memcpy(&v, p, 4);  // little-endian targets only
    return v;
}

inline void tail_words(const std::uint8_t* p, std::size_t n, std::uint64_t& m0, std::uint64_t& m1) {
    m1 = 0;
    if (n >= 8) {
        m0 = load64(p);
        if (n > 8) m1 = load64(p + n - 8) >> (8 * (16 - n));
    } else if (n >= 4) {
        m0 = load32le(p) | (static_cast<std::uint64_t>(load32le(p + n - 4)) << (8 * (n - 4)));
    } else {
        m0 = 0;
        for (std::size_t i = 0; i < n; ++i) m0 |= static_cast<std::uint64_t>(p[i]) << (8 * i);
    }
}

// h = (h + block + hibit*2^128) * r mod 2^130 - 5, over count whole blocks.
void blocks(State& st, const std::uint8_t* m, std::size_t count, std::uint32_t hibit) {
    const std::uint32_t r0 = st.r[0], r1 = st.r[1], r2 = st.r[2], r3 = st.r[3], r4 = st.r[4];
    const std::uint32_t s1 = st.s5[1], s2 = st.s5[2], s3 = st.s5[3], s4 = st.s5[4];
    std::uint32_t h0 = st.h[0], h1 = st.h[1], h2 = st.h[2], h3 = st.h[3], h4 = st.h[4];
    for (std::size_t n = 0; n < count; ++n, m += 16) {
        h0 += load32(m) & 0x3ffffff;
        h1 += (load32(m + 3) >> 2) & 0x3ffffff;
        h2 += (load32(m + 6) >> 4) & 0x3ffffff;
        h3 += (load32(m + 9) >> 6) & 0x3ffffff;
        h4 += (load32(m + 12) >> 8) | hibit;

        const std::uint64_t d0 = (std::uint64_t)h0 * r0 + (std::uint64_t)h1 * s4 + (std::uint64_t)h2 * s3 +
                                 (std::uint64_t)h3 * s2 + (std::uint64_t)h4 * s1;
        std::uint64_t d1 = (std::uint64_t)h0 * r1 + (std::uint64_t)h1 * r0 + (std::uint64_t)h2 * s4 +
                           (std::uint64_t)h3 * s3 + (std::uint64_t)h4 * s2;
        std::uint64_t d2 = (std::uint64_t)h0 * r2 + (std::uint64_t)h1 * r1 + (std::uint64_t)h2 * r0 +
                           (std::uint64_t)h3 * s4 + (std::uint64_t)h4 * s3;
        std::uint64_t d3 = (std::uint64_t)h0 * r3 + (std::uint64_t)h1 * r2 + (std::uint64_t)h2 * r1 +
                           (std::uint64_t)h3 * r0 + (std::uint64_t)h4 * s4;
        std::uint64_t d4 = (std::uint64_t)h0 * r4 + (std::uint64_t)h1 * r3 + (std::uint64_t)h2 * r2 +
                           (std::uint64_t)h3 * r1 + (std::uint64_t)h4 * r0;

        std::uint32_t c = static_cast<std::uint32_t>(d0 >> 26);
        h0 = static_cast<std::uint32_t>(d0) & 0x3ffffff;
        d1 += c;
        c = static_cast<std::uint32_t>(d1 >> 26);
        h1 = static_cast<std::uint32_t>(d1) & 0x3ffffff;
        d2 += c;
        c = static_cast<std::uint32_t>(d2 >> 26);
        h2 = static_cast<std::uint32_t>(d2) & 0x3ffffff;
        d3 += c;
        c = static_cast<std::uint32_t>(d3 >> 26);
        h3 = static_cast<std::uint32_t>(d3) & 0x3ffffff;
        d4 += c;
        c = static_cast<std::uint32_t>(d4 >> 26);
        h4 = static_cast<std::uint32_t>(d4) & 0x3ffffff;
        h0 += c * 5;
        c = h0 >> 26;
        h0 &= 0x3ffffff;
        h1 += c;
    }
    st.h[0] = h0;
    st.h[1] = h1;
    st.h[2] = h2;
    st.h[3] = h3;
    st.h[4] = h4;
}

#ifdef OVEX_POLY_AVX2

// Four blocks at a time, one per 64-bit lane: each lane's accumulator is
// multiplied by a power of r per step and at the end lane j by its own
// power, so the sum of the lanes is the accumulator of the one-block path.
// Same 26-bit limbs and 64-bit products; nothing depends on the data but the
// values.
struct Vec5 {
    __m256i v[5];
};

__attribute__((target("avx2"))) inline Vec5 vmul(const Vec5& a, const __m256i r[5], const __m256i s[5]) {
    Vec5 d;
    d.v[0] = _mm256_add_epi64(
        _mm256_add_epi64(_mm256_add_epi64(_mm256_mul_epu32(a.v[0], r[0]), _mm256_mul_epu32(a.v[1], s[4])),
                         _mm256_add_epi64(_mm256_mul_epu32(a.v[2], s[3]), _mm256_mul_epu32(a.v[3], s[2]))),
        _mm256_mul_epu32(a.v[4], s[1]));
    d.v[1] = _mm256_add_epi64(
        _mm256_add_epi64(_mm256_add_epi64(_mm256_mul_epu32(a.v[0], r[1]), _mm256_mul_epu32(a.v[1], r[0])),
                         _mm256_add_epi64(_mm256_mul_epu32(a.v[2], s[4]), _mm256_mul_epu32(a.v[3], s[3]))),
        _mm256_mul_epu32(a.v[4], s[2]));
    d.v[2] = _mm256_add_epi64(
        _mm256_add_epi64(_mm256_add_epi64(_mm256_mul_epu32(a.v[0], r[2]), _mm256_mul_epu32(a.v[1], r[1])),
                         _mm256_add_epi64(_mm256_mul_epu32(a.v[2], r[0]), _mm256_mul_epu32(a.v[3], s[4]))),
        _mm256_mul_epu32(a.v[4], s[3]));
    d.v[3] = _mm256_add_epi64(
        _mm256_add_epi64(_mm256_add_epi64(_mm256_mul_epu32(a.v[0], r[3]), _mm256_mul_epu32(a.v[1], r[2])),
                         _mm256_add_epi64(_mm256_mul_epu32(a.v[2], r[1]), _mm256_mul_epu32(a.v[3], r[0]))),
        _mm256_mul_epu32(a.v[4], s[4]));
    d.v[4] = _mm256_add_epi64(
        _mm256_add_epi64(_mm256_add_epi64(_mm256_mul_epu32(a.v[0], r[4]), _mm256_mul_epu32(a.v[1], r[3])),
                         _mm256_add_epi64(_mm256_mul_epu32(a.v[2], r[2]), _mm256_mul_epu32(a.v[3], r[1]))),
        _mm256_mul_epu32(a.v[4], r[0]));

    // Two carry chains at once (0->1->2->3 and 3->4->0->1) to shorten the
    // dependency path; every limb ends below 2^26 but limb 1 and 4 by a little.
    const __m256i mask = _mm256_set1_epi64x(0x3ffffff);
    __m256i c0 = _mm256_srli_epi64(d.v[0], 26), c3 = _mm256_srli_epi64(d.v[3], 26);
    d.v[0] = _mm256_and_si256(d.v[0], mask);
    d.v[3] = _mm256_and_si256(d.v[3], mask);
    d.v[1] = _mm256_add_epi64(d.v[1], c0);
    d.v[4] = _mm256_add_epi64(d.v[4], c3);
    __m256i c1 = _mm256_srli_epi64(d.v[1], 26), c4 = _mm256_srli_epi64(d.v[4], 26);
    d.v[1] = _mm256_and_si256(d.v[1], mask);
    d.v[4] = _mm256_and_si256(d.v[4], mask);
    d.v[2] = _mm256_add_epi64(d.v[2], c1);
    d.v[0] = _mm256_add_epi64(d.v[0], _mm256_add_epi64(c4, _mm256_slli_epi64(c4, 2)));
    __m256i c2 = _mm256_srli_epi64(d.v[2], 26);
    c0 = _mm256_srli_epi64(d.v[0], 26);
    d.v[2] = _mm256_and_si256(d.v[2], mask);
    d.v[0] = _mm256_and_si256(d.v[0], mask);
    d.v[3] = _mm256_add_epi64(d.v[3], c2);
    d.v[1] = _mm256_add_epi64(d.v[1], c0);
    c3 = _mm256_srli_epi64(d.v[3], 26);
    d.v[3] = _mm256_and_si256(d.v[3], mask);
    d.v[4] = _mm256_add_epi64(d.v[4], c3);
    return d;
}

// The four 16-byte blocks at m as limbs, block j in lane j, with the 2^128 bit.
__attribute__((target("avx2"))) inline Vec5 load4(const std::uint8_t* m) {
    const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(m));
    const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(m + 32));
    const __m256i lo = _mm256_permute4x64_epi64(_mm256_unpacklo_epi64(a, b), 0xD8);
    const __m256i hi = _mm256_permute4x64_epi64(_mm256_unpackhi_epi64(a, b), 0xD8);
    const __m256i mask = _mm256_set1_epi64x(0x3ffffff);
    Vec5 out;
    out.v[0] = _mm256_and_si256(lo, mask);
    out.v[1] = _mm256_and_si256(_mm256_srli_epi64(lo, 26), mask);
    out.v[2] = _mm256_and_si256(_mm256_or_si256(_mm256_srli_epi64(lo, 52), _mm256_slli_epi64(hi, 12)), mask);
    out.v[3] = _mm256_and_si256(_mm256_srli_epi64(hi, 14), mask);
    out.v[4] = _mm256_or_si256(_mm256_srli_epi64(hi, 40), _mm256_set1_epi64x(1 << 24));
    return out;
}

// Sums the lanes of acc into st.h, carried.
__attribute__((target("avx2"))) void fold_lanes(State& st, const Vec5& acc) {
    std::uint64_t h[5];
    for (int i = 0; i < 5; ++i) {
        std::uint64_t lanes[4];
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(lanes), acc.v[i]);
        h[i] = lanes[0] + lanes[1] + lanes[2] + lanes[3];
    }
    h[1] += h[0] >> 26;
    h[0] &= 0x3ffffff;
    h[2] += h[1] >> 26;
    h[1] &= 0x3ffffff;
    h[3] += h[2] >> 26;
    h[2] &= 0x3ffffff;
    h[4] += h[3] >> 26;
    h[3] &= 0x3ffffff;
    h[0] += (h[4] >> 26) * 5;
    h[4] &= 0x3ffffff;
    h[1] += h[0] >> 26;
    h[0] &= 0x3ffffff;
    for (int i = 0; i < 5; ++i) st.h[i] = static_cast<std::uint32_t>(h[i]);
}

// Absorbs groups (at least one) of eight whole blocks: two independent
// four-lane accumulators, each stepped by r^8, so one multiply's latency
// overlaps the other's. Blocks 8g+j go to lane j of the first and blocks
// 8g+4+j to lane j of the second; at the end they take r^(8-j) and r^(4-j).
__attribute__((target("avx2"))) void blocks8_avx2(State& st, const std::uint8_t* m, std::size_t groups) {
    // The powers in three vector products, lanes (r^4, r^3, r^2, r) from
    // (r, r, r, r) (r, r, r, 1) (r^2, r, 1, 1), then r^8..r^5 as r^4 times
    // those: one-lane scalar products took twice as long, one after another.
    Vec5 rr, l1;
    __m256i M[5], MS[5];
    for (int i = 0; i < 5; ++i) {
        rr.v[i] = _mm256_set1_epi64x(st.r[i]);
        M[i] = _mm256_setr_epi64x(st.r[i], st.r[i], st.r[i], i == 0 ? 1 : 0);
        MS[i] = _mm256_add_epi64(_mm256_slli_epi64(M[i], 2), M[i]);
    }
    l1 = vmul(rr, M, MS);  // (r^2, r^2, r^2, r)
    for (int i = 0; i < 5; ++i) {
        M[i] = _mm256_blend_epi32(_mm256_setr_epi64x(0, st.r[i], i == 0 ? 1 : 0, i == 0 ? 1 : 0), l1.v[i], 0x03);
        MS[i] = _mm256_add_epi64(_mm256_slli_epi64(M[i], 2), M[i]);
    }
    const Vec5 l2 = vmul(l1, M, MS);
    __m256i R4321[5], S4321[5];
    Vec5 p4;
    for (int i = 0; i < 5; ++i) {
        R4321[i] = l2.v[i];
        S4321[i] = _mm256_add_epi64(_mm256_slli_epi64(R4321[i], 2), R4321[i]);
        p4.v[i] = _mm256_permute4x64_epi64(R4321[i], 0x00);
    }
    const Vec5 p8765 = vmul(p4, R4321, S4321);
    __m256i R[5], S[5], R8765[5], S8765[5];
    for (int i = 0; i < 5; ++i) {
        R8765[i] = p8765.v[i];
        S8765[i] = _mm256_add_epi64(_mm256_slli_epi64(R8765[i], 2), R8765[i]);
        R[i] = _mm256_permute4x64_epi64(R8765[i], 0x00);
        S[i] = _mm256_permute4x64_epi64(S8765[i], 0x00);
    }

    Vec5 a = load4(m), b = load4(m + 64);
    for (int i = 0; i < 5; ++i) a.v[i] = _mm256_add_epi64(a.v[i], _mm256_setr_epi64x(st.h[i], 0, 0, 0));
    for (std::size_t g = 1; g < groups; ++g) {
        m += 128;
        a = vmul(a, R, S);
        b = vmul(b, R, S);
        const Vec5 na = load4(m), nb = load4(m + 64);
        for (int i = 0; i < 5; ++i) {
            a.v[i] = _mm256_add_epi64(a.v[i], na.v[i]);
            b.v[i] = _mm256_add_epi64(b.v[i], nb.v[i]);
        }
    }
    a = vmul(a, R8765, S8765);
    b = vmul(b, R4321, S4321);
    for (int i = 0; i < 5; ++i) a.v[i] = _mm256_add_epi64(a.v[i], b.v[i]);
    fold_lanes(st, a);
}

// Eight blocks at a time, one per 64-bit lane of a 512-bit register, in
// radix 2^44 (limbs of 44, 44 and 42 bits) with 52-bit multiply-adds: nine
// products per lane and step against twenty-five in 26-bit limbs. With
// 2^130 = 5, a product's limb 3 (2^132) comes back times 20 into limb 0.
#define OVEX_POLY_IFMA __attribute__((target("avx512f,avx512ifma")))

// The 512-bit intrinsics pass an undefined source for the unmasked lanes,
// which GCC 12 reports as uninitialized once inlined.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#pragma GCC diagnostic ignored "-Wuninitialized"
#endif

struct Vec3 {
    __m512i v[3];
};

// acc r, carried to limbs below 2^44 (limb 1 a little over).
OVEX_POLY_IFMA inline Vec3 vmul44(const Vec3& h, const __m512i r[3], const __m512i r20[3]) {
    const __m512i z = _mm512_setzero_si512();
    // d0 = h0 r0 + h1 20 r2 + h2 20 r1; d1 = h0 r1 + h1 r0 + h2 20 r2; d2 = h0 r2 + h1 r1 + h2 r0.
    __m512i lo0 = _mm512_madd52lo_epu64(z, h.v[0], r[0]);
    __m512i hi0 = _mm512_madd52hi_epu64(z, h.v[0], r[0]);
    __m512i lo1 = _mm512_madd52lo_epu64(z, h.v[0], r[1]);
    __m512i hi1 = _mm512_madd52hi_epu64(z, h.v[0], r[1]);
    __m512i lo2 = _mm512_madd52lo_epu64(z, h.v[0], r[2]);
    __m512i hi2 = _mm512_madd52hi_epu64(z, h.v[0], r[2]);
    lo0 = _mm512_madd52lo_epu64(lo0, h.v[1], r20[2]);
    hi0 = _mm512_madd52hi_epu64(hi0, h.v[1], r20[2]);
    lo1 = _mm512_madd52lo_epu64(lo1, h.v[1], r[0]);
    hi1 = _mm512_madd52hi_epu64(hi1, h.v[1], r[0]);
    lo2 = _mm512_madd52lo_epu64(lo2, h.v[1], r[1]);
    hi2 = _mm512_madd52hi_epu64(hi2, h.v[1], r[1]);
    lo0 = _mm512_madd52lo_epu64(lo0, h.v[2], r20[1]);
    hi0 = _mm512_madd52hi_epu64(hi0, h.v[2], r20[1]);
    lo1 = _mm512_madd52lo_epu64(lo1, h.v[2], r20[2]);
    hi1 = _mm512_madd52hi_epu64(hi1, h.v[2], r20[2]);
    lo2 = _mm512_madd52lo_epu64(lo2, h.v[2], r[0]);
    hi2 = _mm512_madd52hi_epu64(hi2, h.v[2], r[0]);
    // The high halves sit 52 bits up: 8 bits into the next limb.
    const __m512i m44 = _mm512_set1_epi64(0xfffffffffffll), m42 = _mm512_set1_epi64(0x3ffffffffffll);
    __m512i c0 = lo0;
    __m512i c1 = _mm512_add_epi64(lo1, _mm512_slli_epi64(hi0, 8));
    __m512i c2 = _mm512_add_epi64(lo2, _mm512_slli_epi64(hi1, 8));
    const __m512i c3 = _mm512_slli_epi64(hi2, 8);
    c1 = _mm512_add_epi64(c1, _mm512_srli_epi64(c0, 44));
    c0 = _mm512_and_si512(c0, m44);
    c2 = _mm512_add_epi64(c2, _mm512_srli_epi64(c1, 44));
    c1 = _mm512_and_si512(c1, m44);
    const __m512i over = _mm512_srli_epi64(c2, 42);  // times 2^130 = 5
    c2 = _mm512_and_si512(c2, m42);
    c0 = _mm512_add_epi64(c0, _mm512_add_epi64(over, _mm512_slli_epi64(over, 2)));
    c0 = _mm512_add_epi64(c0, _mm512_add_epi64(_mm512_slli_epi64(c3, 4), _mm512_slli_epi64(c3, 2)));
    c1 = _mm512_add_epi64(c1, _mm512_srli_epi64(c0, 44));
    c0 = _mm512_and_si512(c0, m44);
    return Vec3{{c0, c1, c2}};
}

// Blocks m[0..7] as limbs, block j in lane j, with the 2^128 bit.
OVEX_POLY_IFMA inline Vec3 load8(const std::uint8_t* m) {
    const __m512i a = _mm512_loadu_si512(m), b = _mm512_loadu_si512(m + 64);
    const __m512i lo = _mm512_permutex2var_epi64(a, _mm512_setr_epi64(0, 2, 4, 6, 8, 10, 12, 14), b);
    const __m512i hi = _mm512_permutex2var_epi64(a, _mm512_setr_epi64(1, 3, 5, 7, 9, 11, 13, 15), b);
    const __m512i m44 = _mm512_set1_epi64(0xfffffffffffll);
    Vec3 out;
    out.v[0] = _mm512_and_si512(lo, m44);
    out.v[1] = _mm512_and_si512(_mm512_or_si512(_mm512_srli_epi64(lo, 44), _mm512_slli_epi64(hi, 20)), m44);
    out.v[2] = _mm512_or_si512(_mm512_srli_epi64(hi, 24), _mm512_set1_epi64(1ll << 40));
    return out;
}

// A multiplier for vmul44: its limbs and the limbs times 20; with
// `broadcast`, lane 0 of x in every lane.
OVEX_POLY_IFMA inline void multiplier(const Vec3& x, __m512i r[3], __m512i r20[3], bool broadcast = false) {
    for (int i = 0; i < 3; ++i) {
        r[i] = broadcast ? _mm512_permutexvar_epi64(_mm512_setzero_si512(), x.v[i]) : x.v[i];
        r20[i] = _mm512_add_epi64(_mm512_slli_epi64(r[i], 4), _mm512_slli_epi64(r[i], 2));
    }
}

// Absorbs groups (at least one) of eight whole blocks into st.h. Lane j of
// an accumulator takes block j of its groups and each step multiplies by a
// power of r; at the end lane j takes its own power, so the lanes sum to the
// one-block path's accumulator. From two groups on, two accumulators (even
// and odd groups, stepped by r^16) run side by side: one step is a chain of
// dependent multiply-adds, and the second chain fills its latency.
// `powers`, when given, were made beside the cipher (chacha20_xor_with_block);
// otherwise r^1..r^8 are made here and r^9..r^16 as one vector product.
OVEX_POLY_IFMA void blocks8_ifma(State64& st, const std::uint8_t* m, std::size_t groups,
                                 const detail::Poly1305Powers* powers) {
    detail::Poly1305Powers own;
    if (!powers) {
        detail::Poly1305PowerSteps steps;
        std::uint8_t r[16];
        std::memcpy(r, &st.r0, 8);
        std::memcpy(r + 8, &st.r1, 8);
        steps.begin(r, own);
        for (int k = 2; k <= 8; ++k) steps.step(own);
    }
    const detail::Poly1305Powers& p = powers ? *powers : own;
    Vec3 f8;  // lane j: r^(8-j)
    for (int i = 0; i < 3; ++i) f8.v[i] = _mm512_load_si512(p.f8[i]);
    __m512i F[3], F20[3], R[3], R20[3];
    multiplier(f8, F, F20);

    const std::uint64_t h[3] = {st.h0, st.h1, st.h2};
    std::uint64_t h44[3];
    detail::poly1305_limbs::to44(h, h44);
    Vec3 acc = load8(m);
    for (int i = 0; i < 3; ++i)
        acc.v[i] = _mm512_add_epi64(acc.v[i], _mm512_setr_epi64(static_cast<long long>(h44[i]), 0, 0, 0, 0, 0, 0, 0));
    if (groups == 1) {
        acc = vmul44(acc, F, F20);
    } else {
        __m512i E[3], E20[3], G[3], G20[3];
        multiplier(f8, E, E20, true);  // r^8 in every lane
        Vec3 f16;  // lane j: r^(16-j)
        if (powers) {
            for (int i = 0; i < 3; ++i) f16.v[i] = _mm512_load_si512(powers->f16[i]);
        } else {
            f16 = vmul44(f8, E, E20);
        }
        multiplier(f16, G, G20);
        multiplier(f16, R, R20, true);
        Vec3 odd = load8(m + 128);
        const std::size_t pairs = groups / 2;
        for (std::size_t g = 1; g < pairs; ++g) {
            m += 256;
            acc = vmul44(acc, R, R20);
            odd = vmul44(odd, R, R20);
            const Vec3 na = load8(m), nb = load8(m + 128);
            for (int i = 0; i < 3; ++i) {
                acc.v[i] = _mm512_add_epi64(acc.v[i], na.v[i]);
                odd.v[i] = _mm512_add_epi64(odd.v[i], nb.v[i]);
            }
        }
        if (groups % 2) {
            // One group left: both chains step up to its place (by r^16 and
            // r^8), join it, and take the last group's powers.
            const Vec3 last = load8(m + 256);
            acc = vmul44(acc, R, R20);
            odd = vmul44(odd, E, E20);
            for (int i = 0; i < 3; ++i)
                acc.v[i] = _mm512_add_epi64(_mm512_add_epi64(acc.v[i], odd.v[i]), last.v[i]);
            acc = vmul44(acc, F, F20);
        } else {
            acc = vmul44(acc, G, G20);
            odd = vmul44(odd, F, F20);
            for (int i = 0; i < 3; ++i) acc.v[i] = _mm512_add_epi64(acc.v[i], odd.v[i]);
        }
    }
    // Each lane below 2^131 or so: the sums fit 64 bits per limb.
    const std::uint64_t l0 = static_cast<std::uint64_t>(_mm512_reduce_add_epi64(acc.v[0]));
    const std::uint64_t l1 = static_cast<std::uint64_t>(_mm512_reduce_add_epi64(acc.v[1]));
    const std::uint64_t l2 = static_cast<std::uint64_t>(_mm512_reduce_add_epi64(acc.v[2]));
    u128 t = static_cast<u128>(l0) + (static_cast<u128>(l1) << 44);
    const std::uint64_t h0 = static_cast<std::uint64_t>(t);
    t = (t >> 64) + (static_cast<u128>(l2) << 24);
    std::uint64_t h1 = static_cast<std::uint64_t>(t), h2 = static_cast<std::uint64_t>(t >> 64);
    // Fold the bits from 2^130 up back in, leaving h2 at most 4.
    const std::uint64_t c = (h2 >> 2) * 5;
    h2 &= 3;
    t = static_cast<u128>(h0) + c;
    st.h0 = static_cast<std::uint64_t>(t);
    t = static_cast<u128>(h1) + static_cast<std::uint64_t>(t >> 64);
    st.h1 = static_cast<std::uint64_t>(t);
    st.h2 = h2 + static_cast<std::uint64_t>(t >> 64);
}

#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

#endif

}  // namespace

namespace {

State start(const std::uint8_t* k) {
    State st{};
    st.r[0] = load32(k) & 0x3ffffff;
    st.r[1] = (load32(k + 3) >> 2) & 0x3ffff03;
    st.r[2] = (load32(k + 6) >> 4) & 0x3ffc0ff;
    st.r[3] = (load32(k + 9) >> 6) & 0x3f03fff;
    st.r[4] = (load32(k + 12) >> 8) & 0x00fffff;
    for (int i = 1; i < 5; ++i) st.s5[i] = st.r[i] * 5;
    return st;
}

State64 start64(const std::uint8_t* k) {
    State64 st;
    st.r0 = load64(k) & 0x0ffffffc0fffffffull;
    st.r1 = load64(k + 8) & 0x0ffffffc0ffffffcull;
    st.s1 = st.r1 + (st.r1 >> 2);
    return st;
}

#ifdef OVEX_POLY_AVX2
// The accumulator between the two radixes; both forms are the same number,
// not necessarily fully reduced.
void to_limbs26(const State64& st, State& out) {
    out.h[0] = static_cast<std::uint32_t>(st.h0) & 0x3ffffff;
    out.h[1] = static_cast<std::uint32_t>(st.h0 >> 26) & 0x3ffffff;
    out.h[2] = static_cast<std::uint32_t>((st.h0 >> 52) | (st.h1 << 12)) & 0x3ffffff;
    out.h[3] = static_cast<std::uint32_t>(st.h1 >> 14) & 0x3ffffff;
    out.h[4] = static_cast<std::uint32_t>((st.h1 >> 40) | (st.h2 << 24));
}

void from_limbs26(const State& in, State64& st) {
    u128 t = static_cast<u128>(in.h[0]) + (static_cast<u128>(in.h[1]) << 26) + (static_cast<u128>(in.h[2]) << 52);
    st.h0 = static_cast<std::uint64_t>(t);
    t = (t >> 64) + (static_cast<u128>(in.h[3]) << 14) + (static_cast<u128>(in.h[4]) << 40);
    st.h1 = static_cast<std::uint64_t>(t);
    st.h2 = static_cast<std::uint64_t>(t >> 64);
}
#endif

// Whole 16-byte blocks, each with the 2^128 bit. The 256-bit path pays for
// the powers of r and the radix change from about 48 blocks on (measured on
// a processor without 512-bit vectors: at 32 and 40 blocks the one-block
// chain was faster, and the AEAD leaves 32 blocks after its last cipher
// pass); shorter runs, and what is left after the groups of eight, stay in
// base 2^64.
#ifdef OVEX_POLY_AVX2
// The vector paths' share of full blocks at m (16 or more); returns how many
// blocks they took. Kept out of line so the short messages' path, which
// never comes here, stays small enough to inline.
[[gnu::noinline]] std::size_t absorb_vector(State64& st, const std::uint8_t* key, const std::uint8_t* m,
                                            std::size_t full, const detail::Poly1305Powers* powers) {
    std::size_t taken = 0;
    if (cpu_features().ifma) {
        const std::size_t groups = full / 8;
        blocks8_ifma(st, m, groups, powers);
        taken = groups * 8;
    }
    if (full - taken >= 48 && cpu_features().avx2) {
        State st26 = start(key);
        to_limbs26(st, st26);
        const std::size_t groups = (full - taken) / 8;
        blocks8_avx2(st26, m + 16 * taken, groups);
        taken += groups * 8;
        from_limbs26(st26, st);
    }
    return taken;
}
#endif

inline void absorb_full(State64& st, const std::uint8_t* key, const std::uint8_t* m, std::size_t full,
                        const detail::Poly1305Powers* powers = nullptr) {
#ifdef OVEX_POLY_AVX2
    if (full >= 16) {
        const std::size_t taken = absorb_vector(st, key, m, full, powers);
        m += 16 * taken;
        full -= taken;
    }
#else
    (void)key;
    (void)powers;
#endif
    blocks64(st, m, full, 1);
}

// Data zero-padded to whole blocks, as the AEAD lays out its MAC input.
void absorb_padded(State64& st, const std::uint8_t* key, std::span<const std::uint8_t> data,
                   const detail::Poly1305Powers* powers = nullptr) {
    const std::size_t full = data.size() / 16, rest = data.size() % 16;
    absorb_full(st, key, data.data(), full, powers);
    if (rest) {
        std::uint64_t m0, m1;
        tail_words(data.data() + 16 * full, rest, m0, m1);
        block64(st, m0, m1, 1);
    }
}

// h mod p plus s, mod 2^128. h < 5 2^128 < 2p, so one subtraction of p, by mask.
std::array<std::uint8_t, 16> finish64(const State64& st, const std::uint8_t* k) {
    u128 t = static_cast<u128>(st.h0) + 5;
    const std::uint64_t g0 = static_cast<std::uint64_t>(t);
    t = static_cast<u128>(st.h1) + static_cast<std::uint64_t>(t >> 64);
    const std::uint64_t g1 = static_cast<std::uint64_t>(t);
    const std::uint64_t g2 = st.h2 + static_cast<std::uint64_t>(t >> 64);
    const std::uint64_t use_g = 0 - (g2 >> 2);  // all ones when h + 5 >= 2^130
    const std::uint64_t h0 = (st.h0 & ~use_g) | (g0 & use_g);
    const std::uint64_t h1 = (st.h1 & ~use_g) | (g1 & use_g);
    t = static_cast<u128>(h0) + load64(k + 16);
    const std::uint64_t w0 = static_cast<std::uint64_t>(t);
    const std::uint64_t w1 = h1 + load64(k + 24) + static_cast<std::uint64_t>(t >> 64);
    std::array<std::uint8_t, 16> tag;
    std::memcpy(tag.data(), &w0, 8);
    std::memcpy(tag.data() + 8, &w1, 8);
    return tag;
}

std::array<std::uint8_t, 16> finish(State& st, const std::uint8_t* k) {
    // Carry fully, then take h - p when it is not negative, by mask.
    std::uint32_t h0 = st.h[0], h1 = st.h[1], h2 = st.h[2], h3 = st.h[3], h4 = st.h[4];
    std::uint32_t c = h1 >> 26;
    h1 &= 0x3ffffff;
    h2 += c; c = h2 >> 26; h2 &= 0x3ffffff;
    h3 += c; c = h3 >> 26; h3 &= 0x3ffffff;
    h4 += c; c = h4 >> 26; h4 &= 0x3ffffff;
    h0 += c * 5; c = h0 >> 26; h0 &= 0x3ffffff;
    h1 += c;

    std::uint32_t g0 = h0 + 5; c = g0 >> 26; g0 &= 0x3ffffff;
    std::uint32_t g1 = h1 + c; c = g1 >> 26; g1 &= 0x3ffffff;
    std::uint32_t g2 = h2 + c; c = g2 >> 26; g2 &= 0x3ffffff;
    std::uint32_t g3 = h3 + c; c = g3 >> 26; g3 &= 0x3ffffff;
    std::uint32_t g4 = h4 + c - (1u << 26);

    const std::uint32_t use_g = (g4 >> 31) - 1;  // all ones when h + 5 - 2^130 >= 0
    h0 = (h0 & ~use_g) | (g0 & use_g);
    h1 = (h1 & ~use_g) | (g1 & use_g);
    h2 = (h2 & ~use_g) | (g2 & use_g);
    h3 = (h3 & ~use_g) | (g3 & use_g);
    h4 = (h4 & ~use_g) | (g4 & use_g);

    // Pack into 128 bits and add s.
    const std::uint32_t w0 = h0 | (h1 << 26);
    const std::uint32_t w1 = (h1 >> 6) | (h2 << 20);
    const std::uint32_t w2 = (h2 >> 12) | (h3 << 14);
    const std::uint32_t w3 = (h3 >> 18) | (h4 << 8);
    std::uint64_t f = (std::uint64_t)w0 + load32(k + 16);
    std::array<std::uint8_t, 16> tag;
    store32(tag.data(), static_cast<std::uint32_t>(f));
    f = (std::uint64_t)w1 + load32(k + 20) + (f >> 32);
    store32(tag.data() + 4, static_cast<std::uint32_t>(f));
    f = (std::uint64_t)w2 + load32(k + 24) + (f >> 32);
    store32(tag.data() + 8, static_cast<std::uint32_t>(f));
    f = (std::uint64_t)w3 + load32(k + 28) + (f >> 32);
    store32(tag.data() + 12, static_cast<std::uint32_t>(f));
    return tag;
}

}  // namespace

std::array<std::uint8_t, 16> poly1305(const std::array<std::uint8_t, 32>& key,
                                      std::span<const std::uint8_t> message) {
    State64 st = start64(key.data());
    const std::size_t full = message.size() / 16;
    absorb_full(st, key.data(), message.data(), full);
    const std::size_t rest = message.size() % 16;
    if (rest) {
        std::uint64_t m0, m1;
        tail_words(message.data() + full * 16, rest, m0, m1);
        // The closing 1 byte right after the data, in place of the 2^128 bit.
        if (rest < 8) {
            m0 |= std::uint64_t{1} << (8 * rest);
        } else {
            m1 |= std::uint64_t{1} << (8 * (rest - 8));
        }
        block64(st, m0, m1, 0);
    }
    return finish64(st, key.data());
}

std::array<std::uint8_t, 16> poly1305_aead(const std::array<std::uint8_t, 32>& key,
                                           std::span<const std::uint8_t> ad,
                                           std::span<const std::uint8_t> ciphertext) {
    return detail::poly1305_aead(key.data(), ad, ciphertext);
}

namespace detail {

std::array<std::uint8_t, 16> poly1305_aead(const std::uint8_t key[32], std::span<const std::uint8_t> ad,
                                           std::span<const std::uint8_t> ciphertext, const Poly1305Powers* powers) {
    State64 st = start64(key);
    absorb_padded(st, key, ad);
    absorb_padded(st, key, ciphertext, powers);
    // The lengths block, as words (little-endian, as the words are read).
    block64(st, static_cast<std::uint64_t>(ad.size()), static_cast<std::uint64_t>(ciphertext.size()), 1);
    return finish64(st, key);
}

void poly1305_absorb_padded(Poly1305Scalar& st, const std::uint8_t key[32], std::span<const std::uint8_t> data) {
    absorb_padded(st, key, data);
}

std::array<std::uint8_t, 16> poly1305_aead_close(Poly1305Scalar& st, const std::uint8_t key[32],
                                                 std::uint64_t ad_length, std::uint64_t text_length) {
    block64(st, ad_length, text_length, 1);
    return finish64(st, key);
}

}  // namespace detail

namespace detail {

std::array<std::uint8_t, 16> poly1305_radix26(const std::array<std::uint8_t, 32>& key,
                                              std::span<const std::uint8_t> message) {
    State st = start(key.data());
    const std::size_t full = message.size() / 16;
    blocks(st, message.data(), full, 1u << 24);
    const std::size_t rest = message.size() % 16;
    if (rest) {
        std::uint8_t last[16] = {};
        std::memcpy(last, message.data() + full * 16, rest);
        last[rest] = 1;
        blocks(st, last, 1, 0);
    }
    return finish(st, key.data());
}

}  // namespace detail

}  // namespace ovex::crypto
