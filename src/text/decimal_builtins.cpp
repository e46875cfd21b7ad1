// The decimal builtins. Each reports a failure by setting the error text
// and returning nil; messages from the decimal layer get the builtin's name
// and "(): " in front.
#include "text/decimal_builtins.h"

#include <vector>

#include "core/vm/vm.h"
#include "core/lang/builtin_args.h"
#include "core/decimal/decimal.h"
#include "core/decimal/decimal_kernel.h"
#include "hal/startup_code.h"
#include "text/number_text_builtins.h"

namespace ovex::userland::velth {

namespace {

// Implements script functions that convert, divide, measure and round exact numbers, and that fold
// gcd and lcm over a list of whole numbers. Each handler checks its arguments first, then works on
// a scaled integer: a 128-bit coefficient plus a count of decimal places, so 2.35 is 235 with 2
// places. Rescaling multiplies or divides the coefficient by a power of ten. A handler that fails
// stores its message in err and returns nil, so a caller must look at err to tell a failure from a
// result.
Value fail(std::string& err, std::string msg) {
    err = std::move(msg);
    return make_nil();
}

// Callers pass err itself as msg. That works because the joined text is built as a new string
// before fail overwrites err.
Value fail_prefixed(std::string& err, const char* name, const std::string& msg) {
    return fail(err, std::string(name) + "(): " + msg);
}

// A places or digit-count argument: any number, taken whole (a real
// truncated toward zero, a decimal through decimal_to_int).
bool whole_arg(const Value& v, const char* name, int64_t& out, std::string& err) {
    if (!want_number_arg(v, err, name)) return false;
    out = v.to_int();
    return true;
}

Value builtin_decimal(Vm&, std::vector<Value>& args, std::string& err) {
    const Value& x = args[0];
    Value d;
    switch (x.tag) {
        case ValueTag::Int:
            d = make_decimal(x.payload.i, 0);
            break;
        case ValueTag::Real:
            if (!to_decimal(x, d, err)) return fail_prefixed(err, "decimal", err);
            break;
        case ValueTag::String:
            if (!parse_decimal(x.as_string(), d, err)) return fail_prefixed(err, "decimal", err);
            break;
        default:
            if (!decimal_obj(x)) return fail(err, std::string("decimal() cannot convert a ") + decimal_type_word(x));
            d = x;
            break;
    }
    if (args.size() < 2) return d;
    int64_t places;
    if (!whole_arg(args[1], "decimal", places, err)) return make_nil();
    // A fraction has no single coefficient to rescale, so round_decimal does the work. The count
    // is clamped before the cast because a plain narrowing could turn 2^32 + 2 into a
    // valid-looking 2.
    if (is_fraction(d)) {
        // Any 64-bit count is refused by the rounding's own range test.
        int32_t p = places > 1000 ? 1000 : (places < -1000 ? -1000 : static_cast<int32_t>(places));
        Value out;
        if (!round_decimal(d, p, ROUND_HALF_UP, out, err)) return fail_prefixed(err, "decimal", err);
        return out;
    }
    if (places < 0 || places > 30) return fail(err, "decimal(): places from 0 to 30");
    const DecimalObj* o = decimal_obj(d);
    i128 c = o->coefficient;
    int32_t m = o->places;
    int32_t p = static_cast<int32_t>(places);
    // Adding places multiplies the coefficient and can overflow; dropping places divides and
    // rounds. With 2.345 at 2 places, c = 2345 and m = 3, so c is divided by 10 and the half goes
    // away from zero: 235, or 2.35. Equal places leave c alone.
    if (m < p) {
        if (mul_overflows_i128(c, pow10_i128(p - m), c)) return fail_prefixed(err, "decimal", kDecimalOverflow);
    } else if (m > p) {
        c = div_round_half_away(c, pow10_i128(m - p));
    }
    return make_decimal(c, p);
}

Value builtin_dec_div(Vm&, std::vector<Value>& args, std::string& err) {
    if (!is_exact_number(args[0]) || !is_exact_number(args[1])) return fail(err, "dec_div() wants decimals or ints");
    int64_t places;
    if (!whole_arg(args[2], "dec_div", places, err)) return make_nil();
    if (places < 0 || places > 30) return fail(err, "dec_div(): places from 0 to 30");
    // An int dividend becomes a decimal with 0 places, so the division starts from a decimal on
    // its left side even when both arguments are ints.
    Value a = args[0].tag == ValueTag::Int ? make_decimal(args[0].payload.i, 0) : args[0];
    Value q;
    if (!decimal_binop('/', a, args[1], q, err)) return fail_prefixed(err, "dec_div", err);
    Value out;
    // The quotient is rounded as a second step: dec_div(2, 3, 2) gives 0.67. The range test above
    // makes the narrowing of places lossless.
    if (!round_decimal(q, static_cast<int32_t>(places), ROUND_HALF_UP, out, err))
        return fail_prefixed(err, "dec_div", err);
    return out;
}

Value builtin_scale(Vm&, std::vector<Value>& args, std::string& err) {
    const Value& d = args[0];
    if (d.tag == ValueTag::Int) return make_int(0);
    // This is the stored count of places, not one worked out again from the coefficient.
    if (const DecimalObj* o = decimal_obj(d)) return make_int(o->places);
    return fail(err, std::string("scale() wants a decimal, got a ") + decimal_type_word(d));
}

Value builtin_round_sig(Vm&, std::vector<Value>& args, std::string& err) {
    i128 c;
    int32_t e;
    if (!exact_parts(args[0], c, e))
        return fail(err, std::string("round_sig() wants a decimal, got a ") + decimal_type_word(args[0]));
    int64_t n;
    if (!whole_arg(args[1], "round_sig", n, err)) return make_nil();
    if (n < 1) return fail(err, "round_sig(): at least 1 significant digit");
    int64_t D = digit_count_i128(c);
    // Rounding never reaches left of the point.
    if (n < D && e + n - D >= 0) {
        // For 123.456 and n = 4, c = 123456, e = 3 and D = 6: two digits go, c becomes 1235 and e
        // becomes 1, giving 123.5. For 12345.6 and n = 3 the new e would be -2, so the value is
        // returned as it came.
        c = div_round_half_away(c, pow10_i128(static_cast<int>(D - n)));
        e = static_cast<int32_t>(e + n - D);
    }
    return make_decimal(c, e);
}

// The whole number a gcd or lcm argument stands for.
bool whole_number_arg(const Value& v, i128& out, const char* name, std::string& err) {
    if (v.tag == ValueTag::Int) {
        out = v.payload.i;
        return true;
    }
    const DecimalObj* d = decimal_obj(v);
    const char* what = nullptr;
    std::string kind;
    if (!d) {
        kind = std::string("a ") + decimal_type_word(v);
        what = kind.c_str();
    } else if (d->denominator != 0) {
        what = "a fraction";
    } else {
        // A decimal counts as whole when its places hold nothing but zeros: 12.00 is 1200 % 100 ==
        // 0 and yields 12, while 12.50 leaves 50 and is refused.
        i128 scale = pow10_i128(d->places < 0 ? 0 : (d->places > 38 ? 38 : d->places));
        if (d->coefficient % scale == 0) {
            out = d->coefficient / scale;
            return true;
        }
        what = "a decimal with places";
    }
    err = std::string(name) + " takes whole numbers, got " + what;
    return false;
}

Value gcd_lcm(std::vector<Value>& args, std::string& err, bool lcm) {
    const char* name = lcm ? "lcm" : "gcd";
    u128 acc = 0;
    for (size_t i = 0; i < args.size(); ++i) {
        i128 v;
        if (!whole_number_arg(args[i], v, name, err)) return make_nil();
        u128 m = abs_u128(v);
        // The first magnitude seeds acc. Folding it into the starting 0 would make each lcm 0.
        if (i == 0) {
            acc = m;
        } else if (!lcm) {
            acc = gcd_u128(acc, m);
        } else if (acc != 0 && m != 0) {
            // Dividing by the gcd before multiplying keeps the intermediate small: for 4 and 6, 4
            // / 2 * 6 = 12. A result of 10^38 or more is refused even though u128 could hold it.
            u128 g = gcd_u128(acc, m);
            u128 r;
            if (__builtin_mul_overflow(acc / g, m, &r) || r >= static_cast<u128>(pow10_i128(38)))
                return fail(err, kDecimalOverflow);
            acc = r;
        } else {
            acc = 0;
        }
    }
    // Signs were dropped, so a result can pass the int range: gcd(-2^63, 0) is 2^63, one above
    // INT64_MAX, and comes back as a decimal with 0 places.
    if (acc <= static_cast<u128>(INT64_MAX)) return make_int(static_cast<int64_t>(acc));
    if (acc > static_cast<u128>(kI128Max)) return fail(err, kDecimalOverflow);
    return make_decimal(static_cast<i128>(acc), 0);
}

Value builtin_gcd(Vm&, std::vector<Value>& args, std::string& err) { return gcd_lcm(args, err, false); }
Value builtin_lcm(Vm&, std::vector<Value>& args, std::string& err) { return gcd_lcm(args, err, true); }

}  // namespace

VELTH_STARTUP_CODE void register_decimal_builtins(Vm& vm) {
    // The handlers index args without testing its size, so they rely on these minimum counts.
    vm.register_native("decimal", 1, 2, builtin_decimal);
    vm.register_native("dec_div", 3, 3, builtin_dec_div);
    vm.register_native("scale", 1, 1, builtin_scale);
    vm.register_native("round_sig", 2, 2, builtin_round_sig);
    vm.register_native("gcd", 2, -1, builtin_gcd);
    vm.register_native("lcm", 2, -1, builtin_lcm);
    register_number_text_builtins(vm);
}

}  // namespace ovex::userland::velth
