// Text at the system-call boundary. Every string inside the system is UTF-8;
// the wide-character system calls take UTF-16.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace ovex::hal {

// Both converters stop at an embedded NUL (the input is taken as a C
// string) and replace ill-formed input with U+FFFD instead of failing: each
// maximal ill-formed subsequence of UTF-8, and each unpaired surrogate of
// UTF-16, becomes one replacement character.
std::u16string utf8_to_utf16(std::string_view text);
std::string utf16_to_utf8(std::u16string_view text);

// The system's message for an OS error code (the Windows error code, or
// errno on POSIX), with trailing carriage returns and line feeds removed;
// "error " and the code in decimal when the system has no text for it.
std::string error_code_text(std::uint32_t code);

// error_code_text of the calling thread's last system error.
std::string last_error_text();

}  // namespace ovex::hal
