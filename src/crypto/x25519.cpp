/*
 * Multiplies a Curve25519 point, given by its u coordinate, by a scalar. One ladder body is
 * inlined into a portable build and, on x86, a BMI2 build, and x25519 picks between these and the
 * ADX version at run time on each call. The public key function takes the same path with a fixed
 * base point.
 */
#include "crypto/x25519.h"

#include "crypto/cpu.h"
#include "crypto/field25519.h"
#include "crypto/x25519_adx.h"

#if defined(__x86_64__) || defined(__i386__)
#define OVEX_X25519_BMI2 1
#endif

namespace ovex::crypto {
namespace {

// The whole ladder, inlined into each build below.
__attribute__((always_inline)) inline bool ladder(std::array<std::uint8_t, 32>& out,
                                                  const std::array<std::uint8_t, 32>& scalar,
                                                  const std::array<std::uint8_t, 32>& u) {
    const std::array<std::uint8_t, 32> k = x25519_clamped(scalar);

    std::array<std::uint8_t, 32> ub = u;
    // Clears bit 255 of the little-endian u, so a last byte of 0x89 reads as 0x09.
    ub[31] &= 127;
    const Fe25519 x1 = fe_from_bytes(ub);

    // x2:z2 starts at the point at infinity and x3:z3 at the input. Their difference stays the
    // input point, which is why x1 enters each z3.
    Fe25519 x2 = fe_one(), z2 = fe_zero(), x3 = x1, z3 = fe_one();
    std::uint64_t swap = 0;
    // Same operations for every scalar; the swaps are masked, never branched.
    for (int t = 254; t >= 0; --t) {
        const std::uint64_t bit = (k[t >> 3] >> (t & 7)) & 1;
        // Swaps only where neighbouring bits differ: bits 1, 1, 0 give swap 1, 0, 1.
        swap ^= bit;
        fe_cswap(x2, x3, swap);
        fe_cswap(z2, z3, swap);
        swap = bit;

        const Fe25519 a = fe_add(x2, z2);
        const Fe25519 aa = fe_sq(a);
        const Fe25519 b = fe_sub(x2, z2);
        const Fe25519 bb = fe_sq(b);
        const Fe25519 e = fe_sub(aa, bb);
        const Fe25519 c = fe_add(x3, z3);
        const Fe25519 d = fe_sub(x3, z3);
        const Fe25519 da = fe_mul(d, a);
        const Fe25519 cb = fe_mul(c, b);
        const Fe25519 s = fe_add(da, cb);
        x3 = fe_sq(s);
        const Fe25519 m = fe_sub(da, cb);
        z3 = fe_mul(x1, fe_sq(m));
        x2 = fe_mul(aa, bb);
        // 121665 is (486662 - 2) / 4, which pairs with aa here; with bb it would be 121666.
        z2 = fe_mul(e, fe_add(aa, fe_mul121665(e)));
    }
    // Settles the swap still owed from bit 0.
    fe_cswap(x2, x3, swap);
    fe_cswap(z2, z3, swap);

    fe_to_bytes(out.data(), fe_mul(x2, fe_invert(z2)));
    std::uint8_t any = 0;
    for (std::uint8_t byte : out) any |= byte;
    return any != 0;
}

bool ladder_portable(std::array<std::uint8_t, 32>& out, const std::array<std::uint8_t, 32>& scalar,
                     const std::array<std::uint8_t, 32>& u) {
    return ladder(out, scalar, u);
}

#ifdef OVEX_X25519_BMI2
// Same code, with the compiler free to use MULX: about a quarter faster.
__attribute__((target("bmi2"))) bool ladder_bmi2(std::array<std::uint8_t, 32>& out,
                                                 const std::array<std::uint8_t, 32>& scalar,
                                                 const std::array<std::uint8_t, 32>& u) {
    return ladder(out, scalar, u);
}
#endif

}  // namespace

bool x25519(std::array<std::uint8_t, 32>& out, const std::array<std::uint8_t, 32>& scalar,
            const std::array<std::uint8_t, 32>& u) {
    // The built check matters: the stub zeroes out and returns false, which would look like a
    // refused peer value.
    if (x25519_adx_built() && cpu_features().adx) return x25519_adx(out, scalar, u);
#ifdef OVEX_X25519_BMI2
    if (cpu_features().bmi2) return ladder_bmi2(out, scalar, u);
#endif
    return ladder_portable(out, scalar, u);
}

std::array<std::uint8_t, 32> x25519_public_key(const std::array<std::uint8_t, 32>& scalar) {
    std::array<std::uint8_t, 32> base{};
    base[0] = 9;
    std::array<std::uint8_t, 32> out;
    // The result can be ignored, as a clamped scalar is never a multiple of the base point's
    // order.
    x25519(out, scalar, base);
    return out;
}

}  // namespace ovex::crypto
