// Environment overrides and the real environment, secrets from variables
// and files, clocks, sleep with and without a stop flag, and UTC text.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <thread>

#include "support/oracle.h"
#include "sys2.h"

using namespace ovex::userland::velth;
using sys2_test::Case;
using sys2_test::expect_cases;
using sys2_test::outcome;

// Runs script expressions in a ScriptVm and compares the printed result or error text with the
// expected one, either as a table through expect_cases or singly through outcome. Each test first
// puts the VM into the state it needs, through may_touch_environment, settings, files or
// stop_flag, and that state decides which way a builtin goes. Rows of the environment tables share
// one VM and must run in order, because a setenv row feeds the getenv rows after it. The last test
// skips the VM and checks utc_text directly against Python.
TEST(Environment, OverridesWithoutTheProcessEnvironment) {
    velth_test::ScriptVm s;
    ASSERT_FALSE(s.vm->may_touch_environment);
    // getenv and env part ways on an empty value: for VELTH_SYS2_E set to "", getenv returns "",
    // while env treats it as missing and gives "d" or nil. env reports type errors under the name
    // getenv().
    const Case cases[] = {
        {R"(getenv("PATH"))", "nil"},
        {R"(getenv("PATH", 3))", "3"},
        {R"(setenv("VELTH_SYS2_A", "1"))", "true"},
        {R"(getenv("VELTH_SYS2_A"))", R"("1")"},
        {R"(getenv("velth_sys2_a"))", "nil"},
        {R"(unsetenv("VELTH_SYS2_A"))", "true"},
        {R"(getenv("VELTH_SYS2_A", 7))", "7"},
        {R"(unsetenv("never set"))", "true"},
        {R"(setenv("VELTH_SYS2_E", ""))", "true"},
        {R"(getenv("VELTH_SYS2_E"))", R"("")"},
        {R"(env("VELTH_SYS2_E", "d"))", R"("d")"},
        {R"(env("VELTH_SYS2_E"))", "nil"},
        {R"(setenv("", "x"))", "true"},  // overrides take any name
        {R"(getenv(""))", R"("x")"},
        {"getenv(1)", "error: getenv() wants a string, got a int"},
        {"env(1)", "error: getenv() wants a string, got a int"},
        {R"(setenv("A", 1))", "error: setenv() wants a string, got a int"},
        {"unsetenv(nil)", "error: unsetenv() wants a string, got a nil"},
    };
    expect_cases(s, cases);
    EXPECT_EQ(std::getenv("VELTH_SYS2_A"), nullptr);  // the process never saw it
}

TEST(Environment, ProcessEnvironmentBehindTheOverrides) {
    velth_test::ScriptVm s;
    s.vm->may_touch_environment = 1;
    const char* path = std::getenv("PATH");
    // Stops here on null, because path is turned into a string below.
    ASSERT_NE(path, nullptr);
    EXPECT_EQ(outcome(s, R"(getenv("PATH"))"), quote_string(path));
    EXPECT_EQ(outcome(s, R"(env("PATH"))"), quote_string(path));
    EXPECT_EQ(outcome(s, R"(getenv("VELTH_SYS2_SURELY_UNSET", "no"))"), R"("no")");
    EXPECT_EQ(outcome(s, R"(getenv("PATH=x"))"), "nil");
    // The empty name that works as an override fails here, since this setenv goes to the process
    // environment, which takes no empty name.
    EXPECT_EQ(outcome(s, R"(setenv("", "x"))"), "false");

    // Once the Vm has settings, changes stay in them and the process
    // variable shows through again after unsetenv.
    s.vm->settings = std::make_shared<VmSettings>();
    const Case cases[] = {
        {R"(setenv("PATH", "mine"))", "true"},
        {R"(getenv("PATH"))", R"("mine")"},
        {R"(unsetenv("PATH"))", "true"},
    };
    expect_cases(s, cases);
    EXPECT_EQ(outcome(s, R"(getenv("PATH"))"), quote_string(path));
    // Asks the C library instead of the script, to show that the override "mine" stayed out of the
    // process.
    EXPECT_EQ(std::string(std::getenv("PATH")), path);
}

TEST(Environment, WorkersSharingSettingsSeeEachOthersChanges) {
    velth_test::ScriptVm parent, worker;
    ASSERT_EQ(outcome(parent, R"(setenv("K", "v1"))"), "true");
    // Copying the shared pointer makes both VMs use one VmSettings object, so the "v1" set before
    // the copy is already visible to the worker.
    worker.vm->settings = parent.vm->settings;
    EXPECT_EQ(outcome(worker, R"(getenv("K"))"), R"("v1")");
    EXPECT_EQ(outcome(worker, R"(setenv("K", "v2"))"), "true");
    EXPECT_EQ(outcome(parent, R"(getenv("K"))"), R"("v2")");
    // Readers on several threads while one writer changes the value.
    std::thread writer([&] {
        // Only this thread runs the worker VM and only the main thread runs parent; the settings
        // are all they share.
        for (int i = 0; i < 500; ++i) worker.run("setenv(\"K\", \"v\" + str(" + std::to_string(i) + "))");
    });
    for (int i = 0; i < 500; ++i) {
        std::string got = outcome(parent, R"(getenv("K"))");
        // How the threads interleave is open, so any value from "v2" or "v0" to "v499" passes.
        // outcome prints strings quoted, hence the leading quote in the prefix.
        ASSERT_EQ(got.substr(0, 2), "\"v") << got;
    }
    writer.join();
}

TEST(Environment, SecretsFromVariablesAndFiles) {
    sys2_test::TempDir dir;
    dir.write("crlf.txt", "abc\r\n");
    dir.write("blank.txt", "\n \t\r\n\n");
    dir.write("inner.txt", "  a b \n");
    velth_test::ScriptVm s;
    auto set = [&](const std::string& name, const std::string& value) {
        ASSERT_EQ(outcome(s, "setenv(" + quote_string(name) + ", " + quote_string(value) + ")"), "true");
    };
    set("X_FILE", dir.at("crlf.txt"));
    // X itself is unset, so secret follows X_FILE and drops the line ending of the file's text.
    EXPECT_EQ(outcome(s, R"(secret("X"))"), R"("abc")");
    set("X_FILE", dir.at("blank.txt"));
    EXPECT_EQ(outcome(s, R"(secret("X"))"), R"("")");
    // A file of nothing but whitespace trims to "", which counts as no value, so the default is
    // used.
    EXPECT_EQ(outcome(s, R"(secret("X", "dflt"))"), R"("dflt")");
    set("X_FILE", dir.at("inner.txt"));
    EXPECT_EQ(outcome(s, R"(secret("X"))"), R"("a b")");
    set("X", " x ");
    // A variable that has a value wins over X_FILE and, unlike file text, keeps its outer spaces.
    EXPECT_EQ(outcome(s, R"(secret("X"))"), R"(" x ")");
    set("X", "");  // empty counts as unset, so the file is read
    EXPECT_EQ(outcome(s, R"(secret("X"))"), R"("a b")");
    set("X_FILE", dir.at("missing.txt"));
    EXPECT_EQ(outcome(s, R"(secret("X"))"), "error: secret(\"" + dir.at("missing.txt") + "\"): no such file");
    EXPECT_EQ(outcome(s, R"(secret("NOTHING", nil))"), "nil");
    EXPECT_EQ(outcome(s, R"(secret("NOTHING"))"), R"("")");
    EXPECT_EQ(outcome(s, "secret(5)"), "error: secret() wants a string, got a int");
    s.vm->files = nullptr;
    EXPECT_EQ(outcome(s, R"(secret("X"))"), "error: secret(): this machine has no file storage attached");
    // X fails without storage because X_FILE names a file to read; NOTHING names none, so its
    // default still comes back.
    EXPECT_EQ(outcome(s, R"(secret("NOTHING", 1))"), "1");
}

TEST(Environment, ClocksAgree) {
    velth_test::ScriptVm s;
    // The readings are taken in the order t, ms, us1, us2, t2, and the bounds rely on it. With t =
    // 12.3456, for example, ms must be at least 12345 - 1 = 12344.
    auto r = s.run(R"(
        let t = time()
        let ms = time_ms()
        let us1 = time_us()
        let us2 = time_us()
        let t2 = time()
        print(type(t), type(ms), type(us1))
        // Each reading lies between the ones taken around it, however long
        // a busy machine pauses between two of them (1 ms for rounding).
        print(floor(t * 1000) - 1 <= ms and ms <= floor(t2 * 1000) + 1)
        print(us2 >= us1, ms - 1 <= floor(us1 / 1000) and floor(us1 / 1000) <= floor(t2 * 1000) + 1)
        let c0 = clock()
        sleep(100)
        print(clock() - c0 >= 100)
    )");
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.out(), "real int int\ntrue\ntrue true\ntrue\n");
}

TEST(Environment, SleepReturnsAtOnceAndWatchesTheStopFlag) {
    velth_test::ScriptVm s;
    using clock = std::chrono::steady_clock;
    auto elapsed_ms = [](clock::time_point since) {
        return std::chrono::duration_cast<std::chrono::milliseconds>(clock::now() - since).count();
    };
    auto t0 = clock::now();
    ASSERT_EQ(outcome(s, "[sleep(0), sleep(-5), sleep(0.9), sleep(real(\"nan\"))]"), "[nil, nil, nil, nil]");
    EXPECT_LT(elapsed_ms(t0), 50);
    EXPECT_EQ(outcome(s, R"(sleep("1"))"), "error: sleep() wants a number, got a string");

    s.vm->stop_flag = std::make_shared<uint8_t>(1);
    t0 = clock::now();
    EXPECT_EQ(outcome(s, "sleep(10000)"), "nil");
    EXPECT_LT(elapsed_ms(t0), 50);

    *s.vm->stop_flag = 0;
    // The thread holds its own shared pointer, so the flag byte lives as long as the thread may
    // write it.
    std::shared_ptr<uint8_t> flag = s.vm->stop_flag;
    std::thread stopper([flag] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        // sleep reads this byte on another thread, so a plain store would be a data race.
        std::atomic_ref<uint8_t>(*flag).store(1);
    });
    t0 = clock::now();
    EXPECT_EQ(outcome(s, "sleep(10000)"), "nil");
    const auto took = elapsed_ms(t0);
    stopper.join();
    // The stopper's 100 ms may start before t0 is taken, so the lower bound leaves some slack. The
    // upper one shows that the flag, not the full 10000 ms, ended the sleep.
    EXPECT_GE(took, 90);
    EXPECT_LT(took, 1000);
}

TEST(Environment, Iso8601Text) {
    // Large values are read as milliseconds: 1714564800999 gives the same second as 1714564800,
    // while 100000000000 still counts as seconds and lands in 5138. Fractions are dropped.
    // -62167219200 is the first second of year 0000, so one less is an error.
    const Case cases[] = {
        {"iso8601(0)", R"("1970-01-01T00:00:00Z")"},
        {"iso8601(1.9)", R"("1970-01-01T00:00:01Z")"},
        {"iso8601(-1)", R"("1969-12-31T23:59:59Z")"},
        {"iso8601(-43200)", R"("1969-12-31T12:00:00Z")"},
        {"iso8601(32536850399)", R"("3001-01-19T21:59:59Z")"},
        {"iso8601(1714564800)", R"("2024-05-01T12:00:00Z")"},
        {"iso8601(1714564800000)", R"("2024-05-01T12:00:00Z")"},
        {"iso8601(1714564800999)", R"("2024-05-01T12:00:00Z")"},
        {R"(iso8601(decimal("1714564800.5")))", R"("2024-05-01T12:00:00Z")"},
        {"iso8601(951825600)", R"("2000-02-29T12:00:00Z")"},
        {"iso8601(100000000000)", R"("5138-11-16T09:46:40Z")"},
        {"iso8601(-62167219200)", R"("0000-01-01T00:00:00Z")"},
        {"iso8601(-62167219201)", "error: iso8601(): the time is outside the years 0000 to 9999"},
        {"iso8601(-1e300)", "error: iso8601(): the time is outside the years 0000 to 9999"},
        {R"(iso8601(real("nan")))", "error: iso8601(): the time is outside the years 0000 to 9999"},
        {"iso8601(1e300)", "error: iso8601(): the time is outside the years 0000 to 9999"},
        {R"(iso8601("0"))", "error: iso8601() wants a number, got a string"},
        {"len(iso8601())", "20"},
        {"iso8601() == iso8601(time())", "true"},
    };
    expect_cases(cases);
}

TEST(EnvironmentOracle, Iso8601MatchesPythonOnRandomTimes) {
    VELTH_REQUIRE_ORACLE("/usr/bin/python3 -c pass");
    // The fixed seed yields the same 1000 times on every run.
    std::mt19937_64 rng(8601);
    std::vector<int64_t> times;
    std::string feed;
    for (int i = 0; i < 1000; ++i) {
        // The remainder runs from 0 to 32536850399 + 43200, so the times span -43200 to
        // 32536850399, both ends included.
        times.push_back(-43200 + static_cast<int64_t>(rng() % (32536850399ULL + 43200 + 1)));
        feed += std::to_string(times.back()) + "\n";
    }
    // The script is placed between double quotes on the command line, so it uses single quotes
    // only. Adding a timedelta to 1970 keeps the local time zone out of the result.
    const char* script =
        "import sys, datetime\n"
        "for line in sys.stdin.read().split()[:]:\n"
        "    d = datetime.datetime(1970, 1, 1) + datetime.timedelta(seconds=int(line))\n"
        "    print(d.strftime('%Y-%m-%dT%H:%M:%SZ'))\n";
    auto out = velth_test::run_oracle(std::string("/usr/bin/python3 -c \"") + script + "\"", feed);
    ASSERT_TRUE(out.has_value());
    std::istringstream lines(*out);
    // Python prints one line per input line in the same order, which keeps each want paired with
    // its t.
    for (int64_t t : times) {
        std::string want, got;
        ASSERT_TRUE(static_cast<bool>(std::getline(lines, want)));
        ASSERT_TRUE(utc_text(t, got));
        EXPECT_EQ(got, want) << t;
    }
}
