// Text to number without the C library's locale: a correctly rounded
// decimal-to-double conversion with the interface of strtod, and the digit
// scanner of an unsigned integer in a given base.
#pragma once

#include <cstdint>

namespace ovex::hal {

// Reads a number at the start of a NUL-terminated text (leading whitespace
// and one sign allowed; decimal, "0x" hexadecimal, "inf", "infinity",
// "nan"). *end, when given, is set to the first byte after the number, or
// to text when no number was read. errno is set to ERANGE on overflow and
// underflow of a decimal number, otherwise left alone.
double parse_double(const char* text, char** end = nullptr);

// Scans an unsigned integer in base 2..36 (0: "0x" means 16, a leading '0'
// means 8, else 10; 16 accepts an optional "0x"). The outputs are cleared
// first; negative is set by a leading '-', overflow when the value passed
// 2^64 - 1 (the value then keeps what it had). Returns the first byte after
// the digits, or text when no digit was read.
const char* scan_integer(const char* text, int base, std::uint64_t& value, bool& negative,
                         bool& overflow);

}  // namespace ovex::hal
