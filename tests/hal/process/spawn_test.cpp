#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "hal/process.h"
#include "hal/self.h"
#include "support/oracle.h"

using namespace ovex::hal;
namespace ek = ovex::error_kind;

namespace {

// A spec that starts this test program as a child in the given mode.
ProcessSpec child(const std::string& mode) {
    ProcessSpec spec;
    spec.argv = {executable_path()};
    spec.env_set = {{"OVEX_TEST_CHILD", mode}};
    return spec;
}

CommandOutput run_ok(const ProcessSpec& spec, int limit = 60000) {
    auto r = run_to_completion(spec, limit);
    EXPECT_TRUE(r.ok) << r.error.to_text();
    return r.ok ? r.value() : CommandOutput{};
}

TEST(RunToCompletion, ReportsExitCodes) {
    for (int code : {0, 1, 3, 42, 255}) {
        const auto out = run_ok(child("exit:" + std::to_string(code)));
        EXPECT_EQ(out.exit_code, code);
        EXPECT_EQ(out.output, "");
        EXPECT_FALSE(out.truncated);
    }
}

TEST(RunToCompletion, CapturesOutputAndErrorInterleaved) {
    EXPECT_EQ(run_ok(child("both")).output, "out1 err1 out2");
    EXPECT_EQ(run_ok(child("utf8")).output, "caf\xC3\xA9");
    EXPECT_EQ(run_ok(child("stdin")).output, "eof");
}

TEST(RunToCompletion, RemovesCarriageReturns) { EXPECT_EQ(run_ok(child("crlf")).output, "one\ntwo\n"); }

TEST(RunToCompletion, OutputLimits) {
    struct Case {
        const char* mode;
        std::uint64_t max;
        const char* output;
        bool truncated;
    } const cases[] = {
        {"repeat:25", 10, "xxxxxxxxxx", true},
        {"repeat:10", 10, "xxxxxxxxxx", false},
        {"repeat:9", 10, "xxxxxxxxx", false},
        {"repeat:5", 0, "", true},
        {"repeat:0", 0, "", false},
        {"print:ab\rcd\refghij", 10, "abcdefgh", true},  // the cap counts the removed bytes
        {"repeat:10000", 9000, nullptr, true},                // across several 4096-byte reads
    };
    for (const auto& c : cases) {
        ProcessSpec spec = child(c.mode);
        spec.max_output = c.max;
        const auto out = run_ok(spec);
        if (c.output) {
            EXPECT_EQ(out.output, c.output) << c.mode;
        } else {
            EXPECT_EQ(out.output, std::string(9000, 'x')) << c.mode;
        }
        EXPECT_EQ(out.truncated, c.truncated) << c.mode;
    }
}

TEST(RunToCompletion, TimeLimitKillsTheChildAndNamesTheLimit) {
    const auto start = std::chrono::steady_clock::now();
    auto r = run_to_completion(child("sleep:30000"), 300);
    const auto took = std::chrono::steady_clock::now() - start;
    ASSERT_FALSE(r.ok);
    EXPECT_EQ(r.error.kind, ek::busy);
    EXPECT_EQ(r.error.message, executable_path() + " did not finish within 300ms");
    EXPECT_LT(took, std::chrono::seconds(10));
}

TEST(RunCommand, NoLimitWaitsForTheEnd) {
    ProcessSpec spec = child("sleep:300");
    auto r = run_to_completion(spec, -1);
    ASSERT_TRUE(r.ok) << r.error.to_text();
    EXPECT_EQ(r.value().output, "woke");
}

TEST(RunToCompletion, Refusals) {
    auto empty = run_to_completion(ProcessSpec{}, 1000);
    ASSERT_FALSE(empty.ok);
    EXPECT_EQ(empty.error.kind, ek::invalid);
    EXPECT_EQ(empty.error.message, "nothing to run: no program was named");

    auto spawn_empty = process_spawn(ProcessSpec{});
    ASSERT_FALSE(spawn_empty.ok);
    EXPECT_EQ(spawn_empty.error.kind, ek::invalid);
    EXPECT_EQ(spawn_empty.error.message, "a process needs a program to run");

    auto missing = run_command({"no-such-program-velth-test"}, 5000, "");
    ASSERT_FALSE(missing.ok);
    EXPECT_EQ(missing.error.kind, ek::io_error);
    EXPECT_EQ(missing.error.message.rfind("no-such-program-velth-test: ", 0), 0u) << missing.error.message;
}

TEST(RunToCompletion, EnvironmentChanges) {
    ProcessSpec spec = child("env:OVEX_TEST_VALUE");
    EXPECT_EQ(run_ok(spec).output, "<unset>");
    spec.env_set.push_back({"OVEX_TEST_VALUE", "set here"});
    EXPECT_EQ(run_ok(spec).output, "=set here");
    spec.env_unset = {"OVEX_TEST_VALUE"};  // set wins over unset
    EXPECT_EQ(run_ok(spec).output, "=set here");

    // PATH is set in every test run; a cleared environment passes only what
    // was set, so the child no longer sees it.
    ProcessSpec inherited = child("env:PATH");
    EXPECT_NE(run_ok(inherited).output, "<unset>");
    ProcessSpec cleared = inherited;
    cleared.clear_environment = true;
    EXPECT_EQ(run_ok(cleared).output, "<unset>");
}

// The host reads variables of every length, whether or not they fit its
// first buffer.
TEST(HostEnvironmentInChild, ValuesAroundTheFirstBufferSize) {
    for (std::size_t length : {1u, 4095u, 4096u, 4097u, 20000u}) {
        ProcessSpec spec = child("hostenv:OVEX_TEST_LONG");
        spec.env_set.push_back({"OVEX_TEST_LONG", std::string(length, 'v')});
        EXPECT_EQ(run_ok(spec).output, std::to_string(length));
    }
    EXPECT_EQ(run_ok(child("hostenv:OVEX_TEST_LONG")).output, "0");
}

TEST(RunToCompletion, WorkingDirectory) {
    const auto dir = std::filesystem::canonical(std::filesystem::path(VELTH_TEST_DATA));
    ProcessSpec spec = child("cwd");
    spec.working_directory = dir.string();
    EXPECT_EQ(std::filesystem::path(run_ok(spec).output), dir);
}

TEST(RunToCompletion, ConcurrentRunsKeepTheirOwnOutput) {
    std::vector<std::thread> threads;
    std::vector<std::string> outputs(6);
    for (int i = 0; i < 6; ++i) {
        threads.emplace_back([i, &outputs] {
            auto r = run_to_completion(child("print:child " + std::to_string(i)), 60000);
            outputs[i] = r.ok ? r.value().output : r.error.to_text();
        });
    }
    for (auto& t : threads) t.join();
    for (int i = 0; i < 6; ++i) EXPECT_EQ(outputs[i], "child " + std::to_string(i));
}

TEST(ProcessTable, HandleLifecycle) {
    auto h = process_spawn(child("sleep:30000"));
    ASSERT_TRUE(h.ok) << h.error.to_text();
    const std::int64_t n = h.value();

    auto polled = process_poll(n);
    ASSERT_TRUE(polled.ok);
    EXPECT_TRUE(polled.value().running);
    EXPECT_FALSE(polled.value().exited);

    auto waited = process_wait(n, 50);
    ASSERT_FALSE(waited.ok);
    EXPECT_EQ(waited.error.kind, ek::busy);
    EXPECT_EQ(waited.error.message, "the process is still running");

    EXPECT_EQ(process_signal(n, 2).kind, ek::ok);
    auto ended = process_wait(n, 10000);
    ASSERT_TRUE(ended.ok) << ended.error.to_text();
    EXPECT_TRUE(ended.value().exited);
    EXPECT_FALSE(ended.value().running);
    EXPECT_EQ(ended.value().exit_code, 1);

    auto again = process_signal(n, 2);
    EXPECT_EQ(again.kind, ek::invalid);
    EXPECT_EQ(again.message, "the process has already finished");

    EXPECT_EQ(process_kill(n).kind, ek::ok);
    for (auto e : {process_poll(n).error, process_wait(n, 0).error, process_signal(n, 2), process_kill(n)}) {
        EXPECT_EQ(e.kind, ek::not_found);
        EXPECT_EQ(e.message, "no such process handle");
    }

    // Numbers are never given out twice.
    auto next = process_spawn(child("exit:0"));
    ASSERT_TRUE(next.ok);
    EXPECT_GT(next.value(), n);
    auto done = process_wait(next.value(), 10000);
    ASSERT_TRUE(done.ok);
    EXPECT_EQ(done.value().exit_code, 0);
    EXPECT_EQ(process_kill(next.value()).kind, ek::ok);  // an ended process is released too
}

TEST(ProcessTable, KillEndsARunningProcess) {
    auto h = process_spawn(child("sleep:30000"));
    ASSERT_TRUE(h.ok);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(process_kill(h.value()).kind, ek::ok);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(6));
    EXPECT_EQ(process_poll(h.value()).error.kind, ek::not_found);
}

TEST(ProcessTable, InterruptEndsTheChildWhereTheSystemAllowsIt) {
    auto h = process_spawn(child("sleep:30000"));
    ASSERT_TRUE(h.ok);
    const Error e = process_signal(h.value(), 0);
    if (e.kind == ek::ok) {
        auto ended = process_wait(h.value(), 10000);
        ASSERT_TRUE(ended.ok) << ended.error.to_text();
        EXPECT_TRUE(ended.value().exited);
        EXPECT_NE(ended.value().exit_code, 0);
    } else {
        // Consoles that refuse the break event (a GUI parent, Wine).
        EXPECT_EQ(e.kind, ek::io_error);
        EXPECT_EQ(e.message.rfind("GenerateConsoleCtrlEvent: ", 0), 0u) << e.message;
    }
    EXPECT_EQ(process_kill(h.value()).kind, ek::ok);
}

TEST(ProcessTable, OutputPathIsAppendedTo) {
    auto temp = make_temp_file(".log");
    ASSERT_TRUE(temp.ok) << temp.error.to_text();
    for (const char* word : {"first ", "second"}) {
        ProcessSpec spec = child(std::string("print:") + word);
        spec.output_path = temp.value();
        auto h = process_spawn(spec);
        ASSERT_TRUE(h.ok);
        ASSERT_TRUE(process_wait(h.value(), 30000).ok);
        process_kill(h.value());
    }
    bool truncated = false;
    EXPECT_EQ(process_os::read_capped(temp.value(), 1000, truncated), "first second");
    process_os::remove_file(temp.value());
}

TEST(MakeTempFile, SuffixNamesAFreshPath) {
    auto plain = make_temp_file("");
    ASSERT_TRUE(plain.ok);
    EXPECT_TRUE(std::filesystem::exists(plain.value()));
    auto suffixed = make_temp_file(".out");
    ASSERT_TRUE(suffixed.ok);
    EXPECT_NE(plain.value(), suffixed.value());
    EXPECT_EQ(suffixed.value().substr(suffixed.value().size() - 4), ".out");
    EXPECT_NE(std::filesystem::path(plain.value()).filename().string().find("ov"), std::string::npos);
    std::filesystem::remove(plain.value());
    std::filesystem::remove(suffixed.value());
}

// A suffixed name is always fresh, even when earlier ones were left behind
// (an output file that could not be deleted must never be appended to).
TEST(MakeTempFile, SuffixedNamesAreFreshWhileEarlierOnesRemain) {
    std::set<std::string> seen;
    for (int i = 0; i < 200; ++i) {
        auto p = make_temp_file(".left");
        ASSERT_TRUE(p.ok) << p.error.to_text();
        // Absent, or (where the system makes the suffixed file itself) empty.
        EXPECT_TRUE(!std::filesystem::exists(p.value()) || std::filesystem::file_size(p.value()) == 0) << p.value();
        EXPECT_TRUE(seen.insert(p.value()).second) << p.value();
        std::ofstream(std::filesystem::path(p.value())) << "left behind";
    }
    for (const auto& p : seen) std::filesystem::remove(p);
}

// Random argument vectors reach the child exactly: on Windows through the
// quoted command line, on POSIX as the vector itself.
TEST(ProcessChild, EchoArgs) {
    const char* mode = std::getenv("OVEX_TEST_CHILD");
    if (!mode || std::string(mode) != "echo") GTEST_SKIP() << "runs only as a child";
    const auto argv = testing::internal::GetArgvs();
    bool after = false;
    static const char* hex = "0123456789abcdef";
    for (const auto& a : argv) {
        if (after) {
            std::string line = "ARG:";
            for (unsigned char c : a) {
                line.push_back(hex[c >> 4]);
                line.push_back(hex[c & 15]);
            }
            std::printf("%s\n", line.c_str());
        }
        if (a == "--velth-args") after = true;
    }
    std::fflush(stdout);
}

TEST(RunToCompletion, RandomArgumentVectorsArriveIdentically) {
    std::mt19937 rng(99);
    const std::vector<std::string> pieces = {"a", "Z", " ", "\t", "\"", "\\", "\\\\", "x y", "1", "{}", "'"};
    for (int round = 0; round < 25; ++round) {
        ProcessSpec spec = child("echo");
        spec.argv.push_back("--gtest_filter=ProcessChild.EchoArgs");
        spec.argv.push_back("--velth-args");
        std::vector<std::string> sent;
        const int count = 1 + static_cast<int>(rng() % 6);
        for (int i = 0; i < count; ++i) {
            std::string arg;
            const int len = static_cast<int>(rng() % 6);
            for (int k = 0; k < len; ++k) arg += pieces[rng() % pieces.size()];
            sent.push_back(arg);
            spec.argv.push_back(arg);
        }
        const auto out = run_ok(spec);
        std::vector<std::string> got;
        std::size_t pos = 0;
        while ((pos = out.output.find("ARG:", pos)) != std::string::npos) {
            const std::size_t end = out.output.find('\n', pos);
            const std::string h = out.output.substr(pos + 4, end - pos - 4);
            std::string arg;
            for (std::size_t k = 0; k + 1 < h.size(); k += 2) {
                arg.push_back(static_cast<char>(std::stoi(h.substr(k, 2), nullptr, 16)));
            }
            got.push_back(arg);
            pos = end;
        }
        EXPECT_EQ(got, sent) << out.output;
    }
}

// A shell child that started a helper of its own: the time limit takes the
// helper down with it, so nothing outlives the call.
TEST(ProcessOracle, TimeLimitLeavesNoGrandchild) {
    VELTH_REQUIRE_ORACLE("/bin/sh -c true");
    const std::string pid_file = velth_test::temp_path("velth-grandchild");
    auto r = run_to_completion(
        ProcessSpec{{"/bin/sh", "-c", "sleep 60 & echo $! > '" + pid_file + "'; wait"}, "", {}, {}, false, "", ~0ull},
        700);
    ASSERT_FALSE(r.ok);
    EXPECT_EQ(r.error.kind, ek::busy);
    const auto pid = velth_test::run_oracle("cat '" + pid_file + "'");
    ASSERT_TRUE(pid.has_value());
    const std::string p = pid->substr(0, pid->find('\n'));
    ASSERT_FALSE(p.empty());
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    // Gone, or a zombie waiting for its new parent to collect it.
    EXPECT_TRUE(velth_test::run_oracle("sh -c 'test ! -e /proc/" + p + " || grep -q \"State:.*Z\" /proc/" + p +
                                       "/status'")
                    .has_value());
    std::filesystem::remove(pid_file);
}

}  // namespace
