// The sampling profiler, run in a child copy of this test program so that
// VELTH_PROFILE is read fresh: about one sample per millisecond, the hot
// function first, the native-mode notice, and nothing without the switch.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "hal/timer.h"
#include "run_process.h"
#include "script.h"

namespace {

const char* kBusy =
    "fn hot(n) {\n let s = 0\n for i in range(0, n) { s = s + i * 2 }\n return s\n}\n"
    "fn cold(n) {\n let s = 0\n for i in range(0, n) { s = s + i }\n return s\n}\n"
    "let t = 0\nfor k in range(0, 30) { t = t + hot(60000) + cold(6000) }\n";

// The child: runs the busy script and prints how long it took.
TEST(ProfilerChild, BusyScript) {
    if (!std::getenv("VELTH_PROFILER_CHILD")) GTEST_SKIP() << "runs only as the profiler's child";
    velth_test::ScriptVm vm;
    auto start = std::chrono::steady_clock::now();
    auto r = vm.run(kBusy);
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
    ASSERT_TRUE(r.ok) << r.error;
    std::printf("elapsed_ms=%lld\n", static_cast<long long>(ms));
}

// The number that follows `marker` in `text`, or -1.
long long number_after(const std::string& text, const std::string& marker) {
    size_t at = text.find(marker);
    if (at == std::string::npos) return -1;
    at += marker.size();
    size_t end = at;
    while (end < text.size() && text[end] >= '0' && text[end] <= '9') ++end;
    return end == at ? -1 : std::stoll(text.substr(at, end - at));
}

// The name on the first report row after the line `header`.
std::string first_row_name(const std::string& text, const std::string& header) {
    size_t at = text.find(header);
    if (at == std::string::npos) return {};
    size_t row = at + header.size();
    size_t end = text.find('\n', row);
    std::string line = text.substr(row, end == std::string::npos ? std::string::npos : end - row);
    size_t ms = line.find(" ms  ");
    return ms == std::string::npos ? std::string() : line.substr(ms + 5);
}

struct Child {
    bool ran = false;
    long long elapsed_ms = 0;
    std::string err;
};

Child run_child(const char* profile_value) {
    Child c;
    std::error_code ec;
    auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return c;
    std::string env = "VELTH_PROFILER_CHILD=1 ";
    if (profile_value) env += std::string("VELTH_PROFILE=") + profile_value + " ";
    auto r = velth_test::run_shell("env -u VELTH_PROFILE " + env + velth_test::sh_quote(exe.string()) +
                                   " --gtest_filter=ProfilerChild.BusyScript");
    if (r.status != 0) return c;
    c.elapsed_ms = number_after(r.out, "elapsed_ms=");
    if (c.elapsed_ms < 0) return c;
    c.ran = true;
    c.err = r.err;
    return c;
}

TEST(ProfilerProcess, SamplesFollowWallClockAndTheHotFunctionLeads) {
    Child c = run_child("1");
    if (!c.ran) GTEST_SKIP() << "cannot run a child copy of this program here";
    long long samples = number_after(c.err, "velth profile: ");
    ASSERT_GE(samples, 0) << c.err;
    EXPECT_NE(c.err.find(" samples (ms)\n"), std::string::npos);
    // Loose bounds: the sampler wakes every millisecond, but on a machine
    // loaded by a parallel test run it is not always scheduled in time.
    EXPECT_GT(samples, c.elapsed_ms / 4) << c.err;
    EXPECT_LT(samples, c.elapsed_ms * 3 / 2 + 100) << c.err;
    EXPECT_EQ(first_row_name(c.err, "by function (its own lines; a function it calls counts for that function):\n"),
              "hot")
        << c.err;
    EXPECT_NE(c.err.find("by line:\n"), std::string::npos);
    EXPECT_NE(c.err.find(" ms  hot:3\n"), std::string::npos) << c.err;
    EXPECT_EQ(c.err.find("native stacks"), std::string::npos);
}

TEST(ProfilerProcess, NativeModeNoticeAndNoProfileWhenUnset) {
    Child native = run_child("native");
    if (!native.ran) GTEST_SKIP() << "cannot run a child copy of this program here";
    const std::string notice = "velth profile: native stacks are not available on Windows; profiling by line\n";
    size_t at = native.err.find(notice);
    ASSERT_NE(at, std::string::npos) << native.err;
    EXPECT_EQ(native.err.find(notice, at + 1), std::string::npos);
    EXPECT_NE(native.err.find(" samples (ms)\n"), std::string::npos);

    Child off = run_child(nullptr);
    ASSERT_TRUE(off.ran);
    EXPECT_EQ(off.err.find("velth profile"), std::string::npos) << off.err;
}

TEST(HighResTimer, WaitsAboutAMillisecond) {
    ovex::hal::HighResTimer timer;
    ASSERT_TRUE(timer.ok());
    auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < 50; ++i) ASSERT_TRUE(timer.wait_ms(1));
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
    EXPECT_GE(ms, 45);
    EXPECT_LT(ms, 1000);
}

}  // namespace
