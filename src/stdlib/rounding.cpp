// Rounding and conversion between the three number kinds: round (exact,
// through the decimal type, seven modes), floor, ceil and trunc to ints,
// int and real (also from text), and the integer quotient idiv.
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "core/vm/vm.h"
#include "hal/number_text.h"
#include "hal/startup_code.h"
#include "stdlib/stdlib_builtins.h"
#include "stdlib/system_builtins.h"
#include "core/decimal/decimal.h"

namespace ovex::userland::velth {

namespace {

constexpr double kTwo63 = 9223372036854775808.0;

// The int a real truncates to, when it lies in [-2^63, 2^63).
bool real_to_int_checked(double x, const char* name, int64_t& out, std::string& err) {
    if (!(x >= -kTwo63 && x < kTwo63)) {
        err = std::string(name) + "(): the number is outside the 64-bit integer range";
        return false;
    }
    out = static_cast<int64_t>(std::trunc(x));
    return true;
}

std::string too_wide(const char* name) { return std::string(name) + "(): the decimal does not fit in 64 bits"; }

// floor (direction -1), ceil (+1) and trunc (0).
Value to_whole(std::vector<Value>& args, std::string& err, const char* name, int direction) {
    const Value& x = args[0];
    if (!want_number_arg(x, err, name)) return make_nil();
    if (x.tag == ValueTag::Int) return x;
    int64_t out = 0;
    if (x.tag == ValueTag::Real) {
        double r = x.as_real();
        r = direction < 0 ? std::floor(r) : (direction > 0 ? std::ceil(r) : std::trunc(r));
        if (!real_to_int_checked(r, name, out, err)) return make_nil();
        return make_int(out);
    }
    if (!decimal_to_int_checked(x, out)) {
        err = too_wide(name);
        return make_nil();
    }
    if (direction != 0) {
        const int c = decimal_compare(x, decimal_from_int(out));
        if (direction < 0 && c < 0) {
            if (out == INT64_MIN) {
                err = too_wide(name);
                return make_nil();
            }
            --out;
        } else if (direction > 0 && c > 0) {
            if (out == INT64_MAX) {
                err = too_wide(name);
                return make_nil();
            }
            ++out;
        }
    }
    return make_int(out);
}

Value bi_floor(Vm&, std::vector<Value>& a, std::string& e) { return to_whole(a, e, "floor", -1); }
Value bi_ceil(Vm&, std::vector<Value>& a, std::string& e) { return to_whole(a, e, "ceil", 1); }
Value bi_trunc(Vm&, std::vector<Value>& a, std::string& e) { return to_whole(a, e, "trunc", 0); }

constexpr const char* kModeMessage =
    "round(): the mode is \"half_up\", \"half_even\", \"half_down\", \"up\", \"down\", \"floor\" or \"ceil\"";

Value bi_round(Vm&, std::vector<Value>& args, std::string& err) {
    const Value& x = args[0];
    if (!want_number_arg(x, err, "round")) return make_nil();
    bool have_digits = false;
    int64_t digits = 0;
    const Value* mode_arg = nullptr;
    if (args.size() > 1) {
        if (args[1].tag == ValueTag::String) {
            mode_arg = &args[1];
        } else {
            if (!want_number_arg(args[1], err, "round")) return make_nil();
            have_digits = true;
            digits = args[1].tag == ValueTag::Decimal ? decimal_to_int(args[1]) : args[1].to_int();
            if (args.size() > 2) mode_arg = &args[2];
        }
    }
    int mode = 0;  // half_up
    if (mode_arg && (mode_arg->tag != ValueTag::String || !parse_rounding_mode(mode_arg->as_string(), mode))) {
        err = kModeMessage;
        return make_nil();
    }
    // Out-of-range counts only need to stay out of range.
    const int32_t places = static_cast<int32_t>(digits > 31 ? 31 : (digits < -39 ? -39 : digits));
    Value rounded;
    std::string why;
    if (!round_decimal(x, places, mode, rounded, why)) {
        err = "round(): " + why;
        return make_nil();
    }
    if (have_digits && digits >= 0) return rounded;
    int64_t out = 0;
    if (!decimal_to_int_checked(rounded, out)) {
        err = "round(): " + rounded.to_text() + " does not fit in 64 bits";
        return make_nil();
    }
    return make_int(out);
}

bool is_space_or_tab(char c) { return c == ' ' || c == '\t'; }
bool is_white(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// A base-10 integer: leading white space, a sign, digits, then only spaces
// and tabs.
bool parse_whole(const std::string& s, int64_t& out) {
    size_t i = 0;
    while (i < s.size() && is_white(s[i])) ++i;
    bool negative = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
    const size_t start = i;
    uint64_t mag = 0;
    const uint64_t limit = negative ? 9223372036854775808ULL : 9223372036854775807ULL;
    for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i) {
        const uint64_t d = static_cast<uint64_t>(s[i] - '0');
        if (mag > (limit - d) / 10) return false;
        mag = mag * 10 + d;
    }
    if (i == start) return false;
    while (i < s.size() && is_space_or_tab(s[i])) ++i;
    if (i != s.size()) return false;
    out = negative ? static_cast<int64_t>(0 - mag) : static_cast<int64_t>(mag);
    return true;
}

Value bi_int(Vm&, std::vector<Value>& args, std::string& err) {
    const Value& x = args[0];
    int64_t out = 0;
    switch (x.tag) {
        case ValueTag::Bool: return make_int(x.as_bool() ? 1 : 0);
        case ValueTag::Int: return x;
        case ValueTag::Real:
            if (!real_to_int_checked(x.as_real(), "int", out, err)) return make_nil();
            return make_int(out);
        case ValueTag::Decimal:
            if (!decimal_to_int_checked(x, out)) {
                err = too_wide("int");
                return make_nil();
            }
            return make_int(out);
        case ValueTag::String:
            if (!parse_whole(x.as_string(), out)) {
                err = "int(): '" + x.as_string() + "' is not a whole number";
                return make_nil();
            }
            return make_int(out);
        default: err = std::string("int() cannot convert a ") + type_name(x.tag); return make_nil();
    }
}

Value bi_real(Vm&, std::vector<Value>& args, std::string& err) {
    const Value& x = args[0];
    switch (x.tag) {
        case ValueTag::Int: return make_real(static_cast<double>(x.as_int()));
        case ValueTag::Real: return x;
        case ValueTag::Decimal: return make_real(decimal_to_real(x));
        case ValueTag::String: {
            const std::string& s = x.as_string();
            char* end = nullptr;
            const int saved = errno;
            errno = 0;
            const double r = hal::parse_double(s.c_str(), &end);
            const bool range_error = errno == ERANGE;
            errno = saved;
            const bool read = end != s.c_str();
            size_t i = static_cast<size_t>(end - s.c_str());
            while (i < s.size() && is_space_or_tab(s[i])) ++i;
            if (!read || range_error || i != s.size()) {
                err = "real(): '" + s + "' is not a number";
                return make_nil();
            }
            return make_real(r);
        }
        default: err = std::string("real() cannot convert a ") + type_name(x.tag); return make_nil();
    }
}

Value bi_idiv(Vm&, std::vector<Value>& args, std::string& err) {
    const Value& a = args[0];
    const Value& b = args[1];
    if (!both_int(a, b)) {
        err = std::string("idiv() takes integers, got ") + type_name(a.tag) + " and " + type_name(b.tag);
        return make_nil();
    }
    if (b.as_int() == 0) {
        err = "idiv(): division by zero";
        return make_nil();
    }
    if (b.as_int() == -1) {
        // The one quotient that leaves the int range moves to a decimal.
        Value out;
        if (!number_binop('-', make_int(0), a, out, err)) return make_nil();
        return out;
    }
    return make_int(a.as_int() / b.as_int());
}

}  // namespace

VELTH_STARTUP_CODE void register_rounding_builtins(Vm& vm) {
    vm.register_native("int", 1, 1, bi_int);
    vm.register_native("real", 1, 1, bi_real);
    vm.register_native("idiv", 2, 2, bi_idiv);
    vm.register_native("floor", 1, 1, bi_floor);
    vm.register_native("ceil", 1, 1, bi_ceil);
    vm.register_native("round", 1, 3, bi_round);
    vm.register_native("trunc", 1, 1, bi_trunc);
}

}  // namespace ovex::userland::velth
