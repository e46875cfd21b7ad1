#include "hal/working_folder.h"

#include <unistd.h>

#include <cerrno>
#include <vector>

namespace ovex::hal {

std::string working_folder() {
    std::vector<char> buf(4096);
    for (;;) {
        if (::getcwd(buf.data(), buf.size())) return std::string(buf.data());
        if (errno != ERANGE || buf.size() >= (1u << 20)) return {};
        buf.resize(buf.size() * 2);
    }
}

std::string anchored_path(const std::string& path) { return path; }

}  // namespace ovex::hal
