// The format builtin and the registrar of the list and text family.
#include "text/format.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>

#include "core/vm/vm.h"
#include "core/lang/builtin_args.h"
#include "core/decimal/decimal.h"
#include "hal/startup_code.h"
#include "text/list_builtins.h"
#include "text/markup_values.h"
#include "text/xml_reader.h"

namespace ovex::userland::velth {

namespace {

// Fills a template's brace fields with values and registers that builtin along with the list and
// text ones. bi_format walks the template, copies plain text, picks a value for each field and has
// the text after the colon parsed into a FormatSpec. format_value then calls render, which returns
// sign and unsigned body separately for numeric layouts, so that zero padding can go between them.
// Numbers are laid out from exact decimal or integer digits where possible, and through a double
// otherwise. Errors travel back as false plus a message in err, which bi_format turns into nil.
constexpr const char* kFormatPrefix = "format(): ";

bool fail(std::string& err, std::string msg) {
    err = std::move(msg);
    return false;
}

bool is_align(char c) { return c == '<' || c == '>' || c == '^'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Accumulates a run of digits into a 32-bit count; false when it does not fit.
bool read_count(std::string_view s, size_t& i, int32_t& out) {
    int64_t v = 0;
    bool fits = true;
    while (i < s.size() && is_digit(s[i])) {
        v = v * 10 + (s[i] - '0');
        // Past the limit v is pinned, so the next step stays far inside 64 bits however long the
        // run is. The loop still consumes the remaining digits, leaving i just after the run, and
        // fits stays false.
        if (v > INT32_MAX) {
            fits = false;
            v = INT32_MAX;
        }
        ++i;
    }
    out = static_cast<int32_t>(v);
    return fits;
}

bool is_negative(const Value& v) {
    switch (v.tag) {
        case ValueTag::Int: return v.payload.i < 0;
        // The sign bit also marks -0.0 as negative, which a comparison with zero would miss.
        case ValueTag::Real: return std::signbit(v.payload.r);
        case ValueTag::Decimal: return decimal_compare(v, make_int(0)) < 0;
        default: return false;
    }
}

// The integer part of a "digits[.digits]" body grouped; the rest unchanged.
std::string group_body(const std::string& body) {
    // The body must come without its sign, since group_thousands counts characters: "-123456"
    // would turn into "-,123,456". Digits after the point get no commas, so "12345.678" becomes
    // "12,345.678".
    size_t point = body.find('.');
    if (point == std::string::npos) return group_thousands(body);
    std::string out = group_thousands(std::string_view(body).substr(0, point));
    out.append(body, point, std::string::npos);
    return out;
}

// |x| in fixed or scientific notation with `precision` digits after the
// point; locale-free and correctly rounded.
std::string real_chars(double x, int32_t precision, std::chars_format fmt) {
    // The sign is dropped here, so callers work it out from the original value.
    x = std::fabs(x);
    // The largest double has 309 digits before the point, so 400 extra characters leave room for
    // them, the point and an exponent. The precision must already be bounded, because the whole
    // buffer is allocated up front.
    std::string buf(static_cast<size_t>(precision) + 400, '\0');
    auto r = std::to_chars(buf.data(), buf.data() + buf.size(), x, fmt, precision);
    if (r.ec != std::errc()) return std::string();
    buf.resize(static_cast<size_t>(r.ptr - buf.data()));
    return buf;
}

// A finite real rounded half away from zero to `places` (0..30) on the
// digits of its shortest round-trip text, so the rounding sees the number
// the real displays, with no earlier cut of its digits.
bool round_real_places(double x, int32_t places, Value& out, std::string& err) {
    // Messages raised here carry no "format(): "; render adds it when exact_fixed fails.
    if (places > 30) return fail(err, "rounds to at most 30 places");
    i128 c;
    int32_t e;
    if (!real_to_parts(x, c, e, err)) return false;
    if (e <= places) {
        if (mul_overflows_i128(c, pow10_i128(places - e), c)) return fail(err, kDecimalOverflow);
    } else {
        int64_t k = static_cast<int64_t>(e) - places;
        // For 2.675 at 2 places, c = 2675 and e = 3, so k = 1 and the result is 268, or 2.68,
        // although the stored double lies slightly below 2.675. A 128-bit c is under 1.8 * 10^38,
        // so dropping 39 or more digits leaves less than half a unit and gives 0; 10^39 itself
        // would not fit the type.
        c = k <= 38 ? div_round_half_away(c, pow10_i128(static_cast<int>(k))) : 0;
    }
    out = make_decimal(c, places);
    return true;
}

// A finite real as a decimal of at most 30 places: exact when its shortest
// text has no more places, else rounded half away from zero to 30.
bool real_to_decimal_30(double x, Value& out, std::string& err) {
    i128 c;
    int32_t e;
    if (!real_to_parts(x, c, e, err)) return false;
    if (e <= 30) {
        out = make_decimal(c, e);
        return true;
    }
    return round_real_places(x, 30, out, err);
}

// Exact fixed point for f, % and a precision without a type.
bool exact_fixed(const Value& v, const FormatSpec& spec, bool& negative, std::string& body, std::string& err) {
    // A negative precision means none was given, and 6 is used.
    const int32_t precision = spec.precision >= 0 ? spec.precision : 6;
    Value x;
    if (v.tag == ValueTag::Real) {
        if (spec.type == '%') {
            Value d;
            if (!real_to_decimal_30(v.payload.r, d, err)) return false;
            // The factor 100 is applied in decimal, before rounding. 1.005 becomes 100.5 and shows
            // as 101% at precision 0, whereas the double product is 100.49999999999999 and would
            // round down to 100.
            if (!decimal_binop('*', d, make_int(100), x, err)) return false;
            if (!round_decimal(x, precision, ROUND_HALF_UP, x, err)) return false;
        } else {
            if (!round_real_places(v.payload.r, precision, x, err)) return false;
        }
    } else {
        Value d;
        if (!to_decimal(v, d, err)) return false;
        if (spec.type == '%' && !decimal_binop('*', d, make_int(100), d, err)) return false;
        if (!round_decimal(d, precision, ROUND_HALF_UP, x, err)) return false;
    }
    body = decimal_to_text(x);
    // The sign is read from the rounded text, so -0.001 at 2 places, whose coefficient rounds to
    // 0, shows no minus. The minus is then cut from the body, as grouping and padding expect bare
    // digits.
    negative = !body.empty() && body[0] == '-';
    if (negative) body.erase(0, 1);
    size_t point = body.find('.');
    size_t have = point == std::string::npos ? 0 : body.size() - point - 1;
    // Fills up to the requested places when the text has fewer. At precision 0 this is skipped, so
    // no bare point is added.
    if (have < static_cast<size_t>(precision)) {
        if (point == std::string::npos) body += '.';
        body.append(static_cast<size_t>(precision) - have, '0');
    }
    // Grouping has to come before the percent sign, which would otherwise be counted as a digit:
    // "1234%" would become "12,34%".
    if (spec.group) body = group_body(body);
    if (spec.type == '%') body += '%';
    return true;
}

// Digits of a whole double of magnitude 2^64 or more: exact, since such a
// double is its 53-bit mantissa times a power of two.
std::string big_whole_digits(double x, int base, bool upper) {
    x = std::fabs(x);
    // Infinity gets this far because it equals its own floor and so passes integer_body's
    // whole-number test.
    if (std::isinf(x)) return "inf";
    if (base == 10) return real_chars(x, 0, std::chars_format::fixed);
    int exp = 0;
    double m = std::frexp(x, &exp);  // x = m * 2^exp, 0.5 <= m < 1
    // Scaling m by 2^53 gives a whole number from 2^52 up to 2^53, so the cast loses nothing and
    // bits has exactly 53 digits. Since x is at least 2^64, exp is at least 65 and the count of
    // zeros appended next cannot go negative.
    uint64_t mant = static_cast<uint64_t>(std::ldexp(m, 53));
    std::string bits = digits_in_base(mant, 2, false);
    bits.append(static_cast<size_t>(exp - 53), '0');
    int per = base == 16 ? 4 : (base == 8 ? 3 : 1);
    if (per == 1) return bits;
    const char* set = upper ? "0123456789ABCDEF" : "0123456789abcdef";
    std::string out;
    // Digits are grouped from the right, so the first group takes the leftover bits. 2^64 has 65
    // bits: in hex the lead is 65 % 4 = 1 bit, giving a 1 followed by 16 zeros.
    size_t lead = bits.size() % static_cast<size_t>(per);
    if (lead == 0) lead = static_cast<size_t>(per);
    for (size_t i = 0; i < bits.size();) {
        size_t n = i == 0 ? lead : static_cast<size_t>(per);
        int d = 0;
        for (size_t j = 0; j < n; ++j) d = d * 2 + (bits[i + j] - '0');
        out += set[d];
        i += n;
    }
    return out;
}

// Writes the magnitude alone; render has already put the sign in the prefix.
bool integer_body(const Value& v, const FormatSpec& spec, std::string& body, std::string& err) {
    const char t = spec.type;
    const int base = t == 'd' ? 10 : (t == 'o' ? 8 : (t == 'b' ? 2 : 16));
    const bool upper = t == 'X';
    if (v.tag == ValueTag::Int) {
        int64_t i = v.payload.i;
        // Negating in unsigned arithmetic gives 2^63 for the smallest int64, where a signed
        // negation would overflow.
        uint64_t mag = i < 0 ? 0 - static_cast<uint64_t>(i) : static_cast<uint64_t>(i);
        body = digits_in_base(mag, base, upper);
    } else {
        double x = v.tag == ValueTag::Real ? v.payload.r : decimal_to_real(v);
        // NaN is unequal to itself and is refused here along with values that have a fractional
        // part.
        if (!(x == std::floor(x)))
            return fail(err, std::string(kFormatPrefix) + "{:" + t + "} wants a whole number, got " + v.to_text());
        double a = std::fabs(x);
        // The bound is 2^64. Converting a double that large to uint64_t is undefined, so bigger
        // magnitudes take the digit-building path.
        if (a < 18446744073709551616.0)
            body = digits_in_base(static_cast<uint64_t>(a), base, upper);
        else
            body = big_whole_digits(x, base, upper);
    }
    if (spec.group && t == 'd') body = group_thousands(body);
    return true;
}

// A value's sign prefix and body under `spec`.
bool render(const Value& v, const FormatSpec& spec, std::string& prefix, std::string& body, std::string& err) {
    // The branches below depend on their order: text, integer bases, scientific, exact decimal, an
    // int with a precision, a double in fixed notation, and last the value's own text. Each later
    // test assumes the earlier ones did not match.
    const bool number = v.is_number();
    const char t = spec.type;
    if (t == 's' || (t == 0 && !number)) {
        body = v.to_text();
        // For text the precision is a maximum length, counted in bytes.
        if (spec.precision >= 0 && body.size() > static_cast<size_t>(spec.precision))
            body.resize(static_cast<size_t>(spec.precision));
        return true;
    }
    if (!number)
        return fail(err, std::string(kFormatPrefix) + "{:" + t + "} wants a number, got a " + type_name(v.tag));

    // A minus wins over any requested sign; a '-' in the spec behaves like no sign at all.
    auto sign_prefix = [&](bool negative) {
        if (negative) return std::string("-");
        if (spec.sign == '+') return std::string("+");
        if (spec.sign == ' ') return std::string(" ");
        return std::string();
    };

    if (t == 'd' || t == 'x' || t == 'X' || t == 'o' || t == 'b') {
        prefix = sign_prefix(is_negative(v));
        return integer_body(v, spec, body, err);
    }
    if (t == 'e') {
        prefix = sign_prefix(is_negative(v));
        body = real_chars(v.to_real(), spec.precision >= 0 ? spec.precision : 6, std::chars_format::scientific);
        return true;
    }

    const bool real = v.tag == ValueTag::Real;
    const bool finite_real = real && std::isfinite(v.payload.r);
    if (((t == 'f' || t == '%') && (!real || finite_real)) ||
        (t == 0 && spec.precision >= 0 && (v.tag == ValueTag::Decimal || finite_real))) {
        // exact_fixed sets this from the rounded digits, so the prefix agrees with what is shown
        // rather than with the input's sign.
        bool negative = false;
        if (!exact_fixed(v, spec, negative, body, err)) {
            err.insert(0, kFormatPrefix);
            return false;
        }
        prefix = sign_prefix(negative);
        return true;
    }

    if (t == 0 && spec.precision >= 0 && v.tag == ValueTag::Int) {
        // Written from the int's own digits: a trip through a double would
        // lose digits beyond 2^53.
        int64_t i = v.payload.i;
        prefix = sign_prefix(i < 0);
        body = digits_in_base(i < 0 ? 0 - static_cast<uint64_t>(i) : static_cast<uint64_t>(i), 10, false);
        if (spec.precision > 0) {
            body += '.';
            body.append(static_cast<size_t>(spec.precision), '0');
        }
        if (spec.group) body = group_body(body);
        return true;
    }

    if (t == 'f' || t == '%' || (t == 0 && spec.precision >= 0) ||
        (t == 0 && spec.group && v.tag != ValueTag::Int)) {
        // Infinities and NaN under f and %, and reals or decimals grouped
        // without a precision.
        double x = v.to_real();
        if (t == '%') x *= 100.0;
        prefix = sign_prefix(is_negative(v));
        // A real of 1234567.5 under "," arrives here without a precision, gets 6 digits and ends
        // as 1,234,567.500000. "inf" and "nan" are three characters long, so grouping adds no
        // comma to them.
        body = real_chars(x, spec.precision >= 0 ? spec.precision : 6, std::chars_format::fixed);
        if (spec.group) body = group_body(body);
        if (t == '%') body += '%';
        return true;
    }

    prefix = sign_prefix(is_negative(v));
    body = v.to_text();
    // The prefix already holds the minus, so leaving it in the text would print it twice.
    if (!body.empty() && body[0] == '-') body.erase(0, 1);
    if (spec.group && v.tag == ValueTag::Int) body = group_thousands(body);
    return true;
}

}  // namespace

// Takes the remainder as the lowest digit and fills the buffer from its end backwards, so no
// reversal is needed. The base must lie from 2 to 16, the size of the digit set.
std::string digits_in_base(uint64_t magnitude, int base, bool upper) {
    const char* set = upper ? "0123456789ABCDEF" : "0123456789abcdef";
    // Base 2 is the longest case: a 64-bit value needs at most 64 digits, which fills the buffer
    // exactly.
    char buf[64];
    char* end = buf + sizeof buf;
    char* p = end;
    const uint64_t b = static_cast<uint64_t>(base);
    // The body runs once even for 0, which therefore gives "0" and not an empty string.
    do {
        *--p = set[magnitude % b];
        magnitude /= b;
    } while (magnitude != 0);
    return std::string(p, end);
}

std::string group_thousands(std::string_view digits) {
    std::string out;
    const size_t n = digits.size();
    out.reserve(n + n / 3);
    for (size_t i = 0; i < n; ++i) {
        // A comma goes in wherever the digits still to come are a multiple of three. For "1234567"
        // that is at i = 1 with 6 left and at i = 4 with 3 left: 1,234,567.
        if (i > 0 && (n - i) % 3 == 0) out += ',';
        out += digits[i];
    }
    return out;
}

// Reads the parts in one fixed order: fill and alignment, sign, zero flag, width, comma,
// precision, type. Each part is optional, and one that is out of order is left unread and fails
// the check at the end.
bool parse_format_spec(std::string_view spec, FormatSpec& out, std::string& err) {
    out = FormatSpec{};
    size_t i = 0;
    const size_t n = spec.size();
    // The second character is tested first, so an alignment character can itself be the fill:
    // "<>5" fills with '<' and aligns right.
    if (n >= 2 && is_align(spec[1])) {
        out.fill = spec[0];
        out.align = spec[1];
        i = 2;
    } else if (n >= 1 && is_align(spec[0])) {
        out.align = spec[0];
        i = 1;
    }
    if (i < n && (spec[i] == '+' || spec[i] == '-' || spec[i] == ' ')) out.sign = spec[i++];
    // A leading 0 is the flag and not part of the width, so "05" means zero padding to width 5.
    if (i < n && spec[i] == '0') {
        out.zero = true;
        ++i;
    }
    bool counts_fit = true;
    if (i < n && is_digit(spec[i])) counts_fit = read_count(spec, i, out.width);
    if (i < n && spec[i] == ',') {
        out.group = true;
        ++i;
    }
    if (i < n && spec[i] == '.') {
        ++i;
        if (i >= n || !is_digit(spec[i])) return fail(err, "format(): a precision needs digits after the '.'");
        // read_count stands first in the condition so that it still runs, and moves i past the
        // digits, when the width was already too large.
        counts_fit = read_count(spec, i, out.precision) && counts_fit;
    }
    if (i < n) out.type = spec[i++];
    const bool type_ok = out.type == 0 || std::strchr("dfexXobs%", out.type) != nullptr;
    if (i != n || !type_ok || !counts_fit) {
        return fail(err, std::string("format(): \"") + std::string(spec) + "\" is not a format spec");
    }
    return true;
}

// Appends to out, and leaves it untouched on failure because prefix and body are built separately
// first.
bool format_value(const Value& v, const FormatSpec& spec, std::string& out, std::string& err) {
    // The bound repeat and pad_left hold their results to: a width is padding
    // made up front, and a precision is digits.
    constexpr int32_t kMaxCount = 10000000;
    // Tested before render, since real_chars allocates room for the whole precision.
    if (spec.width > kMaxCount || spec.precision > kMaxCount) {
        return fail(err, "format(): a width or precision above 10000000 is too large");
    }
    std::string prefix, body;
    if (!render(v, spec, prefix, body, err)) return false;
    const size_t len = prefix.size() + body.size();
    // The negative test must come first: cast to size_t, a width of -1 would become a huge number.
    // A body longer than the width is kept whole.
    if (spec.width < 0 || static_cast<size_t>(spec.width) <= len) {
        out += prefix;
        out += body;
        return true;
    }
    const size_t missing = static_cast<size_t>(spec.width) - len;
    const bool number = v.is_number();
    // Zeros go between sign and digits: -42 under "06" has 3 characters missing and becomes
    // -00042. An explicit alignment turns this off, and the fill character is used instead.
    if (spec.zero && spec.align == 0 && number) {
        out += prefix;
        out.append(missing, '0');
        out += body;
        return true;
    }
    size_t left = 0;
    switch (spec.align) {
        case '>': left = missing; break;
        // An odd remainder goes to the right: 5 missing characters split into 2 and 3.
        case '^': left = missing / 2; break;
        case '<': left = 0; break;
        // Without an alignment, numbers go to the right and text to the left; a number under 's'
        // counts as text.
        default: left = number && spec.type != 's' ? missing : 0; break;
    }
    out.append(left, spec.fill);
    out += prefix;
    out += body;
    out.append(missing - left, spec.fill);
    return true;
}

Value bi_format(Vm&, std::vector<Value>& args, std::string& err) {
    if (args.empty() || !want_string_arg(args[0], err, "format")) return make_nil();
    const std::string& tmpl = args[0].as_string();
    const size_t values = args.size() - 1;
    // Named fields need exactly one value and it must be a map; otherwise named stays null.
    const MapObj* named = args.size() == 2 ? args[1].map_obj() : nullptr;
    // args[0] is the template, so values start at 1. Just the empty {} moves this on: "{} {0} {}"
    // with a and b gives "a a b".
    size_t next = 1;
    std::string out;
    out.reserve(tmpl.size() + 16);
    const size_t n = tmpl.size();
    for (size_t i = 0; i < n;) {
        char c = tmpl[i];
        if (c == '}') {
            if (i + 1 < n && tmpl[i + 1] == '}') {
                out += '}';
                i += 2;
                continue;
            }
            err = "format(): a lone '}' (write }} for a brace)";
            return make_nil();
        }
        if (c != '{') {
            size_t stop = tmpl.find_first_of("{}", i);
            if (stop == std::string::npos) stop = n;
            out.append(tmpl, i, stop - i);
            i = stop;
            continue;
        }
        if (i + 1 < n && tmpl[i + 1] == '{') {
            out += '{';
            i += 2;
            continue;
        }
        // The first '}' ends the field, so a spec cannot use that character as its fill.
        size_t close = tmpl.find('}', i + 1);
        if (close == std::string::npos) {
            err = "format(): a '{' with no '}'";
            return make_nil();
        }
        std::string_view field(tmpl.data() + i + 1, close - i - 1);
        i = close + 1;

        // The first colon splits the field, so "{::>5}" has an empty name and a spec that fills
        // with ':'. With no colon, the whole field is the name and the default spec applies.
        size_t colon = field.find(':');
        std::string_view name = field.substr(0, colon);
        FormatSpec spec;
        if (colon != std::string_view::npos && !parse_format_spec(field.substr(colon + 1), spec, err))
            return make_nil();

        const Value* value = nullptr;
        if (name.empty()) {
            if (next >= args.size()) {
                err = "format(): more {} than values (" + std::to_string(values) + ")";
                return make_nil();
            }
            value = &args[next++];
        } else if (name.find_first_not_of("0123456789") == std::string_view::npos) {
            // Capped just past the last value, so long digit runs cannot overflow.
            size_t index = 0;
            // With 2 values the cap is 3, so "99" goes 9 to 3, then 39 to 3, and fails the test
            // below. Once capped, an index can never drop back into range.
            for (char d : name) index = std::min(index * 10 + static_cast<size_t>(d - '0'), values + 1);
            if (index >= values) {
                err = "format(): {" + std::string(name) + "} but only " + std::to_string(values) + " value(s)";
                return make_nil();
            }
            value = &args[index + 1];
        } else {
            // A name made of digits was taken as a position above, so a map key such as "0" cannot
            // be reached by name.
            if (!named) {
                err = "format(): {" + std::string(name) + "} names a field, so pass one map of values";
                return make_nil();
            }
            value = named->find(std::string(name));
            if (!value) {
                err = "format(): the map has no \"" + std::string(name) + "\"";
                return make_nil();
            }
        }
        if (!format_value(*value, spec, out, err)) return make_nil();
    }
    return make_string(std::move(out));
}

VELTH_STARTUP_CODE void register_list_text_builtins(Vm& vm) {
    // Each row gives a name, the fewest and most arguments, and the handler; -1 stands where the
    // handler takes as many values as it is given.
    static const BuiltinRow kRows[] = {
        {"format", 1, -1, bi_format},
        {"sort_by", 2, 3, bi_sort_by},
        {"group_by", 2, 2, bi_group_by},
        {"key_by", 2, 2, bi_key_by},
        {"sum_by", 3, 3, bi_sum_by},
        {"chunk", 2, 2, bi_chunk},
        {"partition", 2, 2, bi_partition},
        {"take_while", 2, 2, bi_take_while},
        {"drop_while", 2, 2, bi_drop_while},
        {"sum", 1, 1, bi_sum},
        {"min_by", 2, 2, bi_min_by},
        {"max_by", 2, 2, bi_max_by},
        {"find_index", 2, 2, bi_find_index},
        {"zip_with", 3, 3, bi_zip_with},
        {"uuid", 0, 0, bi_uuid},
        {"xml_parse", 1, 1, bi_xml_parse},
        {"xml_escape", 1, 1, bi_xml_escape},
        {"xml_unescape", 1, 1, bi_xml_unescape},
    };
    register_rows(vm, kRows);
    register_markup_builtins(vm);
}

}  // namespace ovex::userland::velth
