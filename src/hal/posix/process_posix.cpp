#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "hal/env.h"
#include "hal/process.h"
#include "hal/text.h"

extern char** environ;

namespace ovex::hal {

PathSearch native_path_search() { return PathSearch{':', '/', {""}, false, false}; }

Result<std::string> make_temp_file(const std::string& suffix) {
    std::unique_lock<std::recursive_mutex> hold(environment_mutex());
    const char* dir = std::getenv("TMPDIR");
    std::string base = (dir && *dir) ? dir : "/tmp";
    while (base.size() > 1 && base.back() == '/') base.pop_back();
    struct stat st{};
    if (::stat(base.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        return Error(error_kind::io_error, "GetTempPath: " + last_error_text());
    }
    std::string templ = base + "/ovexXXXXXX" + suffix;
    const int fd = ::mkostemps(templ.data(), static_cast<int>(suffix.size()), O_CLOEXEC);
    if (fd < 0) return Error(error_kind::io_error, "GetTempFileName: " + last_error_text());
    ::close(fd);
    return templ;
}

namespace process_os {

namespace {

int open_pidfd(pid_t pid) {
#ifdef SYS_pidfd_open
    const long fd = ::syscall(SYS_pidfd_open, pid, 0);
    if (fd >= 0) {
        ::fcntl(static_cast<int>(fd), F_SETFD, FD_CLOEXEC);
        return static_cast<int>(fd);
    }
#else
    (void)pid;
#endif
    return -1;
}

std::int64_t now_ms() {
    timespec ts{};
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<std::int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

}  // namespace

Result<Native> spawn(const ProcessSpec& spec) {
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attr;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attr);

    // Opened close-on-exec so that children started at the same time on
    // other threads never inherit each other's files.
    const int in = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    const int out = spec.output_path.empty()
                        ? ::open("/dev/null", O_WRONLY | O_CLOEXEC)
                        : ::open(spec.output_path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
    if (in >= 0) {
        posix_spawn_file_actions_adddup2(&actions, in, 0);
    } else {
        posix_spawn_file_actions_addclose(&actions, 0);
    }
    if (out >= 0) {
        posix_spawn_file_actions_adddup2(&actions, out, 1);
        posix_spawn_file_actions_adddup2(&actions, out, 2);
    } else {
        posix_spawn_file_actions_addclose(&actions, 1);
        posix_spawn_file_actions_addclose(&actions, 2);
    }
    if (!spec.working_directory.empty()) {
        posix_spawn_file_actions_addchdir_np(&actions, spec.working_directory.c_str());
    }

    // The child leads a process group of its own (so it can be interrupted
    // and terminated with everything it started) and starts with default
    // signal handling and an empty mask whatever this process has set.
    sigset_t defaults, empty;
    sigemptyset(&empty);
    sigemptyset(&defaults);
    for (int s : {SIGPIPE, SIGINT, SIGQUIT, SIGTERM, SIGHUP, SIGCHLD, SIGUSR1, SIGUSR2}) sigaddset(&defaults, s);
    posix_spawnattr_setpgroup(&attr, 0);
    posix_spawnattr_setsigmask(&attr, &empty);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    std::vector<std::string> current;
    {
        std::lock_guard<std::recursive_mutex> hold(environment_mutex());
        for (char** e = environ; e && *e; ++e) current.emplace_back(*e);
    }
    std::vector<std::string> env = environment_list(spec, current);
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::vector<std::string> args = spec.argv;
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);

    pid_t pid = 0;
    const int rc = ::posix_spawnp(&pid, argv[0], &actions, &attr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    if (in >= 0) ::close(in);
    if (out >= 0) ::close(out);
    if (rc != 0) return Error(error_kind::io_error, spec.argv[0] + ": " + error_code_text(static_cast<std::uint32_t>(rc)));
    Native n;
    n.pid = static_cast<std::uint32_t>(pid);
    n.handle = open_pidfd(pid);
    return n;
}

Probe query(Native& p, std::int32_t& exit_code, std::int32_t& signal) {
    if (p.reaped) return Probe::failed;
    int status = 0;
    pid_t r;
    do {
        r = ::waitpid(static_cast<pid_t>(p.pid), &status, WNOHANG);
    } while (r < 0 && errno == EINTR);
    if (r == 0) return Probe::running;
    p.reaped = true;
    if (r < 0) return Probe::failed;
    if (WIFEXITED(status)) {
        exit_code = WEXITSTATUS(status);
        signal = 0;
    } else if (WIFSIGNALED(status)) {
        signal = WTERMSIG(status);
        // A process we terminated reports 1, as it does on Windows; one that
        // died of a signal otherwise reports the shell's 128 + signal.
        exit_code = (p.terminated && signal == SIGKILL) ? 1 : 128 + signal;
    } else {
        exit_code = 0;
        signal = 0;
    }
    return Probe::ended;
}

std::intptr_t wait_handle(const Native& p) {
    if (p.handle < 0) return -1;
    return ::fcntl(static_cast<int>(p.handle), F_DUPFD_CLOEXEC, 0);
}

bool wait_on(std::intptr_t waitable, std::uint32_t pid, std::uint32_t ms) {
    const bool forever = ms == 0xFFFFFFFFu;
    const std::int64_t deadline = now_ms() + ms;
    for (;;) {
        std::int64_t left = forever ? -1 : deadline - now_ms();
        if (!forever && left < 0) left = 0;
        if (waitable >= 0) {
            // A pidfd turns readable when the process ends.
            pollfd pfd{static_cast<int>(waitable), POLLIN, 0};
            const int r = ::poll(&pfd, 1, forever ? -1 : static_cast<int>(std::min<std::int64_t>(left, INT_MAX)));
            if (r > 0) return true;
            if (r < 0 && errno == EINTR) continue;
            if (r < 0) return false;
            if (!forever && deadline - now_ms() <= 0) return false;
            continue;
        }
        // Without a pidfd: look without collecting the status, which the
        // table's own refresh collects.
        siginfo_t info{};
        const int r = ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT);
        if (r < 0 && errno != EINTR) return true;  // gone or not ours: nothing to wait for
        if (r == 0 && info.si_pid != 0) return true;
        if (!forever && left <= 0) return false;
        timespec ts{0, 1000000};
        ::nanosleep(&ts, nullptr);
    }
}

void close_wait_handle(std::intptr_t waitable) {
    if (waitable >= 0) ::close(static_cast<int>(waitable));
}

Error terminate(Native& p) {
    if (p.reaped) return Error();
    p.terminated = true;
    // The whole group, so helpers the child started do not outlive it.
    if (::kill(-static_cast<pid_t>(p.pid), SIGKILL) != 0 && ::kill(static_cast<pid_t>(p.pid), SIGKILL) != 0) {
        return Error(error_kind::io_error, "TerminateProcess: " + last_error_text());
    }
    return Error();
}

Error interrupt(Native& p) {
    if (p.reaped) return Error();
    if (::kill(-static_cast<pid_t>(p.pid), SIGINT) != 0) {
        return Error(error_kind::io_error, "GenerateConsoleCtrlEvent: " + last_error_text());
    }
    return Error();
}

void release(Native& p) {
    if (!p.reaped) {
        int status = 0;
        if (::waitpid(static_cast<pid_t>(p.pid), &status, WNOHANG) != 0) p.reaped = true;
    }
    if (p.handle >= 0) ::close(static_cast<int>(p.handle));
    p.handle = -1;
}

std::string read_capped(const std::string& path, std::uint64_t max, bool& truncated) {
    truncated = false;
    std::string out;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return out;
    char buf[4096];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        const std::uint64_t room = max - out.size();
        if (static_cast<std::uint64_t>(n) > room) {
            out.append(buf, static_cast<std::size_t>(room));
            truncated = true;
            break;
        }
        out.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return out;
}

void remove_file(const std::string& path) { ::unlink(path.c_str()); }

std::vector<std::u16string> current_environment() {
    std::vector<std::u16string> out;
    std::lock_guard<std::recursive_mutex> hold(environment_mutex());
    for (char** e = environ; e && *e; ++e) out.push_back(utf8_to_utf16(*e));
    return out;
}

bool is_program_file(const std::string& path) {
    struct stat st{};
    return ::stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

std::string path_variable() {
    std::lock_guard<std::recursive_mutex> hold(environment_mutex());
    const char* p = std::getenv("PATH");
    return p ? p : "";
}

}  // namespace process_os

std::vector<std::pair<std::string, std::string>> minimal_environment() {
    return {{"PATH", "/usr/local/bin:/usr/bin:/bin"}};
}

}  // namespace ovex::hal
