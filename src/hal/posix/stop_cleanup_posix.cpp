// An interrupt or a termination request: the marked children and staged
// copies go, then the signal is raised again with its default action, so
// the process ends as it would have (the shell sees 128 + the signal).
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>

#include "hal/stop_cleanup.h"

namespace ovex::hal {

namespace {

void on_stop(int sig) {
    const int saved = errno;
    stop_now();
    // SA_RESETHAND has put the default action back, and SA_NODEFER lets
    // the raise act at once.
    ::raise(sig);
    errno = saved;
}

}  // namespace

namespace stop_os {

void install() {
    for (const int sig : {SIGINT, SIGTERM}) {
        struct sigaction old{};
        if (::sigaction(sig, nullptr, &old) != 0) continue;
        // A signal this process ignores (started under nohup, or in the
        // background) or handles itself is left as it is.
        if ((old.sa_flags & SA_SIGINFO) || old.sa_handler != SIG_DFL) continue;
        struct sigaction sa{};
        sa.sa_handler = on_stop;
        sigemptyset(&sa.sa_mask);
        sa.sa_flags = SA_RESETHAND | SA_NODEFER;
        ::sigaction(sig, &sa, nullptr);
    }
}

void remove_staged(const char* path) { ::unlink(path); }

void end_child(std::intptr_t, std::uint32_t pid) {
    // The whole group, as terminating it does, so what it started goes too.
    if (pid == 0) return;
    if (::kill(-static_cast<pid_t>(pid), SIGKILL) != 0) ::kill(static_cast<pid_t>(pid), SIGKILL);
}

namespace {
thread_local sigset_t g_before_start;
}  // namespace

void hold_in_this_thread() {
    sigset_t stops;
    sigemptyset(&stops);
    sigaddset(&stops, SIGINT);
    sigaddset(&stops, SIGTERM);
    ::pthread_sigmask(SIG_BLOCK, &stops, &g_before_start);
}

void let_in_this_thread() { ::pthread_sigmask(SIG_SETMASK, &g_before_start, nullptr); }

}  // namespace stop_os

}  // namespace ovex::hal
