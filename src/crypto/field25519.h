// Arithmetic modulo p = 2^255 - 19 in five 51-bit limbs, shared by X25519 and
// Ed25519. Nothing here branches on limb values or indexes memory by them.
#pragma once

#include <array>
#include <cstdint>

namespace ovex::crypto {

// Value = l0 + l1*2^51 + l2*2^102 + l3*2^153 + l4*2^204, modulo p. Not unique:
// only fe_to_bytes yields the canonical value.
struct Fe25519 {
    std::uint64_t l[5];
};

namespace fe_detail {
using u128 = unsigned __int128;
inline constexpr std::uint64_t kMask51 = (std::uint64_t{1} << 51) - 1;
}  // namespace fe_detail

// Splits the 255 low bits of a little-endian encoding; bit 255 is dropped and
// values from p up are kept as they are (they act as value - p).
Fe25519 fe_from_bytes(const std::uint8_t in[32]);
inline Fe25519 fe_from_bytes(const std::array<std::uint8_t, 32>& in) { return fe_from_bytes(in.data()); }

// The canonical, fully reduced encoding (bit 255 clear).
void fe_to_bytes(std::uint8_t out[32], const Fe25519& h);
inline std::array<std::uint8_t, 32> fe_to_bytes(const Fe25519& h) {
    std::array<std::uint8_t, 32> out;
    fe_to_bytes(out.data(), h);
    return out;
}

inline Fe25519 fe_zero() { return Fe25519{{0, 0, 0, 0, 0}}; }
inline Fe25519 fe_one() { return Fe25519{{1, 0, 0, 0, 0}}; }
inline Fe25519 fe_small(std::uint64_t v) { return Fe25519{{v, 0, 0, 0, 0}}; }

// Limb by limb, no carrying.
inline Fe25519 fe_add(const Fe25519& a, const Fe25519& b) {
    return Fe25519{{a.l[0] + b.l[0], a.l[1] + b.l[1], a.l[2] + b.l[2], a.l[3] + b.l[3], a.l[4] + b.l[4]}};
}

// a + 2p - b limb by limb; b's limbs must stay below those of 2p (any product
// or fully carried element qualifies).
inline Fe25519 fe_sub(const Fe25519& a, const Fe25519& b) {
    return Fe25519{{a.l[0] + 0xfffffffffffdaULL - b.l[0], a.l[1] + 0xffffffffffffeULL - b.l[1],
                    a.l[2] + 0xffffffffffffeULL - b.l[2], a.l[3] + 0xffffffffffffeULL - b.l[3],
                    a.l[4] + 0xffffffffffffeULL - b.l[4]}};
}

inline Fe25519 fe_neg(const Fe25519& a) { return fe_sub(fe_zero(), a); }

// Products leave every limb below 2^52; inputs may have limbs up to 2^55.
inline Fe25519 fe_mul(const Fe25519& f, const Fe25519& g) {
    using fe_detail::u128;
    using fe_detail::kMask51;
    const std::uint64_t f0 = f.l[0], f1 = f.l[1], f2 = f.l[2], f3 = f.l[3], f4 = f.l[4];
    const std::uint64_t g0 = g.l[0], g1 = g.l[1], g2 = g.l[2], g3 = g.l[3], g4 = g.l[4];
    const std::uint64_t g1_19 = 19 * g1, g2_19 = 19 * g2, g3_19 = 19 * g3, g4_19 = 19 * g4;

    u128 r0 = (u128)f0 * g0 + (u128)f1 * g4_19 + (u128)f2 * g3_19 + (u128)f3 * g2_19 + (u128)f4 * g1_19;
    u128 r1 = (u128)f0 * g1 + (u128)f1 * g0 + (u128)f2 * g4_19 + (u128)f3 * g3_19 + (u128)f4 * g2_19;
    u128 r2 = (u128)f0 * g2 + (u128)f1 * g1 + (u128)f2 * g0 + (u128)f3 * g4_19 + (u128)f4 * g3_19;
    u128 r3 = (u128)f0 * g3 + (u128)f1 * g2 + (u128)f2 * g1 + (u128)f3 * g0 + (u128)f4 * g4_19;
    u128 r4 = (u128)f0 * g4 + (u128)f1 * g3 + (u128)f2 * g2 + (u128)f3 * g1 + (u128)f4 * g0;

    // Carries stay 128-bit: with limbs near 2^55 they exceed 64 bits.
    r1 += r0 >> 51;
    r2 += r1 >> 51;
    r3 += r2 >> 51;
    r4 += r3 >> 51;
    Fe25519 h;
    u128 t = (u128)((std::uint64_t)r0 & kMask51) + (r4 >> 51) * 19;
    h.l[0] = (std::uint64_t)t & kMask51;
    h.l[1] = ((std::uint64_t)r1 & kMask51) + (std::uint64_t)(t >> 51);
    h.l[2] = ((std::uint64_t)r2 & kMask51) + (h.l[1] >> 51);
    h.l[1] &= kMask51;
    h.l[3] = (std::uint64_t)r3 & kMask51;
    h.l[4] = (std::uint64_t)r4 & kMask51;
    return h;
}

// a * a with the cross products doubled once: 15 multiplications instead of
// 25, which the ladder and the inversion chain spend most of their time in.
inline Fe25519 fe_sq(const Fe25519& f) {
    using fe_detail::u128;
    using fe_detail::kMask51;
    const std::uint64_t f0 = f.l[0], f1 = f.l[1], f2 = f.l[2], f3 = f.l[3], f4 = f.l[4];
    const std::uint64_t f0_2 = 2 * f0, f1_2 = 2 * f1;
    const std::uint64_t f1_38 = 38 * f1, f2_38 = 38 * f2, f3_38 = 38 * f3;
    const std::uint64_t f3_19 = 19 * f3, f4_19 = 19 * f4;

    u128 r0 = (u128)f0 * f0 + (u128)f1_38 * f4 + (u128)f2_38 * f3;
    u128 r1 = (u128)f0_2 * f1 + (u128)f2_38 * f4 + (u128)f3_19 * f3;
    u128 r2 = (u128)f0_2 * f2 + (u128)f1 * f1 + (u128)f3_38 * f4;
    u128 r3 = (u128)f0_2 * f3 + (u128)f1_2 * f2 + (u128)f4_19 * f4;
    u128 r4 = (u128)f0_2 * f4 + (u128)f1_2 * f3 + (u128)f2 * f2;

    r1 += r0 >> 51;
    r2 += r1 >> 51;
    r3 += r2 >> 51;
    r4 += r3 >> 51;
    Fe25519 h;
    u128 t = (u128)((std::uint64_t)r0 & kMask51) + (r4 >> 51) * 19;
    h.l[0] = (std::uint64_t)t & kMask51;
    h.l[1] = ((std::uint64_t)r1 & kMask51) + (std::uint64_t)(t >> 51);
    h.l[2] = ((std::uint64_t)r2 & kMask51) + (h.l[1] >> 51);
    h.l[1] &= kMask51;
    h.l[3] = (std::uint64_t)r3 & kMask51;
    h.l[4] = (std::uint64_t)r4 & kMask51;
    return h;
}

// a * 121665 (the Montgomery ladder's (A - 2) / 4), carried like fe_mul.
inline Fe25519 fe_mul121665(const Fe25519& a) {
    using fe_detail::u128;
    using fe_detail::kMask51;
    u128 r0 = (u128)a.l[0] * 121665, r1 = (u128)a.l[1] * 121665, r2 = (u128)a.l[2] * 121665;
    u128 r3 = (u128)a.l[3] * 121665, r4 = (u128)a.l[4] * 121665;
    r1 += r0 >> 51;
    r2 += r1 >> 51;
    r3 += r2 >> 51;
    r4 += r3 >> 51;
    Fe25519 h;
    u128 t = (u128)((std::uint64_t)r0 & kMask51) + (r4 >> 51) * 19;
    h.l[0] = (std::uint64_t)t & kMask51;
    h.l[1] = ((std::uint64_t)r1 & kMask51) + (std::uint64_t)(t >> 51);
    h.l[2] = ((std::uint64_t)r2 & kMask51) + (h.l[1] >> 51);
    h.l[1] &= kMask51;
    h.l[3] = (std::uint64_t)r3 & kMask51;
    h.l[4] = (std::uint64_t)r4 & kMask51;
    return h;
}

// Exchanges a and b when swap is 1, leaves them when 0, by masking.
inline void fe_cswap(Fe25519& a, Fe25519& b, std::uint64_t swap) {
    const std::uint64_t mask = 0 - swap;
    for (int i = 0; i < 5; ++i) {
        const std::uint64_t x = mask & (a.l[i] ^ b.l[i]);
        a.l[i] ^= x;
        b.l[i] ^= x;
    }
}

namespace fe_detail {
// n squarings: one, then n - 1 more in place.
inline Fe25519 fe_sq_n(Fe25519 a, int n) {
    for (int i = 0; i < n; ++i) a = fe_sq(a);
    return a;
}

// The shared chain up to z^(2^250 - 1); also hands back z^11.
inline Fe25519 chain_250(const Fe25519& z, Fe25519& z11) {
    Fe25519 z2 = fe_sq(z);
    Fe25519 z9 = fe_mul(fe_sq_n(z2, 2), z);
    z11 = fe_mul(z9, z2);
    Fe25519 z_5 = fe_mul(fe_sq(z11), z9);           // 2^5 - 1
    Fe25519 z_10 = fe_mul(fe_sq_n(z_5, 5), z_5);     // 2^10 - 1
    Fe25519 z_20 = fe_mul(fe_sq_n(z_10, 10), z_10);  // 2^20 - 1
    Fe25519 z_40 = fe_mul(fe_sq_n(z_20, 20), z_20);  // 2^40 - 1
    Fe25519 z_50 = fe_mul(fe_sq_n(z_40, 10), z_10);  // 2^50 - 1
    Fe25519 z_100 = fe_mul(fe_sq_n(z_50, 50), z_50); // 2^100 - 1
    Fe25519 z_200 = fe_mul(fe_sq_n(z_100, 100), z_100);
    return fe_mul(fe_sq_n(z_200, 50), z_50);         // 2^250 - 1
}

}  // namespace fe_detail

// z^(p-2), the inverse (0 for z = 0).
inline Fe25519 fe_invert(const Fe25519& z) {
    Fe25519 z11;
    Fe25519 t = fe_detail::chain_250(z, z11);
    return fe_mul(fe_detail::fe_sq_n(t, 5), z11);  // 2^255 - 21 = p - 2
}

// z^((p-5)/8) = z^(2^252 - 3), for square roots.
inline Fe25519 fe_pow22523(const Fe25519& z) {
    Fe25519 z11;
    Fe25519 t = fe_detail::chain_250(z, z11);
    return fe_mul(fe_detail::fe_sq_n(t, 2), z);  // 2^252 - 3
}

}  // namespace ovex::crypto
