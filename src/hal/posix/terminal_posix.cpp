// /dev/tty in raw mode: no line editing or echo, and Ctrl+C arrives as a
// byte for the remote shell. SIGWINCH only raises a flag.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#include "hal/terminal.h"

namespace ovex::hal {
namespace {

std::atomic<bool> g_resized{false};

void on_winch(int) { g_resized.store(true); }

class TtyTerminal final : public Terminal {
public:
    TtyTerminal(int fd, const termios& old) : fd_(fd), old_(old) {
        struct sigaction sa {};
        sa.sa_handler = on_winch;
        sigemptyset(&sa.sa_mask);
        sa.sa_flags = SA_RESTART;
        ::sigaction(SIGWINCH, &sa, &old_winch_);
        g_resized.store(false);
    }
    ~TtyTerminal() override {
        ::tcsetattr(fd_, TCSADRAIN, &old_);
        ::sigaction(SIGWINCH, &old_winch_, nullptr);
        ::close(fd_);
    }

    bool size(int& cols, int& rows) override {
        winsize ws{};
        if (::ioctl(fd_, TIOCGWINSZ, &ws) != 0 || ws.ws_col == 0 || ws.ws_row == 0) return false;
        cols = ws.ws_col;
        rows = ws.ws_row;
        return true;
    }

    void poll_input(int wait_ms, TerminalInput& in) override {
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, wait_ms) > 0 && (p.revents & POLLIN)) {
            char buffer[4096];
            ssize_t n = ::read(fd_, buffer, sizeof buffer);
            if (n > 0) in.bytes.append(buffer, static_cast<size_t>(n));
        }
        if (g_resized.exchange(false)) in.resized = true;
    }

    void write(const std::uint8_t* bytes, std::size_t count) override {
        while (count > 0) {
            ssize_t n = ::write(fd_, bytes, count);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return;
            bytes += n;
            count -= static_cast<size_t>(n);
        }
    }

private:
    int fd_;
    termios old_;
    struct sigaction old_winch_ {};
};

}  // namespace

std::unique_ptr<Terminal> open_terminal() {
    int fd = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return nullptr;
    termios old{};
    if (::tcgetattr(fd, &old) != 0) {
        ::close(fd);
        return nullptr;
    }
    termios raw = old;
    ::cfmakeraw(&raw);
    if (::tcsetattr(fd, TCSADRAIN, &raw) != 0) {
        ::close(fd);
        return nullptr;
    }
    return std::make_unique<TtyTerminal>(fd, old);
}

}  // namespace ovex::hal
