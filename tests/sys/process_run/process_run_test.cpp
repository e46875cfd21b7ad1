/*
 * Runs scripts that call process_run and compares the printed result map, or the error text, with
 * what is expected. The program started is mostly this test binary itself: VELTH_PR_CHILD in the
 * child's environment picks its behaviour, so those tests need no helper executable. Text goes
 * from a C++ string through lit into a script literal, on to the child, and returns as the child's
 * output in r.out(). Each script gets its own VM, so nothing carries over between calls. Some
 * tests lean on system tools such as /bin/sh, pgrep or cmd.exe and are skipped or guarded where
 * those do not apply.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "hal/process.h"
#include "hal/self.h"
#include "support/oracle.h"
#include "support/script.h"

namespace {

using velth_test::ScriptRun;
using velth_test::ScriptVm;

std::string lit(const std::string& s) {
    std::string out = "\"";
    static const char* hex = "0123456789abcdef";
    // The loop variable must be unsigned: where char is signed, a UTF-8 byte would be negative,
    // count as below 0x20 and index hex out of range.
    for (unsigned char c : s) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20) {
            out += "\\u00";
            // High half first, then low: 0x1f gives "1" and "f".
            out += hex[c >> 4];
            out += hex[c & 15];
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

std::string self() { return lit(ovex::hal::executable_path()); }

ScriptRun run(const std::string& src, bool allowed = true) {
    ScriptVm s;
    // The permission has to be set on the VM before the script runs; allowed = false is how the
    // refusal test gets a VM that may not start processes.
    s.vm->may_run_processes = allowed ? 1 : 0;
    return s.run(src);
}

// process_run of this program as a child in the given mode, with more options.
std::string child_call(const std::string& mode, const std::string& more_options = "") {
    // more_options is pasted in raw behind the env map, so it must begin with a comma: ",
    // max_output: 10" yields {env: {...}, max_output: 10}.
    return "process_run([" + self() + "], {env: {VELTH_PR_CHILD: " + lit(mode) + "}" + more_options + "})";
}

// Gives what the script prints for one expression. print ends the line, which is why the expected
// texts end in a newline. A script that fails is recorded here, and whatever it printed still goes
// back to the caller's own comparison.
std::string printed(const std::string& expression) {
    auto r = run("print(" + expression + ")\n");
    EXPECT_TRUE(r.ok) << expression << ": " << r.error;
    return r.out();
}

TEST(ProcessRun, ExitCodesAndOutput) {
    EXPECT_EQ(printed(child_call("exit:0")), "{ok: true, code: 0, output: \"\", timed_out: false, truncated: false}\n");
    // ok follows the exit code: a child that started and ended normally with 3 is still not ok,
    // and it is a result, not a script error.
    EXPECT_EQ(printed(child_call("exit:3")), "{ok: false, code: 3, output: \"\", timed_out: false, truncated: false}\n");
    // The comma closes the number, so only exactly 255 matches; a code read as a signed byte would
    // show as -1.
    EXPECT_EQ(printed(child_call("exit:255")).find("code: 255,") != std::string::npos, true);
    // Carriage returns of CRLF lines are gone; both streams are caught.
    EXPECT_EQ(printed(child_call("crlf")),
              "{ok: false, code: 4, output: \"one\\ntwo\\n\", timed_out: false, truncated: false}\n");
}

TEST(ProcessRun, OutputLimit) {
    // Twenty bytes against a limit of ten: the first ten are kept, and cutting the output does not
    // turn the child's success into a failure.
    EXPECT_EQ(printed(child_call("repeat:20", ", max_output: 10")),
              "{ok: true, code: 0, output: \"xxxxxxxxxx\", timed_out: false, truncated: true}\n");
    // Output that exactly fills the limit does not count as truncated.
    EXPECT_EQ(printed(child_call("repeat:10", ", max_output: 10")),
              "{ok: true, code: 0, output: \"xxxxxxxxxx\", timed_out: false, truncated: false}\n");
    // Large output is kept whole under the default limit.
    auto r = run("let m = " + child_call("repeat:100000") + "\nprint(len(m.output), m.truncated)\n");
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.out(), "100000 false\n");
}

TEST(ProcessRun, TimeOutIsAResult) {
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(printed(child_call("sleep:20000", ", timeout_ms: 300")),
              "{ok: false, code: -1, output: \"\", timed_out: true, truncated: false}\n");
    // Ten seconds lies well above the 300 ms limit and well below the child's 20 s sleep, so a
    // call that waited for the child to finish would fail here.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
    // A real time limit is truncated to whole milliseconds.
    EXPECT_EQ(printed(child_call("sleep:10", ", timeout_ms: 20000.9")).find("woke") != std::string::npos, true);
}

TEST(ProcessRunOracle, TimeOutLeavesNoProcessBehind) {
    VELTH_REQUIRE_ORACLE("pgrep -V");
    // A shell whose own child sleeps: both must go when the limit passes.
    const std::string marker = "velth_pr_" + std::to_string(std::random_device{}() % 1000000);
    // The shell puts one sleep in the background and runs a second one in the foreground. Ending
    // only the shell would leave both sleeping for half a minute, which the pgrep check below
    // would find.
    auto r = run("print(process_run([\"/bin/sh\", \"-c\", \"sleep 31.7 & " + marker +
                 "=1 sleep 31.7; wait\"], {timeout_ms: 400}).timed_out)\n");
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.out(), "true\n");
    // Gives the ended processes a moment to leave the process table before it is searched.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    // pgrep exits 1 (no output) when nothing matches.
    EXPECT_FALSE(velth_test::run_oracle("pgrep -f 'slee[p] 31.7'").has_value());
}

TEST(ProcessRun, CleanEnvironment) {
    // A variable every session of either system has.
    std::string probe = "HOME";
    const char* value = std::getenv("HOME");
    if (!value) {
        probe = "USERPROFILE";
        value = std::getenv("USERPROFILE");
    }
    if (!value) GTEST_SKIP() << "needs HOME or USERPROFILE in the test's environment";
    // The probe is set in this process, so a child that reports it as missing proves that it was
    // not inherited.
    const std::string names = probe + ",PATH,LANG";
    // The system's own program folders: Unix ones here, Windows ones there.
    std::string path;
    // The expected PATH comes from the same defaults the hal offers; the branches below then check
    // its content for the platform.
    for (const auto& [name, v] : ovex::hal::minimal_environment())
        if (name == "PATH") path = v;
    // Drive names in path search serve as the sign of Windows.
    if (ovex::hal::native_path_search().drive_names) {
        EXPECT_EQ(path.find("/usr"), std::string::npos) << path;
        EXPECT_NE(path.find("\\system32"), std::string::npos) << path;
        // The child prints "NAME!" for an unset variable, so the absence of "!" means that both
        // are set.
        EXPECT_EQ(printed(child_call("env:SystemRoot,COMSPEC", ", inherit_env: false") + ".output").find('!'),
                  std::string::npos);
    } else {
        EXPECT_EQ(path, "/usr/local/bin:/usr/bin:/bin");
    }
    // The last two newlines have different sources: one ends the child's LANG line, the other is
    // added by print.
    EXPECT_EQ(printed(child_call("env:" + names, ", inherit_env: false") + ".output"),
              probe + "!\nPATH=" + path + "\nLANG=C.UTF-8\n\n");
    // env overrides the defaults and adds to them; values that are no string
    // pass as their text.
    EXPECT_EQ(printed("process_run([" + self() + "], {inherit_env: nil, env: {PATH: \"/nowhere\", VELTH_PR_CHILD: \"env:" +
                      names + ",_a1\", _a1: 42}}).output"),
              probe + "!\nPATH=/nowhere\nLANG=C.UTF-8\n_a1=42\n\n");
    // Inherited by default, and with any true value.
    EXPECT_EQ(printed(child_call("env:" + probe, ", inherit_env: 0") + ".output"), probe + "=" + value + "\n\n");
    EXPECT_EQ(printed(child_call("env:" + probe) + ".output"), probe + "=" + value + "\n\n");
}

TEST(ProcessRun, CommandInterpreterExitCode) {
    if (!ovex::hal::native_path_search().drive_names) GTEST_SKIP() << "cmd.exe is the Windows interpreter";
    EXPECT_EQ(printed("process_run([\"cmd.exe\", \"/c\", \"exit 3\"])"),
              "{ok: false, code: 3, output: \"\", timed_out: false, truncated: false}\n");
}

TEST(ProcessRunOracle, WorkingDirectory) {
    VELTH_REQUIRE_ORACLE("/bin/sh -c true");
    EXPECT_EQ(printed("process_run([\"/bin/sh\", \"-c\", \"pwd\"], {cwd: \"/\"}).output"), "/\n\n");
    auto r = run("process_run([\"/bin/sh\"], {cwd: \"/no/such/folder/velth\"})");
    // A working folder that does not exist is a script error, not a result with an exit code. Only
    // the start of the message is compared, as the reason after it comes from the system.
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error.rfind("process_run(/bin/sh): ", 0), 0u) << r.error;
}

// The child's half of the random argument test below. ChildMode returns early for "echo", so
// googletest starts as usual and the filter selects this test. In an ordinary run it skips itself.
TEST(ProcessRunChild, EchoArgs) {
    const char* mode = std::getenv("VELTH_PR_CHILD");
    if (!mode || std::string(mode) != "echo") GTEST_SKIP() << "runs only as a child";
    bool after = false;
    static const char* hex = "0123456789abcdef";
    for (const auto& a : testing::internal::GetArgvs()) {
        if (after) {
            // Hex keeps spaces, tabs and quotes intact on the way back, and its lowercase digits
            // can never form a second "ARG:". The argument "a" is sent as ARG:61 and an empty one
            // as a bare ARG:.
            std::string line = "ARG:";
            for (unsigned char c : a) {
                line.push_back(hex[c >> 4]);
                line.push_back(hex[c & 15]);
            }
            std::printf("%s\n", line.c_str());
        }
        // Tested after the printing, so the marker itself is not echoed, only what follows it.
        if (a == "--velth-args") after = true;
    }
    std::fflush(stdout);
}

TEST(ProcessRun, RandomArgumentVectorsComeBackIdentically) {
    // The fixed seed gives the same argument vectors on each run, so a failure can be repeated.
    std::mt19937 rng(2207);
    // Pieces that a shell or Windows command-line quoting would treat specially. Joined at random
    // they also form runs such as a backslash before a quote.
    const std::vector<std::string> pieces = {"a", "Z", " ", "\t", "\"", "\\", "\\\\", "x y", "-", "%PATH%", "'",
                                             "$HOME", "&", "|", "^", "*", ";", "<>", "!"};
    for (int round = 0; round < 20; ++round) {
        std::vector<std::string> sent;
        std::string list = "[";
        list += self();
        list += ", \"--gtest_filter=ProcessRunChild.EchoArgs\", \"--velth-args\"";
        const int count = 1 + static_cast<int>(rng() % 6);
        for (int i = 0; i < count; ++i) {
            std::string arg;
            // Zero to four pieces; zero makes an empty argument, which must arrive as an empty one
            // and not vanish.
            const int len = static_cast<int>(rng() % 5);
            for (int k = 0; k < len; ++k) arg += pieces[rng() % pieces.size()];
            sent.push_back(arg);
            list += ", " + lit(arg);
        }
        list += "]";
        auto r = run("let m = process_run(" + list + ", {env: {VELTH_PR_CHILD: \"echo\"}})\nprint(m.code)\nprint(m.output)\n");
        ASSERT_TRUE(r.ok) << r.error;
        ASSERT_GE(r.lines.size(), 2u);
        EXPECT_EQ(r.lines[0], "0");
        std::vector<std::string> got;
        const std::string out = r.out();
        std::size_t pos = 0;
        // Looks for the markers anywhere in the output, because googletest's own report lines
        // surround them.
        while ((pos = out.find("ARG:", pos)) != std::string::npos) {
            const std::size_t end = out.find('\n', pos);
            // Takes the hex between the marker and the line end: "ARG:6120" gives "6120", which
            // decodes to "a" and a space.
            const std::string h = out.substr(pos + 4, end - pos - 4);
            std::string arg;
            for (std::size_t k = 0; k + 1 < h.size(); k += 2) {
                arg.push_back(static_cast<char>(std::stoi(h.substr(k, 2), nullptr, 16)));
            }
            got.push_back(arg);
            pos = end;
        }
        EXPECT_EQ(got, sent) << list;
    }
}

TEST(ProcessRun, ArgumentErrors) {
    // Errors are compared as prefixes, since the last case ends in a reason from the system. The
    // two mixed lists show that arguments are checked from left to right: the first bad one
    // decides whether the NUL or the type is reported.
    struct Case {
        const char* call;
        const char* error;
    } cases[] = {
        {"process_run(\"ls\")", "process_run() wants the program and its arguments as a list of strings"},
        {"process_run([])", "process_run(): name the program to run"},
        {"process_run([\"\", \"x\"])", "process_run(): name the program to run"},
        {"process_run([1])", "process_run(): every argument is a string, found a int"},
        {"process_run([\"ls\", \"a\\u0000b\", 1])", "process_run(): an argument holds a NUL byte"},
        {"process_run([\"ls\", 2, \"a\\u0000b\"])", "process_run(): every argument is a string, found a int"},
        {"process_run([\"ls\"], [])", "process_run(): options are a map"},
        {"process_run([\"ls\"], \"x\")", "process_run(): options are a map"},
        {"process_run([\"ls\"], {cwd: 5})", "process_run() wants a string, got a int"},
        {"process_run([\"ls\"], {env: [1]})", "process_run(): env is a map of name to value"},
        {"process_run([\"ls\"], {env: {\"A-B\": 1}})", "process_run(): \"A-B\" is not an environment variable name"},
        {"process_run([\"ls\"], {env: {\"\": 1}})", "process_run(): \"\" is not an environment variable name"},
        {"process_run([\"ls\"], {env: {\"A=B\": 1}})", "process_run(): \"A=B\" is not an environment variable name"},
        {"process_run([\"ls\"], {timeout_ms: \"5\"})", "process_run() wants a number, got a string"},
        {"process_run([\"ls\"], {timeout_ms: 0})", "process_run(): timeout_ms is 1 to 86400000"},
        {"process_run([\"ls\"], {timeout_ms: 86400001})", "process_run(): timeout_ms is 1 to 86400000"},
        {"process_run([\"ls\"], {timeout_ms: 0.5})", "process_run(): timeout_ms is 1 to 86400000"},
        {"process_run([\"ls\"], {timeout_ms: 1e300})", "process_run(): timeout_ms is 1 to 86400000"},
        {"process_run([\"ls\"], {max_output: true})", "process_run() wants a number, got a bool"},
        {"process_run([\"ls\"], {max_output: 0})", "process_run(): max_output must be positive"},
        {"process_run([\"ls\"], {max_output: -3})", "process_run(): max_output must be positive"},
        {"process_run([\"no-such-program-velth\"])", "process_run(no-such-program-velth): "},
    };
    for (const auto& c : cases) {
        auto r = run(std::string(c.call) + "\n");
        EXPECT_FALSE(r.ok) << c.call;
        // rfind with position 0 can match only at the start, which makes this a starts-with test.
        EXPECT_EQ(r.error.rfind(c.error, 0), 0u) << c.call << ": " << r.error;
    }
}

TEST(ProcessRun, AcceptedEdges) {
    // nil options are no options; the edges of the ranges are accepted.
    EXPECT_EQ(printed(child_call("exit:0", ", timeout_ms: 86400000, max_output: 1") + ".ok"), "true\n");
    // Without options the child has no mode set and runs as a normal test program. The filter
    // matches no test, so it ends with 0 instead of running the whole suite again.
    auto r = run("print(process_run([" + self() + ", \"--gtest_filter=None.None\"], nil).code)\n");
    EXPECT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.out(), "0\n");
}

TEST(ProcessRun, RefusedWithoutPermission) {
    // Refused before the arguments are looked at.
    for (const char* call : {"process_run([\"ls\"])", "process_run(5)", "process_run([], [])"}) {
        // 5 and [] would each give an argument error if the permission were checked later.
        auto r = run(std::string(call) + "\n", false);
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.error,
                  "process_run(): not allowed here - a hosted app needs the machine's operator to name it in "
                  "OVEX_APP_PROCESS_RUN (the app's own settings cannot)")
            << call;
    }
}

}  // namespace
