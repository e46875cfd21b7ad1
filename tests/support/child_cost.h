// The processor time and peak memory of one piece of work, run in a child
// process so that its peak resident memory is its own. For the posix cost
// tests. The child's own processor time, not the wall clock: on a machine
// loaded past its cores the work waits its turn, which is not its cost.
#pragma once

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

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
    double seconds;  // the child's user and system time
    long grown_mb;  // peak resident memory above what the parent held
};

inline Cost cost_in_child(const std::function<bool()>& work) {
    const long before = resident_kb();
    const pid_t pid = fork();
    if (pid == 0) _exit(work() ? 0 : 1);
    int status = 0;
    rusage use{};
    wait4(pid, &status, 0, &use);
    const auto secs = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
    const double s = secs(use.ru_utime) + secs(use.ru_stime);
    return {WIFEXITED(status) && WEXITSTATUS(status) == 0, s, (use.ru_maxrss - before) / 1024};
}

}  // namespace velth_test
