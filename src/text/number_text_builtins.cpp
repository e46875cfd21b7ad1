// decimal_prefix, is_numeric, to_number and number_format. The number
// syntax they share is that of parse_decimal; each failure sets the error
// text and returns nil.
#include "text/number_text_builtins.h"

#include <cmath>

#include "core/vm/vm.h"
#include "core/lang/builtin_args.h"
#include "core/decimal/decimal.h"
#include "hal/startup_code.h"

namespace ovex::userland::velth {

namespace {

// bi_decimal_prefix puts this in front of parse_decimal's message, and bi_to_number looks for the
// same text to cut it off again, so both must go on using this one constant.
constexpr const char* kPrefixName = "decimal_prefix(): ";

// Stores the message and returns nil. Nil is also an ordinary result here, so callers tell a
// failure from "no number" by whether err is empty.
Value fail(std::string& err, std::string msg) {
    err = std::move(msg);
    return make_nil();
}

// A fixed ASCII set, so the result does not depend on the locale and bytes above 127 are simply
// not spaces.
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// decimal_prefix over one string, the way the other three builtins call it.
Value prefix_of(Vm& vm, const Value& s, std::string& err) {
    std::vector<Value> args{s};
    return bi_decimal_prefix(vm, args, err);
}

// A count argument taken whole: an int as it is, a real truncated toward
// zero (saturated at the 64-bit bounds), a decimal through decimal_to_int.
int64_t whole_count(const Value& v) {
    if (v.tag != ValueTag::Real) return v.to_int();
    double r = v.payload.r;
    // NaN compares false with both bounds below and would reach the cast, which is undefined for
    // it.
    if (std::isnan(r)) return 0;
    // As a double this literal is 2^63, one more than INT64_MAX, so >= is needed: 2^63 itself does
    // not fit. The lower bound is exactly INT64_MIN.
    if (r >= 9223372036854775807.0) return INT64_MAX;
    if (r <= -9223372036854775808.0) return INT64_MIN;
    return static_cast<int64_t>(r);
}

}  // namespace

// Scans by hand for the longest number at the start, with end marking what has been accepted so
// far, and leaves only the conversion to parse_decimal. "12abc" gives d = 12 with whole false.
// Trailing spaces are not skipped, so "12 " is not whole either, while " 12" is.
Value bi_decimal_prefix(Vm&, std::vector<Value>& args, std::string& err) {
    const Value& sv = args[0];
    if (sv.tag != ValueTag::String)
        return fail(err, std::string("decimal_prefix() wants a string, got a ") + type_name(sv.tag));
    const std::string& s = sv.as_string();
    const size_t n = s.size();
    size_t i = 0;
    while (i < n && is_space(s[i])) ++i;
    const size_t start = i;
    if (i < n && (s[i] == '+' || s[i] == '-')) ++i;
    const size_t int_start = i;
    while (i < n && is_digit(s[i])) ++i;
    const size_t int_digits = i - int_start;
    size_t end = i;
    size_t frac_digits = 0;
    if (i < n && s[i] == '.') {
        size_t j = i + 1;
        while (j < n && is_digit(s[j])) ++j;
        frac_digits = j - i - 1;
        // A point counts when digits stand on at least one side: "5." is accepted up to its end, a
        // lone "." is not.
        if (int_digits != 0 || frac_digits != 0) end = j;
    }
    // No number is not a failure: nil goes back with err left as it was.
    if (int_digits == 0 && frac_digits == 0) return make_nil();
    if (end < n && (s[end] == 'e' || s[end] == 'E')) {
        size_t j = end + 1;
        if (j < n && (s[j] == '+' || s[j] == '-')) ++j;
        size_t digits_at = j;
        while (j < n && is_digit(s[j])) ++j;
        // An exponent needs at least one digit. For "1e+" end stays at 1, so the number is 1 and
        // the rest counts as trailing text.
        if (j > digits_at) end = j;
    }
    // ".5" reads as "0.5", "-.5" as "-0.5".
    std::string text(s, start, int_start - start);
    if (int_digits == 0) text += '0';
    text.append(s, int_start, end - int_start);
    Value d;
    std::string msg;
    if (!parse_decimal(text, d, msg)) return fail(err, msg.insert(0, kPrefixName));
    auto m = new_map();
    m->set("d", d);
    m->set("whole", make_bool(end == n));
    return make_object_value(ValueTag::Map, m);
}

Value bi_is_numeric(Vm& vm, std::vector<Value>& args, std::string&) {
    const Value& x = args[0];
    switch (x.tag) {
        case ValueTag::Int:
        case ValueTag::Decimal: return make_bool(true);
        case ValueTag::Real: return make_bool(std::isfinite(x.payload.r));
        case ValueTag::String: {
            std::string local;  // a failure here only means "not numeric"
            Value r = prefix_of(vm, x, local);
            const MapObj* m = r.map_obj();
            const Value* whole = m ? m->find("whole") : nullptr;
            // Nil from prefix_of leaves no map and so no flag, which gives false. Text with a
            // number followed by anything else also gives false.
            return make_bool(local.empty() && whole && truthy(*whole));
        }
        default: return make_bool(false);
    }
}

// Numbers come back unchanged and other non-strings give the default. A string needs only to start
// with a number, so "12abc" gives 12. The default covers text without a number; a number that
// parse_decimal refuses is an error even when a default was passed.
Value bi_to_number(Vm& vm, std::vector<Value>& args, std::string& err) {
    const Value& x = args[0];
    Value fallback = args.size() > 1 ? args[1] : make_nil();
    if (x.is_number()) return x;
    if (x.tag != ValueTag::String) return fallback;
    std::string msg;
    Value r = prefix_of(vm, x, msg);
    if (!msg.empty()) {
        // Swaps the inner builtin's name for this one, so the message names the function the
        // script called.
        if (msg.rfind(kPrefixName, 0) == 0) msg.erase(0, std::char_traits<char>::length(kPrefixName));
        return fail(err, msg.insert(0, "to_number(): "));
    }
    const MapObj* m = r.map_obj();
    if (!m) return fallback;
    const Value* d = m->find("d");
    if (!d) return fallback;
    const DecimalObj* o = decimal_obj(*d);
    const std::string& s = x.as_string();
    // An int is returned only for a value without decimal places that fits 64 bits, from text
    // without a point or exponent letter: "42" becomes an int, while "42.0" and "1e3" stay
    // decimals.
    if (o && o->denominator == 0 && o->places == 0 && o->coefficient >= INT64_MIN && o->coefficient <= INT64_MAX &&
        s.find_first_of(".eE") == std::string::npos)
        return make_int(static_cast<int64_t>(o->coefficient));
    return *d;
}

// Brings the argument to a number, rounds it, then groups the digits of its text. 1234567.891 with
// two places gives "1,234,567.89".
Value bi_number_format(Vm& vm, std::vector<Value>& args, std::string& err) {
    const Value& x = args[0];
    Value value;
    switch (x.tag) {
        case ValueTag::Nil: value = make_int(0); break;
        case ValueTag::Bool: value = make_int(x.payload.b ? 1 : 0); break;
        case ValueTag::Int:
        case ValueTag::Real:
        case ValueTag::Decimal: value = x; break;
        case ValueTag::String: {
            std::string msg;
            Value r = prefix_of(vm, x, msg);
            if (!msg.empty()) return fail(err, msg.insert(0, "number_format(): "));
            const MapObj* m = r.map_obj();
            const Value* d = m ? m->find("d") : nullptr;
            if (!d) return make_nil();  // no number at the start of the text
            value = *d;
            break;
        }
        default: return fail(err, std::string("number_format() cannot format a ") + type_name(x.tag));
    }

    int64_t places = 0;
    if (args.size() > 1) {
        if (!want_number_arg(args[1], err, "number_format")) return make_nil();
        places = whole_count(args[1]);
        if (places < 0) places = 0;
        // Together with the clamp above, this keeps places within 0 to 30, so the narrowing cast
        // for round_decimal loses nothing.
        if (places > 30) return fail(err, "number_format(): places from 0 to 30");
    }
    std::string point = ".", separator = ",";
    if ((args.size() > 2 && args[2].tag != ValueTag::String) || (args.size() > 3 && args[3].tag != ValueTag::String))
        return fail(err, "number_format(): the point and the separator are strings");
    if (args.size() > 2) point = args[2].as_string();
    if (args.size() > 3) separator = args[3].as_string();

    Value r;
    std::string msg;
    if (!round_decimal(value, static_cast<int32_t>(places), ROUND_HALF_UP, r, msg))
        return fail(err, msg.insert(0, "number_format(): "));
    std::string t = decimal_to_text(r);
    const DecimalObj* o = decimal_obj(r);
    const bool negative = o && o->coefficient < 0;  // a result rounded to zero has no sign
    // The sign must go before grouping, which counts characters: "-123" would otherwise become
    // "-,123".
    if (!t.empty() && t[0] == '-') t.erase(0, 1);
    size_t dot = t.find('.');
    std::string int_part = t.substr(0, dot);
    std::string frac_part = dot == std::string::npos ? std::string() : t.substr(dot + 1);

    std::string out;
    if (negative) out += '-';
    const size_t len = int_part.size();
    for (size_t i = 0; i < len; ++i) {
        // A separator goes in wherever the digits still to come are a multiple of three, but never
        // first. For "1234567" that is at i = 1 and i = 4.
        if (i > 0 && (len - i) % 3 == 0) out += separator;
        out += int_part[i];
    }
    if (places > 0) {
        out += point;
        out += frac_part;
    }
    return make_string(std::move(out));
}

// The two counts are the fewest and most arguments. All four functions read args[0] without
// checking, so the minimum must stay at least 1.
VELTH_STARTUP_CODE void register_number_text_builtins(Vm& vm) {
    vm.register_native("decimal_prefix", 1, 1, bi_decimal_prefix);
    vm.register_native("number_format", 1, 4, bi_number_format);
    vm.register_native("is_numeric", 1, 1, bi_is_numeric);
    vm.register_native("to_number", 1, 2, bi_to_number);
}

}  // namespace ovex::userland::velth
