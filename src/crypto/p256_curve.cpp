#include "crypto/p256_curve.h"

#include <cstring>
#include <memory>

#include "crypto/cpu.h"

// Masked selections over limbs just written one by one: vectorised, their
// loads wait on the scalar stores, which costs more than the arithmetic.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC optimize("no-tree-vectorize")
#endif

#include "crypto/p256_field.h"

namespace ovex::crypto {
namespace {

using namespace p256;

struct Jac {
    Fe X, Y, Z;  // Montgomery form; Z = 0 is infinity
};

struct Aff {
    Fe x, y;
};

constexpr Fe kZero = {{0, 0, 0, 0}};
constexpr Fe kOne = {
    {1, 0xffffffff00000000ULL, 0xffffffffffffffffULL, 0x00000000fffffffeULL}};  // R mod p
constexpr Fe kRR = {
    {3, 0xfffffffbffffffffULL, 0xfffffffffffffffeULL, 0x00000004fffffffdULL}};  // R^2 mod p

// Signed 5-bit windows: 52 digits of -16..16 cover any k below 2^256.
constexpr int kWindows = 52;

inline u64 eq_mask(u64 a, u64 b) {
    const u64 v = a ^ b;
    return ((v | (0 - v)) >> 63) - 1;
}

inline void jac_select(Jac& r, const Jac& a, u64 mask) {
    fe_select(r.X, a.X, mask);
    fe_select(r.Y, a.Y, mask);
    fe_select(r.Z, a.Z, mask);
}

// Window j of k as a signed digit: bits 5j-1 .. 5j+4 give
// d = b[5j-1] + b[5j] + 2 b[5j+1] + 4 b[5j+2] + 8 b[5j+3] - 16 b[5j+4],
// and k = sum of d 32^j. Returns |d| (0..16); `negative` is 1 for d < 0.
// Branch-free: the positions read are fixed, the values only masked.
inline u64 booth_digit(const u64* k5, int j, u64& negative) {
    u64 w;
    if (j == 0) {
        w = (k5[0] << 1) & 63;
    } else {
        const int pos = 5 * j - 1;
        const int idx = pos >> 6, sh = pos & 63;
        u64 v = k5[idx] >> sh;
        if (sh > 58) v |= k5[idx + 1] << (64 - sh);
        w = v & 63;
    }
    negative = w >> 5;
    const u64 t = (w ^ (0 - negative)) & 63;  // 63 - w when negative
    return (t + 1) >> 1;
}

template <class F>
struct Ops {
    // 2P for a = -3: 3 products and 5 squarings; infinity stays infinity
    // (Z' = (Y + Z)^2 - Y^2 - Z^2 = 2 Y Z).
    static void dbl(Jac& r, const Jac& a) {
        Fe delta, gamma, beta, alpha, t, u, x3, y3, z3;
        F::sqr(delta, a.Z);
        F::sqr(gamma, a.Y);
        F::mul(beta, a.X, gamma);
        F::sub(t, a.X, delta);
        F::add(u, a.X, delta);
        F::mul(alpha, t, u);
        F::add(t, alpha, alpha);
        F::add(alpha, t, alpha);  // 3 (X - Z^2)(X + Z^2)
        F::sqr(x3, alpha);
        F::add(t, beta, beta);
        F::add(t, t, t);  // 4 beta
        F::add(u, t, t);
        F::sub(x3, x3, u);  // alpha^2 - 8 beta
        F::add(z3, a.Y, a.Z);
        F::sqr(z3, z3);
        F::sub(z3, z3, gamma);
        F::sub(z3, z3, delta);
        F::sub(t, t, x3);
        F::mul(y3, alpha, t);
        F::sqr(u, gamma);
        F::add(u, u, u);
        F::add(u, u, u);
        F::add(u, u, u);  // 8 gamma^2
        F::sub(y3, y3, u);
        r.X = x3;
        r.Y = y3;
        r.Z = z3;
    }

    // The sum for P != +-Q, both finite; H = U2 - U1 and R = S2 - S1 are
    // left for the callers that test them.
    static void add_core(Jac& r, const Jac& a, const Jac& b, Fe& h, Fe& rr) {
        Fe z1z1, z2z2, u1, u2, s1, s2, hh, hhh, v, x3, y3, z3, t;
        F::sqr(z1z1, a.Z);
        F::sqr(z2z2, b.Z);
        F::mul(u1, a.X, z2z2);
        F::mul(u2, b.X, z1z1);
        F::mul(t, b.Z, z2z2);
        F::mul(s1, a.Y, t);
        F::mul(t, a.Z, z1z1);
        F::mul(s2, b.Y, t);
        F::sub(h, u2, u1);
        F::sub(rr, s2, s1);
        F::sqr(hh, h);
        F::mul(hhh, hh, h);
        F::mul(v, u1, hh);
        F::sqr(x3, rr);
        F::sub(x3, x3, hhh);
        F::add(t, v, v);
        F::sub(x3, x3, t);
        F::sub(t, v, x3);
        F::mul(y3, rr, t);
        F::mul(t, s1, hhh);
        F::sub(y3, y3, t);
        F::mul(z3, a.Z, b.Z);
        F::mul(z3, z3, h);
        r.X = x3;
        r.Y = y3;
        r.Z = z3;
    }

    // P + Q for an affine Q (Z = 1), Q infinity when q_inf is all ones.
    // Returns H = x2 Z1^2 - X1 and R = y2 Z1^3 - Y1 for the callers that
    // must tell P = Q from the general case.
    static void add_affine_core(Jac& r, const Jac& a, const Aff& b, Fe& h, Fe& rr) {
        Fe z1z1, u2, s2, hh, hhh, v, x3, y3, z3, t;
        F::sqr(z1z1, a.Z);
        F::mul(u2, b.x, z1z1);
        F::mul(t, a.Z, z1z1);
        F::mul(s2, b.y, t);
        F::sub(h, u2, a.X);
        F::sub(rr, s2, a.Y);
        F::sqr(hh, h);
        F::mul(hhh, hh, h);
        F::mul(v, a.X, hh);
        F::sqr(x3, rr);
        F::sub(x3, x3, hhh);
        F::add(t, v, v);
        F::sub(x3, x3, t);
        F::sub(t, v, x3);
        F::mul(y3, rr, t);
        F::mul(t, a.Y, hhh);
        F::sub(y3, y3, t);
        F::mul(z3, a.Z, h);
        r.X = x3;
        r.Y = y3;
        r.Z = z3;
    }

    // Constant-time sums for the scalar loops, whose partial sums never meet
    // P = +-Q for scalars below n (each partial sum is a multiple smaller
    // than the entry added to it); infinity on either side by masks.
    static void add_ct(Jac& r, const Jac& a, const Jac& b) {
        Jac res;
        Fe h, rr;
        add_core(res, a, b, h, rr);
        jac_select(res, a, fe_zero_mask(b.Z));
        jac_select(res, b, fe_zero_mask(a.Z));
        r = res;
    }

    static void add_affine_ct(Jac& r, const Jac& a, const Aff& b, u64 b_inf) {
        Jac res;
        Fe h, rr;
        add_affine_core(res, a, b, h, rr);
        const Jac bj{b.x, b.y, kOne};
        jac_select(res, bj, fe_zero_mask(a.Z));
        jac_select(res, a, b_inf);
        r = res;
    }

    // Complete sums that branch on the values: public points only. Equal x
    // means a doubling (same y) or opposite points (infinity).
    static void equal_x(Jac& res, const Jac& a, const Fe& rr) {
        if (fe_zero_mask(rr))
            dbl(res, a);
        else
            res = Jac{kZero, kZero, kZero};
    }

    static void add_vt(Jac& r, const Jac& a, const Jac& b) {
        if (fe_zero_mask(a.Z)) {
            r = b;
            return;
        }
        if (fe_zero_mask(b.Z)) {
            r = a;
            return;
        }
        Jac res;
        Fe h, rr;
        add_core(res, a, b, h, rr);
        if (fe_zero_mask(h)) equal_x(res, a, rr);
        r = res;
    }

    static void add_affine_vt(Jac& r, const Jac& a, const Aff& b) {
        if (fe_zero_mask(a.Z)) {
            r = Jac{b.x, b.y, kOne};
            return;
        }
        Jac res;
        Fe h, rr;
        add_affine_core(res, a, b, h, rr);
        if (fe_zero_mask(h)) equal_x(res, a, rr);
        r = res;
    }

    // a^(p - 2) by a fixed chain: p - 2 is 32 ones, 31 zeros, a one, 96
    // zeros, 94 ones, a zero and a one; runs of ones x_k = a^(2^k - 1) are
    // built once (255 squarings, 13 products). 0 maps to 0.
    static Fe invert(const Fe& a) {
        auto sqr_n = [](Fe x, int n) {
            for (int i = 0; i < n; ++i) F::sqr(x, x);
            return x;
        };
        auto mul = [](const Fe& x, const Fe& y) {
            Fe r;
            F::mul(r, x, y);
            return r;
        };
        const Fe x2 = mul(sqr_n(a, 1), a);
        const Fe x4 = mul(sqr_n(x2, 2), x2);
        const Fe x8 = mul(sqr_n(x4, 4), x4);
        const Fe x16 = mul(sqr_n(x8, 8), x8);
        const Fe x24 = mul(sqr_n(x16, 8), x8);
        const Fe x28 = mul(sqr_n(x24, 4), x4);
        const Fe x30 = mul(sqr_n(x28, 2), x2);
        const Fe x32 = mul(sqr_n(x30, 2), x2);
        Fe r = mul(sqr_n(x32, 32), a);  // bits 255..192
        r = mul(sqr_n(r, 128), x32);    // 96 zeros, then bits 95..64
        r = mul(sqr_n(r, 32), x32);     // bits 63..32
        r = mul(sqr_n(r, 30), x30);     // bits 31..2
        return mul(sqr_n(r, 2), a);     // bits 1..0: 01
    }

    static Fe from_plain(const FixedNum& x);
    static FixedNum to_plain(const Fe& a) {
        Fe r;
        F::mul(r, a, Fe{{1, 0, 0, 0}});
        FixedNum out;
        std::memcpy(out.limb, r.v, sizeof r.v);
        return out;
    }
    static Jac jac_in(const JacobianPoint& p) {
        return Jac{from_plain(p.X), from_plain(p.Y), from_plain(p.Z)};
    }
    static JacobianPoint jac_out(const Jac& a) {
        JacobianPoint r;
        const u64 inf = fe_zero_mask(a.Z);
        Fe x = a.X, y = a.Y;
        fe_select(x, kZero, inf);  // infinity leaves as all zeros
        fe_select(y, kZero, inf);
        r.X = to_plain(x);
        r.Y = to_plain(y);
        r.Z = to_plain(a.Z);
        return r;
    }

    static JacobianPoint mult_base(const FixedNum& k);
    static JacobianPoint mult(const FixedNum& k, const JacobianPoint& p);
    static JacobianPoint mult_twin(const FixedNum& u1, const FixedNum& u2, const JacobianPoint& q);
    static bool affine_xy(const JacobianPoint& p, FixedNum& x, FixedNum& y);
    static bool x_mod_n_is(const JacobianPoint& p, const FixedNum& r);
};

template <class F>
Fe Ops<F>::from_plain(const FixedNum& x) {
    const CurveParams& cp = curve_params(kP256);
    const FixedNum xr = fixed_cmp(x, cp.p) < 0 ? x : reduce_mod(x, cp.p);
    Fe a, r;
    std::memcpy(a.v, xr.limb, sizeof a.v);
    F::mul(r, a, kRR);
    return r;
}

// Row j holds d 32^j G for d = 1..16, affine, Montgomery form.
struct BaseTable {
    Aff row[kWindows][16];
};

const BaseTable& base_table() {
    static const BaseTable* table = [] {
        using O = Ops<P256Portable>;
        auto* t = new BaseTable;
        const CurveParams& cp = curve_params(kP256);
        std::unique_ptr<Jac[]> pts(new Jac[kWindows * 16]);
        Jac base{O::from_plain(cp.gx), O::from_plain(cp.gy), kOne};
        for (int j = 0; j < kWindows; ++j) {
            Jac* row = pts.get() + 16 * j;
            row[0] = base;
            O::dbl(row[1], base);
            for (int d = 2; d < 16; ++d) O::add_vt(row[d], row[d - 1], base);
            O::dbl(base, row[15]);  // 32 times the row's base
        }
        // One inversion for all: prefix products of the Z, then back down.
        const int count = kWindows * 16;
        std::unique_ptr<Fe[]> prefix(new Fe[count]);
        Fe acc = kOne;
        for (int i = 0; i < count; ++i) {
            prefix[i] = acc;
            P256Portable::mul(acc, acc, pts[i].Z);
        }
        Fe inv = O::invert(acc);
        for (int i = count - 1; i >= 0; --i) {
            Fe zinv, z2, z3;
            P256Portable::mul(zinv, inv, prefix[i]);
            P256Portable::mul(inv, inv, pts[i].Z);
            P256Portable::sqr(z2, zinv);
            P256Portable::mul(z3, z2, zinv);
            Aff& e = t->row[i / 16][i % 16];
            P256Portable::mul(e.x, pts[i].X, z2);
            P256Portable::mul(e.y, pts[i].Y, z3);
        }
        return t;
    }();
    return *table;
}

// Entry mag - 1 of a row (all zeros for mag 0), reading every entry and
// picking by mask. Two limbs at a time: the table is not freshly written,
// so the wide loads do not wait on narrow stores.
Aff scan_row(const Aff* row, u64 mag) {
    typedef u64 V2 __attribute__((vector_size(16)));
    V2 acc[4] = {};
    for (int i = 0; i < 16; ++i) {
        const u64 m = eq_mask(mag, static_cast<u64>(i + 1));
        const V2 mv = {m, m};
        V2 e[4];
        std::memcpy(e, &row[i], sizeof e);
        for (int k = 0; k < 4; ++k) acc[k] |= e[k] & mv;
    }
    Aff t;
    std::memcpy(&t, acc, sizeof t);
    return t;
}

template <class F>
JacobianPoint Ops<F>::mult_base(const FixedNum& k) {
    const BaseTable& table = base_table();
    const u64 k5[5] = {k.limb[0], k.limb[1], k.limb[2], k.limb[3], 0};
    Jac acc{kZero, kZero, kZero};
    for (int j = 0; j < kWindows; ++j) {
        u64 negative;
        const u64 mag = booth_digit(k5, j, negative);
        Aff t = scan_row(table.row[j], mag);
        Fe ny;
        F::sub(ny, kZero, t.y);
        fe_select(t.y, ny, 0 - negative);
        add_affine_ct(acc, acc, t, eq_mask(mag, 0));
    }
    return jac_out(acc);
}

template <class F>
JacobianPoint Ops<F>::mult(const FixedNum& k, const JacobianPoint& p) {
    Jac table[16];  // d P for d = 1..16
    table[0] = jac_in(p);
    dbl(table[1], table[0]);
    for (int d = 2; d < 16; ++d) add_ct(table[d], table[d - 1], table[0]);
    const u64 k5[5] = {k.limb[0], k.limb[1], k.limb[2], k.limb[3], 0};
    Jac acc{kZero, kZero, kZero};
    for (int j = kWindows - 1; j >= 0; --j) {
        for (int i = 0; i < 5; ++i) dbl(acc, acc);
        u64 negative;
        const u64 mag = booth_digit(k5, j, negative);
        Jac t{kZero, kZero, kZero};
        for (int i = 0; i < 16; ++i) jac_select(t, table[i], eq_mask(mag, static_cast<u64>(i + 1)));
        Fe ny;
        F::sub(ny, kZero, t.Y);
        fe_select(t.Y, ny, 0 - negative);
        add_ct(acc, acc, t);
    }
    return jac_out(acc);
}

// Width-5 non-adjacent form of k < 2^256: digits 0 or odd in -15..15, at
// most one nonzero in any five in a row. Returns the number of digits.
int wnaf5(const FixedNum& k, signed char* digits) {
    u64 v[5] = {k.limb[0], k.limb[1], k.limb[2], k.limb[3], 0};
    int n = 0;
    auto nonzero = [&] { return (v[0] | v[1] | v[2] | v[3] | v[4]) != 0; };
    while (nonzero()) {
        int d = 0;
        if (v[0] & 1) {
            d = static_cast<int>(v[0] & 31);
            if (d >= 16) d -= 32;
            // v -= d: clears the low five bits.
            if (d > 0) {
                v[0] -= static_cast<u64>(d);
            } else {
                u128 s = static_cast<u128>(v[0]) + static_cast<u64>(-d);
                v[0] = static_cast<u64>(s);
                for (int i = 1; i < 5 && (s >> 64); ++i) {
                    s = static_cast<u128>(v[i]) + 1;
                    v[i] = static_cast<u64>(s);
                }
            }
        }
        digits[n++] = static_cast<signed char>(d);
        for (int i = 0; i < 4; ++i) v[i] = (v[i] >> 1) | (v[i + 1] << 63);
        v[4] >>= 1;
    }
    return n;
}

template <class F>
JacobianPoint Ops<F>::mult_twin(const FixedNum& u1, const FixedNum& u2, const JacobianPoint& q) {
    // u2 Q by the width-5 form over Q, 3Q, .., 15Q.
    Jac odd[8];
    odd[0] = jac_in(q);
    Jac q2;
    dbl(q2, odd[0]);
    for (int i = 1; i < 8; ++i) add_vt(odd[i], odd[i - 1], q2);
    signed char digits[260];
    const int nd = wnaf5(u2, digits);
    Jac acc{kZero, kZero, kZero};
    for (int i = nd - 1; i >= 0; --i) {
        dbl(acc, acc);
        const int d = digits[i];
        if (d > 0) {
            add_vt(acc, acc, odd[d >> 1]);
        } else if (d < 0) {
            Jac neg = odd[(-d) >> 1];
            F::sub(neg.Y, kZero, neg.Y);
            add_vt(acc, acc, neg);
        }
    }
    // u1 G straight from the signed windows of the base table.
    const BaseTable& table = base_table();
    const u64 k5[5] = {u1.limb[0], u1.limb[1], u1.limb[2], u1.limb[3], 0};
    Jac accg{kZero, kZero, kZero};
    for (int j = 0; j < kWindows; ++j) {
        u64 negative;
        const u64 mag = booth_digit(k5, j, negative);
        if (mag == 0) continue;
        Aff t = table.row[j][mag - 1];
        if (negative) F::sub(t.y, kZero, t.y);
        add_affine_vt(accg, accg, t);
    }
    add_vt(acc, acc, accg);
    return jac_out(acc);
}

template <class F>
bool Ops<F>::affine_xy(const JacobianPoint& p, FixedNum& x, FixedNum& y) {
    if (p.Z.is_zero()) return false;
    const Jac a = jac_in(p);
    const Fe zinv = invert(a.Z);
    Fe z2, z3, t;
    F::sqr(z2, zinv);
    F::mul(z3, z2, zinv);
    F::mul(t, a.X, z2);
    x = to_plain(t);
    F::mul(t, a.Y, z3);
    y = to_plain(t);
    return true;
}

template <class F>
bool Ops<F>::x_mod_n_is(const JacobianPoint& p, const FixedNum& r) {
    if (p.Z.is_zero()) return false;
    const CurveParams& cp = curve_params(kP256);
    const Jac a = jac_in(p);
    Fe z2, t;
    F::sqr(z2, a.Z);
    // X = x Z^2 for the candidate x; both sides fully reduced.
    auto matches = [&](const FixedNum& x) {
        F::mul(t, from_plain(x), z2);
        return fe_equal(t, a.X);
    };
    if (matches(r)) return true;
    FixedNum r_plus_n = r;
    fixed_add(r_plus_n, cp.n);
    return fixed_cmp(r_plus_n, cp.p) < 0 && matches(r_plus_n);
}

#ifdef OVEX_P256_ADX
bool use_adx() {
    return cpu_features().adx;
}
#define OVEX_P256_DISPATCH(call) return use_adx() ? Ops<P256Adx>::call : Ops<P256Portable>::call
#else
#define OVEX_P256_DISPATCH(call) return Ops<P256Portable>::call
#endif

}  // namespace

JacobianPoint p256_mult_base(const FixedNum& k) {
    OVEX_P256_DISPATCH(mult_base(k));
}

JacobianPoint p256_mult(const FixedNum& k, const JacobianPoint& p) {
    OVEX_P256_DISPATCH(mult(k, p));
}

JacobianPoint p256_mult_twin(const FixedNum& u1, const FixedNum& u2, const JacobianPoint& q) {
    OVEX_P256_DISPATCH(mult_twin(u1, u2, q));
}

bool p256_affine_xy(const JacobianPoint& p, FixedNum& x, FixedNum& y) {
    OVEX_P256_DISPATCH(affine_xy(p, x, y));
}

bool p256_x_mod_n_is(const JacobianPoint& p, const FixedNum& r) {
    OVEX_P256_DISPATCH(x_mod_n_is(p, r));
}

}  // namespace ovex::crypto
