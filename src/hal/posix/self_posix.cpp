#include <unistd.h>

#include <vector>

#include "hal/host.h"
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

std::vector<std::string> shell_command(const std::string& line) { return {"/bin/sh", "-c", line}; }

std::string tool_data_folder() {
    // The XDG data home, else its usual place under the home folder.
    std::string base = platform_host().get_env("XDG_DATA_HOME");
    if (base.empty()) {
        std::string home = platform_host().get_env("HOME");
        if (home.empty()) return {};
        base = home + "/.local/share";
    }
    return base + "/velth";
}

void set_binary_stdio() {}

bool stdin_is_terminal() { return isatty(STDIN_FILENO) == 1; }

}  // namespace ovex::hal
