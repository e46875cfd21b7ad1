// An interrupt or a termination request in the middle of a replacing write
// leaves no staged copy beside the file, and a child that process_run
// started (in a process group of its own, which the interrupt of a terminal
// does not reach) ends with the program. The program still ends by the
// signal, as the shell expects.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "core/value/value.h"
#include "support/own_process.h"
#include "support/run_process.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;
using ovex::userland::velth::quote_string;

namespace {

// Starts `velth run script` with its output in `log`, SIGINT ignored (as a
// shell's background start leaves it) or at its default.
pid_t start_velth(const std::string& script, const std::string& log, bool interrupt_ignored) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        ::signal(SIGINT, interrupt_ignored ? SIG_IGN : SIG_DFL);
        ::signal(SIGTERM, SIG_DFL);
        if (!std::freopen(log.c_str(), "w", stdout) || !std::freopen(log.c_str(), "a", stderr)) ::_exit(126);
        ::execl(VELTH_EXE, VELTH_EXE, "run", script.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    return pid;
}

// Waits (up to a minute, for a loaded machine) until `ready` holds; false
// when it never did or the program ended first.
template <typename Ready>
bool wait_until(pid_t pid, Ready ready) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (std::chrono::steady_clock::now() < deadline) {
        if (ready()) return true;
        int status = 0;
        if (pid > 0 && ::waitpid(pid, &status, WNOHANG) == pid) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

// The name of a staged copy of `name` in `dir` holding at least `bytes`,
// or "".
std::string staged_copy(const velth_test::TempDir& dir, const std::string& name, std::uintmax_t bytes) {
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(dir.path, ec)) {
        const std::string n = e.path().filename().string();
        if (n.size() > name.size() + 6 && n.rfind("." + name + ".", 0) == 0 && n.ends_with(".tmp") &&
            fs::file_size(e.path(), ec) >= bytes && !ec)
            return n;
    }
    return "";
}

std::vector<std::string> leftovers(const velth_test::TempDir& dir) {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir.path)) {
        const std::string n = e.path().filename().string();
        if (n.ends_with(".tmp")) out.push_back(n);
    }
    return out;
}

// How the program ended: the signal that ended it, or 1000 + its exit code.
int ending(pid_t pid) {
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid) return -1;
    return WIFSIGNALED(status) ? WTERMSIG(status) : 1000 + WEXITSTATUS(status);
}

struct Writer {
    const char* what;
    const char* target;         // the file the loop replaces
    std::uintmax_t staged_min;  // bytes in the staged copy before the stop
};

void PrintTo(const Writer& w, std::ostream* os) { *os << w.what; }

class StopDuringWrite : public ::testing::TestWithParam<std::tuple<Writer, int>> {};

}  // namespace

TEST_P(StopDuringWrite, LeavesNoStagedCopy) {
    const Writer writer = std::get<0>(GetParam());
    const int sig = std::get<1>(GetParam());
    velth_test::TempDir dir("velth-stop-write");
    const std::string target = dir.at(writer.target);
    std::string loop;
    if (std::string(writer.what) == "write_bytes") {
        loop = "let b = bytes(60000000)\nwhile true {\n    write_bytes(" + quote_string(target) + ", b)\n}\n";
    } else {
        // A sparse source of 1 GiB: copied for real, it takes no room itself.
        const std::string source = dir.at("source.bin");
        { std::ofstream(source, std::ios::binary); }
        fs::resize_file(source, std::uintmax_t(1) << 30);
        loop = "while true {\n    copy_file(" + quote_string(source) + ", " + quote_string(target) + ")\n}\n";
    }
    const std::string script = dir.write("loop.vl", loop);
    const pid_t pid = start_velth(script, dir.at("log"), false);
    ASSERT_GT(pid, 0);
    const bool staged = wait_until(pid, [&] { return !staged_copy(dir, writer.target, writer.staged_min).empty(); });
    ::kill(pid, sig);
    EXPECT_EQ(ending(pid), sig) << velth_test::slurp(dir.at("log"));
    ASSERT_TRUE(staged) << velth_test::slurp(dir.at("log"));
    EXPECT_EQ(leftovers(dir), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Writers, StopDuringWrite,
                         ::testing::Combine(::testing::Values(Writer{"write_bytes", "big.bin", 1},
                                                              Writer{"copy_file", "copy.bin", 8u << 20}),
                                            ::testing::Values(SIGINT, SIGTERM)),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param).what) +
                                    (std::get<1>(info.param) == SIGINT ? "_SIGINT" : "_SIGTERM");
                         });

// A program started with SIGINT ignored (nohup, a background start) keeps
// ignoring it and goes on writing; a termination request still takes the
// staged copy.
TEST(StopCleanup, AnIgnoredInterruptStaysIgnored) {
    velth_test::TempDir dir("velth-stop-ignored");
    const std::string target = dir.at("big.bin");
    const std::string script =
        dir.write("loop.vl", "let b = bytes(60000000)\nwhile true {\n    write_bytes(" + quote_string(target) + ", b)\n}\n");
    const pid_t pid = start_velth(script, dir.at("log"), true);
    ASSERT_GT(pid, 0);
    std::string first;
    ASSERT_TRUE(wait_until(pid, [&] { return !(first = staged_copy(dir, "big.bin", 1)).empty(); }));
    ::kill(pid, SIGINT);
    // Another write begins after the interrupt: a staged copy of another name.
    const bool went_on = wait_until(pid, [&] {
        const std::string now = staged_copy(dir, "big.bin", 1);
        return !now.empty() && now != first;
    });
    ::kill(pid, SIGTERM);
    EXPECT_TRUE(went_on);
    EXPECT_EQ(ending(pid), SIGTERM);
    EXPECT_EQ(leftovers(dir), std::vector<std::string>{});
}

// A 6 s child of process_run that would write a file at its end: an
// interrupt of the program ends it too, with what it started.
TEST(StopCleanup, AnInterruptEndsTheChildOfProcessRun) {
    velth_test::TempDir dir("velth-stop-child");
    const std::string pid_file = dir.at("child.pid"), late = dir.at("late.txt");
    const std::string child = "echo $$ > " + velth_test::sh_quote(pid_file) + ".new; mv " +
                              velth_test::sh_quote(pid_file) + ".new " + velth_test::sh_quote(pid_file) +
                              "; sleep 6; echo late > " + velth_test::sh_quote(late);
    const std::string script = dir.write("run.vl", "print(process_run([\"/bin/sh\", \"-c\", " + quote_string(child) + "]))\n");
    const pid_t pid = start_velth(script, dir.at("log"), false);
    ASSERT_GT(pid, 0);
    const bool started = wait_until(pid, [&] { return fs::exists(pid_file); });
    const velth_test::OwnProcess sh(started ? std::atol(velth_test::slurp(pid_file).c_str()) : 0);
    ::kill(pid, SIGINT);
    EXPECT_EQ(ending(pid), SIGINT) << velth_test::slurp(dir.at("log"));
    ASSERT_TRUE(started) << velth_test::slurp(dir.at("log"));
    ASSERT_GT(sh.pid(), 0);
    // Ended: gone, or a zombie its new parent has not collected yet.
    const bool ended = wait_until(0, [&] {
        const std::string stat = velth_test::read_proc_file(sh.pid(), "stat");
        const std::size_t close = stat.rfind(')');
        return !sh.alive() || (close != std::string::npos && stat.compare(close, 4, ") Z ") == 0);
    });
    EXPECT_TRUE(ended) << "the child of process_run runs on after the interrupt";
    if (!ended) sh.end("KILL");
    // Ended by the stop, not at its own end.
    EXPECT_FALSE(fs::exists(late));
}
