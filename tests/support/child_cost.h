// The time and peak memory of one piece of work, run in a child process so
// that its peak resident memory is its own. For the posix cost tests.
#pragma once

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <string>

namespace velth_test {

inline long resident_kb() {
    std::ifstream f("/proc/self/status");
    for (std::string line; std::getline(f, line);)
        if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
    return 0;
}

struct Cost {
    bool right;  // the work answered true
    double seconds;
    long grown_mb;  // peak resident memory above what the parent held
};

inline Cost cost_in_child(const std::function<bool()>& work) {
    const long before = resident_kb();
    const auto t0 = std::chrono::steady_clock::now();
    const pid_t pid = fork();
    if (pid == 0) _exit(work() ? 0 : 1);
    int status = 0;
    rusage use{};
    wait4(pid, &status, 0, &use);
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    return {WIFEXITED(status) && WEXITSTATUS(status) == 0, s, (use.ru_maxrss - before) / 1024};
}

}  // namespace velth_test
