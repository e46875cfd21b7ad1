// The shell on a pty. The master is read only as far as FIONREAD reports,
// so the caller's loop never waits on it; writes go on until every byte is
// taken.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "hal/shell_process.h"

extern char** environ;

namespace ovex::hal {
namespace {

class PtyShell final : public ShellProcess {
public:
    PtyShell(int master, pid_t pid) : master_(master), pid_(pid) {}

    ~PtyShell() override {
        ::close(master_);  // hangs up the shell's terminal
        if (!reaped_) {
            for (int i = 0; i < 50; ++i) {
                if (::waitpid(pid_, nullptr, WNOHANG) == pid_) return;
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }

    std::size_t read(std::uint8_t* buffer, std::size_t capacity) override {
        if (capacity == 0) return 0;
        if (!late_.empty()) {
            const std::size_t n = late_.size() < capacity ? late_.size() : capacity;
            std::copy(late_.begin(), late_.begin() + static_cast<std::ptrdiff_t>(n), buffer);
            late_.erase(late_.begin(), late_.begin() + static_cast<std::ptrdiff_t>(n));
            return n;
        }
        if (ended_) return 0;
        int waiting = 0;
        if (::ioctl(master_, FIONREAD, &waiting) != 0) {
            ended_ = true;
            return 0;
        }
        if (waiting <= 0) return 0;
        std::size_t want = static_cast<std::size_t>(waiting) < capacity ? static_cast<std::size_t>(waiting) : capacity;
        ssize_t n;
        do n = ::read(master_, buffer, want);
        while (n < 0 && errno == EINTR);
        if (n <= 0) {
            ended_ = true;
            return 0;
        }
        return static_cast<std::size_t>(n);
    }

    bool write(const std::uint8_t* bytes, std::size_t count) override {
        if (ended_ || count == 0) return false;
        std::size_t done = 0;
        while (done < count) {
            ssize_t n = ::write(master_, bytes + done, count - done);
            if (n > 0) {
                done += static_cast<std::size_t>(n);
            } else if (n < 0 && errno == EINTR) {
                continue;
            } else if (n < 0 && errno == EAGAIN) {
                pollfd p{master_, POLLOUT, 0};
                ::poll(&p, 1, 100);
            } else {
                return false;
            }
        }
        return true;
    }

    void resize(int cols, int rows) override {
        winsize ws{};
        ws.ws_col = static_cast<unsigned short>(cols);
        ws.ws_row = static_cast<unsigned short>(rows);
        ::ioctl(master_, TIOCSWINSZ, &ws);
    }

    bool alive() override {
        if (ended_) return false;
        if (!reaped_) {
            int status = 0;
            pid_t r = ::waitpid(pid_, &status, WNOHANG);
            if (r == 0) return true;
            reaped_ = true;  // ended (or not ours to wait for any more)
        }
        if (!late_.empty()) return true;
        int waiting = 0;
        if (::ioctl(master_, FIONREAD, &waiting) == 0 && waiting > 0) return true;
        // The shell's last words can still be on their way from its side of
        // the terminal when it has been reaped, and the count above does not
        // see them; a read that does not wait takes them in.
        if (ended_) return false;
        const int flags = ::fcntl(master_, F_GETFL);
        if (flags >= 0 && !(flags & O_NONBLOCK)) ::fcntl(master_, F_SETFL, flags | O_NONBLOCK);
        std::uint8_t buffer[4096];
        ssize_t n;
        do n = ::read(master_, buffer, sizeof buffer);
        while (n < 0 && errno == EINTR);
        if (n <= 0) return false;
        late_.assign(buffer, buffer + n);
        return true;
    }

private:
    int master_;
    pid_t pid_;
    bool ended_ = false;
    bool reaped_ = false;
    std::vector<std::uint8_t> late_;  // read by alive() after the shell ended, not yet handed out
};

}  // namespace

std::unique_ptr<ShellProcess> start_shell_process(int cols, int rows, std::string& error) {
    // Only a full path: a bare name would be found in the working folder.
    const char* shell = std::getenv("SHELL");
    if (!shell || shell[0] != '/' || ::access(shell, X_OK) != 0) shell = "/bin/sh";
    const char* home = std::getenv("HOME");
    // Everything the child needs is made before the fork: between fork and
    // exec a threaded process may only make plain system calls.
    std::vector<std::string> env_text;
    bool has_term = false;
    for (char** e = environ; *e; ++e) {
        env_text.emplace_back(*e);
        if (env_text.back().rfind("TERM=", 0) == 0) has_term = true;
    }
    if (!has_term) env_text.emplace_back("TERM=xterm-256color");
    std::vector<char*> envp;
    for (auto& e : env_text) envp.push_back(e.data());
    envp.push_back(nullptr);
    winsize ws{};
    ws.ws_col = static_cast<unsigned short>(cols);
    ws.ws_row = static_cast<unsigned short>(rows);
    int master = -1;
    pid_t pid = ::forkpty(&master, nullptr, nullptr, &ws);
    if (pid < 0) {
        error = "no terminal for the command line";
        return nullptr;
    }
    if (pid == 0) {
        // The child: a fresh interactive shell in the home folder, with the
        // signals a shell expects rather than the ones this process set.
        ::signal(SIGPIPE, SIG_DFL);
        ::signal(SIGINT, SIG_DFL);
        ::signal(SIGQUIT, SIG_DFL);
        ::signal(SIGCHLD, SIG_DFL);
        if (home && *home && ::chdir(home) != 0) {
            // the inherited folder serves
        }
        char* argv[] = {const_cast<char*>(shell), const_cast<char*>("-i"), nullptr};
        ::execve(shell, argv, envp.data());
        ::_exit(127);
    }
    ::fcntl(master, F_SETFD, FD_CLOEXEC);
    return std::make_unique<PtyShell>(master, pid);
}

}  // namespace ovex::hal
