// Exact decimal numbers: the heap object of a decimal Value, making and
// reading decimals, decimal text, arithmetic, comparison, fractions and
// rounding.
//
// A decimal is fixed point (denominator 0: coefficient / 10^places, places
// 0..30) or an exact reduced fraction (coefficient / denominator) that shows
// 12..30 places when written. Errors are bare messages in `err`; callers put
// their own prefix in front.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/value/value.h"
#include "core/decimal/int128.h"

namespace ovex::userland::velth {

struct DecimalObj final : Obj {
    i128 coefficient = 0;  // all digits (fixed point) or the numerator (fraction)
    int32_t places = 0;    // digits after the point, or the places a fraction shows
    i128 denominator = 0;  // 0 for fixed point

    DecimalObj() : Obj(ValueTag::Decimal) {}
    DecimalObj(i128 c, int32_t p, i128 d = 0)
        : Obj(ValueTag::Decimal), coefficient(c), places(p), denominator(d) {}
};

// The object of a decimal value; null for any other value.
inline const DecimalObj* decimal_obj(const Value& v) {
    if (v.tag != ValueTag::Decimal || !v.object) return nullptr;
    return static_cast<const DecimalObj*>(v.object.get());
}
inline bool is_fraction(const Value& v) {
    const DecimalObj* d = decimal_obj(v);
    return d && d->denominator != 0;
}
// An int or a decimal.
inline bool is_exact_number(const Value& v) {
    return v.tag == ValueTag::Int || decimal_obj(v) != nullptr;
}

// ---- makers and conversions ----

// Fixed point; places are not checked (callers pass 0..30).
Value make_decimal(i128 coefficient, int32_t places);
Value decimal_from_int(int64_t v);
inline void decimal_from_int(Value& out, int64_t v) { out = decimal_from_int(v); }

// Reads decimal text: spaces and tabs around, an optional sign, digits with
// at most one point, an optional exponent. More than 30 places are rounded
// to 30 (half away from zero).
bool parse_decimal(std::string_view text, Value& out, std::string& err);

// Text with the value's own places, never an exponent; an int gives its
// digits, any other value "?".
std::string decimal_to_text(const Value& v);
// The double nearest the value (int or decimal); 0.0 for anything else.
double decimal_to_real(const Value& v);
// Truncated toward zero and saturated at the 64-bit bounds; an int passes
// through; anything else gives 0.
int64_t decimal_to_int(const Value& v);
// Truncated toward zero; false when not an int or decimal, or out of range.
bool decimal_to_int_checked(const Value& v, int64_t& out);

// Coefficient and places of an int or decimal (a fraction is first made
// fixed point). False, outputs untouched, for anything else.
bool exact_parts(const Value& v, i128& coefficient, int32_t& places);
// Numerator and denominator of an int or decimal.
bool fraction_parts(const Value& v, i128& num, i128& den);
// exact_parts, and also a finite real through real_to_parts.
bool number_parts(const Value& v, i128& coefficient, int32_t& places, std::string& err);
// The shortest round-trip digits of a finite real as coefficient and places
// (places may exceed 30 here).
bool real_to_parts(double x, i128& coefficient, int32_t& places, std::string& err);
// num / den as fixed point of at most 30 places, rounded half up, trailing
// zeros removed.
Value fraction_to_fixed(i128 num, i128 den);

// ---- arithmetic and comparison ----

// op is '+', '-', '*', '/' or '%'. A real operand gives a real result;
// otherwise the result is an exact decimal.
bool decimal_binop(char op, const Value& a, const Value& b, Value& out, std::string& err);
// The exact operation on two exact numbers taken as fractions.
bool fraction_binop(char op, const Value& a, const Value& b, Value& out, std::string& err);
// num / den reduced: a fraction, or fixed point when it terminates or the
// denominator is too large.
Value make_fraction(i128 num, i128 den, int32_t places);
// -1, 0 or 1 by exact value; a non-number counts as zero.
int decimal_compare(const Value& a, const Value& b);
// Denominators positive.
int fraction_compare(i128 na, i128 da, i128 nb, i128 db);
// Always true; an int becomes a decimal, a non-number gives the decimal 0.
bool decimal_negate(const Value& v, Value& out, std::string& err);
// Arithmetic on any two numbers: int op int stays int while it fits.
bool number_binop(char op, const Value& a, const Value& b, Value& out, std::string& err);
// Exact whole powers (exponent -1000..1000) of an exact base, else the real pow.
bool decimal_pow(const Value& base, const Value& exponent, Value& out, std::string& err);
// A decimal from an int, real or decimal.
bool to_decimal(const Value& v, Value& out, std::string& err);

// ---- rounding ----

// Rounds any number to `places` (-38..30) with `mode`; the result is fixed
// point with max(places, 0) places.
bool round_decimal(const Value& v, int32_t places, int mode, Value& out, std::string& err);
// "half_up" 0, "half_even" 1, "half_down" 2, "up" 3, "down" 4, "floor" 5,
// "ceil" 6; false for any other text.
bool parse_rounding_mode(std::string_view text, int& mode);

}  // namespace ovex::userland::velth
