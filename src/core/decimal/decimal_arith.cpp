// Arithmetic, comparison and exact fractions of decimals, the number
// arithmetic that builtins use on any two numbers, whole powers and the
// conversion of a real into a decimal.
#include <cmath>
#include <memory>

#include "core/decimal/decimal.h"
#include "core/decimal/decimal_kernel.h"

namespace ovex::userland::velth {

namespace {

// Gives false so that a failing path can be written as one return statement; the caller's out is
// left alone.
inline bool fail(std::string& err, const char* msg) {
    err = msg;
    return false;
}

// Guards real_binop, whose default case is '%': an operator outside these five must not get that
// far.
inline bool is_binop(char op) { return op == '+' || op == '-' || op == '*' || op == '/' || op == '%'; }

// Brings `c` from `from` to `to` places (to >= from); false on overflow.
inline bool rescale(i128& c, int32_t from, int32_t to) {
    if (to == from) return true;
    int k = to - from;
    // 10^k no longer fits 128 bits beyond k = 38, so only zero can be rescaled that far. A false
    // return means overflow, and c may then hold a useless value, since the checked product below
    // writes into c itself.
    if (k > 38) return c == 0;
    if (k <= 19 && fits64(c)) {  // |c| < 2^63 and 10^k < 2^64: no overflow possible
        c *= pow10_i128(k);
        return true;
    }
    return !mul_overflows_i128(c, pow10_i128(k), c);
}

// The exact parts of an int or fixed-point decimal, read in place.
inline bool fixed_parts(const Value& v, i128& c, int32_t& p) {
    // The denominator is not looked at, so a fraction would be misread as its bare numerator.
    // Callers rule fractions out first with is_fraction.
    if (v.tag == ValueTag::Int) {
        c = v.payload.i;
        p = 0;
        return true;
    }
    if (const DecimalObj* d = decimal_obj(v)) {
        c = d->coefficient;
        p = d->places;
        return true;
    }
    return false;
}

// The operator must already have passed is_binop. A zero divisor, 0.0 or -0.0, is reported as an
// error instead of giving an infinity or NaN, and std::fmod gives a remainder with the sign of x.
bool real_binop(char op, double x, double y, Value& out, std::string& err) {
    switch (op) {
        case '+': out = make_real(x + y); return true;
        case '-': out = make_real(x - y); return true;
        case '*': out = make_real(x * y); return true;
        case '/':
            if (y == 0.0) return fail(err, "division by zero");
            out = make_real(x / y);
            return true;
        default:  // '%'
            if (y == 0.0) return fail(err, "modulo by zero");
            out = make_real(std::fmod(x, y));
            return true;
    }
}

double as_real(const Value& v) {
    if (v.tag == ValueTag::Real) return v.payload.r;
    return decimal_to_real(v);
}

// The gcd of the magnitudes, so signs play no part. With one argument zero it is the other's
// magnitude, which lets a zero numerator cancel a whole denominator.
i128 abs_gcd(i128 a, i128 b) { return gcd_i128(a, b); }

// Drops K trailing zero digits of x at a time while at least `least` places
// stay.
template <int K>
inline void strip_zeros_by(int64_t& x, int32_t& places, int32_t least) {
    constexpr int64_t p = K == 8 ? 100000000 : K == 4 ? 10000 : K == 2 ? 100 : 10;
    // A zero x passes the remainder test at every step, so it is the limit on places that ends the
    // loop for it.
    while (places - K >= least && x % p == 0) {
        x /= p;
        places -= K;
    }
}

// A quotient's trailing zeros down to `least` places, in 64-bit steps of
// eight, four, two and one digits (the digit-by-digit loop took most of a
// division's time).
inline void strip_zeros64(i128& q, int32_t& places, int32_t least) {
    // The caller checks fits64(q) first, or this cast would lose digits. For 10 / 8, q is
    // 1250000000000 at 12 places: the step of eight leaves 12500 at 4, the step of two leaves 125
    // at 2, and the last digit 5 stops it at 1.25.
    int64_t x = static_cast<int64_t>(q);
    strip_zeros_by<8>(x, places, least);
    strip_zeros_by<4>(x, places, least);
    strip_zeros_by<2>(x, places, least);
    strip_zeros_by<1>(x, places, least);
    q = x;
}

}  // namespace

// ---- fractions ----

void set_fraction(Value& out, i128 num, i128 den, int32_t places) {
    // The sign is moved to the numerator, so a stored denominator is positive, as fraction_compare
    // requires. den must not be the smallest 128-bit value, which has no positive counterpart;
    // fraction_binop and fixed_divide rule it out before calling.
    if (den < 0) {
        num = -num;
        den = -den;
    }
    i128 g = abs_gcd(num, den);
    if (g > 1) {
        i128 unused;
        num = sdivmod_i128(num, g, unused);
        den = sdivmod_i128(den, g, unused);
    }
    // A reduced fraction ends in decimal digits exactly when its denominator has no prime factors
    // but 2 and 5. The twos are counted in one step from the trailing zero bits, the fives by
    // repeated division, and whatever is left in rest decides.
    u128 rest = static_cast<u128>(den);
    int k2 = 0;
    if (rest != 0) {
        uint64_t low = static_cast<uint64_t>(rest);
        k2 = low != 0 ? __builtin_ctzll(low) : 64 + __builtin_ctzll(static_cast<uint64_t>(rest >> 64));
        rest >>= k2;
    }
    int k5 = 0;
    // Wide 128-bit divisions run only while the value needs them; the loop after this one finishes
    // the fives in 64 bits.
    while (rest > UINT64_MAX && rest % 5 == 0) {
        rest /= 5;
        ++k5;
    }
    if (rest <= UINT64_MAX) {
        uint64_t r64 = static_cast<uint64_t>(rest);
        // The test for zero keeps a zero denominator from looping forever, as 0 % 5 is 0 too.
        while (r64 != 0 && r64 % 5 == 0) {
            r64 /= 5;
            ++k5;
        }
        rest = r64;
    }
    if (rest == 1) {
        // The larger count is the number of places needed. For 7/40, 40 is 2^3 * 5, so m is 3,
        // 10^3 / 40 is exactly 25, and 7 * 25 gives 175 at 3 places, or 0.175.
        int m = k2 > k5 ? k2 : k5;
        i128 c;
        if (m <= 30 && !mul_overflows_i128(num, pow10_i128(m) / den, c)) return set_decimal(out, c, m);
        // The value terminates, but needs more than 30 places or a coefficient beyond 128 bits, so
        // it is rounded to fixed point.
        out = fraction_to_fixed(num, den);
        return;
    }
    // Up to this bound the exact fraction is kept, and places only says how many digits it shows,
    // held within 12..30. Larger denominators give up exactness for a rounded fixed-point value.
    if (den <= pow10_i128(36)) {
        int32_t p = places < 12 ? 12 : (places > 30 ? 30 : places);
        return set_decimal_value(out, num, p, den);
    }
    out = fraction_to_fixed(num, den);
}

Value make_fraction(i128 num, i128 den, int32_t places) {
    Value v;
    set_fraction(v, num, den, places);
    return v;
}

namespace {

int32_t decimal_places_of(const Value& v) {
    const DecimalObj* d = decimal_obj(v);
    return d ? d->places : 0;
}

// The fixed-point fallback when exact fraction arithmetic leaves 128 bits.
bool fraction_fallback(char op, i128 na, i128 da, i128 nb, i128 db, Value& out, std::string& err) {
    // Both operands become fixed point, so decimal_binop does not come back to fraction_binop for
    // '+', '-' or '*'. Division goes through the reciprocal db / nb for the same reason, and needs
    // nb to be nonzero, which the '/' case has checked. The result may be rounded.
    Value fa = fraction_to_fixed(na, da);
    if (op == '/') return decimal_binop('*', fa, fraction_to_fixed(db, nb), out, err);
    return decimal_binop(op, fa, fraction_to_fixed(nb, db), out, err);
}

}  // namespace

bool fraction_binop(char op, const Value& a, const Value& b, Value& out, std::string& err) {
    i128 na, da, nb, db;
    if (!fraction_parts(a, na, da) || !fraction_parts(b, nb, db))
        return fail(err, "cannot mix a decimal with that");
    // Places do not affect the exact result; they only set how many digits a resulting fraction
    // shows. An int counts as 0 places.
    int32_t pa = decimal_places_of(a), pb = decimal_places_of(b);
    int32_t P = pa > pb ? pa : pb;
    i128 num, den;
    switch (op) {
        case '+':
        case '-': {
            // Working over the least common denominator keeps the products small. For 1/6 + 1/4, g
            // is 2, den is 3 * 4 = 12, and the numerators 1 * 2 and 1 * 3 add up to 5, giving
            // 5/12.
            i128 g = abs_gcd(da, db);
            i128 t1, t2;
            if (mul_overflows_i128(da / g, db, den) || mul_overflows_i128(na, db / g, t1) ||
                mul_overflows_i128(nb, da / g, t2) ||
                (op == '+' ? add_overflows_i128(t1, t2, num) : sub_overflows_i128(t1, t2, num)))
                return fraction_fallback(op, na, da, nb, db, out, err);
            break;
        }
        case '*': {
            // Common factors are cancelled crosswise before multiplying, so a product overflows
            // only if its reduced form does. For 4/9 * 3/8, g1 is 4 and g2 is 3, leaving 1 * 1
            // over 3 * 2, or 1/6.
            i128 g1 = abs_gcd(na, db), g2 = abs_gcd(nb, da);
            if (mul_overflows_i128(na / g1, nb / g2, num) || mul_overflows_i128(da / g2, db / g1, den))
                return fraction_fallback(op, na, da, nb, db, out, err);
            break;
        }
        case '/': {
            if (nb == 0) return fail(err, "division by zero");
            // This is multiplication by the reciprocal with the same cancelling first. A negative
            // nb makes den negative here, and set_fraction moves the sign back to the numerator.
            i128 g1 = abs_gcd(na, nb), g2 = abs_gcd(da, db);
            if (mul_overflows_i128(na / g1, db / g2, num) || mul_overflows_i128(da / g2, nb / g1, den))
                return fraction_fallback(op, na, da, nb, db, out, err);
            break;
        }
        case '%': {
            if (nb == 0) return fail(err, "modulo by zero");
            // The remainder is a - t * b, with t the quotient cut toward zero, so it takes the
            // sign of a. For 7/3 % 1/2 the quotient is 14/3, t is 4, and 7/3 - 2 leaves 1/3.
            // Intermediate results go into locals because a and b are read again afterwards.
            Value q;
            if (!fraction_binop('/', a, b, q, err)) return false;
            i128 t = 0;
            const DecimalObj* qd = decimal_obj(q);
            // The quotient may come back as a fraction or, when it terminates, as fixed point, and
            // each form is truncated in its own way.
            if (qd->denominator != 0) {
                t = qd->coefficient / qd->denominator;
            } else {
                t = qd->places > 38 ? 0 : qd->coefficient / pow10_i128(qd->places);
            }
            Value prod;
            if (!fraction_binop('*', make_decimal(t, 0), b, prod, err)) return false;
            return fraction_binop('-', a, prod, out, err);
        }
        default:
            return fail(err, "unknown decimal operator");
    }
    // set_fraction would have to negate this denominator, which does not fit in 128 bits.
    if (den == kI128Min) return fraction_fallback(op, na, da, nb, db, out, err);
    set_fraction(out, num, den, P);
    return true;
}

int fraction_compare(i128 na, i128 da, i128 nb, i128 db) {
    // Differing signs settle the order without any multiplication. With equal signs only
    // magnitudes are compared, and the result is turned round for negatives: for -1/2 and -1/3, 1
    // * 3 against 1 * 2 gives 1, and times -1 that is -1.
    int sa = na < 0 ? -1 : (na > 0 ? 1 : 0);
    int sb = nb < 0 ? -1 : (nb > 0 ? 1 : 0);
    if (sa != sb) return sa < sb ? -1 : 1;
    if (sa == 0) return 0;
    // Cross products in 256 bits are always exact.
    int c = compare_products_u128(abs_u128(na), abs_u128(db), abs_u128(nb), abs_u128(da));
    return c * sa;
}

// ---- fixed point ----

namespace {

// A / B of two fixed-point operands (B not zero): at least 12 places, exact
// when it ends within them (trailing zeros dropped down to the operands'
// places), else the reduced fraction. False, out untouched, when the
// numbers leave 128 bits and the fraction arithmetic has to take over.
bool fixed_divide(i128 A, int32_t pa, i128 B, int32_t pb, Value& out) {
    const int32_t pmax = pa > pb ? pa : pb;
    int32_t t = pmax > 12 ? pmax : 12;
    // The quotient at t places is A * 10^(t + pb - pa) / B, and e is never negative because t is
    // at least pa. For 1.5 / 0.25, t is 12 and e is 13, so 15 * 10^13 / 25 is 6 * 10^12, which is
    // stripped to 600 at 2 places, or 6.00.
    const int32_t e = t + pb - pa;
    // Scaling is done on a copy, since the fraction attempt further down needs A as it was.
    i128 scaled = A;
    // The smallest value divided by -1 is the one quotient that does not fit in 128 bits, so it is
    // kept away from the division.
    if (e <= 38 && rescale(scaled, 0, e) && !(scaled == kI128Min && B == -1)) {
        i128 rem;
        i128 q = sdivmod_i128(scaled, B, rem);
        if (rem == 0) {
            if (fits64(q)) strip_zeros64(q, t, pmax);
            // Does the stripping for quotients wider than 64 bits. After strip_zeros64 it stops at
            // once, either at pmax or at the first nonzero digit.
            while (t > pmax) {
                i128 digit;
                i128 next = sdivmod_i128(q, 10, digit);
                if (digit != 0) break;
                q = next;
                --t;
            }
            set_decimal(out, q, t);
            return true;
        }
    }
    // A·10^pb over B·10^pa, reduced once by make_fraction.
    i128 num = A, den = B;
    // Reached when the division leaves a remainder, as 1 / 3 does, or when scaling overflowed. The
    // two scalings here are smaller than e can be, so they may still fit.
    if (rescale(num, 0, pb) && rescale(den, 0, pa) && den != kI128Min) {
        set_fraction(out, num, den, pmax);
        return true;
    }
    return false;
}

// The exact part of a fixed-point decimal or an int, for the quick path.
inline bool quick_parts(const Value& v, i128& c, int32_t& p) {
    if (v.tag == ValueTag::Int) {
        c = v.payload.i;
        p = 0;
        return true;
    }
    // Unlike fixed_parts this refuses a fraction, because the quick path runs before anything has
    // checked for one.
    const DecimalObj* d = decimal_obj(v);
    if (d == nullptr || d->denominator != 0) return false;
    c = d->coefficient;
    p = d->places;
    return true;
}

// Sums, differences and products of two fixed-point operands whose result
// needs no rounding and cannot overflow (products of any size that fit),
// and their quotients, in a small function of its own (the general one
// saves and restores more registers than these take to run).
// False, with out untouched, for everything else.
inline bool quick_binop(char op, const Value& a, const Value& b, Value& out) {
    i128 A, B;
    int32_t pa, pb;
    if (!quick_parts(a, A, pa) || !quick_parts(b, B, pb)) return false;
    const bool small = fits64(A) && fits64(B);
    if (op == '*') {
        // More than 30 places would need rounding, which is left to the general path.
        if (pa + pb > 30) return false;
        i128 r;
        if (small)
            r = A * B;  // at most 2^126 in magnitude
        else if (mul_overflows_i128(A, B, r))
            return false;  // the general path reports it
        set_decimal(out, r, pa + pb);
        return true;
    }
    if (!small) return false;
    // A zero divisor gives false instead of an error: this function has no err, and the general
    // path writes the message.
    if (op == '/') return B != 0 && fixed_divide(A, pa, B, pb, out);
    if (op != '+' && op != '-') return false;
    // The side with fewer places takes the other's: 10^19 times a 64-bit
    // value and a 64-bit value still sum inside 127 bits.
    const int32_t P = pa > pb ? pa : pb;
    if (P - pa > 19 || P - pb > 19) return false;
    A *= pow10_i128(P - pa);
    B *= pow10_i128(P - pb);
    set_decimal(out, op == '+' ? A + B : A - B, P);
    return true;
}

}  // namespace

bool decimal_binop(char op, const Value& a, const Value& b, Value& out, std::string& err) {
    // Reals, fractions, '%' and all error cases fail here with out untouched, and are then worked
    // out from the start by the general function.
    if (quick_binop(op, a, b, out)) return true;
    return decimal_binop_general(op, a, b, out, err);
}

bool decimal_binop_general(char op, const Value& a, const Value& b, Value& out, std::string& err) {
    const bool is_op = is_binop(op);
    // Reals are handled before fractions, so a fraction combined with a real gives a real instead
    // of reaching fraction_parts.
    if (is_op) {
        if ((a.tag == ValueTag::Real && b.is_number()) ||
            (b.tag == ValueTag::Real && (a.tag == ValueTag::Int || a.tag == ValueTag::Decimal)))
            return real_binop(op, as_real(a), as_real(b), out, err);
    }
    if (is_fraction(a) || is_fraction(b)) return fraction_binop(op, a, b, out, err);
    i128 A, B;
    int32_t pa, pb;
    if (!fixed_parts(a, A, pa) || !fixed_parts(b, B, pb)) {
        // Names the operand at fault: b when a is an exact number, otherwise a.
        const Value& other = is_exact_number(a) ? b : a;
        err = "cannot mix a decimal with a ";
        err += decimal_type_word(other);
        err += " (use decimal(x) to make it exact)";
        return false;
    }
    switch (op) {
        case '+':
        case '-': {
            int32_t P = pa > pb ? pa : pb;
            if (!rescale(A, pa, P) || !rescale(B, pb, P)) return fail(err, kDecimalOverflow);
            i128 r;
            if (op == '+' ? add_overflows_i128(A, B, r) : sub_overflows_i128(A, B, r))
                return fail(err, kDecimalOverflow);
            set_decimal(out, r, P);
            return true;
        }
        case '*': {
            i128 r;
            if (fits64(A) && fits64(B))
                r = A * B;  // at most 2^126 in magnitude
            else if (mul_overflows_i128(A, B, r))
                return fail(err, kDecimalOverflow);
            // Each operand has at most 30 places, so P is at most 60 and the power of ten used for
            // rounding is at most 10^30.
            int32_t P = pa + pb;
            if (P > 30) {
                // One rounding of all the dropped places.
                r = div_round_half_away(r, pow10_i128(P - 30));
                P = 30;
            }
            set_decimal(out, r, P);
            return true;
        }
        case '/': {
            if (B == 0) return fail(err, "division by zero");
            if (fixed_divide(A, pa, B, pb, out)) return true;
            // Overflow in fixed_divide is not final: fraction_binop cancels common factors before
            // it multiplies, and has a rounded fallback of its own.
            return fraction_binop('/', a, b, out, err);
        }
        case '%': {
            if (B == 0) return fail(err, "modulo by zero");
            int32_t P = pa > pb ? pa : pb;
            if (!rescale(A, pa, P) || !rescale(B, pb, P)) return fail(err, kDecimalOverflow);
            i128 rem = 0;
            // Any remainder by -1 is 0, so the division is skipped; the smallest value over -1
            // would overflow. Otherwise both sides share P places and the remainder has them too:
            // 7.5 % 2 is 75 % 20 = 15 at one place, or 1.5.
            if (B != -1) (void)sdivmod_i128(A, B, rem);
            set_decimal(out, rem, P);
            return true;
        }
        default:
            return fail(err, "unknown decimal operator");
    }
}

int decimal_compare(const Value& a, const Value& b) {
    if (is_fraction(a) || is_fraction(b)) {
        // An operand that is not a number is compared as 0/1, matching the zero used on the
        // fixed-point path below.
        i128 na = 0, da = 1, nb = 0, db = 1;
        if (!fraction_parts(a, na, da)) {
            na = 0;
            da = 1;
        }
        if (!fraction_parts(b, nb, db)) {
            nb = 0;
            db = 1;
        }
        return fraction_compare(na, da, nb, db);
    }
    i128 A = 0, B = 0;
    int32_t pa = 0, pb = 0;
    if (!exact_parts(a, A, pa)) {
        A = 0;
        pa = 0;
    }
    if (!exact_parts(b, B, pb)) {
        B = 0;
        pb = 0;
    }
    // When scaling overflows, the scaled side is the larger in magnitude.
    if (pa < pb) {
        // The sign is read before scaling because a failed rescale may leave A overwritten.
        bool negative = A < 0;
        if (!rescale(A, pa, pb)) return negative ? -1 : 1;
    } else if (pb < pa) {
        bool negative = B < 0;
        if (!rescale(B, pb, pa)) return negative ? 1 : -1;
    }
    return A < B ? -1 : (A > B ? 1 : 0);
}

bool decimal_negate(const Value& v, Value& out, std::string& err) {
    if (v.tag == ValueTag::Int) {
        // Widening comes before the minus sign, since the smallest 64-bit int has no 64-bit
        // negation.
        set_decimal(out, -static_cast<i128>(v.payload.i), 0);
        return true;
    }
    const DecimalObj* d = decimal_obj(v);
    if (!d) {
        set_decimal(out, 0, 0);
        return true;
    }
    // The one coefficient whose negation leaves the range.
    if (d->coefficient == kI128Min) return fail(err, kDecimalOverflow);
    if (d->denominator != 0)
        set_decimal_value(out, -d->coefficient, d->places, d->denominator);
    else
        set_decimal(out, -d->coefficient, d->places);
    return true;
}

// ---- numbers of any kind ----

bool number_binop(char op, const Value& a, const Value& b, Value& out, std::string& err) {
    if (!a.is_number() || !b.is_number()) {
        err = "wants numbers, got a ";
        err += decimal_type_word(a.is_number() ? b : a);
        return false;
    }
    if (a.tag == ValueTag::Int && b.tag == ValueTag::Int) {
        int64_t x = a.payload.i, y = b.payload.i, r;
        switch (op) {
            case '%':
                if (y == 0) return fail(err, "modulo by zero");
                // x % -1 is 0 for every x, and computing it for the smallest int would overflow in
                // the division behind it.
                out = make_int(y == -1 ? 0 : x % y);
                return true;
            case '+':
                // On overflow the result changes type instead of wrapping: 9223372036854775807 + 1
                // becomes the decimal 9223372036854775808.
                if (__builtin_add_overflow(x, y, &r)) return decimal_binop(op, a, b, out, err);
                out = make_int(r);
                return true;
            case '-':
                if (__builtin_sub_overflow(x, y, &r)) return decimal_binop(op, a, b, out, err);
                out = make_int(r);
                return true;
            case '*':
                if (__builtin_mul_overflow(x, y, &r)) return decimal_binop(op, a, b, out, err);
                out = make_int(r);
                return true;
            case '/':
                // Division of two ints gives a decimal even when it comes out whole: 1 / 2 is 0.5
                // and 6 / 3 is the decimal 2.
                return decimal_binop(op, a, b, out, err);
            default:
                return fail(err, "unknown operator");
        }
    }
    if (a.tag == ValueTag::Real && b.tag == ValueTag::Real && is_binop(op))
        return real_binop(op, a.payload.r, b.payload.r, out, err);
    return decimal_binop(op, a, b, out, err);
}

bool decimal_pow(const Value& base, const Value& exponent, Value& out, std::string& err) {
    // An exact base with a whole exponent in this range is multiplied out, and an overflow there
    // is returned as an error, not retried with reals. Everything else goes to std::pow.
    if (is_exact_number(base) && exponent.tag == ValueTag::Int && exponent.payload.i >= -1000 &&
        exponent.payload.i <= 1000) {
        int64_t e = exponent.payload.i < 0 ? -exponent.payload.i : exponent.payload.i;
        Value r = make_int(1);
        Value q = base;
        // Squares q once for each bit of e and multiplies it into r where the bit is set: for e =
        // 5, r takes q and then q^4. An exponent of 0 skips the loop and gives the int 1, even for
        // base 0.
        while (e >= 1) {
            if (e & 1) {
                Value t;
                if (!number_binop('*', r, q, t, err)) return false;
                r = std::move(t);
            }
            // Leaves before a last squaring that nothing would use, and whose overflow would fail
            // a power that fits.
            if (e < 2) break;
            Value t;
            if (!number_binop('*', q, q, t, err)) return false;
            q = std::move(t);
            e /= 2;
        }
        // Negative powers are the reciprocal of the positive one: 2 to the -2 is 1 / 4, or 0.25. A
        // zero base ends in the "division by zero" error here.
        if (exponent.payload.i < 0) return number_binop('/', make_int(1), r, out, err);
        out = std::move(r);
        return true;
    }
    auto real_of = [](const Value& v) {
        if (v.tag == ValueTag::Int) return static_cast<double>(v.payload.i);
        if (v.tag == ValueTag::Real) return v.payload.r;
        return decimal_to_real(v);
    };
    out = make_real(std::pow(real_of(base), real_of(exponent)));
    return true;
}

bool to_decimal(const Value& v, Value& out, std::string& err) {
    // A decimal passes through as it is, so a fraction stays a fraction.
    if (v.tag == ValueTag::Decimal && v.object) {
        out = v;
        return true;
    }
    if (v.tag == ValueTag::Int) {
        set_decimal(out, v.payload.i, 0);
        return true;
    }
    i128 c;
    int32_t p;
    if (!number_parts(v, c, p, err)) return false;
    // A small real can need more places than a decimal holds: 1e-40 has coefficient 1 and 40
    // places, and so goes on to the rounding below.
    if (p <= 30) {
        set_decimal(out, c, p);
        return true;
    }
    Value r;
    if (!round_decimal(v, 30, ROUND_HALF_UP, r, err)) return false;
    const DecimalObj* d = decimal_obj(r);
    c = d->coefficient;
    p = d->places;
    // round_decimal gives the full 30 places, so the padding zeros are taken off again. A value
    // rounded to zero, such as 1e-40, ends as 0 with no places.
    while (p > 0 && c % 10 == 0) {
        c /= 10;
        --p;
    }
    set_decimal(out, c, p);
    return true;
}

}  // namespace ovex::userland::velth
