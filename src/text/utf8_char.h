// Reading one well-formed UTF-8 character, for readers that must tell
// UTF-8 from other bytes (normalization, the CSV reader's encoding check).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace ovex::text {

// The length of the well-formed UTF-8 character at i, with its code point
// in `cp`; 0 when the bytes there are not one (overlong forms, surrogates,
// values past U+10FFFF and cut-off sequences are not).
inline std::size_t utf8_char(std::string_view s, std::size_t i, std::uint32_t& cp) {
    const auto b0 = static_cast<unsigned char>(s[i]);
    if (b0 < 0x80) return cp = b0, 1;
    std::size_t len;
    std::uint32_t min;
    if (b0 >= 0xC2 && b0 <= 0xDF)
        len = 2, cp = b0 & 0x1F, min = 0x80;
    else if (b0 >= 0xE0 && b0 <= 0xEF)
        len = 3, cp = b0 & 0x0F, min = 0x800;
    else if (b0 >= 0xF0 && b0 <= 0xF4)
        len = 4, cp = b0 & 0x07, min = 0x10000;
    else
        return 0;
    if (i + len > s.size()) return 0;
    for (std::size_t k = 1; k < len; ++k) {
        const auto c = static_cast<unsigned char>(s[i + k]);
        if ((c & 0xC0) != 0x80) return 0;
        cp = (cp << 6) | (c & 0x3F);
    }
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
    return len;
}

}  // namespace ovex::text
