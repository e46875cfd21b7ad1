#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "hal/file_lock.h"

namespace ovex::hal {

namespace {

// flock belongs to the open file, so two threads of one process that each
// open the lock file exclude each other as two processes do, and the system
// lets go when the holder's process ends however it ends.
class PosixFileLock final : public FileLock {
public:
    explicit PosixFileLock(int fd) : fd_(fd) {}
    ~PosixFileLock() override { ::close(fd_); }

private:
    int fd_;
};

ErrorKind kind_of_errno(int e) {
    if (e == EACCES || e == EPERM || e == EROFS) return error_kind::denied;
    if (e == ENOENT || e == ENOTDIR) return error_kind::not_found;
    if (e == ENOSPC || e == EDQUOT) return error_kind::exhausted;
    return error_kind::io_error;
}

}  // namespace

namespace detail {

Result<std::unique_ptr<FileLock>> try_lock_file(const std::string& lock_path, bool& busy) {
    busy = false;
    // Opened for reading: a writer of the guarded file who may not write the
    // lock file (another account made it) can still lock it.
    const int fd = ::open(lock_path.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0) {
        const int e = errno;
        return Error(kind_of_errno(e), "cannot open the lock " + lock_path + ": " + std::strerror(e));
    }
    for (;;) {
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return std::unique_ptr<FileLock>(new PosixFileLock(fd));
        const int e = errno;
        if (e == EINTR) continue;
        ::close(fd);
        if (e == EWOULDBLOCK) {
            busy = true;
            return std::unique_ptr<FileLock>();
        }
        return Error(kind_of_errno(e), "cannot lock " + lock_path + ": " + std::strerror(e));
    }
}

}  // namespace detail

}  // namespace ovex::hal
