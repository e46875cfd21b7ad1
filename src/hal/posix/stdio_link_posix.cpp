#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>

#include "hal/stdio_link.h"

namespace ovex::hal {

int stdin_read(std::uint8_t* buffer, std::size_t size, int timeout_ms) {
    pollfd p{0, POLLIN, 0};
    int r = ::poll(&p, 1, timeout_ms);
    if (r == 0 || (r < 0 && errno == EINTR)) return 0;
    if (r < 0) return -1;
    ssize_t n;
    do n = ::read(0, buffer, size);
    while (n < 0 && errno == EINTR);
    return n > 0 ? static_cast<int>(n) : -1;
}

bool stdout_write(const std::uint8_t* bytes, std::size_t count) {
    static const bool ignored = [] {
        ::signal(SIGPIPE, SIG_IGN);
        return true;
    }();
    (void)ignored;
    while (count > 0) {
        ssize_t n = ::write(1, bytes, count);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        bytes += n;
        count -= static_cast<size_t>(n);
    }
    return true;
}

void stdio_link_begin() {
    // An SSH client sends its proxy command SIGHUP as it exits, just after
    // closing the pipes; the closed input ends the link by itself.
    ::signal(SIGHUP, SIG_IGN);
    ::signal(SIGPIPE, SIG_IGN);
}

}  // namespace ovex::hal
