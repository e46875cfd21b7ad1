// The P-256 prime field in four 64-bit limbs, Montgomery form (R = 2^256),
// values fully reduced below p. Two interchangeable product backends:
// `P256Portable` in plain C++ and `P256Adx` on the mulx/adcx/adox carry
// chains (BMI2 + ADX, picked at run time). Everything is constant time: no
// branch or memory index depends on a value.
#pragma once

#include <cstdint>

namespace ovex::crypto::p256 {

// __extension__ keeps pedantic builds quiet about a type outside the standard. One u128 holds a 64
// by 64 bit product plus two more 64-bit values with no overflow, since (2^64 - 1)^2 + 2 (2^64 -
// 1) = 2^128 - 1; the rows of the portable product depend on that.
__extension__ typedef unsigned __int128 u128;
using u64 = std::uint64_t;

// Limbs run from least to most significant: v[0] + v[1] 2^64 + v[2] 2^128 + v[3] 2^192. The type
// does not enforce the range. The arithmetic takes operands below p and returns results below p,
// so each residue has one bit pattern, which the comparisons at the end of the file rely on.
struct Fe {
    u64 v[4];
};

// The tables the assembly below reads bind inside the library: in a shared
// library a table that could be interposed is reached through the GOT, and
// the order's square has no register left for that address.
#if defined(__ELF__)
#define OVEX_P256_LOCAL [[gnu::visibility("hidden")]]
#else
#define OVEX_P256_LOCAL
#endif

// p = 2^256 - 2^224 + 2^192 + 2^96 - 1. Since p = -1 mod 2^64, -p^-1 mod
// 2^64 is 1: each Montgomery step adds u p with u the lowest limb itself.
OVEX_P256_LOCAL inline constexpr u64 kP[4] = {0xffffffffffffffffULL, 0x00000000ffffffffULL, 0, 0xffffffff00000001ULL};

// r = t - p when t (with its carry `top`) is at least p, else t.
[[gnu::always_inline]] inline void reduce_once(u64* r, const u64* t, u64 top) {
    u64 d[4];
    u64 borrow = 0;
    for (int i = 0; i < 4; ++i) {
        // A limb difference below zero wraps in 128 bits and leaves ones in the whole upper half,
        // so bit 64 is the borrow: 0 - 1 stores 0xffffffffffffffff and passes on a borrow of 1.
        const u128 x = static_cast<u128>(t[i]) - kP[i] - borrow;
        d[i] = static_cast<u64>(x);
        borrow = static_cast<u64>(x >> 64) & 1;
    }
    // All ones if t - p is to be kept: either the subtraction did not borrow, or `top` stands for
    // a 2^256 that covers the borrow. t = p does not borrow and gives 0, so p itself is never
    // returned. One subtraction is enough only for inputs below 2p, which callers must ensure.
    const u64 use_d = 0 - (top | (borrow ^ 1));
    for (int i = 0; i < 4; ++i) r[i] = (d[i] & use_d) | (t[i] & ~use_d);
}

// The portable additions.
[[gnu::always_inline]] inline void fe_add(Fe& r, const Fe& a, const Fe& b) {
    // The sum is built in a local array and r is written only afterwards, so r may be the same
    // object as a or b; the curve code uses this in calls such as add(t, t, t).
    u64 s[4];
    u64 carry = 0;
    for (int i = 0; i < 4; ++i) {
        const u128 x = static_cast<u128>(a.v[i]) + b.v[i] + carry;
        s[i] = static_cast<u64>(x);
        carry = static_cast<u64>(x >> 64);
    }
    // Two reduced operands add up to at most 2p - 2, which can pass 2^256, so the carry has to go
    // along as the fifth limb.
    reduce_once(r.v, s, carry);
}

// Subtracts, then adds p back under a mask if the limbs borrowed. With both operands below p the
// difference lies above -p, so one p is enough. 0 - 1 gives 2^256 - 1 with a borrow, and adding p
// wraps to p - 1. 0 - 0 does not borrow and stays 0, so negating zero never produces p.
[[gnu::always_inline]] inline void fe_sub(Fe& r, const Fe& a, const Fe& b) {
    u64 d[4];
    u64 borrow = 0;
    for (int i = 0; i < 4; ++i) {
        const u128 x = static_cast<u128>(a.v[i]) - b.v[i] - borrow;
        d[i] = static_cast<u64>(x);
        borrow = static_cast<u64>(x >> 64) & 1;
    }
    const u64 mask = 0 - borrow;
    u64 carry = 0;
    for (int i = 0; i < 4; ++i) {
        // The carry out of the last limb is dropped on purpose: when p is added back, it cancels
        // the 2^256 borrowed in the first loop.
        const u128 x = static_cast<u128>(d[i]) + (kP[i] & mask) + carry;
        r.v[i] = static_cast<u64>(x);
        carry = static_cast<u64>(x >> 64);
    }
}

// The curve code takes a backend as a template parameter, so P256Adx has to offer the same four
// functions. Both must also agree on R and on full reduction: the table of base point multiples is
// built with this backend and then read by whichever one is running.
struct P256Portable {
    // a b R^-1: product and reduction interleaved row by row. Adding u p at
    // limb 0 clears it and carries u; u p1 + u = u 2^32; p2 = 0.
    [[gnu::always_inline]] static inline void mul(Fe& r, const Fe& a, const Fe& b) {
        // Running sum, lowest limb first. With a and b below p it is below 2p after each row,
        // because (2p + 2 (2^64 - 1) p) / 2^64 = 2p; t4 is then 0 or 1.
        u64 t0 = 0, t1 = 0, t2 = 0, t3 = 0, t4 = 0;
        for (int i = 0; i < 4; ++i) {
            const u64 bi = b.v[i];
            u128 p = static_cast<u128>(a.v[0]) * bi + t0;
            t0 = static_cast<u64>(p);
            p = static_cast<u128>(a.v[1]) * bi + t1 + static_cast<u64>(p >> 64);
            t1 = static_cast<u64>(p);
            p = static_cast<u128>(a.v[2]) * bi + t2 + static_cast<u64>(p >> 64);
            t2 = static_cast<u64>(p);
            p = static_cast<u128>(a.v[3]) * bi + t3 + static_cast<u64>(p >> 64);
            t3 = static_cast<u64>(p);
            u128 s = static_cast<u128>(t4) + static_cast<u64>(p >> 64);
            t4 = static_cast<u64>(s);
            const u64 t5 = static_cast<u64>(s >> 64);
            const u64 u = t0;
            // Adds u 2^32 in place of two multiplications, split over two limbs: for u =
            // 0x0000000500000007, limb 1 gets 0x0000000700000000 and limb 2 gets 5. Each sum is
            // stored one limb lower than it was computed, which is the division by 2^64; four rows
            // together make the factor R^-1.
            p = static_cast<u128>(t1) + (u << 32);
            t0 = static_cast<u64>(p);
            p = static_cast<u128>(t2) + (u >> 32) + static_cast<u64>(p >> 64);
            t1 = static_cast<u64>(p);
            p = static_cast<u128>(u) * kP[3] + t3 + static_cast<u64>(p >> 64);
            t2 = static_cast<u64>(p);
            s = static_cast<u128>(t4) + static_cast<u64>(p >> 64);
            t3 = static_cast<u64>(s);
            t4 = t5 + static_cast<u64>(s >> 64);
        }
        const u64 t[4] = {t0, t1, t2, t3};
        reduce_once(r.v, t, t4);
    }
    // Squaring in place is allowed, as the inversion chain does with sqr(x, x): mul reads its
    // operands into the t limbs and writes r only in the closing reduce_once.
    [[gnu::always_inline]] static inline void sqr(Fe& r, const Fe& a) { mul(r, a, a); }
    [[gnu::always_inline]] static inline void add(Fe& r, const Fe& a, const Fe& b) { fe_add(r, a, b); }
    [[gnu::always_inline]] static inline void sub(Fe& r, const Fe& a, const Fe& b) { fe_sub(r, a, b); }
};

#if defined(__x86_64__)
// Set for every x86-64 build, because assembly text needs no target option from the compiler.
// p256_curve.cpp tests this macro to decide whether to build its run-time choice between the
// backends; elsewhere P256Portable is the only one.
#define OVEX_P256_ADX 1
// a^2 as eight limbs t0..t7: the six cross products once, doubled, then
// the squares on the diagonal (operands a0..a3, scratch lo hi, rdx).
#define OVEX_P256_SQR_WIDE \
    "movq %[a0], %%rdx\n\t"           \
    "mulxq %[a1], %[t1], %[t2]\n\t"   \
    "mulxq %[a2], %[lo], %[t3]\n\t"   \
    "addq %[lo], %[t2]\n\t"           \
    "mulxq %[a3], %[lo], %[t4]\n\t"   \
    "adcq %[lo], %[t3]\n\t"           \
    "movq %[a1], %%rdx\n\t"           \
    "mulxq %[a3], %[lo], %[t5]\n\t"   \
    "adcq %[lo], %[t4]\n\t"           \
    "movq %[a2], %%rdx\n\t"           \
    "mulxq %[a3], %[lo], %[t6]\n\t"   \
    "adcq %[lo], %[t5]\n\t"           \
    "adcq $0, %[t6]\n\t"              \
    "movq %[a1], %%rdx\n\t"           \
    "mulxq %[a2], %[lo], %[hi]\n\t"   \
    "addq %[lo], %[t3]\n\t"           \
    "adcq %[hi], %[t4]\n\t"           \
    "adcq $0, %[t5]\n\t"              \
    "adcq $0, %[t6]\n\t"              \
    "xorl %k[t7], %k[t7]\n\t"         \
    "addq %[t1], %[t1]\n\t"           \
    "adcq %[t2], %[t2]\n\t"           \
    "adcq %[t3], %[t3]\n\t"           \
    "adcq %[t4], %[t4]\n\t"           \
    "adcq %[t5], %[t5]\n\t"           \
    "adcq %[t6], %[t6]\n\t"           \
    "adcq %[t7], %[t7]\n\t"           \
    "movq %[a0], %%rdx\n\t"           \
    "mulxq %%rdx, %[t0], %[hi]\n\t"   \
    "addq %[hi], %[t1]\n\t"           \
    "movq %[a1], %%rdx\n\t"           \
    "mulxq %%rdx, %[lo], %[hi]\n\t"   \
    "adcq %[lo], %[t2]\n\t"           \
    "adcq %[hi], %[t3]\n\t"           \
    "movq %[a2], %%rdx\n\t"           \
    "mulxq %%rdx, %[lo], %[hi]\n\t"   \
    "adcq %[lo], %[t4]\n\t"           \
    "adcq %[hi], %[t5]\n\t"           \
    "movq %[a3], %%rdx\n\t"           \
    "mulxq %%rdx, %[lo], %[hi]\n\t"   \
    "adcq %[lo], %[t6]\n\t"           \
    "adcq %[hi], %[t7]\n\t"          

// The same product on two carry chains (adcx on CF, adox on OF), one row
// of a b_i then one reduction step per limb of b; the accumulator's six
// registers rotate by one each row. Only for processors with BMI2 and ADX.
struct P256Adx {
    // r is stored by the last four moves, after the final read of a, b and kP. That order is what
    // lets r be the same object as an operand even though the operands are read from memory row
    // after row; an earlier store would corrupt a call such as mul(z3, z3, h).
    [[gnu::always_inline]] static inline void mul(Fe& r, const Fe& a, const Fe& b) {
        // Scratch registers for the block. Their constraints are early-clobber because they are
        // written while inputs are still to be read; without that the compiler could place an
        // operand's address in one of them. rdx is listed as clobbered since mulx takes one factor
        // from it implicitly.
        u64 x0, x1, x2, x3, x4, x5, lo, hi;
// The xorl zeroes A5 and also clears CF and OF, so both chains start empty. mulx leaves the flags
// alone, which lets low halves ride on CF and high halves on OF side by side. The end of the
// product folds CF into A4, then OF and the new CF into A5. The shifts in the reduction do change
// flags, so they stand before the addq that starts its carry chain.
#define OVEX_P256_ROW(B, A0, A1, A2, A3, A4, A5)              \
    "movq " B ", %%rdx\n\t"                                   \
    "xorl %k[" A5 "], %k[" A5 "]\n\t"                         \
    "mulxq %[a0], %[lo], %[hi]\n\t"                         \
    "adcxq %[lo], %[" A0 "]\n\t"                              \
    "adoxq %[hi], %[" A1 "]\n\t"                              \
    "mulxq %[a1], %[lo], %[hi]\n\t"                         \
    "adcxq %[lo], %[" A1 "]\n\t"                              \
    "adoxq %[hi], %[" A2 "]\n\t"                              \
    "mulxq %[a2], %[lo], %[hi]\n\t"                        \
    "adcxq %[lo], %[" A2 "]\n\t"                              \
    "adoxq %[hi], %[" A3 "]\n\t"                              \
    "mulxq %[a3], %[lo], %[hi]\n\t"                        \
    "adcxq %[lo], %[" A3 "]\n\t"                              \
    "adoxq %[hi], %[" A4 "]\n\t"                              \
    "adcxq %[" A5 "], %[" A4 "]\n\t"                          \
    "adoxq %[" A5 "], %[" A5 "]\n\t"                          \
    "adcq $0, %[" A5 "]\n\t" /* u = A0: add u p, drop A0 */   \
    "movq %[" A0 "], %%rdx\n\t"                               \
    "movq %[" A0 "], %[hi]\n\t"                               \
    "shlq $32, %[" A0 "]\n\t"                                 \
    "shrq $32, %[hi]\n\t"                                     \
    "mulxq %[p3], %[lo], %%rdx\n\t"                           \
    "addq %[" A0 "], %[" A1 "]\n\t"                           \
    "adcq %[hi], %[" A2 "]\n\t"                               \
    "adcq %[lo], %[" A3 "]\n\t"                               \
    "adcq %%rdx, %[" A4 "]\n\t"                               \
    "adcq $0, %[" A5 "]\n\t"
        // Register names rotate and no limb is moved: the second row has x1 as its lowest limb and
        // takes the spent x0 as its new top. Each row zeroes its own top register, so only x0 to
        // x4 are cleared here. The argument lists must keep this rotation, or a row would add into
        // the wrong limbs.
        __asm__(
            "xorl %k[x0], %k[x0]\n\t"
            "xorl %k[x1], %k[x1]\n\t"
            "xorl %k[x2], %k[x2]\n\t"
            "xorl %k[x3], %k[x3]\n\t"
            "xorl %k[x4], %k[x4]\n\t"
            OVEX_P256_ROW("%[b0]", "x0", "x1", "x2", "x3", "x4", "x5")
            OVEX_P256_ROW("%[b1]", "x1", "x2", "x3", "x4", "x5", "x0")
            OVEX_P256_ROW("%[b2]", "x2", "x3", "x4", "x5", "x0", "x1")
            OVEX_P256_ROW("%[b3]", "x3", "x4", "x5", "x0", "x1", "x2")
            // The result, below 2p, is x4 x5 x0 x1 with x2 on top: less p
            // unless that borrows.
            "movq %[x4], %[lo]\n\t"
            "movq %[x5], %[hi]\n\t"
            "movq %[x0], %%rdx\n\t"
            "movq %[x1], %[x3]\n\t"
            "subq $-1, %[lo]\n\t"
            "sbbq %[p1], %[hi]\n\t"
            "sbbq $0, %%rdx\n\t"
            "sbbq %[p3], %[x3]\n\t"
            "sbbq $0, %[x2]\n\t"
            "cmovcq %[x4], %[lo]\n\t"
            "cmovcq %[x5], %[hi]\n\t"
            "cmovcq %[x0], %%rdx\n\t"
            "cmovcq %[x1], %[x3]\n\t"
            "movq %[lo], %[r0]\n\t"
            "movq %[hi], %[r1]\n\t"
            "movq %%rdx, %[r2]\n\t"
            "movq %[x3], %[r3]\n\t"
            : [x0] "=&r"(x0), [x1] "=&r"(x1), [x2] "=&r"(x2), [x3] "=&r"(x3), [x4] "=&r"(x4), [x5] "=&r"(x5),
              [lo] "=&r"(lo), [hi] "=&r"(hi), [r0] "=m"(r.v[0]), [r1] "=m"(r.v[1]), [r2] "=m"(r.v[2]),
              [r3] "=m"(r.v[3])
            : [a0] "m"(a.v[0]), [a1] "m"(a.v[1]), [a2] "m"(a.v[2]), [a3] "m"(a.v[3]), [b0] "m"(b.v[0]),
              [b1] "m"(b.v[1]), [b2] "m"(b.v[2]), [b3] "m"(b.v[3]), [p1] "m"(kP[1]), [p3] "m"(kP[3])
            : "rdx", "cc");
#undef OVEX_P256_ROW
    }
    // a^2 R^-1: the six cross products once, doubled, the four squares
    // added, then the low half reduced (four steps) and the high half added.
    [[gnu::always_inline]] static inline void sqr(Fe& r, const Fe& a) {
        // t0 to t7 hold the full 512-bit square, which takes ten multiplications against sixteen
        // for a general product. The wide macro refers to its operands by name, so every block
        // using it must declare a0 to a3, t0 to t7, lo and hi.
        u64 t0, t1, t2, t3, t4, t5, t6, t7, lo, hi;
// The register of the dropped limb takes the new top limb, so after four steps the order is t0 t1
// t2 t3 again. No further carry register is needed: the low half plus u p, divided by 2^64, stays
// below 2^256. The carry into t4 and above is settled once, when the high half is added.
#define OVEX_P256_STEP(C0, C1, C2, C3) /* acc C0..C3 += u p, u = C0; then >> 64 into C1 C2 C3 C0 */ \
    "movq %[" C0 "], %%rdx\n\t"                                                                    \
    "movq %[" C0 "], %[hi]\n\t"                                                                    \
    "shlq $32, %[" C0 "]\n\t"                                                                      \
    "shrq $32, %[hi]\n\t"                                                                          \
    "mulxq %[p3], %[lo], %%rdx\n\t"                                                                \
    "addq %[" C0 "], %[" C1 "]\n\t"                                                                \
    "adcq %[hi], %[" C2 "]\n\t"                                                                    \
    "adcq %[lo], %[" C3 "]\n\t"                                                                    \
    "adcq $0, %%rdx\n\t"                                                                           \
    "movq %%rdx, %[" C0 "]\n\t"
        // In the closing part lo holds the carry of the addition, so the subtraction runs over
        // five limbs and its last borrow means the value was already below p. subq $-1 subtracts
        // the lowest limb of p, which is 2^64 - 1, and the third limb of p is 0. Moves do not
        // touch flags, so all four cmovc see the same borrow.
        __asm__(
            OVEX_P256_SQR_WIDE
            OVEX_P256_STEP("t0", "t1", "t2", "t3")
            OVEX_P256_STEP("t1", "t2", "t3", "t0")
            OVEX_P256_STEP("t2", "t3", "t0", "t1")
            OVEX_P256_STEP("t3", "t0", "t1", "t2")
            // Reduced low half plus the high half, below 2p: less p unless
            // that borrows.
            "xorl %k[lo], %k[lo]\n\t"
            "addq %[t4], %[t0]\n\t"
            "adcq %[t5], %[t1]\n\t"
            "adcq %[t6], %[t2]\n\t"
            "adcq %[t7], %[t3]\n\t"
            "adcq $0, %[lo]\n\t"
            "movq %[t0], %[t4]\n\t"
            "movq %[t1], %[t5]\n\t"
            "movq %[t2], %[t6]\n\t"
            "movq %[t3], %[t7]\n\t"
            "subq $-1, %[t4]\n\t"
            "sbbq %[p1], %[t5]\n\t"
            "sbbq $0, %[t6]\n\t"
            "sbbq %[p3], %[t7]\n\t"
            "sbbq $0, %[lo]\n\t"
            "cmovcq %[t0], %[t4]\n\t"
            "cmovcq %[t1], %[t5]\n\t"
            "cmovcq %[t2], %[t6]\n\t"
            "cmovcq %[t3], %[t7]\n\t"
            "movq %[t4], %[r0]\n\t"
            "movq %[t5], %[r1]\n\t"
            "movq %[t6], %[r2]\n\t"
            "movq %[t7], %[r3]\n\t"
            : [t0] "=&r"(t0), [t1] "=&r"(t1), [t2] "=&r"(t2), [t3] "=&r"(t3), [t4] "=&r"(t4), [t5] "=&r"(t5),
              [t6] "=&r"(t6), [t7] "=&r"(t7), [lo] "=&r"(lo), [hi] "=&r"(hi), [r0] "=m"(r.v[0]), [r1] "=m"(r.v[1]),
              [r2] "=m"(r.v[2]), [r3] "=m"(r.v[3])
            : [a0] "m"(a.v[0]), [a1] "m"(a.v[1]), [a2] "m"(a.v[2]), [a3] "m"(a.v[3]), [p1] "m"(kP[1]), [p3] "m"(kP[3])
            : "rdx", "cc");
#undef OVEX_P256_STEP
    }

    // a + b less p unless that borrows (with the carry out of a + b).
    [[gnu::always_inline]] static inline void add(Fe& r, const Fe& a, const Fe& b) {
        // The x registers keep the plain sum and the y registers the trial difference, because
        // which one is right is known only after the last borrow. For a = b = p - 1 the sum 2p - 2
        // passes 2^256, `top` becomes 1 and the result is p - 2.
        u64 x0, x1, x2, x3, y0, y1, y2, y3, top;
        // `top` is cleared before the addq because xorl also resets CF; between the additions it
        // would lose a carry.
        __asm__(
            "xorl %k[top], %k[top]\n\t"
            "movq %[a0], %[x0]\n\t"
            "movq %[a1], %[x1]\n\t"
            "movq %[a2], %[x2]\n\t"
            "movq %[a3], %[x3]\n\t"
            "addq %[b0], %[x0]\n\t"
            "adcq %[b1], %[x1]\n\t"
            "adcq %[b2], %[x2]\n\t"
            "adcq %[b3], %[x3]\n\t"
            "adcq $0, %[top]\n\t"
            "movq %[x0], %[y0]\n\t"
            "movq %[x1], %[y1]\n\t"
            "movq %[x2], %[y2]\n\t"
            "movq %[x3], %[y3]\n\t"
            "subq $-1, %[y0]\n\t"
            "sbbq %[p1], %[y1]\n\t"
            "sbbq $0, %[y2]\n\t"
            "sbbq %[p3], %[y3]\n\t"
            "sbbq $0, %[top]\n\t"
            "cmovcq %[x0], %[y0]\n\t"
            "cmovcq %[x1], %[y1]\n\t"
            "cmovcq %[x2], %[y2]\n\t"
            "cmovcq %[x3], %[y3]\n\t"
            "movq %[y0], %[r0]\n\t"
            "movq %[y1], %[r1]\n\t"
            "movq %[y2], %[r2]\n\t"
            "movq %[y3], %[r3]\n\t"
            : [x0] "=&r"(x0), [x1] "=&r"(x1), [x2] "=&r"(x2), [x3] "=&r"(x3), [y0] "=&r"(y0), [y1] "=&r"(y1),
              [y2] "=&r"(y2), [y3] "=&r"(y3), [top] "=&r"(top), [r0] "=m"(r.v[0]), [r1] "=m"(r.v[1]),
              [r2] "=m"(r.v[2]), [r3] "=m"(r.v[3])
            : [a0] "m"(a.v[0]), [a1] "m"(a.v[1]), [a2] "m"(a.v[2]), [a3] "m"(a.v[3]), [b0] "m"(b.v[0]),
              [b1] "m"(b.v[1]), [b2] "m"(b.v[2]), [b3] "m"(b.v[3]), [p1] "m"(kP[1]), [p3] "m"(kP[3])
            : "cc");
    }

    // a - b, plus p when that borrows.
    [[gnu::always_inline]] static inline void sub(Fe& r, const Fe& a, const Fe& b) {
        u64 x0, x1, x2, x3, mask, m1, m3;
        // sbbq of a register with itself yields 0 - CF whatever it held before: all ones after a
        // borrow, otherwise zero. The limbs of p follow from that mask: the mask itself, the mask
        // shifted right by 32 (0x00000000ffffffff), 0, and the mask and kP[3]. The second chain
        // therefore adds p or nothing, and its final carry is dropped as in fe_sub.
        __asm__(
            "movq %[a0], %[x0]\n\t"
            "movq %[a1], %[x1]\n\t"
            "movq %[a2], %[x2]\n\t"
            "movq %[a3], %[x3]\n\t"
            "subq %[b0], %[x0]\n\t"
            "sbbq %[b1], %[x1]\n\t"
            "sbbq %[b2], %[x2]\n\t"
            "sbbq %[b3], %[x3]\n\t"
            "sbbq %[mask], %[mask]\n\t"
            "movq %[mask], %[m1]\n\t"
            "movq %[mask], %[m3]\n\t"
            "shrq $32, %[m1]\n\t"
            "andq %[p3], %[m3]\n\t"
            "addq %[mask], %[x0]\n\t"
            "adcq %[m1], %[x1]\n\t"
            "adcq $0, %[x2]\n\t"
            "adcq %[m3], %[x3]\n\t"
            "movq %[x0], %[r0]\n\t"
            "movq %[x1], %[r1]\n\t"
            "movq %[x2], %[r2]\n\t"
            "movq %[x3], %[r3]\n\t"
            : [x0] "=&r"(x0), [x1] "=&r"(x1), [x2] "=&r"(x2), [x3] "=&r"(x3), [mask] "=&r"(mask), [m1] "=&r"(m1),
              [m3] "=&r"(m3), [r0] "=m"(r.v[0]), [r1] "=m"(r.v[1]), [r2] "=m"(r.v[2]), [r3] "=m"(r.v[3])
            : [a0] "m"(a.v[0]), [a1] "m"(a.v[1]), [a2] "m"(a.v[2]), [a3] "m"(a.v[3]), [b0] "m"(b.v[0]),
              [b1] "m"(b.v[1]), [b2] "m"(b.v[2]), [b3] "m"(b.v[3]), [p3] "m"(kP[3])
            : "cc");
    }
};

// Montgomery products modulo P-256's group order n (for the scalar inverse
// of signing and verification), on the same carry chains. The order has no
// helpful shape: each step multiplies u = t0 (-n^-1 mod 2^64) by all of n.
struct P256OrderAdx {
    // Lowest limb first, like kP. The functions of this struct work on bare limb arrays and not on
    // Fe, so numbers modulo n do not pass by accident into the routines that reduce modulo p.
    OVEX_P256_LOCAL static constexpr u64 kN[4] = {0xf3b9cac2fc632551ULL, 0xbce6faada7179e84ULL, 0xffffffffffffffffULL,
                                  0xffffffff00000000ULL};
    // kN[0] times this is -1 modulo 2^64, as the lowest bytes show: 0x51 * 0x4f = 0x18ff. With u =
    // t0 kN0 the sum t0 + u kN[0] is therefore 0 modulo 2^64 and the limb can be dropped. The two
    // constants belong together; changing one alone breaks every product.
    OVEX_P256_LOCAL static constexpr u64 kN0 = 0xccd1c8aaee00bc4fULL;

    // r = a b R^-1 mod n for a, b < n.
    [[gnu::always_inline]] static inline void mul(u64* r, const u64* a, const u64* b) {
        // Same accumulator scheme as P256Adx::mul: operands below n keep it below 2n, so one
        // conditional subtraction finishes. r is again written last and may be the same array as a
        // or b.
        u64 x0, x1, x2, x3, x4, x5, lo, hi;
// imulq overwrites CF and OF, so the xorl after it restarts both chains at zero. The addition into
// A0 always leaves 0 there, but its carry is needed in A1. At the end lo is zeroed by movl and not
// xorl, because two carries are still pending in the flags; they go into A4 and A5, followed by
// the carry out of A4.
#define OVEX_P256N_ROW(B, A0, A1, A2, A3, A4, A5)             \
    "movq " B ", %%rdx\n\t"                                   \
    "xorl %k[" A5 "], %k[" A5 "]\n\t"                         \
    "mulxq %[a0], %[lo], %[hi]\n\t"                            \
    "adcxq %[lo], %[" A0 "]\n\t"                              \
    "adoxq %[hi], %[" A1 "]\n\t"                              \
    "mulxq %[a1], %[lo], %[hi]\n\t"                          \
    "adcxq %[lo], %[" A1 "]\n\t"                              \
    "adoxq %[hi], %[" A2 "]\n\t"                              \
    "mulxq %[a2], %[lo], %[hi]\n\t"                         \
    "adcxq %[lo], %[" A2 "]\n\t"                              \
    "adoxq %[hi], %[" A3 "]\n\t"                              \
    "mulxq %[a3], %[lo], %[hi]\n\t"                         \
    "adcxq %[lo], %[" A3 "]\n\t"                              \
    "adoxq %[hi], %[" A4 "]\n\t"                              \
    "adcxq %[" A5 "], %[" A4 "]\n\t"                          \
    "adoxq %[" A5 "], %[" A5 "]\n\t"                          \
    "adcq $0, %[" A5 "]\n\t" /* u = A0 n0: add u n, drop A0 */ \
    "movq %[" A0 "], %%rdx\n\t"                               \
    "imulq %[n0], %%rdx\n\t"                                  \
    "xorl %k[lo], %k[lo]\n\t"                                 \
    "mulxq %[m0], %[lo], %[hi]\n\t"                            \
    "adcxq %[lo], %[" A0 "]\n\t"                              \
    "adoxq %[hi], %[" A1 "]\n\t"                              \
    "mulxq %[m1], %[lo], %[hi]\n\t"                          \
    "adcxq %[lo], %[" A1 "]\n\t"                              \
    "adoxq %[hi], %[" A2 "]\n\t"                              \
    "mulxq %[m2], %[lo], %[hi]\n\t"                         \
    "adcxq %[lo], %[" A2 "]\n\t"                              \
    "adoxq %[hi], %[" A3 "]\n\t"                              \
    "mulxq %[m3], %[lo], %[hi]\n\t"                         \
    "adcxq %[lo], %[" A3 "]\n\t"                              \
    "adoxq %[hi], %[" A4 "]\n\t"                              \
    "movl $0, %k[lo]\n\t"                                     \
    "adcxq %[lo], %[" A4 "]\n\t"                              \
    "adoxq %[lo], %[" A5 "]\n\t"                              \
    "adcxq %[lo], %[" A5 "]\n\t"
        // After four rotated rows the result sits in x4 x5 x0 x1 with x2 on top. The trial
        // subtraction includes x2, so a final borrow means the value was below n and the cmovc
        // moves bring the original limbs back; a value of exactly n becomes 0.
        __asm__(
            "xorl %k[x0], %k[x0]\n\t"
            "xorl %k[x1], %k[x1]\n\t"
            "xorl %k[x2], %k[x2]\n\t"
            "xorl %k[x3], %k[x3]\n\t"
            "xorl %k[x4], %k[x4]\n\t"
            OVEX_P256N_ROW("%[b0]", "x0", "x1", "x2", "x3", "x4", "x5")
            OVEX_P256N_ROW("%[b1]", "x1", "x2", "x3", "x4", "x5", "x0")
            OVEX_P256N_ROW("%[b2]", "x2", "x3", "x4", "x5", "x0", "x1")
            OVEX_P256N_ROW("%[b3]", "x3", "x4", "x5", "x0", "x1", "x2")
            "movq %[x4], %[lo]\n\t"
            "movq %[x5], %[hi]\n\t"
            "movq %[x0], %%rdx\n\t"
            "movq %[x1], %[x3]\n\t"
            "subq %[m0], %[lo]\n\t"
            "sbbq %[m1], %[hi]\n\t"
            "sbbq %[m2], %%rdx\n\t"
            "sbbq %[m3], %[x3]\n\t"
            "sbbq $0, %[x2]\n\t"
            "cmovcq %[x4], %[lo]\n\t"
            "cmovcq %[x5], %[hi]\n\t"
            "cmovcq %[x0], %%rdx\n\t"
            "cmovcq %[x1], %[x3]\n\t"
            "movq %[lo], %[r0]\n\t"
            "movq %[hi], %[r1]\n\t"
            "movq %%rdx, %[r2]\n\t"
            "movq %[x3], %[r3]\n\t"
            : [x0] "=&r"(x0), [x1] "=&r"(x1), [x2] "=&r"(x2), [x3] "=&r"(x3), [x4] "=&r"(x4), [x5] "=&r"(x5),
              [lo] "=&r"(lo), [hi] "=&r"(hi), [r0] "=m"(r[0]), [r1] "=m"(r[1]), [r2] "=m"(r[2]), [r3] "=m"(r[3])
            : [a0] "m"(a[0]), [a1] "m"(a[1]), [a2] "m"(a[2]), [a3] "m"(a[3]),
              [b0] "m"(b[0]), [b1] "m"(b[1]), [b2] "m"(b[2]), [b3] "m"(b[3]),
              [m0] "m"(kN[0]), [m1] "m"(kN[1]), [m2] "m"(kN[2]), [m3] "m"(kN[3]), [n0] "m"(kN0)
            : "rdx", "cc");
#undef OVEX_P256N_ROW
    }
    // a^2 R^-1 mod n: the wide square, the low half reduced in four steps
    // (each adds u n for u = t0 n0 and drops a limb), then the high half added.
    [[gnu::always_inline]] static inline void sqr(u64* r, const u64* a) {
        // z is a register of its own for zero: lo cannot serve, since each mulx in a step
        // overwrites it, and both pending carries need a zero operand to be added with.
        u64 t0, t1, t2, t3, t4, t5, t6, t7, lo, hi, z;
// By the last product C0 has been cleared by the reduction, so mulx can put the high half straight
// into it as the new top limb. CF and OF are both still pending then and are added one after the
// other. The top limb has room for them, as the low half plus u n, divided by 2^64, stays below
// 2^256.
#define OVEX_P256N_STEP(C0, C1, C2, C3) /* C0..C3 + u n, >> 64 into C1 C2 C3 C0 */ \
    "movq %[" C0 "], %%rdx\n\t"                                                  \
    "imulq %[n0], %%rdx\n\t"                                                     \
    "xorl %k[z], %k[z]\n\t"                                                      \
    "mulxq %[m0], %[lo], %[hi]\n\t"                                              \
    "adcxq %[lo], %[" C0 "]\n\t"                                                 \
    "adoxq %[hi], %[" C1 "]\n\t"                                                 \
    "mulxq %[m1], %[lo], %[hi]\n\t"                                              \
    "adcxq %[lo], %[" C1 "]\n\t"                                                 \
    "adoxq %[hi], %[" C2 "]\n\t"                                                 \
    "mulxq %[m2], %[lo], %[hi]\n\t"                                              \
    "adcxq %[lo], %[" C2 "]\n\t"                                                 \
    "adoxq %[hi], %[" C3 "]\n\t"                                                 \
    "mulxq %[m3], %[lo], %[" C0 "]\n\t"                                          \
    "adcxq %[lo], %[" C3 "]\n\t"                                                 \
    "adcxq %[z], %[" C0 "]\n\t"                                                  \
    "adoxq %[z], %[" C0 "]\n\t"
        // t4 to t7 stay untouched through the four steps and are added only when t0 to t3 are back
        // in their original order. Those four registers then serve a second time, for the trial
        // difference. The addition can pass 2^256, which is why lo collects its carry before n is
        // subtracted.
        __asm__(
            OVEX_P256_SQR_WIDE
            OVEX_P256N_STEP("t0", "t1", "t2", "t3")
            OVEX_P256N_STEP("t1", "t2", "t3", "t0")
            OVEX_P256N_STEP("t2", "t3", "t0", "t1")
            OVEX_P256N_STEP("t3", "t0", "t1", "t2")
            "xorl %k[lo], %k[lo]\n\t"
            "addq %[t4], %[t0]\n\t"
            "adcq %[t5], %[t1]\n\t"
            "adcq %[t6], %[t2]\n\t"
            "adcq %[t7], %[t3]\n\t"
            "adcq $0, %[lo]\n\t"
            "movq %[t0], %[t4]\n\t"
            "movq %[t1], %[t5]\n\t"
            "movq %[t2], %[t6]\n\t"
            "movq %[t3], %[t7]\n\t"
            "subq %[m0], %[t4]\n\t"
            "sbbq %[m1], %[t5]\n\t"
            "sbbq %[m2], %[t6]\n\t"
            "sbbq %[m3], %[t7]\n\t"
            "sbbq $0, %[lo]\n\t"
            "cmovcq %[t0], %[t4]\n\t"
            "cmovcq %[t1], %[t5]\n\t"
            "cmovcq %[t2], %[t6]\n\t"
            "cmovcq %[t3], %[t7]\n\t"
            "movq %[t4], %[r0]\n\t"
            "movq %[t5], %[r1]\n\t"
            "movq %[t6], %[r2]\n\t"
            "movq %[t7], %[r3]\n\t"
            : [t0] "=&r"(t0), [t1] "=&r"(t1), [t2] "=&r"(t2), [t3] "=&r"(t3), [t4] "=&r"(t4), [t5] "=&r"(t5),
              [t6] "=&r"(t6), [t7] "=&r"(t7), [lo] "=&r"(lo), [hi] "=&r"(hi), [z] "=&r"(z), [r0] "=m"(r[0]),
              [r1] "=m"(r[1]), [r2] "=m"(r[2]), [r3] "=m"(r[3])
            : [a0] "m"(a[0]), [a1] "m"(a[1]), [a2] "m"(a[2]), [a3] "m"(a[3]), [m0] "m"(kN[0]), [m1] "m"(kN[1]),
              [m2] "m"(kN[2]), [m3] "m"(kN[3]), [n0] "m"(kN0)
            : "rdx", "cc");
#undef OVEX_P256N_STEP
    }
};
#undef OVEX_P256_SQR_WIDE
#endif

// The mask must be all ones or zero, as fe_zero_mask returns or as 0 - bit gives; other values
// would mix bits of both numbers. r is an input too and must hold a value beforehand.
inline void fe_select(Fe& r, const Fe& a, u64 mask) {  // r = mask ? a : r
    for (int i = 0; i < 4; ++i) r.v[i] = (r.v[i] & ~mask) | (a.v[i] & mask);
}

// All ones when a is zero, else zero.
inline u64 fe_zero_mask(const Fe& a) {
    const u64 acc = a.v[0] | a.v[1] | a.v[2] | a.v[3];
    // For a nonzero acc, either acc or its negation has bit 63 set, so the shift gives 1 and the
    // result is 0. For acc = 0 the shift gives 0, and 0 - 1 is all ones. Only the zero pattern
    // counts, so an unreduced p would pass for nonzero.
    return ((acc | (0 - acc)) >> 63) - 1;
}

inline bool fe_equal(const Fe& a, const Fe& b) {
    // Differences of all four limbs are merged before the one comparison, so there is no early
    // exit. Comparing patterns is enough because both values are reduced, and Montgomery form need
    // not be undone as both sides carry the same factor R.
    return ((a.v[0] ^ b.v[0]) | (a.v[1] ^ b.v[1]) | (a.v[2] ^ b.v[2]) | (a.v[3] ^ b.v[3])) == 0;
}

}  // namespace ovex::crypto::p256
