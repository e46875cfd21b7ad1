#include <errno.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "hal/platform_host.h"
#include "hal/settings_folder.h"
#include "hal/text.h"

namespace ovex::hal {

namespace {

std::string config_home() {
    std::string xdg = platform_host().get_env("XDG_CONFIG_HOME");
    // Relative values are to be ignored, as the base-directory rules say.
    if (!xdg.empty() && xdg[0] == '/') return xdg;
    std::string home = platform_host().get_env("HOME");
    if (home.empty()) {
        if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir) home = pw->pw_dir;
    }
    return home + "/.config";
}

class FlockHeld final : public HeldLock {
  public:
    FlockHeld(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
    ~FlockHeld() override {
        // Unlinked while still locked: a process that opened this file and
        // wins the lock after us sees that the name is gone and starts over,
        // so no two holders ever meet on different files.
        ::unlink(path_.c_str());
        ::close(fd_);
    }

  private:
    int fd_;
    std::string path_;
};

}  // namespace

SettingsPlace user_settings_place() {
    const std::string base = config_home();
    return {base + "/vistarune", base + "/ovex-remote"};
}

SettingsPlace system_settings_place() {
    return {"/var/lib/vistarune", "/var/lib/ovex-remote"};
}

char settings_separator() {
    return '/';
}

std::string settings_computer_name() {
    char name[256] = {};
    if (::gethostname(name, sizeof name - 1) != 0) return {};
    return name;
}

const char* settings_os_name() {
#if defined(__APPLE__)
    return "macOS";
#else
    return "Linux";
#endif
}

Result<void> make_settings_folder(const std::string& path) {
    if (path.empty()) return Result<void>(error_kind::invalid, "no folder given");
    std::string prefix;
    size_t start = 0;
    while (start <= path.size()) {
        size_t slash = path.find('/', start);
        if (slash == std::string::npos) slash = path.size();
        prefix = path.substr(0, slash);
        start = slash + 1;
        if (prefix.empty() || prefix == "." || prefix == "..") continue;
        if (::mkdir(prefix.c_str(), 0700) != 0 && errno != EEXIST) {
            return Result<void>(error_kind::io_error,
                                error_code_text(static_cast<uint32_t>(errno)));
        }
    }
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        return Result<void>(error_kind::io_error, error_code_text(static_cast<uint32_t>(errno)));
    }
    if (!S_ISDIR(st.st_mode)) return Result<void>(error_kind::conflict, error_code_text(ENOTDIR));
    return Result<void>();
}

bool close_system_folder(const std::string& path) {
    return ::chmod(path.c_str(), 0700) == 0;
}

Result<void> create_settings_file(const std::string& path, const std::string& bytes) {
    return platform_host().create_file_private(path, ByteSpan(bytes));
}

Result<std::shared_ptr<HeldLock>> take_file_lock(const std::string& path) {
    // Bounded: each round is lost only to a holder that let go meanwhile.
    for (int round = 0; round < 64; round++) {
        const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (fd < 0)
            return Result<std::shared_ptr<HeldLock>>(error_kind::io_error, last_error_text());
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            const int e = errno;
            ::close(fd);
            if (e == EWOULDBLOCK || e == EAGAIN)
                return Result<std::shared_ptr<HeldLock>>(error_kind::busy, "held");
            return Result<std::shared_ptr<HeldLock>>(error_kind::io_error,
                                                     error_code_text(static_cast<uint32_t>(e)));
        }
        struct stat by_fd {
        }, by_name{};
        if (::fstat(fd, &by_fd) == 0 && ::stat(path.c_str(), &by_name) == 0 &&
            by_fd.st_dev == by_name.st_dev && by_fd.st_ino == by_name.st_ino) {
            return std::shared_ptr<HeldLock>(std::make_shared<FlockHeld>(fd, path));
        }
        ::close(fd);
    }
    return Result<std::shared_ptr<HeldLock>>(error_kind::busy, "held");
}

}  // namespace ovex::hal
