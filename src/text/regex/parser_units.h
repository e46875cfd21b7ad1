// Code-unit tests the pattern parser's files share.
#pragma once

#include <cstdint>

namespace ovex::text::regex::parser_units {

inline bool is_digit(char16_t c) { return c >= '0' && c <= '9'; }
inline bool is_lead(uint32_t c) { return c >= 0xD800 && c <= 0xDBFF; }
inline bool is_trail(uint32_t c) { return c >= 0xDC00 && c <= 0xDFFF; }
inline uint32_t combine(uint32_t lead, uint32_t trail) { return 0x10000 + ((lead - 0xD800) << 10) + (trail - 0xDC00); }

}  // namespace ovex::text::regex::parser_units
