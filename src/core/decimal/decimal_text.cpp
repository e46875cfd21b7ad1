// Making decimals, reading and writing decimal text, and the conversions to
// real, to int and to coefficient/places or numerator/denominator.
#include <charconv>
#include <cmath>
#include <cstring>
#include <memory>

#include "hal/number_text.h"
#include "core/decimal/decimal.h"
#include "core/decimal/decimal_kernel.h"

namespace ovex::userland::velth {

const char* decimal_type_word(const Value& v) { return type_name(v.tag); }

Value new_decimal_value(i128 coefficient, int32_t places, i128 denominator) {
    Value v;
    v.tag = ValueTag::Decimal;
    v.object = std::allocate_shared<DecimalObj>(decimal_detail::CachedAllocator<DecimalObj>(), coefficient, places,
                                                denominator);
    return v;
}

Value make_decimal(i128 coefficient, int32_t places) { return new_decimal_value(coefficient, places, 0); }

Value decimal_from_int(int64_t v) { return make_decimal(static_cast<i128>(v), 0); }

// ---- reading text ----

namespace {

inline bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool invalid_text(std::string_view text, std::string& err) {
    std::string msg(1, '\'');
    msg.append(text.data(), text.size());
    msg.append("' is not a decimal number");
    err = std::move(msg);
    return false;
}

bool overflow(std::string& err) {
    err = kDecimalOverflow;
    return false;
}

}  // namespace

bool parse_decimal(std::string_view text, Value& out, std::string& err) {
    size_t b = 0, e = text.size();
    while (b < e && (text[b] == ' ' || text[b] == '\t')) ++b;
    while (e > b && (text[e - 1] == ' ' || text[e - 1] == '\t')) --e;
    bool negative = false;
    if (b < e && (text[b] == '+' || text[b] == '-')) {
        negative = text[b] == '-';
        ++b;
    }
    // The common text: digits, at most one point, digits, nothing after,
    // 38 digits at most (so the coefficient cannot overflow) and 30 places
    // at most (so nothing is rounded). Its digits go into 64-bit words, 19
    // at a time, with no test per digit; any other text takes the general
    // reading below, which gives every error.
    {
        const char* s = text.data();
        size_t i = b;
        const size_t int_begin = i;
        while (i < e && is_digit(s[i])) ++i;
        const size_t int_end = i;
        size_t frac_begin = i, frac_end = i;
        if (i < e && s[i] == '.') {
            frac_begin = ++i;
            while (i < e && is_digit(s[i])) ++i;
            frac_end = i;
        }
        const size_t int_len = int_end - int_begin, frac_len = frac_end - frac_begin;
        const size_t total = int_len + frac_len;
        if (i == e && total > 0 && total <= 38 && frac_len <= 30) {
            u128 coef = 0;
            uint64_t word = 0;
            int in_word = 0;
            auto take = [&](size_t from, size_t to) {
                for (size_t k = from; k < to; ++k) {
                    word = word * 10 + static_cast<unsigned>(s[k] - '0');
                    if (++in_word == 19) {
                        coef = coef * pow10_u128(19) + word;
                        word = 0;
                        in_word = 0;
                    }
                }
            };
            take(int_begin, int_end);
            take(frac_begin, frac_end);
            coef = coef * pow10_u128(in_word) + word;
            const i128 c = static_cast<i128>(coef);
            set_decimal(out, negative ? -c : c, static_cast<int32_t>(frac_len));
            return true;
        }
    }
    // Digits collect in a 64-bit word while they safely can, then in 128 bits
    // with an overflow test on every step.
    uint64_t small = 0;
    i128 coef = 0;
    bool wide = false;
    bool any_digit = false, seen_point = false;
    int64_t fraction_digits = 0;
    size_t i = b;
    for (; i < e; ++i) {
        char c = text[i];
        if (is_digit(c)) {
            unsigned d = static_cast<unsigned>(c - '0');
            if (!wide) {
                if (small <= (UINT64_MAX - 9) / 10) {
                    small = small * 10 + d;
                } else {
                    wide = true;
                    coef = static_cast<i128>(small);
                }
            }
            if (wide && (mul_overflows_i128(coef, 10, coef) || add_overflows_i128(coef, d, coef)))
                return overflow(err);
            any_digit = true;
            if (seen_point) ++fraction_digits;
        } else if (c == '.') {
            if (seen_point) return invalid_text(text, err);
            seen_point = true;
        } else if (c == 'e' || c == 'E') {
            break;
        } else {
            return invalid_text(text, err);
        }
    }
    if (!any_digit) return invalid_text(text, err);
    if (!wide) coef = static_cast<i128>(small);
    int64_t exponent = 0;
    if (i < e) {
        ++i;  // the 'e'
        bool exp_negative = false;
        if (i < e && (text[i] == '+' || text[i] == '-')) {
            exp_negative = text[i] == '-';
            ++i;
        }
        if (i == e) return invalid_text(text, err);
        for (; i < e; ++i) {
            if (!is_digit(text[i]) || exponent > 1000) return invalid_text(text, err);
            exponent = exponent * 10 + (text[i] - '0');
        }
        if (exp_negative) exponent = -exponent;
    }
    int64_t places = fraction_digits - exponent;
    if (places < 0) {
        if (-places > 38) return overflow(err);
        if (mul_overflows_i128(coef, pow10_i128(static_cast<int>(-places)), coef)) return overflow(err);
        places = 0;
    }
    if (places > 30) {
        // One rounding of all the dropped digits together (rounding place by
        // place would round twice: 0.…0149 must give 1, not 2, in the last place).
        int64_t k = places - 30;
        coef = k <= 38 ? div_round_half_away(coef, pow10_i128(static_cast<int>(k))) : 0;
        places = 30;
    }
    if (negative) coef = -coef;
    set_decimal(out, coef, static_cast<int32_t>(places));
    return true;
}

// ---- writing text ----

namespace {

// |num| / den written with p places, rounded half up, with its sign. Works
// digit by digit, so no scaled coefficient has to fit in 128 bits.
std::string fraction_text(i128 num, i128 den, int p) {
    bool negative = (num < 0) != (den < 0);
    u128 m = abs_u128(num), d = abs_u128(den);
    u128 r = 0;
    u128 q0 = udivmod_u128(m, d, r);
    char frac[64];
    int n = 0;
    for (; n < p && n < 60; ++n) {
        unsigned digit;
        if (r <= (~static_cast<u128>(0)) / 10) {
            u128 t = r * 10;
            u128 dd = udivmod_u128(t, d, r);
            digit = static_cast<unsigned>(dd);
        } else {
            // Too large to scale by ten: count how often d is passed.
            u128 acc = 0;
            digit = 0;
            for (int k = 0; k < 10; ++k) {
                u128 room = d - r;
                if (acc >= room) {
                    acc -= room;
                    ++digit;
                } else {
                    acc += r;
                }
            }
            r = acc;
        }
        frac[n] = static_cast<char>('0' + digit);
    }
    if (r != 0 && r >= d - r) {
        int k = n - 1;
        while (k >= 0 && frac[k] == '9') frac[k--] = '0';
        if (k >= 0)
            ++frac[k];
        else
            ++q0;
    }
    bool zero = q0 == 0;
    for (int k = 0; k < n && zero; ++k) zero = frac[k] == '0';
    std::string s;
    if (negative && !zero) s.push_back('-');
    append_digits_u128(s, q0);
    if (n > 0) {
        s.push_back('.');
        s.append(frac, static_cast<size_t>(n));
    }
    return s;
}

std::string fixed_text(i128 c, int32_t p) {
    // Sign, up to 39 digits, the point and up to 30 leading zeros fit here.
    char buf[80];
    char* end = buf + sizeof buf;
    const u128 m = abs_u128(c);
    const size_t up = p > 0 ? static_cast<size_t>(p) : 0;
    char* d = end;
    if (m <= UINT64_MAX && up <= 40) {
        // The places (zeros included), the point, then the rest: the text
        // is made where it ends up, with no move for the point (a move reads
        // back bytes just written one or two at a time, which waits for those
        // stores).
        uint64_t x = static_cast<uint64_t>(m);
        if (up > 0) {
            d = write_low_digits_u64(d, x, up);
            *--d = '.';
        }
        d = write_digits_u128(d, x);
        if (c < 0) *--d = '-';
        return std::string(d, static_cast<size_t>(end - d));
    }
    if (up <= 19) {
        // The same over the low 19 digits, split off in one division.
        const u128 chunk = pow10_u128(19);
        const u128 high = m / chunk;
        uint64_t low = static_cast<uint64_t>(m - high * chunk);
        d = write_low_digits_u64(d, low, up);
        if (up > 0) *--d = '.';
        d = write_low_digits_u64(d, low, 19 - up);
        d = write_digits_u128(d, high);
        if (c < 0) *--d = '-';
        return std::string(d, static_cast<size_t>(end - d));
    }
    d = write_digits_u128(end, m);
    size_t nd = static_cast<size_t>(end - d);
    if (up > 40) {
        // Beyond what any maker gives; written the plain way.
        std::string digits(d, nd);
        if (digits.size() <= up) digits.insert(0, up + 1 - digits.size(), '0');
        digits.insert(digits.size() - up, 1, '.');
        if (c < 0) digits.insert(0, 1, '-');
        return digits;
    }
    if (up > 0) {
        // Move the last `up` digits one to the right for the point, padding
        // with zeros so at least one digit stands before it.
        while (nd <= up) {
            *--d = '0';
            ++nd;
        }
        char* point = end - up - 1;
        std::memmove(d - 1, d, static_cast<size_t>(point + 1 - d));
        --d;
        *point = '.';
    }
    if (c < 0) *--d = '-';
    return std::string(d, static_cast<size_t>(end - d));
}

}  // namespace

std::string decimal_to_text(const Value& v) {
    if (v.tag == ValueTag::Int) return std::to_string(v.payload.i);
    const DecimalObj* d = decimal_obj(v);
    if (!d) return "?";
    if (d->denominator != 0) return fraction_text(d->coefficient, d->denominator, d->places);
    return fixed_text(d->coefficient, d->places);
}

// ---- conversions ----

namespace {

constexpr double kExactPow10[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                  1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                  1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

double text_to_real(const std::string& s) { return ovex::hal::parse_double(s.c_str(), nullptr); }

// The double nearest num / den: 40 significant digits and a sticky digit
// for a non-zero rest, read back by the correctly rounding text reader.
double fraction_to_real(i128 num, i128 den) {
    bool negative = (num < 0) != (den < 0);
    u128 m = abs_u128(num), d = abs_u128(den);
    u128 r = 0;
    u128 q0 = udivmod_u128(m, d, r);
    std::string digits;
    int exponent = 0;
    if (q0 != 0) {
        append_digits_u128(digits, q0);
        exponent = static_cast<int>(digits.size()) - 1;
    } else {
        exponent = 0;
    }
    while (digits.size() < 40 && r != 0) {
        unsigned digit;
        if (r <= (~static_cast<u128>(0)) / 10) {
            u128 t = r * 10;
            digit = static_cast<unsigned>(udivmod_u128(t, d, r));
        } else {
            u128 acc = 0;
            digit = 0;
            for (int k = 0; k < 10; ++k) {
                u128 room = d - r;
                if (acc >= room) {
                    acc -= room;
                    ++digit;
                } else {
                    acc += r;
                }
            }
            r = acc;
        }
        if (digits.empty()) {
            --exponent;
            if (digit == 0) continue;
        }
        digits.push_back(static_cast<char>('0' + digit));
    }
    if (digits.empty()) return negative ? -0.0 : 0.0;
    if (r != 0) digits.push_back('1');
    std::string s;
    if (negative) s.push_back('-');
    s.push_back(digits[0]);
    s.push_back('.');
    s.append(digits, 1, std::string::npos);
    s.push_back('e');
    s.append(std::to_string(exponent));
    return text_to_real(s);
}

}  // namespace

double decimal_to_real(const Value& v) {
    if (v.tag == ValueTag::Int) return static_cast<double>(v.payload.i);
    const DecimalObj* d = decimal_obj(v);
    if (!d) return 0.0;
    if (d->denominator != 0) return fraction_to_real(d->coefficient, d->denominator);
    // Both operands exact in a double: one correctly rounded division.
    const i128 c = d->coefficient;
    if (c > -(static_cast<i128>(1) << 53) && c < (static_cast<i128>(1) << 53) && d->places >= 0 &&
        d->places <= 22)
        return static_cast<double>(static_cast<int64_t>(c)) / kExactPow10[d->places];
    return text_to_real(fixed_text(c, d->places));
}

namespace {

// The truncated quotient of an int or decimal as a 128-bit integer.
bool truncated_i128(const Value& v, i128& q) {
    if (v.tag == ValueTag::Int) {
        q = v.payload.i;
        return true;
    }
    const DecimalObj* d = decimal_obj(v);
    if (!d) return false;
    if (d->denominator != 0) {
        bool negative = (d->coefficient < 0) != (d->denominator < 0);
        u128 m = abs_u128(d->coefficient) / abs_u128(d->denominator);
        q = negative ? -static_cast<i128>(m) : static_cast<i128>(m);
        return true;
    }
    if (d->places <= 0) {
        q = d->coefficient;
    } else if (d->places > 38) {
        q = 0;
    } else {
        q = d->coefficient / pow10_i128(d->places);
    }
    return true;
}

}  // namespace

int64_t decimal_to_int(const Value& v) {
    if (v.tag == ValueTag::Int) return v.payload.i;
    i128 q;
    if (!truncated_i128(v, q)) return 0;
    if (q > INT64_MAX) return INT64_MAX;
    if (q < INT64_MIN) return INT64_MIN;
    return static_cast<int64_t>(q);
}

bool decimal_to_int_checked(const Value& v, int64_t& out) {
    i128 q;
    if (!truncated_i128(v, q)) return false;
    if (q > INT64_MAX || q < INT64_MIN) return false;
    out = static_cast<int64_t>(q);
    return true;
}

bool exact_parts(const Value& v, i128& coefficient, int32_t& places) {
    if (v.tag == ValueTag::Int) {
        coefficient = v.payload.i;
        places = 0;
        return true;
    }
    const DecimalObj* d = decimal_obj(v);
    if (!d) return false;
    if (d->denominator != 0) {
        Value f = fraction_to_fixed(d->coefficient, d->denominator);
        const DecimalObj* fd = decimal_obj(f);
        coefficient = fd->coefficient;
        places = fd->places;
        return true;
    }
    coefficient = d->coefficient;
    places = d->places;
    return true;
}

bool fraction_parts(const Value& v, i128& num, i128& den) {
    if (v.tag == ValueTag::Int) {
        num = v.payload.i;
        den = 1;
        return true;
    }
    const DecimalObj* d = decimal_obj(v);
    if (!d) return false;
    if (d->denominator != 0) {
        num = d->coefficient;
        den = d->denominator;
        return true;
    }
    num = d->coefficient;
    den = pow10_i128(d->places < 0 ? 0 : (d->places > 38 ? 38 : d->places));
    return true;
}

bool real_to_parts(double x, i128& coefficient, int32_t& places, std::string& err) {
    if (!std::isfinite(x)) {
        err = "a real that is not a finite number";
        return false;
    }
    char buf[64];
    auto res = std::to_chars(buf, buf + sizeof buf, std::fabs(x), std::chars_format::scientific);
    const char* p = buf;
    const char* end = res.ptr;
    uint64_t mant = 0;
    int n = 0;
    for (; p < end && *p != 'e'; ++p) {
        if (*p == '.') continue;
        mant = mant * 10 + static_cast<uint64_t>(*p - '0');
        ++n;
    }
    int exp = 0;
    if (p < end) {
        ++p;  // 'e'
        bool eneg = false;
        if (*p == '+' || *p == '-') eneg = *p++ == '-';
        for (; p < end; ++p) exp = exp * 10 + (*p - '0');
        if (eneg) exp = -exp;
    }
    i128 c = static_cast<i128>(mant);
    int pl = n - 1 - exp;
    if (pl < 0) {
        if (-pl > 38 || mul_overflows_i128(c, pow10_i128(-pl), c)) {
            err = "too large for a decimal (38 digits)";
            return false;
        }
        pl = 0;
    }
    if (x < 0) c = -c;
    coefficient = c;
    places = pl;
    return true;
}

bool number_parts(const Value& v, i128& coefficient, int32_t& places, std::string& err) {
    if (exact_parts(v, coefficient, places)) return true;
    if (v.tag == ValueTag::Real) return real_to_parts(v.payload.r, coefficient, places, err);
    err = "wants a number, got a ";
    err += decimal_type_word(v);
    return false;
}

Value fraction_to_fixed(i128 num, i128 den) {
    if (den < 0) {
        num = -num;
        den = -den;
    }
    const i128 bound = pow10_i128(37);
    while (den > bound) {
        num /= 10;
        den /= 10;
    }
    // A quotient too large for 30 places keeps as many as fit.
    i128 c = 0;
    int n = 30;
    while (n >= 0 && !div_to_places(num, den, n, ROUND_HALF_UP, c)) --n;
    if (n < 0) {
        c = num / den;  // only the smallest coefficient over 1 gets here
        n = 0;
    }
    while (n > 0 && c % 10 == 0) {
        c /= 10;
        --n;
    }
    return make_decimal(c, n);
}

}  // namespace ovex::userland::velth
