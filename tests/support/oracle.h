// Runs an outside reference program (python3, openssl, ...) for differential
// tests. Where the program cannot run (a Windows build under Wine, a machine
// without it) the call gives nullopt and the test skips.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <random>
#include <string>

namespace velth_test {

inline std::string temp_path(const std::string& stem) {
    static std::mt19937_64 rng{std::random_device{}()};
    const char* dir = std::getenv("TMPDIR");
    return std::string(dir ? dir : "/tmp") + "/" + stem + "-" + std::to_string(rng()) ;
}

// Runs `cmd` with `input` on its standard input; the output if it exits 0.
inline std::optional<std::string> run_oracle(const std::string& cmd, const std::string& input = {}) {
    std::string in = temp_path("velth-oracle-in");
    {
        std::ofstream f(in, std::ios::binary);
        f << input;
    }
    std::string full = cmd + " < '" + in + "' 2>/dev/null";
    FILE* p = popen(full.c_str(), "r");
    if (!p) {
        std::remove(in.c_str());
        return std::nullopt;
    }
    std::string out;
    char buf[65536];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    int rc = pclose(p);
    std::remove(in.c_str());
    if (rc != 0) return std::nullopt;
    return out;
}

// True when `cmd` (e.g. "/usr/bin/python3 -c pass") runs and exits 0.
inline bool have_oracle(const std::string& cmd) { return run_oracle(cmd).has_value(); }

}  // namespace velth_test

// Skips the current test when the oracle cannot run here.
#define VELTH_REQUIRE_ORACLE(cmd) \
    do { if (!::velth_test::have_oracle(cmd)) GTEST_SKIP() << "needs " << (cmd); } while (0)
