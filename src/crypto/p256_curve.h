// Dedicated P-256 point arithmetic on the four-limb field of p256_field.h,
// behind the curve-generic entry points of ec_curve.h (which call these for
// P-256 scalars below the order). Points cross in ordinary (not Montgomery)
// coordinates, infinity as Z = 0.
#pragma once

#include "crypto/ec_curve.h"

namespace ovex::crypto {

// k G for 0 <= k < n, from a table of signed 5-bit windows of G read by
// full scans: constant time in k.
JacobianPoint p256_mult_base(const FixedNum& k);
// k P for 0 <= k < n and P of order n, constant time in k.
JacobianPoint p256_mult(const FixedNum& k, const JacobianPoint& p);
// u1 G + u2 Q for 0 <= u1, u2 < n (verification: public inputs, variable time).
JacobianPoint p256_mult_twin(const FixedNum& u1, const FixedNum& u2, const JacobianPoint& q);
// Affine coordinates; false for infinity. Constant time in the point.
bool p256_affine_xy(const JacobianPoint& p, FixedNum& x, FixedNum& y);
// As point_x_mod_n_is, for P-256 (public inputs).
bool p256_x_mod_n_is(const JacobianPoint& p, const FixedNum& r);

}  // namespace ovex::crypto
