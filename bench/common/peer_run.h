// Small helpers of benchmarks that time a peer program beside our code:
// shell quoting, a command's whole output, elapsed seconds and a median.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

namespace bench {

using Clock = std::chrono::steady_clock;

inline double seconds_since(Clock::time_point t0) {
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

// The text in single quotes for a POSIX shell.
inline std::string quote(const std::string& s) {
    std::string out = "'";
    for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// What the command printed; empty when it could not be started.
inline std::string run_text(const std::string& cmd) {
    std::string out;
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) return out;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    pclose(p);
    return out;
}

#ifdef VELTH_SOURCE
// A file of the repository, quoted for the shell: the build names where the
// sources are, so a bench finds its peer scripts from any directory.
inline std::string source_file(const std::string& relative) { return quote(std::string(VELTH_SOURCE) + "/" + relative); }
#endif

// The machine's load beside the figures: on a shared machine they swing with it.
inline void print_load() {
    char buf[128] = {0};
    if (FILE* f = std::fopen("/proc/loadavg", "r")) {
        if (!std::fgets(buf, sizeof buf, f)) buf[0] = 0;
        std::fclose(f);
    }
    std::string s(buf);
    for (int i = 0, n = 0; i < int(s.size()); ++i)
        if (s[i] == ' ' && ++n == 3) s.resize(size_t(i));
    std::printf("load: %s\n", s.empty() ? "?" : s.c_str());
}

inline double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// Runs a numpy peer (one time in ms a line), prints its times beside ours
// and the ratio of the medians, ours over numpy's, against the goal.
inline void report_against_numpy(const std::vector<double>& ours, const std::string& command, double goal) {
    std::vector<double> peer;
    if (FILE* p = popen(command.c_str(), "r")) {
        double v;
        while (std::fscanf(p, "%lf", &v) == 1) peer.push_back(v);
        pclose(p);
    }
    if (peer.empty()) {
        std::printf("  numpy: could not run (/usr/bin/python3 with numpy)\n");
        return;
    }
    std::printf("  numpy ms:");
    for (double v : peer) std::printf(" %.2f", v);
    std::printf("  (median %.2f)\n", median(peer));
    std::printf("  ratio ours / numpy: %.3f (goal: at most %g)\n", median(ours) / median(peer), goal);
}

}  // namespace bench
