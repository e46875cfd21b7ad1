#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "hal/file_access.h"

namespace ovex::hal {

std::string link_end_of(const std::string& path) {
    std::string at = path;
    // The system gives up on a longer chain (ELOOP) too.
    for (int hops = 0; hops < 40; ++hops) {
        struct stat st{};
        if (::lstat(at.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return at;
        std::vector<char> buf(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : 255) + 1);
        const ssize_t n = ::readlink(at.c_str(), buf.data(), buf.size());
        if (n < 0 || static_cast<std::size_t>(n) >= buf.size()) return at;
        std::string next(buf.data(), static_cast<std::size_t>(n));
        if (next.empty()) return at;
        // A relative link is read from the folder that holds it.
        if (next[0] != '/') {
            const std::size_t slash = at.rfind('/');
            if (slash != std::string::npos) next = at.substr(0, slash + 1) + next;
        }
        at = next;
    }
    return at;
}

Error copy_file_access(const std::string& from, const std::string& to) {
    struct stat st{};
    if (::stat(from.c_str(), &st) != 0) return Error(error_kind::io_error, std::strerror(errno));
    // Owner first: a change of owner clears the set-id bits that the mode
    // then puts back. Only root may give a file away; anyone may give it a
    // group they belong to.
    struct stat mine{};
    if (::stat(to.c_str(), &mine) == 0 && (mine.st_uid != st.st_uid || mine.st_gid != st.st_gid)) {
        if (::chown(to.c_str(), st.st_uid, st.st_gid) != 0) (void)!::chown(to.c_str(), static_cast<uid_t>(-1), st.st_gid);
    }
    if (::chmod(to.c_str(), st.st_mode & 07777) != 0) {
        const int e = errno;
        return Error(e == EPERM || e == EACCES ? error_kind::denied : error_kind::io_error, std::strerror(e));
    }
    return Error();
}

}  // namespace ovex::hal
