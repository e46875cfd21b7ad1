// No Program Files, shortcuts or elevation here: the program stays where it
// is, and the account's host is a plain process of its own session.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <iterator>
#include <thread>

#include "hal/install.h"

namespace ovex::hal::inst {

std::vector<std::string> process_words(std::size_t most) {
    std::ifstream in("/proc/self/cmdline", std::ios::binary);
    const std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<std::string> words;
    std::size_t at = 0;
    while (at < all.size() && words.size() < most) {
        const std::size_t end = all.find('\0', at);
        words.push_back(all.substr(at, end == std::string::npos ? std::string::npos : end - at));
        if (end == std::string::npos) break;
        at = end + 1;
    }
    return words;
}

bool elevate(const std::string&, std::u16string_view) { return false; }

std::string install_program(const std::string& source, const std::vector<std::uint8_t>&, std::string&) {
    return source;
}

void remove_installation(const std::string&) {}
void remove_old_product() {}

Result<std::int64_t> start_in_new_session(const std::string& program, const std::vector<std::string>& args) {
    std::vector<std::string> words = {program};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    int report[2];
    if (pipe2(report, O_CLOEXEC) != 0) return Error(error_kind::io_error, std::strerror(errno));
    // Forked twice so that the host is nobody's child here; the pipe
    // carries its pid, then closes at exec or carries the exec's errno.
    const pid_t first = fork();
    if (first < 0) {
        const int e = errno;
        close(report[0]);
        close(report[1]);
        return Error(error_kind::io_error, std::strerror(e));
    }
    if (first == 0) {
        setsid();
        const pid_t second = fork();
        if (second != 0) {
            if (second > 0) {
                const std::int64_t pid = second;
                (void)!write(report[1], &pid, sizeof pid);
            }
            _exit(second > 0 ? 0 : 1);
        }
        const int null_fd = open("/dev/null", O_RDWR);
        if (null_fd >= 0) {
            dup2(null_fd, 0);
            dup2(null_fd, 1);
            dup2(null_fd, 2);
            if (null_fd > 2) close(null_fd);
        }
        execv(program.c_str(), argv.data());
        const int e = errno;
        (void)!write(report[1], &e, sizeof e);
        _exit(127);
    }
    close(report[1]);
    int status = 0;
    while (waitpid(first, &status, 0) < 0 && errno == EINTR) {
    }
    std::int64_t pid = 0;
    ssize_t n;
    while ((n = read(report[0], &pid, sizeof pid)) < 0 && errno == EINTR) {
    }
    int exec_error = 0;
    ssize_t m;
    while ((m = read(report[0], &exec_error, sizeof exec_error)) < 0 && errno == EINTR) {
    }
    close(report[0]);
    if (n != static_cast<ssize_t>(sizeof pid)) return Error(error_kind::io_error, "the host could not be started");
    if (m == static_cast<ssize_t>(sizeof exec_error))
        return Error(error_kind::io_error, program + ": " + std::strerror(exec_error));
    return pid;
}

bool process_runs(std::int64_t pid, const std::string& program) {
    if (pid <= 0) return false;
    struct stat running {}, wanted {};
    const std::string exe = "/proc/" + std::to_string(pid) + "/exe";
    if (stat(exe.c_str(), &running) != 0 || stat(program.c_str(), &wanted) != 0) return false;
    return running.st_dev == wanted.st_dev && running.st_ino == wanted.st_ino;
}

void stop_process(std::int64_t pid) {
    if (pid <= 0) return;
    if (kill(static_cast<pid_t>(pid), SIGTERM) != 0) return;
    // The host is no child of ours: its end shows as the pid vanishing
    // (or turning into a zombie of its new parent).
    const std::string stat_path = "/proc/" + std::to_string(pid) + "/stat";
    for (int i = 0; i < 100; ++i) {
        std::ifstream in(stat_path);
        std::string line;
        if (!std::getline(in, line)) return;
        const std::size_t close_paren = line.rfind(')');
        if (close_paren != std::string::npos && close_paren + 2 < line.size() && line[close_paren + 2] == 'Z') return;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    kill(static_cast<pid_t>(pid), SIGKILL);
}

}  // namespace ovex::hal::inst
