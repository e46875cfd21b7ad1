// Arithmetic of the NIST prime curves P-256, P-384 and P-521: fixed-width
// numbers, Montgomery products, and points in Jacobian coordinates.
//
// Everything that can touch a secret (field products, point sums, scalar
// multiplication) runs the same instructions and memory accesses whatever the
// values: conditional steps are mask selections, table entries are read by
// scanning the whole table.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace ovex::crypto {

// 0 P-256, 1 P-384, 2 P-521. curve_params takes any other value as P-256;
// the EC operations that take a curve from outside refuse unknown values.
using EcCurve = int;
inline constexpr EcCurve kP256 = 0;
inline constexpr EcCurve kP384 = 1;
inline constexpr EcCurve kP521 = 2;

// 18 limbs of 64 bits, least significant first.
struct FixedNum {
    static constexpr int kLimbs = 18;
    std::uint64_t limb[kLimbs] = {};

    // The last 144 bytes of a big-endian span (shorter spans are zero-extended).
    static FixedNum from_bytes(std::span<const std::uint8_t> be);
    // The low `width` bytes, most significant first.
    std::vector<std::uint8_t> to_bytes(std::size_t width) const;
    void to_bytes(std::uint8_t* out, std::size_t width) const;
    static FixedNum from_u64(std::uint64_t v) {
        FixedNum r;
        r.limb[0] = v;
        return r;
    }
    bool is_zero() const;
    int bit_length() const;
    bool bit(int i) const { return (limb[i >> 6] >> (i & 63)) & 1; }
};

struct CurveParams {
    FixedNum p;
    FixedNum n;
    FixedNum b;
    FixedNum gx;
    FixedNum gy;
    std::uint64_t byte_length;
};

struct JacobianPoint {
    FixedNum X, Y, Z;  // affine (X/Z^2, Y/Z^3); Z = 0 is infinity
};

struct MontContext {
    FixedNum modulus;
    FixedNum rr;
    std::uint64_t n0inv = 0;
    std::int32_t limbs = 0;
    std::uint8_t valid = 0;
};

const CurveParams& curve_params(EcCurve curve);

void fixed_add(FixedNum& r, const FixedNum& a);
std::uint64_t fixed_sub(FixedNum& r, const FixedNum& a);
void fixed_shl1(FixedNum& r);
FixedNum fixed_mul(const FixedNum& a, const FixedNum& b);
// -1, 0 or 1; examines every limb.
int fixed_cmp(const FixedNum& a, const FixedNum& b);

FixedNum reduce_mod(const FixedNum& x, const FixedNum& m);
MontContext make_mont_context(const FixedNum& m);
FixedNum mont_mul(const MontContext& ctx, const FixedNum& a, const FixedNum& b);
FixedNum mul_mod(const FixedNum& a, const FixedNum& b, const FixedNum& m);
FixedNum inverse_mod(const FixedNum& a, const FixedNum& m);

JacobianPoint point_double(const JacobianPoint& p, EcCurve curve);
JacobianPoint point_add(const JacobianPoint& p, const JacobianPoint& q, EcCurve curve);
JacobianPoint scalar_mult(const FixedNum& k, const JacobianPoint& p, EcCurve curve);
bool point_affine_x(const JacobianPoint& p, EcCurve curve, FixedNum& x);
bool point_affine_xy(const JacobianPoint& p, EcCurve curve, FixedNum& x, FixedNum& y);
// Whether the affine x of p, taken mod n, is r (0 < r < n): x is r or r + n,
// tested as X = x Z^2 without inverting Z. False for infinity. Public inputs
// only (verification): the time follows the values.
bool point_x_mod_n_is(const JacobianPoint& p, const FixedNum& r, EcCurve curve);
// y^2 = x^3 - 3x + b mod p, with both coordinates below p.
bool on_curve(const FixedNum& x, const FixedNum& y, EcCurve curve);
// Uncompressed SEC 1 form only: 0x04, x, y.
bool decode_point(EcCurve curve, std::span<const std::uint8_t> bytes, FixedNum& x, FixedNum& y);

// k P for 1 <= k < n and P a point of order n (on the curve): faster sums
// that leave out the P = Q case, which such inputs never reach.
JacobianPoint scalar_mult_in_range(const FixedNum& k, const JacobianPoint& p, EcCurve curve);
// k G with the curve's precomputed multiples of G (constant time).
JacobianPoint scalar_mult_base(const FixedNum& k, EcCurve curve);
// u1 G + u2 Q for verification (public inputs).
JacobianPoint scalar_mult_twin(const FixedNum& u1, const FixedNum& u2, const JacobianPoint& q, EcCurve curve);

// Scalar arithmetic modulo the order n, constant time, for signing.
FixedNum scalar_mul_mod_n(const FixedNum& a, const FixedNum& b, EcCurve curve);
FixedNum scalar_add_mod_n(const FixedNum& a, const FixedNum& b, EcCurve curve);
FixedNum scalar_inverse_mod_n(const FixedNum& a, EcCurve curve);
// x mod n for x below 2^(64 * limbs of n) (at most 2n for the digests and
// coordinates used here), constant time.
FixedNum scalar_reduce_n(const FixedNum& x, EcCurve curve);

}  // namespace ovex::crypto
