// Undoing content transfer encodings and the B and Q forms of encoded
// header words. Lenient: damaged input decodes as far as it goes.
#pragma once

#include <string>
#include <string_view>

namespace ovex::net {

std::string decode_transfer(std::string_view body, std::string_view encoding);
std::string decode_base64_text(std::string_view text);
std::string decode_quoted_printable(std::string_view text, bool header_q);

}  // namespace ovex::net
