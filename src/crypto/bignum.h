// Unsigned integers of any length for RSA, with constant-time Montgomery
// exponentiation for odd moduli.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace ovex::crypto {

// Limbs least significant first. Normal form: no zero top limb, except that
// zero is a single zero limb.
struct BigUint {
    std::vector<std::uint64_t> limbs{0};

    static BigUint from_bytes(std::span<const std::uint8_t> be);
    static BigUint from_u64(std::uint64_t v) {
        BigUint r;
        r.limbs[0] = v;
        return r;
    }
    // Exactly `width` bytes: the low bytes of the number, zero-padded.
    std::vector<std::uint8_t> to_bytes(std::size_t width) const;
    // -1, 0, 1; missing limbs count as zero.
    static int compare(const BigUint& a, const BigUint& b);
    void shl1();
    void trim();
    bool is_zero() const;
    bool is_odd() const { return !limbs.empty() && (limbs[0] & 1); }
    std::size_t bit_length() const;
    bool bit(std::size_t i) const {
        return i / 64 < limbs.size() && ((limbs[i / 64] >> (i % 64)) & 1);
    }
};

BigUint big_mul(const BigUint& a, const BigUint& b);
BigUint big_mod(const BigUint& a, const BigUint& m);
// base^exponent mod m. For an odd m the work depends only on the sizes of
// the operands, not their values.
BigUint big_pow_mod(const BigUint& base, const BigUint& exponent, const BigUint& m);

// r1 = b1^e1 mod m1 and r2 = b2^e2 mod m2 as big_pow_mod gives them; two
// 1024-bit moduli run side by side where the processor allows.
void big_pow_mod_pair(const BigUint& b1, const BigUint& e1, const BigUint& m1, const BigUint& b2,
                      const BigUint& e2, const BigUint& m2, BigUint& r1, BigUint& r2);

// The same result as big_pow_mod, faster for short exponents, but its time
// follows the exponent's bits: only for public exponents.
BigUint big_pow_mod_public(const BigUint& base, const BigUint& exponent, const BigUint& m);

// Helpers of the RSA private-key operation.
BigUint big_add(const BigUint& a, const BigUint& b);
// a - b for a >= b.
BigUint big_sub(const BigUint& a, const BigUint& b);
// a mod m in a time that depends only on the sizes of a and m.
BigUint big_mod_ct(const BigUint& a, const BigUint& m);
// a b mod m for an odd m, a and b below m.
BigUint big_mul_mod(const BigUint& a, const BigUint& b, const BigUint& m);
// a^-1 mod an odd m; false when gcd(a, m) is not 1. Variable time: only
// for values that carry no secret (random blinding factors).
bool big_inverse_mod(const BigUint& a, const BigUint& m, BigUint& out);

}  // namespace ovex::crypto
