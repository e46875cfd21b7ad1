// The 128-bit kernel: rounded division, division to places, gcd and digit
// text. Divisions work on magnitudes so the smallest value never meets a
// signed division that would trap or overflow.
#include "core/decimal/decimal_kernel.h"

#include <cstring>

namespace ovex::userland::velth {

namespace {

constexpr u128 kU128Max = ~static_cast<u128>(0);

inline u128 make_signed_magnitude(u128 mag, bool negative) {
    return negative ? static_cast<u128>(0) - mag : mag;
}

}  // namespace

int digit_count_u128(u128 v) {
    if (v <= static_cast<u128>(UINT64_MAX)) {
        uint64_t x = static_cast<uint64_t>(v);
        int n = 1;
        while (n < 20 && x >= static_cast<uint64_t>(detail::kPow10.v[n])) ++n;
        return n;
    }
    int n = 20;
    while (n < 39 && v >= detail::kPow10.v[n]) ++n;
    return n;
}

bool round_steps_away(u128 q, int half_cmp, bool negative, int mode) {
    switch (mode) {
        case ROUND_HALF_UP: return half_cmp >= 0;
        case ROUND_HALF_EVEN: return half_cmp > 0 || (half_cmp == 0 && (q & 1) != 0);
        case ROUND_HALF_DOWN: return half_cmp > 0;
        case ROUND_UP: return true;
        case ROUND_DOWN: return false;
        case ROUND_FLOOR: return negative;
        case ROUND_CEIL: return !negative;
        default: return false;
    }
}

i128 div_round_half_away(i128 a, i128 b) {
    return div_round(a, b, ROUND_HALF_UP, false);
}

i128 div_round(i128 a, i128 b, int mode, bool quotient_zero) {
    bool negative = (a < 0) != (b < 0);
    u128 ua = abs_u128(a);
    u128 ub = abs_u128(b);
    u128 q, r;
    int half_cmp;
    if (quotient_zero) {
        q = 0;
        r = ua;
        half_cmp = -1;
    } else {
        r = 0;
        q = udivmod_u128(ua, ub, r);
        if (r == 0) return static_cast<i128>(make_signed_magnitude(q, negative));
        u128 rest = ub - r;
        half_cmp = r > rest ? 1 : (r == rest ? 0 : -1);
    }
    if (r == 0) return 0;
    if (round_steps_away(q, half_cmp, negative, mode)) ++q;
    return static_cast<i128>(make_signed_magnitude(q, negative));
}

namespace {

// r < den; the next decimal digit of r / den, leaving the new remainder in r.
// Only for denominators so large that 10 * r could pass 2^128: ten modular
// additions count how often den is passed.
unsigned next_digit_huge(u128& r, u128 den) {
    u128 acc = 0;
    unsigned digit = 0;
    for (int i = 0; i < 10; ++i) {
        u128 room = den - r;  // acc + r >= den  <=>  acc >= den - r
        if (acc >= room) {
            acc -= room;
            ++digit;
        } else {
            acc += r;
        }
    }
    r = acc;
    return digit;
}

}  // namespace

bool div_to_places_mag(u128 m, u128 den, int p, int mode, bool negative, u128& out) {
    u128 r = 0;
    u128 q0 = udivmod_u128(m, den, r);
    const u128 limit = static_cast<u128>(kI128Max);
    if (q0 > limit / detail::kPow10.v[p]) return false;
    u128 digits = 0;
    int left = p;
    while (left > 0 && r != 0) {
        // The largest chunk of digits whose scaled remainder still fits.
        int k = left;
        while (k > 0 && detail::kPow10.v[k] > kU128Max / den) --k;
        if (k == 0) {
            digits = digits * 10 + next_digit_huge(r, den);
            --left;
            continue;
        }
        u128 t = r * detail::kPow10.v[k];
        u128 d = udivmod_u128(t, den, r);
        digits = digits * detail::kPow10.v[k] + d;
        left -= k;
    }
    if (left > 0) digits *= detail::kPow10.v[left];
    u128 c = q0 * detail::kPow10.v[p];
    if (c > limit - digits) return false;
    c += digits;
    if (r != 0) {
        u128 rest = den - r;
        int half_cmp = r > rest ? 1 : (r == rest ? 0 : -1);
        if (round_steps_away(c, half_cmp, negative, mode)) {
            if (c == limit) return false;
            ++c;
        }
    }
    out = c;
    return true;
}

bool div_to_places(i128 num, i128 den, int p, int mode, i128& out) {
    if (den <= 0 || p < 0 || p > 38) return false;
    bool negative = num < 0;
    u128 c = 0;
    if (!div_to_places_mag(abs_u128(num), static_cast<u128>(den), p, mode, negative, c)) return false;
    out = negative ? -static_cast<i128>(c) : static_cast<i128>(c);
    return true;
}

u128 gcd_u128(u128 a, u128 b) {
    while (b != 0) {
        if (a <= UINT64_MAX && b <= UINT64_MAX) {
            // Binary steps: shifts and subtractions, no division.
            uint64_t x = static_cast<uint64_t>(a), y = static_cast<uint64_t>(b);
            if (x == 0) return y;
            const int shift = __builtin_ctzll(x | y);
            x >>= __builtin_ctzll(x);
            while (y != 0) {
                y >>= __builtin_ctzll(y);
                if (x > y) {
                    const uint64_t t = x;
                    x = y;
                    y = t;
                }
                y -= x;
            }
            return static_cast<u128>(x) << shift;
        }
        u128 t = a % b;
        a = b;
        b = t;
    }
    return a;
}

i128 gcd_i128(i128 a, i128 b) {
    return static_cast<i128>(gcd_u128(abs_u128(a), abs_u128(b)));
}

namespace {

// "00" to "99": two digits per division by 100.
struct DigitPairs {
    char v[200];
    constexpr DigitPairs() : v{} {
        for (int i = 0; i < 100; ++i) {
            v[2 * i] = static_cast<char>('0' + i / 10);
            v[2 * i + 1] = static_cast<char>('0' + i % 10);
        }
    }
};
constexpr DigitPairs kDigitPairs{};

// The 8 digits of v < 10^8 (leading zeros kept) in p[0..7]: two halves
// and four pairs from independent divisions, where a loop of divisions by
// 100 waits on each quotient in turn.
inline void write8(char* p, uint32_t v) {
    const uint32_t hi = v / 10000, lo = v % 10000;
    const uint32_t a = hi / 100, b = hi % 100, c = lo / 100, d = lo % 100;
    std::memcpy(p, kDigitPairs.v + 2 * a, 2);
    std::memcpy(p + 2, kDigitPairs.v + 2 * b, 2);
    std::memcpy(p + 4, kDigitPairs.v + 2 * c, 2);
    std::memcpy(p + 6, kDigitPairs.v + 2 * d, 2);
}

// x's digits ending before p, exactly `width` of them (leading zeros) or,
// with width 0, as many as x has.
inline char* write_digits_u64(char* p, uint64_t x, int width) {
    char* const stop = p - width;
    while (x >= 100000000) {
        p -= 8;
        write8(p, static_cast<uint32_t>(x % 100000000));
        x /= 100000000;
    }
    while (x >= 100) {
        const uint64_t pair = x % 100;
        x /= 100;
        p -= 2;
        p[0] = kDigitPairs.v[2 * pair];
        p[1] = kDigitPairs.v[2 * pair + 1];
    }
    if (x >= 10) {
        p -= 2;
        p[0] = kDigitPairs.v[2 * x];
        p[1] = kDigitPairs.v[2 * x + 1];
    } else {
        *--p = static_cast<char>('0' + x);
    }
    while (p > stop) *--p = '0';
    return p;
}

}  // namespace

char* write_low_digits_u64(char* end, uint64_t& x, size_t n) {
    char* p = end;
    for (; n >= 8; n -= 8) {
        p -= 8;
        write8(p, static_cast<uint32_t>(x % 100000000));
        x /= 100000000;
    }
    for (; n >= 2; n -= 2) {
        const uint64_t pair = x % 100;
        x /= 100;
        p -= 2;
        p[0] = kDigitPairs.v[2 * pair];
        p[1] = kDigitPairs.v[2 * pair + 1];
    }
    if (n == 1) {
        *--p = static_cast<char>('0' + x % 10);
        x /= 10;
    }
    return p;
}

char* write_digits_u128(char* end, u128 v) {
    char* p = end;
    // Peel off 19 digits at a time so the digit loop runs on 64-bit words;
    // one division a chunk, the remainder by a product.
    const u128 chunk = detail::kPow10.v[19];
    while (v > UINT64_MAX) {
        const u128 q = v / chunk;
        const uint64_t part = static_cast<uint64_t>(v - q * chunk);
        v = q;
        p = write_digits_u64(p, part, 19);
    }
    return write_digits_u64(p, static_cast<uint64_t>(v), 0);
}

void append_digits_u128(std::string& out, u128 v) {
    char buf[48];
    char* end = buf + sizeof buf;
    char* p = write_digits_u128(end, v);
    out.append(p, static_cast<size_t>(end - p));
}

std::string i128_to_string(i128 v) {
    std::string s;
    if (v < 0) s.push_back('-');
    append_digits_u128(s, abs_u128(v));
    return s;
}

}  // namespace ovex::userland::velth
