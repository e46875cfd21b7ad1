// An app's path from outside (a request's file name) through the data
// folder's confinement: whatever it accepts is relative, holds no ":" and
// no device name, and never climbs above the folder.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "apphost/app_files.h"

namespace {

// Tells whether Windows would take a segment for a device. Trailing dots and spaces, case and any
// extension do not count: "nul .txt" is cut to "nul ", trimmed and raised to "NUL".
bool device_like(std::string seg) {
    while (!seg.empty() && (seg.back() == '.' || seg.back() == ' ')) seg.pop_back();
    std::string base = seg.substr(0, seg.find('.'));
    while (!base.empty() && base.back() == ' ') base.pop_back();
    for (char& c : base) c = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
    if (base == "CON" || base == "PRN" || base == "AUX" || base == "NUL" || base == "CONIN$" || base == "CONOUT$")
        return true;
    return base.size() == 4 && (base.rfind("COM", 0) == 0 || base.rfind("LPT", 0) == 0) && base[3] >= '0' &&
           base[3] <= '9';
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string path(reinterpret_cast<const char*>(data), size);
    const std::string reason = ovex::apps::outside_reason(path);
    // The two functions must agree: an empty reason means the path stays inside.
    if (reason.empty() != ovex::apps::stays_inside(path)) std::abort();
    if (!reason.empty()) return 0;
    if (!path.empty() && (path[0] == '/' || path[0] == '\\')) std::abort();
    if (path.find(':') != std::string::npos) std::abort();
    // Depth below the folder after each segment: "a/../.." goes 1, 0, -1 and aborts, even if later
    // segments would climb back.
    int depth = 0;
    std::size_t start = 0;
    // Using <= also visits an empty last segment; end + 1 then passes the size and ends the loop.
    while (start <= path.size()) {
        std::size_t end = path.find_first_of("/\\", start);
        if (end == std::string::npos) end = path.size();
        const std::string seg = path.substr(start, end - start);
        if (seg == "..") --depth;
        else if (!seg.empty() && seg != ".") ++depth;
        if (depth < 0 || device_like(seg)) std::abort();
        start = end + 1;
    }
    return 0;
}
