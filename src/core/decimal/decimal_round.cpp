// Rounding any number to a number of places with one of the seven modes.
#include <cstring>

#include "core/decimal/decimal.h"
#include "core/decimal/decimal_kernel.h"

namespace ovex::userland::velth {

namespace {

inline bool fail(std::string& err, const char* msg) {
    err = msg;
    return false;
}

// num / den rounded by `mode` to a whole multiple of 10^c (c 1..38). Works
// on the quotient in two steps, so den * 10^c never has to fit anywhere:
// q1 = |num| / den with rest r1, then q1 / 10^c with rest r2; the dropped
// part is (r2 + r1/den) / 10^c, compared with one half through r2 alone.
bool round_fraction_left(i128 num, i128 den, int c, int mode, i128& out) {
    bool negative = num < 0;
    u128 m = abs_u128(num), d = static_cast<u128>(den);
    u128 r1 = 0;
    u128 q1 = udivmod_u128(m, d, r1);
    u128 scale = pow10_u128(c);
    u128 r2 = 0;
    u128 q2 = udivmod_u128(q1, scale, r2);
    if (r1 != 0 || r2 != 0) {
        u128 half = scale / 2;  // 10^c is even
        int half_cmp = r2 > half ? 1 : (r2 < half ? -1 : (r1 != 0 ? 1 : 0));
        if (round_steps_away(q2, half_cmp, negative, mode)) ++q2;
    }
    if (q2 > static_cast<u128>(kI128Max) / scale) return false;
    u128 mag = q2 * scale;
    out = negative ? -static_cast<i128>(mag) : static_cast<i128>(mag);
    return true;
}

}  // namespace

bool round_decimal(const Value& v, int32_t places, int mode, Value& out, std::string& err) {
    if (places > 30) return fail(err, "rounds to at most 30 places");
    if (places < -38) return fail(err, "rounds to at most 38 places left of the point");
    const int32_t c = -places;
    const int32_t f = places > 0 ? places : 0;

    if (const DecimalObj* fr = decimal_obj(v); fr && fr->denominator != 0) {
        i128 num = fr->coefficient, den = fr->denominator;
        if (den < 0) {
            num = -num;
            den = -den;
        }
        i128 r;
        if (places >= 0) {
            if (!div_to_places(num, den, places, mode, r)) return fail(err, kDecimalOverflow);
        } else {
            if (!round_fraction_left(num, den, c, mode, r)) return fail(err, kDecimalOverflow);
        }
        set_decimal(out, r, f);
        return true;
    }

    i128 d;
    int32_t e;
    if (!number_parts(v, d, e, err)) return false;
    if (v.tag == ValueTag::Real) {
        // A real is taken at 15 significant digits, so the noise digits of
        // its shortest text do not decide the rounding.
        int i = digit_count_i128(d);
        if (i >= 16) {
            d = div_round(d, pow10_i128(i - 15), ROUND_HALF_UP);
            e = e - i + 15;
            if (e < 0) {
                if (mul_overflows_i128(d, pow10_i128(-e), d)) return fail(err, kDecimalOverflow);
                e = 0;
            }
        }
    }
    if (places < e) {
        int64_t k = static_cast<int64_t>(e) - places;
        if (k <= 38)
            d = div_round(d, pow10_i128(static_cast<int>(k)), mode);
        else
            d = div_round(d, 1, mode, true);
        if (places < 0 && mul_overflows_i128(d, pow10_i128(c), d)) return fail(err, kDecimalOverflow);
    } else if (f > e) {
        if (f - e > 38 ? d != 0 : mul_overflows_i128(d, pow10_i128(f - e), d))
            return fail(err, kDecimalOverflow);
    }
    set_decimal(out, d, f);
    return true;
}

bool parse_rounding_mode(std::string_view text, int& mode) {
    static constexpr const char* kNames[] = {"half_up", "half_even", "half_down", "up",
                                             "down",    "floor",     "ceil"};
    for (int i = 0; i < 7; ++i) {
        if (text == kNames[i]) {
            mode = i;
            return true;
        }
    }
    return false;
}

}  // namespace ovex::userland::velth
