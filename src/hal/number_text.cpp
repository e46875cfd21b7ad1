// Locale-free number text. parse_double rounds correctly: short numbers
// take an exact double-arithmetic path; everything else starts from a
// double estimate and is settled by exact big-integer comparison with the
// midpoints between neighbouring doubles. Nothing here allocates.
#include "hal/number_text.h"

#include <cerrno>
#include <cstring>
#include <limits>

namespace ovex::hal {

namespace {

constexpr int kMaxDigits = 800;
constexpr int kMaxLimbs = 200;

bool is_space(unsigned char c) { return c == ' ' || (c >= 9 && c <= 13); }

bool is_digit(unsigned char c) { return c >= '0' && c <= '9'; }

int hex_value(unsigned char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

char lower(unsigned char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : static_cast<char>(c); }

bool starts_with_nocase(const char* p, const char* word) {
    for (; *word; ++p, ++word)
        if (lower(static_cast<unsigned char>(*p)) != *word) return false;
    return true;
}

double from_bits(std::uint64_t b) {
    double d;
    std::memcpy(&d, &b, sizeof d);
    return d;
}

std::uint64_t to_bits(double d) {
    std::uint64_t b;
    std::memcpy(&b, &d, sizeof b);
    return b;
}

constexpr double kExactPow10[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                  1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                  1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

constexpr std::uint64_t kInfBits = 0x7FF0000000000000ull;
constexpr std::uint64_t kMaxFiniteBits = 0x7FEFFFFFFFFFFFFFull;
constexpr double kMinNormal = 2.2250738585072014e-308;

// An unsigned big integer of 32-bit limbs, least significant first. The
// sizes met while parsing stay under the limb budget: the largest operand,
// 5^1125 times a double's mantissa shifted to meet the other side's
// magnitude, is about 4,800 bits (150 limbs).
struct Big {
    std::uint32_t limb[kMaxLimbs];
    int n = 0;

    Big() = default;
    // Copies only the limbs in use.
    Big(const Big& o) : n(o.n) { std::memcpy(limb, o.limb, sizeof(std::uint32_t) * static_cast<unsigned>(n)); }
    Big& operator=(const Big& o) {
        n = o.n;
        std::memcpy(limb, o.limb, sizeof(std::uint32_t) * static_cast<unsigned>(n));
        return *this;
    }

    void set_u64(std::uint64_t v) {
        n = 0;
        while (v) {
            limb[n++] = static_cast<std::uint32_t>(v);
            v >>= 32;
        }
    }

    void mul_small(std::uint32_t m) {
        std::uint64_t carry = 0;
        for (int i = 0; i < n; ++i) {
            std::uint64_t t = static_cast<std::uint64_t>(limb[i]) * m + carry;
            limb[i] = static_cast<std::uint32_t>(t);
            carry = t >> 32;
        }
        if (carry && n < kMaxLimbs) limb[n++] = static_cast<std::uint32_t>(carry);
    }

    void add_small(std::uint32_t a) {
        std::uint64_t carry = a;
        for (int i = 0; i < n && carry; ++i) {
            std::uint64_t t = static_cast<std::uint64_t>(limb[i]) + carry;
            limb[i] = static_cast<std::uint32_t>(t);
            carry = t >> 32;
        }
        if (carry && n < kMaxLimbs) limb[n++] = static_cast<std::uint32_t>(carry);
    }

    // this *= v for a value below 2^64.
    void mul_u64(std::uint64_t v) {
        std::uint32_t lo = static_cast<std::uint32_t>(v);
        std::uint32_t hi = static_cast<std::uint32_t>(v >> 32);
        if (hi == 0) {
            mul_small(lo);
            return;
        }
        std::uint32_t out[kMaxLimbs + 2];
        std::memset(out, 0, sizeof(std::uint32_t) * static_cast<unsigned>(n + 2));
        for (int i = 0; i < n; ++i) {
            std::uint64_t a = limb[i];
            std::uint64_t t = a * lo + out[i];
            out[i] = static_cast<std::uint32_t>(t);
            std::uint64_t carry = t >> 32;
            t = a * hi + out[i + 1] + carry;
            out[i + 1] = static_cast<std::uint32_t>(t);
            carry = t >> 32;
            int k = i + 2;
            while (carry) {
                t = static_cast<std::uint64_t>(out[k]) + carry;
                out[k++] = static_cast<std::uint32_t>(t);
                carry = t >> 32;
            }
        }
        int m = n + 2;
        if (m > kMaxLimbs) m = kMaxLimbs;
        while (m > 0 && out[m - 1] == 0) --m;
        std::memcpy(limb, out, sizeof(std::uint32_t) * static_cast<unsigned>(m));
        n = m;
    }

    void shl(int bits) {
        if (n == 0 || bits <= 0) return;
        int words = bits / 32, rem = bits % 32;
        int m = n + words + 1;
        if (m > kMaxLimbs) m = kMaxLimbs;
        for (int i = m - 1; i >= 0; --i) {
            int src = i - words;
            std::uint64_t v = 0;
            if (src >= 0 && src < n) v = static_cast<std::uint64_t>(limb[src]) << rem;
            if (rem && src - 1 >= 0 && src - 1 < n) v |= static_cast<std::uint64_t>(limb[src - 1]) >> (32 - rem);
            limb[i] = static_cast<std::uint32_t>(v);
        }
        n = m;
        while (n > 0 && limb[n - 1] == 0) --n;
    }

    void mul_pow5(int e) {
        // 5^13 is the largest power of five below 2^32.
        while (e >= 13) {
            mul_small(1220703125u);
            e -= 13;
        }
        static constexpr std::uint32_t small5[] = {1, 5, 25, 125, 625, 3125, 15625, 78125, 390625,
                                                   1953125, 9765625, 48828125, 244140625};
        if (e > 0) mul_small(small5[e]);
    }
};

int compare(const Big& a, const Big& b) {
    if (a.n != b.n) return a.n < b.n ? -1 : 1;
    for (int i = a.n - 1; i >= 0; --i)
        if (a.limb[i] != b.limb[i]) return a.limb[i] < b.limb[i] ? -1 : 1;
    return 0;
}

double pow10_by_squaring(int e) {
    double result = 1.0, base = 10.0;
    bool neg = e < 0;
    unsigned k = neg ? static_cast<unsigned>(-e) : static_cast<unsigned>(e);
    while (k) {
        if (k & 1) result *= base;
        base *= base;
        k >>= 1;
    }
    return neg ? 1.0 / result : result;
}

// The decimal value digits x 10^exp10, held exactly for comparisons with
// the midpoints between adjacent positive doubles.
struct Decimal {
    const char* digits;
    int n;
    int exp10;
    Big mant;    // the digits as an integer
    Big pow5;    // 5^|exp10|
    Big scaled;  // mant x 5^exp10 when exp10 >= 0

    void init() {
        mant.n = 0;
        int i = 0;
        while (i < n) {
            std::uint32_t chunk = 0, scale = 1;
            for (int j = 0; j < 9 && i < n; ++j, ++i) {
                chunk = chunk * 10 + static_cast<std::uint32_t>(digits[i] - '0');
                scale *= 10;
            }
            mant.mul_small(scale);
            if (mant.n == 0 && chunk) {
                mant.set_u64(chunk);
            } else {
                mant.add_small(chunk);
            }
        }
        pow5.set_u64(1);
        pow5.mul_pow5(exp10 < 0 ? -exp10 : exp10);
        if (exp10 >= 0) scaled = mul(mant, pow5);
    }

    // True when the value rounds to the double with bit pattern k or below:
    // it lies under the midpoint between k and k + 1, or on it with k even.
    bool rounds_at_or_below(std::uint64_t k) const {
        if (k >= kInfBits) return true;
        std::uint64_t frac = k & ((1ull << 52) - 1);
        int biased = static_cast<int>(k >> 52);
        std::uint64_t m = biased ? (frac | (1ull << 52)) : frac;
        int q = biased ? biased - 1075 : -1074;
        // midpoint = (2m + 1) x 2^(q - 1); value = mant x 5^e x 2^e.
        Big lhs, rhs;
        if (exp10 >= 0) {
            lhs = scaled;
            rhs.set_u64(2 * m + 1);
        } else {
            lhs = mant;
            rhs = pow5;
            rhs.mul_u64(2 * m + 1);
        }
        int twos = exp10 - (q - 1);
        if (twos >= 0)
            lhs.shl(twos);
        else
            rhs.shl(-twos);
        int c = compare(lhs, rhs);
        if (c < 0) return true;
        if (c > 0) return false;
        return (k & 1) == 0;
    }

    static Big mul(const Big& a, const Big& b) {
        Big out;
        if (a.n == 0 || b.n == 0) {
            out.n = 0;
            return out;
        }
        int m = a.n + b.n;
        if (m > kMaxLimbs) m = kMaxLimbs;
        for (int i = 0; i < m; ++i) out.limb[i] = 0;
        for (int i = 0; i < a.n; ++i) {
            std::uint64_t carry = 0;
            std::uint64_t ai = a.limb[i];
            int j = 0;
            for (; j < b.n && i + j < m; ++j) {
                std::uint64_t t = ai * b.limb[j] + out.limb[i + j] + carry;
                out.limb[i + j] = static_cast<std::uint32_t>(t);
                carry = t >> 32;
            }
            for (int k = i + j; carry && k < m; ++k) {
                std::uint64_t t = static_cast<std::uint64_t>(out.limb[k]) + carry;
                out.limb[k] = static_cast<std::uint32_t>(t);
                carry = t >> 32;
            }
        }
        out.n = m;
        while (out.n > 0 && out.limb[out.n - 1] == 0) --out.n;
        return out;
    }
};

// The nearest positive double to digits x 10^exp10 (n >= 1 digits, no
// leading zero), as a bit pattern (kInfBits when it rounds past the top).
std::uint64_t slow_path(const char* digits, int n, int exp10) {
    // Estimate from the first 19 digits.
    std::uint64_t head = 0;
    int k = n < 19 ? n : 19;
    for (int i = 0; i < k; ++i) head = head * 10 + static_cast<std::uint64_t>(digits[i] - '0');
    int e = exp10 + (n - k);
    int half = e / 2;
    double est = static_cast<double>(head) * pow10_by_squaring(half) * pow10_by_squaring(e - half);
    std::uint64_t guess;
    if (!(est == est) || est >= std::numeric_limits<double>::infinity())
        guess = kMaxFiniteBits;
    else if (est <= 0)
        guess = 1;
    else
        guess = to_bits(est);

    Decimal dec;
    dec.digits = digits;
    dec.n = n;
    dec.exp10 = exp10;
    dec.init();

    // Bracket the answer: lo fails the test, hi passes it.
    std::uint64_t lo, hi;
    if (dec.rounds_at_or_below(guess)) {
        hi = guess;
        std::uint64_t stride = 1;
        for (;;) {
            if (hi == 0) return 0;
            std::uint64_t probe = hi > stride ? hi - stride : 0;
            if (!dec.rounds_at_or_below(probe)) {
                lo = probe;
                break;
            }
            hi = probe;
            if (probe == 0) return 0;
            stride *= 2;
        }
    } else {
        lo = guess;
        std::uint64_t stride = 1;
        for (;;) {
            std::uint64_t probe = lo + stride < kInfBits ? lo + stride : kInfBits;
            if (dec.rounds_at_or_below(probe)) {
                hi = probe;
                break;
            }
            lo = probe;
            stride *= 2;
        }
    }
    // Halve the bracket until it is one unit in the last place wide.
    while (hi - lo > 1) {
        std::uint64_t mid = lo + (hi - lo) / 2;
        if (dec.rounds_at_or_below(mid))
            hi = mid;
        else
            lo = mid;
    }
    return hi;
}

// Hexadecimal floating point after the "0x": hex digits, an optional '.'
// and more, an optional binary exponent 'p'. Rounded to nearest, ties to
// even, with the range errors the C library reports for it (overflow, and
// results below the normal range that lost bits). Done here rather than by
// strtod, whose reading of the radix point follows the locale. Returns
// false when no hex digit was read.
bool parse_hex(const char* p, const char** endp, double& out, bool& range_error) {
    std::uint64_t mant = 0;  // the leading hex digits, up to 60 bits
    bool sticky = false;     // a non-zero bit was dropped below mant
    long long exp2 = 0;      // value = mant x 2^exp2 (plus sticky)
    bool any = false;
    int used_bits = 0;
    const char* s = p;
    auto take = [&](int d, bool after_point) {
        any = true;
        if (mant == 0 && d == 0) {
            if (after_point) exp2 -= 4;
            return;
        }
        if (used_bits < 60) {
            mant = (mant << 4) | static_cast<std::uint64_t>(d);
            used_bits += 4;
            if (after_point) exp2 -= 4;
        } else {
            if (d) sticky = true;
            if (!after_point) exp2 += 4;
        }
    };
    while (hex_value(static_cast<unsigned char>(*s)) >= 0) take(hex_value(static_cast<unsigned char>(*s++)), false);
    if (*s == '.') {
        const char* t = s + 1;
        if (any || hex_value(static_cast<unsigned char>(*t)) >= 0) {
            s = t;
            while (hex_value(static_cast<unsigned char>(*s)) >= 0) take(hex_value(static_cast<unsigned char>(*s++)), true);
        }
    }
    if (!any) return false;
    if (*s == 'p' || *s == 'P') {
        const char* t = s + 1;
        bool eneg = false;
        if (*t == '+' || *t == '-') eneg = *t++ == '-';
        if (is_digit(static_cast<unsigned char>(*t))) {
            long long ev = 0;
            while (is_digit(static_cast<unsigned char>(*t))) {
                if (ev < 100000000) ev = ev * 10 + (*t - '0');
                ++t;
            }
            exp2 += eneg ? -ev : ev;
            s = t;
        }
    }
    *endp = s;
    range_error = false;
    if (mant == 0) {
        out = 0.0;
        return true;
    }
    // Normalise so the top bit of mant is bit 63.
    int lead = 0;
    while (!(mant & (1ull << 63))) {
        mant <<= 1;
        ++lead;
    }
    exp2 -= lead;
    // value = mant x 2^exp2 with mant in [2^63, 2^64): its binary exponent
    // (of the leading bit) is exp2 + 63.
    long long top = exp2 + 63;
    if (top > 1023) {
        range_error = true;
        out = std::numeric_limits<double>::infinity();
        return true;
    }
    // Bits kept: 53 for normals, fewer for subnormals.
    long long keep = top >= -1022 ? 53 : 53 - (-1022 - top);
    if (keep <= 0) {
        // Below half the smallest subnormal (or exactly half: ties to even 0).
        bool above_half = keep == 0 && (mant > (1ull << 63) || sticky);
        range_error = true;
        out = above_half ? from_bits(1) : 0.0;
        return true;
    }
    int drop = 64 - static_cast<int>(keep);
    std::uint64_t kept = mant >> drop;
    std::uint64_t rest = mant & ((1ull << drop) - 1);
    std::uint64_t halfway = 1ull << (drop - 1);
    const bool inexact = rest != 0 || sticky;
    if (rest > halfway || (rest == halfway && (sticky || (kept & 1)))) ++kept;
    long long eb = top - (keep - 1);  // exponent of the lowest kept bit
    // Rounding up to 2^53 carries into a new bit. (A subnormal rounding up
    // to 2^52 is simply the smallest normal, built below as it stands.)
    if (keep == 53 && (kept >> 53)) {
        kept >>= 1;
        ++eb;
        ++top;
        if (top > 1023) {
            range_error = true;
            out = std::numeric_limits<double>::infinity();
            return true;
        }
    }
    // Build the double exactly: kept x 2^eb.
    std::uint64_t bits;
    if (kept >= (1ull << 52)) {
        std::uint64_t biased = static_cast<std::uint64_t>(eb + 52 + 1023);
        bits = (biased << 52) | (kept & ((1ull << 52) - 1));
    } else {
        bits = kept;  // subnormal: eb is -1074
    }
    out = from_bits(bits);
    // As the C library does for hexadecimal: only a subnormal that lost
    // bits is a range error.
    if (out < kMinNormal && inexact) range_error = true;
    return true;
}

}  // namespace

double parse_double(const char* text, char** end) {
    const char* p = text;
    while (is_space(static_cast<unsigned char>(*p))) ++p;
    bool neg = false;
    if (*p == '+' || *p == '-') neg = *p++ == '-';
    auto finish = [&](const char* stop, double v) {
        if (end) *end = const_cast<char*>(stop);
        return v;
    };

    if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) {
        const char* stop = p + 2;
        double v = 0;
        bool range_error = false;
        if (!parse_hex(p + 2, &stop, v, range_error)) {
            // "0x" with no hex digit: the number is the '0' alone.
            return finish(p + 1, neg ? -0.0 : 0.0);
        }
        if (range_error) errno = ERANGE;
        return finish(stop, neg ? -v : v);
    }
    if (starts_with_nocase(p, "inf")) {
        const char* stop = starts_with_nocase(p, "infinity") ? p + 8 : p + 3;
        double inf = std::numeric_limits<double>::infinity();
        return finish(stop, neg ? -inf : inf);
    }
    if (starts_with_nocase(p, "nan")) return finish(p + 3, std::numeric_limits<double>::quiet_NaN());

    char digits[kMaxDigits + 2];
    int n = 0;
    long long exp10 = 0;
    bool dropped_nonzero = false;
    bool any_digit = false;
    const char* s = p;
    while (is_digit(static_cast<unsigned char>(*s))) {
        any_digit = true;
        char c = *s++;
        if (n == 0 && c == '0') continue;
        if (n < kMaxDigits) {
            digits[n++] = c;
        } else {
            ++exp10;
            if (c != '0') dropped_nonzero = true;
        }
    }
    if (*s == '.') {
        const char* t = s + 1;
        if (any_digit || is_digit(static_cast<unsigned char>(*t))) {
            s = t;
            while (is_digit(static_cast<unsigned char>(*s))) {
                any_digit = true;
                char c = *s++;
                if (n == 0 && c == '0') {
                    --exp10;
                    continue;
                }
                if (n < kMaxDigits) {
                    digits[n++] = c;
                    --exp10;
                } else if (c != '0') {
                    dropped_nonzero = true;
                }
            }
        }
    }
    if (!any_digit) return finish(text, 0.0);
    if (*s == 'e' || *s == 'E') {
        const char* t = s + 1;
        bool eneg = false;
        if (*t == '+' || *t == '-') eneg = *t++ == '-';
        if (is_digit(static_cast<unsigned char>(*t))) {
            long long ev = 0;
            while (is_digit(static_cast<unsigned char>(*t))) {
                if (ev <= 99999) ev = ev * 10 + (*t - '0');
                ++t;
            }
            exp10 += eneg ? -ev : ev;
            s = t;
        }
    }
    const double sign = neg ? -1.0 : 1.0;
    if (n == 0) return finish(s, neg ? -0.0 : 0.0);
    if (dropped_nonzero) {
        digits[n++] = '1';
        --exp10;
    } else {
        // Trailing zeros carry no value; dropping them lets more numbers
        // take the exact path.
        while (n > 1 && digits[n - 1] == '0') {
            --n;
            ++exp10;
        }
    }
    if (n + exp10 > 310) {
        errno = ERANGE;
        return finish(s, sign * std::numeric_limits<double>::infinity());
    }
    if (n + exp10 < -324) {
        errno = ERANGE;
        return finish(s, neg ? -0.0 : 0.0);
    }
    int e = static_cast<int>(exp10);
    if (n <= 15 && e >= -22 && e <= 22 + (15 - n)) {
        std::uint64_t m = 0;
        for (int i = 0; i < n; ++i) m = m * 10 + static_cast<std::uint64_t>(digits[i] - '0');
        double v = static_cast<double>(m);
        if (e < 0) {
            v /= kExactPow10[-e];
        } else if (e <= 22) {
            v *= kExactPow10[e];
        } else {
            // Still exact: the digits times 10^(e - 22) stay below 10^15.
            v *= kExactPow10[e - 22];
            v *= kExactPow10[22];
        }
        return finish(s, sign * v);
    }
    std::uint64_t bits = slow_path(digits, n, e);
    if (bits >= kInfBits) {
        errno = ERANGE;
        return finish(s, sign * std::numeric_limits<double>::infinity());
    }
    double v = from_bits(bits);
    if (v < kMinNormal) errno = ERANGE;  // zero (underflow) or subnormal
    return finish(s, sign * v);
}

const char* scan_integer(const char* text, int base, std::uint64_t& value, bool& negative, bool& overflow) {
    value = 0;
    negative = false;
    overflow = false;
    if (base != 0 && (base < 2 || base > 36)) return text;
    const char* p = text;
    while (is_space(static_cast<unsigned char>(*p))) ++p;
    bool neg = false;
    if (*p == '+' || *p == '-') neg = *p++ == '-';
    if ((base == 0 || base == 16) && p[0] == '0' && (p[1] == 'x' || p[1] == 'X') &&
        hex_value(static_cast<unsigned char>(p[2])) >= 0) {
        base = 16;
        p += 2;
    } else if (base == 0) {
        base = *p == '0' ? 8 : 10;
    }
    const std::uint64_t b = static_cast<std::uint64_t>(base);
    const std::uint64_t limit = std::numeric_limits<std::uint64_t>::max();
    const char* start = p;
    for (;; ++p) {
        unsigned char c = static_cast<unsigned char>(*p);
        int d;
        if (c >= '0' && c <= '9')
            d = c - '0';
        else if (c >= 'a' && c <= 'z')
            d = c - 'a' + 10;
        else if (c >= 'A' && c <= 'Z')
            d = c - 'A' + 10;
        else
            break;
        if (d >= base) break;
        if (overflow) continue;
        std::uint64_t ud = static_cast<std::uint64_t>(d);
        if (value > (limit - ud) / b) {
            overflow = true;
        } else {
            value = value * b + ud;
        }
    }
    if (p == start) return text;
    negative = neg;
    return p;
}

}  // namespace ovex::hal
