#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>

#include "hal/console_prompt.h"

namespace ovex::hal {

namespace {

bool write_text(int fd, const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += std::size_t(n);
    }
    return true;
}

}  // namespace

Result<std::string> console_prompt(const std::string& question, bool echo) {
    // The controlling terminal itself, not standard input: the answer must
    // come from the person at the keyboard even when input is redirected.
    const int fd = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return Error(error_kind::not_found, "no console to ask");
    // Echo goes off before the question shows, so nothing typed in answer to
    // it is ever echoed.
    termios saved{};
    const bool hide = !echo && ::tcgetattr(fd, &saved) == 0;
    if (hide) {
        termios quiet = saved;
        quiet.c_lflag &= ~tcflag_t(ECHO | ECHONL);
        quiet.c_lflag |= ICANON;
        ::tcsetattr(fd, TCSAFLUSH, &quiet);
    }
    write_text(fd, question);
    std::string line;
    bool failed = false;
    for (;;) {
        char c;
        const ssize_t n = ::read(fd, &c, 1);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) failed = true;
        if (n <= 0 || c == '\n' || c == '\r') break;
        line += c;
    }
    if (hide) {
        ::tcsetattr(fd, TCSAFLUSH, &saved);
        write_text(fd, "\r\n");
    }
    ::close(fd);
    if (failed) return Error(error_kind::io_error, "reading the console failed");
    return line;
}

}  // namespace ovex::hal
