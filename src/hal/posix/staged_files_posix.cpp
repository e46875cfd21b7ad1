#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "hal/staged_files.h"

namespace ovex::hal {

namespace {

// flock belongs to the open file: it is seen across processes, programs
// and PID namespaces, and goes with the holder however it ends.
class StagedHold final : public FileLock {
public:
    explicit StagedHold(int fd) : fd_(fd) {}
    ~StagedHold() override { ::close(fd_); }

private:
    int fd_;
};

int open_staged(const std::string& path) {
    return ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
}

}  // namespace

std::unique_ptr<FileLock> hold_staged(const std::string& path) {
    const int fd = open_staged(path);
    if (fd < 0) return nullptr;
    while (::flock(fd, LOCK_EX) != 0) {
        if (errno != EINTR) {
            ::close(fd);
            return nullptr;
        }
    }
    return std::make_unique<StagedHold>(fd);
}

bool remove_unheld_staged(const std::string& path) {
    const int fd = open_staged(path);
    if (fd < 0) return false;
    bool removed = false;
    struct stat st{};
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && ::flock(fd, LOCK_EX | LOCK_NB) == 0) {
        // Still the file that was opened, not one renamed into its place.
        struct stat now{};
        if (::lstat(path.c_str(), &now) == 0 && now.st_dev == st.st_dev && now.st_ino == st.st_ino)
            removed = ::unlink(path.c_str()) == 0;
    }
    ::close(fd);
    return removed;
}

}  // namespace ovex::hal
