#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include <vector>

#include "hal/platform_host.h"
#include "hal/self.h"

namespace ovex::hal {

std::string executable_path() {
    std::vector<char> buf(260);
    for (;;) {
        ssize_t n = readlink("/proc/self/exe", buf.data(), buf.size());
        if (n < 0) return {};
        if (static_cast<size_t>(n) < buf.size()) return std::string(buf.data(), static_cast<size_t>(n));
        buf.resize(buf.size() * 2);
    }
}

std::int64_t own_process_id() { return static_cast<std::int64_t>(::getpid()); }

const char* os_name() {
#if defined(__APPLE__)
    return "macos";
#else
    return "linux";
#endif
}

std::vector<std::string> shell_command(const std::string& line) { return {"/bin/sh", "-c", line}; }

std::string tool_data_folder() {
    // The XDG data home, else its usual place under the home folder.
    std::string base = platform_host().get_env("XDG_DATA_HOME");
    if (base.empty()) {
        std::string home = platform_host().get_env("HOME");
        if (home.empty()) return {};
        base = home + "/.local/share";
    }
    return base + "/velth";
}

std::string tool_cache_folder() {
    std::string base = platform_host().get_env("XDG_CACHE_HOME");
    if (base.empty()) {
        std::string home = platform_host().get_env("HOME");
        if (home.empty()) return {};
        base = home + "/.cache";
    }
    return base + "/velth";
}

void set_binary_stdio() {}

bool stdin_is_terminal() { return isatty(STDIN_FILENO) == 1; }

bool start_in_new_console(const std::string& program, const std::vector<std::string>& args) {
    // The desktop's chosen terminal, handed an argument vector: no shell
    // ever reads the words.
    std::vector<std::string> words = {"x-terminal-emulator", "-e", program};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    int report[2];
    if (pipe2(report, O_CLOEXEC) != 0) return false;
    // Twice forked, so the terminal is nobody's child here and leaves no
    // zombie; the pipe tells whether the program could be started.
    const pid_t first = fork();
    if (first < 0) {
        close(report[0]);
        close(report[1]);
        return false;
    }
    if (first == 0) {
        close(report[0]);
        setsid();
        const pid_t second = fork();
        if (second == 0) {
            execvp(argv[0], argv.data());
            const int e = errno;
            if (write(report[1], &e, sizeof e) < 0) _exit(127);
            _exit(127);
        }
        _exit(second < 0 ? 1 : 0);
    }
    close(report[1]);
    int status = 0;
    while (waitpid(first, &status, 0) < 0 && errno == EINTR) {
    }
    int e = 0;
    ssize_t n;
    while ((n = read(report[0], &e, sizeof e)) < 0 && errno == EINTR) {
    }
    close(report[0]);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 && n == 0;
}

}  // namespace ovex::hal
