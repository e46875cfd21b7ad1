#include <unistd.h>

#include <vector>

#include "hal/self.h"

namespace ovex::hal {

std::string executable_path() {
    std::vector<char> buf(260);
    for (;;) {
        ssize_t n = readlink("/proc/self/exe", buf.data(), buf.size());
        if (n < 0) return {};
        if (static_cast<size_t>(n) < buf.size()) return std::string(buf.data(), static_cast<size_t>(n));
        buf.resize(buf.size() * 2);
    }
}

const char* os_name() {
#if defined(__APPLE__)
    return "macos";
#else
    return "linux";
#endif
}

bool stdin_is_terminal() { return isatty(STDIN_FILENO) == 1; }

}  // namespace ovex::hal
