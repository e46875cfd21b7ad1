// The console window client on a real terminal: keys and sizes pass, and
// the terminal is left as it was found.
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>

#include "vistarune/shell/echo_viewer.h"

using namespace console_test;

namespace {

bool read_until(int fd, std::string& seen, const std::string& want) {
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (seen.find(want) == std::string::npos) {
        if (std::chrono::steady_clock::now() > until) return false;
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 50) > 0) {
            char b[1024];
            ssize_t n = read(fd, b, sizeof b);
            if (n <= 0) return false;
            seen.append(b, static_cast<size_t>(n));
        }
    }
    return true;
}

}  // namespace


TEST(ConsoleWindow, RelaysKeysAndSizesAndRestoresTheTerminalProcess) {
    winsize ws{};
    ws.ws_col = 80;
    ws.ws_row = 24;
    int master = -1;
    pid_t pid = forkpty(&master, nullptr, nullptr, &ws);
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        termios before{}, after{};
        tcgetattr(0, &before);
        EchoViewer v;
        std::string error;
        bool failed = run_console_window(v, error);
        tcgetattr(0, &after);
        bool same = before.c_iflag == after.c_iflag && before.c_oflag == after.c_oflag &&
                    before.c_lflag == after.c_lflag && before.c_cflag == after.c_cflag;
        _exit(failed ? 2 : same ? 0 : 3);
    }
    std::string seen;
    EXPECT_TRUE(read_until(master, seen, "open 80x24\n")) << seen;
    ASSERT_EQ(write(master, "ab", 2), 2);  // no newline: raw mode passes it at once
    EXPECT_TRUE(read_until(master, seen, "got:ab")) << seen;
    EXPECT_EQ(seen.find("ab"), seen.find("got:ab") + 4) << "typed keys were echoed: " << seen;
    ws.ws_col = 120;
    ws.ws_row = 40;
    ioctl(master, TIOCSWINSZ, &ws);
    EXPECT_TRUE(read_until(master, seen, "size 120x40")) << seen;
    ASSERT_EQ(write(master, "q", 1), 1);
    int status = 0;
    waitpid(pid, &status, 0);
    close(master);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

