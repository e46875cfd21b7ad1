/*
 * Does unsigned multi-precision arithmetic on vectors of 64-bit limbs, lowest limb first, up to
 * modular powers and inverses. Powers with an odd modulus above 1 use Montgomery form, where x is
 * held as x R mod m with R = 2^(64k) for k limbs: mont_for finds or builds the thread's Mont,
 * reduce brings the base below m, and in the scalar code a last product with 1 leaves the form.
 * Other moduli take slower bit-by-bit paths. Powers come in two kinds, one that hides the
 * exponent's digits and one for public exponents. Some 16- and 32-limb powers go to vector code
 * where the processor has IFMA.
 */
#include "crypto/bignum.h"

#include <algorithm>
#include <memory>

#include "crypto/bignum_adx.h"
#include "crypto/bignum_ifma.h"
#include "crypto/cpu.h"
#include "hal/thread_exit.h"

namespace ovex::crypto {

// Wide enough for each carry step below: (2^64-1)^2 + 2(2^64-1) = 2^128-1, so a limb product plus
// two more limbs cannot overflow.
__extension__ typedef unsigned __int128 u128;
using u64 = std::uint64_t;

// The byte at distance pos from the right end has weight 2^(8 pos). Nine bytes give two limbs,
// with be[0] at pos 8 in the low byte of limb 1. The extra limb makes empty input come out as a
// single zero limb; trim drops it when it is not needed.
BigUint BigUint::from_bytes(std::span<const std::uint8_t> be) {
    BigUint r;
    r.limbs.assign(be.size() / 8 + 1, 0);
    for (std::size_t i = 0; i < be.size(); ++i) {
        const std::size_t pos = be.size() - 1 - i;
        r.limbs[pos / 8] |= static_cast<u64>(be[i]) << (8 * (pos % 8));
    }
    r.trim();
    return r;
}

// Big-endian, filled with zeros on the left up to width. A value longer than width bytes keeps
// just its low bytes, so the caller picks a width that fits.
std::vector<std::uint8_t> BigUint::to_bytes(std::size_t width) const {
    std::vector<std::uint8_t> out(width, 0);
    for (std::size_t i = 0; i < width; ++i) {
        const std::size_t pos = width - 1 - i;
        if (pos / 8 < limbs.size()) out[i] = static_cast<std::uint8_t>(limbs[pos / 8] >> (8 * (pos % 8)));
    }
    return out;
}

// Limbs beyond the shorter number read as zero, so numbers that differ only in leading zero limbs
// compare equal.
int BigUint::compare(const BigUint& a, const BigUint& b) {
    const std::size_t n = std::max(a.limbs.size(), b.limbs.size());
    for (std::size_t i = n; i-- > 0;) {
        const u64 x = i < a.limbs.size() ? a.limbs[i] : 0;
        const u64 y = i < b.limbs.size() ? b.limbs[i] : 0;
        if (x != y) return x < y ? -1 : 1;
    }
    return 0;
}

void BigUint::shl1() {
    const u64 top = limbs.empty() ? 0 : limbs.back() >> 63;
    // Runs from the top down because each limb needs the old top bit of the one below, which must
    // not be shifted yet.
    for (std::size_t i = limbs.size(); i-- > 1;) limbs[i] = (limbs[i] << 1) | (limbs[i - 1] >> 63);
    if (!limbs.empty()) limbs[0] <<= 1;
    // The bit shifted out becomes a new limb: the single limb 2^63 turns into {0, 1}.
    if (top) limbs.push_back(1);
}

// Leaves at least one limb, so zero is {0} and code that touches limbs[0] after a trim has
// something to touch.
void BigUint::trim() {
    while (limbs.size() > 1 && limbs.back() == 0) limbs.pop_back();
    if (limbs.empty()) limbs.push_back(0);
}

bool BigUint::is_zero() const {
    for (u64 l : limbs)
        if (l) return false;
    return true;
}

std::size_t BigUint::bit_length() const {
    // The test for a non-zero limb is also what keeps __builtin_clzll defined, since it has no
    // result for 0. Limbs {0, 1} give 64 + 64 - 63 = 65; zero gives 0.
    for (std::size_t i = limbs.size(); i-- > 0;)
        if (limbs[i]) return 64 * i + 64 - static_cast<std::size_t>(__builtin_clzll(limbs[i]));
    return 0;
}

// Schoolbook product: row i adds a.limbs[i] times b into r, starting at limb i.
BigUint big_mul(const BigUint& a, const BigUint& b) {
    BigUint r;
    r.limbs.assign(a.limbs.size() + b.limbs.size(), 0);
    // Every limb is multiplied, zero or not, so the time does not show the values.
    for (std::size_t i = 0; i < a.limbs.size(); ++i) {
        u64 carry = 0;
        for (std::size_t j = 0; j < b.limbs.size(); ++j) {
            const u128 p = static_cast<u128>(a.limbs[i]) * b.limbs[j] + r.limbs[i + j] + carry;
            r.limbs[i + j] = static_cast<u64>(p);
            carry = static_cast<u64>(p >> 64);
        }
        // Earlier rows end one limb below i + b.limbs.size(), so the carry lands in a limb that is
        // still zero and this loop runs at most once.
        for (std::size_t j = i + b.limbs.size(); carry; ++j) {
            const u128 s = static_cast<u128>(r.limbs[j]) + carry;
            r.limbs[j] = static_cast<u64>(s);
            carry = static_cast<u64>(s >> 64);
        }
    }
    r.trim();
    return r;
}

// The sum gets one limb more than the longer operand for the final carry, and trim removes it when
// the carry is zero.
BigUint big_add(const BigUint& a, const BigUint& b) {
    BigUint r;
    const std::size_t n = std::max(a.limbs.size(), b.limbs.size());
    r.limbs.assign(n + 1, 0);
    u64 carry = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const u128 s = static_cast<u128>(i < a.limbs.size() ? a.limbs[i] : 0) +
                       (i < b.limbs.size() ? b.limbs[i] : 0) + carry;
        r.limbs[i] = static_cast<u64>(s);
        carry = static_cast<u64>(s >> 64);
    }
    r.limbs[n] = carry;
    r.trim();
    return r;
}

// Needs a >= b: the result has a's width and the last borrow is dropped.
BigUint big_sub(const BigUint& a, const BigUint& b) {
    BigUint r = a;
    u64 borrow = 0;
    for (std::size_t i = 0; i < r.limbs.size(); ++i) {
        const u128 d = static_cast<u128>(r.limbs[i]) - (i < b.limbs.size() ? b.limbs[i] : 0) - borrow;
        r.limbs[i] = static_cast<u64>(d);
        // A negative difference wraps in 128 bits, which sets the whole upper half, so its low bit
        // is the borrow. For 0 - 1 the limb is 2^64-1 and the borrow 1.
        borrow = static_cast<u64>(d >> 64) & 1;
    }
    r.trim();
    return r;
}

// Binary long division that keeps just the remainder: the bits of a enter r from the top, and m
// comes off whenever r reaches it. For 13 mod 5 the bits 1, 1, 0, 1 take r through 1, 3, 6 - 5 =
// 1, and 3.
BigUint big_mod(const BigUint& a, const BigUint& m) {
    if (BigUint::compare(a, m) < 0) return a;
    BigUint r;
    r.limbs.assign(m.limbs.size() + 1, 0);
    for (std::size_t i = a.bit_length(); i-- > 0;) {
        r.shl1();
        r.limbs[0] |= a.bit(i) ? 1 : 0;
        // One subtraction is enough: r was below m before the shift, so it is now at most 2m - 1.
        if (BigUint::compare(r, m) >= 0) {
            u64 borrow = 0;
            for (std::size_t j = 0; j < r.limbs.size(); ++j) {
                const u128 d = static_cast<u128>(r.limbs[j]) - (j < m.limbs.size() ? m.limbs[j] : 0) - borrow;
                r.limbs[j] = static_cast<u64>(d);
                borrow = static_cast<u64>(d >> 64) & 1;
            }
            r.trim();
        }
    }
    r.trim();
    return r;
}

namespace {

// r (n limbs) = r - m when r >= m, by mask; `top` is an extra limb above r.
void cond_sub(u64* r, u64 top, const u64* m, std::size_t n, u64* d) {
    // Needs top to be 0 or 1 and the whole number below 2m for the result to be below m. The
    // difference is computed either way and the mask picks, so no branch depends on the values.
    u64 borrow = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const u128 x = static_cast<u128>(r[i]) - m[i] - borrow;
        d[i] = static_cast<u64>(x);
        borrow = static_cast<u64>(x >> 64) & 1;
    }
    // All ones when top is set or nothing was borrowed. With one limb, m = 2^64-1, top = 1 and r =
    // 0, the difference is 1 with a borrow; top cancels that borrow, and 1 is the right answer.
    const u64 use_d = 0 - (top | (borrow ^ 1));
    for (std::size_t i = 0; i < n; ++i) r[i] = (d[i] & use_d) | (r[i] & ~use_d);
}

// Montgomery set-up for one modulus, which must be odd and have a non-zero top limb. The const
// methods write to the scratch vectors t and d, so one object must not be used by two threads at
// once.
struct Mont {
    std::vector<u64> m;
    std::size_t k = 0;
    // -m^-1 mod 2^64, the factor that lets a multiple of m clear the lowest limb.
    u64 n0 = 0;
    std::vector<u64> rr;  // R^2 mod m
    mutable std::vector<u64> t, d;

    // Members are initialised in the order they are declared, so k must stay ahead of t and d,
    // which are sized by it. The two extra limbs of t hold the carries above the running product.
    explicit Mont(const BigUint& mod) : m(mod.limbs), k(mod.limbs.size()), t(k + 2), d(k) {
        const u64 m0 = m[0];
        // Newton's iteration for the inverse of an odd m0, which is its own inverse mod 8. This
        // first step makes 6 bits right and each pass of the loop doubles that, past 64 by the
        // fourth. For m0 = 3, x = -21 and 3x = -63, which is 1 mod 64.
        u64 x = (2 - m0 * m0) * m0;
        for (int i = 0; i < 5; ++i) x = x * (2 - x * m0);
        n0 = 0 - x;
        // R^2 mod m without a long division: R mod m by 64 modular doublings
        // of 2^(64(k-1)) (below m, whose top limb is not zero), then 2^t R by
        // t more, then s Montgomery squarings, with t 2^s = 64k.
        std::vector<u64> r(k, 0);
        r[k - 1] = 1;
        std::size_t squarings = 0, doublings = 64 * k;
        // Splits 64k into t 2^s with t odd. For k = 24, 1536 = 3 * 2^9 gives 3 doublings and 9
        // squarings; for k = 16 it is 1 and 10.
        while ((doublings & 1) == 0) {
            doublings >>= 1;
            ++squarings;
        }
        for (std::size_t i = 0; i < 64 + doublings; ++i) {
            const u64 top = r[k - 1] >> 63;
            for (std::size_t j = k; j-- > 1;) r[j] = (r[j] << 1) | (r[j - 1] >> 63);
            r[0] <<= 1;
            cond_sub(r.data(), top, m.data(), k, d.data());
        }
        // A Montgomery squaring turns 2^t R into 2^(2t) R. Calling mul here works because m, k,
        // n0, the scratch and adx_size are already set; rr is the one member still empty, and mul
        // does not read it.
        for (std::size_t i = 0; i < squarings; ++i) mul(r.data(), r.data(), r.data());
        rr = std::move(r);
    }

    // The product with the limb count fixed at compile time (common key sizes).
    template <std::size_t K>
    void mul_k(u64* r, const u64* a, const u64* b) const {
        mul_cios<K>(r, a, b);
    }

    // Sizes the MULX/ADX rows take; they run where the processor has ADX.
    bool adx_size = mont_adx_built() && k % 4 == 0 && k <= kMontAdxMaxLimbs;

    // r = a b R^-1 mod m; r may alias a or b. Needs a b < m R.
    void mul(u64* r, const u64* a, const u64* b) const {
        if (adx_size && cpu_features().adx) return mont_mul_adx(r, a, b, m.data(), n0, k);
        switch (k) {
            case 16: return mul_k<16>(r, a, b);
            case 24: return mul_k<24>(r, a, b);
            case 32: return mul_k<32>(r, a, b);
            case 48: return mul_k<48>(r, a, b);
            case 64: return mul_k<64>(r, a, b);
            default: break;
        }
        // The result gathers in T and is copied out after the last read of a and b, which is what
        // allows r to alias them.
        u64* __restrict T = t.data();
        const u64* __restrict M = m.data();
        for (std::size_t i = 0; i < k + 2; ++i) T[i] = 0;
        // One pass per limb of b: the product row and the reduction row run
        // side by side as two carry chains.
        for (std::size_t i = 0; i < k; ++i) {
            const u64 bi = b[i];
            u128 p1 = static_cast<u128>(a[0]) * bi + T[0];
            // u makes the lowest limb of the row zero, so the row can move down one limb, a
            // division by 2^64. In decimal digits with m = 7, n0 is 7: a low digit 4 gives u = 8,
            // and 4 + 8 * 7 = 60 ends in 0.
            const u64 u = static_cast<u64>(p1) * n0;
            u128 p2 = static_cast<u128>(u) * M[0] + static_cast<u64>(p1);
            u64 c1 = static_cast<u64>(p1 >> 64);
            u64 c2 = static_cast<u64>(p2 >> 64);
            for (std::size_t j = 1; j < k; ++j) {
                p1 = static_cast<u128>(a[j]) * bi + T[j] + c1;
                c1 = static_cast<u64>(p1 >> 64);
                p2 = static_cast<u128>(u) * M[j] + static_cast<u64>(p1) + c2;
                c2 = static_cast<u64>(p2 >> 64);
                T[j - 1] = static_cast<u64>(p2);
            }
            // After each row the total is below a + m, so T[k] ends as 0 or 1, as cond_sub needs
            // for its top.
            const u128 s1 = static_cast<u128>(T[k]) + c1 + c2;
            T[k - 1] = static_cast<u64>(s1);
            T[k] = T[k + 1] + static_cast<u64>(s1 >> 64);
            T[k + 1] = 0;
        }
        cond_sub(T, T[k], M, k, d.data());
        for (std::size_t i = 0; i < k; ++i) r[i] = T[i];
    }

    // The same steps as the general loop in mul, for a limb count known at compile time.
    template <std::size_t K>
    void mul_cios(u64* r, const u64* a, const u64* b) const {
        // Hides the member k on purpose of the loops below: their bounds are then constants.
        const std::size_t k = K;
        u64* __restrict T = t.data();
        const u64* __restrict M = m.data();
        for (std::size_t i = 0; i < k + 2; ++i) T[i] = 0;
        // One pass per limb of b: the product row and the reduction row run
        // side by side as two carry chains.
        for (std::size_t i = 0; i < k; ++i) {
            const u64 bi = b[i];
            u128 p1 = static_cast<u128>(a[0]) * bi + T[0];
            const u64 u = static_cast<u64>(p1) * n0;
            u128 p2 = static_cast<u128>(u) * M[0] + static_cast<u64>(p1);
            u64 c1 = static_cast<u64>(p1 >> 64);
            u64 c2 = static_cast<u64>(p2 >> 64);
            for (std::size_t j = 1; j < k; ++j) {
                p1 = static_cast<u128>(a[j]) * bi + T[j] + c1;
                c1 = static_cast<u64>(p1 >> 64);
                p2 = static_cast<u128>(u) * M[j] + static_cast<u64>(p1) + c2;
                c2 = static_cast<u64>(p2 >> 64);
                T[j - 1] = static_cast<u64>(p2);
            }
            const u128 s1 = static_cast<u128>(T[k]) + c1 + c2;
            T[k - 1] = static_cast<u64>(s1);
            T[k] = T[k + 1] + static_cast<u64>(s1 >> 64);
            T[k + 1] = 0;
        }
        cond_sub(T, T[k], M, k, d.data());
        for (std::size_t i = 0; i < k; ++i) r[i] = T[i];
    }

    // r = a^2 R^-1 mod m: each cross product once, doubled, plus the
    // squares on the diagonal, then the reduction rows.
    template <std::size_t K>
    void sqr_k(u64* r, const u64* a) const {
        // A local array, because a full square needs 2K limbs and the shared t has K + 2.
        u64 T[2 * K];
        for (std::size_t i = 0; i < 2 * K; ++i) T[i] = 0;
        for (std::size_t i = 0; i < K; ++i) {
            u64 c = 0;
            for (std::size_t j = i + 1; j < K; ++j) {
                const u128 p = static_cast<u128>(a[i]) * a[j] + T[i + j] + c;
                T[i + j] = static_cast<u64>(p);
                c = static_cast<u64>(p >> 64);
            }
            // A plain store is enough: earlier rows reached at most limb i + K - 1, so this limb
            // is still zero.
            T[i + K] = c;
        }
        u64 top_bit = 0;
        // Doubles the cross products. No bit is lost at the top, since the doubled sum is no more
        // than a^2, which fits 2K limbs. In decimal, 37^2 has the cross product 21, doubled to 42
        // tens, and 420 + 49 + 900 = 1369.
        for (std::size_t i = 0; i < 2 * K; ++i) {
            const u64 next = T[i] >> 63;
            T[i] = (T[i] << 1) | top_bit;
            top_bit = next;
        }
        u64 c = 0;
        // The square of limb i covers limbs 2i and 2i + 1, so the carry moves on two limbs at a
        // time.
        for (std::size_t i = 0; i < K; ++i) {
            const u128 p = static_cast<u128>(a[i]) * a[i];
            u128 s = static_cast<u128>(T[2 * i]) + static_cast<u64>(p) + c;
            T[2 * i] = static_cast<u64>(s);
            s = static_cast<u128>(T[2 * i + 1]) + static_cast<u64>(p >> 64) + static_cast<u64>(s >> 64);
            T[2 * i + 1] = static_cast<u64>(s);
            c = static_cast<u64>(s >> 64);
        }
        const u64* M = m.data();
        u64 extra = 0;
        // Row i clears T[i] by adding u m at that place. The carry out of limb i + K waits in
        // extra for the next row, whose top limb is the one above.
        for (std::size_t i = 0; i < K; ++i) {
            const u64 u = T[i] * n0;
            u64 cc = 0;
            for (std::size_t j = 0; j < K; ++j) {
                const u128 p = static_cast<u128>(u) * M[j] + T[i + j] + cc;
                T[i + j] = static_cast<u64>(p);
                cc = static_cast<u64>(p >> 64);
            }
            const u128 s = static_cast<u128>(T[i + K]) + cc + extra;
            T[i + K] = static_cast<u64>(s);
            extra = static_cast<u64>(s >> 64);
        }
        // The low K limbs are now zero, so the upper half is the quotient by R, with extra as the
        // bit above it.
        cond_sub(T + K, extra, M, K, d.data());
        for (std::size_t i = 0; i < K; ++i) r[i] = T[K + i];
    }

    void sqr(u64* r, const u64* a) const {
        // The ADX rows have no separate squaring here, so a is passed as both factors.
        if (adx_size && cpu_features().adx) return mont_mul_adx(r, a, a, m.data(), n0, k);
        switch (k) {
            case 16: return sqr_k<16>(r, a);
            case 24: return sqr_k<24>(r, a);
            case 32: return sqr_k<32>(r, a);
            case 48: return sqr_k<48>(r, a);
            case 64: return sqr_k<64>(r, a);
            default: return mul(r, a, a);
        }
    }

    // The digit form's Montgomery factor squared (2^2080 mod m for 16 limbs,
    // 2^4160 for 32): from R^2 by 2k more doublings.
    std::vector<u64> rr_digit_form() const {
        // For k = 16, R^2 is 2^2048 and 32 doublings give 2^2080, the square of 2^1040, or 20
        // digits of the 52 bits IFMA multiplies. For k = 32 it is 40 digits.
        std::vector<u64> x = rr;
        for (std::size_t i = 0; i < 2 * k; ++i) {
            const u64 top = x[k - 1] >> 63;
            for (std::size_t j = k - 1; j > 0; --j) x[j] = (x[j] << 1) | (x[j - 1] >> 63);
            x[0] <<= 1;
            cond_sub(x.data(), top, m.data(), k, d.data());
        }
        return x;
    }

    // x - m when x >= m (x at most m), as a number.
    BigUint reduced_once(std::vector<u64> x) const;

    // a mod m for any length of a, in k-limb chunks from the top:
    // acc = acc R + chunk, each step a few Montgomery products.
    std::vector<u64> reduce(const BigUint& a) const {
        // In decimal with R = 10, m = 7 and a = 52, acc is first 5, then 5 * 10 mod 7 = 1 plus the
        // chunk 2, so 3. A number without limbs gives zero.
        std::vector<u64> acc(k, 0), chunk(k), x(k), y(k), one(k, 0);
        one[0] = 1;
        const std::size_t chunks = (a.limbs.size() + k - 1) / k;
        for (std::size_t c = chunks; c-- > 0;) {
            for (std::size_t i = 0; i < k; ++i) {
                const std::size_t idx = c * k + i;
                chunk[i] = idx < a.limbs.size() ? a.limbs[idx] : 0;
            }
            mul(x.data(), acc.data(), rr.data());    // acc R mod m
            // A chunk may be above m, but it is below R and rr is below m, so the bound a b < m R
            // of mul still holds.
            mul(y.data(), chunk.data(), rr.data());  // chunk R mod m
            mul(y.data(), y.data(), one.data());     // chunk mod m
            u64 carry = 0;
            for (std::size_t i = 0; i < k; ++i) {
                // Both terms are below m, so the sum is below 2m and a single conditional
                // subtraction brings acc back into range.
                const u128 sum = static_cast<u128>(x[i]) + y[i] + carry;
                acc[i] = static_cast<u64>(sum);
                carry = static_cast<u64>(sum >> 64);
            }
            cond_sub(acc.data(), carry, m.data(), k, d.data());
        }
        return acc;
    }
};

// The Montgomery set-up of the last few moduli of this thread (an RSA key's
// p, q and n, a peer's n): making R^2 mod m costs more than a short power.
// Entries are shared so that a set-up in use outlives its eviction, and
// looked up by comparing every limb without an early exit (p and q are
// secret).
std::shared_ptr<const Mont> mont_for(const BigUint& mod) {
    constexpr std::size_t kSlots = 4;
    struct Recent {
        std::shared_ptr<const Mont> slots[kSlots];
        std::size_t next = 0;
    };
    // One cache per thread also keeps the scratch inside each Mont from being shared.
    Recent& recent = hal::thread_owned<Recent>();
    auto& slots = recent.slots;
    std::size_t& next = recent.next;
    for (const auto& slot : slots) {
        if (!slot || slot->m.size() != mod.limbs.size()) continue;
        u64 diff = 0;
        // Collects the differences of all limbs; the result is zero just when every limb is equal.
        for (std::size_t i = 0; i < mod.limbs.size(); ++i) diff |= slot->m[i] ^ mod.limbs[i];
        if (diff == 0) return slot;
    }
    auto made = std::make_shared<const Mont>(mod);
    // Slots are replaced in turn, whatever their last use: a fifth modulus takes the place of the
    // first.
    slots[next] = made;
    next = (next + 1) % kSlots;
    return made;
}

BigUint from_limbs(std::vector<u64> v);

BigUint Mont::reduced_once(std::vector<u64> x) const {
    cond_sub(x.data(), 0, m.data(), k, d.data());
    return from_limbs(std::move(x));
}

// resize would also cut off limbs above k, so a must have no non-zero limb there.
std::vector<u64> padded(const BigUint& a, std::size_t k) {
    std::vector<u64> v(a.limbs);
    v.resize(k, 0);
    return v;
}

BigUint from_limbs(std::vector<u64> v) {
    BigUint r;
    r.limbs = std::move(v);
    r.trim();
    return r;
}

// Fixed 4-bit windows; every window multiplies by a table entry read by
// scanning the whole table, so only the exponent's length shows.
BigUint pow_mont(const BigUint& base, const BigUint& e, const BigUint& mod) {
    // Holding the pointer keeps M valid even if the cache replaces this entry.
    const auto keep = mont_for(mod);
    const Mont& M = *keep;
    const std::size_t k = M.k;
    const std::vector<u64> b = M.reduce(base);
    if (k == 16 && cpu_features().ifma) {
        std::vector<u64> r(16);
        const std::vector<u64> rr = M.rr_digit_form();
        pow_mod_1024_ifma(r.data(), b.data(), e, M.m.data(), rr.data());
        // The vector result can be as large as m itself, so one conditional subtraction is needed
        // to finish.
        return M.reduced_once(std::move(r));
    }
    // Entry i holds b^i R mod m. Entry 0 is R mod m, the Montgomery form of 1, so a zero digit
    // costs a multiplication like the others.
    std::vector<u64> table(16 * k);
    std::vector<u64> one(k, 0);
    one[0] = 1;
    M.mul(&table[0], one.data(), M.rr.data());  // R mod m
    M.mul(&table[k], b.data(), M.rr.data());    // b R
    for (std::size_t i = 2; i < 16; ++i) M.mul(&table[i * k], &table[(i - 1) * k], &table[k]);
    std::vector<u64> acc(table.begin(), table.begin() + static_cast<std::ptrdiff_t>(k));
    std::vector<u64> sel(k);
    // Rounded up to whole digits. The exponent 27 has 5 bits and two digits, 1 and 11: acc becomes
    // b, then b^16 * b^11 = b^27. A zero exponent has no windows and gives 1.
    const std::size_t windows = (e.bit_length() + 3) / 4;
    for (std::size_t w = windows; w-- > 0;) {
        for (int i = 0; i < 4; ++i) M.sqr(acc.data(), acc.data());
        u64 digit = 0;
        // The top window may reach past the exponent's highest bit but stays inside its last limb,
        // as 64 is a multiple of 4.
        for (int i = 3; i >= 0; --i) digit = (digit << 1) | (e.bit(4 * w + static_cast<std::size_t>(i)) ? 1 : 0);
        std::fill(sel.begin(), sel.end(), 0);
        for (u64 i = 0; i < 16; ++i) {
            const u64 x = i ^ digit;
            // All ones when i equals digit, otherwise zero: for x = 0 the shift gives 0 and 0 - 1
            // wraps, while for other x either x or -x has its top bit set, giving 1 - 1 = 0.
            const u64 mask = ((x | (0 - x)) >> 63) - 1;
            for (std::size_t j = 0; j < k; ++j) sel[j] |= table[i * k + j] & mask;
        }
        M.mul(acc.data(), acc.data(), sel.data());
    }
    // Multiplying by plain 1 divides by R and so leaves Montgomery form.
    M.mul(acc.data(), acc.data(), one.data());
    return from_limbs(std::move(acc));
}

// Left-to-right binary exponentiation: the multiplications follow the
// exponent's bits, so only for public exponents.
BigUint pow_mont_public(const BigUint& base, const BigUint& e, const BigUint& mod) {
    const auto keep = mont_for(mod);
    const Mont& M = *keep;
    const std::size_t k = M.k;
    std::vector<u64> b = M.reduce(base);
    if (k == 32 && cpu_features().ifma) {
        std::vector<u64> r(32);
        const std::vector<u64> rr = M.rr_digit_form();
        pow_mod_2048_public_ifma(r.data(), b.data(), e, M.m.data(), rr.data());
        return M.reduced_once(std::move(r));
    }
    std::vector<u64> one(k, 0);
    one[0] = 1;
    M.mul(b.data(), b.data(), M.rr.data());  // b R
    std::vector<u64> acc(k);
    M.mul(acc.data(), one.data(), M.rr.data());  // R mod m
    // The exponent 65537 has 17 bits, two of them set, and so costs 17 squarings and 2
    // multiplications.
    for (std::size_t i = e.bit_length(); i-- > 0;) {
        M.sqr(acc.data(), acc.data());
        if (e.bit(i)) M.mul(acc.data(), acc.data(), b.data());
    }
    M.mul(acc.data(), acc.data(), one.data());
    return from_limbs(std::move(acc));
}

}  // namespace

BigUint big_mod_ct(const BigUint& a, const BigUint& m) {
    if (m.is_odd() && m.bit_length() > 1) return from_limbs(mont_for(m)->reduce(a));
    const std::size_t k = m.limbs.size();
    std::vector<u64> r(k, 0);
    const std::vector<u64> mm = padded(m, k);
    std::vector<u64> scratch(k);
    // Counts from the limb count of a and not from its bit length, so leading zero bits take the
    // same steps as the rest.
    for (std::size_t i = 64 * a.limbs.size(); i-- > 0;) {
        const u64 top = r[k - 1] >> 63;
        for (std::size_t j = k; j-- > 1;) r[j] = (r[j] << 1) | (r[j - 1] >> 63);
        r[0] = (r[0] << 1) | ((a.limbs[i / 64] >> (i % 64)) & 1);
        cond_sub(r.data(), top, mm.data(), k, scratch.data());
    }
    return from_limbs(std::move(r));
}

BigUint big_pow_mod_public(const BigUint& base, const BigUint& exponent, const BigUint& m) {
    // Montgomery form needs m to have an inverse mod 2^64, which an even m lacks.
    if (m.is_odd() && m.bit_length() > 1) return pow_mont_public(base, exponent, m);
    return big_pow_mod(base, exponent, m);
}

void big_pow_mod_pair(const BigUint& b1, const BigUint& e1, const BigUint& m1, const BigUint& b2,
                      const BigUint& e2, const BigUint& m2, BigUint& r1, BigUint& r2) {
    const bool paired = cpu_features().ifma && m1.is_odd() && m2.is_odd() && m1.limbs.size() == 16 &&
                        m2.limbs.size() == 16 && m1.limbs[15] != 0 && m2.limbs[15] != 0;
    if (!paired) {
        // r1 is written before the second set of inputs is read, so it must not be the same object
        // as b2, e2 or m2.
        r1 = big_pow_mod(b1, e1, m1);
        r2 = big_pow_mod(b2, e2, m2);
        return;
    }
    // Both pointers are held at once because making the second set-up may push the first out of
    // the cache.
    const auto keep1 = mont_for(m1), keep2 = mont_for(m2);
    const Mont &M1 = *keep1, &M2 = *keep2;
    const std::vector<u64> x1 = M1.reduce(b1), x2 = M2.reduce(b2);
    const std::vector<u64> rr1 = M1.rr_digit_form(), rr2 = M2.rr_digit_form();
    std::vector<u64> o1(16), o2(16);
    pow_mod_1024_ifma_x2(o1.data(), x1.data(), e1, M1.m.data(), rr1.data(), o2.data(), x2.data(), e2, M2.m.data(),
                         rr2.data());
    r1 = M1.reduced_once(std::move(o1));
    r2 = M2.reduced_once(std::move(o2));
}

// m must be odd, and a and b must fit its limb count with at least one of them below m. The first
// product leaves a b R^-1 and the second, by R^2, restores a b. With R = 10, m = 7, a = 5 and b =
// 6 these are 3 and then 2, which is 30 mod 7.
BigUint big_mul_mod(const BigUint& a, const BigUint& b, const BigUint& m) {
    const auto keep = mont_for(m);
    const Mont& M = *keep;
    const std::size_t k = M.k;
    std::vector<u64> x = padded(a, k), y = padded(b, k), r(k);
    M.mul(r.data(), x.data(), y.data());
    M.mul(r.data(), r.data(), M.rr.data());
    return from_limbs(std::move(r));
}

BigUint big_pow_mod(const BigUint& base, const BigUint& exponent, const BigUint& m) {
    if (m.is_odd() && m.bit_length() > 1) return pow_mont(base, exponent, m);
    // Even moduli (and 0 or 1): square-and-multiply over the exponent's bits.
    BigUint result = BigUint::from_u64(1);
    const BigUint b = big_mod(base, m);
    const std::size_t bits = exponent.bit_length();
    // A zero exponent still makes one pass, so that the starting 1 is reduced too: modulo 1 the
    // answer is then 0.
    for (std::size_t i = bits == 0 ? 1 : bits; i-- > 0;) {
        result = big_mod(big_mul(result, result), m);
        if (exponent.bit(i)) result = big_mod(big_mul(result, b), m);
    }
    return result;
}

// False when m is even or a has no inverse mod m; out is then left as it was.
bool big_inverse_mod(const BigUint& a, const BigUint& m, BigUint& out) {
    if (!m.is_odd()) return false;
    // Binary extended Euclid on fixed-width limb arrays, in place:
    // x1 a = u and x2 a = v (mod m) throughout.
    const std::size_t k = m.limbs.size() + 1;
    // The limb above m's own takes the carry of x + m in halve_mod. For a = 3 and m = 7, v goes 7,
    // 4, 2, 1 while x2 goes 0, 6, 3, 5, and 3 * 5 = 15 is 1 mod 7.
    std::vector<u64> u = padded(big_mod(a, m), k), v = padded(m, k), mm = padded(m, k);
    std::vector<u64> x1(k, 0), x2(k, 0);
    x1[0] = 1;
    auto is_zero = [&](const std::vector<u64>& x) {
        for (u64 l : x)
            if (l) return false;
        return true;
    };
    auto is_one = [&](const std::vector<u64>& x) {
        if (x[0] != 1) return false;
        for (std::size_t i = 1; i < k; ++i)
            if (x[i]) return false;
        return true;
    };
    auto shr1 = [&](std::vector<u64>& x) {
        for (std::size_t i = 0; i + 1 < k; ++i) x[i] = (x[i] >> 1) | (x[i + 1] << 63);
        x[k - 1] >>= 1;
    };
    auto add = [&](std::vector<u64>& x, const std::vector<u64>& y) {
        u64 c = 0;
        for (std::size_t i = 0; i < k; ++i) {
            const u128 t = static_cast<u128>(x[i]) + y[i] + c;
            x[i] = static_cast<u64>(t);
            c = static_cast<u64>(t >> 64);
        }
    };
    auto sub = [&](std::vector<u64>& x, const std::vector<u64>& y) {  // returns the borrow
        u64 b = 0;
        for (std::size_t i = 0; i < k; ++i) {
            const u128 t = static_cast<u128>(x[i]) - y[i] - b;
            x[i] = static_cast<u64>(t);
            b = static_cast<u64>(t >> 64) & 1;
        }
        return b;
    };
    auto less = [&](const std::vector<u64>& x, const std::vector<u64>& y) {
        for (std::size_t i = k; i-- > 0;)
            if (x[i] != y[i]) return x[i] < y[i];
        return false;
    };
    auto halve_mod = [&](std::vector<u64>& x) {  // x / 2 mod m; x < m, one spare limb
        // m is odd, so adding it to an odd x gives an even number of the same residue. The sum is
        // below 2m, so its half is below m again.
        if (x[0] & 1) add(x, mm);
        shr1(x);
    };
    auto sub_mod = [&](std::vector<u64>& x, const std::vector<u64>& y) {  // x - y mod m
        // After a borrow x has wrapped around; adding m wraps it back, and the carry that add
        // drops is the one that cancels the borrow.
        if (sub(x, y)) add(x, mm);
    };
    // a is a multiple of m, and without this return the loop that halves an even u would not end.
    if (is_zero(u)) return false;
    while (!is_one(u) && !is_one(v)) {
        while ((u[0] & 1) == 0) {
            shr1(u);
            halve_mod(x1);
        }
        while ((v[0] & 1) == 0) {
            shr1(v);
            halve_mod(x2);
        }
        // Both are odd here, so the difference is even and the next pass can halve it.
        if (!less(u, v)) {
            sub(u, v);
            sub_mod(x1, x2);
            // u equalled v, and their common value is a divisor of a and m above 1, so there is no
            // inverse.
            if (is_zero(u)) return false;
        } else {
            sub(v, u);
            sub_mod(x2, x1);
            if (is_zero(v)) return false;
        }
    }
    // Whichever of u and v reached 1 tells which coefficient is the inverse.
    out = from_limbs(is_one(u) ? x1 : x2);
    return true;
}

}  // namespace ovex::crypto
