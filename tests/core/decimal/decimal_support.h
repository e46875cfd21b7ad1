// Small helpers shared by the decimal tests.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "core/decimal/decimal.h"

namespace dectest {

using namespace ovex::userland::velth;

// a followed by b (built by appending, which keeps GCC's string-copy
// warnings quiet under the sanitizers).
inline std::string cat(std::string a, const std::string& b) {
    a.append(b);
    return a;
}

// Parses text that must be a decimal.
inline Value D(const std::string& text) {
    Value v;
    std::string err;
    EXPECT_TRUE(parse_decimal(text, v, err)) << text << ": " << err;
    return v;
}

// "coefficient/places" for fixed point, "num/den@places" for a fraction,
// "int:n" for an int, the kind word otherwise.
inline std::string shape(const Value& v) {
    if (v.tag == ValueTag::Int) return "int:" + std::to_string(v.payload.i);
    if (v.tag == ValueTag::Real) return "real:" + std::to_string(v.payload.r);
    const DecimalObj* d = decimal_obj(v);
    if (!d) return type_name(v.tag);
    if (d->denominator != 0)
        return i128_to_string(d->coefficient) + "/" + i128_to_string(d->denominator) + "@" +
               std::to_string(d->places);
    return i128_to_string(d->coefficient) + "/" + std::to_string(d->places);
}

// 10^n for n up to 38 as text-free i128.
inline i128 P10(int n) { return pow10_i128(n); }

// A fraction made the only way fractions are made.
inline Value frac(i128 num, i128 den, int32_t places = 0) { return make_fraction(num, den, places); }

}  // namespace dectest
