// The machine's shell on a pty: commands answer, sizes are clamped, and the
// end is seen only after the last output has been read.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "hal/env.h"
#include "support/temp_dir.h"
#include "vistarune/shell/shell.h"

using namespace ovex::vistarune;

namespace {

std::span<const uint8_t> bytes(const std::string& s) { return {reinterpret_cast<const uint8_t*>(s.data()), s.size()}; }

// Reads until `want` shows up in what has come since the call, or 10 s pass.
bool read_until(Shell& shell, std::string& seen, const std::string& want) {
    const size_t from = seen.size();
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    uint8_t buffer[16384];
    while (std::chrono::steady_clock::now() < until) {
        size_t n = shell.read(buffer, sizeof buffer);
        seen.append(reinterpret_cast<char*>(buffer), n);
        if (seen.find(want, from) != std::string::npos) return true;
        if (n == 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

struct PlainShell : ::testing::Test {
    void SetUp() override { ovex::hal::set_env("SHELL", "/bin/sh"); }
};

}  // namespace

TEST_F(PlainShell, AnswersResizesAndEnds) {
    std::string error;
    auto shell = make_shell(10, 1000, error);
    ASSERT_TRUE(shell) << error;
    std::string seen;
    ASSERT_TRUE(shell->write(bytes("echo h''i\n")));
    EXPECT_TRUE(read_until(*shell, seen, "hi\r\n")) << seen;

    // Clamped when opened, and again when resized.
    ASSERT_TRUE(shell->write(bytes("stty size\n")));
    EXPECT_TRUE(read_until(*shell, seen, "300 20")) << seen;
    shell->resize(0, 0);
    ASSERT_TRUE(shell->write(bytes("stty size\n")));
    EXPECT_TRUE(read_until(*shell, seen, "5 20")) << seen;
    shell->resize(120, 40);
    ASSERT_TRUE(shell->write(bytes("stty size\n")));
    EXPECT_TRUE(read_until(*shell, seen, "40 120")) << seen;

    // After exit the last output is still there to read while alive.
    ASSERT_TRUE(shell->write(bytes("echo last-wo''rds; exit\n")));
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (shell->alive() && std::chrono::steady_clock::now() < until) {
        uint8_t buffer[64];
        size_t n = shell->read(buffer, sizeof buffer);
        seen.append(reinterpret_cast<char*>(buffer), n);
        if (n == 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_FALSE(shell->alive());
    EXPECT_NE(seen.find("last-words"), std::string::npos) << seen;
    uint8_t b[4];
    EXPECT_EQ(shell->read(b, sizeof b), 0u);
}

TEST_F(PlainShell, ClosingEndsAShellThatIgnoresTheHangup) {
    std::string error;
    auto shell = make_shell(80, 24, error);
    ASSERT_TRUE(shell) << error;
    std::string seen;
    ASSERT_TRUE(shell->write(bytes("trap '' HUP; echo rea''dy\n")));
    ASSERT_TRUE(read_until(*shell, seen, "ready"));
    auto start = std::chrono::steady_clock::now();
    shell.reset();
    auto took = std::chrono::steady_clock::now() - start;
    EXPECT_LT(took, std::chrono::seconds(3));
}

TEST_F(PlainShell, LargeInputIsTakenWhole) {
    std::string error;
    auto shell = make_shell(80, 24, error);
    ASSERT_TRUE(shell) << error;
    std::string seen;
    ASSERT_TRUE(shell->write(bytes("stty -echo; echo go''ne\n")));
    ASSERT_TRUE(read_until(*shell, seen, "gone"));
    // More than a pty buffer holds, consumed by wc while we keep writing.
    ASSERT_TRUE(shell->write(bytes("wc -c\n")));
    std::string line(99, 'a');
    line += '\n';
    std::string all;
    for (int i = 0; i < 200; ++i) all += line;
    std::thread drain([&] { read_until(*shell, seen, "20000"); });
    EXPECT_TRUE(shell->write(bytes(all)));
    EXPECT_TRUE(shell->write(bytes("\x04")));
    drain.join();
    EXPECT_NE(seen.find("20000"), std::string::npos) << seen.substr(seen.size() > 200 ? seen.size() - 200 : 0);
}

// A SHELL that is a bare name would be found in the working folder, where a
// viewer's upload may stand: only a full path is taken, /bin/sh otherwise.
TEST(ShellLookup, ABareShellNameInTheWorkingFolderNeverRuns) {
    namespace fs = std::filesystem;
    velth_test::TempDir work("vr-shell-lookup");
    const std::string marker = work.at("marker");
    work.write("standin", "#!/bin/sh\necho ran >'" + marker + "'\n");
    fs::permissions(work.path / "standin", fs::perms::owner_all);
    const fs::path before = fs::current_path();
    fs::current_path(work.path);
    for (const char* name : {"standin", "./standin"}) {
        ovex::hal::set_env("SHELL", name);
        std::string error, seen;
        auto shell = make_shell(80, 24, error);
        ASSERT_TRUE(shell) << error;
        ASSERT_TRUE(shell->write(bytes("echo s''h-here; exit\n")));
        EXPECT_TRUE(read_until(*shell, seen, "sh-here")) << name << ": " << seen;
        shell.reset();
        EXPECT_FALSE(fs::exists(marker)) << name;
    }
    fs::current_path(before);
    ovex::hal::set_env("SHELL", "/bin/sh");
}
