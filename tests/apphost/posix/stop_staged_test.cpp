// The store's writers stopped by an interrupt or a termination request with
// their staged copy made: the copy goes with the process, which ends by
// the signal.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "apphost/store.h"
#include "support/forwarding_host.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;

namespace {

// The real host, stopping before the staged copy's rename (its bytes all
// written) once it has said so.
class PausingHost : public velth_test::ForwardingHost {
public:
    int ready = -1;
    Result<void> rename(const std::string& from, const std::string& to) override {
        char c = 'r';
        (void)!::write(ready, &c, 1);
        for (;;) ::pause();
        return real.rename(from, to);
    }
};

std::vector<std::string> staged_in(const velth_test::TempDir& dir) {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir.path)) {
        const std::string n = e.path().filename().string();
        if (n.find(".tmp.") != std::string::npos) out.push_back(n);
    }
    return out;
}

// Starts `body` in a child where SIGINT and SIGTERM are not ignored (a
// background start ignores SIGINT). A stop handler an earlier test put in
// place in this process is inherited and kept: the child would not put it
// in place again.
template <typename Body>
pid_t child(Body body) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        for (const int sig : {SIGINT, SIGTERM}) {
            struct sigaction now{};
            if (::sigaction(sig, nullptr, &now) == 0 && !(now.sa_flags & SA_SIGINFO) && now.sa_handler == SIG_IGN)
                ::signal(sig, SIG_DFL);
        }
        body();
        ::_exit(0);
    }
    return pid;
}

int ended_by(pid_t pid) {
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid) return -1;
    return WIFSIGNALED(status) ? WTERMSIG(status) : 1000 + WEXITSTATUS(status);
}

}  // namespace

TEST(StopStaged, TheSecretsWritersCopyGoesWithTheProcess) {
    for (const int sig : {SIGINT, SIGTERM}) {
        velth_test::TempDir dir("velth-stop-secrets");
        int ready[2];
        ASSERT_EQ(::pipe(ready), 0);
        const pid_t pid = child([&] {
            PausingHost host;
            host.ready = ready[1];
            const std::string text(1 << 20, 's');
            (void)ovex::apps::write_owner_only(host, dir.at("secrets.sealed"), ovex::hal::ByteSpan(text));
        });
        ASSERT_GT(pid, 0);
        ::close(ready[1]);
        char c = 0;
        const bool paused = ::read(ready[0], &c, 1) == 1;
        ::close(ready[0]);
        const std::vector<std::string> before = staged_in(dir);
        ::kill(pid, sig);
        EXPECT_EQ(ended_by(pid), sig);
        ASSERT_TRUE(paused);
        EXPECT_EQ(before.size(), 1u);
        EXPECT_EQ(staged_in(dir), std::vector<std::string>{}) << "signal " << sig;
    }
}

TEST(StopStaged, TheHostsReplacingWriteLeavesNoCopy) {
    velth_test::TempDir dir("velth-stop-atomic");
    const std::string path = dir.at("settings.json");
    const pid_t pid = child([&] {
        const std::string text(std::size_t(60) << 20, ' ');
        for (;;) (void)ovex::hal::platform_host().write_file_atomic(path, ovex::hal::ByteSpan(text));
    });
    ASSERT_GT(pid, 0);
    // Waits (a minute at most, for a loaded machine) for a copy being written.
    bool staged = false;
    for (auto until = std::chrono::steady_clock::now() + std::chrono::minutes(1);
         !staged && std::chrono::steady_clock::now() < until;) {
        staged = !staged_in(dir).empty();
        if (!staged) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ::kill(pid, SIGTERM);
    EXPECT_EQ(ended_by(pid), SIGTERM);
    ASSERT_TRUE(staged);
    EXPECT_EQ(staged_in(dir), std::vector<std::string>{});
}
