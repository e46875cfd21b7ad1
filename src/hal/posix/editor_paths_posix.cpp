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

Result<void> replace_file_keeping_access(const std::string& path, const std::uint8_t* bytes,
                                         std::size_t count) {
    static std::atomic<std::uint64_t> serial{0};
    const std::string temp = path + ".tmp." + std::to_string(::getpid()) + "." +
                             std::to_string(serial.fetch_add(1, std::memory_order_relaxed));
    struct stat target {};
    const bool exists = ::stat(path.c_str(), &target) == 0;
    // Owner-only until the target's bits are set, so a private file is never
    // readable by others, not even for a moment.
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, exists ? 0600 : 0666);
    if (fd < 0) return Result<void>(error_kind::io_error, temp + ": " + std::strerror(errno));
    const auto fail = [&](const std::string& what) {
        const int e = errno;
        ::close(fd);
        ::unlink(temp.c_str());
        return Result<void>(error_kind::io_error, what + std::strerror(e));
    };
    std::size_t done = 0;
    while (done < count) {
        const ssize_t n = ::write(fd, bytes + done, count - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail("");
        }
        done += static_cast<std::size_t>(n);
    }
    if (exists && ::fchmod(fd, target.st_mode & 07777) != 0) return fail("chmod: ");
    ::fsync(fd);
    ::close(fd);
    if (::rename(temp.c_str(), path.c_str()) != 0) {
        const int e = errno;
        ::unlink(temp.c_str());
        return Result<void>(error_kind::io_error, std::string("rename: ") + std::strerror(e));
    }
    return Result<void>();
}

}  // namespace ovex::hal
