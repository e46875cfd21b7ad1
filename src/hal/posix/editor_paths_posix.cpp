#include "hal/editor_paths.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

namespace ovex::hal {

std::string full_path(const std::string& path) {
    std::string joined = path;
    if (path.empty() || path[0] != '/') {
        std::string cwd;
        char buf[4096];
        if (::getcwd(buf, sizeof buf)) cwd = buf;
        joined = cwd + "/" + path;
    }
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (start <= joined.size()) {
        std::size_t slash = joined.find('/', start);
        if (slash == std::string::npos) slash = joined.size();
        std::string part = joined.substr(start, slash - start);
        if (part == "..") {
            if (!parts.empty()) parts.pop_back();
        } else if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        start = slash + 1;
    }
    std::string out;
    for (const auto& p : parts) out += "/" + p;
    return out.empty() ? "/" : out;
}

bool paths_have_drive_letters() { return false; }

}  // namespace ovex::hal
