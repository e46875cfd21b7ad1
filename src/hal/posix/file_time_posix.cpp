#include "hal/file_time.h"

#include <sys/stat.h>

namespace ovex::hal {

bool file_modified_ms(const std::string& path, std::int64_t& out) {
    struct stat st{};
    if (::stat(path.c_str(), &st) != 0) return false;
    // tv_nsec is never negative, so this rounds down before 1970 too.
    out = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1000000;
    return true;
}

}  // namespace ovex::hal
