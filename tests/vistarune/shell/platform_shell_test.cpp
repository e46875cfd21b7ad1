// The platform's own shell (a pty here, a pseudo-console on Windows) starts,
// takes input and is seen to end.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "vistarune/shell/shell.h"

using namespace ovex::vistarune;

TEST(PlatformShell, StartsTakesInputAndEnds) {
    std::string error;
    auto shell = make_shell(80, 24, error);
    ASSERT_TRUE(shell) << error;
    EXPECT_TRUE(shell->alive());
    const std::string exit_line = "exit\r";
    std::string seen;
    uint8_t buffer[4096];
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    auto next_exit = std::chrono::steady_clock::now();
    while (shell->alive() && std::chrono::steady_clock::now() < until) {
        // Asked more than once: a shell may drop input typed before its prompt.
        if (std::chrono::steady_clock::now() >= next_exit) {
            shell->write({reinterpret_cast<const uint8_t*>(exit_line.data()), exit_line.size()});
            next_exit += std::chrono::seconds(2);
        }
        size_t n = shell->read(buffer, sizeof buffer);
        seen.append(reinterpret_cast<char*>(buffer), n);
        if (n == 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_FALSE(shell->alive()) << seen;
}
