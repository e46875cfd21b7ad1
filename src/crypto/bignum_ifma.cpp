#include "crypto/bignum_ifma.h"

#include <immintrin.h>

#include "crypto/bignum.h"

namespace ovex::crypto {

namespace {

using u64 = std::uint64_t;

#define OVEX_BIG_IFMA __attribute__((target("avx512f,avx512ifma")))

// gcc 12 takes the placeholder operand of the unmasked 512-bit intrinsics
// for an uninitialised read.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#pragma GCC diagnostic ignored "-Wuninitialized"
#endif

constexpr u64 kMask = (u64{1} << 52) - 1;

// A number of K 64-bit limbs as 52-bit digits (20 for 1024 bits, 40 for
// 2048), padded to whole vectors of eight. R is 2^(52 Digits).
template <int K>
struct Num52 {
    static constexpr int kDigits = (64 * K + 51) / 52;
    static constexpr int kVecs = (kDigits + 7) / 8;
    alignas(64) u64 d[8 * kVecs];
};

template <int K>
void to_digits(Num52<K>& out, const u64* x) {
    for (u64& d : out.d) d = 0;
    for (int i = 0; i < Num52<K>::kDigits; ++i) {
        const int bit = 52 * i, limb = bit / 64, off = bit % 64;
        u64 v = x[limb] >> off;
        if (off > 12 && limb + 1 < K) v |= x[limb + 1] << (64 - off);
        out.d[i] = v & kMask;
    }
}

template <int K>
void from_digits(u64* x, const Num52<K>& in) {
    for (int i = 0; i < K; ++i) x[i] = 0;
    for (int i = 0; i < Num52<K>::kDigits; ++i) {
        const int bit = 52 * i, limb = bit / 64, off = bit % 64;
        x[limb] |= in.d[i] << off;
        if (off > 12 && limb + 1 < K) x[limb + 1] |= in.d[i] >> (64 - off);
    }
}

OVEX_BIG_IFMA inline u64 lane0(__m512i v) {
    return static_cast<u64>(v[0]);  // a vector type: lane 0 is one move
}

// r = a b / R mod m, almost: with a, b < 2m (and 4m < R) the result is below
// 2m, normalised to 52-bit digits. One digit of b per round: the low halves
// of a b_i and m y go in, the sum moves down one digit (its low digit is zero
// by the choice of y), then the high halves go in. A round is one long
// dependency chain, so L independent products run side by side.
template <int K>
struct AmmJob {
    Num52<K>* r;
    const Num52<K>* a;
    const Num52<K>* b;
    const Num52<K>* m;
    u64 k0;
};

template <int K, int L>
OVEX_BIG_IFMA void amm_n(const AmmJob<K>* jobs) {
    constexpr int V = Num52<K>::kVecs;
    const __m512i zero = _mm512_setzero_si512();
    __m512i a[L][V], m[L][V], x[L][V];
    for (int l = 0; l < L; ++l)
        for (int v = 0; v < V; ++v) {
            a[l][v] = _mm512_load_si512(jobs[l].a->d + 8 * v);
            m[l][v] = _mm512_load_si512(jobs[l].m->d + 8 * v);
            x[l][v] = zero;
        }
    for (int i = 0; i < Num52<K>::kDigits; ++i) {
        __m512i bi[L], y[L];
        for (int l = 0; l < L; ++l) {
            bi[l] = _mm512_set1_epi64(static_cast<long long>(jobs[l].b->d[i]));
            for (int v = 0; v < V; ++v) x[l][v] = _mm512_madd52lo_epu64(x[l][v], a[l][v], bi[l]);
        }
        for (int l = 0; l < L; ++l) {
            y[l] = _mm512_set1_epi64(static_cast<long long>((lane0(x[l][0]) * jobs[l].k0) & kMask));
            for (int v = 0; v < V; ++v) x[l][v] = _mm512_madd52lo_epu64(x[l][v], m[l][v], y[l]);
        }
        for (int l = 0; l < L; ++l) {
            const u64 carry = lane0(x[l][0]) >> 52;
            for (int v = 0; v + 1 < V; ++v) x[l][v] = _mm512_alignr_epi64(x[l][v + 1], x[l][v], 1);
            x[l][V - 1] = _mm512_alignr_epi64(zero, x[l][V - 1], 1);
            x[l][0] = _mm512_mask_add_epi64(x[l][0], 1, x[l][0], _mm512_set1_epi64(static_cast<long long>(carry)));
            for (int v = 0; v < V; ++v) x[l][v] = _mm512_madd52hi_epu64(x[l][v], a[l][v], bi[l]);
            for (int v = 0; v < V; ++v) x[l][v] = _mm512_madd52hi_epu64(x[l][v], m[l][v], y[l]);
        }
    }
    for (int l = 0; l < L; ++l) {
        u64* r = jobs[l].r->d;
        for (int v = 0; v < V; ++v) _mm512_store_si512(r + 8 * v, x[l][v]);
        u64 carry = 0;
        for (int i = 0; i < Num52<K>::kDigits; ++i) {
            const u64 t = r[i] + carry;
            r[i] = t & kMask;
            carry = t >> 52;
        }
    }
}

// table[digit], reading every entry.
template <int K>
OVEX_BIG_IFMA void select(Num52<K>& out, const Num52<K>* table, u64 digit) {
    constexpr int V = Num52<K>::kVecs;
    __m512i s[V];
    for (int v = 0; v < V; ++v) s[v] = _mm512_setzero_si512();
    for (u64 i = 0; i < 16; ++i) {
        const __mmask8 k = static_cast<__mmask8>(0 - static_cast<u64>(i == digit));
        for (int v = 0; v < V; ++v) s[v] = _mm512_mask_mov_epi64(s[v], k, _mm512_load_si512(table[i].d + 8 * v));
    }
    for (int v = 0; v < V; ++v) _mm512_store_si512(out.d + 8 * v, s[v]);
}

#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

// One modular power in the digit form, or two side by side.
struct PowJob {
    u64* r;
    const u64* base;
    const BigUint* e;
    const u64* m;
    const u64* rr;
};

template <int K>
struct Lane {
    Num52<K> mod, rr, one, b, acc, sel;
    u64 k0 = 0;

    void start(const PowJob& pj) {
        // k0 = -m^-1 mod 2^52, by Newton's iteration on 64 bits.
        const u64 m0 = pj.m[0];
        u64 inv = (2 - m0 * m0) * m0;
        for (int i = 0; i < 5; ++i) inv *= 2 - inv * m0;
        k0 = (0 - inv) & kMask;
        to_digits(mod, pj.m);
        to_digits(rr, pj.rr);
        to_digits(b, pj.base);
        for (u64& d : one.d) d = 0;
        one.d[0] = 1;
    }
};

template <int L>
void pow_secret(const PowJob* pj) {
    struct Secret : Lane<16> {
        Num52<16> table[16];
    };
    Secret lanes[L];
    std::size_t windows = 0;
    for (int l = 0; l < L; ++l) {
        lanes[l].start(pj[l]);
        const std::size_t w = (pj[l].e->bit_length() + 3) / 4;
        if (w > windows) windows = w;
    }
    AmmJob<16> jobs[L];
    auto run = [&](auto pick) {
        for (int l = 0; l < L; ++l) jobs[l] = pick(lanes[l]);
        amm_n<16, L>(jobs);
    };
    run([](Secret& ln) { return AmmJob<16>{&ln.table[0], &ln.rr, &ln.one, &ln.mod, ln.k0}; });  // R mod m
    run([](Secret& ln) { return AmmJob<16>{&ln.table[1], &ln.b, &ln.rr, &ln.mod, ln.k0}; });
    for (int i = 2; i < 16; ++i)
        run([i](Secret& ln) { return AmmJob<16>{&ln.table[i], &ln.table[i - 1], &ln.table[1], &ln.mod, ln.k0}; });
    for (int l = 0; l < L; ++l) lanes[l].acc = lanes[l].table[0];
    // A shorter exponent reads as one with leading zero digits.
    for (std::size_t w = windows; w-- > 0;) {
        for (int i = 0; i < 4; ++i)
            run([](Secret& ln) { return AmmJob<16>{&ln.acc, &ln.acc, &ln.acc, &ln.mod, ln.k0}; });
        for (int l = 0; l < L; ++l) {
            u64 digit = 0;
            for (int i = 3; i >= 0; --i)
                digit = (digit << 1) | (pj[l].e->bit(4 * w + static_cast<std::size_t>(i)) ? 1 : 0);
            select(lanes[l].sel, lanes[l].table, digit);
        }
        run([](Secret& ln) { return AmmJob<16>{&ln.acc, &ln.acc, &ln.sel, &ln.mod, ln.k0}; });
    }
    run([](Secret& ln) { return AmmJob<16>{&ln.acc, &ln.acc, &ln.one, &ln.mod, ln.k0}; });
    for (int l = 0; l < L; ++l) from_digits(pj[l].r, lanes[l].acc);
}

void amm1(Num52<32>& r, const Num52<32>& a, const Num52<32>& b, const Lane<32>& ln) {
    const AmmJob<32> job{&r, &a, &b, &ln.mod, ln.k0};
    amm_n<32, 1>(&job);
}

}  // namespace

void pow_mod_1024_ifma(u64 r[16], const u64 base[16], const BigUint& e, const u64 m[16], const u64 rr[16]) {
    const PowJob job{r, base, &e, m, rr};
    pow_secret<1>(&job);
}

void pow_mod_1024_ifma_x2(u64 r1[16], const u64 base1[16], const BigUint& e1, const u64 m1[16],
                          const u64 rr1[16], u64 r2[16], const u64 base2[16], const BigUint& e2,
                          const u64 m2[16], const u64 rr2[16]) {
    const PowJob jobs[2] = {{r1, base1, &e1, m1, rr1}, {r2, base2, &e2, m2, rr2}};
    pow_secret<2>(jobs);
}

void pow_mod_2048_public_ifma(u64 r[32], const u64 base[32], const BigUint& e, const u64 m[32],
                              const u64 rr[32]) {
    Lane<32> ln;
    ln.start(PowJob{r, base, &e, m, rr});
    Num52<32> b;
    amm1(ln.acc, ln.rr, ln.one, ln);  // R mod m
    amm1(b, ln.b, ln.rr, ln);
    for (std::size_t i = e.bit_length(); i-- > 0;) {
        amm1(ln.acc, ln.acc, ln.acc, ln);
        if (e.bit(i)) amm1(ln.acc, ln.acc, b, ln);
    }
    amm1(ln.acc, ln.acc, ln.one, ln);
    from_digits(r, ln.acc);
}

}  // namespace ovex::crypto
