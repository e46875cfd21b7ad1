#include "crypto/bignum_adx.h"

#if defined(__x86_64__)
#define OVEX_MONT_ADX 1
#endif

namespace ovex::crypto {

#ifdef OVEX_MONT_ADX
namespace {

using u64 = std::uint64_t;

// t[0..k+1] += x * a[0..k-1], k = 4 * quads. The low halves go in on CF, the
// high halves of the previous limb on OF; the loop keeps both flags alive
// (lea and jrcxz touch neither). t[k+1] takes the last carry and never
// overflows in a Montgomery product, whose partial sums stay below 4 m R.
inline void mul_add_row(u64* t, const u64* a, u64 x, u64 quads) {
    asm volatile(
        "xorl %%r11d, %%r11d\n\t"
        "1:\n\t"
        "mulxq 0(%[a]), %%r9, %%r10\n\t"
        "adcxq 0(%[t]), %%r9\n\t"
        "adoxq %%r11, %%r9\n\t"
        "movq %%r9, 0(%[t])\n\t"
        "mulxq 8(%[a]), %%r9, %%r11\n\t"
        "adcxq 8(%[t]), %%r9\n\t"
        "adoxq %%r10, %%r9\n\t"
        "movq %%r9, 8(%[t])\n\t"
        "mulxq 16(%[a]), %%r9, %%r10\n\t"
        "adcxq 16(%[t]), %%r9\n\t"
        "adoxq %%r11, %%r9\n\t"
        "movq %%r9, 16(%[t])\n\t"
        "mulxq 24(%[a]), %%r9, %%r11\n\t"
        "adcxq 24(%[t]), %%r9\n\t"
        "adoxq %%r10, %%r9\n\t"
        "movq %%r9, 24(%[t])\n\t"
        "leaq 32(%[a]), %[a]\n\t"
        "leaq 32(%[t]), %[t]\n\t"
        "leaq -1(%[n]), %[n]\n\t"
        "jrcxz 2f\n\t"
        "jmp 1b\n\t"
        "2:\n\t"
        "movl $0, %%r9d\n\t"
        "adoxq %%r9, %%r11\n\t"
        "adcxq 0(%[t]), %%r11\n\t"
        "movq %%r11, 0(%[t])\n\t"
        "adcq $0, 8(%[t])\n\t"
        : [t] "+r"(t), [a] "+r"(a), [n] "+c"(quads)
        : "d"(x)
        : "r9", "r10", "r11", "cc", "memory");
}

}  // namespace

bool mont_adx_built() { return true; }

void mont_mul_adx(u64* r, const u64* a, const u64* b, const u64* m, u64 n0, std::size_t k) {
    // Row i adds a b[i] and then u m at limb i, which clears limb i; the
    // product ends in limbs k..2k, below 2m.
    u64 t[2 * kMontAdxMaxLimbs + 2];
    for (std::size_t i = 0; i < 2 * k + 2; ++i) t[i] = 0;
    const u64 quads = k / 4;
    for (std::size_t i = 0; i < k; ++i) {
        mul_add_row(t + i, a, b[i], quads);
        mul_add_row(t + i, m, t[i] * n0, quads);
    }
    // Subtract m once when the result is at least m, by mask.
    u64* x = t + k;
    u64 d[kMontAdxMaxLimbs];
    u64 borrow = 0;
    for (std::size_t i = 0; i < k; ++i) {
        const unsigned __int128 diff = static_cast<unsigned __int128>(x[i]) - m[i] - borrow;
        d[i] = static_cast<u64>(diff);
        borrow = static_cast<u64>(diff >> 64) & 1;
    }
    const u64 use_d = 0 - (x[k] | (borrow ^ 1));
    for (std::size_t i = 0; i < k; ++i) r[i] = (d[i] & use_d) | (x[i] & ~use_d);
}

#else

bool mont_adx_built() { return false; }

void mont_mul_adx(std::uint64_t*, const std::uint64_t*, const std::uint64_t*, const std::uint64_t*, std::uint64_t,
                  std::size_t) {}

#endif

}  // namespace ovex::crypto
