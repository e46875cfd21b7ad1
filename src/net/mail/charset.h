// Text in the charsets mail is sent in, turned into UTF-8. Nothing fails:
// what a charset cannot decode becomes U+FFFD, and an unknown charset is
// read as ASCII.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "hal/utf8.h"

namespace ovex::net {

std::string charset_to_utf8(std::string_view bytes, std::string_view charset);
std::string normalize_charset(std::string_view name);
std::string repair_utf8(std::string_view bytes);
std::string decode_shift_jis(std::string_view bytes);
std::string decode_gb18030(std::string_view bytes);
std::string decode_big5(std::string_view bytes);
std::string decode_iso2022jp(std::string_view bytes);
using hal::append_utf8;

}  // namespace ovex::net
