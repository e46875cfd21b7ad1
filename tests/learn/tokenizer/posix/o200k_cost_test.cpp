// Long runs of one character cost time and memory near those of ordinary
// text. Each case runs in a child process, so its peak memory is its own;
// the bounds are several times what the cases take, for loaded machines.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

#include "learn/tokenizer/o200k.h"

using namespace ovex::userland;

namespace {

long resident_kb() {
    std::ifstream f("/proc/self/status");
    for (std::string line; std::getline(f, line);)
        if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
    return 0;
}

struct Cost {
    bool right;
    double seconds;
    long grown_mb;  // peak resident memory above what the parent held
};

Cost cost_of(const std::string& text, std::int64_t want) {
    const long before = resident_kb();
    const auto t0 = std::chrono::steady_clock::now();
    const pid_t pid = fork();
    if (pid == 0) _exit(o200k_token_count(text) == want ? 0 : 1);
    int status = 0;
    rusage use{};
    wait4(pid, &status, 0, &use);
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    return {WIFEXITED(status) && WEXITSTATUS(status) == 0, s, (use.ru_maxrss - before) / 1024};
}

}  // namespace

TEST(O200kCost, LongRunsOfOneCharacterStaySmallAndFast) {
    ASSERT_EQ(o200k_token_count("x"), 1);  // the vocabulary, built once beforehand
    constexpr std::size_t mib = 1 << 20;
    const struct {
        const char* name;
        std::string text;
        std::int64_t tokens;
    } cases[] = {
        {"10 MiB of a", std::string(10 * mib, 'a'), 1310720},
        {"10 MiB of spaces", std::string(10 * mib, ' '), 81920},
        {"10 MiB of newlines", std::string(10 * mib, '\n'), 655360},
        // The run's piece starts with another character, shifting its tokens.
        {"x, a space and 10 MiB of a", "x " + std::string(10 * mib, 'a'), 1310723},
        {"10 MiB of spaces between two words", "start" + std::string(10 * mib, ' ') + "end", 81923},
    };
    for (const auto& c : cases) {
        const Cost cost = cost_of(c.text, c.tokens);
        std::printf("%s: %.2f s, %ld MB above the parent\n", c.name, cost.seconds, cost.grown_mb);
        EXPECT_TRUE(cost.right) << c.name;
        EXPECT_LT(cost.seconds, 2.0) << c.name;
        EXPECT_LT(cost.grown_mb, 150) << c.name;
    }
}
