#include <fcntl.h>
#include <sys/stat.h>

#include <cstdio>
#include <string>

#include "hal/file_identity.h"

namespace ovex::hal {

std::string file_identity(const std::string& path) {
    char text[96];
    struct statx sx {};
    if (::statx(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW, STATX_INO | STATX_BTIME, &sx) == 0) {
        if (sx.stx_mask & STATX_BTIME)
            std::snprintf(text, sizeof text, "%u.%u:%llu:%lld.%u", sx.stx_dev_major, sx.stx_dev_minor,
                          static_cast<unsigned long long>(sx.stx_ino), static_cast<long long>(sx.stx_btime.tv_sec),
                          sx.stx_btime.tv_nsec);
        else
            std::snprintf(text, sizeof text, "%u.%u:%llu", sx.stx_dev_major, sx.stx_dev_minor,
                          static_cast<unsigned long long>(sx.stx_ino));
        return text;
    }
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return {};
    std::snprintf(text, sizeof text, "%llu:%llu", static_cast<unsigned long long>(st.st_dev),
                  static_cast<unsigned long long>(st.st_ino));
    return text;
}

}  // namespace ovex::hal
