// A process a test started in the background, known by its pid and by when
// it began, so the test ends only that process. A pid names a process only
// while it lives: once it has ended, the system may give the same pid to
// another process (on a busy machine within minutes), and a test that then
// kills "its" pid from a file would end another test's process instead.
#pragma once

#include <cstdio>
#include <sstream>
#include <string>

#include "support/run_process.h"

namespace velth_test {

// The whole of a file under /proc/PID, or "" when it cannot be read. The
// process may end between the open and the read, which then fails with "no
// such process": that is the answer, not an error (a stream would throw
// here, and these are read from destructors).
inline std::string read_proc_file(long pid, const char* name) {
    std::string out;
    std::FILE* f = std::fopen(("/proc/" + std::to_string(pid) + "/" + name).c_str(), "rb");
    if (!f) return out;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
    const bool failed = std::ferror(f) != 0;
    std::fclose(f);
    if (failed) out.clear();
    return out;
}

// When the process began, in clock ticks since boot (field 22 of
// /proc/PID/stat); 0 when there is no such process (or no /proc).
inline unsigned long long process_start_ticks(long pid) {
    if (pid <= 0) return 0;
    const std::string stat = read_proc_file(pid, "stat");
    // The name in parentheses may hold spaces and parentheses: the fields
    // that follow begin after the last ')', with field 3.
    const size_t close = stat.rfind(')');
    if (close == std::string::npos) return 0;
    std::istringstream rest(stat.substr(close + 1));
    std::string field;
    for (int i = 3; i < 22; ++i) rest >> field;
    unsigned long long start = 0;
    rest >> start;
    return start;
}

// The process's arguments joined by spaces; "" when there is no such process.
inline std::string process_command_line(long pid) {
    if (pid <= 0) return "";
    std::string line = read_proc_file(pid, "cmdline");
    for (char& c : line)
        if (c == '\0') c = ' ';
    while (!line.empty() && line.back() == ' ') line.pop_back();
    return line;
}

class OwnProcess {
public:
    OwnProcess() = default;
    // Takes the pid right after the process was started (from fork, a
    // shell's $!, or a pid file the starter wrote before it returned), while
    // it is surely still that process; a pid with no process is never ended.
    explicit OwnProcess(long pid) : pid_(pid), start_(process_start_ticks(pid)) {}
    static OwnProcess from_pid_file(const std::string& path) { return OwnProcess(std::atol(slurp(path).c_str())); }

    long pid() const { return start_ ? pid_ : 0; }
    // Whether the pid still names the process it named when taken.
    bool alive() const { return start_ != 0 && process_start_ticks(pid_) == start_; }
    // Sends `signal` (a name kill(1) knows: TERM, KILL, INT) if the pid
    // still names this process. False when it was gone; alive() tells when
    // a signalled process has ended.
    bool end(const std::string& signal = "TERM") const {
        const bool ours = alive();
        if (ours) run_shell("kill -" + signal + " " + std::to_string(pid_) + " 2>/dev/null");
        return ours;
    }

private:
    long pid_ = 0;
    unsigned long long start_ = 0;
};

}  // namespace velth_test
