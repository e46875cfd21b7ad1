// A start's clean-up of staged copies while another process writes the
// store: the writer's copy stays whatever its program file or PID
// namespace (its hold tells it is alive), a dead writer's goes, and a
// user's files of look-alike names stay.
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "apphost/store.h"
#include "hal/staged_files.h"
#include "support/forwarding_host.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;

namespace {

std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The real host, stopping before the staged copy's rename (its bytes all
// written) until the parent says go.
class PausingHost : public velth_test::ForwardingHost {
public:
    int ready = -1, go = -1;
    Result<void> rename(const std::string& from, const std::string& to) override {
        char c = 'r';
        (void)!::write(ready, &c, 1);
        (void)!::read(go, &c, 1);
        return real.rename(from, to);
    }
};

// Runs write_owner_only of `path` in a child, in a PID namespace of its own
// with `own_namespace`; calls `meanwhile` while the child's copy is written
// and held, and answers the child's exit status (0: the write succeeded),
// or -1 when no PID namespace could be made.
int write_in_child(const std::string& path, bool own_namespace, const std::function<void()>& meanwhile) {
    int ready[2], go[2];
    if (::pipe(ready) != 0 || ::pipe(go) != 0) return -2;
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(ready[0]);
        ::close(go[1]);
        if (own_namespace) {
            if (::unshare(CLONE_NEWPID) != 0) ::_exit(100);
            // The first child in the namespace is its PID 1.
            const pid_t inner = ::fork();
            if (inner != 0) {
                int status = 0;
                ::waitpid(inner, &status, 0);
                ::_exit(WIFEXITED(status) ? WEXITSTATUS(status) : 101);
            }
        }
        PausingHost host;
        host.ready = ready[1];
        host.go = go[0];
        const ovex::Result<void> w = ovex::apps::write_owner_only(host, path, ovex::hal::ByteSpan(std::string("new secrets")));
        ::_exit(w.kind == 0 ? 0 : 1);
    }
    ::close(ready[1]);
    ::close(go[0]);
    char c = 0;
    const bool paused = ::read(ready[0], &c, 1) == 1;
    if (paused) meanwhile();
    (void)!::write(go[1], "g", 1);
    ::close(go[1]);
    ::close(ready[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (WIFEXITED(status) && WEXITSTATUS(status) == 100) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 200;
}

std::vector<std::string> staged_names(const fs::path& dir) {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir))
        if (e.path().filename().string().rfind("secrets.sealed.tmp.", 0) == 0) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

void clean_up_during_a_live_write(bool own_namespace) {
    velth_test::TempDir dir("velth-staged-writers");
    const std::string path = dir.at("secrets.sealed");
    dir.write("secrets.sealed", "old secrets");
    // A dead writer's copy, and a user's files of names like staged copies.
    const std::string dead = "secrets.sealed.tmp.2147480001.9f3a00c0ffee1234";
    const std::vector<std::string> users = {"secrets.sealed.tmp.1.0", "secrets.sealed.tmp.2026.12",
                                            "secrets.sealed.tmp.15602.c0fec"};
    std::vector<std::string> seen;
    int removed = -1;
    const int status = write_in_child(path, own_namespace, [&] {
        dir.write(dead, "a dead writer's copy");
        for (const std::string& name : users) dir.write(name, "a user's file");
        removed = ovex::hal::remove_abandoned_staged(ovex::hal::platform_host(), path);
        seen = staged_names(dir.path);
    });
    if (status == -1) GTEST_SKIP() << "no PID namespace can be made here (needs root)";
    EXPECT_EQ(status, 0) << "the writer's own write failed";
    EXPECT_EQ(removed, 1);
    EXPECT_EQ(slurp(path), "new secrets");
    // During the write: the writer's copy and the user's files, not the dead copy.
    EXPECT_EQ(std::count(seen.begin(), seen.end(), dead), 0);
    for (const std::string& name : users) {
        EXPECT_EQ(std::count(seen.begin(), seen.end(), name), 1) << name;
        EXPECT_EQ(slurp(dir.path / name), "a user's file") << name;
    }
    EXPECT_EQ(seen.size(), users.size() + 1) << "the writer's copy is gone";
    // Afterwards only the user's files are left.
    EXPECT_EQ(staged_names(dir.path).size(), users.size());
}

}  // namespace

TEST(StagedWriters, AStartKeepsTheCopyOfAWriterOfAnotherProgramFile) {
    // A forked writer: its number runs, but the clean-up asks only its hold.
    clean_up_during_a_live_write(false);
}

TEST(StagedWriters, AStartKeepsTheCopyOfAWriterInAnotherPidNamespace) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to make a PID namespace";
    clean_up_during_a_live_write(true);
}
