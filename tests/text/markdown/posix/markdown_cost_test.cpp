// Inline spans cost linear time however their openers repeat. Each case runs
// in a child process, so its peak memory is its own; the bounds are several
// times what the cases take, for loaded machines.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <string>

#include "text/markdown/markdown.h"

using namespace ovex::userland::velth::markup;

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

Cost cost_of(const std::function<bool()>& work) {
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

std::string repeated(const std::string& unit, std::size_t bytes) {
    std::string s;
    s.reserve(bytes + unit.size());
    while (s.size() < bytes) s += unit;
    s.resize(bytes);
    return s;
}

}  // namespace

TEST(MarkdownCost, LinkOpenersWithoutClosersCostLinearTime) {
    constexpr std::size_t mib = 1 << 20;
    const std::string text = repeated("[a](", 2 * mib);
    const std::string nested = std::string(mib / 2, '[') + "a" + repeated("](", mib);
    const struct {
        const char* name;
        std::function<bool()> work;
    } cases[] = {
        {"2 MiB of [a]( as spans",
         [&] {
             const auto spans = parse_markdown_inline(text);
             return spans.size() == 1 && spans[0].text == text && spans[0].href.empty();
         }},
        {"2 MiB of [a]( as plain text", [&] { return markdown_to_text(parse_markdown(text)) == text; }},
        {"1.5 MiB of [ nested, then ](",
         [&] {
             const auto spans = parse_markdown_inline(nested);
             return spans.size() == 1 && spans[0].text == nested;
         }},
    };
    for (const auto& c : cases) {
        const Cost cost = cost_of(c.work);
        std::printf("%s: %.2f s, %ld MB above the parent\n", c.name, cost.seconds, cost.grown_mb);
        EXPECT_TRUE(cost.right) << c.name;
        EXPECT_LT(cost.seconds, 1.5) << c.name;
        EXPECT_LT(cost.grown_mb, 200) << c.name;
    }
}
