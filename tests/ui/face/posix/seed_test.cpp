// Each process seeds the face's generator on its own: two fresh processes
// do not draw the same identifiers.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "ui/face/eval.h"

namespace {

namespace face = ovex::userland::face;

// A uuid drawn by a fresh child process (the generator is first used there).
std::string uuid_in_child() {
    int fds[2];
    if (pipe(fds) != 0) return "";
    pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        face::Runtime rt;
        face::Ev ev(rt);
        std::string u = ev.call_builtin("uuid", {}).text;
        ssize_t n = write(fds[1], u.data(), u.size());
        _exit(n == static_cast<ssize_t>(u.size()) ? 0 : 1);
    }
    close(fds[1]);
    std::string out;
    char buf[64];
    ssize_t n;
    while ((n = read(fds[0], buf, sizeof buf)) > 0) out.append(buf, static_cast<std::size_t>(n));
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    return out;
}

TEST(FaceSeed, TwoProcessesDrawDifferentUuids) {
    std::string a = uuid_in_child();
    std::string b = uuid_in_child();
    ASSERT_EQ(a.size(), 36u);
    ASSERT_EQ(b.size(), 36u);
    EXPECT_NE(a, b);
}

}  // namespace
