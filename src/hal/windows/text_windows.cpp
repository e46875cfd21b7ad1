/*
 * Gives Win32 error codes as UTF-8 text without the trailing line break, or as the number, like
 * "error 5", when the system has no message.
 */
#include <windows.h>

#include <string>

#include "hal/text.h"

namespace ovex::hal {

std::string error_code_text(std::uint32_t code) {
    wchar_t buf[256];
    const DWORD n = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                                   code, 0, buf, static_cast<DWORD>(sizeof buf / sizeof buf[0]), nullptr);
    if (n == 0) return "error " + std::to_string(code);
    std::string out = utf16_to_utf8(std::u16string_view(reinterpret_cast<const char16_t*>(buf), n));
    while (!out.empty() && (out.back() == '\r' || out.back() == '\n')) out.pop_back();
    if (out.empty()) return "error " + std::to_string(code);
    return out;
}

// Call it straight after the failing call, as a later API call may replace the thread's error
// code.
std::string last_error_text() { return error_code_text(GetLastError()); }

}  // namespace ovex::hal
