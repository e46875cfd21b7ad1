/*
 * Provides the big-number, field and point arithmetic behind P-256, P-384 and P-521. FixedNum is
 * the wide integer used at the interface and for setup; the inner engine works on N-limb elements
 * in Montgomery form. A public call goes through dispatch() to a Curve that engines() builds once,
 * converts its points with pt_in(), computes, and converts back with pt_out(). P-256 calls with
 * in-range scalars go to the p256_ functions instead. The scalar loops choose table entries and
 * special cases by masks, and field results are kept fully reduced so that limbs can be compared
 * directly.
 */
#include "crypto/ec_curve.h"

#include <cstring>
#include <memory>
#include <mutex>

#include "crypto/cpu.h"
#include "crypto/p256_curve.h"
#include "crypto/p256_field.h"

// The field operations end in masked selections over four to nine limbs just
// written one by one; vectorised, those loads wait on the scalar stores
// (no store forwarding), which costs more than the arithmetic.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC optimize("no-tree-vectorize")
#endif

namespace ovex::crypto {

__extension__ typedef unsigned __int128 u128;
using u64 = std::uint64_t;

namespace {

// All ones when v is zero, else zero; no branch.
inline u64 zero_mask(u64 v) { return ((v | (0 - v)) >> 63) - 1; }

// Wants an even number of hexadecimal digits, at most 288, and does not check them. The bytes are
// right-aligned in the buffer, so shorter constants get leading zeros.
FixedNum from_hex(const char* h) {
    std::uint8_t buf[144] = {};
    const std::size_t len = std::strlen(h);
    const std::size_t nbytes = len / 2;
    auto nib = [](char c) { return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10; };
    for (std::size_t i = 0; i < nbytes; ++i)
        buf[144 - nbytes + i] = static_cast<std::uint8_t>(nib(h[2 * i]) * 16 + nib(h[2 * i + 1]));
    return FixedNum::from_bytes(buf);
}

}  // namespace

// ---- FixedNum -------------------------------------------------------------

FixedNum FixedNum::from_bytes(std::span<const std::uint8_t> be) {
    FixedNum r;
    // Longer input loses its most significant bytes, so a caller that cannot accept that must
    // check the length first.
    const std::size_t n = be.size() < 144 ? be.size() : 144;
    const std::uint8_t* p = be.data() + (be.size() - n);
    for (std::size_t i = 0; i < n; ++i) {
        const std::size_t pos = n - 1 - i;  // byte index from the least significant end
        // Relies on r starting at zero. The byte eight places from the end lands in limb 1 at bit
        // 0.
        r.limb[pos / 8] |= static_cast<u64>(p[i]) << (8 * (pos % 8));
    }
    return r;
}

void FixedNum::to_bytes(std::uint8_t* out, std::size_t width) const {
    for (std::size_t i = 0; i < width; ++i) {
        const std::size_t pos = width - 1 - i;
        // Positions beyond the stored 144 bytes read as zero; a width too small for the number
        // silently drops its high bytes.
        out[i] = pos < 144 ? static_cast<std::uint8_t>(limb[pos / 8] >> (8 * (pos % 8))) : 0;
    }
}

std::vector<std::uint8_t> FixedNum::to_bytes(std::size_t width) const {
    std::vector<std::uint8_t> v(width);
    to_bytes(v.data(), width);
    return v;
}

bool FixedNum::is_zero() const {
    u64 acc = 0;
    for (u64 l : limb) acc |= l;
    return acc == 0;
}

int FixedNum::bit_length() const {
    for (int i = kLimbs - 1; i >= 0; --i)
        if (limb[i]) return 64 * i + 64 - __builtin_clzll(limb[i]);
    return 0;
}

// A carry out of the top limb is dropped, so the sum must fit.
void fixed_add(FixedNum& r, const FixedNum& a) {
    u64 carry = 0;
    for (int i = 0; i < FixedNum::kLimbs; ++i) {
        const u128 s = static_cast<u128>(r.limb[i]) + a.limb[i] + carry;
        r.limb[i] = static_cast<u64>(s);
        carry = static_cast<u64>(s >> 64);
    }
}

u64 fixed_sub(FixedNum& r, const FixedNum& a) {
    u64 borrow = 0;
    for (int i = 0; i < FixedNum::kLimbs; ++i) {
        const u128 d = static_cast<u128>(r.limb[i]) - a.limb[i] - borrow;
        r.limb[i] = static_cast<u64>(d);
        // A negative difference wraps in 128 bits and sets bit 64, which becomes the next limb's
        // borrow. The final borrow is 1 exactly when a was larger than r, and r then holds the
        // wrapped value.
        borrow = static_cast<u64>(d >> 64) & 1;
    }
    return borrow;
}

void fixed_shl1(FixedNum& r) {
    // Runs from the top down so that each lower limb is still unshifted when its high bit is
    // taken.
    for (int i = FixedNum::kLimbs - 1; i > 0; --i) r.limb[i] = (r.limb[i] << 1) | (r.limb[i - 1] >> 63);
    r.limb[0] <<= 1;
}

FixedNum fixed_mul(const FixedNum& a, const FixedNum& b) {
    FixedNum r;
    for (int i = 0; i < FixedNum::kLimbs; ++i) {
        u64 carry = 0;
        for (int j = 0; i + j < FixedNum::kLimbs; ++j) {
            // Never overflows: (2^64 - 1)^2 + 2 (2^64 - 1) = 2^128 - 1. The inner loop stops at
            // the top limb, so only the part of the product that fits is kept.
            const u128 p = static_cast<u128>(a.limb[i]) * b.limb[j] + r.limb[i + j] + carry;
            r.limb[i + j] = static_cast<u64>(p);
            carry = static_cast<u64>(p >> 64);
        }
    }
    return r;
}

int fixed_cmp(const FixedNum& a, const FixedNum& b) {
    // From the top down, the first differing limb decides; every limb is read.
    u64 gt = 0, lt = 0;
    for (int i = FixedNum::kLimbs - 1; i >= 0; --i) {
        const u64 undecided = ~(gt | lt);
        const u64 g = 0 - static_cast<u64>(a.limb[i] > b.limb[i]);
        const u64 l = 0 - static_cast<u64>(a.limb[i] < b.limb[i]);
        gt |= undecided & g;
        lt |= undecided & l;
    }
    // Gives 1, 0 or -1; gt and lt can never both be set, since a decided limb blocks the ones
    // below it.
    return static_cast<int>(gt & 1) - static_cast<int>(lt & 1);
}

namespace {

// r = r - m when r >= m, by mask.
void cond_sub(FixedNum& r, const FixedNum& m) {
    // Gives a full reduction only for r below 2m. The difference is always computed, and the
    // borrow decides which copy is kept.
    FixedNum d = r;
    const u64 borrow = fixed_sub(d, m);
    const u64 keep = 0 - borrow;  // borrow: r < m, keep r
    for (int i = 0; i < FixedNum::kLimbs; ++i) r.limb[i] = (r.limb[i] & keep) | (d.limb[i] & ~keep);
}

}  // namespace

FixedNum reduce_mod(const FixedNum& x, const FixedNum& m) {
    // A zero modulus hands x back unchanged.
    if (m.is_zero()) return x;
    // Bit-serial long division over every bit, so the time does not depend on x.
    // r stays below m < 2^1151 for the moduli used here, so the shift never overflows.
    FixedNum r;
    for (int i = 64 * FixedNum::kLimbs - 1; i >= 0; --i) {
        // With r at most m - 1, doubling and adding a bit gives at most 2m - 1, so a single
        // conditional subtraction restores r below m.
        fixed_shl1(r);
        r.limb[0] |= (x.limb[i >> 6] >> (i & 63)) & 1;
        cond_sub(r, m);
    }
    return r;
}

MontContext make_mont_context(const FixedNum& m) {
    MontContext c;
    int k = 0;
    for (int i = FixedNum::kLimbs - 1; i >= 0; --i)
        if (m.limb[i]) {
            k = i + 1;
            break;
        }
    // A zero or even modulus, or one over nine limbs, returns before valid is set to 1; mul_mod()
    // tests that flag and divides instead.
    if (k == 0 || k > 9 || (m.limb[0] & 1) == 0) return c;
    const u64 m0 = m.limb[0];
    // Newton iteration for the inverse of m0 modulo 2^64. An odd m0 is its own inverse to 3 bits,
    // this step makes that 6, and the four rounds below give 12, 24, 48 and 96, which covers all
    // 64.
    u64 x = (2 - m0 * m0) * m0;
    for (int i = 0; i < 4; ++i) x = x * (2 - x * m0);
    // x * m0 is now 1, so this is (1 - 2) x, the negated inverse that the reduction steps need.
    c.n0inv = (x * m0 - 2) * x;
    c.modulus = m;
    c.limbs = k;
    FixedNum R;
    // R is 2^(64k). Reducing it before squaring keeps the product within a FixedNum.
    R.limb[k] = 1;
    const FixedNum rmod = reduce_mod(R, m);
    c.rr = reduce_mod(fixed_mul(rmod, rmod), m);
    c.valid = 1;
    return c;
}

// Computes a b R^-1 mod m for a and b below m, one limb of b per round. The two limbs beyond k
// take the carries, hence 11 for a modulus of nine.
FixedNum mont_mul(const MontContext& ctx, const FixedNum& a, const FixedNum& b) {
    const int k = ctx.limbs;
    u64 t[11] = {};
    const u64* m = ctx.modulus.limb;
    for (int i = 0; i < k; ++i) {
        u64 c = 0;
        for (int j = 0; j < k; ++j) {
            const u128 p = static_cast<u128>(a.limb[j]) * b.limb[i] + t[j] + c;
            t[j] = static_cast<u64>(p);
            c = static_cast<u64>(p >> 64);
        }
        u128 s = static_cast<u128>(t[k]) + c;
        t[k] = static_cast<u64>(s);
        t[k + 1] = static_cast<u64>(s >> 64);
        // u is chosen so that adding u m makes the lowest limb zero; storing the rest one place
        // down then divides by 2^64. After k rounds this accounts for the R^-1.
        const u64 u = t[0] * ctx.n0inv;
        u128 p = static_cast<u128>(u) * m[0] + t[0];
        c = static_cast<u64>(p >> 64);
        for (int j = 1; j < k; ++j) {
            p = static_cast<u128>(u) * m[j] + t[j] + c;
            t[j - 1] = static_cast<u64>(p);
            c = static_cast<u64>(p >> 64);
        }
        s = static_cast<u128>(t[k]) + c;
        t[k - 1] = static_cast<u64>(s);
        t[k] = t[k + 1] + static_cast<u64>(s >> 64);
    }
    FixedNum r;
    // Limb k is copied too, because the result may exceed k limbs before the last subtraction; it
    // is below 2m, so one is enough.
    for (int i = 0; i <= k; ++i) r.limb[i] = t[i];
    cond_sub(r, ctx.modulus);
    return r;
}

namespace {

// Up to four contexts per thread, replaced in turn, which spares repeated products under one
// modulus the long division in make_mont_context().
struct MontCache {
    MontContext slot[4];
    bool cleared = false;
    int next = 0;
};

const MontContext& cached_context(const FixedNum& m) {
    thread_local MontCache cache;
    if (!cache.cleared) {
        for (auto& s : cache.slot) s = MontContext{};
        cache.cleared = true;
    }
    for (const auto& s : cache.slot)
        if (s.valid && fixed_cmp(s.modulus, m) == 0) return s;
    // The reference returned points into the thread's cache and holds until a later miss refills
    // that slot. A modulus without a valid context never matches, so it is built again on each
    // call.
    MontContext& s = cache.slot[cache.next];
    cache.next = (cache.next + 1) % 4;
    s = make_mont_context(m);
    return s;
}

}  // namespace

FixedNum mul_mod(const FixedNum& a, const FixedNum& b, const FixedNum& m) {
    const MontContext& ctx = cached_context(m);
    const FixedNum ar = fixed_cmp(a, m) < 0 ? a : reduce_mod(a, m);
    const FixedNum br = fixed_cmp(b, m) < 0 ? b : reduce_mod(b, m);
    if (!ctx.valid) return reduce_mod(fixed_mul(ar, br), m);
    // The first product gives a b R^-1 and multiplying by R^2 mod m brings back the plain a b mod
    // m.
    return mont_mul(ctx, mont_mul(ctx, ar, br), ctx.rr);
}

// Raises a to m - 2, which is the inverse only for a prime m above 2. For a = 3 and m = 7, 3^5 =
// 243 leaves 5, and 3 * 5 = 15 leaves 1. A multiple of m gives 0.
FixedNum inverse_mod(const FixedNum& a, const FixedNum& m) {
    FixedNum e = m;
    fixed_sub(e, FixedNum::from_u64(2));
    FixedNum result = FixedNum::from_u64(1);
    const FixedNum base = reduce_mod(a, m);
    // The exponent m - 2 is public; only its bits steer the loop.
    for (int i = e.bit_length() - 1; i >= 0; --i) {
        result = mul_mod(result, result, m);
        if (e.bit(i)) result = mul_mod(result, base, m);
    }
    return result;
}

// ---- Curve engine: N-limb Montgomery arithmetic, values kept in Montgomery form

namespace {

// A modulus with its Montgomery constants, where R is 2^(64N): N is 4 for P-256, 6 for P-384 and 9
// for P-521. The two flags are set by init_curve() only after comparing the limbs, as they switch
// to code with those limbs built in.
template <int N>
struct Mod {
    u64 m[N];
    u64 n0;
    u64 rr[N];   // R^2 mod m
    u64 one[N];  // R mod m
    bool p256 = false;        // the P-256 prime: products use its constant limbs
    bool p256_order = false;  // P-256's group order: the same, for signing
};

// P-256's prime: limbs 2^64 - 1, 2^32 - 1, 0 and 2^64 - 2^32 + 1, and
// -p^-1 mod 2^64 = 1, which the products below build on.
struct P256Prime {
    static constexpr u64 m[4] = {0xffffffffffffffffULL, 0x00000000ffffffffULL, 0, 0xffffffff00000001ULL};
    static constexpr u64 n0 = 1;
};

// Kept below its modulus, mostly in Montgomery form. Since the representation is then unique,
// equality is equality of limbs.
template <int N>
struct Fe {
    u64 v[N];
};

template <int N>
inline void fe_select(Fe<N>& r, const Fe<N>& a, u64 mask) {  // r = mask ? a : r
    for (int i = 0; i < N; ++i) r.v[i] = (r.v[i] & ~mask) | (a.v[i] & mask);
}

// Valid in Montgomery form as well, since 0 maps to 0 there and a reduced value has no second
// zero.
template <int N>
inline u64 fe_is_zero(const Fe<N>& a) {
    u64 acc = 0;
    for (int i = 0; i < N; ++i) acc |= a.v[i];
    return zero_mask(acc);
}

// P-256's group order n and -n^-1 mod 2^64.
struct P256Order {
    static constexpr u64 m[4] = {0xf3b9cac2fc632551ULL, 0xbce6faada7179e84ULL, 0xffffffffffffffffULL,
                                 0xffffffff00000000ULL};
    static constexpr u64 n0 = 0xccd1c8aaee00bc4fULL;
};

// a b R^-1 mod m, product and reduction interleaved row by row; inlined with
// constant limbs (P-256's order) the modulus comes from immediates.
inline void mont_mul4(u64* r, const u64* a, const u64* b, const u64* M, u64 n0) {
    u64 t0 = 0, t1 = 0, t2 = 0, t3 = 0, t4 = 0;
    for (int i = 0; i < 4; ++i) {
        const u64 bi = b[i];
        u128 p = static_cast<u128>(a[0]) * bi + t0;
        t0 = static_cast<u64>(p);
        p = static_cast<u128>(a[1]) * bi + t1 + static_cast<u64>(p >> 64);
        t1 = static_cast<u64>(p);
        p = static_cast<u128>(a[2]) * bi + t2 + static_cast<u64>(p >> 64);
        t2 = static_cast<u64>(p);
        p = static_cast<u128>(a[3]) * bi + t3 + static_cast<u64>(p >> 64);
        t3 = static_cast<u64>(p);
        u128 s = static_cast<u128>(t4) + static_cast<u64>(p >> 64);
        t4 = static_cast<u64>(s);
        const u64 t5 = static_cast<u64>(s >> 64);
        // Makes t0 + u M[0] a multiple of 2^64, so the low half of the next product is dropped and
        // only its carry is used.
        const u64 u = t0 * n0;
        p = static_cast<u128>(u) * M[0] + t0;
        p = static_cast<u128>(u) * M[1] + t1 + static_cast<u64>(p >> 64);
        t0 = static_cast<u64>(p);
        p = static_cast<u128>(u) * M[2] + t2 + static_cast<u64>(p >> 64);
        t1 = static_cast<u64>(p);
        p = static_cast<u128>(u) * M[3] + t3 + static_cast<u64>(p >> 64);
        t2 = static_cast<u64>(p);
        s = static_cast<u128>(t4) + static_cast<u64>(p >> 64);
        t3 = static_cast<u64>(s);
        t4 = t5 + static_cast<u64>(s >> 64);
    }
    const u64 t[4] = {t0, t1, t2, t3};
    u64 d[4];
    u64 borrow = 0;
    for (int i = 0; i < 4; ++i) {
        const u128 x = static_cast<u128>(t[i]) - M[i] - borrow;
        d[i] = static_cast<u64>(x);
        borrow = static_cast<u64>(x >> 64) & 1;
    }
    // Takes the subtracted copy when t4 holds a fifth limb or when no borrow came out, that is
    // when t is at least M. r is written only now, so it may be the same array as a or b.
    const u64 use_d = 0 - (t4 | (borrow ^ 1));
    for (int i = 0; i < 4; ++i) r[i] = (d[i] & use_d) | (t[i] & ~use_d);
}

inline void p256n_mul(u64* r, const u64* a, const u64* b) { mont_mul4(r, a, b, P256Order::m, P256Order::n0); }

// Montgomery reduction of an 8-limb value modulo P-256's prime, with the
// prime's shape in place of multiplications: adding u p at limb i clears
// limb i and adds u 2^32 at limb i+1 and u (2^64 - 2^32 + 1) at limb i+3.
inline void p256_reduce(u64* r, u64* T) {
    // T must have nine limbs, of which the last takes the final carry, and its contents are used
    // up.
    constexpr u64 m1 = P256Prime::m[1], m3 = P256Prime::m[3];
    // `extra` is the carry out of limb i + 4, added at the next step's top
    // limb rather than rippled up at once.
    u64 extra = 0;
    for (int i = 0; i < 4; ++i) {
        // No multiplication by n0 is needed as it is 1. T[i] + u (2^64 - 1) equals u 2^64, so the
        // limb clears and u itself carries into limb i + 1, which is the trailing + u on the next
        // line.
        const u64 u = T[i];
        u128 p = static_cast<u128>(u) * m1 + T[i + 1] + u;
        T[i + 1] = static_cast<u64>(p);
        p = static_cast<u128>(T[i + 2]) + static_cast<u64>(p >> 64);
        T[i + 2] = static_cast<u64>(p);
        p = static_cast<u128>(u) * m3 + T[i + 3] + static_cast<u64>(p >> 64);
        T[i + 3] = static_cast<u64>(p);
        const u128 s = static_cast<u128>(T[i + 4]) + static_cast<u64>(p >> 64) + extra;
        T[i + 4] = static_cast<u64>(s);
        extra = static_cast<u64>(s >> 64);
    }
    T[8] = extra;
    u64 d[4];
    u64 borrow = 0;
    for (int i = 0; i < 4; ++i) {
        // The reduced value sits in T[4..7] with a possible carry in T[8]. For a square of a
        // reduced element it is below 2p, so one subtraction suffices.
        const u128 x = static_cast<u128>(T[4 + i]) - P256Prime::m[i] - borrow;
        d[i] = static_cast<u64>(x);
        borrow = static_cast<u64>(x >> 64) & 1;
    }
    const u64 use_d = 0 - (T[8] | (borrow ^ 1));
    for (int i = 0; i < 4; ++i) r[i] = (d[i] & use_d) | (T[4 + i] & ~use_d);
}

// Product and reduction interleaved row by row (a carry window of six limbs
// instead of carries rippling to the top), with the prime's limbs as
// constants: u m[0] + t[0] = u 2^64 since n0 = 1, and m[2] = 0 drops a product.
inline void p256_mul(u64* r, const u64* a, const u64* b) {
    constexpr u64 m1 = P256Prime::m[1], m3 = P256Prime::m[3];
    u64 t0 = 0, t1 = 0, t2 = 0, t3 = 0, t4 = 0;
    for (int i = 0; i < 4; ++i) {
        const u64 bi = b[i];
        u128 p = static_cast<u128>(a[0]) * bi + t0;
        t0 = static_cast<u64>(p);
        p = static_cast<u128>(a[1]) * bi + t1 + static_cast<u64>(p >> 64);
        t1 = static_cast<u64>(p);
        p = static_cast<u128>(a[2]) * bi + t2 + static_cast<u64>(p >> 64);
        t2 = static_cast<u64>(p);
        p = static_cast<u128>(a[3]) * bi + t3 + static_cast<u64>(p >> 64);
        t3 = static_cast<u64>(p);
        u128 s = static_cast<u128>(t4) + static_cast<u64>(p >> 64);
        t4 = static_cast<u64>(s);
        u64 t5 = static_cast<u64>(s >> 64);
        // Add u p and shift down one limb: u m[0] + t0 carries exactly u.
        const u64 u = t0;
        // Limb m[2] is zero, so the step after this one only passes the carry on; each result is
        // stored one limb down, which is the division by 2^64.
        p = static_cast<u128>(u) * m1 + t1 + u;
        t0 = static_cast<u64>(p);
        p = static_cast<u128>(t2) + static_cast<u64>(p >> 64);
        t1 = static_cast<u64>(p);
        p = static_cast<u128>(u) * m3 + t3 + static_cast<u64>(p >> 64);
        t2 = static_cast<u64>(p);
        s = static_cast<u128>(t4) + static_cast<u64>(p >> 64);
        t3 = static_cast<u64>(s);
        t4 = t5 + static_cast<u64>(s >> 64);
    }
    const u64 t[4] = {t0, t1, t2, t3};
    u64 d[4];
    u64 borrow = 0;
    for (int i = 0; i < 4; ++i) {
        const u128 x = static_cast<u128>(t[i]) - P256Prime::m[i] - borrow;
        d[i] = static_cast<u64>(x);
        borrow = static_cast<u64>(x >> 64) & 1;
    }
    const u64 use_d = 0 - (t4 | (borrow ^ 1));
    for (int i = 0; i < 4; ++i) r[i] = (d[i] & use_d) | (t[i] & ~use_d);
}

// a^2 as eight limbs in T[0..7]: the cross products once and doubled, then
// the squares on the diagonal.
[[gnu::always_inline]] inline void sqr4_wide(u64* T, const u64* a) {
    // Nine limbs are cleared though the square fills eight; the ninth is the carry limb of
    // p256_reduce().
    for (int i = 0; i < 9; ++i) T[i] = 0;
    for (int i = 0; i < 4; ++i) {
        u64 c = 0;
        for (int j = i + 1; j < 4; ++j) {
            const u128 p = static_cast<u128>(a[i]) * a[j] + T[i + j] + c;
            T[i + j] = static_cast<u64>(p);
            c = static_cast<u64>(p >> 64);
        }
        // An assignment is enough, because no earlier row has reached limb i + 4.
        T[i + 4] = c;
    }
    u64 top = 0;
    for (int i = 0; i < 8; ++i) {
        // The cross products sum to less than half the square, so the last bit shifted out is
        // zero. With doubling, 6 cross products and 4 squares replace the 16 products of a plain
        // multiplication.
        const u64 next = T[i] >> 63;
        T[i] = (T[i] << 1) | top;
        top = next;
    }
    u64 c = 0;
    for (int i = 0; i < 4; ++i) {
        const u128 p = static_cast<u128>(a[i]) * a[i];
        u128 s = static_cast<u128>(T[2 * i]) + static_cast<u64>(p) + c;
        T[2 * i] = static_cast<u64>(s);
        s = static_cast<u128>(T[2 * i + 1]) + static_cast<u64>(p >> 64) + static_cast<u64>(s >> 64);
        T[2 * i + 1] = static_cast<u64>(s);
        c = static_cast<u64>(s >> 64);
    }
}

// The square is built in its own array, so r may be a; the repeated squarings below rely on that.
inline void p256_sqr(u64* r, const u64* a) {
    u64 T[9];
    sqr4_wide(T, a);
    p256_reduce(r, T);
}

// Montgomery reduction of an 8-limb value modulo P-256's order, its limbs
// and n0 as constants.
inline void p256n_reduce(u64* r, u64* T) {
    constexpr u64 m0 = P256Order::m[0], m1 = P256Order::m[1], m2 = P256Order::m[2], m3 = P256Order::m[3];
    u64 extra = 0;
    for (int i = 0; i < 4; ++i) {
        const u64 u = T[i] * P256Order::n0;
        // The low half is zero by the choice of u and is not stored; only its carry goes into the
        // next line.
        u128 p = static_cast<u128>(u) * m0 + T[i];
        p = static_cast<u128>(u) * m1 + T[i + 1] + static_cast<u64>(p >> 64);
        T[i + 1] = static_cast<u64>(p);
        p = static_cast<u128>(u) * m2 + T[i + 2] + static_cast<u64>(p >> 64);
        T[i + 2] = static_cast<u64>(p);
        p = static_cast<u128>(u) * m3 + T[i + 3] + static_cast<u64>(p >> 64);
        T[i + 3] = static_cast<u64>(p);
        // The carry out of limb i + 4 belongs to limb i + 5, which is the top limb of the next
        // round, so it waits in extra until then.
        const u128 s = static_cast<u128>(T[i + 4]) + static_cast<u64>(p >> 64) + extra;
        T[i + 4] = static_cast<u64>(s);
        extra = static_cast<u64>(s >> 64);
    }
    u64 d[4];
    u64 borrow = 0;
    for (int i = 0; i < 4; ++i) {
        const u128 x = static_cast<u128>(T[4 + i]) - P256Order::m[i] - borrow;
        d[i] = static_cast<u64>(x);
        borrow = static_cast<u64>(x >> 64) & 1;
    }
    const u64 use_d = 0 - (extra | (borrow ^ 1));
    for (int i = 0; i < 4; ++i) r[i] = (d[i] & use_d) | (T[4 + i] & ~use_d);
}

inline void p256n_sqr(u64* r, const u64* a) {
    u64 T[9];
    sqr4_wide(T, a);
    p256n_reduce(r, T);
}

// Gives a b R^-1 mod m for inputs below m, with r allowed to alias either one. The two P-256
// moduli branch to versions with constant limbs; the rest interleaves product and reduction as
// mont_mul() does, at a fixed size.
template <int N>
inline void fe_mul(Fe<N>& r, const Fe<N>& a, const Fe<N>& b, const Mod<N>& md) {
    if constexpr (N == 4) {
        if (md.p256) return p256_mul(r.v, a.v, b.v);
        if (md.p256_order) return p256n_mul(r.v, a.v, b.v);
    }
    u64 t[N + 2] = {};
    for (int i = 0; i < N; ++i) {
        u64 c = 0;
        for (int j = 0; j < N; ++j) {
            const u128 p = static_cast<u128>(a.v[j]) * b.v[i] + t[j] + c;
            t[j] = static_cast<u64>(p);
            c = static_cast<u64>(p >> 64);
        }
        u128 s = static_cast<u128>(t[N]) + c;
        t[N] = static_cast<u64>(s);
        t[N + 1] = static_cast<u64>(s >> 64);
        const u64 u = t[0] * md.n0;
        u128 p = static_cast<u128>(u) * md.m[0] + t[0];
        c = static_cast<u64>(p >> 64);
        for (int j = 1; j < N; ++j) {
            p = static_cast<u128>(u) * md.m[j] + t[j] + c;
            t[j - 1] = static_cast<u64>(p);
            c = static_cast<u64>(p >> 64);
        }
        s = static_cast<u128>(t[N]) + c;
        t[N - 1] = static_cast<u64>(s);
        t[N] = t[N + 1] + static_cast<u64>(s >> 64);
    }
    u64 d[N];
    u64 borrow = 0;
    for (int i = 0; i < N; ++i) {
        const u128 x = static_cast<u128>(t[i]) - md.m[i] - borrow;
        d[i] = static_cast<u64>(x);
        borrow = static_cast<u64>(x >> 64) & 1;
    }
    // t >= m when the top limb is set or no borrow came out.
    const u64 use_d = 0 - (t[N] | (borrow ^ 1));
    for (int i = 0; i < N; ++i) r.v[i] = (d[i] & use_d) | (t[i] & ~use_d);
}

// a^2 R^-1 mod m: the cross products once and doubled, the squares on the
// diagonal, then N reduction rows. Inlined with P-256's constant limbs the
// reduction folds like the product's.
template <int N>
inline void fe_sqr_impl(u64* r, const u64* a, const u64* M, u64 n0) {
    u64 T[2 * N] = {};
    for (int i = 0; i < N; ++i) {
        u64 c = 0;
        for (int j = i + 1; j < N; ++j) {
            const u128 p = static_cast<u128>(a[i]) * a[j] + T[i + j] + c;
            T[i + j] = static_cast<u64>(p);
            c = static_cast<u64>(p >> 64);
        }
        // The row's last carry goes to a limb no earlier row has touched, so nothing is lost by
        // overwriting it.
        T[i + N] = c;
    }
    u64 top = 0;
    for (int i = 0; i < 2 * N; ++i) {
        const u64 next = T[i] >> 63;
        T[i] = (T[i] << 1) | top;
        top = next;
    }
    u64 c = 0;
    for (int i = 0; i < N; ++i) {
        const u128 p = static_cast<u128>(a[i]) * a[i];
        u128 s = static_cast<u128>(T[2 * i]) + static_cast<u64>(p) + c;
        T[2 * i] = static_cast<u64>(s);
        s = static_cast<u128>(T[2 * i + 1]) + static_cast<u64>(p >> 64) + static_cast<u64>(s >> 64);
        T[2 * i + 1] = static_cast<u64>(s);
        c = static_cast<u64>(s >> 64);
    }
    u64 extra = 0;
    for (int i = 0; i < N; ++i) {
        const u64 u = T[i] * n0;
        u64 cc = 0;
        for (int j = 0; j < N; ++j) {
            const u128 p = static_cast<u128>(u) * M[j] + T[i + j] + cc;
            T[i + j] = static_cast<u64>(p);
            cc = static_cast<u64>(p >> 64);
        }
        // extra is the carry of the previous row, due at exactly this limb; after the last row it
        // is the bit above the result and takes part in the choice below.
        const u128 s = static_cast<u128>(T[i + N]) + cc + extra;
        T[i + N] = static_cast<u64>(s);
        extra = static_cast<u64>(s >> 64);
    }
    u64 d[N];
    u64 borrow = 0;
    for (int i = 0; i < N; ++i) {
        const u128 x = static_cast<u128>(T[N + i]) - M[i] - borrow;
        d[i] = static_cast<u64>(x);
        borrow = static_cast<u64>(x >> 64) & 1;
    }
    const u64 use_d = 0 - (extra | (borrow ^ 1));
    for (int i = 0; i < N; ++i) r[i] = (d[i] & use_d) | (T[N + i] & ~use_d);
}

template <int N>
inline void fe_sqr(Fe<N>& r, const Fe<N>& a, const Mod<N>& md) {
    if constexpr (N == 4) {
        if (md.p256) return p256_sqr(r.v, a.v);
        if (md.p256_order) return p256n_sqr(r.v, a.v);
    }
    fe_sqr_impl<N>(r.v, a.v, md.m, md.n0);
}

// Both inputs must be below m, so the sum is below 2m. For P-256 and P-384 it can overflow the top
// limb, which is why carry counts as a reason to subtract; nine limbs leave P-521 55 spare bits.
template <int N>
inline void fe_add(Fe<N>& r, const Fe<N>& a, const Fe<N>& b, const Mod<N>& md) {
    u64 s[N], d[N];
    u64 carry = 0;
    for (int i = 0; i < N; ++i) {
        const u128 x = static_cast<u128>(a.v[i]) + b.v[i] + carry;
        s[i] = static_cast<u64>(x);
        carry = static_cast<u64>(x >> 64);
    }
    u64 borrow = 0;
    for (int i = 0; i < N; ++i) {
        const u128 x = static_cast<u128>(s[i]) - md.m[i] - borrow;
        d[i] = static_cast<u64>(x);
        borrow = static_cast<u64>(x >> 64) & 1;
    }
    const u64 use_d = 0 - (carry | (borrow ^ 1));
    for (int i = 0; i < N; ++i) r.v[i] = (d[i] & use_d) | (s[i] & ~use_d);
}

template <int N>
inline void fe_sub(Fe<N>& r, const Fe<N>& a, const Fe<N>& b, const Mod<N>& md) {
    u64 d[N];
    u64 borrow = 0;
    for (int i = 0; i < N; ++i) {
        const u128 x = static_cast<u128>(a.v[i]) - b.v[i] - borrow;
        d[i] = static_cast<u64>(x);
        borrow = static_cast<u64>(x >> 64) & 1;
    }
    // After a borrow the difference is negative and m is added back; the carry that addition
    // produces cancels the borrow and is dropped.
    const u64 mask = 0 - borrow;
    u64 carry = 0;
    for (int i = 0; i < N; ++i) {
        const u128 x = static_cast<u128>(d[i]) + (md.m[i] & mask) + carry;
        r.v[i] = static_cast<u64>(x);
        carry = static_cast<u64>(x >> 64);
    }
}

template <int N>
Fe<N> fe_from(const FixedNum& a, const Mod<N>& md) {  // a < m, into Montgomery form
    Fe<N> x, r, rr;
    // Copies N limbs only, so a value at or above the modulus has to be reduced beforehand.
    // Multiplying by R^2 then gives a R.
    std::memcpy(x.v, a.limb, sizeof x.v);
    std::memcpy(rr.v, md.rr, sizeof rr.v);
    fe_mul(r, x, rr, md);
    return r;
}

template <int N>
FixedNum fe_out(const Fe<N>& a, const Mod<N>& md) {
    Fe<N> one{}, r;
    // The plain number 1, not its Montgomery form: the product a 1 R^-1 strips the factor R.
    one.v[0] = 1;
    fe_mul(r, a, one, md);
    FixedNum f;
    std::memcpy(f.limb, r.v, sizeof r.v);
    return f;
}

// a^e for a public exponent e (the moduli minus two), in 4-bit windows.
template <int N>
Fe<N> fe_pow(const Fe<N>& a, const FixedNum& e, const Mod<N>& md) {
    // table[d] holds a^d, with the Montgomery one at index 0, so a zero exponent gives one.
    Fe<N> table[16];
    std::memcpy(table[0].v, md.one, sizeof table[0].v);
    table[1] = a;
    for (int i = 2; i < 16; ++i) fe_mul(table[i], table[i - 1], a, md);
    Fe<N> r = table[0];
    // Rounds up to whole windows from the top: a 521-bit exponent takes 131 of them, the first
    // holding a single bit.
    for (int w = (e.bit_length() + 3) / 4 - 1; w >= 0; --w) {
        for (int i = 0; i < 4; ++i) fe_sqr(r, r, md);
        const u64 digit = (e.limb[(4 * w) >> 6] >> ((4 * w) & 63)) & 0xf;
        // Skipping zero digits makes the work depend on the exponent, which is acceptable only
        // because it is public.
        if (digit) fe_mul(r, r, table[digit], md);
    }
    return r;
}

// a^(p - 2) for P-256's prime by a fixed chain: p - 2 is 32 ones, 31 zeros,
// a one, 96 zeros, 94 ones, a zero and a one, so runs of ones built once
// (x_k = a^(2^k - 1)) cover it in 255 squarings and 13 products.
inline Fe<4> p256_invert(const Fe<4>& a) {
    auto sqr_n = [](Fe<4> x, int n) {
        for (int i = 0; i < n; ++i) p256_sqr(x.v, x.v);
        return x;
    };
    auto mul = [](const Fe<4>& x, const Fe<4>& y) {
        Fe<4> r;
        p256_mul(r.v, x.v, y.v);
        return r;
    };
    // Squaring n times shifts the exponent left by n bits, and the product fills the gap with
    // ones: x2 has exponent 3, two squarings make it 12, and times x2 it is 15, which is x4.
    const Fe<4> x2 = mul(sqr_n(a, 1), a);
    const Fe<4> x4 = mul(sqr_n(x2, 2), x2);
    const Fe<4> x8 = mul(sqr_n(x4, 4), x4);
    const Fe<4> x16 = mul(sqr_n(x8, 8), x8);
    const Fe<4> x24 = mul(sqr_n(x16, 8), x8);
    const Fe<4> x28 = mul(sqr_n(x24, 4), x4);
    const Fe<4> x30 = mul(sqr_n(x28, 2), x2);
    const Fe<4> x32 = mul(sqr_n(x30, 2), x2);
    Fe<4> r = mul(sqr_n(x32, 32), a);  // bits 255..192
    r = mul(sqr_n(r, 128), x32);       // 96 zeros, then bits 95..64
    r = mul(sqr_n(r, 32), x32);        // bits 63..32
    r = mul(sqr_n(r, 30), x30);        // bits 31..2
    // The prime ends in 0xff, so p - 2 ends in 0xfd, whose last two bits are 01.
    return mul(sqr_n(r, 2), a);        // bits 1..0: 01
}

// a^(n - 2) for P-256's order n (a in Montgomery form, 0 for 0). The top
// half of n - 2 is 32 ones, 32 zeros and 64 ones, built from runs of ones as
// in p256_invert; the low half goes by windows of up to four bits over the
// odd powers a^1..a^15. The windows follow the public exponent only, so the
// same 253 squarings and 39 products run whatever a is.
struct P256OrderPortable {
    static void mul(u64* r, const u64* a, const u64* b) { p256n_mul(r, a, b); }
    static void sqr(u64* r, const u64* a) { p256n_sqr(r, a); }
};

#ifdef OVEX_P256_ADX
// Offers the same two operations through P256OrderAdx; scalar_inverse_mod_n() selects it only
// where cpu_features() reports adx.
struct P256OrderFast {
    static void mul(u64* r, const u64* a, const u64* b) { p256::P256OrderAdx::mul(r, a, b); }
    static void sqr(u64* r, const u64* a) { p256::P256OrderAdx::sqr(r, a); }
};
#endif

template <class Ops>
Fe<4> p256n_invert(const Fe<4>& a) {
    auto sqr_n = [](Fe<4> x, int n) {
        for (int i = 0; i < n; ++i) Ops::sqr(x.v, x.v);
        return x;
    };
    auto mul = [](const Fe<4>& x, const Fe<4>& y) {
        Fe<4> r;
        Ops::mul(r.v, x.v, y.v);
        return r;
    };
    // Even powers are not stored, because each window below ends on a one bit and so has an odd
    // value.
    Fe<4> odd[8];  // odd[i] = a^(2i + 1)
    odd[0] = a;
    const Fe<4> a2 = sqr_n(a, 1);
    for (int i = 1; i < 8; ++i) odd[i] = mul(odd[i - 1], a2);
    const Fe<4> x4 = odd[7];
    const Fe<4> x8 = mul(sqr_n(x4, 4), x4);
    const Fe<4> x16 = mul(sqr_n(x8, 8), x8);
    const Fe<4> x32 = mul(sqr_n(x16, 16), x16);
    // Gives 32 ones, 32 zeros and 32 ones; the next line appends the last 32 ones of the top half.
    Fe<4> r = mul(sqr_n(x32, 64), x32);  // bits 255..128
    r = mul(sqr_n(r, 32), x32);
    constexpr u64 low[2] = {P256Order::m[0] - 2, P256Order::m[1]};  // bits 127..0 (no borrow: m[0] > 2)
    auto bit = [&](int i) { return static_cast<int>((low[i >> 6] >> (i & 63)) & 1); };
    for (int i = 127; i >= 0;) {
        // A zero outside a window costs one squaring and no product.
        if (!bit(i)) {
            r = sqr_n(r, 1);
            --i;
            continue;
        }
        // The window reaches up to four bits down but not below bit 0. The search for its lowest
        // one stops at i at the latest, since that bit is set.
        int j = i - 3 < 0 ? 0 : i - 3;
        while (!bit(j)) ++j;  // the window ends on a one: its value is odd
        int value = 0;
        for (int k = i; k >= j; --k) value = 2 * value + bit(k);
        // Bits 1011 give value 11, four squarings and odd[5] = a^11. Bits 1000 shrink to a window
        // of one, and the three zeros are then squared singly.
        r = mul(sqr_n(r, i - j + 1), odd[value >> 1]);
        i = j - 1;
    }
    return r;
}

// a^-1 mod the field prime (0 for 0).
template <int N>
Fe<N> fe_invert_p(const Fe<N>& a, const Mod<N>& md, const FixedNum& p_minus_2) {
    if constexpr (N == 4) {
        if (md.p256) return p256_invert(a);
    }
    return fe_pow(a, p_minus_2, md);
}

// m must be odd and fill exactly N limbs: make_mont_context() takes R from the number of limbs in
// use, and it has to agree with the 2^(64N) that the fixed-size products divide by.
template <int N>
Mod<N> make_mod(const FixedNum& m) {
    const MontContext c = make_mont_context(m);
    Mod<N> md;
    std::memcpy(md.m, m.limb, sizeof md.m);
    md.n0 = c.n0inv;
    std::memcpy(md.rr, c.rr.limb, sizeof md.rr);
    FixedNum R;
    R.limb[N] = 1;
    const FixedNum one = reduce_mod(R, m);
    std::memcpy(md.one, one.limb, sizeof md.one);
    return md;
}

// Jacobian coordinates: the affine point is (X / Z^2, Y / Z^3), and Z = 0 stands for infinity.
// This postpones inversions to the end of a multiplication.
template <int N>
struct Pt {
    Fe<N> X, Y, Z;
};

template <int N>
inline void pt_select(Pt<N>& r, const Pt<N>& a, u64 mask) {
    fe_select(r.X, a.X, mask);
    fe_select(r.Y, a.Y, mask);
    fe_select(r.Z, a.Z, mask);
}

template <int N>
struct Curve {
    Mod<N> p;
    Mod<N> n;
    Fe<N> b;        // Montgomery form
    Pt<N> g;        // Montgomery form, Z = 1
    FixedNum p_minus_2, n_minus_2;
    // These two point into the static storage of all_params(), so they stay valid for the life of
    // the program.
    const FixedNum* prime = nullptr;
    const FixedNum* order = nullptr;
    int qbits = 0;
    // 64, 96 and 131 for the three curves, which makes tables of 1024, 1536 and 2096 points.
    int windows = 0;                          // 4-bit windows covering qbits
    std::unique_ptr<Pt<N>[]> base_table;      // windows x 16 entries: d 16^j G
};

// 2P with a = -3; infinity (Z = 0) maps to Z = 0.
template <int N>
void pt_double(Pt<N>& r, const Pt<N>& a, const Mod<N>& md) {
    Fe<N> zz, yy, s, m, t, u, x3, y3, z3;
    fe_sqr(zz, a.Z, md);
    fe_sqr(yy, a.Y, md);
    fe_mul(s, a.X, yy, md);
    fe_add(s, s, s, md);
    fe_add(s, s, s, md);  // S = 4 X Y^2
    fe_sub(t, a.X, zz, md);
    fe_add(u, a.X, zz, md);
    // Because a is -3, 3 X^2 + a Z^4 factors into 3 (X - Z^2)(X + Z^2), which needs one product
    // here.
    fe_mul(m, t, u, md);
    fe_add(t, m, m, md);
    fe_add(m, t, m, md);  // M = 3 (X - Z^2)(X + Z^2)
    fe_sqr(x3, m, md);
    fe_add(t, s, s, md);
    fe_sub(x3, x3, t, md);  // X' = M^2 - 2S
    fe_mul(z3, a.Y, a.Z, md);
    fe_add(z3, z3, z3, md);  // Z' = 2 Y Z
    fe_sub(t, s, x3, md);
    fe_mul(y3, m, t, md);
    fe_sqr(u, yy, md);
    fe_add(u, u, u, md);
    fe_add(u, u, u, md);
    fe_add(u, u, u, md);  // 8 Y^4
    fe_sub(y3, y3, u, md);
    // Stored last, so r may be the same point as a.
    r.X = x3;
    r.Y = y3;
    r.Z = z3;
}

// P + Q by masks: infinity on either side and P = -Q always; P = Q only when
// `complete` (the scalar loops over in-range scalars never meet P = Q, since
// every partial sum is a smaller multiple than the entry added to it).
template <int N, bool complete = true>
void pt_add(Pt<N>& r, const Pt<N>& a, const Pt<N>& b, const Mod<N>& md) {
    Fe<N> z1z1, z2z2, u1, u2, s1, s2, h, rr, hh, hhh, v, x3, y3, z3, t;
    fe_sqr(z1z1, a.Z, md);
    fe_sqr(z2z2, b.Z, md);
    fe_mul(u1, a.X, z2z2, md);
    fe_mul(u2, b.X, z1z1, md);
    fe_mul(t, b.Z, z2z2, md);
    fe_mul(s1, a.Y, t, md);
    fe_mul(t, a.Z, z1z1, md);
    fe_mul(s2, b.Y, t, md);
    // h compares the two x coordinates and rr the two y coordinates over a common denominator. For
    // P = -Q h is zero and rr is not, so Z comes out zero by itself. For P = Q both are zero and
    // the formula would also give infinity, hence the doubling below.
    fe_sub(h, u2, u1, md);
    fe_sub(rr, s2, s1, md);
    fe_sqr(hh, h, md);
    fe_mul(hhh, hh, h, md);
    fe_mul(v, u1, hh, md);
    fe_sqr(x3, rr, md);
    fe_sub(x3, x3, hhh, md);
    fe_sub(x3, x3, v, md);
    fe_sub(x3, x3, v, md);
    fe_sub(t, v, x3, md);
    fe_mul(y3, rr, t, md);
    fe_mul(t, s1, hhh, md);
    fe_sub(y3, y3, t, md);
    fe_mul(z3, a.Z, b.Z, md);
    fe_mul(z3, z3, h, md);

    const u64 a_inf = fe_is_zero(a.Z);
    const u64 b_inf = fe_is_zero(b.Z);
    Pt<N> res{x3, y3, z3};
    if constexpr (complete) {
        const u64 same = fe_is_zero(h) & fe_is_zero(rr) & ~a_inf & ~b_inf;
        Pt<N> dbl;
        // Computed for every call and merged by mask, so the work does not show whether the points
        // were equal.
        pt_double(dbl, a, md);
        pt_select(res, dbl, same);
    }
    // With one operand at infinity the formula's Z is zero and its result useless, so the other
    // operand is taken. If both are at infinity, the second selection still leaves infinity.
    pt_select(res, a, b_inf);
    pt_select(res, b, a_inf);
    r = res;
}

template <int N>
void table_lookup(Pt<N>& r, const Pt<N>* table, u64 index) {
    Pt<N> acc{};
    // Reads all 16 entries whatever the index, so the memory touched does not depend on the
    // scalar's digit. Exactly one mask is all ones.
    for (u64 i = 0; i < 16; ++i) pt_select(acc, table[i], zero_mask(i ^ index));
    r = acc;
}

template <int N>
inline u64 window_digit(const FixedNum& k, int w) {
    // Window 17 starts at bit 68, which is limb 1, shift 4.
    const int bit = 4 * w;
    return (k.limb[bit >> 6] >> (bit & 63)) & 0xf;  // 4-bit windows never straddle limbs
}

// Windows needed for k: those of the order, or all of k when k is longer
// (which only public, out-of-range inputs are).
template <int N>
int windows_for(const FixedNum& k, const Curve<N>& c) {
    // Gathers the bits of k beyond the regular windows. For P-521 these start at bit 524, so limb
    // 8, which begins at 512, is shifted by 12.
    u64 above = 0;
    for (int i = 0; i < FixedNum::kLimbs; ++i) {
        const int lo = 64 * i;
        if (lo >= 4 * c.windows) {
            above |= k.limb[i];
        } else if (lo + 64 > 4 * c.windows) {
            above |= k.limb[i] >> (4 * c.windows - lo);
        }
    }
    // A short k still gets the full number of windows, so leading zeros do not shorten the loop.
    return above ? (k.bit_length() + 3) / 4 : c.windows;
}

template <int N>
Pt<N> mult_var(const FixedNum& k, const Pt<N>& p, const Curve<N>& c, bool in_range = false) {
    Pt<N> table[16];
    table[0] = Pt<N>{};
    table[1] = p;
    // Fills in d P for d up to 15: even entries double the entry at half the index, odd ones add P
    // to the one before.
    for (int i = 2; i < 16; ++i) {
        if (i % 2 == 0)
            pt_double(table[i], table[i / 2], c.p);
        else
            pt_add(table[i], table[i - 1], p, c.p);
    }
    Pt<N> acc{};
    const int wins = windows_for(k, c);
    for (int w = wins - 1; w >= 0; --w) {
        // Four doublings multiply the sum so far by 16 and make room for the next digit; while it
        // is still infinity they leave it there.
        for (int i = 0; i < 4; ++i) pt_double(acc, acc, c.p);
        Pt<N> t;
        table_lookup(t, table, window_digit<N>(k, w));
        // For k below the order the accumulator is 16 m P before an addition, and the entry d P
        // has d at most 15. Once m is at least 1 the two multiples differ and neither passes k, so
        // equal points cannot meet and the doubling inside pt_add() can be left out.
        if (in_range)
            pt_add<N, false>(acc, acc, t, c.p);
        else
            pt_add(acc, acc, t, c.p);
    }
    return acc;
}

// P + Q for an affine Q (Z = 1, or Z = 0 for infinity), by masks for
// infinity on either side. Only for the in-range loops, which never meet
// P = Q or P = -Q.
template <int N>
void pt_add_affine(Pt<N>& r, const Pt<N>& a, const Pt<N>& b, const Mod<N>& md) {
    Fe<N> z1z1, u2, s2, h, rr, hh, hhh, v, x3, y3, z3, t;
    // With Z = 1 on the second point, the first one's X and Y need no scaling, which saves one
    // squaring and four products against pt_add().
    fe_sqr(z1z1, a.Z, md);
    fe_mul(u2, b.X, z1z1, md);
    fe_mul(t, a.Z, z1z1, md);
    fe_mul(s2, b.Y, t, md);
    fe_sub(h, u2, a.X, md);
    fe_sub(rr, s2, a.Y, md);
    fe_sqr(hh, h, md);
    fe_mul(hhh, hh, h, md);
    fe_mul(v, a.X, hh, md);
    fe_sqr(x3, rr, md);
    fe_sub(x3, x3, hhh, md);
    fe_sub(x3, x3, v, md);
    fe_sub(x3, x3, v, md);
    fe_sub(t, v, x3, md);
    fe_mul(y3, rr, t, md);
    fe_mul(t, a.Y, hhh, md);
    fe_sub(y3, y3, t, md);
    fe_mul(z3, a.Z, h, md);
    Pt<N> res{x3, y3, z3};
    // The shortcut is wrong if either point is infinity: a zero digit leaves a unchanged, and an
    // accumulator still at infinity becomes b.
    pt_select(res, a, fe_is_zero(b.Z));
    pt_select(res, b, fe_is_zero(a.Z));
    r = res;
}

// Rows of d 16^j G for d = 0..15, made affine (Z = 1) with one inversion
// for the whole table; d = 0 is infinity (all zero).
template <int N>
void build_base_table(Curve<N>& c) {
    // Entry 16 j + d holds d 16^j G, the layout mult_base() indexes.
    const std::size_t count = static_cast<std::size_t>(c.windows) * 16;
    c.base_table.reset(new Pt<N>[count]);
    Pt<N>* t = c.base_table.get();
    Pt<N> base = c.g;  // 16^j G
    for (int j = 0; j < c.windows; ++j) {
        Pt<N>* row = t + 16 * j;
        row[0] = Pt<N>{};
        row[1] = base;
        // d = 2 adds the base to itself, so the complete form of the addition is needed here.
        for (int d = 2; d < 16; ++d) pt_add(row[d], row[d - 1], base, c.p);
        for (int i = 0; i < 4; ++i) pt_double(base, base, c.p);
    }
    // Batch inversion of every Z (none is zero: d 16^j G is never infinity).
    std::unique_ptr<Fe<N>[]> prefix(new Fe<N>[count]);
    Fe<N> acc;
    std::memcpy(acc.v, c.p.one, sizeof acc.v);
    for (std::size_t i = 0; i < count; ++i) {
        // Entries for d = 0 have Z = 0 and would turn the whole product into zero, so both passes
        // leave them out.
        if (i % 16 == 0) continue;
        // prefix[i] is the product of the Z values before entry i, and acc ends as the product of
        // all that take part.
        prefix[i] = acc;
        fe_mul(acc, acc, t[i].Z, c.p);
    }
    Fe<N> inv = fe_invert_p(acc, c.p, c.p_minus_2);
    // Going backwards, inv is the inverse of the product up to and including entry i. Times
    // prefix[i] it is 1 / Z of that entry; times Z it becomes the inverse for the entries before
    // it.
    for (std::size_t i = count; i-- > 0;) {
        if (i % 16 == 0) continue;
        Fe<N> zinv, z2, z3;
        fe_mul(zinv, inv, prefix[i], c.p);
        fe_mul(inv, inv, t[i].Z, c.p);
        fe_sqr(z2, zinv, c.p);
        fe_mul(z3, z2, zinv, c.p);
        fe_mul(t[i].X, t[i].X, z2, c.p);
        fe_mul(t[i].Y, t[i].Y, z3, c.p);
        // Overwrites Z only after inv has taken it in above; earlier, the remaining inverses would
        // be wrong.
        std::memcpy(t[i].Z.v, c.p.one, sizeof t[i].Z.v);
    }
}

// Adds one table entry per digit and needs no doublings: k = 0x2a takes 10 G from row 0 and 2 * 16
// G from row 1, together 42 G.
template <int N>
Pt<N> mult_base(const FixedNum& k, const Curve<N>& c, bool in_range = false) {
    const int wins = windows_for(k, c);
    // The table has no rows for a scalar longer than the order, so that case goes to the general
    // loop.
    if (wins > c.windows) return mult_var(k, c.g, c);
    Pt<N> acc{};
    for (int w = 0; w < c.windows; ++w) {
        Pt<N> t;
        table_lookup(t, c.base_table.get() + 16 * w, window_digit<N>(k, w));
        // The sum so far is below 16^w while a nonzero entry is at least 16^w, and together they
        // stay at or below k. With k under the order the points are then neither equal nor
        // opposite, as pt_add_affine() requires.
        if (in_range)
            pt_add_affine(acc, acc, t, c.p);
        else
            pt_add(acc, acc, t, c.p);
    }
    return acc;
}

struct Engines {
    Curve<4> p256;
    Curve<6> p384;
    Curve<9> p521;
};

struct CurveTexts {
    const char *p, *n, *b, *gx, *gy;
    std::uint64_t bytes;
};

// In the order P-256, P-384, P-521, which curve_params() and engines() index by position. The
// P-521 texts carry leading zeros up to 132 digits, since from_hex() reads whole pairs.
const CurveTexts kTexts[3] = {
    {"ffffffff00000001000000000000000000000000ffffffffffffffffffffffff",
     "ffffffff00000000ffffffffffffffffbce6faada7179e84f3b9cac2fc632551",
     "5ac635d8aa3a93e7b3ebbd55769886bc651d06b0cc53b0f63bce3c3e27d2604b",
     "6b17d1f2e12c4247f8bce6e563a440f277037d812deb33a0f4a13945d898c296",
     "4fe342e2fe1a7f9b8ee7eb4a7c0f9e162bce33576b315ececbb6406837bf51f5", 32},
    {"fffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffeffffffff0000000000000000ffffffff",
     "ffffffffffffffffffffffffffffffffffffffffffffffffc7634d81f4372ddf581a0db248b0a77aecec196accc52973",
     "b3312fa7e23ee7e4988e056be3f82d19181d9c6efe8141120314088f5013875ac656398d8a2ed19d2a85c8edd3ec2aef",
     "aa87ca22be8b05378eb1c71ef320ad746e1d3b628ba79b9859f741e082542a385502f25dbf55296c3a545e3872760ab7",
     "3617de4a96262c6f5d9e98bf9292dc29f8f41dbd289a147ce9da3113b5f0b8c00a60b1ce1d7e819d7a431d7c90ea0e5f", 48},
    {"01ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff"
     "ffffffffffffffffffffffffffffffff",
     "01fffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffa51868783bf2f966b7fcc0148f709a5d0"
     "3bb5c9b8899c47aebb6fb71e91386409",
     "0051953eb9618e1c9a1f929a21a0b68540eea2da725b99b315f3b8b489918ef109e156193951ec7e937b1652c0bd3bb1bf073"
     "573df883d2c34f1ef451fd46b503f00",
     "00c6858e06b70404e9cd9e3ecb662395b4429c648139053fb521f828af606b4d3dbaa14b5e77efe75928fe1dc127a2ffa8de3"
     "348b3c1856a429bf97e7e31c2e5bd66",
     "011839296a789a3bc0045c8a5fb42c7d1bd998f54449579b446817afbd17273e662c97ee72995ef42640c550b9013fad07613"
     "53c7086a272c24088be94769fd16650", 66},
};

const CurveParams* all_params() {
    // Filled on the first call; a function-local static is initialised once even when threads race
    // for it.
    static const CurveParams* params = [] {
        static CurveParams ps[3];
        for (int i = 0; i < 3; ++i) {
            ps[i].p = from_hex(kTexts[i].p);
            ps[i].n = from_hex(kTexts[i].n);
            ps[i].b = from_hex(kTexts[i].b);
            ps[i].gx = from_hex(kTexts[i].gx);
            ps[i].gy = from_hex(kTexts[i].gy);
            ps[i].byte_length = kTexts[i].bytes;
        }
        return ps;
    }();
    return params;
}

template <int N>
void init_curve(Curve<N>& c, const CurveParams& cp) {
    c.p = make_mod<N>(cp.p);
    if constexpr (N == 4) {
        bool same = true;
        for (int i = 0; i < 4; ++i) same = same && c.p.m[i] == P256Prime::m[i];
        // The constant-limb code is enabled only if the parsed prime and its derived n0 equal the
        // built-in ones; otherwise the general path is used.
        c.p.p256 = same && c.p.n0 == P256Prime::n0;
    }
    c.prime = &cp.p;
    c.order = &cp.n;
    c.n = make_mod<N>(cp.n);
    if constexpr (N == 4) {
        bool same = c.n.n0 == P256Order::n0;
        for (int i = 0; i < 4; ++i) same = same && c.n.m[i] == P256Order::m[i];
        c.n.p256_order = same;
    }
    // Needs c.p complete, as do the generator coordinates below.
    c.b = fe_from(cp.b, c.p);
    c.g.X = fe_from(cp.gx, c.p);
    c.g.Y = fe_from(cp.gy, c.p);
    std::memcpy(c.g.Z.v, c.p.one, sizeof c.g.Z.v);
    c.p_minus_2 = cp.p;
    fixed_sub(c.p_minus_2, FixedNum::from_u64(2));
    c.n_minus_2 = cp.n;
    fixed_sub(c.n_minus_2, FixedNum::from_u64(2));
    c.qbits = cp.n.bit_length();
    c.windows = (c.qbits + 3) / 4;
    // Comes last because the table uses the generator, the window count, the field constants and p
    // - 2.
    build_base_table(c);
}

Engines& engines() {
    static Engines* e = [] {
        // Built on first use for all three curves together, so that call pays for every table; the
        // object is never freed.
        auto* en = new Engines;
        const CurveParams* ps = all_params();
        init_curve(en->p256, ps[0]);
        init_curve(en->p384, ps[1]);
        init_curve(en->p521, ps[2]);
        return en;
    }();
    return *e;
}

// Calls fn with the curve's own type, so a generic lambda is compiled for each limb count and must
// return one type for all. An unknown curve value runs as P-256, in line with curve_params().
template <class Fn>
auto dispatch(EcCurve curve, Fn fn) {
    Engines& e = engines();
    if (curve == kP384) return fn(e.p384);
    if (curve == kP521) return fn(e.p521);
    return fn(e.p256);
}

template <int N>
Pt<N> pt_in(const JacobianPoint& a, const Curve<N>& c) {
    Pt<N> r;
    // Coordinates at or above the prime are reduced first, because fe_from() copies N limbs and
    // expects a reduced value.
    r.X = fe_from(fixed_cmp(a.X, *c.prime) < 0 ? a.X : reduce_mod(a.X, *c.prime), c.p);
    r.Y = fe_from(fixed_cmp(a.Y, *c.prime) < 0 ? a.Y : reduce_mod(a.Y, *c.prime), c.p);
    r.Z = fe_from(fixed_cmp(a.Z, *c.prime) < 0 ? a.Z : reduce_mod(a.Z, *c.prime), c.p);
    return r;
}

template <int N>
JacobianPoint pt_out(const Pt<N>& a, const Curve<N>& c) {
    JacobianPoint r;
    // Leaves Montgomery form but not Jacobian form: dividing by Z is left to point_affine_xy().
    r.X = fe_out(a.X, c.p);
    r.Y = fe_out(a.Y, c.p);
    r.Z = fe_out(a.Z, c.p);
    // Infinity leaves with all three coordinates zero.
    const u64 inf = fe_is_zero(a.Z);
    for (int i = 0; i < FixedNum::kLimbs; ++i) {
        r.X.limb[i] &= ~inf;
        r.Y.limb[i] &= ~inf;
    }
    return r;
}

}  // namespace

const CurveParams& curve_params(EcCurve curve) {
    const CurveParams* ps = all_params();
    if (curve == kP384) return ps[1];
    if (curve == kP521) return ps[2];
    return ps[0];
}

JacobianPoint point_double(const JacobianPoint& p, EcCurve curve) {
    return dispatch(curve, [&](auto& c) {
        auto a = pt_in(p, c);
        decltype(a) r;
        pt_double(r, a, c.p);
        return pt_out(r, c);
    });
}

JacobianPoint point_add(const JacobianPoint& p, const JacobianPoint& q, EcCurve curve) {
    return dispatch(curve, [&](auto& c) {
        auto a = pt_in(p, c);
        auto b = pt_in(q, c);
        decltype(a) r;
        // The complete addition, so equal, opposite and infinite operands are all handled.
        pt_add(r, a, b, c.p);
        return pt_out(r, c);
    });
}

JacobianPoint scalar_mult(const FixedNum& k, const JacobianPoint& p, EcCurve curve) {
    // Takes any scalar, including one above the order, at the price of complete additions and
    // perhaps more windows.
    return dispatch(curve, [&](auto& c) { return pt_out(mult_var(k, pt_in(p, c), c), c); });
}

JacobianPoint scalar_mult_in_range(const FixedNum& k, const JacobianPoint& p, EcCurve curve) {
    if (curve == kP256 && fixed_cmp(k, curve_params(curve).n) < 0) return p256_mult(k, p);
    // Passing true drops the equal-point case from the additions, so k must be below the order and
    // p a point of the curve.
    return dispatch(curve, [&](auto& c) { return pt_out(mult_var(k, pt_in(p, c), c, true), c); });
}

JacobianPoint scalar_mult_base(const FixedNum& k, EcCurve curve) {
    // Decides between the table loop with short additions and the complete one; P-256 has its own
    // routine for the in-range case.
    const bool in_range = fixed_cmp(k, curve_params(curve).n) < 0;
    if (curve == kP256 && in_range) return p256_mult_base(k);
    return dispatch(curve, [&](auto& c) { return pt_out(mult_base(k, c, in_range), c); });
}

JacobianPoint scalar_mult_twin(const FixedNum& u1, const FixedNum& u2, const JacobianPoint& q, EcCurve curve) {
    if (curve == kP256 && fixed_cmp(u1, curve_params(curve).n) < 0 && fixed_cmp(u2, curve_params(curve).n) < 0)
        return p256_mult_twin(u1, u2, q);
    return dispatch(curve, [&](auto& c) {
        auto a = mult_base(u1, c, fixed_cmp(u1, *c.order) < 0);
        auto b = mult_var(u2, pt_in(q, c), c, fixed_cmp(u2, *c.order) < 0 && !u2.is_zero());
        decltype(a) r;
        // The two partial results can be equal or opposite for suitable inputs, so this sum has to
        // use the complete addition.
        pt_add(r, a, b, c.p);
        return pt_out(r, c);
    });
}

bool point_affine_xy(const JacobianPoint& p, EcCurve curve, FixedNum& x, FixedNum& y) {
    // Infinity has no affine coordinates, and its Z has no inverse.
    if (p.Z.is_zero()) return false;
    if (curve == kP256) return p256_affine_xy(p, x, y);
    dispatch(curve, [&](auto& c) {
        auto a = pt_in(p, c);
        // The one inversion of the conversion; x is X Z^-2 and y is Y Z^-3.
        auto zinv = fe_invert_p(a.Z, c.p, c.p_minus_2);
        decltype(zinv) z2, z3, t;
        fe_sqr(z2, zinv, c.p);
        fe_mul(z3, z2, zinv, c.p);
        fe_mul(t, a.X, z2, c.p);
        x = fe_out(t, c.p);
        fe_mul(t, a.Y, z3, c.p);
        y = fe_out(t, c.p);
        return 0;
    });
    return true;
}

bool point_x_mod_n_is(const JacobianPoint& p, const FixedNum& r, EcCurve curve) {
    if (p.Z.is_zero()) return false;
    if (curve == kP256) return p256_x_mod_n_is(p, r);
    return dispatch(curve, [&](auto& c) {
        const auto a = pt_in(p, c);
        decltype(a.Z) z2, t;
        fe_sqr(z2, a.Z, c.p);
        // X = x Z^2 for the candidate x; both sides are fully reduced.
        auto matches = [&](const FixedNum& x) {
            fe_mul(t, fe_from(x, c.p), z2, c.p);
            u64 diff = 0;
            for (int i = 0; i < static_cast<int>(sizeof(t.v) / 8); ++i) diff |= t.v[i] ^ a.X.v[i];
            return diff == 0;
        };
        // x is below p and p is below 2n, so x mod n = r leaves just two candidates, r and r + n.
        // With p = 23 and n = 19, x = 21 gives r = 2: the first test fails and 2 + 19 = 21
        // matches.
        if (matches(r)) return true;
        FixedNum r_plus_n = r;
        fixed_add(r_plus_n, *c.order);
        // A sum of p or more cannot be a coordinate, and fe_from() could not take it; the
        // comparison therefore comes first.
        return fixed_cmp(r_plus_n, *c.prime) < 0 && matches(r_plus_n);
    });
}

bool point_affine_x(const JacobianPoint& p, EcCurve curve, FixedNum& x) {
    FixedNum y;
    return point_affine_xy(p, curve, x, y);
}

bool on_curve(const FixedNum& x, const FixedNum& y, EcCurve curve) {
    const CurveParams& cp = curve_params(curve);
    // Each coordinate must be a reduced field element, which rules out a second encoding of the
    // same point and meets the needs of fe_from().
    if (fixed_cmp(x, cp.p) >= 0 || fixed_cmp(y, cp.p) >= 0) return false;
    return dispatch(curve, [&](auto& c) {
        auto fx = fe_from(x, c.p);
        auto fy = fe_from(y, c.p);
        decltype(fx) lhs, rhs, t;
        // Compares y^2 with x^3 - 3x + b, the 3x made by two additions. The pair (0, 0) fails
        // because b is not zero.
        fe_sqr(lhs, fy, c.p);
        fe_sqr(t, fx, c.p);
        fe_mul(rhs, t, fx, c.p);
        fe_add(t, fx, fx, c.p);
        fe_add(t, t, fx, c.p);
        fe_sub(rhs, rhs, t, c.p);
        fe_add(rhs, rhs, c.b, c.p);
        u64 diff = 0;
        for (int i = 0; i < static_cast<int>(sizeof(lhs.v) / 8); ++i) diff |= lhs.v[i] ^ rhs.v[i];
        return diff == 0;
    });
}

bool decode_point(EcCurve curve, std::span<const std::uint8_t> bytes, FixedNum& x, FixedNum& y) {
    const std::size_t w = curve_params(curve).byte_length;
    // Only the form is checked, such as 65 bytes starting with 0x04 for P-256; whether the point
    // satisfies the equation is left to on_curve(), which callers with foreign points must call.
    if (bytes.size() != 2 * w + 1 || bytes[0] != 0x04) return false;
    x = FixedNum::from_bytes(bytes.subspan(1, w));
    y = FixedNum::from_bytes(bytes.subspan(1 + w, w));
    return true;
}

FixedNum scalar_mul_mod_n(const FixedNum& a, const FixedNum& b, EcCurve curve) {
    return dispatch(curve, [&](auto& c) {
        // Both factors must be below the order. The product of a R and b R comes out as a b R, and
        // fe_out() removes the last R.
        auto fa = fe_from(a, c.n);
        auto fb = fe_from(b, c.n);
        decltype(fa) r;
        fe_mul(r, fa, fb, c.n);
        return fe_out(r, c.n);
    });
}

FixedNum scalar_add_mod_n(const FixedNum& a, const FixedNum& b, EcCurve curve) {
    return dispatch(curve, [&](auto& c) {
        decltype(c.b) fa, fb, r;
        // Addition gives the same result in either form, so the plain limbs are used without
        // conversion; both inputs must be below the order for fe_add() to reduce fully.
        std::memcpy(fa.v, a.limb, sizeof fa.v);
        std::memcpy(fb.v, b.limb, sizeof fb.v);
        fe_add(r, fa, fb, c.n);
        FixedNum out;
        std::memcpy(out.limb, r.v, sizeof r.v);
        return out;
    });
}

FixedNum scalar_inverse_mod_n(const FixedNum& a, EcCurve curve) {
    return dispatch(curve, [&](auto& c) {
        // True only for four limbs, so the P-256 chain is not compiled for the larger curves,
        // whose element type it could not take.
        if constexpr (sizeof(c.b.v) == 32) {
            if (c.n.p256_order) {
#ifdef OVEX_P256_ADX
                if (cpu_features().adx) return fe_out(p256n_invert<P256OrderFast>(fe_from(a, c.n)), c.n);
#endif
                return fe_out(p256n_invert<P256OrderPortable>(fe_from(a, c.n)), c.n);
            }
        }
        // Like the chains above this raises a to n - 2, which inverts because the order is prime;
        // a zero input gives 0.
        return fe_out(fe_pow(fe_from(a, c.n), c.n_minus_2, c.n), c.n);
    });
}

FixedNum scalar_reduce_n(const FixedNum& x, EcCurve curve) {
    FixedNum r = x;
    // A single subtraction, so x must be below twice the order. Values from bits2int() and x
    // coordinates below p both meet that.
    cond_sub(r, curve_params(curve).n);
    return r;
}

}  // namespace ovex::crypto
