// Owner-only folders and files on POSIX: modes 0700 and 0600, and a folder
// is usable only when this user owns it and neither group nor others may
// write in it.
#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "hal/private_folder.h"
#include "hal/text.h"

namespace ovex::hal {

Result<void> make_private_folder(const std::string& path) {
    if (path.empty()) return Result<void>(error_kind::invalid, "no folder given");
    for (size_t i = 1; i <= path.size(); ++i) {
        if (i < path.size() && path[i] != '/') continue;
        const std::string prefix = path.substr(0, i);
        if (prefix.back() == '/') continue;
        if (::mkdir(prefix.c_str(), 0700) != 0 && errno != EEXIST)
            return Result<void>(error_kind::io_error, prefix + ": " + error_code_text(static_cast<std::uint32_t>(errno)));
    }
    return Result<void>();
}

std::string private_folder_problem(const std::string& path) {
    struct stat st{};
    if (::stat(path.c_str(), &st) != 0) return path + ": " + error_code_text(static_cast<std::uint32_t>(errno));
    if (!S_ISDIR(st.st_mode)) return path + " is not a folder";
    if (st.st_uid != ::geteuid()) return path + " belongs to another account";
    if (st.st_mode & (S_IWGRP | S_IWOTH)) return path + " may be written by other accounts";
    return "";
}

Result<void> write_private_file(const std::string& path, const std::string& bytes) {
    auto fail = [&](const std::string& what, int e) {
        return Result<void>(error_kind::io_error, what + ": " + error_code_text(static_cast<std::uint32_t>(e)));
    };
    struct stat st{};
    if (::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode))
        return Result<void>(error_kind::conflict, path + " is a link");
    // Staged under a name of its own and renamed into place, so whoever
    // watches the folder reads the old file or the new one, never half.
    static std::atomic<unsigned> serial{0};
    const std::string temp = path + ".tmp." + std::to_string(::getpid()) + "." + std::to_string(++serial);
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return fail(temp, errno);
    auto abandon = [&](int e) {
        ::close(fd);
        ::unlink(temp.c_str());
        return fail(path, e);
    };
    // The mode asked for, whatever the umask.
    if (::fchmod(fd, 0600) != 0) return abandon(errno);
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return abandon(errno);
        }
        done += static_cast<size_t>(n);
    }
    ::close(fd);
    if (::rename(temp.c_str(), path.c_str()) != 0) {
        const int e = errno;
        ::unlink(temp.c_str());
        return fail(path, e);
    }
    return Result<void>();
}

}  // namespace ovex::hal
