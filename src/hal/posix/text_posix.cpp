#include <cerrno>
#include <cstring>
#include <string>

#include "hal/text.h"

namespace ovex::hal {

namespace {
// strerror_r comes in two shapes; both overloads pick the text out.
[[maybe_unused]] const char* pick(int rc, const char* buf) { return rc == 0 ? buf : nullptr; }
[[maybe_unused]] const char* pick(const char* text, const char*) { return text; }
}  // namespace

std::string error_code_text(std::uint32_t code) {
    char buf[256] = {0};
    const char* text = pick(strerror_r(static_cast<int>(code), buf, sizeof buf), buf);
    std::string out = text ? text : "";
    // glibc invents "Unknown error N" for codes it has no message for.
    if (out.empty() || out.rfind("Unknown error", 0) == 0) return "error " + std::to_string(code);
    while (!out.empty() && (out.back() == '\r' || out.back() == '\n')) out.pop_back();
    return out;
}

std::string last_error_text() { return error_code_text(static_cast<std::uint32_t>(errno)); }

}  // namespace ovex::hal
