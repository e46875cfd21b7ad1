// Decimal text reader: whatever it accepts must write back to text that
// reads as exactly the same value, and the arithmetic on what it read must
// stay free of undefined behaviour.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/decimal/decimal.h"

using namespace ovex::userland::velth;

namespace {

void require(bool cond) {
    if (!cond) std::abort();
}

bool same(const Value& a, const Value& b) {
    const DecimalObj* x = decimal_obj(a);
    const DecimalObj* y = decimal_obj(b);
    return x && y && x->coefficient == y->coefficient && x->places == y->places &&
           x->denominator == y->denominator;
}

void check_round_trip(const Value& v) {
    std::string text = decimal_to_text(v);
    Value again;
    std::string err;
    require(parse_decimal(text, again, err));
    require(same(v, again));
    require(decimal_compare(v, again) == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view input(reinterpret_cast<const char*>(data), size);
    size_t bar = input.find('|');
    std::string_view first = input.substr(0, bar);
    Value a;
    std::string err;
    bool ok = parse_decimal(first, a, err);
    if (!ok) {
        require(!err.empty());
        return 0;
    }
    const DecimalObj* d = decimal_obj(a);
    require(d && d->denominator == 0 && d->places >= 0 && d->places <= 30);
    check_round_trip(a);
    {
        // With a zero exponent the same text takes the general reading, not
        // the quick one for plain digits: both give the same value.
        std::string_view t = first;
        while (!t.empty() && (t.back() == ' ' || t.back() == '\t')) t.remove_suffix(1);
        if (t.find_first_of("eE") == std::string_view::npos) {
            std::string general(t);
            general += "e0";
            Value c;
            require(parse_decimal(general, c, err) && same(a, c));
        }
    }
    (void)decimal_to_real(a);
    (void)decimal_to_int(a);

    if (bar == std::string_view::npos) return 0;
    Value b;
    if (!parse_decimal(input.substr(bar + 1), b, err)) return 0;
    for (char op : {'+', '-', '*', '/', '%'}) {
        Value r;
        if (!decimal_binop(op, a, b, r, err)) continue;
        // Results are fixed point within 0..30 places, or reduced fractions.
        const DecimalObj* rd = decimal_obj(r);
        require(rd != nullptr);
        if (rd->denominator == 0) {
            require(rd->places >= 0 && rd->places <= 30);
            check_round_trip(r);
        } else {
            require(rd->denominator >= 3 && rd->places >= 12 && rd->places <= 30);
            require(gcd_i128(rd->coefficient, rd->denominator) == 1);
            (void)decimal_to_text(r);
            (void)decimal_to_real(r);
        }
        Value back;
        if (op == '+' && decimal_binop('-', r, b, back, err)) require(decimal_compare(back, a) == 0);
    }
    int places = static_cast<int>(decimal_to_int(b) % 70) - 39;
    for (int mode = 0; mode < 7; ++mode) {
        Value r;
        (void)round_decimal(a, places, mode, r, err);
    }
    require(decimal_compare(a, b) == -decimal_compare(b, a));
    return 0;
}
