// Signed 128-bit integer kernel of the exact decimals: overflow-checked sum
// and product, powers of ten, rounded division and digit text. Nothing here
// knows about script values.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace ovex::userland::velth {

__extension__ typedef __int128 i128;
__extension__ typedef unsigned __int128 u128;

inline constexpr i128 kI128Max = static_cast<i128>(~static_cast<u128>(0) >> 1);
inline constexpr i128 kI128Min = -kI128Max - 1;

// The one message every decimal operation gives when a coefficient leaves
// the 128-bit range.
inline constexpr const char* kDecimalOverflow = "decimal overflow (more than 38 digits)";

// Rounding modes, numbered as every decimal operation and the round builtin
// take them. A number outside 0..6 rounds toward zero.
enum RoundingMode : int {
    ROUND_HALF_UP = 0,    // nearest, half away from zero (the default)
    ROUND_HALF_EVEN = 1,  // nearest, half to the even last digit
    ROUND_HALF_DOWN = 2,  // nearest, half toward zero
    ROUND_UP = 3,         // away from zero
    ROUND_DOWN = 4,       // toward zero
    ROUND_FLOOR = 5,      // toward negative infinity
    ROUND_CEIL = 6,       // toward positive infinity
};

// Wrapped sum / product in `out`; true when the exact result does not fit.
inline bool add_overflows_i128(i128 a, i128 b, i128& out) { return __builtin_add_overflow(a, b, &out); }
inline bool sub_overflows_i128(i128 a, i128 b, i128& out) { return __builtin_sub_overflow(a, b, &out); }
inline bool mul_overflows_i128(i128 a, i128 b, i128& out) { return __builtin_mul_overflow(a, b, &out); }

namespace detail {
struct Pow10Table {
    u128 v[39];
    constexpr Pow10Table() : v{} {
        v[0] = 1;
        for (int i = 1; i < 39; ++i) v[i] = v[i - 1] * 10;
    }
};
inline constexpr Pow10Table kPow10{};
}  // namespace detail

// 10^n for n from 0 to 38 (10^38 still fits in 128 signed bits).
inline i128 pow10_i128(int n) { return static_cast<i128>(detail::kPow10.v[n]); }
inline u128 pow10_u128(int n) { return detail::kPow10.v[n]; }

// |v| as an unsigned number; exact for the smallest value too.
inline u128 abs_u128(i128 v) { return v < 0 ? static_cast<u128>(0) - static_cast<u128>(v) : static_cast<u128>(v); }

// Number of decimal digits of |v| (0 has one digit).
int digit_count_u128(u128 v);
inline int digit_count_i128(i128 v) { return digit_count_u128(abs_u128(v)); }

// a / b rounded to the nearest integer, exactly half way away from zero.
i128 div_round_half_away(i128 a, i128 b);

// a / b rounded by `mode`. With `quotient_zero` the caller knows |a| < |b|
// (even much smaller than half of it): the quotient is 0 and the remainder
// counts as below half but not zero.
i128 div_round(i128 a, i128 b, int mode, bool quotient_zero = false);

// The coefficient of num / den with `p` places (0..30), rounded by `mode`;
// den must be positive. False when that coefficient does not fit.
bool div_to_places(i128 num, i128 den, int p, int mode, i128& out);

// Greatest common divisor of |a| and |b| (gcd(0, n) = |n|).
i128 gcd_i128(i128 a, i128 b);
u128 gcd_u128(u128 a, u128 b);

// Writes the decimal digits of v so that they end just before `end`;
// returns where they start (at most 39 bytes are used).
char* write_digits_u128(char* end, u128 v);
// Exactly the n lowest decimal digits of x (zeros included) so that they end
// just before `end`; x keeps the digits above them. Returns where they start.
char* write_low_digits_u64(char* end, uint64_t& x, size_t n);
// Decimal digits of |v| appended to `out` (no sign).
void append_digits_u128(std::string& out, u128 v);
// Signed decimal text of v.
std::string i128_to_string(i128 v);

}  // namespace ovex::userland::velth
