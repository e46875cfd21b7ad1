#include <fcntl.h>
#include <pwd.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "hal/file_ops.h"

namespace ovex::hal {
namespace {

Error errno_error(const char* what, int e) {
    ErrorKind kind = e == EEXIST ? error_kind::conflict
                     : e == ENOENT ? error_kind::not_found
                     : (e == EACCES || e == EPERM || e == EROFS) ? error_kind::denied
                                                                 : error_kind::io_error;
    return Error(kind, std::string(what) + ": " + std::strerror(e));
}

class PosixNewFile final : public NewFile {
public:
    explicit PosixNewFile(int fd) : fd_(fd) {}
    ~PosixNewFile() override {
        if (fd_ >= 0) ::close(fd_);
    }
    bool write(const std::uint8_t* bytes, std::size_t count) override {
        while (ok_ && count > 0) {
            ssize_t n = ::write(fd_, bytes, count);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                // A write that takes nothing is a full disk too.
                full_ = n == 0 || errno == ENOSPC || errno == EDQUOT;
                ok_ = false;
                break;
            }
            bytes += n;
            count -= static_cast<std::size_t>(n);
        }
        return ok_;
    }
    bool close() override {
        if (fd_ < 0) return ok_;
        if (::close(fd_) != 0) {
            if (ok_) full_ = errno == ENOSPC || errno == EDQUOT;
            ok_ = false;
        }
        fd_ = -1;
        return ok_;
    }
    bool disk_full() const override { return full_; }

private:
    int fd_;
    bool ok_ = true, full_ = false;
};

// Copies into a newly created `to`, then removes `from`; a partial copy is
// removed again.
Error copy_then_remove(const std::string& from, const std::string& to) {
    int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) return errno_error("cannot open", errno);
    int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (out < 0) {
        int e = errno;
        ::close(in);
        return errno_error("cannot create", e);
    }
    // On the heap, for this call only: a thread-local buffer would be zeroed
    // and paged in at the start of every thread of every program.
    std::vector<char> buffer(1 << 16);
    int failure = 0;
    for (;;) {
        ssize_t n = ::read(in, buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            failure = errno;
            break;
        }
        if (n == 0) break;
        for (ssize_t done = 0; done < n;) {
            ssize_t w = ::write(out, buffer.data() + done, static_cast<size_t>(n - done));
            if (w < 0 && errno == EINTR) continue;
            if (w <= 0) {
                failure = w < 0 ? errno : ENOSPC;
                break;
            }
            done += w;
        }
        if (failure) break;
    }
    ::close(in);
    if (::close(out) != 0 && !failure) failure = errno;
    if (failure) {
        ::unlink(to.c_str());
        return errno_error("cannot copy", failure);
    }
    ::unlink(from.c_str());
    return {};
}

}  // namespace

Result<std::unique_ptr<NewFile>> create_new_file(const std::string& path) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) return errno_error("cannot create", errno);
    return std::unique_ptr<NewFile>(std::make_unique<PosixNewFile>(fd));
}

Error move_file_no_replace(const std::string& from, const std::string& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return {};
    int e = errno;
    if (e == EINVAL || e == ENOSYS) {
        // A file system without the no-replace flag: a hard link fails on an
        // existing name just the same.
        if (::link(from.c_str(), to.c_str()) == 0) {
            ::unlink(from.c_str());
            return {};
        }
        e = errno;
        if (e == EPERM || e == EOPNOTSUPP) {
            struct stat st;
            if (::lstat(to.c_str(), &st) == 0) return errno_error("cannot rename", EEXIST);
            if (::rename(from.c_str(), to.c_str()) == 0) return {};
            e = errno;
        }
    }
    if (e == EXDEV) return copy_then_remove(from, to);
    return errno_error("cannot rename", e);
}

namespace {

Error system_error(int e) {
    ErrorKind kind = e == ENOENT                                   ? error_kind::not_found
                     : (e == EACCES || e == EPERM)                 ? error_kind::denied
                     : (e == ENOSPC || e == EDQUOT || e == EFBIG) ? error_kind::exhausted
                     : e == EXDEV                                  ? error_kind::conflict
                     : e == EBUSY                                  ? error_kind::busy
                                                                   : error_kind::io_error;
    return Error(kind, std::strerror(e));
}

}  // namespace

namespace {

// Room on the disk for `count` bytes of the open file before any of its
// old bytes is written over: 0, or the reason there is none (then the file
// is as it was). Where the file system cannot reserve room, the file is
// lengthened with zeros past its old end instead, and cut back on failure.
int make_room(int fd, std::size_t count) {
    struct stat st{};
    if (::fstat(fd, &st) != 0) return errno;
    if (!S_ISREG(st.st_mode) || count == 0) return 0;
    const off_t old_size = st.st_size;
    const int e = ::posix_fallocate(fd, 0, static_cast<off_t>(count));
    if (e == 0) return 0;
    if (e != EOPNOTSUPP && e != EINVAL) {
        // Some file systems (ext4) fail part way and leave the file longer,
        // its new end zeros: it goes back to what it was.
        struct stat now{};
        if (::fstat(fd, &now) == 0 && now.st_size != old_size) (void)!::ftruncate(fd, old_size);
        return e;
    }
    if (static_cast<off_t>(count) <= old_size) return 0;
    std::vector<char> zeros(std::min<std::size_t>(count - static_cast<std::size_t>(old_size), 1 << 16), 0);
    for (off_t at = old_size; at < static_cast<off_t>(count);) {
        const std::size_t ask = std::min<std::size_t>(zeros.size(), count - static_cast<std::size_t>(at));
        const ssize_t n = ::pwrite(fd, zeros.data(), ask, at);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            const int failure = n < 0 ? errno : ENOSPC;
            (void)!::ftruncate(fd, old_size);
            return failure;
        }
        at += n;
    }
    return 0;
}

}  // namespace

namespace {

// The old bytes a write in place goes over, kept to put back should the
// write fail after the reservation (a fault, a copy-on-write file system
// out of room): read through a second handle on the same file, as the
// writer's may be write-only. Empty when there is nothing to keep; false
// when they cannot be kept (then `failure` says why), and true with none
// kept when the file cannot be read by this process (nothing to keep them
// by: the write goes on as before).
bool keep_old_bytes(const std::string& path, int fd, std::size_t count, std::vector<char>& kept, off_t& old_size,
                    int& failure) {
    struct stat st{};
    old_size = 0;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size == 0 || count == 0) return true;
    old_size = st.st_size;
    const int in = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (in < 0) return true;
    struct stat same{};
    if (::fstat(in, &same) != 0 || same.st_dev != st.st_dev || same.st_ino != st.st_ino) {
        ::close(in);
        return true;
    }
    const std::size_t keep = std::min<std::size_t>(count, static_cast<std::size_t>(old_size));
    try {
        kept.resize(keep);
    } catch (const std::bad_alloc&) {
        ::close(in);
        failure = ENOMEM;
        return false;
    }
    for (std::size_t at = 0; at < keep;) {
        const ssize_t n = ::pread(in, kept.data() + at, keep - at, static_cast<off_t>(at));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // Shorter than it said, or unreadable: what was read is what
            // there is to put back.
            kept.resize(at);
            break;
        }
        at += static_cast<std::size_t>(n);
    }
    ::close(in);
    return true;
}

// Puts the kept old bytes and the old length back after a failed write.
void put_back(int fd, const std::vector<char>& kept, off_t old_size) {
    for (std::size_t at = 0; at < kept.size();) {
        const ssize_t n = ::pwrite(fd, kept.data() + at, kept.size() - at, static_cast<off_t>(at));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        at += static_cast<std::size_t>(n);
    }
    (void)!::ftruncate(fd, old_size);
}

}  // namespace

Error write_file_bytes(const std::string& path, const char* bytes, std::size_t count, bool append, bool sync) {
    // Not emptied on opening: a file written in place keeps its old bytes
    // until there is room for the new ones, so a full disk refuses the
    // write and costs nothing.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | (append ? O_APPEND : 0), 0666);
    if (fd < 0) return system_error(errno);
    int failure = 0;
    const std::size_t total = count;
    std::vector<char> kept;
    off_t old_size = 0;
    if (!append) {
        if (!keep_old_bytes(path, fd, count, kept, old_size, failure)) {
            ::close(fd);
            return system_error(failure);
        }
        failure = make_room(fd, count);
        if (failure) {
            ::close(fd);
            return system_error(failure);
        }
    }
    while (count > 0) {
        const ssize_t n = ::write(fd, bytes, count);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            failure = n < 0 ? errno : ENOSPC;
            break;
        }
        bytes += n;
        count -= static_cast<std::size_t>(n);
    }
    if (failure && old_size > 0) put_back(fd, kept, old_size);
    // The old file's bytes past the new end go.
    struct stat st{};
    if (!failure && !append && ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > static_cast<off_t>(total) &&
        ::ftruncate(fd, static_cast<off_t>(total)) != 0)
        failure = errno;
    // A flush that fails means the bytes may never reach the disk; a
    // device or pipe has nothing to flush and refuses the call (EINVAL).
    if (!failure && sync && ::fsync(fd) != 0 && errno != EINVAL) failure = errno;
    if (::close(fd) != 0 && !failure && errno != EINTR) failure = errno;
    if (failure) return system_error(failure);
    return {};
}

Error rename_replacing(const std::string& from, const std::string& to) {
    if (::rename(from.c_str(), to.c_str()) != 0) return system_error(errno);
    return {};
}

Error sync_folder_of(const std::string& path) {
    const size_t cut = path.find_last_of('/');
    const std::string folder = cut == std::string::npos ? std::string(".") : cut == 0 ? std::string("/")
                                                                                       : path.substr(0, cut);
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return system_error(errno);
    int failure = ::fsync(fd) != 0 ? errno : 0;
    ::close(fd);
    // A file system that cannot flush a folder (EINVAL) has nothing to lose.
    if (failure && failure != EINVAL) return system_error(failure);
    return {};
}

std::string user_home_folder() {
    const char* home = std::getenv("HOME");
    return home && *home ? std::string(home) : std::string("/");
}

namespace {
// The password entry of the effective user, copied out of getpwuid_r's buffer.
bool own_passwd_entry(std::string& name, std::string& dir) {
    passwd entry{};
    passwd* found = nullptr;
    std::vector<char> buffer(16384);
    if (::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found) return false;
    name = found->pw_name ? found->pw_name : "";
    dir = found->pw_dir ? found->pw_dir : "";
    return true;
}
}  // namespace

std::string account_name() {
    std::string name, dir;
    return own_passwd_entry(name, dir) ? name : std::string();
}

std::string account_home() {
    if (const char* home = std::getenv("HOME"); home && *home) return home;
    std::string name, dir;
    return own_passwd_entry(name, dir) ? dir : std::string();
}

std::vector<std::string> drive_roots() { return {"/"}; }

}  // namespace ovex::hal
