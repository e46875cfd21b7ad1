// The console window client: typed units become UTF-8, and a run on a real
// terminal passes keys and sizes and leaves the terminal as it found it.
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

#include "vistarune/shell/console_window.h"

using namespace ovex::vistarune;

TEST(ConsoleKeys, UnitsBecomeUtf8) {
    struct Case {
        std::vector<std::pair<char16_t, int>> units;
        std::string want;
    };
    const Case cases[] = {
        {{{u'a', 3}}, "aaa"},
        {{{u'x', 0}}, "x"},
        {{{0xD83D, 1}, {0xDE00, 1}}, "\xF0\x9F\x98\x80"},  // one emoji, one 4-byte sequence
        {{{0xD83D, 1}, {u'b', 1}}, "b"},                   // the lone high half is dropped
        {{{u'\x03', 1}, {u'\r', 1}}, "\x03\r"},
        {{{0x00E9, 2}, {0x20AC, 1}}, "\xC3\xA9\xC3\xA9\xE2\x82\xAC"},
    };
    for (const Case& c : cases) {
        std::string out;
        char16_t pending = 0;
        for (auto [u, r] : c.units) append_key_unit(u, r, pending, out);
        EXPECT_EQ(out, c.want);
    }
}

namespace {

// Stands in for a viewer whose machine echoes what it is sent.
struct EchoViewer : ConsoleViewer {
    ConsolePhase phase = ConsolePhase::shown;
    std::string text, out;
    bool closed = false;
    int asks = 0;
    ConsolePhase state(std::string& t) override {
        ++asks;
        t = text;
        return phase;
    }
    void open_console(int c, int r) override { out += "open " + std::to_string(c) + "x" + std::to_string(r) + "\n"; }
    void resize_console(int c, int r) override { out += "size " + std::to_string(c) + "x" + std::to_string(r) + "\n"; }
    void console_input(std::span<const uint8_t> b) override {
        std::string s(b.begin(), b.end());
        out += "got:" + s + "\n";
        if (s.find('q') != std::string::npos) closed = true;
    }
    bool take_console_output(std::vector<uint8_t>& bytes, std::string& reason) override {
        bytes.assign(out.begin(), out.end());
        out.clear();
        reason.clear();
        return !closed;
    }
};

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

TEST(ConsoleWindow, ViewerThatNeverShowsOrEnds) {
    EchoViewer ended;
    ended.phase = ConsolePhase::ended;
    ended.text = "refused";
    std::string error;
    EXPECT_TRUE(run_console_window(ended, error));
    EXPECT_EQ(error, "refused");
    EXPECT_EQ(ended.asks, 1);

    EchoViewer silent;
    silent.phase = ConsolePhase::ended;
    EXPECT_TRUE(run_console_window(silent, error));
    EXPECT_EQ(error, "not connected");
}
