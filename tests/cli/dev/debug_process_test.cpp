// velth debug driven through a pipe: stepping, breakpoints, values, the
// call stack, quitting and the exit statuses.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "support/run_process.h"

namespace fs = std::filesystem;
using velth_test::run_shell;
using velth_test::sh_quote;

namespace {

// Runs the debugger as a child process, feeds it a whole command script on standard input and
// checks the text it prints. Most tests share one eight-line program and compare the list of pause
// headers, which shows the path execution took; answers to single commands are searched for in the
// full output. Since the input is fixed beforehand, each script must be written with the pause in
// mind at which each command will be read.
const std::string kExe = VELTH_EXE;

const char* const kProgram =
    "fn sq(x) {\n"
    "  let y = x * x\n"
    "  return y\n"
    "}\n"
    "let a = 3\n"
    "let b = sq(a)\n"
    "print(b)\n"
    "print(\"done\")\n";

class DebugProcess : public ::testing::Test {
protected:
    void SetUp() override {
        dir = velth_test::temp_path("velth-debug");
        fs::create_directories(dir);
        put("d.vl", kProgram);
    }
    void TearDown() override { fs::remove_all(dir); }
    void put(const std::string& name, const std::string& text) { std::ofstream(dir / name, std::ios::binary) << text; }
    // Running inside the fixture's folder lets the tests pass bare file names, so the output shows
    // "d.vl:1" with no temporary path in it.
    velth_test::ProcessResult debug(const std::string& args, const std::string& input) {
        return run_shell(sh_quote(kExe) + " debug " + args, input, dir.string());
    }
    // The pause headers in the order they were printed.
    static std::vector<std::string> pauses(const std::string& out) {
        std::vector<std::string> found;
        size_t at = 0;
        while ((at = out.find("[DEBUG] Paused at ", at)) != std::string::npos) {
            size_t end = out.find('\n', at);
            // 18 is the length of the searched prefix, so what is kept is the rest of the header
            // line, such as "d.vl:2 in sq".
            found.push_back(out.substr(at + 18, end - at - 18));
            at = end;
        }
        return found;
    }
    fs::path dir;
};

}  // namespace

TEST_F(DebugProcess, StepNextAndInspect) {
    auto r = debug("d.vl", "s\ns\ns\np x\np a\np nope\nlocals\nbt\nn\nn\n");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out.rfind("Velth Debugger 0.1.0 \xE2\x80\x94 debugging d.vl\nType 'c' to continue, 's' to step, 'h' for "
                          "help.\n\n[DEBUG] Paused at d.vl:1\n > 1 | fn sq(x) {\n   2 |   let y = x * x\n   3 |   "
                          "return y\n(velth-dbg) ",
                          0),
              0u)
        << r.out;
    // step enters sq; next at its last line returns to the caller's next line
    EXPECT_EQ(pauses(r.out), (std::vector<std::string>{"d.vl:1", "d.vl:5", "d.vl:6", "d.vl:2 in sq", "d.vl:3 in sq",
                                                       "d.vl:7"}));
    // Piped input is not echoed, so an answer follows the prompt directly.
    EXPECT_NE(r.out.find("(velth-dbg) x = 3\n"), std::string::npos);
    EXPECT_NE(r.out.find("(velth-dbg) a (global) = 3\n"), std::string::npos);
    EXPECT_NE(r.out.find("Variable 'nope' not found in current scope\n"), std::string::npos);
    EXPECT_NE(r.out.find("Locals in current frame:\n  x = 3\n"), std::string::npos);
    EXPECT_NE(r.out.find("Call stack:\n  #0 "), std::string::npos);
    EXPECT_NE(r.out.find("\n  #1 "), std::string::npos);
    // input ran out at line 7: the program finishes on its own
    EXPECT_NE(r.out.find("9\ndone\n[DEBUG] Program finished successfully.\n"), std::string::npos) << r.out;
}

TEST_F(DebugProcess, NextStepsOverCalls) {
    auto r = debug("d.vl", "n\nn\nn\nn\nc\n");
    EXPECT_EQ(pauses(r.out), (std::vector<std::string>{"d.vl:1", "d.vl:5", "d.vl:6", "d.vl:7", "d.vl:8"}));
}

TEST_F(DebugProcess, BreakpointsAndOtherCommands) {
    auto r = debug("d.vl",
                   "b 3\nb x\nb 8\nd 99\nc\np y\nd 8\nl 1\nfoo\n\nS\nh\nc\n");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(pauses(r.out), (std::vector<std::string>{"d.vl:1", "d.vl:3 in sq"}));
    EXPECT_NE(r.out.find("Breakpoint set at line 3\n(velth-dbg) Usage: b <line>\n(velth-dbg) Breakpoint set at line 8\n"
                         "(velth-dbg) Breakpoint removed from line 99\n"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("(velth-dbg) y = 9\n"), std::string::npos);
    EXPECT_NE(r.out.find("(velth-dbg)  > 1 | fn sq(x) {\n   2 |   let y = x * x\n   3 |   return y\n   4 | }\n   5 | "
                         "let a = 3\n   6 | let b = sq(a)\n(velth-dbg) "),
              std::string::npos)
        << r.out;
    // The two prompts in a row come from the empty line, which does nothing. The capital S is
    // refused, so commands are case-sensitive.
    EXPECT_NE(r.out.find("Unknown command 'foo'. Type 'h' or 'help' for commands.\n(velth-dbg) (velth-dbg) Unknown "
                         "command 'S'."),
              std::string::npos);
    EXPECT_NE(r.out.find("Velth Interactive Debugger Commands:\n  s, step "), std::string::npos);
    EXPECT_NE(r.out.find("9\ndone\n[DEBUG] Program finished successfully.\n"), std::string::npos);

    // at end of input the program runs on, still showing each breakpoint
    r = debug("d.vl", "b 7\nb 8\nc\n");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(pauses(r.out), (std::vector<std::string>{"d.vl:1", "d.vl:7", "d.vl:8"}));
    r = debug("d.vl", "b 3\nd\nc\n");
    EXPECT_EQ(pauses(r.out), (std::vector<std::string>{"d.vl:1"}));
    EXPECT_NE(r.out.find("All breakpoints cleared\n"), std::string::npos);
}

TEST_F(DebugProcess, QuitAndExitStatuses) {
    auto r = debug("d.vl", "q\n");
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("(velth-dbg) Session terminated by user.\n"), std::string::npos);
    EXPECT_EQ(r.out.find("finished"), std::string::npos);

    r = debug("missing.vl", "");
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "velth debug: cannot read missing.vl\n");

    put("bad.vl", "let x = (1 +\n");
    r = debug("bad.vl", "");
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err.rfind("velth debug: script compilation failed:\n  bad.vl:", 0), 0u) << r.err;

    put("boom.vl", "fn f() {\n  return nothing_here\n}\nf()\n");
    r = debug("boom.vl", "c\n");
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err.rfind("boom.vl:2: runtime error: ", 0), 0u) << r.err;
    EXPECT_NE(r.err.find("\n  in "), std::string::npos);

    // With no file named, the usage text goes to standard output and the status is 0.
    r = debug("", "");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out.rfind("velth debug <file.vl> [args...]: run script in interactive debugger\nVelth Interactive", 0),
              0u);
}

TEST_F(DebugProcess, ScriptArgumentsAndCrlfSource) {
    put("args.vl", "print(args)\r\nprint(len(args))\r\n");
    auto r = debug("args.vl one two", "c\n");
    EXPECT_EQ(r.status, 0);
    // The count is 2 for "one" and "two": the script's own name is not among its arguments.
    EXPECT_NE(r.out.find("2\n[DEBUG] Program finished"), std::string::npos) << r.out;
    // The newline directly after the parenthesis shows that the carriage return is dropped from
    // the displayed source.
    EXPECT_NE(r.out.find(" > 1 | print(args)\n"), std::string::npos);
}
