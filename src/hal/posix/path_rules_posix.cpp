#include "hal/path_rules.h"

#include <sys/stat.h>

namespace ovex::hal {

bool names_ignore_case() { return false; }

bool backslash_separates() { return false; }

bool names_device(const std::string& path) {
    struct stat st{};
    return ::stat(path.c_str(), &st) == 0 && (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode) || S_ISFIFO(st.st_mode));
}

}  // namespace ovex::hal
