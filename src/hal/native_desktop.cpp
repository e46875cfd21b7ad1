#include "hal/native_desktop.h"

#include <cstdio>

namespace ovex::hal::desk {

std::string format_error_text(std::string text, std::uint32_t code) {
    while (!text.empty() && (text.back() == '\r' || text.back() == '\n' || text.back() == ' ' || text.back() == '.'))
        text.pop_back();
    char number[16];
    if (code > 0xFFFF) std::snprintf(number, sizeof number, "0x%08X", code);
    else std::snprintf(number, sizeof number, "%u", code);
    if (text.empty()) return std::string("error ") + number;
    return text + " (" + number + ")";
}

}  // namespace ovex::hal::desk
